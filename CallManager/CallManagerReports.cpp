// Call-state reports to a call's session and to the subscribers.
#include "CallManager/CallManager.h"

#include "CallManager/CallStateRecord.h"
#include "CallManager/DeliveryList.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"

#include <boost/algorithm/string/trim.hpp>

namespace Korvane {

namespace {

// Origin codes of device notices without a call, for the unnamed states 25 to 29.
constexpr int32_t kNoticeOrigins[] = {3, 7, 1, 2, 6};
// Replaces the call's own origin in FireCallStateChangedEvent, and the table above in
// FireSMCallStateChangedEvent, while deviceSet is empty.
constexpr int32_t kNoDeviceOrigin = 5;
// Call ID carried by the PSTN notices of the overload that takes no ICall. The overload that takes
// one sends -1 for a null pointer instead.
constexpr int32_t kBaseLineCallId = 5678;

void info(const std::string& message, const char* function)
{
    LogWriter_info(message.c_str(), function, "<>");
}

// An empty string stands both for a call without a contact and for a contact without a name, so
// callers need no null check.
std::wstring contactNameOf(const ptCall& call)
{
    if (!call->contact || !call->contact->getName())
        return std::wstring();
    return call->contact->getName();
}

// Fails when the call has no session or the session gives no name, and leaves name untouched then.
// A true result also proves that call->session is set, which FireCallStateChangedEvent relies on
// when it reads the plug-in ID and the GUID.
bool pluginNameOf(const ptCall& call, std::wstring& name)
{
    if (!call->session)
        return false;
    wchar_t buffer[CallManager::kPluginNameBuffer] = {};
    if (call->session->getPluginName(buffer, CallManager::kPluginNameBuffer) != SM_RESULT_SUCCESS)
        return false;
    name = buffer;
    return true;
}

// Fills the fields that all events of a real call share. A call without an ID gets an empty
// CallIDExt, so the record is never built from a null ID. Options, duration and device path are
// left to the caller.
CallStateEventArgs callRecord(const ptCall& call, eCallState state, const std::wstring& pluginName)
{
    std::shared_ptr<CallIDExt> id = call->callId ? call->callId : std::make_shared<CallIDExt>();
    CallStateEventArgs args = makeCallStateEventArgs(id, state, pluginName, contactNameOf(call));
    args.origin = call->origin;
    return args;
}

// The call must not be null. The handler stays owned by the device record, so the pointer is good
// only as long as that record keeps it.
ICallHandler* handlerOf(const ptCall& call)
{
    return call->device && call->device->callHandler ? call->device->callHandler.get() : nullptr;
}

} // namespace

bool CallManager::devicePresent()
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    return !deviceSet.empty();
}

// Tells the subscribers one after another. They cannot refuse an event, so the result is true even
// when there are none.
bool CallManager::OnCallStateChanged(const CallStateEventArgs& args)
{
    info("Fire session manager event OnCallStateChanged", __PRETTY_FUNCTION__);
    const DeliveryScope underMainLock(true);
    for (ICallManagerCallback* callback : subscribers())
        callback->OnCallStateChanged(args);
    return true;
}

// Tells only the call's own session, whose answer can veto the step being reported. A call without
// a session counts as accepted.
bool CallManager::OnCallStateChanged(ptCall call, const CallStateEventArgs& args)
{
    info("Fire session event OnCallStateChanged", __PRETTY_FUNCTION__);
    const DeliveryScope underMainLock(true);
    return call->session ? call->session->fireCallStateChanged(args) : true;
}

// Reports a state in a fixed order: the device's handler, then the session, then the subscribers.
// A false result means that no plug-in name was found or that the session refused; the state
// machine uses it to abandon answering, holding or resuming. With subscribersOnly the session is
// neither told nor able to refuse.
bool CallManager::FireCallStateChangedEvent(ptCall call, eCallState state, bool subscribersOnly)
{
    LogWriter_debug(("FireCallStateChangedEvent: state=" + CallState2String(state)).c_str(), __PRETTY_FUNCTION__,
                    "<>");
    // A handler that returns true has taken over the report, so neither session nor subscribers
    // hear of it and the caller sees success.
    if (ICallHandler* handler = handlerOf(call))
        if (handler->FireCallStateChanged(call, state))
            return true;
    std::wstring pluginName;
    if (!pluginNameOf(call, pluginName)) {
        info("FireCallStateChangedEvent: Plugin Name not set", __PRETTY_FUNCTION__);
        return false;
    }
    CallStateEventArgs args = callRecord(call, state, pluginName);
    args.duration = call->duration;
    if (!devicePresent())
        args.origin = kNoDeviceOrigin;
    UpdateDevicePathInCallState(args, call->devicePath);
    // The session gets the record before any option is added, so its optionCount does not cover
    // the options below. A refusal here keeps the event from the subscribers too.
    if (!subscribersOnly && !OnCallStateChanged(call, args))
        return false;

    // n counts the options written so far, so the entries stay contiguous when an optional one is
    // left out. At most eight are set, well inside the 32 the record holds.
    size_t n = 0;
    setEventArgsOption(args, n++, Options::LINETYPE, getLineType(call->lineType));
    // A PSTN call is reported as Unknown whatever its incoming flag says; the flag decides only
    // for the other line types.
    const char* direction = call->lineType == LINE_TYPE_PSTN ? Direction::UNKNOWN
                            : call->incoming                ? Direction::INBOUND
                                                            : Direction::OUTBOUND;
    setEventArgsOption(args, n++, Options::DIRECTION, direction);
    setEventArgsOption(args, n++, Options::ANSWERED_IN_SOFTPHONE, call->answeredInSoftphone ? "YES" : "NO");
    int pluginId = 0;
    if (call->session->getPluginId(&pluginId) == SM_RESULT_SUCCESS)
        setEventArgsOption(args, n++, Options::PLUGIN_ID, std::to_string(pluginId));
    setEventArgsOption(args, n++, Options::SESSION_GUID, call->session->getGuidString());
    if (Contact* contact = call->contact) {
        if (contact->getFriendlyName())
            setEventArgsOption(args, n++, Options::CONTACT_FRIENDLY_NAME,
                               Converter::ConvertToString(contact->getFriendlyName()));
        if (contact->getName())
            setEventArgsOption(args, n++, Options::CONTACT_NAME, Converter::ConvertToString(contact->getName()));
        if (contact->getPhone())
            setEventArgsOption(args, n++, Options::CONTACT_PHONE,
                               boost::algorithm::trim_copy(Converter::ConvertToString(contact->getPhone())));
    }
    // Set last, because the number depends on the plug-in ID and on which contact fields exist.
    // With no plug-in ID and no contact it is 4.
    args.optionCount = static_cast<int32_t>(n);
    OnCallStateChanged(args);
    return true;
}

// Sends one key press to the session and the subscribers, unless the handler takes it over. Unlike
// FireCallStateChangedEvent it ignores the session's answer, so a refusal does not keep the key
// from the subscribers.
void CallManager::FireCallStateChangedEventDTMF(ptCall call, eCallState state, int key)
{
    if (ICallHandler* handler = handlerOf(call))
        if (handler->FireCallStateChanged(call, state))
            return;
    std::wstring pluginName;
    if (!pluginNameOf(call, pluginName)) {
        info("FireCallStateChangedEventDTMF: Plugin Name not set", __PRETTY_FUNCTION__);
        return;
    }
    CallStateEventArgs args = callRecord(call, state, pluginName);
    // Keys 10 and 11 are the two symbols and other values are written in decimal, so 7 gives "7"
    // and 10 gives "#".
    std::string text = key == 10 ? "#" : key == 11 ? "*" : std::to_string(key);
    setEventArgsOption(args, 0, Options::DTMF_KEY, text);
    args.optionCount = 1;
    UpdateDevicePathInCallState(args, call->devicePath);
    OnCallStateChanged(call, args);
    OnCallStateChanged(args);
}

// Stamps the end of the call before sending anything, because FireCallStateChangedEvent copies
// call->duration into the record. Both events go to subscribers only.
void CallManager::FireSMSpecializedCallEndedMessage(ptCall call)
{
    call->endTime = time(nullptr);
    call->duration = difftime(call->endTime, call->startTime);
    // previousState is the state the call was in when its last exit actions ran, so it tells an
    // answered call from one that only rang. A call that ended from Hold gets neither event.
    if (call->previousState == Connected)
        FireCallStateChangedEvent(call, ANSWERED_AND_ENDED, true);
    else if (call->previousState == WaitRinging || call->previousState == Ringing)
        FireCallStateChangedEvent(call, UNANSWERED_AND_ENDED, true);
}

// Sends a notice that belongs to no call, hence the ID of -1, and only to the subscribers.
void CallManager::FireSMCallStateChangedEvent(eCallState state, std::wstring devicePath)
{
    CallStateEventArgs args = makeCallStateEventArgs(-1, 0, false, nullptr, state, L"", L"");
    if (!devicePresent())
        args.origin = kNoDeviceOrigin;
    else if (state >= 25 && state <= 29)
        args.origin = kNoticeOrigins[state - 25];
    UpdateDevicePathInCallState(args, devicePath);
    OnCallStateChanged(args);
}

void CallManager::FireMobileSMCallStateChangedEventWithCallerId(eCallState state, std::string callerId,
                                                                 std::wstring devicePath)
{
    CallStateEventArgs args = makeCallStateEventArgs(-1, 0, false, nullptr, state, L"", L"");
    setEventArgsOption(args, 0, Options::CONTACT_PHONE, callerId);
    setEventArgsOption(args, 1, Options::LINETYPE, LineType::MOBILE);
    args.optionCount = 2;
    UpdateDevicePathInCallState(args, devicePath);
    OnCallStateChanged(args);
}

void CallManager::FirePSTNSMCallStateChangedEvent(eCallState state, std::wstring devicePath)
{
    CallStateEventArgs args = makeCallStateEventArgs(kBaseLineCallId, 0, false, nullptr, state, L"", L"");
    setEventArgsOption(args, 0, Options::LINETYPE, LineType::PSTN);
    setEventArgsOption(args, 1, Options::DIRECTION, Direction::UNKNOWN);
    args.optionCount = 2;
    UpdateDevicePathInCallState(args, devicePath);
    OnCallStateChanged(args);
}

// With a call, the record carries its ID and conference data; with null it becomes a notice
// without a call, ID -1.
void CallManager::FirePSTNSMCallStateChangedEvent(eCallState state, ICall* call, std::wstring devicePath)
{
    CallStateEventArgs args =
        call ? makeCallStateEventArgs(call->getID(), call->getConferenceID(), call->getInConference(), nullptr, state,
                                      L"", L"")
             : makeCallStateEventArgs(-1, 0, false, nullptr, state, L"", L"");
    setEventArgsOption(args, 0, Options::LINETYPE, LineType::PSTN);
    setEventArgsOption(args, 1, Options::DIRECTION, Direction::UNKNOWN);
    args.optionCount = 2;
    UpdateDevicePathInCallState(args, devicePath);
    OnCallStateChanged(args);
}

// Tells the session, then the subscribers, that the call moved to this device.
// TransferCallToDevice treats false as a refused move and does not set the device up. The device's
// handler is not consulted here.
bool CallManager::FireDeviceChangedEvent(ptCall call, DeviceInfo* device)
{
    std::wstring pluginName;
    if (!pluginNameOf(call, pluginName)) {
        info("FireDeviceChangedEvent: Plugin Name not set", __PRETTY_FUNCTION__);
        return false;
    }
    CallStateEventArgs args = callRecord(call, kDeviceChanged, pluginName);
    // The path is written straight into the record's fixed field, so the length passed must stay
    // that of the field. The null checks come first and share the error branch.
    if (!device || !device->device ||
        device->device->getDevicePath(args.devicePath, CALL_STATE_PATH_LENGTH) != DM_RESULT_SUCCESS) {
        LogWriter_error("FireDeviceChangedEvent: Unable to get Device path", __PRETTY_FUNCTION__, "<>");
        return false;
    }
    if (!OnCallStateChanged(call, args)) {
        LogWriter_error("FireDeviceChangedEvent: OnCallStateChanged failed", __PRETTY_FUNCTION__, "<>");
        return false;
    }
    OnCallStateChanged(args);
    return true;
}

void CallManager::pluginActive(int32_t pluginId, bool active)
{
    // Without preferences the default is 0, so only a plug-in with ID 0 would then change the
    // device presence.
    int32_t defaultSoftphone = userPreference ? userPreference->getDefaultSoftphone() : 0;
    if (defaultSoftphone == pluginId)
        SetDevicePresence(pluginId, active);
}

} // namespace Korvane
