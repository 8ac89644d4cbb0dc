// The Merrin call handler on a simulated Tolva base, through the real device
// manager, the registry's Tolva handlers and the call manager.
#include "DeviceSetFixture.h"

#include "CallManager/MerrinCallHandler.h"
#include "simdevices/TolvaSim.h"

using namespace Korvane;
using namespace calltest;

namespace {

constexpr uint16_t kMerrin = 0x0411;
// Base usages: buttons, the PSTN ring and link, the line-mix value, settings.
constexpr uint16_t kPstnTalk = 0x60, kVoipTalk = 0x61, kPstnRing = 0xD1, kPstnLink = 0xD3, kLineMix = 0x90,
                   kDefaultLine = 0xC3;

class Merrin : public FamilyBaseFixture {
protected:
    void SetUp() override
    {
        Manager::SetUp();
        plugBase({.productId = L"0411", .usagePage = L"FFA0", .name = L"Merrin", .hostCommand = L"TolvaCommand",
                  .deviceEvents = L"TolvaEvent", .deviceListener = L"TolvaDeviceListener"},
                 kMerrin, sim::TolvaBase::descriptor(), "M1");
        base = std::make_unique<sim::TolvaBase>(simOf(path));
        startCallManager();
        DeviceInfo* record = callManager->GetDeviceFromPath(path);
        ASSERT_NE(record, nullptr);
        handler = dynamic_cast<MerrinCallHandler*>(record->callHandler.get());
        ASSERT_NE(handler, nullptr);
    }
    void TearDown() override
    {
        stopCallManager();
        base.reset();
        Manager::TearDown();
    }

    // The base's PSTN ring and link as it reports them; waits until the handler has them.
    void pstn(bool ringing, bool link)
    {
        steady_.clear();
        if (ringing)
            steady_.insert(kPstnRing);
        if (link)
            steady_.insert(kPstnLink);
        base->press(steady_);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return handler->pstnRinging() == ringing && handler->pstnLink() == link; }));
    }
    void lineMix(int32_t value)
    {
        base->setFeature(kLineMix, static_cast<uint32_t>(value));
        press(kLineMix);
        ASSERT_TRUE(testsupport::waitUntil([&] { return handler->lineMix() == value; }));
        settle();
    }
    // Waits until every report sent so far has been handled: a PSTN ring or
    // link change sent after them shows on the handler only after them.
    void settle()
    {
        uint16_t marker = steady_.count(kPstnRing) ? kPstnLink : kPstnRing;
        for (bool on : {true, false}) {
            std::set<uint16_t> down = steady_;
            if (on)
                down.insert(marker);
            base->press(down);
            ASSERT_TRUE(testsupport::waitUntil([&] {
                return (marker == kPstnRing ? handler->pstnRinging() : handler->pstnLink()) == on;
            }));
        }
    }
    // Runs on the device-event thread's lock, as the handler's callers do.
    bool answers()
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        return handler->MerrinAnswers();
    }
    // The button goes down and up; the PSTN ring and link stay as they are.
    void press(uint16_t usage)
    {
        std::set<uint16_t> down = steady_;
        down.insert(usage);
        base->press(down);
        base->press(steady_);
    }

    std::unique_ptr<sim::TolvaBase> base;
    MerrinCallHandler* handler = nullptr;
    std::set<uint16_t> steady_;
};

} // namespace

TEST_F(Merrin, BaseAnswersByItselfTruthTable)
{
    enum Call { None, Ringing, Active };
    struct Row {
        bool ringFlag;
        bool link;
        Call call;
        int32_t mix;
        int defaultLine; // 0 PSTN, 1 VOIP
        bool expected;
    };
    const Row rows[] = {
        {true, false, Ringing, 0x3F, 0, true},  // ringing on PSTN, default PSTN, no active call
        {true, false, Ringing, 0x3F, 1, false}, // default VOIP
        {true, false, Active, 0x01, 0, true},   // a VOIP field with an active call
        {true, false, Active, 0x3C, 0, false},
        {true, false, None, 0x02, 0, true},     // VOIP field bit 1 without a call
        {true, false, None, 0x01, 0, false},
        {false, true, None, 0x33, 0, true},     // link up, PSTN field 0
        {false, true, None, 0x0D, 0, false},    // VOIP muted
        {false, true, None, 0x0E, 0, true},
        {false, true, None, 0x0F, 0, true},     // VOIP held: the default line decides
        {false, true, None, 0x0F, 1, false},
        {false, true, Ringing, 0x0E, 1, false}, // a call rings
        {false, true, None, 0x04, 0, false},
        {false, false, None, 0x00, 0, false},   // no ring, no link
    };
    int id = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "ring " << row.ringFlag << " link " << row.link << " call " << row.call
                                          << " mix 0x" << std::hex << row.mix << " default " << row.defaultLine);
        base->setFeature(kDefaultLine, static_cast<uint32_t>(row.defaultLine));
        lineMix(row.mix);
        pstn(row.ringFlag, row.link);
        CallID call;
        call.setID(++id);
        if (row.call == Ringing) {
            size_t before = count(CALL_RINGING, &alphaHears);
            ASSERT_EQ(command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
            ASSERT_TRUE(testsupport::waitUntil([&] { return count(CALL_RINGING, &alphaHears) > before; }));
        } else if (row.call == Active) {
            ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        }
        EXPECT_EQ(answers(), row.expected);
        if (row.call != None) {
            ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
        }
    }
}

TEST_F(Merrin, PstnLinkReportsAndButtonsThatChangeNothing)
{
    pstn(false, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return count(CALL_IN_PROGRESS) == 1; }));
    pstn(false, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return count(CALL_IDLE) == 1; }));
    EXPECT_EQ(count(CALL_ENDED), 1u);

    CallID call;
    call.setID(1);
    ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ptCall active = callManager->findCall(alpha.get(), &call);
    ASSERT_NE(active, nullptr);
    lineMix(0x00); // the base mixes its lines in a conference
    press(kPstnTalk);
    settle();
    lineMix(0x0D); // VOIP muted
    press(kVoipTalk);
    settle();
    lineMix(0x3F);
    press(kPstnTalk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return count(HOLD_CALL, &alphaHears) == 1; }))
        << "only the last press holds the call";
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
    EXPECT_EQ(active->state, Hold);
}

// The talk buttons with a connected call on the base, for every value of
// both line fields: PSTN talk holds the call unless the lines are mixed in a
// conference (low six bits 0) or both are muted (PSTN field 1, VOIP field 1);
// VOIP talk ends it unless the VOIP line is muted (VOIP field 1).
TEST_F(Merrin, TalkButtonsWithACallReadEveryFieldValueOfTheLineMix)
{
    enum Outcome { Stays, Held, Ended };
    std::vector<int32_t> mixes = {0x00, 0x40}; // a conference, also with bits above the fields
    for (int32_t pstnField = 0; pstnField < 4; ++pstnField)
        for (int32_t voipField = 0; voipField < 4; ++voipField)
            mixes.push_back(0x30 | pstnField << 2 | voipField);
    auto expected = [](uint16_t button, int32_t mix) {
        const int32_t pstnField = (mix >> 2) & 3, voipField = mix & 3;
        if (button == kVoipTalk)
            return voipField == 1 ? Stays : Ended;
        bool conference = (mix & 0x3F) == 0;
        return conference || (pstnField == 1 && voipField == 1) ? Stays : Held;
    };
    int id = 0;
    for (int32_t mix : mixes) {
        for (uint16_t button : {kPstnTalk, kVoipTalk}) {
            SCOPED_TRACE(::testing::Message() << (button == kPstnTalk ? "PSTN" : "VOIP") << " talk, mix 0x"
                                              << std::hex << mix);
            lineMix(mix);
            CallID call;
            call.setID(++id);
            ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
            ptCall active = callManager->findCall(alpha.get(), &call);
            ASSERT_NE(active, nullptr);
            auto stateNow = [&] {
                std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
                return active->state;
            };
            press(button);
            switch (expected(button, mix)) {
            case Held: ASSERT_TRUE(testsupport::waitUntil([&] { return stateNow() == Hold; })) << "held"; break;
            case Ended: ASSERT_TRUE(testsupport::waitUntil([&] { return stateNow() == Idle; })) << "ended"; break;
            case Stays:
                settle();
                EXPECT_EQ(stateNow(), Connected) << "left connected";
                break;
            }
            if (stateNow() != Idle) {
                ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
            }
        }
    }
}

TEST_F(Merrin, VoipTalkWithoutCallsEndsInTheIdleTalkHandling)
{
    lineMix(0x3F);
    press(kVoipTalk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return count(32) == 1; })) << "the idle talk press is reported";

    pstn(false, true);
    lineMix(0x33); // the base answers by itself
    press(kVoipTalk);
    settle();
    EXPECT_EQ(count(32), 1u) << "no idle handling while the base answers";
}

TEST_F(Merrin, VoipTalkEndsAConferenceCallAndItsPartner)
{
    lineMix(0x3F);
    ConferencePair pair(callManager, command, alpha.get(), callManager->GetDeviceFromPath(path));
    ASSERT_TRUE(pair.joined());
    press(kVoipTalk);
    EXPECT_TRUE(testsupport::waitUntil([&] { return pair.states() == std::make_pair(Idle, Idle); }));
}

TEST_F(Merrin, SessionHoldOfAMarkedCallOnlyClearsItsConferenceId)
{
    CallID call;
    call.setID(1);
    ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ptCall active = callManager->findCall(alpha.get(), &call);
    ASSERT_NE(active, nullptr);
    active->callId->setConferenceID(MerrinCallHandler::kHoldOnlyConferenceId);
    base->setFeature(kLineMix, 0x30);
    ASSERT_EQ(command->holdCall(&call), CM_RESULT_SUCCESS);
    EXPECT_EQ(active->callId->getConferenceID(), 0);
    EXPECT_EQ(base->feature(kLineMix), 0x30u) << "the VOIP line is not held";

    ASSERT_EQ(command->resumeCall(&call), CM_RESULT_SUCCESS);
    ASSERT_EQ(command->holdCall(&call), CM_RESULT_SUCCESS);
    EXPECT_EQ(base->feature(kLineMix), 0x33u) << "a plain hold holds the VOIP line";
}

TEST_F(Merrin, DockingIsTheHandlersAloneAndReportedOnce)
{
    CallID call;
    call.setID(1);
    ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    DeviceListenerEventArgs args = listenerEventOf(path);
    args.eventType = LISTENER_EVENT_HEADSET_STATE;
    args.headsetStateChange = HS_STATE_DOCKED;
    callManager->onHeadsetStateChanged(args);
    ASSERT_TRUE(testsupport::waitUntil([&] { return count(TERMINATE_CALL, &alphaHears) == 1; })) << "docked";
    settle();
    EXPECT_EQ(count(27), 1u);
    EXPECT_EQ(count(TERMINATE_CALL, &alphaHears), 1u);
}

TEST_F(Merrin, ACallEndingBesideAHeldCallHoldsTheVoipLineUnlessACallRings)
{
    for (bool ringing : {false, true}) {
        SCOPED_TRACE(ringing ? "a call rings" : "no call rings");
        CallID held, ending, rings;
        held.setID(1);
        ending.setID(2);
        rings.setID(3);
        ASSERT_EQ(command->outgoingCall(&held, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        ASSERT_EQ(command->outgoingCall(&ending, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        ASSERT_EQ(callManager->findCall(alpha.get(), &held)->state, Hold);
        if (ringing) {
            size_t before = count(CALL_RINGING, &alphaHears);
            ASSERT_EQ(command->incomingCall(&rings, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
            ASSERT_TRUE(testsupport::waitUntil([&] { return count(CALL_RINGING, &alphaHears) > before; }));
        }
        base->setFeature(kLineMix, 0x30);
        ASSERT_EQ(command->terminateCall(&ending), CM_RESULT_SUCCESS);
        EXPECT_EQ(base->feature(kLineMix), ringing ? 0x30u : 0x33u);
        for (CallID* call : {&held, &rings})
            command->terminateCall(call);
    }
}
