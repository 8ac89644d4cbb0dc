#include "Foundation/SharedLibrary.h"

#include "Foundation/LogWriter.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

namespace {
const std::string kWindowsSuffix = ".dll";
const std::string kLibrarySuffix = ".so";

// The loader serialises opening and closing with a recursive lock of its
// own (held while a library's load-time code runs); holding one of ours
// the same way changes nothing for the loader and lets the thread checker
// see that two threads never open and close at once.
std::recursive_mutex& loaderLock()
{
    static std::recursive_mutex lock;
    return lock;
}
} // namespace

std::string MangleSharedLibraryFileName(const char* name)
{
    std::string mangled = name ? name : "";
    if (mangled.size() < kWindowsSuffix.size())
        return mangled;
    auto at = mangled.find(kWindowsSuffix);
    if (at == std::string::npos)
        return mangled;
    mangled.erase(at);
    return mangled + kLibrarySuffix;
}

SharedLibrary* LoadSharedLibrary(const char* name, int flags)
{
    std::string mangled = MangleSharedLibraryFileName(name);
    return LoadSharedLibraryRaw(mangled.c_str(), flags);
}

namespace {

SharedLibrary* open(const char* name, int flags)
{
    void* handle;
    {
        std::lock_guard<std::recursive_mutex> guard(loaderLock());
        handle = dlopen(name, flags);
    }
    if (!handle)
        return nullptr;
    return new SharedLibrary{handle};
}

void refuse(const std::string& why, const char* name, const char* function)
{
    const std::string message = why + (name ? name : "");
    LogWriter_warn(message.c_str(), function, "<>");
}

// An empty or relative entry names the working directory, or a folder below it.
bool searchPathReachesWorkingDirectory()
{
    const char* path = std::getenv("LD_LIBRARY_PATH");
    if (!path)
        return false;
    std::stringstream entries(path);
    std::string entry;
    while (std::getline(entries, entry, ':'))
        if (entry.empty() || entry.front() != '/')
            return true;
    // A trailing ':' leaves an empty last entry that getline does not give.
    return *path && path[std::strlen(path) - 1] == ':';
}

} // namespace

SharedLibrary* LoadSharedLibraryRaw(const char* name, int flags)
{
    if (!name || name[0] != '/') {
        refuse("refusing a library name that is not an absolute path: ", name, __PRETTY_FUNCTION__);
        return nullptr;
    }
    return open(name, flags);
}

SharedLibrary* LoadSharedLibraryFromSearchPath(const char* name, int flags)
{
    const std::string mangled = MangleSharedLibraryFileName(name);
    if (mangled.empty() || mangled.find('/') != std::string::npos) {
        refuse("refusing a library name that is not a bare file name: ", name, __PRETTY_FUNCTION__);
        return nullptr;
    }
    if (searchPathReachesWorkingDirectory()) {
        refuse("refusing a library search that would reach the working directory: ", name, __PRETTY_FUNCTION__);
        return nullptr;
    }
    return open(mangled.c_str(), flags);
}

void* GetFunction(SharedLibrary* library, const char* symbol)
{
    if (!library || !library->handle || !symbol)
        return nullptr;
    return dlsym(library->handle, symbol);
}

int FreeSharedLibrary(SharedLibrary* library)
{
    int result;
    {
        std::lock_guard<std::recursive_mutex> guard(loaderLock());
        result = dlclose(library->handle);
    }
    delete library;
    return result;
}
