#include "Foundation/StoredFile.h"
#include "support/Fifo.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "Foundation/FileReplace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <vector>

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

namespace {

std::string textOf(const std::string& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string asideOf(const std::string& path, int copy)
{
    return path + (copy == 0 ? ".corrupt" : ".corrupt." + std::to_string(copy));
}

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Korvane::StoredFileKind storeKind()
{
    Korvane::StoredFileKind kind;
    kind.mode = 0600;
    kind.what = "store";
    kind.whole = [](const std::string& text) { return text.rfind("ok", 0) == 0; };
    return kind;
}

int failingFlush(int) { return (errno = EIO), -1; }

// Makes every flush before a rename fail while it lives.
struct FailingFlush {
    FailingFlush() : previous(Korvane::setFileFlush(&failingFlush)) {}
    ~FailingFlush() { Korvane::setFileFlush(previous); }
    Korvane::FileFlush previous;
};

} // namespace

TEST(StoredFile, AsideCopiesKeepTheNewestFewInOrderAndLeaveTheFileInPlace)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/store";
    std::string line;
    for (int n = 1; n <= Korvane::kStoredAsideCopies + 2; ++n) {
        const std::string text = std::to_string(n);
        std::ofstream(path) << text;
        ASSERT_EQ(Korvane::KeptAside::Copy, Korvane::keepStoredFileAside(path, "store", line, &text));
        EXPECT_EQ(text, textOf(path)) << "a copy, not a move";
    }
    EXPECT_EQ("the store " + path + " cannot be read whole; a copy is kept as " + asideOf(path, 4), line);
    for (int copy = 0; copy < Korvane::kStoredAsideCopies; ++copy)
        EXPECT_EQ(std::to_string(copy + 3), textOf(asideOf(path, copy))) << "oldest first, the first two dropped";
    EXPECT_FALSE(fs::exists(asideOf(path, Korvane::kStoredAsideCopies)));

    // A file that can be neither copied nor moved stays where it is.
    const std::string longName = dir.path() + "/" + std::string(250, 'n');
    std::ofstream(longName) << "kept";
    const std::string kept = "kept";
    EXPECT_EQ(Korvane::KeptAside::Failed, Korvane::keepStoredFileAside(longName, "store", line, &kept));
    EXPECT_EQ("kept", textOf(longName));
    EXPECT_EQ(0u, line.find("cannot keep the unreadable store " + longName + " aside: "));
}

// A writer killed while it moved the copies down leaves gaps: the new copy
// still goes after the newest, and the order holds.
TEST(StoredFile, ANewCopyGoesAfterTheNewestWhateverGapsAKilledWriterLeft)
{
    struct Case {
        std::vector<int> taken; // slots holding copies, oldest first
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, {"1", "2", "3", "4", "new"}},      // killed after dropping the oldest
        {{0, 2, 3, 4}, {"0", "2", "3", "4", "new"}},      // after moving one down
        {{0, 1, 3, 4}, {"0", "1", "3", "4", "new"}},
        {{4}, {"4", "new"}},
        {{0, 1, 2, 3, 4}, {"1", "2", "3", "4", "new"}},
        {{}, {"new"}},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const std::string path = dir.path() + "/store";
        SCOPED_TRACE(::testing::PrintToString(c.taken));
        for (int slot : c.taken)
            std::ofstream(asideOf(path, slot)) << slot;
        const std::string text = "new";
        std::ofstream(path) << text;
        std::string line;
        ASSERT_EQ(Korvane::KeptAside::Copy, Korvane::keepStoredFileAside(path, "store", line, &text));
        std::vector<std::string> copies;
        for (int copy = 0; copy < Korvane::kStoredAsideCopies; ++copy)
            if (fs::exists(asideOf(path, copy)))
                copies.push_back(textOf(asideOf(path, copy)));
        EXPECT_EQ(c.after, copies);
        EXPECT_TRUE(fs::exists(asideOf(path, static_cast<int>(c.after.size()) - 1)));
    }
}

// Two writers may find the same damaged file: the second finds it gone.
TEST(StoredFile, AFileGoneBeforeItIsKeptNeedsNoCopyAndDropsNone)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/store";
    for (int copy = 0; copy < Korvane::kStoredAsideCopies; ++copy)
        std::ofstream(asideOf(path, copy)) << copy;
    std::string line;
    EXPECT_EQ(Korvane::KeptAside::Nothing, Korvane::keepStoredFileAside(path, "store", line));
    EXPECT_EQ("0", textOf(path + ".corrupt"));
    EXPECT_TRUE(line.empty());
}

TEST(StoredFile, OnlyATextWithNothingLeftUnusedIsReadWhole)
{
    struct Case {
        std::string text;
        bool whole;
    };
    const Case cases[] = {
        {R"({"a": 1, "b": {"c": 2}})", true},
        {"{\"a\": 1}\n", true},
        {R"({"a": 1} {"refreshToken": "r"})", false}, // a second object after the root
        {R"({"a": 1, "a": 2})", false},
        {R"({"b": {"c": 1, "c": 1}})", false},
        {R"({"a": )", false},
    };
    for (const Case& c : cases) {
        Json::Value root;
        EXPECT_EQ(c.whole, Korvane::parseWholeStoredJson(c.text, root)) << c.text;
    }
}

// The file at the path is replaced only by the complete new one: a save
// whose flush fails answers false and leaves the old file, and the copy of a
// damaged one, with no temporary file.
TEST(StoredFile, ASaveWhoseFlushFailsLeavesTheOldFileWholeAndNoTemporary)
{
    struct Case {
        std::string kind;
        bool damaged;
    };
    const Case cases[] = {{"whole", false}, {"damaged", true}, {"fifo", true}, {"folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        testsupport::TempDir dir;
        const std::string path = dir.path() + "/store";
        if (c.kind == "fifo")
            ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
        else if (c.kind == "folder")
            fs::create_directory(path);
        else
            std::ofstream(path) << (c.damaged ? "damaged" : "ok old");
        testsupport::LogCapture log;
        {
            FailingFlush failing;
            EXPECT_FALSE(Korvane::writeStoredFile(path, "ok new", storeKind(), "test"));
        }
        EXPECT_TRUE(log.contains("cannot write the store " + path));
        struct stat info {};
        ASSERT_EQ(0, ::lstat(path.c_str(), &info));
        if (c.kind == "fifo")
            EXPECT_TRUE(S_ISFIFO(info.st_mode));
        else if (c.kind == "folder")
            EXPECT_TRUE(S_ISDIR(info.st_mode));
        else
            EXPECT_EQ(c.damaged ? "damaged" : "ok old", textOf(path));
        std::vector<std::string> expected = {"store", "store.lock"};
        if (c.damaged && c.kind != "folder")
            expected.insert(expected.begin() + 1, "store.corrupt");
        EXPECT_EQ(expected, namesIn(dir.path()));

        // The next save that works replaces it, and keeps no second copy.
        ASSERT_TRUE(Korvane::writeStoredFile(path, "ok new", storeKind(), "test"));
        EXPECT_EQ("ok new", textOf(path));
        EXPECT_EQ(c.damaged, fs::exists(path + ".corrupt"));
        EXPECT_FALSE(fs::exists(path + ".corrupt.1"));
    }
}

// A full disk: on a small file system of its own, a save too large for it
// fails and leaves the old file as it was.
TEST(StoredFile, ASaveOnAFullDiskLeavesTheOldFile)
{
    testsupport::TempDir dir;
    const std::string mount = dir.path() + "/small";
    fs::create_directory(mount);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mount};
    const std::string path = mount + "/store";
    for (const char* old : {"ok old", "damaged"}) {
        SCOPED_TRACE(old);
        fs::remove(path + ".corrupt");
        std::ofstream(path) << old;
        testsupport::LogCapture log;
        EXPECT_FALSE(Korvane::writeStoredFile(path, "ok " + std::string(128 * 1024, 'x'), storeKind(), "test"));
        EXPECT_EQ(old, textOf(path));
        EXPECT_EQ(std::string(old) == "damaged", fs::exists(path + ".corrupt"));
        EXPECT_TRUE(log.contains("cannot write the store " + path));
        for (const std::string& name : namesIn(mount))
            EXPECT_EQ(std::string::npos, name.find(".tmp.")) << name;
    }
}

// A change is made to the file as it is on disk under its write lock; the
// change sees the current text and whether it was read whole.
TEST(StoredFile, AChangeSeesTheFileAsItIsNow)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/store";
    auto append = [](const Korvane::StoredFile& current, bool whole) {
        return (whole ? current.text : std::string("ok")) + "+";
    };
    testsupport::LogCapture log;
    ASSERT_TRUE(Korvane::changeStoredFile(path, storeKind(), "test", append));
    EXPECT_EQ("ok+", textOf(path));
    std::ofstream(path) << "ok written by another";
    ASSERT_TRUE(Korvane::changeStoredFile(path, storeKind(), "test", append));
    EXPECT_EQ("ok written by another+", textOf(path));
    std::ofstream(path) << "damaged";
    ASSERT_TRUE(Korvane::changeStoredFile(path, storeKind(), "test", append));
    EXPECT_EQ("ok+", textOf(path));
    EXPECT_EQ("damaged", textOf(path + ".corrupt"));
}

// Older copies kept aside beside a damaged file: a save that fails copies the
// file once, after the newest copy, and a second failed save of the same file
// copies nothing more; a folder, which had to be moved aside, comes back from
// the newest copy, not an older one.
TEST(StoredFile, FailedSavesBesideOlderCopiesKeepOneCopyAndBringTheMovedFolderBack)
{
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "a damaged file");
        testsupport::TempDir dir;
        const std::string path = dir.path() + "/store";
        std::ofstream(asideOf(path, 0)) << "older";
        std::ofstream(asideOf(path, 1)) << "old";
        if (folder)
            fs::create_directory(path);
        else
            std::ofstream(path) << "damaged";
        testsupport::LogCapture log;
        for (int save = 0; save < 2; ++save) {
            FailingFlush failing;
            EXPECT_FALSE(Korvane::writeStoredFile(path, "ok new", storeKind(), "test"));
            if (folder) {
                EXPECT_TRUE(fs::is_directory(path)) << "save " << save;
            } else {
                EXPECT_EQ("damaged", textOf(path));
            }
            EXPECT_EQ("older", textOf(asideOf(path, 0)));
            EXPECT_EQ("old", textOf(asideOf(path, 1)));
            EXPECT_EQ(!folder, fs::exists(asideOf(path, 2))) << "save " << save;
            EXPECT_FALSE(fs::exists(asideOf(path, 3))) << "save " << save;
        }
        if (!folder) {
            EXPECT_EQ("damaged", textOf(asideOf(path, 2)));
        }
    }
}

// A writer never writes what its reader would refuse: content past the limit
// answers false and leaves the file as it was, damaged or not.
TEST(StoredFile, ContentPastTheReadersLimitIsNotWritten)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/store";
    for (const char* old : {"ok old", "damaged"}) {
        SCOPED_TRACE(old);
        std::ofstream(path) << old;
        testsupport::LogCapture log;
        const std::string past = "ok" + std::string(Korvane::kStoredFileLimit - 1, 'x');
        EXPECT_FALSE(Korvane::writeStoredFile(path, past, storeKind(), "test"));
        EXPECT_EQ(old, textOf(path));
        EXPECT_FALSE(fs::exists(path + ".corrupt")) << "nothing is touched";
        EXPECT_TRUE(log.contains("cannot write the store " + path + ": " + std::to_string(past.size()) + " bytes"));
        ASSERT_TRUE(Korvane::writeStoredFile(path, past.substr(1), storeKind(), "test"));
        EXPECT_EQ(Korvane::kStoredFileLimit, readStoredFile(path).text.size());
        fs::remove(path + ".corrupt");
    }
}
