// The Ombrel call handler on a simulated Ombrel base, through the real device
// manager, the registry's Ombrel handlers and the call manager: scenario
// transcripts checked in under transcripts/.
#include "OmbrelBaseFixture.h"

using namespace Korvane;
using namespace calltest;

namespace {

using Ombrel = OmbrelBaseFixture;

// Starts the base with its PSTN line already on hold. The hold is there before the call manager
// attaches, so the handler has to find it in the base's state and cannot learn it from a later
// event.
class OmbrelHeldAtStart : public OmbrelBaseFixture {
protected:
    // SetUp() calls this after the base is plugged in and started but before startCallManager().
    // Setting the hold in a test body would be too late, because the handler is already attached
    // by then.
    void beforeStart() override { base.set({.held = {OmbrelSim::kPstnHeld}}); }
};

} // namespace

// A PSTN line found on hold at attach has to show up as a call of the handler's own session, in
// state Hold, with its id saved as the PSTN id.
TEST_F(OmbrelHeldAtStart, AHeldPstnLineBecomesAHeldBaseLineCall)
{
    ptCallID saved = handler->savedPstnId();
    ASSERT_NE(saved, nullptr) << "the base alone in the set brings its lines in";
    EXPECT_EQ(saved->getID(), 4) << "the first local id";
    EXPECT_TRUE(dynamic_cast<LocalCallID*>(saved.get()));
    EXPECT_EQ(stateOf(handler->session(), 4), Hold);
    // The second argument of lineFlag() picks the flag: true asks whether the line is held, false
    // whether its link is up. A line found held sets the first and leaves the second clear.
    EXPECT_TRUE(handler->lineFlag(LINE_TYPE_PSTN, true));
    EXPECT_FALSE(handler->lineFlag(LINE_TYPE_PSTN, false));
    EXPECT_EQ(count(HOLD_CALL), 0u) << "the hold of a base-line call is not reported";
}

// Follows the ids through repeated rings. Each ring that starts draws a new odd id (3, 5, 7, 9),
// and a ring that stops takes its id out of the queue again, so after three rings only 7 is
// queued.
TEST_F(Ombrel, PstnRingOnAndOff)
{
    step("the desk phone rings and stops");
    steady({OmbrelSim::kPstnRing});
    // The ringing must be in the transcript before the ring is taken away, since compare() checks
    // the lines in order at the end.
    waitFor("host <- CALL_RINGING Ombrel/3");
    steady({});
    step("it rings again, and once more");
    steady({OmbrelSim::kPstnRing});
    waitFor("host <- CALL_RINGING Ombrel/5");
    steady({});
    steady({OmbrelSim::kPstnRing});
    waitFor("host <- CALL_RINGING Ombrel/7");
    EXPECT_EQ(handler->savedPstnId()->getID(), 7);
    EXPECT_EQ(handler->pstnQueue(), (std::vector<int32_t>{7}));
    step("the headset answers");
    press(OmbrelSim::kTalk);
    waitFor("host <- CALL_IN_PROGRESS Ombrel/7");
    step("the base rings for another call and stops");
    // The ring usage is still in the steady set from before the answer. Clearing it first lets the
    // next steady() start a new ring, which becomes call 9.
    steady({});
    steady({OmbrelSim::kPstnRing});
    waitFor("host <- CALL_RINGING Ombrel/9");
    steady({});
    waitFor("host <- CALL_ENDED Ombrel/9");
    // Call 9 ends with its ring, but 7 was answered and has left the queue, so the falling ring no
    // longer touches it.
    EXPECT_EQ(stateOf(handler->session(), 7), Connected) << "the answered call stays";
    EXPECT_EQ(handler->pstnQueue(), (std::vector<int32_t>{}));
    compare("ombrel-pstn-ring.txt");
}

// VOIP talk with no softphone call puts a connected call with the fixed id kPlaceholderId into the
// handler's session. An incoming softphone call removes it while still ringing, before anyone
// answers.
TEST_F(Ombrel, VoipTalkPlacesAPlaceholderThatASoftphoneCallReplaces)
{
    step("VOIP talk on an idle base");
    press(OmbrelSim::kVoipTalk);
    ASSERT_TRUE(known(handler->session(), OmbrelCallHandler::kPlaceholderId));
    EXPECT_EQ(stateOf(handler->session(), OmbrelCallHandler::kPlaceholderId), Connected);
    step("a softphone call comes in");
    CallID call;
    ringAlpha(call, 1);
    EXPECT_FALSE(known(handler->session(), OmbrelCallHandler::kPlaceholderId)) << "the placeholder gave way";
    step("Alpha ends its call");
    ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
    compare("ombrel-placeholder.txt");
}

// Takes PSTN call 3 and softphone call 1 through hold, joining and separation. Placing the
// softphone call holds the PSTN call, the conference press connects both again, and a plain PSTN
// talk press then ends the PSTN call alone.
TEST_F(Ombrel, ConferenceOfThePstnLineAndASoftphoneCall)
{
    step("the desk phone rings and the headset answers");
    steady({OmbrelSim::kPstnRing});
    waitFor("host <- CALL_RINGING Ombrel/3");
    press(OmbrelSim::kTalk);
    // The new set replaces the old one, so the ring goes away and the PSTN link comes up in one
    // step, as after an answer.
    steady({OmbrelSim::kPstnLine});
    step("Alpha places a call: the PSTN call is held");
    CallID call;
    call.setID(1);
    ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    EXPECT_EQ(stateOf(handler->session(), 3), Hold);
    step("PSTN talk with VOIP held joins them");
    press(OmbrelSim::kPstnTalkVoipHeld);
    {
        // callOf() takes no lock itself, unlike stateOf() and known(), so mainLock is held while
        // the calls are looked up and read. The block closes before the next press, so the lock is
        // not held while settle() waits for the call manager.
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        for (const ptCall& member : {callOf(handler->session(), 3), callOf(alpha.get(), 1)}) {
            ASSERT_NE(member, nullptr);
            EXPECT_EQ(member->state, Connected);
            EXPECT_TRUE(member->callId->getInConference());
            EXPECT_EQ(member->callId->getConferenceID(), OmbrelCallHandler::kBaseConferenceId);
            // Each member lists its partners without itself, so a conference of two gives a size
            // of 1 on both sides.
            EXPECT_EQ(member->GetConferenceCalls().size(), 1u);
        }
    }
    step("PSTN talk takes the PSTN call out of the conference and ends it");
    press(OmbrelSim::kPstnTalk);
    EXPECT_FALSE(known(handler->session(), 3));
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        ptCall softphone = callOf(alpha.get(), 1);
        ASSERT_NE(softphone, nullptr);
        // The remaining call must lose both marks of the conference, the flag on its id and its
        // partner list, while staying connected.
        EXPECT_EQ(softphone->state, Connected);
        EXPECT_FALSE(softphone->callId->getInConference());
        EXPECT_TRUE(softphone->GetConferenceCalls().empty());
    }
    step("Alpha ends its call");
    ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
    compare("ombrel-conference.txt");
}

// Docking treats three calls differently: a held Lync call stays held, a held call of another
// softphone is ended, and a call whose audio is on the computer goes on undisturbed.
TEST_F(Ombrel, DockingEndsHeadsetCallsButKeepsALyncHoldAndCallsOnTheComputer)
{
    // The mixed case of the session name is part of the test: the exception for Lync holds has to
    // apply to this spelling too.
    Session lync(L"microsoft LYNC", 3000, callManager);
    TranscriptListener lyncLines(*transcript, "Lync");
    lync.registerCallback(&lyncLines);
    ICallCommand* lyncCommand = nullptr;
    lync.getCallCommand(&lyncCommand);
    CallID lyncCall, heldCall, pcCall;
    lyncCall.setID(1);
    heldCall.setID(2);
    pcCall.setID(3);
    step("the headset leaves its dock");
    // Docked is the absence of kUndocked in the steady set. Without this step the later steady({})
    // would change nothing and no docking would be seen.
    steady({OmbrelSim::kUndocked});
    step("a Lync call and an Alpha call, both held, and an Alpha call on the computer");
    // Each headset call is put on hold before the next call is placed, which leaves two calls in
    // the hold queue and the computer call as the connected one.
    ASSERT_EQ(lyncCommand->outgoingCall(&lyncCall, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ASSERT_EQ(lyncCommand->holdCall(&lyncCall), CM_RESULT_SUCCESS);
    ASSERT_EQ(command->outgoingCall(&heldCall, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ASSERT_EQ(command->holdCall(&heldCall), CM_RESULT_SUCCESS);
    ASSERT_EQ(command->outgoingCall(&pcCall, nullptr, AUDIO_ROUTE_PC), CM_RESULT_SUCCESS);
    step("the headset is docked");
    steady({});
    waitFor("host <- <undefined>=27 /-1");
    EXPECT_EQ(stateOf(&lync, 1), Hold) << "the Lync call stays held";
    // Two calls were queued before the docking, Lync's 1 and Alpha's 2. Ending Alpha's must also
    // take it off the queue, which leaves 1.
    EXPECT_EQ(callManager->HoldQueueCount(), 1) << "and queued";
    EXPECT_FALSE(known(alpha.get(), 2)) << "the other held call was resumed and ended";
    EXPECT_EQ(stateOf(alpha.get(), 3), Connected) << "the call on the computer stays";
    step("the calls end");
    ASSERT_EQ(command->terminateCall(&pcCall), CM_RESULT_SUCCESS);
    ASSERT_EQ(lyncCommand->terminateCall(&lyncCall), CM_RESULT_SUCCESS);
    // getCallCommand() handed out this interface through its out parameter, and the test gives it
    // back once the last Lync command is done.
    lyncCommand->Release();
    compare("ombrel-docking.txt");
}

// When the PSTN link drops, the call on that line ends, and a softphone call joined to it in a
// base conference must end as well, although its own session never asked for that.
TEST_F(Ombrel, ThePstnLineGoingDownEndsItsConferencePartner)
{
    steady({OmbrelSim::kPstnRing});
    waitFor("host <- CALL_RINGING Ombrel/3");
    press(OmbrelSim::kTalk);
    steady({OmbrelSim::kPstnLine});
    CallID call;
    call.setID(1);
    ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    press(OmbrelSim::kPstnTalkVoipHeld);
    // Placing Alpha's call had put PSTN call 3 on hold, so finding both calls connected shows that
    // the press joined them. Without the conference the checks below would prove nothing about
    // partners.
    ASSERT_EQ(stateOf(alpha.get(), 1), Connected);
    ASSERT_EQ(stateOf(handler->session(), 3), Connected);
    steady({});
    EXPECT_FALSE(known(handler->session(), 3));
    EXPECT_FALSE(known(alpha.get(), 1)) << "the softphone call of the conference ended with it";
}

// With a PSTN call and a placeholder on the base, the end of the PSTN call leaves one call. The
// idle report this brings is checked through the transcript; the next test has the same course
// with two calls left.
TEST_F(Ombrel, EndingThePstnCallBesideAPlaceholderReportsIdle)
{
    step("VOIP talk on an idle base");
    press(OmbrelSim::kVoipTalk);
    step("the desk phone's headset key places a PSTN call");
    press(OmbrelSim::kDeskphoneKey);
    EXPECT_EQ(stateOf(handler->session(), 4), Connected);
    // The PSTN call placed by the desk phone key takes over the headset, so the placeholder moves
    // from Connected to Hold but is not removed.
    EXPECT_EQ(stateOf(handler->session(), OmbrelCallHandler::kPlaceholderId), Hold);
    step("the PSTN link comes up and goes down");
    // The call was placed while the link was still down. The link has to come up once, because it
    // is its going down that ends the call.
    steady({OmbrelSim::kPstnLine});
    steady({});
    EXPECT_FALSE(known(handler->session(), 4));
    EXPECT_TRUE(known(handler->session(), OmbrelCallHandler::kPlaceholderId));
    compare("ombrel-finaliser.txt");
}

// Adds a ringing mobile call to the previous case. When PSTN call 4 ends, the placeholder and
// mobile call 3 remain, and the idle report must not come.
TEST_F(Ombrel, EndingThePstnCallBesideAPlaceholderAndAMobileCallReportsNoIdle)
{
    press(OmbrelSim::kVoipTalk);
    press(OmbrelSim::kDeskphoneKey);
    base.mobileCall(1);
    settle();
    // Calls reported by the base count in odd ids from 3 and calls placed from the base in even
    // ids from 4, so the mobile call is 3 although the PSTN call 4 came first.
    ASSERT_TRUE(known(handler->session(), 3)) << "the mobile call";
    steady({OmbrelSim::kPstnLine});
    steady({});
    EXPECT_FALSE(known(handler->session(), 4));
    EXPECT_TRUE(transcript->contains("host <- CALL_ENDED /4")) << "the base's PSTN notice";
    EXPECT_FALSE(transcript->contains("host <- CALL_IDLE Ombrel/4")) << "two calls are left";
}

// A mobile call is tracked by the call manager while its audio is at the headset. A call dialled
// with the audio at the handset stays out of the call list until the audio moves over.
TEST_F(Ombrel, MobileCallsFollowTheAudioLocation)
{
    step("the phone rings");
    base.mobileCall(1);
    waitFor("host <- CALL_RINGING Ombrel/3");
    step("it is answered with the audio at the headset");
    base.mobileCall(3);
    settle();
    EXPECT_EQ(stateOf(handler->session(), 3), Connected);
    step("the phone's call ends");
    base.mobileCall(0);
    settle();
    EXPECT_FALSE(known(handler->session(), 3));
    step("with the audio at the handset the phone dials out");
    steady({OmbrelSim::kHandset});
    // The event is built by hand. Zero initialisation clears the remaining fields, and copying at
    // most LISTENER_PATH_LENGTH - 1 characters keeps the path terminated.
    DeviceListenerEventArgs outgoing{};
    outgoing.eventType = LISTENER_EVENT_ATD_STATE;
    outgoing.atdStateChange = ATD_STATE_CHANGE_MOBILE_OUTGOING;
    wcsncpy(outgoing.devicePath, path.c_str(), LISTENER_PATH_LENGTH - 1);
    // The event goes straight into the call manager's callback and does not pass through the
    // simulated base. The marker that settle() sends afterwards comes behind it.
    callManager->onATDStateChanged(outgoing);
    settle();
    EXPECT_TRUE(callManager->GetCallsFromSource(LINE_TYPE_MOBILE, record).empty()) << "no call at the handset";
    step("the audio moves to the headset: the call is followed");
    steady({});
    // The call followed on the move to the headset draws the next odd id, 5, after the finished
    // call 3.
    EXPECT_EQ(stateOf(handler->session(), 5), Connected);
    step("the phone's call ends");
    base.mobileCall(0);
    settle();
    compare("ombrel-mobile.txt");
}

// The VOIP link going down ends a call that exists only as the base's placeholder. A real
// softphone call belongs to its own session and survives, so the second row ends it itself.
TEST_F(Ombrel, VoipLinkDownEndsOnlyAPlaceholder)
{
    struct Row {
        const char* what;
        bool placeholder;
    };
    for (const Row& row : {Row{"placeholder", true}, Row{"softphone call", false}}) {
        SCOPED_TRACE(row.what);
        CallID call;
        call.setID(1);
        if (row.placeholder) {
            press(OmbrelSim::kVoipTalk);
        } else {
            ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        }
        // The cast gives both arms of the conditional one pointer type, so that known() can look
        // in the handler's session or in Alpha's.
        ISession* owner = row.placeholder ? static_cast<ISession*>(handler->session()) : alpha.get();
        int32_t id = row.placeholder ? OmbrelCallHandler::kPlaceholderId : 1;
        steady({OmbrelSim::kVoipLine});
        EXPECT_TRUE(handler->lineFlag(LINE_TYPE_VOIP, false));
        steady({});
        EXPECT_FALSE(handler->lineFlag(LINE_TYPE_VOIP, false));
        EXPECT_EQ(known(owner, id), !row.placeholder);
        if (!row.placeholder) {
            ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
        }
    }
}

// PSTN talk on the connected PSTN call normally ends it, but not while the base holds that line.
TEST_F(Ombrel, LineTalkOnTheActiveHeadsetCallEndsItUnlessTheBaseHoldsTheLine)
{
    // No PSTN id is saved at the start, so the talk press below meets a line that is up but has no
    // call.
    EXPECT_EQ(handler->savedPstnId(), nullptr);
    steady({OmbrelSim::kPstnLine});
    press(OmbrelSim::kPstnTalk);
    EXPECT_TRUE(callManager->GetCallsFromSource(LINE_TYPE_PSTN, record).empty())
        << "PSTN talk while the line is up without a call places none";
    steady({});

    struct Row {
        const char* what;
        bool lineHeld;
        bool ends;
    };
    // Raised by 2 before each check, to match the even ids of placed calls: the first row gets 4
    // and the second 6.
    int32_t id = 2;
    for (const Row& row : {Row{"line held on the base", true, false}, Row{"line not held", false, true}}) {
        SCOPED_TRACE(row.what);
        press(OmbrelSim::kDeskphoneKey);
        id += 2;
        ASSERT_EQ(stateOf(handler->session(), id), Connected);
        // This changes the simulator's state only. The kInterfaceHold press after it is what makes
        // the handler take up the new hold, as the TestActiveHold() check shows.
        base.set({.held = row.lineHeld ? std::set<uint16_t>{OmbrelSim::kPstnHeld} : std::set<uint16_t>{}});
        press(OmbrelSim::kInterfaceHold);
        EXPECT_EQ(handler->TestActiveHold(LINE_TYPE_PSTN), row.lineHeld);
        press(OmbrelSim::kPstnTalk);
        EXPECT_EQ(known(handler->session(), id), !row.ends);
        if (known(handler->session(), id)) {
            // Reached in the row where the call survived. The hold is released and announced, and
            // the repeated talk press now ends the call, so the next row starts without one.
            base.set({});
            press(OmbrelSim::kInterfaceHold);
            press(OmbrelSim::kPstnTalk);
            ASSERT_FALSE(known(handler->session(), id));
        }
    }
}

// Asks the handler's hooks directly which calls may leave the base, which state reports it takes
// over, and what happens to the saved mobile id while several ids are queued.
TEST_F(Ombrel, CallsThatStayOnTheBaseAndReportsTheHandlerTakesOver)
{
    press(OmbrelSim::kVoipTalk);
    press(OmbrelSim::kDeskphoneKey);
    base.mobileCall(1);
    // The second ringing report queues another id instead of being merged with the first, which
    // gives the queue {3, 5} checked below.
    base.mobileCall(1);
    settle();
    ptCall placeholder;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        // The pointer is fetched before the softphone call removes the placeholder. Holding it
        // keeps the call object alive, so IsTransferrable() can still be asked about it.
        placeholder = callOf(handler->session(), OmbrelCallHandler::kPlaceholderId);
    }
    CallID softphone;
    softphone.setID(1);
    ASSERT_EQ(command->outgoingCall(&softphone, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    // Held to the end of the test, because the call pointers below are read and handed to the
    // handler directly. No step after this point waits for the call manager.
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
    EXPECT_EQ(callOf(handler->session(), OmbrelCallHandler::kPlaceholderId), nullptr)
        << "the softphone's call took the placeholder's place";
    struct Row {
        const char* what;
        ptCall call;
        bool transferrable;
    };
    const Row rows[] = {
        {"placeholder", placeholder, false},
        {"PSTN line call", callOf(handler->session(), 4), false},
        {"mobile call", callOf(handler->session(), 3), false},
        {"softphone call", callOf(alpha.get(), 1), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NE(row.call, nullptr);
        EXPECT_EQ(handler->IsTransferrable(row.call), row.transferrable);
    }
    ptCall line = callOf(handler->session(), 4);
    ASSERT_TRUE(line->baseLineCall);
    // True means the handler has dealt with the report itself. It does so for its base-line call
    // and returns false for Alpha's, whose report is left to the call manager.
    EXPECT_TRUE(handler->FireCallStateChanged(line, RESUME_CALL)) << "the call manager reports nothing for it";
    EXPECT_FALSE(handler->FireCallStateChanged(callOf(alpha.get(), 1), RESUME_CALL));

    EXPECT_EQ(handler->mobileQueue(), (std::vector<int32_t>{3, 5}));
    CallID first;
    first.setID(3);
    // Ending id 3 while 5 is also queued must change neither the saved id nor the queue.
    handler->internalTerminateCall(&first);
    ASSERT_NE(handler->savedMobileId(), nullptr);
    EXPECT_EQ(handler->savedMobileId()->getID(), 3) << "two mobile ids queued: the saved one stays";
    EXPECT_EQ(handler->mobileQueue(), (std::vector<int32_t>{3, 5}));
}

// Separates two hooks. By the time the test looks, the outgoing-call hook has already held the
// mobile call, so the call's state cannot show what OverrideOutgoingHold() decides, and the test
// calls it directly.
TEST_F(Ombrel, ASoftphoneCallOnTheComputerIsNoReasonToHoldAMobileCall)
{
    base.mobileCall(1);
    waitFor("host <- CALL_RINGING Ombrel/3");
    base.mobileCall(3);
    settle();
    ASSERT_EQ(stateOf(handler->session(), 3), Connected);
    CallID softphone;
    softphone.setID(1);
    ASSERT_EQ(command->outgoingCall(&softphone, nullptr, AUDIO_ROUTE_PC), CM_RESULT_SUCCESS);
    EXPECT_EQ(stateOf(alpha.get(), 1), Connected);
    EXPECT_EQ(stateOf(handler->session(), 3), Hold) << "the outgoing-call hook holds a mobile call with ids queued";
    ptCall outgoing, mobile;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        outgoing = callOf(alpha.get(), 1);
        mobile = callOf(handler->session(), 3);
    }
    // Starts as false so that the true expected below can only have been written by the hook.
    bool flag = false;
    EXPECT_FALSE(handler->OverrideOutgoingHold(outgoing, mobile, true, flag));
    EXPECT_TRUE(flag);
}

// Undocks the headset once per row under different base settings. Tiltora decides whether the
// handler acts on it; then a ringing call is answered, or else the default line decides between a
// dial tone notice and a placed PSTN call.
TEST_F(Ombrel, UndockingAnswersByTheTiltoraSetting)
{
    enum Expect { NothingMore, DialToneNotice, PstnCallPlaced, RingingCallAnswered };
    struct Row {
        const char* what;
        OmbrelSim::Settings settings;
        bool ringing;
        Expect expect;
    };
    const Row rows[] = {
        {"Tiltora off", {.tiltora = false, .dialTone = true, .defaultLine = 1}, false, NothingMore},
        {"VOIP default line with dial tone", {.tiltora = true, .dialTone = true, .defaultLine = 1}, false,
         DialToneNotice},
        {"PSTN default line", {.tiltora = true, .dialTone = false, .defaultLine = 0}, false, PstnCallPlaced},
        {"a softphone call rings", {.tiltora = true, .dialTone = false, .defaultLine = 1}, true, RingingCallAnswered},
    };
    int32_t softphoneId = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Docking also clears up after the row before: the PSTN call placed in the third row is
        // ended here, so the fourth row can expect none.
        steady({}); // docked
        ASSERT_TRUE(handler->headsetDocked());
        // The settings must be in place before the undocking, since that is the event the handler
        // answers by them.
        base.setSettings(row.settings);
        CallID call;
        call.setID(++softphoneId);
        if (row.ringing) {
            ASSERT_EQ(command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
            ASSERT_TRUE(testsupport::waitUntil([&] { return stateOf(alpha.get(), call.getID()) == Ringing; }));
        }
        // The counts run on through all rows, so each row compares against the values taken just
        // before its own undocking.
        const size_t notices = count(26), answers = count(28);
        steady({OmbrelSim::kUndocked});
        // With Tiltora off the handler goes on saying docked although the base has reported the
        // headset off its dock.
        EXPECT_EQ(handler->headsetDocked(), !row.settings.tiltora);
        EXPECT_EQ(count(28), answers + 1) << "the undocking is always reported";
        EXPECT_EQ(count(26), notices + (row.expect == DialToneNotice ? 1 : 0));
        EXPECT_EQ(callManager->GetCallsFromSource(LINE_TYPE_PSTN, record).size(), row.expect == PstnCallPlaced ? 1u : 0u);
        if (row.ringing) {
            EXPECT_EQ(stateOf(alpha.get(), call.getID()), Connected);
            ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
        }
    }
}

// The conference press on an idle base creates both members itself, PSTN call 4 and the
// placeholder. A softphone call that then rings replaces the placeholder, which dissolves the
// conference and leaves the PSTN call on hold.
TEST_F(Ombrel, ConferenceButtonOnAnIdleBaseAndASoftphoneCallThatRings)
{
    step("PSTN talk with VOIP held on an idle base");
    press(OmbrelSim::kPstnTalkVoipHeld);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        ptCall pstn = callOf(handler->session(), 4);
        ptCall placeholder = callOf(handler->session(), OmbrelCallHandler::kPlaceholderId);
        ASSERT_NE(pstn, nullptr);
        ASSERT_NE(placeholder, nullptr);
        for (const ptCall& member : {pstn, placeholder}) {
            EXPECT_EQ(member->state, Connected);
            EXPECT_EQ(member->callId->getConferenceID(), OmbrelCallHandler::kBaseConferenceId)
                << "placed for a conference (43981), joined as a base conference";
            EXPECT_TRUE(member->callId->getInConference());
        }
        // Looks for the placeholder itself among the partners, so a conference with some other
        // call would not pass.
        EXPECT_EQ(pstn->GetConferenceCalls().count(placeholder), 1u);
    }
    step("a softphone call comes in");
    CallID call;
    ringAlpha(call, 1);
    EXPECT_FALSE(known(handler->session(), OmbrelCallHandler::kPlaceholderId));
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        ptCall pstn = callOf(handler->session(), 4);
        ASSERT_NE(pstn, nullptr);
        EXPECT_EQ(pstn->state, Hold) << "the placeholder's partner is held";
        EXPECT_FALSE(pstn->callId->getInConference());
        EXPECT_TRUE(pstn->GetConferenceCalls().empty());
    }
    step("the headset answers");
    press(OmbrelSim::kTalk);
    EXPECT_EQ(stateOf(alpha.get(), 1), Connected);
    step("Alpha ends its call");
    ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
    compare("ombrel-conference-placeholder.txt");
}

// Talk with no call present places one on the default line: 0 is PSTN, 1 VOIP and 2 mobile. The
// VOIP row uses the fixed placeholder id and draws no local one, so the PSTN row still gets 4 and
// the mobile row 6.
TEST_F(Ombrel, TalkOnAnIdleBaseUsesTheDefaultLine)
{
    struct Row {
        const char* what;
        uint8_t defaultLine;
        ::LineType placed;
        int32_t id;
        size_t idleTalkNotices; // 26 and 32
    };
    const Row rows[] = {
        {"VOIP default line", 1, LINE_TYPE_VOIP, OmbrelCallHandler::kPlaceholderId, 2},
        {"PSTN default line", 0, LINE_TYPE_PSTN, 4, 0},
        {"mobile default line", 2, LINE_TYPE_MOBILE, 6, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        base.setSettings({.defaultLine = row.defaultLine});
        // The two notice numbers are added up: the VOIP row must raise the sum by 2, the other
        // rows not at all.
        const size_t before = count(26) + count(32);
        press(OmbrelSim::kTalk);
        EXPECT_EQ(count(26) + count(32), before + row.idleTalkNotices);
        ASSERT_EQ(stateOf(handler->session(), row.id), Connected);
        EXPECT_EQ(callManager->GetCallsFromSource(row.placed, record).size(), 1u);
        // The talk press on the base's own active call ends it.
        press(OmbrelSim::kTalk);
        EXPECT_FALSE(known(handler->session(), row.id));
    }
}

// Changing the active device moves a running softphone call with it, from the base to a headset
// and back. The call must stay known under the same id while its device pointer follows.
TEST_F(Ombrel, ASoftphoneCallMovesOffTheBaseAndBack)
{
    std::vector<uint8_t> descriptor = hcfixture::fixtureHeadsetDescriptor();
    std::wstring headset = plugDevice(kK7, descriptor, "H1");
    // Awaited on the transcript: the call manager tells `host` after `subscriber`.
    waitFor("host <- <undefined>=33 /-1");
    step("Alpha's call on the base");
    CallID call;
    call.setID(1);
    ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    step("the headset becomes the active device");
    ASSERT_EQ(callManager->setActiveDevice(headset.c_str()), CM_RESULT_SUCCESS);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        ptCall moved = callOf(alpha.get(), 1);
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(moved->device, callManager->GetDeviceFromPath(headset));
    }
    step("the base again");
    ASSERT_EQ(callManager->setActiveDevice(path.c_str()), CM_RESULT_SUCCESS);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        ptCall moved = callOf(alpha.get(), 1);
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(moved->device, record);
    }
    step("Alpha ends its call");
    ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
    compare("ombrel-transfer.txt");
}

// Calls HoldLineTypeEx() directly. Holding a VOIP line that is down makes three attempts to bring
// the link up and then returns true with nothing held; in the other rows it returns false and
// writes no audio link.
TEST_F(Ombrel, HoldingAVoipLineThatIsNotUpTriesThreeTimes)
{
    struct Row {
        const char* what;
        bool lineUp;
        bool lineHeld;
        bool hold;
        bool result;
        size_t linkWrites;   // audio-link writes the handler makes
        bool heldAfter;      // the base's VOIP hold afterwards
    };
    const Row rows[] = {
        {"idle line, hold", false, false, true, true, 3, false},
        {"line up, hold", true, false, true, false, 0, true},
        {"held line, release", false, true, false, false, 0, false},
        {"line up, release", true, false, false, false, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        steady(row.lineUp ? std::set<uint16_t>{OmbrelSim::kVoipLine} : std::set<uint16_t>{});
        base.set({.held = row.lineHeld ? std::set<uint16_t>{OmbrelSim::kVoipHeld} : std::set<uint16_t>{}});
        // Taken after the line state is set up, so outputs caused by steady() are not counted. The
        // hold bits travel as feature writes and do not show up among the outputs.
        const size_t before = simOf(path).outputs().size();
        const TimeSeam::TimePoint start = TimeSeam::now();
        EXPECT_EQ(handler->HoldLineTypeEx(LINE_TYPE_VOIP, row.hold), row.result);
        EXPECT_EQ(simOf(path).outputs().size() - before, row.linkWrites);
        if (row.linkWrites) {
            // A lower bound: each of the three attempts must have waited its full kLineRetryWait.
            EXPECT_GE(TimeSeam::now() - start, 3 * OmbrelCallHandler::kLineRetryWait);
        }
        bool held = false;
        // Reads the hold back through the listener, so the row checks what the base holds and not
        // only what the handler returned.
        ASSERT_EQ(listener->getHoldState(LINE_TYPE_VOIP, held), DM_RESULT_SUCCESS);
        EXPECT_EQ(held, row.heldAfter);
    }
}
