// Teardowns asked for from inside a delivery: ending a session manager's
// owner, the runtime's shut-down. Run there, they would free what the
// delivery returns into, wait for the request or delivery they run in, or
// join the very thread they run on. So each is kept until the asking
// thread's outermost delivery has returned, and then runs on a thread of its
// own, outside any delivery, where its waits are the ordinary ones.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class DeferredTeardowns {
public:
    DeferredTeardowns() = default;
    // Waits for the teardowns kept or running, then joins their threads.
    ~DeferredTeardowns();
    DeferredTeardowns(const DeferredTeardowns&) = delete;
    DeferredTeardowns& operator=(const DeferredTeardowns&) = delete;

    // Inside a delivery: keeps `teardown` to run once this thread's outermost
    // delivery has returned, and answers true. Outside any: false, and the
    // caller runs it itself.
    bool deferInsideDelivery(std::function<void()> teardown);
    // Waits until every teardown kept so far has run. Inside a delivery it
    // returns at once: a teardown kept may be waiting for this one to end.
    void await();

    // Called as a thread's outermost delivery ends: starts what it kept.
    static void outermostDeliveryEnded();

private:
    void start(std::function<void()> teardown);

    std::mutex mutex_;
    std::condition_variable done_;
    // Kept by threads still inside their delivery, or running.
    int unfinished_ = 0;
    std::vector<std::thread> threads_;
};
