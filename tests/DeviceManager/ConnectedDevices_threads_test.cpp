/*
 * Tests how a Device keeps its list of connected devices and how a single worker thread announces
 * their connects and disconnects. An event passes from ConnectedDisconnectedDeviceEvent to the
 * worker, which calls the subscriber; disconnects caused by releasing the device are announced on
 * the releasing thread instead. The fakes record creations, releases and destructions in global
 * counters, so ownership can be checked across threads. Kept devices and late deliveries are
 * settled when DestroyInstance ends the worker, which the fixture also does after each test.
 */
#include "DeviceFixture.h"
#include "Foundation/TimeSeam.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <thread>

using namespace devicetest;
using testsupport::waitUntil;

namespace {

// Goes up in both constructors and down in the destructor, so zero means that every address and
// every clone has been released. It is atomic because addresses are also released on the worker
// thread.
std::atomic<int> g_liveAddresses{0};
std::atomic<int> g_connectedReleases{0};
std::atomic<int> g_devicesDestroyed{0};
// How often the worker asked a delayed address whether it needs the delay.
std::atomic<int> g_delaysAsked{0};

// Address n lies below address n / 10: address 1 contains 10 to 19.
class FakeAddress final : public IConnectedDeviceExternalAddress {
public:
    explicit FakeAddress(int id, bool delay = false) : id(id), delay(delay) { ++g_liveAddresses; }
    // Written out because clones must be counted too: an implicit copy would skip the increment
    // while the destructor still decrements, and the count would fall below zero.
    FakeAddress(const FakeAddress& other) : IConnectedDeviceExternalAddress(), id(other.id), delay(other.delay), make(other.make)
    {
        ++g_liveAddresses;
    }
    ~FakeAddress() { --g_liveAddresses; }
    void Release() override { delete this; }
    bool equals(IConnectedDeviceExternalAddress* other) override
    {
        // An address of another class gives null here and so compares as unequal instead of being
        // misread.
        auto* fake = dynamic_cast<FakeAddress*>(other);
        return fake && fake->id == id;
    }
    bool contains(IConnectedDeviceAddress* other) override
    {
        auto* fake = dynamic_cast<FakeAddress*>(other);
        // An address contains itself and one level below it: 19 / 10 is 1, so 1 contains 19, but
        // 100 / 10 is 10, so 1 does not contain 100.
        return fake && (fake->id == id || fake->id / 10 == id);
    }
    IConnectedDeviceAddress* clone() override { return new FakeAddress(*this); }
    bool needsDeliveryDelay() override
    {
        // Only delayed addresses are counted, so a test that sees the count rise knows the worker
        // has reached its delayed announcement.
        if (delay)
            ++g_delaysAsked;
        return delay;
    }
    IDevice* getOriginDevice() override { return nullptr; }
    // Without a make function the answer is null, which the device's lookup reports as
    // DM_RESULT_FAIL.
    IConnectedDeviceInternal* createConnectedDevice() override { return make ? make(id) : nullptr; }

    int id;
    bool delay;
    std::function<IConnectedDeviceInternal*(int)> make;
};

// How a connected device answers its parent's release.
enum class OnParentRelease { LeaveList, Stay, Keep };

// A connected device that reacts to its parent's release as its mode says. It deletes itself in
// Release, so it has to come from new, and the count taken there shows how often the last share
// went away.
class FakeConnected final : public IConnectedDeviceInternal {
public:
    FakeConnected(int id, OnParentRelease mode) : id(id), mode(mode) {}
    void Release() override
    {
        ++g_connectedReleases;
        delete this;
    }
    uint16_t getProductID() override { return 0x0127; }
    DMResult getSerialNumber(uint8_t*, int32_t) override { return DM_RESULT_FAIL; }
    DMResult getConnectionType(wchar_t*, int32_t) override { return DM_RESULT_FAIL; }
    DMResult getConnectedDeviceSettings(IConnectedDeviceSettings** out) override
    {
        *out = nullptr;
        return DM_RESULT_NOT_SUPPORTED;
    }
    DMResult registerCallback(IConnectedDeviceCallback*) override { return DM_RESULT_SUCCESS; }
    DMResult unregisterCallback(IConnectedDeviceCallback*) override { return DM_RESULT_SUCCESS; }
    IConnectedDeviceAddress* getAddress() override { return new FakeAddress(id); }
    void parentReleased(IDevice* parent, bool& keep) override
    {
        ++parentReleases;
        // keep is only ever raised, never cleared, so the caller's starting value stands in the
        // other two modes. Keep also takes the device off the list, as LeaveList does; only Stay
        // leaves it there.
        if (mode == OnParentRelease::Keep)
            keep = true;
        if (mode != OnParentRelease::Stay) {
            FakeAddress address(id);
            // Receives the share taken off the list and drops it when this block ends. If that
            // were the last share, the object would be deleted here, so nothing after the block
            // may touch a member.
            ConnectedDeviceInternalPtr mine;
            static_cast<Device*>(parent)->RemoveConnectedDevice(&address, mine);
        }
    }

    int id;
    OnParentRelease mode;
    std::atomic<int> parentReleases{0};
};

IConnectedDeviceInternal* makeLeaving(int id)
{
    return new FakeConnected(id, OnParentRelease::LeaveList);
}

// Counts its destruction, which lets a test tell a Release that destroyed the device from one that
// only gave it up for later.
class CountedDevice : public Device {
public:
    CountedDevice() : Device(nullptr, HID_Info{}, Product_Info{}, nullptr) {}
    ~CountedDevice() override { ++g_devicesDestroyed; }
};

struct Announcement {
    bool connected;
    int id;
    std::thread::id thread;
    // Seam time, not real time, so that it can be compared with delays the worker measures on the
    // same clock.
    Korvane::TimeSeam::TimePoint at;
};

// Stores what it hears, with the thread and the time, under a lock, because the worker and the
// test thread both use it. onDisconnect runs after record has let the lock go, so a hook may block
// or cause further announcements on the same thread without a deadlock.
class RecordingSubscriber : public IConnectedDeviceCallback {
public:
    void onConnected(const pConnectedDeviceAddress& address) override { record(true, address); }
    void onDisconnected(const pConnectedDeviceAddress& address) override
    {
        record(false, address);
        if (onDisconnect)
            onDisconnect();
    }
    void onHeadsetStateChanged(const HeadsetStateEventArgs&) override {}
    void onBaseEventReceived(const BaseEventArgs&) override {}
    void onBatteryLevelChanged(const BatteryLevelEventArgs&) override {}

    std::vector<Announcement> heard()
    {
        // The vector is copied under the lock, so the caller can walk through it while the worker
        // goes on adding entries.
        std::lock_guard<std::mutex> guard(lock);
        return announcements;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return announcements.size();
    }

    // Read without the lock, so a test sets it before it queues the disconnect that is to run it.
    std::function<void()> onDisconnect;

private:
    void record(bool connected, IConnectedDeviceAddress* address)
    {
        auto* fake = dynamic_cast<FakeAddress*>(address);
        std::lock_guard<std::mutex> guard(lock);
        // An address that is not a FakeAddress is stored with id -1, which matches no id used in
        // the tests.
        announcements.push_back({connected, fake ? fake->id : -1, std::this_thread::get_id(), Korvane::TimeSeam::now()});
    }

    std::mutex lock;
    std::vector<Announcement> announcements;
};

} // namespace

// Gives each test a fresh device with one subscriber and ends the worker afterwards. A test that
// releases the device itself sets the pointer to null, so that TearDown does not release it a
// second time.
class ConnectedDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // g_liveAddresses is not reset here, since TearDown has already checked that the test
        // before left it at zero.
        g_connectedReleases = 0;
        g_devicesDestroyed = 0;
        device = new CountedDevice();
        ASSERT_EQ(device->registerCallback(&subscriber), DM_RESULT_SUCCESS);
    }
    void TearDown() override
    {
        if (device)
            device->Release();
        // The worker goes before the addresses are counted, because announcements it still holds
        // own addresses.
        ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
        EXPECT_TRUE(waitUntil([] { return g_liveAddresses.load() == 0; })) << "every address is released";
    }
    // Lists a connected device for address `id`; the list keeps it.
    void list(int id, std::function<IConnectedDeviceInternal*(int)> make = makeLeaving)
    {
        FakeAddress address(id);
        address.make = std::move(make);
        // This share ends with the function, so afterwards the device lives on the list's share
        // alone.
        ConnectedDevicePtr connected;
        ASSERT_EQ(device->getConnectedDevice(&address, connected), DM_RESULT_SUCCESS);
    }
    size_t listed()
    {
        IConnectedDeviceGroup* group = nullptr;
        // An empty list is answered with DM_RESULT_NOT_FOUND and no group, which counts as zero
        // here.
        if (device->getConnectedDevices(&group) != DM_RESULT_SUCCESS)
            return 0;
        size_t n = group->numDevices();
        group->Release();
        return n;
    }

    // Only twice as fast: the worker's stop wait is bounded in seam time, and
    // tests that expect the worker to end inside it (after a delivery delay,
    // too) need that bound to stay long in real time under a loaded machine.
    Korvane::TimeSeam::ScopedSpeed fast{2.0};
    RecordingSubscriber subscriber;
    Device* device = nullptr;
};

TEST_F(ConnectedDevices, AnnouncementsReachSubscribersOnTheWorkerThread)
{
    // Neither refusal may reach the subscriber: the count of 2 and the order checked below allow
    // only the two accepted events.
    EXPECT_EQ(device->ConnectedDisconnectedDeviceEvent(nullptr, true), DM_RESULT_ILLEGAL_ARGUMENT);
    auto* unknown = new FakeAddress(7);
    EXPECT_EQ(device->ConnectedDisconnectedDeviceEvent(unknown, false), DM_RESULT_NOT_FOUND);
    unknown->Release(); // a refused disconnect leaves the address with the caller

    // A connect is accepted for an address that is not listed yet, but a disconnect needs a listed
    // device, hence list(7) between the two.
    ASSERT_EQ(device->ConnectedDisconnectedDeviceEvent(new FakeAddress(7), true), DM_RESULT_SUCCESS);
    list(7);
    ASSERT_EQ(device->ConnectedDisconnectedDeviceEvent(new FakeAddress(7), false), DM_RESULT_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return subscriber.count() == 2; }));
    std::vector<Announcement> heard = subscriber.heard();
    EXPECT_TRUE(heard[0].connected);
    EXPECT_FALSE(heard[1].connected);
    EXPECT_EQ(heard[0].id, 7);
    // The subscriber is called on a thread other than the queueing one, and on the same one both
    // times, which is what keeps the announcements in order.
    EXPECT_NE(heard[0].thread, std::this_thread::get_id());
    EXPECT_EQ(heard[0].thread, heard[1].thread);
    EXPECT_EQ(listed(), 1u) << "announcements leave the list alone";
}

TEST_F(ConnectedDevices, DelayedAnnouncementHoldsBackTheOnesBehindIt)
{
    // Read before queueing: the worker may take the announcement and start
    // its delay before this thread runs again.
    auto queued = Korvane::TimeSeam::now();
    ASSERT_EQ(device->ConnectedDisconnectedDeviceEvent(new FakeAddress(1, true), true), DM_RESULT_SUCCESS);
    // Address 2 asks for no delay, yet it may not overtake address 1, because one worker handles
    // the queue in order.
    ASSERT_EQ(device->ConnectedDisconnectedDeviceEvent(new FakeAddress(2), true), DM_RESULT_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return subscriber.count() == 2; }));
    std::vector<Announcement> heard = subscriber.heard();
    EXPECT_EQ(heard[0].id, 1);
    EXPECT_EQ(heard[1].id, 2);
    // Both times are seam times; at double speed these 500 ms pass in about 250 ms of real time.
    EXPECT_GE(heard[0].at - queued, std::chrono::milliseconds(500));
    EXPECT_GE(heard[1].at, heard[0].at);
}

TEST_F(ConnectedDevices, DelayedAnnouncementTakenBeforeTheWorkerGoesIsStillDelivered)
{
    g_delaysAsked = 0;
    ASSERT_EQ(device->ConnectedDisconnectedDeviceEvent(new FakeAddress(3, true), true), DM_RESULT_SUCCESS);
    // Once the question has been asked, the worker has taken the announcement off its queue.
    // Ending the worker before that would test a queued announcement, not one in its delay.
    ASSERT_TRUE(waitUntil([] { return g_delaysAsked.load() > 0; }));
    ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
    // Read without waiting: DestroyInstance may return only after the delayed announcement has
    // been delivered.
    std::vector<Announcement> heard = subscriber.heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, 3);
}

TEST_F(ConnectedDevices, GroupsHandOutEachListedDeviceOnce)
{
    // A pointer that is not null shows that a failing call clears the output instead of leaving it
    // as it was.
    IConnectedDeviceGroup* group = reinterpret_cast<IConnectedDeviceGroup*>(0x1);
    EXPECT_EQ(device->getConnectedDevices(&group), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(group, nullptr);
    list(10);
    list(11);
    list(20);
    ASSERT_EQ(device->getConnectedDevices(&group), DM_RESULT_SUCCESS);
    EXPECT_EQ(group->numDevices(), 3u);
    // Taking a device removes it from the group: the count goes from 3 to 2, two more calls empty
    // it, and the fourth returns an empty pointer. The device's own list is not changed by this.
    ConnectedDevicePtr first = group->getConnectedDevice();
    ASSERT_TRUE(first);
    EXPECT_EQ(group->numDevices(), 2u);
    EXPECT_TRUE(group->getConnectedDevice());
    EXPECT_TRUE(group->getConnectedDevice());
    EXPECT_FALSE(group->getConnectedDevice());
    group->Release();
    first.reset();
    EXPECT_EQ(g_connectedReleases.load(), 0) << "the list still holds them";
}

TEST_F(ConnectedDevices, LookupMakesEachDeviceOnceAndRefusesOddAddresses)
{
    int made = 0;
    auto counting = [&](int id) {
        ++made;
        return makeLeaving(id);
    };
    list(5, counting);
    // The second lookup finds the device already listed for 5, so the factory runs once and made
    // stays 1.
    list(5, counting);
    EXPECT_EQ(made, 1);
    FakeAddress none(6);
    ConnectedDevicePtr out;
    EXPECT_EQ(device->getConnectedDevice(&none, out), DM_RESULT_FAIL) << "nothing can be made for it";
    EXPECT_EQ(device->getConnectedDevice(nullptr, out), DM_RESULT_FAIL);
    EXPECT_EQ(listed(), 1u);

    ConnectedDeviceInternalPtr found;
    FakeAddress five(5);
    EXPECT_EQ(device->getConnectedDeviceFromExternalAddress(&five, found), DM_RESULT_SUCCESS);
    EXPECT_EQ(device->getConnectedDeviceFromExternalAddress(&none, found), DM_RESULT_FAIL);
    ConnectedDeviceInternalPtr removed;
    EXPECT_EQ(device->RemoveConnectedDevice(&none, removed), DM_RESULT_FAIL);
    EXPECT_EQ(device->RemoveConnectedDevice(&five, removed), DM_RESULT_SUCCESS);
    EXPECT_EQ(device->RemoveConnectedDevice(&five, removed), DM_RESULT_FAIL) << "an empty list";
    // found and removed share one device that is already off the list. Only when both are gone is
    // it released, so the count is 1 and not 2.
    found.reset();
    removed.reset();
    EXPECT_EQ(g_connectedReleases.load(), 1) << "the last share releases it";
}

TEST_F(ConnectedDevices, SubtreeRemovalReleasesOnlyWhenAsked)
{
    std::map<int, FakeConnected*> made;
    auto track = [&made](int id) {
        auto* connected = new FakeConnected(id, OnParentRelease::LeaveList);
        made[id] = connected;
        return connected;
    };
    // Address 1 contains 10, 11 and itself, so removing its subtree takes three devices and leaves
    // 20, which lies below address 2.
    for (int id : {10, 11, 20, 1})
        list(id, track);
    FakeAddress one(1), two(2);
    // With false the devices leave the list but are not released, so the raw pointers in made stay
    // valid for the loop at the end.
    EXPECT_EQ(device->RemoveConnectedDeviceSubtree(&one, false), DM_RESULT_SUCCESS);
    EXPECT_EQ(listed(), 1u);
    EXPECT_EQ(g_connectedReleases.load(), 0);
    EXPECT_EQ(device->RemoveConnectedDeviceSubtree(&two, true), DM_RESULT_SUCCESS);
    EXPECT_EQ(listed(), 0u);
    EXPECT_EQ(g_connectedReleases.load(), 1);
    // The three handed back belong to the code that made them again.
    for (int id : {10, 11, 1})
        made[id]->Release();
}

TEST_F(ConnectedDevices, ReleaseEndsAlsoWhenAConnectedDeviceStaysListed)
{
    std::vector<FakeConnected*> made;
    auto keepTrack = [&](OnParentRelease mode) {
        return [&made, mode](int id) {
            auto* connected = new FakeConnected(id, mode);
            made.push_back(connected);
            return connected;
        };
    };
    list(1, keepTrack(OnParentRelease::LeaveList));
    // This one ignores its parent's release and stays listed; a Release that waited for the list
    // to empty by itself would never return.
    list(2, keepTrack(OnParentRelease::Stay));
    std::thread::id releasing = std::this_thread::get_id();

    device->Release();
    device = nullptr;
    EXPECT_EQ(g_devicesDestroyed.load(), 1);
    // Both are released: the first when it takes itself off the list, the second although it never
    // did.
    EXPECT_EQ(g_connectedReleases.load(), 2);
    std::vector<Announcement> heard = subscriber.heard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_FALSE(heard[0].connected);
    // Heard without any wait, because the release announces these disconnects on its own thread
    // before it returns.
    EXPECT_EQ(heard[0].thread, releasing);
}

// A device can be kept past its Release either by a connected device that sets keep or by its host
// command. Both rounds expect it to survive the Release and to be destroyed by the time
// DestroyInstance returns.
TEST_F(ConnectedDevices, KeptDevicesLiveUntilTheWorkerGoes)
{
    enum class Why { ConnectedDevice, HostCommandOption };
    for (Why why : {Why::ConnectedDevice, Why::HostCommandOption}) {
        g_devicesDestroyed = 0;
        // Lives on the stack but is handed to the device as a shared pointer. That works because
        // the device is destroyed in DestroyInstance, before the round ends and command goes out
        // of scope.
        OptionHostCommand command;
        Device* kept = new CountedDevice();
        if (why == Why::ConnectedDevice) {
            FakeAddress address(3);
            address.make = [](int id) { return new FakeConnected(id, OnParentRelease::Keep); };
            ConnectedDevicePtr connected;
            ASSERT_EQ(kept->getConnectedDevice(&address, connected), DM_RESULT_SUCCESS);
        } else {
            command.keepValue = 1;
            static_cast<Device*>(kept)->setHostCommand(
                std::shared_ptr<IHostCommandDisposable>(&command, IDisposableDeleter{}));
        }
        kept->Release();
        EXPECT_EQ(g_devicesDestroyed.load(), 0);
        ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
        EXPECT_EQ(g_devicesDestroyed.load(), 1);
    }
}

TEST_F(ConnectedDevices, AllConnectedDevicesAreAskedThroughTheOptionFace)
{
    EXPECT_EQ(device->getAllConnectedDevices(), DM_RESULT_FAIL) << "no host command";
    OptionHostCommand command;
    command.setResult = 5;
    device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(&command, IDisposableDeleter{}));
    EXPECT_EQ(device->getAllConnectedDevices(), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command.setOptions, (std::vector<std::pair<int, int>>{{1, 0}}));
    // Released here and not in TearDown, because command is a local that the device still refers
    // to and that ends with this function.
    device->Release();
    device = nullptr;
}

TEST_F(ConnectedDevices, ReleasedFromItsOwnDisconnectIsDestroyedWithTheWorker)
{
    list(4);
    // -1 means that the hook has not finished its Release yet; 0 or more is the number of devices
    // destroyed at that moment.
    std::atomic<int> destroyedDuringCall{-1};
    Device* target = device;
    std::atomic<bool> released{false};
    subscriber.onDisconnect = [&, target] {
        // Releasing announces the device's own disconnects on this thread too.
        if (released.exchange(true))
            return;
        // Runs on the worker, inside a delivery for this very device. Destroying it now would pull
        // it from under the caller, so the count must still be 0 when Release returns.
        target->Release();
        destroyedDuringCall = g_devicesDestroyed.load();
    };
    // Cleared before the event is queued, since the hook now owns the only release and TearDown
    // must not repeat it.
    device = nullptr;
    ASSERT_EQ(target->ConnectedDisconnectedDeviceEvent(new FakeAddress(4), false), DM_RESULT_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return destroyedDuringCall.load() != -1; }));
    EXPECT_EQ(destroyedDuringCall.load(), 0);
    ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
    EXPECT_EQ(g_devicesDestroyed.load(), 1);
}

TEST_F(ConnectedDevices, WorkerGoesInBoundedTimeWhileASubscriberBlocks)
{
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, letGo = false, returned = false;
    subscriber.onDisconnect = [&] {
        std::unique_lock<std::mutex> guard(lock);
        inside = true;
        changed.notify_all();
        changed.wait(guard, [&] { return letGo; });
        returned = true;
        changed.notify_all();
    };
    list(8);
    ASSERT_EQ(device->ConnectedDisconnectedDeviceEvent(new FakeAddress(8), false), DM_RESULT_SUCCESS);
    {
        std::unique_lock<std::mutex> guard(lock);
        // Waits until the worker is blocked in the hook, so that DestroyInstance meets a thread
        // that cannot end.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return inside; }));
    }
    ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance(); // returns although the thread is inside
    {
        std::unique_lock<std::mutex> guard(lock);
        // letGo stays true, so the disconnect that releasing the device announces for address 8
        // passes through the hook without blocking.
        letGo = true;
        changed.notify_all();
        // The hook uses locals of this test by reference, so the test waits for it to get past its
        // last wait before going on.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return returned; }));
    }
    // Released while the stopped worker may still be leaving its delivery:
    // the device stays until that delivery is over.
    device->Release();
    device = nullptr;
    ASSERT_TRUE(waitUntil([] { return g_devicesDestroyed.load() == 1; }));
}

TEST_F(ConnectedDevices, FirstUseFromTwoThreadsMakesOneWorker)
{
    // Ends any worker that exists already, so that both threads compete to make a new one instead
    // of finding the old.
    ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
    ConnectedDeviceConnectDisconnectThreadObject* seen[2] = {};
    std::thread a([&] { seen[0] = ConnectedDeviceConnectDisconnectThreadObject::Instance(); });
    std::thread b([&] { seen[1] = ConnectedDeviceConnectDisconnectThreadObject::Instance(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
}
