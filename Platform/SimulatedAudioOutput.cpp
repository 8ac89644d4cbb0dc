/*
 * Simulates audio output by recording the bytes that queues play instead of sounding them.
 * newOutputQueue opens a record in playbacks_ and starts a Queue, whose own thread takes enqueued
 * buffers in order, appends their bytes to that record and hands each played buffer back through
 * the callback. Queue methods only change state and wake that thread, which also reports running
 * changes. Each queue has its own lock, and the output has another for records, switches and the
 * live count; where both are held, the queue's is taken first.
 */
#include "Platform/SimulatedAudioOutput.h"

#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>

namespace Korvane::Platform {

// Holds its output by shared_ptr, so the records outlast the caller's own reference for as long as
// a queue lives.
class SimulatedAudioOutput::Queue final : public IAudioOutputQueue {
public:
    Queue(std::shared_ptr<SimulatedAudioOutput> owner, size_t record, const AudioStreamFormat& format,
          AudioBufferCallback bufferDone, AudioRunningCallback runningChanged, bool pace)
        : owner_(std::move(owner)), record_(record), format_(format), bufferDone_(std::move(bufferDone)),
          runningChanged_(std::move(runningChanged)), pace_(pace)
    {
        // Started in the body, when the other members are already set, because play() reads them
        // at once.
        thread_ = std::thread([this] { play(); });
    }

    ~Queue() override
    {
        {
            std::lock_guard guard(lock_);
            // Set under the lock so that the thread cannot miss it between testing its condition
            // and going to sleep. The lock must be free again before the join, since play() needs
            // it to finish.
            disposing_ = true;
            pending_.clear();
        }
        wake_.notify_all();
        // Callbacks run on this thread, so a queue must not be destroyed from one of its own
        // callbacks: the thread would be joining itself. The live count drops only afterwards,
        // when no more bytes can be recorded.
        thread_.join();
        std::lock_guard guard(owner_->lock_);
        --owner_->liveQueues_;
    }

    AudioStatus setCurrentDevice(const std::string& deviceUID) override
    {
        // Asked with neither lock held. An unknown device leaves the earlier choice in place.
        if (!owner_->deviceExists(deviceUID))
            return kAudioQueueInvalidDevice;
        {
            std::lock_guard guard(lock_);
            device_ = deviceUID;
        }
        std::lock_guard guard(owner_->lock_);
        // A record has one device, the last one set, and played() goes by it.
        owner_->playbacks_[record_].deviceUID = deviceUID;
        return kAudioOk;
    }

    AudioStatus setMagicCookie(const std::vector<uint8_t>& cookie) override
    {
        std::lock_guard guard(lock_);
        cookie_ = cookie;
        return kAudioOk;
    }

    AudioStatus allocateBuffer(uint32_t capacity, AudioQueueBuffer*& buffer) override
    {
        std::lock_guard guard(lock_);
        auto owned = std::make_unique<AudioQueueBuffer>();
        owned->data.resize(capacity);
        buffer = owned.get();
        // Buffers are held by pointer so that their addresses stay put when the vector grows. They
        // are freed only with the queue.
        buffers_.push_back(std::move(owned));
        return kAudioOk;
    }

    AudioStatus enqueueBuffer(AudioQueueBuffer& buffer, uint32_t, const AudioPacketDescription*) override
    {
        std::lock_guard guard(lock_);
        bool ours = std::any_of(buffers_.begin(), buffers_.end(), [&](const auto& b) { return b.get() == &buffer; });
        // Ownership goes by address, and byteSize must fit the allocated capacity: with 4096
        // allocated, 4096 is accepted and 4097 refused. The bytes are read when the buffer plays,
        // so the caller must leave it alone until its callback.
        if (!ours || buffer.byteSize > buffer.data.size() || disposing_)
            return kAudioQueueInvalidBuffer;
        pending_.push_back(&buffer);
        wake_.notify_all();
        return kAudioOk;
    }

    AudioStatus start() override
    {
        {
            std::lock_guard guard(owner_->lock_);
            if (owner_->failStart_)
                return kAudioUnspecifiedError;
        }
        std::lock_guard guard(lock_);
        // Starting a running queue adds no second notice.
        if (!running_) {
            running_ = true;
            notices_.push_back(true);
        }
        wake_.notify_all();
        return kAudioOk;
    }

    AudioStatus stop(bool immediate) override
    {
        std::lock_guard guard(lock_);
        if (immediate) {
            // Buffers dropped here are neither recorded nor handed to the callback, and the record
            // is not marked finished. Otherwise stop only sets a flag, and play() ends the run
            // once the pending buffers are gone.
            pending_.clear();
            stopWhenDrained_ = false;
            if (running_) {
                running_ = false;
                notices_.push_back(false);
            }
        } else {
            stopWhenDrained_ = true;
        }
        wake_.notify_all();
        return kAudioOk;
    }

    bool isRunning() const override
    {
        std::lock_guard guard(lock_);
        return running_;
    }

private:
    // Time the bytes take to play; 0 when the format does not say.
    TimeSeam::Duration durationOf(uint32_t bytes) const
    {
        if (format_.bytesPerFrame == 0 || format_.sampleRate <= 0)
            return TimeSeam::Duration::zero();
        // With 4 bytes a frame at 48000 Hz, 19200 bytes are 4800 frames, or 0.1 s.
        double seconds = bytes / static_cast<double>(format_.bytesPerFrame) / format_.sampleRate;
        return std::chrono::duration_cast<TimeSeam::Duration>(std::chrono::duration<double>(seconds));
    }

    // Runs a callback with the lock released, so that it can call enqueueBuffer or stop, which
    // take the same lock. Exceptions are logged here because one that left the thread would end
    // the process. State may have changed on return, so play() goes back to its wait condition
    // afterwards.
    template <class F>
    void callOutside(std::unique_lock<std::mutex>& guard, F&& call)
    {
        guard.unlock();
        try {
            call();
        } catch (const std::exception& e) {
            LogWriter_error(e.what(), "SimulatedAudioOutput::Queue::play", "<>");
        } catch (...) {
            LogWriter_error("unknown exception in an output queue callback", "SimulatedAudioOutput::Queue::play", "<>");
        }
        guard.lock();
    }

    void play()
    {
        std::unique_lock guard(lock_);
        for (;;) {
            // Wakes for disposal, a notice to report, or, while running, a buffer to play or a
            // requested stop. Buffers enqueued before start() just wait.
            wake_.wait(guard, [this] {
                return disposing_ || !notices_.empty() || (running_ && (!pending_.empty() || stopWhenDrained_));
            });
            if (disposing_)
                return;
            // Notices go before buffers, one per pass, so a start is reported before the first
            // buffer it lets through is played.
            if (!notices_.empty()) {
                bool running = notices_.front();
                notices_.pop_front();
                if (runningChanged_)
                    callOutside(guard, [&] { runningChanged_(running); });
                continue;
            }
            // With no notice left, the wait lets an empty queue through only when running with
            // stopWhenDrained_ set, so this is the end of an orderly stop. A buffer enqueued by
            // the last callback still plays first.
            if (pending_.empty()) {
                running_ = false;
                stopWhenDrained_ = false;
                notices_.push_back(false);
                std::lock_guard ownerGuard(owner_->lock_);
                owner_->playbacks_[record_].finished = true;
                continue;
            }
            AudioQueueBuffer* buffer = pending_.front();
            pending_.pop_front();
            if (pace_) {
                // When pacing, a buffer is recorded after its playing time, not before. An
                // immediate stop during the wait drops it without a record or callback.
                TimeSeam::waitFor(wake_, guard, durationOf(buffer->byteSize), [this] { return disposing_ || !running_; });
                if (disposing_)
                    return;
                if (!running_)
                    continue;
            }
            // Copied because setCurrentDevice may change it once the lock is released for the
            // device lookup. With no device set, the buffer counts as playable.
            const std::string device = device_;
            guard.unlock();
            bool present = device.empty() || owner_->deviceExists(device);
            if (present) {
                std::lock_guard ownerGuard(owner_->lock_);
                auto& bytes = owner_->playbacks_[record_].bytes;
                bytes.insert(bytes.end(), buffer->data.begin(), buffer->data.begin() + buffer->byteSize);
            }
            guard.lock();
            // The device went away: this buffer and the pending ones are dropped without
            // callbacks, and the queue stops itself. The record stays unfinished.
            if (!present) {
                pending_.clear();
                stopWhenDrained_ = false;
                if (running_) {
                    running_ = false;
                    notices_.push_back(false);
                }
                continue;
            }
            // Checked again because the destructor may have begun while the lock was released.
            if (bufferDone_ && !disposing_)
                callOutside(guard, [&] { bufferDone_(*this, *buffer); });
        }
    }

    std::shared_ptr<SimulatedAudioOutput> owner_;
    // An index rather than a reference, since playbacks_ may move its elements when another queue
    // adds a record.
    const size_t record_;
    const AudioStreamFormat format_;
    const AudioBufferCallback bufferDone_;
    const AudioRunningCallback runningChanged_;
    const bool pace_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::string device_;
    std::vector<uint8_t> cookie_;
    std::vector<std::unique_ptr<AudioQueueBuffer>> buffers_;
    std::deque<AudioQueueBuffer*> pending_;
    bool running_ = false;
    // Running-state changes not yet reported, oldest first.
    std::deque<bool> notices_;
    bool stopWhenDrained_ = false;
    bool disposing_ = false;
    std::thread thread_;

};

SimulatedAudioOutput::SimulatedAudioOutput(std::shared_ptr<IAudioSystem> system) : system_(std::move(system)) {}

AudioStatus SimulatedAudioOutput::newOutputQueue(const AudioStreamFormat& format, AudioBufferCallback bufferDone,
                                                 AudioRunningCallback runningChanged,
                                                 std::unique_ptr<IAudioOutputQueue>& queue)
{
    size_t record;
    bool pace;
    {
        std::lock_guard guard(lock_);
        if (failNewQueue_)
            return kAudioUnspecifiedError;
        // Records are only appended, so the index stays right after the queue is gone.
        record = playbacks_.size();
        playbacks_.push_back({"", format, {}, false});
        ++liveQueues_;
        // Pacing is fixed here: setRealTime affects queues created later, not those already
        // playing.
        pace = realTime_;
    }
    // Done outside the lock: a queue already held in the argument is destroyed by the assignment,
    // and its destructor takes that lock. The output itself must be owned by a shared_ptr for
    // shared_from_this.
    queue = std::make_unique<Queue>(shared_from_this(), record, format, std::move(bufferDone),
                                    std::move(runningChanged), pace);
    return kAudioOk;
}

// A failed device list counts as no device, which also stops a queue that is playing to one. A
// device whose UID cannot be read is skipped.
bool SimulatedAudioOutput::deviceExists(const std::string& deviceUID) const
{
    std::vector<AudioDeviceID> devices;
    if (system_->deviceList(devices) != kAudioOk)
        return false;
    for (AudioDeviceID device : devices) {
        std::string uid;
        if (system_->deviceUID(device, uid) == kAudioOk && uid == deviceUID)
            return true;
    }
    return false;
}

std::vector<AudioPlayback> SimulatedAudioOutput::playbacks() const
{
    std::lock_guard guard(lock_);
    return playbacks_;
}

// Joins the records of this device in the order their queues were created, even if they played at
// the same time.
std::vector<uint8_t> SimulatedAudioOutput::played(const std::string& deviceUID) const
{
    std::lock_guard guard(lock_);
    std::vector<uint8_t> bytes;
    for (const auto& p : playbacks_)
        if (p.deviceUID == deviceUID)
            bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
    return bytes;
}

size_t SimulatedAudioOutput::liveQueues() const
{
    std::lock_guard guard(lock_);
    return liveQueues_;
}

void SimulatedAudioOutput::setRealTime(bool realTime)
{
    std::lock_guard guard(lock_);
    realTime_ = realTime;
}

// A switch stays on until it is set back, and start() reads it on each call, so it also affects
// queues that already exist.
void SimulatedAudioOutput::setFailure(OutputFailure call, bool fail)
{
    std::lock_guard guard(lock_);
    (call == OutputFailure::NewQueue ? failNewQueue_ : failStart_) = fail;
}

} // namespace Korvane::Platform
