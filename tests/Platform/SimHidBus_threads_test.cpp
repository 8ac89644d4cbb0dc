/*
 * Drives the simulated HID bus through arrival, input, removal, re-enumeration and sleep, checking
 * what is delivered and on which run loop. The HID tests plug devices into the shared bus and open
 * a manager scheduled on a worker thread's loop, whose callbacks fill a mutex-guarded recorder
 * that the test thread reads. Delivery is asynchronous, so a test waits for an expected count, or
 * drains the loop before asserting that nothing came. The sleep test uses the main run loop and a
 * workspace observer instead.
 */
#include "support/LoopThread.h"
#include "Platform/SimHidBus.h"
#include "Platform/Workspace.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Korvane::Platform;

namespace {

const std::vector<uint8_t> kDescriptor = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};

// Records what a manager and a device tell, and on which thread.
struct Recorder {
    // Guards the four vectors below, which the run loop's thread fills while the test thread
    // reads. It is not recursive, so code holding it must not call add(), eventCount() or
    // inputCount().
    std::mutex lock;
    std::vector<std::pair<bool, HidDeviceRef>> events; // true: arrival
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<uint32_t> ids;
    std::vector<std::thread::id> threads;

    static void matching(void* context, IOReturn, void*, const HidDeviceRef& device)
    {
        static_cast<Recorder*>(context)->add(true, device);
    }
    static void removal(void* context, IOReturn, void*, const HidDeviceRef& device)
    {
        static_cast<Recorder*>(context)->add(false, device);
    }
    static void input(void* context, IOReturn, void*, HidReportType, uint32_t id, uint8_t* report, long length)
    {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        // Copied, because the registered buffer holds just the latest report by the time the test
        // compares them.
        self->inputs.emplace_back(report, report + length);
        self->ids.push_back(id);
        self->threads.push_back(std::this_thread::get_id());
    }
    void add(bool arrival, const HidDeviceRef& device)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.emplace_back(arrival, device);
        threads.push_back(std::this_thread::get_id());
    }
    size_t eventCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    }
    size_t inputCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return inputs.size();
    }
};

class SimHidBusTest : public ::testing::Test {
protected:
    void SetUp() override { bus.reset(); }
    // Runs before the fixture's members are destroyed, so the recorder and the worker still exist
    // while the shared bus is reset.
    void TearDown() override { bus.reset(); }

    // Devices plugged in before open() are reported too, so the callbacks and the loop are set
    // first. The recorder goes in as a raw pointer and must outlive delivery.
    std::shared_ptr<HidManager> openManager(std::vector<uint16_t> vids)
    {
        auto manager = HidManager::create();
        manager->setMatchingVendorIds(std::move(vids));
        manager->registerDeviceMatchingCallback(&Recorder::matching, &recorder);
        manager->registerDeviceRemovalCallback(&Recorder::removal, &recorder);
        manager->scheduleWithRunLoop(worker.loop(), kCommonModes);
        manager->open();
        return manager;
    }

    SimHidBus& bus = SimHidBus::instance();
    testsupport::LoopThread worker;
    Recorder recorder;
};

} // namespace

TEST_F(SimHidBusTest, ArrivalsAndRemovalsComeOnTheManagersRunLoopForMatchingVendors)
{
    SimDevice present = bus.plug(kDescriptor, {.productId = 1});
    bus.plug(kDescriptor, {.vendorId = 0x1234, .productId = 2});
    auto manager = openManager({KORVANE_VID, 0x04CC});
    SimDevice later = bus.plug(kDescriptor, {.vendorId = 0x04CC, .productId = 3});
    later.unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.eventCount() == 3; }));
    // The wait ends at three events: one device arrives, another arrives and leaves, and vendor
    // 0x1234 is filtered out. Draining lets a wrongly sent fourth event land before the size
    // check.
    bus.drain(worker.loop());

    std::lock_guard<std::mutex> guard(recorder.lock);
    ASSERT_EQ(recorder.events.size(), 3u);
    EXPECT_TRUE(recorder.events[0].first);
    EXPECT_EQ(recorder.events[0].second, present.device());
    EXPECT_TRUE(recorder.events[1].first);
    EXPECT_FALSE(recorder.events[2].first);
    EXPECT_EQ(recorder.events[1].second, recorder.events[2].second);
    for (auto id : recorder.threads)
        EXPECT_EQ(id, worker.id());
    auto listed = manager->copyDevices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], present.device());
}

TEST_F(SimHidBusTest, InputReportsReachTheCallbackOnTheRunLoopAndFillTheBuffer)
{
    SimDevice dev = bus.plug(kDescriptor, {.productId = 1});
    auto manager = openManager({KORVANE_VID});
    uint8_t buffer[4] = {};
    HidDeviceRef device = dev.device();
    device->registerInputReportCallback(buffer, sizeof buffer, &Recorder::input, &recorder);
    // Only an opened device object delivers input.
    EXPECT_TRUE(dev.sendInput({0x07}));
    // sendInput() returns true with only the manager open, so its result does not prove delivery.
    // Without the drain, a count of zero could just mean that the report was still queued.
    bus.drain(worker.loop());
    EXPECT_EQ(recorder.inputCount(), 0u);
    ASSERT_EQ(device->open(), io::kSuccess);

    EXPECT_TRUE(dev.sendInput({0x01, 0x02, 0x03}));
    EXPECT_TRUE(dev.sendInput({0x02, 0x09, 0x09, 0x09, 0x09, 0x09}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.inputCount() == 2; }));
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        EXPECT_EQ(recorder.inputs[0], (std::vector<uint8_t>{1, 2, 3}));
        // Cut to the registered buffer's length, as the buffer is.
        EXPECT_EQ(recorder.inputs[1], (std::vector<uint8_t>{2, 9, 9, 9}));
        // A descriptor without report ids: every byte is data.
        EXPECT_EQ(recorder.ids, (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(recorder.threads.back(), worker.id());
    }
    // The recorder's lock does not cover buffer, so the loop is drained before the test thread
    // reads it. The second report has replaced the first: byte 0 is 2, not 1.
    bus.drain(worker.loop());
    EXPECT_EQ(buffer[0], 0x02);
    EXPECT_EQ(buffer[3], 0x09);

    // A null callback unregisters. The next report is still accepted by the bus, but the count
    // stays at 2.
    device->registerInputReportCallback(nullptr, 0, nullptr, nullptr);
    EXPECT_TRUE(dev.sendInput({0x03}));
    bus.drain(worker.loop());
    EXPECT_EQ(recorder.inputCount(), 2u);

    dev.unplug();
    EXPECT_FALSE(dev.sendInput({0x04}));
    manager->close();
    SimDevice other = bus.plug(kDescriptor, {});
    EXPECT_FALSE(other.sendInput({0x05})); // no open manager: no one receives it
}

// Holds the callback inside a delivery while a second thread unregisters it. If that call waits
// for the delivery, the test thread must stay free to set release, or neither would go on.
TEST_F(SimHidBusTest, UnregisteringWaitsForADeliveryUnderWay)
{
    const std::vector<uint8_t> withIds = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x04, 0xC0};
    SimDevice dev = bus.plug(withIds, {.productId = 1});
    auto manager = openManager({KORVANE_VID});
    HidDeviceRef device = dev.device();
    ASSERT_EQ(device->open(), io::kSuccess);
    // The flags are atomic because the callback sets entered and left on the run loop's thread,
    // while the test thread sets release.
    struct Blocking {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<bool> left{false};
        std::atomic<uint32_t> id{0};
        static void input(void* context, IOReturn, void*, HidReportType, uint32_t id, uint8_t*, long)
        {
            auto* self = static_cast<Blocking*>(context);
            self->id = id;
            self->entered = true;
            while (!self->release)
                std::this_thread::yield();
            self->left = true;
        }
    } blocking;
    device->registerInputReportCallback(nullptr, 0, &Blocking::input, &blocking);
    ASSERT_TRUE(dev.sendInput({0x04, 0x01}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return blocking.entered.load(); }));
    // Unlike kDescriptor, withIds contains 0x85, 0x04, and the report's first byte, 0x04, comes
    // back as the id instead of 0.
    EXPECT_EQ(blocking.id.load(), 4u);
    std::atomic<bool> unregistered{false};
    std::thread closer([&] {
        device->registerInputReportCallback(nullptr, 0, nullptr, nullptr);
        // Read right after unregistering returns; true means the callback had got past its wait by
        // then.
        unregistered = !blocking.left ? false : true;
    });
    blocking.release = true;
    closer.join();
    EXPECT_TRUE(unregistered.load());
}

TEST_F(SimHidBusTest, ReEnumerationMakesTheDeviceLeaveAndArriveAgainWithANewObject)
{
    SimDevice dev = bus.plug(kDescriptor, {.productId = 0xCA00});
    // With no vendor ids given, the manager still reports the device.
    auto manager = openManager({});
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.eventCount() == 1; }));
    HidDeviceRef before = dev.device();

    auto services = usbMatchingDevices(std::nullopt, std::nullopt);
    ASSERT_EQ(services.size(), 1u);
    UsbDeviceRef usb;
    ASSERT_EQ(services[0]->createPlugIn(), io::kSuccess);
    ASSERT_EQ(services[0]->queryDeviceInterface(usb), io::kSuccess);
    ASSERT_EQ(usb->open(), io::kSuccess);
    EXPECT_EQ(usb->reEnumerate(0), io::kSuccess);
    usb->close();

    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.eventCount() == 3; }));
    std::lock_guard<std::mutex> guard(recorder.lock);
    EXPECT_FALSE(recorder.events[1].first);
    EXPECT_EQ(recorder.events[1].second, before);
    EXPECT_TRUE(recorder.events[2].first);
    EXPECT_NE(recorder.events[2].second, before);
    EXPECT_EQ(recorder.events[2].second, dev.device());
    EXPECT_EQ(bus.usbAt(dev.locationId()).reEnumerations(), 1);
    // The old object stays dead after the device is back, so a client must take the new one from
    // the arrival.
    EXPECT_EQ(before->setReport(HidReportType::Output, 0, kDescriptor.data(), 2), io::kNoDevice);
}

TEST_F(SimHidBusTest, SleepAndWakeReachWorkspaceObserversOnTheMainRunLoop)
{
    MainRunLoopThread mainLoop;
    std::mutex lock;
    std::vector<WorkspaceNotice> notices;
    bool onMain = true;
    int token = Workspace::shared().addObserver([&](WorkspaceNotice n) {
        std::lock_guard<std::mutex> guard(lock);
        notices.push_back(n);
        onMain = onMain && RunLoop::main()->isCurrent();
    });
    bus.sleep();
    bus.wake();
    // Both notices must be delivered before the observer is removed, or the expected pair could be
    // incomplete.
    bus.drain();
    Workspace::shared().removeObserver(token);
    // Sent with the observer gone, so a third notice would show that removal had failed.
    bus.sleep();
    bus.drain();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(notices, (std::vector<WorkspaceNotice>{WorkspaceNotice::WillSleep, WorkspaceNotice::DidWake}));
    EXPECT_TRUE(onMain);
}
