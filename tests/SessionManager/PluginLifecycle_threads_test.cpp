// Plug-ins whose Init is still running while their library is unloaded or
// loaded again, a firmware update sweeps, or the session manager goes. The
// gated fixture's plug-in 5600 waits in Init until the test opens its gate.
#include "SessionManagerFixture.h"

#include "CallManager/Call.h"
#include "CallManager/NotificationManager.h"
#include "Foundation/Converter.h"
#include "Foundation/TimeSeam.h"

#include "support/Wait.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace Korvane;
using smtest::isOpen;

namespace {

using OpenGate = void (*)(int callBack);

class GatedPlugins : public smtest::SessionManagerTest {
protected:
    // Waits until 5600's Init waits at the gate of the library at `path`,
    // and gives the gate. The pointer is taken while the library is open and
    // kept: called into a library closed since, it crashes the test.
    OpenGate atTheGate(const std::string& path)
    {
        EXPECT_TRUE(testsupport::waitUntil([&] { return !messages("fixture 5600 at the gate").empty(); }))
            << "the plug-in's Init never reached its gate";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle)
            return nullptr;
        auto gate = reinterpret_cast<OpenGate>(dlsym(handle, "fixtureOpenGate"));
        dlclose(handle);
        return gate;
    }
    // Runs `call` on a thread of its own; joined (within a bound) by finish().
    void onAThread(std::function<void()> call)
    {
        threads.emplace_back([this, call = std::move(call)] {
            call();
            ++finished;
        });
    }
    void finish()
    {
        ASSERT_TRUE(testsupport::waitUntil([&] { return finished == static_cast<int>(threads.size()); }))
            << "a thread calling the session manager never came back";
        for (auto& thread : threads)
            thread.join();
        threads.clear();
        finished = 0;
    }
    int count(const std::string& text) { return static_cast<int>(messages(text).size()); }
    // A session manager that hears the relay's firmware updates.
    void restartOver(NotificationManager& relay)
    {
        stop();
        start(&relay);
    }

    std::vector<std::thread> threads;
    std::atomic<int> finished{0};
};

// Nothing of a library closes while one of its plug-ins is in Init: not when
// another plug-in of it is unloaded, nor when its plug-in whose Init fails is
// loaded again.
TEST_F(GatedPlugins, ALibraryStaysOpenWhileOneOfItsPluginsIsInInit)
{
    const std::string path = install("plugins", "gatedsecond.so");
    EXPECT_EQ(SM_RESULT_FAIL, smi()->LoadLibfile(path)); // its last plug-in's Init fails
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->UnloadPlugin(5600));
    std::atomic<int> loaded{-1};
    onAThread([&] { loaded = smi()->LoadPlugin(5600); });
    const OpenGate gate = atTheGate(path);
    ASSERT_NE(nullptr, gate);

    struct Case {
        const char* what;
        std::function<SMResult()> call;
        SMResult result;
    };
    const Case cases[] = {
        {"unloading another plug-in of it", [&] { return smi()->UnloadPlugin(5500); }, SM_RESULT_SUCCESS},
        {"loading its failing plug-in again", [&] { return smi()->LoadPlugin(5700); }, SM_RESULT_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Closing the library would wait for the Init blocked in it.
        EXPECT_EQ(c.result, testsupport::within(c.what, c.call));
        EXPECT_TRUE(isOpen(path));
    }
    EXPECT_EQ(1, count("fixture 5500 Exit"));
    EXPECT_EQ(2, count("fixture 5700 Init"));

    gate(0);
    finish();
    EXPECT_EQ(SM_RESULT_SUCCESS, loaded.load());
    EXPECT_EQ(1, count("fixture 5600 through the gate"));
    const std::vector<int> states = events.of(5600);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ((std::vector<int>{PLUGIN_INITIALIZED, PLUGIN_ACTIVE}), std::vector<int>(states.end() - 2, states.end()));
    stop();
    EXPECT_EQ(2, count("fixture 5600 Exit"));
    EXPECT_FALSE(isOpen(path));
}

TEST_F(GatedPlugins, ALibraryLoadedAgainWhileAPluginOfItIsInInitStartsThatPluginOnce)
{
    const std::string path = install("plugins", "gated.so");
    onAThread([&] { smi()->LoadLibfile(path); });
    const OpenGate gate = atTheGate(path);
    ASSERT_NE(nullptr, gate);

    EXPECT_EQ(SM_RESULT_FAIL, smi()->LoadLibfile(path)); // its last plug-in's Init fails
    EXPECT_EQ(1, count("fixture 5600 Init"));
    EXPECT_EQ(1, count("A plugin with Id: 5600 is already running from library " + path));
    EXPECT_EQ(1, count("fixture 5500 Init"));
    EXPECT_TRUE(isOpen(path));

    gate(0);
    finish();
    EXPECT_EQ(1, count("fixture 5600 Init"));
    stop();
    EXPECT_EQ(1, count("fixture 5600 Exit"));
    EXPECT_FALSE(isOpen(path));
}

// Shut-down waits for an Init under way only until it ends.
TEST_F(GatedPlugins, ShutDownGoesOnAsSoonAsAnInitUnderWayEnds)
{
    const std::string path = install("plugins", "gated.so");
    ISessionManagerInt* inner = smi();
    onAThread([inner, path] { inner->LoadLibfile(path); });
    const OpenGate gate = atTheGate(path);
    ASSERT_NE(nullptr, gate);

    onAThread([this] { stop(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !messages("Waiting for plugins still in Init").empty(); }));
    const TimeSeam::TimePoint waiting = TimeSeam::now();
    gate(0);
    finish();
    EXPECT_LT(TimeSeam::now() - waiting, SessionManager::kPluginInitWait / 2)
        << "shut-down waited out its bound although the Init had ended";
    EXPECT_EQ(0, count("is still in Init, not exited"));
    EXPECT_EQ(1, count("fixture 5600 Exit"));
    EXPECT_FALSE(isOpen(path));
}

// Once shut-down began, while it still waits for an Init under way, a call
// request and a library load are refused as the session manager goes: no
// request reaches the softphone, no plug-in of the library starts, nor the
// rest of the library whose Init was under way.
TEST_F(GatedPlugins, OnceShutDownBeganACallRequestAndALibraryLoadAreRefused)
{
    const std::string path = install("plugins", "gated.so");
    const std::string other = install("more", "zero.so");
    struct Softphone : ICallEvents {
        bool OnCallStateChanged(const CallStateEventArgs&) override { return true; }
        bool OnCallRequest(const CallRequestEventArgs&) override
        {
            ++requests;
            return true;
        }
        std::atomic<int> requests{0};
    } soft;
    ISession* session = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Softphone", 6400, &session));
    session->registerCallback(&soft);
    ISessionManagerInt* inner = smi();
    onAThread([inner, path] { inner->LoadLibfile(path); });
    const OpenGate gate = atTheGate(path);
    ASSERT_NE(nullptr, gate);

    onAThread([this] { stop(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !messages("Waiting for plugins still in Init").empty(); }));
    Contact contact;
    contact.setPhone(L"5550100");
    EXPECT_EQ(SM_RESULT_FAIL, inner->MakeCall(6400, &contact));
    EXPECT_EQ(SM_RESULT_FAIL, inner->LoadLibfile(other));
    EXPECT_EQ(1, count("SessionManager::MakeCall refused: the session manager is going"));
    EXPECT_EQ(1, count("SessionManager::LoadLibfile refused: the session manager is going"));

    gate(0);
    finish();
    EXPECT_EQ(0, soft.requests.load()) << "a request was delivered after shut-down began";
    EXPECT_EQ(0, count("fixture 4000 Init")) << "a plug-in of a library loaded after shut-down began started";
    EXPECT_EQ(0, count("fixture 5700 Init")) << "the library under way went on starting plug-ins";
    EXPECT_EQ(1, count("fixture 5600 Exit"));
    EXPECT_FALSE(isOpen(other));
    session->Release();
}

// An Init that outlives shut-down's wait returns into a session manager that
// still exists: its calls back are refused or answered, it is exited, and
// its library stays open.
TEST_F(GatedPlugins, AnInitReturningAfterTheSessionManagerWentTouchesNothingFreed)
{
    TimeSeam::ScopedSpeed fast{20};
    const std::string path = install("plugins", "gated.so");
    ISessionManagerInt* inner = smi();
    std::atomic<int> loaded{-1};
    onAThread([&, inner, path] { loaded = inner->LoadLibfile(path); });
    const OpenGate gate = atTheGate(path);
    ASSERT_NE(nullptr, gate);

    testsupport::within("shut-down while a plug-in's Init runs", [&] { stop(); }, std::chrono::seconds(20));
    EXPECT_EQ(1, count("Plugin: Gated is still in Init, not exited; its library stays open"));
    EXPECT_EQ(1, count("fixture 5500 Exit"));

    gate(1);
    finish();
    EXPECT_EQ(SM_RESULT_FAIL, loaded.load());
    EXPECT_EQ(1, count("gated late session=1 status=1 name=0 id=1"));
    EXPECT_EQ(1, count("SessionManager::registerSession refused: the session manager is going"));
    EXPECT_EQ(1, count("Plugin: Gated returned from Init after the session manager went, calling Exit"));
    EXPECT_EQ(1, count("fixture 5600 Exit"));
    EXPECT_EQ(0, count("fixture 5700 Init")) << "nothing more is loaded";
    EXPECT_TRUE(isOpen(path));
}

// The sweep at the start of a firmware update keeps a plug-in still in
// Init; the reload at its end still loads the folder, and that plug-in runs
// once its Init ended.
TEST_F(GatedPlugins, AFirmwareUpdateThatMetALongInitLoadsThePluginsAgain)
{
    NotificationManager relay;
    restartOver(relay);
    TimeSeam::ScopedSpeed fast{20};
    const std::string path = install("plugins", "gated.so");
    smi()->SetPluginPaths({Converter::PathToWString(folder("plugins"))});
    onAThread([this] { face()->setOption(SM_OPTION_START_PLUGINS, 1); });
    const OpenGate gate = atTheGate(path);
    ASSERT_NE(nullptr, gate);

    relay.firmwareUpdateStarting();
    EXPECT_EQ(1, count("Plugin: Gated is still in Init, not exited; its library stays open"));
    EXPECT_EQ(1, count("fixture 5500 Exit"));
    relay.firmwareUpdateEnded();
    EXPECT_EQ(0, count("We already loaded plugins. "));
    EXPECT_EQ(2, count("fixture 5500 Init"));
    EXPECT_EQ(1, count("A plugin with Id: 5600 is already running from library " + path));

    gate(0);
    finish();
    EXPECT_EQ(1, count("fixture 5600 Init"));
    std::map<int, bool> initialised;
    for (const auto& record : sm->pluginsCopy())
        initialised[record->properties.id] = record->initialised;
    EXPECT_EQ((std::map<int, bool>{{5500, true}, {5600, true}, {5700, false}}), initialised);
    EXPECT_EQ(PLUGIN_ACTIVE, events.of(5600).back());
    stop();
    EXPECT_EQ(2, count("fixture 5500 Exit"));
    EXPECT_EQ(1, count("fixture 5600 Exit"));
    EXPECT_FALSE(isOpen(path));
}

// A firmware sweep while one plug-in of a library is loaded again with a long
// Init takes the others' records away; the walk of that load goes on past it
// and lists them again, not started. No plug-in gets an Exit without an Init,
// nor two for one.
TEST_F(GatedPlugins, ASweepDuringAReloadExitsOnlyPluginsStartedAndEachOnce)
{
    NotificationManager relay;
    restartOver(relay);
    TimeSeam::ScopedSpeed fast{20};
    const std::string path = install("plugins", "gatedsecond.so");
    EXPECT_EQ(SM_RESULT_FAIL, smi()->LoadLibfile(path)); // its last plug-in's Init fails
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->UnloadPlugin(5600));
    onAThread([&] { smi()->LoadPlugin(5600); });
    const OpenGate gate = atTheGate(path);
    ASSERT_NE(nullptr, gate);

    relay.firmwareUpdateStarting();
    EXPECT_EQ(1, count("Plugin: Gated is still in Init, not exited; its library stays open"));
    gate(0);
    finish();
    stop();
    for (const int id : {5500, 5600, 5700}) {
        SCOPED_TRACE(id);
        const std::string prefix = "fixture " + std::to_string(id);
        EXPECT_EQ(count(prefix + " Init"), count(prefix + " Exit"));
    }
    EXPECT_FALSE(isOpen(path));
}

} // namespace
