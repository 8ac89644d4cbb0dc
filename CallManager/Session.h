// A client's handle on the call manager (one per softphone plug-in, and one
// for a base's own lines), the command object that reports its calls, and
// the device proxy that follows the primary device.
//
// Plug-ins call these on their own threads. CallCommand and
// ActiveDeviceProxy hold raw pointers to the session and the call manager:
// they must not be used after either is gone.
//
// Deliveries to a session's subscribers (ICallEvents):
// - Call-state notices come on the thread that changed the call, with the
//   call manager's main lock held: their answers decide the call's next step,
//   so notices never overlap. Inside one a subscriber may call the session's
//   commands and (un)register on the delivering thread; it must not wait for
//   another thread that calls the runtime, since that thread waits for the
//   main lock.
// - Call requests come on the thread that asked (ISessionManagerInt::MakeCall)
//   with no lock of the runtime held, so a subscriber may place the call on
//   that thread or on one it starts and waits for. It may register or leave
//   sessions on the delivering thread itself, never on a thread it waits for
//   (see below). The requests of a display device's dialled digits and
//   call-log button are made under the main lock and come with it held, like
//   notices.
// - A request may come while a notice is delivered on another thread.
//
// A delivery is every callback of the runtime into host or plug-in code:
// session notices and requests, the session manager's call-state,
// device-state, device, plug-in-state, call-control and plug-in-action
// notices (DeliveryScope marks them).
// Unregistering, and when it waits:
// - unregisterCallback(events): once it returns, no delivery to `events`
//   begins. Outside any delivery it waits until no call to `events` is under
//   way on another thread; inside a delivery it returns at once. For a
//   subscriber no longer registered it answers SM_RESULT_NOT_FOUND after the
//   same wait.
// - ISessionManager::unregisterSession, and registering a session of the same
//   plug-in name, which replaces it: leaving is one step under the call
//   manager's main lock, so once it returns the session has no call in the
//   call manager and no later delivery to its subscribers begins, whatever its
//   own threads were doing. It waits for the main lock, so for a notice under
//   way on another thread; outside any delivery it also waits for a call
//   request to the session under way on another thread, inside one it does not.
// - The session manager's subscriber lists (ISessionManagerEvents, plug-in
//   state, device and plug-in action notices) go through DeliveryList too:
//   unregistering from them waits as unregisterCallback(events) does.
// Inside a delivery under the main lock (call-state notices, the display
// device's requests) the plug-in operations that take the session manager's
// plug-in lock (LoadPlugin, UnloadPlugin, LoadPlugins, starting plug-ins,
// SetCallControl(false)) are refused with an error line: a plug-in's Exit on
// another thread may hold that lock and wait for the main lock.
// From inside each callback, as the re-entrance table test checks:
// - a session's call-state notice and a display device's request: the
//   plug-in operations above answer SM_RESULT_FAIL ("... refused: called back
//   from inside a plug-in or subscriber"); registering a session under a taken
//   name, leaving its own or another session, unregistering a subscriber and
//   MakeCall answer success;
// - a session's call request (MakeCall): all of those answer success,
//   unloading the plug-in that owns the session too;
// - ending the session manager's owner or ShutDownOskellRuntime, from inside
//   either: deferred until the outermost delivery on the thread has returned.
// With another thread unloading, leaving or shutting down meanwhile, an
// answer may instead be SM_RESULT_NOT_FOUND (the other thread took the
// plug-in or session) or SM_RESULT_FAIL with "... refused: the session manager
// is going".
// A library whose plug-ins are exited from inside a delivery stays open: a
// call into it may still be under way on another thread.
// A subscriber removed (or whose session left) outside any delivery may be
// deleted at once. Removed inside a delivery, it may still be running on
// another thread: it may be deleted after the delivery this thread is in has
// returned only if no other thread is delivering to it. To know, unregister it
// again from outside any delivery, which waits for such a call.
// Never leave or unregister on a thread that a callback under way waits for
// (one the callback starts and joins): that thread is outside any delivery, so
// it waits for the callback, which waits for it.
// A call's copy of its session shares its registrations, and a delivery holds
// a reference, so a subscriber may leave and Release its session from inside
// a callback.
// A session replaced by registering another of its name leaves holding a
// reference; unregisterSession of it answers SM_RESULT_NOT_FOUND once that
// leaving has ended (inside a delivery at once), so its owner may release it.
// Ending the session manager's owner or ShutDownOskellRuntime inside any
// delivery returns at once; the shut-down runs once the outermost delivery
// on that thread has returned (DeferredTeardowns).
#pragma once

#include "CallManager/DeliveryList.h"
#include "CallManager/ICallManager.h"
#include "DeviceManager/DeviceManager/IDevice.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Session : public ISession {
public:
    using Guid = std::array<uint8_t, 16>;

    // A new random (version 4) GUID, no subscribers and one reference, the
    // creator's, which Release gives back.
    Session(std::wstring name, int pluginId, ICallManager* callManager);
    // Same identity and call manager, and the same registrations: a copy
    // delivers to the subscribers of the source as they stand at each
    // delivery, and unregistering on either holds for both. A new reference.
    Session(const Session& other);
    Session& operator=(const Session&) = delete;
    ~Session() override = default;

    // Equal GUIDs and equal names.
    bool operator==(const Session& other) const;

    const Guid& getGuid() const { return guid_; }
    // 36 lower-case hexadecimal characters in 8-4-4-4-12 groups.
    std::string getGuidString() const;
    // "Session : (<name>,<guid>)", each character narrowed to its low byte.
    std::string toString() const;
    void setPluginName(const std::wstring& name);
    void copyCallbacks(std::vector<ICallEvents*>& out) const;

    // A reference more; Release gives it back and frees the session with the last.
    void retain();
    // Marks the session as left (its registration ended): the call manager
    // makes no new call for it or its copies.
    void markLeft();
    bool hasLeft() const;

    // Deliver to the subscribers in order, from a copy of the list taken at
    // the start and with no lock held while a subscriber runs, so it may call
    // any command or (un)register. A subscriber unregistered meanwhile is
    // skipped. The delivery holds a reference: a subscriber may leave and
    // Release the session. The first false answer ends the delivery and gives
    // false; an exception passes to the caller.
    bool fireCallStateChanged(const CallStateEventArgs& args);
    bool fireCallRequest(const CallRequestEventArgs& args);

    // Whether the calling thread is inside any delivery (DeliveryScope).
    static bool insideDelivery() { return DeliveryScope::inside(); }

    void Release() override;
    SMResult getSessionId(wchar_t* buffer, unsigned int length) override;
    SMResult getPluginId(int* out) override;
    SMResult getPluginName(wchar_t* buffer, unsigned int length) override;
    SMResult registerCallback(ICallEvents* events) override;
    // Once this returns, no delivery to `events` begins. Outside a delivery
    // it also waits for a call to `events` in progress on another thread,
    // also when `events` was removed before (SM_RESULT_NOT_FOUND); inside any
    // delivery it returns at once.
    SMResult unregisterCallback(ICallEvents* events) override;
    SMResult getCallCommand(ICallCommand** out) override;
    SMResult getCallEvents(ICallEvents** out) override;
    SMResult getActiveDevice(IDevice** out) override;
    SMResult getActiveDeviceName(wchar_t* buffer, int length) override;
    SMResult enableAudio(bool enable) override;

private:
    // Shared by a session and its copies.
    struct Registrations {
        DeliveryList<ICallEvents> subscribers;
        std::atomic<bool> left{false};
    };

    bool deliver(const std::function<bool(ICallEvents*)>& notify);

    int32_t pluginId_;
    std::wstring pluginName_;
    Guid guid_;
    std::shared_ptr<Registrations> registrations_;
    std::atomic<int> references_{1};
    ICallManager* callManager_;
};

class CallCommand : public ICallCommand {
public:
    CallCommand(ICallManager* callManager, ISession* session) : callManager_(callManager), session_(session) {}
    ~CallCommand() override = default;

    void Release() override;
    CMResult incomingCall(pCall call, pContact contact, eRingTone ringTone, eAudioRoute route) override;
    CMResult outgoingCall(pCall call, pContact contact, eAudioRoute route) override;
    CMResult terminateCall(pCall call) override;
    CMResult answeredCall(pCall call) override;
    CMResult holdCall(pCall call) override;
    CMResult resumeCall(pCall call) override;
    CMResult insertCall(pCall call, pContact contact) override;
    CMResult muteCall(bool mute) override;
    CMResult setAudioRoute(pCall call, eAudioRoute route) override;
    CMResult makeCall(pContact contact) override;
    CMResult setConferenceId(pCall call) override;

private:
    ICallManager* callManager_;
    ISession* session_;
};

// The device that answers when there is no primary device: ids with all
// bits set, failures, false, and untouched out-parameters.
class NullDevice : public IDevice {
public:
    NullDevice() = default;
    ~NullDevice() override = default;

    void Release() override;
    uint16_t getProductID() const override;
    uint16_t getVendorID() const override;
    uint16_t getVersionNumber() const override;
    DMResult getDevicePath(wchar_t* buffer, int size) const override;
    DMResult getInternalName(wchar_t* buffer, int size) const override;
    DMResult getProductName(wchar_t* buffer, int size) const override;
    DMResult getManufacturerName(wchar_t* buffer, int size) const override;
    DMResult getSerialNumber(wchar_t* buffer, int size) const override;
    bool isAttached() const override;
    bool attach() override;
    bool detach() override;
    bool isSupported(USAGE usage) const override;
    DMResult getDeviceAttributes(IDeviceAttributes** out) const override;
    DMResult getHostCommand(IHostCommand** out) const override;
    DMResult getDeviceEvents(IDeviceEvents** out) const override;
    DMResult getDeviceListener(IDeviceListener** out) const override;
    DMResult setOption(DeviceOption option, int value) override;
    DMResult getOption(DeviceOption option, int* value, short arg1, short* arg2) override;
    DMResult registerCallback(IDeviceCallback* callback) override;
    DMResult unregisterCallback(IDeviceCallback* callback) override;
    DMResult getDeviceType(unsigned int* count, IDevice::DeviceType* types) override;
    IDeviceManager* getDeviceManager() override;
};

// Every operation but Release goes to the call manager's primary device of
// the moment, or to a NullDevice when there is none. The primary device is
// lent by the call manager and never released here.
class ActiveDeviceProxy : public IDevice {
public:
    explicit ActiveDeviceProxy(ICallManager* callManager) : callManager_(callManager) {}
    ~ActiveDeviceProxy() override = default;

    void Release() override;
    uint16_t getProductID() const override;
    uint16_t getVendorID() const override;
    uint16_t getVersionNumber() const override;
    DMResult getDevicePath(wchar_t* buffer, int size) const override;
    DMResult getInternalName(wchar_t* buffer, int size) const override;
    DMResult getProductName(wchar_t* buffer, int size) const override;
    DMResult getManufacturerName(wchar_t* buffer, int size) const override;
    DMResult getSerialNumber(wchar_t* buffer, int size) const override;
    bool isAttached() const override;
    bool attach() override;
    bool detach() override;
    bool isSupported(USAGE usage) const override;
    DMResult getDeviceAttributes(IDeviceAttributes** out) const override;
    DMResult getHostCommand(IHostCommand** out) const override;
    DMResult getDeviceEvents(IDeviceEvents** out) const override;
    DMResult getDeviceListener(IDeviceListener** out) const override;
    DMResult setOption(DeviceOption option, int value) override;
    DMResult getOption(DeviceOption option, int* value, short arg1, short* arg2) override;
    DMResult registerCallback(IDeviceCallback* callback) override;
    DMResult unregisterCallback(IDeviceCallback* callback) override;
    DMResult getDeviceType(unsigned int* count, IDevice::DeviceType* types) override;
    IDeviceManager* getDeviceManager() override;

private:
    IDevice* target() const;

    mutable NullDevice null_;
    ICallManager* callManager_;
};
