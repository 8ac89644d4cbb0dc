/*
 * Drives a BaseDeviceListener from both sides using a fake device. In one direction, fake device
 * events go in and the translated listener events are read back from a recording callback; in the
 * other, listener calls are checked by their result codes and by what reached the fake host
 * command. The Listener holder registers the callback before any event is fired and releases the
 * listener at scope end, so a FakeSetup has to be declared before its holder and outlive it.
 * Several cases alter the fake's host command or attributes first, because the answers depend on
 * what the device offers.
 */
#include "DeviceManager/DeviceManager/BaseDeviceListener.h"
#include "ListenerFakes.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

using namespace listenertest;

namespace {

// Owns one listener for a scope. The listener is ended through Release rather than delete, and the
// setup's callback is already registered when the constructor returns, so registering that
// callback again in a test is a duplicate.
struct Listener {
    explicit Listener(FakeSetup& s) : listener(new BaseDeviceListener(&s.device))
    {
        listener->registerCallback(&s.callback);
    }
    ~Listener() { listener->Release(); }
    BaseDeviceListener* operator->() const { return listener; }
    BaseDeviceListener* listener;
};

// Callers pass {} for a button or audio state that the event under test does not use; that gives
// the enumeration's zero value, not the default argument.
DeviceEventArgs deviceArgs(HeadsetButton button, AudioState audio = AUDIO_STATE_UNKNOWN, bool muted = false)
{
    return DeviceEventArgs{button, audio, muted};
}

// Takes a plain integer and casts it, so the tables can also send states that are expected to have
// no translation, such as 0 or 14. Proximity matters only for state 13 in those tables.
HeadsetStateEventArgs headsetArgs(int32_t state, int32_t proximity = 0)
{
    HeadsetStateEventArgs args{};
    args.headsetState = static_cast<HeadsetState>(state);
    args.proximity = proximity;
    return args;
}

BaseEventArgs baseArgs(int32_t type)
{
    BaseEventArgs args{};
    args.baseEventType = static_cast<BaseEventType>(type);
    return args;
}

// The cast lets through call states such as 9 and -2, which the table uses to reach the fallback
// value.
MobilePresenceEventArgs mobileArgs(int32_t state)
{
    MobilePresenceEventArgs args{};
    args.mobileCallState = static_cast<MobileCallState>(state);
    return args;
}

using Deliver = std::function<void(FakeEvents&)>;

// The returned function runs later, when the table is walked, so the argument is captured by
// value; a reference would dangle once this helper has returned.
Deliver button(HeadsetButton b)
{
    return [b](FakeEvents& e) { e.device->onButtonPressed(deviceArgs(b)); };
}
Deliver headset(int32_t state, int32_t proximity = 0)
{
    return [=](FakeEvents& e) { e.ext->onHeadsetStateChanged(headsetArgs(state, proximity)); };
}
Deliver base(int32_t type)
{
    return [type](FakeEvents& e) { e.base->onBaseEventReceived(baseArgs(type)); };
}
Deliver mobile(int32_t state)
{
    return [state](FakeEvents& e) { e.mobile->onPresenceChanged(mobileArgs(state)); };
}

// These helpers pair an event kind with its value. The same value means different things under
// different kinds, so hsState(5) and baseButton(5) are distinct expectations.
ListenerEvent hsButton(int32_t v) { return {1, v}; }
ListenerEvent hsState(int32_t v) { return {2, v}; }
ListenerEvent baseButton(int32_t v) { return {3, v}; }
ListenerEvent baseState(int32_t v) { return {4, v}; }
ListenerEvent atd(int32_t v) { return {6, v}; }

} // namespace

// Walks a table of single device events, each paired with the listener event it must produce.
TEST(BaseDeviceListener, TranslatesDeviceEventsIntoListenerEvents)
{
    // Rows ending in {} expect no event. Headset and base numbers are not passed straight through:
    // base 15 becomes base state 8, for instance. Headset state 13 is split by its proximity, so 1
    // gives state 16 and 2 gives 17, while 5 and -1 give nothing. Unknown mobile states differ
    // from unknown headset and base ones: 9 and -2 are still reported, as value -1. Mobile states
    // 2 and 3 both map to 3.
    const TranslationCase cases[] = {
        {"talk", [](FakeEvents& e) { e.device->onTalkButtonPressed(deviceArgs(HEADSET_BUTTON_TALK)); }, {}},
        {"flash", [](FakeEvents& e) { e.device->onFlashButtonPressed(deviceArgs(HEADSET_BUTTON_FLASH)); }, {}},
        {"smart", [](FakeEvents& e) { e.device->onSmartButtonPressed(deviceArgs(HEADSET_BUTTON_SMART)); }, {}},
        {"battery", [](FakeEvents& e) { e.ext->onBatteryLevelChanged({BATTERY_LEVEL_LOW}); }, {}},
        {"button", button(HEADSET_BUTTON_MUTE), hsButton(5)},
        {"button talk", button(HEADSET_BUTTON_TALK), hsButton(7)},
        {"muted", [](FakeEvents& e) { e.device->onMuteStateChanged(deviceArgs({}, {}, true)); }, hsState(5)},
        {"unmuted", [](FakeEvents& e) { e.device->onMuteStateChanged(deviceArgs({}, {}, false)); }, hsState(6)},
        {"mono on", [](FakeEvents& e) { e.device->onAudioStateChanged(deviceArgs({}, AUDIO_STATE_MONOON)); },
         hsState(1)},
        {"mono off", [](FakeEvents& e) { e.device->onAudioStateChanged(deviceArgs({}, AUDIO_STATE_MONOOFF)); },
         hsState(2)},
        {"stereo on", [](FakeEvents& e) { e.device->onAudioStateChanged(deviceArgs({}, AUDIO_STATE_STEREOON)); },
         hsState(0)},
        {"in range", headset(1), hsState(8)},
        {"out of range", headset(2), hsState(9)},
        {"docked", headset(3), hsState(10)},
        {"undocked", headset(4), hsState(11)},
        {"conference", headset(5), hsState(12)},
        {"don", headset(6), hsState(13)},
        {"doff", headset(7), hsState(14)},
        {"power mode", headset(8), {}},
        {"docked charging", headset(9), hsState(18)},
        {"product name", headset(10), hsState(22)},
        {"battery info", headset(11), hsState(7)},
        {"serial number", headset(12), hsState(15)},
        {"proximity unknown", headset(13, 0), hsState(19)},
        {"near", headset(13, 1), hsState(16)},
        {"far", headset(13, 2), hsState(17)},
        {"proximity disabled", headset(13, 3), hsState(21)},
        {"proximity enabled", headset(13, 4), hsState(20)},
        {"proximity 5", headset(13, 5), {}},
        {"proximity negative", headset(13, -1), {}},
        {"headset unknown", headset(0), {}},
        {"headset 14", headset(14), {}},
        {"base 0", base(0), {}},
        {"base 4", base(4), {}},
        {"voip talk", base(5), baseButton(2)},
        {"pstn talk", base(6), baseButton(1)},
        {"mobile talk", base(7), baseButton(10)},
        {"voip held", base(8), baseButton(5)},
        {"pstn held", base(9), baseButton(4)},
        {"mobile held", base(10), baseButton(11)},
        {"pstn up", base(11), baseState(1)},
        {"pstn down", base(12), baseState(2)},
        {"voip up", base(13), baseState(3)},
        {"voip down", base(14), baseState(4)},
        {"mobile up", base(15), baseState(8)},
        {"mobile down", base(16), baseState(9)},
        {"ring on", base(17), atd(4)},
        {"ring off", base(18), atd(5)},
        {"interface hold", base(19), baseState(10)},
        {"pstn talk voip held", base(20), baseButton(8)},
        {"pstn talk mobile held", base(21), baseButton(12)},
        {"voip talk mobile held", base(22), baseButton(13)},
        {"pstn talk subscribe held", base(23), baseButton(7)},
        {"subscribe", base(24), baseButton(3)},
        {"subscribe held", base(25), baseButton(6)},
        {"dial pad", base(26), baseButton(14)},
        {"audio location", base(27), baseState(11)},
        {"base 28", base(28), {}},
        {"base 29", base(29), {}},
        {"base serial", base(30), baseState(12)},
        {"deskphone", base(31), atd(6)},
        {"mobile connected", base(32), baseState(16)},
        {"mobile disconnected", base(33), baseState(17)},
        {"base 34", base(34), {}},
        {"mobile idle", mobile(0), atd(0)},
        {"mobile incoming", mobile(1), atd(1)},
        {"mobile outgoing", mobile(2), atd(3)},
        {"mobile on call", mobile(3), atd(3)},
        {"mobile caller id", mobile(4), atd(7)},
        {"mobile 9", mobile(9), atd(-1)},
        {"mobile negative", mobile(-2), atd(-1)},
    };
    // One setup and one listener serve the whole table, so no row may depend on state left by an
    // earlier row.
    FakeSetup s;
    Listener listener(s);
    // The lambda only reports. It reads got[0] only when the list is not empty, since a row that
    // wrongly produced nothing also ends up here.
    checkTranslations(cases, s.events, s.callback, [](bool ok, const char* what, const std::vector<ListenerEvent>& got) {
        EXPECT_TRUE(ok) << what << ": " << got.size() << " events"
                        << (got.empty() ? "" : ", first kind " + std::to_string(got[0].eventType) + " value " +
                                                   std::to_string(got[0].value));
    });
}

// Checks the raw records instead of the reduced kind and value pairs, so a field filled by mistake
// beside the right one is noticed.
TEST(BaseDeviceListener, RecordsCarryOnlyTheirOwnFieldAndThePath)
{
    FakeSetup s;
    // The path is longer than the record can hold: 300 characters go in and 255 are expected back,
    // still terminated so that the wide string can be built from it.
    s.device.path = std::wstring(300, L'p');
    Listener listener(s);
    s.events.base->onBaseEventReceived(baseArgs(BASE_EVENT_TYPE_PSTN_TALK));
    s.events.device->onButtonPressed(deviceArgs(HEADSET_BUTTON_TALK));
    // This has to be an assertion that stops the test, because the next line indexes the records.
    ASSERT_EQ(s.callback.records.size(), 2u);
    // A base button event may set only the base button. The other fields stay zero, except the ATD
    // one, which rests at its UNKNOWN value because 0 is what an idle mobile event reports.
    const DeviceListenerEventArgs& r = s.callback.records[0];
    EXPECT_EQ(r.baseButton, BASE_BUTTON_PSTN_TALK);
    EXPECT_EQ(r.headsetButton, 0);
    EXPECT_EQ(r.headsetStateChange, 0);
    EXPECT_EQ(r.baseStateChange, 0);
    EXPECT_EQ(r.dialedKey, 0u);
    EXPECT_EQ(r.atdStateChange, ATD_STATE_CHANGE_UNKNOWN);
    EXPECT_EQ(std::wstring(r.devicePath), std::wstring(255, L'p'));

    // An empty device path must give an empty string in the record, not leftover characters. A
    // second setup keeps this apart from the long path above.
    FakeSetup empty;
    empty.device.path.clear();
    Listener second(empty);
    empty.events.device->onButtonPressed(deviceArgs(HEADSET_BUTTON_TALK));
    ASSERT_EQ(empty.callback.records.size(), 1u);
    EXPECT_EQ(std::wstring(empty.callback.records[0].devicePath), L"");
}

// Follows the subscriptions from construction to Release, and the callback from registration to
// removal.
TEST(BaseDeviceListener, SubscribesWhileItLives)
{
    FakeSetup s;
    {
        Listener listener(s);
        EXPECT_EQ(s.events.subscribed(), 4); // all but the HID pipe
        RecordingCallback other;
        // The holder has already registered this callback, so a second attempt is refused. A null
        // callback and one that was never registered each get their own result code.
        EXPECT_EQ(listener->registerCallback(&s.callback), DM_RESULT_FAIL);
        EXPECT_EQ(listener->registerCallback(nullptr), DM_RESULT_ILLEGAL_ARGUMENT);
        EXPECT_EQ(listener->unregisterCallback(&other), DM_RESULT_NOT_FOUND);
        // The same press is sent before and after unregistering: one event arrives, then none. The
        // second check relies on taken() having emptied the list.
        s.events.device->onButtonPressed(deviceArgs(HEADSET_BUTTON_VOLUME_UP));
        EXPECT_EQ(s.callback.taken().size(), 1u);
        EXPECT_EQ(listener->unregisterCallback(&s.callback), DM_RESULT_SUCCESS);
        s.events.device->onButtonPressed(deviceArgs(HEADSET_BUTTON_VOLUME_UP));
        EXPECT_TRUE(s.callback.taken().empty());
        // The pointer is compared with a cast to the interface, not with the raw object address,
        // since the two can differ when a class has several bases.
        IDeviceListener* face = nullptr;
        EXPECT_TRUE(listener->getQuery()->query(&face));
        EXPECT_EQ(face, static_cast<IDeviceListener*>(listener.listener));
    }
    // The holder's destructor has just called Release, and that must drop all four subscriptions.
    EXPECT_EQ(s.events.subscribed(), 0);

    // A device without events, host command or attributes still gives a listener.
    FakeDevice bare;
    // Built without the holder, since no callback is wanted here, so Release has to be called by
    // hand at the end.
    IDeviceListenerDisposable* listener = new BaseDeviceListener(&bare);
    // Starts as true so that the later check proves getMute writes false to its output even when
    // it answers NOT_SUPPORTED.
    bool muted = true;
    EXPECT_EQ(listener->getMute(muted), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(muted);
    EXPECT_EQ(listener->ring(true), DM_RESULT_NOT_SUPPORTED);
    listener->Release();
}

namespace {

// Full leaves the fake setup as it is, Bare swaps in a host command with fewer abilities, None
// removes it, and FullWithoutUsages keeps it but empties the attribute lists.
enum class HostCommandKind { Full, Bare, None, FullWithoutUsages };

// One operation with its expected result for each host command kind. The four results are
// positional, so a new row must keep this order.
struct OperationCase {
    const char* what;
    std::function<DMResult(IDeviceListener&)> call;
    DMResult full, bare, none, withoutUsages;
};

} // namespace

TEST(BaseDeviceListener, HostSideOperationsAnswerByWhatTheDeviceOffers)
{
    const OperationCase cases[] = {
        {"ring", [](IDeviceListener& l) { return l.ring(true); }, static_cast<DMResult>(6),
         static_cast<DMResult>(6), DM_RESULT_NOT_SUPPORTED, static_cast<DMResult>(6)},
        {"setAudioState", [](IDeviceListener& l) { return l.setAudioState(AUDIO_STATE_MONOON); },
         DM_RESULT_NOT_FOUND, DM_RESULT_NOT_FOUND, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_FOUND},
        {"getTiltora", [](IDeviceListener& l) { bool b; return l.getTiltora(b); }, kForwarded,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED},
        {"setTiltora", [](IDeviceListener& l) { return l.setTiltora(true); }, kForwarded, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED},
        {"getAudioMixerState", [](IDeviceListener& l) { int32_t v; return l.getAudioMixerState(v); },
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED},
        {"setAudioMixerState", [](IDeviceListener& l) { return l.setAudioMixerState(1); },
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED},
        {"getDefaultLine", [](IDeviceListener& l) { LineType t; return l.getDefaultLine(t); }, kForwarded,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, kForwarded},
        {"setDefaultLine 3", [](IDeviceListener& l) { return l.setDefaultLine(static_cast<LineType>(3)); },
         DM_RESULT_ILLEGAL_ARGUMENT, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, DM_RESULT_ILLEGAL_ARGUMENT},
        {"setDefaultLine 4", [](IDeviceListener& l) { return l.setDefaultLine(static_cast<LineType>(4)); },
         kForwarded, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, kForwarded},
        {"inCall", [](IDeviceListener& l) { return l.inCall(true); }, DM_RESULT_SUCCESS, DM_RESULT_NOT_SUPPORTED,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_SUCCESS},
        {"setActiveLink", [](IDeviceListener& l) { return l.setActiveLink(LINE_TYPE_VOIP, true); }, kForwarded,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, kForwarded},
        {"isLineActive", [](IDeviceListener& l) { bool b; return l.isLineActive(LINE_TYPE_VOIP, b); }, kForwarded,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, kForwarded},
        {"hold", [](IDeviceListener& l) { return l.hold(LINE_TYPE_VOIP, true); }, kForwarded,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, kForwarded},
        {"getHoldState", [](IDeviceListener& l) { bool b; return l.getHoldState(LINE_TYPE_VOIP, b); }, kForwarded,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, kForwarded},
        {"getAudioLinkState", [](IDeviceListener& l) { AudioLinkState s; return l.getAudioLinkState(s); },
         kForwarded, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED},
        {"getAudioLocation", [](IDeviceListener& l) { AudioLocation a; return l.getAudioLocation(a); },
         kForwarded, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, kForwarded},
        {"setMute", [](IDeviceListener& l) { return l.setMute(true); }, DM_RESULT_SUCCESS,
         DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED, DM_RESULT_NOT_SUPPORTED},
    };
    for (HostCommandKind kind :
         {HostCommandKind::Full, HostCommandKind::Bare, HostCommandKind::None, HostCommandKind::FullWithoutUsages}) {
        for (const OperationCase& c : cases) {
            // Each call gets a fresh setup, so a mute or line set by one operation cannot alter
            // the next answer. The bare host command is declared before the listener and therefore
            // outlives it.
            FakeSetup s;
            BareHostCommand bare;
            if (kind == HostCommandKind::Bare)
                s.device.hostCommand = &bare;
            if (kind == HostCommandKind::None)
                s.device.hostCommand = nullptr;
            // The lists are emptied before the listener is built, so the result holds whether they
            // are read at construction or on each call.
            if (kind == HostCommandKind::FullWithoutUsages) {
                s.attributes.buttons.clear();
                s.attributes.values.clear();
            }
            Listener listener(s);
            // Picks the column for the current kind; the last branch covers FullWithoutUsages, so
            // a further kind would fall into it unless given its own test.
            const DMResult expected = kind == HostCommandKind::Full   ? c.full
                                      : kind == HostCommandKind::Bare ? c.bare
                                      : kind == HostCommandKind::None ? c.none
                                                                      : c.withoutUsages;
            EXPECT_EQ(c.call(*listener.listener), expected) << c.what << " with host command kind "
                                                            << static_cast<int>(kind);
        }
    }
}

// The result code alone would not show whether a refused line had still been sent, so this also
// looks at what the host command recorded.
TEST(BaseDeviceListener, DefaultLineThreeIsNeverSent)
{
    FakeSetup s;
    Listener listener(s);
    EXPECT_EQ(listener->setDefaultLine(static_cast<LineType>(3)), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(listener->setDefaultLine(static_cast<LineType>(4)), kForwarded);
    EXPECT_EQ(s.hostCommand.phoneLines, std::vector<LineType>{static_cast<LineType>(4)});
    // Changed after the listener was built, so inCall must ask the host command at call time. The
    // operations table expects SUCCESS for the same call with the default fake.
    s.hostCommand.voipResult = DM_RESULT_FAIL;
    EXPECT_EQ(listener->inCall(true), DM_RESULT_FAIL); // the host command's answer
}

// Each block builds its own setup to isolate one reason for setMute to write, skip or refuse. The
// log capture spans them all, so a message check can also see text from earlier blocks.
TEST(BaseDeviceListener, ImmediateMuteAndItsRefusals)
{
    testsupport::LogCapture log;
    {
        // The first request is never deferred; the device's own value sends nothing.
        FakeSetup s;
        Listener listener(s);
        // The fake starts unmuted, so asking for false succeeds without a write, and the following
        // true is the only value recorded.
        EXPECT_EQ(listener->setMute(false), DM_RESULT_SUCCESS);
        EXPECT_TRUE(s.hostCommand.writtenMutes().empty());
        EXPECT_EQ(listener->setMute(true), DM_RESULT_SUCCESS);
        EXPECT_EQ(s.hostCommand.writtenMutes(), std::vector<bool>{true});
        // Both requests are logged, including the 0 that was never sent, so the message marks
        // entry to setMute and not a write to the device.
        EXPECT_TRUE(log.contains("Enter setMute value: 1"));
        EXPECT_TRUE(log.contains("Enter setMute value: 0"));
    }
    {
        FakeSetup s;
        // setMute reads the current mute state before writing. If that read fails, its own result
        // code is returned and nothing is sent.
        s.hostCommand.getMuteResult = DM_RESULT_NOT_FOUND;
        Listener listener(s);
        EXPECT_EQ(listener->setMute(true), DM_RESULT_NOT_FOUND);
        EXPECT_TRUE(s.hostCommand.writtenMutes().empty());
    }
    {
        // The mute usage in feature reports only is enough.
        FakeSetup s;
        // Replaces the whole button list with a single feature entry, so no other report type can
        // supply the usage.
        s.attributes.buttons = {{0xB5, Feature}};
        Listener listener(s);
        EXPECT_EQ(listener->setMute(true), DM_RESULT_SUCCESS);
        EXPECT_EQ(s.hostCommand.writtenMutes(), std::vector<bool>{true});
    }
    {
        FakeSetup s;
        // Only the button list is emptied; the value list is left alone and does not make up for
        // the missing usage.
        s.attributes.buttons.clear();
        Listener listener(s);
        EXPECT_EQ(listener->setMute(true), DM_RESULT_NOT_SUPPORTED);
        EXPECT_TRUE(log.contains("Can't set mute, device doesn't have Mute usage"));
    }
    {
        FakeSetup s;
        BareHostCommand bare;
        // The usages are still present here, yet the result code is the same as in the block
        // before, so the log text is what tells the two refusals apart.
        s.device.hostCommand = &bare;
        Listener listener(s);
        EXPECT_EQ(listener->setMute(true), DM_RESULT_NOT_SUPPORTED);
        EXPECT_TRUE(log.contains("Can't set mute, no IHostCommandExt interface"));
    }
    {
        FakeSetup s;
        // No attributes at all gives FAIL, unlike an empty button list, which gives NOT_SUPPORTED.
        s.device.attributes = nullptr;
        Listener listener(s);
        EXPECT_EQ(listener->setMute(true), DM_RESULT_FAIL);
    }
}
