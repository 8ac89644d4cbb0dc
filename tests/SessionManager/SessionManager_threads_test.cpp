// Sessions registering and leaving on several threads while others look
// plug-in names up and ask sessions to place calls.
#include "SessionManagerFixture.h"

#include "CallManager/Call.h"
#include "Foundation/TimeSeam.h"

#include "support/Wait.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

using namespace Korvane;

namespace {

class Requests : public ICallEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs&) override { return true; }
    bool OnCallRequest(const CallRequestEventArgs&) override
    {
        ++count;
        return true;
    }
    std::atomic<int> count{0};
};

using ConcurrentSessions = smtest::SessionManagerTest;

TEST_F(ConcurrentSessions, RegistrationsRaceLookupsAndCalls)
{
    constexpr int kRounds = 200;
    ISession* steady = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Steady", 3100, &steady));
    Requests requests;
    steady->registerCallback(&requests);

    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ISession* session = nullptr;
                const std::wstring name = L"Worker" + std::to_wstring(t) + L"-" + std::to_wstring(i);
                if (smi()->registerSession(name.c_str(), 5000 + t, &session) != SM_RESULT_SUCCESS) {
                    failed = true;
                    return;
                }
                if (face()->unregisterSession(session) != SM_RESULT_SUCCESS)
                    failed = true;
                session->Release();
            }
        });
    }
    threads.emplace_back([&] {
        Contact contact;
        contact.setName(L"Callee");
        for (int i = 0; i < kRounds; ++i)
            if (smi()->MakeCall(3100, &contact) != SM_RESULT_SUCCESS)
                failed = true;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            int id = 0;
            std::wstring name;
            if (smi()->GetPluginId(id, L"steady") != SM_RESULT_SUCCESS || id != 3100)
                failed = true;
            if (smi()->GetPluginName(3100, name) != SM_RESULT_SUCCESS)
                failed = true;
            smi()->GetPluginName(5000, name);
            bool active = false;
            face()->getActive(5001, active);
        }
    });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(kRounds, requests.count.load());
    EXPECT_EQ(std::vector<ISession*>{steady}, sm->sessionsCopy());
    face()->unregisterSession(steady);
    steady->Release();
}

TEST_F(ConcurrentSessions, OneNameRegisteredOnTwoThreadsLeavesOneSession)
{
    constexpr int kRounds = 200;
    std::vector<ISession*> made[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ISession* session = nullptr;
                smi()->registerSession(t ? L"SHARED" : L"shared", 6000, &session);
                made[t].push_back(session);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto left = sm->sessionsCopy();
    ASSERT_EQ(1u, left.size());
    face()->unregisterSession(left.front());
    for (auto& list : made)
        for (ISession* session : list)
            session->Release();
}

// The call manager asks for calls (MakeCall) with its main lock held; a
// session leaving meanwhile must not hold the sessions mutex while it waits
// for that lock.
TEST_F(ConcurrentSessions, ALeavingSessionDoesNotBlockACallRequestUnderTheCallManagersLock)
{
    ISession* leaving = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Leaving", 3300, &leaving));
    std::unique_lock<std::recursive_mutex> main(sm->callManager()->mainLock);
    std::thread unregister([&] { face()->unregisterSession(leaving); });
    // Off the list, and now waiting for the call manager's lock.
    const bool removed = testsupport::waitUntil([&] { return sm->sessionsCopy().empty(); },
                                                std::chrono::milliseconds(2000));
    EXPECT_TRUE(removed);
    if (removed) {
        Contact contact;
        contact.setName(L"Callee");
        EXPECT_EQ(SM_RESULT_NOT_FOUND, smi()->MakeCall(3300, &contact));
    }
    main.unlock();
    unregister.join();
    leaving->Release();
}

// The in-call test of an unload asks the call manager, which takes its main
// lock: it must not hold the sessions mutex meanwhile, or a call request
// made under that lock waits for ever.
TEST_F(ConcurrentSessions, AnUnloadAskingForCallsDoesNotBlockACallRequest)
{
    smi()->LoadLibfile(install("plugins", "two.so"));  // its second plug-in fails, the first runs
    ISession* session = nullptr;
    smi()->registerSession(L"Requests", 3300, &session);
    std::unique_lock<std::recursive_mutex> main(sm->callManager()->mainLock);
    std::thread unload([&] { smi()->UnloadPlugin(2200); });
    // The unload is now asking the call manager for its state.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("Korvane::CallManager::getState()"); }));
    std::atomic<bool> requested{false};
    std::thread request([&] {
        Contact contact;
        contact.setName(L"Callee");
        smi()->MakeCall(3300, &contact);
        requested = true;
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return requested.load(); }, std::chrono::milliseconds(2000)));
    main.unlock();
    request.join();
    unload.join();
    face()->unregisterSession(session);
    session->Release();
}

// A session leaving while a call request to it is delivered on another
// thread: unregistration returns once the request is over, so the holder may
// release the session at once.
TEST_F(ConcurrentSessions, UnregistrationWaitsForARequestUnderWay)
{
    struct Held : ICallEvents {
        bool OnCallStateChanged(const CallStateEventArgs&) override { return true; }
        bool OnCallRequest(const CallRequestEventArgs&) override
        {
            inside = true;
            while (!letGo)
                std::this_thread::yield();
            ended = true;
            return true;
        }
        std::atomic<bool> inside{false}, letGo{false}, ended{false};
    } held;
    ISession* session = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Held", 3400, &session));
    session->registerCallback(&held);
    std::thread request([&] {
        Contact contact;
        contact.setName(L"Callee");
        smi()->MakeCall(3400, &contact);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.inside.load(); }));
    std::atomic<bool> endedBeforeReturn{false};
    std::thread leaving([&] {
        face()->unregisterSession(session);
        endedBeforeReturn = held.ended.load();
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return sm->sessionsCopy().empty(); }));
    held.letGo = true;
    leaving.join();
    request.join();
    EXPECT_TRUE(endedBeforeReturn);
    session->Release();
}

// A softphone places the requested call from inside the request: on the
// thread that delivers it, on a thread of its own that the request waits for,
// and while a second thread of it reports a ringing call of the same session.
// The request comes through the call manager, as a host's make-call does.
TEST_F(ConcurrentSessions, ASoftphonePlacesTheRequestedCallFromInsideTheRequest)
{
    struct Case {
        int mode;
        const char* line;
        std::map<int32_t, eInternalCallState> calls; // call id -> state afterwards
    };
    const Case cases[] = {
        {1, "caller request 1 placed=0 ringing=-1", {{10, Connected}}},
        {2, "caller request 2 placed=0 ringing=-1", {{20, Connected}}},
        {3, "caller request 3 placed=0 ringing=0", {{30, Connected}, {31, WaitRinging}}},
    };
    // The ringing call waits for a device in 3 s steps, which Exit waits out.
    Korvane::TimeSeam::ScopedSpeed fast{20};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        stop();
        start();
        smi()->LoadLibfile(install("plugins", "caller.so"));
        ASSERT_EQ(1u, sm->sessionsCopy().size()) << "the plug-in registered its session";
        CallManager* manager = sm->callManager();
        manager->getUserPreference()->setDefaultSoftphone(4700);

        Contact contact;
        contact.setID(c.mode);
        contact.setPhone(L"5550100");
        std::atomic<int> result{-1};
        std::thread host([&] { result = manager->makeCall(nullptr, &contact); });
        if (!testsupport::waitUntil([&] { return result.load() != -1; }, std::chrono::seconds(10))) {
            // A hung request cannot be joined: end the run with the reason.
            std::fprintf(stderr, "mode %d: the call request never came back\n", c.mode);
            std::abort();
        }
        host.join();
        EXPECT_EQ(CM_RESULT_SUCCESS, result.load());
        EXPECT_FALSE(messages(c.line).empty()) << c.line;

        std::map<int32_t, eInternalCallState> calls;
        {
            std::lock_guard<std::recursive_mutex> main(manager->mainLock);
            for (const auto& [key, call] : manager->callTable)
                calls[key.second] = call->state;
        }
        EXPECT_EQ(c.calls, calls);

        // The session manager is not left locked: a registration still works.
        ISession* later = nullptr;
        EXPECT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Later", 4800, &later));
        face()->unregisterSession(later);
        later->Release();
    }
}

} // namespace
