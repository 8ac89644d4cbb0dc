// The Tolva event decoder over the simulated base: answers decoded by report
// id, the version report, make and break of the button report, the
// device-state snapshot, and devices it cannot fully decode.
#include "TolvaHandlersFixture.h"

#include "support/LogCapture.h"

namespace {

using tolvatest::Bytes;
using tolvatest::Lines;
using tolvatest::TolvaHandlers;

// Input report 3 with an answer code and payload, at the base's report length.
Bytes answer(const sim::TolvaBase& base, uint8_t code, const Bytes& payload)
{
    // The payload starts at byte 3, after the report id, the code and one more byte: code 0x16
    // with 01 0F 00 00 gives 03 16 00 01 0F 00 00, then padding.
    return base.requestAnswer(code, payload);
}

TEST_F(TolvaHandlers, AnswersDecodedByReportId)
{
    // A payload of 00 FF stands for "no password". Such an answer still fires both events, but it
    // also makes the decoder write 0 to feature 0x66, which an answer with a real password must
    // not do.
    Bytes noPassword = answer(*base, 0x11, {0x00, 0xFF});
    ASSERT_EQ(feed(noPassword), DM_RESULT_SUCCESS);
    EXPECT_EQ(featureWrites(0x66), std::vector<uint32_t>{0}) << "no password set on the base";
    EXPECT_EQ(take(), (Lines{"base 2", "tolva 19"}));
    // The 7 is a marker: get_Password must leave the buffer untouched when the password is empty.
    uint8_t password[30] = {7};
    recorder.tolva.get_Password(password, 30);
    EXPECT_EQ(password[0], 7) << "empty password";
    Bytes report(noPassword.size(), 0);
    // Asks for up to 64 bytes, but the copy ends at the length of the stored report, so a buffer
    // of that length is enough.
    recorder.tolva.get_Report(report.data(), 64);
    EXPECT_EQ(report, noPassword);

    clear();
    ASSERT_EQ(feed(answer(*base, 0x11, {'a', 'b', 'c'})), DM_RESULT_SUCCESS);
    EXPECT_TRUE(base->device().writes().empty());
    EXPECT_EQ(take(), (Lines{"base 2", "tolva 19"}));
    recorder.tolva.get_Password(password, 30);
    // The explicit length of 4 makes the comparison include the zero byte after "abc".
    EXPECT_EQ(std::string(password, password + 4), std::string("abc\0", 4));
    EXPECT_EQ(std::string(recorder.base.password, recorder.base.password + 3), "abc");

    ASSERT_EQ(feed(answer(*base, 0x16, {0x01, 0x0F, 0x00, 0x00})), DM_RESULT_SUCCESS);
    EXPECT_EQ(take(), (Lines{"tolva 18", "base 1"}));
    // The four payload bytes are read lowest first: 01 0F 00 00 becomes 0x00000F01.
    EXPECT_EQ(recorder.tolva.get_FeatureLock(), 0x0F01u);
    uint32_t mask = 0;
    // The base event carries the lock as a list of separate words; joined with OR they must give
    // the same mask as the Tolva event.
    for (FeatureLock word : recorder.base.featureLocks)
        mask |= word;
    EXPECT_EQ(mask, 0x0F01u);

    // Four reports are fed before one take, so the order of the lines is checked too. In a report
    // with id 7 the second byte selects the state (0x17 gives 2, 0x2A gives 16) and the third byte
    // is its value.
    ASSERT_EQ(feed(answer(*base, 0x20, {9})), DM_RESULT_SUCCESS);
    ASSERT_EQ(feed({0x05, 0x00}), DM_RESULT_SUCCESS);
    ASSERT_EQ(feed({0x07, 0x17, 0x01}), DM_RESULT_SUCCESS);
    ASSERT_EQ(feed({0x07, 0x2A, 0x00}), DM_RESULT_SUCCESS);
    EXPECT_EQ(take(), (Lines{"tolva 23", "tolva 22", "mocReport 1 2", "mocReport 0 16"}));
}

// Reports too short for the bytes their kind needs are ignored, and a report
// decoded by id leaves the button state as it was.
TEST_F(TolvaHandlers, ShortAndUnknownAnswersAreConsumedQuietly)
{
    // Leaves 0x60 held, so the repeated button report at the end can show whether anything in
    // between reset the remembered state.
    ASSERT_EQ(feed(base->buttonReport({0x60})), DM_RESULT_SUCCESS);
    EXPECT_EQ(take(), (Lines{"tolva 1"}));
    for (const Bytes& r : {Bytes{0x03}, Bytes{0x03, 0x16, 0x00, 0x01}, Bytes{0x03, 0x11, 0x00, 0x00},
                           Bytes{0x07, 0x17}, Bytes{0x03, 0x42, 0x00}})
        EXPECT_EQ(feed(r), DM_RESULT_SUCCESS);
    EXPECT_EQ(feed(base->buttonReport({0x60})), DM_RESULT_SUCCESS);
    EXPECT_EQ(take(), Lines{}) << "the held button makes no second press";
    EXPECT_TRUE(base->device().writes().empty());
}

// Each answer at the least length that holds the bytes it reads is decoded;
// one byte shorter it is consumed unread.
TEST_F(TolvaHandlers, AnswersAtTheirLeastLength)
{
    // Each report is written out byte by byte rather than built by answer(), which would pad it to
    // full length and hide the limit under test.
    struct Case {
        const char* name;
        Bytes report;
        Lines lines;
    };
    // The least lengths follow from the last byte read: a password answer needs 5 bytes to hold
    // its 00 FF marker, a feature lock 3 + 4 = 7, a MOC state 3, and an answer that is passed on
    // just the 2 up to its code.
    const Case cases[] = {
        {"password answer", {0x03, 0x11, 0x00, 0x00, 0xFF}, {"base 2", "tolva 19"}},
        {"password answer, one short", {0x03, 0x11, 0x00, 0x00}, {}},
        {"answer passed on", {0x03, 0x20}, {"tolva 23"}},
        {"answer without its code", {0x03}, {}},
        {"MOC state", {0x07, 0x17, 0x01}, {"mocReport 1 2"}},
        {"MOC state, one short", {0x07, 0x17}, {}},
        {"feature lock, one short", {0x03, 0x16, 0x00, 0x01, 0x0F, 0x00}, {}},
        {"feature lock", {0x03, 0x16, 0x00, 0x01, 0x0F, 0x00, 0x00}, {"tolva 18", "base 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(c.report), DM_RESULT_SUCCESS);
        EXPECT_EQ(take(), c.lines);
    }
    // The recorder keeps the latest Tolva event, so this check relies on the full feature lock
    // being the last case in the table.
    EXPECT_EQ(recorder.tolva.get_FeatureLock(), 0x0F01u);
}

TEST_F(TolvaHandlers, VersionReportGoesToTheEventAndTheCommand)
{
    // Each version word holds the major number in its high byte and the minor in its low byte,
    // both shown in hex without leading zeros: 0x0112 reads 1.12 and 0x020A reads 2.a. The low
    // byte of 0x0305 is the headset type, 5.
    ASSERT_EQ(feed(base->versionReport({.base = 0x0112, .headset = 0x020A, .processor = 0x0001,
                                        .typeAndFeatures = 0x0305})),
              DM_RESULT_SUCCESS);
    EXPECT_EQ(take(), (Lines{"version 5"}));
    wchar_t text[8] = {};
    recorder.version.get_BaseVersion(text, 7);
    EXPECT_STREQ(text, L"1.12");
    // The accessors copy characters without a terminator, so the buffer must be zeroed between
    // uses; otherwise "2.a" over "1.12" would read "2.a2".
    std::fill(std::begin(text), std::end(text), L'\0');
    recorder.version.get_HeadsetVersion(text, 7);
    EXPECT_STREQ(text, L"2.a");
    // The same report must also have updated the host command, which now answers for the version,
    // headset type and features without being set by the test.
    ASSERT_EQ(tolva->getVersion(VERSION_TYPE_BASE, text, 8), DM_RESULT_SUCCESS);
    EXPECT_STREQ(text, L"1.12");
    HeadsetType type{};
    tolva->getHeadsetType(type);
    EXPECT_EQ(type, 5);
    EXPECT_TRUE(tolva->isSupported(FEATURE_TYPE_G616));
    EXPECT_FALSE(tolva->isSupported(FEATURE_TYPE_AUDIO_LIMITING));
}

// A button report lists all usages currently set, and the decoder fires on the difference from the
// report before. The steps therefore depend on each other: moving, adding or removing one changes
// what the next step must expect.
TEST_F(TolvaHandlers, MakeAndBreakOfTheButtonReport)
{
    base->setFeature(0x80, 3);   // battery
    base->setFeature(0x90, 0x11); // call-mute word
    base->setFeature(0x17, 1);   // MOC hook: state bit 2
    base->setFeature(0xD6, 1);   // DECT mode
    // One report and the lines it must cause, given what the step before left pressed. In {0x60,
    // 0x67} only 0x67 is new, so only "tolva 8" is heard. Going from {0xD3, 0xD1} to {0xD4} gives
    // the new press first (12), then the releases of 0xD1 (10) and 0xD3 (13). Some releases are
    // silent, as for 0x60, while 0x80 and 0x90 report their feature's value again on release.
    struct Step {
        std::set<uint16_t> pressed;
        Lines lines;
    } steps[] = {
        {{0x82}, {"headset 1 path"}},
        {{}, {"headset 2 path"}},
        {{0xD0}, {"headset 4"}},
        {{}, {"headset 3"}},
        {{0x8B}, {"mocHook 1 2"}},
        {{}, {"mocState 1 2"}},
        {{0x60}, {"tolva 1"}},
        {{0x60}, {}},
        {{0x60, 0x67}, {"tolva 8"}},
        {{}, {}},
        {{0xD1}, {"tolva 9"}},
        {{0xD3, 0xD1}, {"tolva 11"}},
        {{0xD4}, {"tolva 12", "tolva 10", "tolva 13"}},
        {{}, {"tolva 14"}},
        {{0xD5, 0xD6}, {"tolva 16", "tolva 20"}},
        {{}, {"tolva 17"}},
        {{0x80, 0x90}, {"battery 3", "callMute 17"}},
        {{0x90}, {"battery 3"}},
        {{}, {"callMute 17"}},
        {{0xA1}, {"audio 8 state 1"}},
        {{}, {"audio 8 state 2"}},
        {{0xB3, 0xB6, 0xB7}, {"button 3", "flash 3", "button 6", "smart 6", "talk 7", "button 7"}},
        {{}, {}},
        {{0xF9}, {"mocReport 1 128", "sense 1 2"}},
        {{}, {"mocReport 0 128", "sense 0 2"}},
        {{0xF8}, {"mocReport 0 64", "sense 0 1"}},
        {{}, {}},
        {{0x9C}, {"mute 5 unmuted", "button 5 unmuted"}},
        {{0xA2}, {"button 0", "mute 5 unmuted", "button 5 unmuted"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::PrintToString(s.pressed));
        // A failed feed ends the test at once, since the remembered button state would no longer
        // match the later steps.
        ASSERT_EQ(feed(base->buttonReport(s.pressed)), DM_RESULT_SUCCESS);
        EXPECT_EQ(take(), s.lines);
    }
}

// The mute report unmutes the computer's microphone only while the audio is on
// and the headset is not muted; its release takes the same step.
TEST_F(TolvaHandlers, MuteReportUnmutesTheComputersMicrophoneOnlyWhileTheAudioIsOn)
{
    using Korvane::Platform::AudioScope;
    using Korvane::Platform::kAudioMasterElement;
    // audioOn and headsetMuted are what the base's features answer; microphoneMute is the mute
    // value expected on the computer's side afterwards, 0 meaning the decoder unmuted it.
    struct Case {
        const char* name;
        uint32_t audioOn;
        uint32_t headsetMuted;
        uint32_t microphoneMute;
        Lines lines;
    };
    const Case cases[] = {
        {"audio on", 1, 0, 0, {"mute 5 unmuted", "button 5 unmuted"}},
        {"audio off", 0, 0, 1, {"mute 5 unmuted", "button 5 unmuted"}},
        {"audio on, headset muted", 1, 1, 1, {"mute 5 muted", "button 5 muted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base->setFeature(0xA1, c.audioOn);
        base->setFeature(0xB5, c.headsetMuted);
        // The press and then the release, each expected to have the same effect. Ending on the
        // empty set also leaves the usage released for the next case.
        for (const std::set<uint16_t>& pressed : {std::set<uint16_t>{0x9C}, std::set<uint16_t>{}}) {
            // Mutes the microphone again before every report, so a 0 afterwards can only come from
            // the report just fed and not from the press before it.
            audio->setMute(baseAudio, AudioScope::Input, kAudioMasterElement, 1);
            ASSERT_EQ(feed(base->buttonReport(pressed)), DM_RESULT_SUCCESS);
            EXPECT_EQ(take(), c.lines);
            EXPECT_EQ(audio->muteOf(baseAudio, AudioScope::Input, kAudioMasterElement), c.microphoneMute);
        }
    }
}

TEST_F(TolvaHandlers, VolumeStepsTheSystemMixerOncePerPress)
{
    audio->clearWrites();
    ASSERT_EQ(feed(base->buttonReport({0xB1})), DM_RESULT_SUCCESS);
    EXPECT_EQ(take(), (Lines{"button 1"}));
    // One step may take more than one write to the mixer, so the test keeps the count after the
    // press and compares against it instead of expecting a fixed number.
    size_t afterPress = audio->writes().size();
    EXPECT_GT(afterPress, 0u);
    feed(base->buttonReport({0xB1}));
    feed(base->buttonReport({}));
    EXPECT_EQ(audio->writes().size(), afterPress) << "held or released: no step";
    feed(base->buttonReport({0xB2}));
    EXPECT_GT(audio->writes().size(), afterPress);
    // Taken only now, so it also proves that the held report and the release of 0xB1 fired no
    // event.
    EXPECT_EQ(take(), (Lines{"button 2"}));
}

TEST_F(TolvaHandlers, DeviceStateSnapshot)
{
    // The snapshot draws on several sources: versions kept by the command, feature values on the
    // base, and the usages in the button report itself. Each is given a value that can be told
    // apart in the config event.
    tolva->setBaseVersion(L"1.12");
    tolva->setHeadsetVersion(L"2.3");
    base->setFeature(0x80, 2);
    base->setFeature(0x90, 5);
    base->setFeature(0xD6, 1);
    tolva->getDeviceState();
    // Drops the report that made the request, so the single output report counted below is the one
    // that withdraws it.
    clear();
    ASSERT_EQ(feed(base->buttonReport({0x89, 0x82, 0xA1, 0xD3, 0xD1})), DM_RESULT_SUCCESS);
    Lines lines = take();
    // The other usages in this report fire their own events as well, so only the number of
    // "config" lines is checked, not the whole list.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "config"), 1);
    auto reports = outputBits();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].count(0x89)) << "the request is withdrawn";

    const DeviceConfigEventArgs& c = recorder.config;
    wchar_t text[8] = {};
    c.get_BaseVersion(text, 7);
    EXPECT_STREQ(text, L"1.12");
    EXPECT_EQ(c.get_BatteryLevel(), BATTERY_LEVEL_MEDIUM);
    EXPECT_EQ(c.get_MuteState(), 5);
    // The dock, audio and PSTN states come from usages set in this report, while in range and VOIP
    // down are the answers when their usages are absent. Battery, mute state and DECT mode follow
    // the features set above.
    EXPECT_EQ(c.get_DockState(), HEADSET_STATE_DOCKED);
    EXPECT_EQ(c.get_RangeState(), HEADSET_STATE_IN_RANGE);
    EXPECT_EQ(c.get_HeadsetCount(), 0);
    EXPECT_EQ(c.get_AudioBandwidth(), AUDIO_BANDWIDTH_NARROW_BAND);
    EXPECT_EQ(c.get_AudioState(), LINK_STATE_UP);
    EXPECT_EQ(c.get_VOIPState(), LINK_STATE_DOWN);
    EXPECT_EQ(c.get_PSTNState(), LINK_STATE_UP);
    EXPECT_EQ(c.get_LineState(), PSTN_LINE_STATE_RINGING);
    EXPECT_TRUE(c.get_DECTMode());
}

// Without a host command only the reports decoded by id give events; a
// device without vendor buttons gives none at all.
TEST_F(TolvaHandlers, DevicesItCannotFullyDecode)
{
    HIDAL_Device* again = hidal_open(pathOf(base->device()).c_str());
    ASSERT_NE(again, nullptr);
    ::Device* bare = newDeviceOnHandle(again);
    ASSERT_EQ(bare->setDeviceAttributes(new ::DeviceAttributes(again)), DM_RESULT_SUCCESS);
    {
        // The decoder lives in an inner scope so that it is disposed of before its device is
        // released; the other hand-made decoders here follow the same order.
        std::unique_ptr<TolvaEvent, IDisposableDeleter> lone(new TolvaEvent(bare));
        tolvatest::DecoderRecorder seen;
        seen.subscribe(*lone);
        Bytes press = base->buttonReport({0x60, 0x82});
        // One payload byte is enough because answer() pads the report to the base's full length,
        // which covers the seven bytes a feature lock needs.
        Bytes lock = answer(*base, 0x16, {0x01});
        lone->setInputReport(press.data(), static_cast<int32_t>(press.size()));
        lone->setInputReport(lock.data(), static_cast<int32_t>(lock.size()));
        // The button report came first and left no line; only the lock, recognised by its report
        // id, was decoded.
        EXPECT_EQ(seen.take(), (Lines{"tolva 18", "base 1"}));
    }
    bare->Release();

    auto other = plug(hidaltest::vendorDescriptor(), {.productId = 0x0412});
    HIDAL_Device* plain = hidal_open(pathOf(other).c_str());
    ASSERT_NE(plain, nullptr);
    ::Device* noButtons = newDeviceOnHandle(plain);
    ASSERT_EQ(noButtons->setDeviceAttributes(new ::DeviceAttributes(plain)), DM_RESULT_SUCCESS);
    {
        std::unique_ptr<TolvaEvent, IDisposableDeleter> lone(new TolvaEvent(noButtons));
        tolvatest::DecoderRecorder seen;
        seen.subscribe(*lone);
        // These kinds of report do give events on a Tolva base without a host command, so the
        // empty list shows that missing vendor buttons stop decoding before the report id is
        // looked at.
        for (const Bytes& r : {Bytes{0x05, 0}, Bytes{0x07, 0x17, 1}, answer(*base, 0x16, {1})})
            lone->setInputReport(r.data(), static_cast<int32_t>(r.size()));
        EXPECT_EQ(seen.take(), Lines{});
    }
    noButtons->Release();
}

// Under a host command without the Tolva interfaces the steps that need
// them fire nothing; the others still do.
TEST_F(TolvaHandlers, StepsNeedTheirInterfaceOnTheHostCommand)
{
    HIDAL_Device* again = hidal_open(pathOf(base->device()).c_str());
    ASSERT_NE(again, nullptr);
    ::Device* bare = newDeviceOnHandle(again);
    ASSERT_EQ(bare->setDeviceAttributes(new ::DeviceAttributes(again)), DM_RESULT_SUCCESS);
    // The shared pointer needs the disposing deleter, because the host command is released through
    // its interface and not with a plain delete.
    bare->setHostCommand(std::shared_ptr<IHostCommandDisposable>(tolvatest::registered(L"SterrowCommand").hostCommand(bare),
                                                                 IDisposableDeleter{}));
    // Gives the feature behind 0xF8 a value of 1, so that the silence expected below is not due to
    // an empty feature.
    base->setFeature(0xF8, 1);
    {
        std::unique_ptr<TolvaEvent, IDisposableDeleter> lone(new TolvaEvent(bare));
        tolvatest::DecoderRecorder seen;
        seen.subscribe(*lone);
        // Of the nine usages pressed only 0x60 and 0xB7 are heard. Others, such as 0x80, 0x90 and
        // 0xD6, give battery, call-mute and DECT events under a Tolva command but must stay silent
        // here, on release too.
        struct Step {
            std::set<uint16_t> pressed;
            Lines lines;
        } steps[] = {
            {{0x60, 0x80, 0x81, 0x89, 0x8A, 0x90, 0xB7, 0xD6, 0xF8}, {"tolva 1", "talk 7", "button 7"}},
            {{}, {}},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(testing::PrintToString(s.pressed));
            Bytes report = base->buttonReport(s.pressed);
            EXPECT_EQ(lone->setInputReport(report.data(), static_cast<int32_t>(report.size())), DM_RESULT_SUCCESS);
            EXPECT_EQ(seen.take(), s.lines);
        }
    }
    bare->Release();
}

TEST_F(TolvaHandlers, MOCDialToneHooksOnlyAnExclusiveIdleCommandWithDialTone)
{
    base->setFeature(0xD8, 1);
    // Signs the command on early, and clear() then drops the reports this causes. Otherwise they
    // would be counted with the two reports of the hook pulse further down.
    tolva->setRing(false);
    clear();
    events->HandleMOCDialTone(true);
    EXPECT_TRUE(base->device().writes().empty()) << "not exclusive";

    // Registering as call manager is what makes the command exclusive; the same call that did
    // nothing above now goes through.
    tolva->registerCommand(REGISTRATION_CALLMANAGER);
    events->HandleMOCDialTone(true);
    EXPECT_EQ(featureWrites(0x17), std::vector<uint32_t>{1});
    // One report sets the pulse bit and the next one clears it.
    EXPECT_EQ(outputBits().size(), 2u) << "the hook switch pulse";
    EXPECT_EQ(take(), (Lines{"mocReport 1 256"}));

    clear();
    // From here one condition is missing at a time: first a VOIP call is active while the dial
    // tone is still on, then the call has ended but the tone is off. The tone is switched off
    // before the call ends, so the command is never idle with a dial tone.
    tolva->setVOIPCallActive(true);
    events->HandleMOCDialTone(false);
    base->setFeature(0xD8, 0);
    tolva->setVOIPCallActive(false);
    events->HandleMOCDialTone(false);
    EXPECT_TRUE(featureWrites(0x17).empty());
    EXPECT_EQ(take(), Lines{});
}

TEST(TolvaEventRecords, PasswordReportAndTextAccessors)
{
    // The records are built by hand here and need no simulated base. The bytes carry the
    // empty-password marker 00 FF at positions 3 and 4, and 0x41 behind it to show where a copy
    // stops.
    Bytes report(33, 0);
    report[0] = 0x03;
    report[1] = 0x11;
    report[3] = 0x00;
    report[4] = 0xFF;
    report[5] = 0x41;
    uint8_t out[40];
    // 0xEE occurs nowhere in the report, so any byte still holding it was not written.
    std::fill(std::begin(out), std::end(out), 0xEE);
    TolvaBaseEventArgs none(TOLVA_BASE_EVENT_PASSWORD, report.data(), 33);
    none.get_Password(out, 40);
    EXPECT_EQ(out[0], 0xEE);
    none.get_Report(out, 40);
    EXPECT_TRUE(std::equal(report.begin(), report.end(), out));
    EXPECT_EQ(out[33], 0xEE) << "no more than the report";

    // The same bytes under another event type: the marker means nothing here, so get_Password
    // copies it as plain data. From byte 3 a report of 33 bytes leaves 33 - 3 = 30, hence out[29]
    // is written and out[30] is not.
    TolvaBaseEventArgs passedOn(TOLVA_BASE_EVENT_ANSWER_20, report.data(), 33);
    std::fill(std::begin(out), std::end(out), 0xEE);
    passedOn.get_Password(out, 40);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[29], 0x00);
    EXPECT_EQ(out[30], 0xEE) << "thirty bytes";

    // A short report holds a shorter password; negative sizes copy nothing.
    TolvaBaseEventArgs shortOne(TOLVA_BASE_EVENT_ANSWER_20, report.data(), 6);
    std::fill(std::begin(out), std::end(out), 0xEE);
    shortOne.get_Password(out, 40);
    // Six bytes of report leave 6 - 3 = 3 to copy: 00, FF and 41.
    EXPECT_EQ(out[2], 0x41);
    EXPECT_EQ(out[3], 0xEE);
    std::fill(std::begin(out), std::end(out), 0xEE);
    passedOn.get_Password(out, -1);
    passedOn.get_Report(out, -5);
    passedOn.get_Report(out, 0);
    // An event built without a report has nothing to copy, even for a positive size.
    TolvaBaseEventArgs(TOLVA_BASE_EVENT_REPORT_5).get_Report(out, 40);
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](uint8_t b) { return b == 0xEE; }));

    DeviceVersionEventArgs version(L"1.12", L"", L"", static_cast<HeadsetType>(0));
    wchar_t text[12];
    std::fill(std::begin(text), std::end(text), L'x');
    // The size counts characters and no terminator is added: 3 gives "1.1" and the x behind it
    // survives. With 10 the copy ends after the four characters of "1.12".
    version.get_BaseVersion(text, 3);
    EXPECT_EQ(std::wstring(text, 4), L"1.1x");
    version.get_BaseVersion(text, 10);
    EXPECT_EQ(std::wstring(text, 5), L"1.12x");
    std::fill(std::begin(text), std::end(text), L'x');
    version.get_BaseVersion(text, -1);
    DeviceConfigEventArgs empty;
    empty.get_BaseVersion(text, 12);
    // Covers both calls above: a negative size and a config without a version each leave all
    // twelve characters as they were.
    EXPECT_EQ(std::wstring(text, 12), std::wstring(12, L'x'));
    EXPECT_EQ(empty.get_BatteryLevel(), 0);
    EXPECT_EQ(empty.get_LineState(), 0);
    EXPECT_FALSE(empty.get_DECTMode());
}

} // namespace
