#include "Foundation/TimeSeam.h"
#include "Foundation/WaveOutPlayer.h"
#include "Platform/SimulatedAudioOutput.h"
#include "Platform/SimulatedAudioSystem.h"
#include "support/Wait.h"
#include "support/WaveBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace Korvane::Platform;

// Unplugging the device mid-tone stops its queue, and Play returns.
TEST(WaveOutPlayerThreads, PlayReturnsWhenTheDeviceLeaves)
{
    auto sim = std::make_shared<SimulatedAudioSystem>();
    auto output = std::make_shared<SimulatedAudioOutput>(sim);
    AudioDeviceID headset = sim->addDevice(SimulatedAudioDevice::make("Headset", true, true));
    auto path = std::filesystem::temp_directory_path() / ("unplug_" + std::to_string(::getpid()) + ".wav");
    testsupport::writeFile(path.string(), testsupport::makeWave({.data = testsupport::patternBytes(44100 * 4 * 8)}));
    Korvane::TimeSeam::ScopedSpeed fast(10);

    WaveOutPlayer player(path.wstring(), sim, output);
    ASSERT_EQ(player.getNumDevices(), 1);
    std::thread unplug([&] {
        testsupport::waitUntil([&] { return !output->played("Headset-uid").empty(); });
        sim->removeDevice(headset);
    });
    EXPECT_EQ(player.Play(0), 0);
    unplug.join();
    auto playbacks = output->playbacks();
    ASSERT_EQ(playbacks.size(), 1u);
    EXPECT_FALSE(playbacks[0].finished);
    EXPECT_LT(playbacks[0].bytes.size(), 44100u * 4 * 8);
    EXPECT_EQ(output->liveQueues(), 0u);
    std::filesystem::remove(path);
}
