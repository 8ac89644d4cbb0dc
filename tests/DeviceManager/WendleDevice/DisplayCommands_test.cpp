#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/RuvoDevice/RuvoCommand.h"
#include "DeviceManager/WendleDevice/WendleCommand.h"
#include "simdevices/DisplaySim.h"

#include <gtest/gtest.h>

using namespace familytest;
using simdevices::DisplayOptions;
using simdevices::DisplaySim;

namespace {

using Changes = std::vector<std::string>;

class DisplayCommands : public FamilyLayer {
protected:
    template <class C>
    C* openDisplay(const DisplayOptions& options = {}, uint16_t productId = 0xAE11)
    {
        open(DisplaySim::descriptor(options), DisplaySim::properties(productId, "Display Phone"));
        display.start(sim, options);
        return installCommand(new C(device));
    }

    DisplaySim display;
};

TEST_F(DisplayCommands, SignOnSwitchesThePipeAndTheDisplayOn)
{
    for (bool ruvo : {false, true}) {
        SCOPED_TRACE(ruvo ? "Ruvo" : "Wendle");
        DisplayCommand* command = ruvo ? static_cast<DisplayCommand*>(openDisplay<RuvoCommand>())
                                       : openDisplay<WendleCommand>();
        EXPECT_EQ(command->registerCommand(REGISTRATION_EXSIGNCM), DM_RESULT_SUCCESS);
        EXPECT_EQ(display.changes(), (Changes{"signon 1", "exclusive 1", "mode 2", "ack 1", "display 1"}));
        const size_t writes = sim.writes().size();
        EXPECT_EQ(command->registerCommand(REGISTRATION_ATTACH), DM_RESULT_SUCCESS);
        EXPECT_EQ(command->registerCommand(REGISTRATION_SIGNOFF), DM_RESULT_SUCCESS);
        // Only the sign-on report again: no pipe mode, acknowledgement or display report.
        for (size_t i = writes; i < sim.writes().size(); ++i)
            EXPECT_EQ(sim.writes()[i].reportId, DisplaySim::kOutput);
        EXPECT_EQ(display.changes(),
                  (Changes{"signon 1", "exclusive 1", "mode 2", "ack 1", "display 1", "signon 0", "exclusive 0"}));
    }
}

TEST_F(DisplayCommands, WithoutThePipeModeOnlyRuvoFailsTheSignOn)
{
    auto* ruvo = openDisplay<RuvoCommand>({.pipeMode = false});
    EXPECT_EQ(ruvo->registerCommand(REGISTRATION_SIGNON), DM_RESULT_FAIL);
    EXPECT_EQ(display.changes(), (Changes{"signon 1", "exclusive 1"}));

    auto* wendle = openDisplay<WendleCommand>({.pipeMode = false});
    EXPECT_EQ(wendle->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
    EXPECT_EQ(display.changes(), (Changes{"signon 1", "exclusive 1", "ack 1", "display 1"}));
}

TEST_F(DisplayCommands, FeatureSupport)
{
    struct Case {
        uint16_t productId;
        bool ruvoDisplay;
    };
    for (const Case& c : {Case{0xAE11, true}, Case{0xAE01, true}, Case{0xAE02, false}}) {
        SCOPED_TRACE(c.productId);
        auto* ruvo = openDisplay<RuvoCommand>({}, c.productId);
        EXPECT_EQ(ruvo->isSupported(FEATURE_TYPE_DISPLAY_DEVICE), c.ruvoDisplay);
        EXPECT_TRUE(ruvo->isSupported(FEATURE_TYPE_DFU));
        EXPECT_TRUE(ruvo->isSupported(FEATURE_TYPE_MAKE_CALL));
        auto* wendle = openDisplay<WendleCommand>({}, c.productId);
        for (FeatureType f : {FEATURE_TYPE_DISPLAY_DEVICE, FEATURE_TYPE_DFU, FEATURE_TYPE_CORDED, FEATURE_TYPE_MAKE_CALL})
            EXPECT_TRUE(wendle->isSupported(f)) << f;
        IDisplayDeviceCommand* face = nullptr;
        EXPECT_TRUE(wendle->getQuery()->query(&face));
    }
}

TEST_F(DisplayCommands, AudioVersionAndDisplaySwitch)
{
    auto* wendle = openDisplay<WendleCommand>();
    EXPECT_EQ(wendle->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    EXPECT_EQ(wendle->setAudioState(AUDIO_STATE_STEREOON), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(wendle->setAudioState(AUDIO_STATE_MONOOFF), DM_RESULT_SUCCESS);
    EXPECT_EQ(wendle->setEnableDisplay(true), DM_RESULT_SUCCESS);
    bool on = false;
    EXPECT_EQ(wendle->getEnableDisplay(on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
    EXPECT_EQ(display.changes(), (Changes{"audio 1", "audio 0", "display 1"}));

    wchar_t four[4];
    EXPECT_EQ(wendle->getVersion(VERSION_TYPE_USB, four, 4), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(four), L"123");
    EXPECT_EQ(wendle->getVersion(VERSION_TYPE_BASE, four, 4), DM_RESULT_SUCCESS);
    wchar_t three[3];
    EXPECT_EQ(wendle->getVersion(VERSION_TYPE_USB, three, 3), DM_RESULT_FAIL);
    EXPECT_EQ(wendle->getVersion(VERSION_TYPE_REMOTE, four, 4), DM_RESULT_NOT_SUPPORTED);

    sim.clearTransfers();
    eDeviceRingTone tone = DEVICE_RING_TONE_TYPE_1;
    EXPECT_EQ(wendle->getPSTNRing(tone), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(wendle->setPSTNRingVolume(VOLUME_LEVEL_LOW), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(sim.transfers().empty());
}

TEST_F(DisplayCommands, RuvoDialledKeyPrefersTheOutputValue)
{
    struct Case {
        const char* name;
        DisplayOptions options;
        DMResult result;
        Changes changes;
    };
    const Case cases[] = {
        {"both", {.outputKey = true, .featureKey = true}, DM_RESULT_SUCCESS, {"key 5"}},
        {"feature only", {.featureKey = true}, DM_RESULT_SUCCESS, {"key 5"}},
        {"neither", {}, DM_RESULT_FAIL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* ruvo = openDisplay<RuvoCommand>(c.options);
        EXPECT_EQ(ruvo->SendDTMFKey(5), c.result);
        EXPECT_EQ(display.changes(), c.changes);
        if (c.options.outputKey) {
            for (const auto& t : sim.writes())
                EXPECT_EQ(t.kind, SimTransfer::Kind::Output);
        }
    }
    // The Wendle command keeps the base's feature value only.
    auto* wendle = openDisplay<WendleCommand>({.outputKey = true});
    EXPECT_EQ(wendle->SendDTMFKey(5), DM_RESULT_NOT_SUPPORTED);
}

} // namespace
