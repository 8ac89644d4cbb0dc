// Tolva call and line control: ring, audio link, headset and call mute, the
// line and docking states, and the office-communicator (MOC) usages.
#include "DeviceManager/MerrinDevice/MerrinCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <chrono>

namespace {

constexpr USAGE kVendorPage = 0xFFA0;
// The one GetReport result that isHeadsetDocked passes on as DM_RESULT_NOT_SUPPORTED; its other
// GetReport failures become DM_RESULT_FAIL.
constexpr DMResult kNoReportForUsage = static_cast<DMResult>(8);
// A failed direct input read; it has no DMResult name.
constexpr DMResult kInputReadFailed = static_cast<DMResult>(6);

// Feature usages.
constexpr uint16_t kMOCMute = 0x09;
constexpr uint16_t kMOCHook = 0x17;
constexpr uint16_t kMOCRing = 0x18;
constexpr uint16_t kMOCSpeaker = 0x1E;
constexpr uint16_t kMOCOnLine = 0x2A;
constexpr uint16_t kMOCHookDropped = 0x38;
constexpr uint16_t kMOCHookPending = 0x39;
constexpr uint16_t kBatteryLevel = 0x80;
constexpr uint16_t kConferenceCount = 0x81;
// Read and written as a whole number, not as a button, so changing one bit means reading the word
// first, as setMuteState does.
constexpr uint16_t kCallMuteWord = 0x90;
constexpr uint16_t kAudioLink = 0xA1;
constexpr uint16_t kHeadsetMute = 0xB5;
// MerrinCommandSettings.cpp defines the same usage for getDECTMode(bool&); the two values have to
// agree.
constexpr uint16_t kDECTMode = 0xD6;
constexpr uint16_t kDeviceHandlesHook = 0xDE;
constexpr uint16_t kWindowsSpeaker = 0xF8;
constexpr uint16_t kWindowsMicrophone = 0xF9;
// Input usages.
constexpr uint16_t kUndocked = 0xD0;
constexpr uint16_t kPSTNActive = 0xD3;
constexpr uint16_t kVOIPActive = 0xD4;

// The call-mute word: a two-bit field, two mask bits, and all six low bits set.
constexpr uint32_t kMuteFieldMask = 0x3;
// setHeadsetMute changes this bit only while kMuteBit3 is clear.
constexpr uint32_t kMuteBit2 = 0x4;
constexpr uint32_t kMuteBit3 = 0x8;
constexpr uint32_t kMuteAllOnes = 0x3F;

// Hook waits this long between the hook flag and the switch pulse, with m_mutex held.
constexpr auto kHookPause = std::chrono::milliseconds(100);
constexpr auto kMuteSwitchPause = std::chrono::milliseconds(50);
// 1.001 seconds, counted from the last request that setMOCMute let through, not from the last one
// it dropped.
constexpr auto kMOCMuteDebounce = std::chrono::microseconds(1001000);

// The MOC state bits of getMOCStates, in the order they are read.
struct MOCBit {
    // getMOCStates adds the bits up, so each entry needs its own power of two and each usage may
    // appear only once.
    uint16_t usage;
    uint32_t bit;
};
// With on-line and hook set and the others clear, the result is 0x10 + 0x02 = 0x12. These pairs
// define the number that callers of getMOCStates receive, so changing a bit here changes what they
// have to test.
constexpr MOCBit kMOCBits[] = {{kMOCOnLine, 0x10}, {kMOCRing, 0x04}, {kMOCSpeaker, 0x08}, {kMOCMute, 0x01},
                               {kMOCHook, 0x02}};

} // namespace

// The result code is dropped and flag starts as false, so a read that fails without setting it
// looks like a clear flag. Code that must tell the two apart has to call getFeatureUsage itself,
// as getMOCStates does.
bool TolvaCommand::featureFlag(uint16_t usage) const
{
    bool flag = false;
    self()->getFeatureUsage(static_cast<int16_t>(usage), flag);
    return flag;
}

// ---------------------------------------------------------------------------
// IHostCommand

DMResult TolvaCommand::setRing(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Off is written first even when the ring is to be turned on, so a ring usage that was
        // already set goes through off and on again instead of being written with an unchanged
        // value. When on is true, only the result of the second write is returned.
        DMResult r = setOutputUsage(StandardUsage::Ring, false);
        if (on)
            r = setOutputUsage(StandardUsage::Ring, true);
        return r;
    });
}

// Only the value 1 counts as on; 0, 2 or any other number gives AUDIO_STATE_MONOOFF. The read's
// result is not passed on, so a value left at 0 also gives MONOOFF together with success.
DMResult TolvaCommand::getAudioState(AudioState& state) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        state = AUDIO_STATE_UNKNOWN;
        uint32_t value = 0;
        self()->getFeatureValue(kAudioLink, value);
        state = value == 1 ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF;
        // The cached state is refreshed from a const method, so m_audioState has to stay mutable.
        // SetRFLinkState writes the same member without reading the device.
        m_audioState = state;
        return DM_RESULT_SUCCESS;
    });
}

// Accepts just the two mono states; AUDIO_STATE_UNKNOWN, which getAudioState uses as its starting
// value, ends in DM_RESULT_NOT_SUPPORTED with nothing sent.
DMResult TolvaCommand::setAudioState(AudioState state)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (state == AUDIO_STATE_MONOON)
            return setAudioEnable(true);
        if (state == AUDIO_STATE_MONOOFF)
            return setAudioEnable(false);
        return DM_RESULT_NOT_SUPPORTED;
    });
}

// The link changes in two steps: the feature flag records the wanted state, then a pulse of the
// matching output usage follows. The lock keeps both steps together against Hook and ForceHook,
// which also pair a feature write with a pulse. std::mutex is not recursive, so nothing called
// from here may lock m_mutex again.
DMResult TolvaCommand::setAudioEnable(bool on)
{
    FUNCLOG;
    std::lock_guard<std::mutex> guard(m_mutex);
    DMResult r = setFeatureUsage(kAudioLink, on);
    // Without the flag no pulse is sent, so a failed write leaves the link request unmade.
    if (r != DM_RESULT_SUCCESS)
        return r;
    return pulse(on ? StandardUsage::AudioLinkOn : StandardUsage::AudioLinkOff);
}

// Always ends in success when the read returns normally, because featureFlag turns a failed read
// into false.
DMResult TolvaCommand::getMute(bool& muted) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        muted = featureFlag(kHeadsetMute);
        return DM_RESULT_SUCCESS;
    });
}

// ---------------------------------------------------------------------------
// IHostCommandExt

DMResult TolvaCommand::getBatteryLevel(BatteryLevel& level) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Set before the read, so the caller finds a defined level even when the read fails or the
        // number is out of range.
        level = BATTERY_LEVEL_EMPTY;
        uint32_t value = 0;
        DMResult r = self()->getFeatureValue(kBatteryLevel, value);
        if (r != DM_RESULT_SUCCESS)
            return r;
        // The range is checked before the cast, so that no number above BATTERY_LEVEL_FULL becomes
        // a BatteryLevel.
        if (value > BATTERY_LEVEL_FULL)
            return DM_RESULT_FAIL;
        level = static_cast<BatteryLevel>(value);
        return DM_RESULT_SUCCESS;
    });
}

DMResult TolvaCommand::getHeadsetsInConference(uint32_t& count) const
{
    FUNCLOG;
    return DM_xcptnet([&] { return self()->getFeatureValue(kConferenceCount, count); });
}

// Works on two parts of the call-mute word, the low two-bit field and bit 2, each through its own
// setMuteState call. Starting from 0x0, muting sets 1 and then 4, which gives 0x5; unmuting 0x5
// clears 1 and then 4, back to 0x0. A low field of 2 or 3 is left alone, and so is bit 2 while bit
// 3 is set. The results of the single steps are not returned.
DMResult TolvaCommand::setHeadsetMute(bool mute)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto word = static_cast<uint32_t>(getCallMuteState());
        // Needs its own case: in 0x3F the low field is 3 and bits 2 and 3 are both set, so none of
        // the conditions below would match.
        if (word == kMuteAllOnes) {
            if (mute)
                setMOCMute(false);
            return DM_RESULT_SUCCESS;
        }
        // Both bits come from the word as first read. setMuteState reads the word again before
        // each write, so the second step builds on the first instead of undoing it.
        bool bit2 = word & kMuteBit2, bit3 = word & kMuteBit3;
        if (mute) {
            if ((word & kMuteFieldMask) == 0)
                setMuteState(static_cast<MuteState>(1), true);
            if (!bit2 && !bit3)
                setMuteState(static_cast<MuteState>(kMuteBit2), true);
        } else {
            if ((word & kMuteFieldMask) == 1)
                setMuteState(static_cast<MuteState>(1), false);
            if (bit2 && !bit3)
                setMuteState(static_cast<MuteState>(kMuteBit2), false);
        }
        return DM_RESULT_SUCCESS;
    });
}

// Differs from setHeadsetMute only in the case of its first letter; both names must keep the same
// behaviour.
DMResult TolvaCommand::SetHeadsetMute(bool mute)
{
    FUNCLOG;
    return setHeadsetMute(mute);
}

// The two supported lines have separate input usages, so both can be active at once. The result of
// getInputUsage is returned, unlike in the feature getters that answer through featureFlag.
DMResult TolvaCommand::isLineActive(LineType line, bool& active) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        switch (line) {
        case LINE_TYPE_PSTN:
            return self()->getInputUsage(kPSTNActive, active);
        case LINE_TYPE_VOIP:
            return self()->getInputUsage(kVOIPActive, active);
        case LINE_TYPE_MOBILE:
            return DM_RESULT_NOT_SUPPORTED;
        default:
            return DM_RESULT_ILLEGAL_ARGUMENT;
        }
    });
}

DMResult TolvaCommand::isLineConnected(LineType, bool&) const
{
    return DM_RESULT_NOT_SUPPORTED;
}

// Reads the state directly from the device with a new input usage object: choose the usage, get
// the report that holds it, read that report, then extract the value. The argument is written only
// in the last step, so on any failure the caller's old value stays.
DMResult TolvaCommand::isHeadsetDocked(bool& docked) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!m_attributes)
            return DM_RESULT_FAIL;
        UsageObject u = freshUsage(Input);
        if (!u)
            return DM_RESULT_FAIL;
        // The usage has to be added before GetReport, which supplies the buffer and length for the
        // added usage.
        u->AddUsage(kVendorPage, kUndocked);
        uint8_t* buffer = nullptr;
        uint32_t length = 0;
        DMResult r = u->GetReport(&buffer, &length);
        if (r != DM_RESULT_SUCCESS)
            return r == kNoReportForUsage ? DM_RESULT_NOT_SUPPORTED : DM_RESULT_FAIL;
        if (u->ReadInput(buffer, static_cast<int32_t>(length)) != DM_RESULT_SUCCESS)
            return kInputReadFailed;
        uint32_t value = 0;
        if (u->GetData(kVendorPage, kUndocked, buffer, static_cast<int32_t>(length), value) != DM_RESULT_SUCCESS)
            return DM_RESULT_NOT_SUPPORTED;
        // The usage tells that the headset is off the base, so the answer is inverted: 1 gives
        // false, 0 gives true.
        docked = value != 1;
        return DM_RESULT_SUCCESS;
    });
}

DMResult TolvaCommand::setActiveLink(LineType, bool)
{
    return notSupported(__PRETTY_FUNCTION__);
}

DMResult TolvaCommand::hold(LineType, bool)
{
    return notSupported(__PRETTY_FUNCTION__);
}

// The argument is cleared although the call is not supported, so a caller that ignores the result
// reads false and not an uninitialised value. The state getters below do the same with 0.
DMResult TolvaCommand::getHoldState(LineType, bool& held)
{
    FUNCLOG;
    held = false;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult TolvaCommand::getAudioLinkState(AudioLinkState& state) const
{
    FUNCLOG;
    state = static_cast<AudioLinkState>(0);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult TolvaCommand::getAudioLocation(AudioLocation& location) const
{
    FUNCLOG;
    location = static_cast<AudioLocation>(0);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult TolvaCommand::getHeadsetState(HeadsetState& state) const
{
    FUNCLOG;
    state = static_cast<HeadsetState>(0);
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult TolvaCommand::getHeadsetProductName(wchar_t* buffer, int32_t size)
{
    FUNCLOG;
    // size counts wide characters, not bytes. The whole buffer is cleared, so a caller that
    // ignores the result finds an empty string; a null buffer or a size of 0 or less writes
    // nothing.
    if (buffer)
        for (int32_t i = 0; i < size; ++i)
            buffer[i] = L'\0';
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult TolvaCommand::getBatteryInfo(BTBatteryStatus*, int32_t*, BTChargingStatus*)
{
    return notSupported(__PRETTY_FUNCTION__);
}

DMResult TolvaCommand::sendSerialNumberReq(SerNumDevType)
{
    return notSupported(__PRETTY_FUNCTION__);
}

DMResult TolvaCommand::getSerialNumber(SerNumDevType, uint8_t*, int32_t) const
{
    return notSupported(__PRETTY_FUNCTION__);
}

DMResult TolvaCommand::getProximity()
{
    return notSupported(__PRETTY_FUNCTION__);
}

DMResult TolvaCommand::enableProximity(bool)
{
    return notSupported(__PRETTY_FUNCTION__);
}

DMResult TolvaCommand::HeadsetPairing(bool)
{
    return notSupported(__PRETTY_FUNCTION__);
}

// ---------------------------------------------------------------------------
// IMOCCommand

bool TolvaCommand::IsMOCDeviceHookEnabled()
{
    FUNCLOG;
    // The button is looked up first, so a device that does not declare it answers false without a
    // feature read.
    if (!m_attributes || !m_attributes->HasBtnUsage(kVendorPage, kDeviceHandlesHook, Feature))
        return false;
    return featureFlag(kDeviceHandlesHook);
}

// Writes the hook flag, waits 100 ms and then pulses the hook switch. If the device handles the
// hook itself, the pulse is left out and the result is DM_RESULT_NOT_SUPPORTED, although the flag
// has already been written. ForceHook is the variant without the wait and without that check.
DMResult TolvaCommand::Hook(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        std::lock_guard<std::mutex> guard(m_mutex);
        DMResult r = setFeatureUsage(kMOCHook, on);
        // Runs also after a failed write, and with m_mutex held, so setAudioEnable and ForceHook
        // on other threads wait it out.
        Korvane::TimeSeam::sleepFor(kHookPause);
        if (r == DM_RESULT_SUCCESS)
            r = IsMOCDeviceHookEnabled() ? DM_RESULT_NOT_SUPPORTED : pulse(StandardUsage::HookSwitch);
        return r;
    });
}

DMResult TolvaCommand::ForceHook(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        std::lock_guard<std::mutex> guard(m_mutex);
        DMResult r = setFeatureUsage(kMOCHook, on);
        if (r == DM_RESULT_SUCCESS)
            r = pulse(StandardUsage::HookSwitch);
        return r;
    });
}

DMResult TolvaCommand::Flash()
{
    FUNCLOG;
    return DM_xcptnet([&] { return pulse(StandardUsage::FlashKey); });
}

DMResult TolvaCommand::Reject()
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!m_attributes)
            return DM_RESULT_FAIL;
        // The reject key is checked for as an output button first, so a device without it gives
        // DM_RESULT_NOT_SUPPORTED instead of the outcome of a pulse.
        if (!m_attributes->HasBtnUsage(kVendorPage, StandardUsage::RejectKey, Output))
            return DM_RESULT_NOT_SUPPORTED;
        return pulse(StandardUsage::RejectKey);
    });
}

// Sent after a feature write by setMOCMute and setMuteState; the 50 ms pause separates that write
// from the pulse. It blocks the calling thread, so a setHeadsetMute call that changes both parts
// of the word waits about 100 ms.
DMResult TolvaCommand::SendOCMuteSwitch()
{
    FUNCLOG;
    Korvane::TimeSeam::sleepFor(kMuteSwitchPause);
    return pulse(StandardUsage::OCMuteSwitch);
}

DMResult TolvaCommand::setMOCMute(bool mute)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        bool current = featureFlag(kMOCMute);
        auto now = Korvane::TimeSeam::now();
        // A request inside the window is dropped but still reported as success. After an accepted
        // request at 0 ms, one at 500 ms is ignored and one at 1100 ms goes through, because the
        // dropped request does not move the time.
        if (now - m_lastMOCMuteChange.load() < kMOCMuteDebounce)
            return DM_RESULT_SUCCESS;
        // Stored before the comparison below, so a request that matches the current state also
        // starts a new window.
        m_lastMOCMuteChange = now;
        if (current == mute)
            return DM_RESULT_SUCCESS;
        setFeatureUsage(kMOCMute, current);
        SendOCMuteSwitch();
        return DM_RESULT_SUCCESS;
    });
}

// Builds a getter and a setter for one MOC flag. The getter has no way to report an error and
// answers false instead; the setter returns the result of the feature write and does nothing else.
#define TOLVA_MOC_FLAG(getter, setter, usage)                                                          \
    bool TolvaCommand::getter() const                                                                  \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return xcptnet(false, [&] { return featureFlag(usage); });                                     \
    }                                                                                                  \
    DMResult TolvaCommand::setter(bool on)                                                             \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return DM_xcptnet([&] { return setFeatureUsage(usage, on); });                                 \
    }

// setMOCHook changes only the flag; Hook and ForceHook also pulse the switch. Mute is not in this
// list because setMOCMute has its own debounce and switch pulse.
TOLVA_MOC_FLAG(getMOCHook, setMOCHook, kMOCHook)
TOLVA_MOC_FLAG(getMOCRing, setMOCRing, kMOCRing)
TOLVA_MOC_FLAG(getMOCSpeaker, setMOCSpeaker, kMOCSpeaker)
TOLVA_MOC_FLAG(getMOCOnLine, setMOCOnLine, kMOCOnLine)
TOLVA_MOC_FLAG(getMOCHookDropped, setMOCHookDropped, kMOCHookDropped)
TOLVA_MOC_FLAG(getMOCHookPending, setMOCHookPending, kMOCHookPending)
#undef TOLVA_MOC_FLAG

bool TolvaCommand::getMOCMute() const
{
    FUNCLOG;
    return xcptnet(false, [&] { return featureFlag(kMOCMute); });
}

DMResult TolvaCommand::SendDTMFKey(int32_t)
{
    return notSupported(__PRETTY_FUNCTION__);
}

DMResult TolvaCommand::CallRedial()
{
    return notSupported(__PRETTY_FUNCTION__);
}

// ---------------------------------------------------------------------------
// IAudioSense, IVOIPCall

bool TolvaCommand::getWindowsMicrophone()
{
    FUNCLOG;
    return xcptnet(false, [&] { return featureFlag(kWindowsMicrophone); });
}

bool TolvaCommand::getWindowsSpeaker()
{
    FUNCLOG;
    return xcptnet(false, [&] { return featureFlag(kWindowsSpeaker); });
}

DMResult TolvaCommand::setVOIPCallActive(bool active)
{
    FUNCLOG;
    // Kept in memory for CheckCallActive; nothing is sent to the device.
    m_voipCallActive = active;
    return DM_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// ITolvaCommand

AudioSource TolvaCommand::getAudioSource()
{
    FUNCLOG;
    return m_audioSource;
}

DMResult TolvaCommand::setAudioSource(AudioSource source)
{
    FUNCLOG;
    // Stored before the write and not taken back if it fails, so getAudioSource gives the last
    // requested source, not one confirmed by the device.
    m_audioSource = source;
    return setOutputValue(StandardUsage::AudioSourceValue, source);
}

bool TolvaCommand::getMuteState(MuteState mask)
{
    FUNCLOG;
    auto word = static_cast<uint32_t>(getCallMuteState());
    // Every bit of the mask must be set: with the word at 0x5, mask 0x4 gives true and mask 0x6
    // gives false. A mask of 0 always gives true.
    return (word & static_cast<uint32_t>(mask)) == static_cast<uint32_t>(mask);
}

// Changes only the mask's bits by reading the word, writing it back and then pulsing the mute
// switch. With the word at 0x5, clearing 0x4 writes 0x1. True means that both the write and the
// pulse succeeded; a failed write sends no pulse.
bool TolvaCommand::setMuteState(MuteState mask, bool on)
{
    FUNCLOG;
    auto word = static_cast<uint32_t>(getCallMuteState());
    auto m = static_cast<uint32_t>(mask);
    DMResult r = setCallMuteState(static_cast<int32_t>(on ? word | m : word & ~m));
    if (r != DM_RESULT_SUCCESS)
        return false;
    return SendOCMuteSwitch() == DM_RESULT_SUCCESS;
}

int32_t TolvaCommand::getCallMuteState()
{
    FUNCLOG;
    uint32_t value = 0;
    // A failed read gives 0, the same as a word with no bit set, so callers cannot tell the two
    // apart.
    if (getFeatureValue(kCallMuteWord, value) != DM_RESULT_SUCCESS)
        return 0;
    return static_cast<int32_t>(value);
}

DMResult TolvaCommand::setCallMuteState(int32_t value)
{
    FUNCLOG;
    return setFeatureValue(kCallMuteWord, static_cast<uint32_t>(value));
}

// Only raises the request usage; it returns no state. The usage stays set until
// ResetDeviceStateRequest clears it.
void TolvaCommand::getDeviceState()
{
    FUNCLOG;
    setOutputUsage(StandardUsage::DeviceStateRequest, true);
}

// Sends just the pulse. Unlike setAudioEnable, it neither writes the audio link feature nor takes
// m_mutex.
bool TolvaCommand::VOIPLink(bool on)
{
    FUNCLOG;
    return pulse(on ? StandardUsage::AudioLinkOn : StandardUsage::AudioLinkOff) == DM_RESULT_SUCCESS;
}

// ---------------------------------------------------------------------------
// ITolvaCommandInternal

void TolvaCommand::ResetDeviceStateRequest()
{
    FUNCLOG;
    setOutputUsage(StandardUsage::DeviceStateRequest, false);
}

// This overload gives the whole call-mute word, while getMuteState(MuteState) tests bits of it.
int32_t TolvaCommand::getMuteState()
{
    FUNCLOG;
    return getCallMuteState();
}

bool TolvaCommand::getDECTMode()
{
    FUNCLOG;
    return featureFlag(kDECTMode);
}

uint32_t TolvaCommand::getMOCStates()
{
    FUNCLOG;
    uint32_t states = 0;
    bool flag = false;
    // The result is tested before flag, so a failed read adds nothing even if flag still holds the
    // value of the previous entry.
    for (const MOCBit& m : kMOCBits)
        if (getFeatureUsage(static_cast<int16_t>(m.usage), flag) == DM_RESULT_SUCCESS && flag)
            states += m.bit;
    return states;
}

bool TolvaCommand::getMOCWindowsSpeaker()
{
    FUNCLOG;
    return featureFlag(kWindowsSpeaker);
}

bool TolvaCommand::getMOCWindowsMicrophone()
{
    FUNCLOG;
    return featureFlag(kWindowsMicrophone);
}

// Updates only the cached state that getAudioState also writes; the next getAudioState call
// replaces it with what the device reports.
void TolvaCommand::SetRFLinkState(bool up)
{
    FUNCLOG;
    m_audioState = up ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF;
}

bool TolvaCommand::CheckCallActive()
{
    FUNCLOG;
    return m_voipCallActive;
}
