/*
 * Checks where OstwickHostCommand departs from the Tamsor family it is tested with: supported
 * features, version text, registration and the settings it refuses. openOstwick() opens the device
 * with a given version number, starts the simulated headset, installs the command and a
 * TamsorEvent handler, and attaches. The tests then compare results, the texts sent to the headset
 * and the raw transfers.
 */
#include "DeviceManager/OstwickDevice/OstwickHostCommand.h"
#include "DeviceManager/TamsorDevice/OLMPCommand.h"
#include "DeviceManager/TamsorDevice/TamsorFixture.h"

#include <gtest/gtest.h>

using namespace tamsortest;

namespace {

using Texts = std::vector<std::string>;

class OstwickOnDevice : public TamsorLayer {
protected:
    // The version number is a parameter because G616 support depends on it. A test may call this
    // repeatedly and must then use the newest pointer.
    OstwickHostCommand* openOstwick(uint16_t version = 0x0123)
    {
        open(TamsorSim::descriptor(), {.productId = 0x0A51, .versionNumber = version, .product = "Ostwick"});
        headset.start(sim);
        auto* made = installCommand(new OstwickHostCommand(device));
        events = installEvents(new TamsorEvent(device));
        // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
        EXPECT_TRUE(device->attach());
        return made;
    }
};

TEST_F(OstwickOnDevice, ProductCases)
{
    struct Case {
        uint16_t version;
        bool g616;
    };
    // The two sides of the limit: version 44 does not have G616, version 45 does.
    for (Case c : {Case{44, false}, Case{45, true}}) {
        OstwickHostCommand* command = openOstwick(c.version);
        EXPECT_EQ(command->isSupported(FEATURE_TYPE_G616), c.g616) << c.version;
    }
    OstwickHostCommand* command = openOstwick();
    for (FeatureType f : {FEATURE_TYPE_ANTI_STARTLE, FEATURE_TYPE_AUDIO_LIMITING, FEATURE_TYPE_DFU,
                          FEATURE_TYPE_AUTO_ANSWER, FEATURE_TYPE_CORDED, FEATURE_TYPE_BATTERY_LEVEL,
                          FEATURE_TYPE_WEARABLE, FEATURE_TYPE_TWA_PERIOD, FEATURE_TYPE_BT_DFU})
        EXPECT_TRUE(command->isSupported(f)) << f;
    for (FeatureType f : {static_cast<FeatureType>(0), FEATURE_TYPE_HEADSET_CONFERENCE_MODE, FEATURE_TYPE_DONGLE,
                          FEATURE_TYPE_MAKE_CALL, FEATURE_TYPE_BT_HEADSET})
        EXPECT_FALSE(command->isSupported(f)) << f;

    // The default version 0x0123 is shown as "123", which needs four places with its terminator.
    // Three are refused and left untouched.
    wchar_t four[4], three[3] = {L'x', L'x', L'x'};
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, four, 4), DM_RESULT_NOT_SUPPORTED);
    ASSERT_EQ(command->getVersion(VERSION_TYPE_USB, four, 4), DM_RESULT_SUCCESS);
    EXPECT_STREQ(four, L"123");
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, three, 3), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(three[0], L'x');
}

TEST_F(OstwickOnDevice, RegistrationSwitchesTheTextProtocolOn)
{
    OstwickHostCommand* command = openOstwick();
    const std::string enable(OLMPCommand::OLMPEnable);
    ASSERT_EQ(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
    // The order counts: the name and battery queries go out before the text that enables the
    // protocol.
    EXPECT_EQ(headset.texts(), (Texts{std::string(OLMPCommand::HeadsetName), std::string(OLMPCommand::BatteryLife), enable}));
    sim.clearTransfers();
    ASSERT_EQ(command->registerCommand(REGISTRATION_SIGNOFF), DM_RESULT_SUCCESS);
    // Signing off sends the same enable text once more.
    EXPECT_EQ(headset.texts(), Texts{enable});
    // No pipe mode write of its own: the sign-off report is the only other output.
    EXPECT_EQ(sim.outputs().size(), 2u);
    sim.clearTransfers();
    EXPECT_EQ(command->registerCommand(REGISTRATION_ATTACH), DM_RESULT_FAIL);
    EXPECT_TRUE(sim.writes().empty());
}

TEST_F(OstwickOnDevice, SettingsOfItsOwn)
{
    OstwickHostCommand* command = openOstwick();
    // With all volumes at zero, byte 12 of the written report shows the mute tone alone: the
    // standard level is a 1 in bit 6, so 64.
    headset.set({.volumes = 0});
    ASSERT_EQ(command->setMuteToneVolume(VOLUME_LEVEL_STANDARD), DM_RESULT_SUCCESS);
    EXPECT_EQ((*headset.lastFeature())[12], 1 << 6);
    sim.clearTransfers();
    wchar_t name[16] = {};
    // These start with values that would show a change, as a refused getter must leave them alone.
    VolumeLevel volume = VOLUME_LEVEL_STANDARD;
    ActiveCallRing ring = ACTIVE_CALL_RING_RING_CONTINUOUS;
    EXPECT_EQ(command->getHeadsetProductName(name, 16), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getBatteryInfo(nullptr, nullptr, nullptr), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getVOIPRingVolume(volume), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setToneVolume(VOLUME_LEVEL_LOW), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getActiveCallRing(ring), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(volume, VOLUME_LEVEL_STANDARD);
    EXPECT_EQ(ring, ACTIVE_CALL_RING_RING_CONTINUOUS);
    // Not even a read may happen: the refusals are decided without asking the headset.
    EXPECT_TRUE(sim.transfers().empty());
    // Audio limit and G616 are the base host command's again.
    BaseHostCommand plain(device);
    AudioLimit mine = AUDIO_LIMIT_EIGHTY, base = AUDIO_LIMIT_EIGHTY;
    // Compares the two result codes, whatever they are, and not the limits.
    EXPECT_EQ(command->getAudioLimit(mine), plain.getAudioLimit(base));
}

} // namespace
