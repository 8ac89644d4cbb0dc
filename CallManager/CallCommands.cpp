// The session commands, the audio, mute and make-call commands, and the
// removal of a departing session's calls.
#include "CallManager/CallManager.h"

#include "CallManager/CallStateRecord.h"
#include "DeviceManager/DeviceDecorator.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"

#include <exception>

namespace Korvane {

namespace {

void info(const std::string& message, const char* function)
{
    LogWriter_info(message.c_str(), function, "<>");
}

void error(const std::string& message, const char* function)
{
    LogWriter_error(message.c_str(), function, "<>");
}

// Null covers a missing record, a record without a device and a device that fails to give its
// listener, so callers need a single test.
IDeviceListener* listenerOf(DeviceInfo* record)
{
    IDeviceListener* listener = nullptr;
    if (!record || !record->device || record->device->getDeviceListener(&listener) != DM_RESULT_SUCCESS)
        return nullptr;
    return listener;
}

std::wstring pathOf(DeviceInfo* record)
{
    return record && record->device ? DeviceDecorator(record->device).getDevicePath() : std::wstring();
}

// Product ids for which enableAudio refuses to bring up the audio.
constexpr uint16_t kA2DPProducts[] = {0x0413, 0x0414};

} // namespace

// The text ends in a space so that PrintContact or a route can follow in the same log line: "Call(
// ID: <7> ConfID: <0> InConf: <0> ) ".
std::string PrintCall(ICall* call)
{
    if (!call)
        return "Call( <none> ) ";
    return "Call( ID: <" + std::to_string(call->getID()) + "> ConfID: <" + std::to_string(call->getConferenceID()) +
           "> InConf: <" + (call->getInConference() ? "1" : "0") + "> ) ";
}

std::string PrintContact(IContact* contact)
{
    if (!contact)
        return "Contact( <none> ) ";
    auto text = [](const wchar_t* t) { return t ? Converter::ConvertToString(t) : std::string(); };
    return "Contact( Name: <" + text(contact->getName()) + "> Phone: <" + text(contact->getPhone()) + "> ) ";
}

// Results without a counterpart of their own become the general failure.
CMResult CallManager::DMToCMResult(DMResult result)
{
    switch (result) {
    case DM_RESULT_SUCCESS:
        return CM_RESULT_SUCCESS;
    case DM_RESULT_ILLEGAL_ARGUMENT:
        return CM_RESULT_INVALID_ARGUMENT;
    case DM_RESULT_NOT_SUPPORTED:
        return CM_RESULT_NOT_SUPPORTED;
    default:
        return CM_RESULT_FAIL;
    }
}

// The frame of the commands on a known call: null arguments, the log line,
// the main lock, the lookup, and standard exceptions as failures.
template <class Work>
CMResult CallManager::onKnownCall(pSession session, pCall call, const char* nullLog, const std::string& infoLog,
                                  const char* exceptionLog, const char* function, Work work)
{
    // Callers build the log text before this test is reached, which is why PrintCall has to accept
    // a null call.
    if (!session || !call) {
        error(nullLog, function);
        return CM_RESULT_INVALID_ARGUMENT;
    }
    // An empty text means no log line; eventActionFailed uses this.
    if (!infoLog.empty())
        info(infoLog, function);
    try {
        // Held while the work runs. The mutex is recursive, so the work may call methods that take
        // it again.
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        ptCall found = findCall(session, call);
        // A call that is not known counts as done, not as an error, and the work is not run.
        if (!found)
            return CM_RESULT_SUCCESS;
        return work(found);
    } catch (const std::exception& e) {
        error(std::string(exceptionLog) + e.what(), function);
        return CM_RESULT_FAIL;
    }
}

ptCall CallManager::CreateCall(ISession* session, ICall* call, IContact* contact, RingTone, eAudioRoute route,
                               bool incoming)
{
    FUNCLOG;
    ptCall made;
    try {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        // A session that has left gets no call: its thread may still be
        // placing one that a request asked for. Looked at under the main
        // lock, which its leaving takes.
        if (auto* own = dynamic_cast<Session*>(session); own && own->hasLeft()) {
            error("CreateCall: " + own->toString() + " has left, no call made", __PRETTY_FUNCTION__);
            return made;
        }
        // A call that is already known is reused: its contact, route and direction stay as they
        // were, and just the start time below is set anew.
        made = findCall(session, call);
        if (!made) {
            made = std::make_shared<Call>(session, call, contact, incoming);
            made->audioRoute = route;
            addCall(made);
        }
        made->startTime = time(nullptr);
        DevicesSetIdleState(false);
    } catch (const std::exception& e) {
        // The exception ends here as a log line, so callers must test the returned pointer instead
        // of catching.
        info(std::string("CreateCall exception: ") + e.what(), __PRETTY_FUNCTION__);
    }
    return made;
}

CMResult CallManager::incomingCall(pSession session, pCall call, pContact contact, eRingTone ringTone,
                                   eAudioRoute route)
{
    FUNCLOG;
    if (!session || !call) {
        error("incomingCall : Session or CallId NULL", __PRETTY_FUNCTION__);
        return CM_RESULT_INVALID_ARGUMENT;
    }
    info("IncomingCall  " + PrintCall(call) + PrintContact(contact) + " route: " + std::to_string(route),
         __PRETTY_FUNCTION__);
    // Held throughout, so no other thread sees the new call before it waits to ring.
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    ptCall made = CreateCall(session, call, contact, ringTone, route, true);
    // A session that is not the runtime's own makes no call: report the failure.
    if (!made) {
        error("incomingCall : no call could be made", __PRETTY_FUNCTION__);
        return CM_RESULT_FAIL;
    }
    // Set before the transition to ringing, and also for a call that was known already, so a
    // repeated report can move the call to another device.
    made->device = GetADeviceFromDeviceSet();
    if (made->device)
        made->devicePath = pathOf(made->device);
    // This returns nothing, so success below means that the call was made and handed on, not that
    // it rings.
    processIncomingCall(made);
    return CM_RESULT_SUCCESS;
}

void CallManager::processIncomingCall(ptCall call)
{
    FUNCLOG;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    // Exit actions run while the call still has its old state, enter actions once it has the new
    // one. A refusal here leaves the call untouched.
    if (!Fire_ExitActions(call))
        return;
    // A call reported again while it rings gives up the ringing slot, so the
    // ringing thread can take it (or the next call) from the queue again.
    notifyWaitRinging(call);
    eInternalCallState remembered = call->state;
    call->state = WaitRinging;
    // When the enter actions refuse, the old state comes back, but the display step below still
    // runs.
    if (!Fire_EnterActions(call))
        call->state = remembered;
    if (!IsOCSession(call->session.get()) && !IsNECSession(call->session.get()))
        ProcessDisplayDevice(call);
}

CMResult CallManager::outgoingCall(pSession session, pCall call, pContact contact, eAudioRoute route)
{
    FUNCLOG;
    if (!session || !call) {
        error("outgoingCall: Session or CallId NULL", __PRETTY_FUNCTION__);
        return CM_RESULT_INVALID_ARGUMENT;
    }
    info("OutgoingCall  " + PrintCall(call) + PrintContact(contact) + " route: " + std::to_string(route),
         __PRETTY_FUNCTION__);
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    ptCall made = CreateCall(session, call, contact, RING_TONE_DEFAULT, route, false);
    if (!made) {
        error("outgoingCall : no call could be made", __PRETTY_FUNCTION__);
        return CM_RESULT_FAIL;
    }
    // No device is chosen here; processOutgoingCall looks for one when the call has none.
    processOutgoingCall(made);
    return CM_RESULT_SUCCESS;
}

// The line entries: the call takes the line, the headset route and the base as its device.
namespace {

void putOnLine(const ptCall& call, ::LineType line, DeviceInfo* device)
{
    call->lineType = line;
    call->audioRoute = AUDIO_ROUTE_HEADSET;
    call->device = device;
    // A null device clears the path, so path and device stay in agreement.
    call->devicePath = pathOf(device);
}

} // namespace

void CallManager::incomingCall(ISession* session, ptCallID callId, ::LineType line, DeviceInfo* device)
{
    FUNCLOG;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    ptCall call;
    try {
        // Inside the try because this entry has no result to carry a failure: an exception is
        // logged and the call is dropped.
        call = findCall(session, callId.get());
        if (!call)
            call = CreateCall(session, callId.get(), nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET, true);
    } catch (const std::exception& e) {
        error(e.what(), __PRETTY_FUNCTION__);
        return;
    }
    if (!call)
        return;
    // Applied to a known call as well as to a new one, so a call reported again on another line
    // moves to that line.
    putOnLine(call, line, device);
    processIncomingCall(call);
}

void CallManager::outgoingCall(ISession* session, ptCallID callId, ::LineType line, DeviceInfo* device,
                               bool baseLine)
{
    FUNCLOG;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    ptCall call = findCall(session, callId.get());
    if (!call)
        call = CreateCall(session, callId.get(), nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET, false);
    if (!call)
        return;
    putOnLine(call, line, device);
    // Set before the call is processed, so the handler's hooks already see it.
    call->baseLineCall = baseLine;
    processOutgoingCall(call);
}

void CallManager::processOutgoingCall(ptCall call)
{
    FUNCLOG;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    // The line entries usually bring a device; a call that arrives without one gets it here,
    // together with its path.
    if (!call->device) {
        call->device = GetADeviceFromDeviceSet();
        if (call->device)
            call->devicePath = pathOf(call->device);
    }
    ICallHandler* handler = call->device && call->device->callHandler ? call->device->callHandler.get() : nullptr;
    if (handler)
        handler->processOutgoingCallHook(call);
    // A call that is waiting to ring, connected or held goes no further than the handler's hook
    // above.
    if (call->state == Idle || call->state == Ringing) {
        ptCall active = TestAndGetActiveCall();
        bool hold = HoldActiveCallIfPresent(call);
        // Second chance for a hold: there is an active call and neither it nor the new call is in
        // a conference. If one of them is, say a new call marked as in conference joining an
        // active one, the active call is left running.
        if (!hold)
            hold = !(call->callId && call->callId->getInConference()) && active &&
                   !(active->callId && active->callId->getInConference());
        // The device's handler has the last word and may turn the decision either way.
        if (handler) {
            bool flag = false;
            hold = handler->OverrideOutgoingHold(call, active, hold, flag);
        }
        // The active call is held before the new one connects. A null active call is harmless,
        // since switchHold returns false for it.
        if (hold)
            holdCall(active);
    }
    if (call->state == Ringing) {
        bool notify = call->notifySessionOnConnect;
        // Cleared before the answer, so the flag is already off while the call connects. If
        // answering fails, the old value returns for a later attempt.
        call->notifySessionOnConnect = false;
        if (!answerCall(call))
            call->notifySessionOnConnect = notify;
        if (!IsOCSession(call->session.get()))
            UpdateDisplayDevice(call);
    } else if (call->state == Idle) {
        // An idle outgoing call goes straight to Connected, with no ringing state between. A
        // refusal before the change leaves it as it was; a refusal after it puts the state back to
        // Idle.
        if (!Fire_ExitActions(call))
            return;
        call->state = Connected;
        call->notifySessionOnConnect = false;
        if (!Fire_EnterActions(call)) {
            call->state = Idle;
            return;
        }
        if (!IsOCSession(call->session.get()))
            UpdateDisplayDevice(call);
    }
}

CMResult CallManager::terminateCall(pSession session, pCall call)
{
    FUNCLOG;
    return onKnownCall(session, call, "terminateCall : Session or CallId NULL", "TerminateCall  " + PrintCall(call),
                       "terminateCall exception: ", __PRETTY_FUNCTION__, [this](ptCall found) {
                           // The termination comes first so that the display is processed with the
                           // call already Idle.
                           call_Terminate(found);
                           ProcessDisplayDevice(found);
                           return CM_RESULT_SUCCESS;
                       });
}

void CallManager::call_Terminate(ptCall call)
{
    FUNCLOG;
    if (!call)
        return;
    // Marks the change as coming from the session until this method returns, also by an exception.
    SessionOriginated own(call);
    if (call->state != Idle) {
        // The result is ignored here and for the enter actions below: the session has ended the
        // call, so the change cannot be refused.
        Fire_ExitActions(call);
        // The ringing slot is given up while the state still says Ringing; after the next
        // assignment this test could no longer tell.
        if (call->state == Ringing)
            notifyWaitRinging(call);
        call->state = Idle;
        Fire_EnterActions(call);
    }
}

CMResult CallManager::answeredCall(pSession session, pCall call)
{
    FUNCLOG;
    return onKnownCall(session, call, "answeredCall : Session or CallId NULL", "AnsweredCall  " + PrintCall(call),
                       "answeredCall exception: ", __PRETTY_FUNCTION__, [this](ptCall found) {
                           // False means the call was already connected or held, and then the
                           // display is left alone.
                           if (call_Answered(found))
                               ProcessDisplayDevice(found);
                           return CM_RESULT_SUCCESS;
                       });
}

bool CallManager::call_Answered(ptCall call)
{
    FUNCLOG;
    if (!call || call->state == Connected || call->state == Hold)
        return false;
    SessionOriginated own(call);
    // The other call is held first, so the answered one does not become a second active call.
    if (HoldActiveCallIfPresent(call))
        holdCall(TestAndGetActiveCall());
    if (call->state == Ringing) {
        // The results of both actions are ignored, because the session reports an answer that has
        // already happened.
        Fire_ExitActions(call);
        call->state = Connected;
        // Must be off before the enter actions run for Connected.
        call->notifySessionOnConnect = false;
        // Frees the ringing slot so that the next queued call can ring.
        notifyWaitRinging(call);
        Fire_EnterActions(call);
        call->answeredInSoftphone = true;
    } else if (call->state == WaitRinging) {
        // A call that is still queued has no ringing slot to give up, so it takes its own way to
        // being answered.
        answerWaitRinging(call, false, true);
        call->answeredInSoftphone = true;
    }
    // An Idle call reaches this too: it gets no transition, though the active call may have been
    // held for it.
    return true;
}

CMResult CallManager::holdCall(pSession session, pCall call)
{
    FUNCLOG;
    return onKnownCall(session, call, "holdCall : Session or CallId NULL", "HoldCall  " + PrintCall(call),
                       "holdCall exception: ", __PRETTY_FUNCTION__, [this](ptCall found) {
                           {
                               // The inner scope takes the mark off again before the display is
                               // processed.
                               SessionOriginated own(found);
                               // The outcome of the hold is not passed on; the session gets
                               // success even when the actions refused it.
                               holdCall(found);
                           }
                           if (!IsOCSession(found->session.get()))
                               ProcessDisplayDevice(found);
                           return CM_RESULT_SUCCESS;
                       });
}

// The form used inside the manager, also to hold one call in favour of another. It sets no session
// mark, so a caller acting for a session must do that itself.
bool CallManager::holdCall(ptCall call)
{
    FUNCLOG;
    return switchHold(call, false);
}

CMResult CallManager::resumeCall(pSession session, pCall call)
{
    FUNCLOG;
    return onKnownCall(session, call, "resumeCall : Session or CallId NULL", "ResumeCall  " + PrintCall(call),
                       "resumeCall exception: ", __PRETTY_FUNCTION__, [this](ptCall found) {
                           call_Resume(found);
                           ProcessDisplayDevice(found);
                           return CM_RESULT_SUCCESS;
                       });
}

void CallManager::call_Resume(ptCall call)
{
    FUNCLOG;
    if (!call)
        return;
    SessionOriginated own(call);
    // As with an answer, whatever is active is held before this call becomes active.
    if (HoldActiveCallIfPresent(call))
        holdCall(TestAndGetActiveCall());
    // Resuming a call that has not been answered yet means answering it, so these two states take
    // the answer paths.
    if (call->state == Ringing) {
        bool notify = call->notifySessionOnConnect;
        call->notifySessionOnConnect = false;
        // As in processOutgoingCall, a failed answer gives the flag its old value back.
        if (!answerCall(call))
            call->notifySessionOnConnect = notify;
    } else if (call->state == WaitRinging) {
        answerWaitRinging(call, false, true);
    } else if (resumeCall(call)) {
        // Taken from the held queue after the resume has succeeded, so a call that could not be
        // resumed stays queued.
        removeAll(heldCallQueue, call);
    }
}

bool CallManager::resumeCall(ptCall call)
{
    FUNCLOG;
    return switchHold(call, true);
}

// Hold and resume: an inserted call runs as an Idle one; the conference
// partners follow, and the first that fails ends the walk.
bool CallManager::switchHold(ptCall call, bool resume)
{
    if (!call)
        return false;
    const eInternalCallState from = resume ? Hold : Connected;
    // Nothing to do counts as success, and this also ends the recursion over partners. With A and
    // B linked both ways and connected, holding A sets A to Hold and moves on to B; B becomes Hold
    // and visits A, which is no longer Connected and returns true here.
    if (call->state != from && !call->inserted)
        return true;
    // Both values are saved before the inserted mark is taken off, since restore must bring the
    // two back together.
    eInternalCallState remembered = call->state;
    bool wasInserted = call->inserted;
    // From here on it is an ordinary call. Dropping the mark also keeps a partner's visit from
    // switching it a second time.
    if (call->inserted) {
        call->state = Idle;
        call->inserted = false;
    }
    auto restore = [&] {
        call->state = remembered;
        call->inserted = wasInserted;
    };
    // A refused exit undoes the preparation, so an inserted call is again marked as inserted and
    // in its former state.
    if (!Fire_ExitActions(call)) {
        restore();
        return false;
    }
    call->state = resume ? Connected : Hold;
    // The flag goes off before the enter actions for Connected, as in the other paths to that
    // state.
    if (resume)
        call->notifySessionOnConnect = false;
    if (!Fire_EnterActions(call)) {
        if (resume) {
            LogWriter_error("resumeCall: Unable to go to connected state", __PRETTY_FUNCTION__, "<>");
        } else {
            restore();
        }
        return false;
    }
    // The set is a copy that owns its calls, so links may change during the walk. When a partner
    // fails, the calls switched before it keep their new state.
    for (const ptCall& partner : call->GetConferenceCalls())
        if (!switchHold(partner, resume))
            return false;
    return true;
}

CMResult CallManager::insertCall(pSession session, pCall call, pContact contact)
{
    FUNCLOG;
    if (!session || !call) {
        // The log tells which of the two arguments was missing; the result code is the same.
        error(!session ? "insertCall : Session NULL" : "insertCall : CallId NULL", __PRETTY_FUNCTION__);
        return CM_RESULT_INVALID_ARGUMENT;
    }
    info("InsertCall  " + PrintCall(call) + PrintContact(contact), __PRETTY_FUNCTION__);
    try {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        // For a known call this command just replaces the contact, if one is given, and refreshes
        // the display. State, device and start time stay as they are.
        if (ptCall found = findCall(session, call)) {
            if (contact) {
                delete found->contact;
                found->contact = new Contact(contact);
                if (found->incoming)
                    ProcessDisplayDevice(found);
                else
                    UpdateDisplayDevice(found);
            } else {
                ProcessDisplayDevice(found);
            }
            return CM_RESULT_SUCCESS;
        }
        // Made as an outgoing call; the caller's report says nothing about direction.
        ptCall made = CreateCall(session, call, contact, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET, false);
        if (!made) {
            error("insertCall : no call could be made", __PRETTY_FUNCTION__);
            return CM_RESULT_FAIL;
        }
        // The call is entered as already running: its state is assigned without exit or enter
        // actions. The mark records this, so that switchHold later starts it from Idle.
        made->inserted = true;
        made->state = Connected;
        made->device = GetADeviceFromDeviceSet();
        if (made->device) {
            made->devicePath = pathOf(made->device);
            // Just a VoIP call sets the device up. The last argument selects a display update
            // instead of full display processing.
            if (made->lineType == LINE_TYPE_VOIP)
                SetUpDeviceForCall(made, made->device, true);
        }
        // The call takes the active slot when it is free and does not push out another call.
        // activeCallLock is taken inside mainLock, the same order as in sessionRemoved.
        if (!TestAndGetActiveCall()) {
            std::lock_guard<Korvane::RankedRecursiveMutex> active(activeCallLock);
            activeCall = made;
        }
    } catch (const std::exception& e) {
        error(std::string("insertCall exception: ") + e.what(), __PRETTY_FUNCTION__);
        return CM_RESULT_FAIL;
    }
    return CM_RESULT_SUCCESS;
}

CMResult CallManager::setConferenceId(pSession session, pCall call)
{
    FUNCLOG;
    return onKnownCall(session, call, "setConferenceId : session or callid NULL",
                       "SetConferenceId  " + PrintCall(call), "setConferenceId exception: ", __PRETTY_FUNCTION__,
                       [call](ptCall found) {
                           // The record holds copies made when the call was created, so conference
                           // values that the session changes later arrive through this command.
                           if (found->callId) {
                               // Read from the session's own object, which is used during this
                               // command and not kept.
                               found->callId->setInConference(call->getInConference());
                               found->callId->setConferenceID(call->getConferenceID());
                           }
                           return CM_RESULT_SUCCESS;
                       });
}

CMResult CallManager::eventActionFailed(pSession session, pCall call)
{
    FUNCLOG;
    return onKnownCall(session, call, "eventActionFailed : Session or CallId NULL", std::string(),
                       "eventActionFailed exception: ", __PRETTY_FUNCTION__, [this](ptCall found) {
                           // The outcome is dropped: success says that the report was received,
                           // not that the state went back.
                           rollbackState(found);
                           return CM_RESULT_SUCCESS;
                       });
}

bool CallManager::rollbackState(ptCall call)
{
    FUNCLOG;
    if (!call)
        return false;
    // Hold and resume are the two changes that can be undone: a call that went from Hold to
    // Connected is held again, and one that went from Connected to Hold is resumed. Other pairs of
    // states need nothing and return true.
    if (call->previousState == Hold && call->state == Connected)
        return holdCall(call);
    if (call->previousState == Connected && call->state == Hold)
        return resumeCall(call);
    return true;
}

void CallManager::terminateRingingCall(pSession session, pCall call)
{
    terminateRingingCallOf(session, call);
}

bool CallManager::terminateRingingCallOf(pSession session, pCall call)
{
    if (!session || !call)
        return false;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    ptCall found = findCall(session, call);
    // A call that is connected or held is past ringing and must not be ended by this command. Idle
    // is let through and gives true, although call_Terminate then changes nothing.
    if (!found || (found->state != Idle && found->state != WaitRinging && found->state != Ringing))
        return false;
    call_Terminate(found);
    return true;
}

void CallManager::rejectCall(ptCall call, const std::wstring& devicePath)
{
    FUNCLOG;
    if (!call || call->state != Ringing)
        return;
    // The path is in place while the event goes out and is cleared afterwards. The call's state is
    // not changed here; the event carries the rejection.
    call->devicePath = devicePath;
    FireCallStateChangedEvent(call, REJECT_CALL, false);
    call->devicePath.clear();
}

void CallManager::SetUpDeviceForCall(ptCall& call, DeviceInfo* device, bool update)
{
    FUNCLOG;
    if (!device)
        return;
    IDeviceListener* listener = listenerOf(device);
    // Display devices are finished within this branch and get neither the inCall signal nor the
    // mono link below.
    if (IsDisplayDevice(device)) {
        if (update)
            UpdateDisplayDevice(call);
        else
            ProcessDisplayDevice(call, false, device, false);
        // The call's mute setting is carried over, so a device that joins a muted call starts
        // muted.
        if (listener)
            listener->setMute(call->muted);
        return;
    }
    if (listener) {
        // Signalled before the audio is brought up below.
        listener->inCall(true);
        if (device->isHID2)
            listener->setActiveLink(LINE_TYPE_VOIP, true);
    }
    // The handler takes the call over, so the mono and mute steps are left out for this device.
    if (device->isOmbrel) {
        if (device->callHandler)
            device->callHandler->TransferCallToDevice(call);
        return;
    }
    // HID2 devices had their link activated above and skip this step.
    if (!device->isHID2)
        DeviceMonoOn(device);
    if (listener)
        listener->setMute(call->muted);
}

void CallManager::DevicesSetIdleState(bool idle)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    for (DeviceInfo* record : deviceSet)
        record->idle = idle;
}

void CallManager::DeviceMonoOn(DeviceInfo* device)
{
    MonoOnOff(device, true);
}

void CallManager::DeviceMonoOff(DeviceInfo* device)
{
    MonoOnOff(device, false);
}

bool CallManager::IsIdle()
{
    return LastCall(nullptr);
}

CMResult CallManager::muteCall(pSession session, bool mute)
{
    FUNCLOG;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    info(std::string("MuteCall  mute:") + (mute ? "true" : "false"), __PRETTY_FUNCTION__);
    ptCall active = TestAndGetActiveCall();
    if (!active)
        return CM_RESULT_SUCCESS;
    DeviceInfo* target = nullptr;
    // The session need not own the active call: if it owns a conference partner, the mute goes to
    // that partner and its device. The first match ends the search.
    if (isSameSession(active->session.get(), session)) {
        active->muted = mute;
        target = active->device;
    } else {
        for (const ptCall& partner : active->GetConferenceCalls()) {
            if (isSameSession(partner->session.get(), session)) {
                partner->muted = mute;
                target = partner->device;
                break;
            }
        }
        // Either the session has no part in the active call or its partner has no device. Neither
        // is reported as an error.
        if (!target)
            return CM_RESULT_SUCCESS;
    }
    // The mute has been recorded in the call by now, so SetUpDeviceForCall can apply it to a
    // device later.
    if (!target || !target->device || !target->device->isAttached())
        return CM_RESULT_SUCCESS;
    IDeviceListener* listener = listenerOf(target);
    if (!listener)
        return CM_RESULT_SUCCESS;
    info(std::string("Setting mute = ") + (mute ? "1" : "0"), __PRETTY_FUNCTION__);
    // The device's answer becomes the result; the recorded setting stays even when the device
    // fails.
    return DMToCMResult(listener->setMute(mute));
}

CMResult CallManager::setAudioRoute(pSession session, pCall call, eAudioRoute route)
{
    FUNCLOG;
    return onKnownCall(session, call, "setAudioRoute : Session or CallId NULL",
                       "SetAudioRoute  " + PrintCall(call) + "route: " + std::to_string(route),
                       "setAudioRoute exception: ", __PRETTY_FUNCTION__, [this, route](ptCall found) {
                           // Checked before the route is stored, so a refused request leaves the
                           // call's old route.
                           if (found->lineType != LINE_TYPE_VOIP) {
                               error("setAudioRoute : Only VOIP audio routing supported", __PRETTY_FUNCTION__);
                               return CM_RESULT_ROUTE_NOT_SUPPORTED;
                           }
                           // Stored even without a device, and for routes other than the two below
                           // this is the whole effect.
                           found->audioRoute = route;
                           if (found->device) {
                               if (route == AUDIO_ROUTE_HEADSET) {
                                   DeviceMonoOn(found->device);
                                   ptCall active = TestAndGetActiveCall();
                                   // The display is left alone while a different call is active,
                                   // so this one does not take its place there.
                                   if (!active || active == found)
                                       UpdateDisplayDevice(found);
                               } else if (route == AUDIO_ROUTE_PC) {
                                   DeviceMonoOff(found->device);
                               }
                           }
                           return CM_RESULT_SUCCESS;
                       });
}

CMResult CallManager::enableAudio(pSession, bool enable)
{
    FUNCLOG;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    DeviceInfo* primary = primaryDeviceInfo;
    if (!primary)
        return CM_RESULT_NO_DEVICE;
    if (!enable) {
        // The audio is switched off when the manager is idle; with calls remaining the request is
        // skipped and still succeeds.
        if (IsIdle())
            DeviceMonoOff(primary);
        return CM_RESULT_SUCCESS;
    }
    // A record without a device gives 0, which is not in the list, so it passes the test.
    uint16_t product = primary->device ? primary->device->getProductID() : 0;
    for (uint16_t a2dp : kA2DPProducts) {
        if (product == a2dp) {
            error("enableAudio : A2DP devices brings up audio link", __PRETTY_FUNCTION__);
            return CM_RESULT_REFUSED;
        }
    }
    // A display device needs nothing from this command, so it succeeds without the audio steps and
    // without setting audioEnabledBySession.
    if (IsDisplayDevice(primary))
        return CM_RESULT_SUCCESS;
    if (primary->isMerrin)
        if (IDeviceListener* listener = listenerOf(primary))
            listener->inCall(true);
    // The pause belongs between the inCall signal and the mono link. The main lock stays held, so
    // commands from other threads wait as well.
    TimeSeam::sleepFor(kEnableAudioWait);
    DeviceMonoOn(primary);
    if (primary->callHandler)
        primary->callHandler->EnableAudio();
    // Set at the very end, so it records a request that was carried out, not one that was refused.
    audioEnabledBySession = true;
    return CM_RESULT_SUCCESS;
}

CMResult CallManager::makeCall(pSession, pContact contact)
{
    FUNCLOG;
    if (!contact)
        return CM_RESULT_INVALID_ARGUMENT;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        if (TestAndGetActiveCall()) {
            error("makeCall : Cannot do makeCall when there is an active call", __PRETTY_FUNCTION__);
            return CM_RESULT_CALL_ACTIVE;
        }
    }
    info("MakeCall  " + PrintContact(contact), __PRETTY_FUNCTION__);
    // The softphone's session hears the request with no lock of ours held,
    // so it may place the call from any thread before it answers.
    return MakeCallOnDefaultSoftPhone(contact) ? CM_RESULT_SUCCESS : CM_RESULT_FAIL;
}

bool CallManager::MakeCallOnDefaultSoftPhone(IContact* contact)
{
    info("Call Manager, making call on default softphone", __PRETTY_FUNCTION__);
    if (!userPreference) {
        error("CallManager::GetSessionforDefaultSoftphone, user preference is NULL", __PRETTY_FUNCTION__);
        return false;
    }
    int id = userPreference->getDefaultSoftphone();
    // Ids count from 1; zero or less means that no default softphone is set.
    if (id < 1) {
        info("CallManager::GetSessionforDefaultSoftphone, Default softphone in user preference is undefined",
             __PRETTY_FUNCTION__);
        return false;
    }
    // A copy: shut-down may end this call manager while the request is
    // delivered, and nothing of it is touched once the request returns.
    const SessionMakeCall request = sessionMakeCall_;
    if (!request) {
        error("CallManager::GetSessionforDefaultSoftphone, unable to get session manager internal", __PRETTY_FUNCTION__);
        return false;
    }
    // Zero is success here; any other value is reported as a failed request.
    if (request(id, contact) != 0) {
        error("CallManager::GetSessionforDefaultSoftphone, unable to make call in session manager internal",
              __PRETTY_FUNCTION__);
        return false;
    }
    return true;
}

void CallManager::setOption(eSessionMgrOption, int32_t) {}

void CallManager::FireCallNotificationOnSessionRemoved(ptCall call, eCallState state)
{
    wchar_t name[kPluginNameBuffer] = {};
    // The notice carries the plug-in's name, so a call without a session, or whose session cannot
    // give its name, is removed without one.
    if (!call->session || call->session->getPluginName(name, kPluginNameBuffer) != SM_RESULT_SUCCESS) {
        info("FireCallNotificationOnSessionRemoved: Plugin Name not set", __PRETTY_FUNCTION__);
        return;
    }
    // A call without an identity is reported with a default one, whose id is -1, so subscribers
    // get an object and not null.
    std::shared_ptr<CallIDExt> id = call->callId ? call->callId : std::make_shared<CallIDExt>();
    CallStateEventArgs args = makeCallStateEventArgs(id, state, name, L"");
    args.origin = devicePresent() ? call->origin : 5;
    UpdateDevicePathInCallState(args, call->devicePath);
    // A throwing subscriber costs its notice, never the rest of the removal.
    guardedRemoval("FireCallNotificationOnSessionRemoved", [&] { OnCallStateChanged(args); });
    // Sent for an ended call, not for the idle notice that may follow. It has its own guard, so it
    // goes out even when the subscriber above threw.
    if (state == CALL_ENDED)
        guardedRemoval("FireSMSpecializedCallEndedMessage", [&] { FireSMSpecializedCallEndedMessage(call); });
}

// Runs one step of a removal and turns whatever it throws into a log line under the step's name.
// Unlike onKnownCall it also stops exceptions that are not standard ones, because the steps after
// it must still run.
void CallManager::guardedRemoval(const char* step, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        error(std::string(step) + ": exception while a session leaves: " + e.what(), __PRETTY_FUNCTION__);
    } catch (...) {
        error(std::string(step) + ": unknown exception while a session leaves", __PRETTY_FUNCTION__);
    }
}

void CallManager::RemoveCallsFromSession(ISession* session, BlockingQueue<ptCall>& queue, ptCall& last)
{
    // Walks a copy, because the loop removes from the queue itself.
    for (const ptCall& call : copyOf(queue)) {
        if (!call || !isSameSession(call->session.get(), session))
            continue;
        FireCallNotificationOnSessionRemoved(call, CALL_ENDED);
        // The call removed latest wins; sessionRemoved uses it for the closing idle notice.
        last = call;
        removeAll(queue, call);
    }
}

void CallManager::sessionRemoved(pSession session)
{
    FUNCLOG;
    // One step under the lock that places calls: a call of the session that
    // another thread of it is placing is either made before and taken out
    // here, or refused after (the session is marked left before this runs).
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    ptCall last;
    ptCall active = TestAndGetActiveCall();
    if (active && isSameSession(active->session.get(), session)) {
        FireCallNotificationOnSessionRemoved(active, CALL_ENDED);
        last = active;
        std::lock_guard<Korvane::RankedRecursiveMutex> slot(activeCallLock);
        // Compared again because the notice above ran subscriber code on this thread, which can
        // pass the recursive lock; a different call that has become active meanwhile is kept.
        if (activeCall == active)
            activeCall.reset();
    }
    ptCall ringing;
    {
        // The slot is emptied under its own lock, but the actions and notices wait until that lock
        // is released.
        std::lock_guard<Korvane::RankedRecursiveMutex> slot(ringingLock);
        if (ringingCall && isSameSession(ringingCall->session.get(), session)) {
            ringing = ringingCall;
            ringingCall.reset();
        }
    }
    // The session's calls leave the table before the ringing and queued ones are announced, so a
    // subscriber that looks one up no longer finds it there. The local pointers and the queues
    // keep those calls alive until then.
    for (auto it = callTable.begin(); it != callTable.end();) {
        if (isSameSession(it->second->session.get(), session))
            it = callTable.erase(it);
        else
            ++it;
    }
    if (ringing) {
        // The ringing call still has its old state, so its exit actions can end what ringing
        // began. No enter actions follow, since the call is going away.
        guardedRemoval("Fire_ExitActions", [&] { Fire_ExitActions(ringing); });
        FireCallNotificationOnSessionRemoved(ringing, CALL_ENDED);
        last = ringing;
    }
    RemoveCallsFromSession(session, heldCallQueue, last);
    RemoveCallsFromSession(session, ringingQueue, last);
    // One idle notice closes the removal, sent for the call that went last and just when LastCall
    // confirms it. If the session had no calls, last is empty and nothing is sent.
    if (last && LastCall(last))
        FireCallNotificationOnSessionRemoved(last, CALL_IDLE);
    // Woken after the ringing queue has been cleared of this session, so the thread that takes the
    // next call does not pick one of those.
    if (ringing)
        ringingSlotFree.notify_all();
}

} // namespace Korvane
