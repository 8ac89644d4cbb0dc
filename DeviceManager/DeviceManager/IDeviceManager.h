// The device manager's public and internal interfaces and its subscribers.
//
// The manager keeps no registry of devices: every query and announcement
// hands out new device objects that the receiver owns and gives back with
// Release().
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/IDisposable.h"

#include <cstdint>

class IDevice;
class IDeviceBaseExt;

// USB vendor and product ids.
enum eVendorID : int32_t {
    VENDOR_ID_KORVANE = KORVANE_VID,
};
enum eProductID : int32_t {};

// Manager options; no operation acts on them.
enum DMOption : int32_t {};

// Devices handed out one at a time; owned by the caller.
class IDeviceGroup : public IDisposable {
public:
    // The next device, owned by the caller from then on; null after the last.
    virtual IDevice* getDevice() = 0;
    virtual unsigned int numDevices() = 0;
    virtual ~IDeviceGroup() = default;
};

// Called on the device manager's notification thread; the receiver of
// onDeviceAdded owns the device.
class IDeviceManagerCallback {
public:
    virtual void onDeviceAdded(IDevice* device, const wchar_t* path) = 0;
    virtual void onDeviceRemoved(const wchar_t* path) = 0;
    virtual void onSystemSuspending() = 0;
    virtual void onSystemResuming() = 0;
    virtual ~IDeviceManagerCallback() = default;
};

// The raw USB notifier's subscribers; the device may be null.
class IGenericDeviceCallback {
public:
    virtual void onDeviceAdded(IDevice* device, const wchar_t* path) = 0;
    virtual void onDeviceRemoved(const wchar_t* path) = 0;
    virtual void onSystemSuspending() = 0;
    virtual void onSystemResuming() = 0;
    virtual ~IGenericDeviceCallback() = default;
};

class IDeviceManager : public IDisposable {
public:
    virtual DMResult getDevice(eVendorID vendorId, eProductID productId, IDevice** out) = 0;
    virtual DMResult getDevice(eVendorID vendorId, IDevice** out) = 0;
    virtual DMResult getDevice(const wchar_t* path, IDevice** out) = 0;
    virtual DMResult getDevices(IDeviceGroup** out) = 0;
    virtual DMResult getHIDDevices(unsigned short usagePage, IDeviceGroup** out) = 0;
    virtual DMResult getDevices(eVendorID vendorId, IDeviceGroup** out) = 0;
    virtual DMResult getDevices(eVendorID vendorId, eProductID productId, IDeviceGroup** out) = 0;
    virtual DMResult setOption(DMOption option, int value) = 0;
    virtual DMResult getOption(DMOption option, int* value, short arg1, short* arg2) = 0;
    virtual DMResult registerCallback(IDeviceManagerCallback* callback) = 0;
    virtual DMResult unregisterCallback(IDeviceManagerCallback* callback) = 0;
    virtual DMResult registerCallback(IGenericDeviceCallback* callback) = 0;
    virtual DMResult unregisterCallback(IGenericDeviceCallback* callback) = 0;
    virtual DMResult setDeviceFilterEnabled(bool enabled) = 0;
    virtual bool getDeviceFilterEnabled() = 0;
    // The device's connected-device face; null for null or another kind of device. Lent.
    virtual IDeviceBaseExt* getDeviceExtension(IDevice* device) = 0;
};

// What firmware-update tools and libraries receive.
class IDeviceManagerInternal {
public:
    inline static constexpr int SERIAL_LENGTH = 65;
    inline static constexpr int PATH_LENGTH = 261;
    inline static constexpr int CANDIDATE_COUNT = 65;

    // A device left unusable by a failed update; all zero before its fields are set.
    struct NonOperDevice {
        uint16_t vendorId;
        uint16_t productId;
        wchar_t serialNumber[SERIAL_LENGTH];
        wchar_t path[PATH_LENGTH];
        uint16_t candidateCount;
        uint16_t candidateProductIds[CANDIDATE_COUNT];
    };

    virtual int getNonOperDeviceInfo(int capacity, int* count, NonOperDevice* out) = 0;
    virtual int GetHandlerVersion(eProductID productId, int length, char* out) = 0;
    virtual int UnloadHandler(eProductID productId) = 0;
    virtual int issueAPB(int productId, const wchar_t* serialNumber) = 0;
    virtual int cancelAPB(int productId, const wchar_t* serialNumber) = 0;
};

extern "C" {
// The process-wide device manager, built on first use; null when building failed. Return 0.
int getDeviceManager(IDeviceManager** out);
int getDeviceManagerInternal(IDeviceManagerInternal** out);
}
