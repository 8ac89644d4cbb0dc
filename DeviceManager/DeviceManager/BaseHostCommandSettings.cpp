// Device settings on the vendor page's feature reports: packed fields of
// shared values, whole values, one-bit usages, the custom data requests, the
// advanced settings and the extended settings.
//
// A packed field is read, replaced and written back under the settings lock,
// so two setters of different fields of one value never lose an update; a
// failed read writes nothing, and a value that does not fit its field is
// refused instead of spilling into its neighbour.
#include "DeviceManager/DeviceManager/BaseHostCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <string>
#include <type_traits>

namespace {

// Gives each device setting a getter and a setter over feature usages. Most pairs come from macros
// that wrap a shared helper in FUNCLOG and DM_xcptnet, so a change to readField, writeField or
// getExtendedValue reaches a whole family of settings. Packed setters go through
// updateFeatureValue, which reads, changes and writes under the settings lock; whole values and
// one-bit usages are written directly. Where a setting has a gate, such as requireUsage or
// hearingGate, it runs before the device is accessed. getData and setData pass custom data on to
// the request methods, such as those in BaseHostCommandMOC.cpp.
constexpr uint16_t kTiltoraUsage = 0xA3;
constexpr uint16_t kPhoneLineUsage = 0xC3;
constexpr uint16_t kDialToneUsage = 0xD8;
// The one value outside LineType that callers may pass by mistake.
constexpr int32_t kUnknownPhoneLine = 3;

constexpr uint16_t kRingTonesUsage = 0xC8;
constexpr uint16_t kVolumesUsage = 0xC2;
constexpr uint16_t kHearingUsage = 0xAA;
constexpr uint16_t kActiveCallRingUsage = 0x9F;
constexpr uint16_t kPowerModeUsage = 0xA6;
constexpr uint16_t kOTAUsage = 0xA4;
constexpr uint16_t kPasswordProtectedUsage = 0x66;
constexpr uint16_t kBTInterfaceUsage = 0xCB;
constexpr uint16_t kBTAutoConnectUsage = 0xCC;
constexpr uint16_t kACLPollingUsage = 0x97;
constexpr uint16_t kBTVoiceCommandUsage = 0xCD;
constexpr uint16_t kA2DPUsage = 0x41;
constexpr uint16_t kRestoreDefaultsUsage = 0xDF;
constexpr uint16_t kOrientationLeftUsage = 0x42;
constexpr uint16_t kOrientationRightUsage = 0x43;
constexpr uint16_t kAudioSensingUsage = 0xD7;
constexpr uint16_t kDialToneActiveUsage = 0x3A;
constexpr uint16_t kAnswerOnDonUsage = 0x70;
constexpr uint16_t kMuteToneUsage = 0xAF;
constexpr uint16_t kVolumeToneUsage = 0xAE;
constexpr uint16_t kMuteReminderUsage = 0x5A;
constexpr uint16_t kVoiceMuteReminderUsage = 0x58;
constexpr uint16_t kMuteReminderIntervalUsage = 0x27;
constexpr uint16_t kModelIdUsage = 0x7D;

// One field of a packed value: its place, and the bits a setter keeps.
struct Field {
    // Several fields may name the same usage; they then share one device value, and each setter
    // has to preserve the others' bits.
    uint16_t usage;
    int shift;
    uint32_t mask; // of the field, after the shift
    // Has zeros where the field lies and ones over the rest of the value. It must match shift and
    // mask: shift 2 with mask 3 covers 0x0C, so an eight-bit value keeps 0xF3.
    uint32_t keep; // of the value, when the field is replaced
};

// Four two-bit tones fill one byte from bit 0 to bit 7, so each keep mask is 0xFF without its own
// pair of bits.
constexpr Field kPSTNRing{kRingTonesUsage, 0, 3, 0xFC};
constexpr Field kVOIPRing{kRingTonesUsage, 2, 3, 0xF3};
constexpr Field kMobileRing{kRingTonesUsage, 4, 3, 0xCF};
constexpr Field kMuteTone{kRingTonesUsage, 6, 3, 0x3F};
// Five two-bit volumes take ten bits, which is why these masks are cut from 0x3FF. The mobile ring
// volume sits in bits 8 and 9 and therefore keeps 0xFF.
constexpr Field kToneVolume{kVolumesUsage, 0, 3, 0x3FC};
constexpr Field kPSTNRingVolume{kVolumesUsage, 2, 3, 0x3F3};
constexpr Field kVOIPRingVolume{kVolumesUsage, 4, 3, 0x3CF};
constexpr Field kMuteToneVolume{kVolumesUsage, 6, 3, 0x33F};
constexpr Field kMobileRingVolume{kVolumesUsage, 8, 3, 0xFF};
// One byte shared by four settings: two flags in bits 0 and 1, the audio limit in bits 2 and 3,
// and the TWA period in bits 4 to 6. A write to one of them has to carry the others along.
constexpr Field kAntiStartle{kHearingUsage, 0, 1, 0xFE};
constexpr Field kG616{kHearingUsage, 1, 1, 0xFD};
constexpr Field kAudioLimit{kHearingUsage, 2, 3, 0xF3};
// Bit 7 is written as 0.
constexpr Field kTWAPeriod{kHearingUsage, 4, 7, 0x0F};

// How a packed getter treats its out-parameter.
enum class Read {
    Checked,             // stored only when the field is a value of the enumeration
    ClearedThenChecked,  // cleared first, then as Checked
    ClearedThenStored,   // cleared first, the field stored unchecked after a good read
    StoredAfterRead,     // the field stored unchecked after a good read
};

// Decides whether getVolumeControlOrientation goes on. A headset type that is not listed counts as
// not Boskel, so a new variant has to be added here to be recognised.
bool isBoskel(HeadsetType type)
{
    switch (type) {
    case HEADSET_TYPE_BOSKEL_480:
    case HEADSET_TYPE_BOSKEL_LITE:
    case HEADSET_TYPE_BOSKEL_4804MM:
    case HEADSET_TYPE_BOSKEL_LITE_4MM:
    case HEADSET_TYPE_BOSKEL_480ROM:
    case HEADSET_TYPE_BOSKEL_LITE_480ROM:
    case HEADSET_TYPE_BOSKEL_4MM480ROM:
    case HEADSET_TYPE_BOSKEL_LITE_4MM480ROM: return true;
    default: return false;
    }
}

} // namespace

// ---- Helpers ----------------------------------------------------------------------

template <class E>
DMResult BaseHostCommand::readField(uint16_t usage, int shift, uint32_t mask, int mode, E& out) const
{
    // Read is local to this file, so the member template takes the mode as an int and casts it
    // back. Callers must pass a value of Read.
    const Read how = static_cast<Read>(mode);
    // Clearing before the read gives the caller a defined 0 when the read fails; the other two
    // modes do no such clearing.
    if (how == Read::ClearedThenChecked || how == Read::ClearedThenStored)
        out = static_cast<E>(0);
    uint32_t current = 0;
    const DMResult r = getFeatureValue(usage, current);
    // Shift first, then mask: for the VOIP ring field (shift 2, mask 3) a value of 0x1B gives 0x1B
    // >> 2 = 6, and 6 & 3 = 2.
    const int field = static_cast<int>((current >> shift) & mask);
    // For bool the enumeration check is removed at compile time, so a one-bit field is stored
    // directly after a good read, whatever the mode.
    if constexpr (!std::is_same_v<E, bool>) {
        // The conversion also runs after a failed read, with what current then holds, and r still
        // carries the error. Callers must therefore look at the result before using out. A number
        // outside the enumeration gives DM_RESULT_FAIL even when the read was good.
        if (how == Read::Checked || how == Read::ClearedThenChecked)
            return IntToEnum(field, out) ? r : DM_RESULT_FAIL;
    }
    // On failure out keeps what it had: 0 in the cleared mode, the caller's own content in the
    // other.
    if (r == DM_RESULT_SUCCESS)
        out = static_cast<E>(field);
    return r;
}

// Single path for changing part of a shared value. The change function receives the current value
// and returns the complete new one, so it must carry over each bit it does not mean to alter.
DMResult BaseHostCommand::updateFeatureValue(uint16_t usage, const std::function<uint32_t(uint32_t)>& change)
{
    // Held until the return, across both the read and the write. Releasing it between them would
    // let another setter's change be overwritten with old bits. The mutex is recursive, so a
    // thread that already holds it can enter again.
    std::unique_lock<std::recursive_mutex> guard = lockSettings();
    uint32_t current = 0;
    const DMResult r = getFeatureValue(usage, current);
    // Stopping here matters because current would still be 0 or undefined content, and writing a
    // value built on it would reset the neighbouring fields.
    if (r != DM_RESULT_SUCCESS)
        return r;
    return setFeatureValue(usage, static_cast<int32_t>(change(current)));
}

template <class E>
DMResult BaseHostCommand::writeField(uint16_t usage, int shift, uint32_t keep, E value)
{
    // Tested before the lock and the read, so a bad value causes no device traffic. The value is
    // not masked after the shift, so this test is what bounds it: the values of E must fit the
    // field.
    if (!IsEnumValue(value))
        return DM_RESULT_ILLEGAL_ARGUMENT;
    return updateFeatureValue(usage, [&](uint32_t current) {
        // Setting the VOIP ring volume to 2 over 0x1FF: 2 << 4 = 0x20, 0x1FF & 0x3CF = 0x1CF, and
        // together 0x1EF. Only bits 4 and 5 differ from before.
        return (static_cast<uint32_t>(value) << shift) | (current & keep);
    });
}

DMResult BaseHostCommand::writeFlag(uint16_t usage, uint32_t bit, bool on)
{
    // Setting a flag keeps the whole value, while clearing it also cuts the value to its low byte.
    // With bit 0x02, clearing turns 0x07 into 0x05 and setting turns 0x05 back into 0x07.
    return updateFeatureValue(usage, [&](uint32_t current) { return on ? (current | bit) : (current & ~bit & 0xFF); });
}

// Three outcomes: DM_RESULT_FAIL without attributes, DM_RESULT_NOT_SUPPORTED when the device does
// not declare the usage, success otherwise. Callers return the first two unchanged, so a missing
// feature stays distinct from an error.
DMResult BaseHostCommand::requireUsage(uint16_t usage, ReportType type, bool value, const char* function) const
{
    if (attributesMissing(function))
        return DM_RESULT_FAIL;
    // Values and buttons are looked up separately. Passing the wrong kind makes a declared usage
    // look unsupported.
    const bool has = value ? m_attributes->HasValUsage(usage, type) : m_attributes->HasBtnUsage(usage, type);
    return has ? DM_RESULT_SUCCESS : DM_RESULT_NOT_SUPPORTED;
}

// The quiet form of requireUsage for feature values: missing attributes simply count as not
// declared, without a call to attributesMissing.
bool BaseHostCommand::hasFeatureValue(uint16_t usage) const
{
    return m_attributes && m_attributes->HasValUsage(usage, Feature);
}

// Reads into a local first, so value keeps the caller's content on failure, whatever
// getFeatureUsage does to its own argument.
DMResult BaseHostCommand::getFeatureFlag(uint16_t usage, bool& value) const
{
    bool set = false;
    const DMResult r = getFeatureUsage(usage, set);
    if (r == DM_RESULT_SUCCESS)
        value = set;
    return r;
}

// ---- Packed values: ring tones and volumes --------------------------------------------

#define PACKED_SETTING(getter, setter, type, field, mode)                                            \
    DMResult BaseHostCommand::getter(type& value) const                                               \
    {                                                                                                 \
        FUNCLOG;                                                                                      \
        return DM_xcptnet(                                                                            \
            [&] { return readField(field.usage, field.shift, field.mask, static_cast<int>(mode), value); }); \
    }                                                                                                 \
    DMResult BaseHostCommand::setter(type value)                                                      \
    {                                                                                                 \
        FUNCLOG;                                                                                      \
        return DM_xcptnet([&] { return writeField(field.usage, field.shift, field.keep, value); });  \
    }

// The mode affects the getter alone; the setters check and merge alike in writeField. getPSTNRing
// and getMuteTone accept any two-bit number from the device, while the others answer
// DM_RESULT_FAIL for one that IntToEnum rejects. After a failed read getPSTNRing leaves 0, but
// getMuteTone leaves the caller's value.
PACKED_SETTING(getPSTNRing, setPSTNRing, eDeviceRingTone, kPSTNRing, Read::ClearedThenStored)
PACKED_SETTING(getVOIPRing, setVOIPRing, eDeviceRingTone, kVOIPRing, Read::ClearedThenChecked)
PACKED_SETTING(getMobileRing, setMobileRing, eDeviceRingTone, kMobileRing, Read::ClearedThenChecked)
PACKED_SETTING(getMuteTone, setMuteTone, eDeviceRingTone, kMuteTone, Read::StoredAfterRead)
PACKED_SETTING(getToneVolume, setToneVolume, VolumeLevel, kToneVolume, Read::Checked)
PACKED_SETTING(getPSTNRingVolume, setPSTNRingVolume, VolumeLevel, kPSTNRingVolume, Read::ClearedThenChecked)
PACKED_SETTING(getVOIPRingVolume, setVOIPRingVolume, VolumeLevel, kVOIPRingVolume, Read::ClearedThenChecked)
PACKED_SETTING(getMuteToneVolume, setMuteToneVolume, VolumeLevel, kMuteToneVolume, Read::Checked)
PACKED_SETTING(getMobileRingVolume, setMobileRingVolume, VolumeLevel, kMobileRingVolume, Read::Checked)

#undef PACKED_SETTING

// ---- Bandwidths and tone control --------------------------------------------------------

#define LINE_SETTING(getter, setter, type, line, get, set)                                  \
    DMResult BaseHostCommand::getter(type& value) const                                      \
    {                                                                                        \
        FUNCLOG;                                                                             \
        return DM_xcptnet([&] { return get(line, value); });                                 \
    }                                                                                        \
    DMResult BaseHostCommand::setter(type value)                                             \
    {                                                                                        \
        FUNCLOG;                                                                             \
        return DM_xcptnet([&] { return set(line, value); });                                 \
    }

LINE_SETTING(getPSTNBandwidth, setPSTNBandwidth, AudioBandwidth, LINE_TYPE_PSTN, getAudioBandwidth, setAudioBandwidth)
LINE_SETTING(getVOIPBandwidth, setVOIPBandwidth, AudioBandwidth, LINE_TYPE_VOIP, getAudioBandwidth, setAudioBandwidth)
LINE_SETTING(getMobileBandwidth, setMobileBandwidth, AudioBandwidth, LINE_TYPE_MOBILE, getAudioBandwidth,
             setAudioBandwidth)
LINE_SETTING(getPSTNToneControl, setPSTNToneControl, ToneLevel, LINE_TYPE_PSTN, getToneControl, setToneControl)
LINE_SETTING(getVOIPToneControl, setVOIPToneControl, ToneLevel, LINE_TYPE_VOIP, getToneControl, setToneControl)

#undef LINE_SETTING

// ---- Whole values -------------------------------------------------------------------------

// Read whole and checked against the enumeration; written without a read.
#define WHOLE_SETTING(getter, setter, type, usage)                                                   \
    DMResult BaseHostCommand::getter(type& value) const                                               \
    {                                                                                                 \
        FUNCLOG;                                                                                      \
        return DM_xcptnet([&] { return readField(usage, 0, 0xFFFFFFFF, static_cast<int>(Read::Checked), value); }); \
    }                                                                                                 \
    DMResult BaseHostCommand::setter(type value)                                                      \
    {                                                                                                 \
        FUNCLOG;                                                                                      \
        return DM_xcptnet([&] { return setFeatureValue(usage, value); });                             \
    }

WHOLE_SETTING(getActiveCallRing, setActiveCallRing, ActiveCallRing, kActiveCallRingUsage)
WHOLE_SETTING(getPowerMode, setPowerMode, PowerLevel, kPowerModeUsage)

#undef WHOLE_SETTING

// ---- Hearing protection -------------------------------------------------------------------

DMResult BaseHostCommand::hearingGate(FeatureType feature) const
{
    // Both conditions are needed: several features share the hearing value, so its declaration
    // alone does not tell which of them the device has.
    if (!isSupported(feature) || !hasFeatureValue(kHearingUsage))
        return DM_RESULT_NOT_SUPPORTED;
    return DM_RESULT_SUCCESS;
}

// A flag of the hearing-protection value; the getter needs the feature.
#define HEARING_FLAG(getter, setter, feature, field)                                                        \
    DMResult BaseHostCommand::getter(bool& value) const                                                      \
    {                                                                                                        \
        FUNCLOG;                                                                                             \
        return DM_xcptnet([&] {                                                                              \
            value = false;                                                                                   \
            if (DMResult gate = hearingGate(feature); gate != DM_RESULT_SUCCESS)                             \
                return gate;                                                                                 \
            return readField(field.usage, field.shift, field.mask, static_cast<int>(Read::StoredAfterRead), value); \
        });                                                                                                  \
    }                                                                                                        \
    DMResult BaseHostCommand::setter(bool value)                                                             \
    {                                                                                                        \
        FUNCLOG;                                                                                             \
        return DM_xcptnet([&] { return writeFlag(field.usage, field.mask << field.shift, value); });        \
    }

// The getter sets false before the gate, so a refused or failed read leaves false behind. The
// setter has no gate of its own and depends on the read in updateFeatureValue. For G616 the bit is
// 1 << 1 = 2, so enabling it over 0x01 writes 0x03 and leaves the anti-startle bit set.
HEARING_FLAG(getAntiStartleEnabled, setAntiStartleEnabled, FEATURE_TYPE_ANTI_STARTLE, kAntiStartle)
HEARING_FLAG(getG616Enabled, setG616Enabled, FEATURE_TYPE_G616, kG616)

#undef HEARING_FLAG

DMResult BaseHostCommand::getAudioLimit(AudioLimit& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Set before the checks, so a refusal or a failed read leaves the limit reported as off.
        value = AUDIO_LIMIT_OFF;
        if (!hasFeatureValue(kHearingUsage) || !isSupported(FEATURE_TYPE_AUDIO_LIMITING))
            return DM_RESULT_NOT_SUPPORTED;
        // The two bits are stored without a check against AudioLimit: 0x0C gives (0x0C >> 2) & 3 =
        // 3, whether or not the enumeration names that number.
        return readField(kAudioLimit.usage, kAudioLimit.shift, kAudioLimit.mask,
                         static_cast<int>(Read::StoredAfterRead), value);
    });
}

DMResult BaseHostCommand::setAudioLimit(AudioLimit value)
{
    FUNCLOG;
    // Bits 2 and 3 are replaced and the rest of the byte stays: limit 1 over 0x3B gives 0x04 |
    // (0x3B & 0xF3) = 0x37.
    return DM_xcptnet([&] { return writeField(kAudioLimit.usage, kAudioLimit.shift, kAudioLimit.keep, value); });
}

DMResult BaseHostCommand::getTWAPeriod(TWAPeriod& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // The value a caller finds after a refused gate or a failed read; the result tells it
        // apart from a period that came from the device.
        value = TWA_PERIOD_EIGHT_HOURS;
        if (DMResult gate = hearingGate(FEATURE_TYPE_TWA_PERIOD); gate != DM_RESULT_SUCCESS)
            return gate;
        uint32_t current = 0;
        const DMResult r = getFeatureValue(kHearingUsage, current);
        if (r != DM_RESULT_SUCCESS)
            return r;
        // Extracted here instead of through readField, so that a number outside the enumeration
        // can be logged. Mask 7 leaves bit 7 out: 0xB5 >> 4 is 0x0B, and 0x0B & 7 = 3.
        const int field = static_cast<int>((current >> kTWAPeriod.shift) & kTWAPeriod.mask);
        if (!IntToEnum(field, value)) {
            // Carries the number after shift and mask, not the raw hearing value.
            const std::string line =
                "Unsupported value: " + std::to_string(field) + " for TWA period received from device";
            LogWriter_debug(line.c_str(), __PRETTY_FUNCTION__, "<>");
            return DM_RESULT_FAIL;
        }
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand::setTWAPeriod(TWAPeriod value)
{
    FUNCLOG;
    // The low four bits with both flags and the audio limit are kept. Field value 2 over 0x3D
    // gives 0x20 | 0x0D = 0x2D.
    return DM_xcptnet([&] { return writeField(kTWAPeriod.usage, kTWAPeriod.shift, kTWAPeriod.keep, value); });
}

// ---- One-bit settings ---------------------------------------------------------------------

#define FLAG_SETTING(getter, setter, usage)                                          \
    DMResult BaseHostCommand::getter(bool& value) const                               \
    {                                                                                 \
        FUNCLOG;                                                                      \
        return DM_xcptnet([&] { return getFeatureFlag(usage, value); });              \
    }                                                                                 \
    DMResult BaseHostCommand::setter(bool value)                                      \
    {                                                                                 \
        FUNCLOG;                                                                      \
        return DM_xcptnet([&] { return setFeatureUsage(usage, value); });              \
    }

// Each of these has a usage of its own, so the setter needs no read of neighbouring bits. The
// declaration is not looked up first: an undeclared usage shows up as the result of the read or
// write itself, and a failed read leaves value unchanged.
FLAG_SETTING(getOTAEnabled, setOTAEnabled, kOTAUsage)
FLAG_SETTING(getTiltoraEnabled, setTiltoraEnabled, kTiltoraUsage)
FLAG_SETTING(getBTInterfaceEnabled, setBTInterfaceEnabled, kBTInterfaceUsage)
FLAG_SETTING(getBTAutoConnectEnabled, setBTAutoConnectEnabled, kBTAutoConnectUsage)
FLAG_SETTING(getA2DPEnabled, setA2DPEnabled, kA2DPUsage)
FLAG_SETTING(getAudioSensing, setAudioSensing, kAudioSensingUsage)

#undef FLAG_SETTING

// The device must declare the one-bit feature usage; without attributes an error.
#define GATED_FLAG_SETTING(getter, setter, usage)                                            \
    DMResult BaseHostCommand::getter(bool& value) const                                       \
    {                                                                                         \
        FUNCLOG;                                                                              \
        return DM_xcptnet([&] {                                                               \
            if (DMResult gate = requireUsage(usage, Feature, false, __PRETTY_FUNCTION__);       \
                gate != DM_RESULT_SUCCESS)                                                    \
                return gate;                                                                  \
            return getFeatureFlag(usage, value);                                              \
        });                                                                                   \
    }                                                                                         \
    DMResult BaseHostCommand::setter(bool value)                                              \
    {                                                                                         \
        FUNCLOG;                                                                              \
        return DM_xcptnet([&] {                                                               \
            if (DMResult gate = requireUsage(usage, Feature, false, __PRETTY_FUNCTION__);       \
                gate != DM_RESULT_SUCCESS)                                                    \
                return gate;                                                                  \
            return setFeatureUsage(usage, value);                                              \
        });                                                                                   \
    }

GATED_FLAG_SETTING(getACLPollingEnabled, setACLPollingEnabled, kACLPollingUsage)
GATED_FLAG_SETTING(getBTVoiceCommandEnabled, setBTVoiceCommandEnabled, kBTVoiceCommandUsage)

#undef GATED_FLAG_SETTING

DMResult BaseHostCommand::isPasswordProtected(bool& value) const
{
    FUNCLOG;
    // A failed read leaves value as the caller set it, so false must not be inferred from an
    // error.
    return DM_xcptnet([&] { return getFeatureFlag(kPasswordProtectedUsage, value); });
}

// The argument is left untouched, so the caller has to go by the result.
DMResult BaseHostCommand::getDECTMode(bool&) const
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::restoreDefaultSettings()
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // The usage is a button of an output report, unlike the feature usages of the settings
        // around it, hence the different report type in the lookup.
        if (DMResult gate = requireUsage(kRestoreDefaultsUsage, Output, false, __PRETTY_FUNCTION__); gate != DM_RESULT_SUCCESS)
            return gate;
        return setOutputUsage(kRestoreDefaultsUsage, true);
    });
}

// ---- Volume-control orientation -------------------------------------------------------------

DMResult BaseHostCommand::getVolumeControlOrientation(VolumeControlOrientation& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Not changed again below: even on success the value stays unknown, and the result alone
        // answers whether an orientation can be set.
        value = VOLUME_CONTROL_ORIENTATION_UNKNOWN;
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        HeadsetType type{};
        // An error from reading the headset type is passed on as it is, so a failed read is not
        // mistaken for a headset without this control.
        if (DMResult r = getHeadsetType(type); r != DM_RESULT_SUCCESS)
            return r;
        // Headset types outside the list are refused before the output usage is looked up. That
        // lookup covers the left usage and stands for both directions.
        if (!isBoskel(type))
            return DM_RESULT_NOT_SUPPORTED;
        // The device can take an orientation; it never tells which one it has.
        return m_attributes->HasBtnUsage(kOrientationLeftUsage, Output) ? DM_RESULT_SUCCESS : DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult BaseHostCommand::setVolumeControlOrientation(VolumeControlOrientation value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Anything other than right, the unknown value included, selects the left usage. Two
        // usages stand for the two directions, so the choice lies in which one is pulsed and not
        // in a written value.
        const uint16_t usage =
            value == VOLUME_CONTROL_ORIENTATION_RIGHT ? kOrientationRightUsage : kOrientationLeftUsage;
        return pulseOutputUsage(usage);
    });
}

// ---- Advanced settings -----------------------------------------------------------------------

DMResult BaseHostCommand::getDialToneActive(bool& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] { return getFeatureFlag(kDialToneActiveUsage, value); });
}

DMResult BaseHostCommand::getAnswerOnDon(bool& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Asked before the read, so value stays untouched on a device without the feature. The
        // setter makes the same test, which keeps the pair in agreement.
        if (!isAnswerOnDonSupported())
            return DM_RESULT_NOT_SUPPORTED;
        return getFeatureFlag(kAnswerOnDonUsage, value);
    });
}

DMResult BaseHostCommand::setAnswerOnDon(bool value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!isAnswerOnDonSupported())
            return DM_RESULT_NOT_SUPPORTED;
        return setFeatureUsage(kAnswerOnDonUsage, value);
    });
}

// The sensors of the family commands; the base device has none.
#define NO_SENSOR(getter, setter)                                   \
    DMResult BaseHostCommand::getter(SensorControl&) const           \
    {                                                                \
        FUNCLOG;                                                     \
        return DM_RESULT_NOT_SUPPORTED;                              \
    }                                                                \
    DMResult BaseHostCommand::setter(SensorControl)                  \
    {                                                                \
        FUNCLOG;                                                     \
        return DM_RESULT_NOT_SUPPORTED;                              \
    }

// Six pairs of plain refusals: the getters leave their argument untouched and the setters send
// nothing.
NO_SENSOR(getAutoTransfer, setAutoTransfer)
NO_SENSOR(getAutoDisconnect, setAutoDisconnect)
NO_SENSOR(getAutoReject, setAutoReject)
NO_SENSOR(getLockHookswitch, setLockHookswitch)
NO_SENSOR(getAutoPause, setAutoPause)
NO_SENSOR(getVoicePrompt, setVoicePrompt)

#undef NO_SENSOR

// ---- Extended settings -----------------------------------------------------------------------

template <class T>
DMResult BaseHostCommand::getExtendedValue(uint16_t usage, T& value, bool presetZero, const char* function) const
{
    // With presetZero a refused gate or a failed read leaves 0; without it the caller's content
    // survives both.
    if (presetZero)
        value = static_cast<T>(0);
    // The lookup is for a feature value and not a button, so usages read through here must be
    // declared as values.
    if (DMResult gate = requireUsage(usage, Feature, true, function); gate != DM_RESULT_SUCCESS)
        return gate;
    uint32_t read = 0;
    const DMResult r = getFeatureValue(usage, read);
    // Cast without a check against T, so a number the enumeration does not name still reaches the
    // caller. For a 16-bit T the low bits remain: 0x10005 would become 5.
    if (r == DM_RESULT_SUCCESS)
        value = static_cast<T>(read);
    return r;
}

// Writes the value whole after the gate. The extended settings do not share a usage with each
// other, so there are no neighbouring bits to read back and no settings lock is taken here. The
// value is not checked against its enumeration.
DMResult BaseHostCommand::setExtendedValue(uint16_t usage, int32_t value, const char* function)
{
    if (DMResult gate = requireUsage(usage, Feature, true, function); gate != DM_RESULT_SUCCESS)
        return gate;
    return setFeatureValue(usage, value);
}

// presetZero goes to the getter alone. __PRETTY_FUNCTION__ expands inside each generated method,
// so the gate receives a name that leads to that setting and not to the shared helper.
#define EXTENDED_SETTING(getter, setter, type, usage, presetZero)                                       \
    DMResult BaseHostCommand::getter(type& value) const                                                  \
    {                                                                                                    \
        FUNCLOG;                                                                                         \
        return DM_xcptnet([&] { return getExtendedValue(usage, value, presetZero, __PRETTY_FUNCTION__); }); \
    }                                                                                                    \
    DMResult BaseHostCommand::setter(type value)                                                         \
    {                                                                                                    \
        FUNCLOG;                                                                                         \
        return DM_xcptnet([&] { return setExtendedValue(usage, value, __PRETTY_FUNCTION__); });          \
    }

// The mute tone pair overloads the packed pair of the same name: an eDeviceRingTone argument
// selects bits 6 and 7 of the ring tones value, a MuteTone argument this separate usage. The
// reminder interval is the one entry without a preset, so its argument keeps the caller's number
// when the gate or the read fails.
EXTENDED_SETTING(getMuteTone, setMuteTone, MuteTone, kMuteToneUsage, true)
EXTENDED_SETTING(getVolumeTone, setVolumeTone, VolumeTone, kVolumeToneUsage, true)
EXTENDED_SETTING(getMuteReminder, setMuteReminder, MuteReminder, kMuteReminderUsage, true)
EXTENDED_SETTING(getVoiceMuteReminder, setVoiceMuteReminder, VoiceMuteReminder, kVoiceMuteReminderUsage, true)
EXTENDED_SETTING(getMuteReminderInterval, setMuteReminderInterval, uint16_t, kMuteReminderIntervalUsage, false)

#undef EXTENDED_SETTING

DMResult BaseHostCommand::getModelID(int32_t& id) const
{
    FUNCLOG;
    // Preset to 0, so an id of 0 together with an error means that nothing was read.
    return DM_xcptnet([&] { return getExtendedValue(kModelIdUsage, id, true, __PRETTY_FUNCTION__); });
}

// ---- Phone line, custom data and dial tone ----------------------------------------------------

DMResult BaseHostCommand::getPhoneLine(LineType& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Up to a good read value is left alone, so the caller's content survives a refused gate
        // and a failed read.
        if (DMResult gate = requireUsage(kPhoneLineUsage, Feature, true, __PRETTY_FUNCTION__); gate != DM_RESULT_SUCCESS)
            return gate;
        uint32_t line = 0;
        DMResult r = getFeatureValue(kPhoneLineUsage, line);
        // Not checked against LineType: a number the enumeration does not name passes through to
        // the caller.
        if (r == DM_RESULT_SUCCESS)
            value = static_cast<LineType>(line);
        return r;
    });
}

DMResult BaseHostCommand::setPhoneLine(LineType value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Tested before the gate, so this mistake is reported as an illegal argument even on a
        // device that lacks the usage. Other values are not checked here and go on to the device.
        if (value == kUnknownPhoneLine) {
            LogWriter_error("Unknown value is not supported for phone line", __PRETTY_FUNCTION__, "<>");
            return DM_RESULT_ILLEGAL_ARGUMENT;
        }
        if (DMResult gate = requireUsage(kPhoneLineUsage, Feature, true, __PRETTY_FUNCTION__); gate != DM_RESULT_SUCCESS)
            return gate;
        return setFeatureValue(kPhoneLineUsage, value);
    });
}

DMResult BaseHostCommand::getData(CustomData kind)
{
    FUNCLOG;
    // The request methods called below have no DM_xcptnet of their own, so this wrapper is the one
    // that covers them.
    return DM_xcptnet([&] {
        // These two kinds can be requested without a payload; any other kind fails without device
        // traffic. Success means that the request was written, not that the data has arrived.
        switch (kind) {
        case CUSTOM_DATA_PASSWORD: return getPassword();
        case CUSTOM_DATA_FEATURE_LOCK: return getFeatureLock();
        default: return DM_RESULT_FAIL;
        }
    });
}

DMResult BaseHostCommand::setData(CustomData kind, const uint8_t* data, int32_t length)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // data and length are passed on unchecked, and each target applies its own limits. The raw
        // read is handled here and not in getData because it needs input bytes: the report id and
        // the size to read.
        switch (kind) {
        case CUSTOM_DATA_PASSWORD: return setPassword(data, length);
        case CUSTOM_DATA_FEATURE_LOCK: return setFeatureLock(data, length);
        case CUSTOM_DATA_RAW_DATA_WRITE: return writeRawData(data, length);
        case CUSTOM_DATA_RAW_DATA_READ: return readRawData(data, length);
        case CUSTOM_DATA_HEADSET_SERIAL_NUMBER: return setSerialNumber(DEVICE_TYPE_HEADSET, data, length);
        case CUSTOM_DATA_BASE_SERIAL_NUMBER: return setSerialNumber(DEVICE_TYPE_BASE, data, length);
        case CUSTOM_DATA_RAW_HID_PIPE_DATA: return writeRawHidPipeData(data, length);
        default: return DM_RESULT_FAIL;
        }
    });
}

DMResult BaseHostCommand::getDialTone(bool& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // The dial tone is a button usage, hence the false; a refusal leaves value untouched.
        if (DMResult gate = requireUsage(kDialToneUsage, Feature, false, __PRETTY_FUNCTION__); gate != DM_RESULT_SUCCESS)
            return gate;
        return getFeatureFlag(kDialToneUsage, value);
    });
}

DMResult BaseHostCommand::setDialTone(bool value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (DMResult gate = requireUsage(kDialToneUsage, Feature, false, __PRETTY_FUNCTION__); gate != DM_RESULT_SUCCESS)
            return gate;
        // Asked after the gate, so the usage is known to be declared. A constant usage can still
        // be read by getDialTone, but the setter refuses it and writes nothing.
        if (isConstant(kDialToneUsage))
            return DM_RESULT_NOT_SUPPORTED;
        return setFeatureUsage(kDialToneUsage, value);
    });
}
