/*
 * Turns the device's ring, link, button and docking events into call-manager actions, and calls
 * going on hold or idle into line-mix writes to the base. Ring and link events keep two flags,
 * while a mixer event refreshes the cached mix and then the VOIP mute flag. MerrinAnswers weighs
 * these against the call manager's calls to tell whether a talk press belongs to the base. The
 * hold methods write to the base only and leave the cached mix to the next read.
 */
#include "CallManager/MerrinCallHandler.h"

#include "CallManager/CallManager.h"
#include "CallManager/CallStateRecord.h"
#include "Foundation/LogWriter.h"

namespace Korvane {

namespace {

bool defaultLineIsPstn(const IDeviceListener* listener)
{
    ::LineType line = LINE_TYPE_VOIP;
    return listener->getDefaultLine(line) == DM_RESULT_SUCCESS && line == LINE_TYPE_PSTN;
}

} // namespace

MerrinCallHandler::MerrinCallHandler(CallManager* callManager, DeviceInfo* deviceInfo)
    : DefaultCallHandler(callManager, deviceInfo)
{
    LogWriter_info("Creating Merrin call handler", "MerrinCallHandler", "<>");
    // The mix comes first because the mute flag is derived from it. If the read fails, the mix
    // stays at 63, whose VOIP field is 3, so VOIP starts as not muted.
    readLineMix();
    UpdateVOIPMuteFlag();
}

MerrinCallHandler::~MerrinCallHandler() = default;

void MerrinCallHandler::readLineMix()
{
    IDeviceListener* listener = getDeviceListener();
    if (!listener)
        return;
    // Query and store share one lock, so when two threads read at once the later answer is the one
    // kept. A failed query leaves the earlier mix in place.
    std::lock_guard<Korvane::RankedMutex> guard(lineMixLock_);
    int32_t value = 0;
    if (listener->getAudioMixerState(value) == DM_RESULT_SUCCESS)
        lineMix_ = value;
}

int32_t MerrinCallHandler::lineMix() const
{
    std::lock_guard<Korvane::RankedMutex> guard(lineMixLock_);
    return lineMix_;
}

bool MerrinCallHandler::voipMuted() const
{
    std::lock_guard<Korvane::RankedMutex> guard(voipMuteLock_);
    return voipMuted_;
}

bool MerrinCallHandler::pstnRinging() const
{
    std::lock_guard<Korvane::RankedMutex> guard(pstnRingingLock_);
    return pstnRinging_;
}

bool MerrinCallHandler::pstnLink() const
{
    std::lock_guard<Korvane::RankedMutex> guard(pstnLinkLock_);
    return pstnLink_;
}

void MerrinCallHandler::UpdateVOIPMuteFlag()
{
    // Copied before the mute mutex is taken, which keeps the lock order. A mix of 13 (binary 1101)
    // has a VOIP field of 1 and sets the flag; 15 has a field of 3, held rather than muted, and
    // clears it.
    int32_t value = lineMix();
    std::lock_guard<Korvane::RankedMutex> guard(voipMuteLock_);
    voipMuted_ = (value & kVoipField) == 1;
}

bool MerrinCallHandler::IsMerrinInConference()
{
    return callManager_ && callManager_->devicePresent() && (lineMix() & kBothFields) == 0;
}

bool MerrinCallHandler::IsPSTNVOIPMuted()
{
    if (!callManager_ || !callManager_->devicePresent() || (lineMix() & kPstnField) != 4)
        return false;
    return voipMuted();
}

bool MerrinCallHandler::MerrinPSTNActivity()
{
    // The link mutex is released again before the ringing one is taken; holding it across that
    // step would reverse the lock order.
    bool link = pstnLink();
    std::lock_guard<Korvane::RankedMutex> guard(pstnRingingLock_);
    return link || pstnRinging_;
}

void MerrinCallHandler::ATDStateChanged(const DeviceListenerEventArgs& args)
{
    std::lock_guard<Korvane::RankedMutex> guard(pstnRingingLock_);
    if (args.atdStateChange == ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_ON)
        pstnRinging_ = true;
    else if (args.atdStateChange == ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_OFF)
        pstnRinging_ = false;
}

void MerrinCallHandler::BaseStateChanged(const DeviceListenerEventArgs& args)
{
    if (!callManager_)
        return;
    switch (args.baseStateChange) {
    case BASE_STATE_CHANGE_AUDIO_MIXER:
        if (getDeviceListener()) {
            readLineMix();
            UpdateVOIPMuteFlag();
        }
        break;
    case BASE_STATE_CHANGE_PSTN_LINK_ESTABLISHED: {
        {
            // The inner block frees the link mutex before the event goes out, so code that the
            // event runs on this thread can ask for the link state without blocking, and finds the
            // new value.
            std::lock_guard<Korvane::RankedMutex> guard(pstnLinkLock_);
            pstnLink_ = true;
        }
        callManager_->FirePSTNSMCallStateChangedEvent(CALL_IN_PROGRESS, getDevicePath());
        break;
    }
    case BASE_STATE_CHANGE_PSTN_LINK_DOWN: {
        {
            std::lock_guard<Korvane::RankedMutex> guard(pstnLinkLock_);
            pstnLink_ = false;
        }
        std::wstring path = getDevicePath();
        callManager_->FirePSTNSMCallStateChangedEvent(CALL_ENDED, path);
        if (callManager_->IsIdle())
            callManager_->FirePSTNSMCallStateChangedEvent(CALL_IDLE, path);
        break;
    }
    default:
        break;
    }
}

void MerrinCallHandler::HeadSetStateChanged(const DeviceListenerEventArgs& args)
{
    if (!callManager_)
        return;
    if (args.headsetStateChange == HS_STATE_DOCKED) {
        callManager_->ProcessDocked(deviceInfo_);
        callManager_->FireSMCallStateChangedEvent(kDocked, getDevicePath());
    } else if (args.headsetStateChange == HS_STATE_UNDOCKED) {
        IDeviceListener* listener = getDeviceListener();
        if (!listener)
            return;
        bool on = false;
        listener->getTiltora(on);
        if (!on || MerrinAnswers())
            return;
        ptCall ringing;
        callManager_->GetNextRingingCall(ringing);
        updateDeviceInfoIfNecessary(ringing);
        callManager_->answerCall(ringing);
        callManager_->FireSMCallStateChangedEvent(kUndockedAnswer, getDevicePath());
    }
}

void MerrinCallHandler::BaseButtonPressed(const DeviceListenerEventArgs& args)
{
    if (!callManager_)
        return;
    std::wstring path(args.devicePath, wcsnlen(args.devicePath, LISTENER_PATH_LENGTH));
    if (callManager_->GetDeviceFromPath(path) != deviceInfo_)
        return;
    switch (args.baseButton) {
    case BASE_BUTTON_PSTN_TALK_AND_VOIP_TALK_HELD:
        ProcessPSTNTalkAndVOIPTalkHeld();
        break;
    case BASE_BUTTON_VOIP_TALK:
        ProcessBaseButtonVoipTalk();
        break;
    case BASE_BUTTON_PSTN_TALK:
        if (!IsMerrinInConference() && !IsPSTNVOIPMuted()) {
            ptCall active = callManager_->TestAndGetActiveCall();
            if (active && active->device == deviceInfo_)
                callManager_->holdCall(active);
        }
        break;
    default:
        break;
    }
}

// One press does the first thing that applies: moves this device's active PC-audio call to the
// headset, resumes a held VOIP call, answers a ringing one, or reports an idle press. An active
// call on another audio route is torn down, and the same press then goes on to the held or ringing
// call.
void MerrinCallHandler::ProcessBaseButtonVoipTalk()
{
    // The lock object spans the press; the mutex is held only while the flag is read.
    std::unique_lock<Korvane::RankedMutex> mute(voipMuteLock_);
    if (voipMuted_)
        return;
    // Released before going on, because the steps below take the ringing, link and line-mix
    // mutexes, which come before this one in the lock order.
    mute.unlock();
    ptCall active = callManager_->TestAndGetActiveCall();
    if (active && active->device == deviceInfo_) {
        if (TransferToHeadSet(active))
            return;
        callManager_->tearDown(active);
    }
    ptCall held;
    callManager_->GetHeldCall(LINE_TYPE_VOIP, held, deviceInfo_);
    if (held) {
        callManager_->resumeCall(held);
        TransferToHeadSet(held);
        return;
    }
    bool baseAnswers = MerrinAnswers() && !IsMerrinInConference();
    ptCall ringing;
    callManager_->GetNextRingingCall(ringing);
    if (ringing) {
        HoldPSTN();
        updateDeviceInfoIfNecessary(ringing);
        callManager_->answerCall(ringing);
    } else if (!baseAnswers) {
        callManager_->HandleIdleTalkPressed(deviceInfo_);
    }
}

void MerrinCallHandler::ProcessPSTNTalkAndVOIPTalkHeld()
{
    ptCall held;
    callManager_->GetHeldCall(LINE_TYPE_VOIP, held, deviceInfo_);
    if (held) {
        callManager_->resumeCall(held);
        return;
    }
    if (callManager_->TestAndGetActiveCall())
        return;
    ptCall ringing;
    callManager_->GetNextRingingCall(ringing);
    if (!ringing)
        return;
    // The base keeps its own audio: no link change when the call connects.
    ringing->conferenceTransition = true;
    updateDeviceInfoIfNecessary(ringing);
    callManager_->answerCall(ringing);
}

bool MerrinCallHandler::MerrinAnswers()
{
    IDeviceListener* listener = getDeviceListener();
    if (!listener || !callManager_)
        return false;
    {
        std::lock_guard<Korvane::RankedMutex> ringingGuard(pstnRingingLock_);
        // With a softphone call incoming too, the base answers only if PSTN is the default line
        // and no call is active. With just an active call, a VOIP field of 1, 2 or 3 is enough.
        // With neither, bit 1 must be set, so a field of 1 does not do.
        if (pstnRinging_) {
            if (callManager_->incomingCall()) {
                if (defaultLineIsPstn(listener) && !callManager_->TestAndGetActiveCall())
                    return true;
            } else if (callManager_->TestAndGetActiveCall()) {
                if (lineMix() & kVoipField)
                    return true;
            } else if (lineMix() & 0x2) {
                return true;
            }
        }
    }
    std::lock_guard<Korvane::RankedMutex> linkGuard(pstnLinkLock_);
    if (!pstnLink_)
        return false;
    int32_t mix = lineMix();
    // With the link up, a PSTN field of 0 is enough. Mix 14 splits into PSTN 12 and VOIP 2, and
    // gives true unless VOIP is flagged as muted or a call is incoming. Mix 15 has VOIP 3 and also
    // needs PSTN as the default line. A PSTN value of 4 or 8 gives false.
    int32_t pstn = mix & kPstnField;
    int32_t voip = mix & kVoipField;
    if (pstn == 0)
        return true;
    if (pstn == kPstnField && voip != 0 && !voipMuted() && !callManager_->incomingCall())
        return voip != 3 || defaultLineIsPstn(listener);
    return false;
}

bool MerrinCallHandler::PreProcessTalkPressed()
{
    return MerrinAnswers() && !IsMerrinInConference();
}

bool MerrinCallHandler::HandleIdleTalkPressed()
{
    IDeviceListener* listener = getDeviceListener();
    if (!listener)
        return true;
    // A live VOIP field drops the link only when it is muted; an idle one always.
    if ((lineMix() & kVoipField) == 0 || voipMuted()) {
        listener->inCall(false);
        if (callManager_)
            callManager_->DeviceMonoOff(deviceInfo_);
    }
    return true;
}

void MerrinCallHandler::EnterStateHold(ptCall call)
{
    if (!callManager_ || !call || !call->sessionOriginated || call->device != deviceInfo_)
        return;
    // The marker id works once: this hold clears it and leaves the base's lines alone, and a later
    // hold that finds 0 here goes on to the lines.
    if (call->callId && !call->callId->getInConference() &&
        call->callId->getConferenceID() == kHoldOnlyConferenceId) {
        call->callId->setConferenceID(0);
        return;
    }
    // Holding acts on the base's whole VOIP line, so it is skipped while a different call is
    // active.
    ptCall active = callManager_->TestAndGetActiveCall();
    if (!active || active == call)
        HoldVOIP();
}

void MerrinCallHandler::HoldVOIP() const
{
    IDeviceListener* listener = getDeviceListener();
    // The mix is read afresh instead of taken from the cache, so the write carries the current
    // PSTN bits: 4 becomes 7. A VOIP field already at 3 is not written again.
    int32_t value = 0;
    if (!listener || listener->getAudioMixerState(value) != DM_RESULT_SUCCESS)
        return;
    if ((value & kVoipField) != kVoipField)
        listener->setAudioMixerState(value | kVoipField);
}

void MerrinCallHandler::HoldPSTN() const
{
    IDeviceListener* listener = getDeviceListener();
    int32_t value = 0;
    if (!listener || listener->getAudioMixerState(value) != DM_RESULT_SUCCESS || !pstnLink())
        return;
    if ((value & kPstnField) < kPstnField)
        listener->setAudioMixerState(value | kPstnField);
}

void MerrinCallHandler::EnterStateIdle(ptCall call, bool lastCall, bool)
{
    if (lastCall || !callManager_ || !call)
        return;
    // Other calls remain at this point. If none is incoming or active but one of the same line
    // type is held on this device, the base's VOIP line is held to match.
    if (!callManager_->incomingCall()) {
        ptCall held;
        callManager_->GetHeldCall(call->lineType, false, held, deviceInfo_);
        if (held && !callManager_->TestAndGetActiveCall())
            HoldVOIP();
    } else if (call->previousState != WaitRinging) {
        callManager_->DeviceMonoOff(deviceInfo_);
    }
}

bool MerrinCallHandler::TransferToHeadSet(ptCall call)
{
    // A false answer tells the VOIP talk press that there was nothing to move from the PC, and
    // that press then tears its active call down.
    if (!call || call->audioRoute != AUDIO_ROUTE_PC)
        return false;
    if (!MerrinPSTNActivity() && callManager_->devicePresent())
        callManager_->DeviceMonoOn(deviceInfo_);
    callManager_->FireCallStateChangedEvent(call, TRANSFER_TO_HEADSET, false);
    call->audioRoute = AUDIO_ROUTE_HEADSET;
    return true;
}

void MerrinCallHandler::Exit()
{
    callManager_ = nullptr;
}

} // namespace Korvane
