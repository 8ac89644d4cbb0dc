// The session manager ended from inside its own callbacks, a session that is
// replaced while its owner unregisters it, and a call manager that outlives
// the session manager.
#include "SessionManagerFixture.h"

#include "SessionOverDevices.h"

#include "CallManager/Call.h"

#include "support/Latch.h"
#include "support/Wait.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace Korvane;
using testsupport::Latch;

namespace {

constexpr std::chrono::seconds kBound{10};

// Runs `act` once, inside the first callback that reaches it.
struct Once {
    void operator()()
    {
        if (act && !done.exchange(true))
            act();
    }
    std::function<void()> act;
    std::atomic<bool> done{false};
};

struct Softphone : ICallEvents {
    bool OnCallStateChanged(const CallStateEventArgs&) override
    {
        onNotice();
        return true;
    }
    bool OnCallRequest(const CallRequestEventArgs&) override
    {
        onRequest();
        return true;
    }
    Once onNotice, onRequest;
};

struct Host : ISessionManagerEvents {
    bool OnCallStateChanged(const CallStateEventArgs&) override
    {
        onNotice();
        return true;
    }
    bool OnDeviceStateChanged(const DeviceStateEventArgs&) override { return true; }
    Once onNotice;
};

class SessionTeardown : public smtest::SessionManagerTest {
protected:
    int count(const std::string& text) { return static_cast<int>(messages(text).size()); }
};

// The owner ended inside a session's call-state notice, a session-manager
// call-state notice or a call request: the shut-down waits until the
// callback has returned, so nothing it returns into is freed (ASan), it
// never waits out its bound for the request it was asked in, and a new
// session manager then works.
TEST_F(SessionTeardown, EndingTheOwnerInsideACallbackRunsOnceItHasReturned)
{
    TimeSeam::ScopedSpeed fast{20};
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        ISession* session = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Softphone", 6100, &session));
        Softphone soft;
        Host host;
        session->registerCallback(&soft);
        ICallCommand* command = nullptr;
        session->getCallCommand(&command);
        std::atomic<bool> exitedInside{true};
        Once* once = c.where == SessionNotice ? &soft.onNotice : c.where == ManagerNotice ? &host.onNotice : &soft.onRequest;
        once->act = [&] {
            sm.reset();
            exitedInside = log.contains("CallManager Exiting");
        };
        if (c.where == ManagerNotice) {
            ASSERT_EQ(SM_RESULT_SUCCESS, face()->registerCallback(&host));
        }
        CallID call;
        call.setID(1);
        if (c.where == Request) {
            Contact contact;
            contact.setPhone(L"5550100");
            EXPECT_EQ(SM_RESULT_SUCCESS, smi()->MakeCall(6100, &contact));
        } else {
            EXPECT_EQ(CM_RESULT_SUCCESS, command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET));
        }
        ASSERT_TRUE(once->done.load()) << "the callback never came";
        testsupport::within("the deferred shut-down", [] { SessionManager::awaitTeardowns(); }, kBound);
        EXPECT_FALSE(exitedInside.load()) << "the call manager went while the callback ran";
        EXPECT_EQ(1, count("CallManager Exiting"));
        EXPECT_EQ(0, count("Call requests still under way, not waited for"))
            << "the shut-down waited for the request it was asked in";
        command->Release();
        session->Release();

        start();
        ISession* next = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Softphone", 6100, &next));
        ICallCommand* nextCommand = nullptr;
        next->getCallCommand(&nextCommand);
        EXPECT_EQ(CM_RESULT_SUCCESS, nextCommand->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET));
        EXPECT_EQ(SM_RESULT_SUCCESS, face()->unregisterSession(next));
        nextCommand->Release();
        next->Release();
    }
}

// A session replaced under its name while its owner unregisters it on
// another thread: the replaced session leaves holding a reference, and the
// owner's unregisterSession returns only once that leaving ended, so the
// owner may release it then. The leaving is held up by a call request to
// the replaced session under way on a third thread.
TEST_F(SessionTeardown, UnregisteringAReplacedSessionWaitsUntilItHasLeft)
{
    constexpr std::chrono::milliseconds kGrace{300};
    ISession* first = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Same", 6200, &first));
    Latch request;
    struct Held : ICallEvents {
        explicit Held(Latch& latch) : latch(latch) {}
        bool OnCallStateChanged(const CallStateEventArgs&) override { return true; }
        bool OnCallRequest(const CallRequestEventArgs&) override
        {
            latch.hold();
            return true;
        }
        Latch& latch;
    } held(request);
    first->registerCallback(&held);
    ICallCommand* command = nullptr;
    first->getCallCommand(&command);
    CallID call;
    call.setID(5);
    ASSERT_EQ(CM_RESULT_SUCCESS, command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET));

    std::thread requesting([&] {
        Contact contact;
        contact.setPhone(L"5550100");
        smi()->MakeCall(6200, &contact);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return request.inside(); }));
    ISession* second = nullptr;
    std::thread replacing([&] { smi()->registerSession(L"Same", 6300, &second); });
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const std::vector<ISession*> listed = sm->sessionsCopy();
        return std::find(listed.begin(), listed.end(), first) == listed.end();
    }));
    std::atomic<int> unregistered{-1};
    std::atomic<bool> returned{false}, afterTheLeaving{false};
    std::thread owner([&] {
        unregistered = face()->unregisterSession(first);
        afterTheLeaving = request.opened();
        returned = true;
        command->Release();
        first->Release();
    });
    EXPECT_FALSE(testsupport::waitUntil([&] { return returned.load(); }, kGrace))
        << "unregistering the replaced session returned while it was still leaving";
    request.open();
    testsupport::within("the request, the replacing and the owner", [&] {
        requesting.join();
        replacing.join();
        owner.join();
    }, std::chrono::milliseconds(20000));
    EXPECT_EQ(SM_RESULT_NOT_FOUND, unregistered.load());
    EXPECT_TRUE(afterTheLeaving.load());
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->unregisterSession(second));
    second->Release();
}

class CallManagerOutlivingTheSessionManager : public sessiontest::SessionOverDevices {};

// A service's copy of the call manager keeps it running past the owner's
// end; a headset that arrives then reaches the call manager only: the
// session manager (freed, ASan) and its device subscribers hear nothing.
TEST_F(CallManagerOutlivingTheSessionManager, AHeadsetArrivingAfterTheOwnerEndedReachesNothingOfTheSessionManager)
{
    testsupport::LogCapture log;
    struct Arrivals : ISessionManagerIntDevEvents {
        void onDeviceAdded(const wchar_t* const&) override { ++heard; }
        void onDeviceRemoved(const wchar_t* const&) override {}
        std::atomic<int> heard{0};
    } arrivals;
    ASSERT_EQ(SM_RESULT_SUCCESS, sm->regCbDevEvents(&arrivals));
    // Holds the service's thread, and with it its copy, in the device
    // notice of the active device's change.
    Latch notice;
    struct Blocker : ICallManagerCallback {
        explicit Blocker(Latch& latch) : latch(latch) {}
        bool OnCallStateChanged(const CallStateEventArgs&) override { return true; }
        void OnDeviceStateChanged(const DeviceStateEventArgs&) override
        {
            if (!latch.inside())
                latch.hold();
        }
        Latch& latch;
    } blocker(notice);
    sm->callManager()->registerCallback(&blocker);
    ISessionManagerInt* inner = sm.get();
    std::thread service([&] { inner->SetActiveDevice(y); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return notice.inside(); }));

    testsupport::within("the owner's end", [&] { sm.reset(); }, kBound);
    EXPECT_FALSE(log.contains("CallManager Exiting")) << "the service's copy did not keep the call manager";
    plugHeadset(0x0418, "Z1");
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("CallManager::onDeviceAdded"); }));
    notice.open();
    testsupport::within("the service", [&] { service.join(); }, kBound);
    EXPECT_TRUE(log.contains("CallManager Exiting"));
    EXPECT_EQ(0, arrivals.heard.load()) << "an arrival reached the session manager after it went";
}

} // namespace
