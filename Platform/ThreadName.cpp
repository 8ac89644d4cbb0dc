/*
 * Keeps each thread's full name in thread-local storage and gives the OS a copy cut to
 * kOsThreadNameMax bytes, so a thread can name and look up only itself.
 */
#include "Platform/ThreadName.h"

#include <pthread.h>

namespace Korvane::Platform {

namespace {
thread_local std::string tFullName;
}

void setCurrentThreadName(const std::string& name)
{
    if (name.empty())
        return;
    tFullName = name;
    pthread_setname_np(pthread_self(), name.substr(0, kOsThreadNameMax).c_str());
}

std::string currentThreadName()
{
    return tFullName;
}

std::string osThreadName()
{
    char buffer[kOsThreadNameMax + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0)
        return std::string();
    return buffer;
}

} // namespace Korvane::Platform
