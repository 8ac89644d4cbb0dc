/*
 * Passes firmware-update notices to the registered subscribers, one thread's pass at a time,
 * without holding its mutex during a callback. A pass works from a copy of the list and marks the
 * subscriber it is calling; unregistering from another thread waits for that mark to go, so the
 * subscriber is no longer being called when it returns. One mutex guards all this state, and a
 * condition variable reports its changes.
 */
#include "CallManager/NotificationManager.h"

#include "Foundation/LogWriter.h"
#include "Foundation/ScopeExit.h"

#include <algorithm>
#include <mutex>

using Korvane::RankedMutex;

NotificationManager::NotificationManager()
{
    FUNCLOG;
}

NotificationManager::~NotificationManager()
{
    FUNCLOG;
}

DMResult NotificationManager::registerForNotificationEvents(INotificationManagerIntEvents* subscriber)
{
    FUNCLOG;
    if (!subscriber)
        return DM_RESULT_FAIL;
    std::lock_guard<RankedMutex> guard(lock_);
    if (std::find(listed_.begin(), listed_.end(), subscriber) != listed_.end())
        return DM_RESULT_FAIL;
    listed_.push_back(subscriber);
    return DM_RESULT_SUCCESS;
}

DMResult NotificationManager::unregisterForNotificationEvents(INotificationManagerIntEvents* subscriber)
{
    FUNCLOG;
    if (!subscriber)
        return DM_RESULT_FAIL;
    // The caller must hold no lock that the subscriber's callback needs, or the wait below cannot
    // end. A subscriber already off the list is waited for too, since its last call may still be
    // running.
    std::unique_lock<RankedMutex> guard(lock_);
    auto it = std::find(listed_.begin(), listed_.end(), subscriber);
    const bool listed = it != listed_.end();
    if (listed)
        listed_.erase(it);
    // From inside a notification the call under way may be this thread's own.
    if (passing_ != std::this_thread::get_id())
        changed_.wait(guard, [&] { return std::find(calling_.begin(), calling_.end(), subscriber) == calling_.end(); });
    return listed ? DM_RESULT_SUCCESS : DM_RESULT_FAIL;
}

void NotificationManager::firmwareUpdateStarting()
{
    FUNCLOG;
    notify(&INotificationManagerIntEvents::onFirmwareUpdateStarting);
}

void NotificationManager::firmwareUpdateEnded()
{
    FUNCLOG;
    notify(&INotificationManagerIntEvents::onFirmwareUpdateEnded);
}

void NotificationManager::notify(void (INotificationManagerIntEvents::*member)())
{
    std::vector<INotificationManagerIntEvents*> snapshot;
    {
        std::unique_lock<RankedMutex> guard(lock_);
        const std::thread::id self = std::this_thread::get_id();
        // A notice sent from inside a callback is on the passing thread, so it skips a wait that
        // could never end and raises the depth to 2. Other threads get their turn only when the
        // outermost pass brings it to 0.
        if (passing_ != self) {
            changed_.wait(guard, [this] { return passing_ == std::thread::id(); });
            passing_ = self;
        }
        ++depth_;
        snapshot = listed_;
    }
    ScopeExit ended([this] {
        std::lock_guard<RankedMutex> guard(lock_);
        if (--depth_ == 0)
            passing_ = std::thread::id();
        changed_.notify_all();
    });
    // Those listed when it began and still listed at their turn, in order;
    // an exception passes on to the caller.
    for (INotificationManagerIntEvents* subscriber : snapshot) {
        {
            std::lock_guard<RankedMutex> guard(lock_);
            if (std::find(listed_.begin(), listed_.end(), subscriber) == listed_.end())
                continue;
            calling_.push_back(subscriber);
        }
        ScopeExit done([this, subscriber] {
            std::lock_guard<RankedMutex> guard(lock_);
            // A nested notice can enter the same subscriber twice; each call removes one entry, so
            // a waiting unregister goes on only after both have ended.
            calling_.erase(std::find(calling_.begin(), calling_.end(), subscriber));
            changed_.notify_all();
        });
        Korvane::LockCheck::callingOut("a firmware-update notice", false);
        (subscriber->*member)();
    }
}
