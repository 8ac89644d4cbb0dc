// A latch that holds the thread calling hold() until another opens it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace testsupport {

// Holds its caller until let go.
class Latch {
public:
    void hold()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool inside()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return inside_;
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool opened()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool open_ = false;
};

} // namespace testsupport
