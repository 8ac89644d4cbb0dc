// A fixed pool of worker threads over one queue of tasks.
//
// `Start` creates the workers, `AddTask` may be called from any thread, and
// `Stop` lets every task added before it run, then ends and joins the
// workers; tasks added after `Stop` stay queued and never run. Destroying a
// started executor stops it first. `Start` and `Stop` are for the owner and
// must not be called from a task.
#pragma once

#include "Foundation/BlockingQueue.h"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

// One worker: its thread takes functions from the queue and ends after one
// that returns true. A task that throws is logged and the worker goes on.
class ExecutorTask {
public:
    explicit ExecutorTask(Korvane::BlockingQueue<std::function<bool()>>& queue);
    ExecutorTask(ExecutorTask&&) noexcept = default;
    // The target's thread must not be joinable.
    ExecutorTask& operator=(ExecutorTask&&) noexcept = default;
    ExecutorTask(const ExecutorTask&) = delete;
    ExecutorTask& operator=(const ExecutorTask&) = delete;

    // Waits for the thread to end, when it was not joined yet.
    void Stop();

private:
    // Static, so that moving the task never leaves the thread a stale `this`.
    static void Run(Korvane::BlockingQueue<std::function<bool()>>& queue);

    std::thread thread_;
};

class Executor {
public:
    explicit Executor(int threadCount);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Starts `threadCount` workers; nothing for a count below 1 or while
    // started. `Stop` of an executor that is not started does nothing.
    void Start();
    void AddTask(std::function<void()> task);
    void Stop();

    static std::function<bool()> funcWrap(std::function<void()> task, bool result);

private:
    int threadCount_;
    Korvane::BlockingQueue<std::function<bool()>> queue_;
    std::vector<ExecutorTask> tasks_;
    bool running_ = false;
};
