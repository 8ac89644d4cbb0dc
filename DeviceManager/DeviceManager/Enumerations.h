// The public enumerations of the device side, their texts for logs and
// displays, and the range-checked conversions from numbers read off a device.
//
// Every enumeration is a 32-bit integer type; values other than those named
// have no meaning. The text functions are pure and never fail: a value without
// a text of its own gives the function's fallback text.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"

#include <cstdint>
#include <string>

// States are numbered by kind, not by activity: the two waiting states, 5 and 6, come after both
// off states. Test for named states instead of comparing with < or >. Values 1 to 4 match
// HS_STATE_MONO_ON to HS_STATE_STEREO_OFF, but 5 is a wait here and HS_STATE_MUTE_ON there.
enum AudioState : int32_t {
    AUDIO_STATE_UNKNOWN = 0,
    AUDIO_STATE_MONOON = 1,
    AUDIO_STATE_MONOOFF = 2,
    AUDIO_STATE_STEREOON = 3,
    AUDIO_STATE_STEREOOFF = 4,
    AUDIO_STATE_MONOONWAIT = 5,
    AUDIO_STATE_STEREOONWAIT = 6,
};
// The argument is taken by value and the text comes back as an owned string, so it may be kept
// after the call. The fixed int32_t underlying type lets a variable hold a number without an
// enumerator, which is the case the fallback text covers.
std::string AudioStateToString(AudioState value);

// Bit flags; 0x5 and 0xD are the two combinations with names of their own.
enum RegistrationType : int32_t {
    REGISTRATION_SIGNON = 0x1,
    REGISTRATION_SIGNOFF = 0x2,
    REGISTRATION_EXCLUSIVE = 0x4,
    // Equals REGISTRATION_SIGNON | REGISTRATION_EXCLUSIVE, that is 0x1 | 0x4.
    REGISTRATION_EXSIGN = 0x5,
    REGISTRATION_CALLMANAGER = 0x8,
    // Equals REGISTRATION_EXSIGN | REGISTRATION_CALLMANAGER, that is 0x5 | 0x8. Testing it for one
    // flag needs a mask, since 0xD == REGISTRATION_SIGNON is false while 0xD & 0x1 is not zero.
    REGISTRATION_EXSIGNCM = 0xD,
    REGISTRATION_ATTACH = 0x10,
    REGISTRATION_DETACH = 0x20,
    REGISTRATION_DETACH_SIGNOFF = 0x40,
};
// Combining flags with | yields a plain integer, because the enumeration is unscoped, so the
// result must be cast back to RegistrationType before it is passed here.
std::string RegistrationTypeToString(RegistrationType value);

// Numbering starts at 1, so a zero-initialised VersionType matches no enumerator.
enum VersionType : int32_t {
    VERSION_TYPE_USB = 1,
    VERSION_TYPE_BASE = 2,
    VERSION_TYPE_REMOTE = 3,
    VERSION_TYPE_BLUETOOTH = 4,
    VERSION_TYPE_TUNING = 5,
};
std::string VersionTypeToString(VersionType value);

// These are ordinals, not bit flags as in RegistrationType: 3 is audio limiting, not a union of 1
// and 2. A set of features therefore needs a container or a shift by the value. Zero is not a
// feature.
enum FeatureType : int32_t {
    FEATURE_TYPE_ANTI_STARTLE = 1,
    FEATURE_TYPE_G616 = 2,
    FEATURE_TYPE_AUDIO_LIMITING = 3,
    FEATURE_TYPE_DFU = 4,
    FEATURE_TYPE_AUTO_ANSWER = 5,
    FEATURE_TYPE_CORDED = 6,
    FEATURE_TYPE_BATTERY_LEVEL = 7,
    FEATURE_TYPE_HEADSET_CONFERENCE_MODE = 8,
    FEATURE_TYPE_DONGLE = 9,
    FEATURE_TYPE_MAKE_CALL = 10,
    FEATURE_TYPE_WEARABLE = 11,
    FEATURE_TYPE_TWA_PERIOD = 12,
    FEATURE_TYPE_MULTIPLE_INTERFACE_SUPPORT = 13,
    FEATURE_TYPE_BT_DFU = 14,
    FEATURE_TYPE_BT_HEADSET = 15,
    FEATURE_TYPE_PERIPHERAL_DEVICE = 16,
    FEATURE_TYPE_OC_MUTE_LOCAL = 17,
    FEATURE_TYPE_DISPLAY_DEVICE = 18,
};
std::string FeatureTypeToString(FeatureType value);

// Ordered from empty to full, so levels can be compared by size. Zero is a real reading here, not
// an unknown one, so a zero-initialised variable already says empty.
enum BatteryLevel : int32_t {
    BATTERY_LEVEL_EMPTY = 0,
    BATTERY_LEVEL_LOW = 1,
    BATTERY_LEVEL_MEDIUM = 2,
    BATTERY_LEVEL_HIGH = 3,
    BATTERY_LEVEL_FULL = 4,
};
std::string BatteryLevelToString(BatteryLevel value);

// Headset kinds 0 to 11 and the same kinds in their ROM variants 0x80 to 0x8B.
enum HeadsetType : int32_t {
    HEADSET_TYPE_UNKNOWN = 0,
    HEADSET_TYPE_YANDO_428 = 1,
    HEADSET_TYPE_TAVIK_428 = 2,
    HEADSET_TYPE_WRENNA_480_MONOAURAL = 3,
    HEADSET_TYPE_WRENNA_480_BINAURAL = 4,
    HEADSET_TYPE_YANDO_480 = 5,
    HEADSET_TYPE_TAVIK_480 = 6,
    HEADSET_TYPE_UNKNOWN_480 = 7,
    HEADSET_TYPE_BOSKEL_480 = 8,
    HEADSET_TYPE_BOSKEL_LITE = 9,
    HEADSET_TYPE_BOSKEL_4804MM = 10,
    HEADSET_TYPE_BOSKEL_LITE_4MM = 11,
    // From here on each value is the earlier kind with bit 0x80 set: 0x83 & 0x7F is 3, the
    // monoaural 480. A new kind needs the same low bits in both halves to keep that relation.
    HEADSET_TYPE_UNKNOWN_428ROM = 0x80,
    HEADSET_TYPE_YANDO_428ROM = 0x81,
    HEADSET_TYPE_TAVIK_428ROM = 0x82,
    HEADSET_TYPE_WRENNA_MONOAURAL_480ROM = 0x83,
    HEADSET_TYPE_WRENNA_BINAURAL_480ROM = 0x84,
    HEADSET_TYPE_YANDO_480ROM = 0x85,
    HEADSET_TYPE_TAVIK_480ROM = 0x86,
    HEADSET_TYPE_UNKNOWN_480ROM = 0x87,
    HEADSET_TYPE_BOSKEL_480ROM = 0x88,
    HEADSET_TYPE_BOSKEL_LITE_480ROM = 0x89,
    HEADSET_TYPE_BOSKEL_4MM480ROM = 0x8A,
    HEADSET_TYPE_BOSKEL_LITE_4MM480ROM = 0x8B,
};
std::string HeadsetTypeToString(HeadsetType value);

// The numbers do not rank the link: failed, release pending and lost are all greater than
// established. Check for AUDIO_LINK_STATE_ESTABLISHED by equality, since >= 2 would also take in a
// lost link.
enum AudioLinkState : int32_t {
    AUDIO_LINK_STATE_IDLE = 0,
    AUDIO_LINK_STATE_PENDING = 1,
    AUDIO_LINK_STATE_ESTABLISHED = 2,
    AUDIO_LINK_STATE_FAILED = 3,
    AUDIO_LINK_STATE_RELEASE_PENDING = 4,
    AUDIO_LINK_STATE_LOST = 5,
};
std::string AudioLinkStateToString(AudioLinkState value);

// Has no unknown value; zero already means the headset.
enum AudioLocation : int32_t {
    AUDIO_LOCATION_HEADSET = 0,
    AUDIO_LOCATION_HANDSET = 1,
};
std::string AudioLocationToString(AudioLocation value);

// Values 1 to 7 are those of HeadsetStateChange less 7: docked is 3 here and 10 there. The
// relation ends at 8, where 8 + 7 gives HS_STATE_SERIAL_NUMBER, so converting between the two
// needs a mapping by name and not arithmetic.
enum HeadsetState : int32_t {
    HEADSET_STATE_UNKNOWN = 0,
    HEADSET_STATE_IN_RANGE = 1,
    HEADSET_STATE_OUT_OF_RANGE = 2,
    HEADSET_STATE_DOCKED = 3,
    HEADSET_STATE_UNDOCKED = 4,
    HEADSET_STATE_IN_CONFERENCE = 5,
    HEADSET_STATE_DON = 6,
    HEADSET_STATE_DOFF = 7,
    HEADSET_STATE_BTRF_POWER_MODE = 8,
    HEADSET_STATE_DOCKED_CHARGING = 9,
    HEADSET_STATE_PRODUCT_NAME = 10,
    HEADSET_STATE_BATTERY_INFO = 11,
    HEADSET_STATE_SERIAL_NUMBER = 12,
    HEADSET_STATE_PROXIMITY = 13,
};
std::string HeadsetStateToString(HeadsetState value);

// Zero is the PSTN line, so a zero-initialised LineType cannot be told from a deliberate choice of
// PSTN.
enum LineType : int32_t {
    LINE_TYPE_PSTN = 0,
    LINE_TYPE_VOIP = 1,
    LINE_TYPE_MOBILE = 2,
};
// The parameter is a LineType although the function name says link.
std::string LinkTypeToString(LineType value);

// Starts at 1, which leaves zero without a name.
enum SerNumDevType : int32_t {
    DEVICE_TYPE_BASE = 1,
    DEVICE_TYPE_HEADSET = 2,
};
std::string DeviceTypeToString(SerNumDevType value);

// The scale is shifted against BatteryLevel: low is 2 here and 1 there, full is 5 here and 4
// there, and zero is unknown instead of empty. A cast from one to the other would report the wrong
// level. Value 6 is not a charge level, so exclude it before comparing by size.
enum BTBatteryStatus : int32_t {
    BT_BATTERY_STATUS_UNKNOWN = 0,
    BT_BATTERY_STATUS_CRITICAL = 1,
    BT_BATTERY_STATUS_LOW = 2,
    BT_BATTERY_STATUS_MEDIUM = 3,
    BT_BATTERY_STATUS_HIGH = 4,
    BT_BATTERY_STATUS_FULL = 5,
    BT_BATTERY_STATUS_NOT_BATTERY_POWERED = 6,
};
std::string BTBatteryStatusToString(BTBatteryStatus value);

// Values 2 to 5 are the connected ones, but only 3 and 4 are charging: 2 is connected without
// charging and 5 is a charge error. A test for charging must name both states.
enum BTChargingStatus : int32_t {
    BT_CHARGING_STATUS_UNKNOWN = 0,
    BT_CHARGING_STATUS_NOT_CONNECTED = 1,
    BT_CHARGING_STATUS_CONNECTED_NOT_CHARGING = 2,
    BT_CHARGING_STATUS_CONNECTED_AND_TRICKLE_CHARGING = 3,
    BT_CHARGING_STATUS_CONNECTED_AND_FAST_CHARGING = 4,
    BT_CHARGING_STATUS_CONNECTED_AND_CHARGE_ERROR = 5,
    BT_CHARGING_STATUS_NOT_BATTERY_POWERED = 6,
};
std::string BTChargingStatusToString(BTChargingStatus value);

// Also holds 3 (no ring tone), which has no text.
enum eDeviceRingTone : int32_t {
    DEVICE_RING_TONE_TYPE_1 = 0,
    DEVICE_RING_TONE_TYPE_2 = 1,
    DEVICE_RING_TONE_TYPE_3 = 2,
};
std::string RingToneToString(eDeviceRingTone value);

// Narrow comes before wide here, while BaseStateChange numbers the wide-band link 6 and the
// narrow-band link 7, so the one cannot be derived from the other by an offset.
enum AudioBandwidth : int32_t {
    AUDIO_BANDWIDTH_UNKNOWN = 0,
    AUDIO_BANDWIDTH_NARROW_BAND = 1,
    AUDIO_BANDWIDTH_WIDE_BAND = 2,
};
std::string AudioBandwidthToString(AudioBandwidth value);

enum VolumeLevel : int32_t {
    VOLUME_LEVEL_OFF = 0,
    VOLUME_LEVEL_LOW = 1,
    VOLUME_LEVEL_STANDARD = 2,
};
std::string VolumeLevelToString(VolumeLevel value);

// One scale with its neutral point in the middle: bass boost weakens from 0 to 2, 3 is no boost,
// and treble boost grows from 4 to 6. A zero-initialised value therefore means maximum bass, not a
// flat tone.
enum ToneLevel : int32_t {
    TONE_LEVEL_MAX_BASS = 0,
    TONE_LEVEL_MID_BASS = 1,
    TONE_LEVEL_MIN_BASS = 2,
    TONE_LEVEL_NO_BOOST = 3,
    TONE_LEVEL_MIN_TREBLE = 4,
    TONE_LEVEL_MID_TREBLE = 5,
    TONE_LEVEL_MAX_TREBLE = 6,
};
std::string ToneLevelToString(ToneLevel value);

enum ActiveCallRing : int32_t {
    ACTIVE_CALL_RING_IGNORE = 0,
    ACTIVE_CALL_RING_RING_ONCE = 1,
    ACTIVE_CALL_RING_RING_CONTINUOUS = 2,
};
std::string ActiveCallRingToString(ActiveCallRing value);

// The numbers are selectors and not the limits in the names, and they run downwards: 1 selects
// eighty-five and 2 selects eighty.
enum AudioLimit : int32_t {
    AUDIO_LIMIT_OFF = 0,
    AUDIO_LIMIT_EIGHTY_FIVE = 1,
    AUDIO_LIMIT_EIGHTY = 2,
};
std::string AudioLimitToString(AudioLimit value);

enum PowerLevel : int32_t {
    POWER_LEVEL_FIXED_LOW = 0,
    POWER_LEVEL_ADAPTIVE_MEDIUM = 1,
    POWER_LEVEL_ADAPTIVE_HIGH = 2,
};
std::string PowerLevelToString(PowerLevel value);

// For the named periods the hours are twice the value: 3 stands for six hours. Zero is unknown,
// not a period of no length.
enum TWAPeriod : int32_t {
    TWA_PERIOD_UNKNOWN = 0,
    TWA_PERIOD_TWO_HOURS = 1,
    TWA_PERIOD_FOUR_HOURS = 2,
    TWA_PERIOD_SIX_HOURS = 3,
    TWA_PERIOD_EIGHT_HOURS = 4,
};
std::string TWAPeriodToString(TWAPeriod value);

enum HeadsetButton : int32_t {
    HEADSET_BUTTON_UNKNOWN = 0,
    HEADSET_BUTTON_VOLUME_UP = 1,
    HEADSET_BUTTON_VOLUME_DOWN = 2,
    HEADSET_BUTTON_VOLUME_UP_HELD = 3,
    HEADSET_BUTTON_VOLUME_DOWN_HELD = 4,
    HEADSET_BUTTON_MUTE = 5,
    HEADSET_BUTTON_MUTE_HELD = 6,
    HEADSET_BUTTON_TALK = 7,
    HEADSET_BUTTON_AUDIO = 8,
    HEADSET_BUTTON_PLAY = 9,
    HEADSET_BUTTON_PAUSE = 10,
    HEADSET_BUTTON_NEXT = 11,
    HEADSET_BUTTON_PREVIOUS = 12,
    HEADSET_BUTTON_FAST_FORWARD = 13,
    HEADSET_BUTTON_REWIND = 14,
    HEADSET_BUTTON_STOP = 15,
    HEADSET_BUTTON_FLASH = 16,
    HEADSET_BUTTON_SMART = 17,
    HEADSET_BUTTON_OFF_HOOK = 18,
    HEADSET_BUTTON_ON_HOOK = 19,
    // The digit keys are contiguous, so the digit is the value less HEADSET_BUTTON_KEY_0: 27 - 20
    // gives 7. Star and pound follow at 30 and 31 and must be excluded before that subtraction.
    HEADSET_BUTTON_KEY_0 = 20,
    HEADSET_BUTTON_KEY_1 = 21,
    HEADSET_BUTTON_KEY_2 = 22,
    HEADSET_BUTTON_KEY_3 = 23,
    HEADSET_BUTTON_KEY_4 = 24,
    HEADSET_BUTTON_KEY_5 = 25,
    HEADSET_BUTTON_KEY_6 = 26,
    HEADSET_BUTTON_KEY_7 = 27,
    HEADSET_BUTTON_KEY_8 = 28,
    HEADSET_BUTTON_KEY_9 = 29,
    HEADSET_BUTTON_KEY_STAR = 30,
    HEADSET_BUTTON_KEY_POUND = 31,
    HEADSET_BUTTON_SPEAKER = 32,
    HEADSET_BUTTON_REJECT = 33,
};
std::string HeadsetButtonToString(HeadsetButton value);

// Mixes audio, mute, battery, range and docking events in one numbering, so a value tells what
// changed and not the whole state of the headset.
enum HeadsetStateChange : int32_t {
    HS_STATE_UNKNOWN = 0,
    HS_STATE_MONO_ON = 1,
    HS_STATE_MONO_OFF = 2,
    HS_STATE_STEREO_ON = 3,
    HS_STATE_STEREO_OFF = 4,
    HS_STATE_MUTE_ON = 5,
    HS_STATE_MUTE_OFF = 6,
    HS_STATE_BATTERY_LEVEL = 7,
    HS_STATE_IN_RANGE = 8,
    HS_STATE_OUT_OF_RANGE = 9,
    HS_STATE_DOCKED = 10,
    HS_STATE_UNDOCKED = 11,
    HS_STATE_IN_CONFERENCE = 12,
    HS_STATE_DON = 13,
    HS_STATE_DOFF = 14,
    HS_STATE_SERIAL_NUMBER = 15,
    HS_STATE_NEAR = 16,
    HS_STATE_FAR = 17,
    HS_STATE_DOCKED_CHARGING = 18,
    HS_STATE_PROXIMITY_UNKNOWN = 19,
    HS_STATE_PROXIMITY_ENABLED = 20,
    HS_STATE_PROXIMITY_DISABLED = 21,
    HS_STATE_CHANGE_PRODUCT_NAME = 22,
};
std::string HeadsetStateChangeToString(HeadsetStateChange value);

enum BaseButton : int32_t {
    BASE_BUTTON_UNKNOWN = 0,
    BASE_BUTTON_PSTN_TALK = 1,
    BASE_BUTTON_VOIP_TALK = 2,
    BASE_BUTTON_SUBSCRIBE = 3,
    // Held variants 4 to 6 are the plain buttons 1 to 3 plus 3. The mobile button breaks the
    // pattern, with 10 plain and 11 held.
    BASE_BUTTON_PSTN_TALK_HELD = 4,
    BASE_BUTTON_VOIP_TALK_HELD = 5,
    BASE_BUTTON_SUBSCRIBE_HELD = 6,
    BASE_BUTTON_PSTN_TALK_AND_SUBSCRIBE_HELD = 7,
    BASE_BUTTON_PSTN_TALK_AND_VOIP_TALK_HELD = 8,
    BASE_BUTTON_MAKE_CALL = 9,
    BASE_BUTTON_MOBILE_TALK = 10,
    BASE_BUTTON_MOBILE_TALK_HELD = 11,
    BASE_BUTTON_PSTN_TALK_AND_MOBILE_TALK_HELD = 12,
    BASE_BUTTON_VOID_TALK_AND_MOBILE_TALK_HELD = 13,
    BASE_BUTTON_DIAL_PAD = 14,
    BASE_BUTTON_MAKE_CALL_FROM_CALL_LOG = 15,
};
std::string BaseButtonToString(BaseButton value);

// Not usable as a truth value: disabled is 2 and thus nonzero. Compare with
// SENSOR_CONTROL_ENABLED.
enum SensorControl : int32_t {
    SENSOR_CONTROL_HEADSET_NOT_CONNECTED = 0,
    SENSOR_CONTROL_UNDEFINED = 1,
    SENSOR_CONTROL_DISABLED = 2,
    SENSOR_CONTROL_ENABLED = 3,
};
std::string SensorControlToString(SensorControl value);

// 16 and 17 have no text of their own.
enum BaseStateChange : int32_t {
    BASE_STATE_CHANGE_UNKNOWN = 0,
    BASE_STATE_CHANGE_PSTN_LINK_ESTABLISHED = 1,
    BASE_STATE_CHANGE_PSTN_LINK_DOWN = 2,
    BASE_STATE_CHANGE_VOIP_LINK_ESTABLISHED = 3,
    BASE_STATE_CHANGE_VOIP_LINK_DOWN = 4,
    BASE_STATE_CHANGE_AUDIO_MIXER = 5,
    BASE_STATE_CHANGE_RF_LINK_WIDE_BAND = 6,
    BASE_STATE_CHANGE_RF_LINK_NARROW_BAND = 7,
    BASE_STATE_CHANGE_MOBILE_LINK_ESTABLISHED = 8,
    BASE_STATE_CHANGE_MOBILE_LINK_DOWN = 9,
    BASE_STATE_CHANGE_INTERFACE_STATE_CHANGED = 10,
    BASE_STATE_CHANGE_AUDIO_LOCATION_CHANGED = 11,
    BASE_STATE_CHANGE_SERIAL_NUMBER = 12,
    // The numbering jumps from 12 to 16, so a range check from 0 to 17 would let through 13, 14
    // and 15, which have no enumerator.
    BASE_STATE_CHANGE_MOBILE_CONNECTED = 16,
    BASE_STATE_CHANGE_MOBILE_DISCONNECTED = 17,
};
std::string BaseStateChangeToString(BaseStateChange value);

// Signed: -1 means no ATD state.
enum ATDStateChange : int32_t {
    ATD_STATE_CHANGE_UNKNOWN = -1,
    ATD_STATE_CHANGE_MOBILE_CALL_ENDED = 0,
    ATD_STATE_CHANGE_MOBILE_INCOMING = 1,
    ATD_STATE_CHANGE_MOBILE_OUTGOING = 2,
    ATD_STATE_CHANGE_MOBILE_ON_CALL = 3,
    ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_ON = 4,
    ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_OFF = 5,
    ATD_STATE_CHANGE_DESKPHONE_HEADSET = 6,
    ATD_STATE_CHANGE_MOBILE_CALLER_ID = 7,
};
std::string ATDStateChangeToString(ATDStateChange value);

// DMResult has its own header.
std::string ErrorToString(DMResult value);

// Values 0 to 3 agree with the mobile events of ATDStateChange, from ended or idle to on call.
// Caller id does not: it is 4 here and 7 there, and 4 there is a PSTN ring.
enum MobileCallState : int32_t {
    MOBILE_CALL_STATE_IDLE = 0,
    MOBILE_CALL_STATE_INCOMING = 1,
    MOBILE_CALL_STATE_OUTGOING = 2,
    MOBILE_CALL_STATE_ONCALL = 3,
    MOBILE_CALL_STATE_CALLER_ID = 4,
};
std::string MobileCallStateToString(MobileCallState value);

// The texts of 1 and 2 carry the numbers 0 and 1.
enum VolumeControlOrientation : int32_t {
    VOLUME_CONTROL_ORIENTATION_UNKNOWN = 0,
    VOLUME_CONTROL_ORIENTATION_RIGHT = 1,
    VOLUME_CONTROL_ORIENTATION_LEFT = 2,
};
// A number read in a log text is one less than the enumerator: left, value 2, shows 1.
std::string VolumeControlOrientationToString(VolumeControlOrientation value);
// Enumerations without a text function.
enum HTopSelectorType : int32_t {
    HTOP_SELECTOR_TYPE_NEW = 0,
    HTOP_SELECTOR_TYPE_LEGACY = 1,
};
enum MuteAlertMode : int32_t {
    MUTE_ALERT_MODE_OFF = 0,
    MUTE_ALERT_MODE_TIMED = 1,
    MUTE_ALERT_MODE_VOICE_ACTIVATED = 2,
};
// Values 0 to 2.
enum MuteAlertParameter : int32_t {};
// Values 0 to 2.
enum VoiceSilenceDetectionMode : int32_t {};

// Each stores `value` in `out` and returns true when 0 <= value <= the largest
// value the enumeration accepts; otherwise returns false and leaves `out`.
bool IntToEnum(int value, AudioState& out);
// The overload is chosen by the type of `out`, which must be a variable of exactly that
// enumeration because a non-const reference does not bind to an int.
bool IntToEnum(int value, AudioLimit& out);
bool IntToEnum(int value, AudioLinkState& out);
bool IntToEnum(int value, eDeviceRingTone& out);
bool IntToEnum(int value, VolumeLevel& out);
bool IntToEnum(int value, ActiveCallRing& out);
bool IntToEnum(int value, ToneLevel& out);
bool IntToEnum(int value, PowerLevel& out);
bool IntToEnum(int value, AudioBandwidth& out);
bool IntToEnum(int value, TWAPeriod& out);
bool IntToEnum(int value, BatteryLevel& out);
bool IntToEnum(int value, HTopSelectorType& out);
bool IntToEnum(int value, MuteAlertMode& out);
bool IntToEnum(int value, MuteAlertParameter& out);
bool IntToEnum(int value, VoiceSilenceDetectionMode& out);
bool IntToEnum(int value, LineType& out);

// Whether IntToEnum accepts the value for its enumeration: a setter refuses
// the others before it touches the device.
template <class E>
bool IsEnumValue(E value)
{
    // Scratch target that only selects the overload; its content is discarded. An enumeration
    // without an IntToEnum overload, such as HeadsetType, is rejected when the template is
    // instantiated.
    E checked{};
    // The cast back to int lets a number forced into the enumeration be checked: -1 is below the
    // range and gives false.
    return IntToEnum(static_cast<int>(value), checked);
}
