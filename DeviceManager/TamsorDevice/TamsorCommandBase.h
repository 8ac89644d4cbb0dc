// The host command of the Tamsor headsets and the base of the family's
// concrete commands. Besides the base's operations it speaks the headset's
// text protocol (OLMPCommand.h) over the HID pipe: a text costs two output
// reports, the pipe mode 5 (vendor output value 0x31), then the pipe report
// (usage 0x30) with the text. The headset answers in input report 16, which
// TamsorEvent decodes and stores here with SetHeadsetName and setBatteryInfo.
//
// Waiting queries (getHeadsetProductName, getBatteryInfo): each holds its
// mutex from before the text is written until its wait starts, so an answer
// cannot slip in between; it waits at most one second (seam time) for an
// answer stored after its own send and answers 6 without one. Never call them
// on the device's report-reader thread: the answer could not be decoded
// there, so they always time out.
//
// Threads and ownership otherwise as BaseHostCommand.
#pragma once

#include "DeviceManager/DeviceManager/BaseHostCommand.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

class TamsorCommandBase : public BaseHostCommand, public ITamsorCommand, public IATDCommand {
public:
    explicit TamsorCommandBase(IDevice* device);
    ~TamsorCommandBase() override = default;

    // BaseHostCommand
    DMResult registerCommand(RegistrationType type) override;
    // USB: the release number; BASE and REMOTE: feature values 0x10 and 0x11; lower-case hexadecimal.
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t length) const override;
    bool isSupported(FeatureType feature) const override;
    // Waits 100 ms first while the audio link is pending or releasing.
    DMResult setRing(bool on) override;
    DMResult setAudioState(AudioState state) override;
    DMResult setHeadsetMute(bool mute) override;
    DMResult isHeadsetDocked(bool& docked) const override;
    DMResult getHeadsetProductName(wchar_t* buffer, int32_t size) override;
    // Any pointer may be null.
    DMResult getBatteryInfo(BTBatteryStatus* status, int32_t* level, BTChargingStatus* charging) override;
    DMResult getProximity() override;
    DMResult enableProximity(bool enable) override;
    DMResult HeadsetPairing(bool on) override;
    DMResult getVOIPBandwidth(AudioBandwidth& value) const override;
    DMResult setVOIPBandwidth(AudioBandwidth value) override;
    // Volumes: STANDARD is written and read as LOW.
    DMResult getVOIPRingVolume(VolumeLevel& value) const override;
    DMResult setVOIPRingVolume(VolumeLevel value) override;
    DMResult getMobileRingVolume(VolumeLevel& value) const override;
    DMResult setMobileRingVolume(VolumeLevel value) override;
    DMResult getMuteToneVolume(VolumeLevel& value) const override;
    DMResult setMuteToneVolume(VolumeLevel value) override;
    DMResult getPSTNBandwidth(AudioBandwidth& value) const override;
    DMResult setPSTNBandwidth(AudioBandwidth value) override;
    DMResult getPSTNRing(eDeviceRingTone& value) const override;
    DMResult setPSTNRing(eDeviceRingTone value) override;
    DMResult getPSTNRingVolume(VolumeLevel& value) const override;
    DMResult setPSTNRingVolume(VolumeLevel value) override;
    DMResult getAudioLimit(AudioLimit& value) const override;
    DMResult setAudioLimit(AudioLimit value) override;
    DMResult getAntiStartleEnabled(bool& value) const override;
    DMResult setAntiStartleEnabled(bool value) override;
    DMResult getG616Enabled(bool& value) const override;
    DMResult setG616Enabled(bool value) override;
    DMResult getAnswerOnDon(bool& value) const override;
    DMResult setAnswerOnDon(bool value) override;
    // Sensor controls: 2-bit fields of feature value 0x25; the setters take DISABLED or ENABLED only.
    DMResult getAutoTransfer(SensorControl& value) const override;
    DMResult setAutoTransfer(SensorControl value) override;
    DMResult getAutoDisconnect(SensorControl& value) const override;
    DMResult setAutoDisconnect(SensorControl value) override;
    DMResult getAutoReject(SensorControl& value) const override;
    DMResult setAutoReject(SensorControl value) override;
    DMResult getLockHookswitch(SensorControl& value) const override;
    DMResult setLockHookswitch(SensorControl value) override;
    // Waits 100 ms before it starts.
    DMResult getAutoPause(SensorControl& value) const override;
    DMResult setAutoPause(SensorControl value) override;
    DMResult getVoicePrompt(SensorControl& value) const override;
    DMResult setVoicePrompt(SensorControl value) override;

    // ITamsorCommand
    DMResult Alert(bool on) override;
    BTPowerLevel getBTPowerLevel() const override;
    DMResult setBTPowerMode(BTPowerLevel level) override;
    DMResult GetProducts() override;
    DMResult GetDeviceInterface() override;
    int32_t getVolumeStepLevel() const override;
    DMResult setVolumeStepLevel(int32_t level) override;
    DMResult setHIDPipeMode(HIDPipeMode mode) override;
    DMResult SetData(uint8_t* data, int32_t length) override;
    DMResult getATDMute(bool& mute) const override;
    DMResult setATDMute(bool mute) override;
    bool getHeadsetMute() const override;
    int32_t getATDVolumeLevel() const override;
    DMResult setATDVolumeLevel(int32_t level) override;
    DMResult ATDRejectCall(bool reject) override;
    DMResult CallHandOff(bool flag, int32_t number) override;

    // IATDCommand
    DMResult AnswerMobileCall() override;
    DMResult EndMobileCall() override;
    DMResult Redial() override;
    // The number ends at its terminator; `length` is not used.
    DMResult MakeMobileCall(const wchar_t* number, int length) override;
    // Waits 1000 ms after the request; the answer comes as an event.
    DMResult GetMobileCallStatus() override;
    const wchar_t* getCallerId() override;
    DMResult MuteMobileCall(bool mute) override;
    DMResult HoldMobileCall(bool hold);

    // Called by TamsorEvent with an answer (any thread); wake the waiting queries.
    void SetHeadsetName(const std::wstring& name);
    void setBatteryInfo(BTBatteryStatus status, int32_t level, BTChargingStatus charging);

    // The name and battery requests, without waiting for the answer.
    DMResult GetHeadsetProductName();
    DMResult GetBatteryLife();
    // Whether the headset's text channel is ready (feature button 0xCF).
    bool CheckDeviceReady() const;
    // A feature button's state; false when the device lacks it or the read fails.
    bool featureUsage(uint16_t usage) const;
    bool IsWearable() const;
    // Writes the pipe mode and the text, then sleeps `pauseMs` (seam time).
    DMResult sendHidPipeData(std::string_view text, int32_t pauseMs);

    DMResult getSensorControl(SensorControl& value, int32_t mask, int32_t shift) const;
    DMResult setSensorControl(SensorControl value, int32_t keepMask, int32_t shift);
    DMResult getAudioBandwidth(LineType line, AudioBandwidth& bandwidth) const;
    DMResult setAudioBandwidth(LineType line, AudioBandwidth bandwidth);

private:
    DMResult queryWhenReady(std::string_view text);

    std::wstring m_headsetName;
    BTBatteryStatus m_batteryStatus{};
    BTChargingStatus m_chargingStatus{};
    int32_t m_batteryLevel = 0;
    std::mutex m_nameMutex;
    std::mutex m_batteryMutex;
    std::condition_variable m_batteryCondition;
    std::condition_variable m_nameCondition;
    // Counts the answers stored, so a waiter knows one came after its send.
    uint64_t m_nameAnswers = 0;
    uint64_t m_batteryAnswers = 0;
};
