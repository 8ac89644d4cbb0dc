// Output queues over a PulseAudio server: each queue is one playback stream
// on the sink whose server name is the queue's device UID (the default sink
// until one is set), fed from the queue's own playback thread.
//
// PCM formats only (8-bit unsigned, 16/24/32-bit signed, 32-bit float, either
// byte order). A stream stays on its sink: one that breaks (its sink or the
// server went away) stops the queue as a stop(true) would, and nothing waits
// past the connection's end. A queue lives on the connection it was made on;
// after the server comes back, make a new one. Its calls run on the caller's
// thread; the waits on the server (setCurrentDevice, start making the
// stream, the playback thread waiting for room or for the drain) are bounded
// as the system's calls are: once the server has not answered for
// PulseAudioSystem::kAnswerBound the connection counts as lost, the call
// fails and a running queue stops. Waits on a stream's progress ask the
// server every half second whether it still answers, so a slow sink is not
// taken for a hung server.
//
// stop(false) stops the queue once the server has played out what was
// written (a drain), so a ring tone's Play ends within the stream's quarter
// second of buffering after its sound's end, and later by as much as the
// server starts a new stream late (an idle null sink with rewinds reads one
// only at its next wake-up, up to 2 s on).
#pragma once

#include "Platform/AudioOutput.h"
#include "Platform/PulseAudioSystem.h"

namespace Korvane::Platform {

class PulseAudioOutput final : public IAudioOutput {
public:
    explicit PulseAudioOutput(std::shared_ptr<PulseAudioSystem> system);

    AudioStatus newOutputQueue(const AudioStreamFormat& format, AudioBufferCallback bufferDone,
                               AudioRunningCallback runningChanged,
                               std::unique_ptr<IAudioOutputQueue>& queue) override;

private:
    class Queue;
    std::shared_ptr<PulseAudioSystem> system_;
};

} // namespace Korvane::Platform
