/*
 * Keeps a table of running processes whose names have subscribers and turns its differences from
 * each new process list into callbacks. Adding a subscription starts the thread if none is
 * running, and removing the last one stops it. The thread waits one period, takes a list without
 * holding a lock, then updates the table and runs callbacks under `m_mutex`. `m_lifecycle` comes
 * before the other locks, and `m_cond_mutex` guards only the stop flag. Queries about watched
 * names read the table, while `ProcWatch_IsRunning` takes a list of its own.
 */
#include "Foundation/ProcWatch.h"

#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"
#include "Platform/ProcessList.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A process that starts and ends between two scans is never reported.
constexpr unsigned int kScanPeriodMs = 2000;

// Set while this thread runs subscriber callbacks under `m_mutex`.
thread_local bool tInCallback = false;

// The destructor clears the flag even when a callback throws. It can simply write false because
// scopes never nest: `ProcWatch_Add` refuses to run inside a callback.
struct CallbackScope {
    CallbackScope() { tInCallback = true; }
    ~CallbackScope() { tInCallback = false; }
};

// The watcher's process-wide state; its destruction at unload stops the thread.
struct ProcessWatcherGarbageCollector {
    // Serialises starting and stopping the thread (Add and Remove); taken
    // before `m_mutex`, never by the watcher thread.
    std::mutex m_lifecycle;
    // Guards `m_audience` and `m_runners`. It is not recursive, which is why the exported
    // functions that lock it check `tInCallback` first.
    std::mutex m_mutex;
    std::multimap<std::wstring, ProcWatchCallback> m_audience;
    // Holds only pids whose name has a subscriber, in ascending order; `ProcWatch_LastPid` relies
    // on that order.
    std::map<unsigned int, std::wstring> m_runners;
    std::condition_variable m_cond_thread;
    std::mutex m_cond_mutex;
    bool m_stop_thread = false;
    std::thread m_watch_thread;

    // Destroying a thread object that is still joinable would terminate the process, so the thread
    // is joined here.
    ~ProcessWatcherGarbageCollector()
    {
        std::lock_guard<std::mutex> lifecycle(m_lifecycle);
        stopThread();
    }

    // Caller holds `m_lifecycle`, not `m_mutex`.
    void startThread()
    {
        if (m_watch_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> guard(m_cond_mutex);
            // An earlier stop left the flag true; without the reset the new thread would leave at
            // its first wait.
            m_stop_thread = false;
        }
        m_watch_thread = std::thread([this] { watch(); });
    }

    // Caller holds `m_lifecycle`, not `m_mutex`.
    void stopThread()
    {
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the
            // watcher's test of the flag and its sleep.
            std::lock_guard<std::mutex> guard(m_cond_mutex);
            m_stop_thread = true;
        }
        m_cond_thread.notify_all();
        // The join waits for a scan in progress, which may need `m_mutex`; a caller holding that
        // lock would deadlock.
        if (m_watch_thread.joinable())
            m_watch_thread.join();
        m_watch_thread = std::thread();
    }

    bool hasSubscribers(const std::wstring& name) const { return m_audience.count(name) > 0; }

    // Caller holds `m_mutex`.
    void notify(ProcWatch_Ntf event, const std::wstring& name, unsigned int pid)
    {
        // Equal keys keep insertion order, so subscribers are called in the order they registered.
        auto [first, last] = m_audience.equal_range(name);
        std::vector<ProcWatchCallback> callbacks;
        for (auto it = first; it != last; ++it)
            callbacks.push_back(it->second);
        for (ProcWatchCallback callback : callbacks)
            call(callback, event, name, pid);
    }

    // Containing exceptions here lets the remaining subscribers be called and keeps a throw from
    // leaving the watcher thread or `ProcWatch_Add`.
    static void call(ProcWatchCallback callback, ProcWatch_Ntf event, const std::wstring& name, unsigned int pid)
    {
        CallbackScope scope;
        try {
            callback(event, name.c_str(), pid);
        } catch (const std::exception& e) {
            LogWriter_error((std::string("ProcWatch callback threw: ") + e.what()).c_str(), __PRETTY_FUNCTION__,
                            "<>");
        } catch (...) {
            LogWriter_error("ProcWatch callback threw", __PRETTY_FUNCTION__, "<>");
        }
    }

    // With "a" and "b" watched, a table {10:a, 20:b} and a list {10:c, 30:a} give Gone a/10,
    // Appeared a/30 and Gone b/20, leaving {30:a}.
    void scan(const std::map<unsigned int, std::wstring>& snapshot)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::map<unsigned int, std::wstring> notSeen = m_runners;
        for (const auto& [pid, name] : snapshot) {
            auto known = m_runners.find(pid);
            if (known != m_runners.end()) {
                // Done before the names are compared, so a reused pid does not get a second Gone
                // from the last loop.
                notSeen.erase(pid);
                if (known->second == name)
                    continue;
                // The pid was reused by another process.
                const std::wstring old = known->second;
                notify(ProcWatch_Gone, old, pid);
                if (hasSubscribers(name)) {
                    notify(ProcWatch_Appeared, name, pid);
                    m_runners[pid] = name;
                } else {
                    m_runners.erase(pid);
                }
            } else if (hasSubscribers(name)) {
                notify(ProcWatch_Appeared, name, pid);
                m_runners[pid] = name;
            }
        }
        for (const auto& [pid, name] : notSeen) {
            notify(ProcWatch_Gone, name, pid);
            m_runners.erase(pid);
        }
    }

    void watch()
    {
        // Read once per thread, and the wait precedes the scan, so the first scan comes a full
        // period after the start.
        const auto period = std::chrono::milliseconds(ProcWatchLL_GetScanPeriod());
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_cond_mutex);
                Korvane::TimeSeam::waitFor(m_cond_thread, lock, period, [this] { return m_stop_thread; });
                if (m_stop_thread)
                    return;
            }
            // An exception leaving the thread function would end the process; a scan that fails
            // with a std::exception is logged and the next period tries again.
            try {
                scan(ProcWatchLL_GetRunningProcesses());
            } catch (const std::exception& e) {
                LogWriter_error((std::string("ProcWatch scan failed: ") + e.what()).c_str(), __PRETTY_FUNCTION__,
                                "<>");
            }
        }
    }
};

ProcessWatcherGarbageCollector& watcher()
{
    static ProcessWatcherGarbageCollector state;
    return state;
}

} // namespace

std::map<unsigned int, std::wstring> ProcWatchLL_GetRunningProcesses()
{
    std::map<unsigned int, std::wstring> processes;
    for (const auto& [pid, name] : Korvane::Platform::processList()->snapshot())
        processes.emplace(pid, Converter::ConvertToWString(name));
    return processes;
}

unsigned int ProcWatchLL_GetScanPeriod()
{
    return kScanPeriodMs;
}

extern "C" {

bool ProcWatch_IsRunning(const wchar_t* name)
{
    if (!name)
        return false;
    for (const auto& entry : ProcWatchLL_GetRunningProcesses())
        if (entry.second == name)
            return true;
    return false;
}

bool ProcWatch_IsWatchedRunning(const wchar_t* name)
{
    if (!name || tInCallback)
        return false;
    auto& w = watcher();
    std::lock_guard<std::mutex> guard(w.m_mutex);
    // Reflects the last scan, so a name subscribed for the first time is not found until a scan
    // has seen it.
    for (const auto& entry : w.m_runners)
        if (entry.second == name)
            return true;
    return false;
}

int ProcWatch_LastPid(const wchar_t* name, unsigned int* pid)
{
    if (!name || !pid || tInCallback)
        return -1;
    auto& w = watcher();
    std::lock_guard<std::mutex> guard(w.m_mutex);
    for (const auto& [runner, runnerName] : w.m_runners) {
        if (runnerName == name) {
            *pid = runner;
            return 0;
        }
    }
    return -1;
}

int ProcWatch_Add(const wchar_t* name, ProcWatchCallback callback)
{
    if (!name || !callback || tInCallback)
        return -1;
    auto& w = watcher();
    const std::wstring key(name);
    // Held to the end, so no other Add or Remove can invalidate the duplicate check while
    // `m_mutex` is released to start the thread.
    std::lock_guard<std::mutex> lifecycle(w.m_lifecycle);
    {
        std::lock_guard<std::mutex> guard(w.m_mutex);
        auto [first, last] = w.m_audience.equal_range(key);
        for (auto it = first; it != last; ++it)
            if (it->second == callback)
                return -1;
    }
    w.startThread();
    std::lock_guard<std::mutex> guard(w.m_mutex);
    // Must be read before the insertion, which would make it true every time. A name's first
    // subscriber has no table entries to hear about and waits for the next scan.
    const bool known = w.hasSubscribers(key);
    w.m_audience.emplace(key, callback);
    if (known) {
        for (const auto& [pid, runnerName] : w.m_runners) {
            if (runnerName == key) {
                // Only the lowest pid is announced: with 40 and 52 running, the newcomer gets one
                // Appeared, for 40.
                ProcessWatcherGarbageCollector::call(callback, ProcWatch_Appeared, key, pid);
                break;
            }
        }
    }
    return 0;
}

int ProcWatch_Remove(const wchar_t* name, ProcWatchCallback callback)
{
    if (!name || !callback || tInCallback)
        return -1;
    auto& w = watcher();
    const std::wstring key(name);
    std::lock_guard<std::mutex> lifecycle(w.m_lifecycle);
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(w.m_mutex);
        auto [first, end] = w.m_audience.equal_range(key);
        auto it = first;
        while (it != end && it->second != callback)
            ++it;
        if (it == end)
            return -1;
        w.m_audience.erase(it);
        // Dropping the name's pids sends no Gone, and lets a later subscription get Appeared for
        // them afresh.
        if (!w.hasSubscribers(key)) {
            for (auto runner = w.m_runners.begin(); runner != w.m_runners.end();)
                runner = runner->second == key ? w.m_runners.erase(runner) : std::next(runner);
        }
        last = w.m_audience.empty();
    }
    if (last)
        w.stopThread();
    return 0;
}

} // extern "C"
