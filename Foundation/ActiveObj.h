// One worker thread behind a queue of jobs: jobs posted from any thread run
// later on the worker, one at a time, in the order they were posted.
//
// Jobs must not throw. The destructor runs every job posted before it began,
// then ends and joins the worker; it must be called from another thread than
// the worker, never from a job.
#pragma once

#include <functional>
#include <thread>

#include "Foundation/BlockingQueue.h"

class ActiveObj {
public:
    ActiveObj();
    ~ActiveObj();
    ActiveObj(const ActiveObj&) = delete;
    ActiveObj& operator=(const ActiveObj&) = delete;

    void Post(const std::function<void()>& job);

private:
    void Worker();

    Korvane::BlockingQueue<std::function<void()>> queue_;
    // Written only by the last job, on the worker.
    bool done_ = false;
    std::thread worker_;
};
