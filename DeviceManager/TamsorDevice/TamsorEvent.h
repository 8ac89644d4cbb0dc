// The device-events handler of the Tamsor headsets. It decodes the presence
// report (id 15 or the report of vendor usage 0x71), the text answers of the
// HID pipe (id 16, OLMPAnswer.h) and their byte answers (password, feature
// mask, serial numbers), the docking state, mute and the headset leaving
// range, and its own table of vendor usages; the MOC report, the Pellor
// version report and the other usages go to the base handler.
//
// Answers are stored into the device's host command when it is a
// TamsorCommandBase (which wakes its waiting queries); otherwise the name,
// battery and call-state answers are dropped.
//
// Threads: setInputReport runs on the device's report-reader thread and fires
// every event there. Ownership as BaseDeviceEvents.
#pragma once

#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"

class TamsorCommandBase;

class TamsorEvent : public BaseDeviceEvents {
public:
    explicit TamsorEvent(IDevice* device);
    void Release() override;
    ~TamsorEvent() override = default;

    DMResult setInputReport(const uint8_t* report, int32_t length) override;

    // True when the report was one of those recognised by its id.
    bool handleReportID(const uint8_t* report, int32_t length);
    void HandlePresence(const uint8_t* report, int32_t length);
    void HandlePipeData(const uint8_t* report, int32_t length);
    void HandleHeadsetDockingChargingState(const uint8_t* report, int32_t length);
    void MuteChanged();
    void InitReportIDs();

private:
    void decodeUsages(const uint8_t* report, int32_t length);
    void make(USAGE usage, const uint8_t* report, int32_t length);
    void release(USAGE usage, const uint8_t* report, int32_t length);
    void outOfRange();
    TamsorCommandBase* tamsorCommand() const;
    void fireHeadsetState(HeadsetStateEventArgs& args);
    void fireHeadsetState(HeadsetState state, bool withPath = false);

    IDevice* m_tamsorDevice;
    ReportIdEntry m_pipeModeReport;
    ReportIdEntry m_presenceReport;
};
