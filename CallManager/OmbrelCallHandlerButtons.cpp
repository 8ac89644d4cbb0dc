// The Ombrel handler's base buttons and talk presses, base conferences,
// placeholder VOIP calls giving way to softphone calls, softphone calls
// moving onto and off the base, and the state hooks.
#include "CallManager/OmbrelCallHandler.h"

#include "CallManager/CallManager.h"
#include "CallManager/CallStateRecord.h"
#include "Foundation/LogWriter.h"

namespace Korvane {

namespace {

bool inConference(const ptCall& call)
{
    return call && call->callId && call->callId->getInConference();
}

// Needs both the conference flag and id 0xAB. A call still carrying kLocalConferenceId does not
// count until OverrideOutgoingHold changes its id. A true result also guarantees a non-null
// callId, which breakConference relies on.
bool inBaseConference(const ptCall& call)
{
    return inConference(call) && call->callId->getConferenceID() == OmbrelCallHandler::kBaseConferenceId;
}

void debug(const std::string& text, const char* function)
{
    LogWriter_debug(text.c_str(), function, "<>");
}

} // namespace

// ---- Base buttons -----------------------------------------------------------------------------

void OmbrelCallHandler::BaseButtonPressed(const DeviceListenerEventArgs& args)
{
    FUNCLOG;
    if (!fromThisBase(args))
        return;
    // Presses are handled one at a time, and the lock stays held through the calls into the call
    // manager below.
    std::lock_guard<Korvane::RankedMutex> guard(baseButtonLock_);
    switch (args.baseButton) {
    case BASE_BUTTON_PSTN_TALK:
    case BASE_BUTTON_VOIP_TALK:
    case BASE_BUTTON_MOBILE_TALK:
        processBaseButtonPSTNVoipMobile(args.baseButton);
        break;
    case BASE_BUTTON_PSTN_TALK_AND_VOIP_TALK_HELD:
    case BASE_BUTTON_PSTN_TALK_AND_MOBILE_TALK_HELD:
    case BASE_BUTTON_VOID_TALK_AND_MOBILE_TALK_HELD:
        ProcessConferencing(args.baseButton);
        break;
    case BASE_BUTTON_MOBILE_TALK_HELD:
        processMobileTalkHeld();
        break;
    default:
        break;
    }
}

void OmbrelCallHandler::holdOtherActive(const ptCall& call)
{
    // An active call on some other device is left alone; only a call that occupies this base has
    // to give way.
    ptCall active = activeCall();
    if (active && active != call && onOwnDevice(active))
        callManager_->holdCall(active);
}

// Works down a fixed order: bring a call in from another device or place a new one, then the muted
// case, hold test, conference, move to the headset, and last hang up, answer or resume. The first
// step that takes the press ends it, so moving a step changes what a press does.
void OmbrelCallHandler::processBaseButtonPSTNVoipMobile(BaseButton button)
{
    FUNCLOG;
    const ::LineType line = button == BASE_BUTTON_PSTN_TALK   ? LINE_TYPE_PSTN
                            : button == BASE_BUTTON_VOIP_TALK ? LINE_TYPE_VOIP
                                                              : LINE_TYPE_MOBILE;
    debug("Ombrel Call Handler BaseButton pressed : " + std::to_string(line), __PRETTY_FUNCTION__);
    // No call is known for the line here. If the base nevertheless flags a PSTN or mobile line as
    // active, the press is dropped before createCallIfNeeded can run for it.
    if (!callFromSource(line)) {
        if (line == LINE_TYPE_MOBILE && lineFlag(LINE_TYPE_MOBILE, false))
            return;
        if (line == LINE_TYPE_PSTN && lineFlag(LINE_TYPE_PSTN, false))
            return;
        if (line == LINE_TYPE_VOIP) {
            // Reported before the flag is tested, so the link-up state goes out whether or not the
            // VOIP line is already active.
            report(kIdleTalkLinkUp);
            if (lineFlag(LINE_TYPE_VOIP, false)) {
                HandleIdleTalkPressed();
                return;
            }
        }
    }
    // Read before createCallIfNeeded runs, so that the call to hold afterwards is the one that was
    // active before the press and not the new one.
    ptCall active = activeCall();
    bool placeCall = true;
    if (line == LINE_TYPE_VOIP) {
        ptCall ringing;
        callManager_->GetNextRingingCall(LINE_TYPE_VOIP, ringing);
        if (ringing) {
            // A ringing VOIP call must be answered, not joined by a new one, so placing is skipped
            // and the press falls through to processBaseButtonHoldIncoming.
            placeCall = false;
        } else if (ptCall own = callFromSource(LINE_TYPE_VOIP)) {
            if (IsDummyVOIP(own))
                report(kIdleTalk);
        } else if (active && !onOwnDevice(active)) {
            // The active call runs on another device: the press asks to bring that call to this
            // base and does nothing else.
            updateDeviceInfoIfNecessary(active);
            return;
        } else if (!(onOwnDevice(active) && active->lineType == LINE_TYPE_VOIP)) {
            ptCall held;
            callManager_->PeekHeldCall(held);
            // Nothing is active on the VOIP line and nothing is held, so there is no call to pick
            // up and the press opens the VOIP line itself.
            if (!held) {
                createCallIfNeeded(LINE_TYPE_VOIP, false);
                report(kIdleTalk);
                return;
            }
            if (!onOwnDevice(held)) {
                updateDeviceInfoIfNecessary(held);
                // The PSTN and mobile calls are held only once the VOIP line has accepted its
                // hold. HoldLineTypeEx can wait on this thread.
                if (held->lineType == LINE_TYPE_VOIP && HoldLineTypeEx(LINE_TYPE_VOIP, true)) {
                    HoldCallInLineTypeIfAny(LINE_TYPE_PSTN);
                    HoldCallInLineTypeIfAny(LINE_TYPE_MOBILE);
                }
                return;
            }
        }
    }
    if (placeCall && createCallIfNeeded(line, false)) {
        // Uses the earlier reading of the active call: the new call has been placed by now, and
        // the old one on this base gives way to it.
        if (onOwnDevice(active))
            callManager_->holdCall(active);
        return;
    }
    const bool activeHere = onOwnDevice(active);
    const bool activeOnLine = activeHere && active->lineType == line;
    // While the device is muted and nothing rings or waits on this line, a press never hangs up.
    // It holds an active call of another line, unless that call is in a conference, or resumes
    // this line's held call when no call is active.
    if (deviceInfo_->muted) {
        ptCall waiting;
        callManager_->GetNextRingingCall(line, waiting);
        if (!waiting)
            callManager_->GetWaitRinging(line, waiting, false);
        if (!waiting) {
            if (active) {
                if (activeHere && active->lineType != line && !inConference(active))
                    callManager_->holdCall(active);
                return;
            }
            ptCall held;
            callManager_->GetHeldCall(line, held, deviceInfo_);
            if (held) {
                callManager_->resumeCall(held);
                TransferToHeadSet(held);
            }
            return;
        }
        // A second call rings or waits while this line's own call is active and muted: the press
        // is ignored, so the active call is not torn down by the steps below.
        if (activeOnLine)
            return;
    }
    if (activeOnLine && active->audioRoute == AUDIO_ROUTE_HEADSET && TestActiveHold(line))
        return;
    if (ProcessForConference(line))
        return;
    // A call of this line that can still be moved to the headset is moved, and the press ends
    // there. Only when that returns false does the press reach the tearDown below.
    if (activeOnLine && TransferToHeadSet(active))
        return;
    // Example: PSTN is pressed during a mobile call on the base, with a PSTN call held. Once the
    // earlier steps have passed, the mobile call is held and processBaseButtonHoldIncoming resumes
    // the PSTN call. Had the active call been on PSTN, it would be torn down instead.
    bool taken = false;
    if (!activeHere) {
        taken = processBaseButtonHoldIncoming(line, nullptr);
    } else if (activeOnLine) {
        callManager_->tearDown(active);
        return;
    } else {
        callManager_->holdCall(active);
        taken = processBaseButtonHoldIncoming(line, active);
    }
    // The VOIP press found no call to answer or resume, so the line it may have opened is closed
    // again.
    if (line == LINE_TYPE_VOIP && !taken)
        HandleIdleTalkPressed();
}

// Follows the talk button's order for PSTN but without the mute, hold-test and headset steps. It
// also passes tearDownAfterResume, so a held call on the headset is resumed only to be ended.
void OmbrelCallHandler::processPSTNDeskphoneButton()
{
    FUNCLOG;
    if (!callFromSource(LINE_TYPE_PSTN) && lineFlag(LINE_TYPE_PSTN, false)) {
        LogWriter_info("Ombrel call handler, PSTN Active", __PRETTY_FUNCTION__, "<>");
        return;
    }
    // Must be read before createCallIfNeeded, for the same reason as in
    // processBaseButtonPSTNVoipMobile.
    ptCall active = activeCall();
    if (createCallIfNeeded(LINE_TYPE_PSTN, false)) {
        if (onOwnDevice(active))
            callManager_->holdCall(active);
        return;
    }
    if (ProcessForConference(LINE_TYPE_PSTN))
        return;
    if (onOwnDevice(active)) {
        if (active->lineType == LINE_TYPE_PSTN) {
            callManager_->tearDown(active);
        } else {
            callManager_->holdCall(active);
            processBaseButtonHoldIncoming(LINE_TYPE_PSTN, active, true);
        }
        return;
    }
    processBaseButtonHoldIncoming(LINE_TYPE_PSTN, nullptr, true);
}

bool OmbrelCallHandler::processBaseButtonHoldIncoming(::LineType line, ptCall current)
{
    return processBaseButtonHoldIncoming(line, std::move(current), false);
}

// Tries a ringing call, then a waiting one, then one held on this device, then a VOIP call whose
// audio is on the PC. Returns true once a call was taken, and false when none was found or a
// ringing or waiting call could not be moved to this base. `current` is only tested for null; the
// call to hold is read afresh.
bool OmbrelCallHandler::processBaseButtonHoldIncoming(::LineType line, ptCall current, bool tearDownAfterResume)
{
    FUNCLOG;
    ptCall call;
    callManager_->GetNextRingingCall(line, call);
    if (call) {
        if (!updateDeviceInfoIfNecessary(call))
            return false;
        callManager_->answerCall(call);
        return true;
    }
    callManager_->GetWaitRinging(line, call, true);
    if (call) {
        if (!updateDeviceInfoIfNecessary(call))
            return false;
        callManager_->answerWaitRinging(call, true, false);
        return true;
    }
    callManager_->GetHeldCall(line, call, deviceInfo_);
    if (call) {
        if (current)
            holdOtherActive(call);
        if (!tearDownAfterResume) {
            callManager_->resumeCall(call);
            TransferToHeadSet(call);
        } else {
            // EnterStateConnected skips SetActive while this flag is set, so the short resume
            // before the tearDown does not make the line active on the base. It must be cleared
            // straight after, or later connects of this call would be skipped too.
            call->conferenceTransition = true;
            callManager_->resumeCall(call);
            call->conferenceTransition = false;
            // Only a call on the headset is ended; with any other audio route the call stays
            // resumed.
            if (call->audioRoute == AUDIO_ROUTE_HEADSET)
                callManager_->tearDown(call);
        }
        return true;
    }
    call = callFromSource(line);
    // The call is already running with its sound on the PC, so it needs no answer or resume, only
    // the headset and the active place.
    if (call && call->lineType == LINE_TYPE_VOIP && call->audioRoute == AUDIO_ROUTE_PC) {
        if (current)
            holdOtherActive(call);
        TransferToHeadSet(call);
        callManager_->SetActiveCall(call);
        return true;
    }
    return false;
}

// ---- Conferences ------------------------------------------------------------------------------

void OmbrelCallHandler::ProcessConferencing(BaseButton button)
{
    FUNCLOG;
    switch (button) {
    case BASE_BUTTON_VOID_TALK_AND_MOBILE_TALK_HELD:
        internalProcessConferencing(LINE_TYPE_VOIP, LINE_TYPE_MOBILE, LINE_TYPE_PSTN);
        break;
    case BASE_BUTTON_PSTN_TALK_AND_MOBILE_TALK_HELD:
        internalProcessConferencing(LINE_TYPE_PSTN, LINE_TYPE_MOBILE, LINE_TYPE_VOIP);
        break;
    case BASE_BUTTON_PSTN_TALK_AND_VOIP_TALK_HELD:
        internalProcessConferencing(LINE_TYPE_PSTN, LINE_TYPE_VOIP, LINE_TYPE_MOBILE);
        break;
    default:
        break;
    }
}

// Joins one call from each of the two pressed lines. With PSTN and VOIP pressed, `other` is
// mobile, so an active mobile call on this base is held and does not join.
void OmbrelCallHandler::internalProcessConferencing(::LineType first, ::LineType second, ::LineType other)
{
    FUNCLOG;
    // Taken before the two calls are created, so that a call already active on a pressed line is
    // used directly instead of being looked up by GetCall.
    ptCall active = activeCall();
    createCallIfNeeded(first, true);
    createCallIfNeeded(second, true);
    ptCall a;
    ptCall b;
    if (onOwnDevice(active)) {
        if (active->lineType == other)
            callManager_->holdCall(active);
        else if (active->lineType == first)
            a = active;
        else if (active->lineType == second)
            b = active;
    }
    if (!a)
        GetCall(first, a);
    if (!b)
        GetCall(second, b);
    // With one side lacking a call no conference is made; a call created or held above stays as it
    // is.
    if (!a || !b)
        return;
    callManager_->ConferenceIn(a, b, deviceInfo_);
    // Done after ConferenceIn, since TransferToHeadSetInConference is meant for calls that have
    // already been joined.
    for (const ptCall& call : {a, b})
        if (call->audioRoute == AUDIO_ROUTE_PC)
            TransferToHeadSetInConference(call);
}

void OmbrelCallHandler::GetCall(::LineType line, ptCall& out)
{
    FUNCLOG;
    // Each lookup runs only while `out` is null, so a call left over from the caller would
    // otherwise be returned as the line's call.
    out.reset();
    callManager_->GetNextRingingCall(line, out);
    if (!out)
        callManager_->GetWaitRinging(line, out, true);
    if (!out)
        callManager_->GetHeldCall(line, out, deviceInfo_);
    if (!out)
        out = callFromSource(line);
}

// A press on a line taking part in the active call's conference drops that line's call only. The
// links are cut before tearDown, and holdPartners is false so the remaining parties keep talking.
// Returns false when the line has no call in the conference.
bool OmbrelCallHandler::ProcessForConference(::LineType line)
{
    FUNCLOG;
    ptCall active = activeCall();
    if (!onOwnDevice(active))
        return false;
    std::set<ptCall> members = active->GetConferenceCalls();
    if (members.empty())
        return false;
    if (active->lineType == line) {
        BreakConference(active, false);
        callManager_->tearDown(active);
        return true;
    }
    for (const ptCall& member : members) {
        if (member->lineType == line) {
            BreakConference(member, false);
            callManager_->tearDown(member);
            return true;
        }
    }
    return false;
}

// Cuts the links between `call` and its partners in both directions. Conferences with an id other
// than 0xAB are left untouched, so a caller that wants such a call split must set the id first, as
// TransferCallFromDevice does.
void OmbrelCallHandler::breakConference(ptCall call, bool holdPartners, bool split)
{
    if (!inBaseConference(call))
        return;
    for (const ptCall& member : call->GetConferenceCalls()) {
        call->RemoveConferenceCall(member);
        member->RemoveConferenceCall(call);
        if (member->callId) {
            // Flag and split id must be set before holdCall below. When the member reaches
            // EnterStateHold, the cleared flag keeps it from breaking the conference again, and
            // the split id makes it skip HoldLineType.
            member->callId->setInConference(false);
            if (split)
                member->callId->setConferenceID(kSplitConferenceId);
        }
        if (holdPartners)
            callManager_->holdCall(member);
    }
    call->callId->setInConference(false);
}

void OmbrelCallHandler::BreakConference(ptCall call, bool holdPartners)
{
    FUNCLOG;
    breakConference(std::move(call), holdPartners, false);
}

void OmbrelCallHandler::BreakConferenceEx(ptCall call, bool holdPartners)
{
    FUNCLOG;
    breakConference(std::move(call), holdPartners, true);
}

// ---- Talk presses -----------------------------------------------------------------------------

bool OmbrelCallHandler::PreProcessTalkPressed()
{
    FUNCLOG;
    const char* function = __PRETTY_FUNCTION__;
    IUserPreference* preference = callManager_->getUserPreference();
    const bool keepLinkUp = preference && preference->getKeepLinkUp();
    bool idleBranch = IsIdle();
    if (idleBranch) {
        // An active VOIP line is no obstacle when the user keeps the link up, as the line is then
        // active without a call. An active PSTN or mobile line always is.
        if ((lineFlag(LINE_TYPE_VOIP, false) && !keepLinkUp) || lineFlag(LINE_TYPE_PSTN, false) ||
            lineFlag(LINE_TYPE_MOBILE, false))
            return false;
        // Without a listener the default line is unknown: the call manager handles the press.
        IDeviceListener* listener = getDeviceListener();
        if (!listener)
            return false;
        ::LineType line = LINE_TYPE_VOIP;
        listener->getDefaultLine(line);
        // When the default line already has calls on this base, the press is not treated as idle
        // and goes on to the checks below.
        if (callManager_->GetCallsFromSource(line, deviceInfo_).empty()) {
            ptCall ringing;
            callManager_->GetNextRingingCall(LINE_TYPE_VOIP, ringing);
            if (ringing)
                return false;
            if (line == LINE_TYPE_VOIP) {
                // A call running or held elsewhere is preferred; only without one is a new VOIP
                // call opened on the base.
                if (PullActiveOrHeldCallFromAnotherDevice())
                    return true;
                report(kIdleTalkLinkUp);
            }
            if (createCallIfNeeded(line, false) && line == LINE_TYPE_VOIP)
                report(kIdleTalk);
            debug("-------------------PreProcessTalkPressed/IsIdle returning TRUE---------- ", function);
            return true;
        }
    }
    ptCall active = activeCall();
    if (onOwnDevice(active)) {
        if (IsDummyVOIP(active))
            report(kIdleTalk);
        // The user talks through the PC, so a ringing PSTN call gets the press first. A ringing
        // mobile call also uses up the press, but no answer is sent from here.
        if (active->lineType == LINE_TYPE_VOIP && active->audioRoute == AUDIO_ROUTE_PC) {
            ptCall ringing;
            callManager_->GetNextRingingCall(LINE_TYPE_PSTN, ringing);
            if (ringing) {
                callManager_->answerCall(ringing);
                debug("-------------------PreProcessTalkPressed/Answer call returning TRUE---------- ", function);
                return true;
            }
            callManager_->GetNextRingingCall(LINE_TYPE_MOBILE, ringing);
            if (ringing) {
                debug("-------------------PreProcessTalkPressed/MobileRinging returning TRUE---------- ", function);
                return true;
            }
            return false;
        }
        if (TestActiveHold(active->lineType)) {
            debug("-------------------PreProcessTalkPressed/TestActiveHold returning TRUE for LineType---------- " +
                      std::to_string(active->lineType),
                  function);
            return true;
        }
        return false;
    }
    if (!callManager_->devicePresent())
        return false;
    const ::LineType lines[] = {LINE_TYPE_VOIP, LINE_TYPE_PSTN, LINE_TYPE_MOBILE};
    // Any ringing call outranks the held ones, and answering it is left to the call manager.
    for (::LineType line : lines) {
        ptCall ringing;
        callManager_->GetNextRingingCall(line, ringing);
        if (ringing)
            return false;
    }
    bool held[3] = {};
    int heldLines = 0;
    for (size_t i = 0; i < 3; ++i) {
        ptCall call;
        callManager_->GetHeldCall(lines[i], false, call, deviceInfo_);
        held[i] = call != nullptr;
        heldLines += held[i] ? 1 : 0;
    }
    // A single held line is left to the call manager; a choice is needed only from two lines on.
    if (heldLines < 2)
        return false;
    // At least two of the three lines are held here. If VOIP is not one of them, both PSTN and
    // mobile must be, so choosing mobile needs no test of held[2].
    const ::LineType line = held[0] ? LINE_TYPE_VOIP : LINE_TYPE_MOBILE;
    ptCall call;
    callManager_->GetHeldCall(line, call, deviceInfo_);
    if (!call)
        return false;
    callManager_->resumeCall(call);
    debug("-------------------PreProcessTalkPressed/ResumeCall returning TRUE for LineType---------- " +
              std::to_string(line),
          function);
    return true;
}

// Closes the VOIP line when it is active without being on hold. A held line stays open, since a
// call still depends on it. The result is true in every case.
bool OmbrelCallHandler::HandleIdleTalkPressed()
{
    FUNCLOG;
    IDeviceListener* listener = getDeviceListener();
    if (listener && lineFlag(LINE_TYPE_VOIP, false)) {
        bool held = false;
        listener->getHoldState(LINE_TYPE_VOIP, held);
        if (!held) {
            listener->inCall(false);
            callManager_->DeviceMonoOff(deviceInfo_);
        }
    }
    return true;
}

// ---- Placeholder VOIP calls -------------------------------------------------------------------

void OmbrelCallHandler::replaceDummyCallWithCall(ptCall call)
{
    FUNCLOG;
    if (!call)
        return;
    for (const ptCall& placeholder : callManager_->GetCallsFromSource(call->lineType, deviceInfo_)) {
        if (placeholder == call || !IsDummyVOIP(placeholder))
            continue;
        if (inBaseConference(placeholder)) {
            for (const ptCall& member : placeholder->GetConferenceCalls()) {
                placeholder->RemoveConferenceCall(member);
                member->RemoveConferenceCall(placeholder);
                // `call` may itself have been a partner of the placeholder; it must not be linked
                // to itself.
                if (member == call)
                    continue;
                member->AddConferenceCall(call);
                call->AddConferenceCall(member);
                if (call->callId) {
                    call->callId->setInConference(true);
                    call->callId->setConferenceID(kBaseConferenceId);
                }
            }
        }
        placeholder->callId->setInConference(false);
        callManager_->removeSpecialCall(placeholder);
    }
}

void OmbrelCallHandler::processOutgoingCallHook(ptCall call)
{
    FUNCLOG;
    // Calls of the handler's own session, the placeholder among them, must not pass, or a
    // placeholder could set off the replacing of placeholders.
    if (!call || call->lineType != LINE_TYPE_VOIP || !onOwnDevice(call) ||
        IsSameSession(call->session.get(), session_.get()))
        return;
    replaceDummyCallWithCall(call);
    bool mobileQueued = !mobileQueue().empty();
    ptCall active = activeCall();
    if (mobileQueued && onOwnDevice(active) && active->lineType == LINE_TYPE_MOBILE) {
        if (IDeviceListener* listener = getDeviceListener())
            listener->setActiveLink(LINE_TYPE_VOIP, false);
        callManager_->holdCall(active);
    }
}

void OmbrelCallHandler::processWaitRingingHook(ptCall call)
{
    FUNCLOG;
    processCallHook(std::move(call));
}

// Unlike replaceDummyCallWithCall, a waiting call does not inherit the placeholder's conference:
// the partners are put on hold and the placeholder goes away.
void OmbrelCallHandler::processCallHook(ptCall call)
{
    FUNCLOG;
    if (!call || call->lineType != LINE_TYPE_VOIP || IsSameSession(call->session.get(), session_.get()))
        return;
    // Collected up front, so the size test below still counts the calls present at the start after
    // placeholders have been removed.
    std::vector<ptCall> others;
    for (const ptCall& other : callManager_->GetCallsFromSource(LINE_TYPE_VOIP, deviceInfo_))
        if (other != call)
            others.push_back(other);
    for (const ptCall& other : others) {
        if (!IsDummyVOIP(other))
            continue;
        BreakConference(other, true);
        // The in-call state is dropped only when the placeholder was the sole other VOIP call; a
        // further call on the line still needs it.
        if (others.size() == 1)
            if (IDeviceListener* listener = getDeviceListener())
                listener->inCall(false);
        callManager_->removeSpecialCall(other);
    }
}

void OmbrelCallHandler::EnableAudio()
{
    FUNCLOG;
    ptCall held;
    callManager_->GetHeldCall(LINE_TYPE_VOIP, false, held, deviceInfo_);
    if (!IsDummyVOIP(held))
        return;
    callManager_->GetHeldCall(LINE_TYPE_VOIP, held, deviceInfo_);
    if (held)
        callManager_->resumeCall(held);
}

// ---- Outgoing calls and transfers -------------------------------------------------------------

bool OmbrelCallHandler::OverrideOutgoingHold(ptCall outgoing, ptCall active, bool hold, bool& flag)
{
    FUNCLOG;
    if (!onOwnDevice(outgoing))
        return hold;
    // First pass of a local call placed for a conference: its temporary id 0xABCD becomes 0xAB,
    // and the active call is not held because both are to talk together. From then on the call
    // counts as a base conference member.
    if (inConference(outgoing) && outgoing->callId->getConferenceID() == kLocalConferenceId) {
        outgoing->callId->setConferenceID(kBaseConferenceId);
        return false;
    }
    if (!active)
        return hold;
    // The new call sounds on the PC and the active one is on a PSTN or mobile line, so both can go
    // on and no hold is made; `flag` tells the caller so.
    if (outgoing->lineType == LINE_TYPE_VOIP && outgoing->audioRoute == AUDIO_ROUTE_PC &&
        (active->lineType == LINE_TYPE_PSTN || active->lineType == LINE_TYPE_MOBILE)) {
        flag = true;
        return false;
    }
    if (!inBaseConference(active))
        return hold;
    // A call from outside the base conference forces the hold; a member of it leaves the caller's
    // choice in place.
    return active->GetConferenceCalls().count(outgoing) ? hold : true;
}

bool OmbrelCallHandler::IsTransferrable(ptCall call)
{
    FUNCLOG;
    return call && call->lineType == LINE_TYPE_VOIP && !IsDummyVOIP(call);
}

void OmbrelCallHandler::TransferCallToDevice(ptCall call)
{
    FUNCLOG;
    if (!call || call->lineType != LINE_TYPE_VOIP)
        return;
    ptCall active = activeCall();
    // Another real call already occupies the VOIP line of this base, so the transfer is dropped. A
    // placeholder does not count, as it is replaced next.
    if (active && active != call && onOwnDevice(active) && !IsDummyVOIP(active) &&
        active->lineType == call->lineType)
        return;
    replaceDummyCallWithCall(call);
    // Tested after the replacement on purpose: the call may just have inherited the placeholder's
    // conference, and holding the PSTN and mobile lines would then silence its own partners.
    if (inConference(call))
        return;
    if (call->state == Connected) {
        HoldCallInLineTypeIfAny(LINE_TYPE_PSTN);
        HoldCallInLineTypeIfAny(LINE_TYPE_MOBILE);
    }
    // Repeated after success, because a call that was not Connected above has not yet had the
    // other lines held for it.
    if (DeviceUIUpdate(call)) {
        HoldCallInLineTypeIfAny(LINE_TYPE_PSTN);
        HoldCallInLineTypeIfAny(LINE_TYPE_MOBILE);
    }
}

void OmbrelCallHandler::TransferCallFromDevice(ptCall call)
{
    FUNCLOG;
    if (!call || call->lineType != LINE_TYPE_VOIP || IsDummyVOIP(call) || !getDeviceListener())
        return;
    std::vector<ptCall> calls = callManager_->GetCallsFromSource(call->lineType, deviceInfo_);
    if (calls.empty()) {
        DeviceUIReset(LINE_TYPE_VOIP);
        return;
    }
    if (std::find(calls.begin(), calls.end(), call) != calls.end() && inConference(call)) {
        // BreakConference ignores any id but 0xAB, so the id is set first to let it split whatever
        // conference the call is in.
        call->callId->setConferenceID(kBaseConferenceId);
        BreakConference(call, true);
        DeviceUIReset(LINE_TYPE_VOIP);
    }
    if (calls.size() == 1 && calls.front() == call) {
        DeviceUIReset(call->lineType);
        return;
    }
    // The line stays in use by the calls left behind, so the base is updated to them instead of
    // being reset.
    for (const ptCall& other : calls)
        if (other != call)
            DeviceUIUpdate(other);
}

// ---- State hooks ------------------------------------------------------------------------------

void OmbrelCallHandler::EnterStateConnected(ptCall call)
{
    FUNCLOG;
    // conferenceTransition is set around a resume that ends in a tearDown; making the line active
    // for it would be undone at once.
    if (call && call->audioRoute == AUDIO_ROUTE_HEADSET && !call->conferenceTransition)
        SetActive(call->lineType);
}

void OmbrelCallHandler::EnterStateHold(ptCall call)
{
    FUNCLOG;
    if (!onOwnDevice(call))
        return;
    // Holding one party splits the whole conference: the partners are held too and get the split
    // id, which their own pass through this method reads below.
    if (inBaseConference(call))
        BreakConferenceEx(call, true);
    ptCall active = activeCall();
    // The line is put on hold only if no call is active, or the active one is on another line of
    // this base. With a second VOIP call active, holding the VOIP line would cut that call off.
    if (active && !(onOwnDevice(active) && active->lineType != call->lineType))
        return;
    if (inConference(call)) {
        HoldLineType(call->lineType, true);
        return;
    }
    const int32_t id = call->callId ? call->callId->getConferenceID() : 0;
    // These ids work once: the line hold is skipped and the id goes back to 0, so the next hold of
    // the same call reaches the base. Without a callId `id` is 0 and neither matches, so the
    // pointer is not used.
    if (id == kHoldOnlyConferenceId || id == kSplitConferenceId)
        call->callId->setConferenceID(0);
    else
        HoldLineType(call->lineType, true);
}

void OmbrelCallHandler::ExitStateHold(ptCall)
{
    FUNCLOG;
}

// Settles the base's links after a call ended. If it was the line's last call, the line is closed
// or the VOIP link kept up; if calls remain, the line may have to show hold.
void OmbrelCallHandler::EnterStateIdle(ptCall call, bool, bool activeCallEnded)
{
    FUNCLOG;
    if (!call)
        return;
    // Runs on every way out: the last PSTN or mobile call ending beside a
    // placeholder is reported idle.
    struct StateIdleFinalizer {
        OmbrelCallHandler& handler;
        ptCall ended;
        ~StateIdleFinalizer()
        {
            // An exception leaving a destructor would end the program, so everything is caught and
            // logged here.
            try {
                if ((ended->lineType == LINE_TYPE_PSTN || ended->lineType == LINE_TYPE_MOBILE) &&
                    handler.callManager_->IsSingleCallLeft() &&
                    handler.IsDummyVOIP(handler.callFromSource(LINE_TYPE_VOIP)))
                    handler.callManager_->FireCallStateChangedEvent(ended, CALL_IDLE, false);
            } catch (const std::exception& e) {
                LogWriter_error(e.what(), "StateIdleFinalizer", "<>");
            } catch (...) {
                LogWriter_error("unknown exception", "StateIdleFinalizer", "<>");
            }
        }
    } finalizer{*this, call};
    if (!onOwnDevice(call))
        return;
    IDeviceListener* listener = getDeviceListener();
    const ::LineType line = call->lineType;
    if (callManager_->IsLastCall(call, line)) {
        IUserPreference* preference = callManager_->getUserPreference();
        const bool keep = preference && preference->getKeepLinkUp() && !IsDummyVOIP(call);
        auto keepStep = [&] {
            // Other calls may still be using the base; the VOIP link is kept up only when it is
            // otherwise idle.
            if (!IsIdle())
                return;
            if (listener)
                listener->setActiveLink(LINE_TYPE_VOIP, true);
            HoldLineType(LINE_TYPE_VOIP, false);
        };
        if (line == LINE_TYPE_VOIP) {
            const bool wasRinging = call->previousState == WaitRinging || call->previousState == Ringing;
            // A call that ended while ringing or waiting never had the line, so unless the active
            // call ended the VOIP link is left as it is.
            if (wasRinging && !activeCallEnded)
                return;
            if (keep) {
                keepStep();
            } else if (listener) {
                listener->setActiveLink(LINE_TYPE_VOIP, false);
                listener->inCall(false);
                listener->setActiveLink(LINE_TYPE_VOIP, false);
            }
        } else if (keep) {
            // The step acts on the VOIP link whichever line ended, because that is the link the
            // preference keeps up.
            keepStep();
        } else if (listener) {
            listener->setActiveLink(line, false);
        }
        return;
    }
    ptCall held;
    callManager_->GetHeldCall(line, false, held, deviceInfo_);
    ptCall active = activeCall();
    // Example: two PSTN calls, one held, and the talking one ends. With nothing active, or a
    // mobile call active on this base, the PSTN line is put on hold for the one left. An active
    // call on PSTN itself or on another device prevents it.
    if (held && (!active || (onOwnDevice(active) && active->lineType != line)))
        HoldLineType(line, true);
}

void OmbrelCallHandler::EnterStateWaitRinging(ptCall call)
{
    FUNCLOG;
    IDeviceListener* listener = getDeviceListener();
    if (!call || call->lineType != LINE_TYPE_VOIP || !listener)
        return;
    // ringingOnPC records that this method started the ring, so that ExitStateWaitRinging stops
    // only a ring begun here. It is cleared first in case an earlier value is left. With the VOIP
    // line already active, no ring is sent.
    call->ringingOnPC = false;
    bool active = false;
    listener->isLineActive(LINE_TYPE_VOIP, active);
    if (!active) {
        LogWriter_info("Ombrel Call handler EnterStateWaitRinging calling Ring TRUE", __PRETTY_FUNCTION__, "<>");
        call->ringingOnPC = true;
        listener->ring(true);
    }
}

void OmbrelCallHandler::ExitStateWaitRinging(ptCall call)
{
    FUNCLOG;
    IDeviceListener* listener = getDeviceListener();
    if (!call || call->lineType != LINE_TYPE_VOIP || !listener)
        return;
    LogWriter_info("Ombrel Call handler ExitStateWaitRinging calling Ring FALSE", __PRETTY_FUNCTION__, "<>");
    if (call->ringingOnPC) {
        listener->ring(false);
        call->ringingOnPC = false;
    }
}

} // namespace Korvane
