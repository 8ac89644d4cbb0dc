/*
 * Translates decoded device events into listener events and delivers them to subscribers. A
 * translation function, often backed by a table, yields a small ListenerEvent with a kind and one
 * value; fireListenerEvent picks the callback for that kind, and makeListenerEventArgs expands the
 * event into the full record the callback receives. The kind steers both of these steps, so their
 * two switches must cover the same kinds. The tables are constant and the functions keep no state
 * between calls.
 */
#include "DeviceManager/DeviceManager/ListenerEvents.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <utility>

// The value lands in the one field its kind names. A base button event sets baseButton and
// dialedKey and leaves the headset fields 0; a kind outside the switch keeps its eventType but
// gets no value field.
DeviceListenerEventArgs makeListenerEventArgs(const ListenerEvent& event, const std::wstring& devicePath)
{
    DeviceListenerEventArgs args{};
    args.eventType = event.eventType;
    // The zeroed record is not enough here, because the unknown ATD state is -1 and not 0. The ATD
    // case below overwrites it.
    args.atdStateChange = ATD_STATE_CHANGE_UNKNOWN;
    switch (event.eventType) {
    case LISTENER_EVENT_HEADSET_BUTTON:
        args.headsetButton = static_cast<HeadsetButton>(event.value);
        break;
    case LISTENER_EVENT_HEADSET_STATE:
        args.headsetStateChange = static_cast<HeadsetStateChange>(event.value);
        break;
    case LISTENER_EVENT_BASE_BUTTON:
        args.baseButton = static_cast<BaseButton>(event.value);
        // This kind carries a second value. The tables leave dialedKey 0, so for a dial-pad button
        // the caller has to fill in the key before firing.
        args.dialedKey = event.dialedKey;
        break;
    case LISTENER_EVENT_BASE_STATE:
        args.baseStateChange = static_cast<BaseStateChange>(event.value);
        break;
    case LISTENER_EVENT_ATD_STATE:
        args.atdStateChange = static_cast<ATDStateChange>(event.value);
        break;
    default:
        break;
    }
    // One place is kept for the terminator: a 300-character path is cut to 255 characters with the
    // terminator at index 255, and an empty path gives just the terminator.
    const size_t length = std::min<size_t>(devicePath.size(), LISTENER_PATH_LENGTH - 1);
    std::wmemcpy(args.devicePath, devicePath.data(), length);
    args.devicePath[length] = L'\0';
    return args;
}

void fireListenerEvent(DMEvent<IDeviceListenerCallback>& subject, const ListenerEvent& event,
                       const std::wstring& devicePath)
{
    using Callback = void (IDeviceListenerCallback::*)(const DeviceListenerEventArgs&);
    // A pointer to member, so that the record is built and fired in one place below, whichever
    // callback is picked.
    Callback callback = nullptr;
    switch (event.eventType) {
    case LISTENER_EVENT_HEADSET_BUTTON:
        callback = &IDeviceListenerCallback::onHeadsetButtonPressed;
        break;
    case LISTENER_EVENT_HEADSET_STATE:
        callback = &IDeviceListenerCallback::onHeadsetStateChanged;
        break;
    case LISTENER_EVENT_BASE_BUTTON:
        callback = &IDeviceListenerCallback::onBaseButtonPressed;
        break;
    case LISTENER_EVENT_BASE_STATE:
        callback = &IDeviceListenerCallback::onBaseStateChanged;
        break;
    case LISTENER_EVENT_ATD_STATE:
        callback = &IDeviceListenerCallback::onATDStateChanged;
        break;
    default:
        // An unknown kind has no callback, so no record is built and nobody is called.
        return;
    }
    // Lives in this stack frame and reaches the callback by reference: a subscriber that needs the
    // data after its callback returns must copy it.
    const DeviceListenerEventArgs args = makeListenerEventArgs(event, devicePath);
    subject.fire(callback, args);
}

ListenerEvent headsetButtonEvent(HeadsetButton button)
{
    return {LISTENER_EVENT_HEADSET_BUTTON, button};
}

ListenerEvent baseStateEvent(BaseStateChange change)
{
    return {LISTENER_EVENT_BASE_STATE, change};
}

ListenerEvent atdStateEvent(ATDStateChange change)
{
    return {LISTENER_EVENT_ATD_STATE, change};
}

// Looks at the mute flag alone: a record that has nothing to do with muting but has `muted` false
// would yield a mute-off event, so the caller must pick out the mute changes first.
ListenerEvent muteStateEvent(const DeviceEventArgs& args)
{
    return {LISTENER_EVENT_HEADSET_STATE, args.muted ? HS_STATE_MUTE_ON : HS_STATE_MUTE_OFF};
}

ListenerEvent audioStateEvent(const DeviceEventArgs& args)
{
    // Stays unknown for other audio states, and an event is returned all the same. Unlike the
    // optional results of the table lookups, there is no empty answer to test for.
    HeadsetStateChange change = HS_STATE_UNKNOWN;
    if (args.audioState == AUDIO_STATE_MONOON)
        change = HS_STATE_MONO_ON;
    else if (args.audioState == AUDIO_STATE_MONOOFF)
        change = HS_STATE_MONO_OFF;
    return {LISTENER_EVENT_HEADSET_STATE, change};
}

namespace {

// Linear search where the first match wins, so a second row with the same key would have no
// effect. Key is deduced from both the table and the argument and must come out the same, which is
// why callers cast to int32_t or uint32_t. The result is a copy: setting its dialedKey does not
// touch the table.
template <class Key, size_t N>
std::optional<ListenerEvent> lookUp(const std::array<std::pair<Key, ListenerEvent>, N>& table, Key key)
{
    for (const auto& [from, to] : table)
        if (from == key)
            return to;
    return std::nullopt;
}

ListenerEvent headsetState(HeadsetStateChange change)
{
    return {LISTENER_EVENT_HEADSET_STATE, change};
}

ListenerEvent baseButton(BaseButton button)
{
    return {LISTENER_EVENT_BASE_BUTTON, button};
}

// The row count is part of the type: a row too many does not compile, but a row too few leaves a
// zeroed one whose key 0 could match a real value, so change the count along with the rows.
// HEADSET_STATE_PROXIMITY is absent because headsetStateEvent sends it to the next table.
const std::array<std::pair<int32_t, ListenerEvent>, 11> kHeadsetStates = {{
    {HEADSET_STATE_IN_RANGE, headsetState(HS_STATE_IN_RANGE)},
    {HEADSET_STATE_OUT_OF_RANGE, headsetState(HS_STATE_OUT_OF_RANGE)},
    {HEADSET_STATE_DOCKED, headsetState(HS_STATE_DOCKED)},
    {HEADSET_STATE_UNDOCKED, headsetState(HS_STATE_UNDOCKED)},
    {HEADSET_STATE_IN_CONFERENCE, headsetState(HS_STATE_IN_CONFERENCE)},
    {HEADSET_STATE_DON, headsetState(HS_STATE_DON)},
    {HEADSET_STATE_DOFF, headsetState(HS_STATE_DOFF)},
    {HEADSET_STATE_DOCKED_CHARGING, headsetState(HS_STATE_DOCKED_CHARGING)},
    {HEADSET_STATE_PRODUCT_NAME, headsetState(HS_STATE_CHANGE_PRODUCT_NAME)},
    {HEADSET_STATE_BATTERY_INFO, headsetState(HS_STATE_BATTERY_LEVEL)},
    {HEADSET_STATE_SERIAL_NUMBER, headsetState(HS_STATE_SERIAL_NUMBER)},
}};

// By the record's proximity field, for HEADSET_STATE_PROXIMITY.
const std::array<std::pair<int32_t, ListenerEvent>, 5> kProximities = {{
    {0, headsetState(HS_STATE_PROXIMITY_UNKNOWN)},
    {1, headsetState(HS_STATE_NEAR)},
    {2, headsetState(HS_STATE_FAR)},
    {3, headsetState(HS_STATE_PROXIMITY_DISABLED)},
    {4, headsetState(HS_STATE_PROXIMITY_ENABLED)},
}};

// Base events fan out to three kinds: talk, subscribe and dial-pad events become base buttons,
// link changes become base states, and PSTN ringing and the desk phone headset become ATD states.
// The callback therefore follows from the eventType of the row found, not from the event having
// come from the base.
const std::array<std::pair<int32_t, ListenerEvent>, 27> kBaseEvents = {{
    {BASE_EVENT_TYPE_VOIP_TALK, baseButton(BASE_BUTTON_VOIP_TALK)},
    {BASE_EVENT_TYPE_PSTN_TALK, baseButton(BASE_BUTTON_PSTN_TALK)},
    {BASE_EVENT_TYPE_MOBILE_TALK, baseButton(BASE_BUTTON_MOBILE_TALK)},
    {BASE_EVENT_TYPE_VOIP_TALK_HELD, baseButton(BASE_BUTTON_VOIP_TALK_HELD)},
    {BASE_EVENT_TYPE_PSTN_TALK_HELD, baseButton(BASE_BUTTON_PSTN_TALK_HELD)},
    {BASE_EVENT_TYPE_MOBILE_TALK_HELD, baseButton(BASE_BUTTON_MOBILE_TALK_HELD)},
    {BASE_EVENT_TYPE_PSTN_LINK_UP, baseStateEvent(BASE_STATE_CHANGE_PSTN_LINK_ESTABLISHED)},
    {BASE_EVENT_TYPE_PSTN_LINK_DOWN, baseStateEvent(BASE_STATE_CHANGE_PSTN_LINK_DOWN)},
    {BASE_EVENT_TYPE_VOIP_LINK_UP, baseStateEvent(BASE_STATE_CHANGE_VOIP_LINK_ESTABLISHED)},
    {BASE_EVENT_TYPE_VOIP_LINK_DOWN, baseStateEvent(BASE_STATE_CHANGE_VOIP_LINK_DOWN)},
    {BASE_EVENT_TYPE_MOBILE_LINK_UP, baseStateEvent(BASE_STATE_CHANGE_MOBILE_LINK_ESTABLISHED)},
    {BASE_EVENT_TYPE_MOBILE_LINK_DOWN, baseStateEvent(BASE_STATE_CHANGE_MOBILE_LINK_DOWN)},
    {BASE_EVENT_TYPE_PSTN_RING_ON, atdStateEvent(ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_ON)},
    {BASE_EVENT_TYPE_PSTN_RING_OFF, atdStateEvent(ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_OFF)},
    {BASE_EVENT_TYPE_INTERFACE_HOLD_STATE, baseStateEvent(BASE_STATE_CHANGE_INTERFACE_STATE_CHANGED)},
    {BASE_EVENT_TYPE_PSTN_TALK_AND_VOIP_TALK_HELD, baseButton(BASE_BUTTON_PSTN_TALK_AND_VOIP_TALK_HELD)},
    {BASE_EVENT_TYPE_PSTN_TALK_AND_MOBILE_TALK_HELD, baseButton(BASE_BUTTON_PSTN_TALK_AND_MOBILE_TALK_HELD)},
    {BASE_EVENT_TYPE_VOIP_TALK_AND_MOBILE_TALK_HELD, baseButton(BASE_BUTTON_VOID_TALK_AND_MOBILE_TALK_HELD)},
    {BASE_EVENT_TYPE_PSTN_TALK_AND_SUBSCRIBE_HELD, baseButton(BASE_BUTTON_PSTN_TALK_AND_SUBSCRIBE_HELD)},
    {BASE_EVENT_TYPE_SUBSCRIBE, baseButton(BASE_BUTTON_SUBSCRIBE)},
    {BASE_EVENT_TYPE_SUBSCRIBE_HELD, baseButton(BASE_BUTTON_SUBSCRIBE_HELD)},
    {BASE_EVENT_TYPE_DIAL_PAD, baseButton(BASE_BUTTON_DIAL_PAD)},
    {BASE_EVENT_TYPE_AUDIO_LOCATION, baseStateEvent(BASE_STATE_CHANGE_AUDIO_LOCATION_CHANGED)},
    {BASE_EVENT_TYPE_SERIAL_NUMBER, baseStateEvent(BASE_STATE_CHANGE_SERIAL_NUMBER)},
    {BASE_EVENT_TYPE_DESKPHONE_HEADSET, atdStateEvent(ATD_STATE_CHANGE_DESKPHONE_HEADSET)},
    {BASE_EVENT_TYPE_MOBILE_CONNECTED, baseStateEvent(BASE_STATE_CHANGE_MOBILE_CONNECTED)},
    {BASE_EVENT_TYPE_MOBILE_DISCONNECTED, baseStateEvent(BASE_STATE_CHANGE_MOBILE_DISCONNECTED)},
}};

// Read as an unsigned number: negative states are outside the table too.
const std::array<std::pair<uint32_t, ListenerEvent>, 5> kMobileCallStates = {{
    {MOBILE_CALL_STATE_IDLE, atdStateEvent(ATD_STATE_CHANGE_MOBILE_CALL_ENDED)},
    {MOBILE_CALL_STATE_INCOMING, atdStateEvent(ATD_STATE_CHANGE_MOBILE_INCOMING)},
    {MOBILE_CALL_STATE_OUTGOING, atdStateEvent(ATD_STATE_CHANGE_MOBILE_ON_CALL)},
    {MOBILE_CALL_STATE_ONCALL, atdStateEvent(ATD_STATE_CHANGE_MOBILE_ON_CALL)},
    {MOBILE_CALL_STATE_CALLER_ID, atdStateEvent(ATD_STATE_CHANGE_MOBILE_CALLER_ID)},
}};

} // namespace

std::optional<ListenerEvent> headsetStateEvent(const HeadsetStateEventArgs& args)
{
    // This state says just that proximity was reported; the detail sits in its own field. A
    // proximity of 2 gives HS_STATE_FAR, while 7 gives no event and the general table is not
    // tried.
    if (args.headsetState == HEADSET_STATE_PROXIMITY)
        return lookUp(kProximities, args.proximity);
    return lookUp(kHeadsetStates, static_cast<int32_t>(args.headsetState));
}

std::optional<ListenerEvent> baseEvent(BaseEventType type)
{
    return lookUp(kBaseEvents, static_cast<int32_t>(type));
}

ListenerEvent mobilePresenceEvent(MobileCallState state)
{
    // The cast turns -1 into 4294967295, which no row has, so the fallback event is returned.
    // OUTGOING and ONCALL both map to ATD_STATE_CHANGE_MOBILE_ON_CALL, so a listener cannot tell a
    // call being placed from one in progress.
    return lookUp(kMobileCallStates, static_cast<uint32_t>(state)).value_or(atdStateEvent(ATD_STATE_CHANGE_UNKNOWN));
}
