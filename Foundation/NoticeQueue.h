// NoticeQueue: the notices about one thing (a plug-in's state, say),
// delivered one at a time in the order they were posted.
//
// The change a notice tells of is made under the owner's lock, and the
// notice is posted under that same lock, so the posting order is the order
// of the changes. Delivery runs with no lock held: whichever thread calls
// deliver() while no delivery of the queue is under way delivers every
// notice posted until the queue is empty. A thread that finds one under way
// returns at once, leaving its notices to the delivering thread, and so does
// a notice that posts from inside its own delivery (a subscriber reporting
// a state back): that one is delivered after the current notice, never
// inside it nor beside it on another thread. So every subscriber hears the
// notices in the order of the changes, and the last one it hears tells of
// the state kept.
//
// The price: a poster may return before its notice is delivered (it is,
// before the delivering thread's deliver() returns), and a notice must not
// wait for another thread's notice of the same queue. A notice that throws
// is logged and costs only itself.
#pragma once

#include "Foundation/LogWriter.h"

#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace Korvane {

class NoticeQueue {
public:
    using Notice = std::function<void()>;

    // Calls nothing and takes only the queue's own mutex (a leaf), so it may
    // be called under any lock.
    void post(Notice notice)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pending_.push_back(std::move(notice));
    }

    // Delivers what is posted, unless a delivery of the queue is under way
    // (on this thread or another): that one delivers it. Call with no lock held.
    void deliver()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        if (delivering_)
            return;
        delivering_ = true;
        while (!pending_.empty()) {
            Notice next = std::move(pending_.front());
            pending_.pop_front();
            guard.unlock();
            run(next);
            next = nullptr;
            guard.lock();
        }
        delivering_ = false;
    }

private:
    static void run(const Notice& notice)
    {
        try {
            notice();
        } catch (const std::exception& e) {
            LogWriter_error((std::string("A notice threw: ") + e.what()).c_str(), "void NoticeQueue::deliver()", "<>");
        } catch (...) {
            LogWriter_error("A notice threw", "void NoticeQueue::deliver()", "<>");
        }
    }

    std::mutex mutex_;
    std::deque<Notice> pending_;
    bool delivering_ = false;
};

} // namespace Korvane
