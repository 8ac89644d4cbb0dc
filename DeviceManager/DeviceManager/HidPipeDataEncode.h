// Builds the host-to-device messages of the HID pipe (locale, date and time,
// presence, softphone names, call states, caller names) and frames each into
// reports of the device's output report length.
//
// Frame of the first report: byte 0 report id, 1 0xFF, 2 sequence number 1,
// 3 command, 4 the value 1, 5-6 total payload length and 7-8 this report's
// payload length (16-bit little-endian), then the payload from byte 9. Every
// further report: report id, 0xFF, sequence number (2, 3, ... modulo 256),
// 16 (fragment), then payload from byte 4. Every report is filled up with
// zero bytes to the report length.
//
// Every report goes out through the borrowed IDeviceSettings::setData (raw
// data write) on the caller's thread; the first failed write ends the message
// and its code is returned. Only SetSoftphoneName and SetMultiCallState take
// the send lock, so a call-state message and its name messages go out as one
// sequence with respect to each other.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/DisplayDeviceTypes.h"
#include "DeviceManager/DeviceManager/HidPipeCommand.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class IDeviceSettings;
class IDisplayDeviceCall;

class HidPipeDataEncode {
public:
    static constexpr int32_t kFirstHeaderBytes = 9;
    static constexpr int32_t kFragmentHeaderBytes = 4;
    // Shorter reports carry no payload in their first report; framing over
    // them would never end, so such an encoder refuses to send.
    static constexpr int32_t kMinReportLength = kFirstHeaderBytes + 1;
    // Bytes of one call in a call-state message.
    static constexpr size_t kCallStateEntryBytes = 22;
    // The number of calls travels in one byte.
    static constexpr int32_t kMaxCalls = 255;

    // `settings` is borrowed (may be null: every send then fails);
    // `reportLength` includes the report id byte.
    HidPipeDataEncode(IDeviceSettings* settings, int32_t reportLength, uint8_t reportId);
    HidPipeDataEncode(const HidPipeDataEncode&) = delete;
    HidPipeDataEncode& operator=(const HidPipeDataEncode&) = delete;

    // Frames and writes one message: the result of the last report written,
    // DM_RESULT_FAIL for a report length below kMinReportLength or without
    // a settings interface.
    DMResult sendmsg(HIDPipeCommand command, const std::vector<uint8_t>& payload);

    DMResult SetLocale(int locale);
    DMResult SetPresence(DDSoftphoneID softphone, DDPresence presence);
    DMResult SetDefaultSoftphone(DDSoftphoneID softphone);
    DMResult SetDateTimeFormat(uint32_t locale);
    DMResult SetDateTime(const DM_DateTime& time);
    DMResult SetSoftphoneName(DDSoftphoneID softphone, const std::wstring& name);
    // Command 9 with all calls, then every caller name, then every friendly
    // name; the first failure ends the sequence. A negative count or a null
    // array with calls is refused with DM_RESULT_ILLEGAL_ARGUMENT; at most
    // kMaxCalls calls are sent (the count byte and the entries agree).
    DMResult SetMultiCallState(int32_t count, IDisplayDeviceCall** calls);
    DMResult SendCallerName(IDisplayDeviceCall* call);
    DMResult SendFriendlyName(IDisplayDeviceCall* call);
    DMResult SetDfuData(const uint8_t* data, size_t length);

    // Payload helpers, public for the tests and the family code.
    // Two bytes per character (its low 16 bits), low byte first.
    static void appendText(std::vector<uint8_t>& out, const std::wstring& text);
    static std::vector<uint8_t> dateTimePayload(const DM_DateTime& time);
    static std::vector<uint8_t> callStatePayload(int32_t count, IDisplayDeviceCall* const* calls);
    static std::vector<uint8_t> namePayload(const DM_GUID& session, int32_t callId, const wchar_t* text);

private:
    DMResult writeReport(const std::vector<uint8_t>& report);
    DMResult sendCalls(int32_t count, IDisplayDeviceCall** calls);

    int32_t m_reportLength;
    IDeviceSettings* m_settings;
    uint8_t m_reportId;
    std::mutex m_sendLock;
};
