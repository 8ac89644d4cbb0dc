/*
 * Exercises the key store, child processes, events, waits and the disk image installer behind
 * SystemUtils. Store tests work on a real file in a temporary data folder: they save through the
 * API, damage or replace the file by hand, then check both what the API answers and what lies on
 * disk. The store's place follows from XDG_DATA_HOME, which is also how two separate processes are
 * led to the same file. Events and processes are handed out as owned objects that must be let go
 * with Release, and the wait tests combine both kinds.
 */
#include "Foundation/SystemUtils.h"
#include "Foundation/Converter.h"
#include "Foundation/TimeSeam.h"
#include "Foundation/StoredFile.h"
#include "Foundation/UserDefaults.h"
#include "support/Fifo.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/SmallFileSystem.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <json/json.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace su = Korvane::SystemUtils;
using testsupport::LogCapture;
using testsupport::TempHome;
using testsupport::waitUntil;

namespace {

// A released-on-scope-exit holder for the objects the utilities hand out.
struct Releaser {
    void operator()(su::SystemObject* object) const
    {
        // unique_ptr skips its deleter for a null pointer, so this check matters only when the
        // functor is called directly.
        if (object)
            object->Release();
    }
};
template <class T> using Owned = std::unique_ptr<T, Releaser>;

// Returns once the child has ended, so callers can ask for the exit code or wait on it without a
// race. If the start fails the result is null, which callers must check. The wait uses EXPECT
// because ASSERT needs a function returning void.
Owned<su::Process> finishedProcess(const std::string& path, const std::vector<std::string>& arguments = {})
{
    Owned<su::Process> process(su::Process::StartNewProcess(path, arguments));
    if (process) {
        EXPECT_TRUE(waitUntil([&] { return !process->IsRunning(); }));
    }
    return process;
}

// Used by both the writer processes and the test that counts their keys; as they run the same
// program, the two sides agree.
constexpr int kKeysPerProcess = 300;

// Each test gets its own home and so starts without a store.
class KeyStore : public ::testing::Test {
protected:
    TempHome home;
};

} // namespace

TEST_F(KeyStore, RoundTripRemoveAndOwnerOnlyFile)
{
    std::wstring key = L"Greeting", value = L"Grüezi", read = L"unchanged";
    // No store file exists yet: the read fails and must leave the output as it was.
    EXPECT_FALSE(su::GetRegValueForKey(su::RegType_User, key, read));
    EXPECT_EQ(read, L"unchanged");
    ASSERT_TRUE(su::SetRegValueForKey(su::RegType_User, key, value));
    // Both store types select the one user store.
    EXPECT_TRUE(su::GetRegValueForKey(su::RegType_Machine, key, read));
    EXPECT_EQ(read, L"Grüezi");

    struct stat info {};
    ASSERT_EQ(stat(Korvane::UserDefaults::filePath().c_str(), &info), 0);
    // The mask strips the file type bits, leaving the permissions: read and write for the owner
    // only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(su::RemoveRegValueForKey(su::RegType_User, key));
    read = L"unchanged";
    EXPECT_FALSE(su::GetRegValueForKey(su::RegType_User, key, read));
    EXPECT_EQ(read, L"unchanged");
}

// One of the processes of the test below, started by it: adds its keys to
// the store in the folder it is given.
TEST(KeyStoreWriter, AddsItsKeysWhenStartedByTheTwoProcessTest)
{
    // In an ordinary run these variables are unset and the test skips itself; only the parent test
    // sets them.
    const char* home = std::getenv("OSKELL_TEST_STORE_HOME");
    const char* prefix = std::getenv("OSKELL_TEST_STORE_PREFIX");
    if (!home || !prefix)
        GTEST_SKIP() << "run only as a process of TwoProcessesAddingKeysLoseNone";
    testsupport::ScopedEnv data("XDG_DATA_HOME", std::string(home));
    // Each key is a save of its own, so the two writers have hundreds of chances to collide. A
    // failed save fails the test, and the parent sees that as a non-zero exit code.
    for (int i = 0; i < kKeysPerProcess; ++i)
        ASSERT_TRUE(Korvane::UserDefaults::setString(Converter::ConvertUTF8ToWString(prefix + std::to_string(i)),
                                                     L"value"));
}

// Two host processes sharing the data folder: each change is made to the
// store as it is on disk, under a lock both respect, so no key is lost, and a
// reader never sees a cut or mixed file.
TEST_F(KeyStore, TwoProcessesAddingKeysLoseNone)
{
    const std::string path = Korvane::UserDefaults::filePath();
    ASSERT_FALSE(path.empty());
    const char* home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(nullptr, home);
    // The variables are set only while the child is spawned: it takes its environment from environ
    // at that moment, and they are put back on return, so the second child gets its own prefix.
    auto start = [&](const std::string& prefix) {
        testsupport::ScopedEnv storeHome("OSKELL_TEST_STORE_HOME", std::string(home));
        testsupport::ScopedEnv storePrefix("OSKELL_TEST_STORE_PREFIX", prefix);
        // The same program under its own name: the store's folder is named after it.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // The filter limits the child to the writer test; without it, the child would run this
        // test too and start further children.
        std::string filter = "--gtest_filter=KeyStoreWriter.*";
        // argv wants writable characters, so it points into the two local strings, which outlive
        // the spawn call.
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(0, ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ));
        return pid;
    };
    const pid_t a = start("a"), b = start("b");
    // Checked before the loop because a pid of -1 would make waitpid take any child.
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // While they write: every read finds a whole store that never shrinks.
    size_t seen = 0, torn = 0, backwards = 0;
    // WNOHANG makes waitpid return 0 at once while the child runs, so the loop can go on reading.
    // It returns the pid only once, when the child is reaped.
    auto finished = [](pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; };
    int statusA = 0, statusB = 0;
    bool doneA = false, doneB = false;
    while (!(doneA && doneB)) {
        // Once a child is done it must not be asked for again: waitpid would no longer return its
        // pid, the flag would fall back to false and the loop would not end.
        doneA = doneA || finished(a, statusA);
        doneB = doneB || finished(b, statusB);
        const Korvane::StoredFile file = Korvane::readStoredFile(path);
        // Not an error: neither writer may have saved its first key yet.
        if (file.state == Korvane::StoredFileState::Missing)
            continue;
        Json::Value root;
        if (file.state != Korvane::StoredFileState::Read || !Korvane::parseWholeStoredJson(file.text, root) ||
            !root.isObject()) {
            ++torn;
            continue;
        }
        // Adds one when the store holds fewer keys than an earlier read saw, for example 119 after
        // 120, which would mean that a writer saved over the other's keys.
        backwards += root.size() < seen;
        seen = std::max<size_t>(seen, root.size());
    }
    // A child killed by a signal has no exit code, so WIFEXITED must hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0);
    ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);
    EXPECT_EQ(0u, torn);
    EXPECT_EQ(0u, backwards);

    const Korvane::StoredFile file = Korvane::readStoredFile(path);
    Json::Value root;
    ASSERT_TRUE(Korvane::parseWholeStoredJson(file.text, root));
    // 2 * 300 = 600 distinct keys, as the prefixes a and b keep the two sets apart.
    EXPECT_EQ(2u * kKeysPerProcess, root.size());
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < kKeysPerProcess; ++i)
            EXPECT_EQ("value", root.get(prefix + std::to_string(i), "").asString()) << prefix << i;
}

TEST_F(KeyStore, AStoreThatDoesNotParseIsMovedAsideNotOverwritten)
{
    const std::string path = Korvane::UserDefaults::filePath();
    const std::string broken = "{\"ClientId\": \"abc\",";
    std::ofstream(path) << broken;
    LogCapture capture;
    std::wstring key = L"Other", value = L"new", read;
    EXPECT_FALSE(su::GetRegValueForKey(su::RegType_User, key, read));
    ASSERT_TRUE(su::SetRegValueForKey(su::RegType_User, key, value));
    // One error for the failed read and the save together, so the damage is not reported twice.
    EXPECT_EQ(capture.matching("ERROR").size(), 1u);
    EXPECT_TRUE(capture.contains("a copy is kept as " + path + ".corrupt"));
    std::ifstream aside(path + ".corrupt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), broken);
    EXPECT_TRUE(su::GetRegValueForKey(su::RegType_User, key, read));
    EXPECT_EQ(read, L"new");

    // A second broken store does not replace the first one set aside.
    std::ofstream(path) << "[]";
    // "[]" is valid JSON but not an object, so it counts as damaged. A removal sets it aside just
    // as a save does, under the next free name.
    EXPECT_TRUE(su::RemoveRegValueForKey(su::RegType_User, key));
    EXPECT_TRUE(std::filesystem::exists(path + ".corrupt.1"));
    std::ifstream first(path + ".corrupt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), broken);
}

TEST_F(KeyStore, ANestedOrTrailedStoreIsOneThatDoesNotParse)
{
    const std::string path = Korvane::UserDefaults::filePath();
    // JsonCpp's default nesting limit is 1000, so 1001 brackets go one past it. The other text
    // starts with a complete object and is refused for what follows it.
    for (const std::string& broken : {std::string(1001, '['), std::string("{\"k\": \"v\"} trailing")}) {
        // Clears the copy from the previous pass, so this pass's copy takes the plain .corrupt
        // name again. On the first pass there is nothing to remove, which is no error.
        std::filesystem::remove(path + ".corrupt");
        std::ofstream(path) << broken;
        std::wstring key = L"k", value = L"new", read = L"unchanged";
        EXPECT_FALSE(su::GetRegValueForKey(su::RegType_User, key, read));
        EXPECT_EQ(read, L"unchanged");
        ASSERT_TRUE(su::SetRegValueForKey(su::RegType_User, key, value));
        std::ifstream aside(path + ".corrupt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), broken);
    }
}

// A key twice: the store reads, but the first value would be lost at the
// next save, so the store as it was is kept aside first.
TEST_F(KeyStore, AStoreWithAKeyTwiceIsKeptAsideAtTheNextSave)
{
    const std::string path = Korvane::UserDefaults::filePath();
    const std::string twice = "{\"k\": \"first\", \"k\": \"second\"}";
    std::ofstream(path) << twice;
    std::wstring key = L"k", other = L"other", value = L"v", read;
    // The read succeeds and the later value wins; the file is not touched yet.
    EXPECT_TRUE(su::GetRegValueForKey(su::RegType_User, key, read));
    EXPECT_EQ(read, L"second");
    // Capturing starts after the read, so the message below must come from the save.
    LogCapture capture;
    ASSERT_TRUE(su::SetRegValueForKey(su::RegType_User, other, value));
    EXPECT_TRUE(capture.contains("the defaults store " + path + " cannot be read whole; a copy is kept as " + path +
                                 ".corrupt"));
    std::ifstream aside(path + ".corrupt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), twice);
}

TEST_F(KeyStore, AStoreThatCannotBeReadIsMovedAsideNotReplaced)
{
    const std::string path = Korvane::UserDefaults::filePath();
    std::vector<std::string> kinds = {"fifo", "huge"};
    if (::geteuid() != 0)
        kinds.push_back("no access"); // the owner's own permissions do not hold back root
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        std::filesystem::remove(path + ".corrupt");
        // The previous pass left a good store at this path, and mkfifo fails if the name is taken.
        std::filesystem::remove(path);
        if (kind == "fifo") {
            // Opening a FIFO for reading normally blocks until a writer appears, so a careless
            // reader would hang here.
            ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
        } else {
            std::ofstream(path) << "{\"k\": \"kept\"}";
            if (kind == "huge")
                std::filesystem::resize_file(path, Korvane::kStoredFileLimit + 1);
            else
                ::chmod(path.c_str(), 0);
        }
        std::wstring key = L"k", value = L"new", read = L"unchanged";
        // Both start as the opposite of what is expected, so the checks fail if the calls below
        // never ran.
        bool got = true, set = false;
        EXPECT_TRUE(testsupport::endsWithoutAWriter(path, [&] {
            got = su::GetRegValueForKey(su::RegType_User, key, read);
            set = su::SetRegValueForKey(su::RegType_User, key, value);
        }));
        EXPECT_FALSE(got);
        EXPECT_EQ(read, L"unchanged");
        EXPECT_TRUE(set);
        struct stat aside {};
        // lstat looks at the file without opening it, which works for a FIFO and for a file
        // without permissions.
        ASSERT_EQ(0, ::lstat((path + ".corrupt").c_str(), &aside));
        EXPECT_EQ(kind == "fifo", S_ISFIFO(aside.st_mode));
        if (kind == "huge") {
            // The file set aside keeps its full size, so it was not cut at the reader's limit.
            EXPECT_EQ(Korvane::kStoredFileLimit + 1, static_cast<size_t>(aside.st_size));
        }
        EXPECT_TRUE(su::GetRegValueForKey(su::RegType_User, key, read));
        EXPECT_EQ(read, L"new");
    }
}

TEST_F(KeyStore, RefusedStoresEmptyKeysAndValuesThatAreNoStrings)
{
    std::wstring key = L"k", value = L"v", empty, read = L"unchanged";
    // A value beside the two store types used elsewhere; all three operations must refuse it, as
    // they do an empty key.
    auto refused = static_cast<su::RegType>(2);
    EXPECT_FALSE(su::SetRegValueForKey(refused, key, value));
    EXPECT_FALSE(su::GetRegValueForKey(refused, key, read));
    EXPECT_FALSE(su::RemoveRegValueForKey(refused, key));
    EXPECT_FALSE(su::SetRegValueForKey(su::RegType_User, empty, value));
    EXPECT_FALSE(su::GetRegValueForKey(su::RegType_User, empty, read));
    EXPECT_FALSE(su::RemoveRegValueForKey(su::RegType_User, empty));

    ASSERT_TRUE(su::SetRegValueForKey(su::RegType_User, key, value));
    // Written by hand, since the API stores only strings. Reading the number as a string fails and
    // leaves the output alone, yet the number must survive a save of another key.
    std::ofstream(Korvane::UserDefaults::filePath()) << "{ \"Count\": 42, \"k\": \"v\" }";
    std::wstring count = L"Count";
    EXPECT_FALSE(su::GetRegValueForKey(su::RegType_User, count, read));
    EXPECT_EQ(read, L"unchanged");
    // Writing another key keeps the stored number.
    std::wstring other = L"other";
    ASSERT_TRUE(su::SetRegValueForKey(su::RegType_User, other, value));
    std::ifstream in(Korvane::UserDefaults::filePath());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("42"), std::string::npos);
}

namespace {

std::string textOf(const std::string& path)
{
    // A file that cannot be opened reads as empty text here, so comparisons are only telling
    // against non-empty text.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The reader refuses a store past its limit, so a value that would take the
// store there is not saved: the old store stays, its keys read.
TEST_F(KeyStore, AValueTakingTheStorePastTheReadersLimitIsNotSaved)
{
    namespace ud = Korvane::UserDefaults;
    const std::string path = ud::filePath();
    ASSERT_TRUE(ud::setString(L"token", L"secret"));
    // Saving the key with an empty value first puts its name, quotes and separators into the file
    // size, so what remains up to the limit is exactly the room for the value.
    ASSERT_TRUE(ud::setString(L"big", L""));
    const size_t room = Korvane::kStoredFileLimit - std::filesystem::file_size(path);
    const std::string before = textOf(path);
    LogCapture capture;
    // Each x takes one byte in the file with no escaping, so room + 1 characters end one byte past
    // the limit and room characters, saved below, end exactly on it.
    EXPECT_FALSE(ud::setString(L"big", std::wstring(room + 1, L'x')));
    EXPECT_EQ(before, textOf(path));
    EXPECT_TRUE(capture.contains("cannot write the defaults store " + path));
    EXPECT_EQ(L"secret", ud::getString(L"token"));
    // The refused save also leaves the key's earlier empty value in place.
    EXPECT_EQ(L"", ud::getString(L"big"));

    ASSERT_TRUE(ud::setString(L"big", std::wstring(room, L'x')));
    EXPECT_EQ(Korvane::kStoredFileLimit, std::filesystem::file_size(path));
    EXPECT_EQ(room, ud::getString(L"big").value_or(L"").size());
    EXPECT_EQ(L"secret", ud::getString(L"token"));
}

// A full disk: a save answers false and the old store stays whole.
TEST(KeyStoreOnAFullDisk, ASaveAnswersFalseAndLeavesTheOldStoreWhole)
{
    namespace ud = Korvane::UserDefaults;
    testsupport::SmallFileSystem disk;
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here: " << disk.why();
    // Moves the store onto the small file system, so filling that disk affects nothing else.
    testsupport::ScopedEnv data("XDG_DATA_HOME", disk.path());
    const std::string path = ud::filePath();
    ASSERT_TRUE(ud::setString(L"token", L"secret"));
    const std::string before = textOf(path);
    // Filled only after the first save, so there is an old store to protect.
    disk.fill();
    LogCapture capture;
    EXPECT_FALSE(ud::setString(L"other", std::wstring(16 * 1024, L'x')));
    // Even a removal needs free space, because the smaller store is written out as a new file
    // before it replaces the old one.
    EXPECT_FALSE(ud::remove(L"token"));
    disk.empty();
    EXPECT_EQ(before, textOf(path));
    EXPECT_EQ(L"secret", ud::getString(L"token"));
    EXPECT_FALSE(ud::getString(L"other"));
    // A failed save must also clean up its temporary file, or each attempt would leave one behind.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp.")) << entry.path();
}

TEST(UnnamedEvent, CountsSignalsAndTimesOut)
{
    // Speeds up the time seam so that waits which must run out do not hold up the tests.
    Korvane::TimeSeam::ScopedSpeed fast(1000);
    Owned<su::UnnamedEvent> event(su::UnnamedEvent::CreateSystemEvent());
    // Wait answers true when the time ran out and false when a signal came, which is easy to read
    // the wrong way round.
    EXPECT_TRUE(event->Wait(50)); // not signalled: the time ran out
    event->Set();
    // Signals are counted, not merged: two Sets satisfy two waits, the second with no time at all,
    // and the third wait times out.
    event->Set();
    EXPECT_FALSE(event->Wait(50));
    EXPECT_FALSE(event->Wait(0));
    EXPECT_TRUE(event->Wait(50));
}

TEST(Process, ArgumentsArePassedAsAListAndTheExitCodeIsKept)
{
    auto failing = finishedProcess("/bin/sh", {"-c", "exit 3"});
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->GetExitCode(), 3);
    // One argument with blanks stays one argument.
    auto same = finishedProcess("/usr/bin/test", {"a b; exit 9", "=", "a b; exit 9"});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->GetExitCode(), 0);
    // A program that cannot be started gives null rather than a process with an error code.
    EXPECT_EQ(su::Process::StartNewProcess("/no/such/program", {}), nullptr);
}

TEST(Process, AReleasedChildIsReapedWhenItEnds)
{
    TempHome home;
    // The shell writes its own id and then turns into sleep through exec, which keeps the id, so
    // the number in the file stays that of the child.
    const std::string pidFile = home.path() + "/pid";
    // The child tells its id, then ends a little after it was let go.
    su::Process* process =
        su::Process::StartNewProcess("/bin/sh", {"-c", "echo $$ > '" + pidFile + "'; exec sleep 0.2"});
    ASSERT_NE(process, nullptr);
    std::string pid;
    ASSERT_TRUE(waitUntil([&] {
        // The file may not exist or may still be empty on early tries; pid then stays empty and
        // the wait tries again.
        std::ifstream(pidFile) >> pid;
        return !pid.empty();
    }));
    EXPECT_TRUE(process->IsRunning());
    // Let go by hand, not through Owned, because the release while the child still runs is what is
    // being tested.
    process->Release();
    // An ended child that nobody has waited for keeps its entry in /proc, so the entry vanishing
    // proves that it was reaped and not merely finished.
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists("/proc/" + pid); }));
}

TEST(Process, WhatThisPlatformLacksIsNullWithAWarning)
{
    LogCapture capture;
    EXPECT_EQ(su::Process::OpenProcess(1), nullptr);
    // An empty thread is enough: destroying a joinable one that the call did not take over would
    // end the program.
    std::thread thread;
    EXPECT_EQ(su::SystemObject::CreateFromStdThread(std::move(thread)), nullptr);
    EXPECT_TRUE(capture.contains("WARN ") && capture.contains("Process::OpenProcess NOT IMPLEMENTED FOR MAC"));
    // The warning names CreateFromNativeHandle although CreateFromStdThread was called.
    EXPECT_TRUE(capture.contains("SystemObject::CreateFromNativeHandle NOT IMPLEMENTED FOR MAC"));
}

TEST(Waits, TheResultTellsTheKindThatEndedTheWait)
{
    Korvane::TimeSeam::ScopedSpeed fast(1000);
    Owned<su::UnnamedEvent> first(su::UnnamedEvent::CreateSystemEvent());
    Owned<su::UnnamedEvent> second(su::UnnamedEvent::CreateSystemEvent());
    second->Set();
    // 2 means an event ended the wait and 1 means a process did, wherever it stands in the
    // arguments: the finished process gives 1 both as first and as second.
    EXPECT_EQ(su::WaitForFirstOrSecond(first.get(), second.get(), 5000), 2);

    auto done = finishedProcess("/bin/true");
    ASSERT_TRUE(done);
    EXPECT_EQ(su::WaitForFirstOrSecond(done.get(), first.get(), 5000), 1);
    EXPECT_EQ(su::WaitForFirstOrSecond(first.get(), done.get(), 5000), 1);

    // The only signal of the second event was used up by the first wait above, so this one runs
    // out and gives 0. A null object gives -1.
    EXPECT_EQ(su::WaitForFirstOrSecond(first.get(), second.get(), 1500), 0);
    EXPECT_EQ(su::WaitForFirstOrSecond(nullptr, second.get(), 0), -1);
}

TEST(Waits, WaitForAllMakesOnePassAtLeast)
{
    Korvane::TimeSeam::ScopedSpeed fast(1000);
    Owned<su::UnnamedEvent> event(su::UnnamedEvent::CreateSystemEvent());
    auto done = finishedProcess("/bin/true");
    su::SystemObject* objects[] = {done.get(), event.get()};
    // With no time allowed the objects are still looked at once: the process is done but the event
    // is not set, so the answer is 0.
    EXPECT_EQ(su::WaitForAll(objects, 2, 0), 0);
    event->Set();
    EXPECT_EQ(su::WaitForAll(objects, 2, 0), 1);
    // An object that finished in an earlier pass stays finished.
    event->Set();
    // The wait before used up the earlier signal, which is why the event is set again.
    EXPECT_EQ(su::WaitForAll(objects, 2, 2500), 1);
    EXPECT_EQ(su::WaitForAll(nullptr, 2, 0), -1);
}

TEST(DiskImage, AFailedToolIsAFailure)
{
    struct Case {
        const char* tool;
        int mounted;
        const char* line; // the error line of the whole install
    };
    // A tool that is absent and one that exits with an error both give -1. With /bin/true the
    // mount counts as done, so the install goes further and fails at a later step with a different
    // line.
    const Case cases[] = {
        {"/usr/bin/hdiutil", -1, "dmg attach error at path: /tmp/Update.dmg"}, // absent here
        {"/bin/false", -1, "dmg attach error at path: /tmp/Update.dmg"},
        {"/bin/true", 0, "can't terminate himself"},
    };
    for (const auto& c : cases) {
        su::setDiskImageTool(c.tool);
        LogCapture capture;
        EXPECT_EQ(su::mountDMG("/tmp/Update.dmg"), c.mounted) << c.tool;
        // Drops the lines of the mount call, so the checks below see only what the install logged.
        capture.clear();
        EXPECT_EQ(su::startInstallAndExitWithDMG("/tmp/Update.dmg"), -1) << c.tool;
        EXPECT_TRUE(capture.contains(c.line)) << c.tool;
        EXPECT_EQ(capture.contains("can't terminate himself"), c.mounted == 0) << c.tool;
        capture.clear();
        EXPECT_EQ(su::startSilentInstallAndExitWithDMG("/tmp/Update.dmg"), -1) << c.tool;
        // The silent install fails as well, but logs its own launcher line only when the mount
        // worked.
        EXPECT_EQ(capture.contains("launch installer in silent mode error"), c.mounted == 0) << c.tool;
    }
    // The tool is a process-wide setting, so the usual one is put back for whatever runs next.
    su::setDiskImageTool("/usr/bin/hdiutil");
}
