/*
 * Checks how GastelCommand turns headset settings into button, minute and sensor fields on a
 * simulated headset, and how it reads them back. The simulator's state is set first, the command
 * is called, and the state it wrote is compared as a whole, so a setter that disturbs a
 * neighbouring field fails. Further tests cover a usage the device lacks, a device that does not
 * answer, and settings refused without any transfer.
 */
#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/GastelDevice/GastelCommand.h"
#include "simdevices/GastelSim.h"

#include <gtest/gtest.h>

#include <functional>

using namespace familytest;
using simdevices::GastelSim;
using State = GastelSim::State;

namespace {

// Builds a complete headset state: fields left out are zero and buttons not named are off.
State state(std::set<uint16_t> buttons, uint8_t minutes = 0, uint16_t language = 0, uint16_t sensors = 0)
{
    State s;
    s.buttons = std::move(buttons);
    s.minutes = minutes;
    s.language = language;
    s.sensors = sensors;
    return s;
}

class GastelCommandOnDevice : public FamilyLayer {
protected:
    // The flag must reach the descriptor and the simulator alike, since it decides whether the SCO
    // tone usage exists.
    void openHeadset(bool scoTone = true)
    {
        open(GastelSim::descriptor(scoTone), GastelSim::properties());
        headset.start(sim, scoTone);
        command = installCommand(new GastelCommand(device));
    }

    GastelSim headset;
    GastelCommand* command = nullptr;
};

TEST_F(GastelCommandOnDevice, GuardedSettersWriteTheirUsage)
{
    openHeadset();
    // The state in before is what the headset holds; written is the complete state expected after
    // the call.
    struct Case {
        const char* name;
        State before;
        std::function<DMResult(GastelCommand&)> set;
        State written;
    };
    // The wearing sensor is inverted: 0x72 present means off. Seconds are cut to whole minutes, so
    // 150 gives 2 and 59 gives 0. Auto-pause uses bits 8 and 9 of the sensor word: on leaves both
    // set, so 0x0155 becomes 0x0355, and off clears bit 8, so 0xFFFF becomes 0xFEFF. The remaining
    // bits must be kept.
    const std::vector<Case> cases = {
        {"wearing sensor on clears the off button", state({0x72}),
         [](auto& c) { return c.setWearingSensorEnabled(true); }, state({})},
        {"wearing sensor off", state({}), [](auto& c) { return c.setWearingSensorEnabled(false); }, state({0x72})},
        {"mute-off prompt", state({}), [](auto& c) { return c.setMuteOffVoicePrompt(true); }, state({0xC1})},
        {"SCO tone", state({0xC1}), [](auto& c) { return c.setSCOTone(true); }, state({0xC1, 0x26})},
        {"interval 150 s", state({}), [](auto& c) { return c.setMutePromptInterval(150); }, state({}, 2)},
        {"interval 59 s", state({}, 4), [](auto& c) { return c.setMutePromptInterval(59); }, state({}, 0)},
        {"auto-pause on", state({}, 0, 0, 0x0155), [](auto& c) { return c.setAutoPause(SENSOR_CONTROL_ENABLED); },
         state({}, 0, 0, 0x0355)},
        {"auto-pause, any other value is off", state({}, 0, 0, 0xFFFF),
         [](auto& c) { return c.setAutoPause(SENSOR_CONTROL_HEADSET_NOT_CONNECTED); }, state({}, 0, 0, 0xFEFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        headset.set(c.before);
        sim.clearTransfers();
        ASSERT_EQ(c.set(*command), DM_RESULT_SUCCESS);
        EXPECT_EQ(headset.written(), c.written);
    }
}

TEST_F(GastelCommandOnDevice, Getters)
{
    openHeadset();
    headset.set(state({0x72, 0x26}, 3, 0x0409, 0x0200));
    // The expected flags alternate false, true, false, so a getter that stores nothing is caught
    // by the value left from the one before.
    bool flag = true;
    unsigned short value = 0;
    SensorControl control = SENSOR_CONTROL_HEADSET_NOT_CONNECTED;
    EXPECT_EQ(command->getWearingSensorEnabled(flag), DM_RESULT_SUCCESS);
    EXPECT_FALSE(flag);
    EXPECT_EQ(command->getSCOTone(flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag);
    EXPECT_EQ(command->getMuteOffVoicePrompt(flag), DM_RESULT_SUCCESS);
    EXPECT_FALSE(flag);
    EXPECT_EQ(command->getMutePromptInterval(value), DM_RESULT_SUCCESS);
    // The headset holds 3 minutes and the getter answers in seconds.
    EXPECT_EQ(value, 180);
    EXPECT_EQ(command->getLanguage(value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 0x0409);
    EXPECT_EQ(command->getAutoPause(control), DM_RESULT_SUCCESS);
    EXPECT_EQ(control, SENSOR_CONTROL_DISABLED);
    // Without bit 9 the setting counts as undefined, whatever bit 8 says; 0x0200 above has bit 9
    // alone and reads as disabled.
    for (uint16_t sensors : {0x0000, 0x0100}) {
        headset.set(state({}, 0, 0, sensors));
        EXPECT_EQ(command->getAutoPause(control), DM_RESULT_SUCCESS);
        EXPECT_EQ(control, SENSOR_CONTROL_UNDEFINED);
    }
}

TEST_F(GastelCommandOnDevice, MissingUsageAndFailedReads)
{
    openHeadset(false);
    bool flag = false;
    EXPECT_EQ(command->setSCOTone(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_NE(command->getSCOTone(flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(sim.writes().empty());

    // A failed read: the auto-pause setter answers 5 and writes nothing.
    sim.setNotResponding(true);
    // The setter needs the current sensor word to keep its other bits, so a failed read must stop
    // it before the write. The getter replaces the enabled value given here with undefined.
    SensorControl control = SENSOR_CONTROL_ENABLED;
    EXPECT_EQ(command->setAutoPause(SENSOR_CONTROL_ENABLED), DM_RESULT_NOT_SUPPORTED);
    EXPECT_NE(command->getAutoPause(control), DM_RESULT_SUCCESS);
    EXPECT_EQ(control, SENSOR_CONTROL_UNDEFINED);
    sim.setNotResponding(false);
    EXPECT_TRUE(sim.writes().empty());
}

TEST_F(GastelCommandOnDevice, OtherExtendedSettingsAreNotSupported)
{
    openHeadset();
    IDeviceSettingsExt* ext = nullptr;
    ASSERT_TRUE(command->getQuery()->query(&ext));
    sim.clearTransfers();
    // Filled with marks so that a refused getter that still writes to its arguments is caught.
    unsigned short languages[4] = {7, 7, 7, 7};
    unsigned int count = 4;
    bool flag = true;
    EXPECT_EQ(ext->setLanguage(0x0409), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(ext->getSupportedLanguages(languages, count), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(ext->getCallButtonLock(flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(ext->setExtendedRangeModeEnabled(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setDefaultFeature(), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(languages[0], 7);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(sim.transfers().empty());
}

} // namespace
