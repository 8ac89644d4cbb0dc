/*
 * Works in both directions between a call manager and a Tolva base. Outgoing operations mostly go
 * through passOn, which looks up the interface an operation needs at run time and answers with a
 * fixed code when the host command lacks it. Incoming events arrive on the callback methods, are
 * turned into ListenerEvent values and leave through m_callbacks together with the device path.
 * The constructor fills in the command and the path before it subscribes, and the destructor ends
 * the subscription.
 */
#include "DeviceManager/MerrinDevice/MerrinDeviceListener.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/ListenerEvents.h"
#include "DeviceManager/MerrinDevice/MerrinCommand.h"
#include "Foundation/LogWriter.h"

#include <iterator>
#include <optional>

namespace {

constexpr int kDevicePathLength = 1024;

// Base event types 11 to 17 to base states; 15 is never produced.
constexpr BaseStateChange kBaseStates[] = {
    static_cast<BaseStateChange>(1), static_cast<BaseStateChange>(3), static_cast<BaseStateChange>(2),
    static_cast<BaseStateChange>(4), static_cast<BaseStateChange>(0), static_cast<BaseStateChange>(6),
    static_cast<BaseStateChange>(7)};
constexpr int32_t kFirstStateType = TOLVA_BASE_EVENT_PSTN_LINK_UP;
constexpr int32_t kLastButtonType = 8;
constexpr auto kAudioMixerState = static_cast<BaseStateChange>(5);
constexpr auto kPSTNRingOn = static_cast<ATDStateChange>(4);
constexpr auto kPSTNRingOff = static_cast<ATDStateChange>(5);

// Headset states 1 to 5 map to the changes 8 to 12.
constexpr int32_t kHeadsetStateShift = 7;

std::optional<ListenerEvent> listenerEventOf(TolvaBaseEventType type)
{
    // Button types double as the event's value: base button 3 goes out as
    // LISTENER_EVENT_BASE_BUTTON with value 3.
    if (type >= 1 && type <= kLastButtonType)
        return ListenerEvent{LISTENER_EVENT_BASE_BUTTON, type};
    switch (type) {
    case TOLVA_BASE_EVENT_PSTN_RING_ON:
        return atdStateEvent(kPSTNRingOn);
    case TOLVA_BASE_EVENT_PSTN_RING_OFF:
        return atdStateEvent(kPSTNRingOff);
    case TOLVA_BASE_EVENT_PSTN_LINK_UP:
    case TOLVA_BASE_EVENT_VOIP_LINK_UP:
    case TOLVA_BASE_EVENT_PSTN_LINK_DOWN:
    case TOLVA_BASE_EVENT_VOIP_LINK_DOWN:
    case TOLVA_BASE_EVENT_WIDE_BAND_ON:
    case TOLVA_BASE_EVENT_WIDE_BAND_OFF:
        // The case labels keep the index inside the seven entries: type 12 gives index 1 and base
        // state 3, type 17 gives index 6 and base state 7. A new case label needs a table entry at
        // its offset from 11.
        return baseStateEvent(kBaseStates[type - kFirstStateType]);
    default:
        return std::nullopt;
    }
}

} // namespace

TolvaDeviceListener::TolvaDeviceListener(IDevice* device)
    : m_device(device), m_query(static_cast<IDeviceListener*>(this))
{
    FUNCLOG;
    m_device->getHostCommand(&m_hostCommand);
    m_device->getDeviceEvents(&m_deviceEvents);
    // Zero-filled, so the path is an empty string if getDevicePath writes nothing.
    wchar_t path[kDevicePathLength] = {};
    m_device->getDevicePath(path, kDevicePathLength);
    m_devicePath = path;
    funclog scope("void Register(IDeviceEvents *, TolvaDeviceListener *)");
    // Must stay last: events come in on another thread and may arrive as soon as this call
    // registers, and the handlers read m_devicePath.
    subscribe(true);
}

TolvaDeviceListener::~TolvaDeviceListener()
{
    funclog scope("void Unregister(IDeviceEvents *, TolvaDeviceListener *)");
    subscribe(false);
}

// Registers or unregisters in one place, so that both directions cover the same set of interfaces.
// Without an events handler it does nothing, and the listener can still pass operations to the
// host command.
void TolvaDeviceListener::subscribe(bool on)
{
    if (!m_deviceEvents)
        return;
    if (on)
        m_deviceEvents->regCbDeviceEvents(this);
    else
        m_deviceEvents->unregCbDeviceEvents(this);
    // The extended and the Tolva events are optional interfaces of the same events object; a
    // handler without them is still used for the basic events.
    if (auto* ext = dynamic_cast<IDeviceEventsExt*>(m_deviceEvents))
        on ? ext->regCbDeviceEventsExt(this) : ext->unregCbDeviceEventsExt(this);
    if (auto* tolva = dynamic_cast<ITolvaEvents*>(m_deviceEvents))
        on ? tolva->regCbTolvaEvents(this) : tolva->unregCbTolvaEvents(this);
}

// Ends the object's life, so it must have been created with new, and neither it nor the pointer
// from getQuery may be used afterwards.
void TolvaDeviceListener::Release()
{
    FUNCLOG;
    delete this;
}

IDeviceListenerQuery* TolvaDeviceListener::getQuery()
{
    FUNCLOG;
    return &m_query;
}

// Runs `call` before it returns, which is why the lambdas below may capture their arguments by
// reference.
template <class I, class Call>
DMResult TolvaDeviceListener::passOn(DMResult otherwise, Call call) const
{
    return DM_xcptnet([&] {
        // The cast of a null m_hostCommand is null too, so a missing command and a missing
        // interface both end in `otherwise`.
        I* face = commandAs<I>();
        return face ? call(*face) : otherwise;
    });
}

DMResult TolvaDeviceListener::ring(bool on)
{
    FUNCLOG;
    return m_hostCommand ? m_hostCommand->setRing(on) : DM_RESULT_FAIL;
}

DMResult TolvaDeviceListener::getAudioState(AudioState& state) const
{
    FUNCLOG;
    // Set first, so the caller has a defined value even when the command can't be asked.
    state = AUDIO_STATE_UNKNOWN;
    return passOn<IHostCommand>(DM_RESULT_FAIL, [&](IHostCommand& c) { return c.getAudioState(state); });
}

DMResult TolvaDeviceListener::setAudioState(AudioState state)
{
    FUNCLOG;
    return passOn<IHostCommand>(DM_RESULT_FAIL, [&](IHostCommand& c) { return c.setAudioState(state); });
}

// Leaves `muted` untouched when there is no host command.
DMResult TolvaDeviceListener::getMute(bool& muted) const
{
    FUNCLOG;
    if (!m_hostCommand)
        return DM_RESULT_FAIL;
    m_hostCommand->getMute(muted);
    return DM_RESULT_SUCCESS;
}

// Muting needs the IMOCCommand interface, while getMute reads through the plain host command, so a
// device may report its mute state and still answer that setting it is not supported.
DMResult TolvaDeviceListener::setMute(bool mute)
{
    FUNCLOG;
    return passOn<IMOCCommand>(DM_RESULT_NOT_SUPPORTED, [&](IMOCCommand& c) { return c.SetHeadsetMute(mute); });
}

DMResult TolvaDeviceListener::getTiltora(bool& on) const
{
    FUNCLOG;
    return passOn<IDeviceSettings>(DM_RESULT_NOT_SUPPORTED,
                                   [&](IDeviceSettings& c) { return c.getTiltoraEnabled(on); });
}

DMResult TolvaDeviceListener::setTiltora(bool on)
{
    FUNCLOG;
    return passOn<IDeviceSettings>(DM_RESULT_NOT_SUPPORTED,
                                   [&](IDeviceSettings& c) { return c.setTiltoraEnabled(on); });
}

DMResult TolvaDeviceListener::getAudioMixerState(int32_t& value) const
{
    FUNCLOG;
    return passOn<ITolvaCommand>(DM_RESULT_NOT_SUPPORTED, [&](ITolvaCommand& c) {
        // getCallMuteState returns the value itself and no result code, so success is reported
        // once the interface is found.
        value = c.getCallMuteState();
        return DM_RESULT_SUCCESS;
    });
}

DMResult TolvaDeviceListener::setAudioMixerState(int32_t value)
{
    FUNCLOG;
    return passOn<ITolvaCommand>(DM_RESULT_FAIL, [&](ITolvaCommand& c) { return c.setCallMuteState(value); });
}

DMResult TolvaDeviceListener::getDefaultLine(LineType& line) const
{
    FUNCLOG;
    return passOn<IDeviceSettings>(DM_RESULT_FAIL, [&](IDeviceSettings& c) { return c.getPhoneLine(line); });
}

DMResult TolvaDeviceListener::setDefaultLine(LineType line)
{
    FUNCLOG;
    return passOn<IDeviceSettings>(DM_RESULT_NOT_SUPPORTED, [&](IDeviceSettings& c) {
        return line == 3 ? DM_RESULT_ILLEGAL_ARGUMENT : c.setPhoneLine(line);
    });
}

DMResult TolvaDeviceListener::inCall(bool on)
{
    FUNCLOG;
    return passOn<IVOIPCall>(DM_RESULT_NOT_SUPPORTED, [&](IVOIPCall& c) { return c.setVOIPCallActive(on); });
}

DMResult TolvaDeviceListener::setActiveLink(LineType line, bool on)
{
    FUNCLOG;
    return passOn<IHostCommandExt>(DM_RESULT_FAIL, [&](IHostCommandExt& c) { return c.setActiveLink(line, on); });
}

DMResult TolvaDeviceListener::isLineActive(LineType line, bool& active) const
{
    FUNCLOG;
    return passOn<IHostCommandExt>(DM_RESULT_FAIL,
                                   [&](IHostCommandExt& c) { return c.isLineActive(line, active); });
}

DMResult TolvaDeviceListener::hold(LineType line, bool on)
{
    FUNCLOG;
    return passOn<IHostCommandExt>(DM_RESULT_FAIL, [&](IHostCommandExt& c) { return c.hold(line, on); });
}

DMResult TolvaDeviceListener::getHoldState(LineType line, bool& held)
{
    FUNCLOG;
    return passOn<IHostCommandExt>(DM_RESULT_FAIL, [&](IHostCommandExt& c) { return c.getHoldState(line, held); });
}

DMResult TolvaDeviceListener::getAudioLinkState(AudioLinkState& state) const
{
    FUNCLOG;
    // The output gets a defined value although the operation is not supported.
    state = static_cast<AudioLinkState>(0);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult TolvaDeviceListener::getAudioLocation(AudioLocation& location) const
{
    FUNCLOG;
    location = static_cast<AudioLocation>(0);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult TolvaDeviceListener::registerCallback(IDeviceListenerCallback* callback)
{
    FUNCLOG;
    return m_callbacks.subscribe(callback);
}

DMResult TolvaDeviceListener::unregisterCallback(IDeviceListenerCallback* callback)
{
    FUNCLOG;
    return m_callbacks.cancel_subscription(callback);
}

DMResult TolvaDeviceListener::getDialedKey(int32_t& key)
{
    FUNCLOG;
    key = 0;
    return DM_RESULT_NOT_SUPPORTED;
}

// ---------------------------------------------------------------------------
// Incoming events

void TolvaDeviceListener::onTalkButtonPressed(const DeviceEventArgs&)
{
    // Only logged: the decoder also sends onButtonPressed for a talk press, and that produces the
    // listener event. The flash and smart handlers below are empty on the same ground.
    FUNCLOG;
}

void TolvaDeviceListener::onButtonPressed(const DeviceEventArgs& args)
{
    FUNCLOG;
    fireListenerEvent(m_callbacks, headsetButtonEvent(args.button), m_devicePath);
}

// The decoder follows this callback with onButtonPressed, so one mute change reaches the
// listener's subscribers as a mute state event and then as a button event.
void TolvaDeviceListener::onMuteStateChanged(const DeviceEventArgs& args)
{
    FUNCLOG;
    fireListenerEvent(m_callbacks, muteStateEvent(args), m_devicePath);
}

void TolvaDeviceListener::onAudioStateChanged(const DeviceEventArgs& args)
{
    FUNCLOG;
    fireListenerEvent(m_callbacks, audioStateEvent(args), m_devicePath);
}

void TolvaDeviceListener::onFlashButtonPressed(const DeviceEventArgs&)
{
    FUNCLOG;
}

void TolvaDeviceListener::onSmartButtonPressed(const DeviceEventArgs&)
{
    FUNCLOG;
}

// Says only that the level changed; the level in the arguments is not passed on.
void TolvaDeviceListener::onBatteryLevelChanged(const BatteryLevelEventArgs&)
{
    FUNCLOG;
    fireListenerEvent(m_callbacks, ListenerEvent{LISTENER_EVENT_HEADSET_STATE, HS_STATE_BATTERY_LEVEL},
                      m_devicePath);
}

void TolvaDeviceListener::onHeadsetStateChanged(const HeadsetStateEventArgs& args)
{
    FUNCLOG;
    int32_t state = args.headsetState;
    // In range, state 1, becomes change 8 and in conference, state 5, becomes 12. A state outside
    // 1 to 5 is still sent, as change 0.
    int32_t change = state >= HEADSET_STATE_IN_RANGE && state <= HEADSET_STATE_IN_CONFERENCE
                         ? state + kHeadsetStateShift
                         : 0;
    fireListenerEvent(m_callbacks, ListenerEvent{LISTENER_EVENT_HEADSET_STATE, change}, m_devicePath);
}

void TolvaDeviceListener::onBaseButtonPressed(const TolvaBaseEventArgs& args)
{
    FUNCLOG;
    // Types for which listenerEventOf has no counterpart are dropped here without an event.
    if (auto event = listenerEventOf(args.get_TolvaBaseEvent()))
        fireListenerEvent(m_callbacks, *event, m_devicePath);
}

// Carries no value; a subscriber can read the new one with getAudioMixerState.
void TolvaDeviceListener::onCallMuteChanged(const CallMuteEventArgs&)
{
    FUNCLOG;
    fireListenerEvent(m_callbacks, baseStateEvent(kAudioMixerState), m_devicePath);
}

void TolvaDeviceListener::onDeviceConfigReceived(const DeviceConfigEventArgs&)
{
    FUNCLOG;
}

void TolvaDeviceListener::onDeviceVersionReceived(const DeviceVersionEventArgs&)
{
    FUNCLOG;
}
