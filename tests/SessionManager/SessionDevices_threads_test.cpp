// The session manager over the real device manager, with simulated headsets
// on the simulated bus: device queries, the primary device and device events.
#include "SessionManager/SessionManager.h"

#include "SessionOverDevices.h"

#include "Foundation/TimeSeam.h"

#include "support/LogCapture.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Korvane;

namespace {

constexpr uint16_t kOther = 0x0418;

class DeviceEvents : public ISessionManagerIntDevEvents {
public:
    void onDeviceAdded(const wchar_t* const& path) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        added_.push_back(path);
    }
    void onDeviceRemoved(const wchar_t* const&) override {}
    std::vector<std::wstring> added()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return added_;
    }

private:
    std::mutex lock_;
    std::vector<std::wstring> added_;
};

// Two headsets attached before the session manager (and its call manager) starts.
class SessionDevices : public sessiontest::SessionOverDevices {
protected:
    std::wstring primaryPath()
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(sm->callManager()->mainLock);
        return DeviceDecorator(sm->callManager()->primaryDevice()->device).getDevicePath();
    }
};

TEST_F(SessionDevices, QueriesGoToTheDeviceManager)
{
    IDeviceGroup* group = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, sm->getDevices(&group));
    EXPECT_EQ(2u, group->numDevices());
    group->Release();
    IDevice* device = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, sm->getDevice(x.c_str(), &device));
    EXPECT_EQ(calltest::kK7, device->getProductID());
    device->Release();
    EXPECT_EQ(SM_RESULT_FAIL, sm->getDevice(L"/no/such/device", &device));

    // The call manager's own device, lent.
    IDevice* lent = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, sm->getDeviceForPath(x.c_str(), &lent));
    EXPECT_EQ(calltest::kK7, lent->getProductID());
    IDevice* active = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, sm->getActiveDevice(&active));
    EXPECT_EQ(calltest::kK7, active->getProductID());
    active->Release();
}

TEST_F(SessionDevices, ArrivalsReachSubscribersAndTheActiveDeviceCanBeChosen)
{
    DeviceEvents events;
    ASSERT_EQ(SM_RESULT_SUCCESS, sm->regCbDevEvents(&events));
    const std::wstring second = plugHeadset(kOther, "B1");
    ASSERT_TRUE(testsupport::waitUntil([&] { return sm->callManager()->deviceSetCopy().size() == 3; }));
    EXPECT_EQ(std::vector<std::wstring>{second}, events.added());
    EXPECT_EQ(x, primaryPath());

    EXPECT_EQ(SM_RESULT_SUCCESS, sm->SetActiveDevice(static_cast<int>(kOther)));
    EXPECT_EQ(second, primaryPath());
    EXPECT_EQ(SM_RESULT_FAIL, sm->SetActiveDevice(0x7777));
    EXPECT_EQ(SM_RESULT_SUCCESS, sm->SetActiveDevice(x));
    EXPECT_EQ(x, primaryPath());
    sm->unregCbDevEvents(&events);
}

// Device notices come under the call manager's device lock, and the detach
// that SetActiveDevice reports under its main lock too: a plug-in operation
// from inside one is refused (waiting for the plug-in lock there, a thread
// that holds it and waits for the call manager's locks would never return).
TEST_F(SessionDevices, APluginOperationFromInsideADeviceNoticeIsRefused)
{
    struct Unloader : ISessionManagerEvents {
        bool OnCallStateChanged(const CallStateEventArgs&) override { return true; }
        bool OnDeviceStateChanged(const DeviceStateEventArgs& args) override
        {
            std::lock_guard<std::mutex> guard(lock);
            answers.emplace_back(args.state, smi->UnloadPlugin(4242));
            return true;
        }
        ISessionManagerInt* smi = nullptr;
        std::mutex lock;
        std::vector<std::pair<int32_t, SMResult>> answers;
    } unloader;
    unloader.smi = sm.get();
    ASSERT_EQ(SM_RESULT_SUCCESS, sm->registerCallback(&unloader));
    const std::wstring second = plugHeadset(kOther, "B1");
    ASSERT_TRUE(testsupport::waitUntil([&] { return sm->callManager()->deviceSetCopy().size() == 3; }));

    ASSERT_EQ(SM_RESULT_SUCCESS, sm->SetActiveDevice(static_cast<int>(kOther)));
    sm->unregisterCallback(&unloader);
    const std::vector<std::pair<int32_t, SMResult>> expected{{2, SM_RESULT_FAIL}, {1, SM_RESULT_FAIL}};
    // Not refused, the unknown plug-in's unload answers SM_RESULT_NOT_FOUND.
    EXPECT_EQ(expected, unloader.answers) << "the detach, then the attach, each refused";
}

// Every notice about each device, in the order one subscriber hears them:
// 'A' arrival, 'R' removal, '1'/'2' the device's state.
class DeviceStories : public ISessionManagerIntDevEvents, public ISessionManagerEvents {
public:
    void onDeviceAdded(const wchar_t* const& path) override { add(path, 'A'); }
    void onDeviceRemoved(const wchar_t* const& path) override { add(path, 'R'); }
    bool OnCallStateChanged(const CallStateEventArgs&) override { return true; }
    bool OnDeviceStateChanged(const DeviceStateEventArgs& args) override
    {
        add(args.devicePath, static_cast<char>('0' + args.state));
        return true;
    }
    std::string of(const std::wstring& path)
    {
        std::lock_guard<std::mutex> guard(lock_);
        return stories_[path];
    }

private:
    void add(const wchar_t* path, char what)
    {
        std::lock_guard<std::mutex> guard(lock_);
        stories_[path ? path : L""] += what;
    }
    std::mutex lock_;
    std::map<std::wstring, std::string> stories_;
};

// Where a story about a device present at its start goes wrong, or npos:
// an arrival of a device there, a removal of one not there or still active
// (a primary is told inactive before it goes), a state of one not there.
size_t illFormedAt(const std::string& story)
{
    bool present = true;
    bool active = false; // not known at the start
    for (size_t at = 0; at < story.size(); ++at) {
        const char what = story[at];
        if (what == 'A' ? present : !present || (what == 'R' && active))
            return at;
        present = what == 'R' ? false : true;
        active = what == '1';
    }
    return std::string::npos;
}

// Two headsets unplugged and plugged again quickly, each from a thread of
// its own: each one's story stays well formed. The call manager looks for a
// headset to make active while the notices of the one plugged again are
// still on their way: it must not take that one before its arrival is told.
TEST_F(SessionDevices, EachHeadsetsNoticesStayInTheOrderItCameAndWent)
{
    TimeSeam::ScopedSpeed fast{20};
    DeviceStories stories;
    ASSERT_EQ(SM_RESULT_SUCCESS, sm->regCbDevEvents(&stories));
    ASSERT_EQ(SM_RESULT_SUCCESS, sm->registerCallback(&stories));
    // Fewer events than a notifier queues, so none is dropped for lack of room.
    constexpr int kRounds = 12;
    std::vector<std::thread> threads;
    for (const std::wstring& path : {x, y}) {
        threads.emplace_back([sim = simOf(path)] {
            for (int round = 0; round < kRounds; ++round) {
                sim.unplug();
                sim.replug();
            }
        });
    }
    testsupport::within("plugging and unplugging", [&] {
        for (auto& thread : threads)
            thread.join();
    }, std::chrono::seconds(20));
    // The notices of one notifier come in the bus's order: once this
    // arrival is heard, every earlier one has been.
    const std::wstring marker = plugHeadset(kOther, "M1");
    ASSERT_TRUE(testsupport::waitUntil([&] { return stories.of(marker).find('A') != std::string::npos; }));
    {
        std::lock_guard guard(sm->callManager()->mainLock);
        EXPECT_NE(nullptr, sm->callManager()->primaryDevice()) << "no headset was left to be the active one";
    }
    for (const std::wstring& path : {x, y}) {
        const std::string story = stories.of(path);
        SCOPED_TRACE(calltest::narrow(path) + ": " + story);
        EXPECT_EQ(std::string::npos, illFormedAt(story));
        EXPECT_EQ('A', story[story.find_last_of("AR")]) << "the headset is plugged at the end";
    }
    sm->unregisterCallback(&stories);
    sm->unregCbDevEvents(&stories);
}

// A headset whose arrival was dropped (as when it went again before it could
// be opened; here its opens fail) is not told gone either, and is not made
// active before its next arrival is told.
TEST_F(SessionDevices, AnArrivalNotToldTakesItsRemovalWithIt)
{
    TimeSeam::ScopedSpeed fast{20};
    testsupport::LogCapture log;
    DeviceStories stories;
    ASSERT_EQ(SM_RESULT_SUCCESS, sm->regCbDevEvents(&stories));
    ASSERT_EQ(SM_RESULT_SUCCESS, sm->registerCallback(&stories));
    const Platform::SimDevice headset = simOf(x);
    headset.unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return stories.of(x).find('R') != std::string::npos; }));
    headset.failOpen(1000, Platform::io::kError);
    headset.replug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("Unable to open device."); }));
    headset.failOpen(0);
    EXPECT_EQ(SM_RESULT_FAIL, sm->SetActiveDevice(x));
    headset.unplug();
    headset.replug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return stories.of(x).find('A') != std::string::npos; }));
    const std::string story = stories.of(x);
    EXPECT_EQ(std::string::npos, illFormedAt(story)) << story;
    sm->unregisterCallback(&stories);
    sm->unregCbDevEvents(&stories);
}

} // namespace
