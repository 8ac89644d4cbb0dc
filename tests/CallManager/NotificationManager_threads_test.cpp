// The relay notifies with no lock of its own held: other threads register and
// unregister meanwhile, and a notification asked for on another thread waits
// for the one under way.
#include "CallManager/NotificationManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

class Subscriber : public INotificationManagerIntEvents {
public:
    Subscriber(std::vector<std::string>& heard, std::mutex& lock, std::string name)
        : heard_(heard), lock_(lock), name_(std::move(name))
    {
    }
    void onFirmwareUpdateStarting() override
    {
        hear(name_ + " starting");
        if (onStarting)
            onStarting();
    }
    void onFirmwareUpdateEnded() override { hear(name_ + " ended"); }

    std::function<void()> onStarting;

private:
    void hear(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(lock_);
        heard_.push_back(what);
    }
    std::vector<std::string>& heard_;
    std::mutex& lock_;
    std::string name_;
};

constexpr auto kBound = std::chrono::seconds(10);

} // namespace

// A subscriber (the session manager's exit sweep, say) that waits for another
// thread using the relay is not deadlocked by it.
TEST(NotificationRelayThreads, AnotherThreadRegistersAndUnregistersDuringANotification)
{
    NotificationManager relay;
    std::vector<std::string> heard;
    std::mutex lock;
    Subscriber a(heard, lock, "a"), b(heard, lock, "b"), c(heard, lock, "c");
    relay.registerForNotificationEvents(&a);
    relay.registerForNotificationEvents(&b);
    std::future<std::pair<DMResult, DMResult>> other;
    std::future_status status = std::future_status::deferred;
    a.onStarting = [&] {
        other = std::async(std::launch::async, [&] {
            return std::make_pair(relay.unregisterForNotificationEvents(&b), relay.registerForNotificationEvents(&c));
        });
        status = other.wait_for(kBound);
    };
    relay.firmwareUpdateStarting();
    ASSERT_EQ(std::future_status::ready, status);
    EXPECT_EQ(std::make_pair(DM_RESULT_SUCCESS, DM_RESULT_SUCCESS), other.get());
    // b left before its turn; c came after the pass began.
    relay.firmwareUpdateEnded();
    EXPECT_EQ(heard, (std::vector<std::string>{"a starting", "a ended", "c ended"}));
}

TEST(NotificationRelayThreads, ANotificationFromAnotherThreadWaitsForTheOneUnderWayAndOneFromInsideNests)
{
    NotificationManager relay;
    std::vector<std::string> heard;
    std::mutex lock;
    Subscriber a(heard, lock, "a"), b(heard, lock, "b");
    relay.registerForNotificationEvents(&a);
    relay.registerForNotificationEvents(&b);
    std::future<void> other;
    bool once = false;
    a.onStarting = [&] {
        if (std::exchange(once, true))
            return;
        other = std::async(std::launch::async, [&] { relay.firmwareUpdateEnded(); });
        relay.firmwareUpdateEnded(); // nested: heard at once
    };
    relay.firmwareUpdateStarting();
    ASSERT_EQ(std::future_status::ready, other.wait_for(kBound));
    EXPECT_EQ(heard, (std::vector<std::string>{"a starting", "a ended", "b ended", "b starting", "a ended", "b ended"}));
}
