// The audio mixer over the system's audio devices (Platform/AudioSystem.h).
//
// Threads: any thread may call it. attach, detach, getMicrophoneMute, the
// volume steps and the device-list listener hold the recursive lock for their
// whole run; setMicrophoneMute runs without it, so the device ids are atomic.
// The listener runs on the audio system's notification thread and detaches the
// mixer when its device is unplugged. detach() (and so the destructor) waits
// for a listener call that is running, outside the lock, so no listener call
// outlives the mixer.
#pragma once

#include "Foundation/IAudioMixer.h"
#include "Platform/AudioSystem.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MacAudioMixer : public IAudioMixer {
public:
    using AudioDeviceID = Korvane::Platform::AudioDeviceID;

    // A step of the speaker volume.
    static constexpr double kVolumeStep = 1.0 / 15.0;
    // Input level that unmutes the microphone.
    static constexpr float kUnmutedInputLevel = 0.75f;

    // Works on the process-wide audio system.
    MacAudioMixer();
    explicit MacAudioMixer(std::shared_ptr<Korvane::Platform::IAudioSystem> system);
    ~MacAudioMixer() override;
    MacAudioMixer(const MacAudioMixer&) = delete;
    MacAudioMixer& operator=(const MacAudioMixer&) = delete;

    void Release() override;
    bool attach(const wchar_t* deviceName) override;
    void detach() override;
    void setMicrophoneMute(bool mute) override;
    bool getMicrophoneMute() override;
    void decrementVolume() override;
    void incrementVolume() override;

    // The binding: the attached name (empty while detached) and the devices
    // (0 when none).
    std::wstring attachedName() const;
    AudioDeviceID outputDevice() const { return output_.load(); }
    AudioDeviceID inputDevice() const { return input_.load(); }

    bool getDeviceIDWithName(const std::wstring& name, std::vector<AudioDeviceID>& ids);
    AudioDeviceID getDefaultDevice(AudioMixerRoute route);
    bool setDefaultDevice(AudioMixerRoute route, AudioDeviceID id);
    bool attachDeviceListener();
    void removeDeviceListener();
    bool setInputVolume(float level);
    float getInputVolume();
    bool getOutputVolume(float* volumes, int& channels);
    bool setOutputVolume(const float* volumes, int channels);

private:
    void removeDeviceListener(Korvane::Platform::AudioListenerToken token);
    void onDeviceListChanged(const std::vector<Korvane::Platform::AudioPropertyAddress>& changed);
    bool probeRoles(const std::vector<AudioDeviceID>& ids, AudioDeviceID& output, AudioDeviceID& input);
    void stepVolume(int direction, const char* function);

    std::shared_ptr<Korvane::Platform::IAudioSystem> system_;
    std::wstring name_;
    std::atomic<AudioDeviceID> output_{0};
    std::atomic<AudioDeviceID> input_{0};
    // Present (non-zero) only while the device-list listener is installed.
    Korvane::Platform::AudioListenerToken listener_ = 0;
    Korvane::Platform::AudioPropertyListener listenerBlock_;
    mutable std::recursive_mutex lock_;
};
