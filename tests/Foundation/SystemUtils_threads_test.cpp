/*
 * Checks that a wait with time-out 0 on an unnamed event ends once another thread sets it.
 */
#include "Foundation/SystemUtils.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(UnnamedEvent, WaitWithoutTimeOutBlocksUntilSet)
{
    auto* event = Korvane::SystemUtils::UnnamedEvent::CreateSystemEvent();
    std::atomic<bool> done{false};
    // Starts true, so only a false returned by Wait passes the last check.
    std::atomic<bool> result{true};
    std::thread waiter([&] {
        result = event->Wait(0);
        done = true;
    });
    EXPECT_FALSE(done.load());
    event->Set();
    EXPECT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    waiter.join();
    EXPECT_FALSE(result.load()); // signalled
    event->Release();
}
