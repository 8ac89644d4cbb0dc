// The device-events handler of the Frell bases: the base handler's decoding;
// the volume buttons never step the computer's volume.
//
// Threads and ownership as BaseDeviceEvents.
#pragma once

#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"

class FrellEvent : public BaseDeviceEvents {
public:
    explicit FrellEvent(IDevice* device) : BaseDeviceEvents(device) {}
    ~FrellEvent() override = default;

    void AudioMixerIncreaseVolume() override {}
    void AudioMixerDecreaseVolume() override {}
};
