// The threads of this process, as /proc/self/task lists them.
#pragma once

#include "support/Wait.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

namespace testsupport {

inline size_t threadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A joined thread may stay listed for a moment while the kernel ends it:
// whether the count comes back to `n`.
inline bool threadCountSettlesAt(size_t n)
{
    return waitUntil([&] { return threadCount() == n; });
}

// A sanitizer runtime may start a helper thread of its own with the first
// thread of the process: start one before taking the baseline, and wait until
// that thread is no longer listed.
inline size_t baselineThreadCount()
{
    pid_t helper = 0;
    std::thread([&] { helper = gettid(); }).join();
    const std::string task = "/proc/self/task/" + std::to_string(helper);
    waitUntil([&] { return !std::filesystem::exists(task); });
    return threadCount();
}

} // namespace testsupport
