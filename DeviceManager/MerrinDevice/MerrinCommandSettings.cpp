// Tolva settings: which feature usage of page 0xFFA0 holds each setting,
// as a button, a whole value or a field of a packed value.
#include "DeviceManager/MerrinDevice/MerrinCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"

namespace {

constexpr uint16_t kDialToneActive = 0x3A;
// SetPasswordState in MerrinCommandReports.cpp writes this usage through its own constant; the
// values must stay equal.
constexpr uint16_t kPasswordSet = 0x66;
constexpr uint16_t kActiveCallRing = 0x9F;
// One value shared by both lines. With 0x3 stored, setting PSTN to narrow band keeps only the VOIP
// bit and writes 0x2; setting it back to wide band writes 0x3.
constexpr uint16_t kBandwidths = 0xA2;
constexpr uint16_t kTiltora = 0xA3;
constexpr uint16_t kOTA = 0xA4;
constexpr uint16_t kPowerMode = 0xA6;
constexpr uint16_t kPSTNToneControl = 0xA7;
constexpr uint16_t kVOIPToneControl = 0xA8;
// A packed value: bit 0 is the anti-startle option, bit 1 the G616 option, bits 2 and 3 the audio
// limit and bits 4 to 6 the TWA period. Each setter therefore has to read it before writing, or it
// would reset the other options.
constexpr uint16_t kAudioOptions = 0xAA;
// Holds four two-bit volumes in one byte, from the lowest bits up: tone, PSTN ring, VOIP ring and
// mute tone. Each has the range 0 to 3.
constexpr uint16_t kVolumes = 0xC2;
// Holds a line number; getPhoneLine accepts only 0 and 1 from it.
constexpr uint16_t kPhoneLine = 0xC3;
constexpr uint16_t kPSTNRing = 0xC6;
constexpr uint16_t kVOIPRing = 0xC7;
// Read here with its result code; the getDECTMode() without an argument, in
// MerrinCommandCalls.cpp, reads the same usage and gives only a bool.
constexpr uint16_t kDECTMode = 0xD6;
constexpr uint16_t kAudioSensing = 0xD7;
constexpr uint16_t kDialTone = 0xD8;

// Bandwidth bits of 0xA2.
constexpr uint32_t kPSTNWideBand = 0x1;
// The two bits are independent, so a line's getter tests only its own bit: 0x2 means wide band for
// VOIP and narrow band for PSTN.
constexpr uint32_t kVOIPWideBand = 0x2;

// A packed field: the bits it takes and where they start; the keep mask of a
// setter is the other fields' low 8 bits.
struct Field {
    // The accessor macro takes the usage as a separate argument, so the usage named there must be
    // the same as this one.
    uint16_t usage;
    // Has to match the lowest set bit of mask: getters mask first and shift down, setters shift up
    // and do not mask.
    uint32_t shift;
    uint32_t mask; // in place
    // For the PSTN ring volume, ~0x0C & 0xFF is 0xF3. Bits above the low 8 are not in the result,
    // so a packed write clears them.
    uint32_t keep() const { return ~mask & 0xFF; }
};
// The four volume masks must not overlap; together they fill 0xFF, so this usage has no free bit
// in its low byte.
constexpr Field kToneVolume{kVolumes, 0, 0x03};
constexpr Field kPSTNRingVolume{kVolumes, 2, 0x0C};
constexpr Field kVOIPRingVolume{kVolumes, 4, 0x30};
constexpr Field kMuteToneVolume{kVolumes, 6, 0xC0};
// Lies directly above the two option bits, so a new one-bit option cannot take bits 2 or 3.
constexpr Field kAudioLimit{kAudioOptions, 2, 0x0C};
// Three bits wide, so it can hold 0 to 7; getTWAPeriod narrows that to the periods it knows.
constexpr Field kTWAPeriod{kAudioOptions, 4, 0x70};
// Marks a setting that fills its usage alone. The setter compares this mask and then writes the
// number directly, without the read that a packed field needs. The getter goes through
// getEnumValue as usual, where this mask and a shift of 0 leave the number unchanged.
constexpr Field kWhole{0, 0, 0xFFFFFFFF};

} // namespace

// Reads the field and converts it; the argument changes only when the number fits.
template <class E>
DMResult TolvaCommand::getEnumValue(uint16_t usage, uint32_t shift, uint32_t mask, E& out) const
{
    uint32_t value = 0;
    DMResult r = self()->getFeatureValue(static_cast<int16_t>(usage), value);
    // With 0x34 stored, the VOIP ring volume is (0x34 & 0x30) >> 4 = 3 and the PSTN ring volume
    // (0x34 & 0x0C) >> 2 = 1. The conversion runs whatever the read returned, and a number that
    // does not fit gives DM_RESULT_FAIL in place of the read's own result. Callers must check the
    // result before they use the argument.
    if (!IntToEnum(static_cast<int>((value & mask) >> shift), out))
        return DM_RESULT_FAIL;
    return r;
}

// Changes one field of a shared value: reads it, keeps the bits in keep and adds field. With 0x34
// stored, setting the PSTN ring volume to 2 passes keep 0xF3 and field 0x08, so (0x34 & 0xF3) |
// 0x08 = 0x38 is written. The field must already be shifted into place and fit its mask, because
// it is not masked here and extra bits would land in a neighbouring field.
DMResult TolvaCommand::setPackedValue(uint16_t usage, uint32_t keep, uint32_t field)
{
    uint32_t current = 0;
    // Read anew for every write, so no copy has to be kept in step with changes made on the device
    // itself.
    getFeatureValue(static_cast<int16_t>(usage), current);
    return setFeatureValue(static_cast<int16_t>(usage), (current & keep) | field);
}

// Builds both accessors for a setting that is a single button. Unlike the MOC flag getters, this
// getter returns the read's result, so a caller can tell a failed read from a setting that is off.
#define TOLVA_BUTTON_SETTING(getter, setter, usage)                                                    \
    DMResult TolvaCommand::getter(bool& value) const                                                   \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return DM_xcptnet([&] { return self()->getFeatureUsage(usage, value); });                      \
    }                                                                                                  \
    DMResult TolvaCommand::setter(bool value)                                                          \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return DM_xcptnet([&] { return setFeatureUsage(usage, value); });                              \
    }

// Each of these settings has a usage to itself, so a write needs no read first and cannot disturb
// another setting.
TOLVA_BUTTON_SETTING(getOTAEnabled, setOTAEnabled, kOTA)
TOLVA_BUTTON_SETTING(getTiltoraEnabled, setTiltoraEnabled, kTiltora)
TOLVA_BUTTON_SETTING(getDialTone, setDialTone, kDialTone)
TOLVA_BUTTON_SETTING(getAudioSensing, setAudioSensing, kAudioSensing)
#undef TOLVA_BUTTON_SETTING

#define TOLVA_BUTTON_GETTER(getter, usage)                                                             \
    DMResult TolvaCommand::getter(bool& value) const                                                   \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return DM_xcptnet([&] { return self()->getFeatureUsage(usage, value); });                      \
    }

TOLVA_BUTTON_GETTER(isPasswordProtected, kPasswordSet)
TOLVA_BUTTON_GETTER(getDECTMode, kDECTMode)
TOLVA_BUTTON_GETTER(getDialToneActive, kDialToneActive)
#undef TOLVA_BUTTON_GETTER

// A whole value or a packed field of an enumeration.
#define TOLVA_ENUM_SETTING(getter, setter, type, field, usage)                                         \
    DMResult TolvaCommand::getter(type& value) const                                                   \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return DM_xcptnet([&] { return getEnumValue(usage, field.shift, field.mask, value); });        \
    }                                                                                                  \
    DMResult TolvaCommand::setter(type value)                                                          \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return DM_xcptnet([&] {                                                                        \
            auto shifted = static_cast<uint32_t>(value) << field.shift;                                \
            if (field.mask == kWhole.mask)                                                             \
                return setFeatureValue(usage, static_cast<uint32_t>(value));                           \
            return setPackedValue(usage, field.keep(), shifted);                                       \
        });                                                                                            \
    }

TOLVA_ENUM_SETTING(getVOIPRing, setVOIPRing, eDeviceRingTone, kWhole, kVOIPRing)
TOLVA_ENUM_SETTING(getPSTNRing, setPSTNRing, eDeviceRingTone, kWhole, kPSTNRing)
TOLVA_ENUM_SETTING(getVOIPToneControl, setVOIPToneControl, ToneLevel, kWhole, kVOIPToneControl)
TOLVA_ENUM_SETTING(getPSTNToneControl, setPSTNToneControl, ToneLevel, kWhole, kPSTNToneControl)
TOLVA_ENUM_SETTING(getActiveCallRing, setActiveCallRing, ActiveCallRing, kWhole, kActiveCallRing)
TOLVA_ENUM_SETTING(getPowerMode, setPowerMode, PowerLevel, kWhole, kPowerMode)
TOLVA_ENUM_SETTING(getVOIPRingVolume, setVOIPRingVolume, VolumeLevel, kVOIPRingVolume, kVolumes)
TOLVA_ENUM_SETTING(getPSTNRingVolume, setPSTNRingVolume, VolumeLevel, kPSTNRingVolume, kVolumes)
TOLVA_ENUM_SETTING(getToneVolume, setToneVolume, VolumeLevel, kToneVolume, kVolumes)
TOLVA_ENUM_SETTING(getMuteToneVolume, setMuteToneVolume, VolumeLevel, kMuteToneVolume, kVolumes)
TOLVA_ENUM_SETTING(getAudioLimit, setAudioLimit, AudioLimit, kAudioLimit, kAudioOptions)
#undef TOLVA_ENUM_SETTING

// The bandwidth bits: wide band sets the line's bit and keeps the rest;
// narrow band keeps only the other line's bit; anything else writes 0.
#define TOLVA_BANDWIDTH_SETTING(getter, setter, bit, otherBit)                                         \
    DMResult TolvaCommand::getter(AudioBandwidth& value) const                                         \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return DM_xcptnet([&] {                                                                        \
            uint32_t bits = 0;                                                                         \
            DMResult r = self()->getFeatureValue(kBandwidths, bits);                                   \
            value = (bits & bit) ? AUDIO_BANDWIDTH_WIDE_BAND : AUDIO_BANDWIDTH_NARROW_BAND;            \
            return r;                                                                                  \
        });                                                                                            \
    }                                                                                                  \
    DMResult TolvaCommand::setter(AudioBandwidth value)                                                \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return DM_xcptnet([&] {                                                                        \
            if (value == AUDIO_BANDWIDTH_WIDE_BAND)                                                    \
                return setPackedValue(kBandwidths, 0xFFFFFFFF, bit);                                   \
            if (value == AUDIO_BANDWIDTH_NARROW_BAND)                                                  \
                return setPackedValue(kBandwidths, otherBit, 0);                                       \
            return setFeatureValue(kBandwidths, 0);                                                    \
        });                                                                                            \
    }

TOLVA_BANDWIDTH_SETTING(getVOIPBandwidth, setVOIPBandwidth, kVOIPWideBand, kPSTNWideBand)
TOLVA_BANDWIDTH_SETTING(getPSTNBandwidth, setPSTNBandwidth, kPSTNWideBand, kVOIPWideBand)
#undef TOLVA_BANDWIDTH_SETTING

// One-bit options of 0xAA; the getter answers also when the read fails.
#define TOLVA_OPTION_BIT(getter, setter, bit, keepOnSet)                                               \
    DMResult TolvaCommand::getter(bool& value) const                                                   \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return DM_xcptnet([&] {                                                                        \
            uint32_t bits = 0;                                                                         \
            DMResult r = self()->getFeatureValue(kAudioOptions, bits);                                 \
            value = (bits & bit) != 0;                                                                 \
            return r;                                                                                  \
        });                                                                                            \
    }                                                                                                  \
    DMResult TolvaCommand::setter(bool value)                                                          \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return DM_xcptnet([&] {                                                                        \
            return value ? setPackedValue(kAudioOptions, keepOnSet, bit)                               \
                         : setPackedValue(kAudioOptions, ~bit & 0xFF, 0);                              \
        });                                                                                            \
    }

TOLVA_OPTION_BIT(getAntiStartleEnabled, setAntiStartleEnabled, 0x1u, 0xFFFFFFFFu)
TOLVA_OPTION_BIT(getG616Enabled, setG616Enabled, 0x2u, 0xFFFFFFFFu)
#undef TOLVA_OPTION_BIT

DMResult TolvaCommand::getTWAPeriod(TWAPeriod& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        uint32_t bits = 0;
        DMResult r = self()->getFeatureValue(kAudioOptions, bits);
        // With 0x2D stored, (0x2D & 0x70) >> 4 gives 2; the option bits and the audio limit in the
        // low four bits drop out.
        uint32_t period = (bits & kTWAPeriod.mask) >> kTWAPeriod.shift;
        // A number outside the known range becomes TWA_PERIOD_UNKNOWN and the read's result is
        // still returned. That differs from getEnumValue, which fails and leaves the argument
        // alone, so callers here must also look at the value.
        value = period >= TWA_PERIOD_TWO_HOURS && period <= TWA_PERIOD_EIGHT_HOURS ? static_cast<TWAPeriod>(period)
                                                                                   : TWA_PERIOD_UNKNOWN;
        return r;
    });
}

DMResult TolvaCommand::setTWAPeriod(TWAPeriod value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // 0x0F keeps the two option bits and the audio limit and clears everything above them
        // before the new period goes in. With 0x1D stored and a period of 3, the value written is
        // 0x0D | 0x30 = 0x3D.
        return setPackedValue(kAudioOptions, 0x0F, static_cast<uint32_t>(value) << kTWAPeriod.shift);
    });
}

DMResult TolvaCommand::getPhoneLine(LineType& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        uint32_t line = 0;
        DMResult r = self()->getFeatureValue(kPhoneLine, line);
        if (line >= 2) {
            line = 0;
            // The result of this write is not used; the caller gets the result of the read, so a
            // repaired value is not reported as an error.
            self()->setFeatureValue(kPhoneLine, 0);
        }
        value = static_cast<LineType>(line);
        return r;
    });
}

DMResult TolvaCommand::setPhoneLine(LineType value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Refused before anything is written, so the stored line stays as it was; the error is
        // also logged.
        if (value == 3) {
            LogWriter_error("Unknown value is not supported for phone line", __PRETTY_FUNCTION__, "<>");
            return DM_RESULT_ILLEGAL_ARGUMENT;
        }
        return setFeatureValue(kPhoneLine, static_cast<uint32_t>(value));
    });
}

// ---------------------------------------------------------------------------
// Settings the Tolva base does not have

#define TOLVA_UNSUPPORTED(getter, setter, type)                                                        \
    DMResult TolvaCommand::getter(type&) const { return notSupported(__PRETTY_FUNCTION__); }           \
    DMResult TolvaCommand::setter(type) { return notSupported(__PRETTY_FUNCTION__); }

// Each line gives a getter and a setter that only return notSupported, so the whole settings
// interface is implemented. __PRETTY_FUNCTION__ expands inside each generated method and so passes
// that method's own name. The getters leave their argument unchanged, so a caller must check the
// result before using it. To support one of these settings, remove its line here and define both
// methods with one of the patterns above.
TOLVA_UNSUPPORTED(getMobileRing, setMobileRing, eDeviceRingTone)
TOLVA_UNSUPPORTED(getMobileBandwidth, setMobileBandwidth, AudioBandwidth)
TOLVA_UNSUPPORTED(getMobileRingVolume, setMobileRingVolume, VolumeLevel)
TOLVA_UNSUPPORTED(getMuteTone, setMuteTone, eDeviceRingTone)
TOLVA_UNSUPPORTED(getBTInterfaceEnabled, setBTInterfaceEnabled, bool)
TOLVA_UNSUPPORTED(getBTAutoConnectEnabled, setBTAutoConnectEnabled, bool)
TOLVA_UNSUPPORTED(getACLPollingEnabled, setACLPollingEnabled, bool)
TOLVA_UNSUPPORTED(getBTVoiceCommandEnabled, setBTVoiceCommandEnabled, bool)
TOLVA_UNSUPPORTED(getVolumeControlOrientation, setVolumeControlOrientation, VolumeControlOrientation)
TOLVA_UNSUPPORTED(getA2DPEnabled, setA2DPEnabled, bool)
TOLVA_UNSUPPORTED(getAnswerOnDon, setAnswerOnDon, bool)
TOLVA_UNSUPPORTED(getAutoTransfer, setAutoTransfer, SensorControl)
TOLVA_UNSUPPORTED(getAutoDisconnect, setAutoDisconnect, SensorControl)
TOLVA_UNSUPPORTED(getAutoReject, setAutoReject, SensorControl)
TOLVA_UNSUPPORTED(getLockHookswitch, setLockHookswitch, SensorControl)
TOLVA_UNSUPPORTED(getAutoPause, setAutoPause, SensorControl)
TOLVA_UNSUPPORTED(getVoicePrompt, setVoicePrompt, SensorControl)
#undef TOLVA_UNSUPPORTED

DMResult TolvaCommand::restoreDefaultSettings()
{
    // Nothing is written, so the settings on the device stay as they are; a caller that wants
    // defaults has to use the single setters.
    return notSupported(__PRETTY_FUNCTION__);
}
