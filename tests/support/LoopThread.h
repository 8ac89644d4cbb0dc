// A thread that runs its own run loop until destroyed, for tests: blocks
// performed on loop() run there, as on a device or worker thread.
#pragma once

#include "Platform/RunLoop.h"
#include "Platform/Semaphore.h"

#include <atomic>
#include <thread>

namespace testsupport {

class LoopThread {
public:
    LoopThread()
    {
        Korvane::Platform::Semaphore ready;
        thread_ = std::thread([this, &ready] {
            using namespace Korvane::Platform;
            loop_ = RunLoop::current();
            id_ = std::this_thread::get_id();
            auto stopSource = std::make_shared<RunLoopSource>([this] { loop_->stop(); });
            stop_ = stopSource;
            loop_->addSource(stopSource, kDefaultMode);
            ready.signal();
            while (!quit_.load())
                loop_->runInMode(kDefaultMode, std::chrono::seconds(60), false);
        });
        ready.wait();
    }
    ~LoopThread()
    {
        quit_.store(true);
        stop_->signal();
        loop_->wakeUp();
        thread_.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    const Korvane::Platform::RunLoopRef& loop() const { return loop_; }
    std::thread::id id() const { return id_; }

private:
    Korvane::Platform::RunLoopRef loop_;
    Korvane::Platform::RunLoopSourceRef stop_;
    std::thread::id id_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

} // namespace testsupport
