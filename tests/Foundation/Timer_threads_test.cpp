#include "Foundation/Timer.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Korvane::Timer;
namespace ts = Korvane::TimeSeam;
using testsupport::waitUntil;

namespace {

// Seam times at which each run of a callback began and ended.
class Runs {
public:
    void begin()
    {
        std::lock_guard<std::mutex> g(m_);
        starts_.push_back(ts::now());
    }
    void end()
    {
        std::lock_guard<std::mutex> g(m_);
        ends_.push_back(ts::now());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(m_);
        return ends_.size();
    }
    ts::TimePoint startOf(size_t i)
    {
        std::lock_guard<std::mutex> g(m_);
        return starts_.at(i);
    }
    // From the end of run i to the start of run i + 1.
    ts::Duration gapAfter(size_t i)
    {
        std::lock_guard<std::mutex> g(m_);
        return starts_.at(i + 1) - ends_.at(i);
    }

private:
    std::mutex m_;
    std::vector<ts::TimePoint> starts_, ends_;
};

class TimerThreads : public ::testing::Test {
protected:
    ts::ScopedSpeed fast{20.0};
    Timer timer{"Timer_Test_Timer"};
    Runs runs;

    bool idle() { return waitUntil([&] { return !timer.IsRunning(); }); }
};

} // namespace

TEST_F(TimerThreads, SecondStartWhileArmedIsIgnored)
{
    std::atomic<int> second{0};
    std::atomic<bool> release{false};
    auto armed = ts::now();
    // The run holds on until both starts were made, so they come while the
    // timer is armed or its callback runs however late this thread is.
    timer.StartOnce(
        [&] {
            runs.begin();
            waitUntil([&] { return release.load(); });
            runs.end();
        },
        200);
    timer.StartOnce([&] { ++second; }, 0);
    timer.StartPeriodically([&] { ++second; }, 0, Korvane::periodic_timer_function::identity);
    release = true;
    ASSERT_TRUE(idle());
    EXPECT_EQ(runs.count(), 1u);
    EXPECT_EQ(second.load(), 0);
    EXPECT_GE(ts::now() - armed, 200ms);
}

TEST_F(TimerThreads, ZeroDelayRunsOnItsOwnThreadAndCountsAsRunningUntilItReturns)
{
    std::atomic<bool> entered{false}, release{false};
    std::thread::id ranOn;
    timer.StartOnce(
        [&] {
            ranOn = std::this_thread::get_id();
            entered = true;
            waitUntil([&] { return release.load(); });
        },
        0);
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
    EXPECT_TRUE(timer.IsRunning());
    release = true;
    ASSERT_TRUE(idle());
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST_F(TimerThreads, CallsFromInsideTheCallback)
{
    struct Case {
        const char* name;
        uint64_t ms;
        std::function<void(Timer&)> firstRun;
        size_t expectedRuns;
        ts::Duration minGap;
    };
    const Case cases[] = {
        {"reset(0) keeps the period", 300, [](Timer& t) { t.reset(0); }, 2, 300ms},
        {"reset(250) sets the period", 50, [](Timer& t) { t.reset(250); }, 2, 250ms},
        {"a second reset is ignored", 50,
         [](Timer& t) {
             t.reset(1000);
             t.reset(250);
         },
         2, 1000ms},
        {"a start is ignored", 50, [](Timer& t) { t.StartOnce([] {}, 0); }, 1, 0ms},
        {"IsRunning is true", 50, [](Timer& t) { EXPECT_TRUE(t.IsRunning()); }, 1, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timer inner("Timer_Test_Inside");
        Runs innerRuns;
        inner.StartOnce(
            [&] {
                innerRuns.begin();
                if (innerRuns.count() == 0)
                    c.firstRun(inner);
                innerRuns.end();
            },
            c.ms);
        ASSERT_TRUE(waitUntil([&] { return !inner.IsRunning(); }));
        ASSERT_EQ(innerRuns.count(), c.expectedRuns);
        if (c.expectedRuns > 1) {
            EXPECT_GE(innerRuns.gapAfter(0), c.minGap);
        }
    }
}

TEST_F(TimerThreads, ResetOutsideTheCallbackOrOnAPeriodicTimerIsIgnored)
{
    timer.StartOnce([&] { runs.begin(); runs.end(); }, 100);
    timer.reset(0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(runs.count(), 1u);

    // Were the reset taken, the next run would come 100 s of seam time later.
    Runs periodic;
    timer.StartPeriodically(
        [&] {
            periodic.begin();
            timer.reset(100000);
            periodic.end();
        },
        10, Korvane::periodic_timer_function::identity);
    EXPECT_TRUE(waitUntil([&] { return periodic.count() >= 3; }));
    timer.stop();
}

TEST_F(TimerThreads, PeriodicNextPeriodIsMeasuredFromTheEndOfEachRun)
{
    std::mutex m;
    std::vector<uint64_t> asked;
    auto armed = ts::now();
    timer.StartPeriodically(
        [&] {
            runs.begin();
            runs.end();
        },
        100,
        [&](uint64_t period) {
            std::lock_guard<std::mutex> g(m);
            asked.push_back(period);
            return period * 2;
        });
    ASSERT_TRUE(waitUntil([&] { return runs.count() >= 4; }));
    timer.stop();
    EXPECT_FALSE(timer.IsRunning());
    std::lock_guard<std::mutex> g(m);
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(std::vector<uint64_t>(asked.begin(), asked.begin() + 3), (std::vector<uint64_t>{100, 200, 400}));
    EXPECT_GE(runs.startOf(0) - armed, 100ms);
    EXPECT_GE(runs.gapAfter(0), 200ms);
    EXPECT_GE(runs.gapAfter(1), 400ms);
    EXPECT_GE(runs.gapAfter(2), 800ms);
}

// The callback uses its timer while another thread is inside stop: stop must
// wait for the callback without holding the lock the callback needs.
TEST_F(TimerThreads, StopFromAnotherThreadWaitsForTheRunningCallback)
{
    for (bool periodic : {false, true}) {
        SCOPED_TRACE(periodic ? "periodic" : "one-shot");
        // The first call may finish (and re-arm through reset) before stop() is
        // entered, so the test checks what stop() guarantees: no callback is
        // running when it returns and none runs afterwards.
        std::atomic<bool> stopping{false}, stopped{false};
        std::atomic<int> calls{0}, active{0}, activeWhenStopReturned{-1}, callsWhenStopReturned{0};
        auto callback = [&] {
            ++active;
            ++calls;
            waitUntil([&] { return stopping.load(); });
            EXPECT_TRUE(timer.IsRunning());
            timer.reset(0);
            --active;
        };
        if (periodic)
            timer.StartPeriodically(callback, 0, Korvane::periodic_timer_function::identity);
        else
            timer.StartOnce(callback, 0);
        ASSERT_TRUE(waitUntil([&] { return calls.load() == 1; }));
        std::thread stopper([&] {
            stopping = true;
            timer.stop();
            activeWhenStopReturned = active.load();
            callsWhenStopReturned = calls.load();
            stopped = true;
        });
        EXPECT_TRUE(waitUntil([&] { return stopped.load(); }));
        stopper.join();
        EXPECT_EQ(activeWhenStopReturned.load(), 0);
        EXPECT_FALSE(timer.IsRunning());
        EXPECT_GE(callsWhenStopReturned.load(), 1);
        EXPECT_EQ(calls.load(), callsWhenStopReturned.load());
    }
}

TEST_F(TimerThreads, StopFromInsideTheCallbackEndsTheTimerWithoutWaitingForItself)
{
    timer.StartPeriodically(
        [&] {
            runs.begin();
            if (runs.count() == 1)
                timer.stop();
            runs.end();
        },
        10, Korvane::periodic_timer_function::identity);
    ASSERT_TRUE(idle());
    EXPECT_EQ(runs.count(), 2u);

    // Armed again on a new thread.
    timer.StartOnce([&] { runs.begin(); runs.end(); }, 0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(runs.count(), 3u);
}

TEST_F(TimerThreads, StopAndDestructionCancelWithoutRunningTheCallback)
{
    timer.stop();
    EXPECT_FALSE(timer.IsRunning());

    // Far beyond any delay of the test thread: the wait can only end by being cancelled.
    constexpr uint64_t anHour = 60 * 60 * 1000;
    std::atomic<int> calls{0};
    timer.StartOnce([&] { ++calls; }, anHour);
    timer.stop();
    EXPECT_FALSE(timer.IsRunning());
    {
        Timer armed("Timer_Test_Armed");
        armed.StartOnce([&] { ++calls; }, anHour);
        armed.StartOnce([&] { ++calls; }, 0);
    }
    EXPECT_EQ(calls.load(), 0);
}

// An owner may destroy its timer as soon as IsRunning turns false; the
// finished thread must not touch the timer after that.
TEST_F(TimerThreads, DestroyRightAfterTheCallbackFinished)
{
    for (int i = 0; i < 50; ++i) {
        auto t = std::make_unique<Timer>("Timer_Test_Short");
        std::atomic<bool> ran{false};
        t->StartOnce([&] { ran = true; }, 0);
        // Spin rather than poll, to destroy it the moment it is idle.
        auto limit = std::chrono::steady_clock::now() + 5s;
        while (t->IsRunning() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        ASSERT_FALSE(t->IsRunning());
        EXPECT_TRUE(ran.load());
        t.reset();
    }
}
