/*
 * Runs call commands against a call manager and checks the resulting call state, the result code
 * and the notices that reach a subscriber. Calls are either placed through the public commands or
 * seeded straight into a state, and then the active call, held queue or ringing slot is set by
 * hand where a case needs it. Session and call id together identify a call, so a fresh CallID with
 * the same number is enough to find it. Several tests take their remaining calls out again at the
 * end.
 */
#include "CallManagerFixture.h"
#include "RecordingCallManager.h"

#include "support/LogCapture.h"

#include <stdexcept>

using namespace Korvane;
using calltest::optionsOf;

namespace {


class Commands : public calltest::CallManagerTest {
protected:
    // Names of the states the fixture's subscriber has heard since the test began, in order. The
    // list is not cleared between steps, so expected lists grow with the test.
    std::vector<std::string> heardStates()
    {
        std::vector<std::string> states;
        for (const CallStateEventArgs& args : subscriber.calls())
            states.push_back(CallState2String(args.callState));
        return states;
    }
    Session session{L"Skype", 1000, nullptr};
};

} // namespace

// Seeds one call per row, runs one command on it and compares state and table. The commands are
// expected to return success in every row, even where the state does not allow them, as for hold
// on a ringing call, so a caller learns nothing of that from the result code.
TEST_F(Commands, CommandByStateMatrix)
{
    using Command = CMResult (ICallManager::*)(pSession, pCall);
    struct Case {
        const char* command;
        Command run;
        eInternalCallState from;
        // Decides the outcome in the action failed rows: Hold after Connected goes back to
        // Connected and Connected after Hold goes back to Hold, but Connected after Ringing stays,
        // as answering is not undone.
        eInternalCallState previous;
        eInternalCallState to;
        bool stillKnown;
    };
    // Resume also answers: from Ringing or WaitRinging it leads to Connected. Answered does not
    // resume: a call in Hold stays there. Only the terminate rows drop the call from the table.
    const Case cases[] = {
        {"terminate", &ICallManager::terminateCall, WaitRinging, Idle, Idle, false},
        {"terminate", &ICallManager::terminateCall, Ringing, Idle, Idle, false},
        {"terminate", &ICallManager::terminateCall, Connected, Idle, Idle, false},
        {"terminate", &ICallManager::terminateCall, Hold, Connected, Idle, false},
        {"answered", &ICallManager::answeredCall, Ringing, WaitRinging, Connected, true},
        {"answered", &ICallManager::answeredCall, WaitRinging, Idle, Connected, true},
        {"answered", &ICallManager::answeredCall, Hold, Connected, Hold, true},
        {"answered", &ICallManager::answeredCall, Idle, Idle, Idle, true},
        {"hold", &ICallManager::holdCall, Connected, Ringing, Hold, true},
        {"hold", &ICallManager::holdCall, WaitRinging, Idle, WaitRinging, true},
        {"hold", &ICallManager::holdCall, Ringing, WaitRinging, Ringing, true},
        {"resume", &ICallManager::resumeCall, Hold, Connected, Connected, true},
        {"resume", &ICallManager::resumeCall, Ringing, WaitRinging, Connected, true},
        {"resume", &ICallManager::resumeCall, WaitRinging, Idle, Connected, true},
        {"resume", &ICallManager::resumeCall, Connected, Ringing, Connected, true},
        {"action failed", &ICallManager::eventActionFailed, Hold, Connected, Connected, true},
        {"action failed", &ICallManager::eventActionFailed, Connected, Hold, Hold, true},
        {"action failed", &ICallManager::eventActionFailed, Connected, Ringing, Connected, true},
        {"action failed", &ICallManager::eventActionFailed, Ringing, WaitRinging, Ringing, true},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + std::to_string(c.from));
        ptCall call = seed(session, ++id, c.from);
        call->previousState = c.previous;
        if (c.from == Hold)
            manager->heldCallQueue.Enqueue(call);
        CallID identity;
        identity.setID(id);
        EXPECT_EQ((manager->*c.run)(&session, &identity), CM_RESULT_SUCCESS);
        EXPECT_EQ(call->state, c.to);
        EXPECT_EQ(manager->findCall(&session, &identity) != nullptr, c.stillKnown);
        // The mark that the session itself caused the change must be gone once the command has
        // returned, or later changes would count as the session's own.
        EXPECT_FALSE(call->sessionOriginated);
        // Leave nothing behind for the next case.
        manager->removeSpecialCall(call);
        // Taken after removeSpecialCall has returned, so the test does not hold this lock across a
        // manager call. The slot is a reference of its own beside the table, so a call left in it
        // would carry over into the next row.
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(manager->ringingLock);
        manager->ringingCall.reset();
    }
}

// A null session or call gives INVALID_ARGUMENT and one log line; a call that is not in the table
// gives success and changes nothing. The connected call with id 1 shows that no command falls back
// to another call.
TEST_F(Commands, NullArgumentsAndUnknownCalls)
{
    using Command = CMResult (ICallManager::*)(pSession, pCall);
    const std::pair<const char*, Command> commands[] = {
        {"terminateCall : Session or CallId NULL", &ICallManager::terminateCall},
        {"answeredCall : Session or CallId NULL", &ICallManager::answeredCall},
        {"holdCall : Session or CallId NULL", &ICallManager::holdCall},
        {"resumeCall : Session or CallId NULL", &ICallManager::resumeCall},
        {"setConferenceId : session or callid NULL", &ICallManager::setConferenceId},
        {"eventActionFailed : Session or CallId NULL", &ICallManager::eventActionFailed},
    };
    ptCall known = seed(session, 1, Connected);
    CallID other;
    other.setID(2);
    testsupport::LogCapture log;
    for (auto [text, run] : commands) {
        EXPECT_EQ((manager->*run)(nullptr, &other), CM_RESULT_INVALID_ARGUMENT) << text;
        EXPECT_EQ((manager->*run)(&session, nullptr), CM_RESULT_INVALID_ARGUMENT) << text;
        EXPECT_EQ(log.matching(text).size(), 2u) << text;
        EXPECT_EQ((manager->*run)(&session, &other), CM_RESULT_SUCCESS) << "an unknown call: " << text;
    }
    EXPECT_EQ(known->state, Connected);
    EXPECT_TRUE(subscriber.calls().empty());
    EXPECT_EQ(manager->incomingCall(nullptr, &other, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
              CM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(manager->outgoingCall(&session, nullptr, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(manager->insertCall(nullptr, &other, nullptr), CM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(manager->setAudioRoute(nullptr, &other, AUDIO_ROUTE_PC), CM_RESULT_INVALID_ARGUMENT);
    manager->removeSpecialCall(known);
}

// Session and call are not null, so the result is FAIL and not INVALID_ARGUMENT: creating the call
// throws, the manager logs the exception, and nothing enters the table or reaches the subscriber.
TEST_F(Commands, ForeignSessionMakesNoCallAndFails)
{
    calltest::ForeignSession foreign;
    CallID call;
    call.setID(5);
    testsupport::LogCapture log;
    EXPECT_EQ(manager->incomingCall(&foreign, &call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_FAIL);
    EXPECT_EQ(manager->outgoingCall(&foreign, &call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_FAIL);
    EXPECT_EQ(manager->insertCall(&foreign, &call, nullptr), CM_RESULT_FAIL);
    EXPECT_TRUE(log.contains("CreateCall exception: "));
    EXPECT_TRUE(manager->callTable.empty());
    EXPECT_TRUE(subscriber.calls().empty());
}

TEST_F(Commands, OutgoingCallConnectsAndHoldsTheActiveCall)
{
    CallID first, second;
    first.setID(1);
    second.setID(2);
    EXPECT_EQ(manager->outgoingCall(&session, &first, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ptCall a = manager->findCall(&session, &first);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->state, Connected);
    EXPECT_EQ(manager->TestAndGetActiveCall(), a);
    EXPECT_EQ(heardStates(), std::vector<std::string>{"CALL_IN_PROGRESS"}) << "no ACCEPT_CALL for a call it placed";

    // Placing a second call holds the first, and the subscriber hears HOLD_CALL before the new
    // CALL_IN_PROGRESS, so it does not see two calls in progress at once.
    EXPECT_EQ(manager->outgoingCall(&session, &second, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    EXPECT_EQ(a->state, Hold);
    EXPECT_EQ(manager->findCall(&session, &second)->state, Connected);
    EXPECT_EQ(heardStates(),
              (std::vector<std::string>{"CALL_IN_PROGRESS", "HOLD_CALL", "CALL_IN_PROGRESS"}));
    EXPECT_EQ(manager->terminateCall(&session, &first), CM_RESULT_SUCCESS);
    EXPECT_EQ(manager->terminateCall(&session, &second), CM_RESULT_SUCCESS);
    EXPECT_EQ(heardStates().back(), "CALL_IDLE");
    EXPECT_TRUE(manager->callTable.empty());
}

// An inserted call becomes the active one silently and is marked by its inserted flag. The mark
// ends with a real change of state: here holdCall clears it.
TEST_F(Commands, InsertedCallConnectsWithoutEnterActions)
{
    CallID call;
    call.setID(9);
    Contact contact;
    contact.setName(L"Ann");
    EXPECT_EQ(manager->insertCall(&session, &call, &contact), CM_RESULT_SUCCESS);
    ptCall inserted = manager->findCall(&session, &call);
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(inserted->state, Connected);
    EXPECT_TRUE(inserted->inserted);
    EXPECT_EQ(manager->TestAndGetActiveCall(), inserted);
    EXPECT_TRUE(subscriber.calls().empty()) << "no ACCEPT_CALL or CALL_IN_PROGRESS";

    Contact renamed;
    renamed.setName(L"Bob");
    // Same session and id: the existing call gets the new contact, and the pointer from the first
    // insert shows it, so the call was updated and not replaced.
    EXPECT_EQ(manager->insertCall(&session, &call, &renamed), CM_RESULT_SUCCESS);
    EXPECT_STREQ(inserted->contact->getName(), L"Bob");

    EXPECT_EQ(manager->holdCall(&session, &call), CM_RESULT_SUCCESS);
    EXPECT_EQ(inserted->state, Hold) << "an inserted call runs the Idle exit actions and enters Hold";
    EXPECT_FALSE(inserted->inserted);
    manager->removeSpecialCall(inserted);
}

TEST_F(Commands, SetConferenceIdAndRejectedRingingCall)
{
    ptCall call = seed(session, 4, Ringing);
    CallID update;
    update.setID(4);
    update.setInConference(true);
    update.setConferenceID(77);
    // The CallID works twice here: id 4 finds the call, and the conference fields are taken over
    // into the call's own CallID.
    EXPECT_EQ(manager->setConferenceId(&session, &update), CM_RESULT_SUCCESS);
    EXPECT_TRUE(call->callId->getInConference());
    EXPECT_EQ(call->callId->getConferenceID(), 77);

    // The path goes into the notice only; the call's own devicePath stays empty, so the rejecting
    // device does not become the call's device.
    manager->rejectCall(call, L"/dev/sim/9");
    ASSERT_EQ(subscriber.calls().size(), 1u);
    EXPECT_EQ(subscriber.calls()[0].callState, REJECT_CALL);
    EXPECT_STREQ(subscriber.calls()[0].devicePath, L"/dev/sim/9");
    EXPECT_TRUE(call->devicePath.empty());
    call->state = Connected;
    manager->rejectCall(call, L"/dev/sim/9");
    EXPECT_EQ(subscriber.calls().size(), 1u) << "only a ringing call is rejected";

    EXPECT_FALSE(manager->terminateRingingCallOf(&session, &update)) << "a connected call stays";
    manager->removeSpecialCall(call);
}

TEST_F(Commands, MakeCallAsksTheDefaultSoftphone)
{
    Contact contact;
    contact.setPhone(L"+15550100");
    std::vector<std::pair<int, std::wstring>> asked;
    int answer = 0;
    // Answers for the session side. It captures answer by reference, so the later change to 4
    // takes effect without registering again; 0 means success and 4 is turned into CM_RESULT_FAIL.
    manager->setSessionMakeCall([&](int pluginId, IContact* c) {
        asked.emplace_back(pluginId, c->getPhone());
        return answer;
    });
    testsupport::LogCapture log;
    EXPECT_EQ(manager->makeCall(&session, nullptr), CM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(manager->makeCall(&session, &contact), CM_RESULT_FAIL) << "no default softphone";
    EXPECT_TRUE(log.contains("Default softphone in user preference is undefined"));
    manager->getUserPreference()->setDefaultSoftphone(2200);
    EXPECT_EQ(manager->makeCall(&session, &contact), CM_RESULT_SUCCESS);
    answer = 4;
    EXPECT_EQ(manager->makeCall(&session, &contact), CM_RESULT_FAIL);
    EXPECT_TRUE(log.contains("unable to make call in session manager internal"));
    // Two entries for four attempts: the null contact and the missing default softphone are
    // refused before the callback is asked.
    EXPECT_EQ(asked, (std::vector<std::pair<int, std::wstring>>{{2200, L"+15550100"}, {2200, L"+15550100"}}));

    ptCall active = seed(session, 1, Connected);
    manager->activeCall = active;
    EXPECT_EQ(manager->makeCall(&session, &contact), CM_RESULT_CALL_ACTIVE);
    EXPECT_TRUE(log.contains("makeCall : Cannot do makeCall when there is an active call"));
    manager->removeSpecialCall(active);
}

TEST_F(Commands, SessionRemovalEndsItsCallsForTheSubscribersOnly)
{
    calltest::RecordingSubscriber sessionHears;
    Session leaving(L"Leaving", 1000, manager);
    leaving.registerCallback(&sessionHears);
    Session staying(L"Staying", 2200, manager);

    manager->sessionRemoved(&leaving);
    EXPECT_TRUE(subscriber.calls().empty()) << "a session without calls sends nothing";

    ptCall ringing = seed(leaving, 1, Ringing);
    ptCall held = seed(leaving, 2, Hold);
    manager->heldCallQueue.Enqueue(held);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(manager->ringingLock);
        manager->ringingCall = ringing;
    }
    manager->sessionRemoved(&leaving);
    std::vector<std::string> heard;
    for (const CallStateEventArgs& args : subscriber.calls())
        heard.push_back(CallState2String(args.callState) + " " + std::to_string(args.callIdInfo.callId));
    // The ringing call ends with CALL_ENDED and UNANSWERED_AND_ENDED, the held one with
    // CALL_ENDED. CALL_IDLE comes once, with the id of the last call, because no call is left
    // then.
    EXPECT_EQ(heard, (std::vector<std::string>{"CALL_ENDED 1", "UNANSWERED_AND_ENDED 1", "CALL_ENDED 2",
                                               "CALL_IDLE 2"}));
    // The leaving session gets no notices about its own calls, although its callback is
    // registered.
    EXPECT_TRUE(sessionHears.calls().empty());
    EXPECT_TRUE(manager->callTable.empty());
    EXPECT_EQ(manager->HoldQueueCount(), 0);
    ptCall slot;
    manager->GetRingingCall(slot);
    EXPECT_EQ(slot, nullptr);

    // With another session's call left, no CALL_IDLE.
    ptCall other = seed(staying, 1, Connected);
    seed(leaving, 3, Connected);
    size_t before = subscriber.calls().size();
    manager->sessionRemoved(&leaving);
    EXPECT_EQ(subscriber.calls().size(), before) << "a call in the table only, not active: nothing to tell";
    EXPECT_EQ(manager->callTable.size(), 1u);
    manager->removeSpecialCall(other);
}

// A subscriber that throws while a session's own command runs costs that
// notice only: the session still hears the next change it did not make.
TEST_F(Commands, AThrowingSubscriberDoesNotMuteTheSessionsLaterNotices)
{
    struct ThrowsOnProgress : ICallManagerCallback {
        bool OnCallStateChanged(const CallStateEventArgs& args) override
        {
            if (args.callState == CALL_IN_PROGRESS)
                throw std::runtime_error("subscriber gave up");
            return true;
        }
        void OnDeviceStateChanged(const DeviceStateEventArgs&) override {}
    } throwing;
    Session alpha(L"Alpha", 1000, manager);
    calltest::RecordingSubscriber alphaHears;
    alpha.registerCallback(&alphaHears);
    CallID first, second;
    first.setID(1);
    second.setID(2);
    ASSERT_EQ(manager->outgoingCall(&alpha, &first, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    // Puts the call on hold so that resumeCall has a CALL_IN_PROGRESS to send. The throwing
    // subscriber is registered only after this, since outgoingCall above sends the same state.
    ASSERT_EQ(manager->holdCall(&alpha, &first), CM_RESULT_SUCCESS);
    manager->registerCallback(&throwing);
    EXPECT_EQ(manager->resumeCall(&alpha, &first), CM_RESULT_FAIL) << "the subscriber's exception is caught";
    manager->unregisterCallback(&throwing);

    // The second call holds the first one: the session did not ask for that.
    ASSERT_EQ(manager->outgoingCall(&alpha, &second, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    // Alpha is not told of the hold it asked for, but is told of the hold that placing the second
    // call brings. Hence 1: 0 would mean that the failed resume left the session marked as the
    // originator, 2 that its own hold was reported too.
    size_t holds = 0;
    for (const CallStateEventArgs& args : alphaHears.calls())
        holds += args.callState == HOLD_CALL && args.callIdInfo.callId == 1 ? 1 : 0;
    EXPECT_EQ(holds, 1u);
    for (CallID* id : {&first, &second})
        manager->terminateCall(&alpha, id);
}

// The last call ends without a device: the flag that an earlier connected
// call ended beside others is cleared all the same, so a later call that
// only rang does not take the link down for it.
TEST_F(Commands, TheLastCallClearsTheEndedActiveCallFlagAlsoWithoutADevice)
{
    Session alpha(L"Alpha", 1000, manager);
    CallID first, second;
    first.setID(1);
    second.setID(2);
    ASSERT_EQ(manager->outgoingCall(&alpha, &first, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    // The second call puts the first on hold, so ending the second ends the connected call while a
    // held one remains, which sets the flag. Ending the first empties the table and clears it.
    ASSERT_EQ(manager->outgoingCall(&alpha, &second, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ASSERT_EQ(manager->terminateCall(&alpha, &second), CM_RESULT_SUCCESS);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(manager->mainLock);
        EXPECT_TRUE(manager->activeCallEnded) << "a connected call ended while another remained";
    }
    ASSERT_EQ(manager->terminateCall(&alpha, &first), CM_RESULT_SUCCESS);
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(manager->mainLock);
    EXPECT_FALSE(manager->activeCallEnded);
}

// Device codes without a call code of their own fall to CM_RESULT_FAIL. The cases are int so that
// bare numbers such as 6 and -1 can go through the cast.
TEST(CallManagerResults, DeviceResultsBecomeCallResults)
{
    const std::pair<int, CMResult> cases[] = {
        {DM_RESULT_SUCCESS, CM_RESULT_SUCCESS},
        {DM_RESULT_FAIL, CM_RESULT_FAIL},
        {DM_RESULT_BUFFER_TOO_SMALL, CM_RESULT_FAIL},
        {DM_RESULT_ILLEGAL_ARGUMENT, CM_RESULT_INVALID_ARGUMENT},
        {DM_RESULT_NOT_FOUND, CM_RESULT_FAIL},
        {DM_RESULT_NOT_SUPPORTED, CM_RESULT_NOT_SUPPORTED},
        {6, CM_RESULT_FAIL},
        {-1, CM_RESULT_FAIL},
    };
    for (auto [device, call] : cases)
        EXPECT_EQ(CallManager::DMToCMResult(static_cast<DMResult>(device)), call) << device;
}

// Removing an ended call has to compare the call itself and not only session and id: a removal by
// identity alone would take the successor out of the table.
TEST_F(Commands, AnEndingCallLeavesTheTableEntryOfAnotherCallWithItsIdentity)
{
    ptCall ended = seed(session, 5, Connected);
    ptCall successor = seed(session, 5, Connected); // the same session and id, listed in its place
    manager->call_Terminate(ended);
    EXPECT_EQ(ended->state, Idle);
    CallID identity;
    identity.setID(5);
    EXPECT_EQ(manager->findCall(&session, &identity), successor);
}
