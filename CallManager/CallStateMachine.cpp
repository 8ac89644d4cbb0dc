// The per-call state machine: the exit and enter actions of each state, the
// ringing slot, and the moves of a call between devices.
#include "CallManager/CallManager.h"

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PluginDefs.h"
#include "Foundation/TimeSeam.h"

#include <chrono>

namespace Korvane {

namespace {

void info(const std::string& message, const char* function)
{
    LogWriter_info(message.c_str(), function, "<>");
}

ICallHandler* handlerOf(const ptCall& call)
{
    return call && call->device && call->device->callHandler ? call->device->callHandler.get() : nullptr;
}

// Gives null when the record, its device or the listener is missing, so callers test one pointer.
// The null start value matters because the getter may fail.
IDeviceListener* listenerOf(DeviceInfo* record)
{
    IDeviceListener* listener = nullptr;
    if (!record || !record->device || record->device->getDeviceListener(&listener) != DM_RESULT_SUCCESS)
        return nullptr;
    return listener;
}

IHostCommand* hostCommandOf(DeviceInfo* record)
{
    IHostCommand* command = nullptr;
    if (!record || !record->device || record->device->getHostCommand(&command) != DM_RESULT_SUCCESS)
        return nullptr;
    return command;
}

// Drops the fraction of a second, so the difference between two such times is a whole number of
// seconds.
std::chrono::system_clock::time_point wholeSecondsNow()
{
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

} // namespace

// Runs the actions for leaving call->state, which the caller must not have changed yet, and does
// not change it itself. Only leaving Hold can pass on a failure from its action. previousState is
// overwritten even when the result is false.
bool CallManager::Fire_ExitActions(ptCall call)
{
    FUNCLOG;
    if (!call)
        return false;
    info("Fire_ExitActions: " + std::to_string(call->state), __PRETTY_FUNCTION__);
    bool result;
    switch (call->state) {
    case Idle:
        Callback_ExitStateIdle(call);
        result = true;
        break;
    case WaitRinging:
        Callback_ExitStateWaitRinging(call);
        result = true;
        break;
    case Ringing:
        Callback_ExitStateRinging(call);
        result = true;
        break;
    case Connected:
        Callback_ExitStateConnected(call);
        result = true;
        break;
    case Hold:
        result = Callback_ExitStateHold(call);
        break;
    default:
        result = false;
        break;
    }
    call->previousState = call->state;
    return result;
}

// Expects the caller to have stored the new state already, since that selects the action. On false
// it does not restore the old state; the caller must do that.
bool CallManager::Fire_EnterActions(ptCall call)
{
    FUNCLOG;
    if (!call)
        return false;
    info("Fire_EnterActions: " + std::to_string(call->state), __PRETTY_FUNCTION__);
    switch (call->state) {
    case Idle:
        return Callback_EnterStateIdle(call);
    case WaitRinging:
        return Callback_EnterStateWaitRinging(call);
    case Ringing:
        Callback_EnterStateRinging(call);
        return true;
    case Connected:
        return Callback_EnterStateConnected(call);
    case Hold:
        return Callback_EnterStateHold(call);
    }
    return false;
}

bool CallManager::Callback_ExitStateIdle(ptCall call)
{
    FUNCLOG;
    if (ICallHandler* handler = handlerOf(call))
        handler->ExitStateIdle(call);
    return true;
}

bool CallManager::Callback_ExitStateWaitRinging(ptCall call)
{
    FUNCLOG;
    DevicesExitStateWaitRinging(call);
    return true;
}

// Stops what Callback_EnterStateRinging started. Only VoIP calls ring the devices and the
// computer, so only they are silenced. The handler hooks run after the guarded block, and
// eachHandler takes the lock again itself.
bool CallManager::Callback_ExitStateRinging(ptCall call)
{
    FUNCLOG;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        if (call->lineType == LINE_TYPE_VOIP) {
            RingDevices(call, false);
            audioPlayer.Stop();
        }
        call->ringingOnPC = false;
    }
    DevicesExitStateRinging(call);
    return true;
}

bool CallManager::Callback_ExitStateConnected(ptCall call)
{
    FUNCLOG;
    if (ICallHandler* handler = handlerOf(call))
        handler->ExitStateConnected(call);
    return true;
}

// A resume that came from the session is not reported back to it. Otherwise the session may refuse
// RESUME_CALL, and this false result then travels up through Fire_ExitActions.
bool CallManager::Callback_ExitStateHold(ptCall call)
{
    FUNCLOG;
    if (!call)
        return false;
    if (ICallHandler* handler = handlerOf(call))
        handler->ExitStateHold(call);
    if (call->sessionOriginated || !call->session)
        return true;
    return FireCallStateChangedEvent(call, RESUME_CALL, false);
}

bool CallManager::Callback_EnterStateWaitRinging(ptCall call)
{
    FUNCLOG;
    if (!call)
        return false;
    // Queued before the wake-up below, so that a thread woken by it can already find the call.
    ringingQueue.Enqueue(call);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
        // A waiter can go on only when no call holds the slot; while one does, notifyWaitRinging
        // does the waking once the slot is released.
        if (!ringingCall)
            ringingSlotFree.notify_all();
        else
            info("Launching WaitRinging Releaser", __PRETTY_FUNCTION__);
    }
    DevicesEnterStateWaitRinging(call);
    return true;
}

bool CallManager::Callback_EnterStateRinging(ptCall call)
{
    FUNCLOG;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        // With no device known yet, one is looked for first, so that the ring below has somewhere
        // to go.
        if (deviceSet.empty())
            AttachToAnyDevice();
        // The delay passes with mainLock held, so other threads that need the lock wait it out as
        // well.
        TimeSeam::sleepFor(kRingDelay);
        if (call->lineType == LINE_TYPE_VOIP) {
            RingDevices(call, true);
            audioEnabledBySession = false;
            // The computer rings along with the headset only if the user asked for both and there
            // is a primary device, whose vendor and product IDs are handed to the player.
            // ringingOnPC is cleared again when the call leaves Ringing.
            if (userPreference && userPreference->getRingPCAndHS() && primaryDeviceInfo &&
                primaryDeviceInfo->device) {
                call->ringingOnPC = true;
                RingAllNonAttachedAudioDevices(primaryDeviceInfo->device->getVendorID(),
                                               primaryDeviceInfo->device->getProductID());
            }
        }
    }
    DevicesEnterStateRinging(call);
    return true;
}

// Connects in three steps: ask the session, set up the audio and take the active slot under
// mainLock, then report. A refused ACCEPT_CALL returns before any audio is touched, and answerCall
// then puts the old state back.
bool CallManager::Callback_EnterStateConnected(ptCall call)
{
    FUNCLOG;
    if (!call)
        return false;
    if (!call->device)
        UpdateDeviceInfo(call, GetADeviceFromDeviceSet());
    bool notify;
    // notifySessionOnConnect works once: when false it suppresses ACCEPT_CALL for this connection
    // and is set again for the next. Otherwise the session is told if the call has both an ID and
    // a session.
    if (!call->notifySessionOnConnect) {
        call->notifySessionOnConnect = true;
        notify = false;
    } else {
        notify = call->callId && call->session;
    }
    // Decided before the event below, since the record carries it as an option. When
    // answerWaitRinging is called with notifySession false, notify is false here and the option
    // reads "YES".
    if (call->incoming && call->previousState == Ringing)
        call->answeredInSoftphone = !notify;
    if (notify && !FireCallStateChangedEvent(call, ACCEPT_CALL, false))
        return false;
    bool muted = false;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        IDeviceListener* listener = listenerOf(call->device);
        if (call->lineType == LINE_TYPE_VOIP && call->device && listener)
            listener->inCall(true);
        // While a conference is being joined the link is left alone; ConferenceIn sets
        // conferenceTransition for this. Calls routed to the computer do not open the headset link
        // either.
        if (call->audioRoute == AUDIO_ROUTE_HEADSET && call->device && !call->conferenceTransition &&
            call->lineType == LINE_TYPE_VOIP)
            DeviceMonoOn(call->device);
        audioEnabledBySession = false;
        if (listener)
            listener->getMute(muted);
        {
            // activeCallLock is taken inside mainLock. Code that needs both must keep this order,
            // or two threads could block each other.
            std::lock_guard<Korvane::RankedRecursiveMutex> active(activeCallLock);
            activeCall = call;
        }
        // Frees the ringing slot if this call holds it, so the next waiting call can ring.
        notifyWaitRinging(call);
    }
    if (ICallHandler* handler = handlerOf(call))
        handler->EnterStateConnected(call);
    // Cleared only after the link decision above has read it, so a later connection opens the link
    // normally.
    call->conferenceTransition = false;
    if (IsCIPCSession(call->session.get()))
        FireCallStateChangedEvent(call, muted ? MUTEON : MUTEOFF, false);
    FireCallStateChangedEvent(call, CALL_IN_PROGRESS, false);
    return true;
}

// Asks the session before anything changes: a refused HOLD_CALL leaves the held queue and the
// active slot as they were. A hold that the session itself started is not sent back to it.
bool CallManager::Callback_EnterStateHold(ptCall call)
{
    FUNCLOG;
    if (!call)
        return false;
    if (!call->device)
        UpdateDeviceInfo(call, GetADeviceFromDeviceSet());
    if (!call->sessionOriginated && call->session && !FireCallStateChangedEvent(call, HOLD_CALL, false))
        return false;
    AddHeldCall(call);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(activeCallLock);
        if (activeCall == call)
            activeCall.reset();
    }
    if (ICallHandler* handler = handlerOf(call))
        handler->EnterStateHold(call);
    return true;
}

// Takes the call out of every place that lists it, releases the audio if it was the last one, and
// reports the end. The removals must come before LastCall, which looks at the slot, the queues and
// the table without leaving this call out.
bool CallManager::Callback_EnterStateIdle(ptCall call)
{
    FUNCLOG;
    if (!call)
        return false;
    bool notify = !call->sessionOriginated && call->callId && call->session;
    if (TestAndGetActiveCall() == call) {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(activeCallLock);
        activeCall.reset();
    }
    notifyWaitRinging(call);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        auto it = callTable.find(keyOf(call));
        // The key alone is not enough: if another call is now listed under it, that entry stays.
        if (it != callTable.end() && it->second == call)
            callTable.erase(it);
    }
    removeAll(heldCallQueue, call);
    removeAll(ringingQueue, call);
    // True when no active and no held call is left, despite the name. The listener is told the
    // call is over only then, so a remaining call keeps its in-call state.
    if (LastActiveOrHeldCall()) {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        if (IDeviceListener* listener = listenerOf(call->device))
            listener->inCall(false);
    }
    bool last = LastCall(call);
    if (last) {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        if (call->device && call->device->device) {
            if (call->device->device->isAttached()) {
                if (IDeviceListener* listener = listenerOf(call->device))
                    listener->setMute(false);
                call->muted = false;
            }
            // The link is closed only if the user does not keep it up. audioEnabledBySession
            // prevents the closing once and is used up by doing so.
            if (!(userPreference && userPreference->getKeepLinkUp())) {
                if (audioEnabledBySession) {
                    audioEnabledBySession = false;
                } else if (call->lineType == LINE_TYPE_VOIP) {
                    // A call that only rang did not open the link, so it need not close it, unless
                    // an earlier call left it open. Example: A is connected and B waits. A ends
                    // first, is not the last, and sets activeCallEnded. B is then rejected from
                    // Ringing as the last call, and because of the flag DeviceMonoOff still runs.
                    bool wasRinging = call->previousState == WaitRinging || call->previousState == Ringing;
                    if (!wasRinging || activeCallEnded)
                        DeviceMonoOff(call->device);
                }
            }
        }
        activeCallEnded = false;
    } else {
        bool slotFree;
        {
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
            slotFree = !ringingCall;
        }
        // Another call becomes active only if nothing rings, waits or is held; in those cases the
        // remaining calls are left for the user or the ringing thread.
        bool queuesEmpty = copyOf(heldCallQueue).empty() && copyOf(ringingQueue).empty();
        bool tableHasCalls;
        {
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
            tableHasCalls = !callTable.empty();
        }
        if (slotFree && queuesEmpty && tableHasCalls) {
            // Found before the active-call lock is taken: the main lock comes first.
            ptCall next = GetNextConnectedCall();
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(activeCallLock);
            // Tested again under the lock, as another thread may have made a call active since the
            // search.
            if (!activeCall)
                activeCall = next;
        }
        // Remembers for the last call that a connected or held one ended before it.
        if (call->previousState == Connected || call->previousState == Hold)
            activeCallEnded = true;
    }
    if (ICallHandler* handler = handlerOf(call))
        handler->EnterStateIdle(call, last, activeCallEnded);
    // Reported after the locked blocks, when the call is already out of all lists. The answers are
    // ignored, since an ended call cannot be refused. The order is REJECT_CALL or TERMINATE_CALL,
    // CALL_ENDED, the answered or unanswered event, then CALL_IDLE for the last call.
    if (notify)
        FireCallStateChangedEvent(call, call->rejected ? REJECT_CALL : TERMINATE_CALL, false);
    FireCallStateChangedEvent(call, CALL_ENDED, false);
    FireSMSpecializedCallEndedMessage(call);
    if (last)
        FireCallStateChangedEvent(call, CALL_IDLE, false);
    return true;
}

// The ringing-state hooks go to the call's handler, or to every handler when the call has no device.
namespace {

// Runs the hook with mainLock held so that deviceSet cannot change from another thread. With an
// empty deviceSet nothing is called, even if the call has a device. A call whose device has no
// handler also goes to all handlers.
template <class Hook>
void eachHandler(CallManager& manager, const ptCall& call, Hook hook)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(manager.mainLock);
    if (manager.deviceSet.empty())
        return;
    if (ICallHandler* handler = handlerOf(call)) {
        hook(*handler);
        return;
    }
    for (DeviceInfo* record : manager.deviceSet)
        if (record->callHandler)
            hook(*record->callHandler);
}

} // namespace

void CallManager::DevicesEnterStateRinging(ptCall call)
{
    eachHandler(*this, call, [&](ICallHandler& h) { h.EnterStateRinging(call); });
}

void CallManager::DevicesEnterStateWaitRinging(ptCall call)
{
    eachHandler(*this, call, [&](ICallHandler& h) { h.EnterStateWaitRinging(call); });
}

void CallManager::DevicesExitStateRinging(ptCall call)
{
    eachHandler(*this, call, [&](ICallHandler& h) { h.ExitStateRinging(call); });
}

void CallManager::DevicesExitStateWaitRinging(ptCall call)
{
    eachHandler(*this, call, [&](ICallHandler& h) { h.ExitStateWaitRinging(call); });
}

// Starts or stops the ring, on all devices for the kind of call tested first and on the primary
// device alone otherwise. Callers may already hold mainLock, which is recursive.
void CallManager::RingDevices(ptCall call, bool ring)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    if (IsCiscoJabberCall(call)) {
        for (DeviceInfo* record : deviceSet)
            if (IDeviceListener* listener = listenerOf(record))
                listener->ring(ring);
        return;
    }
    if (IDeviceListener* listener = listenerOf(primaryDeviceInfo))
        listener->ring(ring);
}

void CallManager::RingAllNonAttachedAudioDevices(int32_t vendorId, int32_t productId)
{
    audioPlayer.Play(vendorId, productId);
}

// Moves a waiting call to Ringing and gives it the ringing slot. The whole step runs under
// mainLock, so other threads cannot change callTable meanwhile, but a subscriber on this same
// thread can, which is why the listing is checked twice.
bool CallManager::processWaitRinging(ptCall call)
{
    FUNCLOG;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    // A call dropped with its session, after the ringing thread took it or
    // by a subscriber of its ring, would hold the ringing slot for good.
    auto listed = [&] {
        auto it = callTable.find(keyOf(call));
        if (it != callTable.end() && it->second == call)
            return true;
        info("processWaitRinging: the call is no longer listed", __PRETTY_FUNCTION__);
        return false;
    };
    if (!listed())
        return false;
    eInternalCallState remembered = call->state;
    if (!call->device)
        UpdateDeviceInfo(call, GetADeviceFromDeviceSet());
    if (ICallHandler* handler = handlerOf(call))
        handler->processWaitRingingHook(call);
    // Must run while the state is still WaitRinging, since the state selects the exit action.
    if (!Fire_ExitActions(call))
        return false;
    call->state = Ringing;
    FireCallStateChangedEvent(call, CALL_RINGING, false);
    if (!Fire_EnterActions(call)) {
        call->state = remembered;
        return false;
    }
    // The call was dropped during the events above. Its exit actions stop the ring that has just
    // started, and the slot is not taken.
    if (!listed()) {
        Fire_ExitActions(call);
        return false;
    }
    setWaitRinging(call);
    if (!IsOCSession(call->session.get()) && !IsNECSession(call->session.get()))
        ProcessDisplayDevice(call);
    return true;
}

void CallManager::setWaitRinging(ptCall call)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
    ringingCall = call;
}

// Releases the slot only if this call holds it, so it may be called for any call and more than
// once. The waiters are woken after the lock is released, so they do not wake straight into it.
void CallManager::notifyWaitRinging(ptCall call)
{
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
        if (!ringingCall || ringingCall != call)
            return;
        ringingCall.reset();
    }
    ringingSlotFree.notify_all();
}

// Waits until no call rings; the predicate covers spurious wake-ups and a slot that was taken
// again. The caller must not hold ringingLock already, as the wait gives up just one level of a
// recursive lock. Nor may it hold mainLock, which a connecting call needs before it can free the
// slot.
void CallManager::blockWaitRinging()
{
    std::unique_lock<Korvane::RankedRecursiveMutex> lock(ringingLock);
    ringingSlotFree.wait(lock, [this] { return !ringingCall; });
}

// Answers a call that is still waiting its turn. With takeSlot, the call now ringing goes back to
// waiting and the slot is emptied, whether or not the answer succeeds. notifySession decides
// whether the session gets ACCEPT_CALL.
void CallManager::answerWaitRinging(ptCall call, bool notifySession, bool takeSlot)
{
    FUNCLOG;
    if (!call || call->state != WaitRinging)
        return;
    // answerCall acts only on a call that is Ringing or inserted and returns true for others, so
    // without this the call would seem answered but stay as it was.
    call->state = Ringing;
    removeAll(ringingQueue, call);
    if (takeSlot) {
        ptCall ringing;
        GetRingingCall(ringing);
        if (ringing) {
            // Sent back through the normal actions: leaving Ringing stops its sound, and entering
            // WaitRinging puts it in ringingQueue again.
            Fire_ExitActions(ringing);
            ringing->state = WaitRinging;
            Fire_EnterActions(ringing);
        }
    }
    call->notifySessionOnConnect = notifySession;
    if (!answerCall(call)) {
        LogWriter_error("AnswerWaitRinging: could not answer call", __PRETTY_FUNCTION__, "<>");
        // Undoes the two steps from the start, so the call waits again, now at the end of the
        // queue.
        call->state = WaitRinging;
        ringingQueue.Enqueue(call);
    }
    if (takeSlot) {
        {
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
            ringingCall.reset();
        }
        ringingSlotFree.notify_all();
    }
}

// Connects a Ringing or inserted call. Any other state returns true with nothing done, so
// answering a connected call again does no harm. On failure both the state and the inserted flag
// are put back, so the call can be answered again.
bool CallManager::answerCall(ptCall call)
{
    FUNCLOG;
    if (!call)
        return false;
    eInternalCallState remembered = call->state;
    bool wasInserted = call->inserted;
    // An inserted call did not ring here, so it leaves from Idle and gets the idle exit action
    // instead of the ringing one.
    if (call->inserted) {
        call->state = Idle;
        call->inserted = false;
    } else if (call->state != Ringing) {
        return true;
    }
    if (Fire_ExitActions(call)) {
        call->state = Connected;
        if (Fire_EnterActions(call)) {
            notifyWaitRinging(call);
            return true;
        }
    }
    call->inserted = wasInserted;
    call->state = remembered;
    return false;
}

// Ends a connected call and then its conference. A call in any other state returns true untouched,
// which also stops the recursion between partners. If one member can be neither moved nor ended,
// the loop stops and later members stay as they are.
bool CallManager::tearDown(ptCall call)
{
    FUNCLOG;
    if (!call)
        return false;
    if (call->state != Connected)
        return true;
    if (!Fire_ExitActions(call)) {
        call->state = Connected;
        return false;
    }
    call->state = Idle;
    if (!Fire_EnterActions(call)) {
        call->state = Connected;
        return false;
    }
    // The conference goes with it: a member on the computer's audio moves to
    // the headset, any other is ended. A member already ended (this call, in
    // its partners' sets) returns at once.
    for (const ptCall& member : call->GetConferenceCalls())
        if (!TransferToHeadset(member) && !tearDown(member))
            return false;
    return true;
}

// Drops a call without running exit or enter actions, so no event is sent and no audio is changed.
// previousState is set by hand because Fire_ExitActions, which normally does it, is not used.
void CallManager::removeSpecialCall(ptCall call)
{
    FUNCLOG;
    if (!call)
        return;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(activeCallLock);
        if (activeCall == call)
            activeCall.reset();
    }
    call->previousState = call->state;
    call->state = Idle;
    removeAll(ringingQueue, call);
    removeAll(heldCallQueue, call);
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    auto it = callTable.find(keyOf(call));
    if (it != callTable.end() && it->second == call)
        callTable.erase(it);
}

void CallManager::AddHeldCall(ptCall call)
{
    heldCallQueue.Enqueue(call);
}

// Only decides whether the active call should be held for this one; it holds nothing itself. No
// other active call gives false, and a call outside a conference gives true. A conference call
// with partners gives false; one without partners yet gives true only if the two sessions differ.
bool CallManager::HoldActiveCallIfPresent(ptCall call)
{
    ptCall active = TestAndGetActiveCall();
    if (!active || active == call)
        return false;
    if (!call->callId || !call->callId->getInConference())
        return true;
    if (!call->GetConferenceCalls().empty())
        return false;
    return !isSameSession(active->session.get(), call->session.get());
}

// Moves the call to another device, or reports the device again if it is unchanged. A handler on
// an isOmbrel device can forbid the move. The other devices are reset first. If the session
// refuses the new device, the call ends up with none, not with the old one.
void CallManager::UpdateDeviceInfo(ptCall& call, DeviceInfo* info)
{
    FUNCLOG;
    if (!call)
        return;
    if (call->device && call->device->isOmbrel) {
        ICallHandler* handler = handlerOf(call);
        if (handler && !handler->IsTransferrable(call))
            return;
    }
    ResetAllOtherDevicesExceptCurrentDevice(call, info);
    if (!call->device || call->device != info) {
        call->device = info;
        if (info) {
            if (TransferCallToDevice(call, info))
                call->devicePath = info->device ? DeviceDecorator(info->device).getDevicePath() : std::wstring();
            else
                call->device = nullptr;
        }
    } else {
        FireDeviceChangedEvent(call, info);
    }
}

// Ignores its argument and asks whether any call is left at all, so the ending call must be
// removed first. The locks are taken one after another, not nested.
bool CallManager::LastCall(ptCall)
{
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
        if (ringingCall)
            return false;
    }
    if (!copyOf(ringingQueue).empty() || !copyOf(heldCallQueue).empty())
        return false;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    return callTable.empty();
}

// True when there is neither an active nor a held call.
bool CallManager::LastActiveOrHeldCall()
{
    return !TestAndGetActiveCall() && HoldQueueCount() == 0;
}

bool CallManager::incomingCall()
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
    return ringingCall != nullptr;
}

bool CallManager::IsCIPCSession(pSession session)
{
    return IsSessionPluginSame(session, PluginName::CiscoIPCommunicator);
}

// Chooses in this order: a connected call of the device, a ringing one, a held one, then the
// active call. On two paths a call is moved to the device instead of returned, and out keeps the
// value the caller gave it, so the caller should initialise it.
void CallManager::GetNextCall(ptCall& out, DeviceInfo* device)
{
    if (ptCall connected = GetNextConnectedCall(device)) {
        out = connected;
        return;
    }
    ptCall ringing;
    GetNextRingingCall(ringing);
    if (ringing) {
        out = ringing;
        return;
    }
    ptCall held;
    GetNextHeldCall(held, device, true);
    if (held) {
        out = held;
        return;
    }
    if (ptCall active = TestAndGetActiveCall()) {
        if (active->device == device) {
            out = active;
            return;
        }
        ptCall slot;
        GetRingingCall(slot);
        // The active call sits on another device. It is moved here if it is the only one left or
        // if nothing rings; otherwise the search goes on.
        if (IsSingleCallLeft() || !slot) {
            UpdateDeviceInfo(active, device);
            return;
        }
    }
    if (!(device && device->isMerrin)) {
        ptCall r;
        GetNextRingingCall(r);
        if (r) {
            out = r;
            return;
        }
    }
    ptCall peeked;
    PeekHeldCall(peeked);
    if (!peeked) {
        if (device && device->isMerrin)
            GetNextRingingCall(out);
        else
            out.reset();
        return;
    }
    if (peeked->device != device) {
        UpdateDeviceInfo(peeked, device);
        return;
    }
    std::lock_guard<std::mutex> guard(heldCallQueue.mutex);
    // The queue may have been emptied between the peek and this lock; the peeked call is returned
    // then.
    if (heldCallQueue.list.empty()) {
        out = peeked;
    } else {
        out = heldCallQueue.list.front();
        heldCallQueue.list.pop_front();
    }
}

// Brings both calls to Connected from whatever state they are in and then links them. The order is
// held, ringing, waiting. They become each other's partners only if both got there.
void CallManager::ConferenceIn(ptCall a, ptCall b, DeviceInfo* device)
{
    FUNCLOG;
    if (!a || !b)
        return;
    constexpr int kConferenceId = 171;
    for (const ptCall& call : {a, b}) {
        // Set on both before either connects, so that Callback_EnterStateConnected does not open
        // the audio link for them. The IDs are marked here too, so the events on the way already
        // show the conference.
        call->conferenceTransition = true;
        if (call->callId) {
            call->callId->setInConference(true);
            call->callId->setConferenceID(kConferenceId);
        }
    }
    for (ptCall call : {a, b})
        if (call->state == Hold)
            resumeCall(call);
    for (ptCall call : {a, b}) {
        if (call->state == Ringing) {
            UpdateDeviceInfo(call, device);
            answerCall(call);
        }
    }
    for (ptCall call : {a, b}) {
        if (call->state == WaitRinging) {
            UpdateDeviceInfo(call, device);
            // The session is told of the answer, but a call that is ringing now keeps the slot.
            answerWaitRinging(call, true, false);
        }
    }
    a->conferenceTransition = false;
    b->conferenceTransition = false;
    if (a->state == Connected && b->state == Connected) {
        a->AddConferenceCall(b);
        b->AddConferenceCall(a);
    }
}

// The session is asked first; if it refuses, the device is not set up, and UpdateDeviceInfo clears
// call->device on the false result.
bool CallManager::TransferCallToDevice(ptCall& call, DeviceInfo* record)
{
    if (!record)
        return false;
    if (!FireDeviceChangedEvent(call, record))
        return false;
    SetUpDeviceForCall(call, record, false);
    return true;
}

void CallManager::ResetAllOtherDevicesExceptCurrentDevice(ptCall call, DeviceInfo* record)
{
    if (!record || !record->device)
        return;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    // A copy, because the reset calls into listeners and handlers. If one of them changed
    // deviceSet on this thread, which the recursive lock allows, a loop over the set itself would
    // break.
    std::vector<DeviceInfo*> members = deviceSet;
    for (DeviceInfo* member : members)
        if (member != record)
            ResetThisDevice(call, member);
}

// Returns a device the call is not moving to to its resting state: no call, not muted, link
// closed. A display device only has its display handled. Except on isOmbrel devices, one used by
// two or more listed calls is left alone.
void CallManager::ResetThisDevice(ptCall call, DeviceInfo* member)
{
    if (!member || !member->device)
        return;
    if (IsDisplayDevice(member)) {
        ProcessDisplayDevice(call, false, member, true);
        return;
    }
    if (!member->isOmbrel) {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        int users = 0;
        for (auto& [key, c] : callTable)
            users += c->device == member ? 1 : 0;
        // count comes first because operator[] would insert an empty entry for a missing key.
        bool inTable = callTable.count(keyOf(call)) && callTable[keyOf(call)] == call;
        if (users > 1 || (users == 1 && !inTable))
            return;
    }
    if (IDeviceListener* listener = listenerOf(member)) {
        listener->inCall(false);
        if (member->isHID2)
            listener->setActiveLink(LINE_TYPE_VOIP, false);
        listener->setMute(false);
    }
    if (!member->isHID2)
        DeviceMonoOff(member);
    if (member->isOmbrel && member->callHandler)
        member->callHandler->TransferCallFromDevice(call);
}

// Opens or closes the audio link, keeping at least audioLinkSpacingMs between two changes as
// measured in whole seconds. It can block the calling thread, both for that spacing and while
// polling. The handler may take over an opening, and then neither the time nor the idle flag is
// updated.
void CallManager::MonoOnOff(DeviceInfo* record, bool on)
{
    FUNCLOG;
    const char* name = on ? "MonoOn" : "MonoOff";
    if (on && record && record->callHandler && record->callHandler->PreProcessDeviceMonoOn())
        return;
    if (!record || !record->device)
        return;
    auto now = wholeSecondsNow();
    // The first change counts as having waited long enough, so it is not delayed.
    int64_t elapsed = record->lastAudioLinkChange
                          ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *record->lastAudioLinkChange).count()
                          : audioLinkSpacingMs;
    info("elapsedTimeInMilliSec : " + std::to_string(elapsed), __PRETTY_FUNCTION__);
    IHostCommand* command = hostCommandOf(record);
    // Corded devices and isOmbrel ones are not delayed. With a spacing of 3000, for example, and a
    // last change 1000 ms ago, the wait is 2000 ms.
    if (elapsed < audioLinkSpacingMs && command && !command->isSupported(FEATURE_TYPE_CORDED) && !record->isOmbrel) {
        int64_t wait = audioLinkSpacingMs - elapsed;
        info(std::string(name) + "Sleeping for :" + std::to_string(wait), __PRETTY_FUNCTION__);
        TimeSeam::sleepFor(std::chrono::milliseconds(wait));
    }
    info(std::string("Setting audio: ") + name, __PRETTY_FUNCTION__);
    IDeviceListener* listener = listenerOf(record);
    if (listener)
        listener->setAudioState(on ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF);
    if (record->isOmbrel && listener) {
        // Waits for the link to reach the requested state, 2 for on and 0 for off. After
        // kAudioLinkPolls tries it goes on without an error, so a link that does not respond
        // delays the caller only for a limited time.
        for (int poll = 0; poll < kAudioLinkPolls; ++poll) {
            TimeSeam::sleepFor(kAudioLinkPoll);
            AudioLinkState state{};
            listener->getAudioLinkState(state);
            if (static_cast<int>(state) == (on ? 2 : 0))
                break;
        }
    }
    // Read again instead of reusing now, since the sleeps above have taken time and the next
    // spacing counts from here.
    record->lastAudioLinkChange = wholeSecondsNow();
    record->idle = !on;
}

} // namespace Korvane
