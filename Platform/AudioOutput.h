// Sound files and output queues: what the wave-file player needs to play a
// file's packets on one chosen audio device.
//
// Files: openAudioFile reads RIFF/WAVE files with integer or float PCM data
// (the real format on every system; no other container is read).
//
// Output queues: the client allocates buffers from the queue (the queue owns
// them until it is destroyed), fills them and enqueues them; once started, the
// queue plays the enqueued buffers in order and hands each played buffer back
// through the buffer callback so the client can refill and enqueue it again.
// stop(false) lets the queued audio play out, stop(true) drops it. The
// running callback reports when the queue starts and when it has stopped
// (after the last queued buffer played out, or at once for stop(true)).
//
// Threads: both callbacks run on the queue's own playback thread, one at a
// time and never while the backend holds its own lock; they may enqueue and
// call stop, but must not destroy the queue. Destroying the queue from
// another thread stops it at once, waits for a running callback to return and
// joins the playback thread; no callback runs afterwards.
#pragma once

#include "Platform/AudioSystem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Korvane::Platform {

inline constexpr uint32_t kAudioFormatLinearPCM = 0x6c70636d;   // 'lpcm'
inline constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;

inline constexpr AudioStatus kAudioFileNotFound = -43;
inline constexpr AudioStatus kAudioFileInvalidFile = 0x64746121;        // 'dta!'
inline constexpr AudioStatus kAudioFileUnsupportedFormat = 0x666d743f;  // 'fmt?'
inline constexpr AudioStatus kAudioQueueInvalidDevice = -66682;
inline constexpr AudioStatus kAudioQueueInvalidBuffer = -66687;

// The description of a stream's data (40 bytes, as the system lays it out).
// A format with 0 bytes or 0 frames per packet has packets of varying size.
struct AudioStreamFormat {
    double sampleRate = 0;
    uint32_t formatID = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t reserved = 0;
};
static_assert(sizeof(AudioStreamFormat) == 40);

// Where one packet of varying size lies in a buffer (16 bytes).
struct AudioPacketDescription {
    int64_t startOffset = 0;
    uint32_t variableFramesInPacket = 0;
    uint32_t dataByteSize = 0;
};
static_assert(sizeof(AudioPacketDescription) == 16);

// An open sound file. Not guarded: one thread at a time.
class IAudioFile {
public:
    virtual ~IAudioFile() = default;
    virtual AudioStatus dataFormat(AudioStreamFormat& format) const = 0;
    // The size of the largest packet in bytes.
    virtual AudioStatus packetSizeUpperBound(uint32_t& bytes) const = 0;
    // The codec's set-up data; empty when the format has none.
    virtual AudioStatus magicCookie(std::vector<uint8_t>& cookie) const = 0;
    // Reads at most `packets` packets from `startPacket` into `out`, which has
    // room for `bytes`. On return `packets` and `bytes` say what was read (0
    // packets at the end of the data); `descriptions`, when given, has room for
    // `packets` entries and describes each packet read.
    virtual AudioStatus readPackets(int64_t startPacket, uint32_t& packets, void* out, uint32_t& bytes,
                                    AudioPacketDescription* descriptions) = 0;
};

AudioStatus openAudioFile(const std::string& path, std::unique_ptr<IAudioFile>& file);
// The same reader over bytes held in memory.
AudioStatus openAudioFile(std::vector<uint8_t> contents, std::unique_ptr<IAudioFile>& file);

// A buffer of an output queue; its capacity is data.size().
struct AudioQueueBuffer {
    std::vector<uint8_t> data;
    uint32_t byteSize = 0;
};

class IAudioOutputQueue;
using AudioBufferCallback = std::function<void(IAudioOutputQueue& queue, AudioQueueBuffer& buffer)>;
using AudioRunningCallback = std::function<void(bool running)>;

class IAudioOutputQueue {
public:
    virtual ~IAudioOutputQueue() = default;
    // Plays on the device with this device UID (IAudioSystem::deviceUID).
    virtual AudioStatus setCurrentDevice(const std::string& deviceUID) = 0;
    virtual AudioStatus setMagicCookie(const std::vector<uint8_t>& cookie) = 0;
    // `buffer` stays valid until the queue is destroyed.
    virtual AudioStatus allocateBuffer(uint32_t capacity, AudioQueueBuffer*& buffer) = 0;
    // The first byteSize bytes of `buffer` are queued; packet descriptions
    // are given for formats with packets of varying size.
    virtual AudioStatus enqueueBuffer(AudioQueueBuffer& buffer, uint32_t packetCount,
                                      const AudioPacketDescription* descriptions) = 0;
    virtual AudioStatus start() = 0;
    virtual AudioStatus stop(bool immediate) = 0;
    virtual bool isRunning() const = 0;
};

class IAudioOutput {
public:
    virtual ~IAudioOutput() = default;
    virtual AudioStatus newOutputQueue(const AudioStreamFormat& format, AudioBufferCallback bufferDone,
                                       AudioRunningCallback runningChanged,
                                       std::unique_ptr<IAudioOutputQueue>& queue) = 0;
};

// The process-wide output. Until a host or test sets one, it plays on the
// sound server when audioSystem() runs on one (PulseAudioOutput.h), else it
// is a simulated output over audioSystem() that records what it plays.
std::shared_ptr<IAudioOutput> audioOutput();
void setAudioOutput(std::shared_ptr<IAudioOutput> output);

} // namespace Korvane::Platform
