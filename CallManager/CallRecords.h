// The records and codes that softphone plug-ins share with the runtime.
// Plug-ins are built separately against this header, so the layouts, widths
// and values below never change; the static_asserts pin them.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(wchar_t) == 4, "the call records carry 32-bit wide characters");

enum eCallState : int32_t {
    UNKNOWN = 0,
    ACCEPT_CALL = 1,
    TERMINATE_CALL = 2,
    HOLD_CALL = 3,
    RESUME_CALL = 4,
    FLASH = 5,
    CALL_IN_PROGRESS = 6,
    CALL_RINGING = 7,
    CALL_ENDED = 8,
    TRANSFER_TO_HEADSET = 9,
    TRANSFER_TO_SPEAKER = 10,
    MUTEON = 11,
    MUTEOFF = 12,
    MOBILE_CALL_RINGING = 13,
    MOBILE_CALL_IN_PROGRESS = 14,
    MOBILE_CALL_ENDED = 15,
    DON = 16,
    DOFF = 17,
    CALL_IDLE = 18,
    PLAY = 19,
    PAUSE = 20,
    STOP = 21,
    DTMF_KEY = 22,
    REJECT_CALL = 23,
    ANSWERED_AND_ENDED = 30,
    UNANSWERED_AND_ENDED = 31,
};

enum CMResult : int32_t {
    CM_RESULT_SUCCESS = 0,
    CM_RESULT_FAIL = 1,
    CM_RESULT_INVALID_ARGUMENT = 2,
    CM_RESULT_CALL_ACTIVE = 3,
    CM_RESULT_NO_DEVICE = 4,
    CM_RESULT_REFUSED = 5,
    CM_RESULT_ROUTE_NOT_SUPPORTED = 6,
    CM_RESULT_NOT_SUPPORTED = 7,
};

// 0: the call's audio goes to the headset; 1: it stays on the computer.
enum eAudioRoute : int32_t {
    AUDIO_ROUTE_HEADSET = 0,
    AUDIO_ROUTE_PC = 1,
};

// A plug-in's ring-tone choice; accepted and not interpreted.
enum RingTone : int32_t {
    RING_TONE_DEFAULT = 0,
};
typedef RingTone eRingTone;

// The kind of a queued device event.
enum CMDeviceEventType : int32_t {
    CM_DEVICE_EVENT_EXIT = 0,
    CM_DEVICE_EVENT_TALK = 1,
    CM_DEVICE_EVENT_BUTTON = 2,
    CM_DEVICE_EVENT_HEADSET_STATE = 3,
    CM_DEVICE_EVENT_BASE_BUTTON = 4,
    CM_DEVICE_EVENT_BASE_STATE = 5,
    CM_DEVICE_EVENT_ATD_STATE = 6,
    CM_DEVICE_EVENT_UNUSED = 7,
    CM_DEVICE_EVENT_PLAY = 8,
    CM_DEVICE_EVENT_PAUSE = 9,
    CM_DEVICE_EVENT_STOP = 10,
    CM_DEVICE_EVENT_REJECT = 11,
    CM_DEVICE_EVENT_ARRIVED = 12,
};
typedef CMDeviceEventType eCMDeviceEventType;

inline constexpr int CALL_STATE_MAX_OPTIONS = 32;
inline constexpr int CALL_STATE_OPTION_TEXT = 64;
inline constexpr int CALL_STATE_NAME_LENGTH = 128;
inline constexpr int CALL_STATE_PATH_LENGTH = 256;
inline constexpr int DEVICE_STATE_PATH_LENGTH = 128;

struct CallStateOption {
    char key[CALL_STATE_OPTION_TEXT];
    char value[CALL_STATE_OPTION_TEXT];
};

struct CallIdInfo {
    int32_t callId;        // -1 for notices without a call
    int32_t conferenceId;  // 0 when none
    bool inConference;
    void* context;         // always null from the runtime
};

// One call event. Texts are terminated within their fields.
struct CallStateEventArgs {
    eCallState callState;
    int32_t origin;
    int32_t optionCount;   // valid entries of options, 0 to 32
    CallStateOption options[CALL_STATE_MAX_OPTIONS];
    CallIdInfo callIdInfo;
    wchar_t pluginName[CALL_STATE_NAME_LENGTH];
    wchar_t contactName[CALL_STATE_NAME_LENGTH];
    wchar_t devicePath[CALL_STATE_PATH_LENGTH];
    double duration;       // seconds, for the events of an ended call
};

// The states of DeviceStateEventArgs.
inline constexpr int32_t DEVICE_STATE_PRIMARY = 1;     // the device became the primary device
inline constexpr int32_t DEVICE_STATE_NOT_PRIMARY = 2; // it stopped being primary

// state: DEVICE_STATE_PRIMARY or DEVICE_STATE_NOT_PRIMARY.
struct DeviceStateEventArgs {
    int32_t state;
    wchar_t devicePath[DEVICE_STATE_PATH_LENGTH];
};

static_assert(sizeof(CallStateOption) == 128);
static_assert(offsetof(CallStateEventArgs, options) == 12);
static_assert(offsetof(CallStateEventArgs, callIdInfo) == 4112);
static_assert(offsetof(CallStateEventArgs, callIdInfo) + offsetof(CallIdInfo, context) == 4128);
static_assert(offsetof(CallStateEventArgs, pluginName) == 4136);
static_assert(offsetof(CallStateEventArgs, contactName) == 4648);
static_assert(offsetof(CallStateEventArgs, devicePath) == 5160);
static_assert(offsetof(CallStateEventArgs, duration) == 6184);
static_assert(sizeof(CallStateEventArgs) == 6192);
static_assert(offsetof(DeviceStateEventArgs, devicePath) == 4);
static_assert(sizeof(DeviceStateEventArgs) == 516);

namespace Korvane {

// Option keys of CallStateEventArgs.
namespace Options {
inline constexpr const char* DTMF_KEY = "DTMFKey";
inline constexpr const char* CONTACT_PHONE = "ContactPhone";
inline constexpr const char* CONTACT_NAME = "ContactName";
inline constexpr const char* CONTACT_FRIENDLY_NAME = "ContactFriendlyName";
inline constexpr const char* LINETYPE = "LineType";
inline constexpr const char* DIRECTION = "Direction";
inline constexpr const char* ANSWERED_IN_SOFTPHONE = "AnsweredInSoftphone";
inline constexpr const char* PLUGIN_ID = "PluginId";
inline constexpr const char* SESSION_GUID = "SessionGUID";
} // namespace Options

// Values of the "Direction" option.
namespace Direction {
inline constexpr const char* UNKNOWN = "Unknown";
inline constexpr const char* INBOUND = "Inbound";
inline constexpr const char* OUTBOUND = "Outbound";
} // namespace Direction

// Values of the "LineType" option. Inside Korvane this hides the device-side
// enumeration: write ::LineType there.
namespace LineType {
inline constexpr const char* PSTN = "LINE_TYPE_PSTN";
inline constexpr const char* VOIP = "LINE_TYPE_VOIP";
inline constexpr const char* MOBILE = "LINE_TYPE_MOBILE";
} // namespace LineType

} // namespace Korvane
