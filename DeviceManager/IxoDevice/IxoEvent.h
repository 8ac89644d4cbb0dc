// The device-events handler of the Ixo devices: decodes the messages of
// input reports 0x10 and 0x20 (audio on and off, the VOIP mute indication,
// VOIP ready, the base version) into device events, mirrors the mute state to
// the computer's microphone and answers mute flips that come within a second
// of the last accepted one with the host's state.
//
// Abstract: regCbDeviceEvents and unregCbDeviceEvents stay pure; a host
// derives a class that supplies them (registerCallback and
// unregisterCallback are there to call) and creates it itself.
//
// Input is read by its report id and command byte (byte 2); a report too
// short for the command's arguments is ignored. The count (byte 1) and the
// check byte are not examined. setInputReport runs on the device's report
// reader thread and fires events on it.
#pragma once

#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Foundation/DMEvent.h"
#include "Foundation/TimeSeam.h"

#include <atomic>
#include <chrono>

class IxoEvent : public IDeviceEventsDisposable {
public:
    // Mute changes closer than this to the last accepted one are answered.
    static constexpr std::chrono::seconds kMuteWindow{1};

    // Borrows the device and its host command, which must outlive the handler.
    explicit IxoEvent(IDevice* device);
    IxoEvent(const IxoEvent&) = delete;
    IxoEvent& operator=(const IxoEvent&) = delete;
    void Release() override;
    virtual ~IxoEvent();

    IDeviceEventsQuery* getQuery() override;
    DMResult registerCallback(IDeviceEventsCallback* callback);
    DMResult unregisterCallback(IDeviceEventsCallback* callback);
    // 1 ("setInputReport: invalid pointers") for a null report or a device
    // whose host command is not an IxoCommand; else 0.
    DMResult setInputReport(const uint8_t* report, int32_t length) override;

    void MuteChanged(bool mute);
    void InitAudioMixer();
    void AudioMixerMicrophoneMute(bool mute);
    void AudioMixerIncreaseVolume();
    void AudioMixerDecreaseVolume();

private:
    void audioChanged(bool on);

    IDevice* m_device;
    IDeviceAttributes* m_attributes = nullptr;
    IHostCommand* m_hostCommand = nullptr;
    HandlerAudioMixer m_mixer;
    // Seam time of the last accepted mute change.
    std::atomic<Korvane::TimeSeam::TimePoint> m_lastMuteChange;
    DMEvent<IDeviceEventsCallback> m_events;
    DeviceEventsQuery m_query;
};
