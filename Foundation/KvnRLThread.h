// Named threads that only run a run loop, and workers that run blocks on them.
//
// `KvnRLThread` starts its thread in the constructor and returns once the
// thread's run loop is ready; `join` (or destruction) stops and joins it. Do
// not join a thread from a block running on it.
//
// `KvnRLWorker` runs one block at a time on its own "KvnRLWorkerThread";
// `KvnRLConcurrentQueue` hands each block to the first idle worker and makes
// a new worker when all are busy, so it never refuses a block.
#pragma once

#include "Platform/RunLoop.h"
#include "Platform/Semaphore.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

using KvnRLBlock = std::function<void()>;

class KvnRLThreadPrivate;

// The entry of the thread and the action of its stop source; both do nothing
// once the object they serve is gone.
class KvnRLThreadCallback {
public:
    explicit KvnRLThreadCallback(KvnRLThreadPrivate* owner) : m_owner(owner) {}
    virtual ~KvnRLThreadCallback() { m_owner = nullptr; }
    KvnRLThreadCallback(const KvnRLThreadCallback&) = delete;
    KvnRLThreadCallback& operator=(const KvnRLThreadCallback&) = delete;

    static void* rl_thread_callback(void* callback);
    static void perform_stop_signal_callback(void* callback);

private:
    KvnRLThreadPrivate* m_owner;
};

// Locks a mutex for its lifetime; nothing for a null one.
class KvnRLLock {
public:
    explicit KvnRLLock(std::mutex* lock) : m_lock(lock)
    {
        if (m_lock)
            m_lock->lock();
    }
    virtual ~KvnRLLock()
    {
        if (m_lock)
            m_lock->unlock();
    }
    KvnRLLock(const KvnRLLock&) = delete;
    KvnRLLock& operator=(const KvnRLLock&) = delete;

private:
    std::mutex* m_lock;
};

class KvnRLThreadPrivate {
public:
    // Starts the thread; returns when its run loop is ready, or at once when
    // the thread could not be made (then there is no thread and no run loop).
    explicit KvnRLThreadPrivate(const std::string& name);
    ~KvnRLThreadPrivate();
    KvnRLThreadPrivate(const KvnRLThreadPrivate&) = delete;
    KvnRLThreadPrivate& operator=(const KvnRLThreadPrivate&) = delete;

    Korvane::Platform::RunLoopRef getRunLoop() const;
    std::string m_name() const;
    void join();
    void stop();

private:
    friend class KvnRLThreadCallback;
    void start();
    void doThread();

    mutable std::mutex m_stateLock; // m_thread, m_runLoop, m_stopSignalSource
    pthread_t m_thread{};
    bool m_hasThread = false;
    Korvane::Platform::RunLoopRef m_runLoop;
    std::atomic<bool> m_shutdown{false};
    std::unique_ptr<Korvane::Platform::Semaphore> m_startupCondition;
    Korvane::Platform::RunLoopSourceRef m_stopSignalSource;
    std::unique_ptr<KvnRLThreadCallback> m_callback;
    std::string m_threadName;
};

class KvnRLThread {
public:
    explicit KvnRLThread(const std::string& name);
    ~KvnRLThread();
    KvnRLThread(const KvnRLThread&) = delete;
    KvnRLThread& operator=(const KvnRLThread&) = delete;

    // Null before the thread started and after `join`.
    Korvane::Platform::RunLoopRef getRunLoop() const;
    void join();

    // Runs the block at once when called on `runLoop`'s own thread, else
    // queues it there in the common modes and returns. False when the loop
    // is null or no longer runs.
    static bool asyncRunBlock(KvnRLBlock block, const Korvane::Platform::RunLoopRef& runLoop);
    // As above, but waits until the block ran. False, without waiting for
    // ever, when the loop is null or ended before running it.
    static bool syncRunBlock(KvnRLBlock block, const Korvane::Platform::RunLoopRef& runLoop);

private:
    std::unique_ptr<KvnRLThreadPrivate> m_private;
};

class KvnRLWorker {
public:
    enum State { Idle = 0, Busy = 1, Joined = 2 };

    KvnRLWorker();
    ~KvnRLWorker();
    KvnRLWorker(const KvnRLWorker&) = delete;
    KvnRLWorker& operator=(const KvnRLWorker&) = delete;

    // True when the worker was idle and took the block; false (the block not
    // taken) when it is busy or joined.
    bool scheduleBlock(KvnRLBlock block);
    // Waits until a block it took has run, then ends the thread; later
    // blocks are refused. Not from a block of this worker.
    void join();
    int state() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_idle; // the state left Busy
    std::unique_ptr<KvnRLThread> m_thread;
    int m_state = Idle;
};

class KvnRLConcurrentQueuePrivate {
public:
    std::vector<std::unique_ptr<KvnRLWorker>> m_workers;
};

class KvnRLConcurrentQueue {
public:
    KvnRLConcurrentQueue();
    ~KvnRLConcurrentQueue();
    KvnRLConcurrentQueue(const KvnRLConcurrentQueue&) = delete;
    KvnRLConcurrentQueue& operator=(const KvnRLConcurrentQueue&) = delete;

    void scheduleBlock(KvnRLBlock block);
    // Waits for every block, joins every worker and empties the pool. Not
    // from a block of this queue.
    void waitTillComplete();

    size_t workerCount() const;
    size_t busyCount() const;

private:
    mutable std::mutex m_monitor;
    std::unique_ptr<KvnRLConcurrentQueuePrivate> m_private;
};
