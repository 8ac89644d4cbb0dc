#include "Foundation/StoredFile.h"
#include "support/Fifo.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using Korvane::readStoredFile;
using Korvane::StoredFile;
using Korvane::StoredFileState;
namespace fs = std::filesystem;

TEST(StoredFile, ReadsOnlyRegularFilesWithinTheLimitAndNeverWaits)
{
    testsupport::TempDir dir;
    const std::string base = dir.path() + "/";
    std::ofstream(base + "object") << "{}";
    std::ofstream(base + "empty");
    fs::create_directory(base + "folder");
    fs::create_symlink("/dev/zero", base + "zero");
    ASSERT_EQ(0, ::mkfifo((base + "fifo").c_str(), 0600));
    fs::resize_file((std::ofstream(base + "atLimit"), base + "atLimit"), Korvane::kStoredFileLimit);
    fs::resize_file((std::ofstream(base + "past"), base + "past"), Korvane::kStoredFileLimit + 1);

    struct Case {
        std::string path;
        StoredFileState state;
        size_t size;
        bool regular;
    };
    const Case cases[] = {
        {"", StoredFileState::Missing, 0, true},
        {base + "none", StoredFileState::Missing, 0, true},
        {base + "object", StoredFileState::Read, 2, true},
        {base + "empty", StoredFileState::Read, 0, true},
        {base + "atLimit", StoredFileState::Read, Korvane::kStoredFileLimit, true},
        {base + "past", StoredFileState::Unreadable, 0, true},
        {base + "folder", StoredFileState::Unreadable, 0, false},
        {base + "zero", StoredFileState::Unreadable, 0, false},
        {base + "fifo", StoredFileState::Unreadable, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        StoredFile file;
        EXPECT_TRUE(testsupport::endsWithoutAWriter(base + "fifo", [&] { file = readStoredFile(c.path); }));
        EXPECT_EQ(c.state, file.state);
        EXPECT_EQ(c.size, file.text.size());
        EXPECT_EQ(c.regular, file.regular);
        EXPECT_EQ(c.state == StoredFileState::Unreadable, !file.reason.empty());
    }
}

TEST(StoredFile, AsideCopiesKeepTheNewestFewAndNeverOverwriteEachOther)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/store";
    auto aside = [&](int copy) { return path + (copy == 0 ? ".corrupt" : ".corrupt." + std::to_string(copy)); };
    auto textOf = [](const std::string& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    testsupport::LogCapture log;
    for (int n = 1; n <= Korvane::kStoredAsideCopies + 2; ++n) {
        std::ofstream(path) << n;
        ASSERT_TRUE(Korvane::moveStoredFileAside(path, "store", "test"));
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_TRUE(log.contains("the store " + path + " cannot be read whole; moved to " + aside(4)));
    for (int copy = 0; copy < Korvane::kStoredAsideCopies; ++copy)
        EXPECT_EQ(std::to_string(copy + 3), textOf(aside(copy))) << "oldest first, the first two dropped";
    EXPECT_FALSE(fs::exists(aside(Korvane::kStoredAsideCopies)));

    // A file that cannot be moved stays where it is.
    const std::string longName = dir.path() + "/" + std::string(250, 'n');
    std::ofstream(longName) << "kept";
    EXPECT_FALSE(Korvane::moveStoredFileAside(longName, "store", "test"));
    EXPECT_EQ("kept", textOf(longName));
    EXPECT_TRUE(log.contains("cannot move the unreadable store " + longName + " aside"));
}

// Two writers may find the same damaged file: the second finds it moved.
TEST(StoredFile, AFileGoneBeforeItsMoveNeedsNoneAndDropsNoCopy)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/store";
    for (int copy = 0; copy < Korvane::kStoredAsideCopies; ++copy) {
        std::ofstream(path) << copy;
        ASSERT_TRUE(Korvane::moveStoredFileAside(path, "store", "test"));
    }
    testsupport::LogCapture log;
    EXPECT_TRUE(Korvane::moveStoredFileAside(path, "store", "test"));
    std::ifstream oldest(path + ".corrupt");
    EXPECT_EQ("0", std::string(std::istreambuf_iterator<char>(oldest), {}));
    EXPECT_TRUE(log.lines().empty());
}
