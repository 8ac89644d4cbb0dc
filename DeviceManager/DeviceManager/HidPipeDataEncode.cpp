/*
 * Turns each setter call into a byte payload and passes it to sendmsg, which cuts it into
 * fixed-size reports and writes them one after another. The payload builders are static and hold
 * no state; checks on the arguments sit in the setters, before anything is sent. A call-state
 * update is a sequence of messages: the states of all calls, then their names, tied to the calls
 * by session and call id.
 */
#include "DeviceManager/DeviceManager/HidPipeDataEncode.h"

#include "DeviceManager/DeviceManager/HostCommandTypes.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Foundation/LogWriter.h"
#include "Foundation/SystemInfo.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace {

void appendLE16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// Low half first, so 0x01020304 is sent as 04 03 02 01.
void appendLE32(std::vector<uint8_t>& out, uint32_t value)
{
    appendLE16(out, value & 0xFFFF);
    appendLE16(out, value >> 16);
}

void appendGuid(std::vector<uint8_t>& out, const DM_GUID& guid)
{
    out.insert(out.end(), std::begin(guid.bytes), std::end(guid.bytes));
}

uint8_t lowByte(int32_t value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

} // namespace

HidPipeDataEncode::HidPipeDataEncode(IDeviceSettings* settings, int32_t reportLength, uint8_t reportId)
    : m_reportLength(reportLength), m_settings(settings), m_reportId(reportId)
{
}

DMResult HidPipeDataEncode::writeReport(const std::vector<uint8_t>& report)
{
    return m_settings->setData(CUSTOM_DATA_RAW_DATA_WRITE, report.data(), static_cast<int32_t>(report.size()));
}

DMResult HidPipeDataEncode::sendmsg(HIDPipeCommand command, const std::vector<uint8_t>& payload)
{
    // The minimum length also protects the unsigned subtractions below from wrapping and leaves
    // room for at least one payload byte in every report.
    if (!m_settings || m_reportLength < kMinReportLength)
        return DM_RESULT_FAIL;

    const size_t reportLength = static_cast<size_t>(m_reportLength);
    const size_t firstCapacity = reportLength - kFirstHeaderBytes;
    const size_t fragmentCapacity = reportLength - kFragmentHeaderBytes;
    // With 64-byte reports the first holds up to 55 payload bytes and each fragment up to 60, so a
    // payload of 130 goes out as 55 + 60 + 15 in three reports.
    const size_t firstBytes = std::min(payload.size(), firstCapacity);

    std::vector<uint8_t> report;
    report.reserve(reportLength);
    report = {m_reportId, 0xFF, 1, command, 1};
    appendLE16(report, static_cast<uint32_t>(payload.size()));
    appendLE16(report, static_cast<uint32_t>(firstBytes));
    report.insert(report.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(firstBytes));
    report.resize(reportLength, 0);
    DMResult result = writeReport(report);
    // An empty payload ends here too: it is sent as one report with both lengths 0.
    if (result != DM_RESULT_SUCCESS || firstBytes == payload.size())
        return result;

    uint8_t sequence = 2;
    for (size_t sent = firstBytes; sent < payload.size(); ++sequence) {
        const size_t bytes = std::min(payload.size() - sent, fragmentCapacity);
        report = {m_reportId, 0xFF, sequence, HIDPIPE_FRAGMENT};
        auto from = payload.begin() + static_cast<std::ptrdiff_t>(sent);
        report.insert(report.end(), from, from + static_cast<std::ptrdiff_t>(bytes));
        report.resize(reportLength, 0);
        result = writeReport(report);
        if (result != DM_RESULT_SUCCESS)
            return result;
        sent += bytes;
    }
    return DM_RESULT_SUCCESS;
}

void HidPipeDataEncode::appendText(std::vector<uint8_t>& out, const std::wstring& text)
{
    for (wchar_t c : text)
        appendLE16(out, static_cast<uint32_t>(c) & 0xFFFF);
}

std::vector<uint8_t> HidPipeDataEncode::dateTimePayload(const DM_DateTime& time)
{
    std::wostringstream text;
    text << std::setfill(L'0') << std::setw(4) << time.year;
    // setw applies to the next value only and is repeated for each field, while setfill stays in
    // force. 5 March 2024, 09:07:02 becomes "20240305090702": 14 characters, 28 bytes.
    for (unsigned field : {time.month, time.day, time.hour, time.minute, time.second})
        text << std::setw(2) << field;
    std::vector<uint8_t> payload;
    appendText(payload, text.str());
    return payload;
}

// Expects a count from 0 to 255 and no null entries, which SetMultiCallState ensures; other
// callers must do the same. Two calls make 1 + 2 * 22 = 45 bytes.
std::vector<uint8_t> HidPipeDataEncode::callStatePayload(int32_t count, IDisplayDeviceCall* const* calls)
{
    std::vector<uint8_t> payload;
    payload.reserve(1 + static_cast<size_t>(count) * kCallStateEntryBytes);
    payload.push_back(lowByte(count));
    for (int32_t i = 0; i < count; ++i) {
        const IDisplayDeviceCall* call = calls[i];
        payload.push_back(lowByte(call->getCallState()));
        appendGuid(payload, call->getSessionId());
        appendLE32(payload, static_cast<uint32_t>(call->getCallId()));
        payload.push_back(lowByte(call->getSoftphoneID()));
    }
    return payload;
}

std::vector<uint8_t> HidPipeDataEncode::namePayload(const DM_GUID& session, int32_t callId, const wchar_t* text)
{
    std::vector<uint8_t> payload;
    appendGuid(payload, session);
    appendLE32(payload, static_cast<uint32_t>(callId));
    // A null text leaves just the 20 bytes of session and call id; building a std::wstring from
    // null would be undefined. No terminator is added, as the name's end follows from the
    // message's total length.
    if (text)
        appendText(payload, text);
    return payload;
}

DMResult HidPipeDataEncode::SetLocale(int locale)
{
    FUNCLOG;
    std::vector<uint8_t> payload;
    appendLE16(payload, static_cast<uint32_t>(locale) & 0xFFFF);
    return sendmsg(HIDPIPE_LOCALE, payload);
}

DMResult HidPipeDataEncode::SetPresence(DDSoftphoneID softphone, DDPresence presence)
{
    FUNCLOG;
    return sendmsg(HIDPIPE_PRESENCE, {lowByte(softphone), lowByte(presence)});
}

DMResult HidPipeDataEncode::SetDefaultSoftphone(DDSoftphoneID softphone)
{
    FUNCLOG;
    return sendmsg(HIDPIPE_DEFAULT_SOFTPHONE, {lowByte(softphone)});
}

DMResult HidPipeDataEncode::SetDateTimeFormat(uint32_t locale)
{
    FUNCLOG;
    std::vector<uint8_t> payload;
    appendText(payload, GetShortDateFormat(locale) + L" " + GetShortTimeFormat(locale));
    return sendmsg(HIDPIPE_DATE_TIME_FORMAT, payload);
}

DMResult HidPipeDataEncode::SetDateTime(const DM_DateTime& time)
{
    FUNCLOG;
    return sendmsg(HIDPIPE_DATE_TIME, dateTimePayload(time));
}

DMResult HidPipeDataEncode::SetSoftphoneName(DDSoftphoneID softphone, const std::wstring& name)
{
    FUNCLOG;
    std::lock_guard<std::mutex> lock(m_sendLock);
    std::vector<uint8_t> payload{lowByte(softphone)};
    appendText(payload, name);
    return sendmsg(HIDPIPE_SOFTPHONE_NAME, payload);
}

DMResult HidPipeDataEncode::SetMultiCallState(int32_t count, IDisplayDeviceCall** calls)
{
    FUNCLOG;
    if (count < 0 || (count > 0 && !calls))
        return DM_RESULT_ILLEGAL_ARGUMENT;
    count = std::min(count, kMaxCalls);
    // Checked before the first write, so a null entry sends nothing rather than half a sequence.
    // Entries beyond kMaxCalls are not looked at, since the count is already cut. A count of 0
    // passes, even with a null array.
    if (std::any_of(calls, calls + count, [](IDisplayDeviceCall* call) { return call == nullptr; }))
        return DM_RESULT_ILLEGAL_ARGUMENT;
    // std::mutex is not recursive: sendCalls and the name senders it calls run with this lock held
    // and must not take it themselves.
    std::lock_guard<std::mutex> lock(m_sendLock);
    return sendCalls(count, calls);
}

DMResult HidPipeDataEncode::sendCalls(int32_t count, IDisplayDeviceCall** calls)
{
    DMResult result = sendmsg(HIDPIPE_CALL_STATE, callStatePayload(count, calls));
    // Without calls there are no names to follow, so the empty call list is the whole update.
    if (result != DM_RESULT_SUCCESS || count == 0)
        return result;
    // The outer loop picks the kind of name and the inner one the call, so all caller names
    // precede the first friendly name. Two calls make 1 + 2 + 2 = 5 messages.
    for (auto send : {&HidPipeDataEncode::SendCallerName, &HidPipeDataEncode::SendFriendlyName}) {
        for (int32_t i = 0; i < count; ++i) {
            result = (this->*send)(calls[i]);
            if (result != DM_RESULT_SUCCESS)
                return result;
        }
    }
    return DM_RESULT_SUCCESS;
}

DMResult HidPipeDataEncode::SendCallerName(IDisplayDeviceCall* call)
{
    FUNCLOG;
    if (!call)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    return sendmsg(HIDPIPE_CALLER_NAME, namePayload(call->getSessionId(), call->getCallId(), call->getCallerId()));
}

DMResult HidPipeDataEncode::SendFriendlyName(IDisplayDeviceCall* call)
{
    FUNCLOG;
    if (!call)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    return sendmsg(HIDPIPE_FRIENDLY_NAME,
                   namePayload(call->getSessionId(), call->getCallId(), call->getFriendlyName()));
}

DMResult HidPipeDataEncode::SetDfuData(const uint8_t* data, size_t length)
{
    FUNCLOG;
    // Null is accepted together with length 0; the vector is then empty and a single report
    // without payload is sent.
    if (!data && length > 0)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    return sendmsg(HIDPIPE_DFU_DATA, std::vector<uint8_t>(data, data + length));
}
