/*
 * Tests the data types around a call without running a call manager: the fixed-size records sent
 * to subscribers, the call with its copied identity and contact, the snapshots handed to hosts,
 * the user preferences and the device events. Much of it pins down ownership and lifetime, that
 * is, what is copied, what is shared and which pointers stay valid. The rest fixes limits and
 * fallbacks, such as where long texts are cut and what an unnamed enumeration value prints.
 */
#include "CallManager/Call.h"
#include "CallManager/CallInfo.h"
#include "CallManager/CallStateRecord.h"
#include "CallManager/DeviceInfo.h"
#include "CallManager/UserPreference.h"
#include "RecordingCallManager.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

using namespace Korvane;

namespace {

// A plug-in's contact whose getters all give null texts.
class NullTextContact : public IContact {
public:
    const wchar_t* getName() const override { return nullptr; }
    void setName(const wchar_t*) override {}
    const wchar_t* getFriendlyName() const override { return nullptr; }
    void setFriendlyName(const wchar_t*) override {}
    // The one getter with a real value, so the copy test can also see that the id is carried over.
    int32_t getID() const override { return 17; }
    void setID(int) override {}
    const wchar_t* getSipUri() const override { return nullptr; }
    void setSipUri(const wchar_t*) override {}
    const wchar_t* getPhone() const override { return nullptr; }
    void setPhone(const wchar_t*) override {}
    const wchar_t* getEmail() const override { return nullptr; }
    void setEmail(const wchar_t*) override {}
    const wchar_t* getWorkPhone() const override { return nullptr; }
    void setWorkPhone(const wchar_t*) override {}
    const wchar_t* getMobilePhone() const override { return nullptr; }
    void setMobilePhone(const wchar_t*) override {}
    const wchar_t* getHomePhone() const override { return nullptr; }
    void setHomePhone(const wchar_t*) override {}
};


// The identity ends with this function. The call has its own copy of the id, but callId->source()
// keeps the address passed in, so don't follow it on calls made here.
ptCall makeCall(Session& session, int id)
{
    CallID identity;
    identity.setID(id);
    return std::make_shared<Call>(&session, &identity, nullptr, true);
}

} // namespace

TEST(CallRecordTexts, CallStateNamesAndUndefinedValues)
{
    // Values inside the range can lack a name too: 24, 26, 29, 32 and 33 print as undefined here.
    // The number is printed unsigned, so -1 appears as 4294967295, which is 2 to the 32nd minus 1.
    const std::pair<int, const char*> cases[] = {
        {0, "UNKNOWN"},          {7, "CALL_RINGING"},         {16, "DON"},
        {23, "REJECT_CALL"},     {30, "ANSWERED_AND_ENDED"},  {31, "UNANSWERED_AND_ENDED"},
        {24, "<undefined>=24"},  {26, "<undefined>=26"},      {29, "<undefined>=29"},
        {32, "<undefined>=32"},  {33, "<undefined>=33"},      {-1, "<undefined>=4294967295"},
    };
    for (auto [value, text] : cases)
        EXPECT_EQ(CallState2String(static_cast<eCallState>(value)), text) << value;

    EXPECT_EQ(getLineType(LINE_TYPE_PSTN), "LINE_TYPE_PSTN");
    EXPECT_EQ(getLineType(LINE_TYPE_VOIP), "LINE_TYPE_VOIP");
    EXPECT_EQ(getLineType(LINE_TYPE_MOBILE), "LINE_TYPE_MOBILE");
    // An unknown line type gives an empty text, not the "<undefined>=" form used for call states.
    EXPECT_EQ(getLineType(static_cast<::LineType>(3)), "");
}

// What hosts and plug-ins print: the enumeration's names, the device notices
// the reports carry under unnamed values, and the device states.
TEST(CallRecordTexts, NamesForHostsAlsoNameTheDeviceNotices)
{
    // Differs from CallState2String in 26, 27, 28, 32 and 33, which get names here. 24 and 29 stay
    // undefined in both, and 34 is the first value past the last name.
    const std::pair<int, const char*> cases[] = {
        {0, "UNKNOWN"},           {7, "CALL_RINGING"},  {31, "UNANSWERED_AND_ENDED"},
        {26, "IDLE_TALK_LINK_UP"}, {27, "DOCKED"},       {28, "UNDOCKED_ANSWER"},
        {32, "IDLE_TALK_OR_DEVICE_CHANGED"},            {33, "DEVICE_ARRIVED"},
        {24, "<undefined>=24"},   {29, "<undefined>=29"}, {34, "<undefined>=34"},
        {-1, "<undefined>=4294967295"},
    };
    for (auto [value, text] : cases)
        EXPECT_EQ(CallStateName(static_cast<eCallState>(value)), text) << value;

    EXPECT_EQ(DeviceStateName(DEVICE_STATE_PRIMARY), "DEVICE_STATE_PRIMARY");
    EXPECT_EQ(DeviceStateName(DEVICE_STATE_NOT_PRIMARY), "DEVICE_STATE_NOT_PRIMARY");
    EXPECT_EQ(DeviceStateName(0), "<undefined>=0");
}

TEST(CallRecordTexts, LongTextsAreCutToTheirFields)
{
    // Both names are 200 characters long and go into fields of 128, where one place is kept for
    // the terminator, so 127 remain. The device path field holds 255 in the same way.
    CallStateEventArgs args = makeCallStateEventArgs(-1, 0, false, nullptr, DON, std::wstring(200, L'p'),
                                                     std::wstring(200, L'c'));
    EXPECT_EQ(std::wstring(args.pluginName), std::wstring(127, L'p'));
    EXPECT_EQ(std::wstring(args.contactName), std::wstring(127, L'c'));
    UpdateDevicePathInCallState(args, std::wstring(300, L'd'));
    EXPECT_EQ(std::wstring(args.devicePath), std::wstring(255, L'd'));
    UpdateDevicePathInCallState(args, L"short");
    EXPECT_STREQ(args.devicePath, L"short");
    // "short" ends with its terminator at index 5, so index 6 shows whether anything of the
    // earlier 255 characters is left behind it.
    EXPECT_EQ(args.devicePath[6], L'\0') << "the longer path before is cleared";

    setEventArgsOption(args, 0, std::string(70, 'k'), std::string(100, 'v'));
    EXPECT_EQ(std::string(args.options[0].key), std::string(63, 'k'));
    EXPECT_EQ(std::string(args.options[0].value), std::string(63, 'v'));
    // Index 31 is the last of the 32 option slots and must still be stored; index 32 must be
    // ignored without writing past the array.
    setEventArgsOption(args, 31, "last", "kept");
    EXPECT_STREQ(args.options[31].value, "kept");
    // The whole record is compared byte by byte, so a stray write to any other field would show up
    // as well.
    CallStateEventArgs before = args;
    setEventArgsOption(args, 32, "beyond", "dropped");
    EXPECT_EQ(std::memcmp(&before, &args, sizeof args), 0) << "entries beyond the 32nd are not stored";
    // Two options were written and the count is still 0. Code that fills options must set
    // optionCount itself, because a reader that goes by the count would otherwise see none.
    EXPECT_EQ(args.optionCount, 0) << "the caller counts the options";

    DeviceStateEventArgs device{};
    // 128 characters is the smallest length that no longer fits, as the terminator needs the last
    // place.
    copyToField(device.devicePath, std::wstring(128, L'x'));
    EXPECT_EQ(std::wstring(device.devicePath), std::wstring(127, L'x'));
}

TEST(CallRecordTexts, NoticeWithoutACall)
{
    // A notice that concerns no call carries call id -1 and conference 0. The id and context are
    // passed in, while origin 4 and the option count of 0 are filled in by the function.
    CallStateEventArgs args = makeCallStateEventArgs(-1, 0, false, nullptr, DON, L"", L"");
    EXPECT_EQ(args.callState, DON);
    EXPECT_EQ(args.origin, 4);
    EXPECT_EQ(args.optionCount, 0);
    EXPECT_EQ(args.callIdInfo.callId, -1);
    EXPECT_EQ(args.callIdInfo.conferenceId, 0);
    EXPECT_FALSE(args.callIdInfo.inConference);
    EXPECT_EQ(args.callIdInfo.context, nullptr);
    EXPECT_STREQ(args.pluginName, L"");
    EXPECT_STREQ(args.contactName, L"");

    auto id = std::make_shared<CallIDExt>();
    id->setID(5);
    id->setConferenceID(9);
    id->setInConference(true);
    // This overload reads call id, conference id and conference flag from the CallIDExt, so all
    // three are set to values that differ from the defaults tested above.
    CallStateEventArgs fromId = makeCallStateEventArgs(id, CALL_ENDED, L"Skype", L"Ann");
    EXPECT_EQ(fromId.callIdInfo.callId, 5);
    EXPECT_EQ(fromId.callIdInfo.conferenceId, 9);
    EXPECT_TRUE(fromId.callIdInfo.inConference);
}

TEST(CallModel, CallCopiesItsSessionIdentityAndContact)
{
    calltest::RecordingCallManager manager;
    Session session(L"Skype", 1000, &manager);
    CallID plugin;
    plugin.setID(12);
    plugin.setConferenceID(3);
    Contact source;
    source.setName(L"Ann");
    source.setPhone(L"+1 555");
    Call call(&session, &plugin, &source, true);
    EXPECT_TRUE(*call.session == session);
    EXPECT_NE(call.session.get(), &session) << "the call holds its own copy";
    EXPECT_EQ(call.callId->getID(), 12);
    EXPECT_EQ(call.callId->getConferenceID(), 3);
    // The id values are copied, yet source() still gives the plug-in's own object, so that object
    // has to outlive every use of the pointer.
    EXPECT_EQ(call.callId->source(), &plugin);
    ASSERT_NE(call.contact, nullptr);
    EXPECT_STREQ(call.contact->getName(), L"Ann");
    EXPECT_STREQ(call.contact->getPhone(), L"+1 555");
    EXPECT_EQ(call.state, Idle);
    EXPECT_EQ(call.lineType, LINE_TYPE_VOIP);
    EXPECT_TRUE(call.notifySessionOnConnect);

    // Null arguments are accepted and leave the matching members null, so code that may meet such
    // a call has to test session, callId and contact first.
    Call sentinel(nullptr, nullptr, nullptr, false);
    EXPECT_EQ(sentinel.session, nullptr);
    EXPECT_EQ(sentinel.callId, nullptr);
    EXPECT_EQ(sentinel.contact, nullptr);

    calltest::ForeignSession foreign;
    // The constructor needs the concrete Session type to make its copy. Another implementation of
    // the interface is refused with an exception, so no half-built call results.
    EXPECT_THROW(Call(&foreign, &plugin, nullptr, true), std::bad_cast);

    NullTextContact nulls;
    // Null texts turn into empty ones in the copy. EXPECT_STREQ tells a null pointer from an empty
    // text, so a null that slipped through would fail here.
    Contact copy(&nulls);
    EXPECT_EQ(copy.getID(), 17);
    for (const wchar_t* text : {copy.getName(), copy.getFriendlyName(), copy.getSipUri(), copy.getPhone(),
                                copy.getEmail(), copy.getWorkPhone(), copy.getMobilePhone(), copy.getHomePhone()})
        EXPECT_STREQ(text, L"");
}

TEST(CallModel, ConferenceSetHoldsEachPartnerOnce)
{
    Session session(L"Skype", 1000, nullptr);
    ptCall a = makeCall(session, 1), b = makeCall(session, 2), c = makeCall(session, 3);
    // Adding b twice leaves one entry, so a single removal is enough to drop it. The second
    // removal finds nothing and does no harm to c.
    a->AddConferenceCall(b);
    a->AddConferenceCall(b);
    a->AddConferenceCall(c);
    EXPECT_EQ(a->GetConferenceCalls(), (std::set<ptCall>{b, c}));
    a->RemoveConferenceCall(b);
    a->RemoveConferenceCall(b);
    EXPECT_EQ(a->GetConferenceCalls(), std::set<ptCall>{c});
}

TEST(CallModel, ConferencePartnersDoNotKeepEachOtherAlive)
{
    Session session(L"Skype", 1000, nullptr);
    ptCall a = makeCall(session, 1), b = makeCall(session, 2);
    a->AddConferenceCall(b);
    b->AddConferenceCall(a);
    // The weak pointers watch both calls without keeping them alive. If partners held each other
    // by shared_ptr, a.reset() would leave a alive through b, and neither call would ever be
    // freed.
    std::weak_ptr<Call> watchA = a, watchB = b;
    a.reset();
    EXPECT_TRUE(watchA.expired());
    // The set is checked after a has expired: b must report no partner, not a null entry.
    EXPECT_TRUE(b->GetConferenceCalls().empty()) << "a partner that is gone leaves the set";
    b.reset();
    EXPECT_TRUE(watchB.expired());
}

TEST(CallSnapshot, CallInfoTexts)
{
    Session session(L"Skype", 1000, nullptr);
    CallInfo info(makeCall(session, 8), true);
    EXPECT_EQ(info.getCallId(), 8);
    EXPECT_TRUE(info.isActive());

    char guid[64];
    // The filler makes any write visible, which lets the next check prove that a refused call
    // leaves the buffer alone.
    std::memset(guid, 'x', sizeof guid);
    // A GUID text has 36 characters and needs 37 with the terminator. A buffer that is too small
    // is refused outright, since part of a GUID would be useless.
    EXPECT_FALSE(info.getSessionId(guid, 36));
    EXPECT_EQ(guid[0], 'x');
    EXPECT_TRUE(info.getSessionId(guid, 37));
    EXPECT_EQ(std::string(guid), session.getGuidString());

    wchar_t source[16];
    // The source name, by contrast, is cut to fit: 4 places hold "Sky" and the terminator. Only a
    // size of 0 is refused, as not even the terminator would fit.
    EXPECT_TRUE(info.getSource(source, 4));
    EXPECT_STREQ(source, L"Sky");
    EXPECT_TRUE(info.getSource(source, 16));
    EXPECT_STREQ(source, L"Skype");
    EXPECT_FALSE(info.getSource(source, 0));

    testsupport::LogCapture log;
    EXPECT_FALSE(info.getSessionId(nullptr, 37));
    EXPECT_FALSE(info.getSource(nullptr, 16));
    EXPECT_TRUE(log.contains("CallInfo: getSessionId: NULL argument passed"));
    EXPECT_TRUE(log.contains("CallInfo: getSource: NULL argument passed"));

    // Two different limits apply. A name too long for the caller's buffer is cut, but one of 600
    // characters exceeds the inner 512-character buffer and comes back empty, with the call still
    // reporting success.
    Session longName(std::wstring(600, L'n'), 1, nullptr);
    CallInfo unnamed(makeCall(longName, 1), false);
    EXPECT_TRUE(unnamed.getSource(source, 16));
    EXPECT_STREQ(source, L"") << "a name that does not fit the 512-character buffer is empty";
}

TEST(CallSnapshot, StateOwnsItsGroup)
{
    Session session(L"Skype", 1000, nullptr);
    // Ownership passes down the chain: the group takes the infos and the state takes the group.
    // That is why the test releases only the state and deletes nothing itself.
    auto* group = new CallInfoGroup;
    group->add(new CallInfo(makeCall(session, 1), true));
    group->add(new CallInfo(makeCall(session, 2), false));
    ICallManagerState* state = new CallManagerState(true, 1, group);
    EXPECT_TRUE(state->HasActiveCall());
    EXPECT_EQ(state->numberOfCallsOnHold(), 1);
    EXPECT_FALSE(state->getCalls(nullptr));
    ICallInfoGroup* calls = nullptr;
    ASSERT_TRUE(state->getCalls(&calls));
    EXPECT_EQ(calls, group) << "the state's own group, not a copy";
    EXPECT_EQ(calls->numCalls(), 2u);
    EXPECT_EQ(calls->getCall(1)->getCallId(), 2);
    // The valid indexes are 0 and 1. An index equal to numCalls() gives null, so a loop that runs
    // too far gets a null pointer to check.
    EXPECT_EQ(calls->getCall(2), nullptr);
    state->Release();
}

TEST(CallModelPreference, DefaultsAndSetters)
{
    // Built without a callback, so storing values must work when nobody listens for a softphone
    // change.
    UserPreference preference;
    EXPECT_STREQ(preference.getMediaPlayerActionIncomingCall(), L"Pause");
    EXPECT_STREQ(preference.mediaPlayerActionCallEnded(), L"Play");
    EXPECT_FALSE(preference.getRingPCAndHS());
    EXPECT_EQ(preference.getDefaultSoftphone(), 0);
    EXPECT_EQ(preference.getEscalateToVoiceSoftPhone(), 0);
    EXPECT_FALSE(preference.getKeepLinkUp());
    EXPECT_FALSE(preference.getAutoPresence());
    EXPECT_STREQ(preference.getDonAction(), L"");
    EXPECT_STREQ(preference.getDoffAction(), L"");
    EXPECT_TRUE(preference.getSmartLock());

    // Each value set here differs from its default, so a setter that did nothing would be noticed.
    preference.setRingPCAndHS(true);
    preference.setEscalateToVoiceSoftPhone(2);
    preference.setKeepLinkUp(true);
    preference.setAutoPresence(true);
    preference.setSmartLock(false);
    preference.setDonAction(L"Answer");
    preference.setDoffAction(L"Hold");
    preference.setMediaPlayerActionCallEnded(L"None");
    EXPECT_TRUE(preference.getRingPCAndHS());
    EXPECT_EQ(preference.getEscalateToVoiceSoftPhone(), 2);
    EXPECT_TRUE(preference.getKeepLinkUp());
    EXPECT_TRUE(preference.getAutoPresence());
    EXPECT_FALSE(preference.getSmartLock());
    EXPECT_STREQ(preference.getDonAction(), L"Answer");
    EXPECT_STREQ(preference.getDoffAction(), L"Hold");
    EXPECT_STREQ(preference.mediaPlayerActionCallEnded(), L"None");
}

TEST(CallModelPreference, DefaultSoftphoneIsAnnouncedBeforeItIsStored)
{
    std::vector<std::string> heard;
    // The callback has to read the preference it belongs to, which doesn't exist yet when the
    // lambda is written. The pointer is filled in right after construction, before the first
    // setter can call back.
    UserPreference* self = nullptr;
    UserPreference preference([&](int next, int previous) {
        heard.push_back(std::to_string(next) + " after " + std::to_string(previous) + " stored " +
                        std::to_string(self->getDefaultSoftphone()));
    });
    self = &preference;
    // Setting 0 or the value already stored is silent and changes nothing, so the fourth step
    // leaves 1000 in place. Only 1000 and 2200 are announced, and the callback still reads the old
    // value: for 2200 it hears previous 1000 and finds 1000 stored.
    const std::pair<int, int> steps[] = {{0, 0}, {1000, 1000}, {1000, 1000}, {0, 1000}, {2200, 2200}};
    for (auto [set, stored] : steps) {
        preference.setDefaultSoftphone(set);
        EXPECT_EQ(preference.getDefaultSoftphone(), stored) << set;
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"1000 after 0 stored 0", "2200 after 1000 stored 1000"}));
}

TEST(CallModelPreference, HandedOutTextOutlivesANewValue)
{
    UserPreference preference;
    preference.setDonAction(L"Mute");
    // The raw pointer is kept across a setter on purpose. Setters must leave earlier texts in
    // place, because a reader may still hold one; storing "Mute" again then hands out the same
    // address as before.
    const wchar_t* before = preference.getDonAction();
    preference.setDonAction(L"Answer the call and raise the audio link");
    EXPECT_STREQ(before, L"Mute") << "a reader's text is not rewritten or freed by a setter";
    EXPECT_STREQ(preference.getDonAction(), L"Answer the call and raise the audio link");
    preference.setDonAction(L"Mute");
    EXPECT_EQ(preference.getDonAction(), before) << "a text stored again is kept once";
}

TEST(CallModelDeviceEvent, KeepsArgumentsOnlyForListenerEvents)
{
    DeviceListenerEventArgs args{};
    args.headsetButton = static_cast<HeadsetButton>(7);
    // Types 2 to 6 keep their own copy of the arguments, so the caller's struct may go away once
    // the event is built. The other types drop them and leave args null, which a handler must
    // expect. The dialed key is kept for every type.
    for (int type = 0; type <= 12; ++type) {
        CMDeviceEvent event(static_cast<CMDeviceEventType>(type), L"/dev/sim/1", &args, 4);
        EXPECT_EQ(event.args != nullptr, type >= 2 && type <= 6) << type;
        if (event.args) {
            EXPECT_NE(event.args.get(), &args);
            EXPECT_EQ(event.args->headsetButton, args.headsetButton);
        }
        EXPECT_EQ(event.dialedKey, 4);
    }
    DeviceInfo info;
    EXPECT_TRUE(info.idle);
    EXPECT_EQ(info.audioState, 2);
    // A new device has no time of an audio link change at all, so check the optional before
    // reading it.
    EXPECT_FALSE(info.lastAudioLinkChange.has_value());
}
