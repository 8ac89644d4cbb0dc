/*
 * Runs the Tandrel host command against a simulated headset and checks both what it returns and
 * what it writes to the device. The ringer is judged by the recorded output writes, while audio
 * link, mute and the base and remote versions come from a feature report that the tests fill with
 * setFeature. Clearing the transfers before a step limits the later checks to that step, and
 * injected failures show what callers get when the device does not respond.
 */
#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/TandrelDevice/TandrelCommand.h"
#include "simdevices/TandrelSim.h"

#include <gtest/gtest.h>

#include <string>

using namespace familytest;
using simdevices::TandrelSim;

namespace {

class TandrelCommandOnDevice : public FamilyLayer {
protected:
    // versionBytes sets the size of the version array in both the descriptor and the simulated
    // headset, so the two have to be given the same value. versionNumber goes into the device
    // properties and is the source of the USB version text.
    void openHeadset(uint16_t versionNumber = 0x0123, size_t versionBytes = 3)
    {
        open(TandrelSim::descriptor(versionBytes), TandrelSim::properties(versionNumber));
        headset.start(sim, versionBytes);
        command = installCommand(new TandrelCommand(device));
    }

    TandrelSim headset;
    TandrelCommand* command = nullptr;
};

TEST_F(TandrelCommandOnDevice, RingingWaitsThenClearsAndSetsTheRinger)
{
    openHeadset();
    // The second round shows that a ring clears the ringer first even when it is already on, which
    // gives false, true, false, true. The time is taken from the time seam, the clock the
    // command's wait is measured by.
    for (int i = 0; i < 2; ++i) {
        const auto before = Korvane::TimeSeam::now();
        ASSERT_EQ(command->setRing(true), DM_RESULT_SUCCESS);
        EXPECT_GE(Korvane::TimeSeam::now() - before, std::chrono::milliseconds(100));
    }
    EXPECT_EQ(headset.ringerWrites(), (std::vector<bool>{false, true, false, true}));
    sim.clearTransfers();
    ASSERT_EQ(command->setRing(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(headset.ringerWrites(), (std::vector<bool>{false}));

    // A failed clearing write ends the ring before the ringer is set.
    sim.clearTransfers();
    sim.failNext(2, io::kError, SimTransferFilter::Output);
    EXPECT_NE(command->setRing(true), DM_RESULT_SUCCESS);
    // Clearing attempts may be recorded or not; what matters is that no write turning the ringer
    // on follows them.
    for (bool on : headset.ringerWrites())
        EXPECT_FALSE(on);
}

TEST_F(TandrelCommandOnDevice, AudioLinkAndMuteFromTheFeatureReport)
{
    openHeadset();
    struct Case {
        bool audio;
        bool muted;
        AudioState state;
    };
    for (const Case& c : {Case{true, false, AUDIO_STATE_MONOON}, Case{false, true, AUDIO_STATE_MONOOFF}}) {
        headset.setFeature(c.audio, c.muted, {});
        AudioState state = AUDIO_STATE_UNKNOWN;
        // Starts as the opposite of the expected value, so a getter that reports success without
        // writing is caught.
        bool muted = !c.muted;
        EXPECT_EQ(command->getAudioState(state), DM_RESULT_SUCCESS);
        EXPECT_EQ(command->getMute(muted), DM_RESULT_SUCCESS);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(muted, c.muted);
    }

    // A failed read leaves the caller's values alone.
    sim.setNotResponding(true);
    // Neither case above yields STEREOON, so finding it unchanged shows that the failed read
    // stored nothing.
    AudioState state = AUDIO_STATE_STEREOON;
    bool muted = true;
    EXPECT_NE(command->getAudioState(state), DM_RESULT_SUCCESS);
    EXPECT_NE(command->getMute(muted), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, AUDIO_STATE_STEREOON);
    EXPECT_TRUE(muted);
    sim.setNotResponding(false);

    // The audio link is read, changed and written back; the mute bit stays.
    headset.setFeature(false, true, {0x12, 0x30, 0});
    // Link and mute share one report, so writing the link without reading first would lose the
    // mute set here.
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    EXPECT_TRUE(headset.audioLink());
    EXPECT_EQ(command->getMute(muted), DM_RESULT_SUCCESS);
    EXPECT_TRUE(muted);
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOOFF), DM_RESULT_SUCCESS);
    EXPECT_FALSE(headset.audioLink());

    // Cleared so that the empty list at the end covers all three calls: the refused stereo state
    // and both registrations are settled without any transfer to the device.
    sim.clearTransfers();
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_STEREOON), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->registerCommand(REGISTRATION_EXSIGNCM), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->registerCommand(REGISTRATION_SIGNOFF), DM_RESULT_SUCCESS);
    EXPECT_TRUE(sim.transfers().empty());
}

TEST_F(TandrelCommandOnDevice, OnlyAutoAnswerIsSupported)
{
    openHeadset();
    for (int f = 0; f <= 19; ++f)
        EXPECT_EQ(command->isSupported(static_cast<FeatureType>(f)), f == FEATURE_TYPE_AUTO_ANSWER) << f;
    // This family offers no extended command interface, so the query has to say no.
    IHostCommandExt* ext = nullptr;
    EXPECT_FALSE(command->getQuery()->query(&ext));
}

TEST_F(TandrelCommandOnDevice, VersionTexts)
{
    struct Case {
        const char* name;
        uint16_t versionNumber;
        size_t versionBytes;
        Bytes bytes;
        VersionType type;
        uint32_t length;
        DMResult result;
        std::wstring text;
    };
    // Base uses the first three half-bytes and remote the last three of three bytes. 12 30 gives
    // 1.2.3; 01 A5 gives 1, 10 and 5, and 1.10.5 is cut to its first five characters, "1.10.". Two
    // bytes are therefore enough for base but not for remote. A five-character text needs a buffer
    // of six for its terminator, so five is refused. The USB text is the hex number without
    // leading zeros, which leaves nothing for 0.
    const Case cases[] = {
        {"usb", 0x0123, 3, {}, VERSION_TYPE_USB, 16, DM_RESULT_SUCCESS, L"123"},
        {"usb zero", 0, 3, {}, VERSION_TYPE_USB, 16, DM_RESULT_SUCCESS, L""},
        {"usb too small", 0x0123, 3, {}, VERSION_TYPE_USB, 3, DM_RESULT_FAIL, L""},
        {"base", 0x0123, 3, {0x12, 0x30, 0}, VERSION_TYPE_BASE, 16, DM_RESULT_SUCCESS, L"1.2.3"},
        {"remote cut to five", 0x0123, 3, {0, 0x01, 0xA5}, VERSION_TYPE_REMOTE, 16, DM_RESULT_SUCCESS, L"1.10."},
        {"bluetooth", 0x0123, 3, {}, VERSION_TYPE_BLUETOOTH, 16, DM_RESULT_NOT_SUPPORTED, L"?"},
        // The text never goes past the caller's length.
        {"base, buffer of three", 0x0123, 3, {0x12, 0x30, 0}, VERSION_TYPE_BASE, 3, DM_RESULT_BUFFER_TOO_SMALL, L"?"},
        {"base, buffer of five", 0x0123, 3, {0x12, 0x30, 0}, VERSION_TYPE_BASE, 5, DM_RESULT_BUFFER_TOO_SMALL, L"?"},
        {"base, buffer of six", 0x0123, 3, {0x12, 0x30, 0}, VERSION_TYPE_BASE, 6, DM_RESULT_SUCCESS, L"1.2.3"},
        // A value array too short for the text is a failure, not a read beyond it.
        {"base from two bytes", 0x0123, 2, {0x12, 0x30}, VERSION_TYPE_BASE, 16, DM_RESULT_SUCCESS, L"1.2.3"},
        {"remote from two bytes", 0x0123, 2, {0x12, 0x30}, VERSION_TYPE_REMOTE, 16, DM_RESULT_FAIL, L"?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openHeadset(c.versionNumber, c.versionBytes);
        headset.setFeature(false, false, c.bytes);
        // Exactly the caller's length, so a write past it is caught under AddressSanitizer.
        std::vector<wchar_t> buffer(c.length, L'?');
        // Ends the filler with a terminator, so reading the buffer as a string stops inside it.
        // Every row's length must be at least one for this.
        buffer.back() = L'\0';
        ASSERT_EQ(command->getVersion(c.type, buffer.data(), c.length), c.result);
        // "?": the buffer is left as it was.
        if (c.text == L"?") {
            // The first character is enough to tell, because any text written would replace it.
            EXPECT_EQ(buffer[0], L'?');
        } else if (c.result == DM_RESULT_SUCCESS) {
            // A failing row whose text is not "?", such as the USB one with a buffer of three, has
            // only its result checked, so its buffer contents are left open.
            EXPECT_EQ(std::wstring(buffer.data()), c.text);
        }
    }
}

} // namespace
