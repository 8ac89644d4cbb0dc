// The device-event handlers: what the device-event thread does with each
// button and state a device reports, with mainLock held by the dispatcher.
#include "CallManager/CallManager.h"

#include "CallManager/CallStateRecord.h"
#include "CallManager/DeliveryList.h"
#include "CallManager/DeviceAccess.h"
#include "CallManager/DisplayDeviceCall.h"
#include "CallManager/SessionTypes.h"
#include "DeviceManager/DeviceDecorator.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PluginDefs.h"
#include "Foundation/TimeSeam.h"

namespace Korvane {

namespace {

// Dial-pad keys that are not digits.
constexpr int32_t kKeyHash = 10;
constexpr int32_t kKeyStar = 11;
constexpr int32_t kKeyPlus = 25;

// The longest number a call request carries: the phone field less its
// terminator and the one kept spare. Keys beyond it are dropped.
constexpr std::streamoff kMaxDialedDigits = std::size(CallRequestEventArgs{}.phone) - 2;

void info(const std::string& message, const char* function)
{
    LogWriter_info(message.c_str(), function, "<>");
}

// Gives an empty path for a null record or one without a device, so callers can fire an event
// without testing the record first.
std::wstring pathOf(DeviceInfo* record)
{
    return record && record->device ? DeviceDecorator(record->device).getDevicePath() : std::wstring();
}

} // namespace

// Offers the press to one taker at a time and stops at the first that accepts: digits waiting to
// be dialed, then the device's own handler, then the next call, and last the idle action. A press
// from a path with no record is dropped. The order matters because a dialed number would otherwise
// be lost to the handler or to a waiting call.
void CallManager::talkPressed(ptCMDeviceEvent event)
{
    FUNCLOG;
    DeviceInfo* record = GetDeviceFromPath(event->devicePath);
    if (!record)
        return;
    if (HandleMakeCall(record))
        return;
    if (ICallHandler* handler = access::handler(record); handler && handler->PreProcessTalkPressed())
        return;
    ptCall call;
    GetNextCall(call, record);
    if (call)
        HandleNormalTalkPressed(call, record);
    else
        HandleIdleTalkPressed(record);
}

// Returns true only when it has used the press to dial. With a call active it returns false and
// leaves the digits in place, so the press goes on to that call and the number can still be dialed
// by a later press.
bool CallManager::HandleMakeCall(DeviceInfo* record)
{
    if (!IsDisplayDevice(record) || record->dialedDigits.str().empty())
        return false;
    if (TestAndGetActiveCall())
        return false;
    Contact contact;
    contact.setPhone(record->dialedDigits.str().c_str());
    {
        const DeliveryScope underMainLock(true);
        MakeCallOnDefaultSoftPhone(&contact);
    }
    info("Make Call From dialed digits.." + PrintContact(&contact), __PRETTY_FUNCTION__);
    // Replacing the text does not reset the stream's error flags, and a stream in error ignores
    // what is written to it. Both steps are needed before BaseButtonPressed can collect the next
    // number.
    record->dialedDigits.str(std::wstring());
    record->dialedDigits.clear();
    return true;
}

// A ringing call is taken by whichever device sent the press. A connected or held call reacts only
// if it already belongs to that device, so a press on a second headset cannot end or resume
// someone else's call.
void CallManager::HandleNormalTalkPressed(ptCall call, DeviceInfo* record)
{
    info("Handle normal talk press, current state: " + std::to_string(static_cast<int>(call->state)),
         __PRETTY_FUNCTION__);
    // Set before the switch, so the call already carries it when the answer, resume or tear-down
    // below runs. It is also set for states in which the press does nothing else.
    call->origin = 3;
    switch (call->state) {
    case Ringing:
        UpdateDeviceInfo(call, record);
        answerCall(call);
        ProcessDisplayDevice(call);
        call->audioRoute = AUDIO_ROUTE_HEADSET;
        break;
    case Connected:
        // The press means "move the audio here" while the call plays on the PC, and "hang up"
        // otherwise. With audioRoute at PC, the first press makes TransferToHeadset return true
        // and the call goes on; a second press finds the route at headset, gets false and tears
        // the call down.
        if (call->device == record && !TransferToHeadset(call)) {
            tearDown(call);
            ProcessDisplayDevice(call);
        }
        break;
    case Hold:
        if (call->device == record) {
            resumeCall(call);
            ProcessDisplayDevice(call);
        }
        break;
    default:
        break;
    }
}

// Toggles the headset's audio link when there is no call to act on. A single entry in callTable,
// in whatever state, is enough to make the press do nothing here. The lock is recursive, so taking
// it again under the dispatcher's hold does not block.
void CallManager::HandleIdleTalkPressed(DeviceInfo* record)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    if (!callTable.empty() || deviceSet.empty() || !record || !record->device)
        return;
    std::wstring path = pathOf(record);
    FireSMCallStateChangedEvent(kIdleTalk, path);
    IDeviceListener* listener = access::listener(record);
    IHostCommand* command = access::hostCommand(record);
    // Corded devices are finished here: neither the device's handler nor the choice between link
    // on and link off below is reached for them.
    if (command && command->isSupported(FEATURE_TYPE_CORDED)) {
        if (listener)
            listener->inCall(false);
        FireSMCallStateChangedEvent(kIdleTalkLinkUp, path);
        return;
    }
    if (ICallHandler* handler = access::handler(record); handler && handler->HandleIdleTalkPressed())
        return;
    // Two ways to tell that the link is up. The isFrell and isK7 records go by their idle flag;
    // the others by the last reported audioState, and they drop the link only if the user does not
    // want it kept up. So audioState 1 with getKeepLinkUp false drops it, while audioState 2, a
    // true preference or no preference object at all leads to DeviceMonoOn.
    bool drop = (record->isFrell || record->isK7)
                    ? !record->idle
                    : record->audioState == 1 && userPreference && !userPreference->getKeepLinkUp();
    if (drop) {
        if (listener)
            listener->inCall(false);
        DeviceMonoOff(record);
    } else {
        DeviceMonoOn(record);
        FireSMCallStateChangedEvent(kIdleTalkLinkUp, path);
    }
}

// True means the audio was on the PC and has now been moved; false means nothing changed.
// HandleNormalTalkPressed hangs up on false, so the result must not be turned into a general
// success flag. A call without a device still changes its route and fires the event, just with no
// link to open.
bool CallManager::TransferToHeadset(ptCall call)
{
    if (!call || call->audioRoute != AUDIO_ROUTE_PC)
        return false;
    if (call->device && call->device->device)
        DeviceMonoOn(call->device);
    FireCallStateChangedEvent(call, TRANSFER_TO_HEADSET, false);
    call->audioRoute = AUDIO_ROUTE_HEADSET;
    return true;
}

// Rejects the ringing call whichever device it belongs to; the path only tells rejectCall where
// the press came from.
void CallManager::rejectPressed(ptCMDeviceEvent event)
{
    FUNCLOG;
    ptCall ringing;
    GetRingingCall(ringing);
    if (ringing)
        rejectCall(ringing, event->devicePath);
}

// Holding volume up is the flash gesture. Other headset buttons that arrive here are ignored.
void CallManager::buttonPressed(ptCMDeviceEvent event)
{
    FUNCLOG;
    if (!event->args || event->args->headsetButton != HEADSET_BUTTON_VOLUME_UP_HELD)
        return;
    if (DeviceInfo* record = GetDeviceFromPath(event->devicePath))
        performFlash(record);
}

// Swaps calls on one device. With an active call here and another coming in, it holds the first
// and answers the second; otherwise it holds the active call, if there is one, and resumes the
// newest held call of this device. With no calls at all, the flash is just reported as an event.
void CallManager::performFlash(DeviceInfo* record)
{
    FUNCLOG;
    std::wstring path = pathOf(record);
    if (IsIdle()) {
        FireSMCallStateChangedEvent(FLASH, path);
        return;
    }
    // An active call on another device counts as none, so it is not put on hold by this flash.
    // Since answering needs an active call here, the flash can then only resume a held call.
    ptCall active = TestAndGetActiveCall();
    if (active && active->device != record)
        active.reset();
    ptCall other;
    bool answer = false;
    if (incomingCall() && active) {
        GetNextRingingCall(other);
        answer = true;
    } else {
        // The held call is looked at before it is fetched, so GetHeldCall runs only when the
        // newest one belongs to this device. If it belongs to another, other stays empty and the
        // flash merely holds the active call.
        ptCall newest;
        PeekHeldCall(newest);
        if (newest && newest->device == record)
            GetHeldCall(other);
    }
    // Answers or resumes the other call, if one was found. The display is redrawn even when there
    // was none, because the caller may just have put the active call on hold. The null call makes
    // ProcessDisplayDevice rebuild the list from callTable alone.
    auto takeOther = [&] {
        if (other) {
            if (answer) {
                UpdateDeviceInfo(other, record);
                answerCall(other);
            } else {
                resumeCall(other);
            }
        }
        if (IsDisplayDevice(record))
            ProcessDisplayDevice(nullptr, false, record, false);
    };
    if (!active) {
        takeOther();
        return;
    }
    // Two calls of this session kind are handled apart and return before the common path, so
    // takeOther does not run for them.
    if (other && IsOCSession(active->session.get()) && IsOCSession(other->session.get())) {
        if (!answer) {
            // The sessions switch their calls themselves: neither is told.
            FireSMCallStateChangedEvent(FLASH, path);
            {
                // The inner block ends the mark on the active call before the one on the other
                // call begins, so each covers only its own operation.
                SessionOriginated own(active);
                holdCall(active);
            }
            SessionOriginated own(other);
            resumeCall(other);
        } else {
            holdCall(active);
            UpdateDeviceInfo(other, record);
            answerCall(other);
        }
        return;
    }
    // Done before the hold, so the call goes on hold with its route already set to headset.
    if (IsCIPCSession(active->session.get()) && active->audioRoute == AUDIO_ROUTE_PC)
        TransferToHeadset(active);
    // Held before the other call is taken, so that two calls are not connected on the headset at
    // once.
    holdCall(active);
    takeOther();
}

// Brings the record and its calls in line with a change the headset reports, then passes the same
// arguments to the device's handler. The handler comes last and sees every change, including those
// the switch ignores or skips for isOmbrel and isMerrin records.
void CallManager::HeadsetStateChanged(ptCMDeviceEvent event)
{
    FUNCLOG;
    DeviceInfo* record = GetDeviceFromPath(event->devicePath);
    if (!record || !event->args)
        return;
    const DeviceListenerEventArgs& args = *event->args;
    IDeviceListener* listener = access::listener(record);
    std::wstring path = pathOf(record);
    switch (args.headsetStateChange) {
    case HS_STATE_MONO_ON:
    case HS_STATE_MONO_OFF:
        AudioStateChanged(args.headsetStateChange, record);
        break;
    case HS_STATE_MUTE_ON:
    case HS_STATE_MUTE_OFF:
        HeadSetStateChangedMute(args.headsetStateChange == HS_STATE_MUTE_ON, record);
        break;
    case HS_STATE_OUT_OF_RANGE:
        if (userPreference)
            userPreference->setEscalateToVoiceSoftPhone(0);
        break;
    case HS_STATE_DOCKED:
        if (record->device && !record->isOmbrel && !record->isMerrin) {
            FireSMCallStateChangedEvent(kDocked, path);
            ProcessDocked(record);
        }
        break;
    case HS_STATE_UNDOCKED: {
        bool on = false;
        // on starts as false, so a missing listener or a failed read counts as the setting being
        // off, and lifting the headset then neither answers nor moves a call.
        if (listener && listener->getTiltora(on) == DM_RESULT_SUCCESS && on && !record->isOmbrel &&
            !record->isMerrin) {
            FireSMCallStateChangedEvent(kUndockedAnswer, path);
            ProcessUndocked(record);
        }
        break;
    }
    case HS_STATE_DON:
    case HS_STATE_DOFF:
        // Putting the headset on or taking it off is reported only while idle; during a call, only
        // the device's handler hears of it.
        if (IsIdle())
            FireSMCallStateChangedEvent(args.headsetStateChange == HS_STATE_DON ? DON : DOFF, path);
        break;
    default:
        break;
    }
    if (ICallHandler* handler = access::handler(record))
        handler->HeadSetStateChanged(args);
}

// Stores the value that HandleIdleTalkPressed later reads to decide whether the next idle press
// opens or drops the link.
void CallManager::AudioStateChanged(HeadsetStateChange state, DeviceInfo* record)
{
    record->audioState = state == HS_STATE_MONO_ON ? 1 : 2;
}

// Mutes or unmutes this device's calls and, for a call in a conference, the other calls of that
// conference too, whatever device those are on.
void CallManager::HeadSetStateChangedMute(bool muted, DeviceInfo* record)
{
    record->muted = muted;
    eCallState state = muted ? MUTEON : MUTEOFF;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    // The calls are gathered first and the events fired afterwards, so an event that leads to a
    // change in callTable cannot upset the loop over it. The shared pointers also keep each call
    // alive until its turn.
    std::vector<ptCall> calls;
    for (auto& [key, call] : callTable)
        if (call->device == record && !call->baseLineCall)
            calls.push_back(call);
    for (const ptCall& call : calls) {
        FireCallStateChangedEvent(call, state, false);
        call->muted = muted;
        if (!call->callId || !call->callId->getInConference())
            continue;
        for (const ptCall& partner : call->GetConferenceCalls()) {
            if (partner == call)
                continue;
            FireCallStateChangedEvent(partner, state, false);
            partner->muted = muted;
        }
    }
}

// Docking means hanging up. An active call is ended only if it is on this device with its audio on
// the headset; one playing on the PC goes on. While a call is active anywhere, held calls are not
// touched.
void CallManager::ProcessDocked(DeviceInfo* record)
{
    FUNCLOG;
    if (ptCall active = TestAndGetActiveCall()) {
        if (active->device == record && active->audioRoute == AUDIO_ROUTE_HEADSET) {
            active->origin = 1;
            tearDown(active);
        }
        return;
    }
    ptCall held;
    {
        // A held call of another device keeps its place on the queue, where
        // flash and resume find it.
        std::lock_guard<std::mutex> guard(heldCallQueue.mutex);
        if (heldCallQueue.list.empty() || !heldCallQueue.list.front() || heldCallQueue.list.front()->device != record)
            return;
        held = heldCallQueue.list.front();
        heldCallQueue.list.pop_front();
    }
    // Such a call goes back on the queue still held. The queue's mutex is not recursive, which is
    // why the block above ends before AddHeldCall or resumeCall is called.
    if (IsOCSession(held->session.get())) {
        AddHeldCall(held);
        return;
    }
    // A held call is resumed first and ended afterwards, with a pause between for the resume to
    // take effect. The flag is up only while resumeCall runs.
    held->conferenceTransition = true;
    resumeCall(held);
    held->conferenceTransition = false;
    TimeSeam::sleepFor(kDockedResumeWait);
    held->origin = 1;
    // The route is read after the resume and the wait. A call whose audio is not on the headset is
    // left resumed instead of being ended.
    if (held->audioRoute == AUDIO_ROUTE_HEADSET)
        tearDown(held);
}

// Lifting the headset answers a ringing call first of all, holding the active call if it is on
// this device. Without a ringing call, it moves the device's active call from the PC to the
// headset; if the audio is there already, nothing happens.
void CallManager::ProcessUndocked(DeviceInfo* record)
{
    FUNCLOG;
    ptCall ringing;
    GetNextRingingCall(ringing);
    ptCall active = TestAndGetActiveCall();
    bool activeHere = active && active->device == record;
    if (ringing) {
        if (activeHere)
            holdCall(active);
        UpdateDeviceInfo(ringing, record);
        answerCall(ringing);
    } else if (activeHere) {
        TransferToHeadset(active);
    }
}

void CallManager::BaseButtonPressed(ptCMDeviceEvent event)
{
    FUNCLOG;
    DeviceInfo* record = GetDeviceFromPath(event->devicePath);
    IDeviceListener* listener = access::listener(record);
    if (!record || !record->device || !listener || !event->args)
        return;
    const DeviceListenerEventArgs& args = *event->args;
    if (args.baseButton == BASE_BUTTON_MAKE_CALL_FROM_CALL_LOG) {
        if (auto* display = dynamic_cast<IDisplayDeviceListener*>(listener)) {
            const wchar_t* name = display->getMakeCallName();
            // A null name becomes an empty one and an unknown softphone number becomes plugin 0;
            // MakeCall refuses both, so no further check is needed here.
            MakeCall(name ? name : L"", DisplayDeviceCallHandler::GetSoftphoneId(display->getSoftphoneID()));
        }
    } else if (args.baseButton == BASE_BUTTON_DIAL_PAD) {
        int32_t key = event->dialedKey;
        // During a call on this device, keys are sent as tones and do not enter the number.
        // Otherwise they collect in dialedDigits until talk is pressed and HandleMakeCall dials
        // them.
        ptCall active = TestAndGetActiveCall();
        if (active && active->device == record) {
            // Plus can only start a number, so it throws away what was typed: 1, 2, plus, 4, 4
            // leaves "+44". For the same reason it works even when the number is full.
            FireCallStateChangedEventDTMF(active, DTMF_KEY, key);
        } else if (key == kKeyPlus) {
            record->dialedDigits.str(std::wstring());
            record->dialedDigits.clear();
            record->dialedDigits << L'+';
        } else if (record->dialedDigits.tellp() < kMaxDialedDigits) {
            // The key is an integer and is written as decimal text, so the range check keeps it to
            // one character. Key 7 adds "7" and key 10 adds "#", while key 12 adds nothing.
            if (key >= 0 && key <= 9)
                record->dialedDigits << key;
            else if (key == kKeyHash)
                record->dialedDigits << L'#';
            else if (key == kKeyStar)
                record->dialedDigits << L'*';
        }
    }
    if (ICallHandler* handler = access::handler(record))
        handler->BaseButtonPressed(args);
}

// Dials a call-log entry by name. MakeCallOnDefaultSoftPhone is given no softphone, so an entry
// from any other than the default is dropped instead of being dialed in the wrong one. With 2200
// as the default, an entry for plugin 1000 does nothing.
void CallManager::MakeCall(const std::wstring& name, int32_t pluginId)
{
    if (pluginId <= 0 || name.empty() || !userPreference || userPreference->getDefaultSoftphone() != pluginId)
        return;
    Contact contact;
    contact.setName(name.c_str());
    const DeliveryScope underMainLock(true);
    MakeCallOnDefaultSoftPhone(&contact);
}

// Reports the desk-phone line of a base as a call of its own. The three excluded kinds of device
// fire no events here, but their handlers still get the change.
void CallManager::BaseStateChanged(ptCMDeviceEvent event)
{
    FUNCLOG;
    DeviceInfo* record = GetDeviceFromPath(event->devicePath);
    if (!record || !event->args)
        return;
    const DeviceListenerEventArgs& args = *event->args;
    if (!record->isMerrin && !record->isOmbrel && !IsDisplayDevice(record)) {
        std::wstring path = pathOf(record);
        if (args.baseStateChange == BASE_STATE_CHANGE_PSTN_LINK_DOWN) {
            // The end is always reported before idle, and idle follows only if no other call is
            // left.
            FireSMCallStateChangedEvent(CALL_ENDED, path);
            if (IsIdle())
                FireSMCallStateChangedEvent(CALL_IDLE, path);
        } else if (args.baseStateChange == BASE_STATE_CHANGE_PSTN_LINK_ESTABLISHED) {
            FireSMCallStateChangedEvent(CALL_IN_PROGRESS, path);
        }
    }
    if (ICallHandler* handler = access::handler(record))
        handler->BaseStateChanged(args);
}

// Follows a mobile call through the base. The caller id arrives in an event of its own and is kept
// in the record, so that the on-call and ended events can carry it.
void CallManager::ATDStateChanged(ptCMDeviceEvent event)
{
    FUNCLOG;
    DeviceInfo* record = GetDeviceFromPath(event->devicePath);
    if (!record || !event->args)
        return;
    const DeviceListenerEventArgs& args = *event->args;
    if (!record->isOmbrel) {
        std::wstring path = pathOf(record);
        switch (args.atdStateChange) {
        case ATD_STATE_CHANGE_MOBILE_CALL_ENDED:
            FireMobileSMCallStateChangedEventWithCallerId(MOBILE_CALL_ENDED, record->mobileCallerId, path);
            // Cleared only after the ended event has used it, so that the next mobile call does
            // not show this caller.
            record->mobileCallerId.clear();
            break;
        case ATD_STATE_CHANGE_MOBILE_INCOMING:
            FireSMCallStateChangedEvent(MOBILE_CALL_RINGING, path);
            break;
        case ATD_STATE_CHANGE_MOBILE_OUTGOING:
            FireSMCallStateChangedEvent(MOBILE_CALL_IN_PROGRESS, path);
            break;
        case ATD_STATE_CHANGE_MOBILE_ON_CALL:
            FireMobileSMCallStateChangedEventWithCallerId(MOBILE_CALL_IN_PROGRESS, record->mobileCallerId, path);
            break;
        case ATD_STATE_CHANGE_MOBILE_CALLER_ID:
            if (auto* atd = dynamic_cast<IATDCommand*>(access::hostCommand(record))) {
                const wchar_t* id = atd->getCallerId();
                // A null or empty id leaves the one already stored.
                if (id && *id)
                    record->mobileCallerId = Converter::ConvertToString(id);
            }
            break;
        default:
            break;
        }
    }
    if (ICallHandler* handler = access::handler(record))
        handler->ATDStateChanged(args);
}

// Media buttons are passed on only while idle, so that they do not disturb a call.
void CallManager::AVRCPPlayPause(CMDeviceEventType type, const std::wstring& devicePath)
{
    FUNCLOG;
    if (!IsIdle())
        return;
    if (type == CM_DEVICE_EVENT_PLAY)
        FireSMCallStateChangedEvent(PLAY, devicePath);
    else if (type == CM_DEVICE_EVENT_PAUSE)
        FireSMCallStateChangedEvent(PAUSE, devicePath);
    else if (type == CM_DEVICE_EVENT_STOP)
        FireSMCallStateChangedEvent(STOP, devicePath);
}

// Gives a newly attached device the work that is waiting: the ringing call first, then the active
// one, then, for isHID2 devices only, a held one. The first that applies ends the search.
void CallManager::DeviceArrived(const std::wstring& devicePath)
{
    FUNCLOG;
    if (!devicePresent())
        return;
    TimeSeam::sleepFor(kArrivalWait);
    // Looked up after the wait, so a device that has gone again in the meantime has no record and
    // is ignored.
    DeviceInfo* record = GetDeviceFromPath(devicePath);
    if (!record)
        return;
    FireSMCallStateChangedEvent(kArrived, devicePath);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
        if (ringingCall) {
            if (IDeviceListener* listener = access::listener(record))
                listener->ring(true);
            // The new device rings either way, but it becomes the call's device only if the call
            // had none. The path is stored with it because the lookup for an active call below
            // compares the two.
            if (!ringingCall->device) {
                ringingCall->device = record;
                ringingCall->devicePath = devicePath;
            }
            ProcessDisplayDevice(ringingCall, false, record, false);
            return;
        }
    }
    if (ptCall active = TestAndGetActiveCall()) {
        // The call stays put only if its path still leads to the very same record. A device that
        // was unplugged and attached again has a new record, so the call moves to it. Cisco Jabber
        // calls move to the new device regardless.
        bool stays = active->device && GetDeviceFromPath(active->devicePath) == active->device &&
                     !IsSessionPluginSame(active->session.get(), PluginName::CiscoJabber);
        if (stays)
            return;
        // Comes first because the steps below open the audio on active->device.
        UpdateDeviceInfo(active, record);
        if (active->lineType == LINE_TYPE_VOIP) {
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
            if (IDeviceListener* listener = access::listener(active->device)) {
                listener->inCall(true);
                if (record->isHID2)
                    listener->setActiveLink(LINE_TYPE_VOIP, true);
            }
            if (IsDisplayDevice(record))
                UpdateDisplayDevice(active);
            // The isHID2 devices had their link set through setActiveLink above; the others need
            // it opened here.
            if (!record->isHID2)
                DeviceMonoOn(active->device);
        }
        return;
    }
    if (!record->isHID2)
        return;
    ptCall held;
    PeekHeldCall(held);
    if (!held)
        return;
    UpdateDeviceInfo(held, record);
    if (IDeviceListener* listener = access::listener(held->device))
        listener->inCall(true);
    if (ICallHandler* handler = access::handler(record))
        handler->EnterStateHold(held);
}

} // namespace Korvane
