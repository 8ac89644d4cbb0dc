// The runtime's configuration records: what the default file (installed with
// the runtime) and the user file (in the user's data folder) hold.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// The underlying type is fixed, so a ClientMode can hold a number outside these three;
// GetClientModeStr gives such a value the text of CLIENT_MODE_PRO.
enum ClientMode : int32_t {
    CLIENT_MODE_PRO = 0,
    CLIENT_MODE_LITE = 1,
    CLIENT_MODE_MASS_DFU = 2,
};

// These texts are stored under "clientMode" in the default file, and CreateDefaultConfig matches
// them ignoring case. Changing one makes a file that still holds the old text read as
// CLIENT_MODE_PRO, the fallback there.
inline constexpr const char* CLIENT_CONFIG_CLIENT_MODE_PRO = "XQPRO";
inline constexpr const char* CLIENT_CONFIG_CLIENT_MODE_LITE = "XQ";
inline constexpr const char* CLIENT_CONFIG_CLIENT_MODE_MASS_DFU = "DFU";

// "XQ" for 1, "DFU" for 2, "XQPRO" for anything else.
std::string GetClientModeStr(ClientMode mode);

// One user preference. `extra` is set only by UserPreferenceConfig's
// constructor (for keepLinkUp) and is never stored in a file.
template <class T>
struct SingleUserPref {
    T value{};
    // Stored beside the value in the same array element. An element without a boolean "locked" is
    // not taken, so value and lock come from the file together or not at all.
    bool locked = false;
    bool extra = false;
};

// The initial values here stand for a preference the files do not hold. A member added here is
// neither read nor written until forEachPreference lists it too.
struct UserPreferenceConfig {
    SingleUserPref<bool> autoPresence{false, false, false};
    SingleUserPref<bool> ringPCAndHeadset{false, false, false};
    SingleUserPref<bool> keepLinkUp{false, false, true};
    SingleUserPref<bool> callControl{true, false, false};
    SingleUserPref<bool> disableManualUpdate{false, false, false};
    SingleUserPref<int> defaultSoftPhone{0, false, false};
    SingleUserPref<int> etvSoftphone{0, false, false};
    SingleUserPref<long long> pollDelay{0, false, false};
    SingleUserPref<std::string> incomingCall{"", false, false};
    SingleUserPref<std::string> callEnded{"", false, false};
    SingleUserPref<std::string> donAction{"", false, false};
    SingleUserPref<std::string> doffAction{"", false, false};
    SingleUserPref<std::string> logLevel{"verbose", false, false};
    SingleUserPref<bool> smartLock{true, false, false};
};

struct GeneralPreferences {
    bool eventsFilter = false;
    bool metricsFilter = false;
    int64_t metricsInterval = 0;
    bool metricsLocked = false;
    // A number here but hexadecimal text in the file: 31 is written as "1F".
    uint32_t primaryDevice = 0;
};

// authToken, refreshToken and tenantToken are credentials: never logged.
struct ServerInfo {
    std::string authUrl;
    std::string authToken;
    std::string refreshToken;
    std::string endUserEndpoint;
    std::string loggingEndpoint;
    std::string apiEndpoint;
    // Two members are filled from a "tenantId": the default file's goes here, the user file's goes
    // to currentTenantId.
    std::string tenantId;
    std::string currentTenantId;
    std::string tenantToken;
    std::string networkShare;
};

struct AuthInfo {
    std::string authToken;
    std::string refreshToken;
    std::string endUserEndpoint;
    std::string loggingEndpoint;
    std::string apiEndpoint;
};

struct LDAPInfo {
    std::string server;
    int32_t port = 0;
    int32_t version = 0;
    bool ssl = false;
    std::string mode;
};

// Of these members the files carry pluginId, name, enabled and locked; the others have their
// initial values after a load.
struct PluginInfo {
    std::string name;
    int32_t pluginId = 0;
    std::string text;
    std::string version;
    bool enabled = false;
    bool active = false;
    bool activeAndEnabled = false;
    bool locked = false;
    bool propertyFlag1 = false;
    bool propertyFlag2 = false;
    bool metadataKnown = false;
    std::string status = "offline";
};

struct PluginConfig {
    int32_t pluginId = 0;
    bool enabled = false;
    bool locked = false;
};

struct PluginUpdateInfo {
    int32_t pluginId = 0;
    std::string version;
    std::string name;
    std::string text;
};

struct Configuration {
    ClientMode clientMode = CLIENT_MODE_PRO;
    ServerInfo serverInfo;
    GeneralPreferences generalPreferences;
    UserPreferenceConfig userPreferences;
    // Keyed by the pluginId read from the file, which is 0 when an element has no usable id.
    std::map<int, PluginInfo> plugins;
    LDAPInfo ldapInfo;
};
