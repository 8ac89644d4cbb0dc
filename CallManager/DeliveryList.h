// DeliveryScope, and the subscriber list that every runtime callback into
// host or plug-in code goes through.
#pragma once

#include "Foundation/LockRank.h"
#include "Foundation/ScopeExit.h"

#include <algorithm>
#include <mutex>
#include <vector>

// Marks the calling thread as inside a delivery for the scope's life;
// deliveries nest, and the depth is restored when the scope ends, also by an
// exception. A scope made with `underMainLock` also marks the thread as
// holding the call manager's main lock (its call-state notices and the
// requests it makes under that lock). A scope is where the runtime calls
// outside code, so the held-lock checker looks at it: no ranked lock held,
// but for the call manager's main and device locks in a scope so marked (or
// inside one).
class DeliveryScope {
public:
    explicit DeliveryScope(bool underMainLock = false, Korvane::SourcePlace where = Korvane::SourcePlace::current());
    ~DeliveryScope();
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

    // Whether the calling thread is inside any delivery.
    static bool inside();
    // Whether it is inside one delivered under the main lock.
    static bool underMainLock();

private:
    bool underMainLock_;
};

// Subscribers (raw pointers, not owned) delivered to with no lock held, so a
// subscriber may call anything or (un)register from inside a delivery. Every
// call to a subscriber is recorded while it runs: once remove() returns no
// delivery to it begins, and outside any delivery remove() also waits until
// no call to it is under way on another thread; inside one it returns at once
// (the call under way may be this thread's own, or wait for a lock it holds).
template <class I>
class DeliveryList {
public:
    // False for null or a subscriber listed already.
    bool add(I* subscriber)
    {
        if (!subscriber)
            return false;
        std::lock_guard<Korvane::RankedMutex> guard(mutex_);
        if (std::find(listed_.begin(), listed_.end(), subscriber) != listed_.end())
            return false;
        listed_.push_back(subscriber);
        return true;
    }

    // Whether it was listed; the wait holds either way.
    bool remove(I* subscriber)
    {
        std::unique_lock<Korvane::RankedMutex> guard(mutex_);
        auto it = std::find(listed_.begin(), listed_.end(), subscriber);
        const bool wasListed = it != listed_.end();
        if (wasListed)
            listed_.erase(it);
        if (!DeliveryScope::inside())
            callEnded_.wait(guard, [&] {
                return std::find(calling_.begin(), calling_.end(), subscriber) == calling_.end();
            });
        return wasListed;
    }

    std::vector<I*> copy() const
    {
        std::lock_guard<Korvane::RankedMutex> guard(mutex_);
        return listed_;
    }

    // Calls `notify` for each subscriber listed when the delivery began and
    // still listed at its turn, in order, inside a DeliveryScope. A false
    // answer ends the delivery and gives false; an exception passes on.
    template <class F>
    bool deliver(F notify)
    {
        const std::vector<I*> snapshot = copy();
        DeliveryScope delivery;
        for (I* subscriber : snapshot) {
            {
                std::lock_guard<Korvane::RankedMutex> guard(mutex_);
                if (std::find(listed_.begin(), listed_.end(), subscriber) == listed_.end())
                    continue;
                calling_.push_back(subscriber);
            }
            ScopeExit done([this, subscriber] {
                std::lock_guard<Korvane::RankedMutex> guard(mutex_);
                calling_.erase(std::find(calling_.begin(), calling_.end(), subscriber));
                callEnded_.notify_all();
            });
            if (!notify(subscriber))
                return false;
        }
        return true;
    }

    // A delivery of a member whose result is not an answer.
    template <class R, class... Params, class... Args>
    void fire(R (I::*member)(Params...), const Args&... args)
    {
        deliver([&](I* subscriber) {
            (subscriber->*member)(args...);
            return true;
        });
    }

private:
    mutable Korvane::RankedMutex mutex_{Korvane::LockRank::deliveryList, "a delivery list's mutex"};
    Korvane::RankedCondition callEnded_;
    std::vector<I*> listed_;
    // One entry per call under way (a subscriber may be called on several
    // threads at once).
    std::vector<I*> calling_;
};
