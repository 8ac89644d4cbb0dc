/*
 * Puts off teardowns requested inside a delivery and runs them on separate threads.
 * deferInsideDelivery counts a teardown and keeps it in a per-thread list, which
 * outermostDeliveryEnded empties by having each entry's owner start it. The count falls when the
 * teardown ends or its thread can't start, and await waits for zero before joining.
 */
#include "CallManager/DeferredTeardowns.h"

#include "CallManager/DeliveryList.h"
#include "Foundation/LockRank.h"
#include "Foundation/LogWriter.h"

#include <exception>
#include <string>
#include <utility>

namespace {

constexpr const char* kFunction = "DeferredTeardowns";

struct Kept {
    DeferredTeardowns* owner;
    std::function<void()> teardown;
};

// What the calling thread asked for inside its current delivery.
thread_local std::vector<Kept> tKept;

// Call only from a catch handler: the bare throw rethrows the exception being handled to read its
// text, and with none it would terminate the process.
void logFailure(const char* what)
{
    try {
        throw;
    } catch (const std::exception& e) {
        LogWriter_error((std::string(what) + ": " + e.what()).c_str(), kFunction, "<>");
    } catch (...) {
        LogWriter_error(what, kFunction, "<>");
    }
}

} // namespace

DeferredTeardowns::~DeferredTeardowns()
{
    await();
}

bool DeferredTeardowns::deferInsideDelivery(std::function<void()> teardown)
{
    if (!DeliveryScope::inside())
        return false;
    {
        // Counted before it is kept, so an await on another thread waits for it even while this
        // delivery is still running.
        std::lock_guard<std::mutex> guard(mutex_);
        ++unfinished_;
    }
    tKept.push_back(Kept{this, std::move(teardown)});
    LogWriter_info("Teardown asked for inside a delivery: it runs once the delivery has returned", kFunction, "<>");
    return true;
}

void DeferredTeardowns::await()
{
    if (DeliveryScope::inside())
        return;
    // A teardown kept may take any runtime lock: none may be held here.
    Korvane::LockCheck::waiting("the deferred teardowns");
    std::vector<std::thread> ended;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return unfinished_ == 0; });
        // Taken under the lock, so two awaits at once can't join the same thread.
        ended.swap(threads_);
    }
    // Each has run its teardown and only leaves its thread now.
    for (std::thread& thread : ended)
        Korvane::checkedJoin(thread);
}

void DeferredTeardowns::outermostDeliveryEnded()
{
    if (tKept.empty())
        return;
    std::vector<Kept> kept;
    kept.swap(tKept);
    for (Kept& entry : kept)
        entry.owner->start(std::move(entry.teardown));
}

void DeferredTeardowns::start(std::function<void()> teardown)
{
    auto finished = [this] {
        std::lock_guard<std::mutex> guard(mutex_);
        --unfinished_;
        done_.notify_all();
    };
    // Held until the new thread is in threads_: finished needs this mutex, so the count can't
    // reach zero while await would still miss the thread.
    std::lock_guard<std::mutex> guard(mutex_);
    try {
        threads_.emplace_back([teardown = std::move(teardown), finished] {
            try {
                teardown();
            } catch (...) {
                logFailure("Exception in a deferred teardown");
            }
            finished();
        });
    } catch (...) {
        // No thread: the teardown is lost rather than run under the delivery.
        logFailure("A deferred teardown could not start");
        // Lowered by hand because mutex_ is already held here and finished would lock it again.
        --unfinished_;
        done_.notify_all();
    }
}
