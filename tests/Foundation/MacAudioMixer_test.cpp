/*
 * Runs the mixer against a simulated audio system and checks the devices it picks, the values it
 * writes and the lines it logs. Each device test builds a Computer with two built-in devices, adds
 * one or more headsets, attaches a mixer by name and then reads the simulated state back. Mixer
 * and test share the same simulated system, so failures can be switched on beforehand and writes
 * inspected afterwards. Volume and microphone calls are made only after attach has succeeded,
 * because they act on the attached device.
 */
#include "Foundation/MacAudioMixer.h"
#include "Platform/SimulatedAudioSystem.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <map>

using namespace Korvane::Platform;
using testsupport::LogCapture;

namespace {

// Mixers are given up through Release() and not by delete, so the smart pointer needs this
// deleter.
struct Releaser {
    void operator()(IAudioMixer* m) const { m->Release(); }
};
using MixerPtr = std::unique_ptr<MacAudioMixer, Releaser>;

// A computer with its own speaker and microphone as the default devices.
struct Computer {
    // Has to stay the first member: the two device ids below are initialised by calls on it, and
    // members are initialised in the order they are declared.
    std::shared_ptr<SimulatedAudioSystem> sim = std::make_shared<SimulatedAudioSystem>();
    AudioDeviceID speaker = sim->addDevice(SimulatedAudioDevice::make("Built-in Output", false, true));
    AudioDeviceID microphone = sim->addDevice(SimulatedAudioDevice::make("Built-in Microphone", true, false));

    AudioDeviceID defaultOf(AudioScope direction)
    {
        // Stays 0, which equals no device the tests add, if the query fails without setting it.
        AudioDeviceID id = 0;
        sim->defaultDevice(direction, id);
        return id;
    }
};

bool wrote(const std::vector<AudioWrite>& writes, AudioSelector selector, AudioScope scope, uint32_t element,
           double value)
{
    // Selector, scope and element must match exactly; the value may differ by less than 1e-6,
    // since levels are floats compared here as doubles.
    for (const auto& w : writes)
        if (w.selector == selector && w.scope == scope && w.element == element && std::abs(w.value - value) < 1e-6)
            return true;
    return false;
}

} // namespace

TEST(MacAudioMixer, GetAudioMixerHandsOutNewMixers)
{
    // A null out pointer is answered with -1 instead of a mixer.
    EXPECT_EQ(getAudioMixer(nullptr), -1);
    IAudioMixer* a = nullptr;
    IAudioMixer* b = nullptr;
    ASSERT_EQ(getAudioMixer(&a), 0);
    ASSERT_EQ(getAudioMixer(&b), 0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    a->Release();
    b->Release();
}

TEST(MacAudioMixer, AttachTable)
{
    struct Role {
        bool input, output;
    };
    // One row is a set of devices sharing one name and the result of attaching to that name.
    // `output` and `input` say which of them must take each role; -1 stands in rows where attach
    // fails.
    struct Case {
        const char* label;
        std::vector<Role> headsets;   // devices named "Headset", in list order
        const wchar_t* name;
        bool failListener;
        bool attached;
        int output, input;            // indexes into headsets
        const char* log;
    };
    // The rows follow the number of matching devices: none or three fail, one must serve both
    // directions, and two must split them between themselves in either order. A lone output fails
    // on the input side, and two inputs fail on the output side.
    const Case cases[] = {
        {"no such device", {}, L"Headset", false, false, -1, -1, "MacAudioMixer: attach(): unable to find device"},
        {"empty name", {{true, true}}, L"", false, false, -1, -1, "MacAudioMixer: attach(): unable to find device"},
        {"null name", {{true, true}}, nullptr, false, false, -1, -1, "MacAudioMixer: attach(): unable to find device"},
        {"three devices", {{true, true}, {true, true}, {true, true}}, L"Headset", false, false, -1, -1,
         "MacAudioMixer: attach(): Failed. Unable to identify required device"},
        {"one device with both", {{true, true}}, L"Headset", false, true, 0, 0, "MacAudioMixer: attached successfully"},
        {"output listed first", {{false, true}, {true, false}}, L"Headset", false, true, 0, 1,
         "MacAudioMixer: attached successfully"},
        {"input listed first", {{true, false}, {false, true}}, L"Headset", false, true, 1, 0,
         "MacAudioMixer: attached successfully"},
        {"output only", {{false, true}}, L"Headset", false, false, -1, -1,
         "MacAudioMixer: attach(): Failed. Unable to set default input device"},
        {"two inputs", {{true, false}, {true, false}}, L"Headset", false, false, -1, -1,
         "MacAudioMixer: attach(): Failed. Unable to set default output device"},
        {"listener refused", {{true, true}}, L"Headset", true, false, -1, -1,
         "MacAudioMixer: attach(): Failed. Unable to attach device listener"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Computer pc;
        std::vector<AudioDeviceID> ids;
        for (const auto& r : c.headsets) {
            auto d = SimulatedAudioDevice::make("Headset", r.input, r.output);
            d.name = c.name && *c.name ? "Headset" : "";
            ids.push_back(pc.sim->addDevice(d));
        }
        // Set before attach, since the listener is added in that call.
        pc.sim->setFailure(AudioFailure::AddListener, c.failListener);
        LogCapture log;
        MixerPtr mixer(new MacAudioMixer(pc.sim));

        EXPECT_EQ(mixer->attach(c.name), c.attached);
        EXPECT_TRUE(log.contains(c.log));
        // The index is used only in rows that attach, so the -1 of the others never reaches the
        // vector. An unattached mixer reports device 0.
        EXPECT_EQ(mixer->outputDevice(), c.attached ? ids[c.output] : 0u);
        EXPECT_EQ(mixer->inputDevice(), c.attached ? ids[c.input] : 0u);
        EXPECT_EQ(mixer->attachedName(), c.attached ? std::wstring(c.name) : std::wstring());
        // Success leaves exactly one listener registered, and a failed attach leaves none behind.
        EXPECT_EQ(pc.sim->listenerCount(), c.attached ? 1u : 0u);
        // The defaults are compared in rows that attach or get as far as the listener; rows that
        // fail earlier are not held to this.
        if (c.attached || c.failListener) {
            // The probe leaves the system's defaults as they were.
            EXPECT_EQ(pc.defaultOf(AudioScope::Output), pc.speaker);
            EXPECT_EQ(pc.defaultOf(AudioScope::Input), pc.microphone);
        }
    }
}

TEST(MacAudioMixer, SecondAttachKeepsTheFirstBinding)
{
    Computer pc;
    AudioDeviceID first = pc.sim->addDevice(SimulatedAudioDevice::make("Headset A", true, true));
    pc.sim->addDevice(SimulatedAudioDevice::make("Headset B", true, true));
    LogCapture log;
    MixerPtr mixer(new MacAudioMixer(pc.sim));
    ASSERT_TRUE(mixer->attach(L"Headset A"));
    // The call returns true although the name differs: being attached already counts as success,
    // and the first device stays bound.
    EXPECT_TRUE(mixer->attach(L"Headset B"));
    EXPECT_TRUE(log.contains("MacAudioMixer: attach(): already attached"));
    EXPECT_EQ(mixer->attachedName(), L"Headset A");
    EXPECT_EQ(mixer->outputDevice(), first);
    EXPECT_EQ(pc.sim->listenerCount(), 1u);

    // Detaching clears the name and the device and also takes the listener off the system.
    mixer->detach();
    EXPECT_EQ(mixer->attachedName(), L"");
    EXPECT_EQ(mixer->outputDevice(), 0u);
    EXPECT_EQ(pc.sim->listenerCount(), 0u);
}

TEST(MacAudioMixer, VolumeStepTable)
{
    // `levels` says which output channels exist, 0 being the master. `expected` gives the level
    // each must have after one step, and `expectedMute` the flag they must share.
    struct Case {
        const char* label;
        std::map<uint32_t, float> levels;   // output channels the device has
        bool startMuted;
        int direction;
        std::map<uint32_t, float> expected;
        uint32_t expectedMute;
        std::vector<const char*> logs;
    };
    // One step is 1/15: 0.4 goes down to about 0.3333, and below 0.5 goes up to about 0.5667.
    const float third = static_cast<float>(0.4 - 1.0 / 15);
    const float upFromHalf = static_cast<float>(0.5 + 1.0 / 15);
    // A step is held within 0 and 1: 1.0 stays at 1.0, and 0.05 less 0.0667 becomes 0 and sets the
    // mute flag, while stepping up from 0 clears it. Without a master the louder channel is the
    // base, so 0.2 and 0.5 both become 0.5667. With channel 1 alone the step still works, and the
    // failures on channel 2 are only logged.
    const Case cases[] = {
        {"at the top", {{0, 1.0f}}, false, +1, {{0, 1.0f}}, 0, {"MacAudioMixer: setOutputVolume: master volume=1"}},
        {"to the bottom", {{0, 0.05f}}, false, -1, {{0, 0.0f}}, 1, {"MacAudioMixer: setOutputVolume: master volume=0"}},
        {"up from silence", {{0, 0.0f}}, true, +1, {{0, static_cast<float>(1.0 / 15)}}, 0, {}},
        {"two channels without master", {{1, 0.2f}, {2, 0.5f}}, false, +1, {{1, upFromHalf}, {2, upFromHalf}}, 0,
         {"MacAudioMixer: getOutputVolume(): get output volume for master channel failed",
          "MacAudioMixer: getOutputVolume: channel1=0.2 channel2=0.5"}},
        {"channel one only", {{1, 0.4f}}, false, -1, {{1, third}}, 0,
         {"MacAudioMixer: getOutputVolume(): get output volume for channel 2 failed",
          "MacAudioMixer: decrementVolume(): unable to get output volume for attached device",
          "MacAudioMixer: setOutputVolume(): set output volume for channel 2 failed",
          "MacAudioMixer: setOutputVolume(): set mute/unmute state for output channel 2 failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Computer pc;
        auto headset = SimulatedAudioDevice::make("Headset", true, true);
        // The master volume and mute are removed first, so the headset has just the output
        // channels its row lists.
        headset.volumes.erase({AudioScope::Output, 0});
        headset.mutes.erase({AudioScope::Output, 0});
        for (auto [element, level] : c.levels) {
            headset.volumes[{AudioScope::Output, element}] = level;
            headset.mutes[{AudioScope::Output, element}] = c.startMuted ? 1 : 0;
        }
        AudioDeviceID id = pc.sim->addDevice(headset);
        MixerPtr mixer(new MacAudioMixer(pc.sim));
        ASSERT_TRUE(mixer->attach(L"Headset"));
        // Drops whatever was recorded during set-up and attach, leaving only the writes of the
        // step itself.
        pc.sim->clearWrites();
        LogCapture log;

        c.direction > 0 ? mixer->incrementVolume() : mixer->decrementVolume();

        auto writes = pc.sim->writes();
        for (auto [element, level] : c.expected) {
            EXPECT_NEAR(*pc.sim->volumeOf(id, AudioScope::Output, element), level, 1e-6) << element;
            EXPECT_EQ(*pc.sim->muteOf(id, AudioScope::Output, element), c.expectedMute) << element;
            // The level alone can't prove a write: in the row at the top it is 1.0 before and
            // after, so the record of writes is checked too.
            EXPECT_TRUE(wrote(writes, AudioSelector::VolumeScalar, AudioScope::Output, element, level)) << element;
        }
        for (const char* line : c.logs)
            EXPECT_TRUE(log.contains(line)) << line;
    }
}

TEST(MacAudioMixer, MicrophoneMuteWritesLevelsAndReadsTheMasterFlag)
{
    Computer pc;
    auto headset = SimulatedAudioDevice::make("Headset", true, true);
    // A second input channel beside the master, to show that muting reaches both levels.
    headset.volumes[{AudioScope::Input, 1}] = 0.5f;
    AudioDeviceID id = pc.sim->addDevice(headset);
    MixerPtr mixer(new MacAudioMixer(pc.sim));
    ASSERT_TRUE(mixer->attach(L"Headset"));

    mixer->setMicrophoneMute(true);
    EXPECT_EQ(*pc.sim->volumeOf(id, AudioScope::Input, 0), 0.0f);
    EXPECT_EQ(*pc.sim->volumeOf(id, AudioScope::Input, 1), 0.0f);
    EXPECT_EQ(*pc.sim->muteOf(id, AudioScope::Input, 0), 1u);
    EXPECT_TRUE(mixer->getMicrophoneMute());

    mixer->setMicrophoneMute(false);
    // Unmuting sets a fixed 0.75 on both channels and does not bring back earlier levels; channel
    // 1 stood at 0.5 before the mute.
    EXPECT_EQ(*pc.sim->volumeOf(id, AudioScope::Input, 0), 0.75f);
    EXPECT_EQ(*pc.sim->volumeOf(id, AudioScope::Input, 1), 0.75f);
    EXPECT_EQ(*pc.sim->muteOf(id, AudioScope::Input, 0), 0u);
    EXPECT_FALSE(mixer->getMicrophoneMute());

    // The answer is the flag, not the level.
    pc.sim->setMute(id, AudioScope::Input, 0, 1);
    // Both levels are still 0.75 here, so an answer taken from them would be false.
    EXPECT_TRUE(mixer->getMicrophoneMute());
}

TEST(MacAudioMixer, MicrophoneWithoutMasterMute)
{
    Computer pc;
    auto headset = SimulatedAudioDevice::make("Headset", true, true);
    // The master keeps its volume but loses its mute flag, and channel 1 gets a flag of its own.
    headset.mutes.erase({AudioScope::Input, 0});
    headset.volumes[{AudioScope::Input, 1}] = 0.5f;
    headset.mutes[{AudioScope::Input, 1}] = 0;
    AudioDeviceID id = pc.sim->addDevice(headset);
    MixerPtr mixer(new MacAudioMixer(pc.sim));
    ASSERT_TRUE(mixer->attach(L"Headset"));
    LogCapture log;

    mixer->setMicrophoneMute(true);
    EXPECT_EQ(*pc.sim->muteOf(id, AudioScope::Input, 1), 1u);
    // One call leaves this line twice. The levels can still be written, so no volume failure goes
    // with it.
    EXPECT_EQ(log.matching("MacAudioMixer: setInputVolume(): set master input channel to unmute failed").size(), 2u);
    EXPECT_FALSE(log.contains("set input volume failed"));

    // Channel 1 is muted at this point, but only the master flag is asked; when it can't be read
    // the answer is false and the failure is logged.
    EXPECT_FALSE(mixer->getMicrophoneMute());
    EXPECT_TRUE(log.contains("MacAudioMixer: getInputVolume(): get input mute for master channel failed"));
}

TEST(MacAudioMixer, DeviceListFailuresAreLogged)
{
    struct Case {
        AudioFailure failure;
        const char* log;
    };
    // The list is read in two steps, first its size and then its contents, and each row makes one
    // of them fail.
    const Case cases[] = {
        {AudioFailure::DeviceListSize, "MacAudioMixer: getDeviceIDWithName(): AudioObjectGetPropertyDataSize failed"},
        {AudioFailure::DeviceList, "MacAudioMixer: getDeviceIDWithName: AudioObjectGetPropertyData failed"},
    };
    for (const auto& c : cases) {
        Computer pc;
        // The wanted headset is present, so attach fails because of the list query and not for
        // lack of a match.
        pc.sim->addDevice(SimulatedAudioDevice::make("Headset", true, true));
        pc.sim->setFailure(c.failure, true);
        LogCapture log;
        MixerPtr mixer(new MacAudioMixer(pc.sim));
        EXPECT_FALSE(mixer->attach(L"Headset"));
        EXPECT_TRUE(log.contains(c.log)) << c.log;
        // Either failure ends like a name that matches nothing, so this line follows the one that
        // gives the cause.
        EXPECT_TRUE(log.contains("MacAudioMixer: attach(): unable to find device"));
    }
}
