// Lent handlers of a device record, null where the record, its device or
// the handler is missing.
#pragma once

#include "CallManager/CallHandler.h"
#include "CallManager/DeviceInfo.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"

namespace Korvane::access {

inline IDeviceListener* listener(DeviceInfo* record)
{
    IDeviceListener* out = nullptr;
    if (!record || !record->device || record->device->getDeviceListener(&out) != DM_RESULT_SUCCESS)
        return nullptr;
    return out;
}

inline IHostCommand* hostCommand(DeviceInfo* record)
{
    IHostCommand* out = nullptr;
    if (!record || !record->device || record->device->getHostCommand(&out) != DM_RESULT_SUCCESS)
        return nullptr;
    return out;
}

inline ICallHandler* handler(DeviceInfo* record)
{
    return record && record->callHandler ? record->callHandler.get() : nullptr;
}

inline IDisplayDeviceListener* displayListener(DeviceInfo* record)
{
    return dynamic_cast<IDisplayDeviceListener*>(listener(record));
}

} // namespace Korvane::access
