// The device-events handler of the Tolva multi-line bases: decodes every
// input report of the base into the common device events, the extended,
// MOC and audio-sense events, the base events of IBaseEvents and the
// Tolva events of ITolvaEvents.
//
// Reports 3 (answers to the command's raw requests), 5, 6 (versions) and 7
// (MOC state) are decoded by their id; every other report by comparing the
// vendor buttons (page 0xFFA0) pressed in it with those of the previous one.
// On the way it keeps the Tolva host command up to date (password state,
// versions, radio link) and steps the computer's audio mixer. A step that
// needs an interface the device's host command lacks does nothing.
//
// Password and feature-lock answers also go out as base events (kind 2 with
// the 30 password bytes, kind 1 with one lock mask bit per word), so the
// device handles can check a settings password on a Tolva base.
//
// Threads: setInputReport and every event run on the device's report-reader
// thread, one report at a time; subscriptions may come from any thread.
// Ownership: the device is borrowed; the device gives the handler back with
// Release().
#pragma once

#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "DeviceManager/MerrinDevice/MerrinEvents.h"
#include "Foundation/DMEvent.h"
#include "Foundation/IAudioMixer.h"

#include <cstdint>
#include <vector>

class TolvaEvent : public IDeviceEventsDisposable,
                   public ITolvaEvents,
                   public IDeviceEventsExt,
                   public IMOCEvents,
                   public IAudioSenseEvents,
                   public IBaseEvents {
public:
    explicit TolvaEvent(IDevice* device);
    virtual ~TolvaEvent();
    TolvaEvent(const TolvaEvent&) = delete;
    TolvaEvent& operator=(const TolvaEvent&) = delete;

    void Release() override;
    IDeviceEventsQuery* getQuery() override;
    DMResult regCbDeviceEvents(IDeviceEventsCallback* callback) override;
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* callback) override;
    // Reports shorter than the bytes their kind needs are ignored.
    DMResult setInputReport(const uint8_t* report, int32_t length) override;
    DMResult regCbDeviceEventsExt(IDeviceEventsExtCallback* callback) override;
    DMResult unregCbDeviceEventsExt(IDeviceEventsExtCallback* callback) override;
    DMResult regCbTolvaEvents(ITolvaEventsCallback* callback) override;
    DMResult unregCbTolvaEvents(ITolvaEventsCallback* callback) override;
    DMResult regCbMOCEvents(IMOCEventsCallback* callback) override;
    DMResult unregCbMOCEvents(IMOCEventsCallback* callback) override;
    DMResult regCbAudioSenseEvents(IAudioSenseEventsCallback* callback) override;
    DMResult unregCbAudioSenseEvents(IAudioSenseEventsCallback* callback) override;
    DMResult regCbBaseEvents(IBaseEventsCallback* callback) override;
    DMResult unregCbBaseEvents(IBaseEventsCallback* callback) override;

    // Hooks the MOC call when an exclusive command without a VOIP call has dial tone on.
    void HandleMOCDialTone(bool hook);

    // The decoding steps.
    bool handle_ReportID(const uint8_t* report, int32_t length);
    void process_Events(const uint8_t* report, int32_t length, const std::vector<USAGE>& make,
                        const std::vector<USAGE>& breaks);
    void PasswordReceived(const uint8_t* report, int32_t length);
    void FeatureLockReceived(const uint8_t* report, int32_t length);
    void VersionReceived(const uint8_t* report, int32_t length);
    void DeviceStateReceived(const uint8_t* report, int32_t length);
    void RFLinkChanged(bool up);
    void MuteChanged();
    void Init();
    void VolumeUp();
    void VolumeDown();
    void MicrophoneMute(bool mute);

private:
    IHostCommand* hostCommand() const;
    template <class I>
    I* commandAs() const
    {
        return dynamic_cast<I*>(hostCommand());
    }
    void fireBase(const TolvaBaseEventArgs& args);
    void fireHeadsetState(HeadsetState state, bool withPath, uint32_t count = 0);
    void fireButton(void (IDeviceEventsCallback::*first)(const DeviceEventArgs&),
                    void (IDeviceEventsCallback::*second)(const DeviceEventArgs&), HeadsetButton button);
    void fireMOCStates(void (IMOCEventsCallback::*operation)(const MOCEventArgs&));
    void fireMOCBit(uint32_t state, uint32_t bit);
    void fireBatteryLevel();
    void fireConference();
    void fireCallMute();
    void fireAudioSense(uint32_t on, uint32_t kind);
    bool pairedUsage(USAGE usage, bool made);
    void makeUsage(USAGE usage, const uint8_t* report, int32_t length);
    void breakUsage(USAGE usage);

    IDevice* m_device;
    IDeviceAttributes* m_attributes = nullptr;
    IAudioMixer* m_mixer = nullptr;
    DMEvent<IDeviceEventsCallback> m_deviceEvents;
    DMEvent<IDeviceEventsExtCallback> m_deviceEventsExt;
    DMEvent<ITolvaEventsCallback> m_tolvaEvents;
    DMEvent<IMOCEventsCallback> m_mocEvents;
    DMEvent<IAudioSenseEventsCallback> m_audioSenseEvents;
    DMEvent<IBaseEventsCallback> m_baseEvents;
    std::vector<USAGE> m_previous;
    DeviceEventsQuery m_query;
};
