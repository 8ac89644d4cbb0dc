#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"
#include "Foundation/MacLogger.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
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

// The file holds exactly the lines `text` 0 to count - 1, in that order.
void expectNumberedLines(const std::string& file, const std::string& text, int count)
{
    const std::vector<std::string> lines = fileLines(file);
    ASSERT_EQ(lines.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(lines[static_cast<size_t>(i)].ends_with("  " + text + std::to_string(i))) << i;
}

// A logger whose rotation zip waits until the test opens the gate, so its
// thread stands still while callers go on queuing; the zip then fails.
class GatedZipLogger : public MacLogger {
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }
    std::atomic<bool> zipping{false};

protected:
    bool zipLiveFile(const std::string&, const std::string&) override
    {
        zipping = true;
        std::unique_lock<std::mutex> lock(lock_);
        opened_.wait(lock, [this] { return open_; });
        return false;
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A started logger whose thread stands still in the rotation before its
// first line is written, until the test opens the gate.
struct StandingLogger {
    TempDir home;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path()};
    testsupport::LogCapture startAndStopLines;
    GatedZipLogger logger;

    explicit StandingLogger(const std::string& firstLine)
    {
        { std::ofstream(logger.m_logFilePath()) << "old"; }
        std::filesystem::resize_file(logger.m_logFilePath(), MacLogger::kRotationSize + 1);
        logger.start();
        logger.logToFile(firstLine);
        EXPECT_TRUE(testsupport::waitUntil([&] { return logger.zipping.load(); }));
    }
};

} // namespace

TEST(MacLoggerThreads, AFullQueueMakesCallersWaitAndLosesNoLine)
{
    // The first line's batch rotates, and the logger thread stands still in it.
    StandingLogger standing("line 0");
    GatedZipLogger& logger = standing.logger;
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
    logger.open();
    caller.join();
    logger.stop();

    expectNumberedLines(logger.m_logFilePath(), "line ", total);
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
    GatedZipLogger& logger = standing.logger;

    // Handed over while the logger thread stands still, written well after.
    const auto before = MacLog::Clock::now();
    logger.logToFile("handed over");
    const auto after = MacLog::Clock::now();
    EXPECT_TRUE(testsupport::waitUntil([&] { return MacLog::Clock::now() >= after + 50ms; }));
    logger.open();
    logger.stop();

    const std::vector<std::string> lines = fileLines(logger.m_logFilePath());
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

    expectNumberedLines(logger.m_logFilePath(), "turn ", kTurns);
}
