#include "Foundation/ActiveObj.h"

ActiveObj::ActiveObj() : worker_(&ActiveObj::Worker, this) {}

ActiveObj::~ActiveObj()
{
    // Jobs posted after this one are destroyed with the queue, never run.
    Post([this] { done_ = true; });
    worker_.join();
}

void ActiveObj::Post(const std::function<void()>& job)
{
    queue_.Enqueue(job);
}

void ActiveObj::Worker()
{
    while (!done_) {
        std::function<void()> job;
        queue_.Dequeue(job);
        job();
    }
}
