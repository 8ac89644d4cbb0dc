/*
 * Saves a software-lock file on a file system small enough to fill, and compares its text and its
 * parsed ids with those from before the failed calls.
 */
#include "Settings/SoftwareLocks.h"

#include "support/LogCapture.h"
#include "support/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace locks = Korvane::SoftwareLocks;

// On a full disk a write or a change of a software-lock file answers false
// and leaves the old file whole, with no temporary file beside it.
TEST(SoftwareLocks, SavesOnAFullDiskFailAndLeaveTheOldFileWhole)
{
    testsupport::SmallFileSystem disk;
    // A machine that refuses the mount says nothing about the lock code, so the test is skipped
    // and does not fail.
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here: " << disk.why();
    const std::string path = disk.path() + "/device2EA.config";
    const std::set<NDevSettingId> kept{DS_ringTonePstn, DS_tiltora};
    ASSERT_TRUE(locks::write(path, kept));
    // Locking every id makes the new text differ from the two-id file, so a save that got through
    // would show.
    std::set<NDevSettingId> many;
    for (int i = 0; i < kDevSettingCount; ++i)
        many.insert(static_cast<NDevSettingId>(i));
    const std::string before = locks::format(kept);
    disk.fill();
    testsupport::LogCapture log;
    EXPECT_FALSE(locks::write(path, many));
    EXPECT_FALSE(locks::update(path, many, {DS_tiltora}));
    disk.empty();
    std::ifstream in(path);
    EXPECT_EQ(before, std::string(std::istreambuf_iterator<char>(in), {}));
    std::set<NDevSettingId> read;
    EXPECT_EQ(locks::ReadResult::Read, locks::read(path, read));
    EXPECT_EQ(kept, read);
    EXPECT_TRUE(log.contains("cannot write the software-lock file " + path));
    for (const auto& entry : std::filesystem::directory_iterator(disk.path()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp.")) << entry.path();
}
