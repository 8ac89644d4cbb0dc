// Counting semaphores (the dispatch semaphores of the layer above).
//
// Every `signal` lets exactly one `wait` through, also a later one: callers
// rely on the count (extra signals give extra, empty wake-ups). Any thread may
// signal or wait. Timed waits count seam time (Foundation/TimeSeam.h).
#pragma once

#include "Foundation/TimeSeam.h"

#include <climits>
#include <semaphore>

namespace Korvane::Platform {

class Semaphore {
public:
    explicit Semaphore(int initial = 0) : count_(initial < 0 ? 0 : initial) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal() { count_.release(); }
    void wait() { count_.acquire(); }
    bool tryWait() { return count_.try_acquire(); }
    // False when `d` of seam time passed without a signal.
    bool waitFor(TimeSeam::Duration d) { return count_.try_acquire_until(TimeSeam::realDeadline(TimeSeam::now() + d)); }

private:
    std::counting_semaphore<INT_MAX> count_;
};

} // namespace Korvane::Platform
