// The battery watcher's lock, counted per thread, and the mark of its base
// workers' threads: a thread that holds the lock, or runs a base callback's
// job, must not destroy a base callback (its destructor waits for that
// callback's jobs, which take the lock).
#pragma once

#include <mutex>

namespace batterywatcher {

int& lockDepth();
bool& onBaseWorker();

class WatcherLock {
public:
    explicit WatcherLock(std::recursive_mutex& mutex) : guard_(mutex) { ++lockDepth(); }
    ~WatcherLock() { --lockDepth(); }
    WatcherLock(const WatcherLock&) = delete;
    WatcherLock& operator=(const WatcherLock&) = delete;

private:
    std::lock_guard<std::recursive_mutex> guard_;
};

} // namespace batterywatcher
