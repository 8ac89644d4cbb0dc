// Ranked locks and the held-lock checker.
//
// Every runtime lock that can be held where outside code (a host's or a
// plug-in's) is called or where a thread waits has a rank; a thread takes
// ranked locks only in rising rank order. With OSKELL_LOCK_CHECKS on (the
// test and sanitizer builds) each thread keeps a record of the ranked locks
// it holds, and the process stops at once, printing the locks held, the rule
// broken and the place, when a thread
// - takes a lock whose rank is not above every ranked lock it holds (or a
//   plain one it holds already),
// - calls into outside code (LockCheck::callingOut) while it holds a ranked
//   lock; a delivery marked as made under the call manager's main lock lets
//   the call manager's device and main locks through, and a call handler's
//   event locks, which are taken only under the main lock,
// - waits (RankedCondition, checkedJoin, LockCheck::waiting) while it holds
//   a ranked lock other than the one the wait releases.
// With the checks off the types are the standard mutexes under another name
// and every check is an empty inline function.
#pragma once

#include "Foundation/LockCheckConfig.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Korvane {

// Where a check was asked for: the caller's file, line and function, filled
// in as a default argument at the call site (a SourcePlace that the
// fuzz build's compiler and library also offer).
class SourcePlace {
public:
    static constexpr SourcePlace current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                         const char* function = __builtin_FUNCTION()) noexcept
    {
        return SourcePlace(file, line, function);
    }
    constexpr SourcePlace() noexcept = default;
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    constexpr SourcePlace(const char* file, unsigned line, const char* function) noexcept
        : file_(file), line_(line), function_(function)
    {
    }
    const char* file_ = "";
    unsigned line_ = 0;
    const char* function_ = "";
};

// Lower ranks are taken first. The session manager's plug-in lock comes
// before the call manager's, and the call manager's before the session
// lists' and the leaves (held only around a copy or a flag).
enum class LockRank : int {
    pluginOps = 200,     // the session manager's plug-in operations mutex
    deviceOps = 300,     // the call manager's deviceOpsLock
    callMain = 400,      // the call manager's mainLock
    // A call handler's own locks, taken with mainLock held and before the
    // ringing and active-call locks (Ombrel: the event locks, then a line
    // lock, mobile before PSTN, then its flags, counters and ended ids;
    // Merrin: PSTN ringing, PSTN link, line mix, VOIP mute).
    ombrelAtdEvent = 410,
    ombrelBaseButton = 411,
    ombrelCallEvent = 412,
    ombrelMobileLine = 415,
    ombrelPstnLine = 416,
    ombrelVoipLine = 417,
    ombrelFlags = 420,
    ombrelCounters = 421,
    ombrelEnded = 422,
    merrinPstnRinging = 415,
    merrinPstnLink = 416,
    merrinLineMix = 417,
    merrinVoipMute = 418,
    ringing = 450,       // ringingLock
    activeCall = 460,    // activeCallLock
    pluginList = 500,    // the session manager's plug-in list mutex
    sessions = 600,      // its sessions mutex (register and unregister)
    sessionList = 700,   // its session list lock (and the requests under way)
    callManagerPointer = 800,
    pluginPaths = 810,
    callbacks = 820,     // the call manager's subscriber list
    ringingEnd = 830,    // the ringing thread's end flag
    relay = 890,         // the notification relay's subscribers and pass
    deliveryList = 900,  // a DeliveryList's own mutex
    // The runtime entry's part pointers: its getters are called from inside
    // deliveries under any of the locks above, and hold it for a copy only.
    runtimeParts = 950,
};

#if OSKELL_LOCK_CHECKS

namespace LockCheck {

// Stops the process: the calling thread is about to call `what`, outside
// code, with a ranked lock held. `underMainLock` (a delivery marked as made
// under the call manager's main lock) lets its device and main locks through.
void callingOut(const char* what, bool underMainLock,
                SourcePlace where = SourcePlace::current());
// Stops the process: the calling thread is about to wait (for `what`) with a
// ranked lock held other than `letGo`, which the wait lets go (held once).
void waiting(const char* what, const void* letGo = nullptr,
             SourcePlace where = SourcePlace::current());
// How many ranked locks the calling thread holds (for tests).
int heldCount();

// The record kept by the mutexes below.
void acquiring(const void* mutex, LockRank rank, const char* name, bool recursive);
void acquired(const void* mutex, LockRank rank, const char* name);
void released(const void* mutex);

} // namespace LockCheck

// A standard mutex with a rank and a name, checked at every lock; taking a
// recursive one again on the thread that holds it is no order fault.
template <class Native, bool Recursive>
class BasicRankedMutex {
public:
    constexpr BasicRankedMutex(LockRank rank, const char* name) noexcept : rank_(rank), name_(name) {}
    BasicRankedMutex(const BasicRankedMutex&) = delete;
    BasicRankedMutex& operator=(const BasicRankedMutex&) = delete;

    void lock()
    {
        LockCheck::acquiring(this, rank_, name_, Recursive);
        mutex_.lock();
        LockCheck::acquired(this, rank_, name_);
    }
    bool try_lock()
    {
        if (!mutex_.try_lock())
            return false;
        LockCheck::acquired(this, rank_, name_);
        return true;
    }
    void unlock()
    {
        LockCheck::released(this);
        mutex_.unlock();
    }
    // The standard mutex inside, for a condition variable's wait.
    Native& native() noexcept { return mutex_; }

private:
    Native mutex_;
    LockRank rank_;
    const char* name_;
};

using RankedMutex = BasicRankedMutex<std::mutex, false>;
using RankedRecursiveMutex = BasicRankedMutex<std::recursive_mutex, true>;

#else

namespace LockCheck {
inline void callingOut(const char*, bool = false, SourcePlace = {}) {}
inline void waiting(const char*, const void* = nullptr, SourcePlace = {}) {}
} // namespace LockCheck

class RankedMutex : public std::mutex {
public:
    constexpr RankedMutex(LockRank, const char*) noexcept {}
    std::mutex& native() noexcept { return *this; }
};

class RankedRecursiveMutex : public std::recursive_mutex {
public:
    RankedRecursiveMutex(LockRank, const char*) noexcept {}
};

#endif

// A std::condition_variable over a RankedMutex whose waits are checked: the
// waiting thread holds no ranked lock but the one the wait lets go.
class RankedCondition {
public:
    void notify_one() noexcept { condition_.notify_one(); }
    void notify_all() noexcept { condition_.notify_all(); }

    template <class Pred>
    void wait(std::unique_lock<RankedMutex>& lock, Pred pred,
              SourcePlace where = SourcePlace::current())
    {
        LockCheck::waiting("a condition", lock.mutex(), where);
        Native native(lock);
        condition_.wait(native.lock, std::move(pred));
    }
    template <class Clock, class Duration, class Pred>
    bool wait_until(std::unique_lock<RankedMutex>& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                    Pred pred)
    {
        LockCheck::waiting("a condition", lock.mutex());
        Native native(lock);
        return condition_.wait_until(native.lock, deadline, std::move(pred));
    }
    template <class Clock, class Duration>
    std::cv_status wait_until(std::unique_lock<RankedMutex>& lock,
                              const std::chrono::time_point<Clock, Duration>& deadline)
    {
        LockCheck::waiting("a condition", lock.mutex());
        Native native(lock);
        return condition_.wait_until(native.lock, deadline);
    }

private:
    // The ranked lock's mutex seen as the standard one for the wait, and
    // given back to the ranked lock after it, also on an exception.
    struct Native {
        explicit Native(std::unique_lock<RankedMutex>& ranked)
            : owner(ranked), mutex(ranked.release()), lock(mutex->native(), std::adopt_lock)
        {
        }
        ~Native()
        {
            lock.release();
            owner = std::unique_lock<RankedMutex>(*mutex, std::adopt_lock);
        }
        std::unique_lock<RankedMutex>& owner;
        RankedMutex* mutex;
        std::unique_lock<std::mutex> lock;
    };
    std::condition_variable condition_;
};

// A std::condition_variable_any over a RankedRecursiveMutex (held once),
// checked like RankedCondition.
class RankedConditionAny {
public:
    void notify_one() noexcept { condition_.notify_one(); }
    void notify_all() noexcept { condition_.notify_all(); }

    template <class Pred>
    void wait(std::unique_lock<RankedRecursiveMutex>& lock, Pred pred,
              SourcePlace where = SourcePlace::current())
    {
        LockCheck::waiting("a condition", lock.mutex(), where);
        condition_.wait(lock, std::move(pred));
    }
    template <class Clock, class Duration, class Pred>
    bool wait_until(std::unique_lock<RankedRecursiveMutex>& lock,
                    const std::chrono::time_point<Clock, Duration>& deadline, Pred pred)
    {
        LockCheck::waiting("a condition", lock.mutex());
        return condition_.wait_until(lock, deadline, std::move(pred));
    }

private:
    std::condition_variable_any condition_;
};

// Joins `thread` with the wait checked: no ranked lock held.
inline void checkedJoin(std::thread& thread, SourcePlace where = SourcePlace::current())
{
    LockCheck::waiting("a thread to end", nullptr, where);
    thread.join();
}

} // namespace Korvane
