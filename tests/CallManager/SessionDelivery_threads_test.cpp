// A subscriber's unregistration and a delivery to it on another thread.
#include "CallManager/CallStateRecord.h"
#include "CallManager/Session.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Holds each notice until it is let go.
class HeldSubscriber : public ICallEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs&) override
    {
        ++calls;
        inside = true;
        while (!letGo)
            std::this_thread::yield();
        inside = false;
        ended = true;
        return true;
    }
    bool OnCallRequest(const CallRequestEventArgs&) override { return true; }

    std::atomic<int> calls{0};
    std::atomic<bool> inside{false}, letGo{false}, ended{false};
};

bool listed(const Session& session, ICallEvents* events)
{
    std::vector<ICallEvents*> now;
    session.copyCallbacks(now);
    return std::find(now.begin(), now.end(), events) != now.end();
}

} // namespace

// Unregistration returns only once the call in progress has ended, and no
// delivery calls the subscriber afterwards.
TEST(SessionDeliveryThreads, UnregistrationWaitsForTheCallInProgress)
{
    Session session(L"Skype", 1000, nullptr);
    HeldSubscriber held;
    session.registerCallback(&held);
    const CallStateEventArgs args = Korvane::makeCallStateEventArgs(-1, 0, false, nullptr, DON, L"", L"");

    std::thread delivery([&] { session.fireCallStateChanged(args); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.inside.load(); }));
    std::atomic<bool> endedBeforeReturn{false};
    std::thread leaving([&] {
        session.unregisterCallback(&held);
        endedBeforeReturn = held.ended.load();
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !listed(session, &held); }));
    held.letGo = true;
    leaving.join();
    delivery.join();
    EXPECT_TRUE(endedBeforeReturn) << "unregistration returned while the subscriber was still being called";

    session.fireCallStateChanged(args);
    EXPECT_EQ(1, held.calls.load());
}
