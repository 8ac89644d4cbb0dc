/*
 * Builds byte reports as a HID pipe carries them, feeds them to HidPipeDataDecode and checks the
 * events that reach a Recorder. callStates and nameMessage make a message body, frame cuts it into
 * fixed-length reports, and setHidPipeInputReport takes these one at a time in order. The recorder
 * is read straight after feeding, with no wait, so an event has to be delivered within the call
 * that completes its message. The fixture's decoder keeps its state through a test, while the
 * Reassembly cases get a new decoder each so that one broken sequence cannot colour the next.
 */
#include "DeviceManager/DeviceManager/HidPipeDataDecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Decides where messages split: a first report carries 64 - 9 = 55 payload bytes and a fragment 64
// - 4 = 60.
constexpr int kReportLength = 64;
constexpr uint8_t kPipeId = 6;

using Bytes = std::vector<uint8_t>;

// Keeps a copy of each event in order of arrival, so a test can read it after the callback has
// returned.
struct Recorder : IMOCEventsExtCallback {
    void OnMOCDisplayDataReceived(const MOCDisplayEventArgs& args) override { events.push_back(args); }
    std::vector<MOCDisplayEventArgs> events;
};

// Stores the low byte first: 0x8000 at 5 gives b[5] = 0 and b[6] = 0x80. Both at and at + 1 must
// lie inside b.
void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Frames a payload as the device does: a first report, then fragments.
std::vector<Bytes> frame(uint8_t command, const Bytes& payload, int reportLength = kReportLength)
{
    std::vector<Bytes> reports;
    // Nine header bytes come before the payload: pipe id, 0xFF, sequence, command, a 1, then two
    // 16-bit lengths.
    size_t room = static_cast<size_t>(reportLength) - 9;
    Bytes first(static_cast<size_t>(reportLength), 0);
    first[0] = kPipeId;
    first[1] = 0xFF;
    first[2] = 1;
    first[3] = command;
    first[4] = 1;
    size_t n = std::min(room, payload.size());
    // The total length goes first, then the part held by this report. They are equal when the
    // message fits; three calls give 67 and 55.
    put16(first, 5, static_cast<uint16_t>(payload.size()));
    put16(first, 7, static_cast<uint16_t>(n));
    std::copy(payload.begin(), payload.begin() + static_cast<long>(n), first.begin() + 9);
    reports.push_back(first);
    uint8_t seq = 2;
    // Not entered when the first report took the whole payload, so a short message, or an empty
    // one, is a single report.
    for (size_t at = n; at < payload.size(); ++seq) {
        Bytes next(static_cast<size_t>(reportLength), 0);
        next[0] = kPipeId;
        next[1] = 0xFF;
        next[2] = seq;
        // A fragment carries 16 in place of the message's command, so the decoder has to remember
        // the command from the first report.
        next[3] = 16;
        // The last fragment may be partly filled; its remaining bytes stay zero and count only as
        // padding.
        size_t m = std::min(payload.size() - at, static_cast<size_t>(reportLength) - 4);
        std::copy(payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + m),
                  next.begin() + 4);
        at += m;
        reports.push_back(next);
    }
    return reports;
}

// Sixteen bytes counting up from the seed, so checking bytes 0 and 15 shows that the id was taken
// from the right place.
Bytes session(uint8_t seed)
{
    Bytes s(16);
    for (size_t i = 0; i < 16; ++i)
        s[i] = static_cast<uint8_t>(seed + i);
    return s;
}

// A count byte, then 22 bytes for each call: state 1, session 16, call id 4, softphone 1. Two
// calls take 45 bytes and fit one report; three take 67 and need two.
Bytes callStates(size_t count)
{
    Bytes p{static_cast<uint8_t>(count)};
    for (size_t i = 0; i < count; ++i) {
        p.push_back(static_cast<uint8_t>(i + 1)); // state
        Bytes s = session(static_cast<uint8_t>(0x10 * (i + 1)));
        p.insert(p.end(), s.begin(), s.end());
        // Ids from 1000 up need two bytes (0xE8, 0x03, low byte first), so a wrong byte order
        // would show.
        int32_t id = static_cast<int32_t>(1000 + i);
        for (int k = 0; k < 4; ++k)
            p.push_back(static_cast<uint8_t>(id >> (8 * k)));
        p.push_back(static_cast<uint8_t>(7 + i)); // softphone
    }
    return p;
}

// Twenty bytes of session and call id, then the text as 16-bit units, low byte first and without a
// terminator. In a 64-byte report 35 bytes are left for text, so a longer name is split in the
// middle of its 18th character.
Bytes nameMessage(const std::u16string& name, int32_t callId = 42)
{
    Bytes p = session(0xA0);
    for (int k = 0; k < 4; ++k)
        p.push_back(static_cast<uint8_t>(callId >> (8 * k)));
    for (char16_t c : name) {
        p.push_back(static_cast<uint8_t>(c));
        p.push_back(static_cast<uint8_t>(c >> 8));
    }
    return p;
}

// The pattern repeats after 26 letters while a full fragment holds 30, so a lost or doubled
// fragment shifts the text and shows in a comparison.
std::u16string letters(size_t n)
{
    std::u16string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char16_t>(u'a' + i % 26));
    return s;
}

// Widens unit by unit, which is enough for the plain letters used here; surrogate pairs would not
// be joined.
std::wstring wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

class PipeDecoder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(decoder.regCbMOCEventsExt(&recorder), DM_RESULT_SUCCESS); }
    DMResult feed(const Bytes& r) { return decoder.setHidPipeInputReport(r.data(), static_cast<int>(r.size())); }
    void feedAll(const std::vector<Bytes>& rs)
    {
        for (const Bytes& r : rs)
            EXPECT_EQ(feed(r), DM_RESULT_SUCCESS);
    }

    HidPipeDataDecode decoder{nullptr, kReportLength, kPipeId};
    Recorder recorder;
};

} // namespace

TEST_F(PipeDecoder, SubscriptionResults)
{
    Recorder other;
    EXPECT_EQ(decoder.regCbMOCEventsExt(nullptr), DM_RESULT_ILLEGAL_ARGUMENT);
    // SetUp has already registered this recorder, so a second registration is refused.
    EXPECT_EQ(decoder.regCbMOCEventsExt(&recorder), DM_RESULT_FAIL);
    EXPECT_EQ(decoder.unregCbMOCEventsExt(&other), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(decoder.unregCbMOCEventsExt(&recorder), DM_RESULT_SUCCESS);
    // With nobody subscribed, a valid message is still accepted with success; it just reaches no
    // one.
    feedAll(frame(9, callStates(1)));
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(PipeDecoder, CallStatesInOneOrTwoReports)
{
    struct Case {
        size_t calls;
        size_t reports;
        uint32_t delivered;
    };
    // Five calls take 111 bytes, 55 + 56, and come out as the first four. A count of zero still
    // gives an event, with no calls in it.
    for (Case c : {Case{2, 1, 2}, Case{3, 2, 3}, Case{5, 2, 4}, Case{0, 1, 0}}) {
        SCOPED_TRACE(c.calls);
        recorder.events.clear();
        auto reports = frame(9, callStates(c.calls));
        ASSERT_EQ(reports.size(), c.reports);
        feedAll(reports);
        ASSERT_EQ(recorder.events.size(), 1u);
        const MOCDisplayEventArgs& e = recorder.events[0];
        EXPECT_EQ(e.dataType, 1u);
        ASSERT_EQ(e.callCount, c.delivered);
        for (uint32_t i = 0; i < e.callCount; ++i) {
            EXPECT_EQ(e.calls[i].callState, i + 1);
            EXPECT_EQ(e.calls[i].sessionId.bytes[0], 0x10 * (i + 1));
            EXPECT_EQ(e.calls[i].sessionId.bytes[15], 0x10 * (i + 1) + 15);
            EXPECT_EQ(e.calls[i].callId, static_cast<int32_t>(1000 + i));
            EXPECT_EQ(e.calls[i].softphoneID, 7 + i);
            // This message carries no names, so the name field must be empty.
            EXPECT_EQ(e.calls[i].callerId[0], L'\0');
        }
    }
}

TEST_F(PipeDecoder, CallerAndFriendlyNames)
{
    struct Case {
        uint8_t command;
        std::u16string name;
        uint32_t dataType;
    };
    // Command 10 fills callerId and command 11 friendlyName. Forty letters make 100 bytes, so the
    // last case also crosses two reports.
    for (const Case& c : {Case{10, u"Alice", 2}, Case{11, u"Bob Smith", 3}, Case{11, letters(40), 3}}) {
        recorder.events.clear();
        feedAll(frame(c.command, nameMessage(c.name)));
        ASSERT_EQ(recorder.events.size(), 1u);
        const MOCDisplayEventArgs& e = recorder.events[0];
        EXPECT_EQ(e.dataType, c.dataType);
        EXPECT_EQ(e.callCount, 1u);
        EXPECT_EQ(e.calls[0].callId, 42);
        EXPECT_EQ(e.calls[0].sessionId.bytes[0], 0xA0);
        EXPECT_EQ(e.calls[0].callState, 0u);
        const wchar_t* got = c.command == 10 ? e.calls[0].callerId : e.calls[0].friendlyName;
        // The name field that the command does not fill has to stay empty.
        const wchar_t* empty = c.command == 10 ? e.calls[0].friendlyName : e.calls[0].callerId;
        EXPECT_EQ(std::wstring(got), wide(c.name));
        EXPECT_EQ(empty[0], L'\0');
    }
}

// The reassembly table: each case is a sequence of reports and what arrives.
TEST_F(PipeDecoder, Reassembly)
{
    // The payload is 20 + 2n bytes: 40 letters need two reports, 100 need four and 200 need eight.
    auto friendly = [](size_t n) { return frame(11, nameMessage(letters(n))); };
    auto gap = friendly(40);
    gap[1][2] = 3; // sequence 3 where 2 belongs
    auto fragmentFirst = friendly(40);
    // The fragment has sequence 2 but no message is open; it must be ignored without spoiling the
    // message after it.
    fragmentFirst.insert(fragmentFirst.begin(), fragmentFirst[1]);
    auto negative = frame(9, callStates(2));
    // As a signed 16-bit number this total is negative. The part length stays 45, and the two
    // calls are decoded from this report alone.
    put16(negative[0], 5, 0x8000);
    auto stray = frame(9, callStates(2));
    // Sequence 2 would follow the finished message's 1, yet it must neither extend that message
    // nor deliver it again.
    stray.push_back(friendly(40)[1]);
    auto repeated = friendly(40);
    repeated.push_back(repeated[1]);
    auto strayCalls = frame(9, callStates(5));
    strayCalls.push_back(strayCalls[1]);
    struct Case {
        const char* name;
        std::vector<Bytes> reports;
        size_t events;
        std::wstring friendlyName;
        uint32_t calls;
    };
    // A split message is put together for commands 9 and 11, but not for a caller name. In rows
    // without events the last two values are not looked at, and friendlyName is compared only for
    // data type 3.
    const Case cases[] = {
        {"friendly name over two reports", friendly(40), 1, wide(letters(40)), 1},
        {"friendly name over four reports", friendly(100), 1, wide(letters(100)), 1},
        {"long name cut to 127", friendly(200), 1, wide(letters(127)), 1},
        {"sequence gap", gap, 0, L"", 0},
        {"caller name over two reports", frame(10, nameMessage(letters(40))), 0, L"", 0},
        {"fragment before any first report", {friendly(40)[1]}, 0, L"", 0},
        {"leading fragment then a whole message", fragmentFirst, 1, wide(letters(40)), 1},
        {"negative total decoded alone", negative, 1, L"", 2},
        {"stray fragment after a whole message", stray, 1, L"", 2},
        {"last fragment repeated", repeated, 1, wide(letters(40)), 1},
        {"call-state fragment repeated", strayCalls, 1, L"", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HidPipeDataDecode fresh(nullptr, kReportLength, kPipeId);
        Recorder r;
        fresh.regCbMOCEventsExt(&r);
        for (const Bytes& b : c.reports)
            fresh.setHidPipeInputReport(b.data(), static_cast<int>(b.size()));
        ASSERT_EQ(r.events.size(), c.events);
        if (c.events == 0)
            continue;
        EXPECT_EQ(r.events[0].callCount, c.calls);
        if (r.events[0].dataType == 3) {
            EXPECT_EQ(std::wstring(r.events[0].calls[0].friendlyName), c.friendlyName);
        }
    }
}

TEST_F(PipeDecoder, CallerNameOfTwoHundredCharactersArrivesCut)
{
    // A report long enough to carry the name whole.
    HidPipeDataDecode wideDecoder(nullptr, 512, kPipeId);
    Recorder r;
    wideDecoder.regCbMOCEventsExt(&r);
    // The 420 bytes fit the 503 that a 512-byte report leaves, because a caller name split over
    // reports is not delivered.
    auto reports = frame(10, nameMessage(letters(200)), 512);
    ASSERT_EQ(reports.size(), 1u);
    wideDecoder.setHidPipeInputReport(reports[0].data(), static_cast<int>(reports[0].size()));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(std::wstring(r.events[0].calls[0].callerId), wide(letters(127)));
}

// Counts and lengths that point past the received bytes give what was
// received, or a failure, never a read outside the data.
TEST_F(PipeDecoder, BadInputStaysInsideTheData)
{
    Bytes manyCalls = frame(9, callStates(2))[0];
    // Byte 9 is the first payload byte, the call count. The 55 payload bytes have room for two
    // whole entries and ten bytes more.
    manyCalls[9] = 255; // claims 255 entries in one report
    Bytes shortName = frame(10, nameMessage(u""))[0];
    // Ten bytes cannot hold the 20 of session and call id, so decoding has to fail.
    put16(shortName, 5, 10);
    put16(shortName, 7, 10);
    Bytes longName = frame(10, nameMessage(u"Al"))[0];
    put16(longName, 5, 55); // claims the whole report
    put16(longName, 7, 55);
    Bytes tiny{kPipeId, 0xFF, 1, 9};
    // Ends after the total length of 30, before the part length and the payload.
    Bytes tinyName{kPipeId, 0xFF, 1, 11, 1, 30, 0};
    struct Case {
        const char* name;
        Bytes report;
        DMResult result;
        size_t events;
    };
    const Case cases[] = {
        {"count past the data", manyCalls, DM_RESULT_SUCCESS, 1},
        {"name payload shorter than its header", shortName, DM_RESULT_FAIL, 0},
        {"name length past the text", longName, DM_RESULT_SUCCESS, 1},
        {"header only", tiny, DM_RESULT_SUCCESS, 1},
        {"name report cut short reads zeros", tinyName, DM_RESULT_SUCCESS, 1},
        {"three bytes", Bytes{kPipeId, 0xFF, 1}, DM_RESULT_SUCCESS, 0},
        {"empty", Bytes{}, DM_RESULT_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.events.clear();
        EXPECT_EQ(decoder.setHidPipeInputReport(c.report.empty() ? nullptr : c.report.data(),
                                                static_cast<int>(c.report.size())),
                  c.result);
        EXPECT_EQ(recorder.events.size(), c.events);
    }
    // Of the claimed 255 calls, the two whole entries of the report.
    decoder.setHidPipeInputReport(manyCalls.data(), static_cast<int>(manyCalls.size()));
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().callCount, 2u);
}

TEST_F(PipeDecoder, IgnoresOtherCommands)
{
    // 16 is left out because it marks a fragment; its neighbours and those of 9 to 11 are tried.
    for (uint8_t command : {0, 8, 12, 15, 17, 255}) {
        Bytes r = frame(command, callStates(1))[0];
        EXPECT_EQ(feed(r), DM_RESULT_SUCCESS);
    }
    EXPECT_TRUE(recorder.events.empty());
}
