/*
 * Checks what the volume buttons of a simulated Ombrel base do to the computer's volume. Both
 * tests play the same button reports through openBase() and run(), one with OmbrelEvent and one
 * with BaseDeviceEvents, and then count the writes to the simulated audio device.
 */
#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/OmbrelDevice/OmbrelCommand.h"
#include "DeviceManager/OmbrelDevice/OmbrelEvent.h"
#include "simdevices/OmbrelSim.h"

#include <gtest/gtest.h>

using namespace familytest;
using simdevices::OmbrelSim;

namespace {

class OmbrelEvents : public FamilyLayer {
protected:
    template <class E>
    E* openBase()
    {
        speaker = addHeadsetAudio("Ombrel Base");
        open(OmbrelSim::descriptor(), OmbrelSim::properties());
        base.start(sim);
        installCommand(new OmbrelCommand(device));
        E* events = installEvents(new E(device));
        recorder.subscribe(*events);
        return events;
    }
    const std::vector<Step> volumePresses() const
    {
        // The release in between makes the second press a new one, and it must fire no event.
        return {{"volume up", base.buttons({0xB1}), {"button 1"}},
                {"released", base.buttons({}), {}},
                {"volume down", base.buttons({0xB2}), {"button 2"}}};
    }

    OmbrelSim base;
    AudioDeviceID speaker = 0;
};

TEST_F(OmbrelEvents, VolumeButtonsLeaveTheComputerVolumeAlone)
{
    OmbrelEvent* events = openBase<OmbrelEvent>();
    run(events, volumePresses());
    EXPECT_EQ(takeAudioWrites(speaker, AudioScope::Output), 0u);

    // The microphone mute is the base handler's.
    events->AudioMixerMicrophoneMute(true);
    EXPECT_GT(takeAudioWrites(speaker, AudioScope::Input), 0u);
}

// The counterpart of the test above: with the same reports and audio device the base handler does
// write the volume. The zero there therefore comes from OmbrelEvent and not from a missing audio
// device.
TEST_F(OmbrelEvents, TheBaseHandlerWouldStepIt)
{
    BaseDeviceEvents* events = openBase<BaseDeviceEvents>();
    run(events, volumePresses());
    EXPECT_GT(takeAudioWrites(speaker, AudioScope::Output), 0u);
}

} // namespace
