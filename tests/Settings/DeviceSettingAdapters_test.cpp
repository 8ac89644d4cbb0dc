// The adapters' steps (symbol, interface, conversion, result) and the
// connected maps, over a connected device's settings interface.
#include "Settings/DeviceSettingAdapters.h"

#include "ConnectedSettingsRecorder.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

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

DMResult setCd(ConnectedSettingsRecorder* cd, const DevSettingData& d)
{
    return m_ConnectedDevSettSetter().at(d.id)(cd, &d);
}
DMResult getCd(ConnectedSettingsRecorder* cd, DevSettingData& d)
{
    return m_ConnectedDevSettGetter().at(d.id)(cd, &d);
}

} // namespace

TEST(DeviceSettingAdaptersTest, MapsHaveTheirRows)
{
    EXPECT_EQ(m_DevSettSetter().size(), 56u);
    EXPECT_EQ(m_DevSettGetter().size(), 56u);
    std::set<int> setters, getters;
    for (const auto& row : m_ConnectedDevSettSetter())
        setters.insert(row.first);
    for (const auto& row : m_ConnectedDevSettGetter())
        getters.insert(row.first);
    const std::set<int> connected{1, 2, 4, 5, 8, 10, 11, 16, 17, 19, 26, 27, 28, 29,
                                  31, 32, 34, 36, 37, 38, 42, 43, 45, 47, 48, 49, 55};
    EXPECT_EQ(setters, connected);
    std::set<int> readable = connected;
    readable.insert(51);
    EXPECT_EQ(getters, readable);
}

TEST(DeviceSettingAdaptersTest, SymbolSettersTestTheSymbolFirstThenTheInterfaceThenConvert)
{
    ConnectedSettingsRecorder cd;
    DevSettingData none = symbol(DS_ringToneVolumePstn, nullptr);
    DevSettingData off = symbol(DS_ringToneVolumePstn, "off");
    DevSettingData bad = symbol(DS_ringToneVolumeVoip, "loud");
    EXPECT_EQ(m_DevSettSetter().at(DS_ringToneVolumePstn)(nullptr, &none), DM_RESULT_FAIL);
    EXPECT_EQ(m_DevSettSetter().at(DS_ringToneVolumePstn)(nullptr, &off), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(m_DevSettSetter().at(DS_ringToneVolumeVoip)(nullptr, &bad), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(setCd(nullptr, symbol(DS_ringToneVolumeVoip, nullptr)), DM_RESULT_FAIL);
    EXPECT_EQ(setCd(nullptr, bad), DM_RESULT_NOT_SUPPORTED);
    EXPECT_THROW(setCd(&cd, bad), std::out_of_range);
    EXPECT_TRUE(cd.calls.empty());

    EXPECT_EQ(setCd(&cd, symbol(DS_ringToneVoip, "off")), DM_RESULT_SUCCESS);
    EXPECT_EQ(setCd(&cd, symbol(DS_audioBandwidthPstn, "wideband")), DM_RESULT_SUCCESS);
    EXPECT_EQ(cd.calls, (std::vector<std::string>{"setVOIPRing(3)", "setPSTNBandwidth(2)"}));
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
    for (const Case& c : {Case{"voiceActivated", DM_RESULT_SUCCESS, DM_RESULT_SUCCESS, {}},
                          Case{"timed", DM_RESULT_SUCCESS, DM_RESULT_NOT_SUPPORTED, {"setMuteAlert(1)"}},
                          Case{"off", DM_RESULT_SUCCESS, DM_RESULT_NOT_SUPPORTED, {"setMuteAlert(0)"}}}) {
        SCOPED_TRACE(c.mode);
        cd.calls.clear();
        DevSettingData d = symbol(DS_muteAlertMode, c.mode);
        EXPECT_EQ(setCd(&cd, d), c.withInterface);
        EXPECT_EQ(cd.calls, c.calls);
        EXPECT_EQ(setCd(nullptr, d), c.without);
        EXPECT_EQ(m_DevSettSetter().at(DS_muteAlertMode)(nullptr, &d), c.without);
    }
    DevSettingData bad = symbol(DS_muteAlertMode, "voiceVisible");
    EXPECT_THROW(setCd(nullptr, bad), std::out_of_range);
    EXPECT_THROW(m_DevSettSetter().at(DS_muteAlertMode)(nullptr, &bad), std::out_of_range);

    // Reading: every voice alert reads as voiceActivated.
    for (auto [alert, mode] : {std::pair{0, "off"}, {1, "timed"}, {2, "voiceActivated"}, {3, "voiceActivated"},
                               {4, "voiceActivated"}, {9, "voiceActivated"}}) {
        cd.values["MuteAlert"] = alert;
        DevSettingData d = symbol(DS_muteAlertMode, nullptr);
        EXPECT_EQ(getCd(&cd, d), DM_RESULT_SUCCESS);
        EXPECT_STREQ(d.value.symbol, mode) << alert;
    }
    cd.values["MuteAlert"] = 3;
    DevSettingData alert = symbol(DS_muteAlert, nullptr);
    EXPECT_EQ(getCd(&cd, alert), DM_RESULT_SUCCESS);
    EXPECT_STREQ(alert.value.symbol, "voiceAudible");
}

TEST(DeviceSettingAdaptersTest, SensorSwitchesWriteEnabledOrDisabledAndReadTrueOnlyForEnabled)
{
    ConnectedSettingsRecorder cd;
    EXPECT_EQ(setCd(&cd, flag(DS_autoLockCallButton, true)), DM_RESULT_SUCCESS);
    EXPECT_EQ(setCd(&cd, flag(DS_autoPauseMedia, false)), DM_RESULT_SUCCESS);
    EXPECT_EQ(cd.calls, (std::vector<std::string>{"setLockHookswitch(3)", "setAutoPause(2)"}));
    for (int value : {0, 1, 2, 3}) {
        cd.values["AutoPause"] = value;
        DevSettingData d = flag(DS_autoPauseMedia, value != 3);
        EXPECT_EQ(getCd(&cd, d), DM_RESULT_SUCCESS);
        EXPECT_EQ(d.value.boolValue, value == 3) << value;
    }
}

TEST(DeviceSettingAdaptersTest, IntervalSettingsShareOneOperationAndLanguageIsReadOnly)
{
    ConnectedSettingsRecorder cd;
    EXPECT_EQ(setCd(&cd, number(DS_muteReminderFrequency, 45)), DM_RESULT_SUCCESS);
    DevSettingData read = number(DS_mutePromptInterval, 0);
    EXPECT_EQ(getCd(&cd, read), DM_RESULT_SUCCESS);
    EXPECT_EQ(read.value.intValue, 45);
    EXPECT_EQ(setCd(&cd, number(DS_mutePromptInterval, 38)), DM_RESULT_SUCCESS);
    DevSettingData back = number(DS_muteReminderFrequency, 0);
    EXPECT_EQ(getCd(&cd, back), DM_RESULT_SUCCESS);
    EXPECT_EQ(back.value.intValue, 38);

    cd.values["Language"] = 0x0409;
    DevSettingData language = number(DS_language, 0);
    EXPECT_EQ(getCd(&cd, language), DM_RESULT_SUCCESS);
    EXPECT_EQ(language.value.intValue, 0x0409);
    EXPECT_EQ(m_ConnectedDevSettSetter().count(DS_language), 0u);
    EXPECT_EQ(m_ConnectedDevSettGetter().count(DS_ringToneVolumePstn), 0u);
}

TEST(DeviceSettingAdaptersTest, GettersWithoutInterfaceKeepTheRecordFailingOnesStillConvert)
{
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
    cd.answer = DM_RESULT_FAIL;
    // The operation wrote nothing: the converted zero replaces the record.
    EXPECT_EQ(getCd(&cd, kept), DM_RESULT_FAIL);
    EXPECT_STREQ(kept.value.symbol, "off");
    DevSettingData interval = number(DS_mutePromptInterval, 30);
    EXPECT_EQ(getCd(&cd, interval), DM_RESULT_FAIL);
    EXPECT_EQ(interval.value.intValue, 0);
    // A plain bool getter leaves whatever the operation wrote.
    DevSettingData a2dp = flag(DS_A2DP, true);
    EXPECT_EQ(getCd(&cd, a2dp), DM_RESULT_FAIL);
    EXPECT_TRUE(a2dp.value.boolValue);
    cd.writeOnFailure = true;
    EXPECT_EQ(getCd(&cd, kept), DM_RESULT_FAIL);
    EXPECT_STREQ(kept.value.symbol, "standard");
}
