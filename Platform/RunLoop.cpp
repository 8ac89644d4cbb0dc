/*
 * Runs queued blocks and signalled sources on the thread that owns a loop, and moves the one main
 * loop between threads. Other threads queue work under the loop's lock_ and wake it; runInMode()
 * on the owner takes work out and runs it with lock_ free, so work may queue more or run the loop
 * again. A thread's own loop is made on first use and dies with the thread, while the main loop
 * passes from a runtime thread, started on demand, to a host thread. MainServer's lock comes
 * before lock_, so it must not be requested while lock_ is held.
 */
#include "Platform/RunLoop.h"

#include "Foundation/LogWriter.h"
#include "Platform/Semaphore.h"
#include "Platform/ThreadName.h"

#include <algorithm>
#include <exception>

namespace Korvane::Platform {

namespace {

// Longer waits than this are cut; the caller runs again after a time-out.
constexpr std::chrono::hours kLongestRun{24 * 365};

RunLoop* mainLoopAddress();

// Set and cleared by the serving thread itself in claim() and release(), so reading it needs no
// lock.
thread_local bool tServesMain = false;

} // namespace

RunLoopSource::RunLoopSource(std::function<void()> perform) : perform_(std::move(perform)) {}

// The loop of a thread other than the main loop's server; dies with the thread.
struct ThreadLoopHolder {
    RunLoopRef loop;
    // Others may still hold the loop after the thread ends; die() makes it refuse work and frees
    // callers waiting in performSync().
    ~ThreadLoopHolder()
    {
        if (loop)
            loop->die();
    }
};

namespace {
thread_local ThreadLoopHolder tLoop;
}

// Who serves the main loop: a host thread in `runMain`, or the runtime's own thread.
struct MainServer {
    std::mutex lock;
    std::condition_variable changed;
    RunLoopRef loop = std::make_shared<RunLoop>();
    // Goes true in ensureServed() before the new thread has claimed the loop, so a second caller
    // does not start another.
    bool served = false;
    bool hostServes = false;
    std::thread runtimeThread;

    static MainServer& instance()
    {
        static MainServer server;
        return server;
    }

    ~MainServer()
    {
        std::thread t;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!runtimeThread.joinable())
                return;
            requestLeave();
            // Moved out so that the join happens without the lock, which the thread needs in
            // release() before it can end.
            t = std::move(runtimeThread);
        }
        t.join();
    }

    // The flag stays set until release() clears it, so a request made before the server enters its
    // first run still counts. Setting woken_ ends a wait in progress.
    void requestLeave()
    {
        std::lock_guard<std::mutex> guard(loop->lock_);
        loop->leaveRequested_ = true;
        loop->woken_ = true;
        loop->cv_.notify_all();
    }

    // Caller holds `lock`.
    void claim()
    {
        served = true;
        tServesMain = true;
        std::lock_guard<std::mutex> guard(loop->lock_);
        loop->owner_ = std::this_thread::get_id();
    }

    // The owner is cleared before served goes false: from then on another thread may claim the
    // loop, and a later reset would wipe out the new owner.
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(loop->lock_);
            loop->owner_ = std::thread::id();
            loop->leaveRequested_ = false;
        }
        tServesMain = false;
        std::lock_guard<std::mutex> guard(lock);
        served = false;
        hostServes = false;
        changed.notify_all();
    }

    bool leaving()
    {
        std::lock_guard<std::mutex> guard(loop->lock_);
        return loop->leaveRequested_;
    }

    void serve(const std::string& name)
    {
        setCurrentThreadName(name);
        // Keeps the loop from finishing for want of sources.
        auto keepAlive = std::make_shared<RunLoopSource>([] {});
        loop->addSource(keepAlive, kCommonModes);
        // A time-out or RunLoop::stop() ends just one run, and the next begins here; a leave
        // request ends the serving.
        while (!leaving())
            loop->runInMode(kDefaultMode, std::chrono::seconds(60), false);
        loop->removeSource(keepAlive, kCommonModes);
        release();
    }

    void ensureServed()
    {
        std::thread finished;
        {
            std::unique_lock<std::mutex> guard(lock);
            if (served)
                return;
            // Assigning to a std::thread that is still joinable terminates the process, so a
            // finished predecessor is moved away first.
            if (runtimeThread.joinable())
                finished = std::move(runtimeThread);
            served = true;
            runtimeThread = std::thread([this] {
                {
                    std::lock_guard<std::mutex> g(lock);
                    claim();
                }
                serve("MainRunLoop");
            });
        }
        if (finished.joinable())
            finished.join();
    }

    // `onServing` runs on the loop once this thread serves it.
    void runHost(std::function<void()> onServing)
    {
        std::thread previous;
        {
            std::unique_lock<std::mutex> guard(lock);
            // The serving thread would otherwise wait below for itself to leave.
            if (tServesMain)
                return;
            if (served) {
                requestLeave();
                // The wait gives up the lock, which the leaving thread needs in release() to set
                // served to false.
                changed.wait(guard, [this] { return !served; });
            }
            previous = std::move(runtimeThread);
            claim();
            hostServes = true;
        }
        if (previous.joinable())
            previous.join();
        // Queued rather than called, so it runs in the first pass of serve(), when the loop is
        // really running.
        if (onServing)
            loop->perform(std::move(onServing), kCommonModes);
        serve(currentThreadName());
    }

    // Affects a host thread only; the runtime's own thread goes on serving.
    void stopHost()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (hostServes)
            requestLeave();
    }
};

namespace {
RunLoop* mainLoopAddress()
{
    return MainServer::instance().loop.get();
}
} // namespace

RunLoop::RunLoop()
{
    // The default mode is a common one from the start, so work queued in kCommonModes also runs in
    // the default-mode runs of serve().
    commonModes_.insert(kDefaultMode);
}

RunLoop::~RunLoop() = default;

// While a thread serves the main loop it gets that one, even if it already had a loop of its own;
// the latter is back after release().
RunLoopRef RunLoop::current()
{
    if (tServesMain)
        return MainServer::instance().loop;
    if (!tLoop.loop) {
        tLoop.loop = std::make_shared<RunLoop>();
        tLoop.loop->setOwner(std::this_thread::get_id());
    }
    return tLoop.loop;
}

RunLoopRef RunLoop::main()
{
    MainServer& server = MainServer::instance();
    server.ensureServed();
    return server.loop;
}

void RunLoop::runMain()
{
    MainServer::instance().runHost(nullptr);
}

void RunLoop::stopMain()
{
    MainServer::instance().stopHost();
}

void RunLoop::setOwner(std::thread::id id)
{
    std::lock_guard<std::mutex> guard(lock_);
    owner_ = id;
}

bool RunLoop::isCurrent() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return owner_ == std::this_thread::get_id();
}

bool RunLoop::isDead() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return dead_;
}

size_t RunLoop::queuedBlocks() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return blocks_.size();
}

// Caller holds lock_. The match is one-way: work queued in kCommonModes runs in kDefaultMode, but
// a run in kCommonModes does not pick up work queued in kDefaultMode.
bool RunLoop::modeMatches(const std::string& queuedIn, const std::string& running) const
{
    return queuedIn == running || (queuedIn == kCommonModes && commonModes_.count(running) > 0);
}

bool RunLoop::hasBlockFor(const std::string& mode) const
{
    return std::any_of(blocks_.begin(), blocks_.end(),
                       [&](const Queued& q) { return modeMatches(q.mode, mode); });
}

bool RunLoop::modeIsEmpty(const std::string& mode) const
{
    if (hasBlockFor(mode))
        return false;
    return std::none_of(sources_.begin(), sources_.end(), [&](const auto& entry) {
        return entry.second->isValid() && modeMatches(entry.first, mode);
    });
}

bool RunLoop::takeBlock(const std::string& mode, Block& out)
{
    auto it = std::find_if(blocks_.begin(), blocks_.end(),
                           [&](const Queued& q) { return modeMatches(q.mode, mode); });
    if (it == blocks_.end())
        return false;
    out = std::move(it->block);
    blocks_.erase(it);
    return true;
}

std::vector<RunLoopSourceRef> RunLoop::takeSignalled(const std::string& mode)
{
    sources_.erase(std::remove_if(sources_.begin(), sources_.end(),
                                  [](const auto& entry) { return !entry.second->isValid(); }),
                   sources_.end());
    std::vector<RunLoopSourceRef> taken;
    for (const auto& [sourceMode, source] : sources_) {
        if (!modeMatches(sourceMode, mode))
            continue;
        // A source added both in this mode and in kCommonModes has two entries; it is taken once a
        // pass even if signalled again between them.
        if (std::find(taken.begin(), taken.end(), source) != taken.end())
            continue;
        // Cleared before the source performs, so a signal given while it performs is kept for a
        // later pass.
        if (source->signalled_.exchange(false))
            taken.push_back(source);
    }
    return taken;
}

namespace {

// A block or source that throws is logged; the loop goes on.
void runGuarded(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        LogWriter_error((std::string("run loop: a block threw: ") + e.what()).c_str(), __PRETTY_FUNCTION__, "<>");
    } catch (...) {
        LogWriter_error("run loop: a block threw", __PRETTY_FUNCTION__, "<>");
    }
}

} // namespace

// Must be called on the owning thread; elsewhere it returns Finished without running anything.
// Zero or negative seconds still give one full pass, with no wait after it.
RunLoopResult RunLoop::runInMode(const std::string& mode, std::chrono::duration<double> seconds,
                                 bool returnAfterSourceHandled)
{
    // Cut before the cast, because a huge count of seconds would overflow the clock's integer
    // type: 1e12 s becomes 8760 hours.
    auto wait = seconds.count() <= 0 ? TimeSeam::Duration::zero()
                                     : std::chrono::duration_cast<TimeSeam::Duration>(
                                           std::min<std::chrono::duration<double>>(seconds, kLongestRun));
    const TimeSeam::TimePoint deadline = TimeSeam::now() + wait;

    std::unique_lock<std::mutex> guard(lock_);
    if (owner_ != std::this_thread::get_id())
        return RunLoopResult::Finished;
    modeStack_.push_back(mode);
    // Depths count from 1, and stopDepth_ 0 means no stop. With a run nested in another, stop()
    // stores 2: the inner run ends and resets it to 0, and the outer run at depth 1 goes on.
    const size_t depth = modeStack_.size();
    auto stoppedHere = [&] { return stopDepth_ == depth; };

    RunLoopResult result = RunLoopResult::TimedOut;
    for (;;) {
        if (stoppedHere()) {
            result = RunLoopResult::Stopped;
            break;
        }
        // Not cleared here, so nested runs end one after another until serve() sees the request
        // too.
        if (leaveRequested_ && tServesMain) {
            result = RunLoopResult::Stopped;
            break;
        }
        // Cleared before the work, not before the wait: a wake-up that arrives while a block runs
        // then keeps the wait below from sleeping.
        woken_ = false;
        // Blocks one at a time, so that a nested run sees the ones behind.
        size_t passLimit = blocks_.size();
        Block block;
        // Bounded by the queue's length at the start, so blocks that queue further blocks cannot
        // starve sources and the deadline. With two queued that each add one, this pass runs two
        // and leaves two.
        while (passLimit-- > 0 && !stoppedHere() && takeBlock(mode, block)) {
            guard.unlock();
            runGuarded(block);
            // Destroys the captures while lock_ is free, since their destructors may call back
            // into this loop.
            block = nullptr;
            guard.lock();
        }
        auto signalled = takeSignalled(mode);
        for (auto& source : signalled) {
            guard.unlock();
            // Checked again, as earlier work in this pass or another thread may have invalidated
            // the source meanwhile.
            if (source->isValid() && source->perform_)
                runGuarded(source->perform_);
            guard.lock();
        }
        if (stoppedHere()) {
            result = RunLoopResult::Stopped;
            break;
        }
        if (!signalled.empty() && returnAfterSourceHandled) {
            result = RunLoopResult::HandledSource;
            break;
        }
        // Comes before the deadline check, so a mode with nothing left reports Finished even when
        // time is up.
        if (modeIsEmpty(mode)) {
            result = RunLoopResult::Finished;
            break;
        }
        if (TimeSeam::now() >= deadline) {
            result = RunLoopResult::TimedOut;
            break;
        }
        TimeSeam::waitUntil(cv_, guard, deadline, [&] { return woken_; });
    }
    if (stopDepth_ >= depth)
        stopDepth_ = 0;
    modeStack_.pop_back();
    return result;
}

// Ends the innermost run only. Without a run it does nothing and is not remembered for the next
// one.
void RunLoop::stop()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (modeStack_.empty())
        return;
    stopDepth_ = modeStack_.size();
    woken_ = true;
    cv_.notify_all();
}

void RunLoop::wakeUp()
{
    std::lock_guard<std::mutex> guard(lock_);
    woken_ = true;
    cv_.notify_all();
}

std::string RunLoop::currentMode() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return modeStack_.empty() ? std::string() : modeStack_.back();
}

void RunLoop::addCommonMode(const std::string& mode)
{
    std::lock_guard<std::mutex> guard(lock_);
    commonModes_.insert(mode);
}

bool RunLoop::enqueue(Queued item)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (dead_)
            return false;
        blocks_.push_back(std::move(item));
    }
    // Done after lock_ is released, to keep the lock order, and after queuing, so a newly started
    // thread finds the block in its first pass.
    if (this == mainLoopAddress())
        MainServer::instance().ensureServed();
    return true;
}

// Does not wake the loop: a waiting one sees the block only after wakeUp(). The block is dropped
// silently if the loop dies first.
bool RunLoop::perform(Block block, const std::string& mode)
{
    return enqueue(Queued{std::move(block), mode, nullptr});
}

bool RunLoop::performAsync(Block block, const std::string& mode)
{
    // On the owning thread the block runs at once, ahead of queued ones and whatever the mode;
    // what it throws reaches the caller.
    if (isCurrent()) {
        block();
        return true;
    }
    if (!perform(std::move(block), mode))
        return false;
    wakeUp();
    return true;
}

// True only when the block ran to its end: false if the loop was dead, died first, or the queued
// block threw. Waits as long as the owner does not run a matching mode.
bool RunLoop::performSync(Block block, const std::string& mode)
{
    if (isCurrent()) {
        block();
        return true;
    }
    struct Done {
        Semaphore signal;
        std::atomic<bool> ran{false};
    };
    // Shared, because the loop's thread may still hold it after the waiting caller has returned.
    auto done = std::make_shared<Done>();
    Block run = [block = std::move(block), done] {
        // Released also when the block throws.
        struct Release {
            Done& d;
            ~Release() { d.signal.signal(); }
        } release{*done};
        block();
        // Stored before the destructor of `release` signals, so the woken caller reads the final
        // value; a throw skips it.
        done->ran.store(true);
    };
    if (!enqueue(Queued{std::move(run), mode, [done] { done->signal.signal(); }}))
        return false;
    wakeUp();
    done->signal.wait();
    return done->ran.load();
}

void RunLoop::addSource(const RunLoopSourceRef& source, const std::string& mode)
{
    if (!source)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : sources_)
        if (entry.first == mode && entry.second == source)
            return;
    sources_.emplace_back(mode, source);
}

// Needs the exact mode of addSource(). A source added in kCommonModes is found by containsSource()
// in kDefaultMode, but removing it from kDefaultMode does nothing.
void RunLoop::removeSource(const RunLoopSourceRef& source, const std::string& mode)
{
    std::lock_guard<std::mutex> guard(lock_);
    sources_.erase(std::remove_if(sources_.begin(), sources_.end(),
                                  [&](const auto& entry) { return entry.first == mode && entry.second == source; }),
                   sources_.end());
}

bool RunLoop::containsSource(const RunLoopSourceRef& source, const std::string& mode) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(sources_.begin(), sources_.end(), [&](const auto& entry) {
        return entry.second == source && entry.second->isValid() && modeMatches(entry.first, mode);
    });
}

void RunLoop::die()
{
    std::deque<Queued> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        dead_ = true;
        // Thread ids are reused: a later thread must not pass for this loop's owner.
        owner_ = std::thread::id();
        // Taken out so that the drop callbacks and the blocks' destructors run without lock_. With
        // dead_ set under the same lock, no block can slip in afterwards.
        dropped.swap(blocks_);
        sources_.clear();
    }
    for (auto& item : dropped)
        if (item.onDrop)
            item.onDrop();
}

MainRunLoopThread::MainRunLoopThread()
{
    Semaphore started;
    thread_ = std::thread([&started] {
        setCurrentThreadName("MainRunLoopThread");
        MainServer::instance().runHost([&started] { started.signal(); });
    });
    // Returns once this thread serves the main loop; it also keeps `started` alive for the lambda
    // that refers to it.
    started.wait();
}

// Must not run on the main loop's own thread, which cannot join itself.
MainRunLoopThread::~MainRunLoopThread()
{
    RunLoop::stopMain();
    thread_.join();
}

} // namespace Korvane::Platform
