/*
 * Wraps a device pointer in calls that return values directly instead of filling buffers. A text
 * that cannot be read comes back empty, while an interface that cannot be had raises DevMgrExc.
 * The battery calls go through getHostCommand, so they can throw too, and then look for the
 * extended interface, whose absence is an ordinary result.
 */
#include "DeviceManager/DeviceDecorator.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"

namespace {

constexpr int kTextLength = 200;
constexpr DMResult kNoHostCommandExt = static_cast<DMResult>(6);

std::wstring textOf(IDevice* device, DMResult (IDevice::*getter)(wchar_t*, int) const)
{
    // Zeroed and one element longer than the length passed on, so a text of the full 200
    // characters still ends. Only DM_RESULT_FAIL gives an empty string; after other results the
    // buffer is returned as it is.
    wchar_t buffer[kTextLength + 1] = {};
    if (!device || (device->*getter)(buffer, kTextLength) == DM_RESULT_FAIL)
        return {};
    return buffer;
}

template <class I>
I* lent(IDevice* device, DMResult (IDevice::*getter)(I**) const, const char* failure)
{
    I* object = nullptr;
    if (!device || (device->*getter)(&object) != DM_RESULT_SUCCESS)
        throw DevMgrExc(DM_RESULT_FAIL, failure);
    return object;
}

// Null at any stage means the extension is not offered, which callers handle without an exception.
IHostCommandExt* hostCommandExt(IHostCommand* hostCommand)
{
    IHostCommandExt* ext = nullptr;
    if (!hostCommand)
        return nullptr;
    IHostCommandQuery* query = hostCommand->getQuery();
    if (!query || !query->query(&ext))
        return nullptr;
    return ext;
}

} // namespace

std::wstring DeviceDecorator::getDevicePath() const
{
    return textOf(m_device, &IDevice::getDevicePath);
}

std::wstring DeviceDecorator::getProductName() const
{
    return textOf(m_device, &IDevice::getProductName);
}

std::wstring DeviceDecorator::getSerialNumber() const
{
    return textOf(m_device, &IDevice::getSerialNumber);
}

IHostCommand* DeviceDecorator::getHostCommand() const
{
    return lent(m_device, &IDevice::getHostCommand, "Failed to get Host Command");
}

IDeviceAttributes* DeviceDecorator::getDeviceAttributes() const
{
    return lent(m_device, &IDevice::getDeviceAttributes, "Failed to get Device Attributes");
}

IDeviceEvents* DeviceDecorator::getDeviceEvents() const
{
    return lent(m_device, &IDevice::getDeviceEvents, "Failed to get Device Events");
}

BatteryLevel DeviceDecorator::getBatteryLevel() const
{
    IHostCommandExt* ext = hostCommandExt(getHostCommand());
    if (!ext)
        return BATTERY_LEVEL_EMPTY;
    // Preset because the call's result is not looked at.
    BatteryLevel level = BATTERY_LEVEL_EMPTY;
    ext->getBatteryLevel(level);
    return level;
}

DMResult DeviceDecorator::getBatteryInfo(BTBatteryStatus& status, int& level, BTChargingStatus& charging) const
{
    IHostCommandExt* ext = hostCommandExt(getHostCommand());
    if (!ext)
        return kNoHostCommandExt;
    // The outputs are reset only once the extension is found; with kNoHostCommandExt the caller's
    // variables stay unchanged.
    status = BT_BATTERY_STATUS_UNKNOWN;
    level = 0;
    charging = BT_CHARGING_STATUS_UNKNOWN;
    return ext->getBatteryInfo(&status, &level, &charging);
}
