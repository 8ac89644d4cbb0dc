// Thread names. The OS keeps at most 15 characters of a thread's name, so the
// OS name is the first 15; the full name is kept for log lines.
#pragma once

#include <cstddef>
#include <string>

namespace Korvane::Platform {

constexpr size_t kOsThreadNameMax = 15;

// Names the calling thread. An empty name leaves the OS name as it is.
void setCurrentThreadName(const std::string& name);
// The full name given to the calling thread; empty when it was never named.
std::string currentThreadName();
// The name the OS holds for the calling thread.
std::string osThreadName();

} // namespace Korvane::Platform
