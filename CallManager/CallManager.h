// The one object that follows every call of the runtime: its call table,
// the ringing slot that lets one incoming call ring at a time, the device
// set with its primary device, the reports to sessions and subscribers, and
// the two worker threads (ringing queue, device events).
//
// Lock order (ranked, Foundation/LockRank.h): deviceOpsLock, then mainLock,
// then ringingLock or activeCallLock, then the subscriber list's and the
// ringing end's locks; a queue's own mutex is taken last and never held
// while another lock is taken. Reports go out synchronously on the thread
// that makes them, usually with mainLock held: call-state notices, the
// requests made under mainLock and every device notice (deviceOpsLock held,
// and mainLock too for a detach by setActiveDevice) come inside a
// DeliveryScope marked as under the main lock, the one place the held-lock
// checker lets those two locks be held while outside code runs. No wait and
// no join happens with one of them held (a record taken out of the device
// set is deleted once they are let go: its handler's session may wait).
//
// The session manager makes it, calls Init, subscribes, and at shut-down
// unsubscribes and calls Exit, which ends the threads and deletes it; it
// calls both with no lock of its own held.
#pragma once

#include "CallManager/CMAudioPlayerManager.h"
#include "CallManager/Call.h"
#include "CallManager/CallHandler.h"
#include "CallManager/DeviceInfo.h"
#include "CallManager/ICallManager.h"
#include "CallManager/NotificationManager.h"
#include "CallManager/UserPreference.h"
#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/IDeviceManager.h"
#include "Foundation/ActiveObj.h"
#include "Foundation/BlockingQueue.h"
#include "Foundation/LockRank.h"

#include <array>
#include <list>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// What the session manager hears of device arrivals and removals: arrivals
// before the call manager handles them, removals after, and a removal only
// of a device there for it (one it heard arrive, or there from the start).
class ISessionManagerDeviceNotices {
public:
    virtual void onDeviceAdded(const wchar_t* path) = 0;
    virtual void onDeviceRemoved(const wchar_t* path) = 0;
};

namespace Korvane {

class CallManager;

// The call manager's receiver of device-manager and firmware-update notices.
class DMCallbackReceiver : public IDeviceManagerCallback, public INotificationManagerIntEvents {
public:
    DMCallbackReceiver(CallManager* callManager, ISessionManagerDeviceNotices* sessionManager)
        : callManager_(callManager), sessionManager_(sessionManager)
    {
    }
    virtual ~DMCallbackReceiver() = default;

    void onDeviceAdded(IDevice* device, const wchar_t* path) override;
    void onDeviceRemoved(const wchar_t* path) override;
    void onSystemSuspending() override;
    void onSystemResuming() override;
    void onFirmwareUpdateStarting() override;
    void onFirmwareUpdateEnded() override;

    // Waits for the notices under way; later ones are ignored. Called by
    // Exit after unregistering, without any of the call manager's locks.
    void close();

private:
    // True (with the gate held shared) while notices may reach the call manager.
    bool enter(std::shared_lock<std::shared_mutex>& lock);

    CallManager* callManager_;
    ISessionManagerDeviceNotices* sessionManager_;
    std::shared_mutex gate_;
    bool open_ = true;
};

class CallManager : public ICallManager, public IDeviceListenerCallback, public IConnectedDeviceCallback {
public:
    // (session GUID, call id), ordered by the GUID's bytes as unsigned bytes, then by the id.
    using CallKey = std::pair<Session::Guid, int32_t>;

    static constexpr std::chrono::seconds kDeviceWait{3};
    static constexpr std::chrono::seconds kExitJoinWait{1};
    static constexpr std::chrono::seconds kResumeCheckPeriod{1};
    static constexpr int kResumeChecks = 5;
    static constexpr int kProductNameBuffer = 256;
    static constexpr int kDevicePathBuffer = 512;
    static constexpr unsigned int kPluginNameBuffer = 512;

    // Nothing runs until Init. The pointers are borrowed; any may be null.
    CallManager(IDeviceManager* deviceManager, ISessionManager* sessionManager,
                INotificationManagerInt* notificationManager);

    // The session manager's device notices; set before Init.
    void setSessionDeviceNotices(ISessionManagerDeviceNotices* notices) { sessionNotices_ = notices; }

    // ICallManager
    CMResult incomingCall(pSession session, pCall call, pContact contact, eRingTone ringTone,
                          eAudioRoute route) override;
    CMResult outgoingCall(pSession session, pCall call, pContact contact, eAudioRoute route) override;
    CMResult terminateCall(pSession session, pCall call) override;
    CMResult answeredCall(pSession session, pCall call) override;
    CMResult holdCall(pSession session, pCall call) override;
    CMResult resumeCall(pSession session, pCall call) override;
    CMResult insertCall(pSession session, pCall call, pContact contact) override;
    CMResult muteCall(pSession session, bool mute) override;
    CMResult setAudioRoute(pSession session, pCall call, eAudioRoute route) override;
    CMResult enableAudio(pSession session, bool enable) override;
    CMResult makeCall(pSession session, pContact contact) override;
    CMResult setConferenceId(pSession session, pCall call) override;
    CMResult eventActionFailed(pSession session, pCall call) override;
    CMResult setCallControl(bool enable) override;
    CMResult setActiveDevice(const wchar_t* devicePath) override;
    bool registerCallback(pCallManagerCallback callback) override;
    bool unregisterCallback(pCallManagerCallback callback) override;
    bool getDevice(ppDevice out) override;
    bool getDevice(const wchar_t* devicePath, ppDevice out) override;
    IUserPreference* getUserPreference() override;
    void Exit() override;
    void sessionRemoved(pSession session) override;
    ICallManagerState* getState() override;
    void setOption(eSessionMgrOption option, int32_t value) override;
    void Init(ISessionManager* sessionManager) override;
    ~CallManager() override;

    // IConnectedDeviceCallback
    void onConnected(const pConnectedDeviceAddress& address) override;
    void onDisconnected(const pConnectedDeviceAddress& address) override;
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override;
    void onBaseEventReceived(const BaseEventArgs& args) override;
    void onBatteryLevelChanged(const BatteryLevelEventArgs& args) override;
    // IDeviceListenerCallback: called on a device's report thread; they only queue events.
    void onHeadsetButtonPressed(const DeviceListenerEventArgs& args) override;
    void onHeadsetStateChanged(const DeviceListenerEventArgs& args) override;
    void onBaseButtonPressed(const DeviceListenerEventArgs& args) override;
    void onBaseStateChanged(const DeviceListenerEventArgs& args) override;
    void onATDStateChanged(const DeviceListenerEventArgs& args) override;

    // Device-manager notices (through the receiver).
    void onDeviceAdded(IDevice* device, const wchar_t* path);
    void onDeviceRemoved(const wchar_t* path);
    void onSystemSuspending();
    void onSystemResuming();
    void onFirmwareUpdateStarting();
    void onFirmwareUpdateEnded();
    // What the session manager was told of a device, kept by the receiver: a
    // device is absent from its removal until its next arrival, and the call
    // manager attaches none that is (a state told of it would come between
    // its removal and its arrival). markAbsent is false when the device was
    // absent already: its arrival was dropped (gone again before it could be
    // opened), so its removal is not told either.
    bool markAbsent(const std::wstring& path);
    void markPresent(const std::wstring& path);
    bool isAbsent(const std::wstring& path);

    // Device set and primary device.
    DeviceInfo* AddDeviceToSet(IDevice* device);
    // `present` false: the device left the bus, so nothing is written to it.
    bool RemoveDeviceFromSet(DeviceInfo* record, bool release, bool present = true);
    // The device of the path has left the bus.
    bool RemoveDeviceFromSet(const std::wstring& path);
    DeviceInfo* GetDeviceFromPath(const std::wstring& path);
    IDevice* GetDevice();
    IDevice* GetFirstDevice();
    std::vector<IDevice*> GetAllConnectedDevices();
    bool StepUpDevice(DeviceInfo* record);
    void StepDownDevice(DeviceInfo* record);
    bool AttachToAnyDevice();
    bool AttachToAllConnectedDevices();
    bool DetachFromAllConnectedDevices();
    bool TransferCallsUsingOldDeviceToNewDevice(DeviceInfo* old, std::wstring newPath);
    void DoConnectDisconnectForBRConnectedDevices(IConnectedDeviceAddress* address, bool connected);
    void UnregisterForConnectedDevices(IDevice* device);
    bool RegisterAndAttachToDevice(IDevice* device);
    bool UnregisterAndDetachDevice(IDevice* device, bool present = true);
    bool IsValid(IDevice* device);
    static std::string GetProductName(IDevice* device);
    static std::string GetDevicePath(IDevice* device);
    void DeviceStateChanged(const DeviceStateEventArgs& args);
    // The device state record for `state` and the path cut to its field.
    static DeviceStateEventArgs makeDeviceState(int32_t state, const std::wstring& path);

    static bool isMerrinDevice(IDevice* device);
    static bool isTamsorDevice(IDevice* device);
    static bool isK7Device(IDevice* device);
    static bool isFrellDevice(IDevice* device);
    static bool isOmbrelDevice(IDevice* device);
    static bool isHID2Device(IDevice* device);
    static bool isMultiInterfaceDevice(IDevice* device);
    static bool isBTHeadset(IDevice* device);
    static bool isKorvaneDevice(const std::wstring& path);

    // Call-state reports.
    bool OnCallStateChanged(const CallStateEventArgs& args);
    bool OnCallStateChanged(ptCall call, const CallStateEventArgs& args);
    bool FireCallStateChangedEvent(ptCall call, eCallState state, bool subscribersOnly);
    void FireCallStateChangedEventDTMF(ptCall call, eCallState state, int key);
    void FireSMSpecializedCallEndedMessage(ptCall call);
    void FireSMCallStateChangedEvent(eCallState state, std::wstring devicePath);
    void FireMobileSMCallStateChangedEventWithCallerId(eCallState state, std::string callerId,
                                                       std::wstring devicePath);
    void FirePSTNSMCallStateChangedEvent(eCallState state, std::wstring devicePath);
    void FirePSTNSMCallStateChangedEvent(eCallState state, ICall* call, std::wstring devicePath);
    bool FireDeviceChangedEvent(ptCall call, DeviceInfo* device);
    bool devicePresent();
    void pluginActive(int32_t pluginId, bool active);
    void SetDevicePresence(int32_t pluginId, bool active);

    // Lookups.
    ptCall TestAndGetActiveCall();
    bool SetActiveCall(ptCall call);
    bool isActiveDevice(const wchar_t* devicePath);
    bool isSameSession(ISession* a, ISession* b);
    bool IsSessionPluginSame(ISession* session, const std::wstring& pluginName);
    bool IsOCSession(ISession* session);
    bool IsNECSession(ISession* session);
    bool IsCiscoJabberCall(ptCall call);
    bool IsMultiDeviceAllowed(const wchar_t* devicePath);
    bool IsSingleCallLeft();
    bool IsLastCall(ptCall call, ::LineType line);
    void GetRingingCall(ptCall& out);
    void GetNextRingingCall(ptCall& out);
    void GetNextRingingCall(::LineType line, ptCall& out);
    void GetWaitRinging(::LineType line, ptCall& out, bool remove);
    void PeekHeldCall(ptCall& out);
    bool GetHeldCall(ptCall& out);
    void GetHeldCall(::LineType line, ptCall& out, DeviceInfo* device);
    void GetHeldCall(::LineType line, bool remove, ptCall& out, DeviceInfo* device);
    void GetNextHeldCall(ptCall& out, DeviceInfo* device, bool remove);
    int HoldQueueCount();
    ptCall GetNextConnectedCall(DeviceInfo* device);
    ptCall GetNextConnectedCall();
    void GetCallFromSource(::LineType line, ptCall& out, DeviceInfo* device);
    std::vector<ptCall> GetCallsFromSource(::LineType line, DeviceInfo* device);
    DeviceInfo* GetADeviceFromDeviceSet();

    // Call table.
    static CallKey keyOf(const ptCall& call);
    // Puts the call into the table under its key (replacing one with that key).
    void addCall(const ptCall& call);
    ptCall findCall(ISession* session, ICall* call);

    // State machine.
    bool Fire_ExitActions(ptCall call);
    bool Fire_EnterActions(ptCall call);
    bool Callback_ExitStateIdle(ptCall call);
    bool Callback_ExitStateWaitRinging(ptCall call);
    bool Callback_ExitStateRinging(ptCall call);
    bool Callback_ExitStateConnected(ptCall call);
    bool Callback_ExitStateHold(ptCall call);
    bool Callback_EnterStateIdle(ptCall call);
    bool Callback_EnterStateWaitRinging(ptCall call);
    bool Callback_EnterStateRinging(ptCall call);
    bool Callback_EnterStateConnected(ptCall call);
    bool Callback_EnterStateHold(ptCall call);
    void DevicesEnterStateRinging(ptCall call);
    void DevicesEnterStateWaitRinging(ptCall call);
    void DevicesExitStateRinging(ptCall call);
    void DevicesExitStateWaitRinging(ptCall call);
    void RingDevices(ptCall call, bool ring);
    void RingAllNonAttachedAudioDevices(int32_t vendorId, int32_t productId);
    bool processWaitRinging(ptCall call);
    void setWaitRinging(ptCall call);
    void notifyWaitRinging(ptCall call);
    void blockWaitRinging();
    void answerWaitRinging(ptCall call, bool notifySession, bool takeSlot);
    bool answerCall(ptCall call);
    bool tearDown(ptCall call);
    void AddHeldCall(ptCall call);
    bool HoldActiveCallIfPresent(ptCall call);
    void UpdateDeviceInfo(ptCall& call, DeviceInfo* info);
    bool LastCall(ptCall call);
    bool LastActiveOrHeldCall();
    bool incomingCall();
    bool IsCIPCSession(pSession session);
    void GetNextCall(ptCall& out, DeviceInfo* device);
    void ConferenceIn(ptCall a, ptCall b, DeviceInfo* device);

    // Moving a call between devices.
    bool TransferCallToDevice(ptCall& call, DeviceInfo* record);
    void ResetAllOtherDevicesExceptCurrentDevice(ptCall call, DeviceInfo* record);
    void ResetThisDevice(ptCall call, DeviceInfo* member);
    void MonoOnOff(DeviceInfo* record, bool on);

    // Session commands and the transitions they share.
    ptCall CreateCall(ISession* session, ICall* call, IContact* contact, RingTone ringTone, eAudioRoute route,
                      bool incoming);
    void processIncomingCall(ptCall call);
    void processOutgoingCall(ptCall call);
    void call_Terminate(ptCall call);
    bool call_Answered(ptCall call);
    void call_Resume(ptCall call);
    bool holdCall(ptCall call);
    bool resumeCall(ptCall call);
    bool rollbackState(ptCall call);
    void rejectCall(ptCall call, const std::wstring& devicePath);
    // A call on a base's own line, reported by the base's call handler; `device` must not be null.
    void incomingCall(ISession* session, ptCallID callId, ::LineType line, DeviceInfo* device);
    void outgoingCall(ISession* session, ptCallID callId, ::LineType line, DeviceInfo* device, bool baseLine);
    void SetUpDeviceForCall(ptCall& call, DeviceInfo* device, bool update);
    void DevicesSetIdleState(bool idle);
    void DeviceMonoOn(DeviceInfo* device);
    void DeviceMonoOff(DeviceInfo* device);
    bool IsIdle();
    static CMResult DMToCMResult(DMResult result);
    // True when the call was in the table, not yet connected, and is ended now.
    bool terminateRingingCallOf(pSession session, pCall call);
    bool MakeCallOnDefaultSoftPhone(IContact* contact);
    void RemoveCallsFromSession(ISession* session, BlockingQueue<ptCall>& queue, ptCall& last);
    void FireCallNotificationOnSessionRemoved(ptCall call, eCallState state);
    // Runs one step of a session's removal; an exception is logged and the removal goes on.
    void guardedRemoval(const char* step, const std::function<void()>& work);
    // The session manager's way to place a call on a plug-in's session: 0 when done.
    using SessionMakeCall = std::function<int(int pluginId, IContact* contact)>;
    void setSessionMakeCall(SessionMakeCall makeCall) { sessionMakeCall_ = std::move(makeCall); }

    // Display devices.
    bool IsDisplayDevice(DeviceInfo* record);
    std::vector<DeviceInfo*> getAvailableDisplayDevices(ptCall call);
    void ProcessDisplayDevice(ptCall call);
    // `target` alone when given; `refresh` shows the call as being refreshed,
    // `asIdle` as idle.
    void ProcessDisplayDevice(ptCall call, bool refresh, DeviceInfo* target, bool asIdle);
    void UpdateDisplayDevice(ptCall call);
    void InitDisplayDevice(IDevice* device);
    void UpdateDefaultSoftphone(int newId, int previousId);
    // The session manager's answer whether a plug-in runs: false when it cannot tell.
    using PluginRunning = std::function<bool(int pluginId, bool& running)>;
    void setPluginRunning(PluginRunning running) { pluginRunning_ = std::move(running); }
    static constexpr std::chrono::milliseconds kDisplayRefreshWait{500};
    static constexpr std::chrono::milliseconds kDisplayRegistrationWait{90};

    // Device-event handlers of the device-event thread.
    void talkPressed(ptCMDeviceEvent event);
    void buttonPressed(ptCMDeviceEvent event);
    void HeadsetStateChanged(ptCMDeviceEvent event);
    void BaseButtonPressed(ptCMDeviceEvent event);
    void BaseStateChanged(ptCMDeviceEvent event);
    void ATDStateChanged(ptCMDeviceEvent event);
    void AVRCPPlayPause(CMDeviceEventType type, const std::wstring& devicePath);
    void rejectPressed(ptCMDeviceEvent event);
    void DeviceArrived(const std::wstring& devicePath);
    void MakeCall(const std::wstring& name, int32_t pluginId);
    bool HandleMakeCall(DeviceInfo* record);
    void HandleIdleTalkPressed(DeviceInfo* record);
    void HandleNormalTalkPressed(ptCall call, DeviceInfo* record);
    void performFlash(DeviceInfo* record);
    void HeadSetStateChangedMute(bool muted, DeviceInfo* record);
    void AudioStateChanged(HeadsetStateChange state, DeviceInfo* record);
    void ProcessDocked(DeviceInfo* record);
    void ProcessUndocked(DeviceInfo* record);
    bool TransferToHeadset(ptCall call);
    static constexpr std::chrono::milliseconds kArrivalWait{500};
    static constexpr std::chrono::seconds kDockedResumeWait{1};

    virtual void removeSpecialCall(ptCall call);
    virtual void terminateRingingCall(pSession session, pCall call);

    // With mainLock held once by the caller, the 50 ms before ringing.
    static constexpr std::chrono::milliseconds kRingDelay{50};
    static constexpr int kAudioLinkPolls = 20;
    static constexpr std::chrono::seconds kEnableAudioWait{1};
    static constexpr std::chrono::milliseconds kAudioLinkPoll{50};

    // Seen by tests.
    std::vector<DeviceInfo*> deviceSetCopy();
    DeviceInfo* primaryDevice();

    BlockingQueue<ptCall> ringingQueue;
    BlockingQueue<ptCall> heldCallQueue;
    BlockingQueue<ptCMDeviceEvent> deviceEventQueue;
    std::map<CallKey, ptCall> callTable;
    ptCall ringingCall;
    ptCall ringingSentinel;
    ptCall activeCall;
    DeviceInfo* primaryDeviceInfo = nullptr;
    std::vector<DeviceInfo*> deviceSet;
    IDeviceManager* deviceManager;
    ISessionManager* sessionManager;
    bool audioEnabledBySession = false;
    bool activeCallEnded = false;
    ptCMDeviceEvent deviceEventSentinel;
    RankedRecursiveMutex mainLock{LockRank::callMain, "the call manager's mainLock"};
    RankedRecursiveMutex ringingLock{LockRank::ringing, "ringingLock"};
    RankedRecursiveMutex activeCallLock{LockRank::activeCall, "activeCallLock"};
    RankedConditionAny ringingSlotFree;
    RankedConditionAny deviceAvailable;
    RankedMutex deviceOpsLock{LockRank::deviceOps, "deviceOpsLock"};
    // A leaf: held only to read or change the absent paths.
    std::mutex absentLock_;
    std::set<std::wstring> absentPaths_;
    int64_t audioLinkSpacingMs = 1000;
    std::shared_ptr<DMCallbackReceiver> receiver;
    std::shared_ptr<UserPreference> userPreference;
    bool exiting = false;
    bool callControlEnabled = true;
    CMAudioPlayerManager audioPlayer;
    INotificationManagerInt* notificationManager;

private:
    // Ends the ringing-queue thread (retrying each second) and the device-event thread.
    void stopThreads();
    void RingingQueueListenerStart(BlockingQueue<ptCall>* queue);
    void DeviceEventProcessorStart(BlockingQueue<ptCMDeviceEvent>* queue);
    void dispatch(const ptCMDeviceEvent& event);
    // Buttons of a device other than the primary one, unless several devices
    // may act; run on the device-event thread so that no report thread waits
    // for mainLock.
    bool ignoredButton(const ptCMDeviceEvent& event);
    std::vector<ICallManagerCallback*> subscribers();
    // Deletes the device records taken out of the set (retiredRecords_),
    // with no lock of the caller's held.
    void deleteRetiredRecords();
    void queueEvent(CMDeviceEventType type, const DeviceListenerEventArgs& args);
    // Removes every entry equal to `call` from the queue.
    template <class T>
    static void removeAll(BlockingQueue<T>& queue, const T& call)
    {
        std::lock_guard<std::mutex> guard(queue.mutex);
        if (!queue.list.empty())
            queue.list.remove(call);
    }
    template <class T>
    static std::list<T> copyOf(BlockingQueue<T>& queue)
    {
        std::lock_guard<std::mutex> guard(queue.mutex);
        return queue.list;
    }

    bool switchHold(ptCall call, bool resume);
    template <class Work>
    CMResult onKnownCall(pSession session, pCall call, const char* nullLog, const std::string& infoLog,
                         const char* exceptionLog, const char* function, Work work);

    ISessionManagerDeviceNotices* sessionNotices_ = nullptr;
    SessionMakeCall sessionMakeCall_;
    PluginRunning pluginRunning_;
    RankedMutex callbacksLock_{LockRank::callbacks, "the call manager's subscriber list lock"};
    std::vector<ICallManagerCallback*> callbacks_;
    std::thread ringingThread_;
    RankedMutex ringingEndLock_{LockRank::ringingEnd, "the ringing thread's end lock"};
    RankedCondition ringingEnd_;
    bool ringingEnded_ = false;
    std::thread deviceEventThread_;
    // Under mainLock: records out of the set, not yet deleted.
    std::vector<DeviceInfo*> retiredRecords_;
    // Last, so it ends (running the jobs still queued, which take mainLock)
    // before any lock or record it uses is destroyed.
    std::unique_ptr<ActiveObj> connectedDeviceWorker_;
};

std::string PrintCall(ICall* call);
std::string PrintContact(IContact* contact);

} // namespace Korvane
