#include "SessionManager/SessionManager.h"

#include "CallManager/Session.h"
#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/IDeviceManager.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/ScopeExit.h"
#include "Foundation/TimeSeam.h"

#include <algorithm>
#include <cwchar>

namespace Korvane {

namespace {

// States 5-8, 13-21 and 25-33 reach the call-event subscribers.
constexpr uint64_t kForwardedCallStates = 0x3FE3FE1E0ULL;
constexpr int32_t kCallStateLimit = 34;

void info(const std::string& message, const char* function) { LogWriter_info(message.c_str(), function, "<>"); }
void error(const std::string& message, const char* function) { LogWriter_error(message.c_str(), function, "<>"); }

// At most N - 2 characters (126, 254 or 62), then the terminator; the
// field's last element stays untouched.
template <size_t N>
void copyBounded(wchar_t (&field)[N], const wchar_t* text)
{
    static_assert(N >= 2);
    if (!text)
        return;
    const size_t length = wcsnlen(text, N - 2);
    std::wmemcpy(field, text, length);
    field[length] = L'\0';
}

SMResult subscribed(bool done) { return done ? SM_RESULT_SUCCESS : SM_RESULT_FAIL; }

// The process-wide device manager's answer, through the result map.
template <class F>
SMResult withDeviceManager(F query)
{
    IDeviceManager* manager = nullptr;
    const int result = getDeviceManager(&manager);
    if (result != 0)
        return DMtoSMResult(result);
    if (!manager)
        return SM_RESULT_FAIL;
    return DMtoSMResult(query(manager));
}

} // namespace

SMResult DMtoSMResult(int32_t result)
{
    static constexpr SMResult map[] = {SM_RESULT_SUCCESS, SM_RESULT_FAIL, SM_RESULT_INVALID_ARGUMENT,
                                       SM_RESULT_INVALID_ARGUMENT, SM_RESULT_NOT_FOUND, SM_RESULT_NOT_SUPPORTED,
                                       SM_RESULT_FAIL, SM_RESULT_FAIL, SM_RESULT_FAIL};
    return result >= 0 && result < static_cast<int32_t>(std::size(map)) ? map[result] : SM_RESULT_FAIL;
}

SMResult CMtoSMResult(int32_t result)
{
    static constexpr SMResult map[] = {SM_RESULT_SUCCESS, SM_RESULT_FAIL, SM_RESULT_INVALID_ARGUMENT, SM_RESULT_FAIL,
                                       SM_RESULT_FAIL, SM_RESULT_FAIL, SM_RESULT_FAIL};
    return result >= 0 && result < static_cast<int32_t>(std::size(map)) ? map[result] : SM_RESULT_FAIL;
}

CallRequestEventArgs makeCallRequestEventArgs(IContact* contact)
{
    CallRequestEventArgs args{};
    if (!contact)
        return args;
    copyBounded(args.name, contact->getName());
    copyBounded(args.friendlyName, contact->getFriendlyName());
    args.id = contact->getID();
    copyBounded(args.sipUri, contact->getSipUri());
    copyBounded(args.phone, contact->getPhone());
    copyBounded(args.workPhone, contact->getWorkPhone());
    copyBounded(args.mobilePhone, contact->getMobilePhone());
    copyBounded(args.homePhone, contact->getHomePhone());
    copyBounded(args.email, contact->getEmail());
    return args;
}

// What the call manager calls in the session manager. The call manager keeps
// the link, and may outlive the session manager (a service's copy): once
// shut-down has taken the link back no call through it begins, and taking
// back waits for the calls under way on other threads.
class SessionManager::CallManagerLink final : public ICallManagerCallback, public ISessionManagerDeviceNotices {
public:
    explicit CallManagerLink(SessionManager* target) : target_(target) {}

    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        through([&](SessionManager* manager) { manager->OnCallStateChanged(args); });
        return true;
    }
    void OnDeviceStateChanged(const DeviceStateEventArgs& args) override
    {
        through([&](SessionManager* manager) { manager->OnDeviceStateChanged(args); });
    }
    void onDeviceAdded(const wchar_t* path) override
    {
        through([&](SessionManager* manager) { manager->onDeviceAdded(path); });
    }
    void onDeviceRemoved(const wchar_t* path) override
    {
        through([&](SessionManager* manager) { manager->onDeviceRemoved(path); });
    }
    bool pluginRunning(int pluginId, bool& running)
    {
        bool known = false;
        through([&](SessionManager* manager) { known = manager->getActive(pluginId, running) == SM_RESULT_SUCCESS; });
        return known;
    }
    // Only taking a hold is waited for: shut-down bounds its own wait for
    // a request, and past it the hold keeps the object.
    int makeCall(int pluginId, IContact* contact)
    {
        SessionManager* held = nullptr;
        through([&](SessionManager* manager) {
            manager->holds_.fetch_add(1);
            held = manager;
        });
        if (!held)
            return SM_RESULT_FAIL;
        ScopeExit release([held] { letGo(held); });
        return static_cast<int>(held->MakeCall(pluginId, contact));
    }

    // Inside a delivery it does not wait: the call under way may be this
    // thread's own.
    void takeBack()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        target_ = nullptr;
        if (!DeliveryScope::inside())
            callEnded_.wait(lock, [this] { return calling_ == 0; });
    }

private:
    template <class F>
    void through(F call)
    {
        SessionManager* target;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            target = target_;
            if (!target)
                return;
            ++calling_;
        }
        ScopeExit ended([this] {
            std::lock_guard<std::mutex> guard(mutex_);
            --calling_;
            callEnded_.notify_all();
        });
        call(target);
    }

    std::mutex mutex_;
    std::condition_variable callEnded_;
    SessionManager* target_;
    int calling_ = 0;
};

SessionManager::SessionManager(IDeviceManager* deviceManager, INotificationManagerInt* notificationManager)
    : link_(std::make_shared<CallManagerLink>(this)), deviceManager_(deviceManager),
      notificationManager_(notificationManager)
{
    // The relay calls its subscribers under its own lock, and ours takes the
    // plug-in operations mutex then: (un)subscribe without holding that mutex.
    void_xcptnet([&] {
        static_cast<ISessionManagerInt*>(this)->SetLogLevel(OSKELL_LOG_LEVEL_VERBOSE);
        exiting_ = false;
        if (notificationManager_)
            notificationManager_->registerForNotificationEvents(this);
    });
    // The call manager starts with no lock of ours held: its start takes
    // its own locks and calls the device manager.
    void_xcptnet([&] { InitCallManager(deviceManager_, notificationManager_); });
}

SessionManager::Owner SessionManager::create(IDeviceManager* deviceManager,
                                             INotificationManagerInt* notificationManager)
{
    awaitTeardowns();
    return Owner(new SessionManager(deviceManager, notificationManager));
}

DeferredTeardowns& SessionManager::teardowns()
{
    static DeferredTeardowns kept;
    return kept;
}

void SessionManager::awaitTeardowns()
{
    teardowns().await();
}

void SessionManager::Shutdown::operator()(SessionManager* manager) const
{
    auto teardown = [manager] {
        manager->shutDown();
        letGo(manager);
    };
    if (!teardowns().deferInsideDelivery(teardown))
        teardown();
}

SessionManager::~SessionManager() = default;

void SessionManager::shutDown()
{
    void_xcptnet([&] {
        exiting_ = true;
        if (notificationManager_)
            notificationManager_->unregisterForNotificationEvents(this);
    });
    closing_ = true;
    void_xcptnet([&] { waitForInits(); });
    void_xcptnet([&] { waitForRequests(); });
    {
        lockPluginOps();
        ScopeExit ops([this] { letGoOfPluginOps(); });
        void_xcptnet([&] {
            exitPluginsLocked();
            exitLyncLocked();
        });
        // Before the mutex goes: a loader whose Init outlived the sweep sees
        // it when it takes the mutex again.
        shutDown_ = true;
    }
    // Like a plug-in's Exit, the call manager's stop runs with no plug-in
    // lock held: it takes deviceOpsLock and waits for its threads, and taking
    // the link back waits for a notice under way, whose subscriber may ask
    // for that lock.
    void_xcptnet([&] { ExitCallManager(); });
}

void SessionManager::InitCallManager(IDeviceManager* deviceManager, INotificationManagerInt* notificationManager)
{
    funclog scope("void SessionManager::InitCallManager(IDeviceManager *, INotificationManagerInt *)");
    auto* manager = new CallManager(deviceManager, this, notificationManager);
    // The two functions keep the link for as long as the call manager lives.
    const std::shared_ptr<CallManagerLink> link = link_;
    manager->setSessionDeviceNotices(link.get());
    manager->setSessionMakeCall([link](int pluginId, IContact* contact) { return link->makeCall(pluginId, contact); });
    manager->setPluginRunning([link](int pluginId, bool& running) { return link->pluginRunning(pluginId, running); });
    // The last copy to go exits it (Exit frees it): shut-down's, or that of a
    // service still using it then. That service may be inside a delivery (a
    // session leaving from inside a call-state notice, under the main lock):
    // Exit waits for the call manager's threads, so it runs once that
    // delivery has returned.
    std::shared_ptr<CallManager> shared(manager, [exit = callManagerExit_](CallManager* exiting) {
        auto stop = [exit, exiting] {
            void_xcptnet([&] { exiting->Exit(); });
            exit->ended();
        };
        if (!teardowns().deferInsideDelivery(stop))
            stop();
    });
    {
        std::lock_guard<RankedMutex> guard(callManagerLock_);
        callManager_ = shared;
    }
    manager->Init(this);
    manager->registerCallback(link.get());
}

void SessionManager::ExitCallManager()
{
    funclog scope("void SessionManager::ExitCallManager()");
    std::shared_ptr<CallManager> manager;
    {
        std::lock_guard<RankedMutex> guard(callManagerLock_);
        manager = std::move(callManager_);
    }
    if (!manager) {
        error("SesssionManager::ExitCallManager, Unable to get Call manager", "void SessionManager::ExitCallManager()");
        return;
    }
    manager->unregisterCallback(link_.get());
    // A service's copy may keep the call manager running: from now on nothing
    // it does reaches this object.
    link_->takeBack();
}

bool SessionManager::CallManagerExit::wait(std::chrono::steady_clock::duration limit)
{
    LockCheck::waiting("the call manager's exit");
    std::unique_lock<std::mutex> lock(mutex_);
    return TimeSeam::waitFor(ended_, lock, limit, [this] { return done_; });
}

void SessionManager::CallManagerExit::ended()
{
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    ended_.notify_all();
}

void SessionManager::refusal(const char* operation)
{
    error(std::string("SessionManager::") + operation + " refused: called back from inside a plug-in or subscriber",
          operation);
}

void SessionManager::goneRefusal(const char* operation)
{
    error(std::string("SessionManager::") + operation + " refused: the session manager is going", operation);
}

void SessionManager::sweepRefusal(const char* operation)
{
    error(std::string("SessionManager::") + operation + " refused: the plug-ins are being exited", operation);
}

bool SessionManager::reentered(const OwnedMutex& mutex, const char* operation)
{
    if (!mutex.heldByCurrentThread())
        return false;
    refusal(operation);
    return true;
}

std::wstring SessionManager::pluginNameOf(ISession* session)
{
    wchar_t buffer[kPluginNameBuffer] = {};
    if (session->getPluginName(buffer, kPluginNameBuffer) != SM_RESULT_SUCCESS)
        return std::wstring();
    return std::wstring(buffer, wcsnlen(buffer, kPluginNameBuffer));
}

int SessionManager::pluginIdOf(ISession* session)
{
    int id = 0;
    return session->getPluginId(&id) == SM_RESULT_SUCCESS ? id : 0;
}

ISession* SessionManager::sessionWithId(int pluginId)
{
    for (ISession* session : sessions_)
        if (pluginIdOf(session) == pluginId)
            return session;
    return nullptr;
}

ISession* SessionManager::sessionNamed(const std::wstring& name)
{
    for (ISession* session : sessions_)
        if (sameIgnoringCase(pluginNameOf(session), name))
            return session;
    return nullptr;
}

void SessionManager::removeSessionLocked(std::vector<ISession*>::iterator at)
{
    std::lock_guard<RankedMutex> list(sessionListLock_);
    sessions_.erase(at);
}

void SessionManager::waitForRequestsTo(ISession* session)
{
    // Inside a delivery the request under way may be this thread's own, or
    // one that waits for a lock this thread holds.
    if (DeliveryScope::inside())
        return;
    std::unique_lock<RankedMutex> list(sessionListLock_);
    requestDelivered_.wait(list, [&] {
        return std::find(requestsInFlight_.begin(), requestsInFlight_.end(), session) == requestsInFlight_.end();
    });
}

void SessionManager::waitForLeaving(ISession* session)
{
    // Inside a delivery the leaving may wait for the main lock this thread holds.
    if (DeliveryScope::inside())
        return;
    std::unique_lock<RankedMutex> list(sessionListLock_);
    leavingEnded_.wait(list, [&] { return std::find(leaving_.begin(), leaving_.end(), session) == leaving_.end(); });
}

void SessionManager::waitForRequests()
{
    const char* function = "void SessionManager::waitForRequests()";
    std::unique_lock<RankedMutex> list(sessionListLock_);
    if (requestsInFlight_.empty())
        return;
    info("Waiting for call requests under way", function);
    // Past the wait the request keeps this object alive (MakeCall holds it).
    if (!TimeSeam::waitFor(requestDelivered_, list, kRequestWait, [&] { return requestsInFlight_.empty(); }))
        error("Call requests still under way, not waited for", function);
}

void SessionManager::sessionLeft(ISession* session)
{
    static_cast<Session*>(session)->markLeft();
    waitForRequestsTo(session);
    // The call manager's main lock is taken by callers of MakeCall: tell it
    // without the sessions mutex held.
    if (const std::shared_ptr<CallManager> manager = calls())
        manager->sessionRemoved(session);
    else
        error("SesssionManager::unregisterSession, Call manager is nullptr", __PRETTY_FUNCTION__);
}

std::vector<ISession*> SessionManager::sessionsCopy()
{
    std::lock_guard<RankedMutex> list(sessionListLock_);
    return sessions_;
}

SMResult SessionManager::registerSession(const wchar_t* name, ISession** session)
{
    FUNCLOG;
    if (!name || !session)
        return SM_RESULT_INVALID_ARGUMENT;
    return static_cast<ISessionManagerInt*>(this)->registerSession(name, PluginId::generateId(), session);
}

SMResult SessionManager::registerSession(const wchar_t* name, int pluginId, ISession** session)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        if (!name || !session)
            return SM_RESULT_INVALID_ARGUMENT;
        if (reentered(sessionsMutex_, "registerSession"))
            return SM_RESULT_FAIL;
        if (shutDown_) {
            goneRefusal("registerSession");
            return SM_RESULT_FAIL;
        }
        Hold hold(this);
        Session* replaced = nullptr;
        {
            // The same-named session leaves and the new one joins under one hold.
            std::lock_guard<OwnedMutex> guard(sessionsMutex_);
            auto* created = new Session(name, pluginId, calls().get());
            {
                std::lock_guard<RankedMutex> list(sessionListLock_);
                sessions_.reserve(sessions_.size() + 1);
                leaving_.reserve(leaving_.size() + 1);
                replaced = static_cast<Session*>(sessionNamed(name));
                if (replaced) {
                    sessions_.erase(std::find(sessions_.begin(), sessions_.end(), replaced));
                    // Its owner may unregister and release it meanwhile: it
                    // leaves holding a reference, and unregistering it waits.
                    replaced->retain();
                    leaving_.push_back(replaced);
                }
                sessions_.push_back(created);
            }
            *session = created;
            info(created->toString(), __PRETTY_FUNCTION__);
        }
        if (replaced) {
            ScopeExit left([&] {
                {
                    std::lock_guard<RankedMutex> list(sessionListLock_);
                    leaving_.erase(std::find(leaving_.begin(), leaving_.end(), replaced));
                    leavingEnded_.notify_all();
                }
                replaced->Release();
            });
            sessionLeft(replaced);
        }
        return SM_RESULT_SUCCESS;
    });
}

SMResult SessionManager::unregisterSession(ISession* session)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        if (reentered(sessionsMutex_, "unregisterSession"))
            return SM_RESULT_FAIL;
        if (!session)
            return SM_RESULT_NOT_FOUND;
        Hold hold(this);
        bool listed;
        {
            std::lock_guard<OwnedMutex> guard(sessionsMutex_);
            auto at = std::find(sessions_.begin(), sessions_.end(), session);
            listed = at != sessions_.end();
            if (listed)
                removeSessionLocked(at);
        }
        if (!listed) {
            // A session replaced under its name may still be leaving.
            waitForLeaving(session);
            return SM_RESULT_NOT_FOUND;
        }
        sessionLeft(session);
        return SM_RESULT_SUCCESS;
    });
}

SMResult SessionManager::getActive(int pluginId, bool& active)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        {
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            if (auto record = GetPlugin(pluginId)) {
                active = record->properties.activeAfterInit;
                return SM_RESULT_SUCCESS;
            }
        }
        std::lock_guard<RankedMutex> list(sessionListLock_);
        if (!sessionWithId(pluginId))
            return SM_RESULT_FAIL;
        active = true;
        return SM_RESULT_SUCCESS;
    });
}

SMResult SessionManager::setOption(eSessionMgrOption option, int value)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        if (option == SM_OPTION_SUPPRESS_DIALTONE) {
            const std::shared_ptr<CallManager> manager = calls();
            if (!manager)
                return SM_RESULT_FAIL;
            info("SessionManager::setOption, Suppressing dialtone : " + std::to_string(value), __PRETTY_FUNCTION__);
            manager->setOption(SM_OPTION_SUPPRESS_DIALTONE, value);
            return SM_RESULT_SUCCESS;
        }
        if (option == SM_OPTION_START_PLUGINS && value == 1) {
            // The result is the interface module's; the plug-ins' reaches only the log.
            return underPluginOps("setOption", SM_RESULT_FAIL, [&] {
                loadPluginsLocked();
                return loadLyncLocked();
            });
        }
        return SM_RESULT_NOT_SUPPORTED;
    });
}

SMResult SessionManager::getOption(eSessionMgrOption, int*, short, short*) { return SM_RESULT_NOT_SUPPORTED; }

SMResult SessionManager::registerCallback(ISessionManagerEvents* subscriber)
{
    return subscribed(callEvents_.add(subscriber));
}

SMResult SessionManager::unregisterCallback(ISessionManagerEvents* subscriber)
{
    return subscribed(callEvents_.remove(subscriber));
}

SMResult SessionManager::getUserPreference(IUserPreference** out)
{
    FUNCLOG;
    return fromCallManager(out, "SessionManager::getUserPreference, Unable to get Call manager",
                           [](CallManager* manager) { return manager->getUserPreference(); });
}

SMResult SessionManager::getCallManagerState(ICallManagerState** out)
{
    FUNCLOG;
    return fromCallManager(out, "SessionManager::getCallManagerState, Unable to get Call manager",
                           [](CallManager* manager) { return manager->getState(); });
}

SMResult SessionManager::getActiveDevice(IDevice** out)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        if (!out)
            return SM_RESULT_INVALID_ARGUMENT;
        const std::shared_ptr<CallManager> manager = calls();
        if (!manager)
            return SM_RESULT_FAIL;
        *out = new ActiveDeviceProxy(manager.get());
        return SM_RESULT_SUCCESS;
    });
}

SMResult SessionManager::getDeviceForPath(const wchar_t* path, IDevice** out)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        if (!out)
            return SM_RESULT_INVALID_ARGUMENT;
        const std::shared_ptr<CallManager> manager = calls();
        if (!manager)
            return SM_RESULT_FAIL;
        return manager->getDevice(path, out) ? SM_RESULT_SUCCESS : SM_RESULT_FAIL;
    });
}

SMResult SessionManager::regCbPluginEvents(ISessionManagerEventsExt* subscriber)
{
    return subscribed(pluginEvents_.add(subscriber));
}

SMResult SessionManager::unregCbPluginEvents(ISessionManagerEventsExt* subscriber)
{
    return subscribed(pluginEvents_.remove(subscriber));
}

SMResult SessionManager::regPluginActionEvents(ISessionManagerPluginActionEvents* subscriber)
{
    return subscribed(pluginActionEvents_.add(subscriber));
}

SMResult SessionManager::unregPluginActionEvents(ISessionManagerPluginActionEvents* subscriber)
{
    return subscribed(pluginActionEvents_.remove(subscriber));
}

SMResult SessionManager::regCbDevEvents(ISessionManagerIntDevEvents* subscriber)
{
    return subscribed(deviceEvents_.add(subscriber));
}

SMResult SessionManager::unregCbDevEvents(ISessionManagerIntDevEvents* subscriber)
{
    return subscribed(deviceEvents_.remove(subscriber));
}

SMResult SessionManager::firePluginAction(const PluginActionArgs& args)
{
    Hold hold(this);
    pluginActionEvents_.fire(&ISessionManagerPluginActionEvents::onPluginAction, args);
    return SM_RESULT_SUCCESS;
}

SMResult SessionManager::MakeCall(int pluginId, IContact* contact)
{
    FUNCLOG;
    // Shut-down waits a while for the request; past that this keeps alive
    // what the request returns into.
    Hold hold(this);
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        if (!contact)
            return SM_RESULT_INVALID_ARGUMENT;
        const CallRequestEventArgs args = makeCallRequestEventArgs(contact);
        // The request is delivered with no lock held, so the plug-in may place
        // the call, or register or unregister, from inside OnCallRequest. The
        // record and the reference are taken under the list lock, so the
        // session can neither be waited out nor freed before the delivery.
        Session* session;
        {
            std::lock_guard<RankedMutex> list(sessionListLock_);
            // Tested under the list lock, which shut-down's wait takes after
            // setting it: a request either is waited for or never starts.
            if (closing_) {
                goneRefusal("MakeCall");
                return SM_RESULT_FAIL;
            }
            session = static_cast<Session*>(sessionWithId(pluginId));
            if (!session)
                return SM_RESULT_NOT_FOUND;
            requestsInFlight_.reserve(requestsInFlight_.size() + 1);
            session->retain();
            requestsInFlight_.push_back(session);
        }
        ScopeExit delivered([&] {
            {
                std::lock_guard<RankedMutex> list(sessionListLock_);
                requestsInFlight_.erase(std::find(requestsInFlight_.begin(), requestsInFlight_.end(), session));
                requestDelivered_.notify_all();
            }
            session->Release();
        });
        session->fireCallRequest(args);
        return SM_RESULT_SUCCESS;
    });
}

SMResult SessionManager::getDevices(IDeviceGroup** out)
{
    return withDeviceManager([&](IDeviceManager* manager) { return manager->getDevices(out); });
}

SMResult SessionManager::getDevice(const wchar_t* path, IDevice** out)
{
    return withDeviceManager([&](IDeviceManager* manager) { return manager->getDevice(path, out); });
}

SMResult SessionManager::getHIDDevices(unsigned short usagePage, IDeviceGroup** out)
{
    return withDeviceManager([&](IDeviceManager* manager) { return manager->getHIDDevices(usagePage, out); });
}

SMResult SessionManager::SetLogLevel(OskellLogLevel level)
{
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        return ::SetLogLevel(level) ? SM_RESULT_SUCCESS : SM_RESULT_FAIL;
    });
}

SMResult SessionManager::SetCallControl(bool enable)
{
    FUNCLOG;
    // A shut-down asked for inside its notices runs once they have returned.
    Hold hold(this);
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        if (!calls()) {
            goneRefusal("SetCallControl");
            return SM_RESULT_FAIL;
        }
        if (!enable) {
            info("Disabling call control", __PRETTY_FUNCTION__);
            if (refusedInsidePlugin("SetCallControl"))
                return SM_RESULT_FAIL;
            if (IsPluginInCall(std::wstring())) {
                info("Disabling call control failed because we have plugin inCall", __PRETTY_FUNCTION__);
                return SM_RESULT_FAIL;
            }
            for (const auto& record : pluginsCopy()) {
                if (static_cast<ISessionManagerInt*>(this)->UnloadPlugin(record->properties.id) != SM_RESULT_SUCCESS) {
                    std::wstring name(record->properties.name, wcsnlen(record->properties.name, 64));
                    error("Unloading plugin " + Converter::ConvertToString(name) +
                              "  during disabling call control failed. Continuing... ",
                          __PRETTY_FUNCTION__);
                }
            }
        }
        // Shut-down may have taken it while the plug-ins were unloaded.
        const std::shared_ptr<CallManager> manager = calls();
        if (!manager) {
            goneRefusal("SetCallControl");
            return SM_RESULT_FAIL;
        }
        CMResult result = manager->setCallControl(enable);
        if (result == CM_RESULT_SUCCESS) {
            pluginEvents_.fire(&ISessionManagerEventsExt::onCallControlChanged, enable);
        }
        return CMtoSMResult(result);
    });
}

SMResult SessionManager::SetActiveDevice(int productId)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        IDeviceManager* manager = nullptr;
        if (getDeviceManager(&manager) != 0 || !manager)
            return SM_RESULT_FAIL;
        IDevice* device = nullptr;
        if (manager->getDevice(static_cast<eVendorID>(KORVANE_VID), static_cast<eProductID>(productId), &device) != DM_RESULT_SUCCESS || !device)
            return SM_RESULT_FAIL;
        const std::wstring path = OwnedDeviceDecorator(device).getDevicePath();
        return static_cast<ISessionManagerInt*>(this)->SetActiveDevice(path);
    });
}

SMResult SessionManager::SetActiveDevice(const std::wstring& devicePath)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        const std::shared_ptr<CallManager> manager = calls();
        if (!manager) {
            error("SessionManager::SetActiveDevice, Unable to get Call manager", __PRETTY_FUNCTION__);
            return SM_RESULT_FAIL;
        }
        info("SessionManager::SetActiveDevice, Changing active device to: " + Converter::ConvertToString(devicePath),
             __PRETTY_FUNCTION__);
        return CMtoSMResult(manager->setActiveDevice(devicePath.c_str()));
    });
}

LogWriterCallback SessionManager::GetLoggerProxy() { return &LogWriter_Proxy; }

int SessionManager::AddProcWatch(const wchar_t* processName, ProcWatchCallback callback)
{
    return ProcWatch_Add(processName, callback);
}

int SessionManager::RemoveProcWatch(const wchar_t* processName, ProcWatchCallback callback)
{
    return ProcWatch_Remove(processName, callback);
}

bool SessionManager::OnCallStateChanged(const CallStateEventArgs& args)
{
    const int32_t state = args.callState;
    if (state < 0 || state >= kCallStateLimit || !((kForwardedCallStates >> state) & 1U))
        return true;
    const CallStateEventArgs copy = args;
    callEvents_.fire(&ISessionManagerEvents::OnCallStateChanged, copy);
    return true;
}

void SessionManager::OnDeviceStateChanged(const DeviceStateEventArgs& args)
{
    FUNCLOG;
    void_xcptnet([&] {
        callEvents_.fire(&ISessionManagerEvents::OnDeviceStateChanged, args);
    });
}

void SessionManager::onFirmwareUpdateStarting()
{
    FUNCLOG;
    void_xcptnet([&] {
        if (refusedInsidePlugin("onFirmwareUpdateStarting"))
            return;
        waitForInits();
        underPluginOps("onFirmwareUpdateStarting", false, [&] {
            exiting_ = true;
            exitPluginsLocked();
            exiting_ = false;
            return true;
        });
    });
}

void SessionManager::onFirmwareUpdateEnded()
{
    FUNCLOG;
    void_xcptnet([&] { LoadPlugins(); });
}

void SessionManager::onDeviceAdded(const wchar_t* devicePath)
{
    deviceEvents_.fire(&ISessionManagerIntDevEvents::onDeviceAdded, devicePath);
}

void SessionManager::onDeviceRemoved(const wchar_t* devicePath)
{
    deviceEvents_.fire(&ISessionManagerIntDevEvents::onDeviceRemoved, devicePath);
}

} // namespace Korvane
