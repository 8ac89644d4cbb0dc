#include "Foundation/FileReplace.h"
#include "support/FileLocks.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Another process that holds the lock of each file it is given, as a writer
// does with its temporary file, until the pipe to it closes.
class LockHolder {
public:
    explicit LockHolder(const std::vector<std::string>& files)
    {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            for (const std::string& file : files) {
                const int fd = ::open(file.c_str(), O_RDONLY);
                if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                    ::_exit(1);
            }
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(1);
            while (::read(hold[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char byte = 0;
        holding_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    bool holding() const { return holding_; }
    void release()
    {
        if (hold_ >= 0)
            ::close(hold_);
        hold_ = -1;
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool holding_ = false;
};

} // namespace

// A temporary file is known live by the lock its writer holds on it, not by
// the pid in its name: pids repeat across pid namespaces and are reused.
TEST(FileReplace, OnlyTemporaryFilesNoWriterHoldsAreRemovedBeforeAWrite)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/store";
    const std::string running = std::to_string(::getppid());
    const std::string own = std::to_string(::getpid());

    struct Case {
        std::string name;
        bool held; // by a writer in another process
        bool removed;
    };
    const Case cases[] = {
        {"store.tmp.1.0", false, true},       // pid 1 of some namespace, long ended
        {"store.tmp." + running + ".0", false, true}, // its pid runs, but no writer holds it
        {"store.tmp." + own + ".3", false, true},     // an earlier process with our pid
        {"store.tmp.1.7", true, false},               // a writer at work in a container
        {"store.tmp." + own + ".9", true, false},     // one whose pid is ours in its namespace
        {"other.tmp.1.0", false, false},              // another file's
        {"store.tmp.1", false, false},
        {"store.tmp.1.x", false, false},
        {"store.tmp.0.0", false, false},
    };
    std::vector<std::string> held;
    for (const Case& c : cases) {
        std::ofstream(dir.path() + "/" + c.name) << "secret";
        if (c.held)
            held.push_back(dir.path() + "/" + c.name);
    }
    LockHolder holder(held);
    ASSERT_TRUE(holder.holding());
    ASSERT_TRUE(Korvane::replaceFileContent(path, "new"));
    for (const Case& c : cases)
        EXPECT_EQ(c.removed, !fs::exists(dir.path() + "/" + c.name)) << c.name;
    std::ifstream in(path);
    EXPECT_EQ("new", std::string(std::istreambuf_iterator<char>(in), {}));

    // Once their writer ended, a start-up's sweep removes them too.
    holder.release();
    Korvane::removeStaleTemporaries(path);
    for (const Case& c : cases)
        EXPECT_TRUE(!c.held || !fs::exists(dir.path() + "/" + c.name)) << c.name;
}

// The write lock is an advisory lock other processes respect: a writer
// elsewhere that holds it keeps this one waiting.
TEST(FileReplace, TheWriteLockKeepsAWriterInAnotherProcessWaiting)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/store";
    {
        const Korvane::FileWriteLock made(path);
        ASSERT_TRUE(made.held());
    }
    LockHolder other({path + ".lock"});
    ASSERT_TRUE(other.holding());
    const int fd = ::open((path + ".lock").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(0, ::flock(fd, LOCK_EX | LOCK_NB)) << "the other process holds it";
    other.release();
    EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));
    ::close(fd);
    const Korvane::FileWriteLock lock(path);
    EXPECT_TRUE(lock.held());
}

// A writer makes its temporary before it locks it: a sweep that did not wait
// for the file's write lock could take a temporary under way for stale. Each
// sweep waits for the lock of the file whose temporaries it removes.
TEST(FileReplace, TheSweepOfTemporariesWaitsForEachFilesWriteLock)
{
    struct Case {
        const char* sweep;
        std::function<void(const std::string& folder, const std::string& path)> run;
    };
    const Case cases[] = {
        {"of the folder",
         [](const std::string& folder, const std::string&) {
             Korvane::removeStaleTemporaries(folder, [](const std::string& name) { return name == "store"; });
         }},
        {"of the file", [](const std::string&, const std::string& path) { Korvane::removeStaleTemporaries(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sweep);
        testsupport::TempDir dir;
        const std::string path = dir.path() + "/store";
        const std::string temporary = path + ".tmp.1.0";
        std::ofstream(temporary) << "secret";
        // The writer: the flock of the file's write lock, held here.
        const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(0, ::flock(lock, LOCK_EX));
        struct stat info {};
        ASSERT_EQ(0, ::fstat(lock, &info));
        const pid_t sweeper = ::fork();
        if (sweeper == 0) {
            ::close(lock); // the lock stays with the writer's open file alone
            c.run(dir.path(), path);
            ::_exit(0);
        }
        ASSERT_GT(sweeper, 0);
        int status = 0;
        bool ended = false;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            ended = ended || ::waitpid(sweeper, &status, WNOHANG) == sweeper;
            return ended || testsupport::someoneWaitsForLockOn(info.st_ino);
        }));
        EXPECT_FALSE(ended) << "the sweep did not wait for the write lock";
        EXPECT_TRUE(fs::exists(temporary));
        ::close(lock);
        if (!ended) {
            ASSERT_EQ(sweeper, ::waitpid(sweeper, &status, 0));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(fs::exists(temporary)) << "removed once the lock was given back";
    }
}
