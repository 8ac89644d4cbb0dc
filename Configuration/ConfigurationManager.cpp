/*
 * Keeps the user configuration in memory, changes it on request and pushes it to the logger, the
 * session manager and the registered listeners. A preference or plug-in change is refused while
 * calls are active unless forced; otherwise it edits user_ under mutex_, marks the members to
 * save, saves, logs and takes a copy, then applies the settings and tells the listeners after the
 * lock is released. Activate has to supply the session manager before Init can subscribe to
 * plug-in events, which come back through onPluginStateChanged. mutex_ is not recursive: methods
 * that lock it must be called without it, while helpers such as UpdatePlugins and LogConfiguration
 * rely on the caller's lock.
 */
#include "Configuration/ConfigurationManager.h"

#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/OskellUtils.h"
#include "SessionManager/LogLevel.h"

#include <cstdio>
#include <sstream>

namespace Korvane {

namespace {

// A preference id as carried by AnyUserPref, not a plug-in id; it has to stay equal to the
// defaultSoftPhone case in SetUserPreferences, or CheckDefaultSPId would check the wrong change.
constexpr int kDefaultSoftphoneId = 6;
// These two are plug-in ids, used by CorrectDefaultSP to store one in place of the other.
constexpr int kLync2013 = 2800;
constexpr int kOfficeCommunicator = 2100;

void warn(const std::string& message, const char* function) { LogWriter_warn(message.c_str(), function, "<>"); }
void info(const std::string& message, const char* function) { LogWriter_info(message.c_str(), function, "<>"); }
void debug(const std::string& message, const char* function) { LogWriter_debug(message.c_str(), function, "<>"); }
void error(const std::string& message, const char* function) { LogWriter_error(message.c_str(), function, "<>"); }

const char* boolText(bool value) { return value ? "true" : "false"; }

std::wstring widened(const std::string& text) { return Converter::ConvertToWString(text); }

// Compares the stored type without converting, so an int does not pass for a long long, and an
// empty boost::any matches none of the preference types. Callers test this first because
// boost::any_cast by value throws on a mismatch.
template <class T>
bool holdsExactly(const boost::any& value)
{
    return value.type() == typeid(T);
}

} // namespace

// Asks the session manager for its call state and counts the calls in it. A failure at either step
// gives 0, which callers cannot tell from having no calls, so without a session manager changes
// are not held back.
unsigned int SessionManagerDecorator::NumOfActiveCalls() const
{
    if (!sessionManager_ || !sessionManagerInt_)
        return 0;
    ICallManagerState* state = nullptr;
    if (sessionManager_->getCallManagerState(&state) != SM_RESULT_SUCCESS || !state)
        return 0;
    unsigned int count = 0;
    ICallInfoGroup* calls = nullptr;
    // The count is read before Release, while the state that supplied the group is still held.
    if (state->getCalls(&calls) && calls)
        count = calls->numCalls();
    state->Release();
    return count;
}

// The first change with id 6 that holds an int decides. An id 6 change of another type is passed
// over here and later rejected by setUserPref, so {6, "2200"} as a string does not make the batch
// fail.
bool CheckDefaultSPId(const std::vector<AnyUserPref>& changes)
{
    for (const AnyUserPref& change : changes)
        if (change.id == kDefaultSoftphoneId && holdsExactly<int>(change.value))
            return OskellUtils::isPluginSupported(boost::any_cast<int>(change.value));
    return true;
}

// Checks the type before touching the preference, so a malformed change leaves both value and lock
// as they were. The result tells the caller whether to mark the member for saving.
template <class T>
bool setUserPref(SingleUserPref<T>& preference, const AnyUserPref& change)
{
    if (!holdsExactly<T>(change.value)) {
        warn("Malformed user pref request, id: " + std::to_string(change.id), "setUserPref");
        return false;
    }
    preference.value = boost::any_cast<T>(change.value);
    preference.locked = change.locked;
    return true;
}

// The template body lives in this source file, so other files can link only to the types
// instantiated here. A preference of a new type used elsewhere needs its own line.
template bool setUserPref<bool>(SingleUserPref<bool>&, const AnyUserPref&);
template bool setUserPref<int>(SingleUserPref<int>&, const AnyUserPref&);
template bool setUserPref<long long>(SingleUserPref<long long>&, const AnyUserPref&);
template bool setUserPref<std::string>(SingleUserPref<std::string>&, const AnyUserPref&);

// An empty path is only logged; construction goes on and the object can still be used in memory.
ConfigurationManager::ConfigurationManager() : defaultPath_(GetDefaultCfgPath()), userPath_(GetUserCfgPath())
{
    if (defaultPath_.empty())
        warn("Could not retrieve default config file path", "ConfigurationManager");
    if (userPath_.empty())
        warn("Could not retrieve user config file path", "ConfigurationManager");
}

// Unregisters a subscription that is still open, so the session manager is not left holding a
// pointer to a destroyed object. This calls into the borrowed session manager, which therefore has
// to be alive at this point.
ConfigurationManager::~ConfigurationManager()
{
    if (subscribed_)
        Exit();
}

// Only stores the pointers, without taking the mutex or subscribing. Call it before Init, which
// otherwise returns without registering for events.
void ConfigurationManager::Activate(ISessionManager* sessionManager, ISessionManagerInt* sessionManagerInt)
{
    sessionManager_ = sessionManager;
    sessionManagerInt_ = sessionManagerInt;
}

void ConfigurationManager::Init()
{
    if (!sessionManagerInt_)
        return;
    sessionManagerInt_->regCbPluginEvents(this);
    subscribed_ = true;
}

// Unregisters from the current sessionManagerInt_, so when the pointer is to be replaced, call
// this before Activate to reach the object that Init registered with.
void ConfigurationManager::Exit()
{
    if (!sessionManagerInt_)
        return;
    sessionManagerInt_->unregCbPluginEvents(this);
    subscribed_ = false;
}

// Builds the helper anew on each call, so it uses whatever pointers Activate set last. The setters
// call it before locking, which keeps this query outside the mutex.
unsigned int ConfigurationManager::activeCalls() const
{
    return SessionManagerDecorator(sessionManager_, sessionManagerInt_).NumOfActiveCalls();
}

// Refreshes the plug-in metadata first, since ApplyPluginsConfig loads by the pluginId that this
// may update. The lock is dropped in between because ApplyConfiguration takes it itself and would
// deadlock.
void ConfigurationManager::Apply()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        GetPluginsMetadata();
    }
    ApplyConfiguration();
    std::lock_guard<std::mutex> guard(mutex_);
    LogConfiguration();
}

// Works from copies taken under one lock, so preferences and plug-ins belong to the same moment
// although the session manager is called without the lock. With call control off, the plug-ins are
// left alone.
bool ConfigurationManager::ApplyConfiguration()
{
    info("Applying configuration", "ApplyConfiguration");
    UserPreferenceConfig preferences;
    std::map<int, PluginInfo> plugins;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        preferences = user_.userPreferences;
        plugins = user_.plugins;
    }
    bool result = ApplyUserPrefsConfig(preferences);
    // The plug-in call stands on the left of && so that it runs even when applying the preferences
    // failed; the other way round, a false result would skip it.
    if (preferences.callControl.value)
        result = ApplyPluginsConfig(plugins) && result;
    return result;
}

// Sets the log level first, so that takes effect even when there is no session manager and the
// method returns false. After that the result depends on getting the preference object and on
// SetCallControl; pollDelay and disableManualUpdate are not passed on here.
bool ConfigurationManager::ApplyUserPrefsConfig(const UserPreferenceConfig& p)
{
    const char* function = "ApplyUserPrefsConfig";
    ::SetLogLevel(GetOskellLogLevel(p.logLevel.value));
    if (!sessionManager_ || !sessionManagerInt_)
        return false;
    IUserPreference* preference = nullptr;
    if (sessionManager_->getUserPreference(&preference) != SM_RESULT_SUCCESS || !preference) {
        error("Could not retrieve user preferences instance", function);
        return false;
    }
    debug("Updating user preferences", function);
    preference->setAutoPresence(p.autoPresence.value);
    preference->setKeepLinkUp(p.keepLinkUp.value);
    preference->setRingPCAndHS(p.ringPCAndHeadset.value);
    preference->setDefaultSoftphone(p.defaultSoftPhone.value);
    // The widened string is a temporary that lives until the end of the statement, so its pointer
    // is valid for the call but must not be kept in a local variable.
    preference->setDoffAction(widened(p.doffAction.value).c_str());
    preference->setDonAction(widened(p.donAction.value).c_str());
    preference->setEscalateToVoiceSoftPhone(p.etvSoftphone.value);
    preference->setMediaPlayerActionCallEnded(widened(p.callEnded.value).c_str());
    preference->setMediaPlayerActionIncomingCall(widened(p.incomingCall.value).c_str());
    preference->setSmartLock(p.smartLock.value);
    if (sessionManagerInt_->SetCallControl(p.callControl.value) != SM_RESULT_SUCCESS) {
        debug("Updating call control failed", function);
        return false;
    }
    return true;
}

// Loads the enabled plug-ins and unloads the rest. Must be called without the mutex, which it
// takes to read callControl from user_, as the map passed in does not carry that setting.
bool ConfigurationManager::ApplyPluginsConfig(const std::map<int, PluginInfo>& plugins)
{
    const char* function = "ApplyPluginsConfig";
    if (!sessionManagerInt_)
        return false;
    bool callControl;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        callControl = user_.userPreferences.callControl.value;
    }
    // Counts as success: with call control off there is nothing to load, so SetPluginConfig still
    // stores the change and returns true.
    if (!callControl) {
        info("Call control is disabled; enabled plugins will not be loaded", function);
        return true;
    }
    debug("Updating plugins", function);
    bool result = true;
    for (const auto& [id, plugin] : plugins) {
        const SMResult r =
            plugin.enabled ? sessionManagerInt_->LoadPlugin(plugin.pluginId) : sessionManagerInt_->UnloadPlugin(plugin.pluginId);
        // A plug-in the session manager does not know is not an error. Other failures are
        // remembered but do not stop the loop: with results success, not found and failure, all
        // three plug-ins are tried and the method returns false.
        if (r != SM_RESULT_SUCCESS && r != SM_RESULT_NOT_FOUND)
            result = false;
    }
    return result;
}

// Returns a copy, made before the guard is released, so the caller can read it without a lock. The
// getters below work the same way and must not be called by code that already holds the mutex.
ClientMode ConfigurationManager::GetClientMode()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return user_.clientMode;
}

ServerInfo ConfigurationManager::GetServerInfo()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return user_.serverInfo;
}

GeneralPreferences ConfigurationManager::GetGeneralPreferences()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return user_.generalPreferences;
}

UserPreferenceConfig ConfigurationManager::GetUserPreferences()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return user_.userPreferences;
}

std::map<int, PluginInfo> ConfigurationManager::GetPluginConfig()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return user_.plugins;
}

LDAPInfo ConfigurationManager::GetLDAPInfo()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return user_.ldapInfo;
}

bool ConfigurationManager::GetCallControl()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return user_.userPreferences.callControl.value;
}

// Only the fields taken from auth are replaced; the current tenant is set from the tenantId
// already in the record. Nothing is applied to the session manager and the listeners are not told.
void ConfigurationManager::SetAuthInfo(const AuthInfo& auth)
{
    std::lock_guard<std::mutex> guard(mutex_);
    ServerInfo& server = user_.serverInfo;
    server.authToken = auth.authToken;
    server.refreshToken = auth.refreshToken;
    server.endUserEndpoint = auth.endUserEndpoint;
    server.loggingEndpoint = auth.loggingEndpoint;
    server.apiEndpoint = auth.apiEndpoint;
    server.currentTenantId = server.tenantId;
    touch(userTouched_, {"authToken", "refreshToken", "endUserEndpoint", "loggingEndpoint", "apiEndpoint", "tenantId"});
    PersistUserConfiguration();
    LogConfiguration();
}

// Neither blocked by active calls nor followed by ApplyConfiguration, since these settings are not
// among those pushed to the session manager. All five members are marked, changed or not, so the
// save writes each of them.
bool ConfigurationManager::SetGeneralPreferences(const GeneralPreferences& preferences)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        user_.generalPreferences = preferences;
        touch(userTouched_, {"eventsFilter", "metricsFilter", "metricsLocked", "metricsInterval", "primaryDevice"});
        PersistUserConfiguration();
        LogConfiguration();
    }
    listeners_.fire(&IConfigurationChangedListener::onGeneralPreferencesChanged, preferences);
    return true;
}

// Force skips only the active-call check; an unsupported default softphone is refused either way,
// before anything changes. Once the record is changed, false means that applying failed: the new
// values stay in memory and the listeners are still told.
bool ConfigurationManager::SetUserPreferences(const UserPreferenceConfig& preferences, bool force)
{
    if (!force && activeCalls() != 0)
        return false;
    if (!OskellUtils::isPluginSupported(preferences.defaultSoftPhone.value))
        return false;
    UserPreferenceConfig copy;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        user_.userPreferences = preferences;
        // Without a value the set means that a save writes every member, so there is nothing to
        // mark. The keys come from a vector, which touch, taking an initializer list, cannot
        // accept.
        if (userTouched_)
            for (const std::string& key : PreferenceKeys())
                userTouched_->insert(PreferenceMember(key));
        PersistUserConfiguration();
        LogConfiguration();
        copy = user_.userPreferences;
    }
    const bool result = ApplyConfiguration();
    listeners_.fire(&IConfigurationChangedListener::onUserPreferencesChanged, copy);
    return result;
}

// Active calls or an unsupported softphone refuse the whole batch, but a change of the wrong type
// is dropped on its own. For example, {4, false} together with {1, "yes"} turns call control off,
// logs a warning for id 1 and leaves autoPresence alone. If an id occurs twice, the later valid
// change wins.
bool ConfigurationManager::SetUserPreferences(const std::vector<AnyUserPref>& changes)
{
    if (activeCalls() != 0 || !CheckDefaultSPId(changes))
        return false;
    UserPreferenceConfig copy;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        UserPreferenceConfig& p = user_.userPreferences;
        for (const AnyUserPref& change : changes) {
            // The preference passed in fixes the type that setUserPref expects, so one lambda
            // serves all the cases. A member is marked for saving only if its change was accepted.
            auto set = [&](auto& preference, const char* key) {
                if (setUserPref(preference, change))
                    touch(userTouched_, {PreferenceMember(key)});
            };
            switch (change.id) {
            case 1: set(p.autoPresence, "autoPresence"); break;
            case 2: set(p.ringPCAndHeadset, "ringPCAndHeadset"); break;
            case 3: set(p.keepLinkUp, "keepLinkUp"); break;
            case 4: set(p.callControl, "callControl"); break;
            case 5: set(p.disableManualUpdate, "disableManualUpdate"); break;
            case 6: set(p.defaultSoftPhone, "defaultSoftPhone"); break;
            case 7: set(p.etvSoftphone, "etvSoftphone"); break;
            case 8: set(p.pollDelay, "pollDelay"); break;
            case 9: set(p.incomingCall, "incomingCall"); break;
            case 10: set(p.callEnded, "callEnded"); break;
            case 11: set(p.donAction, "donAction"); break;
            case 12: set(p.doffAction, "doffAction"); break;
            case 13: set(p.logLevel, "logLevel"); break;
            case 14: set(p.smartLock, "smartLock"); break;
            // Unknown ids are ignored without a log line.
            default: break;
            }
        }
        PersistUserConfiguration();
        LogConfiguration();
        copy = p;
    }
    const bool result = ApplyConfiguration();
    listeners_.fire(&IConfigurationChangedListener::onUserPreferencesChanged, copy);
    return result;
}

// ApplyPluginsConfig runs on the copy after the lock is released, because it locks the mutex
// itself.
bool ConfigurationManager::SetPluginConfig(const std::vector<PluginConfig>& configs)
{
    if (activeCalls() != 0)
        return false;
    std::map<int, PluginInfo> copy;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        UpdatePlugins(configs);
        PersistUserConfiguration();
        LogConfiguration();
        copy = user_.plugins;
    }
    const bool result = ApplyPluginsConfig(copy);
    listeners_.fire(&IConfigurationChangedListener::onPluginConfigChanged, copy);
    return result;
}

// Changes only plug-ins already in the record, so the list cannot add one; unknown ids are
// skipped. The caller holds the mutex.
void ConfigurationManager::UpdatePlugins(const std::vector<PluginConfig>& configs)
{
    debug("Updating plugins", "UpdatePlugins");
    for (const PluginConfig& config : configs) {
        auto entry = user_.plugins.find(config.pluginId);
        if (entry == user_.plugins.end())
            continue;
        entry->second.enabled = config.enabled;
        entry->second.locked = config.locked;
        touch(userTouched_, {PluginMember(config.pluginId)});
        // Disabling clears this flag at once. Enabling does not set it; that waits for a
        // PLUGIN_ACTIVE event.
        if (!config.enabled)
            entry->second.activeAndEnabled = false;
    }
}

// Both records are updated because GetLDAPInfo reads user_ while the value is saved through
// default_. Changing only one would make the getter and the default file disagree.
bool ConfigurationManager::SetLDAPInfo(LDAPInfo ldap)
{
    std::lock_guard<std::mutex> guard(mutex_);
    user_.ldapInfo = ldap;
    default_.ldapInfo = ldap;
    touch(defaultTouched_, {"ldapRecord"});
    return PersistDefaultConfiguration();
}

// Goes into both records for the same reason as in SetLDAPInfo: GetServerInfo reads user_, the
// save writes default_.
void ConfigurationManager::SetNetworkShare(const std::string& share)
{
    std::lock_guard<std::mutex> guard(mutex_);
    user_.serverInfo.networkShare = share;
    default_.serverInfo.networkShare = share;
    touch(defaultTouched_, {"networkShare"});
    PersistDefaultConfiguration();
}

// Records a new version, or adds the plug-in as enabled if it is unknown, then loads it when it is
// enabled and call control is on. If no load is needed the result is true. Unlike in
// ApplyPluginsConfig, a load that answers not found counts as failure here.
bool ConfigurationManager::PluginUpdated(const PluginUpdateInfo& update)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto entry = user_.plugins.find(update.pluginId);
    if (entry != user_.plugins.end()) {
        entry->second.version = update.version;
    } else {
        PluginInfo created;
        created.pluginId = update.pluginId;
        created.version = update.version;
        created.text = update.text;
        created.name = update.name;
        created.enabled = true;
        user_.plugins[update.pluginId] = created;
        touch(userTouched_, {PluginMember(update.pluginId)});
    }
    // Runs after the entry exists, so a new plug-in is included; metadata from the session manager
    // then replaces the version and text taken from the update.
    GetPluginsMetadata();
    bool result = true;
    // The index operator cannot insert here, as both branches above leave an entry for this id.
    if (sessionManagerInt_ && user_.plugins[update.pluginId].enabled && user_.userPreferences.callControl.value) {
        // Loading can raise plug-in events, and onPluginStateChanged takes this mutex; holding it
        // across the call could deadlock.
        lock.unlock();
        result = sessionManagerInt_->LoadPlugin(update.pluginId) == SM_RESULT_SUCCESS;
        lock.lock();
    }
    PersistUserConfiguration();
    LogConfiguration();
    // Taken after the lock is regained, so it includes state changes that arrived while the
    // plug-in was loading.
    const std::map<int, PluginInfo> copy = user_.plugins;
    lock.unlock();
    listeners_.fire(&IConfigurationChangedListener::onPluginConfigChanged, copy);
    return result;
}

int ConfigurationManager::RegisterListener(IConfigurationChangedListener* listener)
{
    return listeners_.subscribe(listener);
}

int ConfigurationManager::UnregisterListener(IConfigurationChangedListener* listener)
{
    return listeners_.cancel_subscription(listener);
}

// Looks up each plug-in by its map key. When a lookup fails, that entry keeps its earlier values,
// including metadataKnown, and the loop goes on. The caller holds the mutex.
void ConfigurationManager::GetPluginsMetadata()
{
    if (!sessionManagerInt_)
        return;
    for (auto& [id, plugin] : user_.plugins) {
        PluginMetadata metadata{};
        if (sessionManagerInt_->GetPluginProperties(id, metadata) != SM_RESULT_SUCCESS) {
            warn("Could not retrieve metadata for plugin: " + std::to_string(id), "GetPluginsMetadata");
            continue;
        }
        // The map key stays unchanged, but ApplyPluginsConfig passes this pluginId, not the key,
        // to LoadPlugin and UnloadPlugin.
        plugin.pluginId = metadata.id;
        plugin.text = metadata.text;
        plugin.version = metadata.version;
        plugin.propertyFlag1 = metadata.propertyFlag1 != 0;
        plugin.propertyFlag2 = metadata.propertyFlag2 != 0;
        plugin.metadataKnown = true;
    }
}

// Active and inactive events set the two activity flags, online and offline events only the status
// text. An unknown plug-in or any other state returns early, so no listener is called.
void ConfigurationManager::onPluginStateChanged(const PluginEventArgs& args)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto entry = user_.plugins.find(args.pluginId);
        if (entry == user_.plugins.end()) {
            warn("Plugin State changed: unknown plugin, id = " + std::to_string(args.pluginId), "onPluginStateChanged");
            return;
        }
        PluginInfo& plugin = entry->second;
        switch (args.state) {
        case PLUGIN_ACTIVE:
            plugin.active = true;
            plugin.activeAndEnabled = true;
            break;
        case PLUGIN_ONLINE:
            plugin.status = "Online";
            break;
        case PLUGIN_OFFLINE:
            plugin.status = "Offline";
            break;
        case PLUGIN_INACTIVE:
            plugin.active = false;
            plugin.activeAndEnabled = false;
            break;
        default:
            return;
        }
    }
    // Runs after the block has released the mutex, because CorrectDefaultSP locks it. It uses
    // args, since the plug-in reference is only valid under the lock.
    if (args.state == PLUGIN_ACTIVE)
        CorrectDefaultSP(args.pluginId);
    listeners_.fire(&IConfigurationChangedListener::onPluginConfigChanged, GetPluginConfig());
}

// The event is ignored; the stored callControl preference stays as it is.
void ConfigurationManager::onCallControlChanged(const bool&) {}

// Makes the plug-in that has just become active the default softphone, but only while the stored
// value is 0; any other value is kept. With 0 stored, plug-in 2800 is saved as 2100, while 2200 is
// saved as 2200.
void ConfigurationManager::CorrectDefaultSP(int pluginId)
{
    UserPreferenceConfig copy;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (user_.userPreferences.defaultSoftPhone.value != 0)
            return;
        info("Changing default softphone.", "CorrectDefaultSP");
        const int stored = pluginId == kLync2013 ? kOfficeCommunicator : pluginId;
        user_.userPreferences.defaultSoftPhone.value = stored;
        touch(userTouched_, {PreferenceMember("defaultSoftPhone")});
        // Pushes this one setting directly. ApplyConfiguration would lock the mutex again and
        // deadlock.
        ApplyDefaultSoftPhone(stored);
        PersistUserConfiguration();
        LogConfiguration();
        copy = user_.userPreferences;
    }
    listeners_.fire(&IConfigurationChangedListener::onUserPreferencesChanged, copy);
}

// Does not lock, because CorrectDefaultSP calls it with the mutex held. If the preference object
// cannot be had, the session manager keeps its old value and the caller still saves the new one.
void ConfigurationManager::ApplyDefaultSoftPhone(int pluginId)
{
    if (!sessionManager_ || !sessionManagerInt_)
        return;
    IUserPreference* preference = nullptr;
    if (sessionManager_->getUserPreference(&preference) != SM_RESULT_SUCCESS || !preference) {
        error("Could not retrieve user preferences instance", "ApplyDefaultSoftPhone");
        return;
    }
    debug("Updating default softphone", "ApplyDefaultSoftPhone");
    preference->setDefaultSoftphone(pluginId);
}

// Saves what has been marked since the last successful save; it marks nothing itself and does not
// tell the listeners.
void ConfigurationManager::OnConfigChanged()
{
    std::lock_guard<std::mutex> guard(mutex_);
    PersistUserConfiguration();
    LogConfiguration();
}

// Takes no lock, so when the record is user_ the caller must hold the mutex. Fields added here end
// up in the log, so keep credentials out of it.
std::string ConfigurationManager::ConfigurationText(const Configuration& c)
{
    const ServerInfo& s = c.serverInfo;
    const GeneralPreferences& g = c.generalPreferences;
    const UserPreferenceConfig& p = c.userPreferences;
    char primary[16];
    // Written in upper-case hexadecimal, so 26 appears as 1A. A 32-bit value needs at most eight
    // digits and the terminator, which fits the buffer.
    std::snprintf(primary, sizeof primary, "%X", static_cast<unsigned>(g.primaryDevice));
    std::ostringstream t;
    t << "clientMode = " << (c.clientMode == CLIENT_MODE_LITE ? "lite" : "pro") << "\n";
    t << "Server info:\n";
    t << "\tauthUrl = " << s.authUrl << "\n";
    t << "\tnetworkShare = " << s.networkShare << "\n";
    t << "\tdefaultTenantId = " << s.tenantId << "\n";
    t << "\tcurrentTtenantId = " << s.currentTenantId << "\n";
    t << "\tendUserEndpoint = " << s.endUserEndpoint << "\n";
    t << "\tloggingEndpoint = " << s.loggingEndpoint << "\n";
    t << "User Preferences:\n";
    t << "\teventsFilter = " << boolText(g.eventsFilter) << "\n";
    t << "\tmetricsFilter = " << boolText(g.metricsFilter) << "\n";
    t << "\tprimaryDevice = " << primary << "\n";
    t << "\tmetricsInterval = " << g.metricsInterval << "\n";
    t << "\tautoPresence = " << boolText(p.autoPresence.value) << "\n";
    t << "\tringPCAndHeadset = " << boolText(p.ringPCAndHeadset.value) << "\n";
    t << "\tkeepLinkUp = " << boolText(p.keepLinkUp.value) << "\n";
    t << "\tcallControl = " << boolText(p.callControl.value) << "\n";
    t << "\tincomingCall = " << p.incomingCall.value << "\n";
    t << "\tcallEnded = " << p.callEnded.value << "\n";
    t << "\tdonAction = " << p.donAction.value << "\n";
    t << "\tdoffAction = " << p.doffAction.value << "\n";
    t << "\tsmartLock = " << boolText(p.smartLock.value) << "\n";
    t << "\tdefaultSoftPhone = " << p.defaultSoftPhone.value << "\n";
    t << "\tetvSoftphone = " << p.etvSoftphone.value << "\n";
    t << "\tlogLevel = " << p.logLevel.value << "\n";
    t << "\tpollDelay = " << p.pollDelay.value << "\n";
    t << "\tdisableManualUpdates = " << boolText(p.disableManualUpdate.value) << "\n";
    t << "Plugins:\n";
    // Plug-ins appear in ascending order of their map key, though only the name is printed.
    for (const auto& [id, plugin] : c.plugins)
        t << "\t" << plugin.name << ": enabled = " << boolText(plugin.enabled) << ", locked = "
          << boolText(plugin.locked) << "\n";
    return t.str();
}

// Reads user_ without locking, so the caller must hold the mutex. In the setters it comes after
// the save and shows the record in memory, whether or not the write succeeded.
void ConfigurationManager::LogConfiguration()
{
    info("Configuration is:\n" + ConfigurationText(user_), "LogConfiguration");
}

} // namespace Korvane
