// Sessions leaving while their own threads place calls, from inside the
// session manager's notices, and while subscribers throw: the session manager
// over its real call manager and the real device manager, with simulated
// headsets on the simulated bus.
#include "SessionManager/SessionManager.h"

#include "SessionOverDevices.h"

#include "support/LogCapture.h"
#include "support/Wait.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Korvane;

namespace {

constexpr std::chrono::seconds kBound{10};
constexpr std::chrono::milliseconds kJoinBound{60000};
constexpr uint16_t kOther = 0x0418;

// A session's subscriber: counts what reaches it once its session has left,
// and runs what a case asks of it inside a notice or a request.
struct Softphone : ICallEvents {
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        if (left)
            ++late;
        if (onNotice)
            onNotice(args);
        return true;
    }
    bool OnCallRequest(const CallRequestEventArgs&) override
    {
        if (left)
            ++late;
        if (onRequest)
            onRequest();
        return true;
    }
    std::function<void(const CallStateEventArgs&)> onNotice;
    std::function<void()> onRequest;
    std::atomic<bool> left{false};
    std::atomic<int> late{0};
};

class SessionLeaving : public sessiontest::SessionOverDevices {
protected:
    ISessionManager* face() { return sm.get(); }
    ISessionManagerInt* smi() { return sm.get(); }

    // The calls of `session` the call manager still holds anywhere: in its
    // table, as the active or ringing call, or in a queue.
    int callsOf(ISession* session)
    {
        CallManager* calls = sm->callManager();
        std::lock_guard<Korvane::RankedRecursiveMutex> main(calls->mainLock);
        auto mine = [&](const ptCall& call) { return call && calls->isSameSession(call->session.get(), session); };
        int n = 0;
        for (const auto& [key, call] : calls->callTable)
            n += mine(call);
        n += mine(calls->TestAndGetActiveCall());
        {
            std::lock_guard<Korvane::RankedRecursiveMutex> slot(calls->ringingLock);
            n += mine(calls->ringingCall);
        }
        for (BlockingQueue<ptCall>* queue : {&calls->heldCallQueue, &calls->ringingQueue}) {
            std::lock_guard<std::mutex> guard(queue->mutex);
            for (const ptCall& call : queue->list)
                n += mine(call);
        }
        return n;
    }
    ptCall callOf(ISession* session, CallID& id)
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> main(sm->callManager()->mainLock);
        return sm->callManager()->findCall(session, &id);
    }

    // A registered session with its subscriber and call command.
    struct Client {
        Client(ISessionManagerInt* sessions, const wchar_t* name, int pluginId)
        {
            EXPECT_EQ(SM_RESULT_SUCCESS, sessions->registerSession(name, pluginId, &session));
            session->registerCallback(&hears);
            session->getCallCommand(&command);
        }
        ~Client()
        {
            command->Release();
            session->Release();
        }
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

        ISession* session = nullptr;
        ICallCommand* command = nullptr;
        Softphone hears;
    };

    TimeSeam::ScopedSpeed fast{20};
};

// Alpha places a call on its own thread while it leaves on another: the call
// has passed the has-left check and holds Beta's call when the leaving
// begins. Once unregisterSession returns, Alpha has no call left, and a call
// Beta places later tells Alpha nothing.
TEST_F(SessionLeaving, ASessionLeavingWhileItsThreadPlacesACallKeepsNoCall)
{
    constexpr int kRounds = 10;
    testsupport::LogCapture log;
    Client beta(smi(), L"Beta", 5200);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        CallID betaCall, later, alphaCall;
        betaCall.setID(100 + round);
        later.setID(200 + round);
        alphaCall.setID(1);
        ASSERT_EQ(CM_RESULT_SUCCESS, beta.command->outgoingCall(&betaCall, nullptr, AUDIO_ROUTE_HEADSET));
        auto alpha = std::make_unique<Client>(smi(), L"Alpha", 5100);
        log.clear();
        std::atomic<bool> holding{false};
        // Beta hears its call held on Alpha's placing thread, under the main
        // lock: that thread waits there until Alpha's leaving has begun.
        beta.hears.onNotice = [&](const CallStateEventArgs& args) {
            if (args.callState != HOLD_CALL || holding.exchange(true))
                return;
            testsupport::waitUntil([&] { return log.contains("CallManager::sessionRemoved"); }, kBound);
        };
        std::atomic<int> placed{-1}, left{-1};
        std::thread placing([&] { placed = alpha->command->outgoingCall(&alphaCall, nullptr, AUDIO_ROUTE_HEADSET); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return holding.load(); }));
        std::thread leaving([&] {
            left = face()->unregisterSession(alpha->session);
            alpha->hears.left = true;
        });
        testsupport::within("the placing and the leaving thread", [&] {
            placing.join();
            leaving.join();
        }, kJoinBound);
        beta.hears.onNotice = nullptr;
        EXPECT_EQ(CM_RESULT_SUCCESS, placed.load());
        EXPECT_EQ(SM_RESULT_SUCCESS, left.load());
        EXPECT_EQ(0, callsOf(alpha->session)) << "a call of the session that left survived";

        ASSERT_EQ(CM_RESULT_SUCCESS, beta.command->outgoingCall(&later, nullptr, AUDIO_ROUTE_HEADSET));
        EXPECT_EQ(0, alpha->hears.late.load()) << "the session that left was told of a later call";
        beta.command->terminateCall(&later);
        beta.command->terminateCall(&betaCall);
        alpha.reset();
    }
    face()->unregisterSession(beta.session);
}

// Whether the calling thread holds `lock`: no other thread can take it, and
// this one can.
bool heldHere(Korvane::RankedRecursiveMutex& lock)
{
    bool free = false;
    std::thread([&] {
        if (lock.try_lock()) {
            free = true;
            lock.unlock();
        }
    }).join();
    if (free || !lock.try_lock())
        return false;
    lock.unlock();
    return true;
}

// Records each call-state notice of one plug-in's calls and whether it came
// with the call manager's main lock held.
class LockWitness : public ISessionManagerEvents {
public:
    LockWitness(Korvane::RankedRecursiveMutex& lock, std::wstring pluginName) : lock_(lock), pluginName_(std::move(pluginName))
    {
    }
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        if (args.pluginName != pluginName_)
            return true;
        const bool held = heldHere(lock_);
        std::lock_guard<std::mutex> guard(mutex_);
        heard_.emplace_back(args.callState, held);
        return true;
    }
    bool OnDeviceStateChanged(const DeviceStateEventArgs&) override { return true; }
    std::vector<std::pair<int32_t, bool>> heard()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return heard_;
    }

private:
    Korvane::RankedRecursiveMutex& lock_;
    const std::wstring pluginName_;
    std::mutex mutex_;
    std::vector<std::pair<int32_t, bool>> heard_;
};

// The notices of a session's removal (its calls ended, answered or not, and
// the calls ended altogether) come under the main lock, like every other
// call-state notice, for each place a call of it may be in.
TEST_F(SessionLeaving, ARemovalToldItsNoticesUnderTheMainLock)
{
    struct Case {
        const char* name;
        std::function<void(Client& alpha, Client& beta)> calls;
        std::vector<int32_t> states;
    };
    CallID first, second;
    first.setID(1);
    second.setID(2);
    auto ringing = [&](Client& client, CallID& id) {
        return testsupport::waitUntil([&] {
            ptCall call = callOf(client.session, id);
            return call && call->state == Ringing;
        });
    };
    const Case cases[] = {
        {"the active call",
         [&](Client& alpha, Client&) { alpha.command->outgoingCall(&first, nullptr, AUDIO_ROUTE_HEADSET); },
         {CALL_ENDED, CALL_IDLE}},
        {"a held call beside another session's call",
         [&](Client& alpha, Client& beta) {
             alpha.command->outgoingCall(&first, nullptr, AUDIO_ROUTE_HEADSET);
             beta.command->outgoingCall(&second, nullptr, AUDIO_ROUTE_HEADSET);
         },
         {CALL_ENDED, ANSWERED_AND_ENDED}},
        {"the ringing call",
         [&](Client& alpha, Client&) {
             alpha.command->incomingCall(&first, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET);
             ASSERT_TRUE(ringing(alpha, first));
         },
         {CALL_ENDED, UNANSWERED_AND_ENDED, CALL_IDLE}},
        {"a call waiting to ring",
         [&](Client& alpha, Client& beta) {
             beta.command->incomingCall(&second, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET);
             ASSERT_TRUE(ringing(beta, second));
             alpha.command->incomingCall(&first, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET);
         },
         {CALL_ENDED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client alpha(smi(), L"Alpha", 5100), beta(smi(), L"Beta", 5200);
        c.calls(alpha, beta);
        LockWitness witness(sm->callManager()->mainLock, L"Alpha");
        ASSERT_EQ(SM_RESULT_SUCCESS, face()->registerCallback(&witness));
        EXPECT_EQ(SM_RESULT_SUCCESS, face()->unregisterSession(alpha.session));
        face()->unregisterCallback(&witness);
        std::vector<std::pair<int32_t, bool>> expected;
        for (int32_t state : c.states)
            expected.emplace_back(state, true);
        EXPECT_EQ(expected, witness.heard()) << "(state, under the main lock)";
        EXPECT_EQ(0, callsOf(alpha.session));
        face()->unregisterSession(beta.session);
    }
}

// Subscribes to every notice of the session manager; once armed, the first
// notice of the awaited kind runs `act` and records its answer.
class Host : public ISessionManagerEvents,
             public ISessionManagerEventsExt,
             public ISessionManagerIntDevEvents,
             public ISessionManagerPluginActionEvents {
public:
    enum Kind { CallState, DeviceState, PluginState, CallControl, DeviceAdded, PluginAction };

    bool OnCallStateChanged(const CallStateEventArgs&) override { return heard(CallState); }
    bool OnDeviceStateChanged(const DeviceStateEventArgs&) override { return heard(DeviceState); }
    void onPluginStateChanged(const PluginEventArgs&) override { heard(PluginState); }
    void onCallControlChanged(const bool&) override { heard(CallControl); }
    void onDeviceAdded(const wchar_t* const&) override { heard(DeviceAdded); }
    void onDeviceRemoved(const wchar_t* const&) override {}
    void onPluginAction(const PluginActionArgs&) override { heard(PluginAction); }

    void arm(Kind kind, std::function<SMResult()> what)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        awaited_ = kind;
        act_ = std::move(what);
        acted = false;
        result = -1;
    }

    std::atomic<bool> acted{false};
    std::atomic<int> result{-1};

private:
    bool heard(Kind kind)
    {
        std::function<SMResult()> act;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (kind != awaited_ || !act_)
                return true;
            act = std::move(act_);
            act_ = nullptr;
        }
        result = act();
        acted = true;
        return true;
    }

    std::mutex mutex_;
    Kind awaited_ = CallState;
    std::function<SMResult()> act_;
};

// A session's subscriber is inside a call request on one thread; a host
// leaves that session, or unregisters that subscriber, from inside a notice
// of the session manager on another. Every notice counts as a delivery, so
// neither waits for the request: the request goes on once the host has
// acted. In the first case the request places a call, which waits for the
// main lock that the notice holds.
TEST_F(SessionLeaving, UnregisteringInsideAnyNoticeDoesNotWaitForARequest)
{
    struct Case {
        const char* name;
        Host::Kind kind;
        bool requestPlacesACall;
        std::function<void()> trigger;
    };
    Client beta(smi(), L"Beta", 5200);
    CallID betaCall;
    betaCall.setID(9);
    int plugged = 0;
    bool toY = true;
    const Case cases[] = {
        {"call-state notice", Host::CallState, true,
         [&] { beta.command->outgoingCall(&betaCall, nullptr, AUDIO_ROUTE_HEADSET); }},
        {"device-state notice", Host::DeviceState, false, [&] {
             smi()->SetActiveDevice(toY ? y : x);
             toY = !toY;
         }},
        {"plug-in state notice", Host::PluginState, false, [&] { face()->setPluginStatus(5200, PLUGIN_ACTIVE); }},
        {"call-control notice", Host::CallControl, false, [&] { smi()->SetCallControl(true); }},
        {"device notice", Host::DeviceAdded, false,
         [&] { plugHeadset(kOther, "N" + std::to_string(++plugged)); }},
        {"plug-in action notice", Host::PluginAction, false, [&] { smi()->firePluginAction(PluginActionArgs{}); }},
    };
    Host host;
    ASSERT_EQ(SM_RESULT_SUCCESS, face()->registerCallback(&host));
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->regCbPluginEvents(&host));
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->regCbDevEvents(&host));
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->regPluginActionEvents(&host));
    for (const Case& c : cases) {
        for (const bool session : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (session ? ", the session leaves" : ", its subscriber goes"));
            Client alpha(smi(), L"Alpha", 5100);
            CallID placed;
            placed.setID(3);
            std::atomic<bool> inside{false}, hostActedFirst{false};
            alpha.hears.onRequest = [&] {
                inside = true;
                if (c.requestPlacesACall) {
                    alpha.command->outgoingCall(&placed, nullptr, AUDIO_ROUTE_HEADSET);
                    hostActedFirst = host.acted.load();
                } else {
                    hostActedFirst = testsupport::waitUntil([&] { return host.acted.load(); }, kBound);
                }
            };
            host.arm(c.kind, [&] {
                testsupport::waitUntil([&] { return inside.load(); }, kBound);
                return session ? face()->unregisterSession(alpha.session)
                               : alpha.session->unregisterCallback(&alpha.hears);
            });
            std::thread request([&] {
                Contact contact;
                contact.setPhone(L"5550100");
                smi()->MakeCall(5100, &contact);
            });
            ASSERT_TRUE(testsupport::waitUntil([&] { return inside.load(); }));
            std::thread trigger(c.trigger);
            testsupport::within(std::string("the request and the ") + c.name, [&] {
                request.join();
                trigger.join();
            }, kJoinBound);
            EXPECT_TRUE(host.acted.load()) << "the notice never came";
            EXPECT_EQ(SM_RESULT_SUCCESS, host.result.load());
            EXPECT_TRUE(hostActedFirst.load()) << "unregistering inside the notice waited for the request";
            face()->unregisterSession(alpha.session);
            beta.command->terminateCall(&betaCall);
        }
    }
    face()->unregisterCallback(&host);
    smi()->unregCbPluginEvents(&host);
    smi()->unregCbDevEvents(&host);
    smi()->unregPluginActionEvents(&host);
    face()->unregisterSession(beta.session);
}

// One of the session manager's subscriber lists, seen through its register
// and unregister calls, and a way to send a notice to it.
struct HostList {
    const char* name;
    Host::Kind kind;
    std::function<SMResult(Host*)> add;
    std::function<SMResult(Host*)> remove;
    std::function<void()> trigger;
};

class HostLists : public SessionLeaving {
protected:
    std::vector<HostList> lists(CallID& betaCall, Client& beta)
    {
        return {
            {"call-state notices", Host::CallState, [&](Host* h) { return face()->registerCallback(h); },
             [&](Host* h) { return face()->unregisterCallback(h); },
             [&] { beta.command->outgoingCall(&betaCall, nullptr, AUDIO_ROUTE_HEADSET); }},
            {"plug-in state notices", Host::PluginState, [&](Host* h) { return smi()->regCbPluginEvents(h); },
             [&](Host* h) { return smi()->unregCbPluginEvents(h); },
             [&] { face()->setPluginStatus(5200, ++status % 2 ? PLUGIN_ACTIVE : PLUGIN_INACTIVE); }},
            {"device notices", Host::DeviceAdded, [&](Host* h) { return smi()->regCbDevEvents(h); },
             [&](Host* h) { return smi()->unregCbDevEvents(h); },
             [&] { plugHeadset(kOther, "D" + std::to_string(++plugged)); }},
            {"plug-in action notices", Host::PluginAction, [&](Host* h) { return smi()->regPluginActionEvents(h); },
             [&](Host* h) { return smi()->unregPluginActionEvents(h); },
             [&] { smi()->firePluginAction(PluginActionArgs{}); }},
        };
    }
    int status = 0;
    int plugged = 0;
};

// A host unregisters its subscriber outside any notice while a notice to it
// runs on another thread, and deletes it as soon as unregistering returns.
// Unregistering waits for that notice, so the notice ends before the delete:
// it never sees the return, and touches nothing freed (ASan).
TEST_F(HostLists, UnregisteringOutsideANoticeWaitsForTheNoticeUnderWay)
{
    // How long the notice gives the unregistering thread to return: it
    // should never, so every case costs this once.
    constexpr std::chrono::milliseconds kGrace{300};
    Client beta(smi(), L"Beta", 5200);
    CallID betaCall;
    betaCall.setID(21);
    for (const HostList& list : lists(betaCall, beta)) {
        SCOPED_TRACE(list.name);
        auto* host = new Host;
        ASSERT_EQ(SM_RESULT_SUCCESS, list.add(host));
        std::atomic<bool> inside{false}, returned{false}, sawReturn{false};
        host->arm(list.kind, [&] {
            inside = true;
            sawReturn = testsupport::waitUntil([&] { return returned.load(); }, kGrace);
            return SM_RESULT_SUCCESS;
        });
        std::thread trigger(list.trigger);
        ASSERT_TRUE(testsupport::waitUntil([&] { return inside.load(); }));
        std::thread leaving([&] {
            EXPECT_EQ(SM_RESULT_SUCCESS, list.remove(host));
            returned = true;
            delete host;
        });
        testsupport::within(std::string("the notice and the unregistering of ") + list.name, [&] {
            trigger.join();
            leaving.join();
        }, kJoinBound);
        EXPECT_FALSE(sawReturn.load()) << "unregistering returned while the notice ran";
        beta.command->terminateCall(&betaCall);
    }
    face()->unregisterSession(beta.session);
}

// A notice of each list holds its thread inside a subscriber that then
// places a call, so it waits for the main lock; meanwhile another thread,
// inside a call-state notice under that lock, unregisters the subscriber.
// Inside a notice unregistering returns at once: neither waits for the other.
TEST_F(HostLists, UnregisteringInsideACallStateNoticeDoesNotWaitForAPassOnAnotherThread)
{
    Client beta(smi(), L"Beta", 5200), gamma(smi(), L"Gamma", 5300);
    CallID betaCall, gammaCall;
    betaCall.setID(31);
    gammaCall.setID(32);
    Host caller;
    ASSERT_EQ(SM_RESULT_SUCCESS, face()->registerCallback(&caller));
    for (const HostList& list : lists(betaCall, beta)) {
        if (list.kind == Host::CallState)
            continue;
        SCOPED_TRACE(list.name);
        Host held;
        ASSERT_EQ(SM_RESULT_SUCCESS, list.add(&held));
        std::atomic<bool> heldInside{false}, callerInside{false};
        held.arm(list.kind, [&] {
            heldInside = true;
            testsupport::waitUntil([&] { return callerInside.load(); }, kBound);
            return static_cast<SMResult>(gamma.command->outgoingCall(&gammaCall, nullptr, AUDIO_ROUTE_HEADSET));
        });
        caller.arm(Host::CallState, [&] {
            testsupport::waitUntil([&] { return heldInside.load(); }, kBound);
            callerInside = true;
            return list.remove(&held);
        });
        std::thread pass(list.trigger);
        ASSERT_TRUE(testsupport::waitUntil([&] { return heldInside.load(); }));
        std::thread notice([&] { beta.command->outgoingCall(&betaCall, nullptr, AUDIO_ROUTE_HEADSET); });
        // Device notices come on the device manager's thread, not the trigger's.
        testsupport::within(std::string("a pass of ") + list.name + " and a call-state notice", [&] {
            pass.join();
            notice.join();
            testsupport::waitUntil([&] { return held.acted.load(); }, kBound);
        }, kJoinBound);
        EXPECT_EQ(SM_RESULT_SUCCESS, caller.result.load());
        EXPECT_EQ(SM_RESULT_SUCCESS, held.result.load());
        list.remove(&held);
        beta.command->terminateCall(&betaCall);
        gamma.command->terminateCall(&gammaCall);
    }
    face()->unregisterCallback(&caller);
    face()->unregisterSession(beta.session);
    face()->unregisterSession(gamma.session);
}

// Throws from the notice of one call state.
struct ThrowOn {
    bool check(const CallStateEventArgs& args) const
    {
        if (args.callState != state)
            return true;
        if (standard)
            throw std::runtime_error("subscriber gave up");
        throw 7;
    }
    int32_t state;
    bool standard;
};

struct ThrowingHost : ISessionManagerEvents {
    explicit ThrowingHost(ThrowOn on) : on(on) {}
    bool OnCallStateChanged(const CallStateEventArgs& args) override { return on.check(args); }
    bool OnDeviceStateChanged(const DeviceStateEventArgs&) override { return true; }
    ThrowOn on;
};

struct ThrowingCallSubscriber : ICallManagerCallback {
    explicit ThrowingCallSubscriber(ThrowOn on) : on(on) {}
    bool OnCallStateChanged(const CallStateEventArgs& args) override { return on.check(args); }
    void OnDeviceStateChanged(const DeviceStateEventArgs&) override {}
    ThrowOn on;
};

// A subscriber that throws while a session leaves costs its notice, not the
// leaving: the session's calls are all gone and unregisterSession answers 0.
TEST_F(SessionLeaving, AThrowingSubscriberStopsNoRemoval)
{
    int round = 0;
    for (const bool ofTheCallManager : {false, true}) {
        for (const int32_t state : {CALL_ENDED, ANSWERED_AND_ENDED, CALL_IDLE}) {
            SCOPED_TRACE(std::string(ofTheCallManager ? "call manager" : "session manager") + " subscriber, state " +
                         std::to_string(state));
            const ThrowOn on{state, ++round % 2 == 0};
            ThrowingHost host(on);
            ThrowingCallSubscriber subscriber(on);
            testsupport::LogCapture log;
            Client alpha(smi(), L"Alpha", 5100);
            CallID held, active;
            held.setID(1);
            active.setID(2);
            alpha.command->outgoingCall(&held, nullptr, AUDIO_ROUTE_HEADSET);
            alpha.command->outgoingCall(&active, nullptr, AUDIO_ROUTE_HEADSET);
            ASSERT_EQ(Hold, callOf(alpha.session, held)->state);
            if (ofTheCallManager)
                sm->callManager()->registerCallback(&subscriber);
            else
                face()->registerCallback(&host);
            EXPECT_EQ(SM_RESULT_SUCCESS, face()->unregisterSession(alpha.session));
            sm->callManager()->unregisterCallback(&subscriber);
            face()->unregisterCallback(&host);
            EXPECT_EQ(0, callsOf(alpha.session)) << "the removal stopped half way";
            EXPECT_TRUE(log.contains("while a session leaves"));
        }
    }
}

} // namespace
