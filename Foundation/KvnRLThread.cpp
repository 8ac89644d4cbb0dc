/*
 * Runs threads whose only work is a run loop, and builds on them a worker that takes one block at
 * a time and a pool of such workers. Starting waits until the new thread has published its loop;
 * joining raises a flag, signals the loop's stop source and waits for the thread. A worker posts
 * its block to the loop and marks itself Busy until the block ends. The queue offers a block to
 * its workers in order and adds a worker when all refuse.
 */
#include "Foundation/KvnRLThread.h"

#include "Foundation/LogWriter.h"
#include "Platform/ThreadName.h"

using Korvane::Platform::kCommonModes;
using Korvane::Platform::kDefaultMode;
using Korvane::Platform::RunLoop;
using Korvane::Platform::RunLoopRef;
using Korvane::Platform::RunLoopResult;
using Korvane::Platform::RunLoopSource;

namespace {
// Each run is cut after this long so the shutdown flag is looked at again.
constexpr std::chrono::seconds kRunSlice{60};
} // namespace

void* KvnRLThreadCallback::rl_thread_callback(void* callback)
{
    auto* self = static_cast<KvnRLThreadCallback*>(callback);
    if (self && self->m_owner)
        self->m_owner->doThread();
    return nullptr;
}

void KvnRLThreadCallback::perform_stop_signal_callback(void* callback)
{
    auto* self = static_cast<KvnRLThreadCallback*>(callback);
    if (self && self->m_owner)
        self->m_owner->stop();
}

KvnRLThreadPrivate::KvnRLThreadPrivate(const std::string& name) : m_threadName(name)
{
    start();
}

KvnRLThreadPrivate::~KvnRLThreadPrivate()
{
    join();
    m_threadName.clear();
}

void KvnRLThreadPrivate::start()
{
    m_startupCondition = std::make_unique<Korvane::Platform::Semaphore>();
    m_callback = std::make_unique<KvnRLThreadCallback>(this);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &KvnRLThreadCallback::rl_thread_callback, m_callback.get()) != 0) {
        LogWriter_error(("KvnRLThread: cannot start thread " + m_threadName).c_str(), __PRETTY_FUNCTION__, "<>");
        // Without a thread nobody would signal the semaphore, so the wait is skipped; m_runLoop
        // stays null and asyncRunBlock refuses it.
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_thread = thread;
        m_hasThread = true;
    }
    // Returns once doThread has published m_runLoop, so getRunLoop already gives the loop when the
    // constructor ends.
    m_startupCondition->wait();
}

void KvnRLThreadPrivate::doThread()
{
    Korvane::Platform::setCurrentThreadName(m_threadName);
    RunLoopRef loop = RunLoop::current();
    KvnRLThreadCallback* callback = m_callback.get();
    // Runs when join signals it, and stops the loop through stop(). It holds a raw pointer to
    // m_callback, which join therefore frees only after pthread_join.
    auto stopSource = std::make_shared<RunLoopSource>(
        [callback] { KvnRLThreadCallback::perform_stop_signal_callback(callback); });
    loop->addSource(stopSource, kDefaultMode);
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_runLoop = loop;
        m_stopSignalSource = stopSource;
    }
    m_startupCondition->signal();
    // A run that merely uses up its slice goes round again; Stopped or Finished ends the thread
    // even with the flag unset.
    while (!m_shutdown.load()) {
        RunLoopResult result = loop->runInMode(kDefaultMode, kRunSlice, false);
        if (result == RunLoopResult::Stopped || result == RunLoopResult::Finished)
            break;
    }
}

void KvnRLThreadPrivate::stop()
{
    RunLoopRef loop = getRunLoop();
    if (loop)
        loop->stop();
}

RunLoopRef KvnRLThreadPrivate::getRunLoop() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_runLoop;
}

std::string KvnRLThreadPrivate::m_name() const
{
    return m_threadName;
}

// Clearing m_hasThread under the lock lets a single call reach pthread_join, which must not run
// twice for one thread. The lock is let go before that wait: the stop source calls stop(), which
// needs m_stateLock in getRunLoop and would deadlock.
void KvnRLThreadPrivate::join()
{
    pthread_t thread{};
    bool running = false;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (m_hasThread) {
            running = true;
            thread = m_thread;
            m_hasThread = false;
            // Set before the wake-up, so a thread between two runs of its loop finds it in
            // doThread's condition.
            m_shutdown.store(true);
            if (m_stopSignalSource)
                m_stopSignalSource->signal();
            if (m_runLoop)
                m_runLoop->wakeUp();
        }
    }
    if (running) {
        pthread_join(thread, nullptr);
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_runLoop.reset();
        m_shutdown.store(false);
    }
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_startupCondition.reset();
    m_stopSignalSource.reset();
    m_callback.reset();
}

KvnRLThread::KvnRLThread(const std::string& name) : m_private(std::make_unique<KvnRLThreadPrivate>(name)) {}

KvnRLThread::~KvnRLThread()
{
    join();
}

RunLoopRef KvnRLThread::getRunLoop() const
{
    return m_private->getRunLoop();
}

void KvnRLThread::join()
{
    m_private->join();
}

bool KvnRLThread::asyncRunBlock(KvnRLBlock block, const RunLoopRef& runLoop)
{
    return runLoop && runLoop->performAsync(std::move(block), kCommonModes);
}

bool KvnRLThread::syncRunBlock(KvnRLBlock block, const RunLoopRef& runLoop)
{
    // A loop whose thread ended drops the block and releases the wait.
    return runLoop && runLoop->performSync(std::move(block), kCommonModes);
}

KvnRLWorker::KvnRLWorker() : m_thread(std::make_unique<KvnRLThread>("KvnRLWorkerThread")) {}

KvnRLWorker::~KvnRLWorker()
{
    join();
}

bool KvnRLWorker::scheduleBlock(KvnRLBlock block)
{
    KvnRLLock lock(&m_lock);
    // A block that schedules on its own worker finds Busy and is refused here; asyncRunBlock would
    // otherwise run it at once, with m_lock held.
    if (m_state != Idle || !m_thread)
        return false;
    RunLoopRef loop = m_thread->getRunLoop();
    if (!loop)
        return false;
    m_state = Busy;
    auto run = [this, block = std::move(block)] {
        // Idle again also when the block throws.
        struct Done {
            KvnRLWorker* worker;
            ~Done()
            {
                KvnRLLock lock(&worker->m_lock);
                if (worker->m_state == Busy)
                    worker->m_state = Idle;
                worker->m_idle.notify_all();
            }
        } done{this};
        block();
    };
    if (!KvnRLThread::asyncRunBlock(std::move(run), loop)) {
        // No waiter needs waking: m_lock has been held since Busy was set, so join cannot have
        // seen that state.
        m_state = Idle;
        return false;
    }
    return true;
}

void KvnRLWorker::join()
{
    std::unique_ptr<KvnRLThread> thread;
    {
        // A block taken but not yet started is queued on the loop, and a
        // stopped loop would drop it: let it run first.
        std::unique_lock<std::mutex> lock(m_lock);
        // A joined worker has given its thread away; the destructor returns here when
        // waitTillComplete has already joined the worker.
        if (!m_thread)
            return;
        m_idle.wait(lock, [this] { return m_state != Busy; });
        m_state = Joined;
        thread = std::move(m_thread);
    }
    // Without the lock: the running block takes it when it ends.
    thread->join();
}

int KvnRLWorker::state() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state;
}

KvnRLConcurrentQueue::KvnRLConcurrentQueue() : m_private(std::make_unique<KvnRLConcurrentQueuePrivate>()) {}

KvnRLConcurrentQueue::~KvnRLConcurrentQueue()
{
    waitTillComplete();
}

void KvnRLConcurrentQueue::scheduleBlock(KvnRLBlock block)
{
    std::lock_guard<std::mutex> guard(m_monitor);
    // Each worker is offered a copy, because a refusal would otherwise use the block up; the new
    // worker below gets the last offer, so it may be moved.
    for (auto& worker : m_private->m_workers)
        if (worker->scheduleBlock(block))
            return;
    m_private->m_workers.push_back(std::make_unique<KvnRLWorker>());
    if (!m_private->m_workers.back()->scheduleBlock(std::move(block)))
        LogWriter_error("KvnRLConcurrentQueue: a new worker refused a block", __PRETTY_FUNCTION__, "<>");
}

void KvnRLConcurrentQueue::waitTillComplete()
{
    // Joined outside the monitor: a running block may schedule more.
    for (;;) {
        // Each pass takes the whole pool and leaves it empty for newly scheduled blocks. If block
        // A schedules B during the first pass, that pass ends A's worker, the second ends B's, and
        // the third finds none and returns.
        std::vector<std::unique_ptr<KvnRLWorker>> workers;
        {
            std::lock_guard<std::mutex> guard(m_monitor);
            workers.swap(m_private->m_workers);
        }
        if (workers.empty())
            return;
        for (auto& worker : workers)
            worker->join();
    }
}

size_t KvnRLConcurrentQueue::workerCount() const
{
    std::lock_guard<std::mutex> guard(m_monitor);
    return m_private->m_workers.size();
}

size_t KvnRLConcurrentQueue::busyCount() const
{
    std::lock_guard<std::mutex> guard(m_monitor);
    size_t busy = 0;
    // state() takes the worker's lock under the monitor, the same order as in scheduleBlock.
    for (const auto& worker : m_private->m_workers)
        busy += worker->state() == KvnRLWorker::Busy ? 1 : 0;
    return busy;
}
