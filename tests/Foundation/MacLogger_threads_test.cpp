#include "Foundation/FileTransferUtils.h"
#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"
#include "Foundation/MacLogger.h"
#include "LogHelperProcess.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/SmallFileSystem.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

std::vector<std::string> fileLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct SinkScope {
    std::shared_ptr<Korvane::ILogSink> previous;
    explicit SinkScope(std::shared_ptr<Korvane::ILogSink> sink) : previous(Korvane::setLogSink(std::move(sink))) {}
    ~SinkScope() { Korvane::setLogSink(previous); }
};

} // namespace

TEST(MacLoggerThreads, StartupLinesAndStopLine)
{
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path());
    testsupport::LogCapture capture;
    MacLogger logger;
    logger.start();
    logger.stop();
    const std::vector<std::string> lines = capture.lines();
    const char* prefixes[] = {"Start Oskell logger", "Model: ", "Platform: ", "CPU: ", "RAM: ", "OSX: ", "Locale: ",
                              "Log path: "};
    ASSERT_EQ(lines.size(), 9u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NE(lines[i].find("] INFO  -[MacLogger logStartupInfo] -  "), std::string::npos) << lines[i];
        EXPECT_EQ(testsupport::messageOf(lines[i]).rfind(prefixes[i], 0), 0u) << lines[i];
    }
    EXPECT_TRUE(std::regex_match(testsupport::messageOf(lines[4]), std::regex("RAM: [1-9][0-9]* MB")));
    EXPECT_TRUE(std::regex_match(testsupport::messageOf(lines[6]), std::regex("Locale: .*\\([0-9]+\\)")));
    EXPECT_EQ(testsupport::messageOf(lines[7]), "Log path: " + MacLogger::getLogPath());
    EXPECT_NE(lines[8].find("] INFO  -[MacLogger stop] -  Stop Oskell logger"), std::string::npos);
}

TEST(MacLoggerThreads, LinesFromManyThreadsReachTheFileAndStopDrains)
{
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path());
    MacLogger logger;
    SinkScope scope(Korvane::makeLogSinkFor(logger));
    logger.start();
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                LogWriter_info(("writer " + std::to_string(t) + " line " + std::to_string(i)).c_str(), "writer",
                               "<>");
        });
    for (auto& w : writers)
        w.join();
    logger.stop();
    LogWriter_info("after stop", "writer", "<>");

    const std::vector<std::string> lines = fileLines(logger.m_logFilePath());
    ASSERT_EQ(lines.size(), 8u + kThreads * kLines + 1u);
    const std::regex stamped("\\d\\d-[A-Z][a-z]{2}-\\d{4} \\d\\d:\\d\\d:\\d\\d,\\d{3}  \\[0x[0-9a-f]+\\] INFO  (.*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines.front(), m, stamped)) << lines.front();
    EXPECT_EQ(m[1].str(), "-[MacLogger logStartupInfo] -  Start Oskell logger");
    ASSERT_TRUE(std::regex_match(lines.back(), m, stamped)) << lines.back();
    EXPECT_EQ(m[1].str(), "-[MacLogger stop] -  Stop Oskell logger");
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("after stop"), std::string::npos);
        int t = 0;
        int i = 0;
        if (std::sscanf(line.c_str() + line.find("-  ") + 3, "writer %d line %d", &t, &i) == 2) {
            EXPECT_EQ(i, next[t]) << line;
            next[t] = i + 1;
        }
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

TEST(MacLoggerThreads, DefaultSinkIsTheSharedFileLogger)
{
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path());
    ScopedEnv quiet("OSKELL_LOG_STDERR", std::nullopt);
    MacLogger::releaseSharedInstance();
    SinkScope scope(nullptr);
    LogWriter_warn("through the default sink", "test", "<>");
    const std::string file = MacLogger::getLogPath() + "/Oskell.log.txt";
    // Unload stops the sink: the shared logger writes its stop line and drains.
    Korvane::setLogSink(nullptr)->stop();
    const std::vector<std::string> lines = fileLines(file);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_NE(lines[0].find("Start Oskell logger"), std::string::npos);
    EXPECT_NE(lines[8].find("] WARN  test -  through the default sink"), std::string::npos);
    EXPECT_NE(lines[9].find("Stop Oskell logger"), std::string::npos);
}

TEST(MacLoggerThreads, ReplacingTheFileSinkDrainsAndStopsTheLogger)
{
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path());
    MacLogger::releaseSharedInstance();
    SinkScope scope(Korvane::makeFileLogSink());
    LogWriter_warn("before the replacement", "test", "<>");
    const std::string file = MacLogger::getLogPath() + "/Oskell.log.txt";
    {
        testsupport::LogCapture capture;
        // No wait: the replacement itself wrote what was queued.
        const std::vector<std::string> lines = fileLines(file);
        ASSERT_EQ(lines.size(), 10u);
        EXPECT_NE(lines[8].find("before the replacement"), std::string::npos);
        EXPECT_NE(lines[9].find("Stop Oskell logger"), std::string::npos);
        LogWriter_warn("to the capture", "test", "<>");
        EXPECT_TRUE(capture.contains("to the capture"));
    }
    EXPECT_EQ(fileLines(file).size(), 10u);
}

TEST(MacLoggerThreads, AReplacedFileSinkMakesNoNewLoggerForALateLine)
{
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path());
    MacLogger::releaseSharedInstance();
    auto fileSink = Korvane::makeFileLogSink();
    const std::string file = MacLogger::getLogPath() + "/Oskell.log.txt";
    {
        SinkScope scope(fileSink);
        LogWriter_warn("while current", "test", "<>");
        {
            testsupport::LogCapture capture;
            // A thread that still held the replaced sink hands it a line.
            fileSink->write("[0x1] WARN  test -  late");
            EXPECT_EQ(fileLines(file).size(), 10u);
        }
        // Current again: it writes again, through a new logger.
        LogWriter_warn("current again", "test", "<>");
    }
    const std::vector<std::string> lines = fileLines(file);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_NE(lines[10].find("Start Oskell logger"), std::string::npos);
    EXPECT_NE(lines[18].find("current again"), std::string::npos);
}

namespace {

// `lines` are exactly the lines `text` 0 to count - 1, in that order.
void expectNumberedLines(const std::vector<std::string>& lines, const std::string& text, int count)
{
    ASSERT_EQ(lines.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(lines[static_cast<size_t>(i)].ends_with("  " + text + std::to_string(i))) << i;
}

// A started logger whose live file is a named pipe that nobody reads yet: its
// thread stands still opening it to write the first line, until the test
// opens the gate and reads the pipe.
struct StandingLogger {
    TempDir home;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path()};
    testsupport::LogCapture startAndStopLines;
    MacLogger logger;
    std::string written;
    std::thread reader;
    bool opened = false;

    explicit StandingLogger(const std::string& firstLine)
    {
        EXPECT_EQ(::mkfifo(logger.m_logFilePath().c_str(), 0600), 0);
        logger.start();
        logger.logToFile(firstLine);
        // Taken from its queue: the thread now stands writing it.
        EXPECT_TRUE(testsupport::waitUntil([&] { return logger.queuedLineCount() == 0; }));
    }
    ~StandingLogger()
    {
        if (!opened)
            open();
        logger.stop();
        if (reader.joinable())
            reader.join();
    }
    void open()
    {
        opened = true;
        reader = std::thread([this] {
            const int fd = ::open(logger.m_logFilePath().c_str(), O_RDONLY | O_CLOEXEC);
            char piece[65536];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, piece, sizeof piece)) > 0;)
                written.append(piece, static_cast<size_t>(n));
            if (fd >= 0)
                ::close(fd);
        });
    }
    // Stops the logger and gives the lines it wrote.
    std::vector<std::string> stop()
    {
        logger.stop();
        reader.join();
        std::vector<std::string> lines;
        std::istringstream in(written);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

} // namespace

TEST(MacLoggerThreads, AFullQueueMakesCallersWaitAndLosesNoLine)
{
    StandingLogger standing("line 0");
    MacLogger& logger = standing.logger;
    const int total = static_cast<int>(MacLogger::kQueueCapacity) + 1000;
    std::atomic<int> handedOver{1};
    std::thread caller([&] {
        for (int i = 1; i < total; ++i) {
            logger.logToFile("line " + std::to_string(i));
            ++handedOver;
        }
    });
    // The queue is full and the caller waits with its next line.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return logger.queuedLineCount() == MacLogger::kQueueCapacity &&
               handedOver.load() == 1 + static_cast<int>(MacLogger::kQueueCapacity);
    }));
    standing.open();
    caller.join();
    EXPECT_GE(logger.roomWaits(), 1u);
    EXPECT_GT(logger.longestRoomWait().count(), 0);

    expectNumberedLines(standing.stop(), "line ", total);
}

namespace {

// The moment a file line is stamped with ("dd-MMM-yyyy HH:mm:ss,mmm", UTC).
MacLog::Clock::time_point stampOf(const std::string& line)
{
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, ms = 0;
    char month[4] = {};
    if (std::sscanf(line.c_str(), "%d-%3s-%d %d:%d:%d,%d", &day, month, &year, &hour, &minute, &second, &ms) != 7)
        return {};
    const auto monthIndex = static_cast<unsigned>(months.find(month) / 3 + 1);
    const std::chrono::sys_days date =
        std::chrono::year(year) / std::chrono::month(monthIndex) / std::chrono::day(static_cast<unsigned>(day));
    return MacLog::Clock::time_point(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) + std::chrono::milliseconds(ms);
}

} // namespace

TEST(MacLoggerThreads, AQueuedLineIsStampedWithTheMomentItWasHandedOver)
{
    using namespace std::chrono_literals;
    StandingLogger standing("first");
    MacLogger& logger = standing.logger;

    // Handed over while the logger thread stands still, written well after.
    const auto before = MacLog::Clock::now();
    logger.logToFile("handed over");
    const auto after = MacLog::Clock::now();
    EXPECT_TRUE(testsupport::waitUntil([&] { return MacLog::Clock::now() >= after + 50ms; }));
    standing.open();

    const std::vector<std::string> lines = standing.stop();
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(lines[1].ends_with("  handed over"));
    const auto stamp = stampOf(lines[1]);
    EXPECT_GE(stamp, std::chrono::floor<std::chrono::milliseconds>(before) - 1ms);
    EXPECT_LE(stamp, after + 1ms);
}

TEST(MacLoggerThreads, LinesOfDifferentThreadsKeepTheOrderTheyWereHandedOverIn)
{
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path());
    testsupport::LogCapture startAndStopLines;
    MacLogger logger;
    logger.start();
    // Two threads take turns, so each line is handed over after the other
    // thread's line before it; they use different queues of the logger.
    constexpr int kTurns = 2000;
    std::mutex lock;
    std::condition_variable turned;
    int turn = 0;
    auto player = [&](int me) {
        for (int i = me; i < kTurns; i += 2) {
            std::unique_lock<std::mutex> guard(lock);
            turned.wait(guard, [&] { return turn == i; });
            logger.logToFile("turn " + std::to_string(i));
            ++turn;
            turned.notify_all();
        }
    };
    std::thread first(player, 0);
    std::thread second(player, 1);
    first.join();
    second.join();
    logger.stop();

    expectNumberedLines(fileLines(logger.m_logFilePath()), "turn ", kTurns);
}

namespace {

// A logger whose rotation zip waits until the test opens the gate, then zips
// as usual.
class GatedZipLogger : public MacLogger {
public:
    ~GatedZipLogger() override
    {
        open();
        stop();
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }
    std::atomic<int> zips{0}; // begun

protected:
    bool zipLiveFile(const std::string& liveFile, const std::string& archive) override
    {
        ++zips;
        {
            std::unique_lock<std::mutex> lock(lock_);
            opened_.wait(lock, [this] { return open_; });
        }
        return MacLogger::zipLiveFile(liveFile, archive);
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

struct RotatingLogger {
    TempDir home;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path()};
    testsupport::LogCapture startAndStopLines;
    GatedZipLogger logger;
    const std::string live = logger.m_logFilePath();
    const std::string rotating = logger.m_backupLogFilePath() + ".rotating";

    // The files set aside in the rotation folders.
    std::vector<std::string> setAside() const
    {
        std::vector<std::string> found;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(rotating, ec), end; !ec && it != end; it.increment(ec))
            if (std::filesystem::exists(it->path() / "Oskell.log.txt"))
                found.push_back((it->path() / "Oskell.log.txt").string());
        return found;
    }

    std::string archive(int n) const { return logger.m_backupLogFilePath() + "." + std::to_string(n) + ".zip"; }
    // The first line of the file archive `n` holds.
    std::string firstLineOf(int n) const
    {
        std::string path;
        if (!Korvane::FileTransferUtils::getUnzippedFile("Oskell.log.txt", archive(n), home.path(), path, ""))
            return "no archive " + std::to_string(n);
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    }
    // The live file is due for rotation at the next batch.
    void oversize() const { std::filesystem::resize_file(live, MacLogger::kRotationSize + 1); }
    // Starts the logger over a live file that begins with `firstLine` and is due.
    void startOverDueFile(const std::string& firstLine)
    {
        { std::ofstream(live) << firstLine << "\n"; }
        oversize();
        logger.start();
    }
};

} // namespace

TEST(MacLoggerThreads, LinesAreWrittenWhileTheSetAsideFileIsZippedAndStopFinishesTheZip)
{
    RotatingLogger r;
    GatedZipLogger& logger = r.logger;
    r.startOverDueFile("old line");
    constexpr int kLines = 100;
    for (int i = 0; i < kLines; ++i)
        logger.logToFile("line " + std::to_string(i));
    // The zip stands at the gate, and the lines reach a fresh live file.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const std::vector<std::string> lines = fileLines(r.live);
        return lines.size() == kLines && lines.back().ends_with("line 99");
    }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return logger.zips.load() == 1; }));
    EXPECT_EQ(r.setAside().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(r.archive(1)));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        logger.stop();
        stopped = true;
    });
    // Stop waits for the zip under way.
    EXPECT_FALSE(testsupport::waitUntil([&] { return stopped.load(); }, std::chrono::milliseconds(100)));
    logger.open();
    stopper.join();

    expectNumberedLines(fileLines(r.live), "line ", kLines);
    EXPECT_EQ(r.firstLineOf(1), "old line");
    EXPECT_FALSE(std::filesystem::exists(r.rotating));
    EXPECT_FALSE(std::filesystem::exists(logger.m_backupLogFilePath() + ".zip.tmp"));
}

TEST(MacLoggerThreads, ASecondRotationWaitsForTheFirstSoTheArchivesKeepTheirOrder)
{
    RotatingLogger r;
    GatedZipLogger& logger = r.logger;
    r.startOverDueFile("first file");
    logger.logToFile("second file");
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const std::vector<std::string> lines = fileLines(r.live);
        return !lines.empty() && lines.front().ends_with("  second file");
    }));
    // Due again while the first zip stands at the gate.
    r.oversize();
    logger.logToFile("third file");
    logger.logToFile("and a line after it");
    logger.open();
    logger.stop();

    EXPECT_EQ(logger.zips.load(), 2);
    EXPECT_EQ(r.firstLineOf(2), "first file");
    EXPECT_TRUE(r.firstLineOf(1).ends_with("  second file")) << r.firstLineOf(1);
    EXPECT_FALSE(std::filesystem::exists(r.archive(3)));
    const std::vector<std::string> lines = fileLines(r.live);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("  third file"));
    EXPECT_TRUE(lines[1].ends_with("  and a line after it"));
}

// What a rotation of an ended process (or of an earlier version, straight in
// the rotation folder) left is archived at start, once; the folder of a
// rotation still running in another process is left to it.
TEST(MacLoggerThreads, WhatEndedRotationsLeftIsArchivedAtStartAndARunningOneIsLeftAlone)
{
    namespace fs = std::filesystem;
    auto put = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    struct Case {
        const char* what;
        std::function<void(RotatingLogger&)> leave;
        std::vector<std::string> archives; // first lines, archive 1 first
        int zips;
        bool folderLeft;
    };
    int running = -1; // the lock a running rotation holds on its folder
    const Case cases[] = {
        {"an earlier version's set-aside file",
         [&](RotatingLogger& r) { put(r.rotating + "/Oskell.log.txt", "left aside\n"); }, {"left aside"}, 1, false},
        {"set aside, the zip half written",
         [&](RotatingLogger& r) {
             put(r.rotating + "/ended1/Oskell.log.txt", "left aside\n");
             put(r.rotating + "/ended1/Oskell.log.zip.tmp", "half a zip");
         },
         {"left aside"}, 1, false},
        {"the zip complete, the set-aside file gone",
         [&](RotatingLogger& r) {
             put(r.home.path() + "/zipped/Oskell.log.txt", "zipped before the end\n");
             fs::create_directories(r.rotating + "/ended2");
             ASSERT_TRUE(Korvane::FileTransferUtils::zipFiles({r.home.path() + "/zipped/Oskell.log.txt"},
                                                             r.rotating + "/ended2/Oskell.log.zip.tmp"));
             put(r.archive(1), "");
             ASSERT_TRUE(Korvane::FileTransferUtils::zipFiles({r.home.path() + "/zipped/Oskell.log.txt"}, r.archive(1)));
             put(r.home.path() + "/zipped/Oskell.log.txt", "older\n");
             ASSERT_TRUE(Korvane::FileTransferUtils::zipFiles({r.home.path() + "/zipped/Oskell.log.txt"}, r.archive(1)));
         },
         {"zipped before the end", "older"}, 0, false},
        {"an in-place zip of an ended process",
         [&](RotatingLogger& r) { put(r.logger.m_backupLogFilePath() + ".zip.tmp", "half a zip"); }, {}, 0, false},
        {"a rotation running in another process",
         [&](RotatingLogger& r) {
             put(r.rotating + "/running/Oskell.log.txt", "being zipped\n");
             running = ::open((r.rotating + "/running").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             ASSERT_EQ(::flock(running, LOCK_EX), 0);
         },
         {}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RotatingLogger r;
        GatedZipLogger& logger = r.logger;
        c.leave(r);
        logger.open();
        logger.start();
        logger.stop();
        std::vector<std::string> archives;
        for (int n = 1; fs::exists(r.archive(n)); ++n)
            archives.push_back(r.firstLineOf(n));
        EXPECT_EQ(archives, c.archives);
        EXPECT_EQ(logger.zips.load(), c.zips);
        EXPECT_EQ(fs::exists(r.rotating), c.folderLeft);
        EXPECT_FALSE(fs::exists(logger.m_backupLogFilePath() + ".zip.tmp"));
        EXPECT_FALSE(fs::exists(logger.m_backupLogFilePath() + ".backup"));
        if (c.folderLeft) {
            EXPECT_EQ(r.setAside(), std::vector<std::string>{r.rotating + "/running/Oskell.log.txt"});
            ::close(running);
        }
    }
}

// While the live file cannot be written, callers hand over far more lines
// than a queue holds without waiting for the file; the loss is told once on
// stderr and, once the file can be written, by the next line of the log.
TEST(MacLoggerThreads, AnUnwritableFileHoldsNoCallerBackAndTheLossIsLoggedAfter)
{
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path());
    testsupport::StderrCapture stderrText;
    testsupport::LogCapture startAndStopLines;
    MacLogger logger;
    const std::string live = logger.m_logFilePath();
    std::filesystem::create_directory(live);
    logger.start();
    constexpr int kThreads = 4;
    const int perThread = static_cast<int>(MacLogger::kQueueCapacity) * 2;
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i)
                logger.logToFile("lost");
        });
    testsupport::within("the callers", [&] {
        for (auto& caller : callers)
            caller.join();
    });
    logger.stop();
    std::filesystem::remove(live);
    logger.start();
    logger.logToFile("written");
    logger.stop();

    const std::vector<std::string> lines = fileLines(live);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] WARN  -[MacLogger logArray:] -  Log lines lost: " + std::to_string(kThreads * perThread) +
                            " (Is a directory)"),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with("  written"));
    EXPECT_EQ(stderrText.lines(),
              std::vector<std::string>{"Oskell: cannot write the log file " + live + ": Is a directory"});
}

// With stderr a pipe that is full and that nobody reads, and the log file
// unwritable: the threads that log, a save that fails (and logs it), lines
// straight to stderr and the release of the logger all return.
TEST(MacLoggerProcesses, AFullStderrNobodyReadsHoldsNoCallerSaveOrReleaseBack)
{
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path());
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
    const char block[4096] = {};
    size_t filled = 0;
    for (ssize_t n; (n = ::write(pipeEnds[1], block, sizeof block)) > 0 || (n < 0 && errno == EINTR);)
        filled += n > 0 ? static_cast<size_t>(n) : 0;
    for (ssize_t n; (n = ::write(pipeEnds[1], block, 1)) > 0;)
        filled += 1;
    // Full; the helper's writes would wait.
    ASSERT_EQ(::fcntl(pipeEnds[1], F_SETFL, 0), 0);
    {
        logtest::HelperProcess helper({"full-stderr"}, {{pipeEnds[1], STDERR_FILENO}});
        EXPECT_EQ(helper.exitStatus(), 0);
    }
    ::close(pipeEnds[1]);
    size_t read = 0;
    char piece[65536];
    for (ssize_t n; (n = ::read(pipeEnds[0], piece, sizeof piece)) > 0;)
        read += static_cast<size_t>(n);
    ::close(pipeEnds[0]);
    EXPECT_EQ(read, filled);
}

namespace {

// The lines of archive `path`'s member "Oskell.log.txt".
std::vector<std::string> archivedLines(const std::string& path, const std::string& folder)
{
    std::string unzipped;
    if (!Korvane::FileTransferUtils::getUnzippedFile("Oskell.log.txt", path, folder, unzipped, ""))
        return {"no member in " + path};
    std::vector<std::string> lines = fileLines(unzipped);
    std::filesystem::remove(unzipped);
    return lines;
}

} // namespace

// Two processes write one log file through several rotations: every line of
// each is found once, whole, in the live file or an archive; the archives
// are numbered without gaps and no rotation leaves a file behind.
TEST(MacLoggerProcesses, TwoProcessesRotatingOneLogLoseAndRepeatNoLine)
{
    namespace fs = std::filesystem;
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path());
    // About 126 bytes a line: about 100 KB in all, 4 rotations at most, so
    // the five archives keep every line, and 2 at least.
    constexpr int kLines = 400;
    const std::string rotationSize = std::to_string(24 * 1024);
    int start[2];
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
    {
        logtest::HelperProcess a({"share", "A", std::to_string(kLines), "4", rotationSize}, {{start[0], STDIN_FILENO}});
        logtest::HelperProcess b({"share", "B", std::to_string(kLines), "4", rotationSize}, {{start[0], STDIN_FILENO}});
        ::close(start[0]);
        ::close(start[1]); // both begin
        EXPECT_EQ(a.exitStatus(), 0);
        EXPECT_EQ(b.exitStatus(), 0);
    }
    const std::string logs = home.path() + "/Korvane/" + logtest::helperName() + "/logs";
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(logs))
        names.insert(entry.path().filename().string());
    int archives = 0;
    while (names.count("Oskell.log." + std::to_string(archives + 1) + ".zip"))
        ++archives;
    EXPECT_GE(archives, 2);
    std::set<std::string> expected{"Oskell.log.txt", "Oskell.log.txt.lock"};
    for (int n = 1; n <= archives; ++n)
        expected.insert("Oskell.log." + std::to_string(n) + ".zip");
    EXPECT_EQ(names, expected);

    std::vector<std::string> lines = fileLines(logs + "/Oskell.log.txt");
    const std::string unzipped = home.path() + "/unzipped";
    fs::create_directory(unzipped);
    for (int n = 1; n <= archives; ++n) {
        const std::vector<std::string> archived =
            archivedLines(logs + "/Oskell.log." + std::to_string(n) + ".zip", unzipped);
        lines.insert(lines.end(), archived.begin(), archived.end());
    }
    const std::regex stamped("\\d\\d-[A-Z][a-z]{2}-\\d{4} \\d\\d:\\d\\d:\\d\\d,\\d{3}  ([AB]) line (\\d+) p+");
    std::map<std::pair<std::string, int>, int> seen;
    for (const std::string& line : lines) {
        std::smatch m;
        if (!std::regex_match(line, m, stamped)) {
            ADD_FAILURE() << "not a whole line: " << line;
            continue;
        }
        ++seen[{m[1].str(), std::stoi(m[2].str())}];
    }
    EXPECT_EQ(seen.size(), 2u * kLines);
    for (const auto& [line, times] : seen)
        EXPECT_EQ(times, 1) << line.first << " line " << line.second;
}

// Another process holding the log's lock, for a batch or a rotation of its
// own, holds this process's writes back until it lets go.
TEST(MacLoggerThreads, WritesWaitForTheLogsLockAnotherProcessHolds)
{
    using namespace std::chrono_literals;
    TempDir home;
    ScopedEnv xdg("XDG_DATA_HOME", home.path());
    testsupport::LogCapture startAndStopLines;
    MacLogger logger;
    const std::string live = logger.m_logFilePath();
    // Its own open file: its lock and the logger's exclude each other.
    const int other = ::open((live + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    logger.start();
    logger.logToFile("held back");
    EXPECT_FALSE(testsupport::waitUntil([&] { return !fileLines(live).empty(); }, 100ms));
    ::close(other);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const std::vector<std::string> lines = fileLines(live);
        return lines.size() == 1 && lines[0].ends_with("  held back");
    }));
    logger.stop();
}

namespace {

// "line <n> " and padding to 100 characters.
std::string paddedLine(int n)
{
    std::string line = "line " + std::to_string(n) + " ";
    return line + std::string(100 - line.size(), 'p');
}

} // namespace

// Batches of any size, as the logger thread takes them, meet a full disk:
// the counts the loss notices give and the lines in the file add up to every
// line handed over, each line there whole and once.
TEST(MacLoggerThreads, OnAFullDiskTheLostCountIsEveryLineThatDidNotReachTheFile)
{
    testsupport::SmallFileSystem disk;
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs could be mounted: " << disk.why();
    ScopedEnv xdg("XDG_DATA_HOME", disk.path());
    testsupport::StderrCapture stderrText;
    testsupport::LogCapture startAndStopLines;
    MacLogger logger;
    const std::string live = logger.m_logFilePath();
    logger.start();
    disk.fill(8192);
    constexpr int kLines = 2000;
    for (int n = 0; n < kLines; ++n)
        logger.logToFile(paddedLine(n));
    // Every line written or lost before there is room again.
    logger.stop();
    disk.empty();
    logger.start();
    logger.logToFile(paddedLine(kLines));
    logger.stop();

    const std::regex lost(".*\\] WARN  -\\[MacLogger logArray:\\] -  Log lines lost: (\\d+) \\(No space left on device\\)");
    const std::regex numbered("\\d\\d-[A-Z][a-z]{2}-\\d{4} \\d\\d:\\d\\d:\\d\\d,\\d{3}  line (\\d+) p+");
    int told = 0;
    int next = -1;
    int written = 0;
    for (const std::string& line : fileLines(live)) {
        std::smatch m;
        if (std::regex_match(line, m, lost)) {
            told += std::stoi(m[1].str());
        } else if (std::regex_match(line, m, numbered)) {
            EXPECT_GT(std::stoi(m[1].str()), next) << line;
            next = std::stoi(m[1].str());
            ++written;
        } else {
            ADD_FAILURE() << "not a whole line: " << line;
        }
    }
    EXPECT_GT(told, 0);
    EXPECT_EQ(next, kLines);
    EXPECT_EQ(written + told, kLines + 1);
}
