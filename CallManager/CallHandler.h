// The call handler every device of the call manager's device set carries:
// the hooks the call manager calls on device events, around talk presses
// and the audio link, on every entry to and exit from a call state, and
// around outgoing calls, ringing and transfers. The default handler keeps a
// second-generation device's VOIP line and hold state in step with its calls.
//
// Hooks run on the call manager's threads with its main lock held.
#pragma once

#include "CallManager/Call.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"

#include <string>

class IHostCommand;

namespace Korvane {

class CallManager;
struct DeviceInfo;

class ICallHandler {
public:
    virtual void ATDStateChanged(const DeviceListenerEventArgs& args) = 0;
    virtual void BaseButtonPressed(const DeviceListenerEventArgs& args) = 0;
    virtual void BaseStateChanged(const DeviceListenerEventArgs& args) = 0;
    virtual void HeadSetStateChanged(const DeviceListenerEventArgs& args) = 0;
    // True leaves the audio link as it is.
    virtual bool PreProcessDeviceMonoOn() = 0;
    virtual bool Flash() = 0;
    // True: the handler has reported the state itself.
    virtual bool FireCallStateChanged(ptCall call, eCallState state) = 0;
    // True ends the handling of the talk press.
    virtual bool PreProcessTalkPressed() = 0;
    virtual bool HandleIdleTalkPressed() = 0;
    virtual void EnterStateConnected(ptCall call) = 0;
    virtual void EnterStateHold(ptCall call) = 0;
    virtual void EnterStateIdle(ptCall call, bool lastCall, bool activeCallEnded) = 0;
    virtual void EnterStateRinging(ptCall call) = 0;
    virtual void EnterStateWaitRinging(ptCall call) = 0;
    virtual void Exit() = 0;
    virtual void ExitStateConnected(ptCall call) = 0;
    virtual void ExitStateHold(ptCall call) = 0;
    virtual void ExitStateIdle(ptCall call) = 0;
    virtual void ExitStateRinging(ptCall call) = 0;
    virtual void ExitStateWaitRinging(ptCall call) = 0;
    // The result replaces the call manager's decision `hold` to hold the active call.
    virtual bool OverrideOutgoingHold(ptCall outgoing, ptCall active, bool hold, bool& flag) = 0;
    virtual void EnableAudio() = 0;
    virtual void processOutgoingCallHook(ptCall call) = 0;
    virtual void processWaitRingingHook(ptCall call) = 0;
    virtual void TransferCallToDevice(ptCall call) = 0;
    virtual void TransferCallFromDevice(ptCall call) = 0;
    // False keeps the call on its device.
    virtual bool IsTransferrable(ptCall call) = 0;
    virtual ~ICallHandler() = default;
};

class DefaultCallHandler : public ICallHandler {
public:
    // Neither is owned; the device's record holds the handler.
    DefaultCallHandler(CallManager* callManager, DeviceInfo* deviceInfo)
        : callManager_(callManager), deviceInfo_(deviceInfo)
    {
    }

    void ATDStateChanged(const DeviceListenerEventArgs&) override {}
    void BaseButtonPressed(const DeviceListenerEventArgs&) override {}
    void BaseStateChanged(const DeviceListenerEventArgs&) override {}
    void HeadSetStateChanged(const DeviceListenerEventArgs&) override {}
    bool PreProcessDeviceMonoOn() override { return false; }
    bool Flash() override { return false; }
    bool FireCallStateChanged(ptCall, eCallState) override { return false; }
    bool PreProcessTalkPressed() override { return false; }
    bool HandleIdleTalkPressed() override { return false; }
    void EnterStateConnected(ptCall call) override;
    void EnterStateHold(ptCall call) override;
    void EnterStateIdle(ptCall call, bool lastCall, bool activeCallEnded) override;
    void EnterStateRinging(ptCall) override {}
    void EnterStateWaitRinging(ptCall) override {}
    void Exit() override {}
    void ExitStateConnected(ptCall call) override;
    void ExitStateHold(ptCall call) override;
    void ExitStateIdle(ptCall) override {}
    void ExitStateRinging(ptCall) override {}
    void ExitStateWaitRinging(ptCall) override {}
    bool OverrideOutgoingHold(ptCall, ptCall, bool hold, bool&) override { return hold; }
    void EnableAudio() override {}
    void processOutgoingCallHook(ptCall) override {}
    void processWaitRingingHook(ptCall) override {}
    void TransferCallToDevice(ptCall) override {}
    void TransferCallFromDevice(ptCall) override {}
    bool IsTransferrable(ptCall) override { return true; }

    // The device's listener and host command, lent; null when there is none.
    IDeviceListener* getDeviceListener() const;
    IHostCommand* getHostCommand() const;
    std::wstring getDevicePath() const;
    // Second-generation devices only: hold the VOIP line and take its link down, or the reverse.
    void SetDeviceHold(bool hold);
    // Second-generation devices with one interface only.
    void SetDeviceVOIPLineActive(bool active);
    // Moves the call to this device unless it is a non-VOIP call on a device
    // already; then answers whether that device is this one.
    bool updateDeviceInfoIfNecessary(ptCall& call);

protected:
    CallManager* callManager_;
    DeviceInfo* deviceInfo_;
};

} // namespace Korvane

// Equal GUIDs and plug-in names; false when either is null or not a Session.
bool IsSameSession(ISession* a, ISession* b);
// Equal call ids; false when either is null.
bool IsSameCallID(ICall* a, ICall* b);
