// The default host command of every device interface and the base class of
// most family drivers: every command and setting as vendor usages (page
// 0xFFA0) of output and feature reports, written and read through the
// device's usage objects.
//
// Threads: every operation runs on its caller's thread (host threads, the
// call manager's threads, the device's report-reader thread when the
// device-events handler records versions, mute state or serial numbers). The
// object runs no thread of its own.
//
// Output reports: one usage object per output report id serves as that
// report's buffer for the whole registration, so a usage set once (the
// sign-on bits) travels with every later write of that report until it is
// cleared. The buffers are shared by all callers; the output lock serialises
// each set-and-write and both writes of a pulse, so concurrent commands never
// lose each other's bits. Feature accesses use a fresh usage object each time
// (read, modify, write back) and wait the device's host-command delay after a
// write; output writes never wait.
//
// Ownership: the device and its attributes are borrowed and must outlive the
// host command. Whoever received the object from a factory gives it back with
// Release(). getQuery() lends the query object for the host command's life.
#pragma once

#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Foundation/TimeSeam.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Result of the operations whose information the device has not reported yet
// (version texts, headset type, serial numbers); it has no DMResult name.
inline constexpr DMResult DM_RESULT_NOT_REPORTED = static_cast<DMResult>(6);
// What a usage object answers when no report of its type holds the usage.
inline constexpr DMResult DM_RESULT_NO_SUCH_USAGE = static_cast<DMResult>(8);
// The feature value with no text of its own that marks devices reporting
// second-generation lock codes.
inline constexpr FeatureType FEATURE_TYPE_HID2_FEATURE_LOCK = static_cast<FeatureType>(19);

// The vendor usage page of every usage written here.
inline constexpr USAGE KVN_VENDOR_USAGE_PAGE = 0xFFA0;

// One output report buffer: the report id and the usage object (owned).
struct OutputReportUsage {
    uint8_t reportId = 0;
    std::unique_ptr<IDeviceUsage, IDisposableDeleter> usage;
};

class BaseHostCommand : public IHostCommandDisposable,
                        public IExtendedVersion,
                        public IHostCommandExt,
                        public IDeviceSettings,
                        public IAdvanceSettings,
                        public IVOIPCall,
                        public IHostCommandInternal,
                        public IMOCCommand,
                        public IMOCCommandExt,
                        public IPeripheralDevice,
                        public IAdvanceSettingsExt {
public:
    // `device` must not be null.
    explicit BaseHostCommand(IDevice* device);
    BaseHostCommand(const BaseHostCommand&) = delete;
    BaseHostCommand& operator=(const BaseHostCommand&) = delete;

    void Release() override;
    ~BaseHostCommand() override;

    // IHostCommand
    IHostCommandQuery* getQuery() override;
    DMResult setRing(bool on) override;
    DMResult getAudioState(AudioState& state) const override;
    DMResult setAudioState(AudioState state) override;
    DMResult getMute(bool& muted) const override;
    DMResult registerCommand(RegistrationType type) override;
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t length) const override;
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
    bool isConstant(uint16_t usage) const override;
    DMResult getProximity() override;
    DMResult enableProximity(bool enable) override;
    DMResult getHeadsetState(HeadsetState& state) const override;
    // A null buffer gives 0; only a length of 16 receives the number.
    DMResult getSerialNumber(SerNumDevType type, uint8_t* buffer, int32_t length) const override;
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

    // IAdvanceSettingsExt
    DMResult getMuteTone(MuteTone& value) const override;
    DMResult setMuteTone(MuteTone value) override;
    DMResult getVolumeTone(VolumeTone& value) const override;
    DMResult setVolumeTone(VolumeTone value) override;
    DMResult getMuteReminder(MuteReminder& value) const override;
    DMResult setMuteReminder(MuteReminder value) override;
    DMResult getVoiceMuteReminder(VoiceMuteReminder& value) const override;
    DMResult setVoiceMuteReminder(VoiceMuteReminder value) override;
    DMResult getMuteReminderInterval(uint16_t& value) const override;
    DMResult setMuteReminderInterval(uint16_t value) override;

    // IVOIPCall
    DMResult setVOIPCallActive(bool active) override;

    // IMOCCommand
    DMResult Hook(bool on) override;
    DMResult Flash() override;
    DMResult SetHeadsetMute(bool mute) override;
    bool getMOCHook() const override;
    DMResult setMOCHook(bool on) override;
    bool getMOCMute() const override;
    // Ignored (answering 0) within one second of the last accepted change.
    DMResult setMOCMute(bool on) override;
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

    virtual DMResult getModelID(int32_t& id) const;

    // IMOCCommandExt
    bool isLyncRunning() const override;
    bool getMOCHold() const override;
    DMResult setMOCHold(bool on) override;
    bool getISONull() const override;
    bool getISOData() const override;
    bool getISORumble() const override;

    // IHostCommandInternal
    bool isExclusive() const override;
    bool checkCallActive() override;
    bool getMuteState() const override;
    void setMuteState(bool muted) override;
    DMResult getBaseVersion(wchar_t* buffer, uint32_t& length) const override;
    void setBaseVersion(const wchar_t* version) override;
    DMResult getRemoteVersion(wchar_t* buffer, uint32_t& length) const override;
    void setRemoteVersion(const wchar_t* version) override;
    DMResult getPICVersion(wchar_t* buffer, uint32_t& length) const override;
    void setPICVersion(const wchar_t* version) override;
    DMResult getBTFWVersion(wchar_t* buffer, uint32_t& length) const override;
    void setBTFWVersion(const wchar_t* version) override;
    void setHeadsetID(HeadsetType type) override;
    uint32_t getFeatureSupported() const override;
    void setFeatureSupported(uint32_t mask) override;
    void setCallerId(const wchar_t* callerId) override;

    virtual DMResult corruptDevice();
    DMResult retrieveDialedKey(uint32_t& key) override;
    virtual DMResult setHIDPipeModeBase(HIDPipeMode mode);
    virtual DMResult setEnableHIDPipeAckBase(bool enable);
    virtual DMResult getEnableHIDPipeAckBase(bool& enabled) const;

    // IPeripheralDevice
    bool isPeripheralDevice() const override;

    // Report helpers, all on page 0xFFA0. They log entry and exit and let
    // exceptions pass to the calling command.
    virtual DMResult setOutputUsage(uint16_t usage, bool value) const;
    // Sets every usage in the output report of the first one and writes it once.
    virtual DMResult setOutputUsages(const std::vector<uint16_t>& usages, bool value) const;
    virtual DMResult setOutputValue(uint16_t usage, int32_t value);
    virtual DMResult getFeatureUsage(uint16_t usage, bool& set) const;
    virtual DMResult setFeatureUsage(uint16_t usage, bool value);
    virtual DMResult getFeatureValue(uint16_t usage, uint32_t& value) const;
    virtual DMResult getInputUsage(uint16_t usage, bool& set) const;
    virtual DMResult getInputValue(uint16_t usage, uint32_t& value) const;
    virtual DMResult setFeatureValue(uint16_t usage, int32_t value) const;

    void setProductId(int32_t productId) override;
    void setVersionNumber(int32_t versionNumber) override;
    virtual DMResult setSerialNumber(SerNumDevType type, const uint8_t* number, int32_t length);

    // Stores a serial number of 16 bytes as the device reported it (called by
    // the device-events handler); a null number is ignored.
    void persistSerialNumber(SerNumDevType type, const uint8_t* number);

    // The current MOC states: 1 mute, 2 hook, 4 ring, 8 speaker, 16 on line.
    uint32_t getMOCStates() const;
    bool getMOCWindowsSpeaker() const;

    // The caller id last given to setCallerId.
    std::wstring getCallerIdText() const;
    // Its characters, valid until the next setCallerId.
    const wchar_t* callerIdChars() const;

    // The pulse: set and write, then, when that succeeded, clear and write.
    DMResult pulseOutputUsage(uint16_t usage) const;

    // Report ids on page 0xFFA0.
    DMResult getReportIdForOutputUsage(uint16_t page, uint16_t usage, uint8_t& id) const;
    // The buffer of the first record with that id; null when none. Borrowed:
    // valid until the next sign-off or detach; set and write it while holding
    // lockOutputReports().
    IDeviceUsage* getDeviceUsageForReportId(int32_t id) const;
    DMResult getReportIdForUsage(uint16_t usage, ReportType type, uint8_t& id) const;
    DMResult getInputReportIDForUsage(uint16_t usage, uint8_t& id) const;
    DMResult getOutputReportIDForUsage(uint16_t usage, uint8_t& id) const;
    // Despite its name it looks in the output reports.
    DMResult getInputReportIDForOutputUsage(uint16_t usage, uint8_t& id) const;
    // The longest output report plus the report id byte; 0 without attributes.
    int32_t getOutputReportSize() const;
    // Writes the bytes (report id first) as one output report, without delay.
    DMResult writeOutput(const std::vector<uint8_t>& bytes) const;
    bool hasInputUsage(uint16_t usage) const;

    // Appends one buffer per output report id (a second call appends a second set).
    void initOutputReportBuffers();
    void cleanupOutputReportUsages();

    // Call control helpers.
    DMResult initSignOnExclusive(bool on);
    bool getAudioEnabled() const;
    DMResult setAudioEnabled(bool on);

    // Identity helpers.
    DMResult sendDevVerReq();
    DMResult requestSerialNumber(SerNumDevType type);
    // Sleeps 100 ms of seam time after writing its request.
    DMResult setPellorVersion();
    std::wstring getFirmwareVersion(VersionType type) const;
    bool isCorded() const;
    bool isWireless() const;
    bool isDongle() const;
    bool isDFUSupported() const;
    bool isBTDFUSupported() const;
    bool isBTHeadset() const;
    bool isSecondaryDevice() const;
    bool isMultipleInterfaceSupported() const;
    bool isAnswerOnDonSupported() const;

    // MOC, HID pipe and raw data helpers.
    bool isMOCDeviceHookEnabled() const;
    bool isMOCHoldSupported() const;
    bool isLyncSupported() const;
    bool isOCMuteLocal() const;
    DMResult sendOCMuteSwitch() const;
    DMResult getPassword();
    DMResult getFeatureLock();
    DMResult setPassword(const uint8_t* data, int32_t length);
    DMResult setFeatureLock(const uint8_t* data, int32_t length);
    // `data` holds the report id and the length to read; the bytes read are not handed back.
    DMResult readRawData(const uint8_t* data, int32_t length);
    DMResult writeRawData(const uint8_t* data, int32_t length);
    DMResult writeRawHidPipeData(const uint8_t* data, int32_t length);
    // Reads the current input report whose id is the buffer's first byte.
    DMResult readInputCT(std::vector<uint8_t>& buffer);
    bool isMobileNumberValid(const std::wstring& number) const;
    DMResult getAudioBandwidth(LineType line, AudioBandwidth& bandwidth) const;
    DMResult setAudioBandwidth(LineType line, AudioBandwidth bandwidth);
    DMResult getToneControl(LineType line, ToneLevel& level) const;
    DMResult setToneControl(LineType line, ToneLevel level);

    // Dialled keys (feature value 0x9B).
    DMResult setDialedKey(int32_t key) const;

protected:
    IDevice* device() const { return m_device; }
    IDeviceAttributes* attributes() const { return m_attributes; }
    // Serialises the use of the shared output report buffers (recursive).
    std::unique_lock<std::recursive_mutex> lockOutputReports() const
    {
        return std::unique_lock<std::recursive_mutex>(m_outputMutex);
    }
    // Logs "DeviceAttributes are not initialized" and answers true when they are missing.
    bool attributesMissing(const char* function) const;
    // The hook mutex that setAudioEnabled holds, for families that switch audio themselves.
    std::unique_lock<std::mutex> lockHook() { return std::unique_lock<std::mutex>(m_hookMutex); }
    // What registerCommand records first, for families with their own sequence.
    void recordRegistrationType(RegistrationType type) { m_registrationType.store(type); }
    // Held across every feature write and every read-modify-write of a
    // packed setting value (recursive).
    std::unique_lock<std::recursive_mutex> lockSettings() const
    {
        return std::unique_lock<std::recursive_mutex>(m_settingsMutex);
    }
    // Reads the feature value, replaces it with `change(value read)` and
    // writes it, all under the settings lock; nothing is written when the
    // read fails.
    DMResult updateFeatureValue(uint16_t usage, const std::function<uint32_t(uint32_t)>& change);

private:
    using VersionCache = std::optional<std::wstring>;

    DMResult versionText(const VersionCache& cache, wchar_t* buffer, uint32_t length) const;
    DMResult cachedVersion(const VersionCache BaseHostCommand::*cache, wchar_t* buffer, uint32_t& length) const;
    void storeVersion(VersionCache BaseHostCommand::*cache, const wchar_t* version);
    DMResult hookChange(bool on, bool unlessDeviceHook);
    DMResult pipeRequest(uint8_t operation, const uint8_t* data, int32_t length, bool withPayload);
    bool featureFlag(uint16_t usage) const;
    bool inputFlag(uint16_t usage) const;
    // Setting helpers. `mode` is how a getter treats its out-parameter.
    template <class E>
    DMResult readField(uint16_t usage, int shift, uint32_t mask, int mode, E& out) const;
    // Refuses a value outside the enumeration (it would spill into the next field).
    template <class E>
    DMResult writeField(uint16_t usage, int shift, uint32_t keep, E value);
    DMResult writeFlag(uint16_t usage, uint32_t bit, bool on);
    // DM_RESULT_FAIL (logged) without attributes, DM_RESULT_NOT_SUPPORTED
    // when the device lacks the value (or one-bit) usage in reports of `type`.
    DMResult requireUsage(uint16_t usage, ReportType type, bool value, const char* function) const;
    bool hasFeatureValue(uint16_t usage) const;
    DMResult getFeatureFlag(uint16_t usage, bool& value) const;
    DMResult hearingGate(FeatureType feature) const;
    template <class T>
    DMResult getExtendedValue(uint16_t usage, T& value, bool presetZero, const char* function) const;
    DMResult setExtendedValue(uint16_t usage, int32_t value, const char* function);

    std::atomic<int32_t> m_registrationType{0};
    IDeviceAttributes* m_attributes = nullptr;
    IDevice* m_device;
    mutable std::mutex m_callerIdMutex;
    std::wstring m_callerId;
    std::mutex m_hookMutex;
    // Recursive: a pulse holds it across the two writes of its helper calls.
    mutable std::recursive_mutex m_outputMutex;
    mutable std::recursive_mutex m_settingsMutex;
    std::vector<OutputReportUsage> m_outputReports;
    std::wstring m_devicePath;
    mutable std::mutex m_versionMutex;
    VersionCache m_baseVersion;
    VersionCache m_remoteVersion;
    VersionCache m_picVersion;
    VersionCache m_btfwVersion;
    std::optional<HeadsetType> m_headsetType;
    std::optional<uint32_t> m_featureMask;
    std::atomic<bool> m_muteState{false};
    std::atomic<int32_t> m_productId{0};
    std::atomic<int32_t> m_versionNumber{0};
    std::mutex m_voipCallMutex;
    std::atomic<bool> m_voipCallActive{false};
    std::mutex m_mocMuteMutex;
    Korvane::TimeSeam::TimePoint m_lastMOCMuteChange;
    mutable std::mutex m_serialNumberMutex;
    bool m_baseSerialNumberReceived = false;
    bool m_headsetSerialNumberReceived = false;
    std::array<uint8_t, 16> m_baseSerialNumber{};
    std::array<uint8_t, 16> m_headsetSerialNumber{};
    HostCommandQuery m_query;
};
