// Plug-in libraries loaded from a plug-in folder: their records, events,
// metadata, unloading and the exit sweep; libraries that misbehave; the
// interface module.
#include "SessionManagerFixture.h"

#include "CallManager/Call.h"
#include "CallManager/NotificationManager.h"
#include "Foundation/Converter.h"
#include "Foundation/PathUtils.h"

#include <fstream>

using namespace Korvane;
using smtest::isOpen;

namespace {

// Puts four libraries in one folder and names that folder to the manager, but loads nothing: each
// test starts the load itself through SM_OPTION_START_PLUGINS. Results are then read from three
// sides: the notices in events, the log lines, and whether a library is still mapped.
class PluginFolder : public smtest::SessionManagerTest {
protected:
    void SetUp() override
    {
        // Goes first, because install, folder and smi() belong to the base fixture.
        SessionManagerTest::SetUp();
        // The returned paths are kept because the tests look for them inside log lines and hand
        // them to isOpen, so they must be spelled just as the manager logs them.
        two = install("plugins", "two.so");
        countOnly = install("plugins", "countonly.so");
        zero = install("plugins", "zero.so");
        upper = install("plugins", "UPPER.SO");
        // The second path does not exist on purpose: it must cost one log line and not stop the
        // first folder from loading.
        smi()->SetPluginPaths({Converter::PathToWString(folder("plugins")), L"/no/such/folder"});
    }

    // Takes a fragment of a log line, not the whole line, and gives an int so that it compares
    // with plain literals. The log keeps growing during a test, so a count covers everything since
    // the start.
    int count(const std::string& text) { return static_cast<int>(messages(text).size()); }

    std::string two, countOnly, zero, upper;
};

TEST_F(PluginFolder, StartingPluginsLoadsTheFolderInTheOrderOfEvents)
{
    // No interface module: the start option answers 1 although the plug-ins loaded.
    EXPECT_EQ(SM_RESULT_FAIL, face()->setOption(SM_OPTION_START_PLUGINS, 1));
    EXPECT_EQ(1, count("Destination folder for Lync Interface not found!"));

    // two.so holds both 2200 and 3100. Both are announced as loaded, but only 2200 gets past its
    // Init; 3100 fails there, so its list stops at PLUGIN_LOADED.
    EXPECT_EQ((std::vector<int>{PLUGIN_LOADED, PLUGIN_INITIALIZED}), events.of(2200));
    EXPECT_EQ((std::vector<int>{PLUGIN_LOADED}), events.of(3100));
    EXPECT_EQ(1, count("fixture 3100 Init"));
    // A failed Init is still followed by one Exit, so a plug-in can give back what it took before
    // failing.
    EXPECT_EQ(1, count("fixture 3100 Exit"));
    EXPECT_EQ(1, count("Plugin directory /no/such/folder not found "));

    // Reported active from state 7: started first, then active; again changes nothing.
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->setPluginStatus(2200, PLUGIN_ACTIVE));
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->setPluginStatus(2200, PLUGIN_ACTIVE));
    // Two reports add two notices, not four: the first report gives PLUGIN_STARTED and
    // PLUGIN_ACTIVE, the second is answered with success and only logged.
    EXPECT_EQ((std::vector<int>{PLUGIN_LOADED, PLUGIN_INITIALIZED, PLUGIN_STARTED, PLUGIN_ACTIVE}), events.of(2200));
    EXPECT_EQ(1, count("This plugin already reported this state 2"));

    // The library with a working plug-in stays; the others are closed or never opened.
    EXPECT_TRUE(isOpen(two));
    EXPECT_FALSE(isOpen(zero));
    // zero.so has to be opened before it can be asked for its count, so it is closed again after
    // answering 0.
    EXPECT_EQ(1, count("SessionManager::LoadModules error: Unloading Library " + zero + ", plugin count: 0"));
    EXPECT_FALSE(isOpen(countOnly));
    EXPECT_EQ(1, count("In Library " + countOnly + ", getPluginCount, getPluginProperties and getPlugin is not implemented"));
    EXPECT_FALSE(isOpen(upper));
    // The path is absent from the log altogether: the folder scan passes over the upper-case
    // extension without trying the file. Given by its path to LoadLibfile, such a file does load.
    EXPECT_EQ(0, count(upper));
    EXPECT_EQ(0, count("fixture 2900"));

    // The failed plug-in keeps a record with no object and state 0.
    std::map<int, std::shared_ptr<Plugin>> records;
    // Keyed by id, so the checks do not depend on the order in which the manager keeps its
    // records.
    for (const auto& record : sm->pluginsCopy())
        records[record->properties.id] = record;
    ASSERT_EQ(2u, records.size());
    EXPECT_TRUE(records[2200]->initialised);
    EXPECT_EQ(nullptr, records[3100]->plugin);
    EXPECT_EQ(PLUGIN_NONE, records[3100]->state);
    EXPECT_FALSE(records[3100]->initialised);

    // A second load of the folders is refused while the first one's records exist; otherwise both
    // plug-ins would be announced and started again.
    EXPECT_EQ(SM_RESULT_FAIL, sm->LoadPlugins());
    EXPECT_EQ(1, count("We already loaded plugins. "));
}

TEST_F(PluginFolder, PropertiesDescribeALoadedPlugin)
{
    // The answer is ignored here: without an interface module it is SM_RESULT_FAIL even when the
    // plug-ins have loaded.
    face()->setOption(SM_OPTION_START_PLUGINS, 1);
    face()->setPluginStatus(2200, PLUGIN_ONLINE);
    PluginMetadata metadata{};
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->GetPluginProperties(2200, metadata));
    EXPECT_TRUE(metadata.known);
    EXPECT_TRUE(metadata.running);
    EXPECT_FALSE(metadata.inCall);
    EXPECT_EQ(PLUGIN_ONLINE, metadata.state);
    EXPECT_STREQ("3.0", metadata.version);
    EXPECT_EQ(two, metadata.libraryPath);
    EXPECT_STREQ("two first text", metadata.text);
    EXPECT_EQ(0x11, metadata.propertyFlag1);
    EXPECT_EQ(0x22, metadata.propertyFlag2);
    EXPECT_EQ(2200, metadata.id);

    // Not initialised: no flags copied, not running.
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->GetPluginProperties(3100, metadata));
    // The same struct is used again, so it still holds running = true and propertyFlag1 = 0x11
    // from 2200. Finding false and 0 shows that the query overwrites these fields rather than
    // leaving old values behind.
    EXPECT_FALSE(metadata.running);
    EXPECT_EQ(0, metadata.propertyFlag1);

    PluginMetadata untouched{};
    // 77 is a mark: if the failed lookup wrote to the caller's struct, the id would no longer be
    // 77.
    untouched.id = 77;
    EXPECT_EQ(SM_RESULT_NOT_FOUND, smi()->GetPluginProperties(9999, untouched));
    EXPECT_EQ(77, untouched.id);
    EXPECT_FALSE(untouched.known);

    bool active = false;
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->getActive(2200, active));
    // PLUGIN_ONLINE counts as running but not as active; getActive turns true only after the
    // PLUGIN_ACTIVE report below.
    EXPECT_FALSE(active);
    face()->setPluginStatus(2200, PLUGIN_ACTIVE);
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->getActive(2200, active));
    EXPECT_TRUE(active);
    // An unknown id is SM_RESULT_FAIL here but SM_RESULT_NOT_FOUND from GetPluginProperties, so
    // callers cannot test both for one code.
    EXPECT_EQ(SM_RESULT_FAIL, face()->getActive(9999, active));
}

TEST_F(PluginFolder, UnloadingClosesTheLibraryAndLoadingOpensItAgain)
{
    face()->setOption(SM_OPTION_START_PLUGINS, 1);
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->UnloadPlugin(2200));
    EXPECT_EQ(PLUGIN_UNLOADED, events.of(2200).back());
    EXPECT_EQ(1, count("fixture 2200 Exit"));
    EXPECT_EQ(1, count("fixture releasePlugin 2200"));
    EXPECT_EQ(1, count("Unloading library " + two));
    // The record of 3100, from the same library, has no object and so does not hold the library
    // open once 2200 is gone.
    EXPECT_FALSE(isOpen(two));
    // Nothing left to unload.
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->UnloadPlugin(2200));
    EXPECT_EQ(1, count("fixture 2200 Exit"));
    EXPECT_EQ(SM_RESULT_NOT_FOUND, smi()->UnloadPlugin(9999));
    // No library here provides 2600, yet the answer is success and not SM_RESULT_NOT_FOUND: the
    // service id is recognised before any record is needed.
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->UnloadPlugin(2600));
    // Log texts are compared letter by letter, so this spelling must stay equal to the one the
    // manager writes.
    EXPECT_EQ(1, count("UnloadPlugin. Plugin with id 2600 is service plugin and won't be unlaoded. Return SUCCESS."));

    // Only the asked plug-in is initialised again; both are announced loaded.
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->LoadPlugin(2200));
    EXPECT_TRUE(isOpen(two));
    EXPECT_EQ(2, count("fixture 2200 Init"));
    EXPECT_EQ(1, count("fixture 3100 Init"));
    EXPECT_EQ((std::vector<int>{PLUGIN_LOADED, PLUGIN_LOADED}), events.of(3100));
    // Loading a plug-in that already runs succeeds without a further Init, so the count stays at
    // 2.
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->LoadPlugin(2200));
    EXPECT_EQ(2, count("fixture 2200 Init"));
    EXPECT_EQ(SM_RESULT_NOT_FOUND, smi()->LoadPlugin(9999));

    stop();
    // Two Inits of 2200 are balanced by two Exits, one from UnloadPlugin and one from the sweep.
    // 3100 has no object left, so the sweep only logs it.
    EXPECT_EQ(2, count("fixture 2200 Exit"));
    EXPECT_EQ(1, count("Plugin: Two Second was already unloaded/exited"));
    EXPECT_FALSE(isOpen(two));
}

TEST_F(PluginFolder, APluginWithACallIsNotUnloaded)
{
    face()->setOption(SM_OPTION_START_PLUGINS, 1);
    ISession* session = nullptr;
    // The session ties the call below to plug-in 2200; that link is what makes the plug-in count
    // as in a call.
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"two first", 2200, &session));
    CallID identity;
    identity.setID(5);
    auto call = std::make_shared<Call>(session, &identity, nullptr, true);
    call->state = Connected;
    sm->callManager()->addCall(call);

    EXPECT_EQ(SM_RESULT_FAIL, smi()->UnloadPlugin(2200));
    EXPECT_EQ(1, count("Unloading plugin with idTwo First failed because plugin is inCall"));
    PluginMetadata metadata{};
    smi()->GetPluginProperties(2200, metadata);
    EXPECT_TRUE(metadata.inCall);
    // Disabling call control refuses while any call exists and unloads nothing.
    EXPECT_EQ(SM_RESULT_FAIL, smi()->SetCallControl(false));
    EXPECT_EQ(1, count("Disabling call control failed because we have plugin inCall"));
    EXPECT_TRUE(isOpen(two));
    // The refused change must not be announced: subscribers would otherwise believe that call
    // control is off.
    EXPECT_TRUE(events.callControl().empty());

    // Takes the call out by hand: the test's own pointer, then the session's part, then the table.
    // The same SetCallControl(false) that failed above then succeeds, so the call was what stood
    // in its way.
    call.reset();
    sm->callManager()->sessionRemoved(session);
    {
        // The table is shared, so it is emptied under mainLock. The inner scope lets the lock go
        // before SetCallControl unloads plug-ins, which runs their Exit.
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(sm->callManager()->mainLock);
        sm->callManager()->callTable.clear();
    }
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->SetCallControl(false));
    EXPECT_FALSE(isOpen(two));
    EXPECT_EQ(std::vector<bool>{false}, events.callControl());
    // Unregistering still needs the pointer, so the reference obtained from registerSession is
    // released last.
    face()->unregisterSession(session);
    session->Release();
}

TEST_F(PluginFolder, AFirmwareUpdateExitsThePluginsAndLoadsThemAgain)
{
    // The base set-up has already started a manager without a relay. It is replaced by one that
    // listens to relay, and the plug-in paths are set again for the new one.
    stop();
    NotificationManager relay;
    start(&relay);
    smi()->SetPluginPaths({Converter::PathToWString(folder("plugins"))});
    face()->setOption(SM_OPTION_START_PLUGINS, 1);

    relay.firmwareUpdateStarting();
    EXPECT_EQ(1, count("Exiting plugin: Two First"));
    EXPECT_FALSE(isOpen(two));
    // The update drops the records too, not just the objects, so a state report for 2200 meets an
    // unknown id until the update has ended.
    EXPECT_TRUE(sm->pluginsCopy().empty());
    EXPECT_EQ(SM_RESULT_NOT_FOUND, face()->setPluginStatus(2200, PLUGIN_ACTIVE));

    relay.firmwareUpdateEnded();
    EXPECT_TRUE(isOpen(two));
    EXPECT_EQ(2, count("fixture 2200 Init"));
    // Stops the manager while relay, a local of this test, still exists; the manager must not
    // outlive the object it was started with.
    stop();
    EXPECT_EQ(2, count("fixture 2200 Exit"));
}

// Libraries that misbehave: each is refused or contained with an error line.
class HostilePlugins : public smtest::SessionManagerTest {};

TEST_F(HostilePlugins, OutsideInputIsBounded)
{
    // One library per case: the answer of LoadLibfile, a fragment its log must hold, and whether
    // the library is still mapped afterwards. The answer and the mapping are separate:
    // nullplugin.so succeeds and is closed all the same.
    struct Case {
        const char* file;
        SMResult result;
        std::string line;
        bool staysOpen;
    };
    const Case cases[] = {
        {"negative.so", SM_RESULT_FAIL, "plugin count: -5", false},
        {"huge.so", SM_RESULT_FAIL, "plugins, more than 256", false},
        {"nullplugin.so", SM_RESULT_SUCCESS, "getPlugin returned NULL in library", false},
        {"throwing.so", SM_RESULT_SUCCESS, "Throws In Init Init threw exception init went wrong", true},
        {"versionthrows.so", SM_RESULT_FAIL, "versionthrows.so threw exception unknown exception", false},
        {"versionownthrows.so", SM_RESULT_FAIL, "versionownthrows.so threw exception fixture version failure", false},
        {"unterminated.so", SM_RESULT_SUCCESS, "Loaded plugin (" + std::string(63, 'N') + ", 1)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = install("hostile", c.file);
        EXPECT_EQ(c.result, smi()->LoadLibfile(path));
        // The log is not cleared between cases, so each fragment must be one that no earlier case
        // could have produced.
        EXPECT_FALSE(messages(c.line).empty());
        EXPECT_EQ(c.staysOpen, isOpen(path));
    }
    // The throwing Init counts as failed: Exit once, no object kept.
    EXPECT_EQ(1u, messages("fixture 4300 Exit").size());
    // Plug-in 4100 checks where copied strings end: 63 characters for the name and 23 for the
    // text, however long the library's own data runs on.
    std::wstring name;
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->GetPluginName(4100, name));
    EXPECT_EQ(std::wstring(63, L'N'), name);
    PluginMetadata metadata{};
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->GetPluginProperties(4100, metadata));
    EXPECT_EQ(std::string(23, 't'), metadata.text);

    // An Exit that throws is logged; the sweep goes on to the next plug-in.
    stop();
    EXPECT_FALSE(messages("Plugin: Throws In Exit Exit threw exception unknown exception").empty());
    EXPECT_FALSE(messages("Exiting plugin: " + std::string(63, 'N')).empty());
}

// Whatever a library throws, and wherever it stands in the folder, it is
// skipped with its file named and the others load.
TEST_F(HostilePlugins, ALibraryThatThrowsIsSkippedAndTheRestOfTheFolderLoads)
{
    // A thrower of its own exception type is matched while it is still open.
    std::map<std::string, std::string> throwers; // path -> what the line names
    // The third argument is the file name of the copy, so one fixture can stand at several places
    // in the folder. By name, a, b and m come before two.so, y and z after it.
    for (const char* name : {"a.so", "m.so", "z.so"})
        throwers[install("mixed", "versionthrows.so", name)] = "unknown exception";
    for (const char* name : {"b.so", "y.so"})
        throwers[install("mixed", "versionownthrows.so", name)] = "fixture version failure";
    install("mixed", "two.so");
    smi()->SetPluginPaths({Converter::PathToWString(folder("mixed"))});
    face()->setOption(SM_OPTION_START_PLUGINS, 1);
    EXPECT_EQ((std::vector<int>{PLUGIN_LOADED, PLUGIN_INITIALIZED}), events.of(2200));
    for (const auto& [path, what] : throwers) {
        // The full path is part of the fragment, so one thrower's line cannot be counted for
        // another.
        EXPECT_EQ(1u, messages("in library " + path + " threw exception " + what).size()) << path;
        EXPECT_FALSE(isOpen(path)) << path;
    }
    EXPECT_TRUE(events.of(4950).empty());
    EXPECT_TRUE(events.of(4960).empty());
}

// A library listing exactly as many plug-ins as the loader takes is walked
// to its last plug-in; one listing one more is refused before its first.
// The refused one goes first: both list their plug-ins from the id 5000.
TEST_F(HostilePlugins, ALibraryOfTheMostPluginsIsWalkedAndOneMoreIsRefused)
{
    // Taken from the manager itself, so the test follows a change of the limit; the two fixtures
    // must then list matching numbers.
    constexpr int kMost = SessionManager::kMaxPluginsPerLibrary;
    constexpr int kFirstId = 5000;
    struct Case {
        const char* file;
        int listed;
        bool walked;
    };
    const Case cases[] = {{"toomany.so", kMost + 1, false}, {"most.so", kMost, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = install("hostile", c.file);
        EXPECT_EQ(c.walked ? SM_RESULT_SUCCESS : SM_RESULT_FAIL, smi()->LoadLibfile(path));
        int loaded = 0;
        // Counts the ids whose whole history is one PLUGIN_LOADED. With a limit of 256, most.so
        // covers 5000 to 5255 and must give 256, while toomany.so covers 5000 to 5256 and must
        // give 0.
        for (int id = kFirstId; id < kFirstId + c.listed; ++id)
            loaded += events.of(id) == std::vector<int>{PLUGIN_LOADED} ? 1 : 0;
        EXPECT_EQ(c.walked ? c.listed : 0, loaded);
        std::wstring name;
        // Asks for the last listed id, which shows that the walk reached the end and did not stop
        // one short.
        EXPECT_EQ(c.walked, smi()->GetPluginName(kFirstId + c.listed - 1, name) == SM_RESULT_SUCCESS);
        EXPECT_EQ(c.walked, isOpen(path)) << "its plug-ins' records keep it open";
        EXPECT_EQ(c.walked, messages("reports " + std::to_string(c.listed) + " plugins, more than").empty());
    }
}

TEST_F(HostilePlugins, TheSameIdInASecondLibraryIsRefused)
{
    const std::string first = install("a", "two.so");
    const std::string second = install("b", "duplicate.so");
    smi()->LoadLibfile(first);
    EXPECT_EQ(SM_RESULT_FAIL, smi()->LoadLibfile(second));
    EXPECT_FALSE(messages("with Id: 2200 in library " + second + " is already loaded from library " + first).empty());
    EXPECT_FALSE(isOpen(second));
    EXPECT_TRUE(isOpen(first));
    // The refused library adds no notice under the shared id, so subscribers still see one plug-in
    // with one history.
    EXPECT_EQ((std::vector<int>{PLUGIN_LOADED, PLUGIN_INITIALIZED}), events.of(2200));
    PluginMetadata metadata{};
    smi()->GetPluginProperties(2200, metadata);
    EXPECT_EQ(first, metadata.libraryPath);
    // The first library's plug-in still unloads cleanly.
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->UnloadPlugin(2200));
    EXPECT_FALSE(isOpen(first));
}

TEST_F(HostilePlugins, TheSameIdListedAgainInOneLibraryIsRefusedBeforeItsInit)
{
    const std::string path = install("hostile", "repeated.so");
    // The answer is SM_RESULT_FAIL although the first entry was started and keeps running; a
    // caller must not take it to mean that nothing was loaded.
    EXPECT_EQ(SM_RESULT_FAIL, smi()->LoadLibfile(path));
    EXPECT_EQ(1u, messages("fixture 4800 Init").size());
    // Two refusals beside one Init: the id stands in the table three times.
    EXPECT_EQ(2u, messages("with Id: 4800 is listed more than once in library " + path).size());
    EXPECT_EQ((std::vector<int>{PLUGIN_LOADED, PLUGIN_INITIALIZED, PLUGIN_ACTIVE}), events.of(4800));
    EXPECT_TRUE(isOpen(path)); // its first plug-in runs
    std::wstring name;
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->GetPluginName(4800, name));
    // The name is still that of the first entry, so the repeats did not overwrite its record.
    EXPECT_EQ(L"Repeat A", name);
    // Every object initialised is exited before the library closes.
    stop();
    EXPECT_EQ(1u, messages("fixture 4800 Exit").size());
    EXPECT_FALSE(isOpen(path));
}

TEST_F(HostilePlugins, ALibraryLoadedAgainStartsNoneOfItsPluginsTwice)
{
    const std::string path = install("hostile", "duplicate.so");
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->LoadLibfile(path));
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->LoadLibfile(path));
    EXPECT_EQ(1u, messages("fixture 2200 Init").size());
    EXPECT_EQ(1u, messages("A plugin with Id: 2200 is already running from library " + path).size());
    stop();
    EXPECT_EQ(1u, messages("fixture 2200 Exit").size());
    // The system loader counts opens of the same file, so the second load must have been matched
    // by a close; otherwise the library would still be mapped here.
    EXPECT_FALSE(isOpen(path));
}

// Each load of a library is matched by a close: a library of two plug-ins
// loaded again while one of them runs is unmapped once neither runs, and the
// next load starts from a fresh copy of it.
TEST_F(HostilePlugins, ALibraryLoadedAgainIsClosedOnceNoneOfItsPluginsRuns)
{
    const std::string path = install("hostile", "pair.so");
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->LoadLibfile(path));
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->UnloadPlugin(6500));
    EXPECT_TRUE(isOpen(path));
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->LoadLibfile(path));
    // The first load runs two Inits. The second runs only that of 6500, as 6600 never stopped,
    // which makes three.
    EXPECT_EQ(3u, messages("fixture pair Inits since mapped: ").size());
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->UnloadPlugin(6500));
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->UnloadPlugin(6600));
    EXPECT_FALSE(isOpen(path));

    // Clears the three earlier lines. The library counts its Inits in its own memory, so numbers
    // starting at 1 again prove that it was really unmapped; a copy left mapped would go on from
    // 4.
    log.clear();
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->LoadLibfile(path));
    EXPECT_EQ((std::vector<std::string>{"fixture pair Inits since mapped: 1", "fixture pair Inits since mapped: 2"}),
              messages("fixture pair Inits since mapped: "));
    stop();
    EXPECT_FALSE(isOpen(path));
}

TEST_F(HostilePlugins, CallsBackFromInitAndExitAreAnsweredOrRefused)
{
    const std::string path = install("hostile", "reentrant.so");
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->LoadLibfile(path));
    // Init: state, session and lookups work; loading and unloading are refused.
    EXPECT_FALSE(messages("reentrant Init status=0 session=0 name=0 load=1 unload=1 start=1").empty());
    // The fixture logs the answers to its own calls, where 1 is SM_RESULT_FAIL. A refusal also
    // leaves a line from the manager, naming the operation.
    EXPECT_FALSE(messages("LoadPlugin refused: called back from inside a plug-in or subscriber").empty());
    // PLUGIN_ONLINE stands before PLUGIN_INITIALIZED because the plug-in reports it from inside
    // Init, which has not yet returned.
    EXPECT_EQ((std::vector<int>{PLUGIN_LOADED, PLUGIN_ONLINE, PLUGIN_INITIALIZED}), events.of(4500));
    ASSERT_EQ(1u, sm->sessionsCopy().size());

    // Exit under the exit sweep: state reports refused at once, lookups answered.
    stop();
    EXPECT_FALSE(messages("reentrant Exit status=1 name=0 active=0 unload=1 unregister=0").empty());
    EXPECT_FALSE(messages("setPluginStatus called during exit, plugin id 4500").empty());
}

TEST_F(HostilePlugins, UnloadingARentrantPluginLetsItReportAndUnregister)
{
    const std::string path = install("hostile", "reentrant.so");
    smi()->LoadLibfile(path);
    // Unlike the exit sweep, a single unload still accepts a state report from Exit: status=0
    // here, status=1 there. Unloading from inside Exit is refused in both.
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->UnloadPlugin(4500));
    EXPECT_FALSE(messages("reentrant Exit status=0 name=0 active=0 unload=1 unregister=0").empty());
    // The session registered in Init is gone because Exit unregistered it itself.
    EXPECT_TRUE(sm->sessionsCopy().empty());
    EXPECT_FALSE(isOpen(path));
}

// A library's own code (here its plug-in table) runs with the plug-in lock
// let go; a plug-in operation it calls back into is refused, not waited for.
ISessionManagerInt* walked = nullptr;
// These are globals because the library takes a plain function pointer, which cannot carry the
// test's data.
std::string walkedPath;
std::vector<int> fromTheTable;

// Acts only while walked is set, which the test does just around one LoadLibfile. It stores the
// three answers in call order: LoadLibfile, UnloadPlugin, LoadPlugin.
int callBackFromTheTable(int event, int)
{
    if (event == 3 && walked) {
        fromTheTable.push_back(walked->LoadLibfile(walkedPath));
        fromTheTable.push_back(walked->UnloadPlugin(6100));
        fromTheTable.push_back(walked->LoadPlugin(6300));
    }
    return 0;
}

TEST_F(HostilePlugins, APluginOperationFromInsideALibrarysPluginTableIsRefused)
{
    const std::string path = install("hostile", "programwalk.so");
    // The test opens the library before the manager does. Opening the same path again gives the
    // same mapping, so the callback set here is in place when the manager walks the table.
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, handle) << dlerror();
    auto program = reinterpret_cast<void (*)(int (*)(int, int))>(dlsym(handle, "fixtureProgram"));
    ASSERT_NE(nullptr, program);
    program(&callBackFromTheTable);
    walked = smi();
    walkedPath = path;
    fromTheTable.clear();

    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->LoadLibfile(path));
    walked = nullptr;
    EXPECT_EQ((std::vector<int>{SM_RESULT_FAIL, SM_RESULT_FAIL, SM_RESULT_FAIL}), fromTheTable);
    EXPECT_EQ(1u, messages("SessionManager::LoadLibfile refused: called back from inside a plug-in or subscriber").size());
    EXPECT_EQ(1u, messages("SessionManager::UnloadPlugin refused: called back from inside a plug-in or subscriber").size());
    EXPECT_EQ(1u, messages("fixture 6100 Init").size());
    EXPECT_EQ(1u, messages("fixture 6200 Init").size());
    // The callback is removed while program can still be called. The test's handle must then be
    // closed, or it would keep the library mapped and fail the last check even after the manager
    // let go.
    program(nullptr);
    dlclose(handle);
    stop();
    EXPECT_FALSE(isOpen(path));
}

TEST_F(HostilePlugins, APluginNotInitialisedOnLoadWaitsForLoadPlugin)
{
    const std::string path = install("hostile", "late.so");
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->LoadLibfile(path));
    EXPECT_EQ(std::vector<int>{PLUGIN_LOADED}, events.of(4600));
    EXPECT_FALSE(messages("A plugin with Id: 4600 is not initialize in library: " + path).empty());
    PluginMetadata metadata{};
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->GetPluginProperties(4600, metadata));
    EXPECT_STREQ("12345678901234567890123", metadata.version);
    EXPECT_EQ(path, metadata.libraryPath);
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->LoadPlugin(4600));
    EXPECT_TRUE(messages("fixture 4600 Init").empty());
    EXPECT_EQ((std::vector<int>{PLUGIN_LOADED, PLUGIN_LOADED}), events.of(4600));
    EXPECT_EQ(SM_RESULT_FAIL, smi()->LoadLibfile(dir.path() + "/missing.so"));
    EXPECT_FALSE(messages("SessionManager::LoadModules: Unable to load dynamic library " + dir.path() + "/missing.so").empty());
}

// A library the loader refuses is logged with the loader's own reason; the
// rest of the folder still loads, and the start option's answer stays the
// interface module's (1 here: none is installed).
TEST_F(HostilePlugins, ALibraryThatDoesNotLoadSaysWhy)
{
    const std::string folderPath = folder("refused");
    install("refused", "two.so");
    const std::string unresolved = install("refused", "unresolved.so");
    const std::string text = folderPath + "/text.so";
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the loader reads it.
    std::ofstream(text) << "not a library, only a text that happens to end in .so and is long enough\n";
    // A copy of a working library marked as built for another machine (AArch64).
    const std::string foreign = install("refused", "two.so", "foreign.so");
    {
        // Opening for both reading and writing keeps the existing bytes. Offset 18 of an ELF
        // header is the 16-bit machine field, stored low byte first here: 183, then 0. The scope
        // closes the file before it is loaded.
        std::fstream patch(foreign, std::ios::in | std::ios::out | std::ios::binary);
        patch.seekp(18);
        patch.put(static_cast<char>(183)).put(0);
    }
    smi()->SetPluginPaths({Converter::PathToWString(folderPath)});
    EXPECT_EQ(SM_RESULT_FAIL, face()->setOption(SM_OPTION_START_PLUGINS, 1));
    // foreign.so is a copy of two.so with the same id 2200, so a single Init shows that only the
    // unpatched one ran.
    EXPECT_EQ(1u, messages("fixture 2200 Init").size());

    const std::pair<std::string, std::string> cases[] = {
        {unresolved, "undefined symbol: fixtureNeverDefined"},
        {text, "invalid ELF header"},
        {foreign, "wrong architecture: ELF machine 183"},
    };
    const std::string prefix = "SessionManager::LoadModules: Unable to load dynamic library ";
    for (const auto& [path, reason] : cases) {
        // Collected before the LoadLibfile below, which tries the same file again and could add a
        // second line.
        const auto lines = messages(prefix + path + ": ");
        ASSERT_EQ(1u, lines.size()) << path;
        EXPECT_NE(std::string::npos, lines[0].find(reason)) << lines[0];
        EXPECT_EQ(SM_RESULT_FAIL, smi()->LoadLibfile(path)) << path;
    }
}

// The interface module lives in the SDK framework's resource folder.
class InterfaceModule : public smtest::SessionManagerTest {
protected:
    // The base tear-down goes first, so the resource folder does not change under a running
    // manager. The folder is set through a static call and would otherwise carry over into later
    // tests.
    void TearDown() override
    {
        SessionManagerTest::TearDown();
        PathUtils::setResourceDirectory("");
    }
    // Installs any of the module variants under the one name lync.so, writes lync.dll beside it
    // and points the resource folder there. It must run before SM_OPTION_START_PLUGINS, which is
    // when the module is looked for.
    std::string sdkResources(const std::string& module)
    {
        const std::string resources = "Oskell3GSDK.framework/Resources";
        std::string path = install(resources, module, "lync.so");
        std::ofstream(folder(resources) + "/lync.dll") << "marker";
        PathUtils::setResourceDirectory(folder(resources));
        return path;
    }
};

TEST_F(InterfaceModule, StartsWithThePluginsAndExitsWithTheManager)
{
    const std::string path = sdkResources("lync.so");
    // No plug-in path is set, so this success comes from the interface module alone.
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->setOption(SM_OPTION_START_PLUGINS, 1));
    EXPECT_FALSE(messages("Lync interface successfuly initialized!").empty());
    EXPECT_TRUE(isOpen(path));
    stop();
    EXPECT_EQ(1u, messages("lync Exit").size());
    EXPECT_FALSE(isOpen(path));
}

TEST_F(InterfaceModule, AModuleWithoutExitIsNotKept)
{
    const std::string path = sdkResources("lyncnoexit.so");
    EXPECT_EQ(SM_RESULT_FAIL, face()->setOption(SM_OPTION_START_PLUGINS, 1));
    EXPECT_FALSE(isOpen(path));
    // The missing Exit is noticed before Init is called, so a module that could not be shut down
    // is never started.
    EXPECT_TRUE(messages("lync Init").empty());
}

TEST_F(InterfaceModule, AFailedStartIsReportedAndTheModuleStillExits)
{
    const std::string path = sdkResources("lyncfail.so");
    // A code of its own tells a module that was found but failed to start from one that is absent
    // or refused, which gives SM_RESULT_FAIL.
    EXPECT_EQ(SM_RESULT_NOT_INITIALIZED, face()->setOption(SM_OPTION_START_PLUGINS, 1));
    EXPECT_FALSE(messages("Lync interface initialization failed!").empty());
    // The module stays mapped after its failed start because its Exit is still owed, and stop()
    // pays it.
    EXPECT_TRUE(isOpen(path));
    stop();
    EXPECT_EQ(1u, messages("lync Exit").size());
}

} // namespace
