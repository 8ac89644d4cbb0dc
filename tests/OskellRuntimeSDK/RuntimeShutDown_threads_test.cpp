// The runtime stopped while a call request is being delivered on another
// thread: shut-down waits for it, within a bound, and frees nothing the
// request still runs in. Stopped from inside a callback, it runs once the
// callback has returned, and the runtime starts again.
#include "OskellRuntimeSDK/OskellRuntimeSDK.h"

#include "CallManager/Call.h"
#include "CallManager/ICallManager.h"
#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "SessionManager/ISessionManager.h"
#include "SessionManager/SessionManager.h"
#include "support/LogCapture.h"
#include "RuntimeFixture.h"
#include "support/Latch.h"
#include "support/TempDir.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A softphone that holds every call request until it is let go.
class HeldRequests : public ICallEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs&) override { return true; }
    // Blocks the thread that delivers the request inside the callback until letGo(), so the test
    // decides how long the runtime has a request under way.
    bool OnCallRequest(const CallRequestEventArgs&) override
    {
        latch_.hold();
        return true;
    }
    bool inside() { return latch_.inside(); }
    void letGo() { latch_.open(); }

private:
    testsupport::Latch latch_;
};

// A named array, because a template argument of type const char* can't be a string literal.
constexpr char kRuntimeShutDownConfig[] = R"({"clientMode": "dfu"})";
using RuntimeShutDown = runtimetest::RuntimeFixture<kRuntimeShutDownConfig>;

TEST_F(RuntimeShutDown, ShutDownWhileACallRequestIsDeliveredFreesNothingUnderIt)
{
    struct Case {
        const char* what;
        bool byTheHost;   // through its session's make-call, else the session manager's MakeCall
        bool outlastsWait; // let go only after shut-down gave up waiting
    };
    const Case cases[] = {
        {"the host's make-call", true, false},
        {"a plug-in's MakeCall", false, false},
        {"the host's make-call outlasting the wait", true, true},
        {"a plug-in's MakeCall outlasting the wait", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        // Each case starts a runtime of its own, since the case before it ended with that runtime
        // shut down.
        ASSERT_EQ(0, InitOskellRuntime());
        ISessionManager* face = nullptr;
        ISessionManagerInt* inner = nullptr;
        ASSERT_EQ(0, getSessionManager(&face));
        ASSERT_EQ(0, getSessionManagerInt(&inner));
        ISession* session = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, face->registerSession(L"Softphone", &session));
        // Registered by address and captured by the request thread, so it has to stay in scope
        // until both threads are joined.
        HeldRequests held;
        session->registerCallback(&held);
        int id = 0;
        session->getPluginId(&id);
        IUserPreference* preference = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, face->getUserPreference(&preference));
        // The host's makeCall is given only a contact and no plug-in id, so this session is made
        // the default softphone. The inner MakeCall names the id itself.
        preference->setDefaultSoftphone(id);
        ICallCommand* command = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, session->getCallCommand(&command));

        // Declared outside the `if` so that the changed speed lasts to the end of the case; a
        // plain ScopedSpeed in the branch would end with that statement.
        std::optional<Korvane::TimeSeam::ScopedSpeed> fast;
        if (c.outlastsWait)
            fast.emplace(20);
        // Each flag is set only after its thread's call has returned, so a false `requested` means
        // the request is still on its way through the runtime.
        std::atomic<bool> requested{false}, stopped{false};
        std::thread request([&] {
            Korvane::Contact contact;
            contact.setPhone(L"5550100");
            if (c.byTheHost)
                command->makeCall(&contact);
            else
                inner->MakeCall(id, &contact);
            requested = true;
        });
        // Shut-down may start only once the request is inside the callback; started earlier, it
        // could find nothing under way and the case would prove nothing.
        ASSERT_TRUE(testsupport::waitUntil([&] { return held.inside(); }));
        // On a thread of its own, because shut-down waits for the callback and it is this thread
        // that lets the callback go.
        std::thread stopping([&] {
            ShutDownOskellRuntime();
            stopped = true;
        });
        if (c.outlastsWait) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return stopped.load(); }));
            EXPECT_TRUE(log.contains("Call requests still under way, not waited for"));
            // Shut-down has returned with the callback still held. Letting go now sends the
            // request back through runtime code after the stop, where freed memory would be
            // touched.
            EXPECT_FALSE(requested);
            held.letGo();
        } else {
            // The log line shows that shut-down has reached its wait. Without it, `stopped` could
            // be false merely because the other thread had not got going yet.
            EXPECT_TRUE(testsupport::waitUntil([&] { return log.contains("Waiting for call requests under way"); }));
            EXPECT_FALSE(stopped) << "shut-down went on while the request was delivered";
            held.letGo();
            EXPECT_TRUE(testsupport::waitUntil([&] { return stopped.load(); }));
            EXPECT_FALSE(log.contains("not waited for"));
        }
        testsupport::within("the request and the shut-down", [&] {
            request.join();
            stopping.join();
        });
        EXPECT_TRUE(requested);
        // Released only after shut-down has returned, so the host's references to the command and
        // the session outlast the runtime in each case.
        command->Release();
        session->Release();
    }
}

// Runs `act` once, inside the first notice or request that reaches it.
struct StopsInside : ICallEvents, ISessionManagerEvents {
    // One override serves both interfaces, so the same object can be registered with a session or
    // with the session manager.
    bool OnCallStateChanged(const CallStateEventArgs&) override
    {
        if (onNotice)
            once();
        return true;
    }
    bool OnCallRequest(const CallRequestEventArgs&) override
    {
        if (!onNotice)
            once();
        return true;
    }
    bool OnDeviceStateChanged(const DeviceStateEventArgs&) override { return true; }
    void once()
    {
        // exchange returns the old value: the first caller gets false and runs `act`, later ones
        // get true. The flag is set before `act` runs, so a callback that `act` itself sets off
        // can't enter it again.
        if (!done.exchange(true))
            act();
    }
    bool onNotice = true;
    std::function<void()> act;
    std::atomic<bool> done{false};
};

// ShutDownOskellRuntime inside a session's call-state notice, a
// session-manager call-state notice or a call request: nothing is torn down
// until the callback has returned (ASan), no request is waited out, and a
// later InitOskellRuntime starts a runtime that works.
TEST_F(RuntimeShutDown, ShutDownInsideACallbackRunsOnceItHasReturnedAndTheRuntimeStartsAgain)
{
    // Covers the whole test, so a shut-down that waited for the very request it was called from
    // would soon give up and leave the "not waited for" line checked below.
    Korvane::TimeSeam::ScopedSpeed fast{20};
    enum Where { SessionNotice, ManagerNotice, Request };
    struct Case {
        const char* what;
        Where where;
    };
    const Case cases[] = {
        {"a session's call-state notice", SessionNotice},
        {"a session-manager call-state notice", ManagerNotice},
        {"a call request", Request},
    };
    // Started once, before the loop: each case ends with a restarted runtime, and the next case
    // runs on that one.
    ASSERT_EQ(0, InitOskellRuntime());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        ISessionManager* face = nullptr;
        ISessionManagerInt* inner = nullptr;
        ASSERT_EQ(0, getSessionManager(&face));
        ASSERT_EQ(0, getSessionManagerInt(&inner));
        ISession* session = nullptr;
        // The id is chosen here, so MakeCall below can name 6500 without asking the session or
        // setting a default softphone.
        ASSERT_EQ(SM_RESULT_SUCCESS, inner->registerSession(L"Softphone", 6500, &session));
        StopsInside stops;
        stops.onNotice = c.where != Request;
        // Both start at values that fail the checks below, so an `act` that never ran can't pass
        // for a good result.
        std::atomic<bool> stoppedInside{true};
        std::atomic<int> faceInside{-1};
        stops.act = [&] {
            ShutDownOskellRuntime();
            // Read while still inside the callback: the exit line must not be logged yet, and the
            // session manager must still be handed out.
            stoppedInside = log.contains("CallManager Exiting");
            ISessionManager* still = nullptr;
            faceInside = getSessionManager(&still);
        };
        if (c.where == ManagerNotice) {
            ASSERT_EQ(SM_RESULT_SUCCESS, face->registerCallback(&stops));
        } else {
            session->registerCallback(&stops);
        }
        ICallCommand* command = nullptr;
        session->getCallCommand(&command);
        Korvane::CallID call;
        call.setID(1);
        if (c.where == Request) {
            Korvane::Contact contact;
            contact.setPhone(L"5550100");
            EXPECT_EQ(SM_RESULT_SUCCESS, inner->MakeCall(6500, &contact));
        } else {
            EXPECT_EQ(CM_RESULT_SUCCESS, command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET));
        }
        // Checked without waiting, so the test also requires the callback to have come before
        // MakeCall or outgoingCall returned.
        ASSERT_TRUE(stops.done.load()) << "the callback never came";
        EXPECT_FALSE(stoppedInside.load()) << "the runtime was torn down while the callback ran";
        EXPECT_EQ(0, faceInside.load()) << "the runtime went while the callback ran";
        command->Release();
        session->Release();

        testsupport::within("starting again after a deferred shut-down", [] { EXPECT_EQ(0, InitOskellRuntime()); });
        // `log` is new in each case, so exactly one exit line means that the deferred shut-down
        // ran, ran once, and was done by the time InitOskellRuntime returned.
        EXPECT_EQ(1, static_cast<int>(log.matching("CallManager Exiting").size()));
        EXPECT_FALSE(log.contains("Call requests still under way, not waited for"));
        // Fetched again, as the earlier pointer came from the runtime that has since been stopped.
        ASSERT_EQ(0, getSessionManager(&face));
        ISession* next = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, face->registerSession(L"Softphone", &next));
        ICallCommand* nextCommand = nullptr;
        next->getCallCommand(&nextCommand);
        EXPECT_EQ(CM_RESULT_SUCCESS, nextCommand->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET));
        // The next case registers a "Softphone" on this same runtime, so this one is taken out
        // first.
        EXPECT_EQ(SM_RESULT_SUCCESS, face->unregisterSession(next));
        nextCommand->Release();
        next->Release();
    }
}

} // namespace
