/*
 * Feeds reports to a Sterrow5Event and compares the text lines a recorder collects from it. The
 * simulated headset builds the button reports from a set of pressed usages and also holds the
 * states the event object looks up while it handles them. Presses and releases are found by
 * comparing a report with the one before, so the expected lines of a table row depend on the rows
 * above it. Some tests change the headset's states or the host command's registration and call
 * state between reports, because the same press is then handled differently.
 */
#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/SterrowDevice/Sterrow5Command.h"
#include "DeviceManager/SterrowDevice/Sterrow5Event.h"
#include "DeviceManager/SterrowDevice/SterrowCommand.h"
#include "simdevices/Sterrow5Sim.h"

#include <gtest/gtest.h>

using namespace familytest;
using simdevices::Sterrow5Sim;

namespace {

class Sterrow5Events : public FamilyLayer {
protected:
    // `sterrow5` false: the device gets the Sterrow command instead.
    void openHeadset(bool sterrow5 = true)
    {
        open(Sterrow5Sim::descriptor(), Sterrow5Sim::properties());
        headset.start(sim);
        // Only this branch sets `command`. It stays null for a test that passes false, so such a
        // test must not use it.
        if (sterrow5)
            command = installCommand(new Sterrow5Command(device));
        else
            installCommand(new SterrowCommand(device));
        events = installEvents(new Sterrow5Event(device));
        recorder.subscribe(*events);
    }
    Bytes buttons(const std::set<uint16_t>& pressed) const { return headset.buttons(pressed); }

    Sterrow5Sim headset;
    Sterrow5Command* command = nullptr;
    Sterrow5Event* events = nullptr;
};

TEST_F(Sterrow5Events, MOCReports)
{
    openHeadset();
    // The second byte picks the item and the third its state: 0x18 with 1 gives "mocReport 1 4",
    // with 0 "mocReport 0 4". An item without a number of its own is still reported, as 0, while
    // three bytes are too few to report anything.
    run(events, {
        {"ring on", {7, 0x18, 1, 0}, {"mocReport 1 4"}},
        {"ring off", {7, 0x18, 0, 0}, {"mocReport 0 4"}},
        {"hold, any state but 1 is off", {7, 0x20, 2, 0}, {"mocReport 0 32"}},
        {"unknown item", {7, 0x55, 1, 0}, {"mocReport 1 0"}},
        {"too short", {7, 0x18, 1}, {}},
    });
}

TEST_F(Sterrow5Events, MakeAndBreakTable)
{
    AudioDeviceID speaker = addHeadsetAudio("Sterrow5 Headset");
    openHeadset();
    // These come back in the table: 3 as the battery level, 2 as the conference count, and 0x18
    // and 0x2A as the mask 20 in the MOC lines. 0x18 is worth 4, as in MOCReports, which leaves 16
    // for 0x2A.
    headset.setStates({0x18, 0x2A, 0xF8}, 3, 2);
    // In range, mute and audio give opposite lines on press and release. Battery, conference, MOC
    // and the computer speaker give the same line twice, because their value comes from the states
    // set above and not from the direction of the change. The microphone fires on the press only.
    run(events, {
        {"in range", buttons({0x82}), {"headset 1"}},
        {"out of range", buttons({}), {"headset 2"}},
        {"mute", buttons({0xB5}), {"mute 5 muted", "button 5 muted"}},
        {"unmute", buttons({}), {"mute 5 unmuted", "button 5 unmuted"}},
        {"battery", buttons({0x80}), {"battery 3"}},
        {"battery again on release", buttons({}), {"battery 3"}},
        {"conference", buttons({0x81}), {"headset 5 count 2"}},
        {"conference released", buttons({}), {"headset 5 count 2"}},
        {"MOC state and hook", buttons({0x8A, 0x8B}), {"mocState 1 20", "mocHook 1 20"}},
        {"MOC released", buttons({}), {"mocState 1 20", "mocHook 1 20"}},
        {"audio", buttons({0xA1}), {"audio 8 state 1"}},
        {"audio off", buttons({}), {"audio 8 state 2"}},
        {"computer speaker", buttons({0xF8}), {"mocReport 1 64", "sense 1 1"}},
        {"computer speaker released", buttons({}), {"mocReport 1 64", "sense 1 1"}},
        {"microphone", buttons({0xF9}), {"mocReport 1 128", "sense 1 2"}},
        {"microphone released", buttons({}), {}},
        {"unknown usages", buttons({0x83, 0xB8}), {"button 0", "button 0"}},
        {"released", buttons({}), {}},
        {"volume and media keys", buttons({0xB1, 0xB2, 0xB9, 0xBF}), {"button 1", "button 2", "button 9", "button 15"}},
    });
    // The volume keys leave the computer's volume alone in this family.
    EXPECT_EQ(takeAudioWrites(speaker, AudioScope::Output), 0u);

    // The computer-speaker state is the device's own flag of that name.
    feed(events, buttons({}));
    // Drops the lines of the releasing report, so the next table sees only its own.
    recorder.take();
    // 0xF8 is no longer among the states, so the same press now reports 0. Having 0xF9 there
    // instead makes no difference to it.
    headset.setStates({0x18, 0x2A, 0xF9}, 3, 2);
    run(events, {{"computer speaker off", buttons({0xF8}), {"mocReport 0 64", "sense 0 1"}}});
}

// A report cut short, or of an id without the buttons, says nothing about
// them: no false out-of-range, audio off or unmute, now or at the next report.
TEST_F(Sterrow5Events, CutAndForeignReportsFakeNothing)
{
    openHeadset();
    const Bytes held = buttons({0x82, 0xA1, 0xB5});
    run(events, {{"in range, audio, mute", held, {"headset 1", "audio 8 state 1", "mute 5 muted", "button 5 muted"}}});
    feedCutAndForeign(events, held, {2, Sterrow5Sim::kBandwidth, Sterrow5Sim::kCall, 0x55});
    // Repeating the held report is silent only if the stored presses survived the cut and foreign
    // ones. The release then gives all four opposite lines, which shows that none was used up
    // earlier.
    run(events, {
        {"still held", held, {}},
        {"released", buttons({}), {"headset 2", "audio 8 state 2", "mute 5 unmuted", "button 5 unmuted"}},
    });
}

TEST_F(Sterrow5Events, TalkButtonWithTheDialTone)
{
    // The handling of 0xB7 hangs on three things, changed one after the other here: the dial tone
    // state 0xD8, an active VOIP call and an exclusive registration.
    openHeadset();
    // Dial tone off: the talk events, and the rest of the report goes on.
    feed(events, buttons({0xA1}));
    recorder.take();
    run(events, {{"dial tone off", buttons({0xB7}), {"talk 7", "button 7", "audio 8 state 2"}}});

    headset.setStates({0xD8});
    ASSERT_EQ(command->setVOIPCallActive(true), DM_RESULT_SUCCESS);
    // Releases 0xB7 and brings the link up, so the next report holds both a new talk press and a
    // link release.
    feed(events, buttons({0xA1}));
    recorder.take();
    // A VOIP call is up: the talk events end the report, the link release is not handled.
    run(events, {{"dial tone on, VOIP call", buttons({0xB7}), {"talk 7", "button 7"}}});

    ASSERT_EQ(command->setVOIPCallActive(false), DM_RESULT_SUCCESS);
    command->registerCommand(REGISTRATION_EXSIGNCM);
    feed(events, buttons({}));
    recorder.take();
    // The talk press is swallowed here, but the report is not ended: 0xB9 in the same report still
    // fires.
    run(events, {{"dial tone on, exclusive, no call", buttons({0xB7, 0xB9}), {"button 9"}}});

    command->registerCommand(REGISTRATION_SIGNON);
    // 0xB7 is still held from the last table. Without this empty report the next one would show no
    // new press.
    feed(events, buttons({}));
    recorder.take();
    // A plain sign-on ends the exclusive registration, so talk fires again although no call is up
    // and the dial tone is still on.
    run(events, {{"dial tone on, not exclusive", buttons({0xB7}), {"talk 7", "button 7"}}});
}

// With another family's host command the steps that need the base host
// command's state are skipped; the rest still fires.
TEST_F(Sterrow5Events, AnotherFamilysHostCommand)
{
    openHeadset(false);
    // 0x8A, 0x8B and 0xF8 give lines on both press and release in MakeAndBreakTable, so the empty
    // second row matters as much as the first.
    run(events, {
        {"MOC state, hook, computer speaker", buttons({0x8A, 0x8B, 0xF8}), {}},
        {"released", buttons({}), {}},
        {"battery without the extension", buttons({0x80}), {}},
        {"talk, no dial tone setting", buttons({0xB7}), {"talk 7", "button 7"}},
        {"in range and volume", buttons({0x82, 0xB1}), {"headset 1", "button 1"}},
    });
}

TEST_F(Sterrow5Events, SignOnVersionRequestIsAnsweredThroughTheReportReader)
{
    openHeadset();
    ASSERT_TRUE(device->attach());
    EXPECT_EQ(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
    // The answer comes in through the report reader some time after registerCommand has returned,
    // hence the wait. The version is then read without a wait of its own, so it must be stored no
    // later than the product id.
    EXPECT_TRUE(testsupport::waitUntil([&] { return command->getProductId() == 0x0C35; }));
    EXPECT_EQ(command->getVersionNumber(), 0x0142);
}

TEST_F(Sterrow5Events, DialToneHookAndHelpers)
{
    openHeadset();
    // Called directly, without a report, the hook still reaches the subscribed recorder.
    events->HandleMOCDialTone(true);
    EXPECT_EQ(recorder.take(), (Lines{"mocReport 1 256"}));
    const unsigned char bytes[] = {0x12, 0x34};
    // The first byte is the high one: 0x12 << 8 | 0x34 is 0x1234.
    EXPECT_EQ(make_uint16_t(bytes), 0x1234);
    EXPECT_EQ(events->setInputReport(nullptr, 0), DM_RESULT_ILLEGAL_ARGUMENT);
}

} // namespace
