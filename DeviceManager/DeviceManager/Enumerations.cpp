/*
 * Turns device-manager enumeration values into readable text and checks raw integers before they
 * become enumerators. Each ToString function hands its value to one lookup helper, together with
 * the table for its enumeration and a fallback text for values the table lacks. The IntToEnum
 * overloads go the other way through a second helper, which compares the integer with a fixed
 * maximum and never consults the tables. A table and the maximum for the same enumeration are
 * therefore separate facts, and adding an enumerator means looking at both. Nothing here keeps
 * mutable state, so the calls need no order.
 */
#include "DeviceManager/DeviceManager/Enumerations.h"

#include <cstddef>

namespace {

// One row of a lookup table. The value is a signed 32-bit integer so that one row type serves
// every enumeration here, including the one with a row for -1. The text points at a string
// literal, so rows own nothing and the tables can be constexpr.
struct EnumText {
    int32_t value;
    const char* text;
};

// The table is taken by reference to array, so its length N is deduced and a new row needs no
// count updated elsewhere. The enumerations convert implicitly to the int32_t parameter; a scoped
// enumeration would need a cast at the call. The result is a fresh string owned by the caller. The
// fallback must not be null, because it is turned into a std::string.
template <size_t N>
std::string textOf(const EnumText (&table)[N], int32_t value, const char* fallback)
{
    // A linear scan compares values and does not index by them, so tables may have gaps, start
    // above 0 or hold negative values. With duplicate values the first row would win.
    for (const auto& entry : table)
        if (entry.value == value)
            return entry.text;
    // An unlisted value is not an error for the caller: it gets the fallback text, with the number
    // itself left out.
    return fallback;
}

// Negative values are refused by comparing as unsigned.
template <typename E>
bool storeIfAtMost(int value, unsigned maximum, E& out)
{
    // With a maximum of 6, the value 6 passes and 7 is refused; -1 becomes 4294967295 as unsigned
    // and is refused by the same comparison. The test accepts everything from 0 to the maximum, so
    // it suits only enumerations without gaps in that range.
    if (static_cast<unsigned>(value) > maximum)
        return false;
    // Written only after the check, so on a false return the caller's variable keeps its earlier
    // value.
    out = static_cast<E>(value);
    return true;
}

// The two waiting states sit at 5 and 6, apart from their matching on states 1 and 3, so a test
// for "on" cannot be a simple range.
constexpr EnumText kAudioState[] = {
    {0, "AUDIO_STATE_UNKNOWN = 0"},
    {1, "AUDIO_STATE_MONOON = 1"},
    {2, "AUDIO_STATE_MONOOFF = 2"},
    {3, "AUDIO_STATE_STEREOON = 3"},
    {4, "AUDIO_STATE_STEREOOFF = 4"},
    {5, "AUDIO_STATE_MONOONWAIT = 5"},
    {6, "AUDIO_STATE_STEREOONWAIT = 6"},
};

// The values are bit flags, but the lookup matches whole values. Only the combinations with their
// own row have a text: 0x5 is 0x1 | 0x4, and 0xD is 0x1 | 0x4 | 0x8. Another mix such as 0x9 (0x1
// | 0x8) gets the fallback, so a new combination needs a new row.
constexpr EnumText kRegistrationType[] = {
    {0x1, "REGISTRATION_SIGNON = 0x1"},
    {0x2, "REGISTRATION_SIGNOFF = 0x2"},
    {0x4, "REGISTRATION_EXCLUSIVE = 0x4"},
    {0x5, "REGISTRATION_EXSIGN = 0x1 (SignOn) | 0x4 (Exclusive)"},
    {0x8, "REGISTRATION_CALLMANAGER = 0x8"},
    {0xD, "REGISTRATION_EXSIGNCM = 0x1 (SignOn) | 0x4 (Exclusive) | 0x8 (Callmanager)"},
    {0x10, "REGISTRATION_ATTACH = 0x10"},
    {0x20, "REGISTRATION_DETACH = 0x20"},
    {0x40, "REGISTRATION_DETACH_SIGNOFF = 0x40"},
};

// Starts at 1, so a zero-initialised value gets the fallback text and not the first row.
constexpr EnumText kVersionType[] = {
    {1, "VERSION_TYPE_USB = 1"},
    {2, "VERSION_TYPE_BASE = 2"},
    {3, "VERSION_TYPE_REMOTE = 3"},
    {4, "VERSION_TYPE_BLUETOOTH = 4"},
    {5, "VERSION_TYPE_TUNING = 5"},
};

constexpr EnumText kFeatureType[] = {
    {1, "FEATURE_TYPE_ANTI_STARTLE = 1"},
    {2, "FEATURE_TYPE_G616  = 2"},
    {3, "FEATURE_TYPE_AUDIO_LIMITING = 3"},
    {4, "FEATURE_TYPE_DFU = 4"},
    {5, "FEATURE_TYPE_AUTO_ANSWER= 5"},
    {6, "FEATURE_TYPE_CORDED = 6"},
    {7, "FEATURE_TYPE_BATTERY_LEVEL = 7"},
    {8, "FEATURE_TYPE_HEADSET_CONFERENCE_MODE= 8"},
    {9, "FEATURE_TYPE_DONGLE = 9"},
    {10, "FEATURE_TYPE_MAKE_CALL = 10"},
    {11, "FEATURE_TYPE_WEARABLE = 11"},
    {12, "FEATURE_TYPE_TWA_PERIOD = 12"},
    {13, "FEATURE_TYPE_MULTIPLE_INTERFACE_SUPPORT = 13"},
    {14, "FEATURE_TYPE_BT_DFU = 14"},
    {15, "FEATURE_TYPE_BT_HEADSET = 15"},
    {16, "FEATURE_TYPE_PERIPHERAL_DEVICE = 16"},
    {17, "FEATURE_TYPE_OC_MUTE_LOCAL = 17"},
    {18, "FEATURE_TYPE_DISPLAY_DEVICE = 18"},
};

// Not interchangeable with the codes of kBTBatteryStatus, although the names look alike: 1 is low
// here but critical there, and 4 is full here but high there.
constexpr EnumText kBatteryLevel[] = {
    {0, "BATTERY_LEVEL_EMPTY = 0"},
    {1, "BATTERY_LEVEL_LOW = 1"},
    {2, "BATTERY_LEVEL_MEDIUM = 2"},
    {3, "BATTERY_LEVEL_HIGH = 3"},
    {4, "BATTERY_LEVEL_FULL = 4"},
};

// Two blocks, 0 to 11 and 0x80 to 0x8B, where each ROM row is the plain row's value with bit 0x80
// added: 8 is BOSKEL_480 and 0x88 is BOSKEL_480ROM. Values from 12 to 0x7F get the fallback. A
// value taken from a byte must be widened as unsigned: 0x80 sign-extended would be -128 and match
// no row.
constexpr EnumText kHeadsetType[] = {
    {0, "HEADSET_TYPE_UNKNOWN = 0"},
    {1, "HEADSET_TYPE_YANDO_428 = 1"},
    {2, "HEADSET_TYPE_TAVIK_428 = 2"},
    {3, "HEADSET_TYPE_WRENNA_480_MONOAURAL = 3"},
    {4, "HEADSET_TYPE_WRENNA_480_BINAURAL = 4"},
    {5, "HEADSET_TYPE_YANDO_480 = 5"},
    {6, "HEADSET_TYPE_TAVIK_480 = 6"},
    {7, "HEADSET_TYPE_UNKNOWN_480 = 7"},
    {8, "HEADSET_TYPE_BOSKEL_480 = 8"},
    {9, "HEADSET_TYPE_BOSKEL_LITE = 9"},
    {10, "HEADSET_TYPE_BOSKEL_4804MM = 10"},
    {11, "HEADSET_TYPE_BOSKEL_LITE_4MM = 11"},
    {0x80, "HEADSET_TYPE_UNKNOWN_428ROM = 0x80"},
    {0x81, "HEADSET_TYPE_YANDO_428ROM = 0x81"},
    {0x82, "HEADSET_TYPE_TAVIK_428ROM = 0x82"},
    {0x83, "HEADSET_TYPE_WRENNA_MONOAURAL_480ROM = 0x83"},
    {0x84, "HEADSET_TYPE_WRENNA_BINAURAL_480ROM = 0x84"},
    {0x85, "HEADSET_TYPE_YANDO_480ROM = 0x85"},
    {0x86, "HEADSET_TYPE_TAVIK_480ROM = 0x86"},
    {0x87, "HEADSET_TYPE_UNKNOWN_480ROM = 0x87"},
    {0x88, "HEADSET_TYPE_BOSKEL_480ROM = 0x88"},
    {0x89, "HEADSET_TYPE_BOSKEL_LITE_480ROM = 0x89"},
    {0x8A, "HEADSET_TYPE_BOSKEL_4MM480ROM = 0x8A"},
    {0x8B, "HEADSET_TYPE_BOSKEL_LITE_4MM480ROM = 0x8B"},
};

// The codes do not run in order of progress: failed (3) and lost (5) are greater than established
// (2), so a comparison such as "at least 2" does not mean that the link is up.
constexpr EnumText kAudioLinkState[] = {
    {0, "AUDIO_LINK_STATE_IDLE = 0"},
    {1, "AUDIO_LINK_STATE_PENDING = 1"},
    {2, "AUDIO_LINK_STATE_ESTABLISHED = 2"},
    {3, "AUDIO_LINK_STATE_FAILED = 3"},
    {4, "AUDIO_LINK_STATE_RELEASE_PENDING = 4"},
    {5, "AUDIO_LINK_STATE_LOST = 5"},
};

// Zero is a real location here, the headset, not an unknown marker, so a zero-initialised value
// reads as a valid answer.
constexpr EnumText kAudioLocation[] = {
    {0, "AUDIO_LOCATION_HEADSET = 0"},
    {1, "AUDIO_LOCATION_HANDSET = 1"},
};

// These codes differ from those in kHeadsetStateChange for the same conditions: in range is 1 here
// and 8 there, docked is 3 here and 10 there. Passing a raw number to the wrong function gives a
// plausible but false text.
constexpr EnumText kHeadsetState[] = {
    {0, "HEADSET_STATE_UNKNOWN = 0"},
    {1, "HEADSET_STATE_IN_RANGE = 1"},
    {2, "HEADSET_STATE_OUT_OF_RANGE = 2"},
    {3, "HEADSET_STATE_DOCKED = 3"},
    {4, "HEADSET_STATE_UNDOCKED = 4"},
    {5, "HEADSET_STATE_IN_CONFERENCE = 5"},
    {6, "HEADSET_STATE_DON = 6"},
    {7, "HEADSET_STATE_DOFF = 7"},
    {8, "HEADSET_STATE_BTRF_POWER_MODE = 8"},
    {9, "HEADSET_STATE_DOCKED_CHARGING = 9"},
    {10, "HEADSET_STATE_PRODUCT_NAME = 10"},
    {11, "HEADSET_STATE_BATTERY_INFO = 11"},
    {12, "HEADSET_STATE_SERIAL_NUMBER = 12"},
    {13, "HEADSET_STATE_PROXIMITY = 13"},
};

constexpr EnumText kLineType[] = {
    {0, "LINE_TYPE_PSTN = 0"},
    {1, "LINE_TYPE_VOIP = 1"},
    {2, "LINE_TYPE_MOBILE = 2"},
};

constexpr EnumText kSerNumDevType[] = {
    {1, "DEVICE_TYPE_BASE = 1"},
    {2, "DEVICE_TYPE_HEADSET = 2"},
};

// Adds a critical step below low and an unknown at 0, which shifts the levels by one against
// kBatteryLevel: low is 2 here and 1 there.
constexpr EnumText kBTBatteryStatus[] = {
    {0, "BT_BATTERY_STATUS_UNKNOWN = 0"},
    {1, "BT_BATTERY_STATUS_CRITICAL = 1"},
    {2, "BT_BATTERY_STATUS_LOW = 2"},
    {3, "BT_BATTERY_STATUS_MEDIUM = 3"},
    {4, "BT_BATTERY_STATUS_HIGH = 4"},
    {5, "BT_BATTERY_STATUS_FULL = 5"},
    {6, "BT_BATTERY_STATUS_NOT_BATTERY_POWERED = 6"},
};

// Code 6 means not battery powered, as it does in kBTBatteryStatus; the other codes are unrelated
// between the two tables.
constexpr EnumText kBTChargingStatus[] = {
    {0, "BT_CHARGING_STATUS_UNKNOWN = 0"},
    {1, "BT_CHARGING_STATUS_NOT_CONNECTED = 1"},
    {2, "BT_CHARGING_STATUS_CONNECTED_NOT_CHARGING = 2"},
    {3, "BT_CHARGING_STATUS_CONNECTED_AND_TRICKLE_CHARGING = 3"},
    {4, "BT_CHARGING_STATUS_CONNECTED_AND_FAST_CHARGING = 4"},
    {5, "BT_CHARGING_STATUS_CONNECTED_AND_CHARGE_ERROR = 5"},
    {6, "BT_CHARGING_STATUS_NOT_BATTERY_POWERED = 6"},
};

// The number in the name is one more than the value: value 0 is TYPE_1 and value 2 is TYPE_3.
constexpr EnumText kEDeviceRingTone[] = {
    {0, "DEVICE_RING_TONE_TYPE_1 = 0"},
    {1, "DEVICE_RING_TONE_TYPE_2 = 1"},
    {2, "DEVICE_RING_TONE_TYPE_3 = 2"},
};

constexpr EnumText kAudioBandwidth[] = {
    {0, "AUDIO_BANDWIDTH_UNKNOWN = 0"},
    {1, "AUDIO_BANDWIDTH_NARROW_BAND = 1"},
    {2, "AUDIO_BANDWIDTH_WIDE_BAND = 2"},
};

constexpr EnumText kVolumeLevel[] = {
    {0, "VOLUME_LEVEL_OFF = 0"},
    {1, "VOLUME_LEVEL_LOW = 1"},
    {2, "VOLUME_LEVEL_STANDARD = 2"},
};

// A scale centred on 3, no boost. Below it the bass boost grows as the value falls, so 0 is
// maximum bass; above it the treble boost grows as the value rises, so 6 is maximum treble.
constexpr EnumText kToneLevel[] = {
    {0, "TONE_LEVEL_MAX_BASS = 0"},
    {1, "TONE_LEVEL_MID_BASS = 1"},
    {2, "TONE_LEVEL_MIN_BASS = 2"},
    {3, "TONE_LEVEL_NO_BOOST = 3"},
    {4, "TONE_LEVEL_MIN_TREBLE = 4"},
    {5, "TONE_LEVEL_MID_TREBLE = 5"},
    {6, "TONE_LEVEL_MAX_TREBLE = 6"},
};

constexpr EnumText kActiveCallRing[] = {
    {0, "ACTIVE_CALL_RING_IGNORE = 0"},
    {1, "ACTIVE_CALL_RING_RING_ONCE = 1"},
    {2, "ACTIVE_CALL_RING_RING_CONTINUOUS = 2"},
};

// A greater value is not a higher limit: 1 names eighty-five and 2 names eighty.
constexpr EnumText kAudioLimit[] = {
    {0, "AUDIO_LIMIT_OFF = 0"},
    {1, "AUDIO_LIMIT_EIGHTY_FIVE = 1"},
    {2, "AUDIO_LIMIT_EIGHTY = 2"},
};

constexpr EnumText kPowerLevel[] = {
    {0, "POWER_LEVEL_FIXED_LOW = 0"},
    {1, "POWER_LEVEL_ADAPTIVE_MEDIUM = 1"},
    {2, "POWER_LEVEL_ADAPTIVE_HIGH = 2"},
};

// From 1 upward the hours in the name are twice the value, so 3 is six hours; 0 is unknown, not a
// period of no length.
constexpr EnumText kTWAPeriod[] = {
    {0, "TWA_PERIOD_UNKNOWN = 0"},
    {1, "TWA_PERIOD_TWO_HOURS = 1"},
    {2, "TWA_PERIOD_FOUR_HOURS = 2"},
    {3, "TWA_PERIOD_SIX_HOURS = 3"},
    {4, "TWA_PERIOD_EIGHT_HOURS = 4"},
};

// These texts carry no number, unlike those of most tables here. The digit keys run in order from
// 20, so digit d has the value 20 + d (7 is 27), followed by star at 30 and pound at 31.
constexpr EnumText kHeadsetButton[] = {
    {0, "HEADSET_BUTTON_UNKNOWN"},
    {1, "HEADSET_BUTTON_VOLUME_UP"},
    {2, "HEADSET_BUTTON_VOLUME_DOWN"},
    {3, "HEADSET_BUTTON_VOLUME_UP_HELD"},
    {4, "HEADSET_BUTTON_VOLUME_DOWN_HELD"},
    {5, "HEADSET_BUTTON_MUTE"},
    {6, "HEADSET_BUTTON_MUTE_HELD"},
    {7, "HEADSET_BUTTON_TALK"},
    {8, "HEADSET_BUTTON_AUDIO"},
    {9, "HEADSET_BUTTON_PLAY"},
    {10, "HEADSET_BUTTON_PAUSE"},
    {11, "HEADSET_BUTTON_NEXT"},
    {12, "HEADSET_BUTTON_PREVIOUS"},
    {13, "HEADSET_BUTTON_FAST_FORWARD"},
    {14, "HEADSET_BUTTON_REWIND"},
    {15, "HEADSET_BUTTON_STOP"},
    {16, "HEADSET_BUTTON_FLASH"},
    {17, "HEADSET_BUTTON_SMART"},
    {18, "HEADSET_BUTTON_OFF_HOOK"},
    {19, "HEADSET_BUTTON_ON_HOOK"},
    {20, "HEADSET_BUTTON_KEY_0"},
    {21, "HEADSET_BUTTON_KEY_1"},
    {22, "HEADSET_BUTTON_KEY_2"},
    {23, "HEADSET_BUTTON_KEY_3"},
    {24, "HEADSET_BUTTON_KEY_4"},
    {25, "HEADSET_BUTTON_KEY_5"},
    {26, "HEADSET_BUTTON_KEY_6"},
    {27, "HEADSET_BUTTON_KEY_7"},
    {28, "HEADSET_BUTTON_KEY_8"},
    {29, "HEADSET_BUTTON_KEY_9"},
    {30, "HEADSET_BUTTON_KEY_STAR"},
    {31, "HEADSET_BUTTON_KEY_POUND"},
    {32, "HEADSET_BUTTON_SPEAKER"},
    {33, "HEADSET_BUTTON_REJECT"},
};

// Values 1 to 4 name the same mono and stereo changes as in kAudioState, but the tables part at 5,
// which is mute on here and a mono wait there.
constexpr EnumText kHeadsetStateChange[] = {
    {0, "HS_STATE_UNKNOWN = 0"},
    {1, "HS_STATE_MONO_ON = 1"},
    {2, "HS_STATE_MONO_OFF = 2"},
    {3, "HS_STATE_STEREO_ON = 3"},
    {4, "HS_STATE_STEREO_OFF = 4"},
    {5, "HS_STATE_MUTE_ON = 5"},
    {6, "HS_STATE_MUTE_OFF = 6"},
    {7, "HS_STATE_BATTERY_LEVEL = 7"},
    {8, "HS_STATE_IN_RANGE = 8"},
    {9, "HS_STATE_OUT_OF_RANGE = 9"},
    {10, "HS_STATE_DOCKED = 10"},
    {11, "HS_STATE_UNDOCKED = 11"},
    {12, "HS_STATE_IN_CONFERENCE = 12"},
    {13, "HS_STATE_DON = 13"},
    {14, "HS_STATE_DOFF = 14"},
    {15, "HS_STATE_SERIAL_NUMBER = 15"},
    {16, "HS_STATE_NEAR = 16"},
    {17, "HS_STATE_FAR = 17"},
    {18, "HS_STATE_DOCKED_CHARGING = 18"},
    {19, "HS_STATE_PROXIMITY_UNKNOWN = 19"},
    {20, "HS_STATE_PROXIMITY_ENABLED = 20"},
    {21, "HS_STATE_PROXIMITY_DISABLED = 21"},
    {22, "HS_STATE_CHANGE_PRODUCT_NAME = 22"},
};

// The held codes 4 to 6 are the single-button codes 1 to 3 plus 3, but the rule stops there:
// mobile talk is 10 and its held form is 11. Combinations of two buttons have codes of their own
// and are not flags.
constexpr EnumText kBaseButton[] = {
    {0, "BASE_BUTTON_UNKNOWN = 0"},
    {1, "BASE_BUTTON_PSTN_TALK = 1"},
    {2, "BASE_BUTTON_VOIP_TALK = 2"},
    {3, "BASE_BUTTON_SUBSCRIBE = 3"},
    {4, "BASE_BUTTON_PSTN_TALK_HELD = 4"},
    {5, "BASE_BUTTON_VOIP_TALK_HELD = 5"},
    {6, "BASE_BUTTON_SUBSCRIBE_HELD = 6"},
    {7, "BASE_BUTTON_PSTN_TALK_AND_SUBSCRIBE_HELD = 7"},
    {8, "BASE_BUTTON_PSTN_TALK_AND_VOIP_TALK_HELD = 8"},
    {9, "BASE_BUTTON_MAKE_CALL = 9"},
    {10, "BASE_BUTTON_MOBILE_TALK = 10"},
    {11, "BASE_BUTTON_MOBILE_TALK_HELD = 11"},
    {12, "BASE_BUTTON_PSTN_TALK_AND_MOBILE_TALK_HELD = 12"},
    {13, "BASE_BUTTON_VOID_TALK_AND_MOBILE_TALK_HELD = 13"},
    {14, "BASE_BUTTON_DIAL_PAD = 14"},
    {15, "BASE_BUTTON_MAKE_CALL_FROM_CALL_LOG = 15"},
};

// Not a yes/no value: 0 and 1 both say that there is no usable setting, and disabled is 2, so a
// test for non-zero does not mean enabled.
constexpr EnumText kSensorControl[] = {
    {0, "SENSOR_CONTROL_HEADSET_NOT_CONNECTED = 0"},
    {1, "SENSOR_CONTROL_UNDEFINED = 1"},
    {2, "SENSOR_CONTROL_DISABLED = 2"},
    {3, "SENSOR_CONTROL_ENABLED = 3"},
};

constexpr EnumText kBaseStateChange[] = {
    {0, "BASE_STATE_CHANGE_UNKNOWN = 0"},
    {1, "BASE_STATE_CHANGE_PSTN_LINK_ESTABLISHED = 1"},
    {2, "BASE_STATE_CHANGE_PSTN_LINK_DOWN = 2"},
    {3, "BASE_STATE_CHANGE_VOIP_LINK_ESTABLISHED = 3"},
    {4, "BASE_STATE_CHANGE_VOIP_LINK_DOWN = 4"},
    {5, "BASE_STATE_CHANGE_AUDIO_MIXER = 5"},
    {6, "BASE_STATE_CHANGE_RF_LINK_WIDE_BAND = 6"},
    {7, "BASE_STATE_CHANGE_RF_LINK_NARROW_BAND = 7"},
    {8, "BASE_STATE_CHANGE_MOBILE_LINK_ESTABLISHED = 8"},
    {9, "BASE_STATE_CHANGE_MOBILE_LINK_DOWN = 9"},
    {10, "BASE_STATE_CHANGE_INTERFACE_STATE_CHANGED = 10"},
    {11, "BASE_STATE_CHANGE_AUDIO_LOCATION_CHANGED = 11"},
    {12, "BASE_STATE_CHANGE_SERIAL_NUMBER = 12"},
};

// Unknown is -1 because 0 is a real event, the end of a mobile call. The signed row value lets -1
// match its own row, while an unlisted value such as 8 gets the fallback. The range check in
// storeIfAtMost would refuse -1.
constexpr EnumText kATDStateChange[] = {
    {-1, "ATD_STATE_CHANGE_UNKNOWN = -1"},
    {0, "ATD_STATE_CHANGE_MOBILE_CALL_ENDED = 0"},
    {1, "ATD_STATE_CHANGE_MOBILE_INCOMING = 1"},
    {2, "ATD_STATE_CHANGE_MOBILE_OUTGOING = 2"},
    {3, "ATD_STATE_CHANGE_MOBILE_ON_CALL = 3"},
    {4, "ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_ON = 4"},
    {5, "ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_OFF = 5"},
    {6, "ATD_STATE_CHANGE_DESKPHONE_HEADSET = 6"},
    {7, "ATD_STATE_CHANGE_MOBILE_CALLER_ID = 7"},
};

// Success is 0, so a result used directly as a condition is true on failure.
constexpr EnumText kDMResult[] = {
    {0, "DM_RESULT_SUCCESS"},
    {1, "DM_RESULT_FAIL"},
    {2, "DM_RESULT_BUFFER_TOO_SMALL"},
    {3, "DM_RESULT_ILLEGAL_ARGUMENT"},
    {4, "DM_RESULT_NOT_FOUND"},
    {5, "DM_RESULT_NOT_SUPPORTED"},
};

// Codes 1 to 3 agree with the mobile events in kATDStateChange, but caller ID is 4 here and 7
// there, and 0 is an idle state here, not the event of a call ending.
constexpr EnumText kMobileCallState[] = {
    {0, "MOBILE_CALL_STATE_IDLE"},
    {1, "MOBILE_CALL_STATE_INCOMING"},
    {2, "MOBILE_CALL_STATE_OUTGOING"},
    {3, "MOBILE_CALL_STATE_ONCALL"},
    {4, "MOBILE_CALL_STATE_CALLER_ID"},
};

constexpr EnumText kVolumeControlOrientation[] = {
    {1, "VOLUME_CONTROL_ORIENTATION_RIGHT = 0"},
    {2, "VOLUME_CONTROL_ORIENTATION_LEFT = 1"},
};

} // namespace

std::string AudioStateToString(AudioState value)
{
    return textOf(kAudioState, value, "Invalid value!");
}

std::string RegistrationTypeToString(RegistrationType value)
{
    return textOf(kRegistrationType, value, "Invalid value!");
}

std::string VersionTypeToString(VersionType value)
{
    return textOf(kVersionType, value, "Invalid value!");
}

std::string FeatureTypeToString(FeatureType value)
{
    return textOf(kFeatureType, value, "Invalid value!");
}

std::string BatteryLevelToString(BatteryLevel value)
{
    return textOf(kBatteryLevel, value, "Invalid value!");
}

std::string HeadsetTypeToString(HeadsetType value)
{
    return textOf(kHeadsetType, value, "Invalid value!");
}

std::string AudioLinkStateToString(AudioLinkState value)
{
    return textOf(kAudioLinkState, value, "Invalid value!");
}

std::string AudioLocationToString(AudioLocation value)
{
    return textOf(kAudioLocation, value, "Invalid value!");
}

std::string HeadsetStateToString(HeadsetState value)
{
    return textOf(kHeadsetState, value, "Invalid value!");
}

// Takes a LineType, despite the name, and so describes the kind of line and not the state of an
// audio link, which AudioLinkStateToString covers.
std::string LinkTypeToString(LineType value)
{
    return textOf(kLineType, value, "Invalid value!");
}

// Covers only the base and headset selectors of SerNumDevType; 0 has no row and gives the
// fallback.
std::string DeviceTypeToString(SerNumDevType value)
{
    return textOf(kSerNumDevType, value, "Invalid value!");
}

std::string BTBatteryStatusToString(BTBatteryStatus value)
{
    return textOf(kBTBatteryStatus, value, "Invalid value!");
}

std::string BTChargingStatusToString(BTChargingStatus value)
{
    return textOf(kBTChargingStatus, value, "Invalid value!");
}

std::string RingToneToString(eDeviceRingTone value)
{
    return textOf(kEDeviceRingTone, value, "Invalid value!");
}

std::string AudioBandwidthToString(AudioBandwidth value)
{
    return textOf(kAudioBandwidth, value, "Invalid value!");
}

std::string VolumeLevelToString(VolumeLevel value)
{
    return textOf(kVolumeLevel, value, "Invalid value!");
}

std::string ToneLevelToString(ToneLevel value)
{
    return textOf(kToneLevel, value, "Invalid value!");
}

std::string ActiveCallRingToString(ActiveCallRing value)
{
    return textOf(kActiveCallRing, value, "Invalid value!");
}

std::string AudioLimitToString(AudioLimit value)
{
    return textOf(kAudioLimit, value, "Invalid value!");
}

std::string PowerLevelToString(PowerLevel value)
{
    return textOf(kPowerLevel, value, "Invalid value!");
}

std::string TWAPeriodToString(TWAPeriod value)
{
    return textOf(kTWAPeriod, value, "Invalid value!");
}

// From here some functions pass a fallback of their own, so the text of an unlisted value shows
// which kind of value was being described.
std::string HeadsetButtonToString(HeadsetButton value)
{
    return textOf(kHeadsetButton, value, "Invalid Headset button value");
}

std::string HeadsetStateChangeToString(HeadsetStateChange value)
{
    return textOf(kHeadsetStateChange, value, "HS_STATE ?????");
}

std::string BaseButtonToString(BaseButton value)
{
    return textOf(kBaseButton, value, "BASE_BUTTON ????");
}

std::string SensorControlToString(SensorControl value)
{
    return textOf(kSensorControl, value, "Invalid value!");
}

std::string BaseStateChangeToString(BaseStateChange value)
{
    return textOf(kBaseStateChange, value, "BASE_STATE ????");
}

std::string ATDStateChangeToString(ATDStateChange value)
{
    return textOf(kATDStateChange, value, "ATDT_STATE_ ????");
}

// Success is a row too, so this may be called on any result without testing it first; "ERROR"
// stands only for codes outside 0 to 5.
std::string ErrorToString(DMResult value)
{
    return textOf(kDMResult, value, "ERROR");
}

std::string MobileCallStateToString(MobileCallState value)
{
    return textOf(kMobileCallState, value, "Unknown Mobile call state");
}

std::string VolumeControlOrientationToString(VolumeControlOrientation value)
{
    return textOf(kVolumeControlOrientation, value, "Unknown Volume Control Orientation");
}

// The type of the second argument picks the overload and with it the maximum, so the caller
// declares a variable of the wanted enumeration first. The literal is the greatest value accepted,
// not a count: 6 admits seven audio states. It must be raised by hand when an enumerator is added
// at the end, or the new value is refused.
bool IntToEnum(int value, AudioState& out) { return storeIfAtMost(value, 6, out); }
bool IntToEnum(int value, AudioLimit& out) { return storeIfAtMost(value, 2, out); }
bool IntToEnum(int value, AudioLinkState& out) { return storeIfAtMost(value, 5, out); }
bool IntToEnum(int value, eDeviceRingTone& out) { return storeIfAtMost(value, 3, out); }
bool IntToEnum(int value, VolumeLevel& out) { return storeIfAtMost(value, 2, out); }
bool IntToEnum(int value, ActiveCallRing& out) { return storeIfAtMost(value, 2, out); }
bool IntToEnum(int value, ToneLevel& out) { return storeIfAtMost(value, 6, out); }
bool IntToEnum(int value, PowerLevel& out) { return storeIfAtMost(value, 2, out); }
bool IntToEnum(int value, AudioBandwidth& out) { return storeIfAtMost(value, 2, out); }
bool IntToEnum(int value, TWAPeriod& out) { return storeIfAtMost(value, 4, out); }
bool IntToEnum(int value, BatteryLevel& out) { return storeIfAtMost(value, 4, out); }
// Accepts just 0 and 1. This type and the three that follow have no text table here, so the
// maximum is the only statement of their range in this code.
bool IntToEnum(int value, HTopSelectorType& out) { return storeIfAtMost(value, 1, out); }
bool IntToEnum(int value, MuteAlertMode& out) { return storeIfAtMost(value, 2, out); }
bool IntToEnum(int value, MuteAlertParameter& out) { return storeIfAtMost(value, 2, out); }
bool IntToEnum(int value, VoiceSilenceDetectionMode& out) { return storeIfAtMost(value, 2, out); }
// Overloads exist only for some of the enumerations with a text table. One with gaps, such as
// HeadsetType, could not use this check, since a maximum of 0x8B would also admit 12 to 0x7F.
bool IntToEnum(int value, LineType& out) { return storeIfAtMost(value, 2, out); }
