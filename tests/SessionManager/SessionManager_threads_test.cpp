// Sessions registering and leaving on several threads while others look
// plug-in names up and ask sessions to place calls.
#include "SessionManagerFixture.h"

#include "CallManager/Call.h"
#include "Foundation/Converter.h"
#include "Foundation/TimeSeam.h"

#include "support/Wait.h"

#include <algorithm>
#include <atomic>
#include <functional>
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

// Waits for `done`; a run that never gets there cannot be joined, so it ends
// the test program with the reason.
void finishOrAbort(const std::function<bool()>& done, const char* what)
{
    if (!testsupport::waitUntil(done, std::chrono::seconds(10))) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

constexpr std::chrono::seconds kBound{10};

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
    std::unique_lock<Korvane::RankedRecursiveMutex> main(sm->callManager()->mainLock);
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
    std::unique_lock<Korvane::RankedRecursiveMutex> main(sm->callManager()->mainLock);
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
            std::lock_guard<Korvane::RankedRecursiveMutex> main(manager->mainLock);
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

// A softphone leaves its session from a CALL_ENDED notice, which comes under
// the call manager's main lock, while its own thread places a call it was
// asked for and the request waits for that thread: the leaving does not
// wait for the request, the late call is refused, and all of it finishes.
TEST_F(ConcurrentSessions, ASoftphoneLeavingFromANoticeWhileItsThreadPlacesARequestedCallFinishes)
{
    struct Softphone : ICallEvents {
        bool OnCallStateChanged(const CallStateEventArgs& args) override
        {
            if (args.callState != CALL_ENDED || !leave || noticeInside.exchange(true))
                return true;
            testsupport::waitUntil([&] { return requestInside.load(); }, kBound);
            leaveResult = leave();
            return true;
        }
        bool OnCallRequest(const CallRequestEventArgs&) override
        {
            requestInside = true;
            std::thread own([&] { placedResult = command->outgoingCall(&placed, nullptr, AUDIO_ROUTE_HEADSET); });
            own.join();
            return true;
        }
        ICallCommand* command = nullptr;
        CallID placed;
        std::function<SMResult()> leave;
        std::atomic<bool> noticeInside{false}, requestInside{false};
        std::atomic<int> leaveResult{-1}, placedResult{-1};
    } soft;
    ISession* session = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Soft", 4700, &session));
    session->getCallCommand(&soft.command);
    session->registerCallback(&soft);
    CallID first;
    first.setID(71);
    soft.placed.setID(72);
    ASSERT_EQ(CM_RESULT_SUCCESS, soft.command->outgoingCall(&first, nullptr, AUDIO_ROUTE_HEADSET));

    soft.leave = [&] { return face()->unregisterSession(session); };
    std::atomic<bool> ended{false}, requested{false};
    std::thread ending([&] {
        soft.command->terminateCall(&first);
        ended = true;
    });
    finishOrAbort([&] { return soft.noticeInside.load(); }, "the call's end was never told to the softphone");
    std::thread request([&] {
        Contact contact;
        contact.setPhone(L"5550100");
        smi()->MakeCall(4700, &contact);
        requested = true;
    });
    finishOrAbort([&] { return ended && requested; },
                  "leaving from a notice waited for a request whose call waits for the notice's lock");
    ending.join();
    request.join();
    EXPECT_EQ(SM_RESULT_SUCCESS, soft.leaveResult.load());
    EXPECT_EQ(CM_RESULT_FAIL, soft.placedResult.load()) << "a session that has left gets no call";
    EXPECT_FALSE(messages("has left, no call made").empty());
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> main(sm->callManager()->mainLock);
        EXPECT_TRUE(sm->callManager()->callTable.empty());
    }
    soft.command->Release();
    session->Release();
}

// Two requests, on two threads, whose subscribers unregister each other's
// subscriber or each other's session: neither waits for the other, and
// nothing removed is delivered to again.
TEST_F(ConcurrentSessions, TwoDeliveriesThatUnregisterEachOtherBothFinish)
{
    struct Side : ICallEvents {
        bool OnCallStateChanged(const CallStateEventArgs&) override { return true; }
        bool OnCallRequest(const CallRequestEventArgs&) override
        {
            ++requests;
            inside = true;
            testsupport::waitUntil([&] { return other->inside.load(); }, kBound);
            result = act();
            return true;
        }
        Side* other = nullptr;
        std::function<SMResult()> act;
        std::atomic<bool> inside{false};
        std::atomic<int> requests{0}, result{-1};
    };
    for (const bool sessions : {false, true}) {
        SCOPED_TRACE(sessions ? "each other's session" : "each other's subscriber");
        ISession* a = nullptr;
        ISession* b = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"A", 5100, &a));
        ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"B", 5200, &b));
        Side sa, sb;
        sa.other = &sb;
        sb.other = &sa;
        a->registerCallback(&sa);
        b->registerCallback(&sb);
        if (sessions) {
            sa.act = [&] { return face()->unregisterSession(b); };
            sb.act = [&] { return face()->unregisterSession(a); };
        } else {
            sa.act = [&] { return b->unregisterCallback(&sb); };
            sb.act = [&] { return a->unregisterCallback(&sa); };
        }
        std::atomic<int> done{0};
        auto request = [&](int pluginId) {
            Contact contact;
            smi()->MakeCall(pluginId, &contact);
            ++done;
        };
        std::thread first(request, 5100), second(request, 5200);
        finishOrAbort([&] { return done == 2; }, "two deliveries that unregister each other waited for each other");
        first.join();
        second.join();
        EXPECT_EQ(SM_RESULT_SUCCESS, sa.result.load());
        EXPECT_EQ(SM_RESULT_SUCCESS, sb.result.load());

        Contact contact;
        const SMResult again = sessions ? SM_RESULT_NOT_FOUND : SM_RESULT_SUCCESS;
        EXPECT_EQ(again, smi()->MakeCall(5100, &contact));
        EXPECT_EQ(again, smi()->MakeCall(5200, &contact));
        EXPECT_EQ(1, sa.requests.load());
        EXPECT_EQ(1, sb.requests.load());
        for (ISession* session : {a, b}) {
            face()->unregisterSession(session);
            session->Release();
        }
    }
}

// Notices to a session come one at a time, also when its calls change on
// several threads at once.
TEST_F(ConcurrentSessions, NoticesToASessionNeverOverlap)
{
    struct Overlap : ICallEvents {
        bool OnCallStateChanged(const CallStateEventArgs&) override
        {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Room for another thread to come in, were notices not one at a time.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (std::chrono::steady_clock::now() < until) {
            }
            --inside;
            ++notices;
            return true;
        }
        bool OnCallRequest(const CallRequestEventArgs&) override { return true; }
        std::atomic<int> inside{0}, most{0}, notices{0};
    } overlap;
    ISession* session = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Soft", 3600, &session));
    session->registerCallback(&overlap);
    ICallCommand* command = nullptr;
    session->getCallCommand(&command);
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                CallID call;
                call.setID(100 + t * kCallsEach + i);
                command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET);
                command->terminateCall(&call);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_GT(overlap.notices.load(), kThreads * kCallsEach);
    EXPECT_EQ(1, overlap.most.load());
    command->Release();
    face()->unregisterSession(session);
    session->Release();
}

// A plug-in whose Init never returns holds no lock of the session manager:
// sessions register, other libraries load, and the session manager goes
// within a bound, naming the plug-in and calling no Exit beside its Init.
TEST_F(ConcurrentSessions, APluginWhoseInitNeverReturnsStopsNothing)
{
    Korvane::TimeSeam::ScopedSpeed fast{20};
    install("plugins", "hangs.so");
    smi()->SetPluginPaths({Converter::PathToWString(folder("plugins"))});
    // The host thread that starts the plug-ins never comes back.
    std::thread([this] { face()->setOption(SM_OPTION_START_PLUGINS, 1); }).detach();
    finishOrAbort([&] { return !messages("fixture 4900 Init").empty(); }, "the plug-in's Init never began");

    ISession* session = nullptr;
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Host", 5300, &session));
    std::atomic<int> loaded{-1};
    std::thread loading([&] { loaded = smi()->LoadLibfile(install("more", "two.so")); });
    finishOrAbort([&] { return loaded != -1; }, "another library could not load while a plug-in's Init ran");
    loading.join();
    EXPECT_EQ((std::vector<int>{PLUGIN_LOADED, PLUGIN_INITIALIZED}), events.of(2200));
    EXPECT_EQ(SM_RESULT_FAIL, smi()->UnloadPlugin(4900));
    EXPECT_FALSE(messages("Unloading plugin Hangs In Init refused: its Init is still running").empty());
    face()->unregisterSession(session);
    session->Release();

    std::atomic<bool> gone{false};
    std::thread going([&] {
        stop();
        gone = true;
    });
    finishOrAbort([&] { return gone.load(); }, "the session manager did not go while a plug-in's Init ran");
    going.join();
    EXPECT_FALSE(messages("Plugin: Hangs In Init is still in Init, not exited; its library stays open").empty());
    EXPECT_TRUE(messages("fixture 4900 Exit").empty());
    EXPECT_FALSE(messages("fixture 2200 Exit").empty());
}

} // namespace

// A host unloads a softphone from inside a plug-in action notice while a call
// request to the softphone's session is under way on another thread. Inside
// the notice, the Exit's leaving does not wait for the request; the request
// then unloads the plug-in too (answered at once while its Exit runs) and
// goes on in the plug-in's library, which must still be open (closed, the
// request crashes).
TEST_F(ConcurrentSessions, UnloadingFromInsideANoticeClosesNoLibraryUnderARequest)
{
    struct Case {
        const char* name;
        std::function<SMResult(ISessionManagerInt*)> unload;
    };
    const Case cases[] = {
        {"UnloadPlugin", [](ISessionManagerInt* smi) { return smi->UnloadPlugin(4700); }},
        {"SetCallControl", [](ISessionManagerInt* smi) { return smi->SetCallControl(false); }},
    };
    struct Unloader : ISessionManagerPluginActionEvents {
        void onPluginAction(const PluginActionArgs&) override { result = unload(); }
        std::function<SMResult()> unload;
        std::atomic<int> result{-1};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        start();
        log.clear();
        // A file of its own per case: a library kept open is not loaded again.
        const std::string path = install("plugins", "caller.so", std::string("caller_") + c.name + ".so");
        smi()->LoadLibfile(path);
        ASSERT_EQ(1u, sm->sessionsCopy().size()) << "the plug-in registered its session";
        Unloader unloader;
        unloader.unload = [&] { return c.unload(smi()); };
        ASSERT_EQ(SM_RESULT_SUCCESS, smi()->regPluginActionEvents(&unloader));
        Contact contact;
        contact.setID(4);
        contact.setPhone(L"5550100");
        std::atomic<int> requested{-1};
        std::thread request([&] { requested = smi()->MakeCall(4700, &contact); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return !messages("caller request 4 at the gate").empty(); }));
        smi()->firePluginAction(PluginActionArgs{});
        finishOrAbort([&] { return requested.load() != -1; }, "the request to the unloaded plug-in");
        request.join();
        EXPECT_EQ(SM_RESULT_SUCCESS, unloader.result.load());
        EXPECT_EQ(SM_RESULT_SUCCESS, requested.load());
        EXPECT_FALSE(messages("caller request 4 through the gate unload=0").empty());
        EXPECT_TRUE(sm->sessionsCopy().empty()) << "the plug-in's Exit left its session";
        EXPECT_TRUE(smtest::isOpen(path));
        smi()->unregPluginActionEvents(&unloader);
    }
}

// A softphone is unloaded (outside any delivery) while a call request to its
// session is under way, and the request unloads another plug-in once the
// Exit began. The Exit's leaving waits for the request, so the Exit must run
// with no plug-in lock held: held, the request's unload waits for it and
// neither thread ever returns.
TEST_F(ConcurrentSessions, ARequestUnloadsAnotherPluginWhileItsOwnExitWaitsForIt)
{
    const std::string path = install("plugins", "caller.so", "caller_other.so");
    smi()->LoadLibfile(path);
    ASSERT_EQ(1u, sm->sessionsCopy().size()) << "the plug-in registered its session";
    Contact contact;
    contact.setID(5);
    contact.setPhone(L"5550100");
    std::atomic<int> requested{-1};
    std::atomic<int> unloaded{-1};
    std::thread request([&] { requested = smi()->MakeCall(4700, &contact); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !messages("caller request 5 at the gate").empty(); }));
    std::thread unload([&] { unloaded = smi()->UnloadPlugin(4700); });
    finishOrAbort([&] { return requested.load() != -1 && unloaded.load() != -1; },
                  "the unload and the request it waits for deadlocked");
    request.join();
    unload.join();
    EXPECT_EQ(SM_RESULT_SUCCESS, requested.load());
    EXPECT_EQ(SM_RESULT_SUCCESS, unloaded.load());
    EXPECT_FALSE(messages("caller request 5 through the gate unload=" + std::to_string(SM_RESULT_NOT_FOUND)).empty());
    EXPECT_TRUE(sm->sessionsCopy().empty()) << "the plug-in's Exit left its session";
}

namespace {

// The caller fixture's Exit runs this before it leaves its session.
std::atomic<bool> exitBegan{false};
std::atomic<bool> exitMayGoOn{false};
void holdExit()
{
    exitBegan = true;
    testsupport::waitUntil([] { return exitMayGoOn.load(); }, kBound);
}

} // namespace

// One thread unloads a softphone whose Exit leaves its session, which takes
// the main lock; once that Exit has begun a delivery on another thread
// unloads another plug-in. Inside a call-state notice, under the main lock,
// that is refused at once (the plug-in lock would be taken after the main
// lock); inside a plug-in action notice it succeeds beside the Exit.
TEST_F(ConcurrentSessions, APluginOperationUnderTheMainLockIsRefusedWhileAnExitLeavesItsSession)
{
    struct Acts : ISessionManagerEvents, ICallEvents, ISessionManagerPluginActionEvents {
        bool OnCallStateChanged(const CallStateEventArgs&) override
        {
            run();
            return true;
        }
        bool OnDeviceStateChanged(const DeviceStateEventArgs&) override { return true; }
        bool OnCallRequest(const CallRequestEventArgs&) override { return true; }
        void onPluginAction(const PluginActionArgs&) override { run(); }
        void run()
        {
            std::function<void()> once;
            {
                std::lock_guard<std::mutex> guard(lock);
                once = std::move(act);
                act = nullptr;
            }
            if (once)
                once();
        }
        std::mutex lock;
        std::function<void()> act;
    };
    ISession* beta = nullptr;
    ICallCommand* betaCommand = nullptr;
    CallID betaCall;
    betaCall.setID(41);
    auto placeCall = [&] { betaCommand->outgoingCall(&betaCall, nullptr, AUDIO_ROUTE_HEADSET); };
    struct Row {
        const char* name;
        std::function<SMResult(Acts*)> add;
        std::function<SMResult(Acts*)> remove;
        std::function<void()> trigger;
        bool refused;
    };
    const Row rows[] = {
        {"a host's call-state notice", [&](Acts* a) { return face()->registerCallback(a); },
         [&](Acts* a) { return face()->unregisterCallback(a); }, placeCall, true},
        {"a session's call-state notice", [&](Acts* a) { return beta->registerCallback(a); },
         [&](Acts* a) { return beta->unregisterCallback(a); }, placeCall, true},
        {"a plug-in action notice", [&](Acts* a) { return smi()->regPluginActionEvents(a); },
         [&](Acts* a) { return smi()->unregPluginActionEvents(a); },
         [&] { smi()->firePluginAction(PluginActionArgs{}); }, false},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stop();
        start();
        log.clear();
        // Files of their own per row: a library kept open is not loaded again.
        const std::string suffix = "_" + std::to_string(++round) + ".so";
        const std::string callerPath = install("plugins", "caller.so", "caller" + suffix);
        smi()->LoadLibfile(callerPath);
        smi()->LoadLibfile(install("plugins", "two.so", "two" + suffix)); // its second plug-in's Init fails
        {
            void* handle = dlopen(callerPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
            ASSERT_NE(nullptr, handle);
            auto onExit = reinterpret_cast<void (*)(void (*)())>(dlsym(handle, "fixtureOnExit"));
            ASSERT_NE(nullptr, onExit);
            onExit(holdExit);
            dlclose(handle);
        }
        exitBegan = false;
        exitMayGoOn = false;
        ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Beta", 5200, &beta));
        beta->getCallCommand(&betaCommand);
        Acts acts;
        ASSERT_EQ(SM_RESULT_SUCCESS, row.add(&acts));
        std::atomic<int> inside{-1};
        acts.act = [&] {
            exitMayGoOn = true;
            inside = smi()->UnloadPlugin(2200);
        };
        std::atomic<int> first{-1};
        std::thread unloading([&] { first = smi()->UnloadPlugin(4700); });
        const bool began = testsupport::waitUntil([] { return exitBegan.load(); });
        if (!began)
            exitMayGoOn = true;
        std::thread delivering([&] {
            if (began)
                row.trigger();
        });
        testsupport::within(std::string("an Exit leaving its session and an unloading inside ") + row.name, [&] {
            unloading.join();
            delivering.join();
        }, std::chrono::seconds(30));
        ASSERT_TRUE(began) << "the plug-in's Exit never began";
        EXPECT_EQ(SM_RESULT_SUCCESS, first.load());
        EXPECT_EQ(row.refused ? SM_RESULT_FAIL : SM_RESULT_SUCCESS, inside.load());
        EXPECT_EQ(row.refused ? 1u : 0u,
                  messages("SessionManager::UnloadPlugin refused: called back from inside a plug-in or subscriber").size());
        EXPECT_EQ(row.refused ? 0u : 1u, messages("fixture 2200 Exit").size());
        EXPECT_EQ(1u, sm->sessionsCopy().size()) << "the Exit left its session";
        row.remove(&acts);
        betaCommand->terminateCall(&betaCall);
        betaCommand->Release();
        face()->unregisterSession(beta);
        beta->Release();
    }
}

// A firmware-update sweep runs each plug-in's Exit with the plug-in lock let
// go. Meanwhile no other plug-in operation starts: a library loaded then
// would have plug-ins that the sweep drops unexited, and an unload of a
// plug-in swept already would exit it twice.
TEST_F(ConcurrentSessions, NoPluginOperationStartsWhileASweepsExitRuns)
{
    const std::string callerPath = install("plugins", "caller.so", "caller_swept.so");
    smi()->LoadLibfile(callerPath);
    {
        void* handle = dlopen(callerPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, handle);
        auto onExit = reinterpret_cast<void (*)(void (*)())>(dlsym(handle, "fixtureOnExit"));
        ASSERT_NE(nullptr, onExit);
        onExit(holdExit);
        dlclose(handle);
    }
    exitBegan = false;
    exitMayGoOn = false;
    std::thread sweep([&] { sm->onFirmwareUpdateStarting(); });
    const bool began = testsupport::waitUntil([] { return exitBegan.load(); });
    const SMResult loaded = smi()->LoadLibfile(install("plugins", "two.so", "two_swept.so"));
    const SMResult unloaded = smi()->UnloadPlugin(4700);
    exitMayGoOn = true;
    testsupport::within("the sweep", [&] { sweep.join(); }, kBound);
    ASSERT_TRUE(began) << "the plug-in's Exit never began";
    EXPECT_EQ(SM_RESULT_FAIL, loaded);
    EXPECT_EQ(SM_RESULT_FAIL, unloaded);
    EXPECT_EQ(2u, messages("refused: the plug-ins are being exited").size());
    EXPECT_TRUE(messages("fixture 2200 Init").empty()) << "no plug-in of the library started";
    EXPECT_EQ(1u, messages("fixture 4700 Exit").size());
    EXPECT_TRUE(sm->pluginsCopy().empty());
}
