// The records and enumerations of the display-device interface (32-bit
// enumerations; each travels to the device as one byte, its low 8 bits).
#pragma once

#include <cstddef>
#include <cstdint>

// Identifies a softphone session; opaque, travels as it lies in memory.
struct DM_GUID {
    uint8_t bytes[16];
};

struct DM_DateTime {
    uint16_t year;
    uint8_t month; // 1 to 12
    uint8_t day;
    uint8_t hour; // 0 to 23
    uint8_t minute;
    uint8_t second;
};

// Numbers one softphone (1 to 16).
enum DDSoftphoneID : int32_t {};

// The values sent are 0, 1 and 6.
enum DDPresence : int32_t {};

enum DDCallState : int32_t {
    DD_CALL_STATE_OTHER = 0,
    DD_CALL_STATE_IDLE = 1,
    DD_CALL_STATE_RINGING = 2,
    DD_CALL_STATE_CONNECTED = 4,
    DD_CALL_STATE_HELD = 5,
};

// One call as the display sees it; decoded from the device's messages.
struct DisplayDeviceCallData {
    DM_GUID sessionId;
    int32_t callId;
    uint32_t callState;   // DDCallState; 0 in name messages
    uint32_t softphoneID; // DDSoftphoneID; 0 in name messages
    wchar_t callerId[128];
    wchar_t friendlyName[128];
};

inline constexpr uint32_t MOC_DISPLAY_MAX_CALLS = 4;

struct MOCDisplayEventArgs {
    uint32_t dataType;  // 1 call states, 2 caller name, 3 friendly name
    uint32_t callCount; // entries of calls in use, 0 to 4
    DisplayDeviceCallData calls[MOC_DISPLAY_MAX_CALLS];
};

// Read by host applications built apart from the library: pinned.
static_assert(sizeof(DisplayDeviceCallData) == 1052);
static_assert(offsetof(DisplayDeviceCallData, sessionId) == 0);
static_assert(offsetof(DisplayDeviceCallData, callId) == 16);
static_assert(offsetof(DisplayDeviceCallData, callState) == 20);
static_assert(offsetof(DisplayDeviceCallData, softphoneID) == 24);
static_assert(offsetof(DisplayDeviceCallData, callerId) == 28);
static_assert(offsetof(DisplayDeviceCallData, friendlyName) == 540);
static_assert(sizeof(MOCDisplayEventArgs) == 4216);
static_assert(offsetof(MOCDisplayEventArgs, dataType) == 0);
static_assert(offsetof(MOCDisplayEventArgs, callCount) == 4);
static_assert(offsetof(MOCDisplayEventArgs, calls) == 8);
