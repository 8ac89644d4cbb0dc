// The threads of this process, as /proc/self/task lists them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <thread>

namespace testsupport {

inline size_t threadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A sanitizer runtime may start a helper thread of its own with the first
// thread of the process: start one before taking the baseline.
inline size_t baselineThreadCount()
{
    std::thread([] {}).join();
    return threadCount();
}

} // namespace testsupport
