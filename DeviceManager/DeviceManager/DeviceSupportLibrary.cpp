/*
 * Opens a shared library, resolves every export it must have at construction, and later calls
 * those exports through symbols that can be switched off. A call finds its symbol under the
 * library's lock and then runs the export under the symbol's own lock. Clearing a symbol therefore
 * waits for a running call, and a later call gets a zero or fallback result instead of jumping
 * into freed code.
 */
#include "DeviceManager/DeviceManager/DeviceSupportLibrary.h"

#include <stdexcept>

namespace {
// Loader flag: bind every symbol when the library is opened.
constexpr int kBindNow = 2;
const char* const kCanUnload = "CanUnload";
const char* const kSetLogger = "SetLogger";
} // namespace

// Blocks while a call through this symbol is running, because call() holds the same mutex until
// the export returns.
void SOL::Symbol::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    address_ = nullptr;
}

SOL::SOL(const char* file, std::vector<std::string> requiredNames) : file_(file ? file : "")
{
    // A bare name is one the platform loader finds on its own search path.
    library_ = file_.find('/') == std::string::npos ? LoadSharedLibraryFromSearchPath(file_.c_str(), kBindNow)
                                                     : LoadSharedLibrary(file_.c_str(), kBindNow);
    if (!library_)
        throw std::runtime_error("Failed to load shared library: " + file_);
    requiredNames.push_back(kCanUnload);
    requiredNames.push_back(kSetLogger);
    // All names or none: a missing one frees the library before the throw, since the destructor
    // does not run for an object whose constructor throws.
    for (const std::string& name : requiredNames) {
        void* address = GetFunction(library_, name.c_str());
        if (!address) {
            symbols_.clear();
            FreeSharedLibrary(library_);
            library_ = nullptr;
            throw std::runtime_error(name + " symbol missing from shared library: " + file_);
        }
        symbols_[name] = std::make_shared<Symbol>(address);
    }
}

// Does not ask CanUnload, unlike unload(). After a successful unload() the table is empty and
// library_ is null, so nothing is freed twice.
SOL::~SOL()
{
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [name, symbol] : symbols_)
        symbol->clear();
    symbols_.clear();
    if (library_)
        FreeSharedLibrary(library_);
    library_ = nullptr;
}

std::weak_ptr<SOL::Symbol> SOL::get(const char* name) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = symbols_.find(name ? name : "");
    if (found == symbols_.end())
        return {};
    return found->second;
}

int SOL::unload()
{
    std::lock_guard<std::mutex> guard(lock_);
    // call() releases the symbol's mutex before it returns, so clear() can take that non-recursive
    // mutex below. A library already unloaded has no symbols left and answers -1.
    auto canUnload = symbols_.find(kCanUnload);
    if (canUnload == symbols_.end() || !canUnload->second->call<bool>())
        return -1;
    // Clearing must come before freeing: a caller may still hold a symbol it got from get().
    for (auto& [name, symbol] : symbols_)
        symbol->clear();
    if (library_)
        FreeSharedLibrary(library_);
    library_ = nullptr;
    symbols_.clear();
    return 0;
}

SOL_Device::SOL_Device(const char* file) : SOL(file, {"GetHostCommand", "GetDeviceEvents", "GetDeviceListener"}) {}

int SOL_Device::SetLogger(LogWriterCallback logger)
{
    return callExport<int>(kSetLogger, -1, logger);
}

IHostCommandDisposable* SOL_Device::GetHostCommand(IDevice* device, const wchar_t* className)
{
    return callExport<IHostCommandDisposable*>("GetHostCommand", nullptr, device, className);
}

IDeviceEventsDisposable* SOL_Device::GetDeviceEvents(IDevice* device, const wchar_t* className)
{
    return callExport<IDeviceEventsDisposable*>("GetDeviceEvents", nullptr, device, className);
}

IDeviceListenerDisposable* SOL_Device::GetDeviceListener(IDevice* device, const wchar_t* className)
{
    return callExport<IDeviceListenerDisposable*>("GetDeviceListener", nullptr, device, className);
}

SOL_DFU::SOL_DFU(const char* file) : SOL(file, {"GetDfuHandler"}) {}

int SOL_DFU::SetLogger(LogWriterCallback logger)
{
    return callExport<int>(kSetLogger, -1, logger);
}

IFWUpdate* SOL_DFU::GetDfuHandler(IDeviceManager* manager, IDeviceManagerInternal* internal, const wchar_t* first,
                                  const wchar_t* second, AdditionalFWParams* params)
{
    return callExport<IFWUpdate*>("GetDfuHandler", nullptr, manager, internal, first, second, params);
}
