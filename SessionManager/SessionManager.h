// The hub between hosts, softphone plug-ins and the call manager: it owns
// the call manager, registers client sessions, loads the plug-in libraries
// and the interface module, and fans call, device, plug-in and plug-in
// action events out to subscribers.
//
// Locks, in the order they nest (their ranks in Foundation/LockRank.h, which
// the held-lock checker enforces): the plug-in operations mutex (held by
// LoadPlugins, LoadLibfile, LoadPlugin, UnloadPlugin and the exit sweep
// around the records and the library handles; let go while a plug-in's Init
// or Exit runs, the record marked initialising or exiting meanwhile, which
// other operations refuse (an unload of a plug-in whose Exit runs answers
// success at once); let go too while a library's own code runs (libraryCall),
// other threads' operations waiting meanwhile; the plug-in state notices an
// operation makes go out once it lets go), the call manager's deviceOpsLock and mainLock, the plug-in
// list mutex (around record lookups and changes only), the sessions mutex
// (register and unregister only) and the session list lock (the list itself
// and the call requests under way; lookups take only this one, so they may
// be called from inside OnCallRequest). The call manager pointer's lock and
// the plug-in paths lock are held only to copy what they guard. No lock of
// ours is held while outside code runs (a delivery, a plug-in's Init or
// Exit, a library's code), nor while a thread waits for another; the call manager starts and
// stops with none held.
// A call back from outside code into an operation that would wait for a lock
// that thread holds or for its own Init or Exit (LoadPlugin from inside Init
// or Exit), or a plug-in operation from inside a delivery under the call
// manager's locks (call-state and device notices), is refused with an error
// line instead of deadlocking.
// The call manager's main lock may be held by callers of MakeCall and the
// name lookups.
//
// A session manager is made by create() and ended through its Owner: that
// runs the shut-down (the exit sweep, the interface module, the call
// manager), and the object itself goes once no plug-in operation or call
// request is still running inside it. The owner ended inside a delivery
// defers the shut-down until that thread's outermost delivery has returned
// (Shutdown says how). The call manager reaches this object only through a
// link that shut-down takes back, waiting for a call under way, before it
// lets go of the call manager, which a service's copy may keep running. So an Init or a request that returns
// after shut-down returns into a live object, whose services then answer
// with a failure; one that never returns keeps it for the life of the
// process.
//
// Events go out on the thread that causes them, from a copy of the
// subscriber list and with no list lock held; unregistering waits as
// DeliveryList::remove says. Plug-in state notices are the exception: they
// go through one NoticeQueue (Foundation/NoticeQueue.h), posted under the
// plug-in list mutex in the same step as the state they tell of, so every
// subscriber hears them in the order the states changed and the last one it
// hears is the state kept (getActive). A report made while another thread
// delivers them, or from inside one of them, returns before its notice is
// delivered: the delivering thread delivers it next, before it returns,
// inside whatever operation or delivery that thread is in (a plug-in
// operation from the notice is then refused as it would be there). So a
// plug-in state subscriber must not wait in its notice for another thread's
// report to be heard.
//
// What works from inside each of this object's callbacks (the re-entrance
// table test checks each; README "Sessions and plug-ins" has it as a table):
// - call-state notices and device-state notices (an arrival's, a removal's,
//   SetActiveDevice's): LoadPlugin, UnloadPlugin, LoadLibfile, starting
//   plug-ins and SetCallControl(false) answer SM_RESULT_FAIL, refused with an
//   error line; sessions, unsubscribing and MakeCall answer success;
// - plug-in state, plug-in action, device arrival and removal notices: every
//   call answers success;
// - a plug-in's Init and Exit: the plug-in operations are refused as above,
//   sessions, unsubscribing and MakeCall answer success;
// - ending the owner or ShutDownOskellRuntime: inside a notice deferred until
//   the thread's outermost delivery returned; inside Init or Exit it runs at
//   once, and the Init or Exit returns into a live object.
// Once a shut-down began on another thread the plug-in operations, MakeCall
// and SetCallControl answer SM_RESULT_FAIL ("... refused: the session manager
// is going"), and a plug-in or session another thread took answers
// SM_RESULT_NOT_FOUND. The call manager may outlive the owner's end while a
// service still runs in it: free the device manager and relay given to
// create() only once callManagerExit() (taken before the end) has ended.
#pragma once

#include "CallManager/CallManager.h"
#include "CallManager/DeferredTeardowns.h"
#include "CallManager/DeliveryList.h"
#include "CallManager/NotificationManager.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LockRank.h"
#include "Foundation/NoticeQueue.h"
#include "Foundation/ScopeExit.h"
#include "SessionManager/ISessionManager.h"
#include "SessionManager/Plugin.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IDeviceManager;

namespace Korvane {

// A ranked mutex that knows whether the calling thread holds it.
class OwnedMutex {
public:
    constexpr OwnedMutex(LockRank rank, const char* name) noexcept : mutex_(rank, name) {}
    void lock()
    {
        mutex_.lock();
        owner_.store(std::this_thread::get_id());
    }
    void unlock()
    {
        owner_.store(std::thread::id());
        mutex_.unlock();
    }
    bool heldByCurrentThread() const { return owner_.load() == std::this_thread::get_id(); }

private:
    RankedMutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

SMResult DMtoSMResult(int32_t result);
SMResult CMtoSMResult(int32_t result);

// Fills a call request from the contact: texts cut to 126, 254 or 62
// characters, null texts empty, everything else zero.
CallRequestEventArgs makeCallRequestEventArgs(IContact* contact);

class SessionManager final : public ISessionManager,
                             public ISessionManagerInt,
                             public ICallManagerCallback,
                             public INotificationManagerIntEvents,
                             public ISessionManagerDeviceNotices {
public:
    static constexpr unsigned int kPluginNameBuffer = 512;
    static constexpr int kMaxPluginsPerLibrary = 256;
    static constexpr int kServicePluginCom = 2600;
    static constexpr int kServicePluginRest = 2700;
    static constexpr const char* kApiVersion = "3.0";
    // How long an exit sweep waits for a plug-in's Init under way; past it
    // that plug-in is left running (its Exit not called, its library open).
    static constexpr std::chrono::seconds kPluginInitWait{5};
    // How long shut-down waits for call requests being delivered.
    static constexpr std::chrono::seconds kRequestWait{5};

    // Shuts the session manager down: exits every plug-in and the interface
    // module, takes back what the call manager calls in it, then lets go of
    // the call manager. Registered sessions are not destroyed. Asked for
    // inside a delivery (a notice, a call request), the shut-down is
    // deferred: the owner's end returns at once, and the shut-down runs on a
    // thread of the runtime once that thread's outermost delivery has
    // returned (awaitTeardowns() waits for it), so it frees nothing the
    // delivery returns into and never waits for the request it was asked in.
    struct Shutdown {
        void operator()(SessionManager* manager) const;
    };
    using Owner = std::unique_ptr<SessionManager, Shutdown>;

    // Sets the logger to verbose, subscribes to the relay and starts the
    // call manager. Both pointers are borrowed; either may be null. Outside
    // a delivery it first waits for deferred shut-downs, so one session
    // manager at a time runs over a device manager.
    static Owner create(IDeviceManager* deviceManager, INotificationManagerInt* notificationManager);
    // Outside a delivery: waits until every deferred shut-down has run.
    static void awaitTeardowns();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // ISessionManager
    SMResult registerSession(const wchar_t* name, ISession** session) override;
    SMResult unregisterSession(ISession* session) override;
    SMResult setPluginStatus(int pluginId, PluginState state) override;
    SMResult getActive(int pluginId, bool& active) override;
    SMResult setOption(eSessionMgrOption option, int value) override;
    SMResult getOption(eSessionMgrOption option, int* value, short arg1, short* arg2) override;
    SMResult registerCallback(ISessionManagerEvents* subscriber) override;
    SMResult unregisterCallback(ISessionManagerEvents* subscriber) override;
    SMResult getUserPreference(IUserPreference** out) override;
    SMResult getCallManagerState(ICallManagerState** out) override;
    SMResult getActiveDevice(IDevice** out) override;
    SMResult getDeviceForPath(const wchar_t* path, IDevice** out) override;

    // ISessionManagerInt
    SMResult registerSession(const wchar_t* name, int pluginId, ISession** session) override;
    SMResult regCbPluginEvents(ISessionManagerEventsExt* subscriber) override;
    SMResult unregCbPluginEvents(ISessionManagerEventsExt* subscriber) override;
    SMResult regPluginActionEvents(ISessionManagerPluginActionEvents* subscriber) override;
    SMResult unregPluginActionEvents(ISessionManagerPluginActionEvents* subscriber) override;
    SMResult GetPluginProperties(int pluginId, PluginMetadata& metadata) override;
    SMResult LoadPlugin(int pluginId) override;
    SMResult LoadLibfile(const std::string& path) override;
    void SetPluginPaths(std::vector<std::wstring> paths) override;
    std::vector<std::wstring> GetPluginPaths() override;
    SMResult UnloadPlugin(int pluginId) override;
    SMResult MakeCall(int pluginId, IContact* contact) override;
    SMResult getDevices(IDeviceGroup** out) override;
    SMResult getDevice(const wchar_t* path, IDevice** out) override;
    SMResult getHIDDevices(unsigned short usagePage, IDeviceGroup** out) override;
    SMResult SetLogLevel(OskellLogLevel level) override;
    SMResult SetCallControl(bool enable) override;
    SMResult SetActiveDevice(int productId) override;
    SMResult SetActiveDevice(const std::wstring& devicePath) override;
    SMResult GetPluginId(int& pluginId, const std::wstring& name) override;
    SMResult GetPluginNameExternal(int pluginId, wchar_t* buffer, int size) override;
    SMResult GetPluginName(int pluginId, std::wstring& name) override;
    SMResult regCbDevEvents(ISessionManagerIntDevEvents* subscriber) override;
    SMResult unregCbDevEvents(ISessionManagerIntDevEvents* subscriber) override;
    SMResult firePluginAction(const PluginActionArgs& args) override;
    LogWriterCallback GetLoggerProxy() override;
    int AddProcWatch(const wchar_t* processName, ProcWatchCallback callback) override;
    int RemoveProcWatch(const wchar_t* processName, ProcWatchCallback callback) override;

    // ICallManagerCallback
    bool OnCallStateChanged(const CallStateEventArgs& args) override;
    void OnDeviceStateChanged(const DeviceStateEventArgs& args) override;

    // INotificationManagerIntEvents
    void onFirmwareUpdateStarting() override;
    void onFirmwareUpdateEnded() override;

    // From the call manager's device-manager receiver.
    void onDeviceAdded(const wchar_t* devicePath) override;
    void onDeviceRemoved(const wchar_t* devicePath) override;

    // Plug-in loading.
    SMResult LoadPlugins();
    bool LoadPluginsFromPluginDir(const std::wstring& directory);
    bool LoadDynamicPlugin(const std::string& path, int32_t requestedId, SharedLibrary* library);
    void ExitPlugins();
    bool IsPluginInCall(const std::wstring& pluginName);
    void GetPluginListInLibrary(std::list<std::shared_ptr<Plugin>>& out, const std::string& libraryPath);
    static bool IsPluginService(int pluginId);

    // The interface module.
    SMResult LoadLyncInterfaceModule();
    void ExitLyncInterfaceModule();

    // Copies at most size - 1 bytes, lower-cased when asked, and terminates.
    static void copyString(char* destination, int size, const std::string& source, bool lowerCase);

    // Ends once this session manager's call manager has exited. A service
    // still using the call manager at shut-down keeps it running past the
    // owner's end, and with it its use of the device manager and relay given
    // to create(): whoever frees those waits for this first (taken before the
    // end, as it outlives the object).
    class CallManagerExit {
    public:
        // Waits at most `limit` of seam time; false when it still runs.
        bool wait(std::chrono::steady_clock::duration limit);
        void ended();

    private:
        std::mutex mutex_;
        std::condition_variable ended_;
        bool done_ = false;
    };
    std::shared_ptr<CallManagerExit> callManagerExit() const { return callManagerExit_; }

    // Seen by tests and the runtime entry.
    CallManager* callManager() const { return calls().get(); }
    std::vector<std::shared_ptr<Plugin>> pluginsCopy();
    std::vector<ISession*> sessionsCopy();

private:
    class CallManagerLink;
    SessionManager(IDeviceManager* deviceManager, INotificationManagerInt* notificationManager);
    ~SessionManager();
    void shutDown();
    static DeferredTeardowns& teardowns();
    // Gives back one of `holds_`; the last one frees the object.
    static void letGo(SessionManager* manager)
    {
        if (manager->holds_.fetch_sub(1) == 1)
            delete manager;
    }
    // Keeps the object from being freed while the holder runs inside it;
    // the last one to let go frees it.
    class Hold {
    public:
        explicit Hold(SessionManager* manager) : manager_(manager) { manager_->holds_.fetch_add(1); }
        ~Hold() { letGo(manager_); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        SessionManager* manager_;
    };
    // Stores what `get` gives of the call manager: 2 for a null `out`, 1
    // with `missing` logged when there is no call manager, 1 on an exception.
    template <class T, class F>
    SMResult fromCallManager(T** out, const char* missing, F get)
    {
        return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
            if (!out)
                return SM_RESULT_INVALID_ARGUMENT;
            const std::shared_ptr<CallManager> manager = calls();
            if (!manager) {
                LogWriter_error(missing, __PRETTY_FUNCTION__, "<>");
                return SM_RESULT_FAIL;
            }
            *out = get(manager.get());
            return SM_RESULT_SUCCESS;
        });
    }
    // Runs `body` under the plug-in operations mutex; `refused` when the
    // calling thread holds it already (a plug-in calling back) or the
    // session manager is closing.
    template <class R, class F>
    R underPluginOps(const char* operation, R refused, F body)
    {
        if (refusedInsidePlugin(operation))
            return refused;
        Hold hold(this);
        lockPluginOps();
        ScopeExit ops([this] { letGoOfPluginOps(); });
        if (closing_) {
            goneRefusal(operation);
            return refused;
        }
        if (sweeping_) {
            sweepRefusal(operation);
            return refused;
        }
        return body();
    }
    // Unlocks the plug-in operations mutex, then sends the plug-in state
    // notices the holder queued (announce).
    void letGoOfPluginOps();
    // Takes the plug-in operations mutex once no library call of another
    // thread is under way.
    void lockPluginOps();
    // Runs code of a library (opening or closing it, its plug-in table, its
    // version function, the interface module's Init and Exit) with the plug-in
    // operations mutex, which the caller holds, let go. Until it returns no
    // other thread's plug-in operation goes on, as if the mutex were held, and
    // this thread's calls back into one are refused.
    void libraryCall(const char* what, const std::function<void()>& call);
    // Releases and closes a library; callers hold the plug-in operations mutex.
    void closeLibraryLocked(SharedLibrary* library, bool release);
    static void goneRefusal(const char* operation);
    static void sweepRefusal(const char* operation);
    // A copy of the call manager pointer, taken under its own lock (held for
    // the copy only, never while outside code runs).
    std::shared_ptr<CallManager> calls() const
    {
        std::lock_guard<RankedMutex> guard(callManagerLock_);
        return callManager_;
    }
    void InitCallManager(IDeviceManager* deviceManager, INotificationManagerInt* notificationManager);
    void ExitCallManager();
    // Callers hold the plug-in list mutex.
    std::shared_ptr<Plugin> GetPlugin(int pluginId);
    // Callers hold the plug-in operations mutex.
    SMResult loadPluginsLocked();
    bool loadPluginsFromDirLocked(const std::wstring& directory);
    bool loadDynamicPluginLocked(const std::string& path, int32_t requestedId, SharedLibrary* library);
    void exitPluginsLocked();
    SMResult unloadPluginLocked(int pluginId);
    SMResult loadLyncLocked();
    void exitLyncLocked();
    // Runs a plug-in's Init or Exit; an exception is logged and gives `failure`.
    int callInit(IPlugin* plugin, const std::string& name, const char* function);
    // Run the record's Init or Exit with the plug-in operations mutex, which
    // the caller holds, let go meanwhile; the record is marked initialising
    // or exiting, so no other operation starts or exits it.
    int callInitUnlocked(const std::shared_ptr<Plugin>& record, IPlugin* plugin, const std::string& name,
                         const char* function);
    int callExitUnlocked(const std::shared_ptr<Plugin>& record, IPlugin* plugin, const std::string& name,
                         const char* function);
    template <class F>
    int callUnlocked(const std::shared_ptr<Plugin>& record, bool Plugin::*mark, int& depth, F call);
    // Before an exit sweep: waits, at most kPluginInitWait, for the Inits
    // under way; callers hold no session-manager lock.
    void waitForInits();
    // Before shut-down: waits, at most kRequestWait, for the call requests
    // being delivered.
    void waitForRequests();
    // Logs and answers true when the calling thread holds the plug-in
    // operations mutex, is inside a plug-in's Init or Exit or a library call,
    // or inside a delivery under the call manager's main lock.
    bool refusedInsidePlugin(const char* operation);
    int callExit(IPlugin* plugin, const std::string& name, const char* function);
    // Posts a plug-in state notice (STARTED first when `started`); callers
    // hold the lock under which the state changed and deliver once they let
    // it go.
    void postPluginState(int32_t pluginId, PluginState state, bool started = false);
    // Delivers the posted plug-in state notices, unless this thread holds
    // the plug-in operations mutex: letting go of it delivers them then.
    void deliverPluginStates();
    // A plug-in's own report: its notices, then the call manager told.
    void postPluginStatus(int32_t pluginId, PluginState state, bool started);
    // Posts and delivers, for a notice of no kept state.
    void announce(int32_t pluginId, PluginState state);
    // Logs and answers true when the calling thread already holds `mutex`.
    static bool reentered(const OwnedMutex& mutex, const char* operation);
    static void refusal(const char* operation);
    // Callers hold the sessions mutex; the session list lock is taken inside.
    void removeSessionLocked(std::vector<ISession*>::iterator at);
    // Waits until `session`, replaced by a session of its name, has left;
    // inside a delivery it returns at once.
    void waitForLeaving(ISession* session);
    // Under the session list lock only.
    ISession* sessionWithId(int pluginId);
    ISession* sessionNamed(const std::wstring& name);
    // Once a session has left the list: waits until no call request to it is
    // being delivered on another thread, so its holder may release it; inside
    // a delivery it returns at once.
    void waitForRequestsTo(ISession* session);
    // A session off the list: marked left, waited for, its calls removed.
    void sessionLeft(ISession* session);
    static std::wstring pluginNameOf(ISession* session);
    static int pluginIdOf(ISession* session);

    std::vector<ISession*> sessions_;
    OwnedMutex sessionsMutex_{LockRank::sessions, "the sessions mutex"};
    RankedMutex sessionListLock_{LockRank::sessionList, "the session list lock"};
    // Under the session list lock: one entry per call request being delivered.
    std::vector<ISession*> requestsInFlight_;
    RankedCondition requestDelivered_;
    // Under the session list lock: sessions replaced by registerSession
    // whose leaving is under way (each holds a reference meanwhile).
    std::vector<ISession*> leaving_;
    RankedCondition leavingEnded_;
    std::vector<std::shared_ptr<Plugin>> plugins_;
    RankedMutex pluginListMutex_{LockRank::pluginList, "the plug-in list mutex"};
    // Under the plug-in list mutex: a record's Init or Exit has ended.
    RankedCondition initEnded_;
    OwnedMutex pluginOpsMutex_{LockRank::pluginOps, "the plug-in operations mutex"};
    // Set when the session manager goes: no plug-in's Init starts after it.
    std::atomic<bool> closing_{false};
    // Under the plug-in list mutex: a library call runs with the plug-in
    // operations mutex let go (libraryCall); its end is signalled.
    bool libraryCallUnderWay_ = false;
    RankedCondition libraryCallEnded_;
    // Under the plug-in operations mutex: an exit sweep runs, whose Exits run
    // with that mutex let go; no other plug-in operation starts meanwhile.
    bool sweeping_ = false;
    // Set once shut-down has exited the plug-ins and the call manager.
    std::atomic<bool> shutDown_{false};
    // The owner's and one per operation or request under way.
    std::atomic<int> holds_{1};
    DeliveryList<ISessionManagerEvents> callEvents_;
    DeliveryList<ISessionManagerEventsExt> pluginEvents_;
    NoticeQueue pluginStates_;
    DeliveryList<ISessionManagerIntDevEvents> deviceEvents_;
    DeliveryList<ISessionManagerPluginActionEvents> pluginActionEvents_;
    std::atomic<bool> exiting_{false};
    // The call manager, null once shut-down has taken it away. Read only
    // through calls(): a copy keeps it from exiting while a service uses it,
    // also past shut-down, so what it calls in this object goes through the
    // link, which shut-down takes back first.
    std::shared_ptr<CallManager> callManager_;
    std::shared_ptr<CallManagerLink> link_;
    const std::shared_ptr<CallManagerExit> callManagerExit_ = std::make_shared<CallManagerExit>();
    mutable RankedMutex callManagerLock_{LockRank::callManagerPointer, "the call manager pointer's lock"};
    IDeviceManager* deviceManager_;
    INotificationManagerInt* notificationManager_;
    SharedLibrary* lyncModule_ = nullptr;
    std::vector<std::wstring> pluginPaths_;
    RankedMutex pluginPathsLock_{LockRank::pluginPaths, "the plug-in paths lock"};
};

} // namespace Korvane
