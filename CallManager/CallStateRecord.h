// Filling CallStateEventArgs records: the texts of call states and lines,
// and the copies that cut names, paths and options to their fields.
#pragma once

#include "CallManager/CallRecords.h"
#include "CallManager/CallStateNames.h"
#include "DeviceManager/DeviceManager/Enumerations.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Korvane {

class CallIDExt;

// The enumeration's name of the state (CallStateNames.h), or "<undefined>="
// and its value as an unsigned number.
std::string CallState2String(eCallState state);

// "LINE_TYPE_PSTN", "LINE_TYPE_VOIP", "LINE_TYPE_MOBILE"; empty for other values.
std::string getLineType(::LineType line);

// A record with origin 4, no options, and the names cut to 127 characters.
CallStateEventArgs makeCallStateEventArgs(int32_t callId, int32_t conferenceId, bool inConference, void* context,
                                          eCallState state, const std::wstring& pluginName,
                                          const std::wstring& contactName);
// The same with the identity read from the call's id and a null context.
CallStateEventArgs makeCallStateEventArgs(const std::shared_ptr<CallIDExt>& callId, eCallState state,
                                          const std::wstring& pluginName, const std::wstring& contactName);

// Writes option `index` (key and value cut to 63 characters); an index of 32
// or more is ignored. The option count is the caller's.
void setEventArgsOption(CallStateEventArgs& args, size_t index, const std::string& key, const std::string& value);

// Replaces the record's device path with at most 255 characters of `path`.
void UpdateDevicePathInCallState(CallStateEventArgs& args, const std::wstring& path);

// Copies at most N - 1 characters and a terminator into a fixed field.
template <size_t N>
void copyToField(wchar_t (&field)[N], const std::wstring& text)
{
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, n);
    field[n] = L'\0';
}
template <size_t N>
void copyToField(char (&field)[N], const std::string& text)
{
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, n);
    field[n] = '\0';
}

} // namespace Korvane
