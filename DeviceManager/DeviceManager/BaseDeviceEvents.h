// The default device-events handler and the base of most family handlers:
// turns every input report of its device into typed events.
//
// setInputReport recognises a report by its report id (version, presence,
// firmware update, HID pipe, MOC) and hands it to one of the report decoders;
// any other report is decoded by comparing the vendor usages (page 0xFFA0)
// pressed in it with those of the previous report, each make and break
// becoming an event. The decoders and state changes are protected and
// non-virtual so families call them from their own dispatch; the three audio
// mixer operations are virtual so families can replace them.
//
// Threads: setInputReport runs on the thread that delivers the device's input
// reports (its report reader thread), one report at a time, and fires every
// event synchronously on it; the previous usages and the mixer are used
// there without a lock. Subscriptions may come from any thread (each subject
// locks its own list).
//
// Ownership: the device, its host command and attributes are borrowed and
// must outlive the handler; the handler owns its audio mixer. Whoever
// received the handler gives it back with Release().
#pragma once

#include "DeviceManager/DeviceManager/HidPipeDataDecode.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Foundation/DMEvent.h"
#include "Foundation/IAudioMixer.h"

#include <cstdint>
#include <string>
#include <vector>

class DFUEventArgs;
struct UsageAction;

// The vendor usage page of the maker's reports.
inline constexpr USAGE KVN_EVENTS_USAGE_PAGE = 0xFFA0;

class BaseDeviceEvents : public IDeviceEventsDisposable,
                         public IDeviceEventsExt,
                         public IBaseEvents,
                         public IMobilePresenceEvents,
                         public IMOCEvents,
                         public IMOCEventsExt,
                         public IHIDPipeEvents,
                         public IAudioSenseEvents,
                         public IDFUEvents {
public:
    // `device` must not be null and must give its attributes (else the
    // DevMgrExc "Failed to get Device Attributes" leaves the constructor).
    explicit BaseDeviceEvents(IDevice* device);
    BaseDeviceEvents(const BaseDeviceEvents&) = delete;
    BaseDeviceEvents& operator=(const BaseDeviceEvents&) = delete;

    void Release() override;
    virtual void AudioMixerIncreaseVolume();
    virtual void AudioMixerDecreaseVolume();
    virtual void AudioMixerMicrophoneMute(bool muted);
    virtual ~BaseDeviceEvents();

    IDeviceEventsQuery* getQuery() override;
    // Decodes one report (report id in byte 0, `length` bytes) and fires its
    // events before returning; DM_RESULT_FAIL when the report could not be
    // decoded (events fired before the failure stay delivered).
    DMResult setInputReport(const uint8_t* report, int32_t length) override;
    DMResult regCbDeviceEvents(IDeviceEventsCallback* callback) override;
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* callback) override;
    DMResult regCbDeviceEventsExt(IDeviceEventsExtCallback* callback) override;
    DMResult unregCbDeviceEventsExt(IDeviceEventsExtCallback* callback) override;
    DMResult regCbBaseEvents(IBaseEventsCallback* callback) override;
    DMResult unregCbBaseEvents(IBaseEventsCallback* callback) override;
    DMResult regCbMobilePresenceEvents(IMobilePresenceEventsCallback* callback) override;
    DMResult unregCbMobilePresenceEvents(IMobilePresenceEventsCallback* callback) override;
    DMResult regCbMOCEvents(IMOCEventsCallback* callback) override;
    DMResult unregCbMOCEvents(IMOCEventsCallback* callback) override;
    DMResult regCbAudioSenseEvents(IAudioSenseEventsCallback* callback) override;
    DMResult unregCbAudioSenseEvents(IAudioSenseEventsCallback* callback) override;
    DMResult regCbHIDPipeEvents(IHIDPipeEventsCallback* callback) override;
    DMResult unregCbHIDPipeEvents(IHIDPipeEventsCallback* callback) override;
    DMResult regCbMOCEventsExt(IMOCEventsExtCallback* callback) override;
    DMResult unregCbMOCEventsExt(IMOCEventsExtCallback* callback) override;
    DMResult registerCallback(IDFUEventsCallback* callback) override;
    DMResult unregisterCallback(IDFUEventsCallback* callback) override;

protected:
    // A report id read from the device's input usages; one that is not known never matches.
    struct ReportIdEntry {
        bool known = false;
        uint8_t id = 0;
        bool matches(uint8_t reportId) const { return known && id == reportId; }
    };

    void InitReportIDs();

    // Reports recognised by id or by HID pipe sub-command. Each reads only
    // inside `length` bytes; a field beyond it reads as 0.
    void GetVersion(const uint8_t* report, int32_t length);
    void GetPellorVersion(const uint8_t* report, int32_t length);
    void HandlePresence(const uint8_t* report, int32_t length);
    void PasswordReceived(const uint8_t* report, int32_t length);
    void FeatureMaskReceived(const uint8_t* report, int32_t length);
    void BaseSerialNumberReceived(const uint8_t* report, int32_t length);
    void HeadsetSerialNumberReceived(const uint8_t* report, int32_t length);
    void MobileCallerIDReceived(const uint8_t* report, int32_t length);
    void HandleMOCReport(const uint8_t* report, int32_t length);
    // Throws DevMgrExc when the pipe decoder cannot decode a complete message.
    void ProcessMOCDisplayData(const uint8_t* report, int32_t length);

    // One vendor usage that became pressed (make) or released (break).
    void ProcessMakeUsage(USAGE usage, const uint8_t* report, int32_t length);
    void ProcessBreakUsage(USAGE usage, const uint8_t* report, int32_t length);

    // State changes.
    void RFLinkChanged(bool up);
    void MuteButtonPressed();
    void MuteChanged();
    void MuteChanged(bool muted, bool updateAudioMix);
    bool IsConexantDevice();
    bool HasMuteChangedUsage();
    void MOCStateChange();
    void MOCHookChange();
    void MOCWindowsSpeakerChange();
    void MOCMicrophoneChange(bool muted);
    void BatteryPowerChanged();
    void ConferenceHeadsetChanged();
    void HeadsetStateChanged(HeadsetState state);
    void HeadsetDockChanged(HeadsetState state);
    bool GetDockStateValid();
    void MobilePresenceChanged(const uint8_t* report, int32_t length);
    void InitAudioMixer();

    // Helpers shared by the decoders.
    void fireButton(HeadsetButton button, bool talk, bool flash);
    void fireBaseEvent(BaseEventType type);
    void fireDFU(const DFUEventArgs& args);
    // The value of a vendor usage in the report; 0 when it cannot be read.
    DMResult readUsageValue(USAGE usage, const uint8_t* report, int32_t length, uint32_t& value);
    std::wstring devicePath() const;

    IDevice* m_device;
    IHostCommand* m_hostCommand = nullptr;
    std::vector<USAGE> m_previousUsages;
    // Kept for the decoding of every report on the decoding thread, so that
    // a steady stream of reports allocates nothing.
    std::unique_ptr<IDeviceUsage, IDisposableDeleter> m_reportUsage;
    std::vector<USAGE> m_currentUsages;
    std::vector<USAGE> m_makeUsages;
    std::vector<USAGE> m_breakUsages;
    IDeviceUsage* reportUsage();
    DMEvent<IDeviceEventsCallback> m_deviceEvents;
    DMEvent<IDeviceEventsExtCallback> m_deviceEventsExt;
    DMEvent<IBaseEventsCallback> m_baseEvents;
    DMEvent<IMobilePresenceEventsCallback> m_mobilePresenceEvents;
    DMEvent<IMOCEventsCallback> m_mocEvents;
    DMEvent<IAudioSenseEventsCallback> m_audioSenseEvents;
    DMEvent<IHIDPipeEventsCallback> m_hidPipeEvents;
    DMEvent<IDFUEventsCallback> m_dfuEvents;
    IDeviceAttributes* m_attributes = nullptr;
    IAudioMixer* m_audioMixer = nullptr;
    HidPipeDataDecode m_hidPipeDecoder;
    ReportIdEntry m_versionReportId;
    ReportIdEntry m_firmwareUpdateReportId;
    ReportIdEntry m_hidPipeReportId;
    ReportIdEntry m_mocReportId;
    ReportIdEntry m_hidPipeReportId2;
    ReportIdEntry m_pellorVersionReportId;
    ReportIdEntry m_presenceReportId;
    bool m_multipleInterfaceSupport = false;
    DeviceEventsQuery m_query;

private:
    struct PipeSetup {
        IDeviceSettings* settings;
        int32_t reportLength;
        int32_t reportId;
    };
    static PipeSetup pipeSetupOf(IDevice* device);
    BaseDeviceEvents(IDevice* device, const PipeSetup& pipe);

    DMResult decodeByUsages(const uint8_t* report, int32_t length);
    void runUsageAction(const UsageAction& row, const uint8_t* report, int32_t length);
};
