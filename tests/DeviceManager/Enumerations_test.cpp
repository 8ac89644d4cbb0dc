/*
 * Pins the exact texts of the enumeration conversions and the ranges that IntToEnum accepts. The
 * text functions take different enum types, so a table wraps each one in a call on a plain int and
 * lists its named values with its fallback; one test walks that table for the named values and the
 * values around them. A second test repeats surprising cases, many with the enum constants
 * themselves. The last walks a table of ranges, through a template that gives each conversion a
 * common signature. A new text needs a row, since unlisted neighbours are expected to give the
 * fallback.
 */
#include "DeviceManager/DeviceManager/Enumerations.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One named value and the text it must give, compared in full, so a missing space or a wrong digit
// fails the test.
struct Text {
    // An int and not an enum, because one row type serves every function, and because it can hold
    // -1 as well as values such as 0x8B.
    int value;
    const char* text;
};

// All that the walk needs to know about one conversion function; a value absent from texts is
// expected to give fallback.
struct TextFunction {
    const char* name;
    // Casts the int to the function's own enum type first, which lets the test pass numbers that
    // have no enumerator.
    std::function<std::string(int)> toString;
    // Differs between functions: many answer "Invalid value!", while ErrorToString gives "ERROR"
    // and some have a text of their own with question marks.
    const char* fallback;
    std::vector<Text> texts;
};

// Every text, as the public interface promises it, typos and odd spacing included.
const std::vector<TextFunction>& textFunctions()
{
    // Built once, on the first call. Rows follow the values and not the bits: 0x5 has a row of its
    // own for 0x1 with 0x4, and so has 0xD for 0x1 with 0x4 and 0x8, while 0x3 has none. The
    // headset types form two runs, 0 to 11 and 0x80 to 0x8B. In the last entry the printed number
    // is one below the value, so 1 gives a text ending in 0; that is expected and must not be
    // aligned with the other entries.
    static const std::vector<TextFunction> all = {
        {"AudioStateToString", [](int v) { return AudioStateToString(static_cast<AudioState>(v)); }, "Invalid value!", {
            {0, "AUDIO_STATE_UNKNOWN = 0"},
            {1, "AUDIO_STATE_MONOON = 1"},
            {2, "AUDIO_STATE_MONOOFF = 2"},
            {3, "AUDIO_STATE_STEREOON = 3"},
            {4, "AUDIO_STATE_STEREOOFF = 4"},
            {5, "AUDIO_STATE_MONOONWAIT = 5"},
            {6, "AUDIO_STATE_STEREOONWAIT = 6"},
        }},
        {"RegistrationTypeToString", [](int v) { return RegistrationTypeToString(static_cast<RegistrationType>(v)); }, "Invalid value!", {
            {0x1, "REGISTRATION_SIGNON = 0x1"},
            {0x2, "REGISTRATION_SIGNOFF = 0x2"},
            {0x4, "REGISTRATION_EXCLUSIVE = 0x4"},
            {0x5, "REGISTRATION_EXSIGN = 0x1 (SignOn) | 0x4 (Exclusive)"},
            {0x8, "REGISTRATION_CALLMANAGER = 0x8"},
            {0xD, "REGISTRATION_EXSIGNCM = 0x1 (SignOn) | 0x4 (Exclusive) | 0x8 (Callmanager)"},
            {0x10, "REGISTRATION_ATTACH = 0x10"},
            {0x20, "REGISTRATION_DETACH = 0x20"},
            {0x40, "REGISTRATION_DETACH_SIGNOFF = 0x40"},
        }},
        {"VersionTypeToString", [](int v) { return VersionTypeToString(static_cast<VersionType>(v)); }, "Invalid value!", {
            {1, "VERSION_TYPE_USB = 1"},
            {2, "VERSION_TYPE_BASE = 2"},
            {3, "VERSION_TYPE_REMOTE = 3"},
            {4, "VERSION_TYPE_BLUETOOTH = 4"},
            {5, "VERSION_TYPE_TUNING = 5"},
        }},
        {"FeatureTypeToString", [](int v) { return FeatureTypeToString(static_cast<FeatureType>(v)); }, "Invalid value!", {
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
        }},
        {"BatteryLevelToString", [](int v) { return BatteryLevelToString(static_cast<BatteryLevel>(v)); }, "Invalid value!", {
            {0, "BATTERY_LEVEL_EMPTY = 0"},
            {1, "BATTERY_LEVEL_LOW = 1"},
            {2, "BATTERY_LEVEL_MEDIUM = 2"},
            {3, "BATTERY_LEVEL_HIGH = 3"},
            {4, "BATTERY_LEVEL_FULL = 4"},
        }},
        {"HeadsetTypeToString", [](int v) { return HeadsetTypeToString(static_cast<HeadsetType>(v)); }, "Invalid value!", {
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
        }},
        {"AudioLinkStateToString", [](int v) { return AudioLinkStateToString(static_cast<AudioLinkState>(v)); }, "Invalid value!", {
            {0, "AUDIO_LINK_STATE_IDLE = 0"},
            {1, "AUDIO_LINK_STATE_PENDING = 1"},
            {2, "AUDIO_LINK_STATE_ESTABLISHED = 2"},
            {3, "AUDIO_LINK_STATE_FAILED = 3"},
            {4, "AUDIO_LINK_STATE_RELEASE_PENDING = 4"},
            {5, "AUDIO_LINK_STATE_LOST = 5"},
        }},
        {"AudioLocationToString", [](int v) { return AudioLocationToString(static_cast<AudioLocation>(v)); }, "Invalid value!", {
            {0, "AUDIO_LOCATION_HEADSET = 0"},
            {1, "AUDIO_LOCATION_HANDSET = 1"},
        }},
        {"HeadsetStateToString", [](int v) { return HeadsetStateToString(static_cast<HeadsetState>(v)); }, "Invalid value!", {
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
        }},
        {"LinkTypeToString", [](int v) { return LinkTypeToString(static_cast<LineType>(v)); }, "Invalid value!", {
            {0, "LINE_TYPE_PSTN = 0"},
            {1, "LINE_TYPE_VOIP = 1"},
            {2, "LINE_TYPE_MOBILE = 2"},
        }},
        {"DeviceTypeToString", [](int v) { return DeviceTypeToString(static_cast<SerNumDevType>(v)); }, "Invalid value!", {
            {1, "DEVICE_TYPE_BASE = 1"},
            {2, "DEVICE_TYPE_HEADSET = 2"},
        }},
        {"BTBatteryStatusToString", [](int v) { return BTBatteryStatusToString(static_cast<BTBatteryStatus>(v)); }, "Invalid value!", {
            {0, "BT_BATTERY_STATUS_UNKNOWN = 0"},
            {1, "BT_BATTERY_STATUS_CRITICAL = 1"},
            {2, "BT_BATTERY_STATUS_LOW = 2"},
            {3, "BT_BATTERY_STATUS_MEDIUM = 3"},
            {4, "BT_BATTERY_STATUS_HIGH = 4"},
            {5, "BT_BATTERY_STATUS_FULL = 5"},
            {6, "BT_BATTERY_STATUS_NOT_BATTERY_POWERED = 6"},
        }},
        {"BTChargingStatusToString", [](int v) { return BTChargingStatusToString(static_cast<BTChargingStatus>(v)); }, "Invalid value!", {
            {0, "BT_CHARGING_STATUS_UNKNOWN = 0"},
            {1, "BT_CHARGING_STATUS_NOT_CONNECTED = 1"},
            {2, "BT_CHARGING_STATUS_CONNECTED_NOT_CHARGING = 2"},
            {3, "BT_CHARGING_STATUS_CONNECTED_AND_TRICKLE_CHARGING = 3"},
            {4, "BT_CHARGING_STATUS_CONNECTED_AND_FAST_CHARGING = 4"},
            {5, "BT_CHARGING_STATUS_CONNECTED_AND_CHARGE_ERROR = 5"},
            {6, "BT_CHARGING_STATUS_NOT_BATTERY_POWERED = 6"},
        }},
        {"RingToneToString", [](int v) { return RingToneToString(static_cast<eDeviceRingTone>(v)); }, "Invalid value!", {
            {0, "DEVICE_RING_TONE_TYPE_1 = 0"},
            {1, "DEVICE_RING_TONE_TYPE_2 = 1"},
            {2, "DEVICE_RING_TONE_TYPE_3 = 2"},
        }},
        {"AudioBandwidthToString", [](int v) { return AudioBandwidthToString(static_cast<AudioBandwidth>(v)); }, "Invalid value!", {
            {0, "AUDIO_BANDWIDTH_UNKNOWN = 0"},
            {1, "AUDIO_BANDWIDTH_NARROW_BAND = 1"},
            {2, "AUDIO_BANDWIDTH_WIDE_BAND = 2"},
        }},
        {"VolumeLevelToString", [](int v) { return VolumeLevelToString(static_cast<VolumeLevel>(v)); }, "Invalid value!", {
            {0, "VOLUME_LEVEL_OFF = 0"},
            {1, "VOLUME_LEVEL_LOW = 1"},
            {2, "VOLUME_LEVEL_STANDARD = 2"},
        }},
        {"ToneLevelToString", [](int v) { return ToneLevelToString(static_cast<ToneLevel>(v)); }, "Invalid value!", {
            {0, "TONE_LEVEL_MAX_BASS = 0"},
            {1, "TONE_LEVEL_MID_BASS = 1"},
            {2, "TONE_LEVEL_MIN_BASS = 2"},
            {3, "TONE_LEVEL_NO_BOOST = 3"},
            {4, "TONE_LEVEL_MIN_TREBLE = 4"},
            {5, "TONE_LEVEL_MID_TREBLE = 5"},
            {6, "TONE_LEVEL_MAX_TREBLE = 6"},
        }},
        {"ActiveCallRingToString", [](int v) { return ActiveCallRingToString(static_cast<ActiveCallRing>(v)); }, "Invalid value!", {
            {0, "ACTIVE_CALL_RING_IGNORE = 0"},
            {1, "ACTIVE_CALL_RING_RING_ONCE = 1"},
            {2, "ACTIVE_CALL_RING_RING_CONTINUOUS = 2"},
        }},
        {"AudioLimitToString", [](int v) { return AudioLimitToString(static_cast<AudioLimit>(v)); }, "Invalid value!", {
            {0, "AUDIO_LIMIT_OFF = 0"},
            {1, "AUDIO_LIMIT_EIGHTY_FIVE = 1"},
            {2, "AUDIO_LIMIT_EIGHTY = 2"},
        }},
        {"PowerLevelToString", [](int v) { return PowerLevelToString(static_cast<PowerLevel>(v)); }, "Invalid value!", {
            {0, "POWER_LEVEL_FIXED_LOW = 0"},
            {1, "POWER_LEVEL_ADAPTIVE_MEDIUM = 1"},
            {2, "POWER_LEVEL_ADAPTIVE_HIGH = 2"},
        }},
        {"TWAPeriodToString", [](int v) { return TWAPeriodToString(static_cast<TWAPeriod>(v)); }, "Invalid value!", {
            {0, "TWA_PERIOD_UNKNOWN = 0"},
            {1, "TWA_PERIOD_TWO_HOURS = 1"},
            {2, "TWA_PERIOD_FOUR_HOURS = 2"},
            {3, "TWA_PERIOD_SIX_HOURS = 3"},
            {4, "TWA_PERIOD_EIGHT_HOURS = 4"},
        }},
        {"HeadsetButtonToString", [](int v) { return HeadsetButtonToString(static_cast<HeadsetButton>(v)); }, "Invalid Headset button value", {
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
        }},
        {"HeadsetStateChangeToString", [](int v) { return HeadsetStateChangeToString(static_cast<HeadsetStateChange>(v)); }, "HS_STATE ?????", {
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
        }},
        {"BaseButtonToString", [](int v) { return BaseButtonToString(static_cast<BaseButton>(v)); }, "BASE_BUTTON ????", {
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
        }},
        {"SensorControlToString", [](int v) { return SensorControlToString(static_cast<SensorControl>(v)); }, "Invalid value!", {
            {0, "SENSOR_CONTROL_HEADSET_NOT_CONNECTED = 0"},
            {1, "SENSOR_CONTROL_UNDEFINED = 1"},
            {2, "SENSOR_CONTROL_DISABLED = 2"},
            {3, "SENSOR_CONTROL_ENABLED = 3"},
        }},
        {"BaseStateChangeToString", [](int v) { return BaseStateChangeToString(static_cast<BaseStateChange>(v)); }, "BASE_STATE ????", {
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
        }},
        {"ATDStateChangeToString", [](int v) { return ATDStateChangeToString(static_cast<ATDStateChange>(v)); }, "ATDT_STATE_ ????", {
            {-1, "ATD_STATE_CHANGE_UNKNOWN = -1"},
            {0, "ATD_STATE_CHANGE_MOBILE_CALL_ENDED = 0"},
            {1, "ATD_STATE_CHANGE_MOBILE_INCOMING = 1"},
            {2, "ATD_STATE_CHANGE_MOBILE_OUTGOING = 2"},
            {3, "ATD_STATE_CHANGE_MOBILE_ON_CALL = 3"},
            {4, "ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_ON = 4"},
            {5, "ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_OFF = 5"},
            {6, "ATD_STATE_CHANGE_DESKPHONE_HEADSET = 6"},
            {7, "ATD_STATE_CHANGE_MOBILE_CALLER_ID = 7"},
        }},
        {"ErrorToString", [](int v) { return ErrorToString(static_cast<DMResult>(v)); }, "ERROR", {
            {0, "DM_RESULT_SUCCESS"},
            {1, "DM_RESULT_FAIL"},
            {2, "DM_RESULT_BUFFER_TOO_SMALL"},
            {3, "DM_RESULT_ILLEGAL_ARGUMENT"},
            {4, "DM_RESULT_NOT_FOUND"},
            {5, "DM_RESULT_NOT_SUPPORTED"},
        }},
        {"MobileCallStateToString", [](int v) { return MobileCallStateToString(static_cast<MobileCallState>(v)); }, "Unknown Mobile call state", {
            {0, "MOBILE_CALL_STATE_IDLE"},
            {1, "MOBILE_CALL_STATE_INCOMING"},
            {2, "MOBILE_CALL_STATE_OUTGOING"},
            {3, "MOBILE_CALL_STATE_ONCALL"},
            {4, "MOBILE_CALL_STATE_CALLER_ID"},
        }},
        {"VolumeControlOrientationToString", [](int v) { return VolumeControlOrientationToString(static_cast<VolumeControlOrientation>(v)); }, "Unknown Volume Control Orientation", {
            {1, "VOLUME_CONTROL_ORIENTATION_RIGHT = 0"},
            {2, "VOLUME_CONTROL_ORIENTATION_LEFT = 1"},
        }},    };
    return all;
}

// Tells whether the value has a row, so that a probe next to one named value is not taken for
// unnamed when it hits another.
bool isNamed(const TextFunction& f, int value)
{
    // A linear search is enough here: the longest list has 34 rows.
    for (const auto& t : f.texts)
        if (t.value == value)
            return true;
    return false;
}

} // namespace

// Works in two passes per function: first the rows must give their texts, then the probes without
// a row must give the fallback. The second pass catches a text that was added to the code but not
// to the table, when its value lies next to a listed one.
TEST(EnumerationTexts, EveryValueAndFallback)
{
    // Guards against an entry lost from the table, which the loop below would not notice. It has
    // to grow with each new entry, and as an ASSERT it ends the test at once.
    ASSERT_EQ(textFunctions().size(), 30u);
    for (const auto& f : textFunctions()) {
        SCOPED_TRACE(f.name);
        // The result is a std::string, so the comparison with the const char* text is by content
        // and not by address.
        for (const auto& t : f.texts)
            EXPECT_EQ(f.toString(t.value), t.text) << t.value;
        // Around every named value, and the usual outsiders.
        std::vector<int> probes = {-2, -1, 0, 1, 0x7FFFFFFF, static_cast<int>(0x80000000)};
        // For the values 1 to 5 this adds 0 to 4 and 2 to 6, of which 0 and 6 have no row. The
        // edges of a gap are covered in the same way: around 0xB and 0x80 it reaches 0xC and 0x7F.
        for (const auto& t : f.texts) {
            // Cannot overflow, as the named values lie between -1 and 0x8B.
            probes.push_back(t.value - 1);
            probes.push_back(t.value + 1);
        }
        // Values can come up more than once, for example 0 from the fixed list and again from
        // below 1; that costs a repeated check and nothing else.
        for (int v : probes) {
            // Skips neighbours that are named themselves. Around 0x4 of the registration types,
            // 0x3 goes on to the check and 0x5 does not; -1 is checked for every function but the
            // ATD one, which names it.
            if (!isNamed(f, v)) {
                EXPECT_EQ(f.toString(v), f.fallback) << v;
            }
        }
    }
}

// Cases that a tidy-up could easily change. Many repeat a row or a probe of the table, but with
// the enum constant in place of its number, which ties the names to the values as well.
TEST(EnumerationTexts, Quirks)
{
    // 0x3 joins the bits 0x1 and 0x2, each with a text, yet the result is not put together from
    // them: the function matches whole values.
    EXPECT_EQ(RegistrationTypeToString(static_cast<RegistrationType>(0x3)), "Invalid value!");
    // This enum starts at -1, so a check for negative values would be wrong here; the two lines
    // below take the first value outside at each end, -2 and 8.
    EXPECT_EQ(ATDStateChangeToString(ATD_STATE_CHANGE_UNKNOWN), "ATD_STATE_CHANGE_UNKNOWN = -1");
    EXPECT_EQ(ATDStateChangeToString(static_cast<ATDStateChange>(-2)), "ATDT_STATE_ ????");
    EXPECT_EQ(ATDStateChangeToString(static_cast<ATDStateChange>(8)), "ATDT_STATE_ ????");
    // A declared constant that still gets the fallback, unlike AUDIO_STATE_UNKNOWN, which has a
    // text.
    EXPECT_EQ(VolumeControlOrientationToString(VOLUME_CONTROL_ORIENTATION_UNKNOWN), "Unknown Volume Control Orientation");
    // The text prints one less than the value the table lists: value 1 says 0, and value 2 says 1.
    EXPECT_EQ(VolumeControlOrientationToString(VOLUME_CONTROL_ORIENTATION_RIGHT), "VOLUME_CONTROL_ORIENTATION_RIGHT = 0");
    EXPECT_EQ(VolumeControlOrientationToString(VOLUME_CONTROL_ORIENTATION_LEFT), "VOLUME_CONTROL_ORIENTATION_LEFT = 1");
    // 12 and 0x8C are the first values after the two runs of headset types, which end at 11 and
    // 0x8B.
    EXPECT_EQ(HeadsetTypeToString(static_cast<HeadsetType>(12)), "Invalid value!");
    EXPECT_EQ(HeadsetTypeToString(static_cast<HeadsetType>(0x8C)), "Invalid value!");
    EXPECT_EQ(HeadsetTypeToString(HEADSET_TYPE_BOSKEL_4MM480ROM), "HEADSET_TYPE_BOSKEL_4MM480ROM = 0x8A");
    EXPECT_EQ(HeadsetTypeToString(HEADSET_TYPE_BOSKEL_4804MM), "HEADSET_TYPE_BOSKEL_4804MM = 10");
    // Both constants exist in the enum but have no text, so the table has no row for them.
    EXPECT_EQ(BaseStateChangeToString(BASE_STATE_CHANGE_MOBILE_CONNECTED), "BASE_STATE ????");
    EXPECT_EQ(BaseStateChangeToString(BASE_STATE_CHANGE_MOBILE_DISCONNECTED), "BASE_STATE ????");
    EXPECT_EQ(ErrorToString(static_cast<DMResult>(6)), "ERROR");
    // 3 has no text, although IntToEnum accepts it as a ring tone in the range test below.
    EXPECT_EQ(RingToneToString(static_cast<eDeviceRingTone>(3)), "Invalid value!");
}

namespace {

// One enum type and the range expected for it, which starts at 0 in all cases, so that the upper
// end is enough.
struct RangeCase {
    const char* name;
    // Inclusive: the last value that must convert, with maximum + 1 the first to be refused.
    int maximum;
    // Runs IntToEnum on a target preset to 1; gives the result and the target.
    std::function<bool(int, int&)> convert;
};

// Makes the function for one table row. The enum type is fixed by the template argument, so
// IntToEnum is picked for that type at compile time, while the row sees nothing but ints.
template <typename E>
std::function<bool(int, int&)> converter()
{
    return [](int value, int& target) {
        // The preset is what lets the caller see a refusal that leaves the output alone. 1 serves
        // since it is in range for every type used, even the one whose maximum is 1.
        E e = static_cast<E>(1);
        bool ok = IntToEnum(value, e);
        // Copied out on a refusal too; the test then expects to find the preset.
        target = static_cast<int>(e);
        return ok;
    };
}

} // namespace

// Each type is checked in full inside its range and at selected points outside. A refused value
// must give false and also leave the caller's variable as it was.
TEST(IntToEnum, AcceptsZeroToMaximumAndRefusesTheRest)
{
    // The maxima are written out and not derived from the text table, because they need not agree:
    // eDeviceRingTone goes up to 3 but its texts end at 2. A type whose range grows must be raised
    // here by hand, or maximum + 1 is accepted and the test fails.
    const RangeCase cases[] = {
        {"AudioState", 6, converter<AudioState>()},
        {"AudioLimit", 2, converter<AudioLimit>()},
        {"AudioLinkState", 5, converter<AudioLinkState>()},
        {"eDeviceRingTone", 3, converter<eDeviceRingTone>()},
        {"VolumeLevel", 2, converter<VolumeLevel>()},
        {"ActiveCallRing", 2, converter<ActiveCallRing>()},
        {"ToneLevel", 6, converter<ToneLevel>()},
        {"PowerLevel", 2, converter<PowerLevel>()},
        {"AudioBandwidth", 2, converter<AudioBandwidth>()},
        {"TWAPeriod", 4, converter<TWAPeriod>()},
        {"BatteryLevel", 4, converter<BatteryLevel>()},
        {"HTopSelectorType", 1, converter<HTopSelectorType>()},
        {"MuteAlertMode", 2, converter<MuteAlertMode>()},
        {"MuteAlertParameter", 2, converter<MuteAlertParameter>()},
        {"VoiceSilenceDetectionMode", 2, converter<VoiceSilenceDetectionMode>()},
        {"LineType", 2, converter<LineType>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int v = 0; v <= c.maximum; ++v) {
            // -99 lies outside all the ranges, so a convert that never sets target cannot pass by
            // chance.
            int target = -99;
            EXPECT_TRUE(c.convert(v, target)) << v;
            EXPECT_EQ(target, v);
        }
        // The first value above the range, two small negatives and both ends of int. The negatives
        // fail a check that compares with the maximum alone, and 0x80000000 becomes the smallest
        // int in the cast. For BatteryLevel the first probe is 5.
        for (int v : {c.maximum + 1, -1, -2, static_cast<int>(0x80000000), 0x7FFFFFFF}) {
            int target = -99;
            EXPECT_FALSE(c.convert(v, target)) << v;
            // 1 is the preset made in converter(), not the -99 above: the lambda overwrites target
            // in any case.
            EXPECT_EQ(target, 1) << "target changed by " << v;
        }
    }
}
