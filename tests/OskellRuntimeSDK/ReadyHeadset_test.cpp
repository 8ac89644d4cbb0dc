// The README's walk as a new host takes it: the runtime started through its
// entry points, the ready headset plugged with only a product id, and
// nothing set on the headset by the host.
#include "OskellRuntimeSDK/OskellRuntimeSDK.h"

#include "CallManager/Call.h"
#include "CallManager/CallStateNames.h"
#include "DeviceManager/DeviceDecorator.h"
#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "Platform/AudioSystem.h"
#include "Platform/RunLoop.h"
#include "Platform/SimReadyHeadset.h"
#include "Platform/SimulatedAudioSystem.h"
#include "SessionManager/ISessionManager.h"
#include "Settings/DeviceSettingsCoordinator.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace P = Korvane::Platform;
namespace ready = sim::readyHeadset;

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

// The call and device states one subscriber hears, in order.
class Heard {
public:
    void add(int32_t state)
    {
        std::lock_guard guard(lock_);
        states_.push_back(state);
        changed_.notify_all();
    }
    size_t count()
    {
        std::lock_guard guard(lock_);
        return states_.size();
    }
    // Waits for the state among those heard from `from` on.
    bool waitFor(int32_t state, size_t from)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kLimit, [&] {
            return std::find(states_.begin() + static_cast<std::ptrdiff_t>(from), states_.end(), state) != states_.end();
        });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int32_t> states_;
};

class Softphone final : public ICallEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        heard.add(args.callState);
        return true;
    }
    bool OnCallRequest(const CallRequestEventArgs&) override { return true; }
    Heard heard;
};

class DeviceStates final : public ISessionManagerEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs&) override { return true; }
    bool OnDeviceStateChanged(const DeviceStateEventArgs& args) override
    {
        heard.add(args.state);
        return true;
    }
    Heard heard;
};

class ReadyHeadset : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The main run loop, which delivers the bus's reports, is served on a
        // thread that outlives the runtime, as a host's main thread would.
        P::RunLoop::main();
        Korvane::PathUtils::setResourceDirectory(resources.path());
        // The headset's mixer finds an audio system without a sound server's
        // threads, and the lines go to a capture, not to the file logger's
        // thread: nothing of the test outlives it.
        P::setAudioSystem(std::make_shared<P::SimulatedAudioSystem>());
    }
    void TearDown() override
    {
        ShutDownOskellRuntime();
        P::setAudioSystem(nullptr);
        Korvane::PathUtils::setResourceDirectory("");
        P::SimHidBus::instance().reset();
    }

    Korvane::TimeSeam::ScopedSpeed fast{20};
    testsupport::LogCapture log;
    testsupport::TempHome home;
    testsupport::TempDir resources;
};

// Presses and releases one of the headset's buttons.
void press(const P::SimDevice& headset, uint8_t bit)
{
    ASSERT_TRUE(headset.sendInput({ready::kButtonReport, bit}));
    ASSERT_TRUE(headset.sendInput({ready::kButtonReport, 0x00}));
}

} // namespace

TEST_F(ReadyHeadset, MutesAndUnmutesItselfAndHasItsSettingsAndBatteryRead)
{
    ASSERT_EQ(0, InitOskellRuntime());
    ISessionManager* sessions = nullptr;
    ASSERT_EQ(0, getSessionManager(&sessions));
    DeviceStates devices;
    sessions->registerCallback(&devices);

    const P::SimDevice headset = ready::plug({.productId = 0x0042});
    ASSERT_TRUE(devices.heard.waitFor(DEVICE_STATE_PRIMARY, 0)) << "the headset became the primary device";

    // Before any button was pressed.
    DeviceSettingsCoordinator coordinator;
    EXPECT_FALSE(coordinator.GetDeviceSettings(0x0042).empty()) << "the headset's settings read";
    IDevice* active = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, sessions->getActiveDevice(&active));
    EXPECT_EQ(BATTERY_LEVEL_HIGH, DeviceDecorator(active).getBatteryLevel());
    active->Release();

    ISession* session = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, sessions->registerSession(L"Softphone", &session));
    Softphone softphone;
    session->registerCallback(&softphone);
    ICallCommand* command = nullptr;
    session->getCallCommand(&command);
    ASSERT_NE(nullptr, command);

    Korvane::CallID call;
    call.setID(1);
    size_t mark = softphone.heard.count();
    command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET);
    ASSERT_TRUE(softphone.heard.waitFor(CALL_RINGING, mark));
    mark = softphone.heard.count();
    press(headset, ready::kTalkBit);
    ASSERT_TRUE(softphone.heard.waitFor(CALL_IN_PROGRESS, mark)) << "the talk button answered";

    for (const eCallState expected : {MUTEON, MUTEOFF, MUTEON}) {
        SCOPED_TRACE(Korvane::CallStateName(expected));
        mark = softphone.heard.count();
        press(headset, ready::kMuteBit);
        EXPECT_TRUE(softphone.heard.waitFor(expected, mark)) << "the mute button toggled the headset's mute";
    }
    command->terminateCall(&call);

    command->Release();
    session->unregisterCallback(&softphone);
    sessions->unregisterSession(session);
    session->Release();
    sessions->unregisterCallback(&devices);
    headset.unplug();
}

// The headset keeps its mute state itself, whether or not a host reads its
// reports: each press of the mute button toggles it once; holding the button,
// letting it go and the other buttons leave it.
TEST(ReadyHeadsetAlone, EachPressOfTheMuteButtonTogglesItsMuteOnce)
{
    const P::SimDevice headset = ready::plug({.productId = 0x0042});
    auto muted = [&headset] {
        const auto state = headset.feature(ready::kStateReport);
        return state && state->size() >= 2 && ((*state)[1] & ready::kMuteStateBit) != 0;
    };
    struct Step {
        uint8_t buttons;
        bool muted;
        const char* what;
    };
    const Step steps[] = {
        {ready::kMuteBit, true, "a press"},
        {ready::kMuteBit, true, "held"},
        {ready::kMuteBit | ready::kTalkBit, true, "held with another button"},
        {0x00, true, "let go"},
        {ready::kTalkBit, true, "another button"},
        {0x00, true, "that one let go"},
        {ready::kMuteBit | ready::kTalkBit, false, "a press with another button"},
        {0x00, false, "let go"},
        {ready::kMuteBit, true, "a third press"},
    };
    EXPECT_FALSE(muted());
    for (const Step& step : steps) {
        EXPECT_FALSE(headset.sendInput({ready::kButtonReport, step.buttons})) << "no host reads it";
        EXPECT_EQ(step.muted, muted()) << step.what;
    }
    headset.unplug();
    P::SimHidBus::instance().reset();
}
