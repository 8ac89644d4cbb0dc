// The configuration service that hosts, the device settings and the session
// manager read and change the configuration through. Getters hand out
// copies; setters write the changed file and tell the listeners.
#pragma once

#include "Configuration/Configuration.h"

#include <boost/any.hpp>

#include <map>
#include <string>
#include <vector>

// Told on the thread of the change, in registration order, with the
// listener list's lock held; a listener may call the getters.
class IConfigurationChangedListener {
public:
    virtual void onGeneralPreferencesChanged(const GeneralPreferences& preferences) = 0;
    virtual void onUserPreferencesChanged(const UserPreferenceConfig& preferences) = 0;
    virtual void onPluginConfigChanged(const std::map<int, PluginInfo>& plugins) = 0;
    virtual ~IConfigurationChangedListener() = default;
};

// One preference change: the id (1 to 14, the order of UserPreferenceConfig)
// and a value of exactly the preference's type (bool, int, long long or
// std::string).
struct AnyUserPref {
    int32_t id = 0;
    boost::any value;
    bool locked = false;
};

class IConfigurationManager {
public:
    virtual void Init() = 0;
    virtual void Exit() = 0;
    virtual void LoadConfiguration() = 0;
    virtual void Apply() = 0;
    virtual ClientMode GetClientMode() = 0;
    virtual ServerInfo GetServerInfo() = 0;
    virtual GeneralPreferences GetGeneralPreferences() = 0;
    virtual UserPreferenceConfig GetUserPreferences() = 0;
    virtual std::map<int, PluginInfo> GetPluginConfig() = 0;
    virtual LDAPInfo GetLDAPInfo() = 0;
    virtual bool GetCallControl() = 0;
    virtual void SetAuthInfo(const AuthInfo& info) = 0;
    virtual bool SetGeneralPreferences(const GeneralPreferences& preferences) = 0;
    virtual bool SetUserPreferences(const UserPreferenceConfig& preferences, bool force) = 0;
    virtual bool SetPluginConfig(const std::vector<PluginConfig>& configs) = 0;
    virtual bool SetLDAPInfo(LDAPInfo info) = 0;
    virtual void SetNetworkShare(const std::string& share) = 0;
    virtual bool SetUserPreferences(const std::vector<AnyUserPref>& changes) = 0;
    virtual bool PluginUpdated(const PluginUpdateInfo& info) = 0;
    // 0 for null, 2 when already registered, 4 when added.
    virtual int RegisterListener(IConfigurationChangedListener* listener) = 0;
    // 0 for null, 1 when not registered, 4 when removed.
    virtual int UnregisterListener(IConfigurationChangedListener* listener) = 0;
    virtual ~IConfigurationManager() = default;
};
