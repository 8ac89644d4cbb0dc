// The wave-file player over the system's audio devices and output queues
// (Platform/AudioSystem.h, Platform/AudioOutput.h).
//
// Play runs on the caller's thread (the call manager gives each playback a
// thread of its own); the queue's buffer callbacks arrive on the output
// queue's playback thread, and Play waits until the queue reports that it
// has stopped, so the last buffers play out before it returns.
#pragma once

#include "Foundation/IWaveOutPlayer.h"
#include "Platform/AudioOutput.h"
#include "Platform/AudioSystem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// One system audio device as the player lists it.
struct KvnMacAudioDevice {
    Korvane::Platform::AudioDeviceID id = 0;
    std::wstring interfaceText;
};

class WaveOutPlayer : public IWaveOutPlayer {
public:
    static constexpr int kBufferCount = 3;
    static constexpr double kBufferSeconds = 0.5;
    static constexpr uint32_t kMinBufferBytes = 0x4000;
    static constexpr uint32_t kMaxBufferBytes = 0x50000;

    // Works on the process-wide audio system and output.
    explicit WaveOutPlayer(const std::wstring& waveFile);
    WaveOutPlayer(const std::wstring& waveFile, std::shared_ptr<Korvane::Platform::IAudioSystem> system,
                  std::shared_ptr<Korvane::Platform::IAudioOutput> output);

    int getNumDevices() override;
    std::wstring getInterface(int index) override;
    int Play(int index) override;
    std::vector<int> getDeviceKeys() override;

    // "name#vid_<vendor>_pid_<product>" from a model UID "name:vendor:product";
    // missing parts are "0", characters outside ASCII become '?'.
    static std::wstring makeInterfaceText(const std::string& modelUID);
    // Buffer size for `seconds` of sound, kept between the minimum and the
    // maximum, and the packets that fit in it. maxPacketSize must not be 0.
    static void DeriveBufferSize(const Korvane::Platform::AudioStreamFormat& format, uint32_t maxPacketSize,
                                 double seconds, uint32_t& bufferSize, uint32_t& packetsPerRead);

private:
    struct PlaybackRecord;
    static void HandleOutputBuffer(PlaybackRecord& record, Korvane::Platform::IAudioOutputQueue& queue,
                                   Korvane::Platform::AudioQueueBuffer& buffer);

    std::wstring waveFile_;
    std::map<int, KvnMacAudioDevice> devices_;
    std::shared_ptr<Korvane::Platform::IAudioSystem> system_;
    std::shared_ptr<Korvane::Platform::IAudioOutput> output_;
};
