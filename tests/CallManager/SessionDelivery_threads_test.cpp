// A subscriber's unregistration and a delivery to it on another thread.
#include "CallManager/CallStateRecord.h"
#include "CallManager/Session.h"

#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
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

namespace {

// Records whether its thread counts as inside a delivery while it is called,
// and may run a delivery of another session first (a nested one), answer
// false or throw.
class DepthProbe : public ICallEvents {
public:
    enum End { Answers, Declines, Throws };
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        insideBefore = DeliveryScope::inside();
        if (nested)
            nested->fireCallStateChanged(args);
        insideAfter = DeliveryScope::inside();
        if (end == Throws)
            throw std::runtime_error("subscriber gave up");
        return end == Answers;
    }
    bool OnCallRequest(const CallRequestEventArgs&) override { return true; }

    End end = Answers;
    Session* nested = nullptr;
    bool insideBefore = false, insideAfter = false;
};

} // namespace

// A delivery marks its thread while it runs, also around a nested delivery,
// and the mark goes when it ends, however it ends.
TEST(SessionDeliveryThreads, ADeliveryMarksItsThreadOnlyWhileItRuns)
{
    struct Case {
        const char* name;
        DepthProbe::End end;
        bool nested;
    };
    const Case cases[] = {
        {"answers", DepthProbe::Answers, false},
        {"declines", DepthProbe::Declines, false},
        {"throws", DepthProbe::Throws, false},
        {"a nested delivery, then answers", DepthProbe::Answers, true},
        {"a nested delivery, then throws", DepthProbe::Throws, true},
    };
    const CallStateEventArgs args = Korvane::makeCallStateEventArgs(-1, 0, false, nullptr, DON, L"", L"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session outer(L"Outer", 1000, nullptr), inner(L"Inner", 1100, nullptr);
        DepthProbe outerProbe, innerProbe;
        outerProbe.end = c.end;
        outerProbe.nested = c.nested ? &inner : nullptr;
        outer.registerCallback(&outerProbe);
        inner.registerCallback(&innerProbe);
        EXPECT_FALSE(DeliveryScope::inside());
        try {
            outer.fireCallStateChanged(args);
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(outerProbe.insideBefore);
        EXPECT_TRUE(outerProbe.insideAfter) << "still inside once a nested delivery ended";
        EXPECT_EQ(c.nested, innerProbe.insideBefore);
        EXPECT_FALSE(DeliveryScope::inside()) << "the thread's depth was not restored";
    }
}

// A subscriber unregistered inside a delivery, while another thread calls
// it: unregistering it again from outside any delivery waits for that call,
// so its owner then knows it may delete it.
TEST(SessionDeliveryThreads, UnregisteringAgainOutsideADeliveryWaitsForTheCallUnderWay)
{
    Session session(L"Skype", 1000, nullptr), other(L"Other", 1100, nullptr);
    HeldSubscriber held;
    session.registerCallback(&held);
    struct Remover : ICallEvents {
        bool OnCallStateChanged(const CallStateEventArgs&) override
        {
            result = session->unregisterCallback(events);
            return true;
        }
        bool OnCallRequest(const CallRequestEventArgs&) override { return true; }
        Session* session = nullptr;
        ICallEvents* events = nullptr;
        SMResult result = SM_RESULT_FAIL;
    } remover;
    remover.session = &session;
    remover.events = &held;
    other.registerCallback(&remover);
    const CallStateEventArgs args = Korvane::makeCallStateEventArgs(-1, 0, false, nullptr, DON, L"", L"");

    std::thread delivery([&] { session.fireCallStateChanged(args); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.inside.load(); }));
    testsupport::within("an unregistering inside a delivery", [&] { other.fireCallStateChanged(args); });
    EXPECT_EQ(SM_RESULT_SUCCESS, remover.result) << "removed at once, the call still under way";
    EXPECT_TRUE(held.inside.load());
    std::atomic<bool> endedBeforeReturn{false};
    std::atomic<int> again{-1};
    testsupport::LogCapture log;
    std::thread asking([&] {
        again = session.unregisterCallback(&held);
        endedBeforeReturn = held.ended.load();
    });
    // Let go once the second unregistering has begun.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("Session::unregisterCallback"); }));
    held.letGo = true;
    asking.join();
    delivery.join();
    EXPECT_EQ(SM_RESULT_NOT_FOUND, again.load());
    EXPECT_TRUE(endedBeforeReturn) << "unregistering again returned while the subscriber was still being called";
}
