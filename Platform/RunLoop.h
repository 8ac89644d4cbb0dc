// Run loops: one per thread, made on first use, and one main run loop.
//
// A run loop runs blocks and signalled sources while its thread runs it in a
// mode (`runInMode`). Only the thread that owns a loop may run it; any thread
// may perform blocks on it, signal its sources, wake it or stop it.
//
// The main run loop is served by one thread at a time: a host thread that
// calls `runMain`, or else the runtime's own thread "MainRunLoop", which
// `main()` starts on first use. A host thread that calls `runMain` takes the
// loop over from the runtime's thread; blocks already queued stay queued.
//
// Modes are names. A block or source added in `kCommonModes` runs in every
// common mode; `kDefaultMode` is always a common mode.
//
// A block or source that throws is logged at error level and the loop goes
// on (a `performSync` caller is released).
//
// Lifetime: loops are shared. When a thread other than the main loop's server
// ends, its loop is dead: queued blocks are dropped (a `performSync` waiting
// on it returns false) and later blocks are refused.
#pragma once

#include "Foundation/TimeSeam.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::Platform {

inline const std::string kDefaultMode = "kCFRunLoopDefaultMode";
inline const std::string kCommonModes = "kCFRunLoopCommonModes";

// Why `runInMode` returned.
enum class RunLoopResult : int {
    Finished = 1,      // the mode has no sources and no blocks
    Stopped = 2,       // `stop` was called
    TimedOut = 3,      // the time ran out
    HandledSource = 4, // a source was performed and the caller asked to return after one
};

// A source that the loop performs once per `signal`, on the loop's thread.
// Signalling does not wake the loop; call `RunLoop::wakeUp` after it.
class RunLoopSource {
public:
    explicit RunLoopSource(std::function<void()> perform);

    void signal() { signalled_.store(true); }
    // Never performed again; loops forget it.
    void invalidate() { valid_.store(false); }
    bool isValid() const { return valid_.load(); }

private:
    friend class RunLoop;
    std::function<void()> perform_;
    std::atomic<bool> signalled_{false};
    std::atomic<bool> valid_{true};
};
using RunLoopSourceRef = std::shared_ptr<RunLoopSource>;

class RunLoop;
using RunLoopRef = std::shared_ptr<RunLoop>;

class RunLoop {
public:
    using Block = std::function<void()>;

    // The calling thread's loop; on the main loop's serving thread, the main loop.
    static RunLoopRef current();
    // The main run loop; starts the runtime's serving thread when none serves it.
    static RunLoopRef main();
    // Serves the main loop on the calling thread until `stopMain`.
    static void runMain();
    // Makes the thread in `runMain` return; the next `main()` starts the
    // runtime's own thread again. Nothing when no host thread serves it.
    static void stopMain();

    // True on the thread that runs this loop.
    bool isCurrent() const;

    // Runs the loop on its own thread (see RunLoopResult). `seconds` may be 0:
    // one pass. Time is seam time (Foundation/TimeSeam.h). Nested runs are
    // allowed: a block may run its own loop again.
    RunLoopResult runInMode(const std::string& mode, std::chrono::duration<double> seconds,
                            bool returnAfterSourceHandled);
    // Makes the innermost run return Stopped; a stop while the loop is not
    // running is lost (use a source to stop a loop that may not run yet).
    void stop();
    void wakeUp();
    // The mode of the innermost run; empty when not running.
    std::string currentMode() const;
    void addCommonMode(const std::string& mode);

    // Queues a block without waking the loop. False when the loop is dead.
    bool perform(Block block, const std::string& mode = kCommonModes);
    // Runs the block at once on the loop's own thread; otherwise queues it in
    // `mode` and wakes the loop. False when the loop is dead.
    bool performAsync(Block block, const std::string& mode = kDefaultMode);
    // Runs the block at once on the loop's own thread; otherwise queues it in
    // `mode`, wakes the loop and waits without time-out until it ran. False
    // when the loop died before running it.
    bool performSync(Block block, const std::string& mode = kCommonModes);

    void addSource(const RunLoopSourceRef& source, const std::string& mode);
    void removeSource(const RunLoopSourceRef& source, const std::string& mode);
    bool containsSource(const RunLoopSourceRef& source, const std::string& mode) const;

    bool isDead() const;
    // Blocks queued and not taken yet.
    size_t queuedBlocks() const;

    // Used by the loop's owner thread; call `current()` or `main()` instead.
    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    struct Queued {
        Block block;
        std::string mode;
        Block onDrop;
    };
    friend struct ThreadLoopHolder;
    friend struct MainServer;

    bool modeMatches(const std::string& queuedIn, const std::string& running) const;
    bool modeIsEmpty(const std::string& mode) const;
    bool takeBlock(const std::string& mode, Block& out);
    bool hasBlockFor(const std::string& mode) const;
    std::vector<RunLoopSourceRef> takeSignalled(const std::string& mode);
    bool enqueue(Queued item);
    void die();
    void setOwner(std::thread::id id);

    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::deque<Queued> blocks_;
    std::vector<std::pair<std::string, RunLoopSourceRef>> sources_;
    std::set<std::string> commonModes_;
    std::vector<std::string> modeStack_;
    std::thread::id owner_;
    bool woken_ = false;
    size_t stopDepth_ = 0; // the nesting level that `stop` ends; 0 for none
    bool leaveRequested_ = false;
    bool dead_ = false;
};

// Runs the main run loop on a thread of its own for the object's lifetime
// (tests, the example host). The thread takes over from the runtime's.
class MainRunLoopThread {
public:
    MainRunLoopThread();
    ~MainRunLoopThread();
    MainRunLoopThread(const MainRunLoopThread&) = delete;
    MainRunLoopThread& operator=(const MainRunLoopThread&) = delete;

private:
    std::thread thread_;
};

} // namespace Korvane::Platform
