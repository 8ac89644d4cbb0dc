// The names of the states in the call manager's reports, for hosts and
// plug-ins. Header only: a plug-in reads them without linking the runtime.
//
// CallState2String (CallStateRecord.h), which the runtime's log lines use,
// gives the enumeration's names and "<undefined>=" with the value for every
// other state; CallStateName also names the device notices the call manager
// reports under values the enumeration leaves out.
#pragma once

#include "CallManager/CallRecords.h"

#include <cstdint>
#include <string>

namespace Korvane {

// Device notices the call manager sends as call states without a name of
// their own.
inline constexpr eCallState kIdleTalkLinkUp = static_cast<eCallState>(26);
inline constexpr eCallState kDocked = static_cast<eCallState>(27);
inline constexpr eCallState kUndockedAnswer = static_cast<eCallState>(28);
// A talk press with no call, and (with the call's identity) a call that went
// to another device.
inline constexpr eCallState kIdleTalk = static_cast<eCallState>(32);
inline constexpr eCallState kDeviceChanged = kIdleTalk;
inline constexpr eCallState kArrived = static_cast<eCallState>(33);

struct CallStateNameEntry {
    eCallState state;
    const char* text;
    bool notice; // a device notice the enumeration has no name for
};

inline constexpr CallStateNameEntry kCallStateNames[] = {
    {UNKNOWN, "UNKNOWN", false},
    {ACCEPT_CALL, "ACCEPT_CALL", false},
    {TERMINATE_CALL, "TERMINATE_CALL", false},
    {HOLD_CALL, "HOLD_CALL", false},
    {RESUME_CALL, "RESUME_CALL", false},
    {FLASH, "FLASH", false},
    {CALL_IN_PROGRESS, "CALL_IN_PROGRESS", false},
    {CALL_RINGING, "CALL_RINGING", false},
    {CALL_ENDED, "CALL_ENDED", false},
    {TRANSFER_TO_HEADSET, "TRANSFER_TO_HEADSET", false},
    {TRANSFER_TO_SPEAKER, "TRANSFER_TO_SPEAKER", false},
    {MUTEON, "MUTEON", false},
    {MUTEOFF, "MUTEOFF", false},
    {MOBILE_CALL_RINGING, "MOBILE_CALL_RINGING", false},
    {MOBILE_CALL_IN_PROGRESS, "MOBILE_CALL_IN_PROGRESS", false},
    {MOBILE_CALL_ENDED, "MOBILE_CALL_ENDED", false},
    {DON, "DON", false},
    {DOFF, "DOFF", false},
    {CALL_IDLE, "CALL_IDLE", false},
    {PLAY, "PLAY", false},
    {PAUSE, "PAUSE", false},
    {STOP, "STOP", false},
    {DTMF_KEY, "DTMF_KEY", false},
    {REJECT_CALL, "REJECT_CALL", false},
    {ANSWERED_AND_ENDED, "ANSWERED_AND_ENDED", false},
    {UNANSWERED_AND_ENDED, "UNANSWERED_AND_ENDED", false},
    {kIdleTalkLinkUp, "IDLE_TALK_LINK_UP", true},
    {kDocked, "DOCKED", true},
    {kUndockedAnswer, "UNDOCKED_ANSWER", true},
    {kIdleTalk, "IDLE_TALK_OR_DEVICE_CHANGED", true},
    {kArrived, "DEVICE_ARRIVED", true},
};

// The state's entry in the table above (the notices only when asked for);
// null when it has none.
constexpr const char* findCallStateName(eCallState state, bool notices)
{
    for (const CallStateNameEntry& entry : kCallStateNames)
        if (entry.state == state && (notices || !entry.notice))
            return entry.text;
    return nullptr;
}

// "<undefined>=" and the value as an unsigned number.
inline std::string undefinedStateName(int32_t value)
{
    return "<undefined>=" + std::to_string(static_cast<uint32_t>(value));
}

// The enumeration's name or the device notice's; "<undefined>=" and the
// value as an unsigned number for any other value.
inline std::string CallStateName(eCallState state)
{
    const char* text = findCallStateName(state, true);
    return text ? text : undefinedStateName(state);
}

// DEVICE_STATE_PRIMARY or DEVICE_STATE_NOT_PRIMARY (DeviceStateEventArgs);
// "<undefined>=" and the value for any other.
inline std::string DeviceStateName(int32_t state)
{
    switch (state) {
    case DEVICE_STATE_PRIMARY:
        return "DEVICE_STATE_PRIMARY";
    case DEVICE_STATE_NOT_PRIMARY:
        return "DEVICE_STATE_NOT_PRIMARY";
    }
    return undefinedStateName(state);
}

} // namespace Korvane
