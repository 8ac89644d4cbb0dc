/*
 * Drives OmbrelCommand against a simulated base and checks both directions: the reports a call
 * writes, and the values it reads out of reports the simulation holds. openBase() opens the
 * device, starts the simulation and installs the command, and has to come before anything else in
 * a test. The simulation records what reaches it, so tests clear the transfers before the call
 * they measure. Waits run on the time seam, which the fixture speeds up. Several tests make a read
 * fail or leave a usage out of the descriptor, to check that nothing is written then.
 */
#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/OmbrelDevice/OmbrelCommand.h"
#include "simdevices/OmbrelSim.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace familytest;
using simdevices::OmbrelOptions;
using simdevices::OmbrelSim;
using State = OmbrelSim::State;
namespace ts = Korvane::TimeSeam;

namespace {

using Changes = std::vector<std::string>;
// The shortest pause expected after a registration step, measured in seam time and not in real
// time.
constexpr auto kPause = std::chrono::milliseconds(400);

class OmbrelCommandOnDevice : public FamilyLayer {
protected:
    // A test may call this again with other options. The command member then points to the new
    // command, so pointers kept from before must not be used.
    void openBase(const OmbrelOptions& options = {})
    {
        open(OmbrelSim::descriptor(options), OmbrelSim::properties());
        base.start(sim, options);
        command = installCommand(new OmbrelCommand(device));
    }
    // For tests that need a signed-on base but do not look at the sign-on itself. The higher speed
    // shortens the registration pauses, and clearing the transfers leaves only the writes that
    // follow to be counted.
    void signOn()
    {
        ts::ScopedSpeed fast(100);
        ASSERT_EQ(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
        sim.clearTransfers();
    }
    // Pads the given bytes with zeros to the full 16 of a report, so {5, 0x61, 0x00} is followed
    // by 13 zeros.
    Bytes mobileReport(std::initializer_list<uint8_t> head) const
    {
        Bytes r(head);
        r.resize(16, 0);
        return r;
    }

    OmbrelSim base;
    OmbrelCommand* command = nullptr;
    // Direct input reads wait 100 ms of seam time.
    ts::ScopedSpeed fast{20};
};

TEST_F(OmbrelCommandOnDevice, RegistrationPausesAfterSignOnAndVersionRequest)
{
    openBase();
    ts::ScopedSpeed fast(20);
    // Taken from the seam's clock, so the speed-up does not shorten the measured pauses.
    const ts::TimePoint start = ts::now();
    ASSERT_EQ(command->registerCommand(REGISTRATION_EXSIGNCM), DM_RESULT_SUCCESS);
    // Two pauses of 400 ms make at least 800 ms, one after the sign-on and one after the version
    // request.
    EXPECT_GE(ts::now() - start, 2 * kPause);
    EXPECT_EQ(base.changes(), (Changes{"signon 1", "exclusive 1", "version 1", "version 0"}));
    const auto times = base.outputTimes();
    // Four changes arrive in three outputs, so one report carries two of them.
    ASSERT_EQ(times.size(), 3u);
    EXPECT_GE(times[1] - times[0], kPause);
    EXPECT_TRUE(command->isExclusive());

    EXPECT_EQ(command->registerCommand(REGISTRATION_SIGNOFF), DM_RESULT_SUCCESS);
    // The transfers were not cleared, so the list still starts with the sign-on. Signing off takes
    // back both the sign-on and the exclusive bit.
    EXPECT_EQ(base.changes(),
              (Changes{"signon 1", "exclusive 1", "version 1", "version 0", "signon 0", "exclusive 0"}));
    // Without buffers an attach cannot sign on; a detach and an unknown type write nothing.
    sim.clearTransfers();
    EXPECT_EQ(command->registerCommand(REGISTRATION_DETACH), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->registerCommand(static_cast<RegistrationType>(4)), DM_RESULT_FAIL);
    EXPECT_TRUE(sim.writes().empty());
    EXPECT_EQ(command->registerCommand(REGISTRATION_ATTACH), DM_RESULT_FAIL);
    EXPECT_FALSE(command->isExclusive());
}

TEST_F(OmbrelCommandOnDevice, MobileCallReportsByteForByte)
{
    openBase();
    // The number's terminator comes before the last two characters.
    const wchar_t cutNumber[] = {L'0', L'1', L'2', L'3', 0, L'9', L'9', 0};
    // One call with the result it must give and the mobile reports it must write. An empty list
    // means the call is refused before anything is sent.
    struct Case {
        const char* name;
        std::function<DMResult(OmbrelCommand&)> call;
        DMResult result;
        std::vector<Bytes> written;
    };
    // Three header bytes leave 13 of the 16 for the number, so twenty digits are cut after
    // "1234567890123". The length argument limits the text as well: "+4412" with 3 sends "+44".
    // The cut number is passed with 7, but its terminator at index 4 ends it at "0123". Redial
    // uses the header of a dial with no digits behind it.
    const std::vector<Case> cases = {
        {"answer", [](auto& c) { return c.AnswerMobileCall(); }, DM_RESULT_SUCCESS, {mobileReport({5, 0x61, 0x00})}},
        {"end", [](auto& c) { return c.EndMobileCall(); }, DM_RESULT_SUCCESS, {mobileReport({5, 0x61, 0x02})}},
        {"redial", [](auto& c) { return c.Redial(); }, DM_RESULT_SUCCESS, {mobileReport({5, 0x61, 0x03})}},
        {"status", [](auto& c) { return c.GetMobileCallStatus(); }, DM_RESULT_SUCCESS, {mobileReport({5, 0x5F, 0x00})}},
        {"dial", [](auto& c) { return c.MakeMobileCall(L"0123", 4); }, DM_RESULT_SUCCESS,
         {mobileReport({5, 0x61, 0x03, '0', '1', '2', '3'})}},
        {"dial fewer", [](auto& c) { return c.MakeMobileCall(L"+4412", 3); }, DM_RESULT_SUCCESS,
         {mobileReport({5, 0x61, 0x03, '+', '4', '4'})}},
        {"only the checked characters",
         [&](auto& c) { return c.MakeMobileCall(cutNumber, 7); }, DM_RESULT_SUCCESS,
         {mobileReport({5, 0x61, 0x03, '0', '1', '2', '3'})}},
        {"cut at the report size", [](auto& c) { return c.MakeMobileCall(L"12345678901234567890", 20); },
         DM_RESULT_SUCCESS,
         {{5, 0x61, 0x03, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3'}}},
        {"negative length", [](auto& c) { return c.MakeMobileCall(L"0123", -1); }, DM_RESULT_ILLEGAL_ARGUMENT, {}},
        {"invalid number", [](auto& c) { return c.MakeMobileCall(L"01;3", 4); }, DM_RESULT_ILLEGAL_ARGUMENT, {}},
        {"no number", [](auto& c) { return c.MakeMobileCall(nullptr, 0); }, DM_RESULT_ILLEGAL_ARGUMENT, {}},
        {"mute", [](auto& c) { return c.MuteMobileCall(true); }, DM_RESULT_NOT_SUPPORTED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearTransfers();
        EXPECT_EQ(c.call(*command), c.result);
        // The first check compares the bytes of the mobile reports. The second counts every write,
        // so an extra report of another kind would show.
        EXPECT_EQ(base.mobileReports(), c.written);
        EXPECT_EQ(sim.writes().size(), c.written.size());
    }
}

TEST_F(OmbrelCommandOnDevice, CallerIdIsTheOneStored)
{
    openBase();
    // Before a caller id is set the getter returns an empty string and not null.
    EXPECT_STREQ(command->getCallerId(), L"");
    command->setCallerId(L"5551234");
    EXPECT_STREQ(command->getCallerId(), L"5551234");
    IATDCommand* atd = nullptr;
    ASSERT_TRUE(command->getQuery()->query(&atd));
    // The query must lead to this same command object, seen through its IATDCommand base.
    EXPECT_EQ(atd, static_cast<IATDCommand*>(command));
}

TEST_F(OmbrelCommandOnDevice, VersionTexts)
{
    openBase();
    base.setVersions({.base = 0x0102, .remote = 0xFFFF, .bluetooth = 0x01020A0B, .tuning = 0x3141, .six = 0x012A});
    struct Case {
        VersionType type;
        const wchar_t* text;
    };
    // Most numbers are shown in hex, split into their bytes: 0x0102 gives "1.2" and 0x012A gives
    // "1.2a". 0xFFFF stands for no version and gives "0". The tuning value is read as two
    // characters, low byte first: 0x3141 is 0x41 'A', then 0x31 '1'.
    const Case cases[] = {
        {VERSION_TYPE_USB, L"215"},       {VERSION_TYPE_BASE, L"1.2"},  {VERSION_TYPE_REMOTE, L"0"},
        {VERSION_TYPE_BLUETOOTH, L"01.02.0a, 0b"}, {VERSION_TYPE_TUNING, L"A1"},
        {static_cast<VersionType>(6), L"1.2a"},
    };
    for (const Case& c : cases) {
        wchar_t text[16];
        EXPECT_EQ(command->getVersion(c.type, text, 16), DM_RESULT_SUCCESS) << c.type;
        EXPECT_STREQ(text, c.text);
    }
    // The same two types with the other kind of value: a remote that has a version, and a tuning
    // without one.
    base.setVersions({.remote = 0x1A2B, .tuning = 0xFFFF});
    wchar_t text[16];
    ASSERT_EQ(command->getVersion(VERSION_TYPE_REMOTE, text, 16), DM_RESULT_SUCCESS);
    EXPECT_STREQ(text, L"1a.2b");
    ASSERT_EQ(command->getVersion(VERSION_TYPE_TUNING, text, 16), DM_RESULT_SUCCESS);
    EXPECT_STREQ(text, L"0");
    // Type 6 is still answered above, and 7 is the first number past it.
    EXPECT_EQ(command->getVersion(static_cast<VersionType>(7), text, 16), DM_RESULT_NOT_SUPPORTED);
}

TEST_F(OmbrelCommandOnDevice, VersionTextIsAlwaysTerminated)
{
    openBase();
    base.setVersions({.base = 0x0102});
    // "1.2" needs four characters with its terminator.
    wchar_t exact[3] = {L'x', L'x', L'x'};
    // A buffer one character too short is refused and left untouched, not filled with a cut text.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, exact, 3), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::wstring(exact, 3), L"xxx");
    wchar_t room[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, room, 4), DM_RESULT_SUCCESS);
    EXPECT_STREQ(room, L"1.2");
    // "215" has three characters too, so it needs the same four places.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, exact, 3), DM_RESULT_BUFFER_TOO_SMALL);
}

TEST_F(OmbrelCommandOnDevice, DSPValueGetters)
{
    openBase();
    // Sets all four feature bits, since each of these getters first needs its own.
    command->setFeatureSupported(0x0F);
    testsupport::LogCapture log;
    TWAPeriod period = TWA_PERIOD_UNKNOWN;
    struct Case {
        uint8_t dsp;
        DMResult result;
        TWAPeriod period;
    };
    // The period is read from bit 4 upwards: 0x4B holds 4, eight hours, and 0x1B holds 1, two
    // hours. 0x5B holds 5, which is no known period: the call fails and logs the value, yet still
    // sets the result to eight hours.
    for (const Case& c : {Case{0x5B, DM_RESULT_FAIL, TWA_PERIOD_EIGHT_HOURS}, Case{0x4B, DM_RESULT_SUCCESS, TWA_PERIOD_EIGHT_HOURS},
                          Case{0x0F, DM_RESULT_SUCCESS, TWA_PERIOD_UNKNOWN}, Case{0x1B, DM_RESULT_SUCCESS, TWA_PERIOD_TWO_HOURS}}) {
        SCOPED_TRACE(c.dsp);
        base.set({.dsp = c.dsp});
        // Reset for each row, so an expected period can only come from this call.
        period = TWA_PERIOD_UNKNOWN;
        EXPECT_EQ(command->getTWAPeriod(period), c.result);
        EXPECT_EQ(period, c.period);
    }
    EXPECT_TRUE(log.contains("Unsupported value: 5 for TWA period received from device"));

    // 0x0B is binary 1011. Bit 0 is anti-startle and bit 1 is G616, both on, and bits 2 and 3 hold
    // 2, the limit of eighty.
    base.set({.dsp = 0x0B});
    bool flag = false;
    AudioLimit limit = AUDIO_LIMIT_OFF;
    EXPECT_EQ(command->getAntiStartleEnabled(flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag);
    EXPECT_EQ(command->getG616Enabled(flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag);
    EXPECT_EQ(command->getAudioLimit(limit), DM_RESULT_SUCCESS);
    EXPECT_EQ(limit, AUDIO_LIMIT_EIGHTY);

    // Without the feature bit, or without the DSP value, the getters answer 5.
    command->setFeatureSupported(0x07);
    period = TWA_PERIOD_TWO_HOURS;
    EXPECT_EQ(command->getTWAPeriod(period), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(period, TWA_PERIOD_EIGHT_HOURS);
    // Opens a base whose descriptor has no DSP value. The feature bits have to be set again
    // because this is a new command.
    openBase({.dspValue = false});
    command->setFeatureSupported(0x0F);
    flag = true;
    EXPECT_EQ(command->getAntiStartleEnabled(flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(flag);
}

TEST_F(OmbrelCommandOnDevice, DSPValueSetters)
{
    openBase();
    struct Case {
        const char* name;
        uint8_t before;
        std::function<DMResult(OmbrelCommand&)> set;
        uint8_t after;
    };
    // Each setter may change only its own bits. The limit of eighty puts 2 into bits 2 and 3,
    // turning 0x3F into 0x3B. The period of two hours puts 1 into the upper half, turning 0xFF
    // into 0x1F.
    const std::vector<Case> cases = {
        {"audio limit", 0x3F, [](auto& c) { return c.setAudioLimit(AUDIO_LIMIT_EIGHTY); }, 0x3B},
        {"TWA period clears bit 7", 0xFF, [](auto& c) { return c.setTWAPeriod(TWA_PERIOD_TWO_HOURS); }, 0x1F},
        {"anti-startle on", 0x40, [](auto& c) { return c.setAntiStartleEnabled(true); }, 0x41},
        {"anti-startle off", 0xFF, [](auto& c) { return c.setAntiStartleEnabled(false); }, 0xFE},
        {"G616 off", 0xFF, [](auto& c) { return c.setG616Enabled(false); }, 0xFD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The audio and hold values share the report with the DSP value. They start out non-zero
        // so that a setter which failed to carry them over would be noticed.
        base.set({.audio = 2, .dsp = c.before, .held = {0x22}});
        sim.clearTransfers();
        ASSERT_EQ(c.set(*command), DM_RESULT_SUCCESS);
        EXPECT_EQ(base.written(), (State{.audio = 2, .dsp = c.after, .held = {0x22}}));
    }
    sim.clearTransfers();
    // Without the current values the setter cannot fill in the rest of the report, so a failed
    // read must end the call before it writes.
    sim.failNext(1, io::kNotResponding, SimTransferFilter::FeatureRead);
    EXPECT_NE(command->setG616Enabled(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(sim.writes().empty());
}

TEST_F(OmbrelCommandOnDevice, FeatureSupport)
{
    openBase();
    // A plain base command on the same device, as the yardstick for features that the Ombrel
    // command does not decide itself.
    BaseHostCommand plain(device);
    // The masks cover no bit, a mix and all bits. 0x5 turns on anti-startle and audio limiting and
    // leaves G616 and the TWA period off.
    for (uint32_t mask : {0x0u, 0x5u, 0xFu}) {
        command->setFeatureSupported(mask);
        EXPECT_EQ(command->isSupported(FEATURE_TYPE_ANTI_STARTLE), (mask & 1) != 0);
        EXPECT_EQ(command->isSupported(FEATURE_TYPE_G616), (mask & 2) != 0);
        EXPECT_EQ(command->isSupported(FEATURE_TYPE_AUDIO_LIMITING), (mask & 4) != 0);
        EXPECT_EQ(command->isSupported(FEATURE_TYPE_TWA_PERIOD), (mask & 8) != 0);
        EXPECT_FALSE(command->isSupported(FEATURE_TYPE_DONGLE));
        for (FeatureType f : {FEATURE_TYPE_DFU, FEATURE_TYPE_BATTERY_LEVEL, FEATURE_TYPE_HEADSET_CONFERENCE_MODE})
            EXPECT_TRUE(command->isSupported(f)) << f;
        for (FeatureType f : {FEATURE_TYPE_AUTO_ANSWER, FEATURE_TYPE_CORDED, FEATURE_TYPE_MAKE_CALL, FEATURE_TYPE_WEARABLE})
            EXPECT_EQ(command->isSupported(f), plain.isSupported(f)) << f;
    }
}

TEST_F(OmbrelCommandOnDevice, AudioStateAndLines)
{
    openBase();
    signOn();
    // Starts with a state that no row expects, so the first row cannot pass on a result left
    // unset.
    AudioState state = AUDIO_STATE_STEREOON;
    // 2 reads as on and 0 as off. The value 1 between them is no known state, so the call fails
    // and the result becomes unknown.
    for (auto [value, expected, result] : {std::tuple{2, AUDIO_STATE_MONOON, DM_RESULT_SUCCESS},
                                           std::tuple{0, AUDIO_STATE_MONOOFF, DM_RESULT_SUCCESS},
                                           std::tuple{1, AUDIO_STATE_UNKNOWN, DM_RESULT_FAIL}}) {
        base.set({.audio = static_cast<uint8_t>(value)});
        EXPECT_EQ(command->getAudioState(state), result) << value;
        EXPECT_EQ(state, expected);
    }
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_STEREOON), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setActiveLink(LINE_TYPE_PSTN, true), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setActiveLink(LINE_TYPE_MOBILE, true), DM_RESULT_SUCCESS);
    // VoIP has no bit of its own here: switching its link off is the "audio 0" in the list below.
    // The refused calls around it add no entry.
    EXPECT_EQ(command->setActiveLink(LINE_TYPE_VOIP, false), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setActiveLink(static_cast<LineType>(3), true), DM_RESULT_FAIL);
    EXPECT_EQ(command->setHeadsetMute(true), DM_RESULT_SUCCESS);
    // The sign-on bits travel with every write of the report.
    EXPECT_EQ(base.changes(), (Changes{"signon 1", "exclusive 1", "audio 1", "pstn 1", "mobile 1", "audio 0", "mute 1"}));

    base.setButtons({0xD4, 0x34, 0xC6, 0xD6});
    bool flag = false;
    const std::pair<LineType, bool> active[] = {{LINE_TYPE_PSTN, false}, {LINE_TYPE_VOIP, true}, {LINE_TYPE_MOBILE, false}};
    for (auto [line, expected] : active) {
        EXPECT_EQ(command->isLineActive(line, flag), DM_RESULT_SUCCESS);
        EXPECT_EQ(flag, expected) << line;
    }
    EXPECT_EQ(command->isLineConnected(LINE_TYPE_MOBILE, flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag);
    flag = false;
    // Only the mobile line has a connection state to read. For the PSTN line the call is refused.
    EXPECT_EQ(command->isLineConnected(LINE_TYPE_PSTN, flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(flag);
    AudioLocation location = AUDIO_LOCATION_HEADSET;
    EXPECT_EQ(command->getAudioLocation(location), DM_RESULT_SUCCESS);
    EXPECT_EQ(location, AUDIO_LOCATION_HANDSET);
    EXPECT_EQ(command->getDECTMode(flag), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag);
    // One value on each side of the valid lines. These calls answer with an illegal argument,
    // whereas setActiveLink above answers the same 3 with a plain failure.
    for (auto bad : {static_cast<LineType>(3), static_cast<LineType>(-1)}) {
        EXPECT_EQ(command->isLineActive(bad, flag), DM_RESULT_ILLEGAL_ARGUMENT);
        EXPECT_EQ(command->isLineConnected(bad, flag), DM_RESULT_ILLEGAL_ARGUMENT);
        EXPECT_EQ(command->hold(bad, true), DM_RESULT_ILLEGAL_ARGUMENT);
        EXPECT_EQ(command->getHoldState(bad, flag), DM_RESULT_ILLEGAL_ARGUMENT);
    }
}

TEST_F(OmbrelCommandOnDevice, HoldReadsBeforeItWrites)
{
    openBase();
    base.set({.audio = 2, .dsp = 0x11});
    ASSERT_EQ(command->hold(LINE_TYPE_MOBILE, true), DM_RESULT_SUCCESS);
    // The audio and DSP values set beforehand must come back unchanged in the written report, with
    // only the hold entry new.
    EXPECT_EQ(base.written(), (State{.audio = 2, .dsp = 0x11, .held = {0x24}}));
    bool held = false;
    base.set({.held = {0x23}});
    EXPECT_EQ(command->getHoldState(LINE_TYPE_PSTN, held), DM_RESULT_SUCCESS);
    EXPECT_TRUE(held);
    EXPECT_EQ(command->getHoldState(LINE_TYPE_VOIP, held), DM_RESULT_SUCCESS);
    EXPECT_FALSE(held);
    sim.clearTransfers();
    // As with the DSP setters, a failed read must stop the write, or the other values in the
    // report would be lost.
    sim.failNext(1, io::kNotResponding, SimTransferFilter::FeatureRead);
    EXPECT_NE(command->hold(LINE_TYPE_VOIP, true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(sim.writes().empty());
}

TEST_F(OmbrelCommandOnDevice, MissingUsages)
{
    // This descriptor lacks the handset and headset mute usages. The missing handset gives "not
    // supported" and leaves the caller's value alone, while the missing mute makes its setter fail
    // without writing.
    openBase({.handset = false, .headsetMute = false});
    signOn();
    AudioLocation location = AUDIO_LOCATION_HANDSET;
    EXPECT_EQ(command->getAudioLocation(location), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(location, AUDIO_LOCATION_HANDSET);
    EXPECT_EQ(command->setHeadsetMute(true), DM_RESULT_FAIL);
    EXPECT_TRUE(sim.writes().empty());
}

} // namespace
