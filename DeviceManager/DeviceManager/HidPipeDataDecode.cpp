/*
 * Sorts pipe reports by their command byte and turns complete messages into display events. A
 * first report goes to startMessage, which decodes it at once or stores it and sets m_pending; a
 * fragment is appended to the list of m_currentMessage until m_receivedLength reaches
 * m_totalLength. Decoding then fills a MOCDisplayEventArgs and fires it. Each command has its own
 * report list, but the length and pending state is shared, so a new first report of any kind
 * abandons the message still being collected.
 */
#include "DeviceManager/DeviceManager/HidPipeDataDecode.h"

#include <algorithm>
#include <cstring>

namespace {

// Offsets of the frame.
constexpr size_t kSequenceOffset = 2;
constexpr size_t kCommandOffset = 3;
constexpr size_t kTotalLengthOffset = 5;
constexpr size_t kChunkLengthOffset = 7;
constexpr size_t kFirstPayloadOffset = 9;
constexpr size_t kFragmentPayloadOffset = 4;

// Call-state payload: the count, then entries of state, session, call id, softphone.
constexpr size_t kCallCountOffset = kFirstPayloadOffset;
constexpr size_t kFirstCallOffset = kFirstPayloadOffset + 1;
constexpr size_t kCallEntrySize = 22;
// Name payload: session, call id, then UTF-16 code units.
constexpr size_t kSessionSize = 16;
constexpr int32_t kNameHeaderSize = 20;
constexpr size_t kNameOffset = kFirstPayloadOffset + kNameHeaderSize;
// Room for a name in a record, the terminating zero excluded.
constexpr size_t kMaxNameLength = 127;
// More than a 32767-byte message needs in any report of 36 bytes or more.
constexpr size_t kMaxFragments = 1024;

// Answers 0 when the two bytes do not both lie inside the report. The cast to int16_t keeps the
// sign, so bytes FF FF give -1, not 65535.
int32_t signed16At(const std::vector<uint8_t>& b, size_t offset)
{
    if (offset + 2 > b.size())
        return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(b[offset] | (b[offset + 1] << 8)));
}

// Has no bounds check: the caller must know that four bytes exist at `offset`. The loop condition
// in decodeCallStates and the size check in readNameHeader see to that.
int32_t int32At(const std::vector<uint8_t>& b, size_t offset)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(b[offset + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

// Copies the code units of `bytes` (little-endian pairs) into a record's
// name field, cut to its room; an odd last byte is dropped.
void storeName(wchar_t* field, const std::vector<uint8_t>& bytes)
{
    // `field` needs room for 128 characters: 127 units and the terminator. Seven bytes give three
    // units.
    size_t units = std::min(bytes.size() / 2, kMaxNameLength);
    for (size_t i = 0; i < units; ++i)
        field[i] = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    field[units] = L'\0';
}

// Session and call id of a name message whose payload starts at byte 9.
bool readNameHeader(const std::vector<uint8_t>& report, DisplayDeviceCallData& call)
{
    if (report.size() < kNameOffset)
        return false;
    std::memcpy(call.sessionId.bytes, report.data() + kFirstPayloadOffset, kSessionSize);
    call.callId = int32At(report, kFirstPayloadOffset + kSessionSize);
    return true;
}

} // namespace

// A negative length becomes 0, because copyReport converts it to size_t and would otherwise ask
// for an enormous buffer.
HidPipeDataDecode::HidPipeDataDecode(IDeviceSettings* settings, int32_t reportLength, int32_t reportId)
    : m_reportLength(std::max<int32_t>(reportLength, 0)), m_settings(settings), m_reportId(reportId)
{
}

DMResult HidPipeDataDecode::regCbMOCEventsExt(IMOCEventsExtCallback* callback)
{
    return m_subscribers.subscribe(callback);
}

DMResult HidPipeDataDecode::unregCbMOCEventsExt(IMOCEventsExtCallback* callback)
{
    return m_subscribers.cancel_subscription(callback);
}

void HidPipeDataDecode::OnMOCDisplayDataReceived(const MOCDisplayEventArgs& args)
{
    m_subscribers.fire(&IMOCEventsExtCallback::OnMOCDisplayDataReceived, args);
}

DMResult HidPipeDataDecode::setHidPipeInputReport(const uint8_t* data, int length)
{
    // The command byte is read next, so at least 4 bytes are needed; comparing as int turns away
    // negative lengths too.
    if (!data || length <= static_cast<int>(kCommandOffset))
        return DM_RESULT_SUCCESS;
    switch (data[kCommandOffset]) {
    case HIDPIPE_CALL_STATE:
    case HIDPIPE_CALLER_NAME:
    case HIDPIPE_FRIENDLY_NAME:
        return startMessage(data[kCommandOffset], data, length);
    case HIDPIPE_FRAGMENT:
        return fragment(data, length);
    default:
        return DM_RESULT_SUCCESS;
    }
}

// The report as the decoder keeps it: exactly the device's report length,
// missing bytes zero, bytes beyond it dropped.
HidPipeDataDecode::Report HidPipeDataDecode::copyReport(const uint8_t* data, int length) const
{
    Report report(static_cast<size_t>(m_reportLength), 0);
    std::memcpy(report.data(), data, std::min<size_t>(static_cast<size_t>(length), report.size()));
    return report;
}

HidPipeDataDecode::ReportList* HidPipeDataDecode::listOf(uint32_t command)
{
    switch (command) {
    case HIDPIPE_CALL_STATE:
        return &m_callStateReports;
    case HIDPIPE_CALLER_NAME:
        return &m_callerNameReports;
    case HIDPIPE_FRIENDLY_NAME:
        return &m_friendlyNameReports;
    default:
        return nullptr;
    }
}

DMResult HidPipeDataDecode::startMessage(uint32_t command, const uint8_t* data, int length)
{
    m_currentMessage = command;
    ReportList& reports = *listOf(command);
    reports.clear();
    reports.push_back(copyReport(data, length));
    const Report& first = reports.back();
    m_totalLength = signed16At(first, kTotalLengthOffset);
    m_receivedLength = signed16At(first, kChunkLengthOffset);

    const int32_t room = m_reportLength - static_cast<int32_t>(kFirstPayloadOffset);
    // With 64-byte reports `room` is 55. A friendly name waits for fragments whenever its total
    // exceeds that. The other two kinds wait only if the two length fields differ as well, so a
    // call state giving 60 for both is decoded at once from the bytes at hand.
    bool incomplete = command == HIDPIPE_FRIENDLY_NAME
                          ? m_totalLength > room
                          : (m_totalLength != m_receivedLength && m_totalLength > room);
    m_pending = incomplete;
    if (incomplete)
        return DM_RESULT_SUCCESS;

    // `first` refers into the list, so the report must be copied before clear() destroys it.
    Report report = first;
    reports.clear();
    return command == HIDPIPE_CALL_STATE ? decodeCallStates(report) : decodeName(command, report);
}

DMResult HidPipeDataDecode::fragment(const uint8_t* data, int length)
{
    ReportList* reports = listOf(m_currentMessage);
    // A stray or repeated fragment: no message waits for it.
    if (!m_pending || !reports || reports->empty())
        return DM_RESULT_SUCCESS;
    const int32_t chunk = m_reportLength - static_cast<int32_t>(kFragmentPayloadOffset);
    Report report = copyReport(data, length);
    // The sum is an int, so after 255 the expected value is 256, which no byte equals: a message
    // cannot continue past sequence number 255.
    const bool follows = report.size() > kSequenceOffset &&
                         report[kSequenceOffset] == reports->back()[kSequenceOffset] + 1;
    // The list includes the first report, so its size is one more than the number of fragments
    // taken. With a `chunk` of 0 or less the received length could never grow.
    if (chunk <= 0 || !follows || reports->size() > kMaxFragments) {
        dropPending();
        return DM_RESULT_SUCCESS;
    }
    reports->push_back(std::move(report));
    // A fragment carries no length, so its full capacity is counted, padding included, and the sum
    // may pass the total. With 64-byte reports, a total of 120 and 55 bytes in the first report,
    // the count runs 55, 115, 175 and the second fragment triggers decoding.
    m_receivedLength += chunk;
    if (m_receivedLength < m_totalLength)
        return DM_RESULT_SUCCESS;
    DMResult result = DM_RESULT_SUCCESS;
    switch (m_currentMessage) {
    case HIDPIPE_CALL_STATE:
        result = reassembleCallStates();
        break;
    case HIDPIPE_FRIENDLY_NAME:
        result = reassembleFriendlyName();
        break;
    default:
        // A caller name spread over several reports is collected but never decoded.
        break;
    }
    dropPending();
    return result;
}

void HidPipeDataDecode::dropPending()
{
    if (ReportList* reports = listOf(m_currentMessage))
        reports->clear();
    m_pending = false;
    m_receivedLength = 0;
}

// Entries are read while they lie wholly inside the buffer; a count that
// points past the data gives only the entries received.
DMResult HidPipeDataDecode::decodeCallStates(const Report& buffer)
{
    if (buffer.size() <= kCallCountOffset)
        return DM_RESULT_SUCCESS;
    MOCDisplayEventArgs args{};
    args.dataType = 1;
    const size_t count = buffer[kCallCountOffset];
    size_t offset = kFirstCallOffset;
    // A count of 3 in one 64-byte report gives entries at 10 and 32; the third would end at 76, so
    // the loop stops with two calls.
    for (size_t i = 0; i < count && offset + kCallEntrySize <= buffer.size(); ++i, offset += kCallEntrySize) {
        if (i >= MOC_DISPLAY_MAX_CALLS)
            continue;
        DisplayDeviceCallData& call = args.calls[i];
        call.callState = buffer[offset];
        std::memcpy(call.sessionId.bytes, buffer.data() + offset + 1, kSessionSize);
        call.callId = int32At(buffer, offset + 1 + kSessionSize);
        call.softphoneID = buffer[offset + 1 + kSessionSize + 4];
        ++args.callCount;
    }
    // Also fires when no entry was read: a count of 0 reaches subscribers as an event with
    // callCount 0.
    OnMOCDisplayDataReceived(args);
    return DM_RESULT_SUCCESS;
}

DMResult HidPipeDataDecode::decodeName(uint32_t command, const Report& report)
{
    if (m_totalLength < kNameHeaderSize)
        return DM_RESULT_FAIL;
    MOCDisplayEventArgs args{};
    args.dataType = command == HIDPIPE_CALLER_NAME ? 2 : 3;
    args.callCount = 1;
    DisplayDeviceCallData& call = args.calls[0];
    if (!readNameHeader(report, call))
        return DM_RESULT_FAIL;
    // Leaves out the padding: a total of 30 gives an end of 39, so 10 name bytes or five units.
    // The checks above ensure a total of at least 20 and a report of at least 29 bytes, so `end`
    // cannot fall before kNameOffset.
    size_t end = std::min(kFirstPayloadOffset + static_cast<size_t>(m_totalLength), report.size());
    std::vector<uint8_t> name(report.begin() + kNameOffset, report.begin() + static_cast<long>(end));
    storeName(command == HIDPIPE_CALLER_NAME ? call.callerId : call.friendlyName, name);
    OnMOCDisplayDataReceived(args);
    return DM_RESULT_SUCCESS;
}

// Every report after the first carries the previous one's sequence number
// plus one (no wrapping).
bool HidPipeDataDecode::sequenceValid(const ReportList& reports)
{
    const Report* previous = nullptr;
    for (const Report& report : reports) {
        if (report.size() <= kSequenceOffset)
            return false;
        if (previous && report[kSequenceOffset] != (*previous)[kSequenceOffset] + 1)
            return false;
        previous = &report;
    }
    return true;
}

DMResult HidPipeDataDecode::reassembleCallStates()
{
    if (m_callStateReports.empty() || !sequenceValid(m_callStateReports))
        return DM_RESULT_SUCCESS;
    // The first report is kept whole, header included, so decodeCallStates finds the count and
    // entries at the same offsets as in a single report. Dropping the 4 header bytes of each
    // fragment rejoins an entry split between two reports.
    Report buffer = m_callStateReports.front();
    for (auto it = std::next(m_callStateReports.begin()); it != m_callStateReports.end(); ++it)
        if (it->size() > kFragmentPayloadOffset)
            buffer.insert(buffer.end(), it->begin() + kFragmentPayloadOffset, it->end());
    m_callStateReports.clear();
    return decodeCallStates(buffer);
}

DMResult HidPipeDataDecode::reassembleFriendlyName()
{
    if (m_friendlyNameReports.empty())
        return DM_RESULT_SUCCESS;
    if (!sequenceValid(m_friendlyNameReports)) {
        m_friendlyNameReports.clear();
        return DM_RESULT_SUCCESS;
    }
    ReportList reports;
    // Moves the reports into a local list, so the member is empty on every return below while
    // `first` stays valid.
    reports.swap(m_friendlyNameReports);
    const Report& first = reports.front();

    MOCDisplayEventArgs args{};
    args.dataType = 3;
    args.callCount = 1;
    if (m_totalLength < kNameHeaderSize || !readNameHeader(first, args.calls[0]))
        return DM_RESULT_FAIL;
    std::vector<uint8_t> name(first.begin() + kNameOffset, first.end());
    const int32_t chunk = m_reportLength - static_cast<int32_t>(kFragmentPayloadOffset);
    // Counts payload bytes, the 20 header bytes among them, to keep the last fragment's padding
    // out of the name. With 64-byte reports and a total of 100, the first report supplies 55 (35
    // of them name bytes) and the fragment min(45, 60) = 45, which makes 80 name bytes or 40
    // units.
    int32_t counted = m_reportLength - static_cast<int32_t>(kFirstPayloadOffset);
    for (auto it = std::next(reports.begin()); it != reports.end(); ++it) {
        int32_t take = std::min(m_totalLength - counted, chunk);
        if (take <= 0)
            break;
        auto from = it->begin() + kFragmentPayloadOffset;
        name.insert(name.end(), from, from + take);
        counted += take;
    }
    storeName(args.calls[0].friendlyName, name);
    OnMOCDisplayDataReceived(args);
    return DM_RESULT_SUCCESS;
}
