// The display-device side and the device-event handlers that the frame calls.
#include "CallManager/CallManager.h"

#include "Foundation/LogWriter.h"

namespace Korvane {

bool CallManager::IsDisplayDevice(DeviceInfo*) { return false; }
void CallManager::ProcessDisplayDevice(ptCall) {}
void CallManager::UpdateDisplayDevice(ptCall) {}
void CallManager::InitDisplayDevice(IDevice*) {}
void CallManager::UpdateDefaultSoftphone(int, int) {}
void CallManager::SetDevicePresence(int32_t pluginId, bool active)
{
    LogWriter_info(("Setting plugin presence to device. Pluginid: " + std::to_string(pluginId) +
                    " active: " + (active ? "1" : "0"))
                       .c_str(),
                   __PRETTY_FUNCTION__, "<>");
}

void CallManager::talkPressed(ptCMDeviceEvent) {}
void CallManager::buttonPressed(ptCMDeviceEvent) {}
void CallManager::HeadsetStateChanged(ptCMDeviceEvent) {}
void CallManager::BaseButtonPressed(ptCMDeviceEvent) {}
void CallManager::BaseStateChanged(ptCMDeviceEvent) {}
void CallManager::ATDStateChanged(ptCMDeviceEvent) {}
void CallManager::AVRCPPlayPause(CMDeviceEventType, const std::wstring&) {}
void CallManager::rejectPressed(ptCMDeviceEvent) {}
void CallManager::DeviceArrived(const std::wstring&) {}

} // namespace Korvane
