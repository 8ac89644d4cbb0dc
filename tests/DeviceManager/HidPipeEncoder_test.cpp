/*
 * Checks how HidPipeDataEncode cuts a message into fixed-length reports and what payloads its
 * setters build. RecordingSettings takes the place of the device: it keeps the reports handed to
 * it and can fail at a chosen write. readMessages joins the reports again, so tests can look at
 * raw bytes or at whole messages. With 64-byte reports the first has 9 header bytes and 55 of
 * payload, and the following ones 4 and 60; the expected counts rest on this.
 */
#include "DeviceManager/DeviceManager/HidPipeDataEncode.h"
#include "PipeFakes.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace listenertest;

namespace {

constexpr uint8_t kPipeId = 0x12;

// Byte i is i * 7 + 1 modulo 256, such as 1, 8, 15. The pattern repeats only after 256 bytes, so a
// lost or swapped chunk of 55 or 60 bytes changes the payload.
Bytes countingPayload(size_t size)
{
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + 1);
    return payload;
}

// The payload size goes in, and the other fields are what must come out. The length fields of the
// first report hold 16 bits, so totalField is the size modulo 65536.
struct FramingCase {
    size_t payload;
    size_t reports;
    uint32_t firstChunk;
    uint32_t totalField;
};

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

} // namespace

TEST_P(FramingTest, CutsIntoReportsOfTheReportLength)
{
    const FramingCase c = GetParam();
    RecordingSettings settings;
    HidPipeDataEncode encoder(&settings, 64, kPipeId);
    const Bytes payload = countingPayload(c.payload);

    ASSERT_EQ(encoder.sendmsg(HIDPIPE_DFU_DATA, payload), DM_RESULT_SUCCESS);
    const auto reports = settings.reports();
    ASSERT_EQ(reports.size(), c.reports);

    const Bytes& first = reports[0];
    // Byte 2 is the sequence number, starting at 1, and byte 3 the command. Bytes 5 and 6 hold the
    // total length and bytes 7 and 8 the length of this chunk, low byte first.
    EXPECT_EQ((Bytes{first.begin(), first.begin() + 5}), (Bytes{kPipeId, 0xFF, 1, HIDPIPE_DFU_DATA, 1}));
    EXPECT_EQ(static_cast<uint32_t>(first[5] | first[6] << 8), c.totalField);
    EXPECT_EQ(static_cast<uint32_t>(first[7] | first[8] << 8), c.firstChunk);
    for (size_t i = 0; i < reports.size(); ++i) {
        ASSERT_EQ(reports[i].size(), 64u) << i;
        EXPECT_EQ(settings.kinds[i], CUSTOM_DATA_RAW_DATA_WRITE);
        if (i == 0)
            continue;
        EXPECT_EQ(reports[i][0], kPipeId);
        EXPECT_EQ(reports[i][1], 0xFF);
        // The number is a single byte: report index 254 carries 255 and index 255 carries 0.
        EXPECT_EQ(reports[i][2], static_cast<uint8_t>(i + 1)) << "sequence of report " << i;
        EXPECT_EQ(reports[i][3], HIDPIPE_FRAGMENT);
    }
    // The real size is handed over because the total field cannot give it for 70000 bytes, where
    // it reads 4464.
    EXPECT_EQ(readMessages(reports, {c.payload}).at(0).payload, payload);

    // Whatever follows the payload in the last report is zero.
    const Bytes& last = reports.back();
    // Header plus payload in the last report. For 116 bytes there are 3 reports, so 4 + (116 - 55
    // - 60) = 5 bytes are used and 59 must be zero. For 55 or 115 bytes the last report is full
    // and the range to check is empty.
    const size_t used = reports.size() == 1 ? 9 + c.payload : 4 + (c.payload - 55 - 60 * (reports.size() - 2));
    EXPECT_TRUE(std::all_of(last.begin() + static_cast<std::ptrdiff_t>(used), last.end(),
                            [](uint8_t b) { return b == 0; }));
}

// The sizes sit on the edges: empty, a full first report, one byte more, a full second report, one
// byte more, and a size beyond 16 bits.
INSTANTIATE_TEST_SUITE_P(ReportLength64, FramingTest,
                         ::testing::Values(FramingCase{0, 1, 0, 0}, FramingCase{55, 1, 55, 55},
                                           FramingCase{56, 2, 55, 56}, FramingCase{115, 2, 55, 115},
                                           FramingCase{116, 3, 55, 116},
                                           // 1 + ceil(69945 / 60) reports; sequence numbers wrap past 255
                                           FramingCase{70000, 1167, 55, 70000 % 65536}));

TEST(HidPipeEncoder, FiftySixBytesLeaveOneByteAndFiftyNineZerosInTheContinuation)
{
    RecordingSettings settings;
    HidPipeDataEncode encoder(&settings, 64, kPipeId);
    ASSERT_EQ(encoder.sendmsg(HIDPIPE_CALL_STATE, countingPayload(56)), DM_RESULT_SUCCESS);
    const Bytes second = settings.reports().at(1);
    // The 56th byte is 55 * 7 + 1 = 386, which is 130 in one byte; 16 is the fragment command.
    Bytes expected{kPipeId, 0xFF, 2, 16, countingPayload(56)[55]};
    expected.resize(64, 0);
    EXPECT_EQ(second, expected);
}

TEST(HidPipeEncoder, ReportsTooShortForAPayloadAreRefused)
{
    // The first header takes 9 bytes, so even a length of 9 leaves no room for payload.
    for (int length : {-1, 0, 1, 4, 9}) {
        RecordingSettings settings;
        HidPipeDataEncode encoder(&settings, length, kPipeId);
        EXPECT_EQ(encoder.sendmsg(HIDPIPE_LOCALE, countingPayload(3)), DM_RESULT_FAIL) << length;
        EXPECT_TRUE(settings.reports().empty());
    }
    // The shortest usable report carries one byte first, then six per fragment.
    RecordingSettings settings;
    HidPipeDataEncode encoder(&settings, 10, kPipeId);
    // 14 bytes split into 1 + 6 + 6 + 1, hence four reports.
    ASSERT_EQ(encoder.sendmsg(HIDPIPE_LOCALE, countingPayload(14)), DM_RESULT_SUCCESS);
    EXPECT_EQ(settings.reports().size(), 4u);
    EXPECT_EQ(readMessages(settings.reports(), {14}).at(0).payload, countingPayload(14));

    // A null settings object can be passed to the constructor; the failure comes when a message is
    // sent.
    HidPipeDataEncode withoutSettings(nullptr, 64, kPipeId);
    EXPECT_EQ(withoutSettings.SetLocale(1), DM_RESULT_FAIL);
}

TEST(HidPipeEncoder, TheFirstFailedWriteEndsTheMessage)
{
    RecordingSettings settings;
    // 500 bytes would need 9 reports. The recorder keeps the failed one too, so 2 are seen, and
    // the code 7 must come back unchanged.
    settings.failAt = 2;
    settings.failCode = static_cast<DMResult>(7);
    HidPipeDataEncode encoder(&settings, 64, kPipeId);
    EXPECT_EQ(encoder.sendmsg(HIDPIPE_DFU_DATA, countingPayload(500)), static_cast<DMResult>(7));
    EXPECT_EQ(settings.reports().size(), 2u);
}

TEST(HidPipeEncoder, DateTimeIsAZeroFilledDigitText)
{
    // The year is padded to four digits and the other fields to two, with no separators. Text
    // travels as two bytes per character, so 14 digits make 28 bytes and the five-digit year makes
    // 30.
    struct Case {
        DM_DateTime time;
        std::wstring text;
    } cases[] = {
        {{2026, 12, 27, 13, 45, 59}, L"20261227134559"},
        {{999, 1, 2, 3, 4, 5}, L"09990102030405"},
        {{7, 10, 10, 0, 0, 0}, L"00071010000000"},
        {{9999, 9, 9, 23, 59, 9}, L"99990909235909"},
        {{12345, 1, 1, 1, 1, 1}, L"123450101010101"}, // wider fields keep their digits
    };
    for (const Case& c : cases) {
        RecordingSettings settings;
        HidPipeDataEncode encoder(&settings, 64, kPipeId);
        ASSERT_EQ(encoder.SetDateTime(c.time), DM_RESULT_SUCCESS);
        const auto m = readMessages(settings.reports(), {c.text.size() * 2}).at(0);
        EXPECT_EQ(m.command, HIDPIPE_DATE_TIME);
        EXPECT_EQ(m.payload, utf16(c.text));
        EXPECT_EQ(m.totalField, c.text.size() * 2);
    }
}

TEST(HidPipeEncoder, PayloadsOfTheSmallMessages)
{
    // Values wider than their field are cut: locale 0x12345 leaves 0x2345, sent as 45 23, and
    // presence 0x106 leaves 6. The character U+1F600 goes out as the single unit F600, not as a
    // surrogate pair.
    struct Case {
        const char* what;
        std::function<DMResult(HidPipeDataEncode&)> send;
        uint8_t command;
        Bytes payload;
    } cases[] = {
        {"locale", [](HidPipeDataEncode& e) { return e.SetLocale(0x0409); }, HIDPIPE_LOCALE, {0x09, 0x04}},
        {"locale low 16 bits", [](HidPipeDataEncode& e) { return e.SetLocale(0x12345); }, HIDPIPE_LOCALE,
         {0x45, 0x23}},
        {"presence", [](HidPipeDataEncode& e) { return e.SetPresence(DDSoftphoneID(3), DDPresence(0x106)); },
         HIDPIPE_PRESENCE, {3, 6}},
        {"default softphone", [](HidPipeDataEncode& e) { return e.SetDefaultSoftphone(DDSoftphoneID(2)); },
         HIDPIPE_DEFAULT_SOFTPHONE, {2}},
        {"softphone name above U+FFFF",
         [](HidPipeDataEncode& e) { return e.SetSoftphoneName(DDSoftphoneID(4), std::wstring(L"Ab") + L'\U0001F600'); },
         HIDPIPE_SOFTPHONE_NAME, {4, 'A', 0, 'b', 0, 0x00, 0xF6}},
        {"date and time format", [](HidPipeDataEncode& e) { return e.SetDateTimeFormat(0x0409); },
         HIDPIPE_DATE_TIME_FORMAT, utf16(L"M/d/yyyy h:mm tt")},
        {"firmware data", [](HidPipeDataEncode& e) {
             const uint8_t data[] = {9, 8, 7};
             return e.SetDfuData(data, sizeof data);
         },
         HIDPIPE_DFU_DATA, {9, 8, 7}},
    };
    for (const Case& c : cases) {
        RecordingSettings settings;
        HidPipeDataEncode encoder(&settings, 64, kPipeId);
        ASSERT_EQ(c.send(encoder), DM_RESULT_SUCCESS) << c.what;
        const auto m = readMessages(settings.reports(), {c.payload.size()}).at(0);
        EXPECT_EQ(m.command, c.command) << c.what;
        EXPECT_EQ(m.payload, c.payload) << c.what;
    }
}

namespace {

// One call in the call-state message, 22 bytes: state, 16 session bytes, call id with the low byte
// first, and softphone id cut to one byte. Id -2 gives FE FF FF FF and softphone 0x103 gives 3.
Bytes callEntry(const FakeCall& call)
{
    Bytes entry{static_cast<uint8_t>(call.getCallState())};
    const DM_GUID session = call.getSessionId();
    entry.insert(entry.end(), session.bytes, session.bytes + 16);
    const auto id = static_cast<uint32_t>(call.getCallId());
    for (int shift = 0; shift < 32; shift += 8)
        entry.push_back(static_cast<uint8_t>(id >> shift));
    entry.push_back(static_cast<uint8_t>(call.getSoftphoneID()));
    return entry;
}

// A name message starts with the session and call id only: the state at the front and the
// softphone at the end are dropped, which leaves 20 bytes before the text.
Bytes nameMessage(const FakeCall& call, const std::wstring& text)
{
    Bytes entry = callEntry(call);
    Bytes payload(entry.begin() + 1, entry.end() - 1);
    const Bytes t = utf16(text);
    payload.insert(payload.end(), t.begin(), t.end());
    return payload;
}

} // namespace

TEST(HidPipeEncoder, MultiCallStateSendsStatesThenCallerNamesThenFriendlyNames)
{
    // The calls cover an id with four different bytes, a negative id, a softphone id wider than
    // one byte, and an empty name of either kind.
    FakeCall a(0x10, 0x01020304, DD_CALL_STATE_CONNECTED, 1, L"5551234", L"Ann");
    FakeCall b(0x40, -2, DD_CALL_STATE_HELD, 2, L"", L"Bob Builder");
    FakeCall c(0x70, 7, DD_CALL_STATE_RINGING, 0x103, L"x", L"");
    IDisplayDeviceCall* calls[] = {&a, &b, &c};

    RecordingSettings settings;
    HidPipeDataEncode encoder(&settings, 64, kPipeId);
    ASSERT_EQ(encoder.SetMultiCallState(3, calls), DM_RESULT_SUCCESS);

    Bytes states{3};
    for (const FakeCall* call : {&a, &b, &c}) {
        const Bytes e = callEntry(*call);
        states.insert(states.end(), e.begin(), e.end());
    }
    // One count byte and 3 * 22 make 67 bytes, more than the 55 of the first report, so 12 go into
    // a second one.
    ASSERT_EQ(states.size(), 67u);
    const std::vector<Bytes> expected = {
        states,
        nameMessage(a, L"5551234"), nameMessage(b, L""), nameMessage(c, L"x"),
        nameMessage(a, L"Ann"), nameMessage(b, L"Bob Builder"), nameMessage(c, L""),
    };
    std::vector<size_t> sizes;
    for (const Bytes& e : expected)
        sizes.push_back(e.size());
    const auto reports = settings.reports();
    EXPECT_EQ(reports.size(), 8u); // the call states take two reports
    const auto messages = readMessages(reports, sizes);
    // 9 is the call state, 10 a caller name and 11 a friendly name. Names are grouped by kind, not
    // by call.
    const uint8_t commands[] = {9, 10, 10, 10, 11, 11, 11};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages[i].command, commands[i]) << i;
        EXPECT_EQ(messages[i].payload, expected[i]) << i;
    }
}

TEST(HidPipeEncoder, MultiCallStateStopsAtTheFirstFailedWrite)
{
    // With two calls the state message is 1 + 2 * 22 = 45 bytes and fits one report, so each write
    // number below stands for one whole message.
    FakeCall a(0x10, 1, DD_CALL_STATE_CONNECTED, 1, L"111", L"A");
    FakeCall b(0x20, 2, DD_CALL_STATE_HELD, 1, L"222", L"B");
    IDisplayDeviceCall* calls[] = {&a, &b};
    // Writes: call states, caller names a and b, friendly names a and b.
    for (size_t failAt : {1u, 2u, 3u, 4u, 5u}) {
        RecordingSettings settings;
        settings.failAt = failAt;
        settings.failCode = DM_RESULT_NOT_FOUND;
        HidPipeDataEncode encoder(&settings, 64, kPipeId);
        EXPECT_EQ(encoder.SetMultiCallState(2, calls), DM_RESULT_NOT_FOUND) << failAt;
        EXPECT_EQ(settings.reports().size(), failAt);
    }
}

TEST(HidPipeEncoder, MultiCallStateArgumentsAtTheirEdges)
{
    RecordingSettings settings;
    HidPipeDataEncode encoder(&settings, 64, kPipeId);
    // No calls: one call-state message holding the count 0, no names.
    ASSERT_EQ(encoder.SetMultiCallState(0, nullptr), DM_RESULT_SUCCESS);
    ASSERT_EQ(settings.reports().size(), 1u);
    EXPECT_EQ(readMessages(settings.reports(), {1}).at(0).payload, Bytes{0});

    // A null entry inside the array is refused just as a null array is. The report count stays at
    // 1 because refused calls write nothing.
    IDisplayDeviceCall* none[] = {nullptr};
    EXPECT_EQ(encoder.SetMultiCallState(-1, none), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(encoder.SetMultiCallState(2, nullptr), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(encoder.SetMultiCallState(1, none), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(settings.reports().size(), 1u);

    // The count travels in one byte: more than 255 calls send the first 255.
    std::vector<FakeCall> many;
    for (int i = 0; i < 300; ++i)
        many.emplace_back(static_cast<uint8_t>(i), i, DD_CALL_STATE_IDLE, 1, L"", L"");
    // Pointers are taken only after the vector is complete, because growth would move the calls
    // and leave earlier pointers dangling.
    std::vector<IDisplayDeviceCall*> pointers;
    for (FakeCall& call : many)
        pointers.push_back(&call);
    RecordingSettings big;
    HidPipeDataEncode bigEncoder(&big, 64, kPipeId);
    ASSERT_EQ(bigEncoder.SetMultiCallState(300, pointers.data()), DM_RESULT_SUCCESS);
    const size_t stateBytes = 1 + 255 * 22;
    std::vector<size_t> sizes{stateBytes};
    // Both names are empty, so the 510 name messages carry just the 20 bytes of session and call
    // id.
    sizes.insert(sizes.end(), 2 * 255, 20);
    const auto messages = readMessages(big.reports(), sizes);
    EXPECT_EQ(messages.front().payload.front(), 255);
    EXPECT_EQ(messages.size(), 1 + 2 * 255u);
    // Of the 5611 state bytes 5556 remain after the first report; rounded up that is 93 more, so 1
    // + 93 + 510 = 604 reports.
    EXPECT_EQ(big.reports().size(), 1 + (stateBytes - 55 + 59) / 60 + 2 * 255);
}
