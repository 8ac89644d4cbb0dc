/*
 * Runs MacAudioMixer against a simulated audio system whose listener calls arrive on a thread of
 * their own, and checks detaching, muting and Release while such calls come in. Each test attaches
 * a mixer to a device named "Headset", then removes that device or sends a notice to set the
 * listener off. The effects show up on another thread, so the tests poll with waitUntil before
 * they check a state. A mixer is ended through Release, and a listener count of 0 afterwards shows
 * that it left no listener registered.
 */
#include "Foundation/MacAudioMixer.h"
#include "Platform/SimulatedAudioSystem.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Korvane::Platform;
using testsupport::LogCapture;
using testsupport::waitUntil;

namespace {

struct Releaser {
    void operator()(IAudioMixer* m) const { m->Release(); }
};

// Holds listener calls at their start until opened.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    bool reached = false;

    void pass()
    {
        std::unique_lock guard(lock);
        reached = true;
        cv.notify_all();
        // The wait gives up the lock, so wasReached() and openUp() can take it meanwhile. Nothing
        // sets open back to false, so calls arriving after openUp() pass straight through.
        cv.wait(guard, [this] { return open; });
    }
    bool wasReached()
    {
        std::lock_guard guard(lock);
        return reached;
    }
    void openUp()
    {
        std::lock_guard guard(lock);
        open = true;
        cv.notify_all();
    }
};

} // namespace

// The listener runs on the audio system's notification thread.
TEST(MacAudioMixerThreads, UnpluggingTheHeadsetDetaches)
{
    auto sim = std::make_shared<SimulatedAudioSystem>();
    AudioDeviceID other = sim->addDevice(SimulatedAudioDevice::make("Other", true, true));
    AudioDeviceID headset = sim->addDevice(SimulatedAudioDevice::make("Headset", true, true));
    LogCapture log;
    std::unique_ptr<MacAudioMixer, Releaser> mixer(new MacAudioMixer(sim));
    ASSERT_TRUE(mixer->attach(L"Headset"));
    const std::string fired = "MacAudioMixer: AudioObjectPropertyListenerBlock()";

    // Another device leaving, or a change of another property, keeps the binding.
    sim->removeDevice(other);
    sim->notify({{AudioSelector::DefaultOutputDevice, AudioScope::Global, 0}});
    // Two calls are due, one for removing "Other" and one for the notify. Without this wait the
    // name check could pass before the listener had run at all.
    ASSERT_TRUE(waitUntil([&] { return log.matching(fired).size() == 2; }));
    EXPECT_EQ(mixer->attachedName(), L"Headset");

    sim->removeDevice(headset);
    // Only the name is polled: the log line, the cleared ids and the removed listener are checked
    // right after, so they must be in place by the time the name reads empty.
    ASSERT_TRUE(waitUntil([&] { return mixer->attachedName().empty(); }));
    EXPECT_TRUE(log.contains("MacAudioMixer: attached device is unplugged"));
    EXPECT_EQ(mixer->outputDevice(), 0u);
    EXPECT_EQ(mixer->inputDevice(), 0u);
    EXPECT_EQ(sim->listenerCount(), 0u);

    mixer->incrementVolume();
    EXPECT_TRUE(log.contains("MacAudioMixer: incrementVolume(): attached device is already removed"));
    EXPECT_TRUE(log.contains("MacAudioMixer: incrementVolume(): unable to set output volume for attached device"));
    mixer->setMicrophoneMute(true);
    EXPECT_TRUE(log.contains("MacAudioMixer: setMicrophoneMute(): attached device is already removed"));
    EXPECT_TRUE(log.contains("MacAudioMixer: setMicrophoneMute(): set input volume failed"));

    // Plugged in again, it can be attached again.
    sim->addDevice(SimulatedAudioDevice::make("Headset", true, true));
    EXPECT_TRUE(mixer->attach(L"Headset"));
}

// setMicrophoneMute runs without the lock while unplugging clears the device ids.
TEST(MacAudioMixerThreads, MuteWhileTheHeadsetComesAndGoes)
{
    auto sim = std::make_shared<SimulatedAudioSystem>();
    auto* mixer = new MacAudioMixer(sim);
    std::atomic<bool> done{false};
    std::thread muter([&] {
        for (bool mute = true; !done; mute = !mute) {
            mixer->setMicrophoneMute(mute);
            mixer->getMicrophoneMute();
            mixer->incrementVolume();
        }
    });
    for (int round = 0; round < 20; ++round) {
        AudioDeviceID id = sim->addDevice(SimulatedAudioDevice::make("Headset", true, true));
        ASSERT_TRUE(waitUntil([&] { return mixer->attach(L"Headset"); }));
        sim->removeDevice(id);
        // Each round ends detached, so the next attach cannot meet the binding of the headset just
        // removed.
        ASSERT_TRUE(waitUntil([&] { return mixer->inputDevice() == 0; }));
    }
    done = true;
    // The thread uses the raw mixer pointer, so it must have ended before Release.
    muter.join();
    mixer->Release();
}

// Destroying the mixer while its listener call is in progress waits for that
// call (without holding the mixer's lock, which the call needs) and frees the
// mixer only after it returned.
TEST(MacAudioMixerThreads, ReleaseWaitsForARunningListener)
{
    auto sim = std::make_shared<SimulatedAudioSystem>();
    sim->addDevice(SimulatedAudioDevice::make("Headset", true, true));
    LogCapture log;
    auto* mixer = new MacAudioMixer(sim);
    ASSERT_TRUE(mixer->attach(L"Headset"));

    Gate gate;
    sim->setBeforeListener([&] { gate.pass(); });
    // The content of the notice does not matter; it only has to start a listener call, which then
    // stands in gate.pass().
    sim->notify({AudioPropertyAddress{}});
    ASSERT_TRUE(waitUntil([&] { return gate.wasReached(); }));

    std::atomic<bool> released{false};
    std::thread releaser([&] {
        mixer->Release();
        released = true;
    });
    // This line shows that Release has got as far as removing the listener. Without the wait,
    // released could be false merely because the thread had not started yet.
    ASSERT_TRUE(waitUntil([&] { return log.contains("MacAudioMixer: removeDeviceListener()"); }));
    EXPECT_FALSE(released);
    gate.openUp();
    EXPECT_TRUE(waitUntil([&] { return released.load(); }));
    releaser.join();
    // The gate stood before the listener, so this line shows that the held call still ran once let
    // go.
    EXPECT_TRUE(log.contains("MacAudioMixer: AudioObjectPropertyListenerBlock()"));
    EXPECT_EQ(sim->listenerCount(), 0u);
}

// Many notices queued while the mixer goes: none reaches the freed mixer.
TEST(MacAudioMixerThreads, QueuedNoticesAfterRelease)
{
    auto sim = std::make_shared<SimulatedAudioSystem>();
    sim->addDevice(SimulatedAudioDevice::make("Headset", true, true));
    for (int round = 0; round < 20; ++round) {
        auto* mixer = new MacAudioMixer(sim);
        ASSERT_TRUE(mixer->attach(L"Headset"));
        std::thread notifier([&] {
            for (int i = 0; i < 50; ++i)
                sim->notify({AudioPropertyAddress{}});
        });
        // Release runs against the 50 notices, which may fall before, during or after it. The
        // notifier touches only sim, so it may outlive the mixer.
        mixer->Release();
        notifier.join();
    }
    EXPECT_EQ(sim->listenerCount(), 0u);
}
