// The device-events handler of the Tandrel family: turns the vendor buttons
// (page 0xFFA0) of each input report into IDeviceEventsCallback events,
// tells TandrelCommand about the RF link, steps the system volume for the
// volume buttons and unmutes the system microphone for an unmuted headset.
//
// Threads: setInputReport runs on the device's report-reader thread, one
// report at a time, and fires every event there; the previous usages and
// the mixer are used only there. Subscriptions may come from any thread.
//
// Ownership: the device is borrowed and must outlive the handler; the
// handler owns the system mixer once it has one. Whoever received the
// handler gives it back with Release().
#pragma once

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "DeviceManager/TandrelDevice/NullAudioMixer.h"
#include "Foundation/DMEvent.h"

#include <vector>

class TandrelEvent : public IDeviceEventsDisposable {
public:
    explicit TandrelEvent(IDevice* device);
    TandrelEvent(const TandrelEvent&) = delete;
    TandrelEvent& operator=(const TandrelEvent&) = delete;

    void Release() override;
    virtual ~TandrelEvent();

    IDeviceEventsQuery* getQuery() override;
    DMResult regCbDeviceEvents(IDeviceEventsCallback* callback) override;
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* callback) override;
    // DM_RESULT_FAIL when the report could not be decoded; the previous
    // usages then stay as they were.
    DMResult setInputReport(const uint8_t* report, int32_t length) override;

    void RFLinkChanged(bool up);
    void MuteChanged();
    void AudioMixerIncreaseVolume();
    void AudioMixerDecreaseVolume();
    void AudioMixerMicrophoneMute(bool mute);
    // Obtains the system mixer while the null mixer stands in; retried at
    // every volume or mute action until it succeeds.
    void InitAudioMixer();

private:
    struct Row;
    void onMake(USAGE usage);

    DeviceDecorator m_device;
    std::vector<USAGE> m_previousUsages;
    IAudioMixer* m_mixer;
    NullAudioMixer m_nullMixer;
    DMEvent<IDeviceEventsCallback> m_subscribers;
    DeviceEventsQuery m_query;
};
