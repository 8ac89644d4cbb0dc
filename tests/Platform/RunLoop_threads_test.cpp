/*
 * Checks the run loop and the semaphore from several threads. A loop belongs to the thread that
 * asks for it, so tests that need an empty one start a thread, queue blocks or add a source there,
 * and run the loop by hand for a bounded time. Others hand blocks to a loop that another thread is
 * serving, and check where they ran and that the caller is let go even if the block throws or the
 * loop's thread ends. Waits are counted in a clock the tests can speed up, which keeps time-outs
 * of whole seconds short.
 */
#include "support/LoopThread.h"
#include "Platform/RunLoop.h"
#include "Platform/Semaphore.h"
#include "Platform/ThreadName.h"

#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace Korvane::Platform;
using namespace std::chrono_literals;
namespace ts = Korvane::TimeSeam;

namespace {

// One way for runInMode to end. signal marks the source before the run, sourceStops lets the
// source stop the loop from inside, and returnAfterSource is passed on as runInMode's last
// argument.
struct ResultCase {
    const char* name;
    bool withSource;
    bool signal;
    bool sourceStops;
    bool returnAfterSource;
    RunLoopResult expected;
};

} // namespace

TEST(RunLoop, RunInModeGivesItsFourResults)
{
    // At fifty times the speed, the one second the idle case has to wait out takes about 20 ms.
    ts::ScopedSpeed fast(50.0);
    const ResultCase cases[] = {
        {"no sources", false, false, false, false, RunLoopResult::Finished},
        {"idle source", true, false, false, false, RunLoopResult::TimedOut},
        {"signalled source", true, true, false, true, RunLoopResult::HandledSource},
        {"source that stops", true, true, true, false, RunLoopResult::Stopped},
    };
    for (const auto& c : cases) {
        // A fresh thread, so each case starts with an empty loop.
        std::thread([&c] {
            RunLoopRef loop = RunLoop::current();
            int performed = 0;
            auto source = std::make_shared<RunLoopSource>([&] {
                ++performed;
                if (c.sourceStops)
                    loop->stop();
            });
            if (c.withSource)
                loop->addSource(source, kDefaultMode);
            if (c.signal)
                source->signal();
            // The signal was given before the run and is kept until then, so the source performs
            // once. In the last case returnAfterSource is off, which leaves the stop as the reason
            // for the early end.
            EXPECT_EQ(loop->runInMode(kDefaultMode, 1s, c.returnAfterSource), c.expected) << c.name;
            EXPECT_EQ(performed, c.signal ? 1 : 0) << c.name;
        }).join();
    }
}

TEST(RunLoop, BlocksRunOnlyInTheirModeAndCommonModesIncludeDefault)
{
    std::thread([] {
        RunLoopRef loop = RunLoop::current();
        // A mode without a source ends at once as Finished. This source, which never fires, keeps
        // the run going in the default mode.
        auto keep = std::make_shared<RunLoopSource>([] {});
        loop->addSource(keep, kCommonModes);
        std::vector<std::string> ran;
        loop->perform([&] { ran.push_back("other"); }, "other");
        loop->perform([&] { ran.push_back("common"); }, kCommonModes);
        loop->perform([&] { ran.push_back("default"); }, kDefaultMode);
        // A time of zero runs the blocks that are ready and does not wait for more. The block for
        // "other" was queued first but is passed over and stays queued.
        loop->runInMode(kDefaultMode, 0s, false);
        EXPECT_EQ(ran, (std::vector<std::string>{"common", "default"}));
        loop->perform([&] { ran.push_back("common2"); }, kCommonModes);
        loop->runInMode("other", 0s, false);
        // "other" is not a common mode until added.
        EXPECT_EQ(ran, (std::vector<std::string>{"common", "default", "other"}));
        // Counts for blocks already queued: "common2" was passed over by the run before and is
        // taken by the next.
        loop->addCommonMode("other");
        loop->runInMode("other", 0s, false);
        EXPECT_EQ(ran.back(), "common2");
    }).join();
}

TEST(RunLoop, NestedRunRunsTheBlocksBehindAndStopEndsOnlyTheInnermost)
{
    std::thread([] {
        RunLoopRef loop = RunLoop::current();
        auto keep = std::make_shared<RunLoopSource>([] {});
        loop->addSource(keep, kDefaultMode);
        std::vector<std::string> ran;
        RunLoopResult inner{};
        loop->perform(
            [&] {
                ran.push_back("outer start");
                loop->perform([&] {
                    ran.push_back("queued inside");
                    loop->stop();
                }, kDefaultMode);
                // Runs inside a block of the outer run. It first takes "queued behind", which was
                // waiting before the inner block was queued, and then the inner block, whose stop
                // ends this run long before the 10 s are up.
                inner = loop->runInMode(kDefaultMode, 10s, false);
                ran.push_back("outer end");
            },
            kDefaultMode);
        loop->perform([&] { ran.push_back("queued behind"); }, kDefaultMode);
        // TimedOut and not Stopped: the stop was used up by the inner run and did not reach this
        // one.
        EXPECT_EQ(loop->runInMode(kDefaultMode, 0s, false), RunLoopResult::TimedOut);
        EXPECT_EQ(inner, RunLoopResult::Stopped);
        EXPECT_EQ(ran, (std::vector<std::string>{"outer start", "queued behind", "queued inside", "outer end"}));
    }).join();
}

TEST(RunLoop, PerformSyncRunsOnTheLoopThreadOrInlineOnItsOwnThread)
{
    testsupport::LoopThread worker;
    std::thread::id ranOn;
    // The call returns after the block has run, so ranOn can be a plain variable.
    EXPECT_TRUE(worker.loop()->performSync([&] { ranOn = std::this_thread::get_id(); }));
    EXPECT_EQ(ranOn, worker.id());

    // From the loop's own thread: inline, even from inside a block.
    bool innerRan = false;
    worker.loop()->performSync([&] {
        EXPECT_TRUE(worker.loop()->isCurrent());
        // Were this queued, the loop's thread would wait for a block that it alone can run, and
        // never come back.
        worker.loop()->performSync([&] { innerRan = true; });
        EXPECT_TRUE(innerRan);
    });

    // A block that throws is logged; its caller is released and the loop goes on.
    {
        testsupport::LogCapture log;
        EXPECT_FALSE(worker.loop()->performSync([] { throw std::runtime_error("boom"); }));
        EXPECT_TRUE(testsupport::waitUntil([&] { return log.contains("run loop: a block threw: boom"); }));
    }
    // Atomic, because performAsync does not wait and the block writes this from the loop's thread
    // while the test polls it.
    std::atomic<bool> asyncRan{false};
    EXPECT_TRUE(worker.loop()->performAsync([&] { asyncRan = true; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return asyncRan.load(); }));
}

TEST(RunLoop, PerformSyncOnALoopWhoseThreadEndsReturnsFalse)
{
    RunLoopRef loop;
    Semaphore haveLoop, queued;
    std::thread owner([&] {
        // Makes the loop but never runs it, so a queued block has no chance to run before the
        // thread ends. The reference in loop keeps the object beyond its thread, so that it can
        // still be asked about afterwards.
        loop = RunLoop::current();
        haveLoop.signal();
        queued.wait();
    });
    haveLoop.wait();
    std::atomic<bool> ran{false};
    std::thread caller([&] { EXPECT_FALSE(loop->performSync([&] { ran = true; })); });
    // Whether the block was queued before the owner ended or refused after,
    // the caller is released and the block never runs.
    queued.signal();
    owner.join();
    caller.join();
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(loop->isDead());
    EXPECT_FALSE(loop->performAsync([] {}));
}

TEST(RunLoop, MainLoopIsServedByAHostThreadOrTheRuntimeThread)
{
    {
        // Lives to the end of the block. While it does, it serves the main loop in place of the
        // runtime's own thread.
        MainRunLoopThread host;
        std::string name;
        bool current = false;
        RunLoop::main()->performSync([&] {
            name = currentThreadName();
            current = RunLoop::current() == RunLoop::main() && RunLoop::main()->isCurrent();
        });
        EXPECT_EQ(name, "MainRunLoopThread");
        EXPECT_TRUE(current);
    }
    // Without a host the runtime serves it on its own thread.
    std::string name;
    RunLoop::main()->performSync([&] { name = currentThreadName(); });
    EXPECT_EQ(name, "MainRunLoop");
    {
        // A host takes over from the runtime's thread; queued blocks survive.
        MainRunLoopThread host;
        RunLoop::main()->performSync([&] { name = currentThreadName(); });
        EXPECT_EQ(name, "MainRunLoopThread");
    }
}

TEST(RunLoop, WaitsCountSeamTime)
{
    ts::ScopedSpeed fast(100.0);
    std::thread([] {
        RunLoopRef loop = RunLoop::current();
        auto keep = std::make_shared<RunLoopSource>([] {});
        loop->addSource(keep, kDefaultMode);
        auto start = ts::now();
        EXPECT_EQ(loop->runInMode(kDefaultMode, 2s, false), RunLoopResult::TimedOut);
        // Measured with the same clock the wait uses. In real time the two seconds last about 20
        // ms.
        EXPECT_GE(ts::now() - start, 2s);
    }).join();
}

TEST(Semaphore, CountsEverySignal)
{
    ts::ScopedSpeed fast(100.0);
    Semaphore s;
    // Joined before the first wait, so three signals have piled up with nobody waiting. Three
    // waits succeed and a fourth times out: signals are neither merged nor lost.
    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            s.signal();
    }).join();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(s.waitFor(1s));
    EXPECT_FALSE(s.waitFor(1s));
}
