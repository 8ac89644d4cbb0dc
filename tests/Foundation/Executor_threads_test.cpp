/*
 * Runs Executor with real threads through AddTask, Start, Stop and destruction. Tasks write only
 * to state the test owns, a mutex-guarded Record or an atomic, and the closing assertions read it
 * after Stop or the destructor has returned. Where a fault could block for good, the test polls
 * with waitUntil, so it fails after a while instead of hanging.
 */
#include "Foundation/Executor.h"

#include "Platform/Semaphore.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using testsupport::waitUntil;

namespace {

// Which thread ran which task, in the order they ran.
struct Record {
    std::mutex lock;
    std::vector<std::pair<std::thread::id, int>> runs;
    // The id is taken inside the task, so it names the worker. The lock gives all appends one
    // order, in which each thread's own entries keep the order it ran them.
    void add(int n)
    {
        std::lock_guard<std::mutex> guard(lock);
        runs.emplace_back(std::this_thread::get_id(), n);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> guard(lock);
        return runs.size();
    }
};

} // namespace

TEST(ExecutorTest, TasksRunOnTheThreadsInOrderPerThreadAndAllBeforeStopReturns)
{
    struct Case {
        int threads;
        int tasks;
    };
    for (Case c : {Case{1, 5}, Case{3, 10}}) {
        SCOPED_TRACE(c.threads);
        Record record;
        Executor executor(c.threads);
        executor.Start();
        for (int i = 0; i < c.tasks; ++i)
            executor.AddTask([&record, i] { record.add(i); });
        executor.Stop();

        ASSERT_EQ(record.size(), static_cast<size_t>(c.tasks));
        std::map<std::thread::id, int> last;
        // With three workers only the order within a thread is fixed: one running 0, 3, 5 and
        // another 1, 2, 4 passes, while 3 before 0 on one thread fails.
        for (auto [thread, n] : record.runs) {
            auto it = last.find(thread);
            if (it != last.end()) {
                EXPECT_LT(it->second, n);
            }
            last[thread] = n;
        }
        // Fewer threads than asked for may show up, since a quick worker can take several tasks
        // before another wakes.
        EXPECT_LE(last.size(), static_cast<size_t>(c.threads));
        if (c.threads == 1) {
            for (int i = 0; i < c.tasks; ++i)
                EXPECT_EQ(record.runs[i].second, i);
        }
    }
}

TEST(ExecutorTest, TasksRunConcurrentlyOnSeveralThreads)
{
    Executor executor(2);
    executor.Start();
    Korvane::Platform::Semaphore firstWaits;
    std::atomic<bool> secondRan{false};
    // Occupies one worker until the signal, so the second task can finish only on another.
    executor.AddTask([&] { firstWaits.wait(); });
    executor.AddTask([&] { secondRan = true; });
    EXPECT_TRUE(waitUntil([&] { return secondRan.load(); }));
    // Must precede Stop, which would otherwise wait for the blocked task. It is reached even when
    // the wait above timed out.
    firstWaits.signal();
    executor.Stop();
}

TEST(ExecutorTest, ZeroThreadsRunNothingAndStopReturns)
{
    std::atomic<int> ran{0};
    Executor executor(0);
    executor.Start();
    executor.AddTask([&] { ++ran; });
    // No worker will ever empty the queue, so Stop must not wait for that.
    executor.Stop();
    EXPECT_EQ(ran.load(), 0);
}

TEST(ExecutorTest, TaskAddedAfterStopNeverRuns)
{
    std::atomic<int> ran{0};
    {
        Executor executor(2);
        executor.Start();
        executor.AddTask([&] { ++ran; });
        executor.Stop();
        // Adds 100 so that a late run would show as 101. The scope ends before the check, so the
        // destructor must not run it either.
        executor.AddTask([&] { ran += 100; });
    }
    EXPECT_EQ(ran.load(), 1);
}

TEST(ExecutorTest, DestructionWithoutStopRunsQueuedTasksAndJoins)
{
    std::atomic<int> ran{0};
    {
        Executor executor(3);
        executor.Start();
        for (int i = 0; i < 6; ++i)
            executor.AddTask([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 6);
}

TEST(ExecutorTest, ThrowingTaskIsLoggedAndTheWorkerGoesOn)
{
    testsupport::LogCapture log;
    std::atomic<int> ran{0};
    // With a single worker, the counting task waits behind the throwing one and runs only if the
    // exception is caught.
    Executor executor(1);
    executor.Start();
    executor.AddTask([] { throw std::runtime_error("boom"); });
    executor.AddTask([&] { ++ran; });
    executor.Stop();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(log.contains("Executor task threw: boom"));
}

TEST(ExecutorTest, StartTwiceOrStopBeforeStartStillRunsTheTasksAndStopReturns)
{
    for (bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stop before start" : "start twice");
        std::atomic<int> ran{0};
        // Leaked when Stop hangs, so that its blocked workers are never destroyed.
        auto* executor = new Executor(2);
        if (stopFirst)
            executor->Stop(); // not started: must leave no end marker behind
        executor->Start();
        if (!stopFirst)
            executor->Start(); // already started: no second set of workers
        for (int i = 0; i < 4; ++i)
            executor->AddTask([&] { ++ran; });
        // Shared ownership, because a detached stopper can outlive this iteration.
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        std::thread stopper([executor, stopped] {
            executor->Stop();
            *stopped = true;
        });
        if (!waitUntil([&] { return stopped->load(); }, std::chrono::milliseconds(5000))) {
            stopper.detach();
            ADD_FAILURE() << "Stop did not return";
            continue;
        }
        stopper.join();
        EXPECT_EQ(ran.load(), 4);
        delete executor;
    }
}
