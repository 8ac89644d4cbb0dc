/*
 * Drives a SterrowCommand against a simulated headset and checks the result it returns, what the
 * headset was sent and whether there was bus traffic at all. The command remembers the audio state
 * it last read or set and refuses to set it again, so the order of calls within a test matters.
 * Failures are injected on the simulated bus, either for a number of transfers or until the
 * headset responds again.
 */
#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/SterrowDevice/SterrowCommand.h"
#include "DeviceManager/SterrowDevice/SterrowEvent.h"
#include "simdevices/SterrowSim.h"

#include <gtest/gtest.h>

using namespace familytest;
using simdevices::SterrowSim;

namespace {

class SterrowCommandOnDevice : public FamilyLayer {
protected:
    void SetUp() override
    {
        FamilyLayer::SetUp();
        open(SterrowSim::descriptor(), SterrowSim::properties());
        headset.start(sim);
        command = installCommand(new SterrowCommand(device));
    }

    SterrowSim headset;
    SterrowCommand* command = nullptr;
};

TEST_F(SterrowCommandOnDevice, RingIsOneReportWithoutDelay)
{
    EXPECT_EQ(command->setRing(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setRing(false), DM_RESULT_SUCCESS);
    // Comparing the whole list shows that each call wrote once and in order; a repeated write
    // would add an entry.
    EXPECT_EQ(headset.ringerWrites(), (std::vector<bool>{true, false}));
    // Two failures are queued, so a second try of the write would fail as well.
    sim.failNext(2, io::kError, SimTransferFilter::Output);
    EXPECT_EQ(command->setRing(true), DM_RESULT_FAIL);
}

TEST_F(SterrowCommandOnDevice, AudioStateIsRefusedWhenItIsTheOneKnown)
{
    // A new command has AUDIO_STATE_UNKNOWN as its known state, so asking for it is refused like
    // any other repeat.
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_UNKNOWN), DM_RESULT_FAIL);
    headset.setFeature({0xA1});
    AudioState state = AUDIO_STATE_UNKNOWN;
    // Reading the state also stores it, which is why setting MONOON below is refused without a
    // transfer although this test has not set it yet.
    EXPECT_EQ(command->getAudioState(state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, AUDIO_STATE_MONOON);
    sim.clearTransfers();
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_FAIL);
    EXPECT_TRUE(sim.transfers().empty());

    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOOFF), DM_RESULT_SUCCESS);
    EXPECT_FALSE(headset.written(0xA1));
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    EXPECT_TRUE(headset.written(0xA1));
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_FAIL);
    // Any state but MONOON switches the link off.
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_STEREOON), DM_RESULT_SUCCESS);
    EXPECT_FALSE(headset.written(0xA1));

    // A failed read reports off and not muted.
    headset.setFeature({0xA1, 0xB5});
    // The headset has both usages set, so off and not muted can only come from the failed read.
    // `state` is still MONOON and `muted` true beforehand, which shows that both are overwritten
    // although the getters return success.
    sim.setNotResponding(true);
    bool muted = true;
    EXPECT_EQ(command->getAudioState(state), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->getMute(muted), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, AUDIO_STATE_MONOOFF);
    EXPECT_FALSE(muted);
    sim.setNotResponding(false);
    // The headset's mute was on all along: once it responds, the same call gives true.
    EXPECT_EQ(command->getMute(muted), DM_RESULT_SUCCESS);
    EXPECT_TRUE(muted);
}

TEST_F(SterrowCommandOnDevice, OnlyAPlainSignOnSetsTheSignOnUsage)
{
    // A plain sign-on comes before each of the other types, so the usage is on and has to be
    // switched off by them. Otherwise a false would also pass for a usage that had never been set.
    const std::pair<RegistrationType, bool> cases[] = {
        {REGISTRATION_SIGNON, true}, {REGISTRATION_EXSIGN, false},     {REGISTRATION_SIGNON, true},
        {REGISTRATION_SIGNOFF, false}, {REGISTRATION_SIGNON, true}, {REGISTRATION_EXSIGNCM, false},
    };
    for (const auto& [type, on] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(command->registerCommand(type), DM_RESULT_SUCCESS);
        EXPECT_EQ(headset.written(0x01), on);
    }
    for (int f = 0; f <= 19; ++f)
        EXPECT_EQ(command->isSupported(static_cast<FeatureType>(f)), f == FEATURE_TYPE_DONGLE) << f;
}

// A feature write that fails is reported, and the audio state it would
// have set is not stored.
TEST_F(SterrowCommandOnDevice, FailedFeatureWriteIsReported)
{
    sim.failNext(1, io::kError, SimTransferFilter::FeatureWrite);
    EXPECT_NE(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
    sim.failNext(1, io::kError, SimTransferFilter::FeatureWrite);
    EXPECT_NE(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    // Had the failed call stored MONOON, this one would be refused as a repeat.
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    EXPECT_TRUE(headset.written(0xA1));
}

TEST_F(SterrowCommandOnDevice, VersionTexts)
{
    struct Case {
        const char* name;
        VersionType type;
        uint32_t length;
        DMResult result;
        std::wstring text; // "?": the buffer is left as it was
    };
    // The texts are made of half bytes, high half first: 0x21 0x40 0xC5 gives 2, 1, 4 for the base
    // and 0, 12, 5 for the remote. Each half is printed as a decimal number, so 0xC becomes "12".
    headset.setFeature({}, {0x21, 0x40, 0xC5});
    // The length counts the terminator: "0.12.5" has six characters, so six is too small and seven
    // is enough. A text that does not fit is not cut; the buffer stays as it was.
    const Case cases[] = {
        {"base", VERSION_TYPE_BASE, 16, DM_RESULT_SUCCESS, L"2.1.4"},
        {"remote", VERSION_TYPE_REMOTE, 16, DM_RESULT_SUCCESS, L"0.12.5"},
        {"usb", VERSION_TYPE_USB, 16, DM_RESULT_NOT_SUPPORTED, L"?"},
        {"tuning", VERSION_TYPE_TUNING, 16, DM_RESULT_NOT_SUPPORTED, L"?"},
        // Bounded by the caller's length.
        {"remote, buffer of six", VERSION_TYPE_REMOTE, 6, DM_RESULT_BUFFER_TOO_SMALL, L"?"},
        {"remote, buffer of seven", VERSION_TYPE_REMOTE, 7, DM_RESULT_SUCCESS, L"0.12.5"},
        {"base, no room", VERSION_TYPE_BASE, 1, DM_RESULT_BUFFER_TOO_SMALL, L"?"},
        {"base, length 0: nothing asked for", VERSION_TYPE_BASE, 0, DM_RESULT_SUCCESS, L"?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Length 0 still needs one element, because buffer[0] is checked below.
        std::vector<wchar_t> buffer(std::max<uint32_t>(c.length, 1), L'?');
        sim.clearTransfers();
        ASSERT_EQ(command->getVersion(c.type, buffer.data(), c.length), c.result);
        // The headset is read in each case, even for a type without a text and for length 0, so
        // the result for these is chosen only after the read.
        EXPECT_FALSE(sim.transfers().empty());
        if (c.text == L"?") {
            EXPECT_EQ(buffer[0], L'?');
        } else {
            EXPECT_EQ(std::wstring(buffer.data()), c.text);
        }
    }
    // A failed read gives its own result, also for a type without a text.
    sim.setNotResponding(true);
    wchar_t buffer[16] = L"?";
    EXPECT_NE(command->getVersion(VERSION_TYPE_USB, buffer, 16), DM_RESULT_NOT_SUPPORTED);
    EXPECT_NE(command->getVersion(VERSION_TYPE_BASE, buffer, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(buffer[0], L'?');
}

} // namespace
