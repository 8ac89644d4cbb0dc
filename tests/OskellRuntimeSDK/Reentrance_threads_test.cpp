// Every callback the runtime makes against every call its callee may make
// from inside it, each with a second actor on another thread. Plug-ins are
// real libraries whose Init and Exit run what the table programs; devices
// are ready headsets on the simulated bus. Each cell must end within a bound
// and answer success or the refusal its contract names.
#include "OskellRuntimeSDK/OskellRuntimeSDK.h"

#include "CallManager/Call.h"
#include "CallManager/CallManager.h"
#include "DeviceManager/DeviceBehave/DeviceBehave.h"
#include "DeviceManager/DeviceManager/DeviceManager.h"
#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "Platform/AudioSystem.h"
#include "Platform/RunLoop.h"
#include "Platform/SimReadyHeadset.h"
#include "Platform/SimulatedAudioSystem.h"
#include "SessionManager/SessionManager.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace P = Korvane::Platform;
namespace ready = sim::readyHeadset;
using Korvane::CallID;
using Korvane::CallManager;
using Korvane::Contact;
using Korvane::SessionManager;

namespace {

enum class Callback {
    SessionNotice,      // a session's call-state notice (under the main lock)
    SessionRequest,     // a session's call request (MakeCall)
    ManagerCallState,   // the session manager's call-state notice
    ManagerDeviceState, // the session manager's device-state notice, from an arrival
    PluginState,        // a plug-in state notice
    PluginAction,       // a plug-in action notice
    DeviceAdded,        // the device notice of an arrival
    DeviceRemoved,      // the device notice of a removal
    ActiveDevice,       // the device-state notice SetActiveDevice sends for the old device
    DisplayRequest,     // a display device's call request (under the main lock)
    PluginInit,
    PluginExit,
};
enum class Call {
    UnloadSelf,
    UnloadOther,
    LoadPlugin,
    LoadLibrary,
    CallControlOff,
    RegisterTakenName,
    LeaveOwn,
    LeaveOther,
    UnregisterSubscriber,
    MakeCall,
    EndOwner,
    ShutDownRuntime,
};
enum class Actor { None, UnloadSame, ShutDown, SessionLeaving };

const char* const kCallbackNames[] = {"SessionNotice", "SessionRequest", "ManagerCallState", "ManagerDeviceState",
                                      "PluginState",   "PluginAction",   "DeviceAdded",      "DeviceRemoved",
                                      "ActiveDevice",  "DisplayRequest", "PluginInit",       "PluginExit"};
const char* const kCallNames[] = {"UnloadSelf", "UnloadOther", "LoadPlugin", "LoadLibrary",
                                  "CallControlOff", "RegisterTakenName", "LeaveOwn", "LeaveOther",
                                  "UnregisterSubscriber", "MakeCall", "EndOwner", "ShutDownRuntime"};
const char* const kActorNames[] = {"Alone", "UnloadingSame", "ShuttingDown", "SessionLeaving"};

constexpr int kA = 6100, kB = 6200, kC = 6300; // the programmed library's plug-ins; C is not started on load
const wchar_t* sessionName(int pluginId) { return pluginId == kA ? L"Prog A" : L"Prog B"; }
constexpr int kNoAnswer = -1000;
constexpr int kEnded = -1001;

// Delivered under the call manager's main lock or its device lock: a
// plug-in operation from inside is refused.
bool underCallManagerLocks(Callback c)
{
    return c == Callback::SessionNotice || c == Callback::ManagerCallState || c == Callback::ManagerDeviceState ||
           c == Callback::ActiveDevice || c == Callback::DisplayRequest;
}
bool pluginOperation(Call c)
{
    return c == Call::UnloadSelf || c == Call::UnloadOther || c == Call::LoadPlugin || c == Call::LoadLibrary ||
           c == Call::CallControlOff;
}

// Why a cell is left out, or null.
const char* skipReason(Callback callback, Call call, Actor)
{
    if ((callback == Callback::PluginInit || callback == Callback::PluginExit) && call == Call::UnregisterSubscriber)
        return "Init and Exit are no subscription to take back";
    return nullptr;
}

// The one cell under way; the callbacks and the programmed plug-ins reach it
// through this pointer.
struct Cell;
std::atomic<Cell*> current{nullptr};

struct Cell {
    Callback callback;
    Call call;
    Actor actor;
    // Whose callback it is: the plug-in that "itself" names, and another one.
    int self = kA;
    int other = kB;

    ISessionManager* sm = nullptr;
    ISessionManagerInt* smi = nullptr;
    SessionManager* manager = nullptr;
    std::mutex ownerLock;
    SessionManager::Owner owner; // the host's own session manager, when not the runtime's
    IDeviceManager* deviceManager = nullptr;
    std::shared_ptr<SessionManager::CallManagerExit> callManagerExit;
    bool runtime = false;
    std::atomic<bool> ended{false};
    std::mutex useLock;
    int users = 0;

    ISession* own = nullptr;   // registered under `self`
    ISession* theirs = nullptr; // registered under `other`
    std::mutex replacedLock;
    std::vector<ISession*> replacements; // sessions registered under a taken name
    std::string lateLibrary;

    std::atomic<bool> armed{false};
    std::atomic<bool> inside{false};
    std::atomic<bool> done{false};
    std::atomic<int> answer{kNoAnswer};
    std::atomic<bool> removeOwn{false};
    std::function<void()> unsubscribe; // takes the row's subscriber back

    // Ends the session manager, from any thread, as a careful host does:
    // never while another of its threads still calls it (the last one of
    // those ends it then).
    void end()
    {
        {
            std::lock_guard<std::mutex> guard(useLock);
            ended = true;
            if (users > 0)
                return;
        }
        endNow();
    }
    // For the second actor's calls: false once the end was asked for.
    bool enter()
    {
        std::lock_guard<std::mutex> guard(useLock);
        if (ended)
            return false;
        ++users;
        return true;
    }
    void leave()
    {
        bool last;
        {
            std::lock_guard<std::mutex> guard(useLock);
            last = --users == 0 && ended;
        }
        if (last)
            endNow();
    }
    void endNow()
    {
        if (runtime) {
            ShutDownOskellRuntime();
            return;
        }
        SessionManager::Owner going;
        {
            std::lock_guard<std::mutex> guard(ownerLock);
            going = std::move(owner);
        }
        going.reset();
    }

    // Runs the cell's call when `which` is the row's callback firing for the
    // first time.
    void reached()
    {
        if (!armed.exchange(false))
            return;
        inside = true;
        answer = perform();
        done = true;
    }

    int perform()
    {
        switch (call) {
        case Call::UnloadSelf: return smi->UnloadPlugin(self);
        case Call::UnloadOther: return smi->UnloadPlugin(other);
        case Call::LoadPlugin: return smi->LoadPlugin(kC);
        case Call::LoadLibrary: return smi->LoadLibfile(lateLibrary);
        case Call::CallControlOff: return smi->SetCallControl(false);
        case Call::RegisterTakenName: {
            ISession* replacement = nullptr;
            const int result = smi->registerSession(sessionName(other), other, &replacement);
            if (replacement) {
                std::lock_guard<std::mutex> guard(replacedLock);
                replacements.push_back(replacement);
            }
            return result;
        }
        case Call::LeaveOwn: return sm->unregisterSession(own);
        case Call::LeaveOther: return sm->unregisterSession(theirs);
        case Call::UnregisterSubscriber: unsubscribe(); return SM_RESULT_SUCCESS;
        case Call::MakeCall: {
            Contact contact;
            contact.setName(L"Other");
            return smi->MakeCall(other, &contact);
        }
        case Call::EndOwner:
        case Call::ShutDownRuntime: end(); return kEnded;
        }
        return kNoAnswer;
    }
};

void reach()
{
    if (Cell* cell = current.load())
        cell->reached();
}

// A softphone's session subscriber: only the first session's callbacks act.
class SessionEvents final : public ICallEvents {
public:
    explicit SessionEvents(bool acts) : acts_(acts) {}
    bool OnCallStateChanged(const CallStateEventArgs&) override
    {
        if (acts_ && is(Callback::SessionNotice))
            reach();
        return true;
    }
    bool OnCallRequest(const CallRequestEventArgs& args) override
    {
        const bool fromDisplay = args.name[0] == L'D';
        if (acts_ && is(fromDisplay ? Callback::DisplayRequest : Callback::SessionRequest))
            reach();
        return true;
    }

private:
    static bool is(Callback c)
    {
        Cell* cell = current.load();
        return cell && cell->callback == c;
    }
    bool acts_;
};

bool rowIs(Callback c)
{
    Cell* cell = current.load();
    return cell && cell->callback == c;
}

class ManagerEvents final : public ISessionManagerEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs&) override
    {
        if (rowIs(Callback::ManagerCallState))
            reach();
        return true;
    }
    bool OnDeviceStateChanged(const DeviceStateEventArgs& args) override
    {
        if ((args.state == 1 && rowIs(Callback::ManagerDeviceState)) ||
            (args.state == 2 && rowIs(Callback::ActiveDevice)))
            reach();
        return true;
    }
};

class PluginStates final : public ISessionManagerEventsExt {
public:
    void onPluginStateChanged(const PluginEventArgs& args) override
    {
        if (args.pluginId == kA && args.state == PLUGIN_ONLINE && rowIs(Callback::PluginState))
            reach();
    }
    void onCallControlChanged(const bool&) override {}
};

class PluginActions final : public ISessionManagerPluginActionEvents {
public:
    void onPluginAction(const PluginActionArgs&) override
    {
        if (rowIs(Callback::PluginAction))
            reach();
    }
};

class DeviceNotices final : public ISessionManagerIntDevEvents {
public:
    void onDeviceAdded(const wchar_t* const&) override
    {
        if (rowIs(Callback::DeviceAdded))
            reach();
    }
    void onDeviceRemoved(const wchar_t* const&) override
    {
        if (rowIs(Callback::DeviceRemoved))
            reach();
    }
};

// Run by the programmed plug-ins' Init (1) and Exit (2).
int programmed(int event, int pluginId)
{
    Cell* cell = current.load();
    if (!cell || pluginId != cell->self)
        return 0;
    if ((event == 1 && cell->callback == Callback::PluginInit) || (event == 2 && cell->callback == Callback::PluginExit))
        cell->reached();
    return 0;
}

using Param = std::tuple<Callback, Call, Actor>;

class Reentrance : public ::testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite()
    {
        // Served on a thread that outlives every runtime, as a host's main thread would.
        P::RunLoop::main();
    }
    void SetUp() override
    {
        std::ofstream(resources.path() + "/Oskell.config") << R"({"clientMode": "dfu"})";
        Korvane::PathUtils::setResourceDirectory(resources.path());
        P::setAudioSystem(std::make_shared<P::SimulatedAudioSystem>());
        const auto fixtures = std::filesystem::path(SM_FIXTURE_DIR);
        library = (std::filesystem::path(plugins.path()) / "programmed.so").string();
        late = (std::filesystem::path(plugins.path()) / "late.so").string();
        std::filesystem::copy_file(fixtures / "programmed.so", library);
        std::filesystem::copy_file(fixtures / "late.so", late);
        handle = dlopen(library.c_str(), RTLD_NOW);
        ASSERT_NE(nullptr, handle) << dlerror();
        auto program = reinterpret_cast<void (*)(int (*)(int, int))>(dlsym(handle, "fixtureProgram"));
        ASSERT_NE(nullptr, program);
        program(&programmed);
    }
    void TearDown() override
    {
        current = nullptr;
        if (handle)
            dlclose(handle);
        P::SimHidBus::instance().reset();
        P::setAudioSystem(nullptr);
        Korvane::PathUtils::setResourceDirectory("");
    }

    void start(Cell& cell)
    {
        if (cell.runtime) {
            ASSERT_EQ(0, InitOskellRuntime());
            ASSERT_EQ(SM_RESULT_SUCCESS, getSessionManager(&cell.sm));
            ASSERT_EQ(SM_RESULT_SUCCESS, getSessionManagerInt(&cell.smi));
            cell.manager = static_cast<SessionManager*>(cell.smi);
        } else {
            getDeviceManager(&cell.deviceManager);
            if (auto* devices = dynamic_cast<DeviceManager*>(cell.deviceManager))
                SetupDeviceBehaviour(*devices);
            cell.owner = SessionManager::create(cell.deviceManager, nullptr);
            cell.manager = cell.owner.get();
            cell.callManagerExit = cell.manager->callManagerExit();
            cell.sm = cell.manager;
            cell.smi = cell.manager;
        }
        cell.lateLibrary = late;
        // The Init row loads the library as its trigger.
        if (cell.callback != Callback::PluginInit) {
            ASSERT_EQ(SM_RESULT_SUCCESS, cell.smi->LoadLibfile(library));
        }
        ASSERT_EQ(SM_RESULT_SUCCESS, cell.smi->registerSession(sessionName(cell.self), cell.self, &cell.own));
        ASSERT_EQ(SM_RESULT_SUCCESS, cell.smi->registerSession(sessionName(cell.other), cell.other, &cell.theirs));
        cell.own->registerCallback(&ownEvents);
        cell.theirs->registerCallback(&theirEvents);
        ASSERT_EQ(SM_RESULT_SUCCESS, cell.sm->registerCallback(&managerEvents));
        ASSERT_EQ(SM_RESULT_SUCCESS, cell.smi->regCbPluginEvents(&pluginStates));
        ASSERT_EQ(SM_RESULT_SUCCESS, cell.smi->regPluginActionEvents(&pluginActions));
        ASSERT_EQ(SM_RESULT_SUCCESS, cell.smi->regCbDevEvents(&deviceNotices));
        ISessionManagerInt* smi = cell.smi;
        ISessionManager* sm = cell.sm;
        switch (cell.callback) {
        case Callback::SessionNotice:
        case Callback::SessionRequest:
        case Callback::DisplayRequest:
            cell.unsubscribe = [&cell, this] { cell.own->unregisterCallback(&ownEvents); };
            break;
        case Callback::ManagerCallState:
        case Callback::ManagerDeviceState:
        case Callback::ActiveDevice: cell.unsubscribe = [sm, this] { sm->unregisterCallback(&managerEvents); }; break;
        case Callback::PluginState: cell.unsubscribe = [smi, this] { smi->unregCbPluginEvents(&pluginStates); }; break;
        case Callback::PluginAction:
            cell.unsubscribe = [smi, this] { smi->unregPluginActionEvents(&pluginActions); };
            break;
        default: cell.unsubscribe = [smi, this] { smi->unregCbDevEvents(&deviceNotices); }; break;
        }
        // Headsets the row needs before it starts, each in the call manager's set.
        size_t headsets = cell.callback == Callback::DeviceRemoved ? 1 : cell.callback == Callback::ActiveDevice ? 2 : 0;
        for (size_t i = 0; i < headsets; ++i)
            plugged.push_back(ready::plug({.productId = static_cast<uint16_t>(0x0042 + i)}));
        CallManager* calls = cell.manager->callManager();
        ASSERT_TRUE(testsupport::waitUntil([&] { return calls->deviceSetCopy().size() == headsets; }));
        if (cell.callback == Callback::DisplayRequest)
            calls->getUserPreference()->setDefaultSoftphone(kA);
    }

    // Makes the runtime send the row's callback.
    void trigger(Cell& cell)
    {
        CallManager* calls = cell.manager->callManager();
        switch (cell.callback) {
        case Callback::SessionNotice:
        case Callback::ManagerCallState: {
            ICallCommand* command = nullptr;
            cell.own->getCallCommand(&command);
            CallID placed;
            placed.setID(1);
            command->outgoingCall(&placed, nullptr, AUDIO_ROUTE_HEADSET);
            command->Release();
            break;
        }
        case Callback::SessionRequest: {
            Contact contact;
            contact.setName(L"Request");
            cell.smi->MakeCall(kA, &contact);
            break;
        }
        case Callback::DisplayRequest: {
            // As the display base's call-log button asks, on its event thread.
            std::lock_guard guard(calls->mainLock);
            calls->MakeCall(L"Display", kA);
            break;
        }
        case Callback::PluginState: cell.sm->setPluginStatus(kA, PLUGIN_ONLINE); break;
        case Callback::PluginAction: {
            PluginActionArgs args{};
            args.pluginId = kA;
            cell.smi->firePluginAction(args);
            break;
        }
        case Callback::ManagerDeviceState:
        case Callback::DeviceAdded: plugged.push_back(ready::plug({.productId = 0x0042})); break;
        case Callback::DeviceRemoved: plugged.front().unplug(); break;
        case Callback::ActiveDevice: cell.smi->SetActiveDevice(0x0043); break;
        case Callback::PluginInit: cell.smi->LoadLibfile(library); break;
        case Callback::PluginExit: cell.smi->UnloadPlugin(kA); break;
        }
    }

    void act(Cell& cell)
    {
        if (cell.actor == Actor::ShutDown) {
            cell.end();
            return;
        }
        if (cell.actor == Actor::None || !cell.enter())
            return;
        if (cell.actor == Actor::UnloadSame)
            cell.smi->UnloadPlugin(cell.self);
        else
            cell.sm->unregisterSession(cell.own);
        cell.leave();
    }

    // What the call answered against what its contract names.
    void check(Cell& cell)
    {
        const int answer = cell.answer.load();
        if (cell.call == Call::EndOwner || cell.call == Call::ShutDownRuntime) {
            EXPECT_EQ(kEnded, answer);
            return;
        }
        const bool refusalLogged = !log.matching("refused").empty();
        if (pluginOperation(cell.call) &&
            (underCallManagerLocks(cell.callback) || cell.callback == Callback::PluginInit ||
             cell.callback == Callback::PluginExit)) {
            EXPECT_EQ(SM_RESULT_FAIL, answer) << "a plug-in operation here is refused";
            EXPECT_TRUE(refusalLogged);
            return;
        }
        if (answer == SM_RESULT_SUCCESS)
            return;
        // Another thread may have taken what the call works on: a refusal
        // named in the log, or "not found" for a session that left.
        const bool raced = cell.actor != Actor::None;
        if (answer == SM_RESULT_NOT_FOUND) {
            EXPECT_TRUE(raced) << "answer " << answer;
            return;
        }
        EXPECT_TRUE(raced && refusalLogged) << "answer " << answer;
    }

    void finish(Cell& cell)
    {
        current = nullptr;
        std::vector<ISession*> replacements;
        {
            std::lock_guard<std::mutex> guard(cell.replacedLock);
            replacements = cell.replacements;
        }
        if (!cell.ended) {
            cell.sm->unregisterCallback(&managerEvents);
            cell.smi->unregCbPluginEvents(&pluginStates);
            cell.smi->unregPluginActionEvents(&pluginActions);
            cell.smi->unregCbDevEvents(&deviceNotices);
            cell.sm->unregisterSession(cell.own);
            cell.sm->unregisterSession(cell.theirs);
            for (ISession* session : replacements)
                cell.sm->unregisterSession(session);
        }
        cell.end();
        // One asked for inside a delivery runs on a thread of the runtime,
        // and a service may keep the call manager a little longer.
        SessionManager::awaitTeardowns();
        if (cell.callManagerExit) {
            EXPECT_TRUE(cell.callManagerExit->wait(SessionManager::kRequestWait));
        }
        cell.own->Release();
        cell.theirs->Release();
        for (ISession* session : replacements)
            session->Release();
        if (cell.deviceManager)
            cell.deviceManager->Release();
    }

    Korvane::TimeSeam::ScopedSpeed fast{20};
    testsupport::LogCapture log;
    testsupport::TempHome home;
    testsupport::TempDir resources, plugins;
    std::string library, late;
    void* handle = nullptr;
    std::vector<P::SimDevice> plugged;
    SessionEvents ownEvents{true}, theirEvents{false};
    ManagerEvents managerEvents;
    PluginStates pluginStates;
    PluginActions pluginActions;
    DeviceNotices deviceNotices;
};

TEST_P(Reentrance, EndsAndAnswersAsItsContractSays)
{
    const auto [callback, call, actor] = GetParam();
    if (const char* reason = skipReason(callback, call, actor))
        GTEST_SKIP() << reason;
    Cell cell;
    cell.callback = callback;
    cell.call = call;
    cell.actor = actor;
    cell.runtime = call == Call::ShutDownRuntime;
    // Init: the second plug-in of the library, so the first one runs already.
    cell.self = callback == Callback::PluginInit ? kB : kA;
    cell.other = callback == Callback::PluginInit ? kA : kB;
    testsupport::within(
        "the cell", [&] {
            start(cell);
            if (HasFatalFailure())
                return;
            current = &cell;
            cell.armed = true;
            std::atomic<bool> triggered{false};
            std::atomic<bool> acted{false};
            std::thread second([&] {
                if (cell.actor != Actor::None) {
                    // Acts while the callback runs, or once the trigger returned without it.
                    while (!cell.inside && !triggered)
                        std::this_thread::yield();
                    act(cell);
                }
                acted = true;
            });
            trigger(cell);
            triggered = true;
            // Device notices come on the device threads; once a shut-down
            // ended, none comes any more. One begun is waited for.
            const bool async = cell.callback == Callback::ManagerDeviceState ||
                               cell.callback == Callback::DeviceAdded || cell.callback == Callback::DeviceRemoved;
            testsupport::waitUntil([&] {
                const bool notComing = async ? cell.actor == Actor::ShutDown && acted.load() : true;
                return cell.done.load() || (cell.armed && notComing);
            }, std::chrono::milliseconds(15000));
            second.join();
            const bool reached = cell.done.load();
            // Only a shut-down on the other thread may take the callback's cause away.
            if (cell.actor != Actor::ShutDown) {
                EXPECT_TRUE(reached) << "the callback came";
            }
            if (reached)
                check(cell);
            finish(cell);
        },
        std::chrono::seconds(40));
}

std::string nameOf(const ::testing::TestParamInfo<Param>& info)
{
    const auto [callback, call, actor] = info.param;
    return std::string(kCallbackNames[static_cast<int>(callback)]) + "_" + kCallNames[static_cast<int>(call)] + "_" +
           kActorNames[static_cast<int>(actor)];
}

INSTANTIATE_TEST_SUITE_P(
    EveryCell, Reentrance,
    ::testing::Combine(::testing::Values(Callback::SessionNotice, Callback::SessionRequest, Callback::ManagerCallState,
                                         Callback::ManagerDeviceState, Callback::PluginState, Callback::PluginAction,
                                         Callback::DeviceAdded, Callback::DeviceRemoved, Callback::ActiveDevice,
                                         Callback::DisplayRequest, Callback::PluginInit, Callback::PluginExit),
                       ::testing::Values(Call::UnloadSelf, Call::UnloadOther, Call::LoadPlugin, Call::LoadLibrary,
                                         Call::CallControlOff, Call::RegisterTakenName, Call::LeaveOwn,
                                         Call::LeaveOther, Call::UnregisterSubscriber, Call::MakeCall, Call::EndOwner,
                                         Call::ShutDownRuntime),
                       ::testing::Values(Actor::None, Actor::UnloadSame, Actor::ShutDown, Actor::SessionLeaving)),
    nameOf);

} // namespace
