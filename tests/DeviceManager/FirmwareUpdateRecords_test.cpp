/*
 * Checks the event object that carries a raw report, the config record with its hexadecimal
 * product id, and the helper that builds the upgrade folder path. The first two are built in
 * memory and read back through their getters. The helper tests set up a temporary home first,
 * because the path is built on the user data folder that PathUtils reports.
 */
#include "DeviceManager/DeviceManager/DFUEventArgs.h"
#include "DeviceManager/DeviceManager/FWUConfig.h"
#include "Foundation/Converter.h"
#include "Foundation/PathUtils.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

TEST(DFUEventArgs, ReportAndItsBytes)
{
    // Each byte holds 0x40 plus its index, so the expected values tell which byte is read: 0x42 is
    // byte 2 for the status and 0x46 is byte 6 for the state.
    std::vector<uint8_t> bytes(20);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0x40});
    DFUEventArgs full(DFU_EVENT_HIDPIPE, bytes.data(), bytes.size());
    EXPECT_EQ(full.getEventType(), DFU_EVENT_HIDPIPE);
    EXPECT_EQ(full.getReport(), bytes);
    EXPECT_EQ(full.getEventStatus(), 0x42);
    EXPECT_EQ(full.getEventState(), 0x46);

    // Short or missing reports read as 0, never past their end.
    const uint8_t three[] = {1, 2, 3};
    struct Case {
        DFUEventArgs args;
        DFUEventType type;
        size_t size;
        uint8_t status, state;
    };
    // Three bytes reach index 2 but not index 6, so the status reads 3 and the state 0. A null
    // pointer with size 5 yields an empty report.
    const Case cases[] = {
        {DFUEventArgs(), DFU_EVENT_NONE, 0, 0, 0},
        {DFUEventArgs(DFU_EVENT_DEVICE_REPORT), DFU_EVENT_DEVICE_REPORT, 0, 0, 0},
        {DFUEventArgs(DFU_EVENT_HIDPIPE_STATUS, three, 3), DFU_EVENT_HIDPIPE_STATUS, 3, 3, 0},
        {DFUEventArgs(DFU_EVENT_HIDPIPE, nullptr, 5), DFU_EVENT_HIDPIPE, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.args.getEventType(), c.type);
        EXPECT_EQ(c.args.getReport().size(), c.size);
        EXPECT_EQ(c.args.getEventStatus(), c.status);
        EXPECT_EQ(c.args.getEventState(), c.state);
    }
}

TEST(FWUConfig, FieldsAndProductIdTable)
{
    const unsigned short small = 7;
    const int large = -9;
    FWUConfig config(L"1A2B", L"Headset", L"fw.bin", L"SN1", L"U-1", small, large);
    EXPECT_STREQ(config.getProductId(), L"1A2B");
    EXPECT_STREQ(config.getProductName(), L"Headset");
    EXPECT_STREQ(config.getFilename(), L"fw.bin");
    EXPECT_STREQ(config.getSerialNumber(), L"SN1");
    EXPECT_STREQ(config.getUpdateID(), L"U-1");
    EXPECT_EQ(config.getPID(), 6699);

    // The text is read as hexadecimal, with optional leading blanks and 0x, up to the first
    // character that is no hex digit: 12G4 gives 0x12. Only the low 16 bits are kept, so 31A2B
    // gives 0x1A2B and -1 gives 0xFFFF.
    const std::pair<const wchar_t*, uint16_t> pids[] = {
        {L"1A2B", 0x1A2B}, {L"0x1A2B", 0x1A2B}, {L"  1a2b", 0x1A2B}, {L"31A2B", 0x1A2B},
        {L"", 0},          {L"zz", 0},          {L"12G4", 0x12},     {L"-1", 0xFFFF},
    };
    for (auto [text, pid] : pids)
        EXPECT_EQ(FWUConfig(text, L"", L"", L"", L"", small, large).getPID(), pid) << text;

    FWUConfig empty;
    EXPECT_STREQ(empty.getProductId(), L"");
    EXPECT_EQ(empty.getPID(), 0);
    EXPECT_STREQ(FWUConfig(nullptr, nullptr, nullptr, nullptr, nullptr, small, large).getUpdateID(), L"");
}

TEST(FWUHelper, FolderBelowTheUserDataFolder)
{
    testsupport::TempHome home;
    std::string userFolder;
    ASSERT_EQ(Korvane::PathUtils::getUserAppDataDirectory(userFolder), 0);
    const std::wstring expected = Converter::ConvertToWString(userFolder + "/Korvane/FWUpgrade");

    std::wstring cfg, bundle;
    EXPECT_EQ(FWUHelper::getFWUpgradeCfgPath(cfg), 1);
    EXPECT_EQ(FWUHelper::getFWUpgradeBundlePath(bundle), 1);
    EXPECT_EQ(cfg, expected);
    EXPECT_EQ(bundle, expected);
    // Asking for the path must not create the folder.
    EXPECT_FALSE(std::filesystem::exists(Converter::ConvertToString(expected)));
}

TEST(FWUHelper, PathUnchangedWithoutAUserFolder)
{
    testsupport::TempHome home;
    // A file where the data folder should be keeps it from being made.
    const std::string blocker = home.path() + "/blocked";
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    testsupport::ScopedEnv data("XDG_DATA_HOME", blocker + "/share");
    std::string folder;
    ASSERT_EQ(Korvane::PathUtils::getUserAppDataDirectory(folder), 1);

    // The result is 1 here as in the test above, so only the untouched text shows that no path was
    // built.
    std::wstring path = L"kept";
    EXPECT_EQ(FWUHelper::getFWUpgradeCfgPath(path), 1);
    EXPECT_EQ(path, L"kept");
}
