/*
 * Checks how the call manager answers questions from its stored calls: which call is active, which
 * is held or waiting next, and which session or softphone a call belongs to. Tests seed calls into
 * the table with a chosen state and then set activeCall or fill the held and ringing queues by
 * hand. Seeding alone queues nothing, so a call in state Hold counts as held only after it is also
 * put into heldCallQueue. Since no listener thread runs, the queue contents change only through
 * the calls made in each test.
 */
#include "CallManagerFixture.h"

#include "Foundation/PluginDefs.h"

using namespace Korvane;

namespace {

// Without Init: no ringing thread takes the calls the tests put into the queues.
class Lookup : public calltest::CallManagerTest {
protected:
    // The inherited TearDown still calls unregisterCallback and Exit, so both have to work on a
    // manager that was never initialised and has no subscriber.
    void SetUp() override { manager = new CallManager(nullptr, nullptr, nullptr); }
    Session session{L"Skype", 1000, nullptr};
};

// Packs id and activity into one number: an active call 2 becomes -2, an inactive call 4 stays 4.
// Ids must not be 0, which has no sign. The group belongs to the state, so call this before the
// state is released.
std::vector<int> idsOf(ICallManagerState* state)
{
    ICallInfoGroup* group = nullptr;
    state->getCalls(&group);
    std::vector<int> ids;
    for (unsigned i = 0; i < group->numCalls(); ++i)
        ids.push_back(group->getCall(i)->getCallId() * (group->getCall(i)->isActive() ? -1 : 1));
    return ids;
}

} // namespace

TEST_F(Lookup, ActiveCallThatWentIdleIsReplacedByTheLastConnectedCall)
{
    ptCall gone = seed(session, 1, Idle);
    seed(session, 2, Connected);
    ptCall last = seed(session, 3, Connected);
    // An idle call in the active slot is stale. The lookup passes over call 2, picks call 3, and
    // also stores it in activeCall, which is why SetActiveCall then refuses.
    manager->activeCall = gone;
    EXPECT_EQ(manager->TestAndGetActiveCall(), last);
    EXPECT_EQ(manager->activeCall, last);
    EXPECT_FALSE(manager->SetActiveCall(gone)) << "there is an active call";
}

TEST_F(Lookup, StateSkipsBaseLineCallsAndMarksConferencePartnersActive)
{
    ptCall base = seed(session, 1, Connected);
    base->baseLineCall = true;
    // A base line call is left out even when it sits in the active slot, so the snapshot reports
    // neither an active call nor an entry.
    manager->activeCall = base;
    ICallManagerState* state = manager->getState();
    EXPECT_FALSE(state->HasActiveCall());
    EXPECT_TRUE(idsOf(state).empty());
    state->Release();

    ptCall a = seed(session, 2, Connected), b = seed(session, 3, Hold), c = seed(session, 4, Hold);
    // Only a and b share conference 171. With a active, b is listed as active although its state
    // is Hold, while c stays inactive. The hold count comes out as 2 because b still counts as
    // held.
    for (const ptCall& call : {a, b}) {
        call->callId->setInConference(true);
        call->callId->setConferenceID(171);
    }
    manager->activeCall = a;
    manager->heldCallQueue.Enqueue(b);
    manager->heldCallQueue.Enqueue(c);
    state = manager->getState();
    EXPECT_TRUE(state->HasActiveCall());
    EXPECT_EQ(state->numberOfCallsOnHold(), 2);
    EXPECT_EQ(idsOf(state), (std::vector<int>{-2, -3, 4})) << "active ones negative";
    state->Release();
}

TEST_F(Lookup, HeldQueueOrder)
{
    DeviceInfo d, other;
    ptCall a = seed(session, 1, Hold), b = seed(session, 2, Hold);
    a->device = &d;
    b->device = &d;
    // Call a is queued twice, around b. Peeking finds the newest entry and removes nothing; taking
    // a for device d drops both of its entries, which leaves only b.
    manager->heldCallQueue.Enqueue(a);
    manager->heldCallQueue.Enqueue(b);
    manager->heldCallQueue.Enqueue(a);

    ptCall out;
    manager->PeekHeldCall(out);
    EXPECT_EQ(out, a) << "held last";
    manager->GetNextHeldCall(out, &other, true);
    EXPECT_EQ(out, nullptr) << "emptied when nothing matches";
    manager->GetNextHeldCall(out, &d, true);
    EXPECT_EQ(out, a);
    EXPECT_EQ(manager->HoldQueueCount(), 1) << "every entry of the call leaves";
    // Presetting out shows that the lookup clears it: b is a VoIP call, so the PSTN search finds
    // nothing and must not leave the old a behind.
    out = a;
    manager->GetHeldCall(LINE_TYPE_PSTN, out, &d);
    EXPECT_EQ(out, nullptr) << "emptied first, so a loop until nothing matches ends";
    ASSERT_TRUE(manager->GetHeldCall(out));
    EXPECT_EQ(out, b);
    EXPECT_FALSE(manager->GetHeldCall(out));
}

TEST_F(Lookup, WaitingCallsOfALine)
{
    ptCall first = seed(session, 1, WaitRinging), pstn = seed(session, 2, WaitRinging, LINE_TYPE_PSTN),
           second = seed(session, 3, WaitRinging);
    for (const ptCall& call : {first, pstn, second})
        manager->ringingQueue.list.push_back(call);
    ptCall out;
    // With false the newest match is only looked at and all three entries stay. With true the same
    // call is returned, but first leaves the queue along with second, so only the PSTN call
    // remains.
    manager->GetWaitRinging(LINE_TYPE_VOIP, out, false);
    EXPECT_EQ(out, second);
    EXPECT_EQ(manager->ringingQueue.list.size(), 3u);
    manager->GetWaitRinging(LINE_TYPE_VOIP, out, true);
    EXPECT_EQ(out, second);
    EXPECT_EQ(manager->ringingQueue.list, std::list<ptCall>{pstn});
    // Unlike the held-call lookups, a search without a match does not touch out, so a caller can't
    // take a non-null result as a hit.
    out = first;
    manager->GetWaitRinging(LINE_TYPE_MOBILE, out, true);
    EXPECT_EQ(out, first) << "left as it was";
    manager->ringingQueue.list.clear();
}

TEST_F(Lookup, CallTableQuestions)
{
    ptCall voip = seed(session, 1, Connected);
    EXPECT_TRUE(manager->IsSingleCallLeft());
    EXPECT_FALSE(manager->IsLastCall(voip, LINE_TYPE_VOIP)) << "the given call still counts";
    EXPECT_TRUE(manager->IsLastCall(voip, LINE_TYPE_PSTN));
    EXPECT_FALSE(manager->isSameSession(&session, nullptr));
    EXPECT_FALSE(manager->isSameSession(nullptr, &session));
    // Sessions are compared by content, not by address: a copy matches, and a changed plug-in name
    // is enough to break the match.
    Session copy(session);
    EXPECT_TRUE(manager->isSameSession(&session, &copy));
    EXPECT_TRUE(IsSameSession(&session, &copy));
    Session renamed(session);
    renamed.setPluginName(L"Other");
    EXPECT_FALSE(IsSameSession(&session, &renamed)) << "same GUID, other name";
    CallID one, two;
    one.setID(4);
    two.setID(4);
    EXPECT_TRUE(IsSameCallID(&one, &two));
    EXPECT_FALSE(IsSameCallID(&one, nullptr));
}

TEST_F(Lookup, SoftphonesByPluginName)
{
    Session jabber(PluginName::CiscoJabber, 2500, nullptr);
    Session lync(PluginName::MicrosoftOfficeCommunicator, 2200, nullptr);
    Session nec(PluginName::NECSP350, 10, nullptr);
    EXPECT_TRUE(manager->IsOCSession(&lync));
    EXPECT_FALSE(manager->IsOCSession(&nec));
    EXPECT_TRUE(manager->IsNECSession(&nec));
    EXPECT_FALSE(manager->IsSessionPluginSame(&jabber, L"cisco jabber")) << "case counts";

    EXPECT_FALSE(manager->IsMultiDeviceAllowed(L"/dev/sim/2"));
    // The seeded call is in the table but not yet in the held queue, so it opens only its own
    // device path. Once it is queued as well, a path without any call is allowed too.
    ptCall call = seed(jabber, 1, Hold);
    call->devicePath = L"/dev/sim/2";
    EXPECT_TRUE(manager->IsMultiDeviceAllowed(L"/dev/sim/2")) << "a Jabber call on that device";
    EXPECT_FALSE(manager->IsMultiDeviceAllowed(L"/dev/sim/3"));
    manager->heldCallQueue.Enqueue(call);
    EXPECT_TRUE(manager->IsMultiDeviceAllowed(L"/dev/sim/3")) << "the only call, held last, is Jabber's";
}
