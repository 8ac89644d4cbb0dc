/*
 * Maps real steady time to seam time along a straight line that setSpeed re-anchors at the current
 * moment. Clock reads go from real to seam time, and sleeps go the other way through realDeadline.
 * One mutex guards the shared anchor points and speed, and it is released before a thread sleeps.
 */
#include "Foundation/TimeSeam.h"

#include <thread>

namespace Korvane::TimeSeam {

namespace {

// seam(t) = seamBase + (real(t) - realBase) * speed
struct Scale {
    std::mutex lock;
    TimePoint realBase = Clock::now();
    TimePoint seamBase = realBase;
    double speed = 1.0;
};

Scale& scale()
{
    static Scale* s = new Scale;
    return *s;
}

TimePoint seamAt(const Scale& s, TimePoint real)
{
    auto elapsed = std::chrono::duration<double, Duration::period>(real - s.realBase) * s.speed;
    return s.seamBase + std::chrono::duration_cast<Duration>(elapsed);
}

} // namespace

TimePoint now()
{
    Scale& s = scale();
    std::lock_guard<std::mutex> guard(s.lock);
    return seamAt(s, Clock::now());
}

TimePoint realDeadline(TimePoint t)
{
    Scale& s = scale();
    std::lock_guard<std::mutex> guard(s.lock);
    // A time at or before the anchor maps to the anchor, which has passed, so the wait ends at
    // once.
    if (t <= s.seamBase)
        return s.realBase;
    auto ahead = std::chrono::duration<double, Duration::period>(t - s.seamBase) / s.speed;
    return s.realBase + std::chrono::duration_cast<Duration>(ahead);
}

void sleepFor(Duration d)
{
    sleepUntil(now() + d);
}

void sleepUntil(TimePoint t)
{
    std::this_thread::sleep_until(realDeadline(t));
}

void setSpeed(double speed)
{
    Scale& s = scale();
    std::lock_guard<std::mutex> guard(s.lock);
    TimePoint real = Clock::now();
    // Must come before the other two assignments: it needs the old anchor and speed, or seam time
    // would jump.
    s.seamBase = seamAt(s, real);
    s.realBase = real;
    s.speed = speed < 1.0 ? 1.0 : speed;
}

double speed()
{
    Scale& s = scale();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.speed;
}

} // namespace Korvane::TimeSeam
