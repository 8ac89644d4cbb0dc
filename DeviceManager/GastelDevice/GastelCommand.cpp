/*
 * Maps a small set of device settings onto HID feature usages: buttons for the on/off settings,
 * numeric values for language, mute prompt interval and auto-pause. The working setters first make
 * sure that the device has the usage, through the attributes or by reading the current value, and
 * otherwise return DM_RESULT_NOT_SUPPORTED. The working getters pass on the result of the read,
 * and some change their output even when it fails, so callers must check the result first. The
 * remaining operations are constant refusals that touch neither the device nor the outputs.
 */
#include "DeviceManager/GastelDevice/GastelCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

namespace {

// This button has the opposite sense to the setting: on means that the sensor is disabled. The
// wearing sensor getter and setter therefore both negate.
constexpr uint16_t kWearingSensorOffUsage = 0x72;
constexpr uint16_t kMuteOffPromptUsage = 0xC1;
constexpr uint16_t kSCOToneUsage = 0x26;
constexpr uint16_t kMutePromptIntervalUsage = 0x27;
constexpr uint16_t kLanguageUsage = 0x45;
constexpr uint16_t kSensorControlsUsage = 0x25;
// Auto-pause occupies bits 8 and 9 of the sensor value: both set means enabled, bit 9 alone means
// disabled.
constexpr uint32_t kAutoPauseMask = 0x300;
constexpr uint32_t kAutoPauseEnabled = 0x300;
constexpr uint32_t kAutoPauseDisabled = 0x200;
// Complement of the mask within 16 bits; it clears bits 8 and 9 and also drops anything above bit
// 15.
constexpr uint32_t kAutoPauseKeep = 0xFCFF;
constexpr unsigned kSecondsPerMinute = 60;

} // namespace

// The base and the decorator receive the same device, so the usage checks made through m_decorator
// apply to the device that the base writes to.
GastelCommand::GastelCommand(IDevice* device) : BaseHostCommand(device), m_decorator(device) {}

DMResult GastelCommand::getAutoPause(SensorControl& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Set before the read, so a failure does not leave the caller's old value standing.
        value = SENSOR_CONTROL_UNDEFINED;
        uint32_t v = 0;
        DMResult r = getFeatureValue(kSensorControlsUsage, v);
        if (r != DM_RESULT_SUCCESS)
            return r;
        // 0x0347 masks to 0x300 and reads as enabled, 0x0247 to 0x200 and reads as disabled. The
        // patterns 0x000 and 0x100 match neither, so the call succeeds with
        // SENSOR_CONTROL_UNDEFINED.
        if ((v & kAutoPauseMask) == kAutoPauseEnabled)
            value = SENSOR_CONTROL_ENABLED;
        else if ((v & kAutoPauseMask) == kAutoPauseDisabled)
            value = SENSOR_CONTROL_DISABLED;
        return DM_RESULT_SUCCESS;
    });
}

DMResult GastelCommand::setAutoPause(SensorControl value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // The usage also carries bits that do not belong to auto-pause, so the current value is
        // read first and merged. If that read fails for whatever reason, nothing is written and
        // the answer is DM_RESULT_NOT_SUPPORTED.
        uint32_t v = 0;
        if (getFeatureValue(kSensorControlsUsage, v) != DM_RESULT_SUCCESS)
            return DM_RESULT_NOT_SUPPORTED;
        // Every value other than SENSOR_CONTROL_ENABLED, including SENSOR_CONTROL_UNDEFINED, is
        // written as disabled.
        const uint32_t state = value == SENSOR_CONTROL_ENABLED ? kAutoPauseEnabled : kAutoPauseDisabled;
        // Disabling with a current value of 0x0347 keeps 0x0047 and writes 0x0247.
        return setFeatureValue(kSensorControlsUsage, static_cast<int32_t>((v & kAutoPauseKeep) | state));
    });
}

// Shared by the on/off setters. The usage must exist as a button in a feature report, and missing
// attributes count as unsupported, so no write is tried on a device that does not declare it.
DMResult GastelCommand::guardedButton(uint16_t usage, bool value)
{
    IDeviceAttributes* attributes = m_decorator.getDeviceAttributes();
    if (!attributes || !attributes->HasBtnUsage(usage, Feature))
        return DM_RESULT_NOT_SUPPORTED;
    return setFeatureUsage(usage, value);
}

DMResult GastelCommand::getLanguage(unsigned short& value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        uint32_t v = 0;
        DMResult r = getFeatureValue(kLanguageUsage, v);
        // Narrowed to 16 bits and assigned even after a failed read, so the number counts only
        // with DM_RESULT_SUCCESS.
        value = static_cast<unsigned short>(v);
        return r;
    });
}

// The getter does not check the attributes as its setter does; a device without the button answers
// with whatever result getFeatureUsage gives.
DMResult GastelCommand::getMuteOffVoicePrompt(bool& value)
{
    FUNCLOG;
    return DM_xcptnet([&] { return getFeatureUsage(kMuteOffPromptUsage, value); });
}

DMResult GastelCommand::setMuteOffVoicePrompt(bool value)
{
    FUNCLOG;
    return DM_xcptnet([&] { return guardedButton(kMuteOffPromptUsage, value); });
}

DMResult GastelCommand::getMutePromptInterval(unsigned short& seconds)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // The device counts in minutes and the interface in seconds, so 5 becomes 300. The output
        // type holds up to 1092 minutes, which is 65520 seconds.
        uint32_t minutes = 0;
        DMResult r = getFeatureValue(kMutePromptIntervalUsage, minutes);
        seconds = static_cast<unsigned short>(minutes * kSecondsPerMinute);
        return r;
    });
}

DMResult GastelCommand::setMutePromptInterval(unsigned short seconds)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // This usage is a numeric value, not a button, so guardedButton cannot make the check and
        // HasValUsage is asked here.
        IDeviceAttributes* attributes = m_decorator.getDeviceAttributes();
        if (!attributes || !attributes->HasValUsage(kMutePromptIntervalUsage, Feature))
            return DM_RESULT_NOT_SUPPORTED;
        // Integer division drops part minutes: 90 seconds writes 1 and reads back as 60, and
        // anything under 60 writes 0.
        return setFeatureValue(kMutePromptIntervalUsage, seconds / kSecondsPerMinute);
    });
}

DMResult GastelCommand::getSCOTone(bool& value)
{
    FUNCLOG;
    return DM_xcptnet([&] { return getFeatureUsage(kSCOToneUsage, value); });
}

DMResult GastelCommand::setSCOTone(bool value)
{
    FUNCLOG;
    return DM_xcptnet([&] { return guardedButton(kSCOToneUsage, value); });
}

DMResult GastelCommand::getWearingSensorEnabled(bool& value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        DMResult r = getFeatureUsage(kWearingSensorOffUsage, value);
        // The flip also happens after a failed read, so value then carries no information.
        value = !value;
        return r;
    });
}

// Enabling the sensor writes false to its button, the inverse of what getWearingSensorEnabled
// undoes.
DMResult GastelCommand::setWearingSensorEnabled(bool value)
{
    FUNCLOG;
    return DM_xcptnet([&] { return guardedButton(kWearingSensorOffUsage, !value); });
}

// Refuses without a log line, unlike the working setters above.
DMResult GastelCommand::setDefaultFeature()
{
    return DM_RESULT_NOT_SUPPORTED;
}

// The extended settings this family does not carry: no report, no log line,
// the outputs untouched.
DMResult GastelCommand::getAcousticsReporting(AcousticsReportType, bool&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setAcousticsReporting(AcousticsReportType, bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getAALReportingThreshold(AALReportingThreshold&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setAALReportingThreshold(AALReportingThreshold) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getTWAReportingPeriod(unsigned int&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setTWAReportingPeriod(unsigned int) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getConversationDynamicsPeriod(unsigned int&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setConversationDynamicsPeriod(unsigned int) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getPartitionInfo(unsigned short&, unsigned short&, unsigned short&, unsigned short&)
{
    return DM_RESULT_NOT_SUPPORTED;
}
DMResult GastelCommand::removePartition(const unsigned short&) { return DM_RESULT_NOT_SUPPORTED; }
// The language can be read through getLanguage but not changed on this family.
DMResult GastelCommand::setLanguage(unsigned short) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getAnswerIgnoreVoiceCommand(bool&) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setAnswerIgnoreVoiceCommand(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getCallerNameAnnouncement(bool&) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setCallerNameAnnouncement(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getCallButtonLock(bool&) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setCallButtonLock(bool) { return DM_RESULT_NOT_SUPPORTED; }
// The count is not set to zero on refusal, so a caller must not use it to walk the array.
DMResult GastelCommand::getSupportedLanguages(unsigned short*, unsigned int&) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setSignalStrengthEvents(SignalStrengthParams) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getCurrentSignalStrengthEvents(unsigned char, unsigned char&, unsigned char&,
                                                       SignalStrengthType&)
{
    return DM_RESULT_NOT_SUPPORTED;
}
DMResult GastelCommand::setPairingMode(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getPairingMode(bool&) { return DM_RESULT_NOT_SUPPORTED; }
// The vectors are not cleared; whatever the caller had in them remains.
DMResult GastelCommand::getConnectionStatus(std::vector<uint8_t>&, std::vector<uint8_t>&, unsigned char&)
{
    return DM_RESULT_NOT_SUPPORTED;
}
DMResult GastelCommand::getSignalStrengthConfiguration(unsigned char, SignalStrengthParams&)
{
    return DM_RESULT_NOT_SUPPORTED;
}
DMResult GastelCommand::getAudioStatus(unsigned char&, unsigned char&, unsigned char&, unsigned char&)
{
    return DM_RESULT_NOT_SUPPORTED;
}
DMResult GastelCommand::setFindHeadsetLEDAlert(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getFindHeadsetLEDAlert(bool&) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setAudioTransmitGain(unsigned char) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setSpeakerVolume(bool, unsigned short) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setVRCallRejectAnswer(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getVRCallRejectAnswer(bool&) { return DM_RESULT_NOT_SUPPORTED; }
// A refusal leaves the flag as the caller set it and must not be read as "not connected".
DMResult GastelCommand::getHeadsetConnectedState(bool&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getHTopSelector(HTopSelectorType&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setHTopSelector(HTopSelectorType) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setAutoMuteCall(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getAutoMuteCall(bool&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setMuteAlert(MuteAlertValues) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getMuteAlert(MuteAlertValues&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getVoiceSilenceDetectionMode(VoiceSilenceDetectionMode&) const
{
    return DM_RESULT_NOT_SUPPORTED;
}
DMResult GastelCommand::setOLIFeature(bool) { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getOLIFeature(bool&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::getExtendedRangeModeEnabled(bool&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult GastelCommand::setExtendedRangeModeEnabled(bool) { return DM_RESULT_NOT_SUPPORTED; }
