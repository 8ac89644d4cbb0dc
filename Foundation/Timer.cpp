#include "Foundation/Timer.h"

#include <algorithm>

namespace Korvane {

namespace {

// Longer delays would overflow the clock; a hundred years is "never".
constexpr uint64_t MAX_DELAY_MS = 100ULL * 365 * 24 * 60 * 60 * 1000;

TimeSeam::TimePoint deadlineAfter(uint64_t ms)
{
    return TimeSeam::now() + std::chrono::milliseconds(std::min(ms, MAX_DELAY_MS));
}

} // namespace

uint64_t periodic_timer_function::identity(uint64_t period)
{
    return period;
}

Timer::Timer(std::string name) : name_(std::move(name)) {}

Timer::~Timer()
{
    stop();
}

void Timer::StartOnce(const std::function<void()>& callback, uint64_t ms)
{
    std::lock_guard<std::mutex> guard(mutex_);
    start(callback, ms, false, periodic_timer_function::identity);
}

void Timer::StartPeriodically(const std::function<void()>& callback, uint64_t ms,
                              const std::function<uint64_t(uint64_t)>& nextPeriod)
{
    std::lock_guard<std::mutex> guard(mutex_);
    start(callback, ms, true, nextPeriod);
}

void Timer::start(const std::function<void()>& callback, uint64_t ms, bool periodic,
                  const std::function<uint64_t(uint64_t)>& nextPeriod)
{
    // Also refuses the timer thread itself: it is active until it ends.
    if (active_)
        return;
    // The last arming's thread has done its work and only needs reaping; it
    // never takes the lock again.
    if (thread_.joinable())
        thread_.join();
    callback_ = callback;
    period_ = ms;
    periodic_ = periodic;
    nextPeriod_ = nextPeriod;
    stopped_ = false;
    deadline_ = deadlineAfter(ms);
    // The new thread waits for the lock we hold, so it sees the whole arming.
    thread_ = std::thread(&Timer::run, this);
    timerThread_ = thread_.get_id();
    active_ = true;
    ++armings_;
}

void Timer::reset(uint64_t ms)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!onTimerThread() || resetRequest_ || periodic_ || stopped_)
        return;
    if (ms != 0)
        period_ = ms;
    resetRequest_ = true;
}

void Timer::stop()
{
    std::thread ended;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        period_ = 0;
        resetRequest_ = false;
        periodic_ = false;
        stopped_ = true;
        changed_.notify_all();
        if (onTimerThread())
            return;
        // Wait without the lock, so a running callback can still use the timer.
        const uint64_t arming = armings_;
        changed_.wait(lock, [&] { return !active_ || armings_ != arming; });
        // A newer arming has already reaped the thread we waited for.
        if (armings_ == arming)
            ended = std::move(thread_);
    }
    if (ended.joinable())
        ended.join();
}

bool Timer::IsRunning()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return active_;
}

bool Timer::onTimerThread() const
{
    return active_ && std::this_thread::get_id() == timerThread_;
}

void Timer::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (TimeSeam::waitUntil(changed_, lock, deadline_, [this] { return stopped_; }))
            break;
        // callback_ and nextPeriod_ change only while no arming is active.
        lock.unlock();
        callback_();
        lock.lock();
        if (stopped_)
            break;
        if (periodic_) {
            uint64_t period = period_;
            lock.unlock();
            period = nextPeriod_(period);
            lock.lock();
            if (stopped_)
                break;
            period_ = period;
        } else if (resetRequest_) {
            resetRequest_ = false;
        } else {
            break;
        }
        deadline_ = deadlineAfter(period_);
    }
    // Past this point the thread touches nothing of the timer but the unlock.
    active_ = false;
    changed_.notify_all();
}

} // namespace Korvane
