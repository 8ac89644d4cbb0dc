// The vocabulary of the vendor page: what a vendor usage that became pressed
// (make) or was released (break) means, as one table per edge.
#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"

#include "Foundation/LogWriter.h"

#include <algorithm>
#include <string>

namespace {

// Goes into the log line together with the row name, which is why the names in the tables begin
// with a space.
constexpr const char* kMakeSignature = "void BaseDeviceEvents::ProcessMakeUsage(USAGE, const uint8_t *, int32_t)";
constexpr const char* kBreakSignature = "void BaseDeviceEvents::ProcessBreakUsage(USAGE, const uint8_t *, int32_t)";

// A button value outside the text table of HeadsetButton.
constexpr HeadsetButton kRedialButton = static_cast<HeadsetButton>(34);
// The headset's voice mute alert, a state outside the enumeration.
constexpr HeadsetState kVoiceMuteAlert = static_cast<HeadsetState>(16);

} // namespace

// One row of a usage table: a base event, a button event (to onButtonPressed,
// and first to onTalkButtonPressed or then to onFlashButtonPressed) or a call.
struct UsageAction {
    // The kind decides how runUsageAction reads the rest of the row: Base uses value as an event
    // type, Button, Talk and Flash use it as a button, and Call ignores it and uses the function.
    enum Kind { Base, Button, Talk, Flash, Call };
    USAGE usage;
    const char* name;
    Kind kind;
    // A BaseEventType or a HeadsetButton stored as a plain integer and cast back according to
    // kind. Call rows hold 0.
    int32_t value;
    // A plain function pointer, so the lambdas in the tables can't capture and get the object as
    // their first argument. It may be null even in a Call row.
    void (*call)(BaseDeviceEvents&, const uint8_t*, int32_t);
};

namespace {

// Looks through the rows in order and returns the first match, so a second row for the same usage
// would never be reached. The tables are sorted by usage for the reader; the search doesn't rely
// on it.
const UsageAction* find(const UsageAction* first, const UsageAction* last, USAGE usage)
{
    const UsageAction* row = std::find_if(first, last, [usage](const UsageAction& a) { return a.usage == usage; });
    return row == last ? nullptr : row;
}

} // namespace

// Handles the press of a usage: finds its row, logs its name and lets runUsageAction carry it out.
// A usage without a row is reported as an unknown button.
void BaseDeviceEvents::ProcessMakeUsage(USAGE usage, const uint8_t* report, int32_t length)
{
    funclog scope(kMakeSignature);
    using A = UsageAction;
    using E = BaseDeviceEvents;
    // Built once, on the first call, and shared by all objects, which is why the actions receive
    // the object as a parameter. To support another usage, add a row here and, if its release
    // means something, one in ProcessBreakUsage.
    static const UsageAction table[] = {
        {0x21, " Interface Hold State", A::Base, BASE_EVENT_TYPE_INTERFACE_HOLD_STATE, nullptr},
        {0x32, " Mobile Presence", A::Call, 0, [](E& e, const uint8_t* r, int32_t l) { e.MobilePresenceChanged(r, l); }},
        {0x34, " Mobile Connection", A::Base, BASE_EVENT_TYPE_MOBILE_CONNECTED, nullptr},
        {0x59, " Headset Voice Mute Alert", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) { e.HeadsetStateChanged(kVoiceMuteAlert); }},
        {0x5B, " Redial", A::Button, kRedialButton, nullptr},
        {0x60, " Pstn Talk", A::Base, BASE_EVENT_TYPE_PSTN_TALK, nullptr},
        {0x61, " Voip Talk", A::Base, BASE_EVENT_TYPE_VOIP_TALK, nullptr},
        {0x62, " Subscribe", A::Base, BASE_EVENT_TYPE_SUBSCRIBE, nullptr},
        {0x63, " Pstn Talk Held", A::Base, BASE_EVENT_TYPE_PSTN_TALK_HELD, nullptr},
        {0x64, " Voip Talk Held", A::Base, BASE_EVENT_TYPE_VOIP_TALK_HELD, nullptr},
        {0x65, " Subscribe Held", A::Base, BASE_EVENT_TYPE_SUBSCRIBE_HELD, nullptr},
        {0x66, " Pstn Talk And Subscribe Held", A::Base, BASE_EVENT_TYPE_PSTN_TALK_AND_SUBSCRIBE_HELD, nullptr},
        {0x67, " Pstn Talk And Voip Talk Held", A::Base, BASE_EVENT_TYPE_PSTN_TALK_AND_VOIP_TALK_HELD, nullptr},
        {0x6A, " Mobile Talk", A::Base, BASE_EVENT_TYPE_MOBILE_TALK, nullptr},
        {0x6B, " Mobile Talk And Subscribe Held", A::Base, BASE_EVENT_TYPE_MOBILE_TALK_AND_SUBSCRIBE_HELD, nullptr},
        {0x6C, " Voip Talk And Subscribe Held", A::Base, BASE_EVENT_TYPE_VOIP_TALK_AND_SUBSCRIBE_HELD, nullptr},
        {0x6F, " Deskphone Headset", A::Base, BASE_EVENT_TYPE_DESKPHONE_HEADSET, nullptr},
        {0x70, " Pstn Talk And Mobile Talk Held", A::Base, BASE_EVENT_TYPE_PSTN_TALK_AND_MOBILE_TALK_HELD, nullptr},
        {0x72, " Voip Talk And Mobile Talk Held", A::Base, BASE_EVENT_TYPE_VOIP_TALK_AND_MOBILE_TALK_HELD, nullptr},
        {0x73, " Mobile Talk Held", A::Base, BASE_EVENT_TYPE_MOBILE_TALK_HELD, nullptr},
        {0x80, " Battery Level", A::Call, 0, [](E& e, const uint8_t*, int32_t) { e.BatteryPowerChanged(); }},
        {0x81, " Headsets In Conference", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) { e.ConferenceHeadsetChanged(); }},
        {0x82, " Headset Range", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) { e.HeadsetStateChanged(HEADSET_STATE_IN_RANGE); }},
        {0x8A, " MOC state changed", A::Call, 0, [](E& e, const uint8_t*, int32_t) { e.MOCStateChange(); }},
        {0x8B, " MOC hook changed", A::Call, 0, [](E& e, const uint8_t*, int32_t) { e.MOCHookChange(); }},
        {0x8C, " MOC reflection", A::Call, 0, nullptr},
        {0x9C, " Mute changed", A::Call, 0, [](E& e, const uint8_t*, int32_t) { e.MuteChanged(); }},
        {0x9D, " DialPad", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) {
             auto* internal = dynamic_cast<IHostCommandInternal*>(e.m_hostCommand);
             // The dial pad event is fired only while the host command reports exclusive use;
             // otherwise, or without the internal interface, the press is dropped without an
             // event.
             if (internal && internal->isExclusive())
                 e.fireBaseEvent(BASE_EVENT_TYPE_DIAL_PAD);
         }},
        {0xA1, " RFLink", A::Call, 0, [](E& e, const uint8_t*, int32_t) { e.RFLinkChanged(true); }},
        {0xA6, " RF Power Mode", A::Base, BASE_EVENT_TYPE_RF_POWER_MODE, nullptr},
        {0xB1, " Volume up", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) {
             // The system volume is changed before the listeners hear of the button. With no mixer
             // attached this does nothing and the event still follows.
             e.AudioMixerIncreaseVolume();
             // With both flags false the press goes to onButtonPressed alone.
             e.fireButton(HEADSET_BUTTON_VOLUME_UP, false, false);
         }},
        {0xB2, " Volume down", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) {
             // The same order as for volume up: mixer first, then the event.
             e.AudioMixerDecreaseVolume();
             e.fireButton(HEADSET_BUTTON_VOLUME_DOWN, false, false);
         }},
        {0xB3, " Volume up held", A::Flash, HEADSET_BUTTON_VOLUME_UP_HELD, nullptr},
        {0xB4, " Volume down held", A::Button, HEADSET_BUTTON_VOLUME_DOWN_HELD, nullptr},
        {0xB5, " Mute", A::Call, 0, [](E& e, const uint8_t*, int32_t) { e.MuteButtonPressed(); }},
        {0xB6, " Mute held", A::Button, HEADSET_BUTTON_MUTE_HELD, nullptr},
        {0xB7, " Talk", A::Talk, HEADSET_BUTTON_TALK, nullptr},
        {0xB9, " Play", A::Button, HEADSET_BUTTON_PLAY, nullptr},
        {0xBA, " Pause", A::Button, HEADSET_BUTTON_PAUSE, nullptr},
        {0xBB, " Fast forward", A::Button, HEADSET_BUTTON_FAST_FORWARD, nullptr},
        {0xBC, " Rewind", A::Button, HEADSET_BUTTON_REWIND, nullptr},
        {0xBD, " Next", A::Button, HEADSET_BUTTON_NEXT, nullptr},
        {0xBE, " Previous", A::Button, HEADSET_BUTTON_PREVIOUS, nullptr},
        {0xBF, " Stop", A::Button, HEADSET_BUTTON_STOP, nullptr},
        {0xC6, " Audio Location", A::Base, BASE_EVENT_TYPE_AUDIO_LOCATION, nullptr},
        {0xD0, " Headset Dock State", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) { e.HeadsetDockChanged(HEADSET_STATE_UNDOCKED); }},
        {0xD1, " Pstn Incoming Call", A::Base, BASE_EVENT_TYPE_PSTN_RING_ON, nullptr},
        {0xD2, " Mobile Link State", A::Base, BASE_EVENT_TYPE_MOBILE_LINK_UP, nullptr},
        {0xD3, " Pstn Link State", A::Base, BASE_EVENT_TYPE_PSTN_LINK_UP, nullptr},
        {0xD4, " Voip Link State", A::Base, BASE_EVENT_TYPE_VOIP_LINK_UP, nullptr},
        {0xD5, " RF Link Type", A::Base, BASE_EVENT_TYPE_RF_LINK_TYPE, nullptr},
        {0xDD, " Reject", A::Button, HEADSET_BUTTON_REJECT, nullptr},
        {0xF8, " Windows Speaker", A::Call, 0, [](E& e, const uint8_t*, int32_t) { e.MOCWindowsSpeakerChange(); }},
        {0xF9, " Windows Microphone", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) { e.MOCMicrophoneChange(true); }},
    };
    const UsageAction* row = find(std::begin(table), std::end(table), usage);
    // Usage 0 isn't a button and is ignored; any other value, for example 0x01, is announced as
    // HEADSET_BUTTON_UNKNOWN.
    if (!row) {
        // Any other pressed usage is an unknown button.
        if (usage != 0)
            fireButton(HEADSET_BUTTON_UNKNOWN, false, false);
        return;
    }
    // The text is put together only when debug logging is on, since this runs for each pressed
    // usage.
    if (LogWriter_getLogLevel() >= LOG_DEBUG) {
        // Being thread_local, the string keeps its capacity between calls, which saves an
        // allocation per event, and two threads can't overwrite each other's text.
        thread_local std::string line;
        line.assign(kMakeSignature).append(row->name);
        LogWriter_debug(line.c_str(), kMakeSignature, "<>");
    }
    runUsageAction(*row, report, length);
}

// Handles the release of a usage. Most buttons have no row here because their press has already
// said everything, and a release without a row is dropped.
void BaseDeviceEvents::ProcessBreakUsage(USAGE usage, const uint8_t* report, int32_t length)
{
    funclog scope(kBreakSignature);
    using A = UsageAction;
    using E = BaseDeviceEvents;
    // Some rows turn the edge into an opposite event: 0xD1 is ring on when pressed and ring off
    // when released. Others, such as 0x21 or 0xC6, send the same event type on both edges, so the
    // type alone doesn't tell a listener which edge it was. Rows that read the current state, such
    // as 0x80, simply repeat the call.
    static const UsageAction table[] = {
        {0x21, " Interface Hold State", A::Base, BASE_EVENT_TYPE_INTERFACE_HOLD_STATE, nullptr},
        {0x32, " Mobile Presence", A::Call, 0, [](E& e, const uint8_t* r, int32_t l) { e.MobilePresenceChanged(r, l); }},
        {0x34, " Mobile Connection", A::Base, BASE_EVENT_TYPE_MOBILE_DISCONNECTED, nullptr},
        {0x80, " Battery Level", A::Call, 0, [](E& e, const uint8_t*, int32_t) { e.BatteryPowerChanged(); }},
        {0x81, " Headsets In Conference", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) { e.ConferenceHeadsetChanged(); }},
        {0x82, " Headset Range", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) { e.HeadsetStateChanged(HEADSET_STATE_OUT_OF_RANGE); }},
        {0x8A, " MOC State Changed", A::Call, 0, [](E& e, const uint8_t*, int32_t) { e.MOCStateChange(); }},
        {0x8B, " MOC Hook Changed", A::Call, 0, [](E& e, const uint8_t*, int32_t) { e.MOCHookChange(); }},
        {0xA1, " RF Link", A::Call, 0, [](E& e, const uint8_t*, int32_t) { e.RFLinkChanged(false); }},
        {0xA6, " RF Power Mode", A::Base, BASE_EVENT_TYPE_RF_POWER_MODE, nullptr},
        {0xB5, " Mute", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) {
             // The release means unmuted only on a Conexant device, where press and release mirror
             // the mute state. On other devices the press or the mute changed usage has already
             // settled it, and acting here would publish a false unmute.
             if (e.IsConexantDevice())
                 e.MuteChanged(false, true);
         }},
        {0xC6, " Audio Location", A::Base, BASE_EVENT_TYPE_AUDIO_LOCATION, nullptr},
        {0xD0, " Headset Dock State", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) { e.HeadsetDockChanged(HEADSET_STATE_DOCKED); }},
        {0xD1, " Pstn Incoming Call", A::Base, BASE_EVENT_TYPE_PSTN_RING_OFF, nullptr},
        {0xD2, " Mobile Link State", A::Base, BASE_EVENT_TYPE_MOBILE_LINK_DOWN, nullptr},
        {0xD3, " Pstn Link State", A::Base, BASE_EVENT_TYPE_PSTN_LINK_DOWN, nullptr},
        {0xD4, " Voip Link State", A::Base, BASE_EVENT_TYPE_VOIP_LINK_DOWN, nullptr},
        {0xD5, " RF Link Type", A::Base, BASE_EVENT_TYPE_RF_LINK_TYPE, nullptr},
        {0xF9, " Windows Microphone", A::Call, 0,
         [](E& e, const uint8_t*, int32_t) { e.MOCMicrophoneChange(false); }},
    };
    const UsageAction* row = find(std::begin(table), std::end(table), usage);
    // No unknown button is reported here, unlike in ProcessMakeUsage, so an unknown press and its
    // release give one event and not two.
    if (!row)
        return;
    if (LogWriter_getLogLevel() >= LOG_DEBUG) {
        // A separate string from the one in ProcessMakeUsage, with the same purpose of reusing its
        // memory per thread.
        thread_local std::string line;
        line.assign(kBreakSignature).append(row->name);
        LogWriter_debug(line.c_str(), kBreakSignature, "<>");
    }
    runUsageAction(*row, report, length);
}

// Carries out one row for either table. The report is used only by Call rows, and of those only
// Mobile Presence reads it.
void BaseDeviceEvents::runUsageAction(const UsageAction& row, const uint8_t* report, int32_t length)
{
    switch (row.kind) {
    case UsageAction::Base:
        fireBaseEvent(static_cast<BaseEventType>(row.value));
        break;
    case UsageAction::Button:
    // The three button kinds share one call and differ in the two flags, which choose the
    // additional callback. Talk, 0xB7, passes true and false; Volume up held, 0xB3, is a Flash row
    // and passes false and true; a plain Button passes false twice.
    case UsageAction::Talk:
    case UsageAction::Flash:
        fireButton(static_cast<HeadsetButton>(row.value), row.kind == UsageAction::Talk,
                   row.kind == UsageAction::Flash);
        break;
    case UsageAction::Call:
        // MOC reflection, 0x8C, is a Call row without a function. It is there so that the usage is
        // known and logged but does nothing; without the row its press would be announced as an
        // unknown button.
        if (row.call)
            row.call(*this, report, length);
        break;
    }
}
