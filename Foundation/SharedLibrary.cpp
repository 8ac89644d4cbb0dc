#include "Foundation/SharedLibrary.h"

#include "Foundation/LogWriter.h"

#include <dlfcn.h>

namespace {
const std::string kWindowsSuffix = ".dll";
const std::string kLibrarySuffix = ".so";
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
    void* handle = dlopen(name, flags);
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
    int result = dlclose(library->handle);
    delete library;
    return result;
}
