// The Ombrel call handler on a simulated Ombrel base, through the real device
// manager, the registry's Ombrel handlers and the call manager: scenario
// transcripts checked in under transcripts/.
#include "OmbrelBaseFixture.h"

using namespace Korvane;
using namespace calltest;

namespace {

using Ombrel = OmbrelBaseFixture;

class OmbrelHeldAtStart : public OmbrelBaseFixture {
protected:
    void beforeStart() override { base.set({.held = {OmbrelSim::kPstnHeld}}); }
};

} // namespace

TEST_F(OmbrelHeldAtStart, AHeldPstnLineBecomesAHeldBaseLineCall)
{
    ptCallID saved = handler->savedPstnId();
    ASSERT_NE(saved, nullptr) << "the base alone in the set brings its lines in";
    EXPECT_EQ(saved->getID(), 4) << "the first local id";
    EXPECT_TRUE(dynamic_cast<LocalCallID*>(saved.get()));
    EXPECT_EQ(stateOf(handler->session(), 4), Hold);
    EXPECT_TRUE(handler->lineFlag(LINE_TYPE_PSTN, true));
    EXPECT_FALSE(handler->lineFlag(LINE_TYPE_PSTN, false));
    EXPECT_EQ(count(HOLD_CALL), 0u) << "the hold of a base-line call is not reported";
}

TEST_F(Ombrel, PstnRingOnAndOff)
{
    step("the desk phone rings");
    press(OmbrelSim::kPstnRing); // down and up: ring on, ring off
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
    steady({});
    steady({OmbrelSim::kPstnRing});
    waitFor("host <- CALL_RINGING Ombrel/9");
    steady({});
    waitFor("host <- CALL_ENDED Ombrel/9");
    EXPECT_EQ(stateOf(handler->session(), 7), Connected) << "the answered call stays";
    EXPECT_EQ(handler->pstnQueue(), (std::vector<int32_t>{}));
    compare("ombrel-pstn-ring.txt");
}

TEST_F(Ombrel, VoipTalkPlacesAPlaceholderThatASoftphoneCallReplaces)
{
    step("VOIP talk on an idle base");
    press(OmbrelSim::kVoipTalk);
    ASSERT_TRUE(known(handler->session(), OmbrelCallHandler::kPlaceholderId));
    EXPECT_EQ(stateOf(handler->session(), OmbrelCallHandler::kPlaceholderId), Connected);
    step("a softphone call comes in");
    CallID call;
    call.setID(1);
    ASSERT_EQ(command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    waitFor("host <- CALL_RINGING Alpha/1");
    settle();
    EXPECT_FALSE(known(handler->session(), OmbrelCallHandler::kPlaceholderId)) << "the placeholder gave way";
    step("Alpha ends its call");
    ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
    compare("ombrel-placeholder.txt");
}
