#include "OskellRuntimeSDK/OskellRuntimeSDK.h"
#include "OskellRuntimeSDK/RuntimeEntryTesting.h"

#include "CallManager/DeferredTeardowns.h"
#include "CallManager/NotificationManager.h"
#include "CallManager/SessionTypes.h"
#include "Configuration/ConfigurationManager.h"
#include "DeviceManager/DeviceBehave/DeviceBehave.h"
#include "DeviceManager/DeviceManager/DeviceManager.h"
#include "DeviceManager/DeviceManager/IDeviceManager.h"
#include "Foundation/FileReplace.h"
#include "Foundation/LockRank.h"
#include "Foundation/LogWriter.h"
#include "Foundation/UserDefaults.h"
#include "SessionManager/SessionManager.h"
#include "Settings/RuntimeClientMode.h"
#include "Settings/SoftwareLocks.h"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

using Korvane::ConfigurationManager;
using Korvane::SessionManager;

namespace {

constexpr const char* kInit = "int InitOskellRuntime()";
constexpr const char* kShutDown = "void ShutDownOskellRuntime()";

// Start-up and shut-down, one at a time. The getters never take it, so a
// callback that asks for a face while a shut-down waits for it answers
// instead of waiting.
std::mutex m_lifeMutex;
// Around the pointers below, held only to read or change them: never while
// a part is built or destroyed.
Korvane::RankedMutex m_initMutex{Korvane::LockRank::runtimeParts, "the runtime entry's parts lock"};
bool m_bInitDone = false;
IDeviceManager* pDM = nullptr;
NotificationManager* m_notMan = nullptr;
SessionManager::Owner m_SesMan;
ConfigurationManager* configMgr = nullptr;
std::atomic<bool> failConfigurationStep{false};

// The configuration manager as the client-mode reader sees it: a lock of its
// own, so that a reader on a device thread never waits for the start-up lock
// while shut-down waits for that thread.
std::shared_mutex clientModeLock;
ConfigurationManager* clientModeSource = nullptr;

void setClientModeSource(ConfigurationManager* manager)
{
    std::unique_lock<std::shared_mutex> guard(clientModeLock);
    clientModeSource = manager;
}

// Shut-downs asked for from inside a delivery.
DeferredTeardowns& deferredShutDowns()
{
    static DeferredTeardowns kept;
    return kept;
}

// What a start-up, complete or not, built.
struct Parts {
    ConfigurationManager* configuration = nullptr;
    SessionManager::Owner sessions;
    NotificationManager* relay = nullptr;
    IDeviceManager* devices = nullptr;

    // The reverse of start-up, each step only for what exists.
    void destroy()
    {
        setClientModeSource(nullptr);
        delete std::exchange(configuration, nullptr);
        const auto callManagerExit = sessions ? sessions->callManagerExit() : nullptr;
        sessions.reset();
        // A service still running in the call manager keeps it, and its use
        // of the relay and the device manager, past the session manager's end.
        if (callManagerExit && !callManagerExit->wait(SessionManager::kRequestWait)) {
            LogWriter_error("The call manager is still in use: its relay and device manager are left", kShutDown, "<>");
            relay = nullptr;
            devices = nullptr;
            return;
        }
        delete std::exchange(relay, nullptr);
        if (IDeviceManager* manager = std::exchange(devices, nullptr))
            manager->Release();
    }
};

// Caller holds m_initMutex.
void publishLocked(Parts& parts, bool done)
{
    configMgr = parts.configuration;
    m_SesMan = std::move(parts.sessions);
    m_notMan = parts.relay;
    pDM = parts.devices;
    m_bInitDone = done;
}

// Caller holds m_initMutex.
Parts takePartsLocked()
{
    Parts parts;
    parts.configuration = std::exchange(configMgr, nullptr);
    parts.sessions = std::move(m_SesMan);
    parts.relay = std::exchange(m_notMan, nullptr);
    parts.devices = std::exchange(pDM, nullptr);
    m_bInitDone = false;
    return parts;
}

void shutDownNow()
{
    std::lock_guard<std::mutex> life(m_lifeMutex);
    try {
        Parts parts;
        {
            std::lock_guard<Korvane::RankedMutex> guard(m_initMutex);
            parts = takePartsLocked();
        }
        parts.destroy();
    } catch (...) {
        LogWriter_error("Exception in Oskell Runtime shut-down", kShutDown, "<>");
    }
}

std::optional<int32_t> configuredClientMode()
{
    std::shared_lock<std::shared_mutex> guard(clientModeLock);
    if (!clientModeSource)
        return std::nullopt;
    return static_cast<int32_t>(clientModeSource->GetClientMode());
}

void logFailure(const char* function)
{
    try {
        throw;
    } catch (const std::exception& e) {
        LogWriter_error((std::string("Exception in Oskell Runtime initialization: ") + e.what()).c_str(), function, "<>");
    } catch (...) {
        LogWriter_error("Exception in Oskell Runtime initialization.", function, "<>");
    }
}

} // namespace

void Korvane::RuntimeEntryTesting::failNextConfigurationStep() { failConfigurationStep = true; }

extern "C" int InitOskellRuntime()
{
    // A shut-down asked for inside a delivery may still be under way: one
    // runtime at a time.
    deferredShutDowns().await();
    std::lock_guard<std::mutex> life(m_lifeMutex);
    Parts left;
    {
        std::lock_guard<Korvane::RankedMutex> guard(m_initMutex);
        if (m_bInitDone)
            return 0;
        left = takePartsLocked();
    }
    // Built apart and published at the end, also after a failed step, so the
    // next start-up or shut-down destroys what was built.
    Parts parts;
    bool done = false;
    try {
        // What a failed start-up left is torn down first, so that only one
        // session manager and call manager ever run.
        left.destroy();
        // Writers killed mid-write leave temporary files that may hold tokens;
        // a runtime that only reads a file would keep them. The configuration
        // manager clears its own files' as it loads them.
        if (const std::string store = Korvane::UserDefaults::filePath(); !store.empty())
            Korvane::removeStaleTemporaries(store);
        Korvane::SoftwareLocks::removeStaleTemporaryFiles();
        // A manager built here gets its behaviours before its notifiers
        // start, so a device already plugged in is never built without them.
        DeviceManager* setUp = nullptr;
        DeviceManager::setBeforeStart([&setUp](DeviceManager& manager) {
            SetupDeviceBehaviour(manager);
            setUp = &manager;
        });
        const int got = getDeviceManager(&parts.devices);
        DeviceManager::setBeforeStart({});
        if (got != 0 || !parts.devices) {
            LogWriter_error("Unable to get DeviceManager", kInit, "<>");
            parts.devices = nullptr;
        }
        if (auto* manager = dynamic_cast<DeviceManager*>(parts.devices); manager && manager != setUp)
            SetupDeviceBehaviour(*manager);
        parts.relay = new NotificationManager();
        parts.sessions = SessionManager::create(parts.devices, parts.relay);
        parts.configuration = new ConfigurationManager();
        Korvane::RuntimeClientMode::install(&configuredClientMode);
        setClientModeSource(parts.configuration);
        if (failConfigurationStep.exchange(false))
            throw std::runtime_error("configuration step failed on request");
        parts.configuration->LoadConfiguration();
        parts.configuration->Apply();
        done = true;
    } catch (...) {
        logFailure(kInit);
    }
    std::lock_guard<Korvane::RankedMutex> guard(m_initMutex);
    publishLocked(parts, done);
    return 0;
}

extern "C" void ShutDownOskellRuntime()
{
    if (!deferredShutDowns().deferInsideDelivery(shutDownNow))
        shutDownNow();
}

extern "C" int getSessionManager(ISessionManager** out)
{
    if (!out)
        return SM_RESULT_INVALID_ARGUMENT;
    std::lock_guard<Korvane::RankedMutex> guard(m_initMutex);
    *out = m_SesMan.get();
    return m_SesMan ? SM_RESULT_SUCCESS : SM_RESULT_NOT_INITIALIZED;
}

extern "C" int getSessionManagerInt(ISessionManagerInt** out)
{
    if (!out)
        return SM_RESULT_INVALID_ARGUMENT;
    std::lock_guard<Korvane::RankedMutex> guard(m_initMutex);
    if (!m_SesMan)
        return SM_RESULT_NOT_INITIALIZED;
    *out = m_SesMan.get();
    return SM_RESULT_SUCCESS;
}

extern "C" int getConfigManager(IConfigurationManager** out)
{
    if (!out)
        return -1;
    std::lock_guard<Korvane::RankedMutex> guard(m_initMutex);
    if (!configMgr)
        return -1;
    *out = configMgr;
    return 0;
}

extern "C" int getNotificationManager(INotificationManagerInt** out)
{
    if (out)
        *out = nullptr;
    return -1;
}

extern "C" int getUpdateCoordinator(void** out)
{
    if (out)
        *out = nullptr;
    return -1;
}
