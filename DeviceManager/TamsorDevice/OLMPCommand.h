// The texts of the headset's text protocol, written into its HID pipe
// without a terminating zero: five comma-separated fields, "ODP", "01", a
// group, an item number and a value ("Q" or "0Q" asks for the item). An
// answer repeats the first four fields and carries the value in the fifth.
#pragma once

#include <string_view>

namespace OLMPCommand {

inline constexpr std::string_view HeadsetName = "ODP,01,1000,006,Q";
inline constexpr std::string_view BatteryLife = "ODP,01,1000,022,Q";
inline constexpr std::string_view GetCallState = "ODP,01,1100,031,Q";
inline constexpr std::string_view EndCall = "ODP,01,1100,031,0";
inline constexpr std::string_view AnswerCall = "ODP,01,1100,031,4";
inline constexpr std::string_view MakeCall = "ODP,01,1100,031,2";
inline constexpr std::string_view AudioStatus = "ODP,01,1100,010,Q";
inline constexpr std::string_view OLMPEnable = "ODP,01,0000,002,1";
inline constexpr std::string_view OLMPDisable = "ODP,01,0000,002,0";
inline constexpr std::string_view ProximityEnable = "ODP,01,1000,066,01";
inline constexpr std::string_view ProximityDisable = "ODP,01,1000,066,00";
inline constexpr std::string_view ProximityRequest = "ODP,01,1000,062,0Q";
// Not sent: what a headset answers for a command it does not know.
inline constexpr std::string_view CommandNotSupported = "CMD NOT SUPPORTED";

} // namespace OLMPCommand
