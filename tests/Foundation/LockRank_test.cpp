// The held-lock checker: each rule stops the process with the locks held
// and the place; what the rules allow passes.
#include "Foundation/LockRank.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Korvane;

#if OSKELL_LOCK_CHECKS

namespace {

// The members are public because the table's lambdas reach them through a LockRankDeathTest
// reference, which protected members would not allow from a derived test body.
class LockRankDeathTest : public ::testing::Test {
protected:
    // In the threadsafe style the child process starts the test program afresh instead of only
    // forking, so lines that stand before an EXPECT_DEATH run in the child as well.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

public:
    RankedMutex outer{LockRank::pluginOps, "outer"};
    RankedMutex inner{LockRank::sessionList, "inner"};
    RankedRecursiveMutex main{LockRank::callMain, "main"};
    RankedMutex device{LockRank::deviceOps, "device"};
};

TEST_F(LockRankDeathTest, ALockTakenAgainstTheRankOrderStops)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and get at the fixture's locks
        // through the argument.
        void (*take)(LockRankDeathTest&);
        // A regular expression matched against what the child writes to stderr, hence the escaped
        // brackets around the rank.
        const char* report;
    };
    const Case cases[] = {
        {"lower rank inside a higher one",
         [](LockRankDeathTest& t) {
             // Rank 700 is held when rank 200 is asked for, so the second guard is the one that
             // stops.
             std::lock_guard<RankedMutex> first(t.inner);
             std::lock_guard<RankedMutex> second(t.outer);
         },
         "lock order: outer \\(rank 200\\) taken while inner \\(rank 700\\) is held"},
        {"the same rank twice",
         [](LockRankDeathTest& t) {
             // Ranks must rise strictly: 700 after 700 is refused even though the two are
             // different locks.
             RankedMutex twin{LockRank::sessionList, "twin"};
             std::lock_guard<RankedMutex> first(t.inner);
             std::lock_guard<RankedMutex> second(twin);
         },
         "lock order: twin \\(rank 700\\) taken while inner"},
        {"a handler's event lock without the main lock",
         [](LockRankDeathTest&) {
             // Nothing is held here, so the rank order alone would let 410 pass; this is a
             // separate rule that wants the main lock held first.
             RankedMutex event{LockRank::ombrelAtdEvent, "event"};
             std::lock_guard<RankedMutex> held(event);
         },
         "event \\(rank 410\\) taken without the call manager's mainLock"},
        {"a plain mutex taken again",
         [](LockRankDeathTest& t) {
             // The second lock() has to be reported before it waits, or the child would hang
             // instead of ending. It is also reported as a lock taken again, not as a matter of
             // rank order.
             t.outer.lock();
             t.outer.lock();
         },
         "outer \\(rank 200\\) taken again by the thread that holds it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the locks it leaves held die with the child
        // and the next row starts with none.
        EXPECT_DEATH(c.take(*this), c.report);
    }
}

TEST_F(LockRankDeathTest, RisingOrderAndARecursiveLockTakenAgainPass)
{
    {
        // The ranks go 200, 400, 400 again, 700. Taking the recursive lock a second time is no
        // step backwards, because its holder is this same thread.
        std::lock_guard<RankedMutex> first(outer);
        std::lock_guard<RankedRecursiveMutex> second(main);
        std::lock_guard<RankedRecursiveMutex> again(main);
        std::lock_guard<RankedMutex> third(inner);
        // Four guards but three locks: the second hold of main does not add to the count.
        EXPECT_EQ(3, LockCheck::heldCount());
    }
    EXPECT_EQ(0, LockCheck::heldCount());
    // A lock that was let go may be taken after a higher one.
    std::lock_guard<RankedMutex> first(inner);
    // A lock() here would stop the process, since inner at 700 is held and outer is 200.
    EXPECT_TRUE(outer.try_lock()) << "a try does not wait, so it keeps no order";
    outer.unlock();
}

TEST_F(LockRankDeathTest, ACallOutWithALockHeldStops)
{
    // The tail of the pattern looks for this file's name, so the report must carry the place of
    // the call and not just the lock.
    EXPECT_DEATH(
        {
            std::lock_guard<RankedMutex> held(outer);
            LockCheck::callingOut("a plug-in's Exit", false);
        },
        "call into outside code \\(a plug-in's Exit\\) with outer \\(rank 200\\) held.*at .*LockRank_test\\.cpp");
    // The main lock, even marked, lets no other lock through.
    EXPECT_DEATH(
        {
            std::lock_guard<RankedRecursiveMutex> held(main);
            std::lock_guard<RankedMutex> other(inner);
            LockCheck::callingOut("a notice", true);
        },
        "with inner \\(rank 700\\) held");
    // The main lock is the only one held, so what stops this call is the false in the second
    // argument.
    EXPECT_DEATH(
        {
            std::lock_guard<RankedRecursiveMutex> held(main);
            LockCheck::callingOut("a notice", false);
        },
        "with main \\(rank 400\\) held, not marked as delivered under the main lock");
}

TEST_F(LockRankDeathTest, ACallOutMarkedAsUnderTheMainLockPassesTheCallManagersLocks)
{
    // With no lock held, a call out passes without the mark too.
    LockCheck::callingOut("a notice", false);
    // The device lock is taken before main, so its rank has to lie below 400; the event lock at
    // 410 then follows main. All three are still held when the marked call is made.
    std::lock_guard<RankedMutex> ops(device);
    std::lock_guard<RankedRecursiveMutex> held(main);
    std::lock_guard<RankedRecursiveMutex> again(main);
    RankedMutex event{LockRank::ombrelAtdEvent, "event"};
    std::lock_guard<RankedMutex> handler(event);
    LockCheck::callingOut("a call-state notice", true);
    SUCCEED();
}

TEST_F(LockRankDeathTest, AWaitWithALockHeldStops)
{
    // The predicate is true from the start, so the wait would never block. The stop therefore
    // comes from holding outer beside the lock being waited with, not from a real wait.
    EXPECT_DEATH(
        {
            std::lock_guard<RankedMutex> held(outer);
            std::unique_lock<RankedMutex> lock(inner);
            RankedCondition condition;
            condition.wait(lock, [] { return true; });
        },
        "waiting for a condition with outer \\(rank 200\\) held.*at .*LockRank_test\\.cpp");
    // The thread has nothing to do and would join at once; holding a lock across the join is
    // enough to stop.
    EXPECT_DEATH(
        {
            std::lock_guard<RankedMutex> held(outer);
            std::thread thread([] {});
            checkedJoin(thread);
        },
        "waiting for a thread to end with outer");
    // The recursive lock a wait lets go of once, held twice.
    EXPECT_DEATH(
        {
            std::lock_guard<RankedRecursiveMutex> held(main);
            std::unique_lock<RankedRecursiveMutex> lock(main);
            RankedConditionAny condition;
            condition.wait(lock, [] { return true; });
        },
        "with main \\(rank 400\\) held more than once");
}

TEST_F(LockRankDeathTest, AWaitReleasingItsOwnLockPasses)
{
    // Taken before the notifier starts, so the notifier cannot set ready until the wait lets go of
    // inner. The notification can't slip by before the wait.
    std::unique_lock<RankedMutex> lock(inner);
    RankedCondition condition;
    bool ready = false;
    std::thread notifier([&] {
        std::lock_guard<RankedMutex> guard(inner);
        ready = true;
        condition.notify_all();
    });
    condition.wait(lock, [&] { return ready; });
    EXPECT_EQ(1, LockCheck::heldCount()) << "the lock is held again after the wait";
    // Must come before checkedJoin, which stops the process when the caller still holds a lock.
    lock.unlock();
    checkedJoin(notifier);
    std::unique_lock<RankedRecursiveMutex> once(main);
    RankedConditionAny any;
    // The deadline has already passed, but a predicate that holds still gives true. Held once, the
    // recursive lock is fully let go by the wait, so the check lets it through.
    EXPECT_TRUE(any.wait_until(once, std::chrono::steady_clock::now(), [] { return true; }));
}

} // namespace

#else

// Compiled out: the ranked types are the standard mutexes.
static_assert(sizeof(RankedMutex) == sizeof(std::mutex));
static_assert(sizeof(RankedRecursiveMutex) == sizeof(std::recursive_mutex));

#endif
