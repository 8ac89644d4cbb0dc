// An unbounded first-in-first-out hand-off between threads: producers never
// wait, consumers sleep until an element arrives.
//
// Any number of producers and consumers may share one queue; each element
// goes to exactly one consumer. The fields are open: an owner that must look
// at or remove queued elements locks `mutex` and walks or edits `list` under
// it (and notifies `condition` after adding any).
#pragma once

#include <condition_variable>
#include <list>
#include <mutex>

namespace Korvane {

template <class T>
class BlockingQueue {
public:
    BlockingQueue() = default;
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    // Appends a copy and wakes every waiting consumer.
    void Enqueue(const T& element)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            list.push_back(element);
        }
        condition.notify_all();
    }

    // Waits, without a time-out, for an element and moves the oldest into `out`.
    void Dequeue(T& out)
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return !list.empty(); });
        out = std::move(list.front());
        list.pop_front();
    }

    std::list<T> list;
    std::mutex mutex;
    std::condition_variable condition;
};

} // namespace Korvane
