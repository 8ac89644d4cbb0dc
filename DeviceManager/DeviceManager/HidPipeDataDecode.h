// Reassembles the display messages a device sends through the HID pipe (call
// states, caller names, friendly names) from its input reports and fires each
// decoded message as a MOCDisplayEventArgs to the IMOCEventsExt subscribers.
//
// Frame: byte 0 report id, 1 0xFF, 2 sequence number, 3 command; a first
// report carries 1 in byte 4, the total and this report's payload length
// (signed 16-bit little-endian) in bytes 5-8 and the payload from byte 9; a
// fragment (command 16) carries payload from byte 4.
//
// Bounds: a fragment counts only while a message waits for it; a message
// is dropped once its length is reached (decoded or not) or its sequence
// breaks, and after 1024 fragments.
//
// Threads: setHidPipeInputReport runs on the thread that decodes the device's
// input reports and fires on it; only the subscriber list is locked. Every
// read stays inside the bytes received: a report shorter than the device's
// report length reads as if filled with zero bytes.
#pragma once

#include "DeviceManager/DeviceManager/HidPipeCommand.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "Foundation/DMEvent.h"

#include <cstdint>
#include <list>
#include <vector>

class IDeviceSettings;

class HidPipeDataDecode : public IMOCEventsExt {
public:
    // `settings` is borrowed and not used by the decoding; `reportLength` is the
    // device's input report length, report id byte included.
    HidPipeDataDecode(IDeviceSettings* settings, int32_t reportLength, int32_t reportId);
    HidPipeDataDecode(const HidPipeDataDecode&) = delete;
    HidPipeDataDecode& operator=(const HidPipeDataDecode&) = delete;
    virtual ~HidPipeDataDecode() = default;

    DMResult regCbMOCEventsExt(IMOCEventsExtCallback* callback) override;
    DMResult unregCbMOCEventsExt(IMOCEventsExtCallback* callback) override;

    // One input report of the pipe. DM_RESULT_FAIL when a complete name
    // message is too short to hold its session and call id; otherwise success
    // (also for commands it ignores).
    DMResult setHidPipeInputReport(const uint8_t* data, int length);

    void OnMOCDisplayDataReceived(const MOCDisplayEventArgs& args);

    // What the decoder was built with; the decoding uses neither.
    IDeviceSettings* settings() const { return m_settings; }
    int32_t reportId() const { return m_reportId; }

private:
    using Report = std::vector<uint8_t>;
    using ReportList = std::list<Report>;

    DMResult startMessage(uint32_t command, const uint8_t* data, int length);
    DMResult fragment(const uint8_t* data, int length);
    Report copyReport(const uint8_t* data, int length) const;
    ReportList* listOf(uint32_t command);

    DMResult decodeCallStates(const Report& buffer);
    DMResult decodeName(uint32_t command, const Report& report);
    DMResult reassembleCallStates();
    DMResult reassembleFriendlyName();
    void dropPending();
    static bool sequenceValid(const ReportList& reports);

    int32_t m_reportLength;
    IDeviceSettings* m_settings;
    int32_t m_reportId;
    uint32_t m_currentMessage = 0;
    ReportList m_callStateReports;
    ReportList m_callerNameReports;
    ReportList m_friendlyNameReports;
    DMEvent<IMOCEventsExtCallback> m_subscribers;
    int32_t m_totalLength = 0;
    int32_t m_receivedLength = 0;
    // A first report waits for its fragments.
    bool m_pending = false;
};
