// State changes that the usage decoding reports: most read the current
// value from the host command or the device before firing. And the
// handler's use of the system audio mixer.
#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"

#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

constexpr const char* kRFLinkChanged = "void BaseDeviceEvents::RFLinkChanged(bool)";
constexpr const char* kMuteButtonPressed = "void BaseDeviceEvents::MuteButtonPressed()";
// MuteChanged has two overloads; the separate signatures let the log tell the one that reads the
// state from the one that publishes it.
constexpr const char* kMuteChangedRead = "void BaseDeviceEvents::MuteChanged()";
constexpr const char* kMuteChanged = "void BaseDeviceEvents::MuteChanged(bool, bool)";
constexpr const char* kIsConexantDevice = "bool BaseDeviceEvents::IsConexantDevice()";
constexpr const char* kHasMuteChangedUsage = "bool BaseDeviceEvents::HasMuteChangedUsage()";
constexpr const char* kMOCStateChange = "void BaseDeviceEvents::MOCStateChange()";
constexpr const char* kMOCHookChange = "void BaseDeviceEvents::MOCHookChange()";
constexpr const char* kMOCWindowsSpeakerChange = "void BaseDeviceEvents::MOCWindowsSpeakerChange()";
constexpr const char* kMOCMicrophoneChange = "void BaseDeviceEvents::MOCMicrophoneChange(bool)";
constexpr const char* kBatteryPowerChanged = "void BaseDeviceEvents::BatteryPowerChanged()";
constexpr const char* kConferenceHeadsetChanged = "void BaseDeviceEvents::ConferenceHeadsetChanged()";
constexpr const char* kHeadsetStateChanged = "void BaseDeviceEvents::HeadsetStateChanged(eHeadsetState)";
constexpr const char* kHeadsetDockChanged = "void BaseDeviceEvents::HeadsetDockChanged(eHeadsetState)";
constexpr const char* kGetDockStateValid = "bool BaseDeviceEvents::GetDockStateValid()";
constexpr const char* kMobilePresenceChanged =
    "void BaseDeviceEvents::MobilePresenceChanged(const uint8_t *, int32_t)";
constexpr const char* kInitAudioMixer = "void BaseDeviceEvents::InitAudioMixer()";
constexpr const char* kIncreaseVolume = "virtual void BaseDeviceEvents::AudioMixerIncreaseVolume()";
constexpr const char* kDecreaseVolume = "virtual void BaseDeviceEvents::AudioMixerDecreaseVolume()";
constexpr const char* kMicrophoneMute = "virtual void BaseDeviceEvents::AudioMixerMicrophoneMute(bool)";

constexpr USAGE kConexantUsage = 0xAB;
// Checked by MuteButtonPressed to see whether the device announces mute changes itself.
// ProcessMakeUsage handles the same usage number by calling MuteChanged().
constexpr USAGE kMuteChangedUsage = 0x9C;
constexpr USAGE kDockStateValidUsage = 0xDF;
constexpr USAGE kMobileCallStateUsage = 0x33;

constexpr uint32_t kAudioSenseSpeaker = 1;
// These values go into the second member of AudioSenseEventArgs and tell the listener whether the
// speaker or the microphone changed.
constexpr uint32_t kAudioSenseMicrophone = 2;
constexpr int kProductNameLength = 256;

// "<signature> <text>" at debug level, with the signature as the function text.
void notify(const char* signature, const char* text)
{
    // The text has to bring its own leading space, as nothing is put between it and the signature.
    LogWriter_debug((std::string(signature) + text).c_str(), signature, "<>");
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// Reports the RF link as an audio state: link up becomes mono on, link down mono off. The
// direction comes from the caller, true on make and false on break, and no device is asked.
void BaseDeviceEvents::RFLinkChanged(bool up)
{
    funclog scope(kRFLinkChanged);
    notify(kRFLinkChanged, " notifying listeners that audio state changed");
    DeviceEventArgs args{};
    args.button = HEADSET_BUTTON_AUDIO;
    args.audioState = up ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF;
    m_deviceEvents.fire(&IDeviceEventsCallback::onAudioStateChanged, args);
}

// Picks one of three ways to learn the new mute state. On a Conexant device the press itself means
// muted, and the release, handled in ProcessBreakUsage, means unmuted. A device that has the mute
// changed usage announces the change on its own, so the press is dropped to avoid a second event.
// For the rest the state is read from the host command.
void BaseDeviceEvents::MuteButtonPressed()
{
    funclog scope(kMuteButtonPressed);
    if (IsConexantDevice())
        MuteChanged(true, true);
    else if (!HasMuteChangedUsage())
        MuteChanged();
}

void BaseDeviceEvents::MuteChanged()
{
    funclog scope(kMuteChangedRead);
    if (!m_hostCommand)
        return;
    // The result of getMute isn't checked, so false is what gets published if the call leaves the
    // variable alone.
    bool muted = false;
    m_hostCommand->getMute(muted);
    MuteChanged(muted, true);
}

// The common end of all mute paths: stores the state in the host command, opens the microphone in
// the mixer if needed, then tells the listeners.
void BaseDeviceEvents::MuteChanged(bool muted, bool updateAudioMix)
{
    funclog scope(kMuteChanged);
    LogWriter_debug((std::string("bMute: ") + boolText(muted)).c_str(), kMuteChanged, "<>");
    LogWriter_debug((std::string("updateAudioMix: ") + boolText(updateAudioMix)).c_str(), kMuteChanged, "<>");
    // Done before the events below, so the host command already has the new state when the
    // listeners run.
    if (auto* internal = dynamic_cast<IHostCommandInternal*>(m_hostCommand))
        internal->setMuteState(muted);
    // Muting never reaches the computer's microphone from here.
    if (!muted && updateAudioMix)
        AudioMixerMicrophoneMute(false);
    notify(kMuteChanged, " notifying listeners that mute state changed and button pressed");
    DeviceEventArgs args{};
    args.button = HEADSET_BUTTON_MUTE;
    args.muted = muted;
    // Two callbacks with the same args, in this order: the mute state first, then the button
    // press.
    m_deviceEvents.fire(&IDeviceEventsCallback::onMuteStateChanged, args);
    m_deviceEvents.fire(&IDeviceEventsCallback::onButtonPressed, args);
}

// The device is recognised by having this usage at all, not by its value. Without m_attributes the
// answer is false.
bool BaseDeviceEvents::IsConexantDevice()
{
    funclog scope(kIsConexantDevice);
    return m_attributes && m_attributes->HasUsage(kConexantUsage);
}

// Also false without m_attributes. MuteButtonPressed then falls through to reading the state from
// the host command.
bool BaseDeviceEvents::HasMuteChangedUsage()
{
    funclog scope(kHasMuteChangedUsage);
    return m_attributes && m_attributes->HasBtnUsage(kMuteChangedUsage, Input);
}

// The usage only says that something changed; the states themselves come from the host command,
// and without a BaseHostCommand no event is fired.
void BaseDeviceEvents::MOCStateChange()
{
    funclog scope(kMOCStateChange);
    auto* base = dynamic_cast<BaseHostCommand*>(m_hostCommand);
    if (!base)
        return;
    notify(kMOCStateChange, " notifying listeners that MOC state changed");
    // The value is fixed at 1, and the second member carries the complete set of states from
    // getMOCStates, not the bit that changed.
    MOCEventArgs args{1, base->getMOCStates()};
    m_mocEvents.fire(&IMOCEventsCallback::onMOCStateChanged, args);
}

void BaseDeviceEvents::MOCHookChange()
{
    funclog scope(kMOCHookChange);
    auto* base = dynamic_cast<BaseHostCommand*>(m_hostCommand);
    if (!base)
        return;
    notify(kMOCHookChange, " notifying listeners that MOC hook changed");
    // Carries the same full set of states as MOCStateChange. Only the callback tells the listener
    // that the hook was the cause.
    MOCEventArgs args{1, base->getMOCStates()};
    m_mocEvents.fire(&IMOCEventsCallback::onMOCHookChanged, args);
}

void BaseDeviceEvents::MOCWindowsSpeakerChange()
{
    funclog scope(kMOCWindowsSpeakerChange);
    auto* base = dynamic_cast<BaseHostCommand*>(m_hostCommand);
    if (!base)
        return;
    // Read once and used for both events, so the MOC listeners and the audio sense listeners can't
    // get different values.
    const uint32_t value = static_cast<uint32_t>(base->getMOCWindowsSpeaker());
    MOCEventArgs moc{value, MOC_STATE_WINDOWS_SPEAKER};
    m_mocEvents.fire(&IMOCEventsCallback::onMOCReportReceived, moc);
    notify(kMOCWindowsSpeakerChange, " notifying listeners that audio sense changed");
    AudioSenseEventArgs sense{value, kAudioSenseSpeaker};
    m_audioSenseEvents.fire(&IAudioSenseEventsCallback::onAudioSenseChanged, sense);
}

// Unlike the speaker, the microphone state is given by the caller, so no host command is needed
// and the events are always fired.
void BaseDeviceEvents::MOCMicrophoneChange(bool muted)
{
    funclog scope(kMOCMicrophoneChange);
    const uint32_t value = muted ? 1 : 0;
    MOCEventArgs moc{value, MOC_STATE_WINDOWS_MICROPHONE};
    m_mocEvents.fire(&IMOCEventsCallback::onMOCReportReceived, moc);
    notify(kMOCMicrophoneChange, " notifying listeners that audio sense changed");
    AudioSenseEventArgs sense{value, kAudioSenseMicrophone};
    m_audioSenseEvents.fire(&IAudioSenseEventsCallback::onAudioSenseChanged, sense);
}

// Serves both the make and the break of its usage, because the level is read afresh and the edge
// doesn't matter.
void BaseDeviceEvents::BatteryPowerChanged()
{
    funclog scope(kBatteryPowerChanged);
    auto* ext = dynamic_cast<IHostCommandExt*>(m_hostCommand);
    if (!ext)
        return;
    notify(kBatteryPowerChanged, " notifying listeners that battery level changed");
    BatteryLevelEventArgs args{};
    // The result isn't checked; args was cleared, so a level that isn't filled in goes out as
    // zero.
    ext->getBatteryLevel(args.batteryLevel);
    m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onBatteryLevelChanged, args);
}

namespace {

// Copies the path into the fixed array of the record and cuts it silently if it is too long.
void storePath(HeadsetStateEventArgs& args, const std::wstring& path)
{
    // One element is kept for the terminator: a path of EVENT_PATH_LENGTH characters loses its
    // last one.
    size_t n = std::min<size_t>(path.size(), EVENT_PATH_LENGTH - 1);
    std::copy(path.begin(), path.begin() + static_cast<long>(n), args.devicePath);
    args.devicePath[n] = L'\0';
}

} // namespace

// Runs on both edges of its usage and sends the same state each time, so headsetCount is what
// tells a listener how the conference changed.
void BaseDeviceEvents::ConferenceHeadsetChanged()
{
    funclog scope(kConferenceHeadsetChanged);
    auto* ext = dynamic_cast<IHostCommandExt*>(m_hostCommand);
    if (!ext)
        return;
    notify(kConferenceHeadsetChanged,
           " notifying listeners that headset state changed, state: HEADSET_STATE_IN_CONFERENCE");
    HeadsetStateEventArgs args{};
    ext->getHeadsetsInConference(args.headsetCount);
    args.headsetState = HEADSET_STATE_IN_CONFERENCE;
    storePath(args, devicePath());
    m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

// Sends the given state with the device path and nothing else. The usage tables call it for in
// range, out of range and the voice mute alert.
void BaseDeviceEvents::HeadsetStateChanged(HeadsetState state)
{
    funclog scope(kHeadsetStateChanged);
    notify(kHeadsetStateChanged, " notifying listeners that headset state changed");
    HeadsetStateEventArgs args{};
    args.headsetState = state;
    storePath(args, devicePath());
    m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

// Sends docked or undocked, but first lets the device veto it. Unlike HeadsetStateChanged, it
// leaves devicePath empty.
void BaseDeviceEvents::HeadsetDockChanged(HeadsetState state)
{
    funclog scope(kHeadsetDockChanged);
    // The order of the tests matters: a device without the validity usage can't be asked and is
    // always believed. One that has it must confirm, and a failed read counts as a no.
    if (m_attributes && m_attributes->HasBtnUsage(kDockStateValidUsage, Input) && !GetDockStateValid()) {
        LogWriter_debug("GetDockStateValid() returned false; will not notify listeners that headset state changed",
                        kHeadsetDockChanged, "<>");
        return;
    }
    notify(kHeadsetDockChanged, " notifying listeners that headset state changed");
    HeadsetStateEventArgs args{};
    args.headsetState = state;
    m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

// Reads a fresh input report from the device instead of using the one that triggered the event.
// Each failure gives false, which makes HeadsetDockChanged stay silent.
bool BaseDeviceEvents::GetDockStateValid()
{
    funclog scope(kGetDockStateValid);
    std::unique_ptr<IDeviceUsage, IDisposableDeleter> usage(
        m_attributes ? m_attributes->GetDeviceUsage(Input) : nullptr);
    if (!usage)
        return false;
    // The usage is registered before GetReport hands out the buffer that ReadInput fills and
    // GetData decodes.
    usage->AddUsage(KVN_EVENTS_USAGE_PAGE, kDockStateValidUsage, 0);
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (usage->GetReport(&buffer, &length) != DM_RESULT_SUCCESS || !buffer)
        return false;
    if (usage->ReadInput(buffer, static_cast<int32_t>(length)) != DM_RESULT_SUCCESS)
        return false;
    uint32_t value = 0;
    // The result needs no check, since value starts at 0 and anything other than 1 means not
    // valid.
    usage->GetData(KVN_EVENTS_USAGE_PAGE, kDockStateValidUsage, buffer, static_cast<int32_t>(length), value);
    return value == 1;
}

// Reads the call state out of the report itself, which is why the tables pass the report on for
// this usage. The caller id text stays empty here; MobileCallerIDReceived sends it through the
// same callback.
void BaseDeviceEvents::MobilePresenceChanged(const uint8_t* report, int32_t length)
{
    funclog scope(kMobilePresenceChanged);
    uint32_t value = 0;
    readUsageValue(kMobileCallStateUsage, report, length, value);
    // The value is cast without a range check, so a listener may receive a number that isn't in
    // the enumeration.
    const auto state = static_cast<MobileCallState>(value);
    notify(kMobilePresenceChanged,
           (" notifying listeners that presence changed; state: " + MobileCallStateToString(state)).c_str());
    MobilePresenceEventArgs args{};
    args.mobileCallState = state;
    m_mobilePresenceEvents.fire(&IMobilePresenceEventsCallback::onPresenceChanged, args);
}

// Attaches on first use and does nothing once a mixer is held. A failure leaves m_audioMixer null,
// so the next call tries again, and callers have to test the pointer afterwards.
void BaseDeviceEvents::InitAudioMixer()
{
    funclog scope(kInitAudioMixer);
    if (m_audioMixer)
        return;
    LogWriter_info("Attaching to audio mixer", kInitAudioMixer, "<>");
    // Both a -1 result and a null pointer count as failure. Resetting the member keeps the early
    // return above from mistaking it for an attached mixer.
    if (getAudioMixer(&m_audioMixer) == -1 || !m_audioMixer) {
        m_audioMixer = nullptr;
        return;
    }
    wchar_t name[kProductNameLength] = {};
    if (m_device)
        m_device->getProductName(name, kProductNameLength);
    // The mixer is looked up by the device's product name.
    if (!m_audioMixer->attach(name)) {
        LogWriter_warn("Mixer Attach failed", kInitAudioMixer, "<>");
        // The mixer was obtained but can't be used, so its reference is given back before the
        // pointer is dropped.
        m_audioMixer->Release();
        m_audioMixer = nullptr;
    }
}

// The mixer is attached on demand, so a volume press tries again after an earlier failure. With no
// mixer the step is skipped, and the make table still fires the button event.
void BaseDeviceEvents::AudioMixerIncreaseVolume()
{
    funclog scope(kIncreaseVolume);
    InitAudioMixer();
    if (!m_audioMixer)
        return;
    LogWriter_debug("Incrementing audio mixer volume", kIncreaseVolume, "<>");
    m_audioMixer->incrementVolume();
}

void BaseDeviceEvents::AudioMixerDecreaseVolume()
{
    funclog scope(kDecreaseVolume);
    InitAudioMixer();
    if (!m_audioMixer)
        return;
    LogWriter_debug("Decrementing audio mixer volume", kDecreaseVolume, "<>");
    m_audioMixer->decrementVolume();
}

void BaseDeviceEvents::AudioMixerMicrophoneMute(bool muted)
{
    funclog scope(kMicrophoneMute);
    InitAudioMixer();
    // The null test has to come first. A mixer that already has the wanted state is left alone, so
    // nothing is logged or written for it.
    if (!m_audioMixer || m_audioMixer->getMicrophoneMute() == muted)
        return;
    LogWriter_debug((std::string("Setting audio mixer mute: ") + (muted ? "1" : "0")).c_str(), kMicrophoneMute, "<>");
    m_audioMixer->setMicrophoneMute(muted);
}
