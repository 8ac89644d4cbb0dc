/*
 * Puts a time limit on waits that have none of their own. A guard object starts a thread that
 * sleeps until the guard's destructor sets a shared flag, or until the limit passes; HID transfers
 * report through a callback instead. Both paths end in the same exit, which records a test failure
 * and then stops the process.
 */
#include "support/Wait.h"

#include "Hidal/HidalDevice.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace testsupport {

namespace {

// Fails the test at `file`:`line` and ends the run.
[[noreturn]] void giveUp(const char* file, int line, const std::string& message)
{
    ADD_FAILURE_AT(file, line) << message;
    std::fprintf(stderr, "%s:%d: %s; ending the run: the thread that waits cannot be abandoned\n", file, line,
                 message.c_str());
    std::fflush(nullptr);
    // Skips static destructors and exit handlers, which could block on the stuck thread; buffered
    // output is therefore flushed first.
    std::_Exit(EXIT_FAILURE);
}

std::string gaveUp(std::chrono::milliseconds limit, const std::string& what)
{
    return "gave up after " + std::to_string(limit.count()) + " ms waiting for " + what;
}

} // namespace

void watchHidTransfers(std::chrono::milliseconds limit)
{
    hidal_watch_transfers(limit, [limit](const std::string& what) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        giveUp(test ? test->file() : "no test", test ? test->line() : 0,
               (test ? std::string(test->test_suite_name()) + "." + test->name() + ": " : std::string()) +
                   gaveUp(limit, what));
    });
}

namespace detail {

struct Watchdog::State {
    std::mutex lock;
    std::condition_variable changed;
    bool returned = false;
};

Watchdog::Watchdog(std::string_view what, std::chrono::milliseconds limit, const std::source_location& where)
    : state_(std::make_shared<State>())
{
    thread_ = std::thread([state = state_, what = std::string(what), limit, file = where.file_name(),
                           line = static_cast<int>(where.line())] {
        std::unique_lock<std::mutex> guard(state->lock);
        // The predicate catches a flag set before this wait began, so an early notification is not
        // lost.
        if (state->changed.wait_for(guard, limit, [&] { return state->returned; }))
            return;
        // The lock is still held, so a call returning just now blocks in the destructor until the
        // process exits.
        giveUp(file, line, gaveUp(limit, what));
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->returned = true;
    }
    state_->changed.notify_all();
    thread_.join();
}

} // namespace detail

} // namespace testsupport
