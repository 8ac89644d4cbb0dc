#include "Foundation/FileReplace.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Our process id is in the names of our own writes under way: clearing stale
// temporary files beside them must leave them alone.
TEST(FileReplaceThreads, ClearingStaleTemporariesLeavesOurWritesUnderWay)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/store";
    const std::string content(64 * 1024, 'x');
    std::atomic<bool> done{false};
    std::thread clearer([&] {
        while (!done)
            Korvane::removeStaleTemporaries(path);
    });
    int failed = 0;
    for (int i = 0; i < 200; ++i)
        failed += !Korvane::replaceFileContent(path, content);
    done = true;
    clearer.join();
    EXPECT_EQ(0, failed) << "writes whose temporary file was taken for stale";
}
