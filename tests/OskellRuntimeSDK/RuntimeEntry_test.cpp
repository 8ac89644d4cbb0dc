// The runtime started and stopped through its entry points, with the
// resource folder and the home folder in temporary folders.
#include "OskellRuntimeSDK/OskellRuntimeSDK.h"
#include "OskellRuntimeSDK/RuntimeEntryTesting.h"

#include "Configuration/ConfigurationManager.h"
#include "Configuration/IConfigurationManager.h"
#include "Foundation/Converter.h"
#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "Foundation/UserDefaults.h"
#include "Platform/RunLoop.h"
#include "SessionManager/ISessionManager.h"
#include "Settings/LumoraAPI.h"
#include "Settings/RuntimeClientMode.h"
#include "support/LogCapture.h"
#include "RuntimeFixture.h"
#include "support/Fifo.h"
#include "support/TempDir.h"
#include "support/TempHome.h"
#include "support/ThreadCount.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::baselineThreadCount;
using testsupport::threadCount;

namespace {

// Starts and stops the runtime through InitOskellRuntime and ShutDownOskellRuntime and checks what
// its getters answer before, between and after. What goes on inside is judged from outside: by
// captured log lines, by the threads listed under /proc, and by the files left on disk. A log
// capture is therefore created before the start whose lines a test reads, and a thread count is
// taken before the step it is compared with. The helpers here read thread names for the test that
// tells one call manager from two.
std::string nameIn(const std::filesystem::path& comm)
{
    std::ifstream in(comm);
    std::string name;
    // getline drops the newline that ends a comm file. A file that could not be opened leaves the
    // name empty.
    std::getline(in, name);
    return name;
}

std::string processName() { return nameIn("/proc/self/comm"); }

// The call manager's workers carry no name of their own: they show the process's.
size_t threadsNamed(const std::string& name)
{
    size_t n = 0;
    // A thread may end between the listing and the read; its name then comes back empty and it is
    // not counted. The kernel cuts long names short, but both sides of the comparison come from a
    // comm file, so they are cut alike.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        n += nameIn(entry.path() / "comm") == name;
    return n;
}

// The tests look for both values again: "dfu" must come back as CLIENT_MODE_MASS_DFU, and the
// token must not show up in the log.
constexpr char kRuntimeConfig[] = R"({"clientMode": "dfu", "tenantToken": "T0K"})";
using Runtime = runtimetest::RuntimeFixture<kRuntimeConfig>;

} // namespace

TEST_F(Runtime, GettersBeforeStartUpAndWithoutArguments)
{
    // The address 0x1 is only a marker and is never dereferenced. It tells a getter that writes
    // null into its argument from one that leaves the argument alone.
    ISessionManager* face = reinterpret_cast<ISessionManager*>(0x1);
    ISessionManagerInt* inner = reinterpret_cast<ISessionManagerInt*>(0x1);
    IConfigurationManager* config = reinterpret_cast<IConfigurationManager*>(0x1);
    EXPECT_EQ(6, getSessionManager(&face));
    EXPECT_EQ(nullptr, face);
    // Unlike getSessionManager, this getter leaves the caller's pointer as it was when it refuses.
    // A caller has to go by the result, not by the pointer.
    EXPECT_EQ(6, getSessionManagerInt(&inner));
    EXPECT_EQ(reinterpret_cast<ISessionManagerInt*>(0x1), inner);
    EXPECT_EQ(-1, getConfigManager(&config));
    EXPECT_EQ(reinterpret_cast<IConfigurationManager*>(0x1), config);
    // Nothing is started here either, yet the answer is 2 and not 6: the missing argument takes
    // precedence over the missing runtime. The configuration getter answers -1 in both cases.
    EXPECT_EQ(2, getSessionManager(nullptr));
    EXPECT_EQ(2, getSessionManagerInt(nullptr));
    EXPECT_EQ(-1, getConfigManager(nullptr));
    INotificationManagerInt* relay = reinterpret_cast<INotificationManagerInt*>(0x1);
    void* coordinator = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(-1, getNotificationManager(&relay));
    EXPECT_EQ(nullptr, relay);
    EXPECT_EQ(-1, getUpdateCoordinator(&coordinator));
    EXPECT_EQ(nullptr, coordinator);
    EXPECT_EQ(-1, getNotificationManager(nullptr));
    EXPECT_EQ(-1, getUpdateCoordinator(nullptr));
    EXPECT_EQ(nullptr, getLumoraAPI());
    EXPECT_FALSE(Korvane::RuntimeClientMode::current());
    ShutDownOskellRuntime(); // nothing started: nothing to do
    ShutDownOskellRuntime();
}

TEST_F(Runtime, StartsStopsAndStartsAgainLeavingNoThreadBehind)
{
    // The main run loop's thread stands in for the host's main thread: it
    // serves the process, not the runtime, and outlives it.
    Korvane::Platform::RunLoop::main();
    // Taken after the run loop's thread exists, so that thread is in this count and in the later
    // ones alike.
    const size_t before = baselineThreadCount();
    testsupport::LogCapture log;
    ASSERT_EQ(0, InitOskellRuntime());
    ISessionManager* face = nullptr;
    ISessionManagerInt* inner = nullptr;
    IConfigurationManager* config = nullptr;
    ASSERT_EQ(0, getSessionManager(&face));
    ASSERT_EQ(0, getSessionManagerInt(&inner));
    ASSERT_EQ(0, getConfigManager(&config));
    ASSERT_NE(nullptr, face);
    ASSERT_NE(nullptr, inner);
    // SessionManager derives from both interfaces, so each face points at a different base within
    // one object. Going from one to the other needs a real cast, not a detour through void*.
    EXPECT_NE(static_cast<void*>(face), static_cast<void*>(inner)); // two faces, two addresses
    EXPECT_EQ(CLIENT_MODE_MASS_DFU, config->GetClientMode());
    EXPECT_EQ(Korvane::RuntimeClientMode::kMassFirmwareUpdate, Korvane::RuntimeClientMode::current());
    EXPECT_TRUE(log.contains("Configuration is:"));
    // Means something only together with the line above: the configuration was logged, and the
    // token was not in it.
    EXPECT_FALSE(log.contains("T0K"));

    // A second start while started builds nothing new.
    ASSERT_EQ(0, InitOskellRuntime());
    ISessionManager* again = nullptr;
    getSessionManager(&again);
    EXPECT_EQ(face, again);

    ShutDownOskellRuntime();
    EXPECT_EQ(6, getSessionManager(&again));
    EXPECT_EQ(-1, getConfigManager(&config));
    EXPECT_FALSE(Korvane::RuntimeClientMode::current());
    EXPECT_TRUE(testsupport::threadCountSettlesAt(before))
        << threadCount() << " threads, " << before << " before: every thread the runtime started has ended";

    // The second round is held against the same count as the first, so a thread left behind by
    // either round shows.
    ASSERT_EQ(0, InitOskellRuntime());
    EXPECT_EQ(0, getSessionManager(&again));
    EXPECT_EQ(0, getConfigManager(&config));
    ShutDownOskellRuntime();
    EXPECT_TRUE(testsupport::threadCountSettlesAt(before)) << threadCount() << " threads, " << before << " before";
}

namespace {

// Counts the notices in a plain int without a lock. The test reads it as soon as
// SetGeneralPreferences returns, so it relies on the notice being delivered within that call.
struct GeneralListener : IConfigurationChangedListener {
    void onGeneralPreferencesChanged(const GeneralPreferences&) override { ++general; }
    void onUserPreferencesChanged(const UserPreferenceConfig&) override {}
    void onPluginConfigChanged(const std::map<int, PluginInfo>&) override {}
    int general = 0;
};

} // namespace

// A second start-up while started reads no file again and keeps the objects
// that hosts registered with.
TEST_F(Runtime, ASecondStartUpWhileStartedChangesNothing)
{
    ASSERT_EQ(0, InitOskellRuntime());
    ISessionManager* face = nullptr;
    IConfigurationManager* config = nullptr;
    ASSERT_EQ(0, getSessionManager(&face));
    ASSERT_EQ(0, getConfigManager(&config));
    GeneralListener listener;
    ASSERT_EQ(4, config->RegisterListener(&listener));
    ISession* session = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, face->registerSession(L"host", &session));
    // A reload would now read another client mode.
    std::ofstream(resources.path() + "/Oskell.config") << R"({"clientMode": "XQ"})";

    // Created after the first start, so a "Loading default configuration" line in it can only come
    // from the second.
    testsupport::LogCapture log;
    ASSERT_EQ(0, InitOskellRuntime());
    EXPECT_FALSE(log.contains("Loading default configuration"));
    ISessionManager* faceNow = nullptr;
    IConfigurationManager* configNow = nullptr;
    ASSERT_EQ(0, getSessionManager(&faceNow));
    ASSERT_EQ(0, getConfigManager(&configNow));
    // The file on disk says "XQ" by now; the mode is still the one read at the first start.
    EXPECT_EQ(CLIENT_MODE_MASS_DFU, configNow->GetClientMode());
    EXPECT_TRUE(configNow->SetGeneralPreferences(GeneralPreferences{.eventsFilter = true}));
    EXPECT_EQ(1, listener.general) << "the listener registered before is still told";
    EXPECT_EQ(SM_RESULT_SUCCESS, faceNow->unregisterSession(session)) << "the session registered before is known";
    // Unregistering takes the session out of the manager; the reference handed out by
    // registerSession is given back separately.
    session->Release();
    // The listener lives on this stack frame and the runtime is still started when the body ends,
    // so its registration has to be taken back first.
    EXPECT_EQ(4, configNow->UnregisterListener(&listener));
}

TEST_F(Runtime, AFailedStartUpKeepsWhatItBuiltAndTheNextLeavesOneSessionManager)
{
    Korvane::Platform::RunLoop::main();
    ASSERT_EQ(0, InitOskellRuntime());
    // The yardstick for the end of the test: how many threads bear the process's name while one
    // normal start is up.
    const size_t running = threadsNamed(processName());
    ShutDownOskellRuntime();

    testsupport::LogCapture log;
    Korvane::RuntimeEntryTesting::failNextConfigurationStep();
    // The start answers 0 although a step failed. The exception shows only in the log, so a host
    // cannot tell from the result.
    EXPECT_EQ(0, InitOskellRuntime());
    EXPECT_TRUE(log.contains("Exception in Oskell Runtime initialization: configuration step failed on request"));
    ISessionManager* face = nullptr;
    IConfigurationManager* config = nullptr;
    EXPECT_EQ(0, getSessionManager(&face));
    EXPECT_EQ(0, getConfigManager(&config)); // stored before the step failed

    // Not started: the next start-up runs again, over what the failed one left.
    EXPECT_EQ(0, InitOskellRuntime());
    ISessionManager* rebuilt = nullptr;
    EXPECT_EQ(0, getSessionManager(&rebuilt));
    // Had the failed start's session manager stayed beside the new one, its call manager's workers
    // would push the count above the yardstick.
    EXPECT_EQ(running, threadsNamed(processName())) << "one session manager with one call manager";
}

TEST_F(Runtime, TheDeviceBehavioursAreSetUpOnceBeforeTheHidLayerStarts)
{
    testsupport::LogCapture log;
    ASSERT_EQ(0, InitOskellRuntime());
    const std::vector<std::string> lines = log.lines();
    // Gives the index of the first line holding the text, or lines.size() when there is none. A
    // smaller index means logged earlier.
    auto first = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return i;
        return lines.size();
    };
    const size_t setUp = first("SetupDeviceBehaviour(DeviceManager&) -  entry");
    ASSERT_LT(setUp, lines.size());
    EXPECT_LT(setUp, first("hidal_make_notificator")) << "no arrival can be handled before the behaviours are in";
    EXPECT_EQ(1u, log.matching("SetupDeviceBehaviour(DeviceManager&) -  entry").size());
}

TEST_F(Runtime, ADamagedUserConfigurationStillStartsAndApplies)
{
    const std::string userFile = Converter::PathToString(Korvane::ConfigurationManager::GetUserCfgPath());
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "nested too deep");
        // The first pass leaves a regular file at this path, and mkfifo fails on a path that
        // exists.
        std::filesystem::remove(userFile);
        if (fifo)
            ASSERT_EQ(0, ::mkfifo(userFile.c_str(), 0600));
        else
            std::ofstream(userFile) << std::string(1001, '[');
        testsupport::LogCapture log;
        int result = -1;
        // Opening a FIFO for reading normally blocks until someone opens it for writing. The start
        // therefore runs under a helper that checks it ends with no writer there.
        EXPECT_TRUE(testsupport::endsWithoutAWriter(userFile, [&] { result = InitOskellRuntime(); }));
        EXPECT_EQ(0, result);
        EXPECT_TRUE(log.contains("Applying configuration"));
        EXPECT_TRUE(log.contains("No user configuration found. Using defaults."));
        // Each pass needs its own shut-down: a start while started reads no file, so the second
        // pass would test nothing.
        ShutDownOskellRuntime();
    }
}

// A writer killed mid-write leaves "<name>.tmp.<pid>.<n>", which may hold
// tokens; a runtime that only reads the file would keep it for good. A
// writer at work holds a lock on its temporary file, whatever its pid.
TEST_F(Runtime, StartUpRemovesTheTemporaryFilesKilledWritersLeftOfItsStoredFiles)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // Until it is reaped, an ended child still occupies its pid as a zombie. After this wait the
    // pid in the "dead" suffix belongs to no process.
    ASSERT_EQ(child, ::waitpid(child, nullptr, 0));
    const std::string dead = ".tmp." + std::to_string(child) + ".0";
    // The parent process is alive during the test, which makes its pid a running one that writes
    // none of these files.
    const std::string running = ".tmp." + std::to_string(::getppid()) + ".0";
    const std::string firstPid = ".tmp.1.0"; // a process of another pid namespace, or a reused pid

    const std::string locks = Converter::PathToString(Korvane::PathUtils::getDeviceConfigPath());
    const std::string user = Converter::PathToString(Korvane::ConfigurationManager::GetUserCfgPath());
    const std::string store = Korvane::UserDefaults::filePath();
    const std::string defaults = resources.path() + "/Oskell.config";
    struct Case {
        std::string path;
        bool removed;
    };
    // The suffix alone does not decide. The name before it must be exactly that of a stored file,
    // so "device2EA.config" counts while "device2ea.config" and "other.config" do not, and a held
    // lock keeps even a matching file.
    const Case cases[] = {
        {user + dead, true},
        {defaults + dead, true},
        {store + dead, true},
        {locks + "/device2EA.config" + dead, true},
        {locks + "/device.config" + dead, true},
        {user + running, true},  // its pid runs, but it holds no writer's lock
        {store + firstPid, true},
        {locks + "/device2EA.config.tmp.1.3", false}, // its writer holds it: at work
        {locks + "/device2ea.config" + dead, false}, // no lock file has that name
        {locks + "/other.config" + dead, false},
    };
    for (const Case& c : cases) {
        std::filesystem::create_directories(std::filesystem::path(c.path).parent_path());
        std::ofstream(c.path) << "secret";
    }
    const int writer = ::open((locks + "/device2EA.config.tmp.1.3").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // A flock belongs to the open file description, not to the process, so it also conflicts with
    // another open of the same file from within this process. It must stay held until the start
    // has returned, since closing the descriptor drops it.
    ASSERT_EQ(0, ::flock(writer, LOCK_EX));
    ASSERT_EQ(0, InitOskellRuntime());
    ::close(writer);
    for (const Case& c : cases)
        EXPECT_EQ(c.removed, !std::filesystem::exists(c.path)) << c.path;
}


#ifdef SM_FIXTURE_DIR
// A plug-in whose Init never returns cannot hold the runtime: it stops
// within a bound and names the plug-in it left running.
TEST_F(Runtime, ShutDownReturnsWhileAPluginsInitNeverDoes)
{
    testsupport::TempDir plugins;
    std::filesystem::copy_file(std::filesystem::path(SM_FIXTURE_DIR) / "hangs.so", plugins.path() + "/hangs.so");
    testsupport::LogCapture log;
    ASSERT_EQ(0, InitOskellRuntime());
    ISessionManager* face = nullptr;
    ISessionManagerInt* inner = nullptr;
    ASSERT_EQ(0, getSessionManager(&face));
    ASSERT_EQ(0, getSessionManagerInt(&inner));
    inner->SetPluginPaths({Converter::PathToWString(plugins.path())});
    // The host thread that starts the plug-ins never comes back.
    std::thread([face] { face->setOption(SM_OPTION_START_PLUGINS, 1); }).detach();
    // Shutting down before Init has begun would test another case, so the test waits for the line
    // the plug-in's Init logs.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("fixture 4900 Init"); }));

    Korvane::TimeSeam::ScopedSpeed fast{20};
    std::atomic<bool> stopped{false};
    // The shut-down runs on a thread of its own so that this one can put a limit on it.
    std::thread stopping([&] {
        ShutDownOskellRuntime();
        stopped = true;
    });
    if (!testsupport::waitUntil([&] { return stopped.load(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the runtime did not stop while a plug-in's Init ran\n");
        // A thread that hangs can be neither joined nor destroyed while joinable, and it refers to
        // locals of this test. Ending the process is the only way out that does not hang.
        std::abort();
    }
    stopping.join();
    EXPECT_TRUE(log.contains("Plugin: Hangs In Init is still in Init, not exited"));
    // Exit must not be run on a plug-in whose Init has not returned.
    EXPECT_FALSE(log.contains("fixture 4900 Exit"));
}
#endif
