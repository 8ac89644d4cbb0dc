/*
 * Keeps the VOIP line of one isHID2 device in step with its calls by turning state hooks into hold
 * and link commands on the device's listener. The enter and exit hooks go through two setters,
 * which fetch the listener anew for each command and do nothing when there is none. Two free
 * functions compare sessions and calls by value, so different objects can count as the same.
 */
#include "CallManager/CallHandler.h"

#include "CallManager/CallManager.h"
#include "CallManager/DeviceInfo.h"
#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Foundation/LogWriter.h"

namespace Korvane {

IDeviceListener* DefaultCallHandler::getDeviceListener() const
{
    IDeviceListener* listener = nullptr;
    // The tests run left to right, so the device is asked only when record and device exist; a
    // failed request gives null whatever it left in listener.
    if (!deviceInfo_ || !deviceInfo_->device || deviceInfo_->device->getDeviceListener(&listener) != DM_RESULT_SUCCESS)
        return nullptr;
    return listener;
}

IHostCommand* DefaultCallHandler::getHostCommand() const
{
    IHostCommand* command = nullptr;
    if (!deviceInfo_ || !deviceInfo_->device || deviceInfo_->device->getHostCommand(&command) != DM_RESULT_SUCCESS)
        return nullptr;
    return command;
}

std::wstring DefaultCallHandler::getDevicePath() const
{
    if (!deviceInfo_ || !deviceInfo_->device)
        return std::wstring();
    return DeviceDecorator(deviceInfo_->device).getDevicePath();
}

void DefaultCallHandler::SetDeviceHold(bool hold)
{
    if (!deviceInfo_ || !deviceInfo_->isHID2)
        return;
    if (IDeviceListener* listener = getDeviceListener()) {
        listener->hold(LINE_TYPE_VOIP, hold);
        // The link is the opposite of the hold: SetDeviceHold(true) sends hold true and link
        // false, SetDeviceHold(false) sends hold false and link true.
        listener->setActiveLink(LINE_TYPE_VOIP, !hold);
    }
}

void DefaultCallHandler::SetDeviceVOIPLineActive(bool active)
{
    // Unlike SetDeviceHold, this also skips devices with isMultiInterface set.
    if (!deviceInfo_ || !deviceInfo_->isHID2 || deviceInfo_->isMultiInterface)
        return;
    if (IDeviceListener* listener = getDeviceListener())
        listener->setActiveLink(LINE_TYPE_VOIP, active);
}

bool DefaultCallHandler::updateDeviceInfoIfNecessary(ptCall& call)
{
    if (!call)
        return false;
    // A non-VOIP call already on another device stays there and gives false; a VOIP call, or one
    // without a device, is moved here.
    if (call->lineType != LINE_TYPE_VOIP && call->device)
        return call->device == deviceInfo_;
    callManager_->UpdateDeviceInfo(call, deviceInfo_);
    return true;
}

void DefaultCallHandler::EnterStateConnected(ptCall)
{
    SetDeviceVOIPLineActive(true);
}

void DefaultCallHandler::ExitStateConnected(ptCall)
{
    SetDeviceVOIPLineActive(false);
}

void DefaultCallHandler::EnterStateHold(ptCall)
{
    SetDeviceHold(true);
}

void DefaultCallHandler::ExitStateHold(ptCall)
{
    SetDeviceHold(false);
}

void DefaultCallHandler::EnterStateIdle(ptCall call, bool, bool)
{
    // While IsLastCall denies that this is the last VOIP call, the line stays active for the
    // others.
    if (call && call->lineType == LINE_TYPE_VOIP && callManager_->IsLastCall(call, LINE_TYPE_VOIP))
        SetDeviceVOIPLineActive(false);
}

} // namespace Korvane

bool IsSameSession(ISession* a, ISession* b)
{
    FUNCLOG;
    auto* left = dynamic_cast<Session*>(a);
    auto* right = dynamic_cast<Session*>(b);
    // Two null pointers do not count as the same session.
    return left && right && *left == *right;
}

bool IsSameCallID(ICall* a, ICall* b)
{
    FUNCLOG;
    return a && b && a->getID() == b->getID();
}
