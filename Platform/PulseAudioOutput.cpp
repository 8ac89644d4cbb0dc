/*
 * Plays PCM audio on a PulseAudio server, with one playback thread per queue. newOutputQueue()
 * turns the caller's format into a server sample spec and ties the queue to the connection current
 * at that moment. The caller's thread enqueues buffers, starts and stops; those calls change state
 * under the main loop lock and signal, and play() wakes to write, drain or report. The caller's
 * callbacks run on the playback thread with the lock released. Buffers enqueued before start()
 * wait in pending_ until the queue runs.
 */
#include "Platform/PulseAudioOutput.h"

#include "Foundation/LogWriter.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <optional>
#include <thread>

namespace Korvane::Platform {

namespace {

// Gives nullopt for a layout the server has no matching format for. Stereo 16-bit with 4-byte
// frames has 2 bytes a sample and so becomes S16LE, or S16BE with the big-endian flag.
std::optional<pa_sample_format_t> sampleFormatOf(const AudioStreamFormat& f)
{
    // The zero-channel test must stay ahead of the division that computes width.
    if (f.formatID != kAudioFormatLinearPCM || f.channelsPerFrame == 0 || f.channelsPerFrame > PA_CHANNELS_MAX ||
        f.sampleRate < 1 || f.sampleRate > PA_RATE_MAX)
        return std::nullopt;
    const bool big = f.formatFlags & kAudioFormatFlagIsBigEndian;
    const uint32_t width = f.bytesPerFrame / f.channelsPerFrame;   // bytes each sample takes
    if (f.formatFlags & kAudioFormatFlagIsFloat)
        return f.bitsPerChannel == 32 && width == 4 ? std::optional(big ? PA_SAMPLE_FLOAT32BE : PA_SAMPLE_FLOAT32LE)
                                                     : std::nullopt;
    // Without the signed flag only 8-bit samples pass, and at one byte each they have no byte
    // order to choose.
    if (!(f.formatFlags & kAudioFormatFlagIsSignedInteger))
        return f.bitsPerChannel == 8 && width == 1 ? std::optional(PA_SAMPLE_U8) : std::nullopt;
    switch (f.bitsPerChannel) {
    case 16:
        return width == 2 ? std::optional(big ? PA_SAMPLE_S16BE : PA_SAMPLE_S16LE) : std::nullopt;
    // 24 bits come packed or in a four-byte container: stereo frames of 6 bytes give width 3 and
    // S24, frames of 8 bytes give width 4 and S24_32.
    case 24:
        if (width == 3)
            return big ? PA_SAMPLE_S24BE : PA_SAMPLE_S24LE;
        return width == 4 ? std::optional(big ? PA_SAMPLE_S24_32BE : PA_SAMPLE_S24_32LE) : std::nullopt;
    case 32:
        return width == 4 ? std::optional(big ? PA_SAMPLE_S32BE : PA_SAMPLE_S32LE) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// Runs on the main loop's thread with the lock held. It decides nothing itself: the woken waiters
// test their own conditions again.
void signal(pa_stream*, void* loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// The byte count is ignored because write() asks the stream for its room after waking.
void signalWritable(pa_stream*, size_t, void* loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

} // namespace

// Its state is guarded by the main loop lock (recursive), which the
// server's callbacks also run under; waits go through the main loop.
class PulseAudioOutput::Queue final : public IAudioOutputQueue {
public:
    Queue(std::shared_ptr<PulseAudioSystem> system, std::shared_ptr<PulseAudioSystem::Connection> connection,
          const pa_sample_spec& spec, AudioBufferCallback bufferDone, AudioRunningCallback runningChanged)
        : system_(std::move(system)), connection_(std::move(connection)), loop_(connection_->mainloop()), spec_(spec),
          bufferDone_(std::move(bufferDone)),
          runningChanged_(std::move(runningChanged))
    {
        // Started in the body, when the members play() reads have been initialised.
        thread_ = std::thread([this] { play(); });
    }

    // Must not run on the playback thread, so not from one of the queue's callbacks: the join
    // would wait for itself.
    ~Queue() override
    {
        pa_threaded_mainloop_lock(loop_);
        disposing_ = true;
        pending_.clear();
        pa_threaded_mainloop_signal(loop_, 0);
        // The lock has to be free during the join, since play() needs it to wake up and leave.
        pa_threaded_mainloop_unlock(loop_);
        thread_.join();
        pa_threaded_mainloop_lock(loop_);
        dropStream();
        pa_threaded_mainloop_unlock(loop_);
    }

    // Succeeds when the server answers with a sink of that name; otherwise the device set before
    // stays. The name is read when a stream is opened, so a stream already playing is not moved.
    AudioStatus setCurrentDevice(const std::string& deviceUID) override
    {
        bool found = false;
        pa_threaded_mainloop_lock(loop_);
        bool done = connection_->readyLocked() &&
                    connection_->awaitLocked(pa_context_get_sink_info_by_name(
                        connection_->context(), deviceUID.c_str(),
                        [](pa_context*, const pa_sink_info* info, int eol, void* out) {
                            if (eol == 0 && info)
                                *static_cast<bool*>(out) = true;
                        },
                        &found));
        if (done && found)
            device_ = deviceUID;
        pa_threaded_mainloop_unlock(loop_);
        return done && found ? kAudioOk : kAudioQueueInvalidDevice;
    }

    AudioStatus setMagicCookie(const std::vector<uint8_t>&) override { return kAudioOk; }   // PCM has none

    AudioStatus allocateBuffer(uint32_t capacity, AudioQueueBuffer*& buffer) override
    {
        pa_threaded_mainloop_lock(loop_);
        // The queue owns the buffer until the queue itself is destroyed. Each buffer has its own
        // allocation, so the pointer given out stays valid while buffers_ grows.
        auto owned = std::make_unique<AudioQueueBuffer>();
        owned->data.resize(capacity);
        buffer = owned.get();
        buffers_.push_back(std::move(owned));
        pa_threaded_mainloop_unlock(loop_);
        return kAudioOk;
    }

    AudioStatus enqueueBuffer(AudioQueueBuffer& buffer, uint32_t, const AudioPacketDescription*) override
    {
        pa_threaded_mainloop_lock(loop_);
        // Compares addresses, so a buffer of another queue is refused. The byteSize check below
        // keeps write() inside the buffer's data.
        bool ours = std::any_of(buffers_.begin(), buffers_.end(), [&](const auto& b) { return b.get() == &buffer; });
        bool ok = ours && buffer.byteSize <= buffer.data.size() && !disposing_;
        if (ok) {
            pending_.push_back(&buffer);
            pa_threaded_mainloop_signal(loop_, 0);
        }
        pa_threaded_mainloop_unlock(loop_);
        return ok ? kAudioOk : kAudioQueueInvalidBuffer;
    }

    AudioStatus start() override
    {
        pa_threaded_mainloop_lock(loop_);
        // A start on a running queue succeeds without a second running notice.
        bool ok = running_ || openStream();
        if (ok && !running_) {
            running_ = true;
            notices_.push_back(true);
            pa_threaded_mainloop_signal(loop_, 0);
        }
        pa_threaded_mainloop_unlock(loop_);
        return ok ? kAudioOk : kAudioUnspecifiedError;
    }

    AudioStatus stop(bool immediate) override
    {
        pa_threaded_mainloop_lock(loop_);
        if (immediate) {
            // The flush throws away what the server still holds unplayed. Its answer is not waited
            // for, so the operation is released at once.
            if (stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
                if (pa_operation* o = pa_stream_flush(stream_, nullptr, nullptr))
                    pa_operation_unref(o);
            halt();
        } else {
            // Sets a mark only: play() first writes the buffers still pending, then drains and
            // halts.
            stopWhenDrained_ = true;
        }
        pa_threaded_mainloop_signal(loop_, 0);
        pa_threaded_mainloop_unlock(loop_);
        return kAudioOk;
    }

    bool isRunning() const override
    {
        pa_threaded_mainloop_lock(loop_);
        bool running = running_;
        pa_threaded_mainloop_unlock(loop_);
        return running;
    }

private:
    // With the lock held from here on.
    bool openStream()
    {
        if (!connection_->readyLocked())
            return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
        stream_ = pa_stream_new_with_proplist(connection_->context(), "Oskell playback", &spec_, nullptr, props);
        pa_proplist_free(props);
        if (!stream_)
            return false;
        pa_stream_set_state_callback(stream_, signal, loop_);
        pa_stream_set_write_callback(stream_, signalWritable, loop_);
        // A quarter second of buffering: a ring tone starts and ends on time.
        pa_buffer_attr attr;
        // The value -1 leaves these fields to the server's defaults.
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
        // At 44100 Hz, 16-bit stereo, a quarter second is 11025 frames of 4 bytes, 44100 bytes.
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(250 * PA_USEC_PER_MSEC, &spec_));
        // With DONT_MOVE the loss of the sink fails the stream instead of moving it to another
        // sink, and streamGood() then sees the failure. A null device name means the server's
        // default sink.
        if (pa_stream_connect_playback(stream_, device_.empty() ? nullptr : device_.c_str(), &attr,
                                       static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE), nullptr,
                                       nullptr) < 0) {
            dropStream();
            return false;
        }
        connection_->waitLocked([this] {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state) || !connection_->readyLocked() || disposing_;
        });
        // The wait also ends on failure, a lost connection or disposal, so its end alone does not
        // mean the stream is ready.
        if (pa_stream_get_state(stream_) == PA_STREAM_READY && connection_->readyLocked() && !disposing_)
            return true;
        dropStream();
        return false;
    }

    // Does nothing without a stream. The callbacks go first, so the disconnect below does not call
    // back with the loop pointer; a stream that has already failed or ended is only released.
    void dropStream()
    {
        if (!stream_)
            return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
            pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    bool streamGood() const
    {
        return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY && connection_->readyLocked();
    }

    // Drops the pending buffers without a bufferDone_ call; buffers_ still owns them. A second
    // halt adds no notice: after stop(true) the interrupted write() makes play() halt again, but
    // running_ is already false.
    void halt()
    {
        pending_.clear();
        stopWhenDrained_ = false;
        if (running_) {
            running_ = false;
            notices_.push_back(false);
        }
    }

    // Hands the buffer to the server as it takes it; false when the stream
    // broke or the queue was stopped or is going.
    bool write(const AudioQueueBuffer& buffer)
    {
        size_t offset = 0;
        while (offset < buffer.byteSize) {
            // Tested on each pass because the wait below gives up the lock, and a stop or a break
            // may have come meanwhile.
            if (disposing_ || !running_ || !streamGood())
                return false;
            size_t room = pa_stream_writable_size(stream_);
            if (room == static_cast<size_t>(-1))
                return false;
            if (room == 0) {
                // The wait probes the server, so a sink that takes data slowly can exceed the
                // answer bound as long as the server still answers.
                connection_->waitLocked(
                    [this] { return disposing_ || !running_ || !streamGood() || pa_stream_writable_size(stream_) != 0; },
                    PulseAudioSystem::Connection::Clock::now(), true);
                continue;
            }
            // With 44100 bytes of room, a 60000-byte buffer goes out as 44100 bytes and then 15900
            // or less at a time as room appears.
            size_t n = std::min(room, buffer.byteSize - offset);
            // Without a free callback the library copies the data, so the caller may refill the
            // buffer once bufferDone_ has been told.
            if (pa_stream_write(stream_, buffer.data.data() + offset, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return false;
            offset += n;
        }
        return true;
    }

    // Waits until what was written has played; false when interrupted.
    bool drain()
    {
        if (!streamGood())
            return false;
        return connection_->awaitLocked(pa_stream_drain(stream_, nullptr, nullptr),
                                        [this] { return disposing_ || !running_ || !streamGood(); },
                                        PulseAudioSystem::Connection::Clock::now(), true);
    }

    // Runs a user callback with the lock released, so that it can block or call the queue without
    // holding up the main loop. play() holds the recursive lock once, so one unlock really frees
    // it. An exception is logged here, as it would otherwise end the process from the thread.
    // State may have changed on return.
    template <class F>
    void callOutside(F&& call)
    {
        pa_threaded_mainloop_unlock(loop_);
        try {
            call();
        } catch (const std::exception& e) {
            LogWriter_error(e.what(), "PulseAudioOutput::Queue::play", "<>");
        } catch (...) {
            LogWriter_error("unknown exception in an output queue callback", "PulseAudioOutput::Queue::play", "<>");
        }
        pa_threaded_mainloop_lock(loop_);
    }

    // Body of the playback thread. It does one thing per pass and then looks at the state afresh,
    // since callbacks and waits release the lock. Notices go before buffers, in the order the
    // changes happened.
    void play()
    {
        pa_threaded_mainloop_lock(loop_);
        for (;;) {
            while (!(disposing_ || !notices_.empty() || (running_ && (!pending_.empty() || stopWhenDrained_))))
                pa_threaded_mainloop_wait(loop_);
            if (disposing_)
                break;
            if (!notices_.empty()) {
                bool running = notices_.front();
                notices_.pop_front();
                if (runningChanged_)
                    callOutside([&] { runningChanged_(running); });
                continue;
            }
            // With no buffer left, the wait condition lets a running queue through only when
            // stopWhenDrained_ is set.
            if (pending_.empty()) {
                drain();
                if (disposing_)
                    break;
                halt();
                continue;
            }
            AudioQueueBuffer* buffer = pending_.front();
            // Taken out before the write, whose waits release the lock and let halt() clear
            // pending_.
            pending_.pop_front();
            bool written = write(*buffer);
            if (disposing_)
                break;
            if (!written) {
                halt();
                continue;
            }
            // Told when the server has accepted the whole buffer, which can be before it is heard.
            // A buffer whose write failed is not reported.
            if (bufferDone_)
                callOutside([&] { bufferDone_(*this, *buffer); });
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    const std::shared_ptr<PulseAudioSystem> system_;   // outlives the connection's callbacks
    // Declared after system_ and so released before it: the connection's callbacks reach the
    // system through a plain pointer.
    const std::shared_ptr<PulseAudioSystem::Connection> connection_;
    pa_threaded_mainloop* const loop_;
    const pa_sample_spec spec_;
    const AudioBufferCallback bufferDone_;
    const AudioRunningCallback runningChanged_;

    // Empty selects the default sink.
    std::string device_;
    pa_stream* stream_ = nullptr;
    std::vector<std::unique_ptr<AudioQueueBuffer>> buffers_;
    // Pointers into buffers_, in playing order.
    std::deque<AudioQueueBuffer*> pending_;
    bool running_ = false;
    std::deque<bool> notices_;   // running-state changes not yet reported
    bool stopWhenDrained_ = false;
    bool disposing_ = false;
    std::thread thread_;
};

PulseAudioOutput::PulseAudioOutput(std::shared_ptr<PulseAudioSystem> system) : system_(std::move(system)) {}

AudioStatus PulseAudioOutput::newOutputQueue(const AudioStreamFormat& format, AudioBufferCallback bufferDone,
                                             AudioRunningCallback runningChanged,
                                             std::unique_ptr<IAudioOutputQueue>& queue)
{
    std::optional<pa_sample_format_t> sample = sampleFormatOf(format);
    if (!sample)
        return kAudioFileUnsupportedFormat;
    // sampleFormatOf() has bounded both values, so the casts stay in range.
    pa_sample_spec spec{*sample, static_cast<uint32_t>(format.sampleRate), static_cast<uint8_t>(format.channelsPerFrame)};
    if (!pa_sample_spec_valid(&spec))
        return kAudioFileUnsupportedFormat;
    std::shared_ptr<PulseAudioSystem::Connection> connection = system_->connection();
    if (!connection || !connection->connected())
        return kAudioUnspecifiedError;
    queue = std::make_unique<Queue>(system_, std::move(connection), spec, std::move(bufferDone),
                                    std::move(runningChanged));
    return kAudioOk;
}

} // namespace Korvane::Platform
