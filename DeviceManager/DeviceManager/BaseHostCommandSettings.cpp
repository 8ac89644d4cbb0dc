// Device settings: the stand sensor, the default line, the dial tone and the
// custom data requests. The other settings answer DM_RESULT_NOT_SUPPORTED for now.
#include "DeviceManager/DeviceManager/BaseHostCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

namespace {

constexpr uint16_t kTiltoraUsage = 0xA3;
constexpr uint16_t kPhoneLineUsage = 0xC3;
constexpr uint16_t kDialToneUsage = 0xD8;
// The one value outside LineType that callers may pass by mistake.
constexpr int32_t kUnknownPhoneLine = 3;

} // namespace

DMResult BaseHostCommand::getTiltoraEnabled(bool& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        bool set = false;
        DMResult r = getFeatureUsage(kTiltoraUsage, set);
        if (r == DM_RESULT_SUCCESS)
            value = set;
        return r;
    });
}

DMResult BaseHostCommand::setTiltoraEnabled(bool value)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setFeatureUsage(kTiltoraUsage, value); });
}

DMResult BaseHostCommand::getPhoneLine(LineType& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        if (!m_attributes->HasValUsage(kPhoneLineUsage, Feature))
            return DM_RESULT_NOT_SUPPORTED;
        uint32_t line = 0;
        DMResult r = getFeatureValue(kPhoneLineUsage, line);
        if (r == DM_RESULT_SUCCESS)
            value = static_cast<LineType>(line);
        return r;
    });
}

DMResult BaseHostCommand::setPhoneLine(LineType value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (value == kUnknownPhoneLine) {
            LogWriter_error("Unknown value is not supported for phone line", __PRETTY_FUNCTION__, "<>");
            return DM_RESULT_ILLEGAL_ARGUMENT;
        }
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        if (!m_attributes->HasValUsage(kPhoneLineUsage, Feature))
            return DM_RESULT_NOT_SUPPORTED;
        return setFeatureValue(kPhoneLineUsage, value);
    });
}

DMResult BaseHostCommand::getData(CustomData kind)
{
    FUNCLOG;
    return DM_xcptnet([&] {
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

DMResult BaseHostCommand::getVOIPRing(eDeviceRingTone&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setVOIPRing(eDeviceRingTone)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getVOIPBandwidth(AudioBandwidth&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setVOIPBandwidth(AudioBandwidth)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getVOIPRingVolume(VolumeLevel&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setVOIPRingVolume(VolumeLevel)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getVOIPToneControl(ToneLevel&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setVOIPToneControl(ToneLevel)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getPSTNRing(eDeviceRingTone&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setPSTNRing(eDeviceRingTone)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getPSTNBandwidth(AudioBandwidth&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setPSTNBandwidth(AudioBandwidth)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getPSTNRingVolume(VolumeLevel&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setPSTNRingVolume(VolumeLevel)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getPSTNToneControl(ToneLevel&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setPSTNToneControl(ToneLevel)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getMobileRing(eDeviceRingTone&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setMobileRing(eDeviceRingTone)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getMobileBandwidth(AudioBandwidth&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setMobileBandwidth(AudioBandwidth)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getMobileRingVolume(VolumeLevel&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setMobileRingVolume(VolumeLevel)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getMuteTone(eDeviceRingTone&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setMuteTone(eDeviceRingTone)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getToneVolume(VolumeLevel&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setToneVolume(VolumeLevel)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getMuteToneVolume(VolumeLevel&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setMuteToneVolume(VolumeLevel)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getActiveCallRing(ActiveCallRing&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setActiveCallRing(ActiveCallRing)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getAntiStartleEnabled(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setAntiStartleEnabled(bool)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getAudioLimit(AudioLimit&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setAudioLimit(AudioLimit)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getG616Enabled(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setG616Enabled(bool)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getOTAEnabled(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setOTAEnabled(bool)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getPowerMode(PowerLevel&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setPowerMode(PowerLevel)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::isPasswordProtected(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getDECTMode(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getTWAPeriod(TWAPeriod&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setTWAPeriod(TWAPeriod)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getBTInterfaceEnabled(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setBTInterfaceEnabled(bool)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getBTAutoConnectEnabled(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setBTAutoConnectEnabled(bool)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::restoreDefaultSettings()
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getACLPollingEnabled(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setACLPollingEnabled(bool)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getBTVoiceCommandEnabled(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setBTVoiceCommandEnabled(bool)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getVolumeControlOrientation(VolumeControlOrientation&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setVolumeControlOrientation(VolumeControlOrientation)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getA2DPEnabled(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setA2DPEnabled(bool)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getDialTone(bool& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        if (!m_attributes->HasBtnUsage(kDialToneUsage, Feature))
            return DM_RESULT_NOT_SUPPORTED;
        bool set = false;
        DMResult r = getFeatureUsage(kDialToneUsage, set);
        if (r == DM_RESULT_SUCCESS)
            value = set;
        return r;
    });
}

DMResult BaseHostCommand::setDialTone(bool value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        if (!m_attributes->HasBtnUsage(kDialToneUsage, Feature) || isConstant(kDialToneUsage))
            return DM_RESULT_NOT_SUPPORTED;
        return setFeatureUsage(kDialToneUsage, value);
    });
}

DMResult BaseHostCommand::getAudioSensing(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setAudioSensing(bool)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getDialToneActive(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getAnswerOnDon(bool&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setAnswerOnDon(bool)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getAutoTransfer(SensorControl&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setAutoTransfer(SensorControl)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getAutoDisconnect(SensorControl&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setAutoDisconnect(SensorControl)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getAutoReject(SensorControl&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setAutoReject(SensorControl)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getLockHookswitch(SensorControl&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setLockHookswitch(SensorControl)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getAutoPause(SensorControl&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setAutoPause(SensorControl)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getVoicePrompt(SensorControl&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setVoicePrompt(SensorControl)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getMuteTone(MuteTone&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setMuteTone(MuteTone)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getVolumeTone(VolumeTone&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setVolumeTone(VolumeTone)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getMuteReminder(MuteReminder&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setMuteReminder(MuteReminder)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getVoiceMuteReminder(VoiceMuteReminder&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setVoiceMuteReminder(VoiceMuteReminder)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getMuteReminderInterval(uint16_t&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::setMuteReminderInterval(uint16_t)
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}

DMResult BaseHostCommand::getModelID(int32_t&) const
{
    return notBuiltYet(__PRETTY_FUNCTION__);
}
