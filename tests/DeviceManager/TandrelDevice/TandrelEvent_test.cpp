#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/TandrelDevice/TandrelCommand.h"
#include "DeviceManager/TandrelDevice/TandrelEvent.h"
#include "simdevices/TandrelSim.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace familytest;
using simdevices::TandrelSim;

namespace {

constexpr const char* kName = "Tandrel Headset";

class TandrelEvents : public FamilyLayer {
protected:
    // `tandrel` false: the device gets a base host command instead.
    void openHeadset(bool tandrel = true)
    {
        open(TandrelSim::descriptor(), TandrelSim::properties());
        headset.start(sim);
        if (tandrel)
            command = installCommand(new TandrelCommand(device));
        else
            installCommand(new BaseHostCommand(device));
        events = installEvents(new TandrelEvent(device));
        ASSERT_EQ(events->regCbDeviceEvents(&recorder), DM_RESULT_SUCCESS);
    }
    Bytes buttons(const std::set<uint16_t>& pressed) const { return headset.buttons(pressed); }

    TandrelSim headset;
    TandrelCommand* command = nullptr;
    TandrelEvent* events = nullptr;
};

TEST_F(TandrelEvents, MakeAndBreakTable)
{
    testsupport::LogCapture log;
    openHeadset();
    run(events, {
        {"link already up at the first report", buttons({0xA1}), {"audio 8 state 1"}},
        {"volume up", buttons({0xA1, 0xB1}), {"button 1"}},
        {"link drops while volume up stays", buttons({0xB1}), {"audio 8 state 2"}},
        {"volume up held on", buttons({0xB1}), {}},
        {"volume down", buttons({0xB2}), {"button 2"}},
        {"volume up held", buttons({0xB3}), {"button 3", "flash 3"}},
        {"volume down held", buttons({0xB4}), {"button 4"}},
        {"mute held", buttons({0xB6}), {"button 6", "smart 6"}},
        {"talk", buttons({0xB7}), {"button 7", "talk 7"}},
        {"unknown", buttons({0x42}), {"button 0"}},
        {"unknown released", buttons({}), {}},
        {"two at once, in list order", buttons({0xB7, 0xB1}), {"button 1", "button 7", "talk 7"}},
    });
    EXPECT_EQ(command->getRFLinkState(), 2);
    feed(events, buttons({0xA1}));
    EXPECT_EQ(command->getRFLinkState(), 1);
    EXPECT_EQ(log.matching("setInputReport RFLink up").size(), 2u);
    EXPECT_EQ(log.matching("setInputReport RFLink down").size(), 1u);
    EXPECT_EQ(log.matching("setInputReport default").size(), 1u);
    EXPECT_EQ(log.matching("setInputReport VolumeUpHeld").size(), 1u);
}

TEST_F(TandrelEvents, ReportThatCannotBeDecodedKeepsThePreviousUsages)
{
    openHeadset();
    feed(events, buttons({0xB1}));
    recorder.take();
    EXPECT_EQ(events->setInputReport(nullptr, 3), DM_RESULT_FAIL);
    run(events, {{"still held", buttons({0xB1}), {}}});
}

TEST_F(TandrelEvents, RFLinkOfAnotherFamilysCommandFiresNothing)
{
    openHeadset(false);
    run(events, {{"link up", buttons({0xA1}), {}}, {"link down", buttons({}), {}}, {"talk", buttons({0xB7}),
                                                                                     {"button 7", "talk 7"}}});
}

TEST_F(TandrelEvents, VolumeButtonsStepTheSystemVolumeOncePerPress)
{
    AudioDeviceID speaker = addHeadsetAudio(kName);
    openHeadset();
    run(events, {{"up", buttons({0xB1}), {"button 1"}}});
    EXPECT_GT(takeAudioWrites(speaker, AudioScope::Output), 0u);
    run(events, {{"held", buttons({0xB1}), {}}});
    EXPECT_EQ(takeAudioWrites(speaker, AudioScope::Output), 0u);
    run(events, {{"down", buttons({0xB2}), {"button 2"}}});
    EXPECT_GT(takeAudioWrites(speaker, AudioScope::Output), 0u);
}

TEST_F(TandrelEvents, VolumeButtonsFireWithoutAComputerAudioDevice)
{
    openHeadset();
    run(events, {{"up", buttons({0xB1}), {"button 1"}}, {"down", buttons({0xB2}), {"button 2"}}});
    EXPECT_TRUE(audio->writes().empty());
}

TEST_F(TandrelEvents, MuteButtonReadsTheHeadsetAndUnmutesOnlyTheComputerMicrophone)
{
    AudioDeviceID mic = addHeadsetAudio(kName);
    openHeadset();
    events->AudioMixerMicrophoneMute(true);
    takeAudioWrites(mic, AudioScope::Input);

    headset.setFeature(false, true, {});
    run(events, {{"muted headset", buttons({0xB5}), {"mute 5 muted", "button 5 muted"}}, {"release", buttons({}), {}}});
    EXPECT_EQ(takeAudioWrites(mic, AudioScope::Input), 0u);

    headset.setFeature(false, false, {});
    run(events, {{"unmuted headset", buttons({0xB5}), {"mute 5 unmuted", "button 5 unmuted"}}});
    EXPECT_GT(takeAudioWrites(mic, AudioScope::Input), 0u);
}

TEST_F(TandrelEvents, Subscriptions)
{
    openHeadset();
    EXPECT_EQ(events->regCbDeviceEvents(nullptr), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(events->regCbDeviceEvents(&recorder), DM_RESULT_FAIL);
    EXPECT_EQ(events->unregCbDeviceEvents(&recorder), DM_RESULT_SUCCESS);
    EXPECT_EQ(events->unregCbDeviceEvents(&recorder), DM_RESULT_NOT_FOUND);
    IDeviceEvents* face = nullptr;
    IBaseEvents* base = nullptr;
    EXPECT_TRUE(events->getQuery()->query(&face));
    EXPECT_FALSE(events->getQuery()->query(&base));
}

// Over the bus: the command switches the audio link, the headset reports
// the RF link and the report reader delivers it to the events handler.
TEST_F(TandrelEvents, AudioLinkComesBackAsRFLinkThroughTheReportReader)
{
    openHeadset();
    ASSERT_TRUE(device->attach());
    ASSERT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.count() > 0; }));
    EXPECT_EQ(recorder.take(), (Lines{"audio 8 state 1"}));
    EXPECT_EQ(command->getRFLinkState(), 1);
    ASSERT_EQ(command->setAudioState(AUDIO_STATE_MONOOFF), DM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.count() > 0; }));
    EXPECT_EQ(recorder.take(), (Lines{"audio 8 state 2"}));
}

} // namespace
