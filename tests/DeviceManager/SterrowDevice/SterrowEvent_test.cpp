#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/SterrowDevice/SterrowCommand.h"
#include "DeviceManager/SterrowDevice/SterrowEvent.h"
#include "simdevices/SterrowSim.h"

#include <gtest/gtest.h>

using namespace familytest;
using simdevices::SterrowSim;

namespace {

class SterrowEvents : public FamilyLayer {
protected:
    void SetUp() override
    {
        FamilyLayer::SetUp();
        speaker = addHeadsetAudio("Sterrow Headset");
        open(SterrowSim::descriptor(), SterrowSim::properties());
        headset.start(sim);
        command = installCommand(new SterrowCommand(device));
        events = installEvents(new SterrowEvent(device));
        ASSERT_EQ(events->regCbDeviceEvents(&recorder), DM_RESULT_SUCCESS);
    }
    Bytes buttons(const std::set<uint16_t>& pressed) const { return headset.buttons(pressed); }

    AudioDeviceID speaker = 0;
    SterrowSim headset;
    SterrowCommand* command = nullptr;
    SterrowEvent* events = nullptr;
};

TEST_F(SterrowEvents, MakeAndBreakTable)
{
    headset.setFeature({0xB5});
    run(events, {
        {"link up at the first report", buttons({0xA1}), {"audio 8 state 1"}},
        {"talk", buttons({0xA1, 0xB7}), {"talk 7", "button 7"}},
        {"link down, the ignored usage pressed", buttons({0x32}), {"audio 8 state 2"}},
        {"unknown", buttons({0xB8}), {"button 0"}},
        {"held buttons", buttons({0xB3, 0xB4, 0xB6}), {"button 3", "button 4", "button 6"}},
        {"media keys", buttons({0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF}),
         {"button 9", "button 10", "button 13", "button 14", "button 11", "button 12", "button 15"}},
        {"mute reads the headset", buttons({0xB5}), {"mute 5 muted", "button 5 muted"}},
        {"mute released", buttons({0x32}), {}},
    });
}

TEST_F(SterrowEvents, RFLinkIsStoredInTheCommand)
{
    run(events, {{"link up", buttons({0xA1}), {"audio 8 state 1"}}});
    sim.clearTransfers();
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_FAIL);
    EXPECT_TRUE(sim.transfers().empty());
    run(events, {{"link down", buttons({0x32}), {"audio 8 state 2"}}});
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOOFF), DM_RESULT_FAIL);
}

// A report with nothing pressed fires nothing, but it ends the presses: the
// next press of the same button is seen, and a release beyond the count of
// pressed usages is not lost.
TEST_F(SterrowEvents, EmptyReportReleasesWhatWasHeld)
{
    run(events, {
        {"talk", buttons({0xB7}), {"talk 7", "button 7"}},
        {"nothing pressed", buttons({}), {}},
        {"talk again", buttons({0xB7}), {"talk 7", "button 7"}},
        {"link up", buttons({0xA1}), {"audio 8 state 1"}},
        {"nothing pressed, link was up", buttons({}), {}},
        {"link up again", buttons({0xA1}), {"audio 8 state 1"}},
        {"ignored usage with the link", buttons({0x32, 0xA1}), {}},
        {"link released behind the ignored one", buttons({0x32}), {"audio 8 state 2"}},
    });
}

// A report cut short, or of an id without the buttons, says nothing about
// them: the link stays up in the command and nothing held is released.
TEST_F(SterrowEvents, CutAndForeignReportsFakeNothing)
{
    const Bytes held = buttons({0xA1, 0xB7});
    run(events, {{"link up, talk", held, {"audio 8 state 1", "talk 7", "button 7"}}});
    feedCutAndForeign(events, held, {SterrowSim::kRinger, SterrowSim::kFeature, 0x55});
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_FAIL);
    run(events, {
        {"still held", held, {}},
        {"link released", buttons({0x32}), {"audio 8 state 2"}},
    });
}

TEST_F(SterrowEvents, VolumeButtonsStepTheSystemVolume)
{
    takeAudioWrites(speaker, AudioScope::Output);
    run(events, {{"up", buttons({0xB1}), {"button 1"}}});
    EXPECT_GT(takeAudioWrites(speaker, AudioScope::Output), 0u);
    run(events, {{"down", buttons({0xB2}), {"button 2"}}});
    EXPECT_GT(takeAudioWrites(speaker, AudioScope::Output), 0u);
    run(events, {{"held down", buttons({0xB2}), {}}});
    EXPECT_EQ(takeAudioWrites(speaker, AudioScope::Output), 0u);
}

// Over the bus: the command switches the audio link, the headset reports
// the RF link and the report reader delivers it.
TEST_F(SterrowEvents, AudioLinkComesBackThroughTheReportReader)
{
    ASSERT_TRUE(device->attach());
    ASSERT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.count() > 0; }));
    EXPECT_EQ(recorder.take(), (Lines{"audio 8 state 1"}));
}

} // namespace
