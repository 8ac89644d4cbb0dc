/*
 * Feeds fake device events into a display listener and checks what its callback receives, then
 * calls the listener's own operations and checks what reaches the fake host command. A test sets
 * up the fakes first and builds the listener over them second, because the listener subscribes
 * while it is constructed and works on those fakes until it is released. Events go in through the
 * handler pointers in the setup's events member. The checks rely on taken() handing out just what
 * arrived since the previous call, so the order of deliveries and checks within a test matters.
 */
#include "DeviceManager/DeviceManager/BaseDisplayDeviceListener.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "ListenerFakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

using namespace listenertest;

namespace {

// The same id has to stand in the attributes and in byte 0 of a pipe report. The display
// operations test also expects it at the front of every report that goes out.
constexpr uint8_t kPipeId = 0x12;

// The pipe id and the path are filled in by the constructor, so they are in place before a
// listener is built over the device. The path is compared later with the one carried in the
// callback's records.
struct DisplaySetup : FakeSetup {
    DisplaySetup()
    {
        attributes.pipeReportId = kPipeId;
        device.path = L"HID_Device:vid_3a5c_pid_0d15_lid_2_mi_00_mo_00_mf_00_pu_00_pup_00";
    }
};

// Ties the listener's life to a scope. It is given back through Release() rather than deleted, and
// it must be declared after its setup, because locals are destroyed in reverse order and the
// listener still points at the setup's device and callback.
struct Display {
    explicit Display(FakeSetup& s) : listener(new BaseDisplayDeviceListener(&s.device))
    {
        listener->registerCallback(&s.callback);
    }
    ~Display() { listener->Release(); }
    BaseDisplayDeviceListener* operator->() const { return listener; }
    BaseDisplayDeviceListener* listener;
};

// A pipe report as the events handler passes it on: the header of a first
// report with `lengthField` as both lengths, then the payload.
HIDPipeEventArgs pipeReport(uint8_t command, int lengthField, const Bytes& payload, uint32_t dataLength = 64)
{
    HIDPipeEventArgs args{};
    args.pipeEventType = 1;
    args.dataLength = dataLength;
    // Both length fields are written low byte first. A value of 0x7FFF becomes FF 7F, and -2
    // becomes FE FF, which is how a negative length gets into a report.
    const Bytes header{kPipeId, 0xFF, 1, command, 1, static_cast<uint8_t>(lengthField),
                       static_cast<uint8_t>(lengthField >> 8), static_cast<uint8_t>(lengthField),
                       static_cast<uint8_t>(lengthField >> 8)};
    std::memcpy(args.pipeData, header.data(), header.size());
    // The header takes 9 bytes, so at most 64 - 9 = 55 payload bytes are copied. A longer payload
    // is cut here while the length fields still announce whatever the caller asked for.
    std::memcpy(args.pipeData + header.size(), payload.data(), std::min<size_t>(payload.size(), 64 - header.size()));
    return args;
}

HIDPipeEventArgs makeCall(uint8_t softphone, const std::wstring& number)
{
    // The softphone byte comes first and the number follows as UTF-16, two bytes for a code unit.
    // For "5551234" the announced length is therefore 1 + 14 = 15.
    Bytes payload{softphone};
    const Bytes text = utf16(number);
    payload.insert(payload.end(), text.begin(), text.end());
    return pipeReport(HIDPIPE_MAKE_CALL, static_cast<int>(payload.size()), payload);
}

DeviceEventArgs press(HeadsetButton button)
{
    return DeviceEventArgs{button, AUDIO_STATE_UNKNOWN, false};
}

} // namespace

TEST(BaseDisplayDeviceListener, AnEntryFromTheCallLogAndTheTalkButtonMakeACall)
{
    DisplaySetup s;
    Display display(s);
    s.events.pipe->onHIDPipeEventReceived(makeCall(3, L"5551234"));
    EXPECT_TRUE(s.callback.taken().empty());

    // Another button leaves the entry waiting.
    s.events.device->onButtonPressed(press(HEADSET_BUTTON_VOLUME_UP));
    // The callback gets the volume press unchanged, and the entry is still there for the talk
    // press that follows. Nothing but the talk button uses it up here.
    EXPECT_EQ(s.callback.taken(), (std::vector<ListenerEvent>{{1, HEADSET_BUTTON_VOLUME_UP}}));

    s.events.device->onButtonPressed(press(HEADSET_BUTTON_TALK));
    // The talk press is replaced, not accompanied: a single event of kind 3 arrives and no kind 1
    // event for the button itself.
    EXPECT_EQ(s.callback.taken(), (std::vector<ListenerEvent>{{3, BASE_BUTTON_MAKE_CALL_FROM_CALL_LOG}}));
    EXPECT_STREQ(display->getMakeCallName(), L"5551234");
    EXPECT_EQ(display->getSoftphoneID(), 3);
    EXPECT_EQ(std::wstring(s.callback.records.back().devicePath), s.device.path);

    // The next talk press is a plain headset button again; name and softphone stay.
    s.events.device->onButtonPressed(press(HEADSET_BUTTON_TALK));
    EXPECT_EQ(s.callback.taken(), (std::vector<ListenerEvent>{{1, HEADSET_BUTTON_TALK}}));
    EXPECT_STREQ(display->getMakeCallName(), L"5551234");

    // A later message replaces the name; other pipe messages are ignored.
    s.events.pipe->onHIDPipeEventReceived(makeCall(5, L"Bo"));
    s.events.pipe->onHIDPipeEventReceived(pipeReport(HIDPIPE_DFU_DATA, 5, {1, 'X', 0, 'Y', 0}));
    // This report differs from a valid make-call message in its event type alone. If the listener
    // looked just at the command byte, softphone 6 and the name "77" would replace 5 and "Bo"
    // below.
    HIDPipeEventArgs other = makeCall(6, L"77");
    other.pipeEventType = 2;
    s.events.pipe->onHIDPipeEventReceived(other);
    s.events.device->onButtonPressed(press(HEADSET_BUTTON_TALK));
    EXPECT_STREQ(display->getMakeCallName(), L"Bo");
    EXPECT_EQ(display->getSoftphoneID(), 5);
}

TEST(BaseDisplayDeviceListener, TheMakeCallTextStaysInsideTheReceivedBytes)
{
    // The name length follows from the smallest of three limits: the announced length, the
    // received length and the 64 bytes a report holds. With 20 bytes received, 20 - 9 header bytes
    // - 1 softphone byte leaves 10 bytes, or 5 units. With 15 received, 5 bytes remain and the odd
    // one is dropped, giving 2. A received length of 500 counts as 64, so 54 bytes give 27.
    struct Case {
        const char* what;
        int lengthField;
        uint32_t dataLength;
        size_t units; // code units of the name
    } cases[] = {
        {"as announced", 9, 64, 4},
        {"length past the report", 0x7FFF, 64, 27},
        {"length past the received bytes", 0x7FFF, 20, 5},
        {"odd trailing byte dropped", 0x7FFF, 15, 2},
        {"record longer than its data", 0x7FFF, 500, 27},
        {"negative length", -2, 64, 0},
        {"nothing after the softphone", 1, 64, 0},
    };
    // Forty different characters make 80 bytes of text, more than a report can hold, and let a
    // name taken from the wrong offset or with the wrong length show up in the comparison.
    std::wstring text;
    for (int i = 0; i < 40; ++i)
        text.push_back(static_cast<wchar_t>(L'A' + i));
    Bytes payload{2};
    const Bytes t = utf16(text);
    payload.insert(payload.end(), t.begin(), t.end());
    for (const Case& c : cases) {
        DisplaySetup s;
        Display display(s);
        s.events.pipe->onHIDPipeEventReceived(pipeReport(HIDPIPE_MAKE_CALL, c.lengthField, payload, c.dataLength));
        s.events.device->onButtonPressed(press(HEADSET_BUTTON_TALK));
        const auto events = s.callback.taken();
        ASSERT_EQ(events.size(), 1u) << c.what;
        // A message without any text leaves no entry behind, so the talk press comes through as an
        // ordinary headset button instead of a call from the log.
        if (c.units == 0) {
            EXPECT_EQ(events[0], (ListenerEvent{1, HEADSET_BUTTON_TALK})) << c.what;
            continue;
        }
        EXPECT_EQ(events[0].value, BASE_BUTTON_MAKE_CALL_FROM_CALL_LOG) << c.what;
        EXPECT_EQ(std::wstring(display->getMakeCallName()), text.substr(0, c.units)) << c.what;
    }
}

namespace {

using Deliver = std::function<void(FakeEvents&)>;

// Takes a plain integer so that the table can use raw state numbers. The value is captured by copy
// because the returned function runs later, after this call has ended.
Deliver headset(int32_t state)
{
    return [state](FakeEvents& e) {
        HeadsetStateEventArgs args{};
        args.headsetState = static_cast<HeadsetState>(state);
        e.ext->onHeadsetStateChanged(args);
    };
}

Deliver base(int32_t type)
{
    return [type](FakeEvents& e) {
        BaseEventArgs args{};
        args.baseEventType = static_cast<BaseEventType>(type);
        e.base->onBaseEventReceived(args);
    };
}

// Accepts numbers beyond the ones the listener translates, such as the 9 used below, which is
// expected to come out as -1.
Deliver mobile(int32_t state)
{
    return [state](FakeEvents& e) {
        MobilePresenceEventArgs args{};
        args.mobileCallState = static_cast<MobileCallState>(state);
        e.mobile->onPresenceChanged(args);
    };
}

} // namespace

TEST(BaseDisplayDeviceListener, TranslatesDeviceEventsIntoListenerEvents)
{
    // An empty list means that the callback must hear nothing. The separate talk, flash and smart
    // handlers stay silent, while onButtonPressed is the route that reports a press. Several
    // inputs share an output: mobile states 2 and 3 both become 3, and 4 and 9 both become -1.
    const TranslationCase cases[] = {
        {"talk", [](FakeEvents& e) { e.device->onTalkButtonPressed(press(HEADSET_BUTTON_TALK)); }, {}},
        {"flash", [](FakeEvents& e) { e.device->onFlashButtonPressed(press(HEADSET_BUTTON_FLASH)); }, {}},
        {"smart", [](FakeEvents& e) { e.device->onSmartButtonPressed(press(HEADSET_BUTTON_SMART)); }, {}},
        {"battery", [](FakeEvents& e) { e.ext->onBatteryLevelChanged({BATTERY_LEVEL_LOW}); }, {}},
        {"button", [](FakeEvents& e) { e.device->onButtonPressed(press(HEADSET_BUTTON_MUTE)); }, {{1, 5}}},
        {"muted", [](FakeEvents& e) { e.device->onMuteStateChanged({HEADSET_BUTTON_UNKNOWN, {}, true}); },
         {{2, 5}}},
        {"unmuted", [](FakeEvents& e) { e.device->onMuteStateChanged({HEADSET_BUTTON_UNKNOWN, {}, false}); },
         {{2, 6}}},
        {"mono on", [](FakeEvents& e) { e.device->onAudioStateChanged({{}, AUDIO_STATE_MONOON, false}); }, {{2, 1}}},
        {"mono off", [](FakeEvents& e) { e.device->onAudioStateChanged({{}, AUDIO_STATE_MONOOFF, false}); },
         {{2, 2}}},
        {"stereo", [](FakeEvents& e) { e.device->onAudioStateChanged({{}, AUDIO_STATE_STEREOON, false}); },
         {{2, 0}}},
        {"serial number", headset(12), {{2, 15}}},
        {"docked", headset(3), {{2, 0}}},
        {"power mode", headset(8), {{2, 0}}},
        {"proximity", headset(13), {{2, 0}}},
        {"pstn up", base(11), {{4, 1}}},
        {"pstn down", base(12), {{4, 2}}},
        {"voip up", base(13), {}},
        {"pstn talk", base(6), {}},
        {"ring on", base(17), {{6, 4}}},
        {"ring off", base(18), {{6, 5}}},
        {"base serial", base(30), {{4, 12}}},
        {"mobile connected", base(32), {}},
        {"dial pad without a key", base(26), {}},
        {"mobile idle", mobile(0), {{6, 0}}},
        {"mobile incoming", mobile(1), {{6, 1}}},
        {"mobile outgoing", mobile(2), {{6, 3}}},
        {"mobile on call", mobile(3), {{6, 3}}},
        {"mobile caller id", mobile(4), {{6, -1}}},
        {"mobile 9", mobile(9), {{6, -1}}},
    };
    DisplaySetup s;
    Display display(s);
    // The listener has made five subscriptions by the end of its constructor, as many as the
    // handlers used in these tests: pipe, device, ext, base and mobile.
    EXPECT_EQ(s.events.subscribed(), 5);
    checkTranslations(cases, s.events, s.callback, [](bool ok, const char* what, const std::vector<ListenerEvent>& got) {
        EXPECT_TRUE(ok) << what << ": " << got.size() << " events"
                        << (got.empty() ? "" : ", first kind " + std::to_string(got[0].eventType) + " value " +
                                                   std::to_string(got[0].value));
    });
    // The conversion is also checked directly, because a dial pad event has no state change of its
    // own. It maps to unknown here and reaches the callback as a base button instead.
    EXPECT_EQ(toATDStateChange(BASE_EVENT_TYPE_PSTN_RING_ON), ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_ON);
    EXPECT_EQ(toATDStateChange(BASE_EVENT_TYPE_PSTN_RING_OFF), ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_OFF);
    EXPECT_EQ(toATDStateChange(BASE_EVENT_TYPE_DIAL_PAD), ATD_STATE_CHANGE_UNKNOWN);
}

TEST(BaseDisplayDeviceListener, DialPadKeysBecomeBaseButtons)
{
    DisplaySetup s;
    // A second listener on a device with a different path shows that an event stays with the
    // device it came from. Its callback must remain empty after the key press.
    DisplaySetup elsewhere;
    elsewhere.device.path += L"_other";
    Display display(s);
    Display other(elsewhere);
    // The base event carries no key itself. The listener gets the digit from the host command, so
    // it has to be there before the event is delivered.
    s.hostCommand.dialedKey = 7;
    base(BASE_EVENT_TYPE_DIAL_PAD)(s.events);
    EXPECT_EQ(s.callback.taken(), (std::vector<ListenerEvent>{{3, BASE_BUTTON_DIAL_PAD, 7}}));
    EXPECT_TRUE(elsewhere.callback.taken().empty());
    EXPECT_EQ(s.callback.records.back().dialedKey, 7u);
}

TEST(BaseDisplayDeviceListener, HostSideOperationResults)
{
    // The three results belong to the complete fake host command, to a bare one, and to a null
    // pointer. Without a host command the setters mostly answer not supported, but isLineActive,
    // getHoldState and setLocale answer fail, and inCall still succeeds.
    struct Case {
        const char* what;
        std::function<DMResult(BaseDisplayDeviceListener&)> call;
        DMResult full, bare, none;
    } cases[] = {
        {"ring", [](auto& l) { return l.ring(true); }, static_cast<DMResult>(6), static_cast<DMResult>(6),
         DM_RESULT_NOT_SUPPORTED},
        {"setMute", [](auto& l) { return l.setMute(true); }, DM_RESULT_SUCCESS, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_NOT_SUPPORTED},
        {"getTiltora", [](auto& l) { bool b; return l.getTiltora(b); }, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED},
        {"setDefaultLine", [](auto& l) { return l.setDefaultLine(LINE_TYPE_VOIP); }, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED},
        {"inCall", [](auto& l) { return l.inCall(true); }, DM_RESULT_SUCCESS, DM_RESULT_SUCCESS,
         DM_RESULT_SUCCESS},
        {"setActiveLink", [](auto& l) { return l.setActiveLink(LINE_TYPE_VOIP, true); }, kForwarded,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED},
        {"hold", [](auto& l) { return l.hold(LINE_TYPE_VOIP, true); }, kForwarded, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_NOT_SUPPORTED},
        {"isLineActive", [](auto& l) { bool b; return l.isLineActive(LINE_TYPE_VOIP, b); }, kForwarded,
         DM_RESULT_FAIL, DM_RESULT_FAIL},
        {"getHoldState", [](auto& l) { bool b; return l.getHoldState(LINE_TYPE_VOIP, b); }, kForwarded,
         DM_RESULT_FAIL, DM_RESULT_FAIL},
        {"setLocale", [](auto& l) { return l.setLocale(0x409); }, DM_RESULT_SUCCESS, DM_RESULT_FAIL,
         DM_RESULT_FAIL},
    };
    for (int kind = 0; kind < 3; ++kind) {
        for (const Case& c : cases) {
            // Setup and listener are new for each combination, so a mute or a locale set by one
            // case cannot influence the next.
            DisplaySetup s;
            BareHostCommand bare;
            // The casts give the branches of the conditional one common pointer type. The pointer
            // is set before the listener is built, so the chosen kind holds for its whole life.
            s.device.hostCommand = kind == 0 ? static_cast<IHostCommand*>(&s.hostCommand)
                                   : kind == 1 ? static_cast<IHostCommand*>(&bare)
                                               : nullptr;
            Display display(s);
            const DMResult expected = kind == 0 ? c.full : kind == 1 ? c.bare : c.none;
            EXPECT_EQ(c.call(*display.listener), expected) << c.what << " with host command kind " << kind;
        }
    }

    DisplaySetup s;
    Display display(s);
    // inCall succeeds whatever the host command answers.
    s.hostCommand.voipResult = DM_RESULT_FAIL;
    EXPECT_EQ(display->inCall(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(s.hostCommand.voipCalls, std::vector<bool>{true});
    // The out parameters start with a value other than the expected one. This shows that the
    // listener writes its default even though it answers not supported.
    LineType line = LINE_TYPE_PSTN;
    EXPECT_EQ(display->getDefaultLine(line), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(line, LINE_TYPE_VOIP);
    AudioLinkState link = AUDIO_LINK_STATE_LOST;
    EXPECT_EQ(display->getAudioLinkState(link), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(link, AUDIO_LINK_STATE_IDLE);
    AudioLocation location = AUDIO_LOCATION_HANDSET;
    EXPECT_EQ(display->getAudioLocation(location), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(location, AUDIO_LOCATION_HEADSET);
    // The mute is applied at once, every time: no window.
    EXPECT_EQ(display->setMute(true), DM_RESULT_SUCCESS);
    // Two opposite mutes directly after each other must both be written, in that order. A listener
    // that deferred the second would have written just the first one by now.
    EXPECT_EQ(display->setMute(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(s.hostCommand.writtenMutes(), (std::vector<bool>{true, false}));
    // The buttons are emptied after the listener was built and the next mute is refused, so the
    // check is made at the time of the call and not once at construction.
    s.attributes.buttons.clear();
    EXPECT_EQ(display->setMute(true), DM_RESULT_NOT_SUPPORTED);
}

TEST(BaseDisplayDeviceListener, DisplayOperationsGoOutThroughThePipe)
{
    DisplaySetup s;
    // The report length has to be set before the listener is built. It decides how messages are
    // split: the long name below does not fit into a single report of 32 bytes.
    s.attributes.caps.OutputReportByteLength = 32;
    Display display(s);
    // Usage objects taken while the listener was built must all have been released again by the
    // end of its constructor.
    EXPECT_EQ(s.attributes.usagesReleased, s.attributes.usagesMade);

    ASSERT_EQ(display->setSoftphoneName(DDSoftphoneID(2), L"Softphone with a long name"), DM_RESULT_SUCCESS);
    // A null name is accepted and goes out as a message with just the softphone id, which is the
    // payload of one byte checked below.
    ASSERT_EQ(display->setSoftphoneName(DDSoftphoneID(2), nullptr), DM_RESULT_SUCCESS);
    FakeCall call(0x30, 9, DD_CALL_STATE_CONNECTED, 2, L"5551234", L"Ann");
    IDisplayDeviceCall* calls[] = {&call};
    ASSERT_EQ(display->setMultiCallState(1, calls), DM_RESULT_SUCCESS);
    const auto reports = s.hostCommand.reports();
    // The softphone byte and 26 characters of two bytes make 53 bytes. One call then yields three
    // messages: 23 bytes of state, 20 + 14 for the seven-digit number and 20 + 6 for "Ann".
    const size_t name = 1 + 2 * 26;
    const auto messages = readMessages(reports, {name, 1, 23, 20 + 14, 20 + 6});
    for (const Bytes& r : reports) {
        EXPECT_EQ(r.size(), 32u);
        EXPECT_EQ(r[0], kPipeId);
    }
    EXPECT_EQ(messages[0].command, HIDPIPE_SOFTPHONE_NAME);
    EXPECT_EQ(messages[1].payload, Bytes{2});
    EXPECT_EQ(messages[2].command, HIDPIPE_CALL_STATE);
    EXPECT_EQ(messages[3].command, HIDPIPE_CALLER_NAME);
    EXPECT_EQ(messages[4].command, HIDPIPE_FRIENDLY_NAME);
}

TEST(BaseDisplayDeviceListener, ADeviceWithoutAttributesGetsAListenerThatRefuses)
{
    DisplaySetup s;
    // Missing attributes do not make the constructor throw. The listener exists without
    // subscriptions, and its operations must answer with a failure instead of using the null
    // pointer.
    s.device.attributes = nullptr;
    Display display(s);
    EXPECT_EQ(s.events.subscribed(), 0);
    EXPECT_EQ(display->ring(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(display->setMute(true), DM_RESULT_FAIL);
    EXPECT_EQ(display->setLocale(0x409), DM_RESULT_FAIL); // no report length to frame into
    EXPECT_TRUE(s.hostCommand.reports().empty());
}

TEST(BaseDisplayDeviceListener, ADeviceThatRefusesItsHandlersIsRefused)
{
    DisplaySetup s;
    s.device.refuse = true;
    try {
        // The object lives on the stack because the constructor is expected to throw. No listener
        // then exists that would have to be released.
        BaseDisplayDeviceListener listener(&s.device);
        ADD_FAILURE() << "no exception";
    } catch (const DevMgrExc& e) {
        EXPECT_EQ(e.code(), DM_RESULT_FAIL);
        EXPECT_STREQ(e.what(), "Failed to get Host Command");
    }
}
