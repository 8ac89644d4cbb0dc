/*
 * Checks the parts of the player that need no sound: buffer sizes worked out from a format, the
 * text that describes a device, and the numbering of listed devices. The first two are static
 * functions fed from tables; the numbering runs on a simulated audio system.
 */
#include "Foundation/PathUtils.h"
#include "Foundation/WaveOutPlayer.h"
#include "Platform/SimulatedAudioOutput.h"
#include "Platform/SimulatedAudioSystem.h"

#include <gtest/gtest.h>

#include <cwctype>

using namespace Korvane::Platform;

TEST(WaveOutPlayerSizes, DeriveBufferSizeTable)
{
    struct Case {
        const char* label;
        double rate;
        uint32_t framesPerPacket;
        uint32_t maxPacket;
        uint32_t bufferSize, packetsPerRead;
    };
    // The size is rate times seconds times packet size: 44100 * 0.5 * 4 = 88200 bytes, or 22050
    // packets of 4. For 8 kHz the product is only 4000, so it is raised to 16384; for 96 kHz it is
    // 1536000, so it is cut to 327680. With no fixed frames per packet the maximum is used.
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
    // The UID is split at colons into name, vid and pid. Missing ids become 0, a fourth part is
    // ignored, and the two UTF-8 bytes of one non-ASCII letter become a single "?".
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

TEST(WaveOutPlayerTable, DeviceKeysAreListPositions)
{
    auto sim = std::make_shared<SimulatedAudioSystem>();
    sim->addDevice(SimulatedAudioDevice::make("Built-in Output", false, true));
    sim->addDevice(SimulatedAudioDevice::make("Headset", true, true));
    // Without a model UID this device gets no key but still takes up list position 2, so the keys
    // run 0, 1, 3.
    auto noModel = SimulatedAudioDevice::make("No model", false, true);
    noModel.modelUID.reset();
    sim->addDevice(noModel);
    auto named = SimulatedAudioDevice::make("Desk", false, true);
    named.modelUID = "Desk:3A5C:10F";
    sim->addDevice(named);
    WaveOutPlayer p(L"/nonexistent/ring.wav", sim, std::make_shared<SimulatedAudioOutput>(sim));

    EXPECT_EQ(p.getNumDevices(), 3);
    EXPECT_EQ(p.getDeviceKeys(), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(p.getInterface(1), L"Headset#vid_0_pid_0");
    EXPECT_EQ(p.getInterface(2), L"");
    EXPECT_EQ(p.getInterface(3), L"Desk#vid_3A5C_pid_10F");
    EXPECT_EQ(p.Play(2), -1);
    EXPECT_EQ(p.Play(7), -1);

    sim->setFailure(AudioFailure::DeviceList, true);
    // A failed listing empties the table instead of keeping the three devices found before.
    EXPECT_EQ(p.getNumDevices(), 0);
    EXPECT_TRUE(p.getDeviceKeys().empty());
}
