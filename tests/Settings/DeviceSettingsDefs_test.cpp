/*
 * Compares the setting definitions and the conversions between enum values and symbol texts with
 * expectations written out by hand. The kSettings table drives the first test, which looks up each
 * row by id and by name. The next one covers child lists and lookups that find nothing. The last
 * three take the conversions value to text, text to value, and text to value and back, the last
 * fed from the symbol lists of the definitions. The two directions treat unknown input
 * differently: a value outside the enum gets a default text, while an unknown text throws.
 */
#include "Settings/DeviceSettingsDefs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Syms = std::vector<std::string>;
// The order inside these lists counts, since they are compared element by element with what the
// definitions return.
const Syms kVol{"off", "low", "standard"};
const Syms kTone{"maxBass", "midBass", "minBass", "noBoost", "minTreble", "midTreble", "maxTreble"};
// A position in a list is not the enum value: "narrowband" stands at index 0 here but converts to
// AudioBandwidth 1.
const Syms kBand{"narrowband", "wideband"};
const Syms kAlert{"off", "timed", "voiceVisible", "voiceAudible", "voiceVisibleAndAudible"};
const Syms kMode{"timed", "voiceActivated", "off"};

// One expected definition. Parent 56 is the id just past the last row and has no definition
// itself, so it stands for no parent; a real one is 20 for stopAutoConnectOnDock.
struct Expected {
    int id;
    const char* name;
    char type; // b, n, s
    Syms symbols;
    int parent;
};

// The settings as the host sees them.
const std::vector<Expected> kSettings = {
    {0, "ringToneVolumePstn", 's', kVol, 56},
    {1, "ringToneVolumeVoip", 's', kVol, 56},
    {2, "ringToneVolumeMobile", 's', kVol, 56},
    {3, "ringTonePstn", 's', {"sound1", "sound2", "sound3"}, 56},
    {4, "ringToneVoip", 's', {"sound1", "sound2", "sound3", "off"}, 56},
    {5, "ringToneMobile", 's', {"sound1", "sound2", "sound3", "off"}, 56},
    {6, "toneControlPstn", 's', kTone, 56},
    {7, "toneControlVoip", 's', kTone, 56},
    {8, "autoAnswerOnDon", 'b', {}, 36},
    {9, "autoTransferCall", 'b', {}, 56},
    {10, "autoLockCallButton", 'b', {}, 36},
    {11, "autoPauseMedia", 'b', {}, 36},
    {12, "_spokenAnswerIgnore", 'b', {}, 56},
    {13, "audioSensing", 'b', {}, 56},
    {14, "tiltora", 'b', {}, 56},
    {15, "defaultLineType", 's', {"pstn", "voip", "mobile"}, 56},
    {16, "lyncDialTone", 'b', {}, 56},
    {17, "muteToneVolume", 's', kVol, 56},
    {18, "systemToneVolume", 's', kVol, 56},
    {19, "secondInboundCall", 's', {"ignore", "once", "continuous"}, 56},
    {20, "autoConnectToMobile", 'b', {}, 56},
    {21, "stopAutoConnectOnDock", 'b', {}, 20},
    {22, "bluetoothEnabled", 'b', {}, 56},
    {23, "mobileVoiceCommands", 'b', {}, 56},
    {24, "otaSubscription", 'b', {}, 56},
    {25, "powerLevel", 's', {"low", "medium", "high"}, 56},
    {26, "audioBandwidthPstn", 's', kBand, 56},
    {27, "audioBandwidthVoip", 's', kBand, 56},
    {28, "audioBandwidthMobile", 's', kBand, 56},
    {29, "twa", 's', {"off", "85db", "80db"}, 56},
    {30, "antiStartle", 'b', {}, 56},
    {31, "G616", 'b', {}, 56},
    {32, "twaPeriod", 's', {"off", "2", "4", "6", "8"}, 29},
    {33, "volumeControlOrientation", 's', {"unknown", "right", "left"}, 56},
    {34, "A2DP", 'b', {}, 56},
    {35, "spokenAnswerIgnore", 'b', {}, 56},
    {36, "wearingStateSensorEnabled", 'b', {}, 56},
    {37, "muteOffVP", 'b', {}, 56},
    {38, "mutePromptInterval", 'n', {}, 56},
    {39, "acousticIncidentReporting", 'b', {}, 56},
    {40, "conversationDynamicsReporting", 'b', {}, 56},
    {41, "htopConfiguration", 's', {"legacy", "new"}, 56},
    {42, "autoMuteCall", 'b', {}, 36},
    {43, "muteAlert", 's', kAlert, 49},
    {44, "muteAlert2", 's', kAlert, 50},
    {45, "muteReminderFrequency", 'n', {}, 49},
    {46, "muteReminderFrequency2", 'n', {}, 50},
    {47, "callerID", 'b', {}, 56},
    {48, "enableOLI", 'b', {}, 56},
    {49, "muteAlertMode", 's', kMode, 56},
    {50, "muteAlertMode2", 's', kMode, 56},
    {51, "language", 'n', {}, 56},
    {52, "scoTone", 'b', {}, 56},
    {53, "muteTone", 's', {"singleTone", "doubleTone"}, 56},
    {54, "volumeLevelTone", 's', {"atEveryLevel", "minMaxOnly"}, 56},
    {55, "extendedRangeMode", 'b', {}, 56},
};

// Maps the table's letters to the numbers GetType returns: b is 0, n is 1 and s is 3. No row here
// expects 2, and an id without definition gives 4.
int typeCode(char type)
{
    return type == 'b' ? 0 : type == 'n' ? 1 : 3;
}

} // namespace

TEST(DeviceSettingsDefsTest, EverySettingHasItsIdNameTypeSymbolsAndParent)
{
    // Keeps a row from being dropped unnoticed, as the loop below only checks the rows that are
    // present.
    ASSERT_EQ(kSettings.size(), 56u);
    for (const Expected& e : kSettings) {
        SCOPED_TRACE(e.name);
        const auto id = static_cast<NDevSettingId>(e.id);
        ASSERT_STREQ(DeviceSettingsDefs_GetName(id), e.name);
        EXPECT_EQ(DeviceSettingDefs_GetId(e.name), id);
        EXPECT_EQ(DeviceSettingsDefs_GetType(id), typeCode(e.type));
        // Starts as null so that a non-null pointer afterwards proves the call set it. That holds
        // for b and n settings too: they get a list without symbols, not a null pointer.
        const char* const* symbols = nullptr;
        EXPECT_EQ(DeviceSettingsDefs_GetSymbols(id, &symbols), 0);
        ASSERT_NE(symbols, nullptr);
        Syms listed;
        for (int i = 0; i < 15 && symbols[i]; ++i)
            listed.emplace_back(symbols[i]);
        // A list has 15 slots and the unused ones must be null. For kVol, slots 0 to 2 hold text
        // and 3 to 14 are checked here.
        for (size_t i = listed.size(); i < 15; ++i)
            EXPECT_EQ(symbols[i], nullptr);
        EXPECT_EQ(listed, e.symbols);
        EXPECT_EQ(DeviceSettingsDefs_GetParent(id), e.parent);
    }
}

TEST(DeviceSettingsDefsTest, ChildrenInTableOrderAndIdsOrNamesWithoutDefinition)
{
    using V = std::vector<NDevSettingId>;
    // Children follow the definition table, not the ids: this order is 8, 42, 11, 10.
    EXPECT_EQ(DeviceSettingsDefs_GetChildren(DS_wearingStateSensorEnabled),
              (V{DS_autoAnswerOnDon, DS_autoMuteCall, DS_autoPauseMedia, DS_autoLockCallButton}));
    EXPECT_EQ(DeviceSettingsDefs_GetChildren(DS_autoConnectToMobile), V{DS_stopAutoConnectOnDock});
    EXPECT_EQ(DeviceSettingsDefs_GetChildren(DS_twa), V{DS_twaPeriod});
    EXPECT_EQ(DeviceSettingsDefs_GetChildren(DS_muteAlert), V{DS_muteReminderFrequency});
    EXPECT_EQ(DeviceSettingsDefs_GetChildren(DS_muteAlert2), V{DS_muteReminderFrequency2});
    // muteReminderFrequency is listed here and also under DS_muteAlert above, though GetParent
    // names only one parent for it, 49. Child lists therefore cannot be derived from GetParent
    // alone.
    EXPECT_EQ(DeviceSettingsDefs_GetChildren(DS_muteAlertMode), (V{DS_muteAlert, DS_muteReminderFrequency}));
    EXPECT_EQ(DeviceSettingsDefs_GetChildren(DS_muteAlertMode2), (V{DS_muteAlert2, DS_muteReminderFrequency2}));
    EXPECT_TRUE(DeviceSettingsDefs_GetChildren(DS_autoAnswerOnDon).empty());

    // Just past the last id, far beyond it, and below zero.
    for (int id : {56, 1000, -1}) {
        const auto none = static_cast<NDevSettingId>(id);
        EXPECT_EQ(DeviceSettingsDefs_GetType(none), 4);
        EXPECT_EQ(DeviceSettingsDefs_GetName(none), nullptr);
        // Any non-null address will do, as it is never dereferenced; it shows that the call resets
        // the pointer to null while still returning 0.
        const char* const* symbols = reinterpret_cast<const char* const*>(&id);
        EXPECT_EQ(DeviceSettingsDefs_GetSymbols(none, &symbols), 0);
        EXPECT_EQ(symbols, nullptr);
        EXPECT_TRUE(DeviceSettingsDefs_GetChildren(none).empty());
        EXPECT_EQ(DeviceSettingsDefs_GetParent(none), DS_NONE);
    }
    EXPECT_EQ(DeviceSettingsDefs_GetSymbols(DS_tiltora, nullptr), 0);
    // Names match exactly: another case, a trailing space or a mere beginning such as "spoken"
    // finds nothing.
    for (const char* name : {"Tiltora", "tiltora ", "", "spoken"})
        EXPECT_EQ(DeviceSettingDefs_GetId(name), DS_NONE) << name;
    EXPECT_EQ(DeviceSettingDefs_GetId(nullptr), DS_NONE);
}

TEST(DeviceSettingsDefsTest, SymbolTextsOfDeviceValuesWithTheirDefaults)
{
    struct Case {
        const char* got;
        const char* expected;
    };
    // Values outside an enum fall back to a text chosen per type, and it need not be the first
    // symbol: VolumeLevel 3 gives "off", ToneLevel 9 "maxTreble", PowerLevel 5 "high". The same
    // text may also belong to different numbers, as "voiceActivated" is MuteAlertMode 2 but
    // MuteReminder 1.
    const Case cases[] = {
        {to_symb_string(VolumeLevel(2)), "standard"},       {to_symb_string(VolumeLevel(3)), "off"},
        {to_symb_string(VolumeLevel(-1)), "off"},           {to_symb_string(eDeviceRingTone(2)), "sound3"},
        {to_symb_string(eDeviceRingTone(3)), "off"},        {to_symb_string(ToneLevel(5)), "midTreble"},
        {to_symb_string(ToneLevel(9)), "maxTreble"},        {to_symb_string(ToneLevel(-2)), "maxTreble"},
        {to_symb_string(LineType(2)), "mobile"},            {to_symb_string(LineType(7)), "pstn"},
        {to_symb_string(ActiveCallRing(2)), "continuous"},  {to_symb_string(ActiveCallRing(3)), "ignore"},
        {to_symb_string(PowerLevel(0)), "low"},             {to_symb_string(PowerLevel(5)), "high"},
        {to_symb_string(AudioBandwidth(2)), "wideband"},    {to_symb_string(AudioBandwidth(0)), "narrowband"},
        {to_symb_string(AudioBandwidth(1)), "narrowband"},  {to_symb_string(AudioLimit(2)), "80db"},
        {to_symb_string(AudioLimit(3)), "off"},             {to_symb_string(TWAPeriod(4)), "8"},
        {to_symb_string(TWAPeriod(0)), "off"},              {to_symb_string(VolumeControlOrientation(0)), "unknown"},
        {to_symb_string(VolumeControlOrientation(3)), "left"}, {to_symb_string(SensorControl(0)), "not_connected"},
        {to_symb_string(SensorControl(3)), "true"},         {to_symb_string(SensorControl(4)), "off"},
        {to_symb_string(HTopSelectorType(0)), "new"},       {to_symb_string(HTopSelectorType(5)), "legacy"},
        {to_symb_string(MuteAlertValues(4)), "voiceVisibleAndAudible"}, {to_symb_string(MuteAlertValues(5)), "off"},
        {to_symb_string(MuteAlertMode(2)), "voiceActivated"}, {to_symb_string(MuteAlertMode(3)), "off"},
        {to_symb_string(MuteTone(2)), "singleTone"},        {to_symb_string(MuteTone(0)), "doubleTone"},
        {to_symb_string(VolumeTone(2)), "minMaxOnly"},      {to_symb_string(VolumeTone(7)), "atEveryLevel"},
        {to_symb_string(MuteReminder(1)), "voiceActivated"}, {to_symb_string(MuteReminder(7)), "off"},
        {to_symb_string(VoiceMuteReminder(3)), "voiceVisibleAndAudible"}, {to_symb_string(VoiceMuteReminder(0)), "off"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.got, c.expected);
}

TEST(DeviceSettingsDefsTest, SymbolsConvertToValuesAndOtherTextsThrowOutOfRange)
{
    // The second argument only selects the overload for the target enum; its value plays no part
    // in the results expected here.
    EXPECT_EQ(symb_string_to_enum("off", eDeviceRingTone()), 3);
    // AudioBandwidth 0 and 1 both print as "narrowband", but the text converts to 1 only, so value
    // to text and back may change the value.
    EXPECT_EQ(symb_string_to_enum("narrowband", AudioBandwidth()), 1);
    EXPECT_EQ(symb_string_to_enum("off", TWAPeriod()), 0);
    EXPECT_EQ(symb_string_to_enum("8", TWAPeriod()), 4);
    EXPECT_EQ(symb_string_to_enum("true", SensorControl()), 3);
    EXPECT_EQ(symb_string_to_enum("false", SensorControl()), 2);
    EXPECT_EQ(symb_string_to_enum("legacy", HTopSelectorType()), 1);
    EXPECT_EQ(symb_string_to_enum("voiceActivated", MuteAlertMode()), 2);
    EXPECT_EQ(symb_string_to_enum("voiceActivated", MuteReminder()), 1);
    EXPECT_EQ(symb_string_to_enum("timed", MuteReminder()), 2);
    EXPECT_EQ(symb_string_to_enum("doubleTone", MuteTone()), 1);
    EXPECT_EQ(symb_string_to_enum("minMaxOnly", VolumeTone()), 2);
    EXPECT_EQ(symb_string_to_enum("voiceAudible", VoiceMuteReminder()), 2);

    // VoiceMuteReminder 0 prints as "off", yet that text is not accepted back. The type is
    // therefore left out of the round trip test below.
    EXPECT_THROW(symb_string_to_enum("off", VoiceMuteReminder()), std::out_of_range);
    EXPECT_THROW(symb_string_to_enum("Off", VolumeLevel()), std::out_of_range);
    EXPECT_THROW(symb_string_to_enum("undefined", SensorControl()), std::out_of_range);
    EXPECT_THROW(symb_string_to_enum("wideband ", AudioBandwidth()), std::out_of_range);
    // A null text is reported by the same exception as an unknown one.
    EXPECT_THROW(symb_string_to_enum(nullptr, LineType()), std::out_of_range);
}

TEST(DeviceSettingsDefsTest, EverySymbolOfEveryListConvertsBackToItsText)
{
    // A symbol the host picks from a list is one the adapters can write.
    struct Case {
        NDevSettingId id;
        // Lambdas without captures convert to this plain function pointer, which lets one array
        // hold conversions through different enum types.
        const char* (*roundTrip)(const char*);
    };
    // One setting stands for those that share its list. The two mute alert modes both appear
    // because the same symbols go through different enums, MuteAlertMode and MuteReminder, with
    // different numbers. DS_ringToneVoip is used since its list has "off" in addition to the three
    // sounds of the PSTN one.
    const Case cases[] = {
        {DS_ringToneVolumePstn, [](const char* s) { return to_symb_string(symb_string_to_enum(s, VolumeLevel())); }},
        {DS_ringToneVoip, [](const char* s) { return to_symb_string(symb_string_to_enum(s, eDeviceRingTone())); }},
        {DS_toneControlPstn, [](const char* s) { return to_symb_string(symb_string_to_enum(s, ToneLevel())); }},
        {DS_defaultLineType, [](const char* s) { return to_symb_string(symb_string_to_enum(s, LineType())); }},
        {DS_secondInboundCall, [](const char* s) { return to_symb_string(symb_string_to_enum(s, ActiveCallRing())); }},
        {DS_powerLevel, [](const char* s) { return to_symb_string(symb_string_to_enum(s, PowerLevel())); }},
        {DS_audioBandwidthPstn, [](const char* s) { return to_symb_string(symb_string_to_enum(s, AudioBandwidth())); }},
        {DS_twa, [](const char* s) { return to_symb_string(symb_string_to_enum(s, AudioLimit())); }},
        {DS_twaPeriod, [](const char* s) { return to_symb_string(symb_string_to_enum(s, TWAPeriod())); }},
        {DS_volumeControlOrientation,
         [](const char* s) { return to_symb_string(symb_string_to_enum(s, VolumeControlOrientation())); }},
        {DS_htopConfiguration, [](const char* s) { return to_symb_string(symb_string_to_enum(s, HTopSelectorType())); }},
        {DS_muteAlert, [](const char* s) { return to_symb_string(symb_string_to_enum(s, MuteAlertValues())); }},
        {DS_muteAlertMode, [](const char* s) { return to_symb_string(symb_string_to_enum(s, MuteAlertMode())); }},
        {DS_muteAlertMode2, [](const char* s) { return to_symb_string(symb_string_to_enum(s, MuteReminder())); }},
        {DS_muteTone, [](const char* s) { return to_symb_string(symb_string_to_enum(s, MuteTone())); }},
        {DS_volumeLevelTone, [](const char* s) { return to_symb_string(symb_string_to_enum(s, VolumeTone())); }},
    };
    for (const Case& c : cases) {
        const char* const* symbols = nullptr;
        DeviceSettingsDefs_GetSymbols(c.id, &symbols);
        // A symbol the enum does not know throws and fails the test; one mapped to a wrong value
        // shows up as a different text.
        for (int i = 0; i < 15 && symbols[i]; ++i)
            EXPECT_STREQ(c.roundTrip(symbols[i]), symbols[i]) << DeviceSettingsDefs_GetName(c.id);
    }
}
