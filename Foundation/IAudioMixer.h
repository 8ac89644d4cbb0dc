// Ties a headset's device-events handler to the headset's system audio
// devices: binds to the devices that carry the headset's name, mutes their
// microphone and steps their speaker volume, whatever the default devices are.
#pragma once

#include "DeviceManager/DeviceManager/IDisposable.h"

#include <cstdint>

// Which default device an operation reads or sets; any value other than 1
// counts as input.
enum AudioMixerRoute : int32_t {
    AUDIO_MIXER_ROUTE_INPUT = 0,
    AUDIO_MIXER_ROUTE_OUTPUT = 1,
};

// Owned by the caller, who gives it back with Release(). May be used from any
// thread.
class IAudioMixer : public IDisposable {
public:
    // Binds to the system audio devices named deviceName; true when bound (or
    // already bound to an earlier name).
    virtual bool attach(const wchar_t* deviceName) = 0;
    // Lets go of the devices and stops watching the device list.
    virtual void detach() = 0;
    virtual void setMicrophoneMute(bool mute) = 0;
    virtual bool getMicrophoneMute() = 0;
    virtual void decrementVolume() = 0;
    virtual void incrementVolume() = 0;
    virtual ~IAudioMixer() = default;
};

// Stores a new mixer in *mixer and returns 0; -1 for a null argument or when
// the mixer could not be built (then *mixer is null).
extern "C" int32_t getAudioMixer(IAudioMixer** mixer);
