// The default and user configuration files: reading them into records and
// writing records back.
#include "Configuration/ConfigurationManager.h"

#include "Foundation/Converter.h"
#include "Foundation/FileReplace.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"
#include "Foundation/StoredFile.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

std::string GetClientModeStr(ClientMode mode)
{
    if (mode == CLIENT_MODE_LITE)
        return CLIENT_CONFIG_CLIENT_MODE_LITE;
    if (mode == CLIENT_MODE_MASS_DFU)
        return CLIENT_CONFIG_CLIENT_MODE_MASS_DFU;
    // Also reached by a number outside the enumeration, so a written file holds one of the three
    // texts that reading knows.
    return CLIENT_CONFIG_CLIENT_MODE_PRO;
}

namespace Korvane {

namespace {

// The first lets the owner alone read and write, for the file with the user's tokens; the second
// also lets group and others read.
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kSharedFile = 0644;

void warn(const std::string& message, const char* function) { LogWriter_warn(message.c_str(), function, "<>"); }
void info(const std::string& message, const char* function) { LogWriter_info(message.c_str(), function, "<>"); }
void error(const std::string& message, const char* function) { LogWriter_error(message.c_str(), function, "<>"); }

// Integers as the reader holds them: non-negative values above the 32-bit
// range come back unsigned, so 64-bit members take those too when they fit.
bool isInt32(const Json::Value& v) { return v.type() == Json::intValue && v.isInt(); }
bool isInt64(const Json::Value& v)
{
    // The type is tested first because isInt64 also accepts a real number without a fraction. So
    // 5.0 is refused, while 3000000000, which the reader holds as unsigned, is taken.
    return v.type() == Json::intValue || (v.type() == Json::uintValue && v.isInt64());
}

// The pointer only selects the overload by type and is not read, so matchPreference can pass null.
// Both long and long long are covered because int64_t is one or the other depending on the
// platform.
bool holds(const Json::Value& v, const bool*) { return v.isBool(); }
bool holds(const Json::Value& v, const int*) { return isInt32(v); }
bool holds(const Json::Value& v, const long*) { return isInt64(v); }
bool holds(const Json::Value& v, const long long*) { return isInt64(v); }
bool holds(const Json::Value& v, const std::string*) { return v.isString(); }
// Call these only after the matching holds() returned true: the library's conversions raise an
// error for some types, such as asInt on a text.
void take(const Json::Value& v, bool& out) { out = v.asBool(); }
void take(const Json::Value& v, int& out) { out = v.asInt(); }
void take(const Json::Value& v, long& out) { out = v.asInt64(); }
void take(const Json::Value& v, long long& out) { out = v.asInt64(); }
void take(const Json::Value& v, std::string& out) { out = v.asString(); }
Json::Value jsonOf(bool v) { return Json::Value(v); }
Json::Value jsonOf(int v) { return Json::Value(v); }
// The cast names the library's own 64-bit type; where that is long, a plain long long would fit
// several constructors equally well and not compile.
Json::Value jsonOf(long long v) { return Json::Value(static_cast<Json::Int64>(v)); }
Json::Value jsonOf(const std::string& v) { return Json::Value(v); }

// The fourteen preferences in the order they are written and matched.
template <class F>
void forEachPreference(UserPreferenceConfig& p, F f)
{
    // The callback gets a different SingleUserPref type from line to line, so it has to be
    // generic. Reading, writing and PreferenceKeys all go through this list, which keeps them in
    // step; the text is the key as stored in the file, so renaming it loses the stored value.
    f("autoPresence", p.autoPresence);
    f("ringPCAndHeadset", p.ringPCAndHeadset);
    f("keepLinkUp", p.keepLinkUp);
    f("callControl", p.callControl);
    f("incomingCall", p.incomingCall);
    f("callEnded", p.callEnded);
    f("donAction", p.donAction);
    f("doffAction", p.doffAction);
    f("defaultSoftPhone", p.defaultSoftPhone);
    f("etvSoftphone", p.etvSoftphone);
    f("logLevel", p.logLevel);
    f("disableManualUpdate", p.disableManualUpdate);
    f("pollDelay", p.pollDelay);
    f("smartLock", p.smartLock);
}

// Reads the members of one object of a file. A member of another JSON type
// leaves its target and is named in `skipped` ("ldapRecord.port"); a
// missing or null one is not.
class MemberReader {
public:
    // Keeps a reference to `object` and the pointer `skipped`, so both must outlive the reader.
    // With a null `skipped` nothing is recorded. `object` must be a JSON object or null, since the
    // library refuses a lookup by name on other types; callers test isObject first.
    MemberReader(const Json::Value& object, std::vector<std::string>* skipped, std::string where = "")
        : object_(object), skipped_(skipped), where_(std::move(where))
    {
    }
    template <class T>
    void operator()(const char* key, T& out) const
    {
        // The lookup on a const value adds nothing and yields null for a missing key, so `out`
        // then keeps the value it had before.
        const Json::Value& v = object_[key];
        if (holds(v, &out))
            take(v, out);
        else
            skip(v, key);
    }
    // The member `key` when `fits` accepts it, else null.
    const Json::Value& member(const char* key, bool (Json::Value::*fits)() const) const
    {
        // Static because a reference to it is returned. Callers can use the null result directly:
        // its size is 0, so a loop over it does not run, and isObject is false.
        static const Json::Value none;
        const Json::Value& v = object_[key];
        if ((v.*fits)())
            return v;
        skip(v, key);
        return none;
    }
    void skip(const Json::Value& v, const std::string& key) const
    {
        // Missing and null look the same here, and neither counts as a value that was lost.
        if (!v.isNull())
            note(key);
    }
    void note(const std::string& key) const
    {
        if (skipped_)
            skipped_->push_back(where_ + key);
    }
    MemberReader within(const Json::Value& object, const std::string& name) const
    {
        // Prefixes add up: a reader for "preferences[2]" that notes "locked" records
        // "preferences[2].locked".
        return MemberReader(object, skipped_, where_ + name + ".");
    }

private:
    const Json::Value& object_;
    std::vector<std::string>* skipped_;
    std::string where_;
};

template <class T>
bool matchPreference(const Json::Value& element, const char* key, SingleUserPref<T>& preference)
{
    const Json::Value& value = element[key];
    const Json::Value& locked = element["locked"];
    // Both parts are checked before either is stored, so a refused element leaves the preference
    // as it was. {"keepLinkUp": true, "locked": false} is taken; the same element without "locked"
    // is not.
    if (!holds(value, static_cast<const T*>(nullptr)) || !locked.isBool())
        return false;
    take(value, preference.value);
    preference.locked = locked.asBool();
    return true;
}

template <class T>
void addUserPref(Json::Value& root, const char* key, const SingleUserPref<T>& preference)
{
    // Gives an element such as {"keepLinkUp": true, "locked": false}, the shape matchPreference
    // reads. CreateRawCommonConfig resets "preferences" to an empty array first, so elements do
    // not pile up on older ones.
    Json::Value element(Json::objectValue);
    element[key] = jsonOf(preference.value);
    element["locked"] = preference.locked;
    root["preferences"].append(element);
}

// Hexadecimal text, optional "0x", up to the first other character; the low 32 bits.
uint32_t parseHex(const std::string& text)
{
    // "0x1F" starts at index 2 and gives 1, then 1 * 16 + 15 = 31. "12G4" stops at G with 18, and
    // an empty text gives 0. Of nine digits the first is shifted out: "123456789" gives
    // 0x23456789.
    size_t i = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        i = 2;
    uint32_t value = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        // Digits come before letters in the character set, so comparing with '9' tells them apart;
        // the letter is already lower case.
        value = (value << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return value;
}

std::string hexText(uint32_t value)
{
    // A 32-bit value needs at most eight digits and the terminator. No "0x" is written, and
    // parseHex reads the text back to the same number: 31 becomes "1F" and then 31 again.
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

bool sameIgnoringCase(const std::string& a, const char* b)
{
    const std::string other(b);
    // Without the length check "XQ" would pass as a match for the start of "XQPRO", and a longer
    // `a` would read beyond `other`.
    if (a.size() != other.size())
        return false;
    // The casts matter for bytes above 127: where char is signed they are negative, and tolower is
    // undefined for those.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(other[i])))
            return false;
    return true;
}

// Takes the first preference `element` holds with its type and a lock; when
// there is none, names what kept each preference it holds from matching.
void readPreference(UserPreferenceConfig& preferences, const Json::Value& element, const MemberReader& reader)
{
    // forEachPreference cannot stop early, so the flag keeps later keys from being tried. An
    // element therefore sets one preference at most, even if it holds several keys.
    bool matched = false;
    forEachPreference(preferences, [&](const char* key, auto& preference) {
        if (!matched)
            matched = matchPreference(element, key, preference);
    });
    if (matched)
        return;
    // With {"logLevel": 3, "locked": false} as the first element this records
    // "preferences[0].logLevel". An element with no key from the list records nothing, so an
    // unknown preference does not make the file count as damaged.
    forEachPreference(preferences, [&](const char* key, auto& preference) {
        const Json::Value& value = element[key];
        if (value.isNull())
            return;
        if (!holds(value, &preference.value))
            reader.skip(value, key);
        else if (!element["locked"].isBool())
            reader.note("locked"); // missing too: the value is lost without it
    });
}

} // namespace

std::wstring ConfigurationManager::GetDefaultCfgPath() { return PathUtils::getDefaultConfigFilePath(); }

// Creates the folder the user file lives in, so that it exists before a first save. An empty
// result means there is no usable path, which SaveRawConfigurationToFile refuses.
std::wstring ConfigurationManager::GetUserCfgPath()
{
    const std::wstring path = PathUtils::getUserConfigFilePath();
    if (path.empty())
        return path;
    std::error_code failure;
    // The overload with an error code reports failure without throwing, and a folder that already
    // exists is not a failure.
    std::filesystem::create_directories(std::filesystem::path(Converter::PathToString(path)).parent_path(), failure);
    if (failure) {
        error("Can not create configuration directory. Cause: " + failure.message(), "GetUserCfgPath");
        return std::wstring();
    }
    return path;
}

// Returns true only when the file was read and its root is an object; otherwise the reason is
// logged and `root` is left as the caller passed it.
bool ConfigurationManager::GetRawConfigurationFromFile(Json::Value& root, const std::wstring& path)
{
    const char* function = "GetRawConfigurationFromFile";
    const std::string narrow = Converter::PathToString(path);
    const StoredFile file = readStoredFile(narrow);
    if (file.state == StoredFileState::Missing) {
        error("Could not open configuration file: " + narrow, function);
        return false;
    }
    if (file.state == StoredFileState::Unreadable) {
        error("Could not open configuration file: " + narrow + ". Cause: " + file.reason, function);
        return false;
    }
    if (!ParseConfigurationText(file.text, root)) {
        error("Parsing configuration file failed. File: " + narrow, function);
        return false;
    }
    return true;
}

bool ConfigurationManager::ParseConfigurationText(const std::string& text, Json::Value& root)
{
    // Parsed into a local value first, so that a failure, even one halfway through the text, does
    // not disturb `root`.
    Json::Value parsed;
    // A root that is not an object holds no configuration: a parse failure.
    if (!parseStoredJson(text, parsed) || !parsed.isObject())
        return false;
    root = std::move(parsed);
    return true;
}

std::string ConfigurationManager::FormatConfigurationText(const Json::Value& root)
{
    std::ostringstream text;
    // Indents with tabs. The library keeps object members sorted by name, so the order in which
    // they were set does not affect the text.
    Json::StyledStreamWriter("\t").write(text, root);
    return text.str();
}

// Hands `root` back as well, so the caller can take the members particular to its file from the
// same read instead of opening the file again.
bool ConfigurationManager::GetCommonRawConfigurationFromFile(Configuration& config, Json::Value& root,
                                                             const std::wstring& path)
{
    if (!GetRawConfigurationFromFile(root, path))
        return false;
    CreateCommonConfig(config, root);
    return true;
}

void ConfigurationManager::WarnSkippedValues(const Json::Value& root, const std::wstring& path, bool userFile)
{
    // The message names the member and leaves out its value, which could be a token.
    for (const std::string& key : SkippedValues(root, userFile))
        warn("Configuration value \"" + key + "\" in " + Converter::PathToString(path) +
                 " has the wrong type and is not used; the file is kept aside before it is next written",
             "WarnSkippedValues");
}

bool ConfigurationManager::GetDefaultConfiguration(Configuration& config)
{
    Json::Value root;
    // When the file cannot be read, `config` is not touched. The members common to both files go
    // in first, then those of the default file.
    if (!GetCommonRawConfigurationFromFile(config, root, defaultPath_))
        return false;
    CreateDefaultConfig(config, root);
    WarnSkippedValues(root, defaultPath_, false);
    return true;
}

bool ConfigurationManager::GetUserConfiguration(Configuration& config)
{
    Json::Value root;
    if (!GetCommonRawConfigurationFromFile(config, root, userPath_))
        return false;
    // Takes "tenantId" and the tokens differently from CreateDefaultConfig, which is why the two
    // files cannot share one reader.
    CreateUserConfig(config, root);
    WarnSkippedValues(root, userPath_, true);
    return true;
}

// Lays the file's values over `config`: a member that is missing or of the wrong type leaves what
// was there. Both files go through here, and SkippedValues runs it too, with a list for the
// refused names.
void ConfigurationManager::CreateCommonConfig(Configuration& config, const Json::Value& root,
                                              std::vector<std::string>* skipped)
{
    if (!root.isObject())
        return;
    const MemberReader read(root, skipped);
    GeneralPreferences& general = config.generalPreferences;
    read("eventsFilter", general.eventsFilter);
    read("metricsFilter", general.metricsFilter);
    read("metricsLocked", general.metricsLocked);
    read("metricsInterval", general.metricsInterval);
    // Stored as hexadecimal text, so it cannot go through the plain reader. A missing member
    // leaves the former number, while an empty text sets 0.
    const Json::Value& primary = read.member("primaryDevice", &Json::Value::isString);
    if (!primary.isNull())
        general.primaryDevice = parseHex(primary.asString());

    // Elements are applied in file order, so when two set the same preference the later one wins.
    // mergePreferences picks the same one; change both together.
    const Json::Value& preferences = read.member("preferences", &Json::Value::isArray);
    for (Json::ArrayIndex i = 0; i < preferences.size(); ++i) {
        const std::string name = "preferences[" + std::to_string(i) + "]";
        const Json::Value& element = preferences[i];
        if (element.isObject())
            readPreference(config.userPreferences, element, read.within(element, name));
        else
            read.skip(element, name);
    }

    const Json::Value& plugins = read.member("plugins", &Json::Value::isArray);
    for (Json::ArrayIndex i = 0; i < plugins.size(); ++i) {
        const std::string name = "plugins[" + std::to_string(i) + "]";
        const Json::Value& element = plugins[i];
        if (!element.isObject()) {
            read.skip(element, name);
            continue;
        }
        const MemberReader member = read.within(element, name);
        // A new record for each element, so members the element lacks get PluginInfo's initial
        // values rather than those of the plug-in before it.
        PluginInfo plugin;
        member("pluginId", plugin.pluginId);
        member("name", plugin.name);
        member("enabled", plugin.enabled);
        member("locked", plugin.locked);
        // Replaces the whole entry when the id came up before, including one laid down by an
        // earlier read into the same `config`. An element without a usable id lands under 0.
        config.plugins[plugin.pluginId] = plugin;
    }
}

void ConfigurationManager::CreateDefaultConfig(Configuration& config, const Json::Value& root,
                                               std::vector<std::string>* skipped)
{
    if (!root.isObject())
        return;
    const MemberReader read(root, skipped);
    ServerInfo& server = config.serverInfo;
    read("tenantId", server.tenantId);
    read("tenantToken", server.tenantToken);
    read("authUrl", server.authUrl);
    read("networkShare", server.networkShare);
    const Json::Value& mode = read.member("clientMode", &Json::Value::isString);
    // A missing mode leaves the former one, but a text that matches neither of the other two gives
    // CLIENT_MODE_PRO. "dfu" gives CLIENT_MODE_MASS_DFU because case is ignored.
    if (!mode.isNull()) {
        const std::string text = mode.asString();
        config.clientMode = sameIgnoringCase(text, CLIENT_CONFIG_CLIENT_MODE_LITE)       ? CLIENT_MODE_LITE
                            : sameIgnoringCase(text, CLIENT_CONFIG_CLIENT_MODE_MASS_DFU) ? CLIENT_MODE_MASS_DFU
                                                                                          : CLIENT_MODE_PRO;
    }
    const Json::Value& ldap = read.member("ldapRecord", &Json::Value::isObject);
    // `ldap` is null when the member is missing or is not an object, and the former LDAP values
    // then stay.
    if (ldap.isObject()) {
        const MemberReader member = read.within(ldap, "ldapRecord");
        member("server", config.ldapInfo.server);
        member("port", config.ldapInfo.port);
        member("version", config.ldapInfo.version);
        member("ssl", config.ldapInfo.ssl);
        member("mode", config.ldapInfo.mode);
    }
}

// Fills the members of the user file on top of what CreateCommonConfig read; a missing one leaves
// its target as it was.
void ConfigurationManager::CreateUserConfig(Configuration& config, const Json::Value& root,
                                            std::vector<std::string>* skipped)
{
    if (!root.isObject())
        return;
    const MemberReader read(root, skipped);
    ServerInfo& server = config.serverInfo;
    read("authToken", server.authToken);
    read("refreshToken", server.refreshToken);
    read("apiEndpoint", server.apiEndpoint);
    read("endUserEndpoint", server.endUserEndpoint);
    read("loggingEndpoint", server.loggingEndpoint);
    // Kept apart from serverInfo.tenantId, which LoadConfiguration later sets from the default
    // file.
    read("tenantId", server.currentTenantId);
}

std::vector<std::string> ConfigurationManager::SkippedValues(const Json::Value& root, bool userFile)
{
    // Runs the real readers on a throwaway record, so the list cannot disagree with what a load
    // would refuse. An empty list also comes back for a root that is not an object, so a caller
    // that needs to know must test that itself.
    Configuration unused;
    std::vector<std::string> skipped;
    CreateCommonConfig(unused, root, &skipped);
    if (userFile)
        CreateUserConfig(unused, root, &skipped);
    else
        CreateDefaultConfig(unused, root, &skipped);
    return skipped;
}

void ConfigurationManager::CreateRawCommonConfig(const Configuration& config, Json::Value& root)
{
    const GeneralPreferences& general = config.generalPreferences;
    root["tenantId"] = config.serverInfo.tenantId;
    root["eventsFilter"] = general.eventsFilter;
    root["metricsFilter"] = general.metricsFilter;
    root["metricsLocked"] = general.metricsLocked;
    root["metricsInterval"] = static_cast<Json::Int64>(general.metricsInterval);
    root["preferences"] = Json::Value(Json::arrayValue);
    // A copy, because forEachPreference takes a record it may change and `config` is const.
    UserPreferenceConfig preferences = config.userPreferences;
    forEachPreference(preferences, [&](const char* key, auto& preference) { addUserPref(root, key, preference); });
    // Without plug-ins the member is left out altogether instead of written as an empty array, so
    // mergeOver leaves the list in the file alone.
    if (!config.plugins.empty()) {
        Json::Value& plugins = root["plugins"];
        plugins = Json::Value(Json::arrayValue);
        for (const auto& [id, plugin] : config.plugins) {
            Json::Value element(Json::objectValue);
            element["pluginId"] = plugin.pluginId;
            element["name"] = plugin.name;
            element["enabled"] = plugin.enabled;
            element["locked"] = plugin.locked;
            plugins.append(element);
        }
    }
}

void ConfigurationManager::CreateRawDefaultConfig(const Configuration& config, Json::Value& root)
{
    const ServerInfo& server = config.serverInfo;
    root["tenantToken"] = server.tenantToken;
    root["authUrl"] = server.authUrl;
    root["clientMode"] = GetClientModeStr(config.clientMode);
    root["networkShare"] = server.networkShare;
    // Built as one object, and mergeOver treats it as one member: it is written whole or left
    // whole, not merged field by field.
    Json::Value ldap(Json::objectValue);
    ldap["server"] = config.ldapInfo.server;
    ldap["port"] = config.ldapInfo.port;
    ldap["version"] = config.ldapInfo.version;
    ldap["ssl"] = config.ldapInfo.ssl;
    ldap["mode"] = config.ldapInfo.mode;
    root["ldapRecord"] = ldap;
}

void ConfigurationManager::CreateRawUserConfig(const Configuration& config, Json::Value& root)
{
    const ServerInfo& server = config.serverInfo;
    root["authToken"] = server.authToken;
    root["refreshToken"] = server.refreshToken;
    root["apiEndpoint"] = server.apiEndpoint;
    root["endUserEndpoint"] = server.endUserEndpoint;
    root["loggingEndpoint"] = server.loggingEndpoint;
    // Written for the user file only, in the form parseHex reads. A default file that has a
    // "primaryDevice" keeps it, since mergeOver leaves members we do not write.
    root["primaryDevice"] = hexText(config.generalPreferences.primaryDevice);
}

namespace {

// The key a written preference element holds besides "locked".
std::string preferenceKey(const Json::Value& element)
{
    // Made for elements from addUserPref, which hold exactly two members, so the one that is not
    // "locked" is the preference's key.
    for (const std::string& name : element.getMemberNames())
        if (name != "locked")
            return name;
    return {};
}

// The preferences to write over the file's: ours where a setter touched them
// or the file lacks them, the file's otherwise (the later of two, as reading
// takes it), and the file's elements that name no preference of ours after
// them.
Json::Value mergePreferences(const Json::Value& file, const Json::Value& ours, const std::set<std::string>& touched)
{
    Json::Value merged(Json::arrayValue);
    std::vector<std::string> keys;
    for (Json::ArrayIndex i = 0; i < ours.size(); ++i) {
        const std::string key = preferenceKey(ours[i]);
        keys.push_back(key);
        // The search goes on after a hit, so the last matching element is used. The pointer stays
        // valid because `file` is not changed here.
        const Json::Value* theirs = nullptr;
        for (const Json::Value& element : file)
            if (element.isObject() && element.isMember(key))
                theirs = &element;
        // If the file has keepLinkUp true and ours is false, the file's true is kept unless a
        // setter touched keepLinkUp here; then our false is written.
        merged.append(theirs && !touched.count(ConfigurationManager::PreferenceMember(key)) ? *theirs : ours[i]);
    }
    // Keeps elements with an unknown key, and those that are not objects, in their file order.
    // Known ones were handled above, so a preference listed twice in the file comes out once.
    for (const Json::Value& element : file) {
        bool known = false;
        for (const std::string& key : keys)
            known = known || (element.isObject() && element.isMember(key));
        if (!known)
            merged.append(element);
    }
    return merged;
}

int pluginIdOf(const Json::Value& element)
{
    // A lookup by name needs an object, hence the test. The library's shared null lets the
    // reference bind without a temporary; it is not an integer, so the result is then 0.
    const Json::Value& id = element.isObject() ? element["pluginId"] : Json::Value::nullSingleton();
    return id.isInt() ? id.asInt() : 0;
}

// The plug-ins to write over the file's, by id: ours where a setter touched
// them or the file no longer lists them, the file's otherwise.
Json::Value mergePlugins(const Json::Value& file, const Json::Value& ours, const std::set<std::string>& touched)
{
    // The map leaves one element per id, the later one as in reading, and sorts the result: ids 7
    // and 3 in the file are written as 3 and 7.
    std::map<int, Json::Value> merged;
    for (const Json::Value& element : file)
        merged[pluginIdOf(element)] = element;
    for (const Json::Value& element : ours) {
        const int id = pluginIdOf(element);
        // A plug-in that is in the file but not among ours is never visited here and so stays in
        // the result.
        if (!merged.count(id) || touched.count(ConfigurationManager::PluginMember(id)))
            merged[id] = element;
    }
    Json::Value result(Json::arrayValue);
    for (const auto& [id, element] : merged)
        result.append(element);
    return result;
}

// What to write over the file as it is now (`file`, an object when it was
// read whole): our members where a setter touched them (all of them without
// `touched`) or where the file lacks them, the file's own everywhere else,
// members we do not write included.
Json::Value mergeOver(const Json::Value& file, const Json::Value& ours, const std::set<std::string>* touched)
{
    // Starts from a copy of the file, which is what carries over the members we do not write. A
    // null `file`, as passed when it was not read whole, gives an empty object, and then all our
    // members are written.
    Json::Value result = file.isObject() ? file : Json::Value(Json::objectValue);
    for (const std::string& key : ours.getMemberNames()) {
        const Json::Value& mine = ours[key];
        // Only arrays can be merged element by element. The test must come before the two list
        // branches, which pass the member on as a list.
        const bool listed = result.isMember(key) && result[key].isArray();
        // Comes first because the branches below use *touched, which must not be null. Without
        // `touched` even the two lists are replaced as a whole.
        if (!touched || !result.isMember(key))
            result[key] = mine;
        else if (key == "preferences" && listed)
            result[key] = mergePreferences(result[key], mine, *touched);
        else if (key == "plugins" && listed)
            result[key] = mergePlugins(result[key], mine, *touched);
        else if (touched->count(key))
            result[key] = mine;
    }
    return result;
}

} // namespace

bool ConfigurationManager::SaveRawConfigurationToFile(const Json::Value& root, const std::wstring& path,
                                                      bool privateFile, const std::set<std::string>* touched)
{
    const char* function = "SaveRawConfigurationToFile";
    const std::string narrow = Converter::PathToString(path);
    // An empty path is what GetUserCfgPath returns when the folder could not be made; it is
    // refused before any file is touched.
    if (narrow.empty()) {
        error("Could not open configuration file.", function);
        return false;
    }
    StoredFileKind kind;
    // The user file is owner-only whatever it was; the default file keeps
    // its permissions while they let its owner read it.
    kind.mode = privateFile ? kPrivateFile : kSharedFile;
    kind.keepMode = !privateFile;
    kind.what = "configuration file";
    // A file that cannot be read whole (it may hold the user's tokens) is
    // kept aside before it is written over.
    kind.whole = [privateFile](const std::string& text) {
        Json::Value existing;
        return parseWholeStoredJson(text, existing) && existing.isObject() &&
               SkippedValues(existing, privateFile).empty();
    };
    // Merges into the content handed over at the time of the save, not into what was loaded
    // earlier, so changes made to the file in between are kept.
    auto changed = [&](const StoredFile& current, bool whole) {
        Json::Value file;
        // Otherwise `file` stays null and mergeOver writes our complete record without anything
        // from the old text.
        if (whole)
            ParseConfigurationText(current.text, file);
        return FormatConfigurationText(mergeOver(file, root, touched));
    };
    if (!changeStoredFile(narrow, kind, function, changed)) {
        error("Failed to save configuration to file.", function);
        return false;
    }
    return true;
}

// Builds the full record whether or not anything was touched; choosing what reaches the file is
// left to mergeOver.
Json::Value ConfigurationManager::RawConfiguration(const Configuration& config, bool userFile)
{
    Json::Value root(Json::objectValue);
    CreateRawCommonConfig(config, root);
    if (userFile)
        CreateRawUserConfig(config, root);
    else
        CreateRawDefaultConfig(config, root);
    return root;
}

// An empty optional in `touched` means everything is to be written and is passed on as a null
// pointer; a set, even an empty one, limits the save to its names and to members the file lacks.
bool ConfigurationManager::Persist(const Configuration& config, const std::wstring& path, bool userFile,
                                   Touched& touched)
{
    if (!SaveRawConfigurationToFile(RawConfiguration(config, userFile), path, userFile, touched ? &*touched : nullptr))
        return false; // the next save writes them again
    // Puts a new empty set in place once the file is written. This clears the names just saved and
    // also ends the state in which everything is written.
    touched.emplace();
    return true;
}

void ConfigurationManager::touch(Touched& touched, std::initializer_list<std::string> members)
{
    // While there is no set the next save writes everything anyway, so nothing needs to be noted.
    if (touched)
        touched->insert(members.begin(), members.end());
}

std::vector<std::string> ConfigurationManager::PreferenceKeys()
{
    std::vector<std::string> keys;
    // Only the names are wanted; the record is there because forEachPreference needs one to walk.
    UserPreferenceConfig unused;
    forEachPreference(unused, [&keys](const char* key, auto&) { keys.push_back(key); });
    return keys;
}

bool ConfigurationManager::PersistUserConfiguration() { return Persist(user_, userPath_, true, userTouched_); }

bool ConfigurationManager::PersistDefaultConfiguration() { return Persist(default_, defaultPath_, false, defaultTouched_); }

void ConfigurationManager::LoadConfiguration()
{
    const char* function = "LoadConfiguration";
    // Held until the end, so that others who take this lock do not see the records between loading
    // and the copying below.
    std::lock_guard<std::mutex> guard(mutex_);
    // What writers killed while writing these files left (the user file's may hold tokens).
    for (const std::wstring* path : {&defaultPath_, &userPath_})
        if (!path->empty())
            removeStaleTemporaries(Converter::PathToString(*path));
    info("Loading default configuration", function);
    // A failure here is not final: default_ keeps what it held and the user file is still read.
    if (!GetDefaultConfiguration(default_))
        warn("Could not load default configuration", function);
    info("Loading user configuration", function);
    if (!GetUserConfiguration(user_)) {
        info("No user configuration found. Using defaults.", function);
        // Copies the whole record, so the preferences and plug-ins of the default file apply too.
        user_ = default_;
    }
    // The default file decides these members, and CreateUserConfig reads none of them. This has to
    // follow the user file's load; without it a user record read from its file would, for example,
    // keep CLIENT_MODE_PRO whatever the default file says.
    user_.clientMode = default_.clientMode;
    user_.serverInfo.networkShare = default_.serverInfo.networkShare;
    user_.serverInfo.tenantId = default_.serverInfo.tenantId;
    user_.serverInfo.tenantToken = default_.serverInfo.tenantToken;
    user_.serverInfo.authUrl = default_.serverInfo.authUrl;
    user_.ldapInfo = default_.ldapInfo;
    // Either token is enough to avoid the warning. The test must come after the copying above,
    // since tenantToken is not read from the user file.
    if (user_.serverInfo.authToken.empty() && user_.serverInfo.tenantToken.empty())
        warn("No auth token found in configuration files", function);
    // From now on a save writes over the files only what a setter touched,
    // so that what another process wrote there stays.
    userTouched_.emplace();
    // Done even if a load failed: a file that does not exist yet still gets a full record, because
    // mergeOver writes each member the file lacks.
    defaultTouched_.emplace();
}

} // namespace Korvane
