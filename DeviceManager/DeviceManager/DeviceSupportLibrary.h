// Device-support libraries: shared libraries loaded at run time that make a
// device's host command, events handler and listener by class name, and the
// registry of the ones loaded.
//
// A device-support library exports, by plain name: CanUnload, SetLogger,
// GetHostCommand, GetDeviceEvents, GetDeviceListener (the types below) and
// optionally KVN_GetDllVersion. A firmware-update library exports CanUnload,
// SetLogger and GetDfuHandler; only hosts load those.
//
// Locks: the registry mutex, then a library's mutex, then a symbol's mutex.
// A call into an export holds that symbol's mutex, so calls into one export
// run one after the other and an unload waits for a running call.
#pragma once

#include "Foundation/LogWriter.h"
#include "Foundation/SharedLibrary.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class IDevice;
class IDeviceManager;
class IDeviceManagerInternal;
class IHostCommandDisposable;
class IDeviceEventsDisposable;
class IDeviceListenerDisposable;
class IFWUpdate;
struct AdditionalFWParams;

// The exports' types.
extern "C" {
typedef bool (*CanUnloadFunction)();
typedef int (*SetLoggerFunction)(LogWriterCallback logger);
typedef IHostCommandDisposable* (*GetHostCommandFunction)(IDevice* device, const wchar_t* className);
typedef IDeviceEventsDisposable* (*GetDeviceEventsFunction)(IDevice* device, const wchar_t* className);
typedef IDeviceListenerDisposable* (*GetDeviceListenerFunction)(IDevice* device, const wchar_t* className);
typedef IFWUpdate* (*GetDfuHandlerFunction)(IDeviceManager* manager, IDeviceManagerInternal* internal,
                                           const wchar_t* first, const wchar_t* second, AdditionalFWParams* params);
}

// One loaded library. Not copyable.
class SOL {
public:
    // One resolved export; its address is cleared when the library unloads.
    class Symbol {
    public:
        explicit Symbol(void* address) : address_(address) {}

        // Calls the export as R(Args...) under the symbol's mutex; the zero
        // value of R once the library has unloaded.
        template <class R, class... Args>
        R call(Args... args)
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!address_)
                return R{};
            return reinterpret_cast<R (*)(Args...)>(address_)(args...);
        }
        void clear();

    private:
        void* address_;
        std::mutex lock_;
    };

    // Loads `file` (".dll" becomes ".so"; an absolute path as it stands, a
    // bare file name through the platform loader's search, never from the
    // working directory; nothing else is opened) and
    // resolves the required names plus "CanUnload" and "SetLogger". Throws
    // std::runtime_error "Failed to load shared library: <file>" or
    // "<name> symbol missing from shared library: <file>".
    SOL(const char* file, std::vector<std::string> requiredNames);
    virtual ~SOL();
    SOL(const SOL&) = delete;
    SOL& operator=(const SOL&) = delete;

    // Empty for a name that is not resolved (or after unloading).
    std::weak_ptr<Symbol> get(const char* name) const;
    // -1 and nothing changed unless CanUnload answers true; otherwise every
    // symbol is cleared, the library freed and 0 returned.
    int unload();
    const std::string& file() const { return file_; }

protected:
    // The export's result, or `fallback` when it is gone.
    template <class R, class... Args>
    R callExport(const char* name, R fallback, Args... args) const
    {
        std::shared_ptr<Symbol> symbol = get(name).lock();
        if (!symbol)
            return fallback;
        return symbol->call<R>(args...);
    }

private:
    std::string file_;
    SharedLibrary* library_ = nullptr;
    std::unordered_map<std::string, std::shared_ptr<Symbol>> symbols_;
    mutable std::mutex lock_;
};

class SOL_Device : public SOL {
public:
    explicit SOL_Device(const char* file);

    // -1 when the export is gone.
    int SetLogger(LogWriterCallback logger);
    // The library's new handler (owned by the caller), or null.
    IHostCommandDisposable* GetHostCommand(IDevice* device, const wchar_t* className);
    IDeviceEventsDisposable* GetDeviceEvents(IDevice* device, const wchar_t* className);
    IDeviceListenerDisposable* GetDeviceListener(IDevice* device, const wchar_t* className);
};

// A firmware-update library, for hosts; the runtime loads none itself.
class SOL_DFU : public SOL {
public:
    explicit SOL_DFU(const char* file);

    int SetLogger(LogWriterCallback logger);
    IFWUpdate* GetDfuHandler(IDeviceManager* manager, IDeviceManagerInternal* internal, const wchar_t* first,
                             const wchar_t* second, AdditionalFWParams* params);
};

// The loaded libraries, keyed by the file name exactly as given to Load.
template <class Library>
class SOS {
public:
    // The registered library, or a new one registered on success; a failed
    // load throws and leaves the registry unchanged.
    std::shared_ptr<Library> Load(const char* file)
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = libraries_.find(file);
        if (found != libraries_.end())
            return found->second;
        auto library = std::make_shared<Library>(file);
        libraries_.emplace(file, library);
        return library;
    }

    // 0 for an unknown file; otherwise the library's unload result, the entry
    // removed when it is 0.
    int Unload(const char* file)
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = libraries_.find(file);
        if (found == libraries_.end())
            return 0;
        int result = found->second->unload();
        if (result == 0)
            libraries_.erase(found);
        return result;
    }

    // Unloads every library that agrees; the number that refused.
    int UnloadAll()
    {
        std::vector<std::pair<std::string, std::shared_ptr<Library>>> copy;
        {
            std::lock_guard<std::mutex> guard(lock_);
            copy.assign(libraries_.begin(), libraries_.end());
        }
        int refused = 0;
        for (auto& [file, library] : copy) {
            if (library->unload() != 0) {
                ++refused;
                continue;
            }
            std::lock_guard<std::mutex> guard(lock_);
            auto found = libraries_.find(file);
            if (found != libraries_.end() && found->second == library)
                libraries_.erase(found);
        }
        return refused;
    }

    bool isLoaded(const std::string& file) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return libraries_.count(file) != 0;
    }

private:
    std::unordered_map<std::string, std::shared_ptr<Library>> libraries_;
    mutable std::mutex lock_;
};
