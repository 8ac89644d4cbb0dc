/*
 * Feeds raw input reports to a device's event layer and compares the lines a recorder hears, in
 * order, with the expected ones. Button reports carry the full set of held usages, so what fires
 * depends on the previous report; other reports are told apart by their id and, for the pipe id,
 * by the bytes that follow. Some reports also leave values in the host command, which the tests
 * read back separately from the events. Opening the fixture comes first, then device states, then
 * reports, and the recorder is emptied after a step so that its lines do not leak into the next
 * one.
 */
#include "EventsFixture.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace eventstest;

namespace {

// One report and what it must cause. An entry that names neither a preparation nor a result has
// nothing to run beforehand and expects success.
struct Step {
    const char* name;
    Bytes report;
    Lines expected;
    std::function<void()> before = nullptr;
    DMResult result = DM_RESULT_SUCCESS;
};

// Builds the two header bytes plus tail. A length of 0 keeps that size; any other length pads with
// zeros or cuts, so sub 0x11 with no tail and length 20 gives 18 zeros after the header.
Bytes pipeReport(uint8_t sub, Bytes tail = {}, size_t length = 0)
{
    Bytes r{kPipe, sub};
    for (uint8_t b : tail)
        r.push_back(b);
    if (length)
        r.resize(length, 0);
    return r;
}

// Two header bytes and 16 counting number bytes make the default 18. Seed 0x10 gives 0x10 to 0x1F;
// a length of 10 keeps just the first eight of them, and 17 drops the last one.
Bytes serialReport(uint8_t sub, uint8_t seed, size_t length = 18)
{
    Bytes r{kPipe, sub};
    for (uint8_t i = 0; i < 16; ++i)
        r.push_back(static_cast<uint8_t>(seed + i));
    r.resize(length, 0);
    return r;
}

// Takes the getter as a member pointer so that one helper serves the different version texts. The
// getter's result is ignored: the buffer starts zeroed, so a getter that writes nothing yields an
// empty text.
std::wstring versionText(IHostCommandInternal* internal,
                         DMResult (IHostCommandInternal::*getter)(wchar_t*, uint32_t&) const)
{
    wchar_t buffer[64] = {};
    uint32_t length = 64;
    (internal->*getter)(buffer, length);
    return buffer;
}

} // namespace

class DeviceEvents : public EventsLayer {
protected:
    // Runs the steps on one open device without resetting it, so their order matters: usages held
    // in one step are still held when the next report arrives.
    void run(const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            // Has to come ahead of the report, since the states or registration it sets decide
            // what that report fires.
            if (s.before)
                s.before();
            EXPECT_EQ(feed(s.report), s.result);
            EXPECT_EQ(recorder.take(), s.expected);
        }
    }
};

// Every row of the make and break tables, pressed alone and released.
TEST_F(DeviceEvents, MakeAndBreakTables)
{
    open();
    // The battery 3 and the headset count 2 come back in the rows for 0x80 and 0x81.
    setStates(0x03, 3, 2); // mute and hook on, battery 3, two conference headsets
    struct Row {
        uint8_t usage;
        Lines make;
        Lines breaks;
    };
    const Row rows[] = {
        {0x21, {"base 19"}, {"base 19"}},
        {0x34, {"base 32"}, {"base 33"}},
        {0x59, {"headset 16 path"}, {}},
        {0x5B, {"button 34"}, {}},
        {0x60, {"base 6"}, {}},
        {0x61, {"base 5"}, {}},
        {0x62, {"base 24"}, {}},
        {0x63, {"base 9"}, {}},
        {0x64, {"base 8"}, {}},
        {0x65, {"base 25"}, {}},
        {0x66, {"base 23"}, {}},
        {0x67, {"base 20"}, {}},
        {0x6A, {"base 7"}, {}},
        {0x6B, {"base 29"}, {}},
        {0x6C, {"base 28"}, {}},
        {0x6F, {"base 31"}, {}},
        {0x70, {"base 21"}, {}},
        {0x72, {"base 22"}, {}},
        {0x73, {"base 10"}, {}},
        {0x80, {"battery 3"}, {"battery 3"}},
        {0x81, {"headset 5 count 2 path"}, {"headset 5 count 2 path"}},
        {0x82, {"headset 1 path"}, {"headset 2 path"}},
        {0x8A, {"mocState 1 3"}, {"mocState 1 3"}},
        {0x8B, {"mocHook 1 3"}, {"mocHook 1 3"}},
        {0x9D, {}, {}}, // dial pad: not exclusive
        {0xA1, {"audio 8 state 1"}, {"audio 8 state 2"}},
        {0xA6, {"base 3"}, {"base 3"}},
        {0xB2, {"button 2"}, {}},
        {0xB3, {"button 3", "flash 3"}, {}},
        {0xB4, {"button 4"}, {}},
        {0xB5, {"mute 5 unmuted", "button 5 unmuted"}, {}},
        {0xB6, {"button 6"}, {}},
        {0xB7, {"talk 7", "button 7"}, {}},
        {0xB9, {"button 9"}, {}},
        {0xBA, {"button 10"}, {}},
        {0xBB, {"button 13"}, {}},
        {0xBC, {"button 14"}, {}},
        {0xBD, {"button 11"}, {}},
        {0xBE, {"button 12"}, {}},
        {0xBF, {"button 15"}, {}},
        {0xC6, {"base 27"}, {"base 27"}},
        {0xD0, {"headset 4"}, {"headset 3"}},
        {0xD1, {"base 17"}, {"base 18"}},
        {0xD2, {"base 15"}, {"base 16"}},
        {0xD3, {"base 11"}, {"base 12"}},
        {0xD4, {"base 13"}, {"base 14"}},
        {0xD5, {"base 4"}, {"base 4"}},
        {0xDD, {"button 33"}, {}},
        {0xF8, {"mocReport 0 64", "sense 0 1"}, {}},
        {0xF9, {"mocReport 1 128", "sense 1 2"}, {"mocReport 0 128", "sense 0 2"}},
        {0x40, {"button 0"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << int(row.usage));
        EXPECT_EQ(feed(buttons({row.usage})), DM_RESULT_SUCCESS);
        EXPECT_EQ(recorder.take(), row.make);
        // An empty button report releases the usage. It gives the break lines and also leaves
        // nothing held, so the next row's press counts as new.
        EXPECT_EQ(feed(buttons({})), DM_RESULT_SUCCESS);
        EXPECT_EQ(recorder.take(), row.breaks);
    }
}

TEST_F(DeviceEvents, UsageDecodingOrderAndState)
{
    open();
    // Registering this command is what lets the dial pad usage 0x9D through; in the table test,
    // without it, the same usage fires nothing.
    auto exclusive = [&] { hostCommand->registerCommand(REGISTRATION_EXSIGNCM); };
    // Each report is compared with the one before. Going from 0xD0 to 0xB1 and 0xB5 fires both new
    // presses first and the release of 0xD0, headset 3, last; sending the same set again fires
    // nothing.
    run({
        // The first report after construction: every pressed usage is new.
        {"first report", buttons({0xD0}), {"headset 4"}},
        {"two makes before one break", buttons({0xB1, 0xB5}), {"button 1", "mute 5 unmuted", "button 5 unmuted", "headset 3"}},
        {"held keys repeat nothing", buttons({0xB1, 0xB5}), {}},
        {"release", buttons({}), {}},
        {"dial pad while exclusive", buttons({0x9D}), {"base 26"}, exclusive},
        {"release dial pad", buttons({}), {}},
        {"mobile presence make", buttons({0x32}, 2), {"presence 2"}},
        {"mobile presence break", buttons({}, 5), {"presence 5"}},
        {"speaker on", buttons({0xF8}), {"mocReport 1 64", "sense 1 1"}, [&] { setStates(0x20); }},
    });
}

TEST_F(DeviceEvents, ReportsRecognisedById)
{
    open();
    Bytes mask = pipeReport(0x16, {0x00, 0x05, 0x00, 0x00, 0x80});
    Bytes longPipe = pipeReport(0x00, {0x00, 15}, 70);
    Bytes callStates = pipeReport(0xFF, {0x01, 9, 1, 1, 0, 1, 0, 1, 2, 0}, 64);
    // For the presence id, values 1 and 4 mean put on, 2 and 5 mean taken off, and 0 and 3 raise
    // nothing but still succeed. For the MOC reports only a value of 1 counts as on, so 2 is heard
    // as 0.
    run({
        {"don", {kPresence, 4}, {"headset 6"}},
        {"doff", {kPresence, 5}, {"headset 7"}},
        {"don 1", {kPresence, 1}, {"headset 6"}},
        {"doff 2", {kPresence, 2}, {"headset 7"}},
        {"no wearing state", {kPresence, 0}, {}},
        {"invalid wearing state", {kPresence, 3}, {}},
        {"firmware idle", {kFirmware, 0xFF, 1, 2}, {}},
        {"firmware report", {kFirmware, 0x01, 2, 3}, {"dfu 1 0"}},
        {"pipe firmware status", pipeReport(0x1A, {1, 2}), {"dfu 3 4"}},
        {"pipe firmware data 0x20", pipeReport(0x20), {"dfu 2 2"}},
        {"pipe firmware data 0x5C", pipeReport(0x5C), {"dfu 2 2"}},
        {"pipe firmware data 0x80", pipeReport(0x80), {"dfu 2 2"}},
        {"feature mask", mask, {"base 1"}},
        {"unknown command", pipeReport(0x00, {0x00, 12}), {}},
        {"command 17", pipeReport(0x00, {0x00, 17}), {"pipe 4"}},
        {"command 15 longer than a record", longPipe, {"pipe 70"}},
        {"call states for the display", callStates, {"display 1 1"}},
        {"MOC speaker on", {7, 0x1E, 1}, {"mocReport 1 8"}},
        {"MOC speaker value 2", {7, 0x1E, 2}, {"mocReport 0 8"}},
        {"MOC by its own id", {kMOC, 0x2A, 1}, {"mocReport 1 16"}},
        {"MOC unknown state", {7, 0x55, 1}, {"mocReport 1 0"}},
        {"MOC too short", {7, 0x1E}, {}},
    });
    // The event keeps the received length of 70 although the data did not fit the record, so a
    // listener must not use that length to walk pipeData.
    EXPECT_EQ(recorder.pipe.dataLength, 70u);
    EXPECT_EQ(std::count(std::begin(recorder.pipe.pipeData), std::end(recorder.pipe.pipeData), 0), 64);

    // Fed once more so that the record itself can be examined, not just its line. The mask starts
    // at the fourth byte, lowest byte first: 05 00 00 80 is 0x80000005, which sets bits 0, 2 and
    // 31.
    feed(mask);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(recorder.base.featureLocks[i], i == 0 ? 1u : i == 2 ? 4u : i == 31 ? 0x80000000u : 0u) << i;
    // This is the number of lock entries, not the size of the report, which is seven bytes.
    EXPECT_EQ(recorder.base.reportLength, 32u);
}

TEST_F(DeviceEvents, DispatchPrecedenceByReportId)
{
    struct Case {
        const char* name;
        Variant variant;
        Bytes report;
        Lines expected;
        std::wstring baseVersion;
    };
    // Version bytes arrive low byte first, so 0x34 0x12 reads 12.34. Where the id serves both
    // version and MOC, version wins: the trailing 0x2A raises no MOC line. The last row expects an
    // empty version, showing that the report was taken as MOC alone.
    const Case cases[] = {
        {"version", {}, {kVersion, 0x34, 0x12}, {}, L"12.34"},
        {"version id shared with MOC", {.mocIsVersion = true}, {kVersion, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2A}, {}, L"12.34"},
        {"version through 0xAA", {.versionUsage = false}, {kVersion, 0x01, 0x00}, {}, L"00.00"},
        {"MOC id 7 without a MOC usage of that id", {}, {7, 0x09, 1}, {"mocReport 1 1"}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened anew for each case, since the last row's empty version would fail if the previous
        // row's 00.00 were still stored.
        open(c.variant);
        // Drops anything heard while opening, so that only the report's own lines are compared.
        recorder.take();
        EXPECT_EQ(feed(c.report), DM_RESULT_SUCCESS);
        EXPECT_EQ(recorder.take(), c.expected);
        EXPECT_EQ(versionText(hostCommand, &IHostCommandInternal::getBaseVersion), c.baseVersion);
    }
}

TEST_F(DeviceEvents, VersionTexts)
{
    open();
    // 0x84 0x1234, 0x85 0x0102, 0x86 0x01A2, 0x91 0x0A0B0C0D, 0xAA id 0x8A and features 0x05.
    feed({kVersion, 0x34, 0x12, 0x02, 0x01, 0xA2, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x8A, 0x05});
    // The texts differ in form: base and remote print two padded hex bytes with a dot, PIC prints
    // bare hex without leading zeros, and the last one sets its fourth byte apart with a comma.
    EXPECT_EQ(versionText(hostCommand, &IHostCommandInternal::getBaseVersion), L"12.34");
    EXPECT_EQ(versionText(hostCommand, &IHostCommandInternal::getRemoteVersion), L"01.02");
    EXPECT_EQ(versionText(hostCommand, &IHostCommandInternal::getPICVersion), L"1a2");
    EXPECT_EQ(versionText(hostCommand, &IHostCommandInternal::getBTFWVersion), L"0a.0b.0c, 0d");
    EXPECT_EQ(hostCommand->getFeatureSupported(), 0x05u);
    EXPECT_TRUE(recorder.take().empty());

    // The byte after the id is skipped. The next two pairs are read low byte first, and the second
    // is signed: 0xFE 0xFF is 0xFFFE, which is -2.
    feed({kPellor, 0, 0x34, 0x12, 0xFE, 0xFF});
    EXPECT_EQ(hostCommand->getProductId(), 0x1234);
    EXPECT_EQ(hostCommand->getVersionNumber(), -2);
}

TEST_F(DeviceEvents, VersionWithoutHostCommandLogsAndStoresNothing)
{
    open({}, false);
    testsupport::LogCapture log;
    EXPECT_EQ(feed({kVersion, 0x34, 0x12}), DM_RESULT_SUCCESS);
    EXPECT_TRUE(log.contains("Host command does not implement IHostCommandInternal interface"));
    EXPECT_EQ(feed({kPellor, 0, 1, 0, 1, 0}), DM_RESULT_SUCCESS);
    // Counts the whole capture, one message for the version report and one for this one.
    EXPECT_EQ(log.matching("Host command does not implement IHostCommandInternal interface").size(), 2u);
    // Without a host command the serial number, caller id and MOC states are skipped quietly.
    run({
        {"serial", serialReport(0x50, 1), {"base 30"}},
        {"caller id", pipeReport(0x5F, {'A', 'n', 'n', 0, 0, 0}), {}},
        {"MOC state", buttons({0x8A}), {}},
        {"computer microphone", buttons({0xF9}), {"mocReport 1 128", "sense 1 2"}},
    });
}

TEST_F(DeviceEvents, PasswordSerialNumbersAndCallerId)
{
    open();
    testsupport::LogCapture log;
    // Three bytes come before the password, whose 30 bytes fill positions 3 to 32; the rest of the
    // 40 is padding.
    Bytes password = pipeReport(0x11, {0x00}, 40);
    for (size_t i = 3; i < 33; ++i)
        password[i] = static_cast<uint8_t>('a' + i % 26);
    run({
        {"short password", pipeReport(0x11, {}, 20), {"base 2"}},
    });
    // Twenty bytes cannot hold the password, yet the event still fires: it gives the true report
    // length and a password of 30 zeros.
    EXPECT_EQ(recorder.base.reportLength, 20u);
    EXPECT_EQ(recorder.base.reportBytes[1], 0x11);
    EXPECT_EQ(std::count(std::begin(recorder.base.password), std::end(recorder.base.password), 0), 30);
    EXPECT_TRUE(log.contains("Invalid report size (password)"));

    run({{"password", password, {"base 2"}}});
    EXPECT_TRUE(std::equal(password.begin() + 3, password.begin() + 33, recorder.base.password));
    // The password is never in the log.
    std::string clear(password.begin() + 3, password.begin() + 33);
    // Searching for the first eight characters also catches a password that was logged only in
    // part.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find(clear.substr(0, 8)), std::string::npos) << line;

    uint8_t stored[16] = {};
    run({{"base serial", serialReport(0x50, 0x10), {"base 30"}}});
    EXPECT_EQ(recorder.base.serialNumber[0], 0x10);
    ASSERT_EQ(hostCommand->getSerialNumber(DEVICE_TYPE_BASE, stored, 16), DM_RESULT_SUCCESS);
    // The last of the 16 bytes is 0x10 + 15 = 0x1F, so the number was stored in full.
    EXPECT_EQ(stored[15], 0x1F);
    // A short report still fires, with a zero number, but keeps the stored one.
    run({{"short base serial", serialReport(0x50, 0x10, 10), {"base 30"}}});
    EXPECT_EQ(recorder.base.serialNumber[0], 0);
    ASSERT_EQ(hostCommand->getSerialNumber(DEVICE_TYPE_BASE, stored, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(stored[0], 0x10);
    EXPECT_TRUE(log.contains("Invalid report size (serial number)"));

    run({{"headset serial", serialReport(0x52, 0x40), {"headset 12"}}});
    EXPECT_EQ(recorder.headset.serialNumber[15], 0x4F);
    EXPECT_EQ(recorder.headset.devicePath[0], L'\0');
    // One byte short of the needed 18 is enough to zero the number in the event, while the stored
    // one stays.
    run({{"short headset serial", serialReport(0x52, 0x40, 17), {"headset 12"}}});
    EXPECT_EQ(recorder.headset.serialNumber[0], 0);
    ASSERT_EQ(hostCommand->getSerialNumber(DEVICE_TYPE_HEADSET, stored, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(stored[0], 0x40);

    // The last three bytes of the report are not part of the text. A tail of seven leaves four
    // text bytes, a tail of three leaves none and fires with an empty text, and a tail of two
    // fires nothing.
    run({
        {"caller id", pipeReport(0x5F, {'B', 'o', 'b', 0, 9, 9, 9}), {"presence 4 Bob"}},
        // The text loses its last NUL byte only, and its length counts the bytes past its first NUL.
        {"caller id over its one NUL", pipeReport(0x5F, {'B', 'o', 0, 'b', 9, 9, 9}), {"presence 4 Bob"}},
        {"caller id of 64 bytes", pipeReport(0x5F, {'A', 'n', 'n'}, 70), {"presence 4"}},
        {"caller id of nothing", pipeReport(0x5F, {1, 2, 3}), {"presence 4"}},
        {"caller id too short", pipeReport(0x5F, {1, 2}), {}},
    });
    EXPECT_EQ(hostCommand->getCallerIdText(), L"");
    // The same long report reached listeners without a text above, but the host command does keep
    // the name.
    feed(pipeReport(0x5F, {'A', 'n', 'n'}, 70));
    EXPECT_EQ(hostCommand->getCallerIdText(), L"Ann");
    feed(pipeReport(0x5F, {'B', 'o', 'b', 0, 9, 9, 9}));
    EXPECT_EQ(hostCommand->getCallerIdText(), L"Bob");
    EXPECT_TRUE(log.contains("caller ID report buffer too small"));
}

// The mute button by device kind, and the computer's microphone: only an
// unmute reaches it, and only on release for a device that reports its mute
// button as a state.
TEST_F(DeviceEvents, MuteRulesWithTheAudioMixer)
{
    // The device carries the product name because the mixer finds the headset's audio device by
    // it.
    AudioDeviceID mic = audio->addDevice(SimulatedAudioDevice::make(kProductName, true, true));
    // Counts input writes to this microphone and then clears the log, so each call covers only
    // what happened since the last one.
    auto micWrites = [&] {
        size_t n = 0;
        for (const AudioWrite& w : audio->writes())
            n += w.device == mic && w.scope == AudioScope::Input;
        audio->clearWrites();
        return n;
    };
    struct Press {
        std::set<uint8_t> usages;
        Lines expected;
        size_t micWrites;
    };
    struct Kind {
        const char* name;
        Variant variant;
        uint8_t states;
        std::vector<Press> presses;
    };
    // The first kind reports muted on press and unmuted on release, and only the release writes to
    // the microphone. The second ignores 0xB5 until 0x9C is held as well. The last two take the
    // mute state from the device, where 0x40 means muted, and act on press alone.
    const Kind kinds[] = {
        {"state-reporting mute button", {.conexant = true}, 0,
         {{{0xB5}, {"mute 5 muted", "button 5 muted"}, 0}, {{}, {"mute 5 unmuted", "button 5 unmuted"}, 1}}},
        {"mute-changed usage", {.muteChanged = true}, 0x40,
         {{{0xB5}, {}, 0}, {{0xB5, 0x9C}, {"mute 5 muted", "button 5 muted"}, 0}, {{}, {}, 0}}},
        {"neither, device muted", {}, 0x40, {{{0xB5}, {"mute 5 muted", "button 5 muted"}, 0}, {{}, {}, 0}}},
        {"neither, device unmuted", {}, 0x00, {{{0xB5}, {"mute 5 unmuted", "button 5 unmuted"}, 1}, {{}, {}, 0}}},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        open(k.variant);
        setStates(k.states);
        // Starts each kind with the microphone muted, so that an unmute is a real change.
        events->AudioMixerMicrophoneMute(true);
        // Called only to discard the writes made by that mute.
        micWrites();
        for (const Press& p : k.presses) {
            EXPECT_EQ(feed(buttons(p.usages)), DM_RESULT_SUCCESS);
            EXPECT_EQ(recorder.take(), p.expected);
            // Compares whether there was a write, not how many, so the numbers in the table act as
            // yes or no.
            EXPECT_EQ(micWrites() > 0, p.micWrites > 0);
        }
        // Neither direction of this notification may write to the microphone; the lines it raises
        // are thrown away afterwards because they are not under test.
        events->MuteChanged(true, true);
        events->MuteChanged(false, false);
        EXPECT_EQ(micWrites(), 0u);
        recorder.take();
    }
}

TEST_F(DeviceEvents, VolumeKeysAndTheMixer)
{
    testsupport::LogCapture log;
    open();
    // No audio device carries the headset's name: every press warns, the key still fires.
    run({
        {"up", buttons({0xB1}), {"button 1"}},
        {"release", buttons({}), {}},
        {"up again", buttons({0xB1}), {"button 1"}},
    });
    // One warning for each of the two presses and none for the release, so a failed attach is
    // tried again at the next press.
    EXPECT_EQ(log.matching("Mixer Attach failed").size(), 2u);
    // Cleared so that the check after the silent press cannot match messages from the earlier
    // ones.
    log.clear();
    events->silentVolume = true;
    run({{"release", buttons({}), {}}, {"silent up", buttons({0xB1}), {"button 1"}}});
    EXPECT_FALSE(log.contains("Attaching to audio mixer"));

    // Added while the device is already open; the next press must find it without reopening.
    AudioDeviceID speaker = audio->addDevice(SimulatedAudioDevice::make(kProductName, true, true));
    events->silentVolume = false;
    audio->clearWrites();
    run({{"release", buttons({}), {}}, {"up with a mixer", buttons({0xB1}), {"button 1"}}});
    bool stepped = false;
    // Any output write to the speaker counts, whatever its value, so this shows that the volume
    // was touched but not by how much.
    for (const AudioWrite& w : audio->writes())
        stepped |= w.device == speaker && w.scope == AudioScope::Output;
    EXPECT_TRUE(stepped);
}

TEST_F(DeviceEvents, DockGate)
{
    Variant dock{.dockValid = true};
    struct Case {
        const char* name;
        bool gated;
        uint8_t valid;
        Lines expected;
    };
    const Case cases[] = {
        {"valid dock state", true, 1, {"headset 4"}},
        {"dock state not valid", true, 0, {}},
        {"no dock-valid usage", false, 0, {"headset 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.gated ? dock : Variant{});
        // A gated device needs a current button report before the press. With 0xDF held in it the
        // dock state is valid and 0xD0 fires; with an empty report the press is swallowed yet
        // still returns success.
        if (c.gated) {
            Bytes current = buttons({0xDF});
            if (!c.valid)
                current = buttons({});
            // The layer answers an input read with the latest report of that id.
            send(sim, {current});
        }
        EXPECT_EQ(feed(buttons({0xD0})), DM_RESULT_SUCCESS);
        EXPECT_EQ(recorder.take(), c.expected);
    }
}

TEST_F(DeviceEvents, SubscriptionResultsAndQuery)
{
    open();
    Recorder other;
    EXPECT_EQ(events->regCbDeviceEvents(nullptr), DM_RESULT_ILLEGAL_ARGUMENT);
    // Fails because the fixture has already subscribed this recorder; the other recorder below was
    // not subscribed and is therefore not found.
    EXPECT_EQ(events->regCbBaseEvents(&recorder), DM_RESULT_FAIL);
    EXPECT_EQ(events->unregCbMOCEvents(&other), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(events->unregCbMOCEventsExt(&other), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(events->unregCbDeviceEvents(&recorder), DM_RESULT_SUCCESS);
    // With the subscription in place this usage gives talk 7 and button 7, so both lines depend on
    // the one just removed.
    EXPECT_EQ(feed(buttons({0xB7})), DM_RESULT_SUCCESS);
    EXPECT_TRUE(recorder.take().empty());

    IDeviceEventsExt* ext = nullptr;
    IAudioIntelligenceEvents* intelligence = nullptr;
    EXPECT_TRUE(events->getQuery()->query(&ext));
    // The query has to hand out the interface of this same object, while an interface it does not
    // offer gives false.
    EXPECT_EQ(ext, static_cast<IDeviceEventsExt*>(events));
    EXPECT_FALSE(events->getQuery()->query(&intelligence));
}

// Bad device input never reads outside the bytes received: every report is
// handed over in a buffer of exactly its length.
TEST_F(DeviceEvents, ShortReportsOfEveryKind)
{
    open();
    // Most cut-off reports still succeed, and several fire their event without the missing data.
    // Only the lone button id and the four-byte display name return failure.
    const Step steps[] = {
        {"button id alone", {kButtons}, {}, nullptr, DM_RESULT_FAIL},
        {"version id alone", {kVersion}, {}},
        {"presence id alone", {kPresence}, {}},
        {"firmware id alone", {kFirmware}, {"dfu 1 0"}},
        {"pipe id alone", {kPipe}, {}},
        {"password of two bytes", {kPipe, 0x11}, {"base 2"}},
        {"feature mask of two bytes", {kPipe, 0x16}, {"base 1"}},
        {"base serial of two bytes", {kPipe, 0x50}, {"base 30"}},
        {"headset serial of two bytes", {kPipe, 0x52}, {"headset 12"}},
        {"caller id of two bytes", {kPipe, 0x5F}, {}},
        {"display state of four bytes", {kPipe, 0, 0, 9}, {"display 1 0"}},
        {"display name of four bytes", {kPipe, 0, 0, 10}, {}, nullptr, DM_RESULT_FAIL},
        {"display fragment of four bytes", {kPipe, 0, 0, 16}, {}},
        {"pellor id alone", {kPellor}, {}},
        {"MOC id alone", {7}, {}},
        {"unknown id", {0x33, 1, 2}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // A heap block of exactly the report's size leaves no spare bytes behind it, so a memory
        // checker can notice a read past the end.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[s.report.size()]);
        std::copy(s.report.begin(), s.report.end(), exact.get());
        EXPECT_EQ(events->setInputReport(exact.get(), static_cast<int32_t>(s.report.size())), s.result);
        EXPECT_EQ(recorder.take(), s.expected);
    }
    EXPECT_EQ(events->setInputReport(nullptr, 4), DM_RESULT_ILLEGAL_ARGUMENT);
}
