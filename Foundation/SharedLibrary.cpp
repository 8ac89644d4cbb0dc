#include "Foundation/SharedLibrary.h"

#include "Foundation/LogWriter.h"

#include <dlfcn.h>

#include <mutex>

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

SharedLibrary* LoadSharedLibraryRaw(const char* name, int flags)
{
    if (!name || name[0] != '/') {
        std::string message = std::string("refusing a library name that is not an absolute path: ") + (name ? name : "");
        LogWriter_warn(message.c_str(), __PRETTY_FUNCTION__, "<>");
        return nullptr;
    }
    void* handle;
    {
        std::lock_guard<std::recursive_mutex> guard(loaderLock());
        handle = dlopen(name, flags);
    }
    if (!handle)
        return nullptr;
    return new SharedLibrary{handle};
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
