/*
 * Checks that a raised speed shortens real waits while seam time still advances by the full span
 * asked for, in sleeps and condition waits alike.
 */
#include "Foundation/TimeSeam.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace ts = Korvane::TimeSeam;

TEST(TimeSeam, FasterSpeedShortensRealWaitsAndKeepsSeamTime)
{
    ts::ScopedSpeed fast(100.0);
    auto realStart = std::chrono::steady_clock::now();
    auto seamStart = ts::now();
    ts::sleepFor(2s);
    auto real = std::chrono::steady_clock::now() - realStart;
    auto seam = ts::now() - seamStart;
    EXPECT_GE(seam, 2s);
    // At speed 100, 2 s of seam time take about 20 ms.
    EXPECT_LT(real, 1s);
}

TEST(TimeSeam, NowStaysMonotonicAcrossSpeedChanges)
{
    auto before = ts::now();
    {
        ts::ScopedSpeed fast(1000.0);
        ts::sleepFor(1s);
    }
    // Read at normal speed again: the second gained inside the scope must not be lost.
    auto after = ts::now();
    EXPECT_GE(after - before, 1s);
    EXPECT_GE(ts::now(), after);
}

TEST(TimeSeam, ConditionWaitTimesOutInSeamTime)
{
    ts::ScopedSpeed fast(100.0);
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    auto start = ts::now();
    // The predicate stays false, so only the time-out can end this wait.
    EXPECT_FALSE(ts::waitFor(cv, lock, 3s, [] { return false; }));
    EXPECT_GE(ts::now() - start, 3s);
    EXPECT_TRUE(ts::waitFor(cv, lock, 3s, [] { return true; }));
}
