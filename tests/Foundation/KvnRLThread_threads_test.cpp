/*
 * Checks block running at three levels: a KvnRLThread whose run loop takes blocks, a KvnRLWorker
 * that accepts one block at a time, and a KvnRLConcurrentQueue that spreads blocks over workers.
 * Blocks leave their results in variables of the test, and semaphores or waitUntil hold them at a
 * known point, so that the outcome does not hang on the timing of the threads. The closing tests
 * end workers and queues right behind their last block, where an accepted block could be lost.
 */
#include "Foundation/KvnRLThread.h"

#include "Platform/Semaphore.h"
#include "Platform/ThreadName.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Korvane::Platform::Semaphore;
using testsupport::waitUntil;
namespace plat = Korvane::Platform;

TEST(KvnRLThreadTest, ThreadNamesKeepFifteenCharactersForTheSystemAndTheFullNameForLogs)
{
    // On Linux a new thread starts with the system name of the thread that made it, so this is
    // what a thread without a name of its own must show.
    const std::string inherited = plat::osThreadName();
    struct Case {
        std::string name;
        std::string full;
        std::string os;
    };
    // The first name has 18 characters and the second 17; the system keeps 15 of each, while the
    // logs get the whole name.
    for (const Case& c : {Case{"LDAP_Worker_Thread", "LDAP_Worker_Thread", "LDAP_Worker_Thr"},
                          Case{"KvnRLWorkerThread", "KvnRLWorkerThread", "KvnRLWorkerThre"},
                          Case{"", "", inherited}}) {
        SCOPED_TRACE(c.name);
        KvnRLThread thread(c.name);
        std::string full, os;
        // The names are those of the calling thread, so they are read in a block on the loop. The
        // call returns after the block has run, so the strings need no lock.
        ASSERT_TRUE(KvnRLThread::syncRunBlock(
            [&] {
                full = plat::currentThreadName();
                os = plat::osThreadName();
            },
            thread.getRunLoop()));
        EXPECT_EQ(full, c.full);
        EXPECT_EQ(os, c.os);
    }
}

TEST(KvnRLThreadTest, BlocksRunOnTheLoopInOrderAndInlineOnTheLoopsOwnThread)
{
    KvnRLThread thread("RLOrder");
    auto loop = thread.getRunLoop();
    ASSERT_TRUE(loop);
    std::mutex lock;
    std::vector<std::string> order;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(what);
    };
    std::thread::id ranOn;
    EXPECT_TRUE(KvnRLThread::asyncRunBlock([&] { note("a1"); }, loop));
    EXPECT_TRUE(KvnRLThread::asyncRunBlock([&] { note("a2"); }, loop));
    // The two blocks before are not waited for. Since the loop keeps the order, both have run by
    // the time this call returns.
    EXPECT_TRUE(KvnRLThread::syncRunBlock(
        [&] {
            ranOn = std::this_thread::get_id();
            note("s-begin");
            // On the loop's own thread both run before returning.
            KvnRLThread::syncRunBlock([&] { note("inner-sync"); }, loop);
            // From the loop's own thread even an asynchronous block runs at once, so it is noted
            // before s-end. A synchronous one that was queued instead would wait for itself for
            // ever.
            KvnRLThread::asyncRunBlock([&] { note("inner-async"); }, loop);
            note("s-end");
        },
        loop));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "s-begin", "inner-sync", "inner-async", "s-end"}));
}

TEST(KvnRLThreadTest, SyncBlockToALoopThatNoLongerRunsFailsInsteadOfWaiting)
{
    KvnRLThread thread("RLJoined");
    // Taken before the join, because getRunLoop gives nothing afterwards; blocks can then still be
    // offered to the ended loop.
    auto loop = thread.getRunLoop();
    thread.join();
    EXPECT_FALSE(thread.getRunLoop());
    thread.join(); // a second join does nothing

    std::atomic<bool> ran{false};
    // Runs on a thread of its own, so that the test can see within 5 seconds whether the call
    // returns or waits.
    auto result = std::async(std::launch::async, [&] { return KvnRLThread::syncRunBlock([&] { ran = true; }, loop); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(KvnRLThread::asyncRunBlock([&] { ran = true; }, loop));
    EXPECT_FALSE(KvnRLThread::syncRunBlock([] {}, nullptr));
}

TEST(KvnRLWorkerTest, BusyWorkerRefusesASecondBlockAndJoinWaitsForTheRunningOne)
{
    KvnRLWorker worker;
    Semaphore release;
    std::atomic<int> finished{0};
    EXPECT_TRUE(worker.scheduleBlock([&] {
        release.wait();
        ++finished;
    }));
    // The worker counts as busy as soon as it has accepted the block, whether or not the block has
    // started.
    EXPECT_EQ(worker.state(), KvnRLWorker::Busy);
    // If this block ran after all, its 100 would show in the count checked below.
    EXPECT_FALSE(worker.scheduleBlock([&] { finished += 100; }));
    release.signal();
    // Being idle comes after the end of the block, so the count can be read and the next block
    // will be accepted.
    ASSERT_TRUE(waitUntil([&] { return worker.state() == KvnRLWorker::Idle; }));
    EXPECT_EQ(finished.load(), 1);

    EXPECT_TRUE(worker.scheduleBlock([&] {
        release.wait();
        ++finished;
    }));
    // Another thread has to let the block go, because join keeps this one waiting until the block
    // has finished.
    std::thread releaser([&] {
        std::this_thread::yield();
        release.signal();
    });
    worker.join();
    releaser.join();
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(worker.state(), KvnRLWorker::Joined);
    EXPECT_FALSE(worker.scheduleBlock([&] { finished += 100; }));
}

TEST(KvnRLWorkerTest, ThrowingBlockLeavesTheWorkerIdle)
{
    KvnRLWorker worker;
    // An int is thrown, which a handler for std::exception alone would miss; an exception that
    // leaves a thread ends the process.
    EXPECT_TRUE(worker.scheduleBlock([] { throw 1; }));
    ASSERT_TRUE(waitUntil([&] { return worker.state() == KvnRLWorker::Idle; }));
    std::atomic<bool> ran{false};
    EXPECT_TRUE(worker.scheduleBlock([&] { ran = true; }));
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
}

TEST(KvnRLConcurrentQueueTest, PoolGrowsForSimultaneousBlocksReusesIdleWorkersAndEmptiesOnWait)
{
    KvnRLConcurrentQueue queue;
    Semaphore release;
    std::mutex lock;
    std::vector<std::thread::id> threads;
    std::atomic<int> finished{0};
    // Each block notes its thread and then waits, which keeps its worker busy until the test
    // signals.
    auto block = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            threads.push_back(std::this_thread::get_id());
        }
        release.wait();
        ++finished;
    };
    // No block can end before the release, so each call finds all existing workers busy and adds
    // one: three blocks, three workers.
    for (int i = 0; i < 3; ++i)
        queue.scheduleBlock(block);
    EXPECT_EQ(queue.workerCount(), 3u);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return threads.size() == 3;
    }));
    for (int i = 0; i < 3; ++i)
        release.signal();
    // Without this wait the fourth block could find all three workers still busy, and the pool
    // would grow to four.
    ASSERT_TRUE(waitUntil([&] { return queue.busyCount() == 0; }));

    // An idle worker takes the fourth block; which of the three is the pool's
    // order, not the order in which the blocks happened to start.
    std::atomic<bool> fourthOnAWorker{false};
    Semaphore fourthRan;
    queue.scheduleBlock([&] {
        std::lock_guard<std::mutex> guard(lock);
        fourthOnAWorker = std::find(threads.begin(), threads.end(), std::this_thread::get_id()) != threads.end();
        fourthRan.signal();
    });
    fourthRan.wait();
    EXPECT_TRUE(fourthOnAWorker.load());
    EXPECT_EQ(queue.workerCount(), 3u);

    queue.scheduleBlock(block);
    std::thread releaser([&] { release.signal(); });
    queue.waitTillComplete();
    releaser.join();
    // Three blocks of the first round and the one just queued; the block that only looked at its
    // thread does not count.
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(queue.workerCount(), 0u);

    std::atomic<bool> ran{false};
    // The emptied queue can still be used and starts again with one new worker.
    queue.scheduleBlock([&] { ran = true; });
    EXPECT_EQ(queue.workerCount(), 1u);
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
}

// A block the worker took while its loop was still in the pass that ran the
// block before it runs before join returns, though join stops that loop.
TEST(KvnRLWorkerTest, JoinRunsABlockTakenBehindTheLoopsCurrentPass)
{
    KvnRLWorker worker;
    Semaphore hold, gate;
    plat::RunLoopRef loop;
    std::atomic<bool> haveLoop{false};
    ASSERT_TRUE(worker.scheduleBlock([&] {
        // The block hands out the loop it runs on, so that the test can queue its own block behind
        // it. The flag is set after the loop is stored, so once it is true the loop can be read.
        loop = plat::RunLoop::current();
        haveLoop = true;
        hold.wait();
    }));
    ASSERT_TRUE(waitUntil([&] { return haveLoop.load(); }));
    // The next pass counts only this gate; the worker's next block queues behind it.
    ASSERT_TRUE(KvnRLThread::asyncRunBlock([&] { gate.wait(); }, loop));
    hold.signal();
    ASSERT_TRUE(waitUntil([&] { return worker.state() == KvnRLWorker::Idle; }));
    std::atomic<bool> ran{false};
    // The worker is idle and accepts the block although its loop is held at the gate, so the block
    // cannot start yet.
    ASSERT_TRUE(worker.scheduleBlock([&] { ran = true; }));

    // Joins from another thread, as this one still has to open the gate.
    std::thread joiner([&] { worker.join(); });
    // A join that does not wait for the block stops the loop inside the gate's
    // pass; one that waits is still waiting, so this wait runs out.
    waitUntil([&] { return worker.state() == KvnRLWorker::Joined; }, std::chrono::milliseconds(200));
    gate.signal();
    joiner.join();
    EXPECT_TRUE(ran.load());
}

// Many workers and queues ended right behind their last block.
TEST(KvnRLWorkerTest, JoinAndWaitTillCompleteRunEveryAcceptedBlockUnderStress)
{
    constexpr int kRounds = 100;
    constexpr int kBlocks = 8;
    int lostByJoin = 0;
    int lostByWait = 0;
    for (int i = 0; i < kRounds; ++i) {
        std::atomic<int> ran{0};
        auto block = [&] { ++ran; };
        {
            KvnRLWorker worker;
            ASSERT_TRUE(worker.scheduleBlock(block));
            // The worker refuses while the first block runs, so this repeats until the second is
            // accepted; the join then follows at once.
            while (!worker.scheduleBlock(block))
                std::this_thread::yield();
            worker.join();
        }
        // Adds up the missing blocks over all rounds, so that a failure tells how many were lost
        // and not just that some were.
        lostByJoin += 2 - ran.load();

        ran = 0;
        KvnRLConcurrentQueue queue;
        for (int b = 0; b < kBlocks; ++b)
            queue.scheduleBlock(block);
        queue.waitTillComplete();
        lostByWait += kBlocks - ran.load();
    }
    EXPECT_EQ(lostByJoin, 0);
    EXPECT_EQ(lostByWait, 0);
}
