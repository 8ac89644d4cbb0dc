// The session manager over the real device manager, with simulated headsets
// on the simulated bus: device queries, the primary device and device events.
#include "SessionManager/SessionManager.h"

#include "SessionOverDevices.h"

#include <mutex>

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

} // namespace
