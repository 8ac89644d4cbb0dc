// A simulated output for tests and the example host: each queue "plays" its
// buffers on its own thread, at the pace of the audio through the time seam
// (or at once), and records every byte it played per device.
//
// A queue accepts a device only when the audio system it was made over lists
// a device with that device UID; when that device leaves the system while the
// queue plays, the queue stops by itself as a real one would.
#pragma once

#include "Platform/AudioOutput.h"

#include <mutex>

namespace Korvane::Platform {

// What one queue played.
struct AudioPlayback {
    std::string deviceUID;
    AudioStreamFormat format;
    std::vector<uint8_t> bytes;
    bool finished = false;   // stopped after playing out, not dropped
};

enum class OutputFailure { NewQueue, Start };

class SimulatedAudioOutput final : public IAudioOutput,
                                   public std::enable_shared_from_this<SimulatedAudioOutput> {
public:
    explicit SimulatedAudioOutput(std::shared_ptr<IAudioSystem> system);

    AudioStatus newOutputQueue(const AudioStreamFormat& format, AudioBufferCallback bufferDone,
                               AudioRunningCallback runningChanged,
                               std::unique_ptr<IAudioOutputQueue>& queue) override;

    // Every playback so far, in the order the queues were created.
    std::vector<AudioPlayback> playbacks() const;
    // The bytes played on one device, over all its playbacks.
    std::vector<uint8_t> played(const std::string& deviceUID) const;
    // Queues not yet destroyed.
    size_t liveQueues() const;
    // Paced (the default) or instant playback.
    void setRealTime(bool realTime);
    void setFailure(OutputFailure call, bool fail);

private:
    class Queue;
    friend class Queue;

    bool deviceExists(const std::string& deviceUID) const;

    std::shared_ptr<IAudioSystem> system_;
    mutable std::mutex lock_;
    std::vector<AudioPlayback> playbacks_;
    size_t liveQueues_ = 0;
    bool realTime_ = true;
    bool failNewQueue_ = false;
    bool failStart_ = false;
};

} // namespace Korvane::Platform
