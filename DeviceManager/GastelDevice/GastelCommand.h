// The host command of the Gastel family: the base host command with the
// extended settings interface, of which it carries out the wearing sensor,
// the mute-off voice prompt, the mute prompt interval, the SCO tone and
// reading the language on vendor feature usages (page 0xFFA0); every other
// extended setting is not supported. It also serves the auto-pause sensor
// control from bits 8-9 of feature value 0x25.
//
// The setters first check that the device carries their usage
// (DM_RESULT_NOT_SUPPORTED when not). Threads and ownership as BaseHostCommand.
#pragma once

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/BaseHostCommand.h"

class GastelCommand : public BaseHostCommand, public IDeviceSettingsExt {
public:
    explicit GastelCommand(IDevice* device);

    DMResult getAutoPause(SensorControl& value) const override;
    DMResult setAutoPause(SensorControl value) override;

    DMResult getAcousticsReporting(AcousticsReportType type, bool& value) const override;
    DMResult setAcousticsReporting(AcousticsReportType type, bool value) override;
    DMResult getAALReportingThreshold(AALReportingThreshold& value) const override;
    DMResult setAALReportingThreshold(AALReportingThreshold value) override;
    DMResult getTWAReportingPeriod(unsigned int& value) const override;
    DMResult setTWAReportingPeriod(unsigned int value) override;
    DMResult getConversationDynamicsPeriod(unsigned int& value) const override;
    DMResult setConversationDynamicsPeriod(unsigned int value) override;
    DMResult getPartitionInfo(unsigned short& a, unsigned short& b, unsigned short& c, unsigned short& d) override;
    DMResult removePartition(const unsigned short& partition) override;
    DMResult setLanguage(unsigned short value) override;
    // The output is written also when the read fails.
    DMResult getLanguage(unsigned short& value) override;
    DMResult getAnswerIgnoreVoiceCommand(bool& value) override;
    DMResult setAnswerIgnoreVoiceCommand(bool value) override;
    DMResult getCallerNameAnnouncement(bool& value) override;
    DMResult setCallerNameAnnouncement(bool value) override;
    DMResult getMuteOffVoicePrompt(bool& value) override;
    DMResult setMuteOffVoicePrompt(bool value) override;
    // The device keeps whole minutes; the output is written also when the read fails.
    DMResult getMutePromptInterval(unsigned short& seconds) override;
    DMResult setMutePromptInterval(unsigned short seconds) override;
    DMResult getCallButtonLock(bool& value) override;
    DMResult setCallButtonLock(bool value) override;
    DMResult getSupportedLanguages(unsigned short* languages, unsigned int& count) override;
    DMResult setSignalStrengthEvents(SignalStrengthParams params) override;
    DMResult getCurrentSignalStrengthEvents(unsigned char a, unsigned char& b, unsigned char& c,
                                            SignalStrengthType& type) override;
    DMResult setPairingMode(bool value) override;
    DMResult getPairingMode(bool& value) override;
    DMResult getConnectionStatus(std::vector<uint8_t>& a, std::vector<uint8_t>& b, unsigned char& c) override;
    DMResult getSignalStrengthConfiguration(unsigned char a, SignalStrengthParams& params) override;
    DMResult getAudioStatus(unsigned char& a, unsigned char& b, unsigned char& c, unsigned char& d) override;
    DMResult getSCOTone(bool& value) override;
    DMResult setSCOTone(bool value) override;
    DMResult setFindHeadsetLEDAlert(bool value) override;
    DMResult getFindHeadsetLEDAlert(bool& value) override;
    DMResult setAudioTransmitGain(unsigned char gain) override;
    DMResult setSpeakerVolume(bool a, unsigned short volume) override;
    // The device's button is set while the sensor is off; the output is
    // written (inverted) also when the read fails.
    DMResult getWearingSensorEnabled(bool& value) override;
    DMResult setWearingSensorEnabled(bool value) override;
    DMResult setVRCallRejectAnswer(bool value) override;
    DMResult getVRCallRejectAnswer(bool& value) override;
    DMResult getHeadsetConnectedState(bool& value) const override;
    DMResult getHTopSelector(HTopSelectorType& value) const override;
    DMResult setHTopSelector(HTopSelectorType value) override;
    DMResult setAutoMuteCall(bool value) override;
    DMResult getAutoMuteCall(bool& value) const override;
    DMResult setMuteAlert(MuteAlertValues value) override;
    DMResult getMuteAlert(MuteAlertValues& value) const override;
    DMResult getVoiceSilenceDetectionMode(VoiceSilenceDetectionMode& value) const override;
    DMResult setOLIFeature(bool value) override;
    DMResult getOLIFeature(bool& value) const override;
    DMResult getExtendedRangeModeEnabled(bool& value) const override;
    DMResult setExtendedRangeModeEnabled(bool value) override;

    virtual DMResult setDefaultFeature();

private:
    // Checks that the device carries the usage, then writes it.
    DMResult guardedButton(uint16_t usage, bool value);

    DeviceDecorator m_decorator;
};
