/*
 * Turns call states and line types into text and fills fixed-size call-state records. One
 * makeCallStateEventArgs overload reads the identity from a call's id and hands it to the other,
 * which builds the record from zeroed memory. Options and a device path can then be written into
 * that record.
 */
#include "CallManager/CallStateRecord.h"

#include "CallManager/Call.h"

#include <cstring>

namespace Korvane {

std::string CallState2String(eCallState state)
{
    // Device notices are left out, so 27 gives "<undefined>=27" here where CallStateName gives
    // "DOCKED".
    const char* text = findCallStateName(state, false);
    return text ? text : undefinedStateName(state);
}

std::string getLineType(::LineType line)
{
    switch (line) {
    case LINE_TYPE_PSTN:
        return LineType::PSTN;
    case LINE_TYPE_VOIP:
        return LineType::VOIP;
    case LINE_TYPE_MOBILE:
        return LineType::MOBILE;
    }
    return std::string();
}

CallStateEventArgs makeCallStateEventArgs(int32_t callId, int32_t conferenceId, bool inConference, void* context,
                                          eCallState state, const std::wstring& pluginName,
                                          const std::wstring& contactName)
{
    CallStateEventArgs args;
    // Zeroes what is not set below, such as the options and the device path; this works only while
    // the record stays plain data.
    std::memset(&args, 0, sizeof args);
    args.callState = state;
    args.origin = 4;
    args.optionCount = 0;
    args.callIdInfo.callId = callId;
    args.callIdInfo.conferenceId = conferenceId;
    args.callIdInfo.inConference = inConference;
    args.callIdInfo.context = context;
    copyToField(args.pluginName, pluginName);
    copyToField(args.contactName, contactName);
    return args;
}

CallStateEventArgs makeCallStateEventArgs(const std::shared_ptr<CallIDExt>& callId, eCallState state,
                                          const std::wstring& pluginName, const std::wstring& contactName)
{
    return makeCallStateEventArgs(callId->getID(), callId->getConferenceID(), callId->getInConference(), nullptr,
                                  state, pluginName, contactName);
}

void setEventArgsOption(CallStateEventArgs& args, size_t index, const std::string& key, const std::string& value)
{
    if (index >= static_cast<size_t>(CALL_STATE_MAX_OPTIONS))
        return;
    copyToField(args.options[index].key, key);
    copyToField(args.options[index].value, value);
}

void UpdateDevicePathInCallState(CallStateEventArgs& args, const std::wstring& path)
{
    // The copy stops at its terminator, so without this a shorter path would leave the tail of a
    // longer one behind it.
    std::memset(args.devicePath, 0, sizeof args.devicePath);
    copyToField(args.devicePath, path);
}

} // namespace Korvane
