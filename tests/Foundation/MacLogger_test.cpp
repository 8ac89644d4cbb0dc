#include "Foundation/FileTransferUtils.h"
#include "Foundation/MacLogger.h"
#include "Foundation/StoredFile.h"
#include "LogHelperProcess.h"
#include "support/ScopedEnv.h"
#include "support/SmallFileSystem.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using namespace std::chrono;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<MacLog> batch(std::initializer_list<const char*> lines)
{
    std::vector<MacLog> out;
    for (const char* line : lines)
        out.emplace_back(line, MacLog::Clock::time_point(sys_days{2024y / 5 / 6} + 7h + 8min + 9s + 7ms));
    return out;
}

const char kStamped[] = "06-May-2024 07:08:09,007  ";

// A user data folder of its own, so the logger writes below a temporary folder.
struct LoggerFixture : ::testing::Test {
    TempDir home;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path()};
    std::string logs() const { return MacLogger::getLogPath(); }
    std::string archive(int n) const { return logs() + "/Oskell.log." + std::to_string(n) + ".zip"; }
};

std::set<int> archivesPresent(const LoggerFixture& f)
{
    std::set<int> present;
    for (int n = 1; n <= 6; ++n)
        if (fs::exists(f.archive(n)))
            present.insert(n);
    return present;
}

} // namespace

TEST(MacLog, StampTable)
{
    struct Case {
        MacLog::Clock::time_point at;
        const char* text;
    } cases[] = {
        {sys_days{2024y / 5 / 6} + 7h + 8min + 9s + 7ms, "06-May-2024 07:08:09,007  body"},
        // The calendar year, not the week-based year (this week belongs to 2021).
        {sys_days{2020y / 12 / 31} + 23h + 59min + 59s + 999ms, "31-Dec-2020 23:59:59,999  body"},
        {sys_days{2021y / 1 / 1}, "01-Jan-2021 00:00:00,000  body"},
        {sys_days{1999y / 2 / 28} + 13h + 5s + 10ms, "28-Feb-1999 13:00:05,010  body"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MacLog("body", c.at).getLogWithDateFormatter(), c.text);
}

TEST_F(LoggerFixture, PathsLieInTheUserDataFolder)
{
    MacLogger logger;
    const std::string folder = home.path() + "/Korvane/" + program_invocation_short_name + "/logs";
    EXPECT_EQ(MacLogger::getLogPath(), folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(logger.m_logFilePath(), folder + "/Oskell.log.txt");
    EXPECT_EQ(logger.m_backupLogFilePath(), folder + "/Oskell.log");
}

TEST_F(LoggerFixture, RotationTable)
{
    const uint64_t limit = MacLogger::kRotationSize;
    struct Case {
        const char* what;
        uint64_t liveSize;
        std::set<int> before;
        std::set<int> after;
        // Which former archive each moved archive holds.
        std::map<int, int> movedFrom;
        // A file where the live file is set aside for its zip.
        bool noRoomAside = false;
    };
    const Case cases[] = {
        {"at the limit", limit, {}, {}, {}},
        {"one byte above", limit + 1, {}, {1}, {}},
        {"all five", limit + 1, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {{2, 1}, {3, 2}, {4, 3}, {5, 4}}},
        {"a gap moves along", limit + 1, {2}, {1, 3}, {{3, 2}}},
        {"zipped in place", limit + 1, {1}, {1, 2}, {{2, 1}}, true},
    };
    for (const Case& c : cases) {
        MacLogger logger;
        fs::remove_all(logs());
        fs::create_directories(logs());
        for (int n : c.before)
            std::ofstream(archive(n)) << "archive " << n;
        std::ofstream(logger.m_backupLogFilePath() + ".backup") << "old backup";
        if (c.noRoomAside)
            std::ofstream(logger.m_backupLogFilePath() + ".rotating") << "in the way";
        { std::ofstream(logger.m_logFilePath()) << "old"; }
        fs::resize_file(logger.m_logFilePath(), c.liveSize);

        logger.logArray(batch({"new line"}));
        logger.waitForRotation();

        const bool rotated = !c.after.empty();
        EXPECT_EQ(archivesPresent(*this), rotated ? c.after : c.before) << c.what;
        const std::string batchText = std::string(kStamped) + "new line\n";
        if (rotated) {
            EXPECT_EQ(readFile(logger.m_logFilePath()), batchText) << c.what;
            std::vector<std::string> names;
            EXPECT_TRUE(Korvane::FileTransferUtils::getFilesInArchive(names, archive(1))) << c.what;
            EXPECT_EQ(names, std::vector<std::string>{"Oskell.log.txt"}) << c.what;
            EXPECT_FALSE(fs::exists(logger.m_backupLogFilePath() + ".backup")) << c.what;
            EXPECT_FALSE(fs::exists(logger.m_backupLogFilePath() + ".zip.tmp")) << c.what;
            EXPECT_FALSE(fs::exists(logger.m_backupLogFilePath() + ".rotating/Oskell.log.txt")) << c.what;
        } else {
            EXPECT_EQ(fs::file_size(logger.m_logFilePath()), c.liveSize + batchText.size()) << c.what;
        }
        for (auto [to, from] : c.movedFrom)
            EXPECT_EQ(readFile(archive(to)), "archive " + std::to_string(from)) << c.what << " " << to;
    }
}

namespace {

class FailingZipLogger : public MacLogger {
public:
    ~FailingZipLogger() override { waitForRotation(); }
    int zips = 0;

protected:
    bool zipLiveFile(const std::string&, const std::string& archive) override
    {
        ++zips;
        std::ofstream(archive) << "half an archive";
        return false;
    }
};

} // namespace

TEST_F(LoggerFixture, FailedZipKeepsTheLiveFileAsTheBackupAndStartsAfresh)
{
    FailingZipLogger logger;
    const std::string backup = logger.m_backupLogFilePath() + ".backup";
    std::ofstream(archive(1)) << "archive 1";
    std::ofstream(backup) << "older backup";
    { std::ofstream(logger.m_logFilePath()) << "precious"; }
    fs::resize_file(logger.m_logFilePath(), MacLogger::kRotationSize + 1);

    logger.logArray(batch({"after the failed zip"}));
    logger.logArray(batch({"and one more"}));
    logger.waitForRotation();

    EXPECT_EQ(readFile(logger.m_logFilePath()),
              std::string(kStamped) + "after the failed zip\n" + kStamped + "and one more\n");
    const std::string kept = readFile(backup);
    EXPECT_EQ(kept.size(), MacLogger::kRotationSize + 1);
    EXPECT_EQ(kept.substr(0, 8), "precious");
    EXPECT_EQ(archivesPresent(*this), std::set<int>{1});
    EXPECT_EQ(readFile(archive(1)), "archive 1");
    EXPECT_EQ(logger.zips, 1);
    EXPECT_FALSE(fs::exists(logger.m_backupLogFilePath() + ".zip.tmp"));

    // Failing again replaces the backup: the files never outgrow two live files.
    fs::resize_file(logger.m_logFilePath(), MacLogger::kRotationSize + 1);
    logger.logArray(batch({"third"}));
    logger.waitForRotation();
    EXPECT_EQ(logger.zips, 2);
    EXPECT_EQ(readFile(backup).substr(0, 26 + 20), std::string(kStamped) + "after the failed zip");
    EXPECT_EQ(readFile(logger.m_logFilePath()), std::string(kStamped) + "third\n");
}

// The logs folder, the user's data folder or the folder above it goes while
// the file is held open: the next batch makes them and the file again.
TEST_F(LoggerFixture, FileDeletedWhileOpenIsCreatedAnew)
{
    const std::string dataFolder = fs::path(logs()).parent_path().string();
    for (const std::string& removed : {logs(), dataFolder, fs::path(dataFolder).parent_path().string()}) {
        SCOPED_TRACE(removed);
        fs::remove_all(home.path());
        fs::create_directory(home.path());
        MacLogger logger;
        logger.logArray(batch({"first"}));
        ASSERT_EQ(readFile(logger.m_logFilePath()), std::string(kStamped) + "first\n");
        fs::remove_all(removed);
        logger.logArray(batch({"second", "third"}));
        EXPECT_EQ(readFile(logger.m_logFilePath()), std::string(kStamped) + "second\n" + kStamped + "third\n");
    }
}

// Another program (a log rotator) puts a new file at the path while the
// logger holds the old one open: later lines go to the file at the path.
TEST_F(LoggerFixture, FileReplacedAtItsPathReceivesTheLaterLines)
{
    struct Case {
        const char* what;
        bool movedAside; // the old file kept under another name, else written over by a rename
    };
    for (const Case& c : {Case{"moved aside, a new one made", true}, Case{"another renamed over it", false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(logs());
        MacLogger logger;
        const std::string live = logger.m_logFilePath();
        logger.logArray(batch({"first"}));
        ASSERT_EQ(readFile(live), std::string(kStamped) + "first\n");
        const std::string other = live + ".1";
        if (c.movedAside) {
            fs::rename(live, other);
            std::ofstream(live) << "rotated\n";
        } else {
            std::ofstream(other) << "rotated\n";
            fs::rename(other, live);
        }
        logger.logArray(batch({"second"}));
        EXPECT_EQ(readFile(live), "rotated\n" + std::string(kStamped) + "second\n");
        if (c.movedAside) {
            EXPECT_EQ(readFile(other), std::string(kStamped) + "first\n");
        }
    }
}

TEST_F(LoggerFixture, FolderFileAndArchivesAreOwnerOnly)
{
    auto mode = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; };
    MacLogger logger;
    // A folder and file left by an older version are narrowed too.
    fs::permissions(logs(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    { std::ofstream(logger.m_logFilePath()) << "old"; }
    fs::permissions(logger.m_logFilePath(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    logger.logArray(batch({"first"}));
    EXPECT_EQ(mode(logs()), fs::perms::owner_all);
    EXPECT_EQ(mode(logger.m_logFilePath()), fs::perms::owner_read | fs::perms::owner_write);

    fs::remove_all(logs());
    logger.logArray(batch({"folder made anew"}));
    EXPECT_EQ(mode(logs()), fs::perms::owner_all);
    EXPECT_EQ(mode(logger.m_logFilePath()), fs::perms::owner_read | fs::perms::owner_write);

    fs::resize_file(logger.m_logFilePath(), MacLogger::kRotationSize + 1);
    logger.logArray(batch({"rotated"}));
    logger.waitForRotation();
    ASSERT_TRUE(fs::exists(archive(1)));
    EXPECT_EQ(mode(archive(1)), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(MacLoggerNoUserFolder, WritesNothingAndNothingAtTheRoot)
{
    // A data folder below a plain file cannot be created.
    TempDir dir;
    std::ofstream(dir.path() + "/file") << "x";
    ScopedEnv xdg("XDG_DATA_HOME", dir.path() + "/file/data");
    const bool rootLogsBefore = fs::exists("/logs");
    EXPECT_EQ(MacLogger::getLogPath(), "");
    testsupport::StderrCapture stderrText;
    MacLogger logger;
    EXPECT_EQ(logger.m_logFilePath(), "");
    logger.logArray(batch({"nowhere"}));
    logger.logArray(batch({"nowhere again"}));
    if (!rootLogsBefore) {
        EXPECT_FALSE(fs::exists("/logs"));
    }
    const std::string folder = dir.path() + "/file/data/Korvane/" + program_invocation_short_name;
    EXPECT_EQ(stderrText.lines(),
              std::vector<std::string>{"Oskell: no log file: no user data folder (" + folder + ": Not a directory)"});
}

namespace {

// The lines of `path`; `whole` is false when the file does not end a line.
std::vector<std::string> linesOf(const std::string& path, bool* whole = nullptr)
{
    const std::string text = readFile(path);
    if (whole)
        *whole = text.empty() || text.back() == '\n';
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// "line <n> " and padding: long, of a length no page size divides.
std::string paddedLine(int n)
{
    std::string line = "line " + std::to_string(n) + " ";
    return line + std::string(97 - line.size(), 'p');
}

std::vector<MacLog> paddedBatch(int from, int to)
{
    std::vector<MacLog> out;
    for (int n = from; n < to; ++n)
        out.emplace_back(paddedLine(n), MacLog::Clock::time_point(sys_days{2024y / 5 / 6}));
    return out;
}

const std::regex kLostLine(
    "\\d\\d-[A-Z][a-z]{2}-\\d{4} \\d\\d:\\d\\d:\\d\\d,\\d{3}  \\[0x[0-9a-f]+\\] WARN  -\\[MacLogger logArray:\\] -  "
    "Log lines lost: (\\d+) \\((.*)\\)");

std::string cannotWrite(const std::string& file, const std::string& why)
{
    return "Oskell: cannot write the log file " + file + ": " + why;
}

// A user data folder on a small disk of its own.
struct SmallDiskLogger : ::testing::Test {
    testsupport::SmallFileSystem disk;
    ScopedEnv xdg{"XDG_DATA_HOME", disk.path()};
    testsupport::StderrCapture stderrText;
    void SetUp() override
    {
        if (!disk.mounted())
            GTEST_SKIP() << "no tmpfs could be mounted: " << disk.why();
    }
};

} // namespace

// Full from the start, full part way through a batch, and full again: no
// line is cut or joined to another, and each time there is room again the
// next line says how many were lost; stderr hears of it once.
TEST_F(SmallDiskLogger, NoLineIsCutOrJoinedAndTheLossIsToldWhenThereIsRoomAgain)
{
    MacLogger logger;
    const std::string live = logger.m_logFilePath();
    disk.fill();
    logger.logArray(paddedBatch(0, 10));
    EXPECT_EQ(readFile(live), "");

    disk.empty();
    disk.fill(4096);
    logger.logArray(paddedBatch(10, 110)); // far more than the room left
    logger.logArray(paddedBatch(110, 120));
    disk.empty();
    logger.logArray(paddedBatch(120, 130));

    bool whole = false;
    const std::vector<std::string> lines = linesOf(live, &whole);
    EXPECT_TRUE(whole);
    ASSERT_GE(lines.size(), 12u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLostLine)) << lines[0];
    EXPECT_EQ(m[1].str(), "10");
    EXPECT_EQ(m[2].str(), "No space left on device");
    // Then the lines of the batch that found some room, each whole.
    size_t at = 1;
    int next = 10;
    for (; at < lines.size() && !std::regex_match(lines[at], kLostLine); ++at, ++next)
        ASSERT_EQ(lines[at], "06-May-2024 00:00:00,000  " + paddedLine(next)) << at;
    EXPECT_GT(next, 10);
    EXPECT_LT(next, 110);
    ASSERT_LT(at, lines.size());
    ASSERT_TRUE(std::regex_match(lines[at], m, kLostLine)) << lines[at];
    EXPECT_EQ(m[1].str(), std::to_string(120 - next));
    EXPECT_EQ(m[2].str(), "No space left on device");
    ASSERT_EQ(lines.size(), at + 11);
    for (int n = 120; n < 130; ++n)
        EXPECT_EQ(lines[at + 1 + static_cast<size_t>(n - 120)], "06-May-2024 00:00:00,000  " + paddedLine(n));
    EXPECT_EQ(stderrText.lines(), std::vector<std::string>{cannotWrite(live, "No space left on device")});
}

// Each way the live file or its folder may be unfit: every line is lost and
// stderr is told once, naming the file and the reason; an unsafe folder is
// not written into. Once mended, the next line of the log tells the loss.
TEST_F(LoggerFixture, AnUnfitLogFileIsToldOnceAndTheLossLoggedOnceItIsMended)
{
    const std::string elsewhere = home.path() + "/elsewhere";
    struct Case {
        const char* what;
        std::function<void(const std::string& logs, const std::string& live)> spoil, mend;
        // The reason, after "<logs folder>: " when `ofFolder`.
        const char* why;
        bool ofFolder;
        bool unsafe; // getLogPath refuses it
    };
    const Case cases[] = {
        {"the live file is a folder", [](auto&, auto& live) { fs::create_directory(live); },
         [](auto&, auto& live) { fs::remove(live); }, "Is a directory", false, false},
        {"the logs folder is a plain file",
         [](auto& logs, auto&) { fs::remove_all(logs); std::ofstream(logs) << "x"; },
         [](auto& logs, auto&) { fs::remove(logs); }, "Not a directory", true, true},
        {"the logs folder is a link",
         [&](auto& logs, auto&) { fs::remove_all(logs); fs::create_directory(elsewhere); fs::create_directory_symlink(elsewhere, logs); },
         [](auto& logs, auto&) { fs::remove(logs); }, "a symbolic link, not followed", true, true},
        {"the logs folder is someone else's", [](auto& logs, auto&) { ASSERT_EQ(::chown(logs.c_str(), 4242, 4242), 0); },
         [](auto& logs, auto&) { ASSERT_EQ(::chown(logs.c_str(), ::geteuid(), ::getegid()), 0); },
         "owned by another user", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::StderrCapture stderrText;
        fs::remove_all(home.path());
        fs::create_directory(home.path());
        MacLogger logger;
        const std::string live = logger.m_logFilePath();
        const std::string logs = fs::path(live).parent_path().string();
        c.spoil(logs, live);
        for (int round = 0; round < 3; ++round)
            logger.logArray(paddedBatch(2 * round, 2 * round + 2));
        const std::string why = c.ofFolder ? logs + ": " + c.why : c.why;
        EXPECT_EQ(stderrText.lines(), std::vector<std::string>{cannotWrite(live, why)});
        EXPECT_EQ(MacLogger::getLogPath(), c.unsafe ? "" : logs);
        EXPECT_FALSE(fs::exists(elsewhere + "/Oskell.log.txt"));

        c.mend(logs, live);
        logger.logArray(paddedBatch(6, 7));
        const std::vector<std::string> lines = linesOf(live);
        ASSERT_EQ(lines.size(), 2u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, kLostLine)) << lines[0];
        EXPECT_EQ(m[1].str(), "6");
        EXPECT_EQ(m[2].str(), why);
        EXPECT_EQ(lines[1], "06-May-2024 00:00:00,000  " + paddedLine(6));
        EXPECT_EQ(MacLogger::getLogPath(), logs);
        EXPECT_EQ(stderrText.lines().size(), 1u);
    }
}

// The notice once the file can be written again counts every line lost
// since the last one that reached it, a single one too, and tells the latest
// reason.
TEST_F(LoggerFixture, TheLossNoticeCountsEveryLostLineAndTellsTheLatestReason)
{
    struct Case {
        const char* what;
        bool secondReason; // lines lost for another reason after the first ones
        const char* count;
        bool ofFolder; // the reason is the folder's
    };
    for (const Case& c : {Case{"a single line", false, "1", false}, Case{"a later reason", true, "3", true}}) {
        SCOPED_TRACE(c.what);
        testsupport::StderrCapture stderrText;
        fs::remove_all(home.path());
        fs::create_directory(home.path());
        MacLogger logger;
        const std::string live = logger.m_logFilePath();
        const std::string folder = logs();
        fs::create_directory(live);
        logger.logArray(batch({"lost"}));
        if (c.secondReason) {
            fs::remove(live);
            ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
            logger.logArray(batch({"lost too", "and this"}));
            ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
        } else {
            fs::remove(live);
        }
        logger.logArray(batch({"written"}));
        const std::vector<std::string> lines = linesOf(live);
        ASSERT_EQ(lines.size(), 2u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, kLostLine)) << lines[0];
        EXPECT_EQ(m[1].str(), c.count);
        EXPECT_EQ(m[2].str(), c.ofFolder ? folder + ": owned by another user" : "Is a directory");
        EXPECT_EQ(lines[1], std::string(kStamped) + "written");
    }
}

TEST_F(LoggerFixture, StderrIsToldAgainOnlyWhenTheFileOrTheReasonChanges)
{
    testsupport::StderrCapture stderrText;
    MacLogger logger;
    const std::string live = logger.m_logFilePath();
    const std::string logs = fs::path(live).parent_path().string();
    fs::create_directory(live);
    logger.logArray(batch({"a"}));
    logger.logArray(batch({"b"}));
    // Another file, the same reason.
    const std::string other = logs + "/other.txt";
    fs::create_directory(other);
    logger.setM_logFilePath(other);
    logger.logArray(batch({"c"}));
    logger.logArray(batch({"d"}));
    // The same file, another reason.
    fs::remove(other);
    ASSERT_EQ(::chown(logs.c_str(), 4242, 4242), 0);
    logger.logArray(batch({"e"}));
    logger.logArray(batch({"f"}));
    EXPECT_EQ(stderrText.lines(), (std::vector<std::string>{cannotWrite(live, "Is a directory"),
                                                           cannotWrite(other, "Is a directory"),
                                                           cannotWrite(other, logs + ": owned by another user")}));
    ASSERT_EQ(::chown(logs.c_str(), ::geteuid(), ::getegid()), 0);
}

// Root may write where the mode bits say no: a read-only disk is a data
// folder no one can write.
TEST(MacLoggerNoUserFolder, ADataFolderThatCannotBeWrittenIsToldOnce)
{
    testsupport::SmallFileSystem readOnly("size=64k,ro");
    if (!readOnly.mounted())
        GTEST_SKIP() << "no tmpfs could be mounted: " << readOnly.why();
    ScopedEnv xdg("XDG_DATA_HOME", readOnly.path());
    testsupport::StderrCapture stderrText;
    MacLogger logger;
    EXPECT_EQ(logger.m_logFilePath(), "");
    logger.logArray(batch({"nowhere"}));
    logger.logArray(batch({"nowhere again"}));
    const std::string folder = readOnly.path() + "/Korvane/" + program_invocation_short_name;
    EXPECT_EQ(stderrText.lines(), std::vector<std::string>{"Oskell: no log file: no user data folder (" + folder +
                                                           ": Read-only file system)"});
}

// No home folder at all: HOME and XDG_DATA_HOME unset and no entry in the
// password database. Shown in a child with a mount namespace of its own, in
// which an empty file hides the database.
TEST(MacLoggerNoUserFolderDeathTest, NoHomeFolderAtAllIsToldOnce)
{
    {
        testsupport::SmallFileSystem probe;
        if (!probe.mounted())
            GTEST_SKIP() << "no right to mount: " << probe.why();
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            std::_Exit(2);
        for (const char* database : {"/etc/passwd", "/etc/nsswitch.conf"})
            if (::mount("/dev/null", database, nullptr, MS_BIND, nullptr) != 0)
                std::_Exit(3);
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        MacLogger logger;
        logger.logArray(batch({"nowhere"}));
        logger.logArray(batch({"nowhere again"}));
        std::_Exit(logger.m_logFilePath().empty() ? 0 : 4);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                "^Oskell: no log file: no user data folder \\(no home folder and no XDG_DATA_HOME\\)\n$");
}

// A process started with descriptor 2 closed has no stderr: the log's notice
// of a file it cannot write goes neither into a host's file nor into the key
// store being saved, which take 2 in turn (the helper checks they did).
TEST(MacLoggerStderr, AProcessStartedWithoutStderrWritesIntoNoFileThatTookDescriptorTwo)
{
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path());
    const std::string hostFile = home.path() + "/host.txt";
    std::ofstream(hostFile) << "the host's own\n";
    logtest::HelperProcess helper({"closed-stderr", hostFile}, {{-1, STDERR_FILENO}});
    ASSERT_EQ(helper.exitStatus(), 0);

    EXPECT_EQ(readFile(hostFile), "the host's own\n");
    const std::string store = home.path() + "/Korvane/" + logtest::helperName() + "/UserDefaults.json";
    Json::Value root;
    EXPECT_TRUE(Korvane::parseWholeStoredJson(readFile(store), root)) << readFile(store);
    Json::Value expected(Json::objectValue);
    expected["key"] = "value";
    EXPECT_EQ(root, expected);
    EXPECT_EQ(readFile(store + ".lock"), "");
}
