/*
 * Runs queued work on worker threads, with a bool result as the only control signal. AddTask wraps
 * a task to return false, while Stop queues empty functions that return true, and a worker leaves
 * its loop at the first true. Ending therefore needs no extra flag, but it relies on the queue
 * handing out the markers after the tasks added earlier.
 */
#include "Foundation/Executor.h"

#include "Foundation/LogWriter.h"

#include <exception>
#include <string>

// The thread keeps a reference to the queue, so the queue must outlive it; Executor declares
// queue_ before tasks_ for that reason.
ExecutorTask::ExecutorTask(Korvane::BlockingQueue<std::function<bool()>>& queue)
    : thread_([&queue] { Run(queue); })
{
}

void ExecutorTask::Run(Korvane::BlockingQueue<std::function<bool()>>& queue)
{
    for (;;) {
        std::function<bool()> next;
        queue.Dequeue(next);
        // The try sits inside the loop because an exception leaving a thread function would end
        // the process.
        try {
            if (next && next())
                return;
        } catch (const std::exception& e) {
            LogWriter_error((std::string("Executor task threw: ") + e.what()).c_str(), __PRETTY_FUNCTION__, "<>");
        } catch (...) {
            LogWriter_error("Executor task threw", __PRETTY_FUNCTION__, "<>");
        }
    }
}

void ExecutorTask::Stop()
{
    if (thread_.joinable())
        thread_.join();
}

Executor::Executor(int threadCount) : threadCount_(threadCount) {}

Executor::~Executor()
{
    // Destroying running workers would end the process.
    if (running_)
        Stop();
}

void Executor::Start()
{
    // A second start would leave workers that `Stop` never ends.
    if (threadCount_ < 1 || running_)
        return;
    // Joined workers stay in the vector, so with 4 threads a second start reserves room for 8.
    tasks_.reserve(tasks_.size() + static_cast<size_t>(threadCount_));
    for (int i = 0; i < threadCount_; ++i)
        tasks_.emplace_back(queue_);
    running_ = true;
}

void Executor::AddTask(std::function<void()> task)
{
    queue_.Enqueue(funcWrap(std::move(task), false));
}

void Executor::Stop()
{
    // End markers without workers would end the next `Start`'s at once.
    if (!running_)
        return;
    // A worker consumes one marker and leaves, so 4 workers need 4. All are queued before the
    // first join, because any worker may take any marker.
    for (int i = 0; i < threadCount_; ++i)
        queue_.Enqueue(funcWrap([] {}, true));
    for (auto& task : tasks_)
        task.Stop();
    running_ = false;
}

std::function<bool()> Executor::funcWrap(std::function<void()> task, bool result)
{
    return [task = std::move(task), result] {
        task();
        return result;
    };
}
