#include "Foundation/SharedLibrary.h"

#include "Foundation/LogWriter.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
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

thread_local std::string lastLoadError;

// The ELF class and machine of a file (bytes 4 and 18-19 of its header), when
// it is an ELF file.
std::optional<std::pair<int, int>> elfKind(const char* path)
{
    unsigned char header[20];
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    const int machine = header[EI_DATA] == ELFDATA2MSB ? header[18] << 8 | header[19] : header[19] << 8 | header[18];
    return std::make_pair(static_cast<int>(header[EI_CLASS]), machine);
}

// The loader answers a library built for another machine as if it were
// missing ("No such file or directory"); say what it is instead.
std::string machineMismatch(const char* path)
{
    const auto theirs = elfKind(path);
    static const auto ours = elfKind("/proc/self/exe");
    if (!theirs || !ours || *theirs == *ours)
        return "";
    return ": wrong architecture: ELF machine " + std::to_string(theirs->second) + ", class " +
           std::to_string(theirs->first) + " (this process: machine " + std::to_string(ours->second) + ", class " +
           std::to_string(ours->first) + ")";
}

SharedLibrary* open(const char* name, int flags)
{
    void* handle;
    {
        std::lock_guard<std::recursive_mutex> guard(loaderLock());
        handle = dlopen(name, flags);
        if (!handle) {
            // The loader's text is kept per thread until its next call there.
            const char* why = dlerror();
            lastLoadError = why ? why : "the loader gave no reason";
            lastLoadError += machineMismatch(name);
        }
    }
    if (!handle)
        return nullptr;
    return new SharedLibrary{handle};
}

void refuse(const std::string& why, const char* name, const char* function)
{
    const std::string message = why + (name ? name : "");
    lastLoadError = message;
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

std::string SharedLibraryLoadError()
{
    return lastLoadError;
}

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
