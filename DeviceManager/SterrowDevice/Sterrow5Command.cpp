/*
 * Reads and writes device settings that share feature values as two-bit fields. The public ring
 * and volume methods pass a Field constant to getVolume, setVolume, getTone or setTone, which
 * translate between enumeration and number and leave the transfer to readField and writeField. A
 * write reads the whole value first and puts the neighbouring fields back, so two setters of one
 * usage must not overlap. The bandwidth is a single bit and is handled apart from the Field
 * helpers.
 */
#include "DeviceManager/SterrowDevice/Sterrow5Command.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/Enumerations.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"

namespace {

constexpr uint16_t kBandwidthUsage = 0xA2;
constexpr uint32_t kWideBandBit = 0x02;
constexpr uint32_t kNarrowBandKeep = 0xFD;
constexpr uint16_t kBaseVersionUsage = 0x10;
constexpr uint32_t kFieldMask = 0x3;
// A volume field that holds this value is not a level.
constexpr uint32_t kInvalidVolume = 3;

using Field = Sterrow5Command::Field;
// The third member has zeros at the field's own bits: 0xF3 clears bits 2-3, 0xCF and 0x3CF bits
// 4-5, 0x33F bits 6-7. Bits above the mask go too, so a write to 0xC8 sends only bits 0-7 and one
// to 0xC2 only bits 0-9.
constexpr Field kVOIPRing{0xC8, 2, 0xF3, true};
constexpr Field kMobileRing{0xC8, 4, 0xCF, false};
constexpr Field kVOIPRingVolume{0xC2, 4, 0x3CF, false};
constexpr Field kMuteToneVolume{0xC2, 6, 0x33F, false};
constexpr Field kMobileRingVolume{0xC2, 8, 0xFF, false};

DMResult hexText(long value, wchar_t* buffer, uint32_t length)
{
    if (!buffer)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    return longtoa(value, buffer, length, 16) == 0 ? DM_RESULT_SUCCESS : DM_RESULT_BUFFER_TOO_SMALL;
}

} // namespace

Sterrow5Command::Sterrow5Command(IDevice* device) : BaseHostCommand(device), m_sterrow5Device(device) {}

DMResult Sterrow5Command::getVersion(VersionType type, wchar_t* buffer, uint32_t length) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        switch (type) {
        case VERSION_TYPE_USB: return hexText(m_sterrow5Device->getVersionNumber(), buffer, length);
        case VERSION_TYPE_BASE: {
            uint32_t value = 0;
            // The device is read before the buffer is looked at, and a failed read gives FAIL
            // whatever its own result was.
            if (getFeatureValue(kBaseVersionUsage, value) != DM_RESULT_SUCCESS)
                return DM_RESULT_FAIL;
            return hexText(static_cast<long>(value), buffer, length);
        }
        default: return DM_RESULT_NOT_SUPPORTED;
        }
    });
}

bool Sterrow5Command::isSupported(FeatureType feature) const
{
    FUNCLOG;
    return xcptnet(false, [&] {
        switch (feature) {
        case FEATURE_TYPE_PERIPHERAL_DEVICE: return BaseHostCommand::isSupported(feature);
        case FEATURE_TYPE_BATTERY_LEVEL:
        case FEATURE_TYPE_HEADSET_CONFERENCE_MODE:
        case FEATURE_TYPE_DONGLE: return true;
        default: return false;
        }
    });
}

// Leaves value untouched when the read fails. For example, 0x24 read from 0xC8 gives (0x24 >> 2) &
// 3 = 1 for the VOIP ring and (0x24 >> 4) & 3 = 2 for the mobile ring.
DMResult Sterrow5Command::readField(const Field& field, uint32_t& value) const
{
    uint32_t whole = 0;
    DMResult r = getFeatureValue(field.usage, whole);
    if (r == DM_RESULT_SUCCESS)
        value = (whole >> field.shift) & kFieldMask;
    return r;
}

// Replaces one field and keeps the rest: writing 2 as mute tone volume over 0x155 sends 0x80 |
// (0x155 & 0x33F) = 0x195. The value is not masked, so callers must pass 0 to 3; a 4 at shift 4
// would land in bit 6, the next field.
DMResult Sterrow5Command::writeField(const Field& field, uint32_t value)
{
    uint32_t old = 0;
    DMResult r = getFeatureValue(field.usage, old);
    // Without the old value the neighbours would be lost, so nothing is written. Only the VOIP
    // ring passes on the read's own result; the other fields answer FAIL.
    if (r != DM_RESULT_SUCCESS)
        return field.readResultOnFailure ? r : DM_RESULT_FAIL;
    return setFeatureValue(field.usage, static_cast<int32_t>((value << field.shift) | (old & field.keep)));
}

DMResult Sterrow5Command::getVolume(const Field& field, VolumeLevel& value) const
{
    return DM_xcptnet([&] {
        uint32_t f = 0;
        DMResult r = readField(field, f);
        if (r != DM_RESULT_SUCCESS)
            return r;
        if (f == kInvalidVolume)
            return DM_RESULT_FAIL;
        // Nothing but 0 to 3 can arrive from readField, which masks the value; with 3 refused
        // above, 1 and 2 remain for LOW.
        value = f == 0 ? VOLUME_LEVEL_OFF : VOLUME_LEVEL_LOW;
        return DM_RESULT_SUCCESS;
    });
}

DMResult Sterrow5Command::setVolume(const Field& field, VolumeLevel value)
{
    return DM_xcptnet([&] {
        if (!IsEnumValue(value))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        const uint32_t v = value == VOLUME_LEVEL_STANDARD ? uint32_t{VOLUME_LEVEL_LOW} : static_cast<uint32_t>(value);
        return writeField(field, v);
    });
}

DMResult Sterrow5Command::getTone(const Field& field, eDeviceRingTone& value) const
{
    return DM_xcptnet([&] {
        uint32_t f = 0;
        DMResult r = readField(field, f);
        if (r != DM_RESULT_SUCCESS)
            return r;
        // The field can hold 0 to 3; a number that is no ring tone gives FAIL.
        return IntToEnum(static_cast<int>(f), value) ? DM_RESULT_SUCCESS : DM_RESULT_FAIL;
    });
}

DMResult Sterrow5Command::setTone(const Field& field, eDeviceRingTone value)
{
    return DM_xcptnet([&] {
        if (!IsEnumValue(value))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        return writeField(field, static_cast<uint32_t>(value));
    });
}

DMResult Sterrow5Command::getVOIPRing(eDeviceRingTone& value) const
{
    FUNCLOG;
    return getTone(kVOIPRing, value);
}

DMResult Sterrow5Command::setVOIPRing(eDeviceRingTone value)
{
    FUNCLOG;
    return setTone(kVOIPRing, value);
}

DMResult Sterrow5Command::getMobileRing(eDeviceRingTone& value) const
{
    FUNCLOG;
    return getTone(kMobileRing, value);
}

DMResult Sterrow5Command::setMobileRing(eDeviceRingTone value)
{
    FUNCLOG;
    return setTone(kMobileRing, value);
}

DMResult Sterrow5Command::getVOIPBandwidth(AudioBandwidth& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        uint32_t whole = 0;
        DMResult r = getFeatureValue(kBandwidthUsage, whole);
        // A value of 0x03 has bit 1 set and reads as wide band, 0x01 as narrow band; on a failed
        // read the argument stays unchanged.
        if (r == DM_RESULT_SUCCESS)
            value = (whole & kWideBandBit) ? AUDIO_BANDWIDTH_WIDE_BAND : AUDIO_BANDWIDTH_NARROW_BAND;
        return r;
    });
}

DMResult Sterrow5Command::setVOIPBandwidth(AudioBandwidth value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        uint32_t old = 0;
        if (getFeatureValue(kBandwidthUsage, old) != DM_RESULT_SUCCESS)
            return DM_RESULT_FAIL;
        // Wide band sets bit 1 and leaves the others: 0x05 becomes 0x07. Narrow band clears it:
        // 0x07 becomes 0x05.
        const uint32_t next = value == AUDIO_BANDWIDTH_WIDE_BAND ? (old | kWideBandBit) : (old & kNarrowBandKeep);
        return setFeatureValue(kBandwidthUsage, static_cast<int32_t>(next));
    });
}

DMResult Sterrow5Command::getVOIPRingVolume(VolumeLevel& value) const
{
    FUNCLOG;
    return getVolume(kVOIPRingVolume, value);
}

DMResult Sterrow5Command::setVOIPRingVolume(VolumeLevel value)
{
    FUNCLOG;
    return setVolume(kVOIPRingVolume, value);
}

DMResult Sterrow5Command::getMuteToneVolume(VolumeLevel& value) const
{
    FUNCLOG;
    return getVolume(kMuteToneVolume, value);
}

DMResult Sterrow5Command::setMuteToneVolume(VolumeLevel value)
{
    FUNCLOG;
    return setVolume(kMuteToneVolume, value);
}

DMResult Sterrow5Command::getMobileRingVolume(VolumeLevel& value) const
{
    FUNCLOG;
    return getVolume(kMobileRingVolume, value);
}

DMResult Sterrow5Command::setMobileRingVolume(VolumeLevel value)
{
    FUNCLOG;
    return setVolume(kMobileRingVolume, value);
}

// Not carried by this family: no report, no log line.
DMResult Sterrow5Command::getPSTNRing(eDeviceRingTone&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult Sterrow5Command::setPSTNRing(eDeviceRingTone) { return DM_RESULT_NOT_SUPPORTED; }
// The getters in this group leave their reference argument untouched, so a caller has to look at
// the result before using it.
DMResult Sterrow5Command::getPSTNBandwidth(AudioBandwidth&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult Sterrow5Command::setPSTNBandwidth(AudioBandwidth) { return DM_RESULT_NOT_SUPPORTED; }
DMResult Sterrow5Command::getPSTNRingVolume(VolumeLevel&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult Sterrow5Command::setPSTNRingVolume(VolumeLevel) { return DM_RESULT_NOT_SUPPORTED; }
DMResult Sterrow5Command::getAntiStartleEnabled(bool&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult Sterrow5Command::setAntiStartleEnabled(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult Sterrow5Command::getAudioLimit(AudioLimit&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult Sterrow5Command::setAudioLimit(AudioLimit) { return DM_RESULT_NOT_SUPPORTED; }
DMResult Sterrow5Command::getG616Enabled(bool&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult Sterrow5Command::setG616Enabled(bool) { return DM_RESULT_NOT_SUPPORTED; }
