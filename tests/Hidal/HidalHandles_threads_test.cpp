/*
 * Checks the layer with several threads at work: plugging, opening, streaming and closing side by
 * side, input arriving during a running transfer, and readers that are stopped or destroyed from
 * inside their own callback. Input travels from the bus to the open handle, whose pump gives each
 * report to the readers of that path, and each reader calls its callback on a thread of its own. A
 * Recorder ends that chain; its lock and condition variable let a test hold a reader inside the
 * callback. The later tests leave out the bus and feed readers or a pump directly.
 */
#include "HidalLayerFixture.h"

#include "Hidal/ReportReader.h"
#include "Platform/ThreadName.h"
#include "support/LogCapture.h"

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <thread>

using namespace hidaltest;
using namespace std::chrono_literals;
using testsupport::within;

namespace {

// Counts reports, remembers their first data byte and the thread they came on.
struct Recorder : IReportReaderCallback {
    // Guards the recorded data and both flags once the reader runs. A test sets hold and onReport
    // before it starts the reader, so that needs no lock.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint8_t> seen;
    std::vector<ReportDataEventArgs> records;
    std::string thread;
    // While set, the callback waits before returning.
    bool hold = false;
    // True from the moment a report is recorded until the hold ends.
    bool inside = false;
    std::function<void()> onReport;

    void OnReportDataReceived(const ReportDataEventArgs& report) override
    {
        std::unique_lock<std::mutex> guard(lock);
        seen.push_back(report.data[1]);
        records.push_back(report);
        thread = Korvane::Platform::currentThreadName();
        inside = true;
        changed.notify_all();
        // The wait gives the lock up, so the test can still call count and release while the
        // reader is held here.
        changed.wait(guard, [&] { return !hold; });
        inside = false;
        if (onReport) {
            // The copy is called without the lock, because the action may stop or destroy the
            // reader and the test may ask for the count meanwhile.
            auto call = onReport;
            guard.unlock();
            call();
        }
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return seen.size();
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        hold = false;
        changed.notify_all();
    }
    // Useful only while hold is set: without it the callback can set and clear the flag before
    // this thread looks. Gives false after 5 seconds.
    bool waitInside()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 5s, [&] { return inside; });
    }
};

std::shared_ptr<ReportDataEventArgs> record(uint8_t marker)
{
    auto r = std::make_shared<ReportDataEventArgs>();
    // Two bytes are enough: Recorder reads the marker from data[1], as byte 0 is the report id's
    // place.
    r->length = 2;
    r->data[1] = marker;
    return r;
}

} // namespace

TEST_F(HidalLayer, PlugOpenStreamAndUnplugFromSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 4;
    constexpr uint8_t kReports = 20;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([this, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Each worker uses its own product id, 0x100 to 0x103, so no worker opens or
                // unplugs the device of another.
                SimDevice dev = plug({.productId = static_cast<uint16_t>(0x100 + t)});
                dev.setFeature(2, {2, 1, 2, 3, 4});
                std::wstring path = pathOf(dev);
                HIDAL_Device* d = hidal_open(path.c_str());
                ASSERT_NE(nullptr, d);
                // Declared before the reader and so destroyed after it, since the reader may call
                // it until it has stopped.
                Recorder recorder;
                auto reader = GetReportReader(path, 8);
                ASSERT_NE(nullptr, reader);
                ASSERT_EQ(0, reader->StartRead(&recorder));
                for (uint8_t i = 0; i < kReports; ++i) {
                    std::vector<uint8_t> report = {1, i, 0, 0, 0, 0, 0, 0};
                    ASSERT_TRUE(dev.sendInput(report));
                    // In the middle of the stream, at report 10, an output write and a feature
                    // read must get through without losing or reordering input.
                    if (i == kReports / 2) {
                        uint8_t out[21] = {5, i};
                        EXPECT_EQ(HIDAL_OK, hidal_set_output_report(d, out, sizeof out));
                        uint8_t feature[5] = {2};
                        EXPECT_EQ(HIDAL_OK, hidal_get_feature(d, feature, sizeof feature));
                    }
                }
                // Delivery happens on the reader's thread, so all 20 reports are awaited before
                // their order is compared.
                EXPECT_TRUE(testsupport::waitUntil([&] { return recorder.count() == kReports; }));
                std::vector<uint8_t> expected;
                for (uint8_t i = 0; i < kReports; ++i)
                    expected.push_back(i);
                {
                    std::lock_guard<std::mutex> guard(recorder.lock);
                    EXPECT_EQ(expected, recorder.seen);
                    EXPECT_EQ("ReportReader_Thread", recorder.thread);
                }
                // Half the rounds close before the device goes, half after.
                if (round % 2 == 0) {
                    reader->StopRead();
                    reader.reset();
                    hidal_close(d);
                    unplug(dev);
                } else {
                    unplug(dev);
                    // Dropped without StopRead and after the removal, so the reader's destructor
                    // has to end its thread by itself.
                    reader.reset();
                    hidal_close(d);
                }
                // Whichever order was taken, both references are gone by now: the layer's with the
                // unplug and the user's with the close.
                EXPECT_FALSE(isOpen(path));
            }
        });
    }
    // Each worker's rounds take a few transfers and plugs; the bound is the
    // workers' together.
    within("the workers' rounds to end", [&] {
        for (auto& w : workers)
            w.join();
    }, kThreads * testsupport::kCallBound);
    EXPECT_EQ(0u, openCount());
}

TEST_F(HidalLayer, OverlappingOpensOfOnePathGiveOneHandle)
{
    for (int round = 0; round < 5; ++round) {
        SimDevice dev = plug({.productId = static_cast<uint16_t>(0x200 + round)});
        std::wstring path = pathOf(dev);
        HIDAL_Device* got[2] = {};
        // Releases both threads at once so that the opens overlap; the rounds repeat this because
        // the interleaving differs from run to run.
        std::barrier start(2);
        std::thread a([&] { start.arrive_and_wait(); got[0] = hidal_open(path.c_str()); });
        std::thread b([&] { start.arrive_and_wait(); got[1] = hidal_open(path.c_str()); });
        within("the two opens to return", [&] {
            a.join();
            b.join();
        });
        ASSERT_NE(nullptr, got[0]);
        EXPECT_EQ(got[0], got[1]);
        // One reference for the layer and one for each open, as if the opens had come one after
        // the other.
        EXPECT_EQ(3, refCount(got[0]));
        EXPECT_EQ(1u, openCount());
        // The shared handle still hears its device, whichever open gave way.
        send(dev, {{1, static_cast<uint8_t>(0x30 + round)}});
        std::vector<uint8_t> input(8, 0);
        input[0] = 1;
        ASSERT_EQ(HIDAL_OK, hidal_get_input_report(got[0], input.data(), 8));
        EXPECT_EQ(0x30 + round, input[1]);
        hidal_close(got[0]);
        hidal_close(got[1]);
        unplug(dev);
        EXPECT_EQ(0u, openCount());
    }
}

// The second open finds no device at first and waits 100 ms; meanwhile the
// first completes, and then the second fails once it has the device object.
TEST_F(HidalLayer, FailedOverlappingOpenLeavesTheOtherHandleHearingInput)
{
    // At speed 1 the 100 ms wait lasts that long in real time, which gives the main thread room to
    // finish its open inside it.
    Korvane::TimeSeam::ScopedSpeed realTime(1);
    SimDevice dev = plug(vendorDescriptor(), {.productId = 0x0042, .primaryUsagePage = 0xFFA0, .descriptorProperty = false});
    std::wstring path = pathOf(dev);
    testsupport::LogCapture log;
    // A single failure, used up by the first attempt of the other thread, so the open on this
    // thread succeeds.
    dev.failOpen(1);
    // A marker that is never dereferenced: a null afterwards proves that the open returned null.
    HIDAL_Device* late = reinterpret_cast<HIDAL_Device*>(1);
    std::thread second([&] { late = hidal_open(path.c_str()); });
    // This line shows that the other thread has begun its wait; opening earlier could use up the
    // armed failure here instead.
    EXPECT_TRUE(testsupport::waitUntil([&] { return log.contains("Device is not found. Waiting 100 msec"); }));
    HIDAL_Device* d = hidal_open(path.c_str());
    // The descriptor is fetched over USB; from now on that fails.
    bus.usbAt(dev.locationId()).failStep(SimUsbStep::InterfacePlugIn, io::kError);
    within("the second open to return", [&] { second.join(); });
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(nullptr, late);
    EXPECT_TRUE(log.contains("hidal:hidal_open: Unable to create hid parser for device with path: "));

    // The failed open cleans up after itself for the same device, and this report shows that the
    // good handle's input survived that.
    send(dev, {{1, 0x5A}});
    std::vector<uint8_t> input(8, 0);
    input[0] = 1;
    ASSERT_EQ(HIDAL_OK, hidal_get_input_report(d, input.data(), 8));
    EXPECT_EQ(0x5A, input[1]);
    hidal_close(d);
}

// One device's output write is under way on its device thread; input of that
// device and of another still reaches the layer.
TEST_F(HidalLayer, InputDeliveryNeverWaitsForARunningTransfer)
{
    SimDevice slow = plug();
    SimDevice other = plug({.productId = 0x0044});
    HIDAL_Device* d = hidal_open(pathOf(slow).c_str());
    HIDAL_Device* o = hidal_open(pathOf(other).c_str());
    ASSERT_NE(nullptr, d);
    ASSERT_NE(nullptr, o);
    slow.setTransferLatency(std::chrono::hours(1));
    std::vector<uint8_t> report(21, 0);
    report[0] = 5;
    // Starts as an error, so HIDAL_OK below can only come from the finished write.
    HIDAL_res written = HIDAL_ERROR;
    std::thread writer([&] { written = hidal_set_output_report(d, report.data(), 21); });
    // Input is sent only once the write is really under way; before that, the test would prove
    // nothing.
    EXPECT_TRUE(testsupport::waitUntil([&] { return slow.transfersInFlight() == 1; }));

    EXPECT_TRUE(slow.sendInput({1, 0x61}));
    EXPECT_TRUE(other.sendInput({1, 0x62}));
    // What the layer keeps of id 1 (the direct read would wait for the
    // handle's device lock, which the transfer holds).
    auto heard = [](HIDAL_Device* h, uint8_t value) {
        // The reports have a lock of their own, apart from the device lock, so they can be looked
        // at while the transfer runs.
        std::lock_guard<std::mutex> guard(h->cacheLock);
        auto found = h->lastReports.find(1);
        return found != h->lastReports.end() && found->second.data.size() > 1 && found->second.data[1] == value;
    };
    EXPECT_TRUE(testsupport::waitUntil([&] { return heard(o, 0x62) && heard(d, 0x61); }));
    // Ends the hour-long latency of the transfer in flight, so the writer can finish and be
    // joined.
    slow.setTransferLatency({});
    within("the output write to return once its latency ended", [&] { writer.join(); });
    EXPECT_EQ(HIDAL_OK, written);
    hidal_close(d);
    hidal_close(o);
}

// The listing waits its 100 ms before it reads the device set; meanwhile the
// main run loop serves everything else: a device unplugged after the main
// loop answered is no longer listed.
TEST_F(HidalLayer, ListingThePathsNeverPausesTheMainRunLoop)
{
    Korvane::TimeSeam::ScopedSpeed realTime(1);
    SimDevice dev = plug();
    testsupport::LogCapture log;
    // Starts with an entry so that an empty result proves the listing was assigned.
    std::vector<std::wstring> paths{L"not listed"};
    std::thread lister([&] { paths = hidal_get_all_paths(); });
    EXPECT_TRUE(testsupport::waitUntil([&] { return log.contains("std::vector<std::wstring> hidal_get_all_paths()"); }));
    // Coming back while the lister still waits shows that the main loop is being served.
    drainBus();
    dev.unplug();
    within("the listing of the paths to return", [&] { lister.join(); });
    // Had the device set been read before the wait, the unplugged device would still be in the
    // list.
    EXPECT_TRUE(paths.empty());
}

TEST_F(HidalLayer, TwoReadersOfOneDeviceGetEveryReportOnTheirOwnThreads)
{
    SimDevice dev = plug();
    std::wstring path = pathOf(dev);
    HIDAL_Device* d = hidal_open(path.c_str());
    ASSERT_NE(nullptr, d);
    // A length of 0 and a path that is not open both give no reader.
    EXPECT_EQ(nullptr, GetReportReader(path, 0));
    EXPECT_EQ(nullptr, GetReportReader(L"HID_Device:not open", 8));
    Recorder first, second;
    auto r1 = GetReportReader(path, 8);
    auto r2 = GetReportReader(path, 16); // the pump keeps the first length
    ASSERT_EQ(0, r1->StartRead(&first));
    ASSERT_EQ(0, r2->StartRead(&second));
    EXPECT_EQ(0, r2->StartRead(&second)) << "a running reader only takes the callback";
    // The middle report has only two bytes, to show how a short one is filled up.
    send(dev, {{1, 10, 0, 0, 0, 0, 0, 0}, {1, 11}, {1, 12, 0, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.count() == 3 && second.count() == 3; }));
    std::lock_guard<std::mutex> g1(first.lock);
    std::lock_guard<std::mutex> g2(second.lock);
    EXPECT_EQ((std::vector<uint8_t>{10, 11, 12}), first.seen);
    EXPECT_EQ(first.seen, second.seen);
    // A short report keeps the pump's length; the missing bytes are 0.
    EXPECT_EQ(8u, first.records[1].length);
    EXPECT_EQ(0, first.records[1].data[7]);
    EXPECT_EQ(path, std::wstring(first.records[0].path));
    hidal_close(d);
}

TEST(ReportReaders, SlowConsumerKeepsTheNewest128)
{
    // With no pump behind it, the reader gets its records straight from the test.
    ReportReader reader(nullptr);
    Recorder recorder;
    recorder.hold = true;
    ASSERT_EQ(0, reader.StartRead(&recorder));
    auto first = record(0);
    reader.OnReportDataReceived(first);
    // The first record must have left the queue before the others come; otherwise it would count
    // towards the 128.
    ASSERT_TRUE(recorder.waitInside()) << "the reader to enter the callback";
    testsupport::LogCapture log;
    for (int i = 1; i <= 200; ++i) {
        auto r = record(static_cast<uint8_t>(i));
        reader.OnReportDataReceived(r);
    }
    // Of the 200 records added while the reader is held, 128 fit and 72 push out an older one,
    // each with its own log line.
    EXPECT_EQ(72u, log.matching("hidal:ReportReader:OnReportDataReceived: input report queue everflow").size());
    recorder.release();
    // The one already in the callback and the 128 kept.
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.count() == 129; }));
    std::lock_guard<std::mutex> guard(recorder.lock);
    // Records 1 to 72 were dropped, so 73 follows the first one and 200 comes last.
    EXPECT_EQ(73, recorder.seen[1]);
    EXPECT_EQ(200, recorder.seen.back());
}

TEST(ReportReaders, StopWaitsForTheRunningCallbackAndEndsTheBatch)
{
    // From another thread: StopRead returns only after the callback did.
    ReportReader reader(nullptr);
    Recorder recorder;
    recorder.hold = true;
    ASSERT_EQ(0, reader.StartRead(&recorder));
    for (uint8_t i = 1; i <= 3; ++i) {
        auto r = record(i);
        reader.OnReportDataReceived(r);
    }
    ASSERT_TRUE(recorder.waitInside()) << "the reader to enter the callback";
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        reader.StopRead();
        stopped = true;
    });
    // The callback is still held, so StopRead cannot have returned yet.
    EXPECT_FALSE(stopped.load());
    recorder.release();
    within("StopRead to return once the callback did", [&] { stopper.join(); });
    size_t delivered = recorder.count();
    auto late = record(9);
    // A record given after the stop must neither be delivered nor start the reader again.
    reader.OnReportDataReceived(late);
    EXPECT_EQ(delivered, recorder.count());

    // From inside the callback: the rest of the batch goes to nobody.
    ReportReader self(nullptr);
    Recorder own;
    // Holds the first callback until all three records are in, so that a rest exists for StopRead
    // to discard.
    own.hold = true;
    // Set once the reader's own StopRead has returned: the reader may then be
    // destroyed here (the callback's `inside` clears before StopRead runs).
    std::atomic<bool> stoppedInside{false};
    own.onReport = [&] {
        // Runs on the reader's own thread, so StopRead must not wait for the callback to end: it
        // would be waiting for itself.
        self.StopRead();
        stoppedInside = true;
    };
    ASSERT_EQ(0, self.StartRead(&own));
    for (uint8_t i = 1; i <= 3; ++i) {
        auto r = record(i);
        self.OnReportDataReceived(r);
    }
    ASSERT_TRUE(own.waitInside()) << "the reader to enter the callback";
    own.release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return stoppedInside.load(); }));
    // Records 2 and 3 were already queued when the callback stopped the reader, and they are not
    // delivered.
    EXPECT_EQ(1u, own.count());
}

TEST(ReportReaders, RecordsAreShapedAndReadersOutliveThePump)
{
    // A bare handle with only a path is enough here, since the pump is fed by hand and no device
    // is opened.
    HIDAL_Device handle;
    handle.path = std::wstring(200, L'p');
    auto pump = std::make_shared<HIDAL_ReportReader>(&handle, 100);
    auto reader = std::make_unique<ReportReader>(pump.get());
    Recorder recorder;
    ASSERT_EQ(0, reader->StartRead(&recorder));
    // Longer than a record can carry: of the 100 bytes, 0 to 63 arrive and the rest is cut.
    std::vector<uint8_t> buffer(100);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<uint8_t>(i);
    pump->OnDataReceived(buffer);
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.count() == 1; }));
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        const auto& r = recorder.records[0];
        EXPECT_EQ(64u, r.length);
        EXPECT_EQ(63, r.data[63]);
        // The path of 200 characters is cut to 127 and still ends with a terminator.
        EXPECT_EQ(std::wstring(127, L'p'), std::wstring(r.path));
    }
    // The pump goes first on purpose, the reverse of the usual order, so the reader is left with a
    // pump that no longer exists.
    pump.reset();
    reader.reset(); // must not reach the destroyed pump
}

TEST(ReportReaders, AReaderMayDestroyItselfFromItsCallback)
{
    auto reader = std::make_unique<ReportReader>(nullptr);
    Recorder recorder;
    std::atomic<bool> gone{false};
    recorder.onReport = [&] {
        // The destructor runs on the thread it has to end, so it cannot join that thread, and
        // nothing of the reader may be used once the callback returns.
        reader.reset();
        // Set after the reset, so it also proves that the destructor returned instead of blocking.
        gone = true;
    };
    ASSERT_EQ(0, reader->StartRead(&recorder));
    auto r = record(1);
    reader->OnReportDataReceived(r);
    EXPECT_TRUE(testsupport::waitUntil([&] { return gone.load(); }));
}
