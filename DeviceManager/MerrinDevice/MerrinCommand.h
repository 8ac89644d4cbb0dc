// The host command of the Tolva multi-line DECT bases (PSTN line, VOIP line,
// DECT headset, office-communicator softphone support).
//
// It does not build on BaseHostCommand: every operation reaches the base
// through vendor usages of page 0xFFA0, read and written with the device's
// attributes and usage objects, plus raw output report 3 for the password
// and feature-lock requests.
//
// Output reports: one persistent output usage object, made on the first
// output write and kept for the command's life, carries the latest value of
// every output usage ever written, so the sign-on bits travel with every later
// output report. The first output usage write also signs on (0x8D, 0x8F)
// once. Feature accesses read the whole feature report, change one usage and
// write it back with the device's write delay.
//
// Threads: operations run on their callers' threads (host threads, the call
// manager's threads, the device's report-reader thread while the input side
// decodes a report). Lock order: the command mutex (held by setAudioEnable,
// Hook and ForceHook), then the output lock.
//
// Ownership: the device and its attributes are borrowed and must outlive the
// command; whoever received it from a factory gives it back with Release().
#pragma once

#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Foundation/TimeSeam.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// A mask of the base's call-mute word (feature value 0x90).
enum MuteState : int32_t {
    MUTE_STATE_NONE = 0,
};

// What the base plays its audio from (output usage 0xC5).
enum AudioSource : int32_t {
    AUDIO_SOURCE_NONE = 0,
};

namespace StandardUsage {
// Vendor usage numbers of page 0xFFA0 that a pulse takes.
enum Usg : uint16_t {
    SignOn = 0x8D,
    Exclusive = 0x8F,
    DeviceStateRequest = 0x89,
    Ring = 0x9E,
    AudioLinkOff = 0xAE,
    AudioLinkOn = 0xAF,
    AudioSourceValue = 0xC5,
    HookSwitch = 0xD2,
    FlashKey = 0xD9,
    OCMuteSwitch = 0xDA,
    RejectKey = 0xDD,
    VersionRequest = 0xF2,
    PulseRequest = 0xF3,
};
} // namespace StandardUsage

class ITolvaCommand {
public:
    virtual AudioSource getAudioSource() = 0;
    virtual DMResult setAudioSource(AudioSource source) = 0;
    virtual bool getMuteState(MuteState mask) = 0;
    virtual bool setMuteState(MuteState mask, bool on) = 0;
    virtual int32_t getCallMuteState() = 0;
    virtual DMResult setCallMuteState(int32_t value) = 0;
    virtual void getDeviceState() = 0;
    virtual bool VOIPLink(bool on) = 0;
    // Reads the base's input report whose id is the buffer's first byte.
    virtual DMResult GetInputReport(uint8_t* buffer, int32_t length) = 0;
    virtual DMResult SetOutputReport(uint8_t* buffer, int32_t length) = 0;
};

// What the input side records into the command and reads back from it.
class ITolvaCommandInternal {
public:
    virtual void SetPasswordState(bool set) = 0;
    virtual void ResetDeviceStateRequest() = 0;
    virtual DMResult InitSignOnExclusive(bool on) = 0;
    virtual void setBaseVersion(const std::wstring& version) = 0;
    virtual void setHeadsetVersion(const std::wstring& version) = 0;
    virtual void setProcessorVersion(const std::wstring& version) = 0;
    virtual void setHeadsetType(HeadsetType type) = 0;
    virtual void setDSPFeatures(uint32_t features) = 0;
    virtual void getBaseVersion(std::wstring& version) = 0;
    virtual void getHeadsetVersion(std::wstring& version) = 0;
    virtual void getProcessorVersion(std::wstring& version) = 0;
    virtual int32_t getMuteState() = 0;
    virtual bool getDECTMode() = 0;
    virtual uint32_t getMOCStates() = 0;
    virtual bool getMOCWindowsSpeaker() = 0;
    virtual bool getMOCWindowsMicrophone() = 0;
    virtual bool getIsExclusive() = 0;
    virtual void SetRFLinkState(bool up) = 0;
    virtual void setDFUMode(bool on) = 0;
    virtual DMResult setI2CEnabled(bool on) = 0;
    virtual bool CheckCallActive() = 0;
    virtual void setProductId(int32_t productId) = 0;
    virtual void setVersionNumber(int32_t versionNumber) = 0;
};

// Direct access to the base's vendor feature usages (page 0xFFA0).
class IDeviceFeatureAccess {
public:
    virtual DMResult getFeatureUsage(int16_t usage, bool& value) = 0;
    virtual DMResult setFeatureUsage(int16_t usage, bool value) = 0;
    virtual DMResult getFeatureValue(int16_t usage, uint32_t& value) = 0;
    virtual DMResult setFeatureValue(int16_t usage, uint32_t value) = 0;
};

class TolvaCommand : public IHostCommandDisposable,
                     public IExtendedVersion,
                     public IHostCommandExt,
                     public IDeviceSettings,
                     public ITolvaCommand,
                     public IDeviceFeatureAccess,
                     public IMOCCommand,
                     public IAdvanceSettings,
                     public ITolvaCommandInternal,
                     public IAudioSense,
                     public IVOIPCall {
public:
    // How long SetSignOn waits for the base to raise its ready flag.
    static constexpr uint64_t kReadyTimeoutMs = 5000;

    // `device` must not be null.
    explicit TolvaCommand(IDevice* device);
    TolvaCommand(const TolvaCommand&) = delete;
    TolvaCommand& operator=(const TolvaCommand&) = delete;

    void Release() override;
    ~TolvaCommand() override;

    // IHostCommand
    IHostCommandQuery* getQuery() override;
    DMResult setRing(bool on) override;
    DMResult getAudioState(AudioState& state) const override;
    DMResult setAudioState(AudioState state) override;
    DMResult getMute(bool& muted) const override;
    DMResult registerCommand(RegistrationType type) override;
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t size) const override;
    bool isSupported(FeatureType feature) const override;

    // IHostCommandExt
    DMResult getBatteryLevel(BatteryLevel& level) const override;
    DMResult getHeadsetsInConference(uint32_t& count) const override;
    DMResult setHeadsetMute(bool mute) override;
    DMResult getHeadsetType(HeadsetType& type) const override;
    DMResult sendVersionRequest() override;
    DMResult setActiveLink(LineType line, bool on) override;
    DMResult isLineActive(LineType line, bool& active) const override;
    DMResult isLineConnected(LineType line, bool& connected) const override;
    DMResult hold(LineType line, bool on) override;
    DMResult getHoldState(LineType line, bool& held) override;
    DMResult getAudioLinkState(AudioLinkState& state) const override;
    DMResult isHeadsetDocked(bool& docked) const override;
    DMResult getHeadsetProductName(wchar_t* buffer, int32_t size) override;
    DMResult getAudioLocation(AudioLocation& location) const override;
    DMResult getBatteryInfo(BTBatteryStatus* status, int32_t* value, BTChargingStatus* charging) override;
    DMResult sendSerialNumberReq(SerNumDevType type) override;
    DMResult getSerialNumber(SerNumDevType type, uint8_t* buffer, int32_t length) const override;
    bool isConstant(uint16_t usage) const override;
    DMResult getProximity() override;
    DMResult enableProximity(bool enable) override;
    DMResult getHeadsetState(HeadsetState& state) const override;
    DMResult HeadsetPairing(bool on) override;

    // IExtendedVersion
    int32_t getProductId() override;
    int32_t getVersionNumber() override;

    // IDeviceSettings
    DMResult getVOIPRing(eDeviceRingTone& value) const override;
    DMResult setVOIPRing(eDeviceRingTone value) override;
    DMResult getVOIPBandwidth(AudioBandwidth& value) const override;
    DMResult setVOIPBandwidth(AudioBandwidth value) override;
    DMResult getVOIPRingVolume(VolumeLevel& value) const override;
    DMResult setVOIPRingVolume(VolumeLevel value) override;
    DMResult getVOIPToneControl(ToneLevel& value) const override;
    DMResult setVOIPToneControl(ToneLevel value) override;
    DMResult getPSTNRing(eDeviceRingTone& value) const override;
    DMResult setPSTNRing(eDeviceRingTone value) override;
    DMResult getPSTNBandwidth(AudioBandwidth& value) const override;
    DMResult setPSTNBandwidth(AudioBandwidth value) override;
    DMResult getPSTNRingVolume(VolumeLevel& value) const override;
    DMResult setPSTNRingVolume(VolumeLevel value) override;
    DMResult getPSTNToneControl(ToneLevel& value) const override;
    DMResult setPSTNToneControl(ToneLevel value) override;
    DMResult getMobileRing(eDeviceRingTone& value) const override;
    DMResult setMobileRing(eDeviceRingTone value) override;
    DMResult getMobileBandwidth(AudioBandwidth& value) const override;
    DMResult setMobileBandwidth(AudioBandwidth value) override;
    DMResult getMobileRingVolume(VolumeLevel& value) const override;
    DMResult setMobileRingVolume(VolumeLevel value) override;
    DMResult getMuteTone(eDeviceRingTone& value) const override;
    DMResult setMuteTone(eDeviceRingTone value) override;
    DMResult getToneVolume(VolumeLevel& value) const override;
    DMResult setToneVolume(VolumeLevel value) override;
    DMResult getMuteToneVolume(VolumeLevel& value) const override;
    DMResult setMuteToneVolume(VolumeLevel value) override;
    DMResult getActiveCallRing(ActiveCallRing& value) const override;
    DMResult setActiveCallRing(ActiveCallRing value) override;
    DMResult getAntiStartleEnabled(bool& value) const override;
    DMResult setAntiStartleEnabled(bool value) override;
    DMResult getAudioLimit(AudioLimit& value) const override;
    DMResult setAudioLimit(AudioLimit value) override;
    DMResult getG616Enabled(bool& value) const override;
    DMResult setG616Enabled(bool value) override;
    DMResult getOTAEnabled(bool& value) const override;
    DMResult setOTAEnabled(bool value) override;
    DMResult getTiltoraEnabled(bool& value) const override;
    DMResult setTiltoraEnabled(bool value) override;
    DMResult getPowerMode(PowerLevel& value) const override;
    DMResult setPowerMode(PowerLevel value) override;
    DMResult getData(CustomData kind) override;
    DMResult setData(CustomData kind, const uint8_t* data, int32_t length) override;
    DMResult isPasswordProtected(bool& value) const override;
    DMResult getDECTMode(bool& value) const override;
    DMResult getTWAPeriod(TWAPeriod& value) const override;
    DMResult setTWAPeriod(TWAPeriod value) override;
    DMResult getPhoneLine(LineType& value) const override;
    DMResult setPhoneLine(LineType value) override;
    DMResult getBTInterfaceEnabled(bool& value) const override;
    DMResult setBTInterfaceEnabled(bool value) override;
    DMResult getBTAutoConnectEnabled(bool& value) const override;
    DMResult setBTAutoConnectEnabled(bool value) override;
    DMResult restoreDefaultSettings() override;
    DMResult getACLPollingEnabled(bool& value) const override;
    DMResult setACLPollingEnabled(bool value) override;
    DMResult getBTVoiceCommandEnabled(bool& value) const override;
    DMResult setBTVoiceCommandEnabled(bool value) override;
    DMResult getVolumeControlOrientation(VolumeControlOrientation& value) const override;
    DMResult setVolumeControlOrientation(VolumeControlOrientation value) override;
    DMResult getA2DPEnabled(bool& value) const override;
    DMResult setA2DPEnabled(bool value) override;

    // ITolvaCommand
    AudioSource getAudioSource() override;
    DMResult setAudioSource(AudioSource source) override;
    bool getMuteState(MuteState mask) override;
    bool setMuteState(MuteState mask, bool on) override;
    int32_t getCallMuteState() override;
    DMResult setCallMuteState(int32_t value) override;
    void getDeviceState() override;
    bool VOIPLink(bool on) override;
    DMResult GetInputReport(uint8_t* buffer, int32_t length) override;
    DMResult SetOutputReport(uint8_t* buffer, int32_t length) override;

    // IDeviceFeatureAccess
    DMResult getFeatureUsage(int16_t usage, bool& value) override;
    DMResult setFeatureUsage(int16_t usage, bool value) override;
    DMResult getFeatureValue(int16_t usage, uint32_t& value) override;
    DMResult setFeatureValue(int16_t usage, uint32_t value) override;

    // IMOCCommand
    DMResult Hook(bool on) override;
    DMResult Flash() override;
    DMResult SetHeadsetMute(bool mute) override;
    bool getMOCHook() const override;
    DMResult setMOCHook(bool on) override;
    bool getMOCMute() const override;
    // Ignored (answering 0) within 1.001 s of the last accepted call.
    DMResult setMOCMute(bool mute) override;
    bool getMOCRing() const override;
    DMResult setMOCRing(bool on) override;
    bool getMOCSpeaker() const override;
    DMResult setMOCSpeaker(bool on) override;
    bool getMOCOnLine() const override;
    DMResult setMOCOnLine(bool on) override;
    bool getMOCHookDropped() const override;
    DMResult setMOCHookDropped(bool on) override;
    bool getMOCHookPending() const override;
    DMResult setMOCHookPending(bool on) override;
    DMResult ForceHook(bool on) override;
    DMResult SendDTMFKey(int32_t key) override;
    DMResult Reject() override;
    DMResult CallRedial() override;

    // IAdvanceSettings
    DMResult getDialTone(bool& value) const override;
    DMResult setDialTone(bool value) override;
    DMResult getAudioSensing(bool& value) const override;
    DMResult setAudioSensing(bool value) override;
    DMResult getDialToneActive(bool& value) const override;
    DMResult getAnswerOnDon(bool& value) const override;
    DMResult setAnswerOnDon(bool value) override;
    DMResult getAutoTransfer(SensorControl& value) const override;
    DMResult setAutoTransfer(SensorControl value) override;
    DMResult getAutoDisconnect(SensorControl& value) const override;
    DMResult setAutoDisconnect(SensorControl value) override;
    DMResult getAutoReject(SensorControl& value) const override;
    DMResult setAutoReject(SensorControl value) override;
    DMResult getLockHookswitch(SensorControl& value) const override;
    DMResult setLockHookswitch(SensorControl value) override;
    DMResult getAutoPause(SensorControl& value) const override;
    DMResult setAutoPause(SensorControl value) override;
    DMResult getVoicePrompt(SensorControl& value) const override;
    DMResult setVoicePrompt(SensorControl value) override;

    // ITolvaCommandInternal
    void SetPasswordState(bool set) override;
    void ResetDeviceStateRequest() override;
    DMResult InitSignOnExclusive(bool on) override;
    void setBaseVersion(const std::wstring& version) override;
    void setHeadsetVersion(const std::wstring& version) override;
    void setProcessorVersion(const std::wstring& version) override;
    void setHeadsetType(HeadsetType type) override;
    void setDSPFeatures(uint32_t features) override;
    void getBaseVersion(std::wstring& version) override;
    void getHeadsetVersion(std::wstring& version) override;
    void getProcessorVersion(std::wstring& version) override;
    int32_t getMuteState() override;
    bool getDECTMode() override;
    uint32_t getMOCStates() override;
    bool getMOCWindowsSpeaker() override;
    bool getMOCWindowsMicrophone() override;
    bool getIsExclusive() override;
    void SetRFLinkState(bool up) override;
    void setDFUMode(bool on) override;
    DMResult setI2CEnabled(bool on) override;
    bool CheckCallActive() override;
    void setProductId(int32_t productId) override;
    void setVersionNumber(int32_t versionNumber) override;

    // The usage layer on page 0xFFA0.
    virtual DMResult getInputUsage(uint16_t usage, bool& value);
    virtual DMResult getInputValue(uint16_t usage, uint32_t& value);
    virtual DMResult setOutputUsage(int16_t usage, bool value);
    virtual DMResult setOutputValue(int16_t usage, int32_t value);

    // IAudioSense
    bool getWindowsMicrophone() override;
    bool getWindowsSpeaker() override;

    // IVOIPCall
    DMResult setVOIPCallActive(bool active) override;

    // The output usage set and written, then, when that succeeded, cleared and written.
    DMResult pulse(StandardUsage::Usg usage);
    // Clears the base's ready flag (feature 0xCF) and, signing on, waits up to
    // kReadyTimeoutMs for the base to raise it, then sets output 0x8D and asks
    // for the versions. 1 in firmware-update mode or when the base stays silent.
    // Each call keeps its own deadline, so overlapping sign-ons all end.
    DMResult SetSignOn(bool on);
    DMResult SetSignOnExclusive(bool on);
    DMResult sendDevVerReq();
    void ReleaseDeviceUsage();

    // Call control helpers.
    DMResult setAudioEnable(bool on);
    bool IsMOCDeviceHookEnabled();
    // Waits 50 ms, then pulses the MOC mute switch.
    DMResult SendOCMuteSwitch();

    // Raw reports, each through a fresh output or input object.
    // The longest output report plus its report-id byte; 0 without attributes.
    int32_t GetOutputReportSize() const;
    DMResult WriteOutput(const uint8_t* data, int32_t length);
    DMResult GetPassword();
    DMResult SetPassword(const uint8_t* data, int32_t length);
    DMResult GetFeatureLock();
    DMResult SetFeatureLock(const uint8_t* data, int32_t length);
    DMResult WriteRawData(const uint8_t* data, int32_t length);
    // `data` holds the report id and the length to read; the bytes read are not handed back.
    DMResult ReadRawData(const uint8_t* data, int32_t length);
    DMResult ReadInputCT(uint8_t* buffer, int32_t length);
    DMResult WriteRawOutput(const uint8_t* data, int32_t length);
    DMResult WriteOutputCT(uint8_t* buffer, int32_t length);

private:
    using UsageObject = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

    // The const getters read the device through the usage layer; the command
    // keeps no copy of the base's state for them to change.
    TolvaCommand* self() const { return const_cast<TolvaCommand*>(this); }

    UsageObject freshUsage(ReportType type) const;
    // A fresh feature or input object with the one usage, its report read (8 becomes 5).
    DMResult readOne(ReportType type, uint16_t usage, unsigned long value, UsageObject& out) const;
    DMResult writeOutputUsage(uint16_t usage, unsigned long value, bool signOnFirst);
    // A feature button read into a flag that starts false; the flag.
    bool featureFlag(uint16_t usage) const;
    // Reads the value (0 when the read fails), replaces `keep`'s complement with
    // `field`, writes it back.
    DMResult setPackedValue(uint16_t usage, uint32_t keep, uint32_t field);
    template <class E>
    DMResult getEnumValue(uint16_t usage, uint32_t shift, uint32_t mask, E& out) const;
    DMResult rawRequest(uint8_t code, const uint8_t* data, int32_t length, bool withPayload);
    DMResult notSupported(const char* function) const;

    IDevice* m_device;
    IDeviceAttributes* m_attributes = nullptr;
    std::recursive_mutex m_outputLock;
    UsageObject m_outputUsage;
    bool m_outputListed = false;
    mutable std::mutex m_versionLock;
    std::wstring m_baseVersion;
    std::wstring m_headsetVersion;
    std::wstring m_processorVersion;
    std::atomic<HeadsetType> m_headsetType{static_cast<HeadsetType>(0)};
    std::atomic<uint32_t> m_dspFeatures{0};
    std::atomic<int32_t> m_registration{0};
    std::atomic<bool> m_dfuMode{false};
    // Steady time, so a change of the wall clock cannot stall the debounce.
    std::atomic<Korvane::TimeSeam::TimePoint> m_lastMOCMuteChange;
    std::atomic<bool> m_voipCallActive{false};
    std::atomic<AudioSource> m_audioSource{AUDIO_SOURCE_NONE};
    std::atomic<int32_t> m_productId{0};
    std::atomic<int32_t> m_versionNumber{0};
    mutable std::atomic<AudioState> m_audioState{AUDIO_STATE_UNKNOWN};
    std::mutex m_mutex;
    HostCommandQuery m_query;
};
