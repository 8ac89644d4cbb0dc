// The adapters' steps (symbol, interface, conversion, result) and the
// connected maps, over a connected device's settings interface.
#include "Settings/DeviceSettingAdapters.h"

#include "ConnectedSettingsRecorder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The pointer is stored as given, so the text must outlive the record; the tests pass string
// literals or nullptr, the latter for a record that names no symbol.
DevSettingData symbol(NDevSettingId id, const char* text)
{
    DevSettingData d{};
    d.id = id;
    d.value.symbol = text;
    return d;
}
DevSettingData flag(NDevSettingId id, bool on)
{
    DevSettingData d{};
    d.id = id;
    d.value.boolValue = on;
    return d;
}
DevSettingData number(NDevSettingId id, uint16_t n)
{
    DevSettingData d{};
    d.id = id;
    d.value.intValue = n;
    return d;
}

// The record's id picks the row, and at() throws std::out_of_range for an id without one. That is
// the same exception a failed symbol conversion gives, so a test expecting it needs other proof
// that the row exists.
DMResult setCd(ConnectedSettingsRecorder* cd, const DevSettingData& d)
{
    return m_ConnectedDevSettSetter().at(d.id)(cd, &d);
}
// The id must be set before the call, since it picks the row; the rest of the record is the
// getter's to overwrite, hence the non-const reference.
DMResult getCd(ConnectedSettingsRecorder* cd, DevSettingData& d)
{
    return m_ConnectedDevSettGetter().at(d.id)(cd, &d);
}

} // namespace

TEST(DeviceSettingAdaptersTest, MapsHaveTheirRows)
{
    EXPECT_EQ(m_DevSettSetter().size(), 56u);
    EXPECT_EQ(m_DevSettGetter().size(), 56u);
    // Collecting the keys in sets makes the comparison exact: a missing row and an extra row both
    // fail.
    std::set<int> setters, getters;
    for (const auto& row : m_ConnectedDevSettSetter())
        setters.insert(row.first);
    for (const auto& row : m_ConnectedDevSettGetter())
        getters.insert(row.first);
    const std::set<int> connected{1, 2, 4, 5, 8, 10, 11, 16, 17, 19, 26, 27, 28, 29,
                                  31, 32, 34, 36, 37, 38, 42, 43, 45, 47, 48, 49, 55};
    EXPECT_EQ(setters, connected);
    std::set<int> readable = connected;
    // One row is readable without being writable. It is the language, which the later tests find
    // in the getter map but not in the setter map.
    readable.insert(51);
    EXPECT_EQ(getters, readable);
}

TEST(DeviceSettingAdaptersTest, SymbolSettersTestTheSymbolFirstThenTheInterfaceThenConvert)
{
    ConnectedSettingsRecorder cd;
    DevSettingData none = symbol(DS_ringToneVolumePstn, nullptr);
    DevSettingData off = symbol(DS_ringToneVolumePstn, "off");
    DevSettingData bad = symbol(DS_ringToneVolumeVoip, "loud");
    // Symbol and interface are both missing here, so DM_RESULT_FAIL rather than
    // DM_RESULT_NOT_SUPPORTED shows that the symbol is tested first.
    EXPECT_EQ(m_DevSettSetter().at(DS_ringToneVolumePstn)(nullptr, &none), DM_RESULT_FAIL);
    EXPECT_EQ(m_DevSettSetter().at(DS_ringToneVolumePstn)(nullptr, &off), DM_RESULT_NOT_SUPPORTED);
    // "loud" cannot be converted, yet nothing is thrown: the missing interface ends the call
    // before the conversion is tried.
    EXPECT_EQ(m_DevSettSetter().at(DS_ringToneVolumeVoip)(nullptr, &bad), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(setCd(nullptr, symbol(DS_ringToneVolumeVoip, nullptr)), DM_RESULT_FAIL);
    EXPECT_EQ(setCd(nullptr, bad), DM_RESULT_NOT_SUPPORTED);
    // The previous call found this row, so the exception comes from converting "loud" and not from
    // the map lookup. The empty call list then shows that the conversion fails before the device
    // is touched.
    EXPECT_THROW(setCd(&cd, bad), std::out_of_range);
    EXPECT_TRUE(cd.calls.empty());

    EXPECT_EQ(setCd(&cd, symbol(DS_ringToneVoip, "off")), DM_RESULT_SUCCESS);
    EXPECT_EQ(setCd(&cd, symbol(DS_audioBandwidthPstn, "wideband")), DM_RESULT_SUCCESS);
    // Each setting has its own numbers for its symbols: "off" is sent as 3 for this ring tone but
    // as 0 for the mute alert mode.
    EXPECT_EQ(cd.calls, (std::vector<std::string>{"setVOIPRing(3)", "setPSTNBandwidth(2)"}));
    // This setting has no connected row, so its order of tests is checked through the host map
    // alone.
    DevSettingData note = symbol(DS_muteAlert2, nullptr);
    EXPECT_EQ(m_DevSettSetter().at(DS_muteAlert2)(nullptr, &note), DM_RESULT_FAIL);
    note.value.symbol = "timed";
    EXPECT_EQ(m_DevSettSetter().at(DS_muteAlert2)(nullptr, &note), DM_RESULT_NOT_SUPPORTED);
}

TEST(DeviceSettingAdaptersTest, MuteAlertModeConvertsFirstAndVoiceActivatedWritesNothing)
{
    ConnectedSettingsRecorder cd;
    struct Case {
        const char* mode;
        DMResult withInterface;
        DMResult without;
        std::vector<std::string> calls;
    };
    // voiceActivated succeeds even without an interface because it has nothing to send; the other
    // modes need one and report DM_RESULT_NOT_SUPPORTED when it is missing.
    for (const Case& c : {Case{"voiceActivated", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, {}},
                          Case{"timed", DM_RESULT_SUCCESS, DM_RESULT_NOT_SUPPORTED, {"setMuteAlert(1)"}},
                          Case{"off", DM_RESULT_SUCCESS, DM_RESULT_NOT_SUPPORTED, {"setMuteAlert(0)"}}}) {
        SCOPED_TRACE(c.mode);
        // The recorder is shared by the cases, so the calls of the previous mode must go before
        // this one is compared.
        cd.calls.clear();
        DevSettingData d = symbol(DS_muteAlertMode, c.mode);
        EXPECT_EQ(setCd(&cd, d), c.withInterface);
        EXPECT_EQ(cd.calls, c.calls);
        EXPECT_EQ(setCd(nullptr, d), c.without);
        EXPECT_EQ(m_DevSettSetter().at(DS_muteAlertMode)(nullptr, &d), c.without);
    }
    // This is a valid text for the mute alert but not for its mode. With no interface it still
    // throws, where the other symbol setters would answer DM_RESULT_NOT_SUPPORTED, so the
    // conversion comes first here.
    DevSettingData bad = symbol(DS_muteAlertMode, "voiceVisible");
    EXPECT_THROW(setCd(nullptr, bad), std::out_of_range);
    EXPECT_THROW(m_DevSettSetter().at(DS_muteAlertMode)(nullptr, &bad), std::out_of_range);

    // Reading: the mute alert as the device holds it; its mode with every
    // voice alert as voiceActivated.
    struct Read {
        int held;
        const char* alert;
        const char* mode;
    };
    // The two getters treat an unknown number differently: 9 reads as "off" for the alert, but as
    // voiceActivated for the mode, as do 2, 3 and 4.
    for (const Read& r : {Read{0, "off", "off"}, Read{1, "timed", "timed"}, Read{2, "voiceVisible", "voiceActivated"},
                          Read{3, "voiceAudible", "voiceActivated"}, Read{4, "voiceVisibleAndAudible", "voiceActivated"},
                          Read{9, "off", "voiceActivated"}}) {
        cd.values["MuteAlert"] = r.held;
        for (auto [id, text] : {std::pair{DS_muteAlert, r.alert}, {DS_muteAlertMode, r.mode}}) {
            // Starting from a null symbol makes a getter that reports success without writing fail
            // the text comparison.
            DevSettingData d = symbol(id, nullptr);
            EXPECT_EQ(getCd(&cd, d), DM_RESULT_SUCCESS);
            EXPECT_STREQ(d.value.symbol, text) << id << " holding " << r.held;
        }
    }
}

// Every connected row writes and reads through its own operation, and what
// it wrote it reads back; the language is only read.
TEST(DeviceSettingAdaptersTest, EveryConnectedRowReachesItsOwnOperation)
{
    // Two operations serve two settings each, MuteAlert and MutePromptInterval, so the 28 rows
    // reach 26 operations.
    const std::map<NDevSettingId, std::string> operations = {
        {DS_ringToneVolumeVoip, "VOIPRingVolume"},
        {DS_ringToneVolumeMobile, "MobileRingVolume"},
        {DS_ringToneVoip, "VOIPRing"},
        {DS_ringToneMobile, "MobileRing"},
        {DS_autoAnswerOnDon, "AnswerOnDon"},
        {DS_autoLockCallButton, "LockHookswitch"},
        {DS_autoPauseMedia, "AutoPause"},
        {DS_lyncDialTone, "DialTone"},
        {DS_muteToneVolume, "MuteToneVolume"},
        {DS_secondInboundCall, "ActiveCallRing"},
        {DS_audioBandwidthPstn, "PSTNBandwidth"},
        {DS_audioBandwidthVoip, "VOIPBandwidth"},
        {DS_audioBandwidthMobile, "MobileBandwidth"},
        {DS_twa, "AudioLimit"},
        {DS_G616, "G616Enabled"},
        {DS_twaPeriod, "TWAPeriod"},
        {DS_A2DP, "A2DPEnabled"},
        {DS_wearingStateSensorEnabled, "WearingSensorEnabled"},
        {DS_muteOffVP, "MuteOffVoicePrompt"},
        {DS_mutePromptInterval, "MutePromptInterval"},
        {DS_autoMuteCall, "AutoMuteCall"},
        {DS_muteAlert, "MuteAlert"},
        {DS_muteReminderFrequency, "MutePromptInterval"},
        {DS_callerID, "CallerNameAnnouncement"},
        {DS_enableOLI, "OLIFeature"},
        {DS_muteAlertMode, "MuteAlert"},
        {DS_language, "Language"},
        {DS_extendedRangeMode, "ExtendedRangeModeEnabled"},
    };
    // Equal sizes, together with the lookup of each row's id below, make the table and the getter
    // map hold the same settings.
    ASSERT_EQ(operations.size(), m_ConnectedDevSettGetter().size());
    for (const auto& row : m_ConnectedDevSettGetter()) {
        const NDevSettingId id = row.first;
        ASSERT_TRUE(operations.count(id)) << id;
        const std::string& operation = operations.at(id);
        SCOPED_TRACE(DeviceSettingsDefs_GetName(id));
        // A fresh recorder for each row keeps a value written through a shared operation from
        // passing for this row's own.
        ConnectedSettingsRecorder cd;
        // A value other than the zero every other operation reads: the
        // second symbol (the "timed" mode), true, or 7.
        DevSettingData written{};
        written.id = id;
        const char* const* symbols = nullptr;
        DeviceSettingsDefs_GetSymbols(id, &symbols);
        // The mode cannot use voiceActivated here, since that records no call and exactly one is
        // required below.
        if (DeviceSettingsDefs_GetType(id) == DEV_SETTING_TYPE_SYMBOL)
            written.value.symbol = id == DS_muteAlertMode ? "timed" : symbols[1];
        else if (DeviceSettingsDefs_GetType(id) == DEV_SETTING_TYPE_UINT16)
            written.value.intValue = 7;
        else
            written.value.boolValue = true;
        // With no setter to write the language, its value is planted in the recorder, and only the
        // read half is tested.
        if (id == DS_language) {
            EXPECT_EQ(m_ConnectedDevSettSetter().count(id), 0u);
            cd.values[operation] = 7;
        } else {
            ASSERT_EQ(setCd(&cd, written), DM_RESULT_SUCCESS);
            ASSERT_EQ(cd.calls.size(), 1u);
            // Searching from position 0 tests for a prefix. The bracket is part of it so that
            // "setVOIPRing(" does not match "setVOIPRingVolume(2)".
            EXPECT_EQ(cd.calls[0].rfind("set" + operation + "(", 0), 0u) << cd.calls[0];
            // This must come before the lookup below, because operator[] adds a zero entry when
            // the operation is absent and would change the size.
            EXPECT_EQ(cd.values.size(), 1u);
            EXPECT_NE(cd.values[operation], 0) << "a value of its own";
        }
        cd.calls.clear();
        DevSettingData read{};
        read.id = id;
        EXPECT_EQ(getCd(&cd, read), DM_RESULT_SUCCESS);
        EXPECT_EQ(cd.calls, std::vector<std::string>{"get" + operation});
        switch (DeviceSettingsDefs_GetType(id)) {
        case DEV_SETTING_TYPE_SYMBOL: EXPECT_STREQ(read.value.symbol, written.value.symbol); break;
        case DEV_SETTING_TYPE_UINT16: EXPECT_EQ(read.value.intValue, 7); break;
        default: EXPECT_TRUE(read.value.boolValue);
        }
    }
}

TEST(DeviceSettingAdaptersTest, SensorSwitchesWriteEnabledOrDisabledAndReadTrueOnlyForEnabled)
{
    ConnectedSettingsRecorder cd;
    EXPECT_EQ(setCd(&cd, flag(DS_autoLockCallButton, true)), DM_RESULT_SUCCESS);
    EXPECT_EQ(setCd(&cd, flag(DS_autoPauseMedia, false)), DM_RESULT_SUCCESS);
    EXPECT_EQ(cd.calls, (std::vector<std::string>{"setLockHookswitch(3)", "setAutoPause(2)"}));
    for (int value : {0, 1, 2, 3}) {
        cd.values["AutoPause"] = value;
        // The record starts with the opposite of the expected answer, so a getter that leaves it
        // untouched fails for each value. For 3 it starts false and must become true; for 2 it
        // starts true and must become false.
        DevSettingData d = flag(DS_autoPauseMedia, value != 3);
        EXPECT_EQ(getCd(&cd, d), DM_RESULT_SUCCESS);
        EXPECT_EQ(d.value.boolValue, value == 3) << value;
    }
}

TEST(DeviceSettingAdaptersTest, IntervalSettingsShareOneOperationAndLanguageIsReadOnly)
{
    ConnectedSettingsRecorder cd;
    // The 45 written as the reminder frequency is read back as the prompt interval, and 38 then
    // goes the other way: changing one setting changes the other.
    EXPECT_EQ(setCd(&cd, number(DS_muteReminderFrequency, 45)), DM_RESULT_SUCCESS);
    DevSettingData read = number(DS_mutePromptInterval, 0);
    EXPECT_EQ(getCd(&cd, read), DM_RESULT_SUCCESS);
    EXPECT_EQ(read.value.intValue, 45);
    EXPECT_EQ(setCd(&cd, number(DS_mutePromptInterval, 38)), DM_RESULT_SUCCESS);
    DevSettingData back = number(DS_muteReminderFrequency, 0);
    EXPECT_EQ(getCd(&cd, back), DM_RESULT_SUCCESS);
    EXPECT_EQ(back.value.intValue, 38);

    // The value fills more than one byte, so a getter that cut it to eight bits would return 9 and
    // fail.
    cd.values["Language"] = 0x0409;
    DevSettingData language = number(DS_language, 0);
    EXPECT_EQ(getCd(&cd, language), DM_RESULT_SUCCESS);
    EXPECT_EQ(language.value.intValue, 0x0409);
    EXPECT_EQ(m_ConnectedDevSettSetter().count(DS_language), 0u);
    EXPECT_EQ(m_ConnectedDevSettGetter().count(DS_ringToneVolumePstn), 0u);
}

TEST(DeviceSettingAdaptersTest, GettersWithoutInterfaceKeepTheRecordFailingOnesStillConvert)
{
    // The record starts with a text that a converted zero would not give, so an overwrite would
    // show.
    DevSettingData kept = symbol(DS_ringToneVolumeVoip, "standard");
    EXPECT_EQ(getCd(nullptr, kept), DM_RESULT_NOT_SUPPORTED);
    EXPECT_STREQ(kept.value.symbol, "standard");
    DevSettingData host = symbol(DS_twa, "80db");
    EXPECT_EQ(m_DevSettGetter().at(DS_twa)(nullptr, &host), DM_RESULT_NOT_SUPPORTED);
    EXPECT_STREQ(host.value.symbol, "80db");

    ConnectedSettingsRecorder cd;
    cd.values["VOIPRingVolume"] = 2;
    cd.values["MutePromptInterval"] = 9;
    cd.values["A2DPEnabled"] = 1;
    // The recorder still holds the values planted above but now answers with failure, and at first
    // does not hand them out.
    cd.answer = DM_RESULT_FAIL;
    // The operation wrote nothing: the converted zero replaces the record.
    EXPECT_EQ(getCd(&cd, kept), DM_RESULT_FAIL);
    EXPECT_STREQ(kept.value.symbol, "off");
    // Neither the old 30 nor the planted 9 survives: the getter stores its own zero even though it
    // reports failure. A caller must therefore check the result before using the record.
    DevSettingData interval = number(DS_mutePromptInterval, 30);
    EXPECT_EQ(getCd(&cd, interval), DM_RESULT_FAIL);
    EXPECT_EQ(interval.value.intValue, 0);
    // A plain bool getter leaves whatever the operation wrote.
    DevSettingData a2dp = flag(DS_A2DP, true);
    EXPECT_EQ(getCd(&cd, a2dp), DM_RESULT_FAIL);
    EXPECT_TRUE(a2dp.value.boolValue);
    // Now the operation hands out its value and still fails. The record holds "off" from the
    // earlier read, so "standard" can only come from converting the planted 2.
    cd.writeOnFailure = true;
    EXPECT_EQ(getCd(&cd, kept), DM_RESULT_FAIL);
    EXPECT_STREQ(kept.value.symbol, "standard");
}
