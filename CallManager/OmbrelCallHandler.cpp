// The Ombrel handler's lines, the calls on the base's own lines, and the
// base's ATD, base and headset states.
#include "CallManager/OmbrelCallHandler.h"

#include "CallManager/CallManager.h"
#include "CallManager/CallStateRecord.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"

namespace Korvane {

namespace {

const wchar_t kLyncPluginName[] = L"Microsoft Lync";

} // namespace

LocalCallID::~LocalCallID()
{
    FUNCLOG;
}

OmbrelCallHandler::OmbrelCallHandler(CallManager* callManager, DeviceInfo* deviceInfo)
    : DefaultCallHandler(callManager, deviceInfo)
{
    FUNCLOG;
    session_ = std::make_unique<Session>(L"Ombrel", kPluginId, callManager);
    // The session reports back to this object, so Exit has to unregister it before the handler
    // goes away.
    session_->registerCallback(this);
    // The device is asked before flagsLock_ is taken, so the lock covers only the store and
    // readers of the flags never wait for the device.
    bool docked = IsHeadsetDocked();
    std::lock_guard<Korvane::RankedMutex> guard(flagsLock_);
    headsetDocked_ = docked;
}

OmbrelCallHandler::~OmbrelCallHandler()
{
    // The qualified name runs this class's Exit without virtual dispatch. If Exit has already run,
    // session_ is empty and this call does nothing.
    OmbrelCallHandler::Exit();
}

// Takes over calls that were already on the base's lines: for each line it stores the flags and,
// unless the line is idle, creates a matching call. A line that reads held also has its new call
// put on hold, so the call manager agrees with the base.
void OmbrelCallHandler::BringInLines()
{
    FUNCLOG;
    for (::LineType line : {LINE_TYPE_PSTN, LINE_TYPE_VOIP, LINE_TYPE_MOBILE}) {
        LineState state = GetLineState(line);
        if (state == LINE_NO_DEVICE)
            continue;
        setLineFlags(line, state == LINE_ACTIVE, state == LINE_HELD);
        if (state == LINE_IDLE)
            continue;
        if (state == LINE_ACTIVE) {
            createCallIfNeeded(line, false);
            continue;
        }
        // The call must be created before it can be held, because holdCall needs the object that
        // callFromSource then finds.
        createCallIfNeeded(line, false);
        ptCall call = callFromSource(line);
        if (!call)
            continue;
        ptCallID saved = line == LINE_TYPE_PSTN ? savedPstnId() : savedMobileId();
        // VoIP calls have no saved id to compare with, so a held VoIP line is enough. For the
        // other two lines the call found must be the one whose id is saved, otherwise it is left
        // alone.
        if (line == LINE_TYPE_VOIP || IsSameCallID(call->callId.get(), saved.get()))
            callManager_->holdCall(call);
    }
    bool docked = IsHeadsetDocked();
    std::lock_guard<Korvane::RankedMutex> guard(flagsLock_);
    headsetDocked_ = docked;
}

// ---- Bookkeeping ------------------------------------------------------------------------------

ptCallID OmbrelCallHandler::nextEventId()
{
    auto id = std::make_shared<CallIDExt>();
    std::lock_guard<Korvane::RankedMutex> guard(countersLock_);
    // Steps of two keep these ids odd, for example 5 then 7, while nextLocalId hands out even
    // ones. The ring-off case in ATDStateChanged tells the two kinds apart by that parity, so
    // neither step may change alone.
    eventIdCounter_ += 2;
    id->setID(eventIdCounter_);
    return id;
}

std::shared_ptr<LocalCallID> OmbrelCallHandler::nextLocalId(bool inConference)
{
    auto id = std::make_shared<LocalCallID>();
    {
        std::lock_guard<Korvane::RankedMutex> guard(countersLock_);
        localIdCounter_ += 2;
        id->setID(localIdCounter_);
    }
    id->setInConference(inConference);
    // A conference id is set only for calls in a conference, and all of those placed here share
    // the same one.
    if (inConference)
        id->setConferenceID(kLocalConferenceId);
    return id;
}

ptCallID OmbrelCallHandler::keepEventId(::LineType line)
{
    // The id is drawn before the line lock is taken; the lock is needed only to store it.
    ptCallID id = nextEventId();
    const bool pstn = line == LINE_TYPE_PSTN;
    std::lock_guard<Korvane::RankedMutex> guard(pstn ? pstnLineLock_ : mobileLineLock_);
    keep(pstn ? savedPstnId_ : savedMobileId_, pstn ? pstnIds_ : mobileIds_, id);
    return id;
}

// The caller holds the line's lock. The first id becomes the saved one and is queued as well;
// later ids only join the queue and wait for advance to promote them.
void OmbrelCallHandler::keep(ptCallID& saved, IdQueue& queue, const ptCallID& id)
{
    if (!saved)
        saved = id;
    queue.Enqueue(id);
}

// Drops the ended id and promotes the next; the caller holds the line's lock. With 3 saved and 3,
// 5 queued, ending 3 leaves 5, which becomes the saved id and also leaves the queue. Ending 5 then
// finds the queue empty and clears the saved id.
void OmbrelCallHandler::advance(ptCallID& saved, IdQueue& queue, ICall* ended, ptCallID* lastEnded)
{
    std::lock_guard<std::mutex> guard(queue.mutex);
    queue.list.remove_if([ended](const ptCallID& id) { return IsSameCallID(id.get(), ended); });
    if (queue.list.empty()) {
        // Only a caller that passes lastEnded has the outgoing id remembered. It is copied before
        // the reset below, which would otherwise lose it.
        if (lastEnded) {
            std::lock_guard<Korvane::RankedMutex> ids(endedLock_);
            *lastEnded = saved;
        }
        saved.reset();
        return;
    }
    saved = queue.list.front();
    queue.list.pop_front();
}

std::vector<int32_t> OmbrelCallHandler::idsOf(IdQueue& queue)
{
    std::lock_guard<std::mutex> guard(queue.mutex);
    std::vector<int32_t> ids;
    for (const ptCallID& id : queue.list)
        ids.push_back(id->getID());
    return ids;
}

// Returns a shared copy, so the id stays alive for the caller even if another thread advances the
// line meanwhile. Code that already holds pstnLineLock_ reads the field directly instead.
ptCallID OmbrelCallHandler::savedPstnId()
{
    std::lock_guard<Korvane::RankedMutex> guard(pstnLineLock_);
    return savedPstnId_;
}

ptCallID OmbrelCallHandler::savedMobileId()
{
    std::lock_guard<Korvane::RankedMutex> guard(mobileLineLock_);
    return savedMobileId_;
}

std::vector<int32_t> OmbrelCallHandler::pstnQueue()
{
    std::lock_guard<Korvane::RankedMutex> guard(pstnLineLock_);
    return idsOf(pstnIds_);
}

std::vector<int32_t> OmbrelCallHandler::mobileQueue()
{
    std::lock_guard<Korvane::RankedMutex> guard(mobileLineLock_);
    return idsOf(mobileIds_);
}

// Both flags change under one lock, so no reader sees the new active state with the old held
// state.
void OmbrelCallHandler::setLineFlags(::LineType line, bool active, bool held)
{
    std::lock_guard<Korvane::RankedMutex> guard(flagsLock_);
    lineActive_[lineIndex(line)] = active;
    lineHeld_[lineIndex(line)] = held;
}

bool OmbrelCallHandler::lineFlag(::LineType line, bool held) const
{
    std::lock_guard<Korvane::RankedMutex> guard(flagsLock_);
    return held ? lineHeld_[lineIndex(line)] : lineActive_[lineIndex(line)];
}

bool OmbrelCallHandler::headsetDocked() const
{
    std::lock_guard<Korvane::RankedMutex> guard(flagsLock_);
    return headsetDocked_;
}

// Events carry a device path; one that resolves to another device is ignored by the handlers that
// ask here.
bool OmbrelCallHandler::fromThisBase(const DeviceListenerEventArgs& args)
{
    return callManager_->GetDeviceFromPath(args.devicePath) == deviceInfo_;
}

ptCall OmbrelCallHandler::callFromSource(::LineType line)
{
    ptCall call;
    callManager_->GetCallFromSource(line, call, deviceInfo_);
    return call;
}

ptCall OmbrelCallHandler::activeCall()
{
    return callManager_->TestAndGetActiveCall();
}

void OmbrelCallHandler::report(eCallState state)
{
    callManager_->FireSMCallStateChangedEvent(state, getDevicePath());
}

// ---- Lines ------------------------------------------------------------------------------------

OmbrelCallHandler::LineState OmbrelCallHandler::GetLineState(::LineType line)
{
    FUNCLOG;
    IDeviceListener* listener = getDeviceListener();
    // No device and no listener give the same answer, so callers can tell "nothing to ask" from an
    // idle line.
    if (!callManager_->devicePresent() || !listener)
        return LINE_NO_DEVICE;
    // Both start as false, so a query that writes nothing counts as not active and not held.
    bool active = false;
    bool held = false;
    listener->isLineActive(line, active);
    listener->getHoldState(line, held);
    // Held is tested first: a line reported both active and held counts as held.
    if (held)
        return LINE_HELD;
    return active ? LINE_ACTIVE : LINE_IDLE;
}

bool OmbrelCallHandler::TestActiveHold(::LineType line)
{
    FUNCLOG;
    if (line != LINE_TYPE_PSTN && line != LINE_TYPE_VOIP && line != LINE_TYPE_MOBILE)
        return false;
    // Answers from the stored flag and not from the device, so it is as fresh as the last base
    // event or BringInLines.
    return lineFlag(line, true);
}

void OmbrelCallHandler::HoldLineType(::LineType line, bool hold)
{
    FUNCLOG;
    IDeviceListener* listener = getDeviceListener();
    if (!listener)
        return;
    LineState state = GetLineState(line);
    // The hold is changed only when the line is in the opposite state. An idle line is left idle,
    // which is where HoldLineTypeEx differs.
    if (hold && state == LINE_ACTIVE)
        listener->hold(line, true);
    else if (!hold && state == LINE_HELD)
        listener->hold(line, false);
}

// Like HoldLineType, but able to hold an idle line by opening it first. It returns true only when
// the line was idle on entry, not as a sign of success: holding an active line or lifting a hold
// returns false.
bool OmbrelCallHandler::HoldLineTypeEx(::LineType line, bool hold)
{
    FUNCLOG;
    IDeviceListener* listener = getDeviceListener();
    if (!listener)
        return false;
    LineState state = GetLineState(line);
    if (!hold) {
        if (state == LINE_HELD)
            listener->hold(line, false);
        return false;
    }
    if (state == LINE_IDLE) {
        for (int attempt = 0; attempt < kLineAttempts; ++attempt) {
            // The base needs time to open the link, so the state is read after the wait. Each
            // further attempt asks for the link again.
            listener->setActiveLink(line, true);
            TimeSeam::sleepFor(kLineRetryWait);
            if (GetLineState(line) == LINE_ACTIVE) {
                listener->hold(line, true);
                return true;
            }
        }
        // Running out of attempts also returns true, though no hold was set; the result still
        // tells that the line had been idle.
        return true;
    }
    if (state == LINE_ACTIVE)
        listener->hold(line, true);
    return false;
}

void OmbrelCallHandler::SetActive(::LineType line)
{
    FUNCLOG;
    if (callManager_->devicePresent())
        SetActiveInternal(line);
}

void OmbrelCallHandler::SetActiveInternal(::LineType line)
{
    FUNCLOG;
    IDeviceListener* listener = getDeviceListener();
    if (!listener)
        return;
    // A held line needs its hold lifted and an idle one needs its link opened. An active line
    // needs neither and is left untouched.
    LineState state = GetLineState(line);
    if (state == LINE_HELD)
        listener->hold(line, false);
    else if (state == LINE_IDLE)
        listener->setActiveLink(line, true);
}

// Holds the line's call in the call manager, but only when it is the one with the saved id; a
// different call found on the same line keeps its state.
void OmbrelCallHandler::HoldCallInLineTypeIfAny(::LineType line)
{
    FUNCLOG;
    ptCall call = callFromSource(line);
    ptCallID saved = line == LINE_TYPE_MOBILE ? savedMobileId() : line == LINE_TYPE_PSTN ? savedPstnId() : nullptr;
    if (call && IsSameCallID(call->callId.get(), saved.get()))
        callManager_->holdCall(call);
}

void OmbrelCallHandler::DeviceUIReset(::LineType line)
{
    FUNCLOG;
    HoldLineType(line, false);
    if (IDeviceListener* listener = getDeviceListener()) {
        listener->setMute(false);
        listener->setActiveLink(line, false);
        listener->inCall(false);
    }
}

// Brings the base's VoIP line into step with the call's state. The result is true only when a held
// call found the line idle, as HoldLineTypeEx reports; a connected call always gives false.
bool OmbrelCallHandler::DeviceUIUpdate(ptCall call)
{
    FUNCLOG;
    if (!call || call->lineType != LINE_TYPE_VOIP)
        return false;
    bool result = false;
    if (call->state == Connected)
        SetActive(LINE_TYPE_VOIP);
    else if (call->state == Hold)
        result = HoldLineTypeEx(LINE_TYPE_VOIP, true);
    // Mute is set after the wait, once the change of link or hold has had time to take effect.
    TimeSeam::sleepFor(kLineRetryWait);
    if (IDeviceListener* listener = getDeviceListener())
        listener->setMute(call->muted);
    return result;
}

bool OmbrelCallHandler::TransferToHeadSet(ptCall call)
{
    FUNCLOG;
    IDeviceListener* listener = getDeviceListener();
    if (!call || call->audioRoute != AUDIO_ROUTE_PC || !listener)
        return false;
    // The link is opened and the event fired while the call still carries the PC route; the route
    // changes last. A second call then finds the headset route and returns false.
    listener->setActiveLink(call->lineType, true);
    callManager_->FireCallStateChangedEvent(call, TRANSFER_TO_HEADSET, false);
    call->audioRoute = AUDIO_ROUTE_HEADSET;
    return true;
}

// Moves the call as TransferToHeadSet does but opens no link; the listener is only required to
// exist.
bool OmbrelCallHandler::TransferToHeadSetInConference(ptCall call)
{
    FUNCLOG;
    if (!call || call->audioRoute != AUDIO_ROUTE_PC || !getDeviceListener())
        return false;
    callManager_->FireCallStateChangedEvent(call, TRANSFER_TO_HEADSET, false);
    call->audioRoute = AUDIO_ROUTE_HEADSET;
    return true;
}

// Docked is the answer whenever the base can't be asked: no device, no extended host command, or a
// query that writes nothing.
bool OmbrelCallHandler::IsHeadsetDocked()
{
    FUNCLOG;
    if (!callManager_->devicePresent())
        return true;
    auto* ext = dynamic_cast<IHostCommandExt*>(getHostCommand());
    if (!ext)
        return true;
    bool docked = true;
    ext->isHeadsetDocked(docked);
    return docked;
}

bool OmbrelCallHandler::IsDummyVOIP(ptCall call)
{
    FUNCLOG;
    // A placeholder is recognised by three marks together: the VoIP line, this handler's own
    // session and the fixed id. A plug-in's VoIP call differs in its session, even if its id has
    // the same number.
    return call && call->lineType == LINE_TYPE_VOIP && IsSameSession(call->session.get(), session_.get()) &&
           call->callId && call->callId->getID() == kPlaceholderId;
}

// Idle from this base's point of view: true also when other devices have calls, as long as none of
// the three lines here has one.
bool OmbrelCallHandler::IsIdle()
{
    FUNCLOG;
    if (callManager_->IsIdle())
        return true;
    for (::LineType line : {LINE_TYPE_VOIP, LINE_TYPE_PSTN, LINE_TYPE_MOBILE})
        if (!callManager_->GetCallsFromSource(line, deviceInfo_).empty())
            return false;
    return true;
}

bool OmbrelCallHandler::PullActiveOrHeldCallFromAnotherDevice()
{
    FUNCLOG;
    // A base that has a call of its own pulls nothing over.
    if (!IsIdle())
        return false;
    ptCall active = activeCall();
    if (active && active->device != deviceInfo_) {
        updateDeviceInfoIfNecessary(active);
        return true;
    }
    ptCall held;
    callManager_->PeekHeldCall(held);
    if (held && held->device != deviceInfo_) {
        updateDeviceInfoIfNecessary(held);
        // The active call is tried before the held one. A held VoIP call keeps its hold after the
        // move, provided the base's VoIP line is active by then.
        if (held->lineType == LINE_TYPE_VOIP)
            HoldLineType(LINE_TYPE_VOIP, true);
        return true;
    }
    return false;
}

// ---- Placing base-line calls ------------------------------------------------------------------

bool OmbrelCallHandler::createCallIfNeeded(::LineType line, bool inConference)
{
    FUNCLOG;
    if (callFromSource(line))
        return false;
    switch (line) {
    case LINE_TYPE_PSTN: createPSTNOutgoingCall(inConference); break;
    case LINE_TYPE_VOIP: createVOIPOutgoingCall(inConference); break;
    case LINE_TYPE_MOBILE: createMobileOutgoingCall(inConference); break;
    default: return false;
    }
    return true;
}

void OmbrelCallHandler::createPSTNOutgoingCall(bool inConference)
{
    FUNCLOG;
    std::shared_ptr<LocalCallID> id;
    {
        // The test and the store share one lock, so two threads can't both find the line free and
        // place two calls. The lock ends before outgoingCall, since internalTerminateCall takes it
        // too.
        std::lock_guard<Korvane::RankedMutex> guard(pstnLineLock_);
        if (savedPstnId_)
            return;
        id = nextLocalId(inConference);
        keep(savedPstnId_, pstnIds_, id);
    }
    callManager_->outgoingCall(session_.get(), id, LINE_TYPE_PSTN, deviceInfo_, true);
}

void OmbrelCallHandler::createMobileOutgoingCall(bool inConference)
{
    FUNCLOG;
    std::shared_ptr<LocalCallID> id;
    {
        std::lock_guard<Korvane::RankedMutex> guard(mobileLineLock_);
        id = nextLocalId(inConference);
        keep(savedMobileId_, mobileIds_, id);
    }
    // The last argument is true for calls placed from here under local ids, and false for those
    // the base reported.
    callManager_->outgoingCall(session_.get(), id, LINE_TYPE_MOBILE, deviceInfo_, true);
}

void OmbrelCallHandler::createVOIPOutgoingCall(bool inConference)
{
    FUNCLOG;
    auto id = std::make_shared<LocalCallID>();
    {
        std::lock_guard<Korvane::RankedMutex> guard(voipLineLock_);
        // VoIP calls placed here share one fixed id and join no queue; IsDummyVOIP finds them by
        // that id.
        id->setID(kPlaceholderId);
        id->setInConference(inConference);
        if (inConference)
            id->setConferenceID(kLocalConferenceId);
        // placeholderId_ belongs to endedLock_, because ClearSavedLocalCalls resets it together
        // with the last ended ids. Here that lock is taken inside the line's lock.
        std::lock_guard<Korvane::RankedMutex> ids(endedLock_);
        placeholderId_ = id;
    }
    callManager_->outgoingCall(session_.get(), id, LINE_TYPE_VOIP, deviceInfo_, true);
}

// ---- ATD states -------------------------------------------------------------------------------

void OmbrelCallHandler::ATDStateChanged(const DeviceListenerEventArgs& args)
{
    FUNCLOG;
    if (!fromThisBase(args))
        return;
    // Held for the whole switch, calls into the call manager included, so these events are handled
    // one after another.
    std::lock_guard<Korvane::RankedMutex> atd(atdEventLock_);
    switch (args.atdStateChange) {
    case ATD_STATE_CHANGE_MOBILE_CALL_ENDED:
        TerminateMobileCall();
        break;
    case ATD_STATE_CHANGE_MOBILE_INCOMING: {
        ptCallID id = keepEventId(LINE_TYPE_MOBILE);
        callManager_->incomingCall(session_.get(), id, LINE_TYPE_MOBILE, deviceInfo_);
        break;
    }
    case ATD_STATE_CHANGE_MOBILE_OUTGOING: {
        IDeviceListener* listener = getDeviceListener();
        // The handset is assumed until the base says otherwise. An outgoing mobile call is taken
        // on only when its audio is in the headset.
        AudioLocation location = AUDIO_LOCATION_HANDSET;
        if (!listener || listener->getAudioLocation(location) != DM_RESULT_SUCCESS ||
            location != AUDIO_LOCATION_HEADSET)
            break;
        ptCallID id = keepEventId(LINE_TYPE_MOBILE);
        callManager_->outgoingCall(session_.get(), id, LINE_TYPE_MOBILE, deviceInfo_, false);
        break;
    }
    case ATD_STATE_CHANGE_MOBILE_ON_CALL: {
        // False keeps the check from announcing a local call, as this case does so itself further
        // down.
        CreateMobileWithAudioLocationCheck(false);
        // Read after the check, which may have created an id, kept one or dropped it.
        ptCallID saved = savedMobileId();
        if (!saved)
            break;
        for (const ptCall& call : callManager_->GetCallsFromSource(LINE_TYPE_MOBILE, deviceInfo_)) {
            if (IsSameCallID(call->callId.get(), saved.get())) {
                callManager_->FireCallStateChangedEvent(call, CALL_IN_PROGRESS, false);
                break;
            }
        }
        // Only a call placed from here also gets the session-level event; an id the base reported
        // does not.
        if (dynamic_cast<LocalCallID*>(saved.get()))
            callManager_->FireSMCallStateChangedEvent(CALL_IN_PROGRESS, args.devicePath);
        break;
    }
    case ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_ON: {
        ptCallID id = keepEventId(LINE_TYPE_PSTN);
        callManager_->incomingCall(session_.get(), id, LINE_TYPE_PSTN, deviceInfo_);
        break;
    }
    case ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_OFF: {
        std::vector<ptCallID> queued;
        {
            // The queue is copied so that no lock is held while the call manager ends a call.
            std::lock_guard<Korvane::RankedMutex> guard(pstnLineLock_);
            std::lock_guard<std::mutex> queue(pstnIds_.mutex);
            queued.assign(pstnIds_.list.begin(), pstnIds_.list.end());
        }
        for (const ptCallID& id : queued) {
            // Odd ids are the ones the base reported; a ringing one is what stopped ringing.
            if (id->getID() % 2 == 0 || !callManager_->terminateRingingCallOf(session_.get(), id.get()))
                continue;
            // Ends at most one call. With 4, 5 and 7 queued, 4 is skipped as local; if 5 is not
            // ringing the search goes on, and if 7 is, it is ended and leaves the queue.
            std::lock_guard<Korvane::RankedMutex> guard(pstnLineLock_);
            advance(savedPstnId_, pstnIds_, id.get());
            break;
        }
        break;
    }
    case ATD_STATE_CHANGE_DESKPHONE_HEADSET:
        processPSTNDeskphoneButton();
        break;
    default:
        break;
    }
}

// ---- Mobile calls -----------------------------------------------------------------------------

void OmbrelCallHandler::TerminateMobileCall()
{
    FUNCLOG;
    ptCallID saved = savedMobileId();
    if (!saved)
        return;
    callManager_->terminateCall(session_.get(), saved.get());
    if (IDeviceListener* listener = getDeviceListener())
        listener->setActiveLink(LINE_TYPE_MOBILE, false);
    // The call manager runs first without the lock. The copy in saved keeps the id usable here
    // even if the field was cleared in the meantime.
    std::lock_guard<Korvane::RankedMutex> guard(mobileLineLock_);
    advance(savedMobileId_, mobileIds_, saved.get());
}

// Matches the mobile call to where its audio is. A saved call is answered when the audio is in the
// headset and ended when it is elsewhere; with no saved call, audio in the headset creates one and
// audio elsewhere does nothing.
void OmbrelCallHandler::CreateMobileWithAudioLocationCheck(bool fire)
{
    FUNCLOG;
    IDeviceListener* listener = getDeviceListener();
    AudioLocation location = AUDIO_LOCATION_HEADSET;
    // Without a known location nothing is changed, neither an existing call nor a missing one.
    if (!listener || listener->getAudioLocation(location) != DM_RESULT_SUCCESS)
        return;
    ptCallID saved = savedMobileId();
    if (saved) {
        if (location == AUDIO_LOCATION_HEADSET) {
            callManager_->answeredCall(session_.get(), saved.get());
            if (fire && dynamic_cast<LocalCallID*>(saved.get()))
                callManager_->FireSMCallStateChangedEvent(CALL_IN_PROGRESS, getDevicePath());
        } else {
            callManager_->terminateCall(session_.get(), saved.get());
            std::lock_guard<Korvane::RankedMutex> guard(mobileLineLock_);
            advance(savedMobileId_, mobileIds_, saved.get());
        }
        return;
    }
    if (location != AUDIO_LOCATION_HEADSET)
        return;
    ptCallID id = keepEventId(LINE_TYPE_MOBILE);
    callManager_->outgoingCall(session_.get(), id, LINE_TYPE_MOBILE, deviceInfo_, false);
}

void OmbrelCallHandler::processMobileTalkHeld()
{
    FUNCLOG;
    TerminateMobileCall();
}

// ---- Base and headset states ------------------------------------------------------------------

void OmbrelCallHandler::BaseStateChanged(const DeviceListenerEventArgs& args)
{
    FUNCLOG;
    switch (args.baseStateChange) {
    case BASE_STATE_CHANGE_PSTN_LINK_ESTABLISHED:
        setLineFlags(LINE_TYPE_PSTN, true, false);
        if (ptCallID saved = savedPstnId())
            callManager_->FirePSTNSMCallStateChangedEvent(CALL_IN_PROGRESS, saved.get(), getDevicePath());
        break;
    case BASE_STATE_CHANGE_PSTN_LINK_DOWN:
        setLineFlags(LINE_TYPE_PSTN, false, false);
        // This copy keeps the id alive through both events and the teardown, during which the
        // saved field may be cleared.
        if (ptCallID saved = savedPstnId()) {
            std::wstring path = getDevicePath();
            callManager_->FirePSTNSMCallStateChangedEvent(CALL_ENDED, saved.get(), path);
            if (callManager_->IsIdle())
                callManager_->FirePSTNSMCallStateChangedEvent(CALL_IDLE, saved.get(), path);
            if (ptCall call = callFromSource(LINE_TYPE_PSTN))
                callManager_->tearDown(call);
        }
        break;
    case BASE_STATE_CHANGE_VOIP_LINK_ESTABLISHED:
        setLineFlags(LINE_TYPE_VOIP, true, false);
        break;
    case BASE_STATE_CHANGE_VOIP_LINK_DOWN: {
        setLineFlags(LINE_TYPE_VOIP, false, false);
        ptCall active = activeCall();
        // Only the placeholder call ends with the link. A VoIP call that belongs to a plug-in
        // survives it.
        if (IsDummyVOIP(active) && onOwnDevice(active))
            callManager_->tearDown(active);
        break;
    }
    case BASE_STATE_CHANGE_MOBILE_LINK_ESTABLISHED:
        setLineFlags(LINE_TYPE_MOBILE, true, false);
        break;
    case BASE_STATE_CHANGE_MOBILE_LINK_DOWN:
        setLineFlags(LINE_TYPE_MOBILE, false, false);
        break;
    case BASE_STATE_CHANGE_INTERFACE_STATE_CHANGED:
        if (IDeviceListener* listener = getDeviceListener()) {
            bool held[3] = {};
            const ::LineType order[] = {LINE_TYPE_PSTN, LINE_TYPE_MOBILE, LINE_TYPE_VOIP};
            // All three lines are read before the lock is taken and stored under it together, so
            // readers get one consistent set. The active flags are not touched.
            for (size_t i = 0; i < 3; ++i)
                listener->getHoldState(order[i], held[i]);
            std::lock_guard<Korvane::RankedMutex> guard(flagsLock_);
            for (size_t i = 0; i < 3; ++i)
                lineHeld_[lineIndex(order[i])] = held[i];
        }
        break;
    case BASE_STATE_CHANGE_AUDIO_LOCATION_CHANGED:
        CreateMobileWithAudioLocationCheck(true);
        break;
    default:
        break;
    }
}

void OmbrelCallHandler::HeadSetStateChanged(const DeviceListenerEventArgs& args)
{
    FUNCLOG;
    if (!fromThisBase(args))
        return;
    if (args.headsetStateChange == HS_STATE_DOCKED) {
        {
            // The flag is set before the teardown, so code that asks meanwhile already sees the
            // headset as docked.
            std::lock_guard<Korvane::RankedMutex> guard(flagsLock_);
            headsetDocked_ = true;
        }
        TearDownCalls();
        callManager_->FireSMCallStateChangedEvent(kDocked, args.devicePath);
        return;
    }
    if (args.headsetStateChange != HS_STATE_UNDOCKED)
        return;
    IDeviceListener* listener = getDeviceListener();
    bool tiltora = false;
    // The automatic pick-up below needs all of these: a listener, a headset known as docked, and
    // the setting read and switched on. Otherwise only the undock report at the end goes out.
    if (listener && headsetDocked() && listener->getTiltora(tiltora) == DM_RESULT_SUCCESS && tiltora) {
        {
            std::lock_guard<Korvane::RankedMutex> guard(flagsLock_);
            headsetDocked_ = false;
        }
        // The order of choice is the call active here, one active elsewhere, a ringing one, a new
        // call when all is idle, and last a held one.
        if (ptCall active = activeCall()) {
            if (onOwnDevice(active)) {
                TransferToHeadSet(active);
                return;
            }
            ptCall ringing;
            callManager_->GetRingingCall(ringing);
            // An active call elsewhere is pulled over only if it is the last call or nothing
            // rings. With a ringing call as well, the code goes on and answers that one.
            if (callManager_->IsSingleCallLeft() || !ringing) {
                updateDeviceInfoIfNecessary(active);
                return;
            }
        }
        ptCall ringing;
        callManager_->GetNextRingingCall(ringing);
        if (ringing) {
            updateDeviceInfoIfNecessary(ringing);
            callManager_->answerCall(ringing);
        } else if (callManager_->IsIdle()) {
            ::LineType line = LINE_TYPE_VOIP;
            // VoIP stays the choice if the base names no line. With VoIP and the dial tone on,
            // only the link is reported; any other outcome places a call on the line.
            listener->getDefaultLine(line);
            bool dialTone = false;
            auto* settings = dynamic_cast<IAdvanceSettings*>(getHostCommand());
            if (line == LINE_TYPE_VOIP && settings && settings->getDialTone(dialTone) == DM_RESULT_SUCCESS &&
                dialTone)
                report(kIdleTalkLinkUp);
            else
                createCallIfNeeded(line, false);
        } else {
            ptCall held;
            callManager_->PeekHeldCall(held);
            if (!held)
                return;
            if (!onOwnDevice(held)) {
                updateDeviceInfoIfNecessary(held);
                // True means the VoIP line was idle and had to be opened, and only then are the
                // saved PSTN and mobile calls put on hold.
                if (held->lineType == LINE_TYPE_VOIP && HoldLineTypeEx(LINE_TYPE_VOIP, true)) {
                    HoldCallInLineTypeIfAny(LINE_TYPE_PSTN);
                    HoldCallInLineTypeIfAny(LINE_TYPE_MOBILE);
                }
                return;
            }
        }
    }
    report(kUndockedAnswer);
}

bool OmbrelCallHandler::pluginNameIsLync(const ptCall& call)
{
    wchar_t name[kPluginNameLength] = {};
    // The array starts zeroed and one element is kept back, so the name stays terminated even when
    // it fills the rest.
    if (!call->session || call->session->getPluginName(name, kPluginNameLength - 1) != SM_RESULT_SUCCESS)
        return false;
    return sameIgnoringCase(name, kLyncPluginName);
}

// Ends this base's calls whose audio is in the headset, in the order active, held, then whatever
// remains on each line. Calls routed to the PC are kept.
void OmbrelCallHandler::TearDownCalls()
{
    FUNCLOG;
    ptCall active = activeCall();
    // The active call may be empty, so onOwnDevice has to answer false for that before the route
    // is read.
    if (onOwnDevice(active) && active->audioRoute == AUDIO_ROUTE_HEADSET) {
        active->origin = 1;
        callManager_->tearDown(active);
    }
    std::vector<ptCall> aside;
    if (callManager_->HoldQueueCount() > 0) {
        for (;;) {
            ptCall held;
            callManager_->GetHeldCall(LINE_TYPE_VOIP, held, deviceInfo_);
            // The loop ends when no held VoIP call of this base is left, so it relies on
            // GetHeldCall taking each one out of the queue; PeekHeldCall would not do here.
            if (!held)
                break;
            if (pluginNameIsLync(held)) {
                aside.push_back(held);
                continue;
            }
            // The mark is raised only around the resume and lowered right after, so later steps
            // see an ordinary call.
            held->conferenceTransition = true;
            callManager_->resumeCall(held);
            held->conferenceTransition = false;
            // The route is read after the wait, once the resume has settled; a call that then
            // plays through the PC is left running.
            TimeSeam::sleepFor(kHeldResumeWait);
            if (held->audioRoute == AUDIO_ROUTE_HEADSET) {
                held->origin = 1;
                callManager_->tearDown(held);
            }
        }
    }
    TearDownCallsFromSource(LINE_TYPE_VOIP);
    TearDownCallsFromSource(LINE_TYPE_PSTN);
    TearDownCallsFromSource(LINE_TYPE_MOBILE);
    // Put back last, in the order taken; returned earlier, they would be found by the loop again.
    for (const ptCall& call : aside)
        callManager_->AddHeldCall(call);
}

void OmbrelCallHandler::TearDownCallsFromSource(::LineType line)
{
    FUNCLOG;
    for (const ptCall& call : callManager_->GetCallsFromSource(line, deviceInfo_)) {
        if (call->audioRoute != AUDIO_ROUTE_HEADSET)
            continue;
        call->origin = 1;
        callManager_->tearDown(call);
    }
}

// ---- Ending base-line calls -------------------------------------------------------------------

void OmbrelCallHandler::internalTerminateCall(ICall* call)
{
    FUNCLOG;
    if (!call) {
        LogWriter_warn("internal terminate call: call object is null", __PRETTY_FUNCTION__, "<>");
        return;
    }
    bool mobile = false;
    bool pstn = false;
    {
        // The mobile lock is taken before the PSTN lock, then the queue's mutex and endedLock_
        // inside them. Other code that nests these must keep that order. The fields are read
        // directly, since savedMobileId and savedPstnId would lock again.
        std::lock_guard<Korvane::RankedMutex> mobileGuard(mobileLineLock_);
        if (IsSameCallID(call, savedMobileId_.get())) {
            mobile = true;
            std::lock_guard<std::mutex> queue(mobileIds_.mutex);
            if (mobileIds_.list.size() == 1) {
                mobileIds_.list.clear();
                std::lock_guard<Korvane::RankedMutex> ids(endedLock_);
                lastEndedMobileId_ = savedMobileId_;
                savedMobileId_.reset();
            }
        }
        std::lock_guard<Korvane::RankedMutex> pstnGuard(pstnLineLock_);
        if (IsSameCallID(call, savedPstnId_.get())) {
            pstn = true;
            advance(savedPstnId_, pstnIds_, call, &lastEndedPstnId_);
        }
    }
    // The device is told after both locks are released; the two flags carry the outcome out of the
    // scope.
    IDeviceListener* listener = getDeviceListener();
    if (listener && mobile)
        listener->setActiveLink(LINE_TYPE_MOBILE, false);
    if (listener && pstn)
        listener->setActiveLink(LINE_TYPE_PSTN, false);
}

bool OmbrelCallHandler::OnCallStateChanged(const CallStateEventArgs& args)
{
    FUNCLOG;
    std::lock_guard<Korvane::RankedMutex> guard(callEventLock_);
    // The event brings numbers only, so a temporary id is built for comparing. It may die on
    // return because internalTerminateCall stores the saved ids and never its argument.
    CallID id;
    id.setID(args.callIdInfo.callId);
    id.setConferenceID(args.callIdInfo.conferenceId);
    id.setInConference(args.callIdInfo.inConference);
    if (args.callState == TERMINATE_CALL)
        internalTerminateCall(&id);
    return true;
}

bool OmbrelCallHandler::OnCallRequest(const CallRequestEventArgs&)
{
    FUNCLOG;
    return false;
}

bool OmbrelCallHandler::Flash()
{
    FUNCLOG;
    return false;
}

// True means the event concerned a base-line call and was taken here. Null, calls of other
// sessions and CALL_IDLE give false, so idle may clear the remembered ids and still count as not
// handled.
bool OmbrelCallHandler::FireCallStateChanged(ptCall call, eCallState state)
{
    FUNCLOG;
    if (!call)
        return false;
    if (call->lineType == LINE_TYPE_VOIP && !IsDummyVOIP(call)) {
        // One call going idle is not enough: the remembered ids are dropped only when the call
        // manager has no call left.
        if (state == CALL_IDLE && callManager_->IsIdle())
            ClearSavedLocalCalls();
        return false;
    }
    if (!call->baseLineCall)
        return false;
    if (state == TERMINATE_CALL) {
        internalTerminateCall(call->callId.get());
        return true;
    }
    if (state == CALL_IDLE) {
        if (callManager_->IsIdle())
            ClearSavedLocalCalls();
        return false;
    }
    return true;
}

// Forgets the last ended ids and the placeholder. The saved ids and their queues stay, as they
// belong to the line locks.
void OmbrelCallHandler::ClearSavedLocalCalls()
{
    FUNCLOG;
    std::lock_guard<Korvane::RankedMutex> guard(endedLock_);
    lastEndedMobileId_.reset();
    lastEndedPstnId_.reset();
    placeholderId_.reset();
}

void OmbrelCallHandler::Exit()
{
    FUNCLOG;
    if (!session_)
        return;
    ClearSavedLocalCalls();
    // The call manager lets go of the session while it still exists; then the callback is removed,
    // and only then is the session destroyed. The empty session_ is also what makes a second Exit
    // return at once.
    callManager_->sessionRemoved(session_.get());
    session_->unregisterCallback(this);
    session_.reset();
}

} // namespace Korvane
