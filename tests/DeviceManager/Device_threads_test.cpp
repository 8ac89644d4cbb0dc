/*
 * Checks a device object from the test thread while its input reports arrive on another one. A
 * report sent through the simulated device reaches the events handler first and then the
 * registered callbacks, both on the reader thread. Tests that need reports therefore lend the
 * handler before attach(), send, and poll with waitUntil before they read what was recorded. The
 * rest covers the answers of getters and setters and what stays in place after a refusal.
 */
#include "DeviceFixture.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace devicetest;
using testsupport::LogCapture;
using testsupport::messageOf;
using testsupport::waitUntil;

namespace {

// The object belongs to the fixture, so the shared pointer must not delete it; IDisposableDeleter
// runs instead when the last owner lets go, and events.released shows that it did.
std::shared_ptr<IDeviceEventsDisposable> lend(IDeviceEventsDisposable* events)
{
    return std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter{});
}

std::shared_ptr<IHostCommandDisposable> lend(IHostCommandDisposable* command)
{
    return std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter{});
}

} // namespace

class DeviceObject : public DeviceLayer {};

TEST_F(DeviceObject, KeepsTheIdentityOfItsHandle)
{
    EXPECT_EQ(device->getVendorID(), KORVANE_VID);
    EXPECT_EQ(device->getProductID(), 0x0042);
    wchar_t text[128];
    ASSERT_EQ(device->getDevicePath(text, 128), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(text), pathOf(sim));
    ASSERT_EQ(device->getProductName(text, 128), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"Vendor Headset");
    device->setInternalName(L"corded");
    ASSERT_EQ(device->getInternalName(text, 128), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"corded");
    EXPECT_TRUE(device->isSupported(0x8D));
    EXPECT_FALSE(device->isSupported(0x77));
}

TEST_F(DeviceObject, TextGettersCheckSizeThenBufferThenRoom)
{
    // The serial number "SN1234" needs 7 characters with its terminator.
    struct Case {
        int size;
        bool buffer;
        DMResult result;
    } cases[] = {
        {-1, true, DM_RESULT_ILLEGAL_ARGUMENT}, {-1, false, DM_RESULT_ILLEGAL_ARGUMENT},
        {7, false, DM_RESULT_FAIL},             {6, true, DM_RESULT_BUFFER_TOO_SMALL},
        {0, true, DM_RESULT_BUFFER_TOO_SMALL},  {7, true, DM_RESULT_SUCCESS},
    };
    // The order of the checks shows in the mixed cases: size -1 with no buffer is an illegal
    // argument, so the size is judged first, while 7 with no buffer is a plain failure. Size 0 is
    // legal but too small.
    for (const Case& c : cases) {
        wchar_t text[8];
        // The filler tells an untouched buffer from one where an empty string was written.
        std::fill(std::begin(text), std::end(text), L'#');
        EXPECT_EQ(device->getSerialNumber(c.buffer ? text : nullptr, c.size), c.result) << c.size;
        if (c.result == DM_RESULT_SUCCESS)
            EXPECT_EQ(std::wstring(text), L"SN1234");
        else
            EXPECT_EQ(text[0], L'#') << "nothing is written on failure";
    }
    IHostCommand* command = nullptr;
    EXPECT_EQ(device->getHostCommand(nullptr), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(device->getHostCommand(&command), DM_RESULT_SUCCESS);
    EXPECT_EQ(command, nullptr);
    EXPECT_EQ(device->setOption(DeviceOption{}, 1), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(device->getOption(DeviceOption{}, nullptr, 0, nullptr), DM_RESULT_NOT_SUPPORTED);
}

TEST_F(DeviceObject, DeliversInputReportsToHandlerThenSubscribersOnTheReaderThread)
{
    // Must exist before attach(), because the creation of the reader is counted in it below.
    LogCapture log;
    RecordingCallback callback;
    ASSERT_EQ(device->setDeviceEvents(lend(&events)), DM_RESULT_SUCCESS);
    ASSERT_EQ(device->registerCallback(&callback), DM_RESULT_SUCCESS);
    EXPECT_EQ(device->registerCallback(&callback), DM_RESULT_FAIL);

    ASSERT_TRUE(device->attach());
    EXPECT_TRUE(device->isAttached());
    send(sim, {{0x01, 0x02, 0x0A}});
    // Waiting for the callback covers both receivers: the handler is served first, so its record
    // is complete by then.
    ASSERT_TRUE(waitUntil([&] { return callback.count() == 1; }));

    const std::vector<uint8_t> expected{0x01, 0x02, 0x0A};
    EXPECT_EQ(events.reports.at(0), expected);
    EXPECT_EQ(callback.reports.at(0), expected);
    EXPECT_NE(callback.threads.at(0), std::this_thread::get_id());
    EXPECT_EQ(callback.threads.at(0), events.threads.at(0));
    EXPECT_TRUE(log.contains("Rcv(<-): 01 02 0a ."));

    // Detached: nothing is delivered; attached again, the same reader serves.
    ASSERT_TRUE(device->detach());
    EXPECT_FALSE(device->isAttached());
    send(sim, {{0x01, 0x01, 0x00}});
    EXPECT_EQ(callback.count(), 1u);
    ASSERT_TRUE(device->attach());
    send(sim, {{0x01, 0x04, 0x00}});
    // Searches by content and not by count, under the callback's lock because the reader thread
    // may be adding to the list. The middle byte 0x04 sets this report apart from the earlier
    // ones.
    auto received = [&](std::vector<uint8_t> report) {
        std::lock_guard<std::mutex> guard(callback.lock);
        return std::find(callback.reports.begin(), callback.reports.end(), report) != callback.reports.end();
    };
    ASSERT_TRUE(waitUntil([&] { return received({0x01, 0x04, 0x00}); }));
    EXPECT_EQ(log.matching("Creating report reader").size(), 1u);

    EXPECT_EQ(device->unregisterCallback(&callback), DM_RESULT_SUCCESS);
    EXPECT_EQ(device->unregisterCallback(&callback), DM_RESULT_NOT_FOUND);
    // Releasing the device lets go of the lent handler, so a later report must leave its count
    // alone.
    device->Release();
    device = nullptr;
    EXPECT_TRUE(events.released);
    size_t before = events.count();
    send(sim, {{0x01, 0x02, 0x00}});
    EXPECT_EQ(events.count(), before);
}

TEST_F(DeviceObject, ReleasedByItsOwnReportSubscriberGoesAfterTheDelivery)
{
    // Releases the device the first time it hears a report.
    struct Releasing : IDeviceCallback {
        void onInputReport(const ReportDataEventArgs&) override
        {
            // The exchange hands the pointer out once; a later report finds null and releases
            // nothing.
            if (Device* target = device.exchange(nullptr))
                target->Release();
        }
        // Atomic because the test thread stores it and the reader thread takes it.
        std::atomic<Device*> device{nullptr};
    } releasing;
    RecordingCallback after;
    device->setDeviceEvents(lend(&events));
    ASSERT_EQ(device->registerCallback(&releasing), DM_RESULT_SUCCESS);
    // Registered after the releasing one, so its delivery is still due when the device is
    // released.
    ASSERT_EQ(device->registerCallback(&after), DM_RESULT_SUCCESS);
    // The reference moves to the subscriber before attach(), so it is in place when the first
    // report arrives.
    releasing.device = device;
    device = nullptr;
    ASSERT_TRUE(releasing.device.load()->attach());

    send(sim, {{0x01, 0x01, 0x00}});
    ASSERT_TRUE(waitUntil([&] { return events.released.load(); }));
    EXPECT_EQ(after.count(), 1u) << "the pass ends before the device goes";
}

TEST_F(DeviceObject, PasswordAnswerIsNotLogged)
{
    LogCapture log;
    device->setDeviceEvents(lend(&events));
    ASSERT_TRUE(device->attach());
    send(sim, {{0x06, 0x11, 0x5A}});
    ASSERT_TRUE(waitUntil([&] { return events.count() == 1; }));
    EXPECT_EQ(events.reports.at(0), (std::vector<uint8_t>{0x06, 0x11, 0x5A}));
    EXPECT_TRUE(log.contains("Rcv(<-): report id 06, 3 bytes (password not shown)."));
    // As the bytes would be logged; a bare "5a" may be part of a thread id.
    EXPECT_FALSE(log.contains("11 5a"));
}

TEST_F(DeviceObject, AttachTwiceFailsAndDetachAlwaysSucceeds)
{
    LogCapture log;
    device->setDeviceEvents(lend(&events));
    EXPECT_TRUE(device->detach());
    ASSERT_TRUE(device->attach());
    EXPECT_FALSE(device->attach());
    EXPECT_TRUE(log.contains("Device already attached"));
    EXPECT_TRUE(device->isAttached());
}

TEST_F(DeviceObject, HandlerSettersRefuseEmptyAndKeepTheOld)
{
    FakeHostCommand& first = command;
    ASSERT_EQ(device->setHostCommand(lend(&first)), DM_RESULT_SUCCESS);
    EXPECT_EQ(device->setHostCommand(nullptr), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(device->setDeviceAttributes(nullptr), DM_RESULT_ILLEGAL_ARGUMENT);
    IHostCommand* held = nullptr;
    device->getHostCommand(&held);
    EXPECT_EQ(held, static_cast<IHostCommand*>(&first));
    IDeviceAttributes* heldAttributes = nullptr;
    device->getDeviceAttributes(&heldAttributes);
    EXPECT_EQ(heldAttributes, attributes);
}

TEST_F(DeviceObject, DeviceTypesFillTheCapacityGiven)
{
    struct Case {
        bool bluetooth, corded;
        unsigned capacity;
        DMResult result;
        std::vector<IDevice::DeviceType> types;
    } cases[] = {
        {true, true, 1, DM_RESULT_BUFFER_TOO_SMALL, {IDevice::DEVICE_TYPE_BLUETOOTH_HEADSET}},
        {true, true, 2, DM_RESULT_SUCCESS, {IDevice::DEVICE_TYPE_BLUETOOTH_HEADSET, IDevice::DEVICE_TYPE_CORDED}},
        {false, true, 0, DM_RESULT_BUFFER_TOO_SMALL, {}},
        {false, true, 2, DM_RESULT_SUCCESS, {IDevice::DEVICE_TYPE_CORDED}},
        {false, false, 2, DM_RESULT_SUCCESS, {}},
    };
    device->setHostCommand(lend(&command));
    for (const Case& c : cases) {
        // The device holds this same object, so changing its flags changes the next answer without
        // setting it again.
        command.bluetooth = c.bluetooth;
        command.corded = c.corded;
        IDevice::DeviceType types[2] = {};
        // Capacity goes in and the number of types written comes out. With both flags set and
        // capacity 1, the answer is too small, yet count is 1 and the Bluetooth type is stored.
        unsigned count = c.capacity;
        EXPECT_EQ(device->getDeviceType(&count, types), c.result);
        // Fatal on mismatch, since count then bounds the range read from the array.
        ASSERT_EQ(count, c.types.size());
        EXPECT_EQ(std::vector<IDevice::DeviceType>(types, types + count), c.types);
    }
}
