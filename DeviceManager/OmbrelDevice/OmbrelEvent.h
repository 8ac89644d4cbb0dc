// The device-events handler of the Ombrel bases: the base handler's decoding,
// except that the volume buttons leave the computer's volume alone (their
// button events still reach every subscriber).
//
// Threads and ownership as BaseDeviceEvents.
#pragma once

#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"

class OmbrelEvent : public BaseDeviceEvents {
public:
    explicit OmbrelEvent(IDevice* device);
    ~OmbrelEvent() override;

    void AudioMixerIncreaseVolume() override;
    void AudioMixerDecreaseVolume() override;
};
