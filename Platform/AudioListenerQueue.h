// The device-list listeners of one audio system and the thread that calls
// them (the notification contract of AudioSystem.h): notices are delivered in
// order, one call at a time, never under the owner's lock.
#pragma once

#include "Platform/AudioSystem.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Korvane::Platform {

class AudioListenerQueue {
public:
    AudioListenerQueue();
    // Joins the notification thread; undelivered notices are dropped.
    ~AudioListenerQueue();
    AudioListenerQueue(const AudioListenerQueue&) = delete;
    AudioListenerQueue& operator=(const AudioListenerQueue&) = delete;

    AudioListenerToken add(AudioPropertyListener listener);
    // False for an unknown token. Off the notification thread it first waits
    // for a running call of that listener to return.
    bool remove(AudioListenerToken token);
    // Queues one notice of `changed` for every listener installed now.
    void post(const std::vector<AudioPropertyAddress>& changed);
    size_t count() const;
    // Runs on the notification thread before each listener call, once that
    // call counts as running.
    void setBeforeListener(std::function<void()> hook);

private:
    struct Notice {
        AudioListenerToken token;
        std::vector<AudioPropertyAddress> changed;
    };

    void deliver();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::map<AudioListenerToken, std::shared_ptr<AudioPropertyListener>> listeners_;
    AudioListenerToken nextToken_ = 1;
    std::deque<Notice> notices_;
    AudioListenerToken running_ = 0;
    std::function<void()> beforeListener_;
    bool stopping_ = false;
    std::thread::id notifierId_;
    std::thread notifier_;
};

} // namespace Korvane::Platform
