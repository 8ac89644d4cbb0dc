/*
 * Builds a queued device event, which keeps its own copy of the listener arguments for the types
 * that carry them and null otherwise.
 */
#include "CallManager/DeviceInfo.h"

namespace Korvane {

CMDeviceEvent::CMDeviceEvent(CMDeviceEventType eventType, std::wstring path, const DeviceListenerEventArgs* eventArgs,
                             int32_t key)
    : type(eventType), devicePath(std::move(path)), dialedKey(key)
{
    if (eventArgs && type >= CM_DEVICE_EVENT_BUTTON && type <= CM_DEVICE_EVENT_ATD_STATE)
        args = std::make_unique<DeviceListenerEventArgs>(*eventArgs);
}

} // namespace Korvane
