// One attached HID interface of one of the maker's devices, as every other
// part of the library and the host application holds it.
//
// Ownership: the receiver of a device (from the device manager, a group or a
// notification) owns it and gives it back with Release(). Interface pointers
// handed out by the getters (attributes, host command, device events,
// listener, device manager) are lent: the device keeps them, the caller never
// releases them.
//
// Text getters fill a caller's wide-character buffer whose size is given in
// characters: 3 for a negative size, 1 for a null buffer, 2 when the text and
// its terminating zero do not fit, 0 otherwise.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/IDisposable.h"

#include <cstdint>

// A HID usage or usage page.
typedef uint16_t USAGE;
typedef USAGE* pUSAGE;

// One input report as the HID layer delivers it.
struct ReportDataEventArgs;

class IDeviceAttributes;
class IDeviceEvents;
class IDeviceListener;
class IDeviceManager;
class IHostCommand;

// Options of a device; no operation acts on them.
enum DeviceOption : int32_t {};

// Receiver of a device's raw input reports. Called on the device's report
// reader thread, after the device-events handler saw the report; the record
// is valid only during the call.
class IDeviceCallback {
public:
    virtual void onInputReport(const ReportDataEventArgs& report) = 0;
    virtual ~IDeviceCallback() = default;
};

class IDevice : public IDisposable {
public:
    // What getDeviceType reports.
    enum DeviceType : int32_t {
        DEVICE_TYPE_BLUETOOTH_HEADSET = 0,
        DEVICE_TYPE_CORDED = 2,
    };

    // Release() comes from IDisposable.
    virtual uint16_t getProductID() const = 0;
    virtual uint16_t getVendorID() const = 0;
    virtual uint16_t getVersionNumber() const = 0;
    virtual DMResult getDevicePath(wchar_t* buffer, int size) const = 0;
    virtual DMResult getInternalName(wchar_t* buffer, int size) const = 0;
    virtual DMResult getProductName(wchar_t* buffer, int size) const = 0;
    virtual DMResult getManufacturerName(wchar_t* buffer, int size) const = 0;
    virtual DMResult getSerialNumber(wchar_t* buffer, int size) const = 0;
    virtual bool isAttached() const = 0;
    // Starts delivering input reports on the report reader thread.
    virtual bool attach() = 0;
    virtual bool detach() = 0;
    virtual bool isSupported(USAGE usage) const = 0;
    // 3 for a null out pointer; otherwise 0 with the lent object (null when none).
    virtual DMResult getDeviceAttributes(IDeviceAttributes** out) const = 0;
    virtual DMResult getHostCommand(IHostCommand** out) const = 0;
    virtual DMResult getDeviceEvents(IDeviceEvents** out) const = 0;
    virtual DMResult getDeviceListener(IDeviceListener** out) const = 0;
    virtual DMResult setOption(DeviceOption option, int value) = 0;
    virtual DMResult getOption(DeviceOption option, int* value, short arg1, short* arg2) = 0;
    virtual DMResult registerCallback(IDeviceCallback* callback) = 0;
    virtual DMResult unregisterCallback(IDeviceCallback* callback) = 0;
    // `*count` is the capacity of `types`; 2 when an entry does not fit.
    virtual DMResult getDeviceType(unsigned int* count, IDevice::DeviceType* types) = 0;
    // The manager that built the device; not owned.
    virtual IDeviceManager* getDeviceManager() = 0;
    virtual ~IDevice() = default;
};
