/*
 * Decodes input reports into state changes on the IxoCommand and events for subscribers.
 * setInputReport checks the pointers and the length, then picks the action from report id and
 * command byte; audio and mute changes go on to audioChanged and MuteChanged. Both update the
 * command before they fire the matching state event, and both may write a message back to the
 * device. The host command is fetched once, in the constructor, so the device must already have it
 * by then.
 */
#include "DeviceManager/IxoDevice/IxoEvent.h"

#include "DeviceManager/IxoDevice/IxoCommand.h"
#include "Foundation/LogWriter.h"

#include <string>

namespace {

constexpr uint8_t kVoipReport = 0x20;
constexpr uint8_t kVoipReady = 0x18;
constexpr uint8_t kBaseVersion = 0x10;
constexpr uint8_t kMuteIndication = 0x1C;
constexpr uint8_t kAudioOn = 0x30;
constexpr uint8_t kAudioOff = 0x31;
constexpr uint8_t kMuteState = 0x9C;
constexpr size_t kProductNameCharacters = 1024;

const char* flag(bool on)
{
    return on ? "1" : "0";
}

// Arguments each message needs after its command byte.
size_t argumentsOf(uint8_t command)
{
    switch (command) {
    case kVoipReady:
    case kMuteIndication: return 1;
    case kBaseVersion: return 2;
    default: return 0;
    }
}

// Whether the report holds the command byte and the arguments it needs.
// Byte 1 (the count) and the check byte are not read: devices that send
// neither are understood all the same.
bool holdsMessage(int32_t length, const uint8_t* report)
{
    constexpr int32_t kCommandAt = 2;
    // The first test makes byte 2 readable and keeps a negative length out of the unsigned cast. A
    // base version needs two arguments, so its report must have at least 5 bytes.
    return length > kCommandAt && static_cast<size_t>(length) > kCommandAt + argumentsOf(report[kCommandAt]);
}

} // namespace

// The last mute change starts two seconds in the past, outside the one-second window, so the first
// mute indication after construction is not turned away.
IxoEvent::IxoEvent(IDevice* device)
    : m_device(device), m_mixer(device, kProductNameCharacters),
      m_lastMuteChange(Korvane::TimeSeam::now() - std::chrono::seconds(2)), m_query(static_cast<IDeviceEvents*>(this))
{
    FUNCLOG;
    if (m_device) {
        m_device->getDeviceAttributes(&m_attributes);
        m_device->getHostCommand(&m_hostCommand);
    }
}

IxoEvent::~IxoEvent() = default;

void IxoEvent::Release()
{
    FUNCLOG;
    delete this;
}

IDeviceEventsQuery* IxoEvent::getQuery()
{
    return &m_query;
}

DMResult IxoEvent::registerCallback(IDeviceEventsCallback* callback)
{
    FUNCLOG;
    return m_events.subscribe(callback);
}

DMResult IxoEvent::unregisterCallback(IDeviceEventsCallback* callback)
{
    FUNCLOG;
    return m_events.cancel_subscription(callback);
}

DMResult IxoEvent::setInputReport(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    auto* command = dynamic_cast<IxoCommand*>(m_hostCommand);
    if (!report || !command) {
        LogWriter_error("setInputReport: invalid pointers", __PRETTY_FUNCTION__, "<>");
        return DM_RESULT_FAIL;
    }
    if (!holdsMessage(length, report))
        return DM_RESULT_SUCCESS;
    uint8_t id = report[0];
    uint8_t message = report[2];
    // VOIP ready is accepted on both report ids; the branches below take their messages on 0x10
    // only.
    if (message == kVoipReady && (id == kVoipReport || id == IxoCommand::kReportId)) {
        command->SetVoipReady(report[3] != 0);
    } else if (id != IxoCommand::kReportId) {
        return DM_RESULT_SUCCESS;
    } else if (message == kBaseVersion) {
        // Low byte first: 0x34 followed by 0x12 gives 52 + 256 * 18 = 4660.
        command->SetBaseVersion(report[3] + 256 * report[4]);
    } else if (message == kMuteIndication) {
        LogWriter_info((std::string("setInputReport - CALL_CONTROL_BS_SPC_VOIP_MUTE_IND, mute =  ") +
                        flag(report[3] != 0))
                           .c_str(),
                       __PRETTY_FUNCTION__, "<>");
        MuteChanged(report[3] != 0);
    } else if (message == kAudioOn || message == kAudioOff) {
        audioChanged(message == kAudioOn);
    }
    return DM_RESULT_SUCCESS;
}

void IxoEvent::audioChanged(bool on)
{
    // Used without a null check because setInputReport has already made sure of the type.
    auto* command = dynamic_cast<IxoCommand*>(m_hostCommand);
    DeviceEventArgs talk{HEADSET_BUTTON_TALK, AUDIO_STATE_UNKNOWN, false};
    m_events.fire(&IDeviceEventsCallback::onButtonPressed, talk);
    m_events.fire(&IDeviceEventsCallback::onTalkButtonPressed, talk);
    // Set before the audio event, so a callback that reads the audio state sees the new one; the
    // two talk events above still run with the previous state.
    command->SetAudioEnabled(on);
    DeviceEventArgs audio{HEADSET_BUTTON_AUDIO, on ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF, false};
    m_events.fire(&IDeviceEventsCallback::onAudioStateChanged, audio);
    // Confirms the change to the device directly; setAudioState would send nothing now, since the
    // flag already matches.
    command->SendOutputRequest({IxoCommand::kReportId, 0x03, static_cast<uint8_t>(on ? 0xB0 : 0xB1), 0x00});
}

void IxoEvent::MuteChanged(bool mute)
{
    FUNCLOG;
    auto* command = dynamic_cast<IxoCommand*>(m_hostCommand);
    if (!command) {
        LogWriter_error("MuteChanged: hostCommand ptr NULL", __PRETTY_FUNCTION__, "<>");
        return;
    }
    bool current = false;
    command->getMute(current);
    LogWriter_info((std::string(__PRETTY_FUNCTION__) + "  newMute: " + flag(mute) + ", curMute: " + flag(current)).c_str(),
                   __PRETTY_FUNCTION__, "<>");
    auto now = Korvane::TimeSeam::now();
    auto last = m_lastMuteChange.load();
    // With a change accepted at 10.0 s, one at 10.4 s is answered and one at 11.0 s is accepted.
    // The first test lets a change through if the clock has gone backwards.
    if (now >= last && now < last + kMuteWindow) {
        // Too soon after the last change: put the device back to the host's state.
        if (current != mute)
            command->SendOutputRequest({IxoCommand::kReportId, 0x03, kMuteState, static_cast<uint8_t>(current ? 1 : 0)});
        return;
    }
    // A repeat of the current state fires no event and does not restart the window.
    if (current == mute)
        return;
    m_lastMuteChange = now;
    command->setMute(mute);
    // Only an unmute is passed to the mixer here; subscribers learn of both directions from the
    // event below.
    if (!mute)
        AudioMixerMicrophoneMute(false);
    DeviceEventArgs args{HEADSET_BUTTON_MUTE, AUDIO_STATE_UNKNOWN, mute};
    m_events.fire(&IDeviceEventsCallback::onMuteStateChanged, args);
}

void IxoEvent::InitAudioMixer()
{
    m_mixer.init();
}

void IxoEvent::AudioMixerMicrophoneMute(bool mute)
{
    m_mixer.microphoneMute(mute);
}

void IxoEvent::AudioMixerIncreaseVolume()
{
    m_mixer.incrementVolume();
}

void IxoEvent::AudioMixerDecreaseVolume()
{
    m_mixer.decrementVolume();
}
