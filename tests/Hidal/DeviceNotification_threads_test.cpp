/*
 * Sends device arrivals, removals, sleep and wake from a simulated HID bus through the
 * notification hub and checks who hears them, in which order and on which thread. The hub calls
 * the layer's callback on the main loop first and then passes the event to the DeviceNotification
 * consumers, whose callbacks run on a separate thread. The callbacks write to one global journal
 * under a mutex, and the tests poll it until the expected number of entries is there. The later
 * tests drive the consumer queue, the return codes and the sleep/wake observer directly, without a
 * hub.
 */
#include "Foundation/Converter.h"
#include "Hidal/DeviceNotification.h"
#include "Hidal/HidDevicePath.h"
#include "Hidal/SystemNotification.h"
#include "Platform/SimHidBus.h"
#include "Platform/ThreadName.h"

#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

using namespace Korvane::Platform;
namespace ts = Korvane::TimeSeam;

namespace {

const std::vector<uint8_t> kDescriptor = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};

struct Heard {
    char who; // 'L' the layer, 'A'/'B' consumers
    int event;
    // Held as a copy, so the entry does not depend on the callback's pointer after the call.
    std::wstring path;
};

// Plain-function callbacks record here, in the order they ran.
struct Journal {
    std::mutex lock;
    std::vector<Heard> heard;
    // Turns false at the first layer call off the main loop and then stays false, because clear()
    // empties only the list and resets neither this nor consumerThread.
    bool layerOnMain = true;
    std::string consumerThread;

    // Runs on the main loop and on the consumer thread, hence the lock. The path must not be null,
    // since a std::wstring is made from it; sleep and wake come with an empty string.
    void add(char who, eDeviceNotificationEvent event, const wchar_t* path)
    {
        std::lock_guard<std::mutex> guard(lock);
        heard.push_back({who, static_cast<int>(event), path});
        if (who == 'L')
            layerOnMain = layerOnMain && RunLoop::main()->isCurrent();
        else
            consumerThread = currentThreadName();
    }
    // Returns a copy, so the caller can read it without the lock while more events arrive. A
    // caller that already holds the lock would deadlock, as the mutex is not recursive.
    std::vector<Heard> of(char who)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Heard> mine;
        for (const auto& h : heard)
            if (h.who == who)
                mine.push_back(h);
        return mine;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        heard.clear();
    }
};
Journal journal;

void layerCallback(eDeviceNotificationEvent e, const wchar_t* p) { journal.add('L', e, p); }
void consumerA(eDeviceNotificationEvent e, const wchar_t* p) { journal.add('A', e, p); }
void consumerB(eDeviceNotificationEvent e, const wchar_t* p) { journal.add('B', e, p); }

// The path is computed from the device's properties, so two devices with equal properties get
// equal paths.
std::wstring pathOf(const SimDevice& device)
{
    return Converter::ConvertToWString(hidal_private_path_from_hid_device_ref(device.device()));
}

// Gives each test an empty bus, an empty journal and a main loop thread. The hub is made by
// start() and not by SetUp(), so a test can plug in devices first or make the start fail.
class HubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.reset();
        journal.clear();
    }
    void TearDown() override
    {
        // The hub goes first, so that it stops listening while the bus and the main loop are still
        // there.
        hub.reset();
        bus.reset();
    }
    void start(bool onMain = false)
    {
        hub = std::make_unique<HIDAL_DeviceNotification>(&layerCallback, RunLoop::main());
        bool started = false;
        // performSync waits for the lambda, so started is set when it returns. The assertion below
        // ends only this helper; a test body goes on after it fails.
        if (onMain)
            RunLoop::main()->performSync([&] { started = hub->StartListen(); });
        else
            started = hub->StartListen();
        ASSERT_TRUE(started);
    }
    // A HID notifier with consumer A registered.
    std::unique_ptr<DeviceNotification> consumer(MacDeviceType type = MAC_DEVICE_HID,
                                                 DeviceNotificationCallback callback = &consumerA)
    {
        // The notifier is given a plain pointer to the hub and must be destroyed before it. A
        // notifier local to a test body is gone before TearDown() releases the hub.
        auto notifier = std::make_unique<DeviceNotification>(L"test", type, hub.get());
        EXPECT_EQ(notifier->Init(), 0);
        EXPECT_EQ(notifier->Register(callback), 0);
        return notifier;
    }

    ts::ScopedSpeed fast{20.0};
    MainRunLoopThread mainLoop;
    SimHidBus& bus = SimHidBus::instance();
    // Declared last and so destroyed first, ahead of mainLoop, on whose loop it calls the layer.
    std::unique_ptr<HIDAL_DeviceNotification> hub;
};

} // namespace

TEST_F(HubTest, DevicePresentAtStartIsListedNotAnnounced)
{
    for (bool onMain : {false, true}) {
        SCOPED_TRACE(onMain ? "started on the main loop" : "started on another thread");
        // SetUp() runs once per test, so the second pass has to clear the bus and the journal
        // itself.
        bus.reset();
        journal.clear();
        SimDevice present = bus.plug(kDescriptor, {.productId = 1});
        start(onMain);
        auto notifier = consumer();
        SimDevice later = bus.plug(kDescriptor, {.productId = 2});
        // Two devices are plugged in, but one arrival is expected, since only the second came
        // after the start.
        ASSERT_TRUE(testsupport::waitUntil([&] { return journal.of('A').size() == 1; }));

        auto heard = journal.of('A');
        EXPECT_EQ(heard[0].event, DEVICE_NOTIFICATION_ARRIVAL);
        EXPECT_EQ(heard[0].path, pathOf(later));
        EXPECT_FALSE(notifier->HasArrived(pathOf(present).c_str()));
        // HasArrived answers false for the present device before this call and true after it,
        // because fetching the list also records its paths. The two checks must stay on either
        // side of it.
        auto listed = hub->GetAllAttachedHIDDevicesPath();
        EXPECT_EQ(listed, (std::vector<std::wstring>{pathOf(present), pathOf(later)}));
        EXPECT_TRUE(notifier->HasArrived(pathOf(present).c_str()));
        EXPECT_EQ(hub->GetHIDDeviceRefWithPath(pathOf(later)), later.device());
        EXPECT_EQ(hub->GetHIDDeviceRefWithPath(L"HID_Device:none"), nullptr);
        EXPECT_TRUE(hub->GetAllAttachedCSRDevicesPath().empty());
        EXPECT_TRUE(hub->GetAllAttachedUSBRawDevicesPath().empty());
        EXPECT_TRUE(hub->StartListen()); // already listening
        // The notifier goes before the hub it points to; leaving it to the end of the scope would
        // reverse that order.
        notifier.reset();
        hub.reset();
    }
}

TEST_F(HubTest, EventsReachTheLayerFirstThenEachConsumerOnItsThread)
{
    SimDevice old = bus.plug(kDescriptor, {.productId = 1});
    start();
    auto notifier = consumer();
    ASSERT_EQ(notifier->Register(&consumerB), 0);
    // Two devices with the same properties share one path.
    SimDevice twin1 = bus.plug(kDescriptor, {.productId = 2, .locationId = 0x1a});
    SimDevice twin2 = bus.plug(kDescriptor, {.productId = 2, .locationId = 0x1a});
    // B is called last for an event, so once B has two entries, the layer and A have theirs as
    // well.
    ASSERT_TRUE(testsupport::waitUntil([&] { return journal.of('B').size() == 2; }));
    std::wstring twin = pathOf(twin1);
    std::wstring oldPath = pathOf(old);
    EXPECT_TRUE(notifier->HasArrived(twin.c_str()));
    old.unplug(); // a path that never arrived: still delivered
    twin1.unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return journal.of('B').size() == 4; }));
    // One removal clears the path, although twin2, which shares it, is still plugged in.
    EXPECT_FALSE(notifier->HasArrived(twin.c_str()));

    const std::vector<std::pair<int, std::wstring>> expected = {
        {DEVICE_NOTIFICATION_ARRIVAL, twin},
        {DEVICE_NOTIFICATION_ARRIVAL, twin},
        {DEVICE_NOTIFICATION_REMOVAL, oldPath},
        {DEVICE_NOTIFICATION_REMOVAL, twin},
    };
    // Held to the end of the test, because the list is read directly. Calling journal.of() from
    // here on would lock the same mutex twice.
    std::lock_guard<std::mutex> guard(journal.lock);
    // Four events with three listeners each make 12 entries.
    ASSERT_EQ(journal.heard.size(), 12u);
    // Per event: the layer first, then A, then B.
    std::map<char, size_t> seen;
    // For event i, position[i] holds the journal index at which each listener heard it. The layer
    // may hear event 1 before A hears event 0, so only entries of the same event are compared.
    std::vector<std::map<char, size_t>> position(expected.size());
    for (size_t at = 0; at < journal.heard.size(); ++at) {
        const Heard& h = journal.heard[at];
        // The count per listener tells which event an entry belongs to: A's third entry is matched
        // with expected[2], the removal of oldPath. The check after it keeps a surplus entry from
        // indexing past the end.
        size_t i = seen[h.who]++;
        ASSERT_LT(i, expected.size());
        EXPECT_EQ(h.event, expected[i].first) << h.who << i;
        EXPECT_EQ(h.path, expected[i].second) << h.who << i;
        position[i][h.who] = at;
    }
    for (auto& p : position) {
        EXPECT_LT(p['L'], p['A']);
        EXPECT_LT(p['A'], p['B']);
    }
    EXPECT_TRUE(journal.layerOnMain);
    EXPECT_EQ(journal.consumerThread, "DeviceNotification_Thread");
}

TEST_F(HubTest, SleepAndWakeReachHidConsumersWithAnEmptyPathAndNotOtherKinds)
{
    start();
    auto hidNotifier = consumer(MAC_DEVICE_HID, &consumerA);
    auto csrNotifier = consumer(MAC_DEVICE_CSR, &consumerB);
    bus.plug(kDescriptor, {.productId = 3});
    bus.sleep();
    bus.wake();
    // One arrival, one sleep and one wake make three entries.
    ASSERT_TRUE(testsupport::waitUntil([&] { return journal.of('A').size() == 3; }));
    auto heard = journal.of('A');
    EXPECT_EQ(heard[1].event, DEVICE_NOTIFICATION_SLEEP);
    EXPECT_EQ(heard[1].path, L"");
    EXPECT_EQ(heard[2].event, DEVICE_NOTIFICATION_WAKE);
    EXPECT_EQ(heard[2].path, L"");
    EXPECT_EQ(journal.of('L').size(), 3u); // the layer hears sleep and wake too
    EXPECT_TRUE(journal.of('B').empty());

    // After the hub stops, the sleep/wake observer is gone.
    hub->StopListen();
    journal.clear();
    bus.sleep();
    // No event is expected, so there is nothing to poll for. Draining the bus and then ending the
    // notifier's work gives a stray event the chance to show up before the check.
    bus.drain();
    hidNotifier->Deinit();
    EXPECT_TRUE(journal.of('A').empty());
}

TEST_F(HubTest, StartListenFailsWhenNoHidManagerComes)
{
    // Makes one manager creation fail. The first StartListen meets it, and the second succeeds on
    // the same hub. The helper start() does not fit here, as it asserts success.
    bus.failManagerCreate(1);
    hub = std::make_unique<HIDAL_DeviceNotification>(&layerCallback, RunLoop::main());
    EXPECT_FALSE(hub->StartListen());
    EXPECT_TRUE(hub->GetAllAttachedHIDDevicesPath().empty());
    EXPECT_TRUE(hub->StartListen());
}

TEST_F(HubTest, StopListenOnTheLayerLoopWhileTheHubWaitsForItDoesNotDeadlock)
{
    start();
    testsupport::LogCapture log;
    RunLoop::main()->performSync([&] {
        // The hub's thread takes the event and then waits for this loop.
        hub->MacSystemNotificationEventHandler(MAC_SYSTEM_SLEEP, nullptr);
        // The log line for the sleep event, number 2, shows that the hub's thread has taken it.
        // Without this wait, StopListen could run first and the situation under test would not
        // arise.
        ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("notifyObserversWithHIDDeviceEvent: event=2"); }));
        hub->StopListen();
    });
    auto heard = journal.of('L');
    // The sleep that was pending when StopListen ran is still delivered to the layer, exactly
    // once.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].event, DEVICE_NOTIFICATION_SLEEP);
}

TEST(DeviceNotificationQueue, SeventyEventsWhileTheConsumerBlocksLeaveTheNewest64InOrder)
{
    // The callback is a plain function pointer, so the lambda cannot capture and works on static
    // variables instead. They outlive the test and are therefore reset below for a repeated run.
    static std::mutex lock;
    static std::condition_variable changed;
    static bool entered = false, release = false;
    static std::vector<std::wstring> received;
    entered = release = false;
    received.clear();
    auto blocking = [](eDeviceNotificationEvent, const wchar_t* path) {
        std::unique_lock<std::mutex> guard(lock);
        received.emplace_back(path);
        entered = true;
        changed.notify_all();
        // The wait releases the mutex while it blocks, so the test can go on. Once release is true
        // it stays true, and later calls pass straight through.
        changed.wait(guard, [] { return release; });
    };
    // There is no hub here; the test calls OnNotificationReceived itself.
    DeviceNotification notifier(L"queue", MAC_DEVICE_HID, nullptr);
    ASSERT_EQ(notifier.Init(), 0);
    ASSERT_EQ(notifier.Register(blocking), 0);
    auto send = [&](int i) {
        auto data = std::make_shared<DeviceNotificationData>(
            DeviceNotificationData{DEVICE_NOTIFICATION_ARRIVAL, std::to_wstring(i), MAC_DEVICE_HID});
        notifier.OnNotificationReceived(data);
    };
    send(0);
    {
        // Event 0 must have left the queue before the others are sent, or it would take up a place
        // and be dropped as the oldest. The time limit turns a lost event into a failure instead
        // of a hang.
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [] { return entered; }));
    }
    // The queue keeps 64 entries, so of these 70 the oldest six, 1 to 6, are dropped and 7 to 70
    // remain.
    for (int i = 1; i <= 70; ++i)
        send(i);
    // If this one were queued, it would push out event 7 and the final list would differ.
    auto other = std::make_shared<DeviceNotificationData>(
        DeviceNotificationData{DEVICE_NOTIFICATION_ARRIVAL, L"csr", MAC_DEVICE_CSR});
    notifier.OnNotificationReceived(other); // another kind: ignored
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    }
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        // Event 0, taken before the queue filled, plus the 64 that were kept.
        return received.size() == 65;
    }));
    // Ends the consumer's thread, so received can be read below without the lock.
    notifier.Deinit();
    std::vector<std::wstring> expected = {L"0"};
    for (int i = 7; i <= 70; ++i)
        expected.push_back(std::to_wstring(i));
    EXPECT_EQ(received, expected);
}

TEST(DeviceNotificationCodes, RegisterUnregisterInitAndOwnerlessAnswers)
{
    DeviceNotification notifier(L"codes", MAC_DEVICE_HID, nullptr);
    struct Case {
        std::function<int()> call;
        int expected;
    };
    // The rows run in order on one notifier, and each depends on the state the earlier ones left.
    // The answer is 0 for success, 3 for a callback already registered, 4 for a null callback and
    // 2 for one that is not registered. Register works before Init, and a second Init also answers
    // 0.
    const Case cases[] = {
        {[&] { return notifier.Register(&consumerA); }, 0},
        {[&] { return notifier.Register(&consumerA); }, 3},
        {[&] { return notifier.Register(nullptr); }, 4},
        {[&] { return notifier.Unregister(&consumerB); }, 2},
        {[&] { return notifier.Unregister(nullptr); }, 4},
        {[&] { return notifier.Unregister(&consumerA); }, 0},
        {[&] { return notifier.Init(); }, 0},
        {[&] { return notifier.Init(); }, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].call(), cases[i].expected) << "case " << i;
    EXPECT_FALSE(notifier.HasArrived(L"anything"));
    EXPECT_FALSE(notifier.HasArrived(nullptr));
    notifier.Deinit();
    notifier.Deinit(); // no thread: only empties the lists
}

TEST(MacSystemNotificationObserver, ForwardsSleepAndWakeUntilReleased)
{
    // Records each event with its sender, under a lock because the calls can come from a thread
    // other than the test's.
    struct Delegate : MacSystemNotificationListener {
        std::mutex lock;
        std::vector<std::pair<int, void*>> calls;
        void MacSystemNotificationEventHandler(eMacSystemNotificationEvent e, void* sender) override
        {
            std::lock_guard<std::mutex> guard(lock);
            calls.emplace_back(e, sender);
        }
    } delegate;
    MainRunLoopThread mainLoop;
    auto& bus = SimHidBus::instance();
    auto observer = std::make_unique<MacSystemNotification>(&delegate);
    bus.sleep();
    bus.wake();
    bus.drain();
    {
        // The inner block gives the lock back before the observer is destroyed, so a call arriving
        // at that moment is not held up by the test.
        std::lock_guard<std::mutex> guard(delegate.lock);
        ASSERT_EQ(delegate.calls.size(), 2u);
        EXPECT_EQ(delegate.calls[0].first, MAC_SYSTEM_SLEEP);
        EXPECT_EQ(delegate.calls[1].first, MAC_SYSTEM_WAKE);
        for (const auto& call : delegate.calls)
            EXPECT_EQ(call.second, observer.get());
    }
    // Destroying the observer ends the forwarding, so the wake that follows leaves the count at 2.
    observer.reset();
    bus.wake();
    bus.drain();
    std::lock_guard<std::mutex> guard(delegate.lock);
    EXPECT_EQ(delegate.calls.size(), 2u);
}
