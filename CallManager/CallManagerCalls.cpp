// The session commands, the state machine's entry points and the device-event
// handlers that the frame calls.
#include "CallManager/CallManager.h"

#include "DeviceManager/DeviceDecorator.h"
#include "Foundation/LogWriter.h"

namespace Korvane {

namespace {

CMResult notYet(const char* function)
{
    LogWriter_warn("Command not supported by this call manager", function, "<>");
    return CM_RESULT_NOT_SUPPORTED;
}

} // namespace

CMResult CallManager::incomingCall(pSession, pCall, pContact, eRingTone, eAudioRoute)
{
    return notYet(__PRETTY_FUNCTION__);
}
CMResult CallManager::outgoingCall(pSession, pCall, pContact, eAudioRoute) { return notYet(__PRETTY_FUNCTION__); }
CMResult CallManager::terminateCall(pSession, pCall) { return notYet(__PRETTY_FUNCTION__); }
CMResult CallManager::answeredCall(pSession, pCall) { return notYet(__PRETTY_FUNCTION__); }
CMResult CallManager::holdCall(pSession, pCall) { return notYet(__PRETTY_FUNCTION__); }
CMResult CallManager::resumeCall(pSession, pCall) { return notYet(__PRETTY_FUNCTION__); }
CMResult CallManager::insertCall(pSession, pCall, pContact) { return notYet(__PRETTY_FUNCTION__); }
CMResult CallManager::muteCall(pSession, bool) { return notYet(__PRETTY_FUNCTION__); }
CMResult CallManager::setAudioRoute(pSession, pCall, eAudioRoute) { return notYet(__PRETTY_FUNCTION__); }
CMResult CallManager::enableAudio(pSession, bool) { return notYet(__PRETTY_FUNCTION__); }
CMResult CallManager::makeCall(pSession, pContact) { return notYet(__PRETTY_FUNCTION__); }
CMResult CallManager::setConferenceId(pSession, pCall) { return notYet(__PRETTY_FUNCTION__); }
CMResult CallManager::eventActionFailed(pSession, pCall) { return notYet(__PRETTY_FUNCTION__); }
void CallManager::sessionRemoved(pSession) {}
void CallManager::setOption(eSessionMgrOption, int32_t) {}
void CallManager::removeSpecialCall(ptCall) {}
void CallManager::terminateRingingCall(pSession, pCall) {}

void CallManager::processWaitRinging(ptCall) {}
void CallManager::processOutgoingCall(ptCall) {}

void CallManager::UpdateDeviceInfo(ptCall& call, DeviceInfo* info)
{
    if (!call || call->device == info)
        return;
    call->device = info;
    call->devicePath = info && info->device ? DeviceDecorator(info->device).getDevicePath() : std::wstring();
}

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
