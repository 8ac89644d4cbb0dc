/*
 * Checks the values a new DeviceSettings starts with and how setPassword overwrites the password
 * units in it. The second test stores a five-letter password first, so each row shows which units
 * a later call leaves alone.
 */
#include "Settings/DeviceSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes all 15 units whatever they hold; stopping at the first zero would hide units left behind
// it.
std::u16string passwordOf(const DeviceSettings& s) { return std::u16string(s.password, s.password + 15); }

// Pads to the 15 units of passwordOf. The subtraction is unsigned, so head must not be longer than
// 15.
std::u16string units(const std::u16string& head) { return head + std::u16string(15 - head.size(), u'\0'); }

} // namespace

TEST(DeviceSettingsRecord, DefaultsAreTheTableOfSlots)
{
    const DeviceSettings s;
    const std::vector<std::pair<uint32_t, uint32_t>> values = {
        {s.slot1.value, 0},          {s.slot2.value, 0},         {s.slot3.value, 1},          {s.slot4.value, 2},
        {s.slot5.value, 0},          {s.slot6.value, 0},         {s.slot7.value, 0},          {s.slot8.value, 1},
        {s.voipBandwidth.value, 1},  {s.slot10.value, 1},        {s.slot11.value, 1},         {s.slot12.value, 1},
        {s.slot13.value, 1},         {s.slot14.value, 1},        {s.slot15.value, 4},         {s.muteToneVolume.value, 1},
        {s.activeCallRing.value, 1}, {s.slot18.value, 0},        {s.slot19.value, 0},         {s.answerOnDon.value, 0},
        {s.autoTransfer.value, 0},   {s.autoPause.value, 0},     {s.lockHookswitch.value, 0}, {s.slot24.value, 0},
        {s.audioSensing.value, 0},   {s.dialTone.value, 0},
    };
    // Slots count from 1 in the message: values[8], voipBandwidth, is reported as slot 9.
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i].second, values[i].first) << "slot " << i + 1;
    for (bool flag : {s.slot1.flag, s.voipBandwidth.flag, s.dialTone.flag})
        EXPECT_FALSE(flag);
    EXPECT_EQ(units(u""), passwordOf(s));
    EXPECT_EQ(0, s.refused);
}

TEST(DeviceSettingsRecord, SetPasswordTakesOneToFourteenBytesAndKeepsTheRest)
{
    struct Row {
        const char* text;
        int length;
        std::u16string expected; // after "abcde" was stored
    };
    const std::vector<Row> rows = {
        {"xyz", 3, u"xyzde"},               // units 4 and 5 of the earlier password remain
        {"xyz", 0, u"abcde"},
        {"xyz", -1, u"abcde"},
        {"fifteen-letters", 15, u"abcde"},
        {"fourteen-chars", 14, u"fourteen-chars"},
        {nullptr, 3, u"abcde"},
        {"\xE9t\xE9", 3, u"\u00E9t\u00E9de"}, // a byte is the low half of its unit, never sign-extended
    };
    for (const Row& row : rows) {
        // A fresh record keeps the units written by one row out of the next.
        DeviceSettings s;
        setPassword(s, "abcde", 5);
        setPassword(s, row.text, row.length);
        EXPECT_EQ(units(row.expected), passwordOf(s)) << (row.text ? row.text : "null") << " / " << row.length;
        // The longest text taken, 14 bytes, ends at index 13, so the last unit stays zero.
        EXPECT_EQ(u'\0', s.password[14]);
    }
}
