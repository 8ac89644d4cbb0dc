// Argument types of the host-command interfaces (all 32 bits wide).
#pragma once

#include <cstdint>

// The kind of a custom data request (IDeviceSettings::getData / setData).
enum CustomData : int32_t {
    CUSTOM_DATA_PASSWORD = 1,
    CUSTOM_DATA_FEATURE_LOCK = 2,
    CUSTOM_DATA_RAW_DATA_WRITE = 3,
    CUSTOM_DATA_RAW_DATA_READ = 4,
    CUSTOM_DATA_RAW_OUTPUT_REPORT = 5,
    CUSTOM_DATA_PULSE = 6,
    CUSTOM_DATA_HEADSET_SERIAL_NUMBER = 7,
    CUSTOM_DATA_BASE_SERIAL_NUMBER = 8,
    CUSTOM_DATA_RAW_HID_PIPE_DATA = 9,
};

// Written unchanged into the vendor output value usage 0x31; the families use
// 2 (display devices) and 5 (the Tamsor text protocol).
enum HIDPipeMode : int32_t {
    HID_PIPE_MODE_DISPLAY = 2,
    HID_PIPE_MODE_TEXT = 5,
};

// Bluetooth radio power level; 0 when unknown.
enum BTPowerLevel : int32_t {
    BT_POWER_LEVEL_UNKNOWN = 0,
    BT_POWER_LEVEL_1 = 1,
    BT_POWER_LEVEL_2 = 2,
    BT_POWER_LEVEL_3 = 3,
};

enum MuteAlertValues : int32_t {
    MUTE_ALERT_OFF = 0,
    MUTE_ALERT_TIMED = 1,
    MUTE_ALERT_VOICE_VISIBLE = 2,
    MUTE_ALERT_VOICE_AUDIBLE = 3,
    MUTE_ALERT_VOICE_VISIBLE_AND_AUDIBLE = 4,
};

enum MuteTone : int32_t {
    MUTE_TONE_DOUBLE_TONE = 1,
    MUTE_TONE_SINGLE_TONE = 2,
};

enum VolumeTone : int32_t {
    VOLUME_TONE_AT_EVERY_LEVEL = 1,
    VOLUME_TONE_MIN_MAX_ONLY = 2,
};

enum MuteReminder : int32_t {
    MUTE_REMINDER_OFF = 0,
    MUTE_REMINDER_VOICE_ACTIVATED = 1,
    MUTE_REMINDER_TIMED = 2,
};

enum VoiceMuteReminder : int32_t {
    VOICE_MUTE_REMINDER_OFF = 0,
    VOICE_MUTE_REMINDER_VISIBLE = 1,
    VOICE_MUTE_REMINDER_AUDIBLE = 2,
    VOICE_MUTE_REMINDER_VISIBLE_AND_AUDIBLE = 3,
};

enum AcousticsReportType : int32_t {
    ACOUSTICS_REPORT_ACOUSTIC_INCIDENT = 2,
    ACOUSTICS_REPORT_CONVERSATION_DYNAMICS = 3,
};

// Passed through the interfaces only; nothing in the library reads them.
enum AALReportingThreshold : int32_t {};
enum SignalStrengthParams : int32_t {};
enum SignalStrengthType : int32_t {};

// One lock word reported by a device: a lock mask on first-generation
// devices, one lock code on second-generation devices.
typedef uint32_t FeatureLock;
