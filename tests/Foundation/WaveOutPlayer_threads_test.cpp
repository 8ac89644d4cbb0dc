/*
 * Plays generated wave files through a simulated output and compares what the device received with
 * what was written. A test writes a file, builds a player on it, lists the devices with
 * getNumDevices and then calls Play with a position from that list. Play returns once the playback
 * is over, so the output's records can be read straight afterwards. The last test also removes the
 * device from a second thread while Play is still blocked.
 */
#include "Foundation/TimeSeam.h"
#include "Foundation/WaveOutPlayer.h"
#include "Platform/SimulatedAudioOutput.h"
#include "Platform/SimulatedAudioSystem.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/WaveBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

using namespace Korvane::Platform;
using testsupport::WaveSpec;

namespace {

// Members are initialised in the order declared: the system has to exist before the output and
// devices that use it, and the temporary directory before its path. The order of the two addDevice
// calls makes the built-in output key 0 and the headset key 1.
struct WaveOutPlayerTest : testing::Test {
    std::shared_ptr<SimulatedAudioSystem> sim = std::make_shared<SimulatedAudioSystem>();
    std::shared_ptr<SimulatedAudioOutput> output = std::make_shared<SimulatedAudioOutput>(sim);
    AudioDeviceID builtIn = sim->addDevice(SimulatedAudioDevice::make("Built-in Output", false, true));
    AudioDeviceID headset = sim->addDevice(SimulatedAudioDevice::make("Headset", true, true));
    testsupport::TempDir temp;
    std::filesystem::path dir = temp.path();

    std::wstring writeWave(const std::vector<uint8_t>& bytes, const char* name = "ring.wav")
    {
        testsupport::writeFile((dir / name).string(), bytes);
        return (dir / name).wstring();
    }
    // The player is constructed directly in the caller's variable, so returning it needs no copy
    // or move.
    WaveOutPlayer player(const std::wstring& file) { return WaveOutPlayer(file, sim, output); }
};

} // namespace

// The output queue plays on a thread of its own.
TEST_F(WaveOutPlayerTest, PlaysEveryFrameOnTheChosenDevice)
{
    struct Case {
        const char* label;
        WaveSpec spec;
        double seconds;
        bool paced;
    };
    // The 8 kHz row fits in one buffer because the minimum of 16384 bytes lasts 2.048 seconds at
    // 8000 bytes a second.
    const Case cases[] = {
        {"shorter than one buffer", {.channels = 2, .rate = 44100, .bits = 16}, 0.3, true},
        {"several buffers", {.channels = 1, .rate = 44100, .bits = 16}, 1.6, false},
        {"one minimum buffer holds two seconds", {.channels = 1, .rate = 8000, .bits = 8}, 2.0, true},
        {"float stereo", {.tag = 3, .channels = 2, .rate = 22050, .bits = 32}, 0.7, false},
    };
    Korvane::TimeSeam::ScopedSpeed fast(25);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WaveSpec spec = c.spec;
        // The frame count is cut to a whole number before it is multiplied, so the data ends on a
        // frame boundary: 2.0 * 8000 frames of one byte make 16000 bytes.
        spec.data = testsupport::patternBytes(static_cast<size_t>(c.seconds * spec.rate) * spec.channels * spec.bits / 8);
        output->setRealTime(c.paced);
        auto p = player(writeWave(testsupport::makeWave(spec)));
        ASSERT_EQ(p.getNumDevices(), 2);

        EXPECT_EQ(p.Play(1), 0);
        // The output keeps the playbacks of earlier rows too, so the last record is the one from
        // this Play.
        auto playbacks = output->playbacks();
        ASSERT_FALSE(playbacks.empty());
        EXPECT_EQ(playbacks.back().deviceUID, "Headset-uid");
        EXPECT_TRUE(playbacks.back().finished);
        EXPECT_EQ(playbacks.back().bytes.size(), spec.data.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole buffers; the size
        // check above already gives a readable number.
        EXPECT_TRUE(playbacks.back().bytes == spec.data);
        EXPECT_EQ(playbacks.back().format.sampleRate, spec.rate);
        EXPECT_TRUE(output->played("Built-in Output-uid").empty());
        EXPECT_EQ(output->liveQueues(), 0u);
    }
}

TEST_F(WaveOutPlayerTest, FailuresReturnMinusOneAndLeaveNothingOpen)
{
    const auto good = testsupport::makeWave({.data = testsupport::patternBytes(4000)});
    struct Case {
        const char* label;
        // The row without a data chunk keeps 36 bytes: 12 of RIFF header and 24 of format chunk,
        // so the file ends just before the data chunk would begin.
        std::vector<uint8_t> file;   // empty: no file at all
        std::function<void(WaveOutPlayerTest&)> before;
    };
    const Case cases[] = {
        {"missing file", {}, nullptr},
        {"not a wave file", {'h', 'e', 'l', 'l', 'o'}, nullptr},
        {"no data chunk", std::vector<uint8_t>(good.begin(), good.begin() + 36), nullptr},
        {"device has no UID", good,
         [](WaveOutPlayerTest& s) {
             // The replacement moves into position 1, which the removal left free, so two devices
             // are still listed and Play(1) reaches the one without a UID.
             s.sim->removeDevice(s.headset);
             auto d = SimulatedAudioDevice::make("Headset", true, true);
             d.deviceUID.reset();
             s.sim->addDevice(d);
         }},
        {"queue cannot be made", good, [](WaveOutPlayerTest& s) { s.output->setFailure(OutputFailure::NewQueue, true); }},
        {"queue does not start", good, [](WaveOutPlayerTest& s) { s.output->setFailure(OutputFailure::Start, true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Nothing writes this path, so a row with no bytes really opens a missing file.
        std::wstring file = (dir / "absent.wav").wstring();
        if (!c.file.empty())
            file = writeWave(c.file, "case.wav");
        if (c.before)
            c.before(*this);
        auto p = player(file);
        ASSERT_EQ(p.getNumDevices(), 2);
        EXPECT_EQ(p.Play(1), -1);
        EXPECT_EQ(output->liveQueues(), 0u);
        EXPECT_TRUE(output->played("Headset-uid").empty());
        // Both switches are turned off whatever the row did, so an output failure does not carry
        // over to the next row.
        output->setFailure(OutputFailure::NewQueue, false);
        output->setFailure(OutputFailure::Start, false);
    }

    // A device that left after the listing.
    auto p = player(writeWave(good));
    ASSERT_EQ(p.getNumDevices(), 2);
    // The player still holds the earlier listing, so key 0 is known but its device is gone when
    // Play looks for it.
    sim->removeDevice(builtIn);
    EXPECT_EQ(p.Play(0), -1);
    EXPECT_EQ(output->liveQueues(), 0u);
}

TEST_F(WaveOutPlayerTest, InstancesUseTheProcessWideAudio)
{
    // getInstance is given only a file, so the shared system and output have to be set before it
    // is called.
    setAudioSystem(sim);
    setAudioOutput(output);
    IWaveOutPlayer* p = IWaveOutPlayer::getInstance(writeWave(testsupport::makeWave({.data = {1, 2, 3, 4}})));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getNumDevices(), 2);
    output->setRealTime(false);
    EXPECT_EQ(p->Play(0), 0);
    EXPECT_EQ(output->played("Built-in Output-uid"), (std::vector<uint8_t>{1, 2, 3, 4}));
    IWaveOutPlayer::freeInstance(p);
    // Freeing null is allowed and does nothing.
    IWaveOutPlayer::freeInstance(nullptr);
    // Clearing the shared objects keeps later tests from playing through this fixture's
    // simulation.
    setAudioOutput(nullptr);
    setAudioSystem(nullptr);
}

// Unplugging the device mid-tone stops its queue, and Play returns.
TEST(WaveOutPlayerThreads, PlayReturnsWhenTheDeviceLeaves)
{
    auto sim = std::make_shared<SimulatedAudioSystem>();
    auto output = std::make_shared<SimulatedAudioOutput>(sim);
    AudioDeviceID headset = sim->addDevice(SimulatedAudioDevice::make("Headset", true, true));
    // The process id keeps test processes running at the same time from sharing a file.
    auto path = std::filesystem::temp_directory_path() / ("unplug_" + std::to_string(::getpid()) + ".wav");
    testsupport::writeFile(path.string(), testsupport::makeWave({.data = testsupport::patternBytes(44100 * 4 * 8)}));
    Korvane::TimeSeam::ScopedSpeed fast(10);

    WaveOutPlayer player(path.wstring(), sim, output);
    ASSERT_EQ(player.getNumDevices(), 1);
    std::thread unplug([&] {
        // Waiting for the first played bytes puts the removal in the middle of the tone; without
        // it the device could be gone before Play opens it.
        testsupport::waitUntil([&] { return !output->played("Headset-uid").empty(); });
        sim->removeDevice(headset);
    });
    // A device that leaves during playback ends Play with 0, unlike one that is gone beforehand,
    // which gives -1.
    EXPECT_EQ(player.Play(0), 0);
    // The thread uses local variables by reference and must be joined before they go; destroying a
    // joinable thread would end the program.
    unplug.join();
    auto playbacks = output->playbacks();
    ASSERT_EQ(playbacks.size(), 1u);
    EXPECT_FALSE(playbacks[0].finished);
    EXPECT_LT(playbacks[0].bytes.size(), 44100u * 4 * 8);
    EXPECT_EQ(output->liveQueues(), 0u);
    std::filesystem::remove(path);
}
