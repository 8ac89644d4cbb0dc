// The one seam through which the runtime sleeps and reads its steady clock.
//
// Every wait the runtime makes of its own goes through here: the HID layer's
// 100 ms pauses between retries and its 3 s and 500 ms waits
// (Hidal/HidalDevice.cpp), and the pauses and time-outs of the call manager
// and the device families, each a named constant beside the code that waits
// (kRingDelay, kAnswerTimeout, ...). Tests may make seam time run faster than real
// time with `setSpeed`: a 3 s wait then takes 3 s / speed of real time, and
// `now()` advances `speed` times as fast, so behaviour is unchanged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Korvane::TimeSeam {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;

// Steady seam time; monotonic across speed changes.
TimePoint now();

void sleepFor(Duration d);
void sleepUntil(TimePoint t);

// Seam speed: 1 is real time. Values below 1 are taken as 1.
void setSpeed(double speed);
double speed();

// The real-clock point at which seam time reaches `t`.
TimePoint realDeadline(TimePoint t);

// Waits on `cv` until `pred` holds or `d` of seam time has passed; returns pred().
template <class CV, class Lock, class Pred>
bool waitFor(CV& cv, Lock& lock, Duration d, Pred pred)
{
    return cv.wait_until(lock, realDeadline(now() + d), std::move(pred));
}

// Waits on `cv` until `pred` holds or seam time reaches `t`; returns pred().
template <class CV, class Lock, class Pred>
bool waitUntil(CV& cv, Lock& lock, TimePoint t, Pred pred)
{
    return cv.wait_until(lock, realDeadline(t), std::move(pred));
}

// Waits once (a notification, a spurious wake-up or the time-out).
template <class CV, class Lock>
std::cv_status waitFor(CV& cv, Lock& lock, Duration d)
{
    return cv.wait_until(lock, realDeadline(now() + d));
}

// Sets the speed for its scope and restores the previous one.
class ScopedSpeed {
public:
    explicit ScopedSpeed(double s) : previous_(speed()) { setSpeed(s); }
    ~ScopedSpeed() { setSpeed(previous_); }
    ScopedSpeed(const ScopedSpeed&) = delete;
    ScopedSpeed& operator=(const ScopedSpeed&) = delete;

private:
    double previous_;
};

} // namespace Korvane::TimeSeam
