/*
 * Serialises device-list notifications through one worker thread. post turns a change into one
 * queued notice per installed listener; deliver takes notices from the front and calls the
 * listener each one names with the lock released. One mutex guards the map, the queue and
 * running_, the token now being called, which is 0 between calls. The worker waiting for notices
 * and a remove waiting for a call to end share wake_, hence notify_all.
 */
#include "Platform/AudioListenerQueue.h"

#include "Foundation/LogWriter.h"

#include <exception>

namespace Korvane::Platform {

AudioListenerQueue::AudioListenerQueue()
{
    notifier_ = std::thread([this] { deliver(); });
    std::lock_guard guard(lock_);
    notifierId_ = notifier_.get_id();
}

AudioListenerQueue::~AudioListenerQueue()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    notifier_.join();
}

void AudioListenerQueue::deliver()
{
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !notices_.empty(); });
        if (stopping_)
            return;
        Notice notice = std::move(notices_.front());
        notices_.pop_front();
        auto it = listeners_.find(notice.token);
        if (it == listeners_.end())
            continue;
        // This copy keeps the function alive when a listener removes itself and so erases its own
        // map entry while it runs.
        std::shared_ptr<AudioPropertyListener> listener = it->second;
        // Set before unlocking, so a remove on another thread that takes the lock next sees the
        // call as running and waits.
        running_ = notice.token;
        std::function<void()> hook = beforeListener_;
        guard.unlock();
        try {
            if (hook)
                hook();
            (*listener)(notice.changed);
        } catch (const std::exception& e) {
            LogWriter_error(e.what(), "AudioListenerQueue::deliver", "<>");
        } catch (...) {
            LogWriter_error("unknown exception in a device-list listener", "AudioListenerQueue::deliver", "<>");
        }
        guard.lock();
        running_ = 0;
        wake_.notify_all();
    }
}

AudioListenerToken AudioListenerQueue::add(AudioPropertyListener listener)
{
    std::lock_guard guard(lock_);
    AudioListenerToken token = nextToken_++;
    listeners_.emplace(token, std::make_shared<AudioPropertyListener>(std::move(listener)));
    return token;
}

bool AudioListenerQueue::remove(AudioListenerToken token)
{
    std::unique_lock guard(lock_);
    if (listeners_.erase(token) == 0)
        return false;
    // With the entry erased, deliver skips notices still queued for the token. Waiting on the
    // worker itself would deadlock, as running_ is cleared only after the listener returns.
    if (std::this_thread::get_id() != notifierId_)
        wake_.wait(guard, [&] { return running_ != token; });
    return true;
}

void AudioListenerQueue::post(const std::vector<AudioPropertyAddress>& changed)
{
    {
        std::lock_guard guard(lock_);
        for (const auto& entry : listeners_)
            notices_.push_back({entry.first, changed});
    }
    wake_.notify_all();
}

size_t AudioListenerQueue::count() const
{
    std::lock_guard guard(lock_);
    return listeners_.size();
}

void AudioListenerQueue::setBeforeListener(std::function<void()> hook)
{
    std::lock_guard guard(lock_);
    beforeListener_ = std::move(hook);
}

} // namespace Korvane::Platform
