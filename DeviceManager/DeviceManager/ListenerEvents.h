// The listener events of the device listeners: building a record for one
// event and firing it to the matching callback, and the translation tables
// from decoded device events that both listeners share.
#pragma once

#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "Foundation/DMEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

// One listener event: its kind (LISTENER_EVENT_*), the value of the field
// that kind carries, and the dialled key of a dial-pad base button.
struct ListenerEvent {
    uint32_t eventType;
    int32_t value;
    uint32_t dialedKey = 0;

    bool operator==(const ListenerEvent&) const = default;
};

// A fresh record: the kind's field set, the other value fields 0,
// atdStateChange -1 unless the event is an ATD state, the path cut to 255
// characters and terminated.
DeviceListenerEventArgs makeListenerEventArgs(const ListenerEvent& event, const std::wstring& devicePath);

// Fires the record to the callback of its kind, on the calling thread;
// a subscriber's exception ends the delivery quietly.
void fireListenerEvent(DMEvent<IDeviceListenerCallback>& subject, const ListenerEvent& event,
                       const std::wstring& devicePath);

ListenerEvent headsetButtonEvent(HeadsetButton button);
ListenerEvent baseStateEvent(BaseStateChange change);
ListenerEvent atdStateEvent(ATDStateChange change);
// 5 muted, 6 unmuted.
ListenerEvent muteStateEvent(const DeviceEventArgs& args);
// 1 for mono on, 2 for mono off, 0 for any other audio state.
ListenerEvent audioStateEvent(const DeviceEventArgs& args);

// The device listener base's tables; nothing for a value outside them.
std::optional<ListenerEvent> headsetStateEvent(const HeadsetStateEventArgs& args);
std::optional<ListenerEvent> baseEvent(BaseEventType type);
// Always an ATD state event; -1 for a state outside the table.
ListenerEvent mobilePresenceEvent(MobileCallState state);

namespace listener_detail {

template <class Events, class Callback>
void changeSubscription(IDeviceEvents* events, Callback* callback, DMResult (Events::*subscribe)(Callback*),
                        DMResult (Events::*cancel)(Callback*), bool on)
{
    if (auto* face = dynamic_cast<Events*>(events))
        (face->*(on ? subscribe : cancel))(callback);
}

} // namespace listener_detail

// Subscribes (`on`) or cancels the listener's callback faces with every
// subscription face the events object offers, in the order device events,
// extended events, base events, mobile presence, HID pipe (when the
// listener takes pipe events). The results are not looked at.
template <class Listener>
void changeDeviceEventSubscriptions(IDeviceEvents* events, Listener* listener, bool on)
{
    using namespace listener_detail;
    if (!events)
        return;
    changeSubscription<IDeviceEvents, IDeviceEventsCallback>(events, listener, &IDeviceEvents::regCbDeviceEvents,
                                                             &IDeviceEvents::unregCbDeviceEvents, on);
    changeSubscription<IDeviceEventsExt, IDeviceEventsExtCallback>(
        events, listener, &IDeviceEventsExt::regCbDeviceEventsExt, &IDeviceEventsExt::unregCbDeviceEventsExt, on);
    changeSubscription<IBaseEvents, IBaseEventsCallback>(events, listener, &IBaseEvents::regCbBaseEvents,
                                                         &IBaseEvents::unregCbBaseEvents, on);
    changeSubscription<IMobilePresenceEvents, IMobilePresenceEventsCallback>(
        events, listener, &IMobilePresenceEvents::regCbMobilePresenceEvents,
        &IMobilePresenceEvents::unregCbMobilePresenceEvents, on);
    if constexpr (std::is_base_of_v<IHIDPipeEventsCallback, Listener>)
        changeSubscription<IHIDPipeEvents, IHIDPipeEventsCallback>(
            events, listener, &IHIDPipeEvents::regCbHIDPipeEvents, &IHIDPipeEvents::unregCbHIDPipeEvents, on);
}
