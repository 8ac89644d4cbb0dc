/*
 * Connects a host application to a device with a display. Host calls go to the device's host
 * command, display settings go to m_encoder, and device callbacks reach subscribers through fire.
 * A call started on the device takes two steps: a pipe report leaves a number in
 * m_pendingMakeCallNumber, and the next talk press turns it into a make-call event. Dial pad keys
 * pass through DialKeyHandler, where the listener is registered under m_devicePath from
 * construction to destruction, and come back through DialedKeyArrival.
 */
#include "DeviceManager/DeviceManager/BaseDisplayDeviceListener.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/DialKeyHandler.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "Hidal/HidParser.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr USAGE kVendorPage = 0xFFA0;
constexpr USAGE kPipeUsage = 0x30;
constexpr USAGE kMuteUsage = 0xB5;
constexpr uint32_t kPipeReportEvent = 1;

// A make-call message: the payload length at bytes 5-6, the softphone at
// byte 9, then the number as UTF-16 little-endian code units.
constexpr size_t kPayloadLengthAt = 5;
// The payload starts with the softphone byte, so the text begins one byte later, at 10, and the
// payload length counts both.
constexpr size_t kPayloadAt = 9;
constexpr size_t kMakeCallTextAt = 10;

// The pipe report id: that of the input report carrying 0xFFA0:0x30, 0 when none.
uint8_t pipeReportId(IDeviceAttributes* attributes)
{
    IDeviceUsage* usage = attributes->GetDeviceUsage(Input);
    if (!usage)
        return 0;
    uint8_t id = 0;
    // Resetting id on failure keeps the answer at 0 whatever GetReportID may have written. The
    // usage object is released on both outcomes.
    if (usage->GetReportID(kVendorPage, kPipeUsage, id) != DM_RESULT_SUCCESS)
        id = 0;
    usage->Release();
    return id;
}

// Collects what the encoder needs, any part of which may be missing: without IDeviceSettings the
// pointer is null, without attributes the length and report id stay 0, and without caps the length
// alone stays 0. The encoder is built in all these cases.
HidPipeDataEncode encoderFor(const DeviceDecorator& handle)
{
    IHostCommand* hostCommand = handle.getHostCommand();
    auto* settings = hostCommand ? dynamic_cast<IDeviceSettings*>(hostCommand) : nullptr;
    IDeviceAttributes* attributes = handle.getDeviceAttributes();
    int32_t reportLength = 0;
    uint8_t reportId = 0;
    if (attributes) {
        if (const DeviceCaps* caps = attributes->GetDeviceCaps())
            reportLength = caps->OutputReportByteLength;
        reportId = pipeReportId(attributes);
    }
    return HidPipeDataEncode(settings, reportLength, reportId);
}

// Types not listed here fire nothing, and each type has one row, so a base event leads to at most
// one listener event. The array size must match the rows: a larger one would add a zeroed row that
// could match type 0.
const std::array<std::pair<int32_t, ListenerEvent>, 5> kDisplayBaseEvents = {{
    {BASE_EVENT_TYPE_PSTN_LINK_UP, baseStateEvent(BASE_STATE_CHANGE_PSTN_LINK_ESTABLISHED)},
    {BASE_EVENT_TYPE_PSTN_LINK_DOWN, baseStateEvent(BASE_STATE_CHANGE_PSTN_LINK_DOWN)},
    {BASE_EVENT_TYPE_PSTN_RING_ON, atdStateEvent(ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_ON)},
    {BASE_EVENT_TYPE_PSTN_RING_OFF, atdStateEvent(ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_OFF)},
    {BASE_EVENT_TYPE_SERIAL_NUMBER, baseStateEvent(BASE_STATE_CHANGE_SERIAL_NUMBER)},
}};

// The make-call number of a pipe report, bounded by the bytes received: a
// length field that reaches past them is cut there, and an odd trailing
// byte is dropped.
std::u16string makeCallNumber(const HIDPipeEventArgs& args)
{
    // The cap keeps every index below inside the report buffer. The test for 10 bytes also covers
    // the two length bytes, which are read only after it.
    const size_t received = std::min<size_t>(args.dataLength, EVENT_REPORT_BYTES);
    if (received < kMakeCallTextAt)
        return {};
    // The length is little-endian and signed: bytes 07 00 give 7, while 0x8000 and above become
    // negative and count as no number.
    const auto length =
        static_cast<int16_t>(args.pipeData[kPayloadLengthAt] | (args.pipeData[kPayloadLengthAt + 1] << 8));
    if (length <= 0)
        return {};
    // With length 7 the payload ends at 16 and yields three units, at 10, 12 and 14. If only 14
    // bytes arrived, the end is 14 and two units remain. With length 6 the end is 15, and the
    // single byte at 14 is dropped.
    const size_t end = std::min(kPayloadAt + static_cast<size_t>(length), received);
    std::u16string number;
    for (size_t at = kMakeCallTextAt; at + 2 <= end; at += 2)
        number.push_back(static_cast<char16_t>(args.pipeData[at] | (args.pipeData[at + 1] << 8)));
    return number;
}

} // namespace

// The cast to an unsigned integer lets values outside the enumerators reach the default branch.
// Outgoing and connected calls share one result, so moving from one to the other reports the same
// state again.
ATDStateChange toATDStateChange(MobileCallState state)
{
    switch (static_cast<uint32_t>(state)) {
    case MOBILE_CALL_STATE_IDLE:
        return ATD_STATE_CHANGE_MOBILE_CALL_ENDED;
    case MOBILE_CALL_STATE_INCOMING:
        return ATD_STATE_CHANGE_MOBILE_INCOMING;
    case MOBILE_CALL_STATE_OUTGOING:
    case MOBILE_CALL_STATE_ONCALL:
        return ATD_STATE_CHANGE_MOBILE_ON_CALL;
    default:
        return ATD_STATE_CHANGE_UNKNOWN;
    }
}

// The two ring cases must agree with their rows in kDisplayBaseEvents. The other types of that
// table give ATD_STATE_CHANGE_UNKNOWN here.
ATDStateChange toATDStateChange(BaseEventType type)
{
    if (type == BASE_EVENT_TYPE_PSTN_RING_ON)
        return ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_ON;
    if (type == BASE_EVENT_TYPE_PSTN_RING_OFF)
        return ATD_STATE_CHANGE_PSTN_INCOMING_CALL_RING_OFF;
    return ATD_STATE_CHANGE_UNKNOWN;
}

// m_encoder is computed from m_handle, so m_handle must be initialised first; that order comes
// from the member declarations, not from this list.
BaseDisplayDeviceListener::BaseDisplayDeviceListener(IDevice* device)
    : m_handle(device), m_encoder(encoderFor(m_handle)), m_query(this)
{
    // Without attributes the listener keeps no host command and no events, so
    // it answers as a device without them.
    if (m_handle.getDeviceAttributes()) {
        m_deviceEvents = m_handle.getDeviceEvents();
        m_hostCommand = m_handle.getHostCommand();
        changeDeviceEventSubscriptions(m_deviceEvents, this, true);
    }
    // The shortened path is the key under which DialKeyHandler knows this listener. UnRegister and
    // DialedKeyArrival are given the same m_devicePath, so it must not change while the listener
    // is registered.
    m_devicePath = m_handle.getDevicePath().substr(0, kMaxPathLength);
    DialKeyHandler::Register(m_devicePath, this);
}

// Ends both registrations made by the constructor; one left behind would still refer to a
// destroyed listener.
BaseDisplayDeviceListener::~BaseDisplayDeviceListener()
{
    changeDeviceEventSubscriptions(m_deviceEvents, this, false);
    DialKeyHandler::UnRegister(m_devicePath, this);
}

void BaseDisplayDeviceListener::Release()
{
    delete this;
}

IDeviceListenerQuery* BaseDisplayDeviceListener::getQuery()
{
    return &m_query;
}

DMResult BaseDisplayDeviceListener::registerCallback(IDeviceListenerCallback* callback)
{
    return DM_xcptnet([&] { return m_subscribers.subscribe(callback); });
}

DMResult BaseDisplayDeviceListener::unregisterCallback(IDeviceListenerCallback* callback)
{
    return DM_xcptnet([&] { return m_subscribers.cancel_subscription(callback); });
}

// Without a host command these answer DM_RESULT_NOT_SUPPORTED, like the
// listener base.
DMResult BaseDisplayDeviceListener::ring(bool on)
{
    return m_hostCommand ? m_hostCommand->setRing(on) : DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::getAudioState(AudioState& state) const
{
    state = AUDIO_STATE_UNKNOWN;
    return m_hostCommand ? m_hostCommand->getAudioState(state) : DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::setAudioState(AudioState state)
{
    return m_hostCommand ? m_hostCommand->setAudioState(state) : DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::getMute(bool& muted) const
{
    muted = false;
    return m_hostCommand ? m_hostCommand->getMute(muted) : DM_RESULT_NOT_SUPPORTED;
}

// Each call goes straight to the host command, with no look at the current value and no delay.
// Missing attributes give DM_RESULT_FAIL, a missing interface or usage DM_RESULT_NOT_SUPPORTED;
// the usage in either kind of report is enough.
DMResult BaseDisplayDeviceListener::setMute(bool mute)
{
    return DM_xcptnet([&] {
        IDeviceAttributes* attributes = m_handle.getDeviceAttributes();
        if (!attributes)
            return DM_RESULT_FAIL;
        auto* ext = hostCommandAs<IHostCommandExt>();
        if (!ext)
            return DM_RESULT_NOT_SUPPORTED;
        if (!attributes->HasBtnUsage(kMuteUsage, Feature) && !attributes->HasBtnUsage(kMuteUsage, Output))
            return DM_RESULT_NOT_SUPPORTED;
        return ext->setHeadsetMute(mute);
    });
}

// This operation and those down to getAudioLocation are refused. Some still set their output to a
// fixed value, but this one and getAudioMixerState leave the caller's variable untouched.
DMResult BaseDisplayDeviceListener::getTiltora(bool&) const
{
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::setTiltora(bool)
{
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::getAudioMixerState(int32_t&) const
{
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::setAudioMixerState(int32_t)
{
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::getDefaultLine(LineType& line) const
{
    line = LINE_TYPE_VOIP;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::setDefaultLine(LineType)
{
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::getAudioLinkState(AudioLinkState& state) const
{
    state = AUDIO_LINK_STATE_IDLE;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::getAudioLocation(AudioLocation& location) const
{
    location = AUDIO_LOCATION_HEADSET;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDisplayDeviceListener::inCall(bool on)
{
    return DM_xcptnet([&] {
        if (auto* voip = hostCommandAs<IVOIPCall>()) {
            // The lock covers both the device call and the flag, so with two callers at once
            // m_inCall matches the value sent last. Without IVOIPCall nothing is sent or recorded,
            // and the answer is success either way.
            std::lock_guard<std::mutex> lock(m_inCallLock);
            voip->setVOIPCallActive(on);
            m_inCall = on;
        }
        return DM_RESULT_SUCCESS;
    });
}

namespace {

// Looks the interface up through the handle on each call, not through m_hostCommand, and runs body
// on it. If it is absent the answer is missing: the two commands below pass
// DM_RESULT_NOT_SUPPORTED, the two queries DM_RESULT_FAIL, and the queries' outputs are then not
// written.
template <class Body>
DMResult withHostCommandExt(const DeviceDecorator& handle, DMResult missing, Body body)
{
    return DM_xcptnet([&] {
        IHostCommand* hostCommand = handle.getHostCommand();
        auto* ext = hostCommand ? dynamic_cast<IHostCommandExt*>(hostCommand) : nullptr;
        return ext ? body(*ext) : missing;
    });
}

} // namespace

DMResult BaseDisplayDeviceListener::setActiveLink(LineType line, bool on)
{
    return withHostCommandExt(m_handle, DM_RESULT_NOT_SUPPORTED,
                              [&](IHostCommandExt& ext) { return ext.setActiveLink(line, on); });
}

DMResult BaseDisplayDeviceListener::hold(LineType line, bool on)
{
    return withHostCommandExt(m_handle, DM_RESULT_NOT_SUPPORTED,
                              [&](IHostCommandExt& ext) { return ext.hold(line, on); });
}

DMResult BaseDisplayDeviceListener::isLineActive(LineType line, bool& active) const
{
    return withHostCommandExt(m_handle, DM_RESULT_FAIL,
                              [&](IHostCommandExt& ext) { return ext.isLineActive(line, active); });
}

DMResult BaseDisplayDeviceListener::getHoldState(LineType line, bool& held)
{
    return withHostCommandExt(m_handle, DM_RESULT_FAIL,
                              [&](IHostCommandExt& ext) { return ext.getHoldState(line, held); });
}

// This and the setters after it go through m_encoder, whose report length and id were fixed at
// construction, so they do not look at m_hostCommand.
DMResult BaseDisplayDeviceListener::setLocale(unsigned int locale)
{
    return m_encoder.SetLocale(static_cast<int>(locale));
}

DMResult BaseDisplayDeviceListener::setPresence(DDSoftphoneID softphone, DDPresence presence)
{
    return m_encoder.SetPresence(softphone, presence);
}

DMResult BaseDisplayDeviceListener::setDefaultSoftphone(DDSoftphoneID softphone)
{
    return m_encoder.SetDefaultSoftphone(softphone);
}

DMResult BaseDisplayDeviceListener::setDateTime(const DM_DateTime& time)
{
    return m_encoder.SetDateTime(time);
}

DMResult BaseDisplayDeviceListener::setDateTimeFormat(unsigned int locale)
{
    return m_encoder.SetDateTimeFormat(locale);
}

DMResult BaseDisplayDeviceListener::setSoftphoneName(DDSoftphoneID softphone, const wchar_t* name)
{
    // A null name becomes an empty string, because constructing a std::wstring from a null pointer
    // is undefined behaviour.
    return m_encoder.SetSoftphoneName(softphone, name ? std::wstring(name) : std::wstring());
}

DMResult BaseDisplayDeviceListener::setMultiCallState(int count, IDisplayDeviceCall** calls)
{
    return m_encoder.SetMultiCallState(count, calls);
}

// The value changes as soon as a make-call message arrives, whereas getMakeCallName changes only
// at the talk press that follows.
DDSoftphoneID BaseDisplayDeviceListener::getSoftphoneID()
{
    return m_softphone;
}

// The pointer leads into m_makeCallName, so it holds only until the next make call replaces the
// text or the listener is destroyed. Copy the text to keep it longer.
const wchar_t* BaseDisplayDeviceListener::getMakeCallName()
{
    return m_makeCallName.c_str();
}

void BaseDisplayDeviceListener::fire(const ListenerEvent& event)
{
    fireListenerEvent(m_subscribers, event, m_devicePath);
}

void BaseDisplayDeviceListener::onTalkButtonPressed(const DeviceEventArgs&) {}
void BaseDisplayDeviceListener::onFlashButtonPressed(const DeviceEventArgs&) {}
void BaseDisplayDeviceListener::onSmartButtonPressed(const DeviceEventArgs&) {}
void BaseDisplayDeviceListener::onBatteryLevelChanged(const BatteryLevelEventArgs&) {}

void BaseDisplayDeviceListener::onButtonPressed(const DeviceEventArgs& args)
{
    // With a number waiting, a talk press is reported as a make call instead of a headset button.
    // The number is stored before fire, so a subscriber can read it with getMakeCallName while
    // handling the event, and clearing the pending copy makes the next talk press an ordinary one.
    if (args.button == HEADSET_BUTTON_TALK && !m_pendingMakeCallNumber.empty()) {
        m_makeCallName.assign(m_pendingMakeCallNumber.begin(), m_pendingMakeCallNumber.end());
        m_pendingMakeCallNumber.clear();
        fire({LISTENER_EVENT_BASE_BUTTON, BASE_BUTTON_MAKE_CALL_FROM_CALL_LOG});
        return;
    }
    fire(headsetButtonEvent(args.button));
}

void BaseDisplayDeviceListener::onMuteStateChanged(const DeviceEventArgs& args)
{
    fire(muteStateEvent(args));
}

void BaseDisplayDeviceListener::onAudioStateChanged(const DeviceEventArgs& args)
{
    fire(audioStateEvent(args));
}

void BaseDisplayDeviceListener::onHeadsetStateChanged(const HeadsetStateEventArgs& args)
{
    // States other than the serial number still fire, as HS_STATE_UNKNOWN.
    fire({LISTENER_EVENT_HEADSET_STATE,
          args.headsetState == HEADSET_STATE_SERIAL_NUMBER ? HS_STATE_SERIAL_NUMBER : HS_STATE_UNKNOWN});
}

void BaseDisplayDeviceListener::onBaseEventReceived(const BaseEventArgs& args)
{
    // No event is fired from this branch itself, and without IHostCommandInternal the key press is
    // dropped.
    if (args.baseEventType == BASE_EVENT_TYPE_DIAL_PAD) {
        // The registry reads the key and hands it back through DialedKeyArrival.
        if (auto* internal = hostCommandAs<IHostCommandInternal>())
            DialKeyHandler::DialedKeyArrival(m_devicePath, internal);
        return;
    }
    for (const auto& [type, event] : kDisplayBaseEvents)
        if (type == args.baseEventType)
            fire(event);
}

void BaseDisplayDeviceListener::onHIDPipeEventReceived(const HIDPipeEventArgs& args)
{
    // The length test stands before the read of byte 3, which holds the message type, so shorter
    // reports are rejected without reading it.
    if (args.pipeEventType != kPipeReportEvent || args.dataLength <= 3 || args.pipeData[3] != HIDPIPE_MAKE_CALL)
        return;
    // A message of nine bytes or fewer ends before the softphone byte, and the id becomes 0.
    m_softphone = static_cast<DDSoftphoneID>(args.dataLength > kPayloadAt ? args.pipeData[kPayloadAt] : 0);
    // Replaces any number still waiting: the newest message wins, and one without a number cancels
    // the earlier one.
    m_pendingMakeCallNumber = makeCallNumber(args);
}

void BaseDisplayDeviceListener::onPresenceChanged(const MobilePresenceEventArgs& args)
{
    // A mobile state that toATDStateChange does not know is not dropped but fired as
    // ATD_STATE_CHANGE_UNKNOWN.
    fire(atdStateEvent(toATDStateChange(args.mobileCallState)));
}

// Second half of the dial pad path begun in onBaseEventReceived; the key travels as the third
// value of the event.
void BaseDisplayDeviceListener::DialedKeyArrival(const unsigned int& key)
{
    fire({LISTENER_EVENT_BASE_BUTTON, BASE_BUTTON_DIAL_PAD, key});
}
