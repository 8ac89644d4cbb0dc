#include "Foundation/FileReplace.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(FileReplace, TemporaryFilesOfWritersThatNoLongerRunAreRemovedBeforeAWrite)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/store";
    // A process that has ended: its id names no process (until reused).
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(child, ::waitpid(child, nullptr, 0));
    const std::string dead = std::to_string(child);
    const std::string running = std::to_string(::getppid());
    const std::string own = std::to_string(::getpid());

    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"store.tmp." + dead + ".0", true},
        {"store.tmp." + dead + ".17", true},
        {"store.tmp." + running + ".0", false}, // its writer may still be at work
        {"store.tmp." + own + ".3", true},      // an earlier process with our id: no write of ours has it
        {"other.tmp." + dead + ".0", false},    // another file's
        {"store.tmp." + dead, false},
        {"store.tmp." + dead + ".x", false},
        {"store.tmp.0.0", false},
    };
    for (const Case& c : cases)
        std::ofstream(dir.path() + "/" + c.name) << "secret";
    ASSERT_TRUE(Korvane::replaceFileContent(path, "new"));
    for (const Case& c : cases)
        EXPECT_EQ(c.removed, !fs::exists(dir.path() + "/" + c.name)) << c.name;
    std::ifstream in(path);
    EXPECT_EQ("new", std::string(std::istreambuf_iterator<char>(in), {}));
}
