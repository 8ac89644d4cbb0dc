#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "Foundation/WaveOutPlayer.h"
#include "Platform/SimulatedAudioOutput.h"
#include "Platform/SimulatedAudioSystem.h"
#include "support/TempDir.h"
#include "support/WaveBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cwctype>
#include <functional>

using namespace Korvane::Platform;
using testsupport::WaveSpec;

namespace {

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
    WaveOutPlayer player(const std::wstring& file) { return WaveOutPlayer(file, sim, output); }
};

} // namespace

TEST(WaveOutPlayerSizes, DeriveBufferSizeTable)
{
    struct Case {
        const char* label;
        double rate;
        uint32_t framesPerPacket;
        uint32_t maxPacket;
        uint32_t bufferSize, packetsPerRead;
    };
    const Case cases[] = {
        {"44.1 kHz 16-bit stereo", 44100, 1, 4, 88200, 22050},
        {"8 kHz 8-bit mono gets the minimum", 8000, 1, 1, 16384, 16384},
        {"96 kHz 32-bit 8 channels gets the maximum", 96000, 1, 32, 327680, 10240},
        {"varying packets", 44100, 0, 1000, 327680, 327},
        {"varying packets larger than the maximum", 44100, 0, 400000, 400000, 1},
        {"huge product does not overflow", 4e9, 1, 4000000, 327680, 0},
    };
    for (const auto& c : cases) {
        AudioStreamFormat f;
        f.sampleRate = c.rate;
        f.framesPerPacket = c.framesPerPacket;
        uint32_t size = 0, packets = 0;
        WaveOutPlayer::DeriveBufferSize(f, c.maxPacket, 0.5, size, packets);
        EXPECT_EQ(size, c.bufferSize) << c.label;
        EXPECT_EQ(packets, c.packetsPerRead) << c.label;
    }
}

TEST(WaveOutPlayerSizes, InterfaceTextTable)
{
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"Name:1A2:3B4", L"Name#vid_1A2_pid_3B4"},
        {"Name:1A2", L"Name#vid_1A2_pid_0"},
        {"Name", L"Name#vid_0_pid_0"},
        {"A:B:C:D", L"A#vid_B_pid_C"},
        {"", L"#vid_0_pid_0"},
        {"K\xC3\xB6ln:1:2", L"K?ln#vid_1_pid_2"},
    };
    for (auto [uid, text] : cases)
        EXPECT_EQ(WaveOutPlayer::makeInterfaceText(uid), text) << uid;

    // Callers read the ids back from the lower-cased text.
    std::wstring lower = WaveOutPlayer::makeInterfaceText("Name:1A2:3B4");
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    unsigned short vid = 0, pid = 0;
    ASSERT_TRUE(Korvane::get_vid_pid_from_device_path(lower, vid, pid));
    EXPECT_EQ(vid, 0x1A2);
    EXPECT_EQ(pid, 0x3B4);
}

TEST_F(WaveOutPlayerTest, DeviceKeysAreListPositions)
{
    auto noModel = SimulatedAudioDevice::make("No model", false, true);
    noModel.modelUID.reset();
    sim->addDevice(noModel);
    auto named = SimulatedAudioDevice::make("Desk", false, true);
    named.modelUID = "Desk:3A5C:10F";
    sim->addDevice(named);
    auto p = player(writeWave(testsupport::makeWave({.data = testsupport::patternBytes(400)})));

    EXPECT_EQ(p.getNumDevices(), 3);
    EXPECT_EQ(p.getDeviceKeys(), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(p.getInterface(1), L"Headset#vid_0_pid_0");
    EXPECT_EQ(p.getInterface(2), L"");
    EXPECT_EQ(p.getInterface(3), L"Desk#vid_3A5C_pid_10F");
    EXPECT_EQ(p.Play(2), -1);
    EXPECT_EQ(p.Play(7), -1);

    sim->setFailure(AudioFailure::DeviceList, true);
    EXPECT_EQ(p.getNumDevices(), 0);
    EXPECT_TRUE(p.getDeviceKeys().empty());
}

TEST_F(WaveOutPlayerTest, PlaysEveryFrameOnTheChosenDevice)
{
    struct Case {
        const char* label;
        WaveSpec spec;
        double seconds;
        bool paced;
    };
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
        spec.data = testsupport::patternBytes(static_cast<size_t>(c.seconds * spec.rate) * spec.channels * spec.bits / 8);
        output->setRealTime(c.paced);
        auto p = player(writeWave(testsupport::makeWave(spec)));
        ASSERT_EQ(p.getNumDevices(), 2);

        EXPECT_EQ(p.Play(1), 0);
        auto playbacks = output->playbacks();
        ASSERT_FALSE(playbacks.empty());
        EXPECT_EQ(playbacks.back().deviceUID, "Headset-uid");
        EXPECT_TRUE(playbacks.back().finished);
        EXPECT_EQ(playbacks.back().bytes.size(), spec.data.size());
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
        std::vector<uint8_t> file;   // empty: no file at all
        std::function<void(WaveOutPlayerTest&)> before;
    };
    const Case cases[] = {
        {"missing file", {}, nullptr},
        {"not a wave file", {'h', 'e', 'l', 'l', 'o'}, nullptr},
        {"no data chunk", std::vector<uint8_t>(good.begin(), good.begin() + 36), nullptr},
        {"device has no UID", good,
         [](WaveOutPlayerTest& s) {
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
        output->setFailure(OutputFailure::NewQueue, false);
        output->setFailure(OutputFailure::Start, false);
    }

    // A device that left after the listing.
    auto p = player(writeWave(good));
    ASSERT_EQ(p.getNumDevices(), 2);
    sim->removeDevice(builtIn);
    EXPECT_EQ(p.Play(0), -1);
    EXPECT_EQ(output->liveQueues(), 0u);
}

TEST_F(WaveOutPlayerTest, InstancesUseTheProcessWideAudio)
{
    setAudioSystem(sim);
    setAudioOutput(output);
    IWaveOutPlayer* p = IWaveOutPlayer::getInstance(writeWave(testsupport::makeWave({.data = {1, 2, 3, 4}})));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getNumDevices(), 2);
    output->setRealTime(false);
    EXPECT_EQ(p->Play(0), 0);
    EXPECT_EQ(output->played("Built-in Output-uid"), (std::vector<uint8_t>{1, 2, 3, 4}));
    IWaveOutPlayer::freeInstance(p);
    IWaveOutPlayer::freeInstance(nullptr);
    setAudioOutput(nullptr);
    setAudioSystem(nullptr);
}
