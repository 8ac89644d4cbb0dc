/*
 * Fires events while the subscriber list is in use from several threads. One test fires from two
 * threads while a third keeps adding and removing a subscriber; the other has a subscriber throw
 * during a fire and then uses the same subject from a new thread. Both judge the result by a
 * counter that the subscriber raises on each call that does not throw.
 */
#include "Foundation/DMEvent.h"
#include "Foundation/ObservableBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct ICallback {
    virtual ~ICallback() = default;
    virtual void onEvent(const int& value) = 0;
};

struct Counter : ICallback {
    void onEvent(const int& value) override
    {
        if (value < 0)
            throw std::runtime_error("negative");
        calls.fetch_add(1);
    }
    std::atomic<int> calls{0};
};

} // namespace

TEST(ObserverThreads, PassesFromSeveralThreadsWhileTheListChanges)
{
    DMEvent<ICallback> event;
    Counter steady, coming;
    ASSERT_EQ(event.subscribe(&steady), DM_RESULT_SUCCESS);
    constexpr int passes = 2000;
    std::atomic<bool> firing{true};
    std::thread churn([&] {
        while (firing.load()) {
            event.subscribe(&coming);
            event.cancel_subscription(&coming);
        }
    });
    std::vector<std::thread> firers;
    for (int t = 0; t < 2; ++t)
        firers.emplace_back([&] {
            for (int i = 0; i < passes; ++i)
                event.fire(&ICallback::onEvent, i);
        });
    for (auto& f : firers)
        f.join();
    // Cleared after the firers have joined, so churn keeps changing the list until the last pass;
    // churn loops until it sees this.
    firing = false;
    churn.join();
    // steady stays subscribed throughout, so it must hear 2 * 2000 = 4000 calls. The count of
    // coming depends on timing and is not checked.
    EXPECT_EQ(steady.calls.load(), 2 * passes);
}

TEST(ObserverThreads, LockedPassReleasesTheLockWhenASubscriberThrows)
{
    detail::ObservableBase<ICallback> subject;
    Counter thrower, other;
    subject.subscribe(&thrower);
    EXPECT_THROW(subject.fire(&ICallback::onEvent, -1), std::runtime_error);
    // Another thread can change the list and fire afterwards.
    std::thread([&] {
        EXPECT_EQ(subject.subscribe(&other), 4);
        subject.fire(&ICallback::onEvent, 1);
    }).join();
    EXPECT_EQ(other.calls.load(), 1);
}
