// Runs a callback once after a delay, or again and again with a period that
// the caller's next-period function may change after every run.
//
// Each arming starts a thread of its own; the callback runs on that thread,
// without the timer's lock, and must not throw. The thread exists while the
// timer is armed or its callback runs, and is joined by the next arming, by
// `stop` or by the destructor, never detached. Delays are seam time
// (Foundation/TimeSeam.h).
//
// From inside its own callback a timer may call every operation: `IsRunning`
// is true there, a start is ignored, `reset` asks a one-shot timer to run
// once more, and `stop` ends the timer once the callback returns (it does not
// wait for itself). A timer must not be destroyed from inside its own
// callback; owners destroy their timers from another thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Foundation/TimeSeam.h"

namespace Korvane {

namespace periodic_timer_function {
// Keeps the period unchanged; the next-period function of one-shot timers.
uint64_t identity(uint64_t period);
} // namespace periodic_timer_function

class Timer {
public:
    explicit Timer(std::string name);
    // Stops the timer and waits for its thread.
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Both are ignored while the timer is armed or its callback runs (so also
    // from inside the callback): stop it first.
    void StartOnce(const std::function<void()>& callback, uint64_t ms);
    // Each period is measured from the end of the callback; `nextPeriod` gets
    // the current period after every run and gives the next one. It runs on
    // the timer thread, without the lock.
    void StartPeriodically(const std::function<void()>& callback, uint64_t ms,
                           const std::function<uint64_t(uint64_t)>& nextPeriod);

    // Only from inside the callback of a one-shot timer, once per run: the
    // callback runs once more after `ms` (0 keeps the period). Ignored in every
    // other case.
    void reset(uint64_t ms);

    // Cancels a pending wait without running the callback. From another
    // thread it returns once a running callback has finished and the thread
    // has ended; the callback does not run again. Returns at once on an idle
    // timer and from inside the callback.
    void stop();

    // True while armed or while the callback runs.
    bool IsRunning();

    const std::string& name() const { return name_; }

private:
    void start(const std::function<void()>& callback, uint64_t ms, bool periodic,
               const std::function<uint64_t(uint64_t)>& nextPeriod);
    bool onTimerThread() const;
    void run();

    std::thread thread_;
    std::mutex mutex_;
    // Wakes the timer thread's wait (stop) and the waiters of stop (thread end).
    std::condition_variable changed_;
    TimeSeam::TimePoint deadline_{};
    std::function<void()> callback_;
    uint64_t period_ = 0;
    bool resetRequest_ = false;
    bool periodic_ = false;
    std::function<uint64_t(uint64_t)> nextPeriod_;
    std::string name_;

    // Guarded by mutex_: the current arming's thread is alive and may still
    // touch the timer; `stopped_` cancels it; `armings_` counts the armings.
    bool active_ = false;
    bool stopped_ = false;
    uint64_t armings_ = 0;
    std::thread::id timerThread_;
};

} // namespace Korvane
