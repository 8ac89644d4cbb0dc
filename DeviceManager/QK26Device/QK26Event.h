// The device-events handler of the QK26 corded device. No factory creates
// it: a host builds it after the device's QK26Command.
//
// It decodes input report 3 (radio link, volume, mute and talk buttons) into
// device events, steps the computer's volume while a volume key is held, and
// stores the product id and version of the version report into the command.
// setInputReport runs on the device's report reader thread, one report at a
// time under the handler's lock; the volume timer runs on its own thread.
#pragma once

#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Foundation/DMEvent.h"
#include "Foundation/Timer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QK26Event : public IDeviceEventsDisposable {
public:
    // Volume steps repeat every kTimerPeriodMs once a key has been held for
    // kInitialDelay periods.
    static constexpr uint32_t kInitialDelay = 10;
    static constexpr uint32_t kTimerPeriodMs = 30;

    // Borrows the device and its host command, which must outlive the handler.
    explicit QK26Event(IDevice* device);
    QK26Event(const QK26Event&) = delete;
    QK26Event& operator=(const QK26Event&) = delete;
    void Release() override;
    // Stops the volume timer, then gives back the mixer.
    virtual ~QK26Event();

    IDeviceEventsQuery* getQuery() override;
    DMResult regCbDeviceEvents(IDeviceEventsCallback* callback) override;
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* callback) override;
    // The version report (the input report of usage 0xE7, at least 6 bytes)
    // or input report 3; anything else is ignored. 1 when the usages of
    // report 3 cannot be read.
    DMResult setInputReport(const uint8_t* report, int32_t length) override;

    void StartTimer(int32_t usage);
    void StopTimer();
    // On the timer's thread: counts the initial delay down, then steps.
    void VolumeTimerElapsed();
    void InitAudioMixer();
    void AudioMixerIncreaseVolume();
    void AudioMixerDecreaseVolume();
    void AudioMixerMicrophoneMute(bool mute);
    void MuteChanged(const DeviceEventArgs& args);
    void GetPellorVersion(const uint8_t* report, int32_t length);
    DMResult GetInputReportIDForUsage(USAGE usage, uint8_t& id);

    // Whether a volume timer exists (held key), for hosts and tests.
    bool volumeTimerRunning() const;

private:
    void fireButton(HeadsetButton button);
    void fireTalk();
    void make(USAGE usage);
    void brk(USAGE usage);

    IDevice* m_device;
    IHostCommand* m_hostCommand = nullptr;
    IDeviceAttributes* m_attributes = nullptr;
    std::vector<USAGE> m_previous;
    HandlerAudioMixer m_mixer;
    std::atomic<int32_t> m_timerUsage{0};
    std::atomic<uint32_t> m_countdown{0};
    std::unique_ptr<Korvane::Timer> m_timer;
    mutable std::mutex m_timerLock;
    bool m_versionReportSupported = false;
    uint8_t m_versionReportId = 0;
    std::mutex m_reportLock;
    DMEvent<IDeviceEventsCallback> m_events;
    DeviceEventsQuery m_query;
};
