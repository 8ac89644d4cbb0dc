/*
 * Checks the records that the call manager sends when a call changes state or ends, when a key is
 * dialled, and when a device has news without a call. Most tests seed a call in a chosen state,
 * fire one of the manager's report methods and read what two recording subscribers got, one
 * registered with the session and one with the manager. A state report goes to the session first,
 * whose refusal stops it, unless the last argument limits it to the manager's subscribers.
 */
#include "CallManagerFixture.h"

#include "support/LogCapture.h"

using namespace Korvane;
using calltest::optionsOf;

namespace {

class Reports : public calltest::CallManagerTest {
protected:
    void SetUp() override
    {
        CallManagerTest::SetUp();
        session.registerCallback(&sessionSubscriber);
    }
    // Needs no manager of its own, because the tests fire the reports on the fixture's manager
    // directly.
    Session session{L"Skype", 1000, nullptr};
    calltest::RecordingSubscriber sessionSubscriber;
};

} // namespace

TEST_F(Reports, SessionFirstWithoutOptionsThenSubscribersWithThemInOrder)
{
    Contact contact;
    contact.setName(L"Ann Smith");
    contact.setFriendlyName(L"Ann");
    contact.setPhone(L" +1 555 0100 ");
    Session own(L"Skype", 1000, manager);
    own.registerCallback(&sessionSubscriber);
    ptCall call = seed(own, 12, Connected, LINE_TYPE_VOIP, &contact);
    call->origin = 3;
    call->duration = 4.5;
    call->devicePath = L"/dev/sim/1";

    EXPECT_TRUE(manager->FireCallStateChangedEvent(call, CALL_IN_PROGRESS, false));
    auto toSession = sessionSubscriber.calls();
    ASSERT_EQ(toSession.size(), 1u);
    EXPECT_EQ(toSession[0].optionCount, 0);
    EXPECT_EQ(toSession[0].callState, CALL_IN_PROGRESS);
    auto toSubscribers = subscriber.calls();
    ASSERT_EQ(toSubscribers.size(), 1u);
    const CallStateEventArgs& r = toSubscribers[0];
    // The order counts as well: other tests here read the direction at index 1 and the contact
    // name at index 6. The phone was set with blanks around it and is reported without them.
    EXPECT_EQ(optionsOf(r), (std::vector<std::string>{
                                "LineType=LINE_TYPE_VOIP", "Direction=Inbound", "AnsweredInSoftphone=NO",
                                "PluginId=1000", "SessionGUID=" + own.getGuidString(), "ContactFriendlyName=Ann",
                                "ContactName=Ann Smith", "ContactPhone=+1 555 0100"}));
    // The call's own origin of 3 is replaced in this report, unlike in the dialled key report
    // below.
    EXPECT_EQ(r.origin, 5) << "no device in the set";
    EXPECT_EQ(r.callIdInfo.callId, 12);
    EXPECT_STREQ(r.pluginName, L"Skype");
    EXPECT_STREQ(r.contactName, L"Ann Smith");
    EXPECT_STREQ(r.devicePath, L"/dev/sim/1");
    EXPECT_DOUBLE_EQ(r.duration, 4.5);

    // Subscribers only: the session hears nothing.
    EXPECT_TRUE(manager->FireCallStateChangedEvent(call, ANSWERED_AND_ENDED, true));
    EXPECT_EQ(sessionSubscriber.calls().size(), 1u);
    EXPECT_EQ(subscriber.calls().size(), 2u);
}

TEST_F(Reports, SessionThatRefusesStopsTheReport)
{
    sessionSubscriber.answer = false;
    ptCall call = seed(session, 1, Ringing);
    // The session's false both keeps the record from the manager's subscribers and becomes the
    // result.
    EXPECT_FALSE(manager->FireCallStateChangedEvent(call, CALL_RINGING, false));
    EXPECT_EQ(sessionSubscriber.calls().size(), 1u);
    EXPECT_TRUE(subscriber.calls().empty());
}

TEST_F(Reports, DirectionByLineAndIncoming)
{
    struct Case {
        ::LineType line;
        bool incoming;
        const char* direction;
    };
    // A PSTN call has an unknown direction whatever its incoming flag says; for the other lines
    // the flag decides. The inbound VoIP call is covered by the first test.
    const Case cases[] = {
        {LINE_TYPE_PSTN, true, "Direction=Unknown"},
        {LINE_TYPE_PSTN, false, "Direction=Unknown"},
        {LINE_TYPE_MOBILE, true, "Direction=Inbound"},
        {LINE_TYPE_MOBILE, false, "Direction=Outbound"},
        {LINE_TYPE_VOIP, false, "Direction=Outbound"},
    };
    int id = 0;
    for (const Case& c : cases) {
        ptCall call = seed(session, ++id, Connected, c.line);
        call->incoming = c.incoming;
        manager->FireCallStateChangedEvent(call, HOLD_CALL, true);
        auto options = optionsOf(subscriber.calls().back());
        ASSERT_GE(options.size(), 2u);
        EXPECT_EQ(options[1], c.direction) << c.line << " " << c.incoming;
    }
}

TEST_F(Reports, DialledKeysKeepTheCallsOwnOrigin)
{
    ptCall call = seed(session, 3, Connected);
    call->origin = 3;
    // Keys 10 and 11 are written as # and *, while a digit such as 5 is written as itself.
    const std::pair<int, const char*> keys[] = {{10, "DTMFKey=#"}, {11, "DTMFKey=*"}, {5, "DTMFKey=5"}};
    for (auto [key, text] : keys) {
        manager->FireCallStateChangedEventDTMF(call, DTMF_KEY, key);
        // Here the session gets the option too, although a state report reaches it without
        // options.
        EXPECT_EQ(optionsOf(sessionSubscriber.calls().back()), std::vector<std::string>{text});
        EXPECT_EQ(optionsOf(subscriber.calls().back()), std::vector<std::string>{text});
        EXPECT_EQ(subscriber.calls().back().origin, 3) << "no 5 for an empty device set";
    }
    sessionSubscriber.answer = false;
    manager->FireCallStateChangedEventDTMF(call, DTMF_KEY, 1);
    // Three keys from the loop and this one make 4.
    EXPECT_EQ(subscriber.calls().size(), 4u) << "subscribers hear whatever the session answered";
}

TEST_F(Reports, EndedCallReportByPreviousState)
{
    // A call that was connected ends as answered, and one that was ringing in either form as
    // unanswered. The -1 marks the previous states after which nothing may be reported.
    const std::pair<eInternalCallState, int> cases[] = {
        {Connected, ANSWERED_AND_ENDED}, {Ringing, UNANSWERED_AND_ENDED}, {WaitRinging, UNANSWERED_AND_ENDED},
        {Hold, -1}, {Idle, -1}};
    int id = 0;
    for (auto [previous, report] : cases) {
        size_t before = subscriber.calls().size();
        ptCall call = seed(session, ++id, Idle);
        call->previousState = previous;
        call->startTime = time(nullptr) - 7;
        manager->FireSMSpecializedCallEndedMessage(call);
        // The start lies 7 seconds back, and the clock may move on before the duration is taken,
        // so only a lower bound holds. The duration is set even when no report follows.
        EXPECT_GE(call->duration, 7.0);
        if (report < 0) {
            EXPECT_EQ(subscriber.calls().size(), before) << previous;
        } else {
            ASSERT_EQ(subscriber.calls().size(), before + 1) << previous;
            EXPECT_EQ(subscriber.calls().back().callState, report);
        }
    }
    EXPECT_TRUE(sessionSubscriber.calls().empty());
}

TEST_F(Reports, LongAccentedContactNameIsCutPerField)
{
    // After the replacement the name is Zoe followed by 297 accented letters, 300 characters in
    // all.
    std::wstring name(300, L'\u00e9');
    name.replace(0, 3, L"Zoe");
    Contact contact;
    contact.setName(name.c_str());
    ptCall call = seed(session, 1, Connected, LINE_TYPE_VOIP, &contact);
    manager->FireCallStateChangedEvent(call, CALL_IN_PROGRESS, true);
    const CallStateEventArgs r = subscriber.calls().back();
    // The field keeps 127 characters: Zoe and 124 accented letters.
    EXPECT_EQ(std::wstring(r.contactName), name.substr(0, 127)) << "the wide field keeps accents";
    EXPECT_EQ(optionsOf(r).at(6), "ContactName=Zoe") << "the narrow option drops what is not ASCII";
}

TEST_F(Reports, DeviceNoticesWithoutACall)
{
    manager->FireSMCallStateChangedEvent(static_cast<eCallState>(27), L"/dev/sim/4");
    CallStateEventArgs r = subscriber.calls().back();
    // With no call to name, the record carries -1 as its id.
    EXPECT_EQ(r.callIdInfo.callId, -1);
    EXPECT_EQ(r.origin, 5) << "no device in the set";
    EXPECT_STREQ(r.devicePath, L"/dev/sim/4");

    manager->FireMobileSMCallStateChangedEventWithCallerId(MOBILE_CALL_RINGING, "+15550100", L"/dev/sim/4");
    r = subscriber.calls().back();
    EXPECT_EQ(optionsOf(r), (std::vector<std::string>{"ContactPhone=+15550100", "LineType=LINE_TYPE_MOBILE"}));
    EXPECT_EQ(r.origin, 4);

    manager->FirePSTNSMCallStateChangedEvent(CALL_RINGING, L"/dev/sim/4");
    r = subscriber.calls().back();
    // No call was seeded here, yet the line's report carries this fixed id rather than -1.
    EXPECT_EQ(r.callIdInfo.callId, 5678);
    EXPECT_EQ(optionsOf(r), (std::vector<std::string>{"LineType=LINE_TYPE_PSTN", "Direction=Unknown"}));
    EXPECT_TRUE(sessionSubscriber.calls().empty());
}

TEST_F(Reports, UnreadablePluginNameDropsTheReport)
{
    testsupport::LogCapture log;
    // A name of 600 characters is too long for the manager to read, so the report is dropped
    // before its subscriber hears it.
    Session unnamed(std::wstring(600, L'n'), 1, nullptr);
    ptCall call = seed(unnamed, 1, Connected);
    EXPECT_FALSE(manager->FireCallStateChangedEvent(call, CALL_IN_PROGRESS, false));
    EXPECT_TRUE(subscriber.calls().empty());
    EXPECT_TRUE(log.contains("FireCallStateChangedEvent: Plugin Name not set"));
}
