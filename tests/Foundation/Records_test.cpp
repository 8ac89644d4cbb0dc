/*
 * Checks how setting records of fixed-size text fields turn into key objects, and which plugin ids
 * count as supported. A helper fills the text fields and the size with values that all differ, so
 * a getter that returns a neighbouring field is caught. The tests then copy such records, overfill
 * them or put them in a list.
 */
#include "Foundation/BTDevicePSKey.h"
#include "Foundation/OskellUtils.h"
#include "Foundation/PluginDefs.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>

namespace {

// Takes the array by reference, so only fields of exactly kPSKeyTextSize compile. wcsncpy pads
// short text with nulls but adds no terminator once the text fills the field.
void setText(wchar_t (&field)[kPSKeyTextSize], const wchar_t* text)
{
    std::wcsncpy(field, text, kPSKeyTextSize);
}

std::unique_ptr<BTDeviceSettingParams> record(const wchar_t* name)
{
    auto params = std::make_unique<BTDeviceSettingParams>();
    setText(params->name, name);
    setText(params->value, L"12");
    params->valueSize = 7;
    setText(params->address, L"0x25");
    setText(params->format, L"uint16");
    setText(params->wordLength, L"1");
    setText(params->foundInKeyTableInHidMode, L"yes");
    setText(params->bitfieldWordIndex, L"0");
    setText(params->bitfieldHighBit, L"15");
    setText(params->bitfieldLowBit, L"3");
    return params;
}

TEST(PSKeyRecords, KeyCopiesEveryFieldToItsOwnGetter)
{
    auto params = record(L"PSKEY_VOLUME");
    BTDevicePSKey key(params.get());
    EXPECT_STREQ(key.getPSKeyName(), L"PSKEY_VOLUME");
    EXPECT_STREQ(key.getPSKeyValue(), L"12");
    EXPECT_EQ(key.getPSKeyValSize(), 7u);
    EXPECT_STREQ(key.getPSKeyAddr(), L"0x25");
    EXPECT_STREQ(key.getPSKeyFormat(), L"uint16");
    EXPECT_STREQ(key.getPSKeyWordLength(), L"1");
    EXPECT_STREQ(key.getPSKeyFoundInKeyTableInHidMode(), L"yes");
    EXPECT_STREQ(key.getPSKeyBitfieldWordIndex(), L"0");
    EXPECT_STREQ(key.getPSKeyKeyBitfieldHighBit(), L"15");
    EXPECT_STREQ(key.getPSKeyBitfieldLowBit(), L"3");

    // Read through one of the later fields to see that copying a key carries more than its name.
    BTDevicePSKey copy(key);
    EXPECT_STREQ(copy.getPSKeyKeyBitfieldHighBit(), L"15");
    BTDevicePSKey empty;
    EXPECT_STREQ(empty.getPSKeyName(), L"");
    EXPECT_EQ(empty.getPSKeyValSize(), 0u);
}

TEST(PSKeyRecords, FieldWithoutNulStaysWithinItsSize)
{
    auto params = record(L"x");
    // Overwrites the terminator as well, so the length has to come from the field's size; reading
    // on to a null would run into whatever follows.
    std::wmemset(params->name, L'n', kPSKeyTextSize);
    std::wmemset(params->bitfieldLowBit, L'l', kPSKeyTextSize);
    BTDevicePSKey key(params.get());
    EXPECT_EQ(std::wstring(key.getPSKeyName()), std::wstring(kPSKeyTextSize, L'n'));
    EXPECT_EQ(std::wstring(key.getPSKeyBitfieldLowBit()), std::wstring(kPSKeyTextSize, L'l'));
    // An ordinary field between the overfilled ones' getters still ends at its own null.
    EXPECT_STREQ(key.getPSKeyValue(), L"12");
}

TEST(PSKeyRecords, ConfigKeepsTheRecordsOrder)
{
    EXPECT_TRUE(BTSettingsConfig().getPSKeys().empty());
    EXPECT_TRUE(BTSettingsConfig(std::vector<BTDeviceSettingParams>{}).getPSKeys().empty());
    // The vector holds copies; the temporary records are freed at the end of this statement.
    std::vector<BTDeviceSettingParams> records{*record(L"first"), *record(L"second")};
    auto keys = BTSettingsConfig(records).getPSKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_STREQ(keys[0].getPSKeyName(), L"first");
    EXPECT_STREQ(keys[1].getPSKeyName(), L"second");
}

TEST(PluginIdentity, SupportedDefaultSoftphones)
{
    for (int id : {0, 1000, 2200, 2500})
        EXPECT_TRUE(OskellUtils::isPluginSupported(id)) << id;
    // Includes values beside and between the supported ones, such as 1 and 1100, so a range check
    // would not pass.
    for (int id : {-1, 1, 1100, 2100, 2600, 3100})
        EXPECT_FALSE(OskellUtils::isPluginSupported(id)) << id;
    EXPECT_TRUE(PluginName::Undefined.empty());
    EXPECT_EQ(PluginExecutable::AvayaOneXCommunicator, PluginName::AvayaOneXCommunicator);
}

} // namespace
