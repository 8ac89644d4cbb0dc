// The capability snapshot of one device interface and the factory of its
// usage objects.
//
// The snapshot is taken once when the device is built and afterwards only
// read, from any thread. The ICapabilities pointers handed out stay valid as
// long as the attributes live; a usage object from GetDeviceUsage is owned by
// the caller and given back with Release().
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDisposable.h"

#include <cstdint>

// The parser's records (report type 0 input, 1 output, 2 feature).
enum ReportType : int;
struct DeviceCaps;
struct ButtonCap;
struct ValueCap;

class IDeviceUsage;

// The capability records of one report type, in the order they were added.
class ICapabilities : public IDisposable {
public:
    virtual void AddButtonCap(const ButtonCap& cap) = 0;
    virtual void AddValueCap(const ValueCap& cap) = 0;
    // The first button record of the page and usage (a range through its first usage); null when none.
    virtual const ButtonCap* GetButtonUsage(USAGE page, USAGE usage) const = 0;
    // The first value record of the page and usage that is not a range; null when none.
    virtual const ValueCap* GetValueUsage(USAGE page, USAGE usage) const = 0;
    // The records as one array, valid until the next record is added; always 0.
    virtual DMResult GetButtonCaps(const ButtonCap** first, unsigned int* count) const = 0;
    virtual DMResult GetValueCaps(const ValueCap** first, unsigned int* count) const = 0;
    virtual unsigned int GetButtonCapsCount() const = 0;
    virtual unsigned int GetValueCapsCount() const = 0;
    virtual ~ICapabilities() = default;
};

class IDeviceAttributes {
public:
    virtual const DeviceCaps* GetDeviceCaps() = 0;
    virtual const ICapabilities* GetInputCaps() = 0;
    virtual const ICapabilities* GetOutputCaps() = 0;
    virtual const ICapabilities* GetFeatureCaps() = 0;
    // Milliseconds that WriteReportWithDelay waits after writing.
    virtual int32_t GetDelayTime() = 0;
    virtual void SetDelayTime(int32_t milliseconds) = 0;
    // On the primary usage page, and only when that is 0xFFA0 or 0xFFA2.
    virtual bool HasUsage(USAGE usage) const = 0;
    virtual bool HasUsage(USAGE page, USAGE usage) const = 0;
    // On the vendor page 0xFFA0.
    virtual bool HasBtnUsage(USAGE usage, ReportType type) const = 0;
    virtual bool HasValUsage(USAGE usage, ReportType type) const = 0;
    virtual bool HasBtnUsage(USAGE page, USAGE usage, ReportType type) const = 0;
    virtual bool HasValUsage(USAGE page, USAGE usage, ReportType type) const = 0;
    // A new usage object owned by the caller; null on failure.
    virtual IDeviceUsage* GetDeviceUsage(ReportType type) = 0;
    // The Constant bit of a vendor feature usage.
    virtual bool IsConstant(USAGE usage) const = 0;
};
