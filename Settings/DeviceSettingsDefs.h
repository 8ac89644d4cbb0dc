// The device settings offered to the host: ids, names, value types, symbol
// lists and parent/child relations, and the conversions between the host's
// symbol texts and the device-side enumerations.
//
// Everything here is constant once built (on first use, thread-safe); any
// thread may call at any time. Symbol texts are static: a pointer handed out
// stays valid for the life of the process.
#pragma once

#include "DeviceManager/DeviceManager/Enumerations.h"
#include "DeviceManager/DeviceManager/HostCommandTypes.h"

#include <cstdint>
#include <vector>

enum NDevSettingId : int32_t {
    DS_ringToneVolumePstn = 0,
    DS_ringToneVolumeVoip = 1,
    DS_ringToneVolumeMobile = 2,
    DS_ringTonePstn = 3,
    DS_ringToneVoip = 4,
    DS_ringToneMobile = 5,
    DS_toneControlPstn = 6,
    DS_toneControlVoip = 7,
    DS_autoAnswerOnDon = 8,
    DS_autoTransferCall = 9,
    DS_autoLockCallButton = 10,
    DS_autoPauseMedia = 11,
    DS__spokenAnswerIgnore = 12,
    DS_audioSensing = 13,
    DS_tiltora = 14,
    DS_defaultLineType = 15,
    DS_lyncDialTone = 16,
    DS_muteToneVolume = 17,
    DS_systemToneVolume = 18,
    DS_secondInboundCall = 19,
    DS_autoConnectToMobile = 20,
    DS_stopAutoConnectOnDock = 21,
    DS_bluetoothEnabled = 22,
    DS_mobileVoiceCommands = 23,
    DS_otaSubscription = 24,
    DS_powerLevel = 25,
    DS_audioBandwidthPstn = 26,
    DS_audioBandwidthVoip = 27,
    DS_audioBandwidthMobile = 28,
    DS_twa = 29,
    DS_antiStartle = 30,
    DS_G616 = 31,
    DS_twaPeriod = 32,
    DS_volumeControlOrientation = 33,
    DS_A2DP = 34,
    DS_spokenAnswerIgnore = 35,
    DS_wearingStateSensorEnabled = 36,
    DS_muteOffVP = 37,
    DS_mutePromptInterval = 38,
    DS_acousticIncidentReporting = 39,
    DS_conversationDynamicsReporting = 40,
    DS_htopConfiguration = 41,
    DS_autoMuteCall = 42,
    DS_muteAlert = 43,
    DS_muteAlert2 = 44,
    DS_muteReminderFrequency = 45,
    DS_muteReminderFrequency2 = 46,
    DS_callerID = 47,
    DS_enableOLI = 48,
    DS_muteAlertMode = 49,
    DS_muteAlertMode2 = 50,
    DS_language = 51,
    DS_scoTone = 52,
    DS_muteTone = 53,
    DS_volumeLevelTone = 54,
    DS_extendedRangeMode = 55,
    // No setting: a name without match, no parent, an id outside the list.
    DS_NONE = 56,
};

constexpr int kDevSettingCount = 56;
constexpr int kDevSettingMaxSymbols = 15;

// Value types of a definition.
enum DevSettingType : int32_t {
    DEV_SETTING_TYPE_BOOL = 0,
    DEV_SETTING_TYPE_UINT16 = 1,
    DEV_SETTING_TYPE_SYMBOL = 3,
    DEV_SETTING_TYPE_NONE = 4, // an id without definition
};

struct DevSettingDataTypeDef {
    int type;
    // The symbol list in order, then nulls; all null for bool and number settings.
    const char* symbols[kDevSettingMaxSymbols];
    char name[256];
};

// One setting value; owns nothing and is copied by value.
struct DevSettingData {
    NDevSettingId id;
    bool isConstant; // the device reports the setting's usage as constant
    bool isWireless; // only setting 16
    union Value {
        bool boolValue;
        uint16_t intValue;
        const char* symbol; // a static symbol text; null: no symbol
        uint64_t slot;
    } value;
};

enum DevSettingLockState : int32_t {
    DEV_SETTING_LOCKED = 0,
    DEV_SETTING_NOT_LOCKED = 1,
    DEV_SETTING_LOCK_NOT_READ = 2,
};

struct DevSettingDataLockable {
    DevSettingData data;
    int32_t lockState; // DevSettingLockState
};

extern "C" {
// 0, 1 or 3; 4 for an id without definition.
int DeviceSettingsDefs_GetType(NDevSettingId id);
// Null for an id without definition.
const char* DeviceSettingsDefs_GetName(NDevSettingId id);
// Stores the setting's 15 symbol pointers (null for an id without
// definition); a null `out` is left alone. Always 0.
int DeviceSettingsDefs_GetSymbols(NDevSettingId id, const char* const** out);
// The id whose name equals `name` exactly; 56 for none and for null.
NDevSettingId DeviceSettingDefs_GetId(const char* name);
// The parent, 56 for none or an id outside the list.
NDevSettingId DeviceSettingsDefs_GetParent(NDevSettingId id);
}

// The settings that depend on this one, in table order; empty for none.
std::vector<NDevSettingId> DeviceSettingsDefs_GetChildren(NDevSettingId id);

// Symbol texts of device-side values: a value outside the table gives the
// enumeration's default text (never an error).
const char* to_symb_string(VolumeLevel value);
const char* to_symb_string(eDeviceRingTone value);
const char* to_symb_string(ToneLevel value);
const char* to_symb_string(LineType value);
const char* to_symb_string(ActiveCallRing value);
const char* to_symb_string(PowerLevel value);
const char* to_symb_string(AudioBandwidth value);
const char* to_symb_string(AudioLimit value);
const char* to_symb_string(TWAPeriod value);
const char* to_symb_string(VolumeControlOrientation value);
const char* to_symb_string(SensorControl value);
const char* to_symb_string(HTopSelectorType value);
const char* to_symb_string(MuteAlertValues value);
const char* to_symb_string(MuteAlertMode value);
const char* to_symb_string(MuteTone value);
const char* to_symb_string(VolumeTone value);
const char* to_symb_string(MuteReminder value);
const char* to_symb_string(VoiceMuteReminder value);

// The value of a symbol text (the second argument selects the table). A text
// not in the table, or null, throws std::out_of_range. Letter case counts.
VolumeLevel symb_string_to_enum(const char* symbol, VolumeLevel);
eDeviceRingTone symb_string_to_enum(const char* symbol, eDeviceRingTone);
ToneLevel symb_string_to_enum(const char* symbol, ToneLevel);
LineType symb_string_to_enum(const char* symbol, LineType);
ActiveCallRing symb_string_to_enum(const char* symbol, ActiveCallRing);
PowerLevel symb_string_to_enum(const char* symbol, PowerLevel);
AudioBandwidth symb_string_to_enum(const char* symbol, AudioBandwidth);
AudioLimit symb_string_to_enum(const char* symbol, AudioLimit);
TWAPeriod symb_string_to_enum(const char* symbol, TWAPeriod);
VolumeControlOrientation symb_string_to_enum(const char* symbol, VolumeControlOrientation);
SensorControl symb_string_to_enum(const char* symbol, SensorControl);
HTopSelectorType symb_string_to_enum(const char* symbol, HTopSelectorType);
MuteAlertValues symb_string_to_enum(const char* symbol, MuteAlertValues);
MuteAlertMode symb_string_to_enum(const char* symbol, MuteAlertMode);
MuteTone symb_string_to_enum(const char* symbol, MuteTone);
VolumeTone symb_string_to_enum(const char* symbol, VolumeTone);
MuteReminder symb_string_to_enum(const char* symbol, MuteReminder);
VoiceMuteReminder symb_string_to_enum(const char* symbol, VoiceMuteReminder);
