// Sessions, call and device events, options, plug-in names and calls
// requested of a session.
#include "SessionManagerFixture.h"

#include "CallManager/Call.h"
#include "CallManager/CallStateRecord.h"
#include "Foundation/LogWriter.h"

#include "support/Wait.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <cwchar>
#include <functional>
#include <utility>

using namespace Korvane;

namespace {

// One subscriber for both sides: it can be registered with the session manager or with a single
// session, and the one OnCallStateChanged body serves either. The lists have no lock, so a test
// that delivers on several threads at once needs a subscriber with its own locking.
class Recorder final : public ISessionManagerEvents, public ICallEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        states.push_back(args.callState);
        return true;
    }
    bool OnDeviceStateChanged(const DeviceStateEventArgs& args) override
    {
        devices.push_back(args.state);
        return true;
    }
    bool OnCallRequest(const CallRequestEventArgs& args) override
    {
        requests.push_back(args);
        // The request is recorded before the hook runs, so a hook that calls back in or throws
        // still leaves its request in the list. The test for an empty hook is needed because
        // calling an empty std::function throws.
        if (onRequest)
            onRequest();
        return true;
    }

    std::vector<int> states;
    std::vector<int> devices;
    std::vector<CallRequestEventArgs> requests;
    std::function<void()> onRequest;
};

using Sessions = smtest::SessionManagerTest;

int pluginIdOf(ISession* session)
{
    // A getPluginId that wrote nothing would give 0, which the lower bound in the test below turns
    // into a failure.
    int id = 0;
    session->getPluginId(&id);
    return id;
}

TEST_F(Sessions, IdsAreHandedOutInStepsOfAHundred)
{
    ISession* first = nullptr;
    ISession* second = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, face()->registerSession(L"First", &first));
    ASSERT_EQ(SM_RESULT_SUCCESS, face()->registerSession(L"Second", &second));
    // The overload used here takes no plug-in id, so the manager picks one. The checks fix a lower
    // bound, a multiple of 100 and the gap, not an exact start: 8600 with 8700 passes, as does
    // 8900 with 9000, while 8650 with 8750 fails.
    EXPECT_GE(pluginIdOf(first), 8600);
    EXPECT_EQ(0, pluginIdOf(first) % 100);
    EXPECT_EQ(pluginIdOf(first) + 100, pluginIdOf(second));
    EXPECT_FALSE(log.matching("Session : (First,").empty());

    // The refused call must leave `first` as it was, because the loop below still unregisters and
    // releases the session through it.
    EXPECT_EQ(SM_RESULT_INVALID_ARGUMENT, face()->registerSession(nullptr, &first));
    EXPECT_EQ(SM_RESULT_INVALID_ARGUMENT, face()->registerSession(L"x", nullptr));
    EXPECT_EQ(SM_RESULT_INVALID_ARGUMENT, smi()->registerSession(L"x", 5, nullptr));
    for (ISession* s : {first, second}) {
        EXPECT_EQ(SM_RESULT_SUCCESS, face()->unregisterSession(s));
        s->Release();
    }
}

TEST_F(Sessions, ANameDifferingOnlyInCaseReplacesTheOlderSession)
{
    ISession* older = nullptr;
    ISession* newer = nullptr;
    // Both sessions carry plug-in id 2200, and so do the two in the next test that differ in name
    // and stay side by side. It is the name, compared without letter case, that decides the
    // replacement.
    smi()->registerSession(L"Skype", 2200, &older);
    smi()->registerSession(L"sKYPE", 2200, &newer);
    EXPECT_EQ(std::vector<ISession*>{newer}, sm->sessionsCopy());
    // The second registration already took the older session off the list, so there is nothing
    // left to unregister. The caller's own reference outlives that and is still released at the
    // end.
    EXPECT_EQ(SM_RESULT_NOT_FOUND, face()->unregisterSession(older));
    // This session lives on the stack and was never registered, so it is neither found nor
    // released. A null session is answered as not found too, unlike the null arguments of
    // registerSession, which are invalid.
    Session stranger(L"Stranger", 1, nullptr);
    EXPECT_EQ(SM_RESULT_NOT_FOUND, face()->unregisterSession(&stranger));
    EXPECT_EQ(SM_RESULT_NOT_FOUND, face()->unregisterSession(nullptr));
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->unregisterSession(newer));
    EXPECT_TRUE(sm->sessionsCopy().empty());
    older->Release();
    newer->Release();
}

// A session registered under the name of an older one (letter case aside)
// takes the older session's calls out of the call table, with the notices
// its removal gives; another name leaves them.
TEST_F(Sessions, AReplacedSessionsCallsLeaveTheCallTableAsOnItsRemoval)
{
    struct Case {
        const char* name;
        const wchar_t* newName; // null: the older session is unregistered instead
        bool callsLeave;
    };
    // The last row shares its first five letters with the older name, so a comparison by prefix
    // would wrongly drop the call there.
    const Case cases[] = {
        {"unregistered", nullptr, true},
        {"the same name", L"Skype", true},
        {"the name in other letters", L"sKYPE", true},
        {"another name", L"Skype2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISession* older = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Skype", 2200, &older));
        ICallCommand* command = nullptr;
        older->getCallCommand(&command);
        CallID call;
        call.setID(1);
        ASSERT_EQ(CM_RESULT_SUCCESS, command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET));
        Recorder recorder;
        // The recorder joins only after the call is placed. The notices of placing it are
        // therefore missing from `states`, and what is compared below comes from the removal
        // alone.
        ASSERT_EQ(SM_RESULT_SUCCESS, face()->registerCallback(&recorder));

        ISession* newer = nullptr;
        if (c.newName) {
            ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(c.newName, 2200, &newer));
        } else {
            ASSERT_EQ(SM_RESULT_SUCCESS, face()->unregisterSession(older));
        }
        // The call is looked up under the older session's pointer even after that session has
        // left. The test still holds its reference, so the pointer stays valid.
        EXPECT_EQ(c.callsLeave, sm->callManager()->findCall(older, &call) == nullptr);
        const std::vector<int> ended = {CALL_ENDED, CALL_IDLE};
        EXPECT_EQ(c.callsLeave ? ended : std::vector<int>(), recorder.states);

        // The recorder leaves first because it goes out of scope with this round, while the next
        // line may still end a call. That call is present only in the last row; in the others it
        // has gone already, so the result is not checked.
        face()->unregisterCallback(&recorder);
        command->terminateCall(&call);
        command->Release();
        // `newer` is null in the unregistering row, and `older` has already left in three of the
        // four rows. Unregistering may thus find nothing, but each reference handed out still has
        // to be released.
        for (ISession* s : {older, newer}) {
            if (s) {
                face()->unregisterSession(s);
                s->Release();
            }
        }
    }
}

TEST_F(Sessions, CallStatesAreFilteredForSubscribers)
{
    Recorder recorder;
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->registerCallback(&recorder));
    EXPECT_EQ(SM_RESULT_FAIL, face()->registerCallback(&recorder));
    EXPECT_EQ(SM_RESULT_FAIL, face()->registerCallback(nullptr));
    // The two lists meet at the edges of the filter: 4 is dropped and 5 delivered, 8 delivered and
    // 9 dropped, 12 dropped and 13 delivered, 33 delivered and 34 dropped. No single range would
    // pass, since dropped values also lie between delivered ones.
    const int dropped[] = {-1, 0, 4, 9, 12, 22, 24, 34, 40, 63, 64, 1000};
    const int delivered[] = {5, 6, 7, 8, 13, 17, 21, 25, 30, 33};
    for (int state : dropped) {
        CallStateEventArgs args{};
        args.callState = static_cast<eCallState>(state);
        // The handler is called directly, with no call behind the state. The dropped states go
        // first, so one that slipped through would stand at the front of the list and break the
        // exact comparison below.
        sm->OnCallStateChanged(args);
    }
    for (int state : delivered) {
        CallStateEventArgs args{};
        args.callState = static_cast<eCallState>(state);
        sm->OnCallStateChanged(args);
    }
    EXPECT_EQ(std::vector<int>(std::begin(delivered), std::end(delivered)), recorder.states);

    DeviceStateEventArgs device{};
    device.state = 2;
    sm->OnDeviceStateChanged(device);
    EXPECT_EQ(std::vector<int>{2}, recorder.devices);

    EXPECT_EQ(SM_RESULT_SUCCESS, face()->unregisterCallback(&recorder));
    EXPECT_EQ(SM_RESULT_FAIL, face()->unregisterCallback(&recorder));
    CallStateEventArgs late{};
    // State 5 passes the filter, as shown above, so only the unregistration can keep it out. The
    // count stays at the ten delivered states.
    late.callState = static_cast<eCallState>(5);
    sm->OnCallStateChanged(late);
    EXPECT_EQ(10u, recorder.states.size());
}

TEST_F(Sessions, OptionsAndLogLevels)
{
    // Starting the plug-ins is refused for the value 0, and the empty plug-in list checked further
    // down shows that nothing was loaded by it.
    EXPECT_EQ(SM_RESULT_NOT_SUPPORTED, face()->setOption(SM_OPTION_START_PLUGINS, 0));
    EXPECT_EQ(SM_RESULT_NOT_SUPPORTED, face()->setOption(static_cast<eSessionMgrOption>(3), 1));
    int value = 42;
    EXPECT_EQ(SM_RESULT_NOT_SUPPORTED, face()->getOption(SM_OPTION_SUPPRESS_DIALTONE, &value, 0, nullptr));
    EXPECT_EQ(42, value);
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->setOption(SM_OPTION_SUPPRESS_DIALTONE, 1));
    EXPECT_FALSE(log.matching("SessionManager::setOption, Suppressing dialtone : 1").empty());
    EXPECT_TRUE(sm->pluginsCopy().empty());

    // The constructor set verbose.
    EXPECT_EQ(6, LogWriter_getLogLevel());
    // Each pair is the level passed in and the threshold read back. The steps are not even: 1
    // gives 0, but 2 gives 3. The out-of-range levels 9 and -3 both end at 8, which is also what
    // the refused level after the loop leaves standing.
    const std::pair<int, int> levels[] = {{1, 0}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {9, 8}, {-3, 8}};
    for (auto [level, threshold] : levels) {
        EXPECT_EQ(SM_RESULT_SUCCESS, smi()->SetLogLevel(static_cast<OskellLogLevel>(level)));
        EXPECT_EQ(threshold, LogWriter_getLogLevel()) << level;
    }
    EXPECT_EQ(SM_RESULT_FAIL, smi()->SetLogLevel(OSKELL_LOG_LEVEL_NONE));
    EXPECT_EQ(8, LogWriter_getLogLevel());
}

TEST_F(Sessions, ResultMaps)
{
    // The position in the array is the device code: 2 and 3 both become an invalid argument, 4 not
    // found and 5 not supported. Call codes have a map of their own, where 3, 4 and 5 are plain
    // failures, so the two functions cannot stand in for each other.
    const SMResult fromDevice[] = {SM_RESULT_SUCCESS, SM_RESULT_FAIL, SM_RESULT_INVALID_ARGUMENT,
                                   SM_RESULT_INVALID_ARGUMENT, SM_RESULT_NOT_FOUND, SM_RESULT_NOT_SUPPORTED,
                                   SM_RESULT_FAIL, SM_RESULT_FAIL, SM_RESULT_FAIL, SM_RESULT_FAIL};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(fromDevice[i], DMtoSMResult(i)) << i;
    const SMResult fromCalls[] = {SM_RESULT_SUCCESS, SM_RESULT_FAIL, SM_RESULT_INVALID_ARGUMENT, SM_RESULT_FAIL,
                                  SM_RESULT_FAIL, SM_RESULT_FAIL, SM_RESULT_FAIL, SM_RESULT_FAIL};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(fromCalls[i], CMtoSMResult(i)) << i;
    EXPECT_EQ(SM_RESULT_FAIL, DMtoSMResult(-1));
    EXPECT_EQ(SM_RESULT_FAIL, CMtoSMResult(-1));
}

TEST_F(Sessions, CallManagerQueries)
{
    IUserPreference* preference = nullptr;
    // The pointer handed out is the call manager's own preference object. The test does not
    // release it, in contrast to the state and the device below.
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->getUserPreference(&preference));
    EXPECT_EQ(sm->callManager()->getUserPreference(), preference);
    EXPECT_EQ(SM_RESULT_INVALID_ARGUMENT, face()->getUserPreference(nullptr));
    ICallManagerState* state = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, face()->getCallManagerState(&state));
    EXPECT_FALSE(state->HasActiveCall());
    state->Release();
    // Without a device manager the query still succeeds and gives a real object that says it is
    // not attached. Callers learn that no device is there from isAttached, not from a null
    // pointer.
    IDevice* active = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, face()->getActiveDevice(&active));
    EXPECT_FALSE(active->isAttached());
    active->Release();
    IDevice* device = nullptr;
    EXPECT_EQ(SM_RESULT_FAIL, face()->getDeviceForPath(L"/no/device", &device));
    EXPECT_EQ(SM_RESULT_INVALID_ARGUMENT, face()->getDeviceForPath(L"/no/device", nullptr));
    EXPECT_EQ(SM_RESULT_FAIL, smi()->SetActiveDevice(std::wstring(L"/no/device")));
    EXPECT_FALSE(log.matching("SessionManager::SetActiveDevice, Changing active device to: /no/device").empty());
    EXPECT_EQ(&LogWriter_Proxy, smi()->GetLoggerProxy());
}

TEST_F(Sessions, MakeCallReachesTheFirstSessionOfThePlugin)
{
    ISession* first = nullptr;
    ISession* second = nullptr;
    // Both sessions share plug-in id 3100, and the one registered first gets the request.
    smi()->registerSession(L"One", 3100, &first);
    smi()->registerSession(L"Two", 3100, &second);
    Recorder a, b;
    first->registerCallback(&a);
    second->registerCallback(&b);

    Contact contact;
    // The name is longer than a request carries: of 130 characters, 126 arrive. The address that
    // was never set arrives as an empty string.
    contact.setName(std::wstring(130, L'n').c_str());
    contact.setPhone(L"5551234");
    contact.setID(7);
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->MakeCall(3100, &contact));
    ASSERT_EQ(1u, a.requests.size());
    EXPECT_TRUE(b.requests.empty());
    EXPECT_EQ(std::wstring(126, L'n'), a.requests[0].name);
    EXPECT_STREQ(L"5551234", a.requests[0].phone);
    EXPECT_STREQ(L"", a.requests[0].sipUri);
    EXPECT_EQ(7, a.requests[0].id);

    EXPECT_EQ(SM_RESULT_NOT_FOUND, smi()->MakeCall(9999, &contact));
    EXPECT_EQ(SM_RESULT_INVALID_ARGUMENT, smi()->MakeCall(3100, nullptr));

    // From inside the request: lookups answer, a session registers and
    // leaves, and a second request is delivered.
    SMResult lookup = SM_RESULT_FAIL, registered = SM_RESULT_FAIL, left = SM_RESULT_FAIL, again = SM_RESULT_FAIL;
    int id = 0;
    bool once = true;
    // The hook itself asks for a call to the same session, which runs the hook again. The flag is
    // switched off before anything else, so the inner run returns at once. The outer and the inner
    // request make the two counted below, after the earlier one has been cleared.
    a.onRequest = [&] {
        if (!std::exchange(once, false))
            return;
        lookup = smi()->GetPluginId(id, L"two");
        ISession* extra = nullptr;
        registered = smi()->registerSession(L"Extra", 1, &extra);
        if (extra) {
            left = face()->unregisterSession(extra);
            extra->Release();
        }
        again = smi()->MakeCall(3100, &contact);
    };
    a.requests.clear();
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->MakeCall(3100, &contact));
    EXPECT_EQ(SM_RESULT_SUCCESS, lookup);
    EXPECT_EQ(3100, id);
    EXPECT_EQ(SM_RESULT_SUCCESS, registered);
    EXPECT_EQ(SM_RESULT_SUCCESS, left);
    EXPECT_EQ(SM_RESULT_SUCCESS, again);
    EXPECT_EQ(2u, a.requests.size());

    for (ISession* s : {first, second}) {
        face()->unregisterSession(s);
        s->Release();
    }
}

// The calls of a session deliver through its registrations: once a
// subscriber is unregistered, no notice of any call reaches it, also of a
// call made before, and one deleted right after is never called.
TEST_F(Sessions, AnUnregisteredSubscriberHearsNoNoticeOfAnEarlierCall)
{
    ISession* session = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Soft", 3200, &session));
    ICallCommand* command = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, session->getCallCommand(&command));
    Recorder kept;
    // This subscriber is on the heap so that it can be destroyed while the call is still up. A
    // notice sent to it afterwards would reach freed memory.
    auto* deleted = new Recorder;
    session->registerCallback(&kept);
    session->registerCallback(deleted);
    CallID call;
    call.setID(61);
    ASSERT_EQ(CM_RESULT_SUCCESS, command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET));
    // Without this check the empty list further down would prove nothing, as the subscriber might
    // never have been reached by this call's notices.
    ASSERT_FALSE(kept.states.empty()) << "the subscriber heard the call placed";

    EXPECT_EQ(SM_RESULT_SUCCESS, session->unregisterCallback(&kept));
    EXPECT_EQ(SM_RESULT_SUCCESS, session->unregisterCallback(deleted));
    delete deleted;
    kept.states.clear();
    Recorder later;
    session->registerCallback(&later);
    EXPECT_EQ(CM_RESULT_SUCCESS, command->terminateCall(&call));
    EXPECT_TRUE(kept.states.empty());
    EXPECT_NE(std::find(later.states.begin(), later.states.end(), CALL_ENDED), later.states.end())
        << "one registered after the call was made hears its end";

    command->Release();
    face()->unregisterSession(session);
    session->Release();
}

// A delivery holds its session: a subscriber leaves and releases it from
// inside the request, and the next subscriber still uses it.
TEST_F(Sessions, ASessionReleasedFromInsideItsRequestLivesUntilTheDeliveryEnds)
{
    ISession* session = nullptr;
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Soft", 3200, &session));
    Recorder leaves, next;
    SMResult left = SM_RESULT_FAIL;
    // This hook gives up the test's only reference, so there is no release at the end of the test.
    // The second hook then uses the same raw pointer, which is valid only because the delivery
    // keeps a reference. It relies on subscribers being called in the order they registered.
    leaves.onRequest = [&] {
        left = face()->unregisterSession(session);
        session->Release();
    };
    int seen = 0;
    next.onRequest = [&] { session->getPluginId(&seen); };
    session->registerCallback(&leaves);
    session->registerCallback(&next);
    Contact contact;
    contact.setPhone(L"5550100");
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->MakeCall(3200, &contact));
    EXPECT_EQ(SM_RESULT_SUCCESS, left);
    EXPECT_EQ(3200, seen);
    EXPECT_TRUE(sm->sessionsCopy().empty());
}

// A request that throws, whatever it throws, leaves no record behind that a
// later unregistration would wait for.
TEST_F(Sessions, AThrowingRequestLeavesNothingToWaitFor)
{
    // One thrower uses a standard exception and the other a plain int, so a handler for
    // std::exception alone would miss the second. In both cases MakeCall has to turn the throw
    // into a failure result.
    const std::function<void()> throwers[] = {[] { throw std::runtime_error("request went wrong"); },
                                              [] { throw 17; }};
    for (const auto& thrower : throwers) {
        ISession* session = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, smi()->registerSession(L"Thrower", 3300, &session));
        Recorder throws;
        throws.onRequest = thrower;
        session->registerCallback(&throws);
        Contact contact;
        EXPECT_EQ(SM_RESULT_FAIL, smi()->MakeCall(3300, &contact));
        std::atomic<bool> left{false};
        // Unregistering runs on its own thread so that a hang can be noticed after ten seconds. A
        // stuck thread cannot be joined, so the program is ended with a message instead.
        std::thread leaving([&] {
            face()->unregisterSession(session);
            left = true;
        });
        if (!testsupport::waitUntil([&] { return left.load(); }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "unregistering waited for a request that had thrown\n");
            std::abort();
        }
        leaving.join();
        session->Release();
    }
}

TEST_F(Sessions, TheCallManagerPlacesCallsOnTheDefaultSoftphonesSession)
{
    ISession* session = nullptr;
    smi()->registerSession(L"Skype", 2200, &session);
    Recorder recorder;
    session->registerCallback(&recorder);
    sm->callManager()->getUserPreference()->setDefaultSoftphone(2200);
    Contact contact;
    contact.setPhone(L"5550100");
    EXPECT_EQ(CM_RESULT_SUCCESS, sm->callManager()->makeCall(session, &contact));
    ASSERT_EQ(1u, recorder.requests.size());
    EXPECT_STREQ(L"5550100", recorder.requests[0].phone);
    // The session passed in is still registered, yet the call fails once the default names a
    // plug-in without a session. The default softphone decides where the call goes, not the
    // session argument.
    sm->callManager()->getUserPreference()->setDefaultSoftphone(2500);
    EXPECT_EQ(CM_RESULT_FAIL, sm->callManager()->makeCall(session, &contact));
    face()->unregisterSession(session);
    session->Release();
}

TEST_F(Sessions, PluginIdsAndNames)
{
    ISession* session = nullptr;
    smi()->registerSession(L"SKYPE", 8800, &session);

    struct IdCase {
        const wchar_t* name;
        SMResult result;
        int id;
    };
    // The session registered as SKYPE competes with the known plug-in Skype. The exact spelling
    // gives the known id 2200, while "skype" matches only when case is ignored and gives the
    // session's 8800. "Cisco Jabber" is answered without a session of that name.
    const IdCase ids[] = {
        {L"Skype", SM_RESULT_SUCCESS, 2200},   {L"skype", SM_RESULT_SUCCESS, 8800}, {L"", SM_RESULT_SUCCESS, 0},
        {L"Cisco Jabber", SM_RESULT_SUCCESS, 3100}, {L"Nobody", SM_RESULT_FAIL, -1},
    };
    for (const IdCase& c : ids) {
        int id = -1;
        EXPECT_EQ(c.result, smi()->GetPluginId(id, c.name)) << c.name;
        EXPECT_EQ(c.id, id) << c.name;
    }

    struct NameCase {
        int id;
        SMResult result;
        const wchar_t* name;
    };
    const NameCase names[] = {
        {2200, SM_RESULT_SUCCESS, L"Skype"},
        {0, SM_RESULT_SUCCESS, L""},
        {3400, SM_RESULT_SUCCESS, L"Avaya Communicator for Microsoft Lync"},
        {8800, SM_RESULT_SUCCESS, L"SKYPE"},
        {1600, SM_RESULT_NOT_FOUND, L"unchanged"},
    };
    for (const NameCase& c : names) {
        std::wstring name = L"unchanged";
        EXPECT_EQ(c.result, smi()->GetPluginName(c.id, name)) << c.id;
        EXPECT_EQ(c.name, name) << c.id;
    }
    // This pins the size of the plug-in table, so adding or removing an entry means changing the
    // number here.
    EXPECT_EQ(23u, korvanePlugins().size());

    wchar_t buffer[8];
    std::wmemset(buffer, L'x', 8);
    // The size counts wide characters including the terminator: "Skype" needs 5 + 1 = 6. With 5
    // the call fails and writes nothing, which the untouched fill character shows; it does not cut
    // the name short.
    EXPECT_EQ(SM_RESULT_FAIL, smi()->GetPluginNameExternal(2200, buffer, 5));
    EXPECT_EQ(L'x', buffer[0]);
    EXPECT_EQ(SM_RESULT_SUCCESS, smi()->GetPluginNameExternal(2200, buffer, 6));
    EXPECT_STREQ(L"Skype", buffer);
    EXPECT_EQ(SM_RESULT_INVALID_ARGUMENT, smi()->GetPluginNameExternal(2200, buffer, 0));
    EXPECT_EQ(SM_RESULT_INVALID_ARGUMENT, smi()->GetPluginNameExternal(2200, nullptr, 6));
    EXPECT_EQ(SM_RESULT_NOT_FOUND, smi()->GetPluginNameExternal(1600, buffer, 8));

    // A session's state report is accepted; an unknown id and id 0 are not.
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->setPluginStatus(8800, PLUGIN_ACTIVE));
    // The first state comes from registering the session, the second from the report just made.
    EXPECT_EQ((std::vector<int>{PLUGIN_STARTED, PLUGIN_ACTIVE}), events.of(8800));
    EXPECT_EQ(SM_RESULT_NOT_FOUND, face()->setPluginStatus(9999, PLUGIN_ACTIVE));
    EXPECT_EQ(SM_RESULT_INVALID_ARGUMENT, face()->setPluginStatus(0, PLUGIN_ACTIVE));
    bool active = false;
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->getActive(8800, active));
    EXPECT_TRUE(active);

    face()->unregisterSession(session);
    session->Release();
}

TEST(MetadataText, CopiesAreCutAndTerminated)
{
    char field[8];
    std::memset(field, 'x', sizeof field);
    // A field of 8 holds seven characters and the terminator, so ten letters are cut to seven, and
    // the last argument asks for lower case. With a size of 1, as in the last case, only the
    // terminator fits and the result is empty.
    SessionManager::copyString(field, sizeof field, "ABCDEFGHIJ", true);
    EXPECT_STREQ("abcdefg", field);
    SessionManager::copyString(field, sizeof field, "Ab", false);
    EXPECT_STREQ("Ab", field);
    SessionManager::copyString(field, 1, "Ab", false);
    EXPECT_STREQ("", field);
}

} // namespace
