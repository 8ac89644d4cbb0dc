// The configuration manager: the default and the user configuration records
// with their files, applied to the logger, the call manager's preferences,
// call control and the configured plug-ins.
//
// One mutex guards both records. Changes are made, written and logged under
// it; it is never held while listeners run, while the configuration is
// applied, or around loading a plug-in. It is held while plug-in metadata is
// asked of the session manager and while a new default softphone is pushed.
//
// Files are replaced whole: written to a temporary file in the same folder,
// flushed and renamed over the old one, under the file's write lock and over
// the file as it is on disk (other processes share it): a save writes the
// members a setter was called on since the last save, whatever their value,
// and leaves the others as the disk has them. The user file (which holds the
// access and refresh tokens) is owner-only from its creation. Tokens never
// reach the log.
#pragma once

#include "Configuration/Configuration.h"
#include "Configuration/IConfigurationManager.h"
#include "Foundation/ObservableBase.h"
#include "SessionManager/ISessionManager.h"

#include <json/json.h>

#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Korvane {

// The calls the call manager knows, asked through the session manager.
class SessionManagerDecorator {
public:
    SessionManagerDecorator(ISessionManager* sessionManager, ISessionManagerInt* sessionManagerInt)
        : sessionManager_(sessionManager), sessionManagerInt_(sessionManagerInt)
    {
    }
    // 0 without a session manager or a call-manager state.
    unsigned int NumOfActiveCalls() const;

private:
    ISessionManager* sessionManager_;
    ISessionManagerInt* sessionManagerInt_;
};

// True when no change with id 6 holds an int, else whether that id is supported.
bool CheckDefaultSPId(const std::vector<AnyUserPref>& changes);

// Sets value and lock when the change holds exactly T; else logs and leaves
// the preference (false).
template <class T>
bool setUserPref(SingleUserPref<T>& preference, const AnyUserPref& change);

class ConfigurationManager : public IConfigurationManager, public ISessionManagerEventsExt {
public:
    // Forms the two paths; the records keep their defaults until LoadConfiguration.
    ConfigurationManager();
    ~ConfigurationManager() override;
    ConfigurationManager(const ConfigurationManager&) = delete;
    ConfigurationManager& operator=(const ConfigurationManager&) = delete;

    // Borrowed; they must outlive the manager or be replaced first.
    void Activate(ISessionManager* sessionManager, ISessionManagerInt* sessionManagerInt);

    // IConfigurationManager
    void Init() override;
    void Exit() override;
    void LoadConfiguration() override;
    void Apply() override;
    ClientMode GetClientMode() override;
    ServerInfo GetServerInfo() override;
    GeneralPreferences GetGeneralPreferences() override;
    UserPreferenceConfig GetUserPreferences() override;
    std::map<int, PluginInfo> GetPluginConfig() override;
    LDAPInfo GetLDAPInfo() override;
    bool GetCallControl() override;
    void SetAuthInfo(const AuthInfo& info) override;
    bool SetGeneralPreferences(const GeneralPreferences& preferences) override;
    bool SetUserPreferences(const UserPreferenceConfig& preferences, bool force) override;
    bool SetPluginConfig(const std::vector<PluginConfig>& configs) override;
    bool SetLDAPInfo(LDAPInfo info) override;
    void SetNetworkShare(const std::string& share) override;
    bool SetUserPreferences(const std::vector<AnyUserPref>& changes) override;
    bool PluginUpdated(const PluginUpdateInfo& info) override;
    int RegisterListener(IConfigurationChangedListener* listener) override;
    int UnregisterListener(IConfigurationChangedListener* listener) override;

    // ISessionManagerEventsExt
    void onPluginStateChanged(const PluginEventArgs& args) override;
    void onCallControlChanged(const bool& enabled) override;

    bool ApplyConfiguration();
    bool ApplyUserPrefsConfig(const UserPreferenceConfig& preferences);
    bool ApplyPluginsConfig(const std::map<int, PluginInfo>& plugins);
    void OnConfigChanged();

    // Files (no lock of their own).
    bool GetDefaultConfiguration(Configuration& config);
    bool GetUserConfiguration(Configuration& config);
    bool GetCommonRawConfigurationFromFile(Configuration& config, Json::Value& root, const std::wstring& path);
    // False, with an error line, when the file cannot be opened, does not
    // parse, or its root is not an object.
    static bool GetRawConfigurationFromFile(Json::Value& root, const std::wstring& path);
    // Parses a file's text: false when it is not JSON or its root is not an object.
    static bool ParseConfigurationText(const std::string& text, Json::Value& root);
    // The styled text the files hold (one tab per level).
    static std::string FormatConfigurationText(const Json::Value& root);
    // Members of another JSON type than their record's are skipped; with
    // `skipped`, their names are added to it ("ldapRecord.port").
    static void CreateCommonConfig(Configuration& config, const Json::Value& root,
                                   std::vector<std::string>* skipped = nullptr);
    static void CreateDefaultConfig(Configuration& config, const Json::Value& root,
                                    std::vector<std::string>* skipped = nullptr);
    static void CreateUserConfig(Configuration& config, const Json::Value& root,
                                 std::vector<std::string>* skipped = nullptr);
    // The members reading the user file (else the default file) skips.
    static std::vector<std::string> SkippedValues(const Json::Value& root, bool userFile);
    // A warning for each of them, naming the member and the file.
    static void WarnSkippedValues(const Json::Value& root, const std::wstring& path, bool userFile);
    static void CreateRawCommonConfig(const Configuration& config, Json::Value& root);
    static void CreateRawDefaultConfig(const Configuration& config, Json::Value& root);
    static void CreateRawUserConfig(const Configuration& config, Json::Value& root);
    // The names of the members a setter was called on, as a save takes them
    // ("authToken", "preferences/logLevel", "plugins/2200").
    static std::string PreferenceMember(const std::string& key) { return "preferences/" + key; }
    static std::string PluginMember(int pluginId) { return "plugins/" + std::to_string(pluginId); }
    // The fourteen preference keys, in the order they are written.
    static std::vector<std::string> PreferenceKeys();
    // Replaces the file whole, under its write lock, over the file as it is
    // on disk then: the members of `root` named in `touched` (all of them
    // when null) and those the file lacks are written, whatever the file
    // holds; the file's own (another process's changes, members we do not
    // know) stay everywhere else. The user file (`privateFile`) is
    // owner-only whatever it was; the default file keeps its mode when it
    // lets its owner read and write it. A file there that cannot be read
    // whole (no parse, text after the object, a member name twice, a value
    // that reading it skips) is kept aside first; false, with the file as it
    // was, when it cannot be, when the new file would pass the reader's
    // limit, or when the write fails.
    static bool SaveRawConfigurationToFile(const Json::Value& root, const std::wstring& path, bool privateFile,
                                           const std::set<std::string>* touched = nullptr);
    bool PersistUserConfiguration();
    bool PersistDefaultConfiguration();
    static std::wstring GetDefaultCfgPath();
    static std::wstring GetUserCfgPath();
    // The configuration as the log shows it, tokens left out.
    static std::string ConfigurationText(const Configuration& config);

private:
    // Callers hold the mutex.
    void GetPluginsMetadata();
    // The raw form of the user file (else the default file) of `config`.
    static Json::Value RawConfiguration(const Configuration& config, bool userFile);
    // The members a setter was called on since a file's last save; nothing
    // before loading (a save then writes every member).
    using Touched = std::optional<std::set<std::string>>;
    // Saves `config` over `path` with the members in `touched`, which a
    // successful save empties.
    static bool Persist(const Configuration& config, const std::wstring& path, bool userFile, Touched& touched);
    static void touch(Touched& touched, std::initializer_list<std::string> members);
    void LogConfiguration();
    void CorrectDefaultSP(int pluginId);
    void ApplyDefaultSoftPhone(int pluginId);
    void UpdatePlugins(const std::vector<PluginConfig>& configs);
    unsigned int activeCalls() const;

    Configuration user_;
    Configuration default_;
    std::mutex mutex_;
    std::wstring defaultPath_;
    std::wstring userPath_;
    Touched userTouched_;
    Touched defaultTouched_;
    ISessionManager* sessionManager_ = nullptr;
    ISessionManagerInt* sessionManagerInt_ = nullptr;
    bool subscribed_ = false;
    detail::ObservableBase<IConfigurationChangedListener> listeners_;
};

} // namespace Korvane
