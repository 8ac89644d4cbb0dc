/*
 * Checks on a single thread what the relay returns for new, repeated, null and already removed
 * subscribers, and the order in which it calls them. The subscribers of a test append to one
 * shared vector, so its contents show the order across them.
 */
#include "CallManager/NotificationManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Subscriber : public INotificationManagerIntEvents {
public:
    Subscriber(std::vector<std::string>& heard, std::string name) : heard_(heard), name_(std::move(name)) {}
    void onFirmwareUpdateStarting() override { heard_.push_back(name_ + " starting"); }
    void onFirmwareUpdateEnded() override { heard_.push_back(name_ + " ended"); }

private:
    // A reference, so the vector must outlive the subscriber; the tests declare it first.
    std::vector<std::string>& heard_;
    std::string name_;
};

} // namespace

TEST(NotificationRelay, RegistrationResults)
{
    NotificationManager relay;
    std::vector<std::string> heard;
    Subscriber a(heard, "a");
    relay.firmwareUpdateStarting();   // nobody to tell
    EXPECT_EQ(relay.registerForNotificationEvents(nullptr), DM_RESULT_FAIL);
    EXPECT_EQ(relay.registerForNotificationEvents(&a), DM_RESULT_SUCCESS);
    // The refused duplicate must leave no second entry, or the next start would be heard twice.
    EXPECT_EQ(relay.registerForNotificationEvents(&a), DM_RESULT_FAIL);
    relay.firmwareUpdateStarting();
    EXPECT_EQ(heard, std::vector<std::string>{"a starting"}) << "notified once";
    EXPECT_EQ(relay.unregisterForNotificationEvents(nullptr), DM_RESULT_FAIL);
    EXPECT_EQ(relay.unregisterForNotificationEvents(&a), DM_RESULT_SUCCESS);
    EXPECT_EQ(relay.unregisterForNotificationEvents(&a), DM_RESULT_FAIL);
}

TEST(NotificationRelay, SubscribersHearInRegistrationOrder)
{
    NotificationManager relay;
    std::vector<std::string> heard;
    Subscriber a(heard, "a"), b(heard, "b"), c(heard, "c");
    for (Subscriber* s : {&a, &b, &c})
        relay.registerForNotificationEvents(s);
    relay.firmwareUpdateStarting();
    // Leaving between the two notifications, b hears the start but not the end: five entries, with
    // a still before c.
    relay.unregisterForNotificationEvents(&b);
    relay.firmwareUpdateEnded();
    EXPECT_EQ(heard, (std::vector<std::string>{"a starting", "b starting", "c starting", "a ended", "c ended"}));
}
