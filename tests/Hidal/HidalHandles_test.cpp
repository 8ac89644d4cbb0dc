/*
 * Exercises the hidal_* functions over the simulated bus, from opening a handle through input,
 * output and feature reports to removal, re-arrival and shutdown. The usual path is to plug a
 * device, open it by path, push input in with send and read it back from the handle, while writes
 * are read back from the simulated device. Reference counts tie the tests together: the layer
 * holds one reference while the device is attached, and each successful open adds one. Transfers
 * mostly run inside within, so that a hang fails by name instead of blocking the run.
 */
#include "HidalLayerFixture.h"

#include "Hidal/HidalLog.h"
#include "Hidal/ReportReader.h"
#include "Platform/Power.h"
#include "support/LogCapture.h"

#include <cstring>
#include <thread>

using namespace hidaltest;
using namespace std::chrono_literals;
using testsupport::within;
namespace ts = Korvane::TimeSeam;

namespace {

// A direct read of input report `id` (the rest of the buffer cleared).
std::vector<uint8_t> lastInput(HIDAL_Device* d, uint8_t id, size_t length = 8)
{
    // The 0xEE filler makes an untouched byte visible: a caller that expects zeros after the id
    // fails unless the read really cleared the rest.
    std::vector<uint8_t> buffer(length, 0xEE);
    buffer[0] = id;
    // Success is expected even when no report of this id has arrived; the buffer then holds the id
    // and zeros.
    EXPECT_EQ(HIDAL_OK, hidal_get_input_report(d, buffer.data(), static_cast<int32_t>(buffer.size())));
    return buffer;
}

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> list, size_t length = 0)
{
    std::vector<uint8_t> out(list);
    // Only pads, never cuts: {1, 0x11} with length 8 becomes those two bytes and six zeros, while
    // five bytes with the default length stay five.
    if (out.size() < length)
        out.resize(length, 0);
    return out;
}

} // namespace

TEST_F(HidalLayer, OpenTwiceSharesOneHandleThatRemovalTearsDown)
{
    SimDevice dev = plug();
    std::wstring path = pathOf(dev);
    HIDAL_Device* first = hidal_open(path.c_str());
    ASSERT_NE(nullptr, first);
    // One reference belongs to the layer while the device is attached and one to this open, so the
    // second open below makes it 3.
    EXPECT_EQ(2, refCount(first));
    EXPECT_EQ(first, hidal_open(path.c_str()));
    EXPECT_EQ(3, refCount(first));

    HID_Info info;
    ASSERT_EQ(HIDAL_OK, hidal_get_attributes(first, &info));
    EXPECT_EQ(0x0042, info.ProductID);
    EXPECT_EQ(KORVANE_VID, info.VendorID);
    EXPECT_EQ(path, hidal_get_path(first));
    EXPECT_EQ(L"", hidal_get_physical_descriptor(first));
    EXPECT_EQ(L"", hidal_get_device_string(first, 1));
    EXPECT_EQ(1, hidal_get_number_of_input_buffers(first));
    // The refused setter must also leave the reported count at 1.
    EXPECT_EQ(HIDAL_NOT_IMPLEMENTED, hidal_set_number_of_input_buffers(first, 4));
    EXPECT_EQ(1, hidal_get_number_of_input_buffers(first));

    send(dev, {bytes({1, 0x11}, 8)});
    EXPECT_EQ(bytes({1, 0x11}, 8), lastInput(first, 1));

    hidal_close(first);
    hidal_close(first);
    // Closed by its users, kept by the layer while attached: input is refused.
    EXPECT_EQ(1, refCount(first));
    send(dev, {bytes({1, 0x22}, 8)});
    // The report with 0x22 was dropped, so the direct read still gives the one that came before
    // the closes.
    EXPECT_EQ(bytes({1, 0x11}, 8), lastInput(first, 1));

    unplug(dev);
    // No user reference was left, so dropping the layer's own one at the removal ends the handle.
    EXPECT_FALSE(isOpen(path));
}

TEST_F(HidalLayer, DetachedHandleSurvivesRemovalAndRebindsOnArrival)
{
    SimDevice dev = plug();
    std::wstring path = pathOf(dev);
    HIDAL_Device* d = hidal_open(path.c_str());
    ASSERT_NE(nullptr, d);
    send(dev, {bytes({1, 0x01}, 8)});

    testsupport::LogCapture log;
    unplug(dev);
    // The removal took the layer's reference from 2 to 1; the one left is the user's, which keeps
    // the pointer valid.
    EXPECT_EQ(1, refCount(d));
    const uint8_t report[21] = {5, 1, 2, 3};
    EXPECT_EQ(HIDAL_ERROR,
              within("the output write", [&] { return hidal_set_output_report(d, report, sizeof report); }));
    EXPECT_TRUE(log.contains("hidal:hidal_private_set_output_report_with_retry: Device was disconnected"));
    EXPECT_EQ(L"", hidal_get_product_name(d));
    EXPECT_EQ(bytes({1, 0x01}, 8), lastInput(d, 1)) << "the last report survives a removal";

    replug(dev);
    // The same handle is bound again and the layer takes its reference back, so the user's old
    // pointer works without another open.
    EXPECT_EQ(2, refCount(d));
    EXPECT_EQ(HIDAL_OK, within("the output write", [&] { return hidal_set_output_report(d, report, sizeof report); }));
    send(dev, {bytes({1, 0x02}, 8)});
    EXPECT_EQ(bytes({1, 0x02}, 8), lastInput(d, 1));

    // A re-arrival that cannot be opened leaves the handle detached, and a
    // second removal then changes nothing.
    unplug(dev);
    // Armed between removal and arrival, so that the notification comes but the open behind it
    // fails.
    dev.failOpen(10);
    replug(dev);
    EXPECT_TRUE(log.contains("hidal:hid_device_notification_callback: Error. Unable to open device on add."));
    EXPECT_EQ(1, refCount(d));
    unplug(dev);
    EXPECT_EQ(1, refCount(d));
    // Drops the last reference: the layer took none at the failed arrival.
    hidal_close(d);
    EXPECT_FALSE(isOpen(path));
}

TEST_F(HidalLayer, OpenOfAMissingPathAsksTwice100msApart)
{
    testsupport::LogCapture log;
    auto start = ts::now();
    EXPECT_EQ(nullptr, hidal_open(L"HID_Device:vid_3a5c_pid_0999_lid_77_mi_00_mo_00_mf_00_pu_00_pup_00"));
    // Only a lower bound is checked, since scheduling can make the wait longer but not shorter.
    EXPECT_GE(ts::now() - start, 100ms);
    EXPECT_EQ(1u, log.matching("hidal:hidal_open: Device is not found. Waiting 100 msec and try again...").size());
    // One waiting line and two failed attempts together show a single retry, not a loop.
    EXPECT_EQ(2u, log.matching("hidal:hid_open_device_with_path: Unable to open device with path: ").size());
    EXPECT_TRUE(log.contains("hidal:hidal_open: Failed for path: HID_Device:vid_3a5c_pid_0999"));
    EXPECT_EQ(0u, openCount());
    EXPECT_EQ(nullptr, hidal_open(nullptr));
}

TEST_F(HidalLayer, SecondInitWarnsAndDeinitClosesEveryReference)
{
    testsupport::LogCapture log;
    // A second init reports success and only warns, so the layer started by the fixture keeps
    // running.
    EXPECT_EQ(0, hidal_init());
    EXPECT_TRUE(log.contains("hidal:hidal_init: HIDAL already initialized"));

    SimDevice dev = plug();
    std::wstring path = pathOf(dev);
    HIDAL_Device* d = hidal_open(path.c_str());
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(d, hidal_open(path.c_str()));
    // The layer holds one process activity while it is initialized; it must be gone after stop.
    ASSERT_EQ(1u, processActivities().size());
    EXPECT_EQ("Korvane HID Manager", processActivities()[0].reason);
    // Cleared before stop, so the two close lines counted below can come only from the user
    // closes, one each.
    log.clear();
    stop();
    EXPECT_EQ(0u, openCount());
    // Its two users still hold the handle: closed under them, freed by their closes.
    const uint8_t report[21] = {5};
    // The memory is still valid because two user references remain, but the handle is closed, so
    // calls have to fail rather than reach the device.
    EXPECT_NE(HIDAL_OK, hidal_write_output(d, report, sizeof report));
    HID_Info info{};
    EXPECT_NE(HIDAL_OK, hidal_get_attributes(d, &info));
    hidal_close(d);
    hidal_close(d);
    EXPECT_EQ(2u, log.matching("hidal:hidal_close: path: ").size());
    EXPECT_TRUE(processActivities().empty());
    EXPECT_EQ(nullptr, hidal_get_device_notifier());

    // A notifier that cannot start leaves the layer ended.
    bus.failManagerCreate(1);
    EXPECT_EQ(-1, hidal_init());
    EXPECT_TRUE(log.contains("hidal:hidal_init: HIDAL initialize failed - start device notifier failed"));
    EXPECT_TRUE(hidal_get_all_paths().empty());
    // The device stayed plugged in across the stop and the failed init, so a fresh start lists its
    // path again.
    start();
    EXPECT_NE(nullptr, hidal_get_device_notifier());
    EXPECT_EQ(hidal_get_device_notifier(), hidal_get_device_notifier());
    EXPECT_EQ(std::vector<std::wstring>{path}, hidal_get_all_paths());
}

TEST_F(HidalLayer, WakeReanimatesHandlesOfTheTwoProductIdsWhateverTheVendor)
{
    struct Case {
        uint16_t vendorId, productId;
        // A foreign vendor with 0xCA00 is re-enumerated and the own vendor with 0xCA02 is not, so
        // the product id alone decides.
        int reEnumerations;
    } cases[] = {{0x04CC, 0xCA00, 1}, {KORVANE_VID, 0xCA01, 1}, {KORVANE_VID, 0xCA02, 0}};
    std::vector<SimDevice> devices;
    for (const auto& c : cases) {
        devices.push_back(plug({.vendorId = c.vendorId, .productId = c.productId}));
        ASSERT_NE(nullptr, hidal_open(pathOf(devices.back()).c_str()));
    }
    bus.sleep();
    bus.wake();
    drainBus();
    // The counters are read only once the wake notification has been heard; read earlier they
    // could still be 0.
    ASSERT_TRUE(testsupport::waitUntil([&] { return Heard::instance().count(DEVICE_NOTIFICATION_WAKE, L"") == 1; }));
    for (size_t i = 0; i < devices.size(); ++i)
        EXPECT_EQ(cases[i].reEnumerations, bus.usbAt(devices[i].locationId()).reEnumerations()) << i;
}

TEST_F(HidalLayer, OutputWritesHandOnTheParsersLengthWithinTheCallersBuffer)
{
    SimDevice dev = plug();
    SimDevice plain = plug(plainDescriptor(), {.productId = 0x0043});
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    HIDAL_Device* p = hidal_open(pathOf(plain).c_str());
    ASSERT_NE(nullptr, d);
    ASSERT_NE(nullptr, p);

    // Id 5 has 20 bytes of fields: 21 bytes go out, starting with the id.
    std::vector<uint8_t> report = bytes({5, 0xAA}, 30);
    EXPECT_EQ(HIDAL_OK, within("the output write", [&] {
                  return hidal_set_output_report(d, report.data(), static_cast<int32_t>(report.size()));
              }));
    // Without report ids the bytes start after byte 0; the buffer of the
    // report length (9) is not read past its end.
    auto exact = std::make_unique<uint8_t[]>(9);
    std::memset(exact.get(), 0x33, 9);
    exact[0] = 0;
    EXPECT_EQ(HIDAL_OK, within("the output write", [&] { return hidal_set_output_report(p, exact.get(), 9); }));
    // A feature write of an id the parser knows: its 4 bytes and the id.
    std::vector<uint8_t> feature = bytes({2, 1, 2, 3, 4});
    EXPECT_EQ(HIDAL_OK, within("the feature write", [&] {
                  return hidal_set_feature(d, feature.data(), static_cast<int32_t>(feature.size()));
              }));

    auto writes = dev.writes();
    ASSERT_EQ(2u, writes.size());
    EXPECT_EQ(5u, writes[0].reportId);
    // The caller passed 30 bytes but the report is 1 + 20 = 21 long, so the last nine must not be
    // sent.
    EXPECT_EQ(std::vector<uint8_t>(report.begin(), report.begin() + 21), writes[0].bytes);
    EXPECT_EQ(feature, writes[1].bytes);
    auto plainWrites = plain.writes();
    ASSERT_EQ(1u, plainWrites.size());
    // Byte 0 of the buffer is 0 and the other eight are 0x33, so eight times 0x33 shows that the
    // id byte was left out.
    EXPECT_EQ(std::vector<uint8_t>(8, 0x33), plainWrites[0].bytes);
}

TEST_F(HidalLayer, TransferRetriesFollowTheDevicesAnswer)
{
    struct Case {
        const char* what;
        bool feature;
        // How many transfers in a row fail with the code; attempts is how many the device must
        // have seen by the end.
        int failures;
        IOReturn code;
        HIDAL_res result;
        size_t attempts;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {"not responding: two attempts 200 ms apart, failed 200 ms after the second", false, 2, io::kNotResponding,
         HIDAL_ERROR, 2, 400ms},
        {"overrun: counted as sent after 500 ms", false, 1, io::kOverrun, HIDAL_OK, 1, 500ms},
        {"other error: at once", false, 1, io::kError, HIDAL_ERROR, 1, 0ms},
        {"timed out: at once", false, 1, io::kTimeout, HIDAL_ERROR, 1, 0ms},
        {"stalled: at once", false, 1, io::kPipeStalled, HIDAL_ERROR, 1, 0ms},
        {"feature write failure: at once, no retry", true, 1, io::kNotResponding, HIDAL_ERROR, 1, 0ms},
    };
    SimDevice dev = plug();
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    ASSERT_NE(nullptr, d);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the recorded writes, so that the attempts are counted for this case alone.
        dev.clearTransfers();
        dev.failNext(c.failures, c.code);
        testsupport::LogCapture log;
        std::vector<uint8_t> report = c.feature ? bytes({2, 9, 9, 9, 9}) : bytes({5}, 21);
        auto start = ts::now();
        HIDAL_res result = within("the write", [&] {
            return c.feature ? hidal_set_feature(d, report.data(), static_cast<int32_t>(report.size()))
                             : hidal_set_output_report(d, report.data(), static_cast<int32_t>(report.size()));
        });
        auto took = ts::now() - start;
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.attempts, dev.writes().size());
        // Each output attempt logs its own error line, even the overrun that ends as success. A
        // feature write logs none of these, hence 0.
        EXPECT_EQ(c.feature ? 0 : c.attempts,
                  log.matching("hidal:hidal_private_set_output_report_with_retry: Unable to write output report, error: 0x" +
                               hidal_log::hex(static_cast<uint32_t>(c.code))).size());
        EXPECT_GE(took, c.atLeast);
        // The closing failure line must appear exactly when an output write fails: not for the
        // overrun, which returns OK, and not for features, which log their own text.
        EXPECT_EQ(c.result != HIDAL_OK && !c.feature, log.contains("hidal:hidal_set_output_report: Failed"));
        if (c.feature) {
            EXPECT_TRUE(log.contains("hidal:hidal_set_feature: Unable to write feature report to device, error: 0xe00002ed"));
        }
    }
}

TEST_F(HidalLayer, FeatureReadGivesTheDevicesReportOrFails)
{
    SimDevice dev = plug();
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    ASSERT_NE(nullptr, d);
    // On a device with report ids the stored feature starts with the id, so the five bytes are the
    // id and four of data.
    dev.setFeature(2, {2, 0xA, 0xB, 0xC, 0xD});
    std::vector<uint8_t> buffer = bytes({2}, 5);
    EXPECT_EQ(HIDAL_OK, within("the feature read", [&] { return hidal_get_feature(d, buffer.data(), 5); }));
    EXPECT_EQ(bytes({2, 0xA, 0xB, 0xC, 0xD}), buffer);

    // Capture starts after the successful read, so a line that shows a received report could only
    // come from the failing one.
    testsupport::LogCapture log;
    // The filter limits the failure to feature reads; other transfers would not use it up.
    dev.failNext(1, io::kError, SimTransferFilter::FeatureRead);
    EXPECT_EQ(HIDAL_ERROR, within("the feature read", [&] { return hidal_get_feature(d, buffer.data(), 5); }));
    EXPECT_TRUE(log.contains("hidal:hidal_get_feature: Unable to get feature report from device, error: 0xe00002bc"));
    EXPECT_FALSE(log.contains("We have got this feature report"));
}

TEST_F(HidalLayer, InputReportsOfUnknownIdsOrOtherPagesAreDropped)
{
    SimDevice dev = plug();
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    ASSERT_NE(nullptr, d);
    testsupport::LogCapture log;
    // Both are dropped with the same log line, and neither may leave anything for the direct reads
    // below.
    send(dev, {bytes({7, 1, 2}), bytes({4, 9})});
    EXPECT_EQ(2u, log.matching("hidal:hid_input_report_callback: Report is ignored as from unknown usage page: ").size());

    // An id never seen: nothing, 100 ms later, with the id kept and the rest cleared.
    for (uint8_t id : {7, 4, 1}) {
        auto start = ts::now();
        EXPECT_EQ(bytes({id}, 8), lastInput(d, id)) << int(id);
        EXPECT_GE(ts::now() - start, 100ms);
    }
    EXPECT_EQ(3u, log.matching("hidal:hidal_get_input_report: There is no available input reports for now, nothing "
                               "is readed").size());
}

TEST_F(HidalLayer, InputQueueKeepsTheNewest64AndCountsEverySignal)
{
    SimDevice dev = plug();
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    ASSERT_NE(nullptr, d);
    // A pump that is not running: reports are queued and nobody takes them.
    {
        // The handle's pump is swapped under the lock of the open devices, the same one taken
        // again to remove it at the end.
        std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
        d->reportReader = std::make_shared<HIDAL_ReportReader>(d, 8);
    }
    testsupport::LogCapture log;
    std::vector<std::vector<uint8_t>> reports;
    // One report more than the queue holds: markers 0 to 64 go in, the oldest one, 0, is dropped,
    // and 1 to 64 are read back in order.
    for (uint8_t i = 0; i < 65; ++i)
        reports.push_back(bytes({1, i}, 8));
    send(dev, reports);
    EXPECT_EQ(1u, log.matching("hidal:hid_input_report_callback: Losing one input report since queue overflow").size());

    std::vector<uint8_t> buffer(8);
    // A value that no read gives, so the first check also proves that the count was written.
    int32_t read = -5;
    for (uint8_t i = 1; i < 65; ++i) {
        ASSERT_EQ(HIDAL_OK, within("the read of the input queue", [&] {
                      return hidal_private_block_read_input_report(d, buffer.data(), 8, read);
                  }));
        ASSERT_EQ(8, read);
        EXPECT_EQ(i, buffer[1]);
    }
    // 65 signals were given and none consumed: 65 empty reads follow.
    for (int i = 0; i < 65; ++i) {
        ASSERT_EQ(HIDAL_OK, within("the read of the input queue", [&] {
                      return hidal_private_block_read_input_report(d, buffer.data(), 8, read);
                  }));
        // An empty read is still HIDAL_OK; only the count of 0 tells the caller that nothing came.
        ASSERT_EQ(0, read);
    }
    EXPECT_EQ(65u, log.matching("hidal:hidal_private_block_read_input_report: There is no available input reports for "
                                "now, nothing is readed").size());
    std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
    d->reportReader.reset();
}

TEST_F(HidalLayer, TrafficLinesMaskSettingsPasswords)
{
    SimDevice dev = plug();
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    ASSERT_NE(nullptr, d);
    testsupport::LogCapture log;
    // The password answer on the HID pipe's report, and a set-password write.
    send(dev, {bytes({6, 0x11, 6, 0x53, 0x45, 0x43, 0x52, 0x45, 0x54}, 33), bytes({1, 0x53, 0x45, 0x43}, 8)});
    std::vector<uint8_t> set = bytes({6, 0x10, 6, 0x53, 0x45, 0x43, 0x52, 0x45, 0x54}, 33);
    EXPECT_EQ(HIDAL_OK, within("the output write", [&] { return hidal_set_output_report(d, set.data(), 33); }));
    // A shorter buffer under another report id, given straight to the dump function, so the
    // masking is checked apart from the transfer path.
    std::vector<uint8_t> raw = bytes({3, 0x10, 2, 0x53, 0x45}, 8);
    hid_dump_buffer("raw: ", raw.data(), 8, d);

    EXPECT_EQ(1u, log.matching("01 53 45 43").size()) << "an ordinary report is shown";
    // The ordinary report carries only three of these bytes and then zeros, so this four-byte
    // pattern could come only from a report that should be masked.
    EXPECT_EQ(0u, log.matching("53 45 43 52").size());
    // A masked line keeps the report id and the length, which is enough to follow the traffic.
    EXPECT_EQ(1u, log.matching("We have got this input report <- report id 6, 33 bytes").size());
    EXPECT_EQ(1u, log.matching("Writing output report -> report id 6, 33 bytes").size());
    EXPECT_TRUE(log.contains("raw: report id 3, 8 bytes"));
    EXPECT_EQ(set, dev.writes().at(0).bytes) << "masking changes only the log";
}

TEST_F(HidalLayer, TransfersAfterTheDeviceThreadEndedFail)
{
    SimDevice dev = plug();
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    ASSERT_NE(nullptr, d);
    // The first write ends the device thread's run loop from inside it.
    bool stopped = false;
    // The responder is called while a transfer is handled; the flag lets only the first one stop
    // the loop.
    dev.setResponder([&](const SimTransfer&) {
        if (!stopped) {
            stopped = true;
            d->runLoop->stop();
        }
    });
    std::vector<uint8_t> feature = bytes({2, 1, 2, 3, 4});
    // Stopping the loop does not cut off the block that is running, so the write that caused it
    // still succeeds.
    EXPECT_EQ(HIDAL_OK, within("the feature write", [&] { return hidal_set_feature(d, feature.data(), 5); }));
    // With no loop left to run their blocks, these calls must return an error instead of waiting
    // for good.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(HIDAL_ERROR, within("the feature write", [&] { return hidal_set_feature(d, feature.data(), 5); }));
    // The three failed writes never reached the device.
    EXPECT_EQ(1u, dev.writes().size());
    // The responder refers to the local flag, so it is removed before that flag goes out of scope.
    dev.setResponder(nullptr);
}

// A transfer that does not return fails the test within the bound, naming
// what the test waited for, and ends the run.
TEST_F(HidalLayer, ATransferThatNeverReturnsFailsNamingWhatTheTestWaitedFor)
{
    // The fixture has threads running, and this style starts the death test in a fresh process
    // instead of only forking this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SimDevice dev = plug();
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    ASSERT_NE(nullptr, d);
    // An hour stands for a transfer that never returns, since the bounds below are 100 ms.
    dev.setTransferLatency(1h);
    const uint8_t report[21] = {5};
    EXPECT_DEATH(within("the output write", [&] { return hidal_set_output_report(d, report, sizeof report); }, 100ms),
                 "gave up after 100 ms waiting for the output write");
    // With no bound of the test's own, the watch every test program sets.
    EXPECT_DEATH(
        {
            testsupport::watchHidTransfers(100ms);
            hidal_set_output_report(d, report, sizeof report);
        },
        "HidalLayer.ATransferThatNeverReturnsFailsNamingWhatTheTestWaitedFor: gave up after 100 ms waiting for a "
        "transfer on .* to run on its device thread");
    // The death statements ran in child processes only, so no transfer is pending here and the
    // handle closes as usual.
    dev.setTransferLatency({});
    hidal_close(d);
}

TEST_F(HidalLayer, TransferQueuedWhileTheDeviceThreadEndsFails)
{
    SimDevice dev = plug();
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    ASSERT_NE(nullptr, d);
    dev.setTransferLatency(1h);
    std::vector<uint8_t> feature = bytes({2, 1, 2, 3, 4});
    // Both results start as the opposite of what is expected, so a call that stores nothing is
    // noticed.
    HIDAL_res first = HIDAL_ERROR;
    HIDAL_res second = HIDAL_OK;
    std::thread running([&] { first = hidal_set_feature(d, feature.data(), 5); });
    // The first write must be running before the second starts; otherwise either one could be the
    // queued one.
    EXPECT_TRUE(testsupport::waitUntil([&] { return dev.transfersInFlight() == 1; }));
    std::thread queued([&] { second = hidal_set_feature(d, feature.data(), 5); });
    // The second block waits behind the first on the device thread's loop,
    // which ends as soon as the first returns.
    EXPECT_TRUE(testsupport::waitUntil([&] { return d->runLoop->queuedBlocks() == 1; }));
    // Stop is asked for while the first block is still held. With the latency lifted first, the
    // loop could take up the second block before it is told to end.
    d->runLoop->stop();
    dev.setTransferLatency({});
    within("the two feature writes to return", [&] {
        running.join();
        queued.join();
    });
    EXPECT_EQ(HIDAL_OK, first);
    EXPECT_EQ(HIDAL_ERROR, second);
    // The second write failed without being sent: its block was dropped together with the loop.
    EXPECT_EQ(1u, dev.writes().size());
}

TEST_F(HidalLayer, DeviceWithoutReportIdsHasDataInByteZero)
{
    SimDevice dev = plug(plainDescriptor(), {.productId = 0x0043});
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    ASSERT_NE(nullptr, d);
    // As the system gives them: no id byte, and 0xAA is data.
    send(dev, {bytes({0xAA, 1, 2, 3, 4, 5, 6, 7})});
    EXPECT_EQ(bytes({0, 0xAA, 1, 2, 3, 4, 5, 6, 7}), lastInput(d, 0, 9));
    // A first data byte of 0 must not be taken for an id: it moves to byte 1 like any other data.
    send(dev, {bytes({0x00, 9, 9, 9, 9, 9, 9, 8})});
    EXPECT_EQ(bytes({0, 0, 9, 9, 9, 9, 9, 9, 8}), lastInput(d, 0, 9));

    // Without report ids the device holds four data bytes only; the read puts them after the 0 in
    // the caller's five-byte buffer.
    dev.setFeature(0, {0xD1, 0xD2, 0xD3, 0xD4});
    std::vector<uint8_t> feature = bytes({0}, 5);
    ASSERT_EQ(HIDAL_OK, within("the feature read", [&] { return hidal_get_feature(d, feature.data(), 5); }));
    EXPECT_EQ(bytes({0, 0xD1, 0xD2, 0xD3, 0xD4}), feature);
}

TEST_F(HidalLayer, ReplugWithAChangedDescriptorIsParsedAgain)
{
    SimDevice dev = plug();
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    ASSERT_NE(nullptr, d);
    send(dev, {bytes({9, 0x42}, 8)});
    EXPECT_EQ(bytes({9}, 8), lastInput(d, 9)) << "id 9 is not in the first descriptor";
    // Holds a single input report, id 9 with seven data bytes, so 1 + 7 makes the eight bytes sent
    // below.
    auto changed = sim::DescriptorBuilder()
                       .usagePage(0xFFA0)
                       .usage(0x01)
                       .collection(sim::kApplication)
                       .logical(0, 255)
                       .reportSize(8)
                       .reportId(9).usage(0x23).reportCount(7).input(sim::kData | sim::kVariable)
                       .endCollection()
                       .bytes();
    change(dev, DEVICE_NOTIFICATION_ARRIVAL, [&] { dev.replug(changed); });
    send(dev, {bytes({9, 0x42}, 8)});
    EXPECT_EQ(bytes({9, 0x42}, 8), lastInput(d, 9));
    // Fetched after the replug, since the question is which descriptor the handle's parser now
    // reflects.
    auto parser = hidal_get_parser(d);
    ASSERT_NE(nullptr, parser);
    uint32_t size = 0;
    EXPECT_TRUE(parser->parser()->getReportBufferSize(9, kHidInput, size));
    // Output id 5 belonged to the first descriptor; finding it here would mean that the old parse
    // was kept or merged.
    EXPECT_FALSE(parser->parser()->getReportBufferSize(5, kHidOutput, size));
}

TEST_F(HidalLayer, ParserShareFollowsTheHandle)
{
    EXPECT_EQ(nullptr, hidal_get_parser(nullptr));
    SimDevice dev = plug();
    std::wstring path = pathOf(dev);
    HIDAL_Device* d = hidal_open(path.c_str());
    ASSERT_NE(nullptr, d);
    // Holding the shared pointer keeps the parser object alive, but not the handle it belongs to.
    std::shared_ptr<HIDAL_Parser> parser = hidal_get_parser(d);
    ASSERT_NE(nullptr, parser);
    EXPECT_EQ(d, hidal_get_device(parser.get()));
    hidal_close(d);
    // The user's reference went with the close and the layer's goes here, so the handle ends while
    // the parser is still held.
    unplug(dev);
    // The share outlives the handle and tells its holder the device is gone.
    EXPECT_EQ(nullptr, hidal_get_device(parser.get()));
}
