// The configuration files and the configuration manager, with the resource
// folder and the home folder pointed at temporary folders.
#include "Configuration/ConfigurationManager.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"
#include "Foundation/StoredFile.h"
#include "CallManager/Call.h"
#include "SessionManager/SessionManager.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

using namespace Korvane;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file. Tests that
// care about the difference check for existence separately.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first, because an output stream does not. The temporary stream closes
// at the end of its statement, so the text is written out before the caller goes on. An existing
// file is replaced in content but keeps its mode.
void writeFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// Returns the nine permission bits. A path that cannot be examined gives 0, since the structure
// starts zeroed.
mode_t modeOf(const std::string& path)
{
    struct stat s {};
    ::stat(path.c_str(), &s);
    return s.st_mode & 0777;
}

// Files may not grow beyond `bytes` while it lives (writes fail, as on a full disk).
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // Without this, a write beyond the limit would end the test process with a signal.
        // Ignored, the signal leaves the write to fail with an error, which is the path the tests
        // want. It is set before the limit is lowered so that there is no gap between the two.
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        // Lowers the soft limit alone. The hard limit stays, so the destructor can raise the soft
        // one again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the old limit comes back before the signal regains its
    // previous handling.
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, signal_);
    }

private:
    rlimit previous_{};
    void (*signal_)(int);
};

// Counts the notifications of each kind. lastDefault starts at -1 so that a test can tell "not
// told yet" from a default softphone of 0.
class Listener : public IConfigurationChangedListener {
public:
    void onGeneralPreferencesChanged(const GeneralPreferences&) override { ++general; }
    void onUserPreferencesChanged(const UserPreferenceConfig& p) override
    {
        ++user;
        lastDefault = p.defaultSoftPhone.value;
    }
    void onPluginConfigChanged(const std::map<int, PluginInfo>&) override { ++plugins; }
    int general = 0, user = 0, plugins = 0, lastDefault = -1;
};

// A default file with a distinct value for most members, so a test can see where a setting came
// from. The tenant token contains T0K, which the tests search for in the log and in the user file
// to show that it went to neither.
const char* kDefaultFile = R"({
    "clientMode" : "dfu",
    "tenantId" : "tenant-1",
    "tenantToken" : "T0K-secret",
    "authUrl" : "https://auth.example",
    "networkShare" : "//share",
    "ldapRecord" : { "server" : "ldap.example", "port" : 389, "version" : 3, "ssl" : true, "mode" : "m" },
    "metricsInterval" : 42,
    "preferences" : [ { "logLevel" : "high", "locked" : true }, { "defaultSoftPhone" : 2200, "locked" : false } ],
    "plugins" : [ { "pluginId" : 2200, "name" : "Skype", "enabled" : true, "locked" : false } ]
})";

// Gives each test its own resource, data and home folders. Members are destroyed in reverse order,
// so the environment overrides end before the temporary folder goes, and the log capture outlives
// both.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override { useFolders(dir.path()); }
    void TearDown() override { PathUtils::setResourceDirectory(""); }

    void useFolders(const std::string& root)
    {
        resources = root + "/Resources";
        fs::create_directories(resources);
        PathUtils::setResourceDirectory(resources);
        // emplace destroys the override it already holds before making the new one. A test can
        // therefore call useFolders a second time, as the full-disk and non-ASCII tests do,
        // without stacking one override on another.
        data.emplace("XDG_DATA_HOME", root + "/data");
        home.emplace("HOME", root);
    }
    std::string defaultPath() const { return resources + "/Oskell.config"; }
    // Asked from the manager at each call and not stored, so the answer follows a later change of
    // folders.
    std::string userPath() const { return Converter::PathToString(ConfigurationManager::GetUserCfgPath()); }

    testsupport::LogCapture log;
    testsupport::TempDir dir;
    std::string resources;
    std::optional<testsupport::ScopedEnv> data, home;
};

TEST_F(ConfigFiles, DefaultsWithoutAUserFile)
{
    writeFile(defaultPath(), kDefaultFile);
    ConfigurationManager manager;
    manager.LoadConfiguration();
    EXPECT_EQ(CLIENT_MODE_MASS_DFU, manager.GetClientMode());
    EXPECT_EQ("tenant-1", manager.GetServerInfo().tenantId);
    EXPECT_EQ("T0K-secret", manager.GetServerInfo().tenantToken);
    EXPECT_EQ(389, manager.GetLDAPInfo().port);
    EXPECT_TRUE(manager.GetLDAPInfo().ssl);
    EXPECT_EQ(42, manager.GetGeneralPreferences().metricsInterval);
    EXPECT_EQ("high", manager.GetUserPreferences().logLevel.value);
    EXPECT_TRUE(manager.GetUserPreferences().logLevel.locked);
    EXPECT_EQ(2200, manager.GetUserPreferences().defaultSoftPhone.value);
    // The default file does not mention keepLinkUp, so this value comes from the built-in
    // defaults. The same holds for the plug-in's "offline" status below.
    EXPECT_TRUE(manager.GetUserPreferences().keepLinkUp.extra);
    ASSERT_EQ(1u, manager.GetPluginConfig().size());
    EXPECT_EQ("offline", manager.GetPluginConfig()[2200].status);
    EXPECT_TRUE(log.contains("No user configuration found. Using defaults."));

    // The log shows the configuration but never a token.
    manager.Apply();
    EXPECT_TRUE(log.contains("Configuration is:"));
    EXPECT_FALSE(log.contains("T0K"));
    // Apply turns the text of logLevel into the logger's number: "high" gives 5 here, while other
    // tests in this file see "medium" give 4 and "off" give 0.
    EXPECT_EQ(5, LogWriter_getLogLevel());
}

TEST_F(ConfigFiles, AuthInfoCreatesAnOwnerOnlyUserFileThatReadsBack)
{
    writeFile(defaultPath(), kDefaultFile);
    // Fixes the mask so that a file created with ordinary permissions would come out as 0644. A
    // mode of 0600 then shows that the writer restricts the file itself and does not merely
    // inherit a strict mask from the environment.
    const mode_t previous = ::umask(022);
    {
        ConfigurationManager manager;
        manager.LoadConfiguration();
        GeneralPreferences general;
        // Larger than 2147483647, so the value survives the round trip only if it is held and
        // parsed in more than 32 signed bits.
        general.metricsInterval = 3000000000LL;
        general.primaryDevice = 0x1A2B;
        manager.SetGeneralPreferences(general);
        // Checked before any user token is set: the file is private from its first save, not just
        // once it holds something secret.
        EXPECT_EQ(0600u, modeOf(userPath()));
        manager.SetAuthInfo({"access-secret", "refresh-secret", "https://user", "https://logs", "https://api"});
        EXPECT_FALSE(log.contains("access-secret"));
        EXPECT_FALSE(log.contains("refresh-secret"));
    }
    ::umask(previous);
    EXPECT_EQ(0600u, modeOf(userPath()));
    const std::string text = readFile(userPath());
    // The device number is stored as upper-case hexadecimal text without a prefix, so 0x1A2B
    // becomes "1A2B", while the interval below stays a plain number.
    EXPECT_NE(std::string::npos, text.find("\"primaryDevice\" : \"1A2B\""));
    EXPECT_NE(std::string::npos, text.find("\t\"metricsInterval\" : 3000000000"));
    EXPECT_EQ(std::string::npos, text.find("T0K")) << "the tenant token stays in the default file";
    // No temporary file is left beside it, only the file its writers lock.
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(userPath()).parent_path()))
        files.insert(entry.path().filename().string());
    // Comparing the whole set catches a leftover under any name, which a search for one temporary
    // name would miss.
    EXPECT_EQ((std::set<std::string>{"OskellUser.config", "OskellUser.config.lock"}), files);

    ConfigurationManager again;
    again.LoadConfiguration();
    EXPECT_EQ(3000000000LL, again.GetGeneralPreferences().metricsInterval);
    EXPECT_EQ(0x1A2Bu, again.GetGeneralPreferences().primaryDevice);
    EXPECT_EQ("access-secret", again.GetServerInfo().authToken);
    EXPECT_EQ("tenant-1", again.GetServerInfo().currentTenantId);
    EXPECT_EQ("T0K-secret", again.GetServerInfo().tenantToken);
}

TEST_F(ConfigFiles, ALooserUserFileIsTightenedWhenWritten)
{
    writeFile(userPath(), "{}");
    ::chmod(userPath().c_str(), 0644);
    // The file is loosened explicitly above, since its mode at creation depends on the mask of
    // whoever runs the tests.
    ConfigurationManager manager;
    manager.LoadConfiguration();
    manager.SetAuthInfo({"a", "r", "", "", ""});
    EXPECT_EQ(0600u, modeOf(userPath()));
}

TEST_F(ConfigFiles, AFailedSaveLeavesThePreviousFileWhole)
{
    ConfigurationManager manager;
    manager.LoadConfiguration();
    manager.SetAuthInfo({"first", "r", "", "", ""});
    const std::string before = readFile(userPath());
    // A full disk: no write may pass 64 bytes.
    {
        // The inner block ends the limit before the checks below run, so later writes in the test
        // process are not cut short as well.
        ScopedFileSizeLimit full(64);
        manager.SetAuthInfo({"second", "r", "", "", ""});
    }
    EXPECT_EQ(before, readFile(userPath()));
    EXPECT_TRUE(log.contains("Failed to save configuration to file."));
    // The setter changes the values in memory even though the save failed. Memory and disk
    // therefore differ here: "second" in the manager, "first" in the file.
    EXPECT_EQ("second", manager.GetServerInfo().authToken);
    // The cut-short copy of the tokens is not left beside the user's file.
    const std::string name = fs::path(userPath()).filename().string();
    for (const auto& entry : fs::directory_iterator(fs::path(userPath()).parent_path()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(name + ".tmp")) << entry.path();
}

TEST_F(ConfigFiles, AUserFileThatCannotBeReadIsMovedAsideBeforeTheNextSave)
{
    const std::string cut = R"({ "authToken" : "old-access", "refreshToken" : "old-refresh", )";
    struct Case {
        const char* kind;
        // Returns nothing because the FIFO case uses a fatal assertion, which works only in a
        // function returning void.
        std::function<void()> make;
        std::string aside; // what the first aside copy holds
    };
    const Case cases[] = {
        {"cut short", [&] { writeFile(userPath(), cut); }, cut},
        {"not an object", [&] { writeFile(userPath(), "[]"); }, "[]"},
        {"a FIFO", [&] { ASSERT_EQ(0, ::mkfifo(userPath().c_str(), 0600)); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Both the file and its aside copy go before the next case. A copy left from the previous
        // case would occupy the .corrupt name that this case expects to find its own text under.
        fs::remove(userPath() + ".corrupt");
        fs::remove(userPath());
        c.make();
        ConfigurationManager manager;
        manager.LoadConfiguration();
        EXPECT_EQ("", manager.GetServerInfo().authToken);
        // Clears the messages from loading, so the text looked for next must come from the save.
        log.clear();
        manager.SetAuthInfo({"new-access", "r", "", "", ""});
        EXPECT_TRUE(log.contains("a copy is kept as " + userPath() + ".corrupt"));
        // symlink_status looks at the entry without opening it. The FIFO is moved aside as a FIFO,
        // and reading it with no writer would block the test, hence the check for a regular file
        // before the contents are compared.
        ASSERT_TRUE(fs::exists(fs::symlink_status(userPath() + ".corrupt")));
        if (fs::is_regular_file(userPath() + ".corrupt")) {
            EXPECT_EQ(c.aside, readFile(userPath() + ".corrupt"));
        }
        EXPECT_NE(std::string::npos, readFile(userPath()).find("new-access"));
        // A sound file is written over as before.
        log.clear();
        manager.SetAuthInfo({"newer", "r", "", "", ""});
        EXPECT_FALSE(log.contains("cannot be read whole"));
        EXPECT_FALSE(fs::exists(userPath() + ".corrupt.1"));
    }
}

// Reading skips a value of the wrong type, and a save writes what was read:
// each is named, and the first save keeps the file as the user wrote it aside.
TEST_F(ConfigFiles, ValuesOfTheWrongTypeAreNamedAndTheirFileKeptAsideAtTheFirstSave)
{
    struct Case {
        bool userFile;
        std::string text;
        std::vector<std::string> named;
    };
    // List positions in the reported names count from zero, so the bare 5, fifth in the
    // preferences, is preferences[4]. A missing member is reported like a wrong one: the entry
    // with just keepLinkUp gives preferences[2].locked. The number 3000000000 is an integer but
    // too large for a 32-bit int, so it counts as the wrong type for defaultSoftPhone.
    const Case cases[] = {
        {true,
         R"({"authToken" : 12345, "refreshToken" : true, "apiEndpoint" : [], "endUserEndpoint" : {},
             "loggingEndpoint" : 1.5, "tenantId" : 7, "eventsFilter" : "yes", "metricsFilter" : 1,
             "metricsLocked" : "no", "metricsInterval" : "60", "primaryDevice" : 746,
             "preferences" : [ {"autoPresence" : "on", "locked" : false}, {"pollDelay" : 10, "locked" : "yes"},
                               {"keepLinkUp" : true}, {"defaultSoftPhone" : 3000000000, "locked" : true}, 5 ],
             "plugins" : [ {"pluginId" : "3", "name" : 4, "enabled" : "y", "locked" : 0}, "x" ]})",
         {"authToken", "refreshToken", "apiEndpoint", "endUserEndpoint", "loggingEndpoint", "tenantId",
          "eventsFilter", "metricsFilter", "metricsLocked", "metricsInterval", "primaryDevice",
          "preferences[0].autoPresence", "preferences[1].locked", "preferences[2].locked",
          "preferences[3].defaultSoftPhone", "preferences[4]", "plugins[0].pluginId", "plugins[0].name",
          "plugins[0].enabled", "plugins[0].locked", "plugins[1]"}},
        {true, R"({"authToken" : "kept", "preferences" : {"autoPresence" : true}, "plugins" : 1})",
         {"preferences", "plugins"}},
        {false,
         R"({"tenantId" : 7, "tenantToken" : 1, "authUrl" : false, "networkShare" : [], "clientMode" : 2,
             "ldapRecord" : {"server" : 1, "port" : "389", "version" : 3.5, "ssl" : "yes", "mode" : 0}})",
         {"tenantId", "tenantToken", "authUrl", "networkShare", "clientMode", "ldapRecord.server", "ldapRecord.port",
          "ldapRecord.version", "ldapRecord.ssl", "ldapRecord.mode"}},
        {false, R"({"ldapRecord" : [1]})", {"ldapRecord"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Removing both folders drops the files and aside copies of the previous case. writeFile
        // makes the folder it needs again.
        fs::remove_all(dir.path() + "/data");
        fs::remove_all(resources);
        const std::string path = c.userFile ? userPath() : defaultPath();
        writeFile(path, c.text);
        if (c.userFile)
            ::chmod(path.c_str(), 0600);
        log.clear();
        ConfigurationManager manager;
        manager.LoadConfiguration();
        for (const std::string& key : c.named)
            EXPECT_TRUE(log.contains("Configuration value \"" + key + "\" in " + path + " has the wrong type")) << key;
        // The loop above finds the expected names; the count rules out others and repeats. The
        // first case must give exactly 21 messages.
        EXPECT_EQ(c.named.size(), log.matching("has the wrong type").size());
        EXPECT_FALSE(log.contains("12345")) << "no value reaches the log";
        EXPECT_FALSE(fs::exists(path + ".corrupt")) << "reading moves nothing";

        // The setter is chosen by the file it writes: SetAuthInfo saves the user file and
        // SetNetworkShare the default file. The case must use the one that rewrites the file
        // holding the wrong values.
        if (c.userFile)
            manager.SetAuthInfo({"new-access", "r", "", "", ""});
        else
            manager.SetNetworkShare("//other");
        EXPECT_TRUE(log.contains("a copy is kept as " + path + ".corrupt"));
        EXPECT_EQ(c.text, readFile(path + ".corrupt"));
        if (c.userFile) {
            // The aside copy can hold the same tokens as the user file, so it must be just as
            // private.
            EXPECT_EQ(0600u, modeOf(path + ".corrupt"));
            EXPECT_NE(std::string::npos, readFile(path).find("new-access"));
        }
        // What was written reads back whole: the next save moves nothing.
        log.clear();
        if (c.userFile)
            manager.SetAuthInfo({"newer", "r", "", "", ""});
        else
            manager.SetNetworkShare("//another");
        EXPECT_FALSE(log.contains("cannot be read whole"));
        EXPECT_FALSE(fs::exists(path + ".corrupt.1"));
    }
}

// Two hosts keep one user file: each change is written over the file as it
// is on disk, so neither loses what the other wrote, down to a single
// preference or plug-in.
TEST_F(ConfigFiles, TwoManagersSharingTheFilesLoseNoChangeOfTheOther)
{
    writeFile(defaultPath(), kDefaultFile);
    // Both managers load before either writes, so each starts from the same state and goes on
    // without having seen the other's changes.
    ConfigurationManager first, second;
    first.LoadConfiguration();
    second.LoadConfiguration();
    first.SetAuthInfo({"first-access", "first-refresh", "", "", ""});
    GeneralPreferences general;
    general.primaryDevice = 0x2EA;
    second.SetGeneralPreferences(general);
    // In these requests 1 is autoPresence and 14 is smartLock, followed by the value and the
    // locked flag. Each manager changes a different one, so both must be found afterwards.
    second.SetUserPreferences(std::vector<AnyUserPref>{{1, boost::any(true), true}});
    first.SetUserPreferences(std::vector<AnyUserPref>{{14, boost::any(false), false}});
    second.SetPluginConfig({{2200, false, true}});
    second.SetLDAPInfo(LDAPInfo{"ldap.second", 636, 3, true, "m"});
    // Both this call and SetLDAPInfo above write the default file. The first manager still
    // remembers ldap.example, so writing out all it has in memory would undo ldap.second. Just the
    // share may change.
    first.SetNetworkShare("//first");

    ConfigurationManager again;
    again.LoadConfiguration();
    EXPECT_EQ("first-access", again.GetServerInfo().authToken);
    EXPECT_EQ("first-refresh", again.GetServerInfo().refreshToken);
    EXPECT_EQ(0x2EAu, again.GetGeneralPreferences().primaryDevice);
    EXPECT_TRUE(again.GetUserPreferences().autoPresence.value);
    EXPECT_TRUE(again.GetUserPreferences().autoPresence.locked);
    EXPECT_FALSE(again.GetUserPreferences().smartLock.value);
    EXPECT_EQ("high", again.GetUserPreferences().logLevel.value) << "from the default file, never changed";
    ASSERT_EQ(1u, again.GetPluginConfig().count(2200));
    EXPECT_FALSE(again.GetPluginConfig()[2200].enabled);
    EXPECT_TRUE(again.GetPluginConfig()[2200].locked);
    EXPECT_EQ("ldap.second", again.GetLDAPInfo().server);
    EXPECT_EQ("//first", again.GetServerInfo().networkShare);
    EXPECT_FALSE(log.contains("cannot be read whole"));
}

// Runs `body` in a child process, another host of the same user; true when
// it answered true.
bool inAnotherProcess(const std::function<bool()>& body)
{
    // The child leaves through _exit, which skips exit handlers and static destructors. It
    // therefore does not run the parent's remaining tests or remove the temporary folder the
    // parent still uses.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body() ? 0 : 1);
    int status = 0;
    // A failed fork, a child ended by a signal and a non-zero exit status all count as false.
    // Waiting here also means that the child's saves are finished before the caller continues.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A setter called again with the value this process saved last is written
// over what another process saved meanwhile: the last writer wins, member by
// member, and what only the other one set stays.
TEST_F(ConfigFiles, AValueSetAgainIsWrittenOverWhatAnotherProcessSavedMeanwhile)
{
    writeFile(defaultPath(), kDefaultFile);
    ConfigurationManager first;
    first.LoadConfiguration();
    // Starts from the manager's current general preferences, so the interval is the one member
    // that differs. Run twice with equal values, it checks that a setter is not skipped because
    // its own manager sees no change.
    auto setOurs = [&first] {
        GeneralPreferences general = first.GetGeneralPreferences();
        general.metricsInterval = 1;
        first.SetGeneralPreferences(general);
        first.SetUserPreferences(std::vector<AnyUserPref>{{14, boost::any(false), false}});
        first.SetPluginConfig({{2200, false, false}});
    };
    setOurs();
    ASSERT_TRUE(inAnotherProcess([] {
        ConfigurationManager second;
        second.LoadConfiguration();
        GeneralPreferences general = second.GetGeneralPreferences();
        general.metricsInterval = 2;
        second.SetGeneralPreferences(general);
        second.SetUserPreferences(std::vector<AnyUserPref>{{14, boost::any(true), true}, {1, boost::any(true), true}});
        second.SetPluginConfig({{2200, true, true}});
        second.SetAuthInfo({"second-access", "second-refresh", "", "", ""});
        // A fresh manager confirms that the child's values reached the disk; otherwise the second
        // setOurs would have nothing to overwrite and the test would prove little. The result
        // travels back as the exit status, since assertions failing in the child would not reach
        // the parent.
        ConfigurationManager check;
        check.LoadConfiguration();
        return check.GetGeneralPreferences().metricsInterval == 2 && check.GetUserPreferences().smartLock.value;
    }));
    setOurs();

    ConfigurationManager again;
    again.LoadConfiguration();
    // Both sides set the interval, smartLock and plug-in 2200, so the last writer's values count:
    // 1 and not 2. The tokens and autoPresence were set by the child alone and remain.
    EXPECT_EQ(1, again.GetGeneralPreferences().metricsInterval);
    EXPECT_FALSE(again.GetUserPreferences().smartLock.value);
    EXPECT_FALSE(again.GetUserPreferences().smartLock.locked);
    ASSERT_EQ(1u, again.GetPluginConfig().count(2200));
    EXPECT_FALSE(again.GetPluginConfig()[2200].enabled);
    EXPECT_FALSE(again.GetPluginConfig()[2200].locked);
    EXPECT_EQ("second-access", again.GetServerInfo().authToken) << "set by the other process alone";
    EXPECT_TRUE(again.GetUserPreferences().autoPresence.value);
    EXPECT_TRUE(again.GetUserPreferences().autoPresence.locked);
}

// A save writes what its setters touched since the manager's own last save,
// not since it loaded: two managers saving a member each in turn lose none.
TEST_F(ConfigFiles, TwoManagersSavingAMemberEachInTurnLoseNone)
{
    ConfigurationManager first, second;
    first.LoadConfiguration();
    second.LoadConfiguration();
    auto interval = [](ConfigurationManager& manager, long long value) {
        GeneralPreferences general = manager.GetGeneralPreferences();
        general.metricsInterval = value;
        manager.SetGeneralPreferences(general);
    };
    auto preference = [](ConfigurationManager& manager, int id, bool value) {
        manager.SetUserPreferences(std::vector<AnyUserPref>{{id, boost::any(value), false}});
    };
    interval(first, 10);
    preference(second, 1, true); // autoPresence
    preference(first, 14, false); // smartLock
    interval(second, 20);
    // The first manager still has its old interval of 10 in memory. This save must write
    // keepLinkUp without it, or the 20 saved just before would be lost.
    preference(first, 3, true); // keepLinkUp
    preference(second, 14, true);
    // The same check for a preference: the first manager last set smartLock to false, the second
    // has since made it true, and this unrelated save must not bring the false back.
    preference(first, 2, true); // ringPCAndHeadset

    ConfigurationManager again;
    again.LoadConfiguration();
    EXPECT_EQ(20, again.GetGeneralPreferences().metricsInterval);
    EXPECT_TRUE(again.GetUserPreferences().autoPresence.value);
    EXPECT_TRUE(again.GetUserPreferences().smartLock.value);
    EXPECT_TRUE(again.GetUserPreferences().keepLinkUp.value);
    EXPECT_TRUE(again.GetUserPreferences().ringPCAndHeadset.value);
}

// Of a preference listed twice, reading takes the later, and a save that
// did not touch it keeps the later.
TEST_F(ConfigFiles, APreferenceListedTwiceCountsTheLater)
{
    // The two entries differ in both value and lock, so a reader that mixed the value of one with
    // the lock of the other would be noticed.
    writeFile(userPath(), R"({"preferences" : [ {"smartLock" : true, "locked" : false},
                                                 {"smartLock" : false, "locked" : true} ]})");
    ::chmod(userPath().c_str(), 0600);
    ConfigurationManager manager;
    manager.LoadConfiguration();
    EXPECT_FALSE(manager.GetUserPreferences().smartLock.value);
    EXPECT_TRUE(manager.GetUserPreferences().smartLock.locked);
    manager.SetAuthInfo({"access", "refresh", "", "", ""});
    ConfigurationManager again;
    again.LoadConfiguration();
    EXPECT_FALSE(again.GetUserPreferences().smartLock.value);
    EXPECT_TRUE(again.GetUserPreferences().smartLock.locked);
}

// A plug-in this manager knows that the file no longer lists (another
// program rewrote it) is written back at its next save, as any member the
// file lacks; the file's own plug-ins stay.
TEST_F(ConfigFiles, APluginTheFileNoLongerListsIsWrittenBackAtTheNextSave)
{
    writeFile(defaultPath(), kDefaultFile);
    ConfigurationManager manager;
    manager.LoadConfiguration();
    // Saves once so that the user file exists and lists plug-in 2200 before the list is replaced
    // below.
    manager.SetAuthInfo({"access", "refresh", "", "", ""});
    Json::Value root;
    ASSERT_TRUE(ConfigurationManager::ParseConfigurationText(readFile(userPath()), root));
    Json::Value other(Json::objectValue);
    other["pluginId"] = 2800;
    other["name"] = "Lync";
    other["enabled"] = true;
    other["locked"] = false;
    // Replaces the whole list, so 2200 disappears from the file while the manager still knows it.
    root["plugins"] = Json::Value(Json::arrayValue);
    root["plugins"].append(other);
    writeFile(userPath(), ConfigurationManager::FormatConfigurationText(root));

    manager.SetAuthInfo({"newer", "refresh", "", "", ""});
    ConfigurationManager again;
    again.LoadConfiguration();
    // The result joins both sides: 2200 comes from the manager's memory and 2800 from the
    // rewritten file.
    ASSERT_EQ(1u, again.GetPluginConfig().count(2200));
    EXPECT_EQ("Skype", again.GetPluginConfig()[2200].name);
    EXPECT_TRUE(again.GetPluginConfig()[2200].enabled);
    ASSERT_EQ(1u, again.GetPluginConfig().count(2800));
    EXPECT_EQ("Lync", again.GetPluginConfig()[2800].name);
}

// A save whose file the reader would refuse (a plug-in named past the
// limit) fails and leaves the old file: the next start reads its tokens and
// plug-ins. One at the limit saves and reads back.
TEST_F(ConfigFiles, ASaveThatWouldPassTheReadersLimitFailsAndLeavesTheOldFile)
{
    writeFile(defaultPath(), kDefaultFile);
    {
        ConfigurationManager manager;
        manager.LoadConfiguration();
        manager.SetAuthInfo({"kept-access", "kept-refresh", "", "", ""});
    }
    // The size of the user file with one more plug-in named by `length` characters.
    auto sizeWith = [this](size_t length) {
        Json::Value root;
        EXPECT_TRUE(ConfigurationManager::ParseConfigurationText(readFile(userPath()), root));
        Json::Value plugin(Json::objectValue);
        plugin["pluginId"] = 4700;
        plugin["name"] = std::string(length, 'x');
        plugin["enabled"] = true;
        plugin["locked"] = false;
        root["plugins"].append(plugin);
        return ConfigurationManager::FormatConfigurationText(root).size();
    };
    // One more x in the name adds one byte to the file. If an empty name gave 900 bytes and the
    // limit were 1000, a name of 100 characters would land exactly on it and 101 would pass it by
    // one.
    const size_t atLimit = kStoredFileLimit - sizeWith(0);
    // The name that is too long comes first. Its save must fail, so the second round starts from
    // the same file as the size was worked out for; in the other order the plug-in would already
    // be listed.
    for (const size_t length : {atLimit + 1, atLimit}) {
        SCOPED_TRACE(length);
        const std::string before = readFile(userPath());
        ConfigurationManager manager;
        manager.LoadConfiguration();
        // The plug-in is new to the manager, so this adds it and saves. The members are the id,
        // version, name and text; the name alone carries the length.
        manager.PluginUpdated({4700, "1.0", std::string(length, 'x'), "text"});
        ConfigurationManager next;
        next.LoadConfiguration();
        EXPECT_EQ("kept-access", next.GetServerInfo().authToken);
        EXPECT_EQ("kept-refresh", next.GetServerInfo().refreshToken);
        EXPECT_EQ(1u, next.GetPluginConfig().count(2200));
        if (length > atLimit) {
            // Compares inside EXPECT_TRUE, so a failure does not print two files of nearly the
            // size limit.
            EXPECT_TRUE(before == readFile(userPath())) << "the old file stays";
            EXPECT_TRUE(log.contains("cannot write the configuration file " + userPath() + ": " +
                                     std::to_string(kStoredFileLimit + 1) + " bytes"));
            // The oversized name is still in the manager's memory, so a plain repeat of the save
            // fails too.
            EXPECT_FALSE(manager.PersistUserConfiguration());
            EXPECT_EQ(0u, next.GetPluginConfig().count(4700));
        } else {
            EXPECT_EQ(kStoredFileLimit, fs::file_size(userPath()));
            EXPECT_EQ(length, next.GetPluginConfig()[4700].name.size());
        }
    }
}

// On a full disk a save of either file answers false and leaves it whole,
// with no temporary file beside it.
TEST_F(ConfigFiles, SavesOnAFullDiskFailAndLeaveBothFilesWhole)
{
    // Mounting may not be possible where the tests run, so the test is then skipped with the
    // reason and not counted as failed.
    testsupport::SmallFileSystem disk;
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here: " << disk.why();
    useFolders(disk.path());
    writeFile(defaultPath(), kDefaultFile);
    ConfigurationManager manager;
    manager.LoadConfiguration();
    manager.SetAuthInfo({"kept-access", "kept-refresh", "", "", ""});
    // Writes the default file once while there is room. Both files thus hold known values from
    // real saves before their contents are recorded and the disk is filled.
    ASSERT_TRUE(manager.SetLDAPInfo(LDAPInfo{"ldap.kept", 636, 3, true, "m"}));
    const std::string user = readFile(userPath()), defaults = readFile(defaultPath());
    disk.fill();
    manager.SetAuthInfo({"lost-access", "lost-refresh", "", "", ""});
    // Asks for the user file's save again, because this call reports the result that the statement
    // above does not look at. SetLDAPInfo does the same for the default file in one step.
    EXPECT_FALSE(manager.PersistUserConfiguration());
    EXPECT_FALSE(manager.SetLDAPInfo(LDAPInfo{"ldap.lost", 389, 3, false, "m"}));
    disk.empty();
    EXPECT_EQ(user, readFile(userPath()));
    EXPECT_EQ(defaults, readFile(defaultPath()));
    // The two files live in different folders, so both are searched for leftovers.
    for (const std::string& path : {userPath(), defaultPath()})
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
            EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp.")) << entry.path();
    ConfigurationManager again;
    again.LoadConfiguration();
    EXPECT_EQ("kept-access", again.GetServerInfo().authToken);
    EXPECT_EQ("ldap.kept", again.GetLDAPInfo().server);
}

// Members this reader does not know (a newer runtime's, a default-file
// member in the user file) are written back unchanged.
TEST_F(ConfigFiles, MembersTheReaderDoesNotKnowAreWrittenBackUnchanged)
{
    const std::string text = R"({"authToken" : "old", "version" : 3, "tenantToken" : "user-T0K",
        "future" : {"nested" : [1, 2]}, "preferences" : [ {"futurePreference" : 1, "locked" : true} ]})";
    writeFile(userPath(), text);
    ::chmod(userPath().c_str(), 0600);
    ConfigurationManager manager;
    manager.LoadConfiguration();
    manager.SetAuthInfo({"new", "r", "", "", ""});
    // A second save by the same manager, so the unknown members must survive being written twice,
    // once with a change to the very list that holds one of them.
    manager.SetUserPreferences(std::vector<AnyUserPref>{{1, boost::any(true), false}});
    Json::Value root;
    // Reads the raw tree, since the manager's own structures have no place for members it does not
    // know.
    ASSERT_TRUE(ConfigurationManager::GetRawConfigurationFromFile(root, ConfigurationManager::GetUserCfgPath()));
    EXPECT_EQ("new", root["authToken"].asString());
    EXPECT_EQ(3, root["version"].asInt());
    EXPECT_EQ("user-T0K", root["tenantToken"].asString());
    EXPECT_EQ(2, root["future"]["nested"][1].asInt());
    // A save writes the 14 preferences it knows, and the unknown one follows them at index 14,
    // which makes 15 entries.
    ASSERT_EQ(15u, root["preferences"].size());
    EXPECT_EQ(1, root["preferences"][14]["futurePreference"].asInt());
    EXPECT_FALSE(fs::exists(userPath() + ".corrupt")) << "nothing is lost, so nothing is kept aside";
}

// Text after the root object or a member name twice is not read: the file
// as the user wrote it is kept aside at the first save, named in the log.
TEST_F(ConfigFiles, AFileWithTextLeftUnreadIsKeptAsideAtTheFirstSave)
{
    // The three cases are a second root object, a member name repeated at the root, and one
    // repeated inside a plug-in. The last shows that duplicates are looked for below the root too.
    const std::string cases[] = {
        R"({"authToken" : "a"} {"refreshToken" : "second-object"})",
        R"({"authToken" : "first", "authToken" : "second"})",
        R"({"authToken" : "a", "plugins" : [ {"pluginId" : 1, "name" : "x", "name" : "y"} ]})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // Also removes the previous case's aside copy, so the name without a number is free again.
        fs::remove_all(dir.path() + "/data");
        writeFile(userPath(), text);
        ::chmod(userPath().c_str(), 0600);
        ConfigurationManager manager;
        manager.LoadConfiguration();
        log.clear();
        manager.SetAuthInfo({"new", "r", "", "", ""});
        EXPECT_TRUE(log.contains("the configuration file " + userPath() +
                                 " cannot be read whole; a copy is kept as " + userPath() + ".corrupt"));
        EXPECT_EQ(text, readFile(userPath() + ".corrupt"));
        EXPECT_EQ(0600u, modeOf(userPath() + ".corrupt"));
        log.clear();
        manager.SetAuthInfo({"newer", "r", "", "", ""});
        EXPECT_FALSE(log.contains("cannot be read whole"));
    }
}

// A save that fails after the file was found damaged leaves it at its path:
// the next start still reads the tokens it holds.
TEST_F(ConfigFiles, AFailedSaveOverADamagedFileLeavesItAtItsPath)
{
    // The text is well-formed and its tokens can be read; the wrong type of eventsFilter is what
    // makes it damaged. The 200 extra characters take it far past the 64 bytes allowed below, so a
    // full copy of it could not be written either.
    const std::string text =
        std::string(R"({"authToken" : "kept-access", "refreshToken" : "kept-refresh", "eventsFilter" : "yes", )") +
        R"("future" : ")" + std::string(200, 'x') + "\"}";
    writeFile(userPath(), text);
    ::chmod(userPath().c_str(), 0600);
    {
        ConfigurationManager manager;
        manager.LoadConfiguration();
        ScopedFileSizeLimit full(64);
        manager.SetAuthInfo({"lost", "r", "", "", ""});
    }
    EXPECT_TRUE(log.contains("Failed to save configuration to file."));
    EXPECT_EQ(text, readFile(userPath()));
    ConfigurationManager again;
    again.LoadConfiguration();
    EXPECT_EQ("kept-access", again.GetServerInfo().authToken);
    EXPECT_EQ("kept-refresh", again.GetServerInfo().refreshToken);
}

// A file that could not be read is written again with the mode of its kind,
// so that the next read succeeds; a readable one keeps its own.
TEST_F(ConfigFiles, AFileRewrittenAfterItCouldNotBeReadGetsTheModeOfItsKind)
{
    const mode_t previous = ::umask(022);
    struct Case {
        bool userFile;
        mode_t before, after;
    };
    // Modes before and after the saves. A default file whose owner lacks the read or the write bit
    // ends as 0644, whereas 0640 has both and stays. The user file ends as 0600.
    const Case cases[] = {{false, 0000, 0644}, {false, 0200, 0644}, {false, 0400, 0644}, {false, 0640, 0640},
                          {true, 0000, 0600}};
    for (const Case& c : cases) {
        // The trace shows the mode in decimal, so 0640 appears as 416.
        SCOPED_TRACE(std::to_string(c.before));
        fs::remove_all(dir.path() + "/data");
        fs::remove_all(resources);
        const std::string path = c.userFile ? userPath() : defaultPath();
        writeFile(path, "{}");
        ::chmod(path.c_str(), c.before);
        ConfigurationManager manager;
        manager.LoadConfiguration();
        // Saves once more than kStoredAsideCopies, with a new value each time, so that repeated
        // copying would show up as a numbered copy.
        for (int save = 0; save < Korvane::kStoredAsideCopies + 1; ++save) {
            if (c.userFile)
                manager.SetAuthInfo({"a" + std::to_string(save), "r", "", "", ""});
            else
                manager.SetNetworkShare("//share" + std::to_string(save));
        }
        EXPECT_EQ(c.after, modeOf(path));
        // Unreadable for all but root: kept aside once, not at every save.
        EXPECT_FALSE(fs::exists(path + ".corrupt.1"));
        // A copy is expected just where the owner's read bit is missing: 0400 can be read and
        // leaves none. Root reads a file whatever its mode, so no case leaves a copy when the
        // tests run as root.
        EXPECT_EQ(::geteuid() != 0 && (c.before & 0400) == 0, fs::exists(path + ".corrupt"));
    }
    ::umask(previous);
}

TEST_F(ConfigFiles, NonAsciiFolderNamesRoundTrip)
{
    // Moves the folders set up by the fixture to a root whose name needs more than ASCII, so the
    // path must survive conversion to wide text and back.
    useFolders(dir.path() + "/Gerät Ünïcødé");
    writeFile(defaultPath(), kDefaultFile);
    {
        ConfigurationManager manager;
        manager.LoadConfiguration();
        EXPECT_EQ(CLIENT_MODE_MASS_DFU, manager.GetClientMode());
        manager.SetAuthInfo({"tok", "", "", "", ""});
    }
    // Looks for the exact name on disk. Reading the settings back would not be enough, since a
    // path garbled the same way twice would still be found.
    EXPECT_TRUE(fs::exists(dir.path() + "/Gerät Ünïcødé/data"));
    ConfigurationManager again;
    again.LoadConfiguration();
    EXPECT_EQ("tok", again.GetServerInfo().authToken);
}

TEST_F(ConfigFiles, ReaderRules)
{
    struct Case {
        const char* file;
        bool parses;
        std::function<void(const Configuration&)> check;
    };
    // Unknown or wrongly typed modes give PRO, including "dfu " with its trailing space. A device
    // number is hexadecimal with or without 0x and keeps its low 32 bits, so 123456789abc becomes
    // 0x56789ABC; text that is no number gives 0. An interval must be an integer that fits 64
    // signed bits: 1e3 and 18446744073709551615 both leave it at 0.
    const Case cases[] = {
        {"[1, 2]", false, nullptr},
        {"\"text\"", false, nullptr},
        {"{ \"clientMode\" : ", false, nullptr},
        {R"({"clientMode" : "dfu "})", true, [](const Configuration& c) { EXPECT_EQ(CLIENT_MODE_PRO, c.clientMode); }},
        {R"({"clientMode" : "xq"})", true, [](const Configuration& c) { EXPECT_EQ(CLIENT_MODE_LITE, c.clientMode); }},
        {R"({"clientMode" : 2})", true, [](const Configuration& c) { EXPECT_EQ(CLIENT_MODE_PRO, c.clientMode); }},
        {R"({"primaryDevice" : "0x1a2b"})", true,
         [](const Configuration& c) { EXPECT_EQ(0x1A2Bu, c.generalPreferences.primaryDevice); }},
        {R"({"primaryDevice" : "123456789abc"})", true,
         [](const Configuration& c) { EXPECT_EQ(0x56789ABCu, c.generalPreferences.primaryDevice); }},
        {R"({"primaryDevice" : "zz"})", true,
         [](const Configuration& c) { EXPECT_EQ(0u, c.generalPreferences.primaryDevice); }},
        {R"({"metricsInterval" : -7, "eventsFilter" : 1})", true,
         [](const Configuration& c) {
             // A negative interval is accepted as it stands, while the number 1 is not taken as
             // true for a flag.
             EXPECT_EQ(-7, c.generalPreferences.metricsInterval);
             EXPECT_FALSE(c.generalPreferences.eventsFilter);
         }},
        {R"({"metricsInterval" : 1e3})", true,
         [](const Configuration& c) { EXPECT_EQ(0, c.generalPreferences.metricsInterval); }},
        {R"({"metricsInterval" : 18446744073709551615})", true,
         [](const Configuration& c) { EXPECT_EQ(0, c.generalPreferences.metricsInterval); }},
        {R"({"preferences" : [ {"smartLock" : false}, {"smartLock" : false, "locked" : "no"},
                                {"autoPresence" : 1, "locked" : true},
                                {"autoPresence" : true, "ringPCAndHeadset" : true, "locked" : true},
                                5, [], null ]})",
         true,
         [](const Configuration& c) {
             // smartLock keeps its built-in true, because one entry has no lock and the other has
             // a lock that is text. autoPresence is taken from the fourth entry, not from the
             // third with its number. ringPCAndHeadset stands second in that same object and is
             // not read.
             EXPECT_TRUE(c.userPreferences.smartLock.value);
             EXPECT_TRUE(c.userPreferences.autoPresence.value);
             EXPECT_FALSE(c.userPreferences.ringPCAndHeadset.value);
         }},
        {R"({"preferences" : [ {"defaultSoftPhone" : 3000000000, "locked" : true},
                                {"pollDelay" : 3000000000, "locked" : true} ]})",
         true,
         [](const Configuration& c) {
             // The same number is too large for the softphone id, which stays 0, but fits
             // pollDelay.
             EXPECT_EQ(0, c.userPreferences.defaultSoftPhone.value);
             EXPECT_EQ(3000000000LL, c.userPreferences.pollDelay.value);
         }},
        {R"({"plugins" : [ {"pluginId" : 5, "name" : "a"}, {"pluginId" : 5, "name" : "b"}, {"name" : "c"}, "x" ]})",
         true,
         [](const Configuration& c) {
             // Four entries leave two plug-ins: the second with id 5 replaces the first, the one
             // without an id is stored under 0, and the text is skipped.
             ASSERT_EQ(2u, c.plugins.size());
             EXPECT_EQ("b", c.plugins.at(5).name);
             EXPECT_EQ("c", c.plugins.at(0).name);
         }},
        {R"({"ldapRecord" : [1], "tenantId" : 5})", true,
         [](const Configuration& c) { EXPECT_EQ("", c.ldapInfo.server); }},
    };
    // Nesting beyond any stored file is refused before the reader's own limit throws.
    const std::string deep(1001, '[');
    // Here the brackets are balanced and sit inside an object, so the depth of 70 is the reason
    // for the refusal. The 1001 brackets above are also incomplete.
    const std::string deepInObject = "{\"plugins\" : " + std::string(70, '[') + std::string(70, ']') + "}";
    const Case nested[] = {{deep.c_str(), false, nullptr}, {deepInObject.c_str(), false, nullptr}};
    for (const Case& c : nested) {
        writeFile(defaultPath(), c.file);
        ConfigurationManager manager;
        Configuration config;
        EXPECT_FALSE(manager.GetDefaultConfiguration(config));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(defaultPath(), c.file);
        ConfigurationManager manager;
        Configuration config;
        EXPECT_EQ(c.parses, manager.GetDefaultConfiguration(config));
        // Cases that must fail to parse carry no check, and an empty function would throw if
        // called.
        if (c.check)
            c.check(config);
    }
    EXPECT_TRUE(log.contains("Parsing configuration file failed. File: " + defaultPath()));
}

TEST_F(ConfigFiles, AnEmptyUserFileTakesOnlyTheDefaultFilesOwnMembers)
{
    writeFile(defaultPath(), kDefaultFile);
    // The token and client mode belong to the default file, so these values must be ignored. A
    // tenantId in the user file is read, but into currentTenantId, and the default file's own
    // tenantId stays beside it.
    writeFile(userPath(), R"({"tenantToken" : "user-token", "clientMode" : "xq", "tenantId" : "mine"})");
    ConfigurationManager manager;
    manager.LoadConfiguration();
    EXPECT_EQ(CLIENT_MODE_MASS_DFU, manager.GetClientMode());
    EXPECT_EQ("T0K-secret", manager.GetServerInfo().tenantToken);
    EXPECT_EQ("mine", manager.GetServerInfo().currentTenantId);
    EXPECT_EQ("tenant-1", manager.GetServerInfo().tenantId);
    // The default file says "high", yet once a user file exists its missing preferences and
    // plug-ins come from the built-in defaults, not from the default file. Compare the first test,
    // where no user file exists and "high" is used.
    EXPECT_EQ("verbose", manager.GetUserPreferences().logLevel.value);
    EXPECT_TRUE(manager.GetPluginConfig().empty());
    EXPECT_EQ("ldap.example", manager.GetLDAPInfo().server);
}

TEST_F(ConfigFiles, BeforeActivateChangesAreKeptAndToldButNotApplied)
{
    ConfigurationManager manager;
    manager.LoadConfiguration();
    Listener listener;
    EXPECT_EQ(4, manager.RegisterListener(&listener));
    // Registering the same listener again gives another answer and adds no second entry: the
    // change below is counted once.
    EXPECT_EQ(2, manager.RegisterListener(&listener));
    UserPreferenceConfig preferences;
    preferences.defaultSoftPhone.value = 2500;
    preferences.logLevel.value = "off";
    // False here does not mean that the change was refused. The value is kept, saved and told to
    // the listener, as the next lines show.
    EXPECT_FALSE(manager.SetUserPreferences(preferences, false));
    EXPECT_EQ(2500, manager.GetUserPreferences().defaultSoftPhone.value);
    EXPECT_EQ(1, listener.user);
    // The log level is the exception to the test's name: "off" takes effect at once, even without
    // a session manager.
    EXPECT_EQ(0, LogWriter_getLogLevel());
    // The level belongs to the whole process, so it is raised again after having been switched
    // off.
    LogWriter_setLogLevel(static_cast<LogLevel>(7));
    EXPECT_NE(std::string::npos, readFile(userPath()).find("\"defaultSoftPhone\" : 2500"));
    EXPECT_TRUE(manager.SetGeneralPreferences(GeneralPreferences{}));
    EXPECT_EQ(1, listener.general);
    EXPECT_FALSE(manager.SetPluginConfig({}));
    EXPECT_EQ(1, listener.plugins);
    EXPECT_EQ(4, manager.UnregisterListener(&listener));
    EXPECT_EQ(1, manager.UnregisterListener(&listener));
}

TEST_F(ConfigFiles, WrittenFileLayout)
{
    Configuration config;
    config.serverInfo.tenantId = "t";
    config.userPreferences.pollDelay.value = -5;
    Json::Value root(Json::objectValue);
    ConfigurationManager::CreateRawCommonConfig(config, root);
    ConfigurationManager::CreateRawUserConfig(config, root);
    ASSERT_TRUE(ConfigurationManager::SaveRawConfigurationToFile(root, Converter::PathToWString(dir.path() + "/out"), true));
    const std::string text = readFile(dir.path() + "/out");
    // With no plug-ins the member is left out, not written as an empty list.
    EXPECT_EQ(std::string::npos, text.find("plugins"));
    EXPECT_EQ(0u, text.find("{\n\t\"apiEndpoint\" : \"\",\n"));
    const char* order[] = {"autoPresence", "ringPCAndHeadset", "keepLinkUp", "callControl", "incomingCall",
                           "callEnded", "donAction", "doffAction", "defaultSoftPhone", "etvSoftphone",
                           "logLevel", "disableManualUpdate", "pollDelay", "smartLock"};
    // Each search starts where the previous key was found. A key standing earlier than its place
    // in the list is therefore not found, which makes this a check of the order and not just of
    // presence.
    size_t at = 0;
    for (const char* key : order) {
        const size_t found = text.find(std::string("\"") + key + "\"", at);
        ASSERT_NE(std::string::npos, found) << key;
        at = found;
    }
    EXPECT_NE(std::string::npos, text.find("\"pollDelay\" : -5"));
    EXPECT_NE(std::string::npos, text.find("\"primaryDevice\" : \"0\""));
}

TEST(ConfigHelpers, ClientModeTextsAndDefaultSoftphoneCheck)
{
    EXPECT_EQ("XQ", GetClientModeStr(CLIENT_MODE_LITE));
    EXPECT_EQ("DFU", GetClientModeStr(CLIENT_MODE_MASS_DFU));
    // A value outside the known modes gets the same kind of fallback as unknown text in a file:
    // the PRO name.
    EXPECT_EQ("XQPRO", GetClientModeStr(static_cast<ClientMode>(7)));
    EXPECT_TRUE(CheckDefaultSPId({}));
    EXPECT_FALSE(CheckDefaultSPId({AnyUserPref{6, 1234, false}}));
    // The id 1234 is refused as an int in the line above but passes here as a long long: a value
    // of the wrong type is not judged by this check. SetUserPreferences skips such an entry and
    // logs it.
    EXPECT_TRUE(CheckDefaultSPId({AnyUserPref{6, 1234LL, false}, AnyUserPref{6, 2200, false}}));
    EXPECT_EQ(OSKELL_LOG_LEVEL_VERBOSE, GetOskellLogLevel("verbose"));
    // The comparison is case-sensitive, so a capital letter turns the level into none.
    EXPECT_EQ(OSKELL_LOG_LEVEL_NONE, GetOskellLogLevel("Verbose"));
}

} // namespace

namespace {

// Tells whether a library is loaded without loading it: RTLD_NOLOAD returns a handle only if it
// already is. A successful call adds a reference, which must be given back, or the question itself
// would keep the library open and later checks would be wrong.
bool isOpen(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Of the three plug-ins, 2200 alone is enabled, and it is the one the tests look for in the copied
// library. The other two show that disabled entries stay unloaded but remain listed.
const char* kManagedFile = R"({
    "preferences" : [ { "defaultSoftPhone" : 2200, "locked" : false }, { "ringPCAndHeadset" : true, "locked" : false },
                      { "donAction" : "pause", "locked" : false }, { "logLevel" : "medium", "locked" : false } ],
    "plugins" : [ { "pluginId" : 2200, "name" : "Skype", "enabled" : true, "locked" : false },
                  { "pluginId" : 2800, "name" : "Lync", "enabled" : false, "locked" : false },
                  { "pluginId" : 3100, "name" : "Jabber", "enabled" : false, "locked" : true } ]
})";

// A configuration manager connected to a real session manager, with the
// fixture plug-in library in a plug-in folder.
class ManagedConfig : public ConfigFiles {
protected:
    void SetUp() override
    {
        ConfigFiles::SetUp();
        plugin = dir.path() + "/plugins/two.so";
        fs::create_directories(dir.path() + "/plugins");
        fs::copy_file(std::string(SM_FIXTURE_DIR) + "/two.so", plugin);
        sessions = SessionManager::create(nullptr, nullptr);
        // The folder must be known before the plug-ins are started below, or the library in it
        // would not be found.
        sessions->SetPluginPaths({Converter::PathToWString(dir.path() + "/plugins")});
        sessions->setOption(SM_OPTION_START_PLUGINS, 1);
        // Starting the plug-ins loads the library, so it is unloaded again. The tests then begin
        // with it closed, and finding it open later is the work of the configuration manager.
        ASSERT_EQ(SM_RESULT_SUCCESS, sessions->UnloadPlugin(2200));
        writeFile(defaultPath(), kManagedFile);
    }
    void TearDown() override
    {
        // The configuration manager was given plain pointers to the session manager, so it must go
        // first.
        config.reset();
        sessions.reset();
        ConfigFiles::TearDown();
    }
    // Brings the manager up in its working order: read the files, apply, connect, initialise. The
    // listener is registered last, so its counters start at zero for the test, without
    // notifications from the start-up.
    void connect()
    {
        config = std::make_unique<ConfigurationManager>();
        config->LoadConfiguration();
        config->Apply();
        config->Activate(sessions.get(), sessions.get());
        config->Init();
        config->RegisterListener(&listener);
    }
    IUserPreference* preference() { return sessions->callManager()->getUserPreference(); }

    std::string plugin;
    SessionManager::Owner sessions;
    std::unique_ptr<ConfigurationManager> config;
    Listener listener;
};

TEST_F(ManagedConfig, ApplyLoadsEnabledPluginsAndSetsThePreferences)
{
    config = std::make_unique<ConfigurationManager>();
    config->LoadConfiguration();
    config->Apply();
    // Not connected yet: only the log level.
    EXPECT_FALSE(isOpen(plugin));
    EXPECT_EQ(4, LogWriter_getLogLevel());
    EXPECT_EQ(0, preference()->getDefaultSoftphone());

    config->Activate(sessions.get(), sessions.get());
    config->Init();
    // The second Apply does what the first could not: with a session manager connected, it loads
    // the enabled plug-in and passes the preferences on.
    config->Apply();
    EXPECT_TRUE(isOpen(plugin));
    EXPECT_EQ(2200, preference()->getDefaultSoftphone());
    EXPECT_TRUE(preference()->getRingPCAndHS());
    EXPECT_STREQ(L"pause", preference()->getDonAction());
    const auto plugins = config->GetPluginConfig();
    // The version and text checked below are not in the configuration file; they come from the
    // loaded library. Plug-in 2800 is disabled and not loaded, so nothing is known about it.
    EXPECT_TRUE(plugins.at(2200).metadataKnown);
    EXPECT_EQ("3.0", plugins.at(2200).version);
    EXPECT_EQ("two first text", plugins.at(2200).text);
    EXPECT_FALSE(plugins.at(2800).metadataKnown);
}

TEST_F(ManagedConfig, PluginEventsAndPreferenceChanges)
{
    connect();
    sessions->setPluginStatus(2200, PLUGIN_ONLINE);
    EXPECT_EQ("Online", config->GetPluginConfig().at(2200).status);
    EXPECT_EQ(1, listener.plugins);
    // This change of status sends no notification, so the count stays at the one sent for going
    // online.
    sessions->setPluginStatus(2200, PLUGIN_LOADED);
    EXPECT_EQ(1, listener.plugins);

    // A default softphone that does not pass the check refuses the request, and 2200 stays.
    EXPECT_FALSE(config->SetUserPreferences({AnyUserPref{6, 1234, false}}));
    EXPECT_EQ(2200, config->GetUserPreferences().defaultSoftPhone.value);
    // One request with mixed entries. The 0 is accepted and clears the default, and 9 sets
    // incomingCall. The second entry for 6 is a long long and is skipped with a log line, and 15
    // causes no failure. The listener is told once for the whole list.
    EXPECT_TRUE(config->SetUserPreferences({AnyUserPref{6, 0, false}, AnyUserPref{9, std::string("ring"), true},
                                            AnyUserPref{6, 7LL, false}, AnyUserPref{15, true, false}}));
    EXPECT_TRUE(log.contains("Malformed user pref request, id: 6"));
    EXPECT_EQ(0, config->GetUserPreferences().defaultSoftPhone.value);
    EXPECT_EQ("ring", config->GetUserPreferences().incomingCall.value);
    EXPECT_STREQ(L"ring", preference()->getMediaPlayerActionIncomingCall());
    EXPECT_EQ(1, listener.user);

    // With no default softphone, the first plug-in reported active becomes it (2800 as 2100).
    ISession* session = nullptr;
    // The session needs no library: 2800 is registered by hand so that its status can be reported
    // while the default softphone is 0.
    sessions->registerSession(L"Lync", 2800, &session);
    sessions->setPluginStatus(2800, PLUGIN_ACTIVE);
    EXPECT_EQ(2100, config->GetUserPreferences().defaultSoftPhone.value);
    EXPECT_EQ(2100, preference()->getDefaultSoftphone());
    EXPECT_EQ(2100, listener.lastDefault);
    EXPECT_TRUE(config->GetPluginConfig().at(2800).activeAndEnabled);
    // The session is unregistered while the test still holds its reference, and that reference is
    // given up last.
    sessions->unregisterSession(session);
    session->Release();

    // Disabling unloads; a new plug-in from an update is enabled and loaded.
    EXPECT_TRUE(config->SetPluginConfig({PluginConfig{2200, false, true}, PluginConfig{9999, true, false}}));
    EXPECT_FALSE(isOpen(plugin));
    // An id the manager does not know is not added by this setter, whereas PluginUpdated below
    // does add a new plug-in.
    EXPECT_EQ(0u, config->GetPluginConfig().count(9999));
    // The folder holds no library for 4700, so the call answers false, yet the plug-in is recorded
    // as enabled.
    EXPECT_FALSE(config->PluginUpdated({4700, "1.0", "New", "text"}));
    EXPECT_TRUE(config->GetPluginConfig().at(4700).enabled);
    config->Exit();
}

TEST_F(ManagedConfig, ChangesAreRefusedWhileACallIsUnderWay)
{
    connect();
    ISession* session = nullptr;
    sessions->registerSession(L"Caller", 2200, &session);
    CallID identity;
    identity.setID(1);
    auto call = std::make_shared<Call>(session, &identity, nullptr, true);
    // Puts the call in a state that counts as under way before it enters the table. The refusals
    // below depend on finding it there.
    call->state = Connected;
    sessions->callManager()->addCall(call);

    UserPreferenceConfig preferences = config->GetUserPreferences();
    preferences.smartLock.value = false;
    // The list form of the setter is refused during a call, although the same request would
    // otherwise be valid.
    EXPECT_FALSE(config->SetUserPreferences({AnyUserPref{1, true, false}}));
    EXPECT_FALSE(config->SetPluginConfig({}));
    EXPECT_TRUE(config->GetUserPreferences().smartLock.value);
    // The form taking a whole structure, with true as its second argument, goes through during the
    // call. It still checks the default softphone: 1234 is refused below.
    config->SetUserPreferences(preferences, true);
    EXPECT_FALSE(config->GetUserPreferences().smartLock.value);
    preferences.defaultSoftPhone.value = 1234;
    EXPECT_FALSE(config->SetUserPreferences(preferences, true));

    {
        // The table is shared state of the call manager and is changed directly here, so its lock
        // is held meanwhile. The inner block releases it before the call and session are taken
        // down.
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(sessions->callManager()->mainLock);
        sessions->callManager()->callTable.clear();
    }
    // Drops the test's own reference once the table's is gone. The call was built on the session,
    // so it goes before the session is unregistered and released.
    call.reset();
    sessions->unregisterSession(session);
    session->Release();
    config->Exit();
}

} // namespace
