// Device handles: small objects wrapped around a device to ask it the
// common questions without going through its interfaces by hand.
//
// DeviceDecorator borrows its device (it neither owns nor releases it) and is
// cheap enough to build on the stack for a single question. The interface
// getters hand out the device's own objects, lent as the device lends them,
// and throw DevMgrExc (code DM_RESULT_FAIL) when the device cannot give them.
#pragma once

#include "DeviceManager/DeviceManager/Enumerations.h"
#include "DeviceManager/DeviceManager/IDevice.h"

#include <string>

class IDeviceAttributes;
class IDeviceEvents;
class IHostCommand;

class DeviceDecorator {
public:
    explicit DeviceDecorator(IDevice* device) : m_device(device) {}
    virtual ~DeviceDecorator() = default;

    // Empty when the device answers DM_RESULT_FAIL.
    std::wstring getDevicePath() const;
    std::wstring getProductName() const;
    std::wstring getSerialNumber() const;

    // Null when the device has none; throws "Failed to get Host Command"
    // (and likewise) when the device's getter fails.
    IHostCommand* getHostCommand() const;
    IDeviceAttributes* getDeviceAttributes() const;
    IDeviceEvents* getDeviceEvents() const;

    // BATTERY_LEVEL_EMPTY when the host command has no IHostCommandExt.
    BatteryLevel getBatteryLevel() const;
    // 6 (no DMResult name) when the host command has no IHostCommandExt.
    DMResult getBatteryInfo(BTBatteryStatus& status, int& level, BTChargingStatus& charging) const;

protected:
    IDevice* m_device;
};
