// Usage-level access to the reports of one type (input, output or feature)
// of one device interface.
//
// One object serves one report and one thread: its buffer (report id in byte
// 0) is prepared once, for the report of the first listed usage, and keeps
// what was set in it until the object is destroyed. The caller of
// IDeviceAttributes::GetDeviceUsage owns the object and gives it back with
// Release(). Results are DMResult codes; 8 means that no report of the
// object's type carries the usage it should prepare.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDisposable.h"

#include <cstdint>

// One entry of a usage list; for a button any non-zero value means on.
struct Usage {
    USAGE page = 0;
    USAGE usage = 0;
    // Kept for the record's layout; nothing sets or reads it.
    void* reserved = nullptr;
    unsigned long value = 0;
};

class IDeviceUsage : public IDisposable {
public:
    virtual void AddUsage(const Usage& usage) = 0;
    virtual void AddUsage(USAGE page, USAGE usage) = 0;
    virtual void AddUsage(USAGE page, USAGE usage, unsigned long value) = 0;
    // The first entry with that usage, whatever its page; null when none.
    virtual const Usage* FindUsage(const USAGE usage) = 0;
    virtual DMResult SetUsage() = 0;
    virtual DMResult SetOutputUsage(const Usage& usage) = 0;
    virtual DMResult SetOutputUsage(USAGE page, USAGE usage) = 0;
    virtual DMResult SetOutputUsage(USAGE page, USAGE usage, unsigned long value) = 0;
    virtual DMResult SetOutputUsage(uint8_t reportId, USAGE page, USAGE usage, unsigned long value) = 0;
    virtual DMResult SetValue(int value) = 0;
    virtual DMResult SetValue(const Usage& usage) = 0;
    virtual DMResult SetOutputValue(const Usage& usage) = 0;
    virtual DMResult SetOutputValue(USAGE page, USAGE usage) = 0;
    virtual DMResult SetOutputValue(USAGE page, USAGE usage, unsigned long value) = 0;
    virtual DMResult GetReportID(USAGE page, USAGE usage, uint8_t& id) = 0;
    virtual DMResult GetReportID(USAGE usage, uint8_t& id) = 0;
    virtual int GetMaxUsageListLength(USAGE page) = 0;
    virtual DMResult GetUsages(USAGE page, USAGE* list, uint32_t& length) = 0;
    virtual DMResult GetUsages(USAGE page, USAGE* list, uint32_t& length, const uint8_t* report,
                               int32_t reportLength) = 0;
    virtual DMResult GetUsage() = 0;
    virtual uint32_t GetValue() = 0;
    virtual DMResult GetValue(USAGE page, USAGE usage, uint32_t& value) = 0;
    virtual DMResult GetValue(USAGE page, USAGE usage, uint8_t* report, int32_t reportLength, uint32_t& value) = 0;
    virtual DMResult GetValueArray(uint8_t* out, uint16_t size) = 0;
    virtual DMResult GetValueArray(uint16_t page, USAGE usage, uint8_t* out, uint16_t size) = 0;
    virtual uint32_t GetValueArraySize() const = 0;
    virtual uint32_t GetValueArraySize(uint16_t page, USAGE usage) const = 0;
    virtual DMResult GetData(USAGE page, USAGE usage, uint32_t& value) = 0;
    virtual DMResult GetData(USAGE page, USAGE usage, const uint8_t* report, int32_t reportLength,
                             uint32_t& value) = 0;
    virtual DMResult GetMakeList(pUSAGE previous, pUSAGE current, pUSAGE make, int32_t length) = 0;
    virtual DMResult GetBreakList(pUSAGE previous, pUSAGE current, pUSAGE breaks, int32_t length) = 0;
    virtual DMResult GetMakeBreakList(pUSAGE previous, pUSAGE current, pUSAGE make, pUSAGE breaks,
                                      uint32_t length) = 0;
    virtual DMResult WriteReport() = 0;
    virtual DMResult WriteReport(const uint8_t* data, int32_t length) = 0;
    virtual DMResult WriteReportRaw(const uint8_t* data, int32_t length) = 0;
    virtual DMResult WriteReportCT(const uint8_t* data, int32_t length) = 0;
    // Writes the buffer, then holds the caller for the device's write delay.
    virtual DMResult WriteReportWithDelay() = 0;
    virtual DMResult GetReport(uint8_t** buffer, uint32_t* length) = 0;
    virtual DMResult ReadFeature(uint8_t* buffer, int32_t length) = 0;
    virtual DMResult ReadFeature() = 0;
    virtual DMResult ReadInput(uint8_t* buffer, int32_t length) = 0;
    virtual DMResult ReadInput() = 0;
    virtual ~IDeviceUsage() = default;
};
