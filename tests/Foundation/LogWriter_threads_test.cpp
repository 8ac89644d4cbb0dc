/*
 * Shows that a log call stuck inside the sink blocks no other thread that logs or changes the
 * threshold. One thread parks in the sink with its line while a second one works past it; the main
 * thread watches both through flags, then lets the first go. Both threads are joined before the
 * recorded lines are read without the lock.
 */
#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Holds the first line it is handed until the test lets it go.
struct HoldingSink : Korvane::ILogSink {
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    std::vector<std::string> lines;

    void write(const std::string& body) override
    {
        // The wait below gives this lock up while the first line is parked, so a second writer can
        // enter and the test can read `holding`.
        std::unique_lock<std::mutex> guard(lock);
        lines.push_back(body);
        if (lines.size() == 1) {
            holding = true;
            changed.notify_all();
            changed.wait(guard, [this] { return released; });
        }
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
};

} // namespace

TEST(LogWriterThreads, ALineInTheSinkHoldsUpNoOtherThread)
{
    auto sink = std::make_shared<HoldingSink>();
    auto previous = Korvane::setLogSink(sink);
    const LogLevel level = LogWriter_getLogLevel();
    std::thread held([] { LogWriter_info("held", "first", "<>"); });
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard<std::mutex> guard(sink->lock);
        return sink->holding;
    }));

    // The threshold, a line below it and a line above it all pass by.
    std::atomic<bool> done{false};
    std::thread other([&] {
        // At LOG_INFO the debug line is dropped before the sink and the warning reaches it.
        LogWriter_setLogLevel(LOG_INFO);
        LogWriter_debug("below", "second", "<>");
        LogWriter_warn("passes", "second", "<>");
        done = LogWriter_getLogLevel() == LOG_INFO;
    });
    // An expectation that lets the test go on: the release and the joins must still run, since
    // destroying a joinable std::thread ends the process.
    EXPECT_TRUE(testsupport::waitUntil([&] { return done.load(); }, std::chrono::milliseconds(2000)));
    sink->release();
    held.join();
    other.join();
    LogWriter_setLogLevel(level);
    Korvane::setLogSink(previous);
    ASSERT_EQ(sink->lines.size(), 2u);
    EXPECT_TRUE(sink->lines[0].ends_with("first -  held"));
    EXPECT_TRUE(sink->lines[1].ends_with("second -  passes"));
}
