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
        ASSERT_TRUE(waitUntil([&] { return mixer->inputDevice() == 0; }));
    }
    done = true;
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
    sim->notify({AudioPropertyAddress{}});
    ASSERT_TRUE(waitUntil([&] { return gate.wasReached(); }));

    std::atomic<bool> released{false};
    std::thread releaser([&] {
        mixer->Release();
        released = true;
    });
    ASSERT_TRUE(waitUntil([&] { return log.contains("MacAudioMixer: removeDeviceListener()"); }));
    EXPECT_FALSE(released);
    gate.openUp();
    EXPECT_TRUE(waitUntil([&] { return released.load(); }));
    releaser.join();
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
        mixer->Release();
        notifier.join();
    }
    EXPECT_EQ(sim->listenerCount(), 0u);
}
