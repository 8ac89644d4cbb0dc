/*
 * Turns host calls into device traffic along three paths: settings and states are read and written
 * as feature usages, momentary actions go out as output usages, and name, battery, call and
 * proximity requests are sent as protocol texts through sendHidPipeData. Text answers do not come
 * back through the sending call. SetHeadsetName and setBatteryInfo store them, raise a counter and
 * wake the getters, which share a mutex and a condition variable with them. registerCommand sends
 * the first name and battery requests once the base has registered.
 */
#include "DeviceManager/TamsorDevice/TamsorCommandBase.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "DeviceManager/TamsorDevice/OLMPCommand.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"
#include "Hidal/HidParser.h"

#include <chrono>
#include <cwchar>

namespace {

constexpr uint16_t kReadyUsage = 0xCF;
constexpr uint16_t kCordedUsage = 0x9D;
constexpr uint16_t kWearableUsage = 0x9C;
constexpr uint16_t kAudioUsage = 0xA1;
constexpr uint16_t kRingUsage = 0x9E;
constexpr uint16_t kBandwidthUsage = 0xA2;
// One feature value carries a wide-band bit for both lines: 3 means both are wide, 2 means VOIP
// alone.
constexpr uint32_t kPSTNWideBit = 0x1;
constexpr uint32_t kVOIPWideBit = 0x2;
constexpr uint16_t kAnswerOnDonUsage = 0x70;
constexpr uint16_t kSensorControlsUsage = 0x25;
constexpr uint16_t kAlertUsage = 0x91;
constexpr uint16_t kPairingUsage = 0x92;
constexpr uint16_t kDeviceInterfaceUsage = 0x93;
constexpr uint16_t kProductsUsage = 0x94;
constexpr uint16_t kBTPowerUsage = 0xA9;
constexpr uint16_t kVolumeStepUsage = 0x87;
constexpr uint16_t kATDMuteUsage = 0x99;
constexpr uint16_t kATDVolumeUsage = 0x9A;
constexpr uint16_t kATDRejectUsage = 0x9B;
constexpr uint16_t kHandOffUsage = 0x83;
constexpr uint16_t kBaseVersionUsage = 0x10;
constexpr uint16_t kRemoteVersionUsage = 0x11;
// Raw power values 0, 1 and 2 are accepted; getBTPowerLevel reports anything from 3 up as unknown.
constexpr uint32_t kBTPowerLevels = 3;
constexpr uint16_t kBTDfuFirst = 0x0413;
constexpr uint16_t kBTDfuLast = 0x0416;
constexpr auto kAnswerTimeout = std::chrono::seconds(1);
constexpr auto kSettle = std::chrono::milliseconds(100);
constexpr int32_t kCallStatusPauseMs = 1000;

// One two-bit field of the shared sensor value: mask picks its bits, shift moves them down to bit
// 0, and keep is the rest of the twelve bits. Mask and keep must add up to 0xFFF, as in 0x00C and
// 0xFF3; a keep that overlapped the mask would let old bits of the field survive a write.
struct SensorField {
    int32_t mask;
    int32_t shift;
    int32_t keep;
};
constexpr SensorField kAutoTransfer{0x003, 0, 0xFFC};
constexpr SensorField kAutoDisconnect{0x00C, 2, 0xFF3};
constexpr SensorField kAutoReject{0x030, 4, 0xFCF};
constexpr SensorField kLockHookswitch{0x0C0, 6, 0xF3F};
constexpr SensorField kAutoPause{0x300, 8, 0xCFF};
constexpr SensorField kVoicePrompt{0xC00, 10, 0x3FF};

// Used in both directions, so a volume written as STANDARD reads back as the LOW that was really
// sent. Other levels pass unchanged.
VolumeLevel lowForStandard(VolumeLevel level)
{
    return level == VOLUME_LEVEL_STANDARD ? VOLUME_LEVEL_LOW : level;
}

// The base getter, with STANDARD reported as LOW.
template <class Getter>
DMResult lowVolume(VolumeLevel& value, Getter get)
{
    // The mapping runs whatever the getter returned, so value has a meaning only when the result
    // is SUCCESS.
    DMResult r = get(value);
    value = lowForStandard(value);
    return r;
}

// Sixteen characters are ample: a 32-bit value has at most eight hexadecimal digits plus the
// terminator. Leading zeros are not written, so 0x0104 becomes "104".
DMResult hexText(uint32_t value, wchar_t* buffer, uint32_t length)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%x", value);
    return copyVersionText(text, buffer, length);
}

} // namespace

TamsorCommandBase::TamsorCommandBase(IDevice* device) : BaseHostCommand(device) {}

// The pipe must be in text mode before the text goes out, so a failed mode change returns at once,
// with no text sent and no pause.
DMResult TamsorCommandBase::sendHidPipeData(std::string_view text, int32_t pauseMs)
{
    FUNCLOG;
    const std::string copy(text);
    DMResult r = setHIDPipeModeBase(HID_PIPE_MODE_TEXT);
    if (r != DM_RESULT_SUCCESS)
        return r;
    // size() leaves out the string's terminating zero, as the protocol wants.
    r = setData(CUSTOM_DATA_RAW_HID_PIPE_DATA, reinterpret_cast<const uint8_t*>(copy.data()),
                static_cast<int32_t>(copy.size()));
    // The pause follows the write even when the write failed; the result returned is still that of
    // the write.
    if (pauseMs > 0)
        Korvane::TimeSeam::sleepFor(std::chrono::milliseconds(pauseMs));
    return r;
}

bool TamsorCommandBase::featureUsage(uint16_t usage) const
{
    // A device without attributes counts as lacking the button, and a button it does not list is
    // not read at all.
    if (!attributes() || !attributes()->HasBtnUsage(usage, Feature))
        return false;
    bool set = false;
    return getFeatureUsage(usage, set) == DM_RESULT_SUCCESS && set;
}

bool TamsorCommandBase::CheckDeviceReady() const
{
    return featureUsage(kReadyUsage);
}

bool TamsorCommandBase::IsWearable() const
{
    return featureUsage(kWearableUsage);
}

// The readiness test makes a waiting getter fail at once instead of sitting out its timeout for an
// answer that a headset not yet ready would not give. The call texts further down go straight to
// sendHidPipeData and skip this test.
DMResult TamsorCommandBase::queryWhenReady(std::string_view text)
{
    if (!CheckDeviceReady())
        return DM_RESULT_FAIL;
    return sendHidPipeData(text, 0);
}

DMResult TamsorCommandBase::GetHeadsetProductName()
{
    FUNCLOG;
    return queryWhenReady(OLMPCommand::HeadsetName);
}

DMResult TamsorCommandBase::GetBatteryLife()
{
    FUNCLOG;
    return queryWhenReady(OLMPCommand::BatteryLife);
}

void TamsorCommandBase::SetHeadsetName(const std::wstring& name)
{
    FUNCLOG;
    // The name and its counter change under the same mutex that the waiting getter holds. The
    // counter rises even when the name is the same as before, because the waiter compares counts
    // and not texts.
    std::lock_guard<std::mutex> guard(m_nameMutex);
    m_headsetName = name;
    ++m_nameAnswers;
    m_nameCondition.notify_all();
}

void TamsorCommandBase::setBatteryInfo(BTBatteryStatus status, int32_t level, BTChargingStatus charging)
{
    FUNCLOG;
    // The three values are stored under one lock, so a reader cannot see the status of one answer
    // with the level of another.
    std::lock_guard<std::mutex> guard(m_batteryMutex);
    m_batteryStatus = status;
    m_batteryLevel = level;
    m_chargingStatus = charging;
    ++m_batteryAnswers;
    m_batteryCondition.notify_all();
}

DMResult TamsorCommandBase::getHeadsetProductName(wchar_t* buffer, int32_t size)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!buffer)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        std::unique_lock<std::mutex> lock(m_nameMutex);
        // The count is taken before the request is sent. If it is 4 here, the answer makes it 5
        // and the wait below ends; a name left over from an earlier query does not satisfy it.
        const uint64_t before = m_nameAnswers;
        DMResult r = GetHeadsetProductName();
        if (r != DM_RESULT_SUCCESS)
            return r;
        // The wait gives up the mutex, which lets SetHeadsetName in. The predicate also covers
        // wake-ups without a new answer.
        if (!Korvane::TimeSeam::waitFor(m_nameCondition, lock, kAnswerTimeout,
                                        [&] { return m_nameAnswers != before; }))
            return DM_RESULT_NOT_REPORTED;
        // size counts characters including the terminator: a name of 5 needs a size of 6. The test
        // for zero and below comes first because a negative size cast to size_t would look huge.
        // The test runs after the query, so a buffer that is too small still costs the round trip.
        if (size <= 0 || m_headsetName.size() >= static_cast<size_t>(size))
            return DM_RESULT_BUFFER_TOO_SMALL;
        std::wmemcpy(buffer, m_headsetName.c_str(), m_headsetName.size());
        // Fills the whole rest of the buffer with zeros, which also ends the text: a name of 5 in
        // a buffer of 8 is followed by three zeros.
        std::wmemset(buffer + m_headsetName.size(), 0, static_cast<size_t>(size) - m_headsetName.size());
        return DM_RESULT_SUCCESS;
    });
}

// Works like getHeadsetProductName, with a mutex, counter and condition of its own, so a battery
// query and a name query do not hold each other up on these locks.
DMResult TamsorCommandBase::getBatteryInfo(BTBatteryStatus* status, int32_t* level, BTChargingStatus* charging)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        std::unique_lock<std::mutex> lock(m_batteryMutex);
        const uint64_t before = m_batteryAnswers;
        DMResult r = GetBatteryLife();
        if (r != DM_RESULT_SUCCESS)
            return r;
        if (!Korvane::TimeSeam::waitFor(m_batteryCondition, lock, kAnswerTimeout,
                                        [&] { return m_batteryAnswers != before; }))
            return DM_RESULT_NOT_REPORTED;
        // Copied while the mutex is held, so the values handed out belong to one answer.
        if (status)
            *status = m_batteryStatus;
        if (level)
            *level = m_batteryLevel;
        if (charging)
            *charging = m_chargingStatus;
        return DM_RESULT_SUCCESS;
    });
}

DMResult TamsorCommandBase::registerCommand(RegistrationType type)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // The base registers first; when it fails, no request is sent to the headset.
        DMResult r = BaseHostCommand::registerCommand(type);
        if (r != DM_RESULT_SUCCESS)
            return r;
        // These four types send the two requests. Their results are not looked at, so a headset
        // that is not ready does not make the registration fail.
        switch (static_cast<int32_t>(type)) {
        case REGISTRATION_SIGNON:
        case REGISTRATION_EXSIGN:
        case REGISTRATION_EXSIGNCM:
        case REGISTRATION_ATTACH:
            // The answers are stored when they come; nobody waits here.
            GetHeadsetProductName();
            GetBatteryLife();
            break;
        default: break;
        }
        return DM_RESULT_SUCCESS;
    });
}

DMResult TamsorCommandBase::getVersion(VersionType type, wchar_t* buffer, uint32_t length) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        uint32_t value = 0;
        switch (type) {
        case VERSION_TYPE_USB: value = static_cast<uint32_t>(device()->getVersionNumber()); break;
        case VERSION_TYPE_BASE:
        case VERSION_TYPE_REMOTE:
            // Whatever error the read gives is returned as plain FAIL, and the buffer is then left
            // untouched.
            if (getFeatureValue(type == VERSION_TYPE_BASE ? kBaseVersionUsage : kRemoteVersionUsage, value) !=
                DM_RESULT_SUCCESS)
                return DM_RESULT_FAIL;
            break;
        default: return DM_RESULT_NOT_SUPPORTED;
        }
        return hexText(value, buffer, length);
    });
}

// The answers come from three sources: fixed ones that need no device access, those left to the
// base, and feature buttons or the product id asked of the device on each call. A button that
// cannot be read counts as not supported.
bool TamsorCommandBase::isSupported(FeatureType feature) const
{
    FUNCLOG;
    return xcptnet(false, [&] {
        switch (feature) {
        case FEATURE_TYPE_DFU:
        case FEATURE_TYPE_BATTERY_LEVEL:
        case FEATURE_TYPE_HEADSET_CONFERENCE_MODE:
        case FEATURE_TYPE_DONGLE: return true;
        case FEATURE_TYPE_AUTO_ANSWER:
        case FEATURE_TYPE_PERIPHERAL_DEVICE: return BaseHostCommand::isSupported(feature);
        case FEATURE_TYPE_CORDED: return featureUsage(kCordedUsage);
        case FEATURE_TYPE_WEARABLE: return featureUsage(kWearableUsage);
        case FEATURE_TYPE_BT_DFU: {
            const int32_t id = device()->getProductID();
            // Both ends belong to the range, so the ids 0x0413 to 0x0416 qualify, four in all.
            return id >= kBTDfuFirst && id <= kBTDfuLast;
        }
        default: return false;
        }
    });
}

DMResult TamsorCommandBase::setRing(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        AudioLinkState state = AUDIO_LINK_STATE_IDLE;
        // A failed read may have left anything in state, so it is set back to idle and the ring
        // goes out without the settling pause.
        if (getAudioLinkState(state) != DM_RESULT_SUCCESS)
            state = AUDIO_LINK_STATE_IDLE;
        if (state == AUDIO_LINK_STATE_PENDING || state == AUDIO_LINK_STATE_RELEASE_PENDING)
            Korvane::TimeSeam::sleepFor(kSettle);
        return setOutputUsage(kRingUsage, on);
    });
}

DMResult TamsorCommandBase::setAudioState(AudioState state)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // The lock has to stay a named local: it is held until the output write has returned,
        // whereas a temporary would release it at the end of this line.
        std::unique_lock<std::mutex> hook = lockHook();
        switch (state) {
        case AUDIO_STATE_MONOON: return setOutputUsage(kAudioUsage, true);
        case AUDIO_STATE_MONOOFF: return setOutputUsage(kAudioUsage, false);
        default: return DM_RESULT_NOT_SUPPORTED;
        }
    });
}

DMResult TamsorCommandBase::setHeadsetMute(bool mute)
{
    FUNCLOG;
    return BaseHostCommand::setHeadsetMute(mute);
}

// The argument is left as the caller passed it, so it must not be read after this call.
DMResult TamsorCommandBase::isHeadsetDocked(bool&) const
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

// SUCCESS says that the request was written, not that a proximity state is known; the state comes
// later as a text answer.
DMResult TamsorCommandBase::getProximity()
{
    FUNCLOG;
    return DM_xcptnet([&] { return queryWhenReady(OLMPCommand::ProximityRequest); });
}

DMResult TamsorCommandBase::enableProximity(bool enable)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        return queryWhenReady(enable ? OLMPCommand::ProximityEnable : OLMPCommand::ProximityDisable);
    });
}

DMResult TamsorCommandBase::HeadsetPairing(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setOutputUsage(kPairingUsage, on); });
}

DMResult TamsorCommandBase::getAudioBandwidth(LineType line, AudioBandwidth& bandwidth) const
{
    FUNCLOG;
    uint32_t value = 0;
    // The read comes before the line is checked, so with a failing device and a wrong line the
    // caller gets the device's error.
    DMResult r = getFeatureValue(kBandwidthUsage, value);
    if (r != DM_RESULT_SUCCESS)
        return r;
    uint32_t bit = 0;
    switch (line) {
    case LINE_TYPE_PSTN:
    // Mobile calls share the PSTN bit for reading; setAudioBandwidth does not accept the mobile
    // line.
    case LINE_TYPE_MOBILE: bit = (value & kPSTNWideBit) ? 1 : 0; break;
    case LINE_TYPE_VOIP: bit = (value & kVOIPWideBit) ? 1 : 0; break;
    default: return DM_RESULT_ILLEGAL_ARGUMENT;
    }
    // The enum value is one above the bit: a raw value of 2 gives 1 for PSTN and 2 for VOIP.
    bandwidth = static_cast<AudioBandwidth>(bit + 1);
    return DM_RESULT_SUCCESS;
}

DMResult TamsorCommandBase::setAudioBandwidth(LineType line, AudioBandwidth bandwidth)
{
    FUNCLOG;
    // The value is read here just for its result, so that a device error comes before
    // ILLEGAL_ARGUMENT, in the same order as in the getter.
    if (line != LINE_TYPE_PSTN && line != LINE_TYPE_VOIP) {
        uint32_t ignored = 0;
        DMResult r = getFeatureValue(kBandwidthUsage, ignored);
        return r != DM_RESULT_SUCCESS ? r : DM_RESULT_ILLEGAL_ARGUMENT;
    }
    const uint32_t wide = line == LINE_TYPE_PSTN ? kPSTNWideBit : kVOIPWideBit;
    const uint32_t other = line == LINE_TYPE_PSTN ? kVOIPWideBit : kPSTNWideBit;
    // Wide sets the line's own bit; any other bandwidth masks with the other line's bit, which
    // clears it. For VOIP, a value of 1 becomes 3 when wide, and 3 becomes 1 when narrow.
    return updateFeatureValue(kBandwidthUsage, [&](uint32_t v) {
        return bandwidth == AUDIO_BANDWIDTH_WIDE_BAND ? v | wide : v & other;
    });
}

DMResult TamsorCommandBase::getVOIPBandwidth(AudioBandwidth& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] { return getAudioBandwidth(LINE_TYPE_VOIP, value); });
}

DMResult TamsorCommandBase::setVOIPBandwidth(AudioBandwidth value)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setAudioBandwidth(LINE_TYPE_VOIP, value); });
}

DMResult TamsorCommandBase::getVOIPRingVolume(VolumeLevel& value) const
{
    FUNCLOG;
    // The base class must be named in the call. Without it the virtual call would land in this
    // override again and recurse without end. The same holds for the other volume methods below.
    return lowVolume(value, [&](VolumeLevel& v) { return BaseHostCommand::getVOIPRingVolume(v); });
}

DMResult TamsorCommandBase::setVOIPRingVolume(VolumeLevel value)
{
    FUNCLOG;
    return BaseHostCommand::setVOIPRingVolume(lowForStandard(value));
}

DMResult TamsorCommandBase::getMobileRingVolume(VolumeLevel& value) const
{
    FUNCLOG;
    return lowVolume(value, [&](VolumeLevel& v) { return BaseHostCommand::getMobileRingVolume(v); });
}

DMResult TamsorCommandBase::setMobileRingVolume(VolumeLevel value)
{
    FUNCLOG;
    return BaseHostCommand::setMobileRingVolume(lowForStandard(value));
}

DMResult TamsorCommandBase::getMuteToneVolume(VolumeLevel& value) const
{
    FUNCLOG;
    return lowVolume(value, [&](VolumeLevel& v) { return BaseHostCommand::getMuteToneVolume(v); });
}

DMResult TamsorCommandBase::setMuteToneVolume(VolumeLevel value)
{
    FUNCLOG;
    return BaseHostCommand::setMuteToneVolume(lowForStandard(value));
}

FAMILY_NOT_SUPPORTED(TamsorCommandBase, getPSTNBandwidth(AudioBandwidth&) const)
FAMILY_NOT_SUPPORTED(TamsorCommandBase, setPSTNBandwidth(AudioBandwidth))
FAMILY_NOT_SUPPORTED(TamsorCommandBase, getPSTNRing(eDeviceRingTone&) const)
FAMILY_NOT_SUPPORTED(TamsorCommandBase, setPSTNRing(eDeviceRingTone))
FAMILY_NOT_SUPPORTED(TamsorCommandBase, getPSTNRingVolume(VolumeLevel&) const)
FAMILY_NOT_SUPPORTED(TamsorCommandBase, setPSTNRingVolume(VolumeLevel))
FAMILY_NOT_SUPPORTED(TamsorCommandBase, getAudioLimit(AudioLimit&) const)
FAMILY_NOT_SUPPORTED(TamsorCommandBase, setAudioLimit(AudioLimit))
FAMILY_NOT_SUPPORTED(TamsorCommandBase, getAntiStartleEnabled(bool&) const)
FAMILY_NOT_SUPPORTED(TamsorCommandBase, setAntiStartleEnabled(bool))
FAMILY_NOT_SUPPORTED(TamsorCommandBase, getG616Enabled(bool&) const)
FAMILY_NOT_SUPPORTED(TamsorCommandBase, setG616Enabled(bool))
FAMILY_NOT_SUPPORTED(TamsorCommandBase, MuteMobileCall(bool))
FAMILY_NOT_SUPPORTED(TamsorCommandBase, HoldMobileCall(bool))

DMResult TamsorCommandBase::getAnswerOnDon(bool& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] { return getFeatureUsage(kAnswerOnDonUsage, value); });
}

DMResult TamsorCommandBase::setAnswerOnDon(bool value)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setFeatureUsage(kAnswerOnDonUsage, value); });
}

DMResult TamsorCommandBase::getSensorControl(SensorControl& value, int32_t mask, int32_t shift) const
{
    FUNCLOG;
    uint32_t v = 0;
    DMResult r = getFeatureValue(kSensorControlsUsage, v);
    if (r != DM_RESULT_SUCCESS)
        return r;
    // The two bits can hold 0 to 3 and are cast unchecked, so a caller may get a value besides
    // DISABLED and ENABLED. With a raw value of 0x2C0, mask 0x300 and shift 8 give 2, while mask
    // 0x0C0 and shift 6 give 3.
    value = static_cast<SensorControl>((v & static_cast<uint32_t>(mask)) >> shift);
    return DM_RESULT_SUCCESS;
}

DMResult TamsorCommandBase::setSensorControl(SensorControl value, int32_t keepMask, int32_t shift)
{
    FUNCLOG;
    // Checked before the shift below, since a value wider than two bits would spill into the
    // neighbouring field.
    if (value != SENSOR_CONTROL_DISABLED && value != SENSOR_CONTROL_ENABLED)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    // The six controls share one feature value, so the lock spans the read and the write. Without
    // it, two setters running together could both start from the old value, and the later write
    // would undo the earlier one.
    std::unique_lock<std::recursive_mutex> guard = lockSettings();
    uint32_t v = 0;
    // Without the current value the other five fields cannot be preserved, so nothing is written.
    if (getFeatureValue(kSensorControlsUsage, v) != DM_RESULT_SUCCESS)
        return DM_RESULT_FAIL;
    // Clears the field with the keep mask and puts the new bits in. With an old value of 0x2C0,
    // keep 0xCFF and shift 8, a value of 1 gives 0x0C0 | 0x100 = 0x1C0.
    return setFeatureValue(kSensorControlsUsage,
                           static_cast<int32_t>((static_cast<uint32_t>(value) << shift) |
                                                (v & static_cast<uint32_t>(keepMask))));
}

// Makes the getter and setter of one control. The getter needs the field's mask and the setter its
// keep mask; swapping them would read or overwrite the other controls. The pause comes before
// setSensorControl takes the settings lock, so that lock is not held for the sleep.
#define TAMSOR_SENSOR(name, field, pause)                                                                              \
    DMResult TamsorCommandBase::get##name(SensorControl& value) const                                                  \
    {                                                                                                                  \
        FUNCLOG;                                                                                                       \
        return DM_xcptnet([&] { return getSensorControl(value, field.mask, field.shift); });                           \
    }                                                                                                                  \
    DMResult TamsorCommandBase::set##name(SensorControl value)                                                         \
    {                                                                                                                  \
        FUNCLOG;                                                                                                       \
        if (pause)                                                                                                     \
            Korvane::TimeSeam::sleepFor(kSettle);                                                                      \
        return DM_xcptnet([&] { return setSensorControl(value, field.keep, field.shift); });                           \
    }

TAMSOR_SENSOR(AutoTransfer, kAutoTransfer, false)
TAMSOR_SENSOR(AutoDisconnect, kAutoDisconnect, false)
TAMSOR_SENSOR(AutoReject, kAutoReject, false)
TAMSOR_SENSOR(LockHookswitch, kLockHookswitch, false)
TAMSOR_SENSOR(AutoPause, kAutoPause, true)
TAMSOR_SENSOR(VoicePrompt, kVoicePrompt, false)

#undef TAMSOR_SENSOR

DMResult TamsorCommandBase::Alert(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setOutputUsage(kAlertUsage, on); });
}

BTPowerLevel TamsorCommandBase::getBTPowerLevel() const
{
    FUNCLOG;
    return xcptnet(BT_POWER_LEVEL_UNKNOWN, [&] {
        uint32_t v = 0;
        // Raw 0, 1 and 2 become levels 1, 2 and 3. A failed read and a raw value of 3 or more both
        // give UNKNOWN.
        if (getFeatureValue(kBTPowerUsage, v) != DM_RESULT_SUCCESS || v >= kBTPowerLevels)
            return BT_POWER_LEVEL_UNKNOWN;
        return static_cast<BTPowerLevel>(v + 1);
    });
}

DMResult TamsorCommandBase::setBTPowerMode(BTPowerLevel level)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        const bool known = level >= BT_POWER_LEVEL_1 && level <= BT_POWER_LEVEL_3;
        // Undoes the getter's offset, so level 3 is written as 2. A level outside the range is
        // written as 0, which reads back as level 1.
        return setFeatureValue(kBTPowerUsage, known ? level - 1 : 0);
    });
}

// Switches an output usage on and returns the result of that write; no products are read back
// here. GetDeviceInterface works the same way with its own usage.
DMResult TamsorCommandBase::GetProducts()
{
    FUNCLOG;
    return DM_xcptnet([&] { return setOutputUsage(kProductsUsage, true); });
}

DMResult TamsorCommandBase::GetDeviceInterface()
{
    FUNCLOG;
    return DM_xcptnet([&] { return setOutputUsage(kDeviceInterfaceUsage, true); });
}

int32_t TamsorCommandBase::getVolumeStepLevel() const
{
    FUNCLOG;
    return xcptnet(int32_t{0}, [&] {
        uint32_t v = 0;
        // A failed read gives 0, so a caller cannot tell it from a step level of 0.
        return getFeatureValue(kVolumeStepUsage, v) == DM_RESULT_SUCCESS ? static_cast<int32_t>(v) : 0;
    });
}

DMResult TamsorCommandBase::setVolumeStepLevel(int32_t level)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setFeatureValue(kVolumeStepUsage, level); });
}

DMResult TamsorCommandBase::setHIDPipeMode(HIDPipeMode mode)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setHIDPipeModeBase(mode); });
}

// Writes the bytes without setting the pipe mode, unlike sendHidPipeData. The caller has to choose
// the mode first with setHIDPipeMode, or the bytes go out in whatever mode was set last.
DMResult TamsorCommandBase::SetData(uint8_t* data, int32_t length)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setData(CUSTOM_DATA_RAW_HID_PIPE_DATA, data, length); });
}

DMResult TamsorCommandBase::getATDMute(bool& mute) const
{
    FUNCLOG;
    return DM_xcptnet([&] { return getFeatureUsage(kATDMuteUsage, mute); });
}

DMResult TamsorCommandBase::setATDMute(bool mute)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setFeatureUsage(kATDMuteUsage, mute); });
}

bool TamsorCommandBase::getHeadsetMute() const
{
    FUNCLOG;
    return xcptnet(false, [&] {
        bool muted = false;
        // False stands both for a headset that is not muted and for a mute state that could not be
        // read.
        return getMute(muted) == DM_RESULT_SUCCESS && muted;
    });
}

int32_t TamsorCommandBase::getATDVolumeLevel() const
{
    FUNCLOG;
    return xcptnet(int32_t{-1}, [&] {
        uint32_t v = 0;
        // A read that reports failure gives 0 here, not the -1 passed to xcptnet, so 0 does not
        // prove that the volume is at its lowest.
        return getFeatureValue(kATDVolumeUsage, v) == DM_RESULT_SUCCESS ? static_cast<int32_t>(v) : 0;
    });
}

DMResult TamsorCommandBase::setATDVolumeLevel(int32_t level)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setFeatureValue(kATDVolumeUsage, level); });
}

DMResult TamsorCommandBase::ATDRejectCall(bool reject)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setOutputUsage(kATDRejectUsage, reject); });
}

DMResult TamsorCommandBase::CallHandOff(bool flag, int32_t number)
{
    FUNCLOG;
    // Packs both arguments into one value, with the flag in bit 0 and the number above it: number
    // 3 gives 7 with the flag set and 6 without.
    return DM_xcptnet([&] { return setOutputValue(kHandOffUsage, number * 2 + (flag ? 1 : 0)); });
}

DMResult TamsorCommandBase::AnswerMobileCall()
{
    FUNCLOG;
    return DM_xcptnet([&] { return sendHidPipeData(OLMPCommand::AnswerCall, 0); });
}

DMResult TamsorCommandBase::EndMobileCall()
{
    FUNCLOG;
    return DM_xcptnet([&] { return sendHidPipeData(OLMPCommand::EndCall, 0); });
}

DMResult TamsorCommandBase::Redial()
{
    FUNCLOG;
    // The make-call text with no number after it is the redial request.
    return DM_xcptnet([&] { return sendHidPipeData(OLMPCommand::MakeCall, 0); });
}

DMResult TamsorCommandBase::MakeMobileCall(const wchar_t* number, int)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Tested before the string is built, because constructing a std::wstring from a null
        // pointer is undefined.
        if (!number)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        const std::wstring text(number);
        if (!isMobileNumberValid(text))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        // The number is appended right after the value "2" with no comma, so 555 gives
        // "ODP,01,1100,031,2555". With nothing appended the text would be the same as Redial's.
        return sendHidPipeData(std::string(OLMPCommand::MakeCall) + Converter::ConvertToString(text), 0);
    });
}

DMResult TamsorCommandBase::GetMobileCallStatus()
{
    FUNCLOG;
    // The pause runs on the caller's thread, which is blocked for that second. The result tells
    // how the write went and says nothing of the call's state.
    return DM_xcptnet([&] { return sendHidPipeData(OLMPCommand::GetCallState, kCallStatusPauseMs); });
}

const wchar_t* TamsorCommandBase::getCallerId()
{
    FUNCLOG;
    return callerIdChars();
}
