/*
 * Drives the process watcher through its C-style calls and records what its callbacks hear.
 * Callbacks add events to one list under a lock, since they run on the watcher's thread or inside
 * ProcWatch_Add; the tests wait for an expected event and then look at order, thread and state.
 * Most of them use a scripted process list, which must be in place before the first add and stay
 * until the last remove, because the first subscription starts the watching thread and the last
 * removal joins it. The final test watches a real child process.
 */
#include "Foundation/ProcWatch.h"

#include "Foundation/TimeSeam.h"
#include "Platform/ChildProcess.h"
#include "Platform/ProcessList.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Korvane::Platform::ScriptedProcessList;
using testsupport::waitUntil;
namespace plat = Korvane::Platform;

namespace {

struct Event {
    int who;
    ProcWatch_Ntf ntf;
    std::wstring name;
    unsigned int pid;
    std::thread::id thread;
    // The thread is left out of the comparison, so an expected event made by ev, which has no
    // thread id, can equal a recorded one.
    bool operator==(const Event& o) const { return who == o.who && ntf == o.ntf && name == o.name && pid == o.pid; }
};

std::mutex gLock;
std::vector<Event> gEvents;

void record(int who, ProcWatch_Ntf ntf, const wchar_t* name, unsigned int pid)
{
    std::lock_guard<std::mutex> guard(gLock);
    gEvents.push_back(Event{who, ntf, name, pid, std::this_thread::get_id()});
}

// The callback's arguments do not say which subscriber is called, so each subscriber has a
// function of its own with a fixed number.
void cbA(ProcWatch_Ntf n, const wchar_t* name, unsigned int pid) { record(1, n, name, pid); }
void cbB(ProcWatch_Ntf n, const wchar_t* name, unsigned int pid) { record(2, n, name, pid); }
void cbC(ProcWatch_Ntf n, const wchar_t* name, unsigned int pid) { record(3, n, name, pid); }

// Returns a copy, so callers can walk through it without the lock while the watcher goes on
// recording.
std::vector<Event> events()
{
    std::lock_guard<std::mutex> guard(gLock);
    return gEvents;
}

bool has(const Event& e)
{
    for (const auto& seen : events())
        if (seen == e)
            return true;
    return false;
}

Event ev(int who, ProcWatch_Ntf ntf, const std::wstring& name, unsigned int pid)
{
    return Event{who, ntf, name, pid, {}};
}

class ProcWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> guard(gLock);
            gEvents.clear();
        }
        plat::setProcessList(list_);
    }
    void TearDown() override
    {
        // The pairs are removed first, which stops the watcher while its scripted list is still
        // installed. A pair left behind would carry on into the next test.
        for (auto& [name, cb] : added_)
            ProcWatch_Remove(name.c_str(), cb);
        plat::setProcessList(nullptr);
    }
    void add(const std::wstring& name, ProcWatchCallback cb)
    {
        ASSERT_EQ(ProcWatch_Add(name.c_str(), cb), 0);
        added_.emplace_back(name, cb);
    }
    // Waits until the watcher has taken `n` more snapshots.
    bool scans(size_t n)
    {
        size_t target = list_->snapshotsTaken() + n;
        return waitUntil([&] { return list_->snapshotsTaken() >= target; });
    }

    Korvane::TimeSeam::ScopedSpeed speed_{100};
    std::shared_ptr<ScriptedProcessList> list_ = std::make_shared<ScriptedProcessList>();
    std::vector<std::pair<std::wstring, ProcWatchCallback>> added_;
};

} // namespace

TEST_F(ProcWatchTest, FirstSubscriberHearsAtTheNextScanASecondOneAtOnce)
{
    list_->set({{100, "Soft Phone Communicator"}, {200, "Mailer"}});
    add(L"Soft Phone Communicator", cbA);
    EXPECT_TRUE(events().empty());
    ASSERT_TRUE(waitUntil([] { return has(ev(1, ProcWatch_Appeared, L"Soft Phone Communicator", 100)); }));
    // The first subscriber's report comes from the watcher's own thread.
    EXPECT_NE(events()[0].thread, std::this_thread::get_id());

    // With the process known already, the new subscriber is told inside the call on the calling
    // thread. So the checks below need no waiting, and a callback must be ready before it is
    // added.
    add(L"Soft Phone Communicator", cbB);
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[1], ev(2, ProcWatch_Appeared, L"Soft Phone Communicator", 100));
    EXPECT_EQ(events()[1].thread, std::this_thread::get_id());
    // The same name and callback can be subscribed once; a second add is refused.
    EXPECT_EQ(ProcWatch_Add(L"Soft Phone Communicator", cbB), -1);

    // The watched query answers for subscribed names, the other one for any process in the list.
    // Both compare letter case, so "mailer" does not find "Mailer".
    EXPECT_TRUE(ProcWatch_IsWatchedRunning(L"Soft Phone Communicator"));
    EXPECT_TRUE(ProcWatch_IsRunning(L"Mailer"));
    EXPECT_FALSE(ProcWatch_IsWatchedRunning(L"Mailer"));
    EXPECT_FALSE(ProcWatch_IsRunning(L"mailer"));
}

TEST_F(ProcWatchTest, GoneLowestPidPidReuseAndNamesThatDifferInCase)
{
    // The higher pid is listed first, so the 100 expected below has to come from picking the
    // lowest pid and not the first entry.
    list_->set({{101, "Phone"}, {100, "Phone"}});
    add(L"Phone", cbA);
    add(L"Mail", cbB);
    add(L"phone", cbC);
    ASSERT_TRUE(waitUntil([] { return has(ev(1, ProcWatch_Appeared, L"Phone", 101)); }));
    // Checked without waiting: 100 must have been reported by the time 101 is.
    EXPECT_TRUE(has(ev(1, ProcWatch_Appeared, L"Phone", 100)));
    unsigned int pid = 0;
    EXPECT_EQ(ProcWatch_LastPid(L"Phone", &pid), 0);
    EXPECT_EQ(pid, 100u);

    list_->end(100);
    ASSERT_TRUE(waitUntil([] { return has(ev(1, ProcWatch_Gone, L"Phone", 100)); }));
    EXPECT_EQ(ProcWatch_LastPid(L"Phone", &pid), 0);
    EXPECT_EQ(pid, 101u);

    // The pid is reused by a process of another name.
    list_->start(101, "Mail");
    ASSERT_TRUE(waitUntil([] { return has(ev(2, ProcWatch_Appeared, L"Mail", 101)); }));
    // Also not waited for: the old name's end must be reported no later than the new name's start,
    // although the pid never left the list.
    EXPECT_TRUE(has(ev(1, ProcWatch_Gone, L"Phone", 101)));
    EXPECT_FALSE(ProcWatch_IsWatchedRunning(L"Phone"));
    // With no process of that name left, the call fails instead of giving the last pid it knew.
    EXPECT_EQ(ProcWatch_LastPid(L"Phone", &pid), -1);
    // cbC was subscribed to "phone" in lower case and must have heard nothing.
    for (const auto& e : events())
        EXPECT_NE(e.who, 3);
}

TEST_F(ProcWatchTest, ArgumentErrorsAndUnknownPairs)
{
    unsigned int pid = 0;
    EXPECT_EQ(ProcWatch_Add(nullptr, cbA), -1);
    EXPECT_EQ(ProcWatch_Add(L"x", nullptr), -1);
    EXPECT_EQ(ProcWatch_Remove(nullptr, cbA), -1);
    EXPECT_EQ(ProcWatch_Remove(L"x", nullptr), -1);
    // A valid name and callback that were never added are refused just like null arguments.
    EXPECT_EQ(ProcWatch_Remove(L"x", cbA), -1);
    EXPECT_EQ(ProcWatch_LastPid(nullptr, &pid), -1);
    EXPECT_EQ(ProcWatch_LastPid(L"x", nullptr), -1);
    EXPECT_FALSE(ProcWatch_IsRunning(nullptr));
    EXPECT_FALSE(ProcWatch_IsWatchedRunning(nullptr));
}

TEST_F(ProcWatchTest, LastRemoveStopsTheThreadAndTheNextAddStartsAgain)
{
    list_->set({{300, "Phone"}});
    // Called directly and not through add, because the test removes this pair itself and TearDown
    // should not have to.
    ASSERT_EQ(ProcWatch_Add(L"Phone", cbA), 0);
    ASSERT_TRUE(waitUntil([] { return has(ev(1, ProcWatch_Appeared, L"Phone", 300)); }));
    EXPECT_EQ(ProcWatch_Remove(L"Phone", cbA), 0);
    EXPECT_EQ(ProcWatch_Remove(L"Phone", cbA), -1);
    EXPECT_FALSE(ProcWatch_IsWatchedRunning(L"Phone"));

    // Remove joined the thread: no snapshot is taken any more.
    const size_t taken = list_->snapshotsTaken();
    // The absence of an event cannot be waited for, so a thread that was still running gets some
    // time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(list_->snapshotsTaken(), taken);
    list_->end(300);
    // Process 300 ended while nobody was subscribed, so the earlier appearance stays the sole
    // event.
    EXPECT_EQ(events().size(), 1u);

    list_->start(301, "Phone");
    add(L"Phone", cbA);
    ASSERT_TRUE(waitUntil([] { return has(ev(1, ProcWatch_Appeared, L"Phone", 301)); }));
}

namespace {
// Each result starts at the opposite of what the test expects, so a call that never ran cannot
// pass for a right answer.
std::atomic<int> gReentryAdd{0}, gReentryRemove{0}, gReentryLastPid{0};
std::atomic<bool> gReentryWatched{true}, gReentryRunning{false}, gReentryDone{false};

void reentering(ProcWatch_Ntf, const wchar_t* name, unsigned int)
{
    unsigned int pid = 0;
    gReentryAdd = ProcWatch_Add(name, cbB);
    gReentryRemove = ProcWatch_Remove(name, cbA);
    gReentryLastPid = ProcWatch_LastPid(name, &pid);
    gReentryWatched = ProcWatch_IsWatchedRunning(name);
    gReentryRunning = ProcWatch_IsRunning(name);
    // Set last, so that once the test sees it the five results above are complete.
    gReentryDone = true;
}
} // namespace

TEST_F(ProcWatchTest, CallbackThatCallsBackGetsErrorsInsteadOfADeadlock)
{
    list_->set({{400, "Phone"}});
    add(L"Phone", cbA);
    // If the watcher has found the process already, reentering runs inside this add; otherwise it
    // runs at the next scan on the watcher's thread. The refusals must be the same either way.
    add(L"Phone", reentering);
    ASSERT_TRUE(waitUntil([] { return gReentryDone.load(); }));
    // Read before the process is ended below, because that report runs reentering again and
    // overwrites the results.
    EXPECT_EQ(gReentryAdd.load(), -1);
    EXPECT_EQ(gReentryRemove.load(), -1);
    EXPECT_EQ(gReentryLastPid.load(), -1);
    EXPECT_FALSE(gReentryWatched.load());
    EXPECT_TRUE(gReentryRunning.load());
    // The watcher goes on.
    list_->end(400);
    EXPECT_TRUE(waitUntil([] { return has(ev(1, ProcWatch_Gone, L"Phone", 400)); }));
}

TEST_F(ProcWatchTest, ConcurrentAddAndRemoveNeverLeaveASubscriptionWithoutWatcher)
{
    list_->set({});
    std::vector<std::thread> threads;
    ProcWatchCallback callbacks[] = {cbA, cbB, cbC};
    for (ProcWatchCallback cb : callbacks) {
        threads.emplace_back([cb] {
            // Three threads share one name, so one thread's last remove, which stops the watcher,
            // keeps meeting another's first add, which starts it.
            for (int i = 0; i < 200; ++i) {
                ProcWatch_Add(L"Phone", cb);
                ProcWatch_Remove(L"Phone", cb);
            }
            ProcWatch_Add(L"Phone", cb);
        });
    }
    for (auto& t : threads)
        t.join();
    // Filled in after the joins, since added_ has no lock; TearDown needs the entries to remove
    // the three subscriptions.
    for (ProcWatchCallback cb : callbacks)
        added_.emplace_back(L"Phone", cb);

    // Started after the adds are done, so the reports below prove that a watcher is still running
    // for all three subscribers.
    list_->start(500, "Phone");
    for (int who : {1, 2, 3})
        EXPECT_TRUE(waitUntil([who] { return has(ev(who, ProcWatch_Appeared, L"Phone", 500)); })) << who;
}

// Has no fixture and installs no scripted list, so the watcher looks at the system's real
// processes.
TEST(ProcWatchProcTest, WatchesARealChildProcessStartAndEnd)
{
    Korvane::TimeSeam::ScopedSpeed speed(20);
    {
        std::lock_guard<std::mutex> guard(gLock);
        gEvents.clear();
    }
    testsupport::TempDir dir;
    // A name with blanks, longer than the kernel's 15 characters.
    const std::string name = "kvn watched probe " + std::to_string(getpid());
    const auto program = std::filesystem::path(dir.path()) / name;
    std::filesystem::copy_file("/bin/sleep", program);
    // Widening char by char is enough because the name is plain ASCII.
    const std::wstring wname(name.begin(), name.end());

    ASSERT_EQ(ProcWatch_Add(wname.c_str(), cbA), 0);
    // Should the test stop early, the child ends by itself after 30 seconds.
    int child = plat::spawnChild(program.string(), {"30"});
    ASSERT_GT(child, 0);
    const unsigned int pid = static_cast<unsigned int>(child);
    EXPECT_TRUE(waitUntil([&] { return has(ev(1, ProcWatch_Appeared, wname, pid)); }));
    EXPECT_TRUE(ProcWatch_IsRunning(wname.c_str()));

    kill(child, SIGKILL);
    // A killed child keeps its pid as a zombie until it is waited for, so it is reaped before its
    // end is expected.
    plat::waitChild(child);
    EXPECT_TRUE(waitUntil([&] { return has(ev(1, ProcWatch_Gone, wname, pid)); }));
    EXPECT_FALSE(ProcWatch_IsRunning(wname.c_str()));
    EXPECT_EQ(ProcWatch_Remove(wname.c_str(), cbA), 0);
}
