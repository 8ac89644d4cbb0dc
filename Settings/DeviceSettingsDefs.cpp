/*
 * Describes the device settings from fixed tables and converts between their enum values and
 * symbol texts. kRows gives each setting its type, name and symbol list; definitions() turns the
 * rows into a map on first use, and the C functions answer from it, by id or by name. A second
 * table holds which settings depend on which, and is read in both directions. The conversions come
 * in pairs with unequal strictness: a value without a text gets a fallback, while a text without a
 * value throws std::out_of_range. The tables do not change once built, so pointers handed out stay
 * valid while the program runs.
 */
#include "Settings/DeviceSettingsDefs.h"

#include <array>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace {

// One static string per symbol text, shared by the lists and the conversions.
constexpr char kOff[] = "off", kLow[] = "low", kStandard[] = "standard";
constexpr char kSound1[] = "sound1", kSound2[] = "sound2", kSound3[] = "sound3";
constexpr char kMaxBass[] = "maxBass", kMidBass[] = "midBass", kMinBass[] = "minBass", kNoBoost[] = "noBoost",
               kMinTreble[] = "minTreble", kMidTreble[] = "midTreble", kMaxTreble[] = "maxTreble";
constexpr char kPstn[] = "pstn", kVoip[] = "voip", kMobile[] = "mobile";
constexpr char kIgnore[] = "ignore", kOnce[] = "once", kContinuous[] = "continuous";
constexpr char kMedium[] = "medium", kHigh[] = "high";
constexpr char kNarrowband[] = "narrowband", kWideband[] = "wideband";
constexpr char k85db[] = "85db", k80db[] = "80db";
constexpr char k2[] = "2", k4[] = "4", k6[] = "6", k8[] = "8";
constexpr char kUnknown[] = "unknown", kRight[] = "right", kLeft[] = "left";
constexpr char kNotConnected[] = "not_connected", kUndefined[] = "undefined", kFalse[] = "false", kTrue[] = "true";
constexpr char kLegacy[] = "legacy", kNew[] = "new";
constexpr char kTimed[] = "timed", kVoiceVisible[] = "voiceVisible", kVoiceAudible[] = "voiceAudible",
               kVoiceVisibleAndAudible[] = "voiceVisibleAndAudible", kVoiceActivated[] = "voiceActivated";
constexpr char kSingleTone[] = "singleTone", kDoubleTone[] = "doubleTone";
constexpr char kAtEveryLevel[] = "atEveryLevel", kMinMaxOnly[] = "minMaxOnly";

using Symbols = std::array<const char*, kDevSettingMaxSymbols>;

// Slots after the listed texts are null, which marks the end of a short list. A position is not
// the enum value in every list, so convert through the text.
const Symbols kVolumeSymbols{kOff, kLow, kStandard};
const Symbols kRingSymbols{kSound1, kSound2, kSound3};
// Adds off to the three sounds for VoIP and mobile; the PSTN list does not offer it, although the
// eDeviceRingTone conversions accept it for either.
const Symbols kRingOrOffSymbols{kSound1, kSound2, kSound3, kOff};
// The longest list: kDevSettingMaxSymbols has to be at least 7 for it to compile.
const Symbols kToneSymbols{kMaxBass, kMidBass, kMinBass, kNoBoost, kMinTreble, kMidTreble, kMaxTreble};
const Symbols kLineSymbols{kPstn, kVoip, kMobile};
const Symbols kCallRingSymbols{kIgnore, kOnce, kContinuous};
// Shares the text "low" with the volume list, yet there it converts to 1 and here to 0. A text has
// a value only together with its enum type.
const Symbols kPowerSymbols{kLow, kMedium, kHigh};
const Symbols kBandwidthSymbols{kNarrowband, kWideband};
const Symbols kLimitSymbols{kOff, k85db, k80db};
const Symbols kPeriodSymbols{kOff, k2, k4, k6, k8};
const Symbols kOrientationSymbols{kUnknown, kRight, kLeft};
// Position and value are swapped here: legacy stands first but converts to 1, new stands second
// but converts to 0.
const Symbols kHTopSymbols{kLegacy, kNew};
const Symbols kMuteAlertSymbols{kOff, kTimed, kVoiceVisible, kVoiceAudible, kVoiceVisibleAndAudible};
// Begins with timed, whereas MuteAlertMode numbers off 0, timed 1 and voiceActivated 2. Using the
// list index as a value would turn timed into off.
const Symbols kModeSymbols{kTimed, kVoiceActivated, kOff};
const Symbols kMuteToneSymbols{kSingleTone, kDoubleTone};
const Symbols kVolumeToneSymbols{kAtEveryLevel, kMinMaxOnly};
// Bool and number settings point here, so a row's symbols pointer can be followed without a null
// test.
const Symbols kNoSymbols{};

// The list is held by pointer so that settings with the same choices share one; definitions()
// copies its entries into the record that callers see.
struct Row {
    NDevSettingId id;
    const char* name;
    int type;
    const Symbols* symbols;
};

constexpr int B = DEV_SETTING_TYPE_BOOL, N = DEV_SETTING_TYPE_UINT16, S = DEV_SETTING_TYPE_SYMBOL;

// Lookups go through a map keyed by id, so the order of the rows has no effect on them.
const Row kRows[] = {
    {DS_ringToneVolumePstn, "ringToneVolumePstn", S, &kVolumeSymbols},
    {DS_ringToneVolumeVoip, "ringToneVolumeVoip", S, &kVolumeSymbols},
    {DS_ringToneVolumeMobile, "ringToneVolumeMobile", S, &kVolumeSymbols},
    {DS_ringTonePstn, "ringTonePstn", S, &kRingSymbols},
    {DS_ringToneVoip, "ringToneVoip", S, &kRingOrOffSymbols},
    {DS_ringToneMobile, "ringToneMobile", S, &kRingOrOffSymbols},
    {DS_toneControlPstn, "toneControlPstn", S, &kToneSymbols},
    {DS_toneControlVoip, "toneControlVoip", S, &kToneSymbols},
    {DS_autoAnswerOnDon, "autoAnswerOnDon", B, &kNoSymbols},
    {DS_autoTransferCall, "autoTransferCall", B, &kNoSymbols},
    {DS_autoLockCallButton, "autoLockCallButton", B, &kNoSymbols},
    {DS_autoPauseMedia, "autoPauseMedia", B, &kNoSymbols},
    {DS__spokenAnswerIgnore, "_spokenAnswerIgnore", B, &kNoSymbols},
    {DS_audioSensing, "audioSensing", B, &kNoSymbols},
    {DS_tiltora, "tiltora", B, &kNoSymbols},
    {DS_defaultLineType, "defaultLineType", S, &kLineSymbols},
    {DS_lyncDialTone, "lyncDialTone", B, &kNoSymbols},
    {DS_muteToneVolume, "muteToneVolume", S, &kVolumeSymbols},
    {DS_systemToneVolume, "systemToneVolume", S, &kVolumeSymbols},
    {DS_secondInboundCall, "secondInboundCall", S, &kCallRingSymbols},
    {DS_autoConnectToMobile, "autoConnectToMobile", B, &kNoSymbols},
    {DS_stopAutoConnectOnDock, "stopAutoConnectOnDock", B, &kNoSymbols},
    {DS_bluetoothEnabled, "bluetoothEnabled", B, &kNoSymbols},
    {DS_mobileVoiceCommands, "mobileVoiceCommands", B, &kNoSymbols},
    {DS_otaSubscription, "otaSubscription", B, &kNoSymbols},
    {DS_powerLevel, "powerLevel", S, &kPowerSymbols},
    {DS_audioBandwidthPstn, "audioBandwidthPstn", S, &kBandwidthSymbols},
    {DS_audioBandwidthVoip, "audioBandwidthVoip", S, &kBandwidthSymbols},
    {DS_audioBandwidthMobile, "audioBandwidthMobile", S, &kBandwidthSymbols},
    {DS_twa, "twa", S, &kLimitSymbols},
    {DS_antiStartle, "antiStartle", B, &kNoSymbols},
    {DS_G616, "G616", B, &kNoSymbols},
    {DS_twaPeriod, "twaPeriod", S, &kPeriodSymbols},
    {DS_volumeControlOrientation, "volumeControlOrientation", S, &kOrientationSymbols},
    {DS_A2DP, "A2DP", B, &kNoSymbols},
    {DS_extendedRangeMode, "extendedRangeMode", B, &kNoSymbols},
    {DS_spokenAnswerIgnore, "spokenAnswerIgnore", B, &kNoSymbols},
    {DS_wearingStateSensorEnabled, "wearingStateSensorEnabled", B, &kNoSymbols},
    {DS_muteOffVP, "muteOffVP", B, &kNoSymbols},
    {DS_mutePromptInterval, "mutePromptInterval", N, &kNoSymbols},
    {DS_acousticIncidentReporting, "acousticIncidentReporting", B, &kNoSymbols},
    {DS_conversationDynamicsReporting, "conversationDynamicsReporting", B, &kNoSymbols},
    {DS_htopConfiguration, "htopConfiguration", S, &kHTopSymbols},
    {DS_autoMuteCall, "autoMuteCall", B, &kNoSymbols},
    {DS_muteAlert, "muteAlert", S, &kMuteAlertSymbols},
    {DS_muteAlert2, "muteAlert2", S, &kMuteAlertSymbols},
    {DS_muteReminderFrequency, "muteReminderFrequency", N, &kNoSymbols},
    {DS_muteReminderFrequency2, "muteReminderFrequency2", N, &kNoSymbols},
    {DS_callerID, "callerID", B, &kNoSymbols},
    {DS_enableOLI, "enableOLI", B, &kNoSymbols},
    {DS_muteAlertMode, "muteAlertMode", S, &kModeSymbols},
    {DS_muteAlertMode2, "muteAlertMode2", S, &kModeSymbols},
    {DS_language, "language", N, &kNoSymbols},
    {DS_scoTone, "scoTone", B, &kNoSymbols},
    {DS_muteTone, "muteTone", S, &kMuteToneSymbols},
    {DS_volumeLevelTone, "volumeLevelTone", S, &kVolumeToneSymbols},
};
// Stops the build when a setting is added without a row, or a row without raising the count. Only
// the number is checked, so each row needs an id of its own: of two with the same id, emplace in
// definitions() would keep the first.
static_assert(sizeof kRows / sizeof kRows[0] == kDevSettingCount);

// Settings that depend on another, by parent in ascending order.
const std::map<NDevSettingId, std::vector<NDevSettingId>>& connectedSettings()
{
    // Lookup does not follow chains, so a row must name its indirect dependants too:
    // DS_muteAlertMode lists DS_muteReminderFrequency beside DS_muteAlert, which has that same
    // child in its own row.
    static const std::map<NDevSettingId, std::vector<NDevSettingId>> rows{
        {DS_autoConnectToMobile, {DS_stopAutoConnectOnDock}},
        {DS_twa, {DS_twaPeriod}},
        {DS_wearingStateSensorEnabled, {DS_autoAnswerOnDon, DS_autoMuteCall, DS_autoPauseMedia, DS_autoLockCallButton}},
        {DS_muteAlert, {DS_muteReminderFrequency}},
        {DS_muteAlert2, {DS_muteReminderFrequency2}},
        {DS_muteAlertMode, {DS_muteAlert, DS_muteReminderFrequency}},
        {DS_muteAlertMode2, {DS_muteAlert2, DS_muteReminderFrequency2}},
    };
    return rows;
}

const std::map<NDevSettingId, DevSettingDataTypeDef>& definitions()
{
    // Built by the first caller; the language makes other threads wait until the map is complete,
    // so no lock is needed here.
    static const std::map<NDevSettingId, DevSettingDataTypeDef> defs = [] {
        std::map<NDevSettingId, DevSettingDataTypeDef> made;
        for (const Row& row : kRows) {
            DevSettingDataTypeDef def{};
            def.type = row.type;
            // Copies the null slots as well, so the record keeps the end mark of a short list.
            for (int i = 0; i < kDevSettingMaxSymbols; ++i)
                def.symbols[i] = (*row.symbols)[i];
            // The record starts zeroed and the copy stops one byte short of the field, so the name
            // keeps its terminator; a name too long for the field would be cut.
            std::strncpy(def.name, row.name, sizeof def.name - 1);
            made.emplace(row.id, def);
        }
        return made;
    }();
    return defs;
}

const DevSettingDataTypeDef* definition(NDevSettingId id)
{
    const auto& defs = definitions();
    auto it = defs.find(id);
    // Points into the map itself, not at a copy. That holds because the map is static and const,
    // and its nodes do not move.
    return it == defs.end() ? nullptr : &it->second;
}

struct Text {
    uint32_t value;
    const char* text;
};

// A table may leave out values whose text is the fallback, so a missing entry is not in itself an
// error. Several callers rely on this for a valid value, such as 0 for TWAPeriod.
template <class E, size_t N>
const char* textOf(const Text (&table)[N], E value, const char* fallback)
{
    // Compared unsigned: a negative value takes the default.
    const auto v = static_cast<uint32_t>(value);
    for (const Text& t : table)
        if (t.value == v)
            return t.text;
    return fallback;
}

template <class E>
E valueOf(const std::map<std::string, E>& table, const char* symbol)
{
    // Tested first because building the std::string key from a null pointer is undefined; null
    // thus fails in the same way as an unknown text.
    if (!symbol)
        throw std::out_of_range("map::at:  key not found");
    // Whole texts are compared, case included: "maxBass" is found, "maxbass" throws.
    auto it = table.find(symbol);
    if (it == table.end())
        throw std::out_of_range("map::at:  key not found");
    return it->second;
}

} // namespace

extern "C" {

int DeviceSettingsDefs_GetType(NDevSettingId id)
{
    const DevSettingDataTypeDef* def = definition(id);
    // No row carries DEV_SETTING_TYPE_NONE, so this answer means that the id is unknown.
    return def ? def->type : DEV_SETTING_TYPE_NONE;
}

const char* DeviceSettingsDefs_GetName(NDevSettingId id)
{
    const DevSettingDataTypeDef* def = definition(id);
    return def ? def->name : nullptr;
}

int DeviceSettingsDefs_GetSymbols(NDevSettingId id, const char* const** out)
{
    // The result is 0 in either case; an unknown id shows as a null list. A bool or number setting
    // gives a non-null list whose first entry is null. Stop reading at a null entry or after
    // kDevSettingMaxSymbols entries, since a full list has no null after it.
    if (out) {
        const DevSettingDataTypeDef* def = definition(id);
        *out = def ? def->symbols : nullptr;
    }
    return 0;
}

NDevSettingId DeviceSettingDefs_GetId(const char* name)
{
    static const std::map<std::string, NDevSettingId> byName = [] {
        std::map<std::string, NDevSettingId> made;
        // The keys are the names as stored in the records, so a name got from
        // DeviceSettingsDefs_GetName leads back to its id even if it had been cut.
        for (const auto& [id, def] : definitions())
            made.emplace(def.name, id);
        return made;
    }();
    // Needed before the find below, which would build a std::string from the null pointer.
    if (!name)
        return DS_NONE;
    auto it = byName.find(name);
    return it == byName.end() ? DS_NONE : it->second;
}

NDevSettingId DeviceSettingsDefs_GetParent(NDevSettingId id)
{
    // Inverts the parent table into an array indexed by child id, so every child listed there must
    // have an id below kDevSettingCount. A child listed under two parents keeps the one with the
    // higher id, while DeviceSettingsDefs_GetChildren still reports it under both.
    static const std::array<NDevSettingId, kDevSettingCount> parents = [] {
        std::array<NDevSettingId, kDevSettingCount> made;
        // Must come before the loop: settings that are nobody's child keep this mark.
        made.fill(DS_NONE);
        // Later rows win: 43 and 45 end under 49.
        for (const auto& [parent, children] : connectedSettings())
            for (NDevSettingId child : children)
                made[child] = parent;
        return made;
    }();
    // The cast turns a negative id into a very large number, -1 into 4294967295, so a single
    // comparison rejects ids on both sides of the range.
    const auto index = static_cast<uint32_t>(id);
    return index < parents.size() ? parents[index] : DS_NONE;
}

} // extern "C"

std::vector<NDevSettingId> DeviceSettingsDefs_GetChildren(NDevSettingId id)
{
    const auto& rows = connectedSettings();
    auto it = rows.find(id);
    // Returns a copy in the order of the row, which the caller may change freely; a setting
    // without dependants gives an empty vector.
    return it == rows.end() ? std::vector<NDevSettingId>() : it->second;
}

const char* to_symb_string(VolumeLevel value)
{
    static const Text t[] = {{0, kOff}, {1, kLow}, {2, kStandard}};
    return textOf(t, value, kOff);
}

// Off has no entry: 3, the value that parsing "off" yields, reaches it through the fallback, as
// does 4 or more.
const char* to_symb_string(eDeviceRingTone value)
{
    static const Text t[] = {{0, kSound1}, {1, kSound2}, {2, kSound3}};
    return textOf(t, value, kOff);
}

// An unknown value ends at the top of the scale, so 7 reads as maxTreble and not as the neutral
// noBoost.
const char* to_symb_string(ToneLevel value)
{
    static const Text t[] = {{0, kMaxBass},   {1, kMidBass},   {2, kMinBass},  {3, kNoBoost},
                             {4, kMinTreble}, {5, kMidTreble}, {6, kMaxTreble}};
    return textOf(t, value, kMaxTreble);
}

const char* to_symb_string(LineType value)
{
    static const Text t[] = {{0, kPstn}, {1, kVoip}, {2, kMobile}};
    return textOf(t, value, kPstn);
}

const char* to_symb_string(ActiveCallRing value)
{
    static const Text t[] = {{0, kIgnore}, {1, kOnce}, {2, kContinuous}};
    return textOf(t, value, kIgnore);
}

// The fallback is the highest level: 3 reads as high.
const char* to_symb_string(PowerLevel value)
{
    static const Text t[] = {{0, kLow}, {1, kMedium}, {2, kHigh}};
    return textOf(t, value, kHigh);
}

// Only 2 is wideband. Both 0 and 1 read as narrowband, and parsing that text gives 1, so a 0 does
// not survive the round trip.
const char* to_symb_string(AudioBandwidth value)
{
    static const Text t[] = {{2, kWideband}};
    return textOf(t, value, kNarrowband);
}

const char* to_symb_string(AudioLimit value)
{
    static const Text t[] = {{0, kOff}, {1, k85db}, {2, k80db}};
    return textOf(t, value, kOff);
}

// The text is twice the value, so 3 reads as "6"; 0 and values above 4 read as off.
const char* to_symb_string(TWAPeriod value)
{
    static const Text t[] = {{1, k2}, {2, k4}, {3, k6}, {4, k8}};
    return textOf(t, value, kOff);
}

// Anything above 2 reads as left, not as unknown, which is reserved for 0.
const char* to_symb_string(VolumeControlOrientation value)
{
    static const Text t[] = {{0, kUnknown}, {1, kRight}, {2, kLeft}};
    return textOf(t, value, kLeft);
}

// Values above 3 give "off", a text that the SensorControl parser does not accept.
const char* to_symb_string(SensorControl value)
{
    static const Text t[] = {{0, kNotConnected}, {1, kUndefined}, {2, kFalse}, {3, kTrue}};
    return textOf(t, value, kOff);
}

// Zero means new and everything else legacy, so 5 reads as legacy and would parse back as 1.
const char* to_symb_string(HTopSelectorType value)
{
    static const Text t[] = {{0, kNew}};
    return textOf(t, value, kLegacy);
}

const char* to_symb_string(MuteAlertValues value)
{
    static const Text t[] = {
        {0, kOff}, {1, kTimed}, {2, kVoiceVisible}, {3, kVoiceAudible}, {4, kVoiceVisibleAndAudible}};
    return textOf(t, value, kOff);
}

const char* to_symb_string(MuteAlertMode value)
{
    static const Text t[] = {{0, kOff}, {1, kTimed}, {2, kVoiceActivated}};
    return textOf(t, value, kOff);
}

// Only 2 is the single tone; 0 and 1 both read as doubleTone, which parses back as 1.
const char* to_symb_string(MuteTone value)
{
    static const Text t[] = {{2, kSingleTone}};
    return textOf(t, value, kDoubleTone);
}

// Only 2 is minMaxOnly; 0 and 1 both read as atEveryLevel, which parses back as 1.
const char* to_symb_string(VolumeTone value)
{
    static const Text t[] = {{2, kMinMaxOnly}};
    return textOf(t, value, kAtEveryLevel);
}

// Uses the same texts as MuteAlertMode with two numbers exchanged: here voiceActivated is 1 and
// timed is 2. Casting one enum to the other would swap the two modes, so go through the text.
const char* to_symb_string(MuteReminder value)
{
    static const Text t[] = {{0, kOff}, {1, kVoiceActivated}, {2, kTimed}};
    return textOf(t, value, kOff);
}

// Runs one below MuteAlertValues: voiceVisible is 1 here and 2 there. Zero has no entry and reads
// as off.
const char* to_symb_string(VoiceMuteReminder value)
{
    static const Text t[] = {{1, kVoiceVisible}, {2, kVoiceAudible}, {3, kVoiceVisibleAndAudible}};
    return textOf(t, value, kOff);
}

// In this family of overloads the second argument is unnamed and its value unused; its type picks
// the table. Each table is built on the first call of its overload.
VolumeLevel symb_string_to_enum(const char* symbol, VolumeLevel)
{
    static const std::map<std::string, VolumeLevel> t{
        {kOff, VolumeLevel(0)}, {kLow, VolumeLevel(1)}, {kStandard, VolumeLevel(2)}};
    return valueOf(t, symbol);
}

// Here off has a number of its own, 3, after the three sounds; for VolumeLevel the same text is 0.
eDeviceRingTone symb_string_to_enum(const char* symbol, eDeviceRingTone)
{
    static const std::map<std::string, eDeviceRingTone> t{{kSound1, eDeviceRingTone(0)},
                                                          {kSound2, eDeviceRingTone(1)},
                                                          {kSound3, eDeviceRingTone(2)},
                                                          {kOff, eDeviceRingTone(3)}};
    return valueOf(t, symbol);
}

ToneLevel symb_string_to_enum(const char* symbol, ToneLevel)
{
    static const std::map<std::string, ToneLevel> t{{kMaxBass, ToneLevel(0)},   {kMidBass, ToneLevel(1)},
                                                    {kMinBass, ToneLevel(2)},   {kNoBoost, ToneLevel(3)},
                                                    {kMinTreble, ToneLevel(4)}, {kMidTreble, ToneLevel(5)},
                                                    {kMaxTreble, ToneLevel(6)}};
    return valueOf(t, symbol);
}

LineType symb_string_to_enum(const char* symbol, LineType)
{
    static const std::map<std::string, LineType> t{{kPstn, LineType(0)}, {kVoip, LineType(1)}, {kMobile, LineType(2)}};
    return valueOf(t, symbol);
}

ActiveCallRing symb_string_to_enum(const char* symbol, ActiveCallRing)
{
    static const std::map<std::string, ActiveCallRing> t{
        {kIgnore, ActiveCallRing(0)}, {kOnce, ActiveCallRing(1)}, {kContinuous, ActiveCallRing(2)}};
    return valueOf(t, symbol);
}

PowerLevel symb_string_to_enum(const char* symbol, PowerLevel)
{
    static const std::map<std::string, PowerLevel> t{
        {kLow, PowerLevel(0)}, {kMedium, PowerLevel(1)}, {kHigh, PowerLevel(2)}};
    return valueOf(t, symbol);
}

// The numbers start at 1, so a zeroed AudioBandwidth is not a value this can return.
AudioBandwidth symb_string_to_enum(const char* symbol, AudioBandwidth)
{
    static const std::map<std::string, AudioBandwidth> t{{kNarrowband, AudioBandwidth(1)},
                                                         {kWideband, AudioBandwidth(2)}};
    return valueOf(t, symbol);
}

AudioLimit symb_string_to_enum(const char* symbol, AudioLimit)
{
    static const std::map<std::string, AudioLimit> t{
        {kOff, AudioLimit(0)}, {k85db, AudioLimit(1)}, {k80db, AudioLimit(2)}};
    return valueOf(t, symbol);
}

// The result is a step and not the number in the text: "8" gives 4.
TWAPeriod symb_string_to_enum(const char* symbol, TWAPeriod)
{
    static const std::map<std::string, TWAPeriod> t{
        {kOff, TWAPeriod(0)}, {k2, TWAPeriod(1)}, {k4, TWAPeriod(2)}, {k6, TWAPeriod(3)}, {k8, TWAPeriod(4)}};
    return valueOf(t, symbol);
}

VolumeControlOrientation symb_string_to_enum(const char* symbol, VolumeControlOrientation)
{
    static const std::map<std::string, VolumeControlOrientation> t{{kUnknown, VolumeControlOrientation(0)},
                                                                   {kRight, VolumeControlOrientation(1)},
                                                                   {kLeft, VolumeControlOrientation(2)}};
    return valueOf(t, symbol);
}

// Takes just the two states that can be chosen; not_connected and undefined, which the other
// direction can produce, throw here.
SensorControl symb_string_to_enum(const char* symbol, SensorControl)
{
    static const std::map<std::string, SensorControl> t{{kFalse, SensorControl(2)}, {kTrue, SensorControl(3)}};
    return valueOf(t, symbol);
}

HTopSelectorType symb_string_to_enum(const char* symbol, HTopSelectorType)
{
    static const std::map<std::string, HTopSelectorType> t{{kLegacy, HTopSelectorType(1)},
                                                           {kNew, HTopSelectorType(0)}};
    return valueOf(t, symbol);
}

// Numbers follow the order of kMuteAlertSymbols, so for this type list position and value agree:
// voiceAudible is 3 in both.
MuteAlertValues symb_string_to_enum(const char* symbol, MuteAlertValues)
{
    static const std::map<std::string, MuteAlertValues> t{{kOff, MuteAlertValues(0)},
                                                          {kTimed, MuteAlertValues(1)},
                                                          {kVoiceVisible, MuteAlertValues(2)},
                                                          {kVoiceAudible, MuteAlertValues(3)},
                                                          {kVoiceVisibleAndAudible, MuteAlertValues(4)}};
    return valueOf(t, symbol);
}

// Numbers differ from the positions in kModeSymbols, where off comes last; here it is 0.
MuteAlertMode symb_string_to_enum(const char* symbol, MuteAlertMode)
{
    static const std::map<std::string, MuteAlertMode> t{
        {kOff, MuteAlertMode(0)}, {kTimed, MuteAlertMode(1)}, {kVoiceActivated, MuteAlertMode(2)}};
    return valueOf(t, symbol);
}

// The number is not the count of tones: singleTone gives 2 and doubleTone gives 1.
MuteTone symb_string_to_enum(const char* symbol, MuteTone)
{
    static const std::map<std::string, MuteTone> t{{kSingleTone, MuteTone(2)}, {kDoubleTone, MuteTone(1)}};
    return valueOf(t, symbol);
}

VolumeTone symb_string_to_enum(const char* symbol, VolumeTone)
{
    static const std::map<std::string, VolumeTone> t{{kAtEveryLevel, VolumeTone(1)}, {kMinMaxOnly, VolumeTone(2)}};
    return valueOf(t, symbol);
}

// Keep these numbers apart from MuteAlertMode: "timed" gives 2 here and 1 there.
MuteReminder symb_string_to_enum(const char* symbol, MuteReminder)
{
    static const std::map<std::string, MuteReminder> t{
        {kOff, MuteReminder(0)}, {kVoiceActivated, MuteReminder(1)}, {kTimed, MuteReminder(2)}};
    return valueOf(t, symbol);
}

// Off is not in this table, so the text that to_symb_string gives for 0 throws when parsed back; a
// caller has to handle off before coming here.
VoiceMuteReminder symb_string_to_enum(const char* symbol, VoiceMuteReminder)
{
    static const std::map<std::string, VoiceMuteReminder> t{{kVoiceVisible, VoiceMuteReminder(1)},
                                                            {kVoiceAudible, VoiceMuteReminder(2)},
                                                            {kVoiceVisibleAndAudible, VoiceMuteReminder(3)}};
    return valueOf(t, symbol);
}
