// Handler choice for each device the manager builds, the built-in handler
// factories and the device-support libraries named by the installed-devices
// file.
#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"
#include "DeviceManager/DeviceManager/BaseDeviceListener.h"
#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceManager.h"
#include "DeviceManager/DeviceManager/InstalledDevices.h"
#include "Foundation/Converter.h"
#include "Foundation/FileInfo.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"
#include "Foundation/SharedLibrary.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <stdexcept>

namespace {

// The library of second-generation products that have no entry.
const char* const kGeneration2Library = "BaseHostCommand2Dynamic.dll";
constexpr uint16_t kVendorPage2 = 0xFFA2;
constexpr uint16_t kGeneration2Usage = 0x8F;
constexpr uint16_t kDisplayUsage = 0xCE;

// True means only that something has this path; a directory passes too. An empty path is refused
// before stat.
bool exists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Leading decimal digits; anything else reads as 0.
int32_t delayOf(const std::wstring& text)
{
    int64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            break;
        // The value is capped after each digit, so the next step stays far inside 64 bits and long
        // input ends at INT32_MAX. "250ms" goes 2, 25, 250 and stops at the m; "-5" stops at once
        // and gives 0.
        value = std::min<int64_t>(value * 10 + (c - L'0'), INT32_MAX);
    }
    return static_cast<int32_t>(value);
}

// Puts library-made and built-in handlers under the same ownership: the last shared_ptr lets go
// through IDisposableDeleter, not through plain delete.
template <class Handler>
std::shared_ptr<Handler> shared(Handler* handler)
{
    return std::shared_ptr<Handler>(handler, IDisposableDeleter());
}

} // namespace

// Gives the path of an existing file, or an empty string that callers read as not found. An
// absolute name is taken as it stands; any other is tried in the resources directory and then in
// the plugin directory, so the first wins if both have it.
std::string get_dll_name(const std::wstring& assembly)
{
    const std::string name = MangleSharedLibraryFileName(Converter::ConvertToString(assembly).c_str());
    if (name.empty())
        return {};
    // Only trusted folders: a file planted in the working directory must not run.
    if (name.front() == '/')
        return exists(name) ? name : std::string();
    std::wstring resources;
    Korvane::PathUtils::getOskellDllDirectory(resources);
    // Without this check an empty directory would turn the candidate into "/" plus the name, a
    // path in the file system's root.
    if (!resources.empty()) {
        const std::string candidate = Converter::PathToString(resources) + "/" + name;
        if (exists(candidate))
            return candidate;
    }
    const std::string plugins = Converter::PathToString(Korvane::PathUtils::getDevicePluginDirectory()) + "/" + name;
    return exists(plugins) ? plugins : std::string();
}

std::shared_ptr<SOL_Device> DeviceManager::loadLibrary(const std::string& file)
{
    std::shared_ptr<SOL_Device> library = libraries_.Load(file.c_str());
    // Set before the library is asked for handlers, so that it has a logger while it builds them.
    library->SetLogger(&LogWriter_Proxy);
    return library;
}

// Gives the device its host command, events and listener, and returns 0 when all three are set or
// -1 when the entry is refused or its library is not found. Without an entry the choice depends on
// the device's usages; with one, the entry names the handlers. Each handler is created with the
// device's raw address, so the device has to outlive them.
int DeviceManager::setDeviceBehavior(Device& device)
{
    FUNCLOG;
    DeviceAttributes* attributes = device.getDeviceAttributes();
    boost::shared_ptr<DeviceConfig> entry;
    const DeviceEntry found = LookupDeviceEntry(device.getProductID(), attributes, entry);
    // A refused entry must not fall through to the generic handlers below, which are meant for
    // products with no entry at all.
    if (found == DeviceEntry::Refused)
        return -1;
    if (found == DeviceEntry::NotFound) {
        if (attributes && attributes->HasUsage(kVendorPage2, kGeneration2Usage)) {
            // The trusted folders first, then the platform loader's own search.
            std::string file = get_dll_name(Converter::ConvertToWString(kGeneration2Library));
            if (file.empty())
                file = kGeneration2Library;
            std::shared_ptr<SOL_Device> library = loadLibrary(file);
            device.setHostCommand(shared(library->GetHostCommand(&device, L"BaseHostCommand2")));
            device.setDeviceEvents(shared(library->GetDeviceEvents(&device, L"BaseDeviceEvent2")));
            // The listener is the only one of the three handlers that depends on the display
            // usage; the other two names are fixed.
            const wchar_t* listener = attributes->HasUsage(kVendorPage2, kDisplayUsage) ? L"BaseDisplayDeviceListener2"
                                                                                        : L"BaseDeviceListener2";
            device.setDeviceListener(shared(library->GetDeviceListener(&device, listener)));
            return 0;
        }
        // Last resort for a product with neither an entry nor the second-generation usage,
        // including a device whose attributes are null.
        device.setInternalName(L"BaseDevice");
        device.setHostCommand(shared<IHostCommandDisposable>(new BaseHostCommand(&device)));
        device.setDeviceEvents(shared<IDeviceEventsDisposable>(new BaseDeviceEvents(&device)));
        device.setDeviceListener(shared<IDeviceListenerDisposable>(new BaseDeviceListener(&device)));
        return 0;
    }
    // Set before the library is looked up, so the device carries the entry's name even when the
    // result is -1.
    device.setInternalName(entry->Name);
    if (!entry->Assembly.empty()) {
        const std::string file = get_dll_name(entry->Assembly);
        // An entry's library has no further fallback: if neither folder has the file, the device
        // gets no handlers and the caller sees -1.
        if (file.empty()) {
            const std::string line = std::string(__PRETTY_FUNCTION__) + " Device Shared library: '" +
                                     Converter::ConvertToString(entry->Assembly) + "' not found";
            LogWriter_error(line.c_str(), __PRETTY_FUNCTION__, "<>");
            return -1;
        }
        std::shared_ptr<SOL_Device> library = loadLibrary(file);
        device.setHostCommand(shared(library->GetHostCommand(&device, entry->HostCommandHandler.c_str())));
        device.setDeviceEvents(shared(library->GetDeviceEvents(&device, entry->DeviceEventHandler.c_str())));
        device.setDeviceListener(shared(library->GetDeviceListener(&device, entry->DeviceListenerHandler.c_str())));
    } else {
        // The null pointers carry no data. Their type picks the createStaticIntf overload, because
        // C++ cannot overload on the return type alone.
        device.setHostCommand(
            shared(createStaticIntf(entry->HostCommandHandler, &device, static_cast<IHostCommandDisposable*>(nullptr))));
        device.setDeviceEvents(shared(
            createStaticIntf(entry->DeviceEventHandler, &device, static_cast<IDeviceEventsDisposable*>(nullptr))));
        device.setDeviceListener(shared(createStaticIntf(entry->DeviceListenerHandler, &device,
                                                         static_cast<IDeviceListenerDisposable*>(nullptr))));
    }
    // An empty delay leaves the current one alone. Text without leading digits is not empty, so it
    // does set the delay, to 0.
    if (!entry->HostCommandDelay.empty() && attributes)
        attributes->SetDelayTime(delayOf(entry->HostCommandDelay));
    return 0;
}

// ---- Built-in factories ----------------------------------------------------------

namespace {

// The factory is copied out under the shared lock and called after it, so a
// factory may itself register.
template <class Factory>
Factory factoryOf(std::shared_mutex& lock, const std::unordered_map<std::wstring, Factory>& map,
                  const std::wstring& name)
{
    // Lookups share the lock, so they do not hold each other up. A name that is not there gives an
    // empty factory, which the callers test before the call.
    std::shared_lock<std::shared_mutex> guard(lock);
    auto found = map.find(name);
    return found == map.end() ? Factory() : found->second;
}

template <class Factory>
void store(std::shared_mutex& lock, std::unordered_map<std::wstring, Factory>& map, const std::wstring& name,
           Factory factory)
{
    void_xcptnet([&] {
        // Exclusive, because an insertion can rearrange the map under a reader. Storing a name
        // again replaces its earlier factory.
        std::unique_lock<std::shared_mutex> guard(lock);
        map[name] = std::move(factory);
    });
}

} // namespace

// Falls back to the base class both when the name is not registered and when its factory returns
// null, so the caller gets an object either way. A misspelt name in an entry thus shows up as
// generic behaviour, not as an error.
IHostCommandDisposable* DeviceManager::createStaticIntf(const std::wstring& name, IDevice* device,
                                                        IHostCommandDisposable*)
{
    if (HostCommandFactory factory = factoryOf(factoryLock_, hostCommandFactories_, name))
        if (IHostCommandDisposable* made = factory(device))
            return made;
    return new BaseHostCommand(device);
}

// Same fallback as for host commands, with BaseDeviceEvents as the default.
IDeviceEventsDisposable* DeviceManager::createStaticIntf(const std::wstring& name, IDevice* device,
                                                         IDeviceEventsDisposable*)
{
    if (DeviceEventsFactory factory = factoryOf(factoryLock_, deviceEventsFactories_, name))
        if (IDeviceEventsDisposable* made = factory(device))
            return made;
    return new BaseDeviceEvents(device);
}

// Same fallback again, ending in BaseDeviceListener.
IDeviceListenerDisposable* DeviceManager::createStaticIntf(const std::wstring& name, IDevice* device,
                                                           IDeviceListenerDisposable*)
{
    if (DeviceListenerFactory factory = factoryOf(factoryLock_, deviceListenerFactories_, name))
        if (IDeviceListenerDisposable* made = factory(device))
            return made;
    return new BaseDeviceListener(device);
}

// Affects only handlers created from now on; devices that already have theirs keep them. An empty
// factory acts like a name that was not registered.
void DeviceManager::AddBehaveHC(const std::wstring& name, HostCommandFactory factory)
{
    store(factoryLock_, hostCommandFactories_, name, std::move(factory));
}

void DeviceManager::AddBehaveDE(const std::wstring& name, DeviceEventsFactory factory)
{
    store(factoryLock_, deviceEventsFactories_, name, std::move(factory));
}

void DeviceManager::AddBehaveDL(const std::wstring& name, DeviceListenerFactory factory)
{
    store(factoryLock_, deviceListenerFactories_, name, std::move(factory));
}

// ---- An entry's library --------------------------------------------------------------

int DeviceManager::UnloadHandler(eProductID productId)
{
    boost::shared_ptr<DeviceConfig> entry;
    if (int result = GetDeviceHandler(productId, entry); result != 0)
        return result;
    // A product with built-in handlers has nothing to unload, and that counts as success, as does
    // a library file that is not found.
    if (entry->Assembly.empty())
        return 0;
    const std::string file = get_dll_name(entry->Assembly);
    if (file.empty())
        return 0;
    // Any failure of Unload becomes 1, so its own code does not reach the caller.
    return libraries_.Unload(file.c_str()) == 0 ? 0 : 1;
}

// Writes the version of the product's handler library as terminated text. The product is looked up
// before the buffer is checked, so an unknown product is reported even when the arguments are bad
// too.
int DeviceManager::GetHandlerVersion(eProductID productId, int length, char* out)
{
    boost::shared_ptr<DeviceConfig> entry;
    if (int result = GetDeviceHandler(productId, entry); result != 0)
        return result;
    if (!out || length < 1)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    // "0" stands for built-in handlers, for a library that is not found and for a file without a
    // version.
    std::string version = "0";
    if (!entry->Assembly.empty()) {
        const std::string file = get_dll_name(entry->Assembly);
        if (!file.empty())
            version = Korvane::FileInfo::getFileVersion(file.c_str(), "0");
        if (version.empty())
            version = "0";
    }
    // One byte is kept for the terminator. With length 4 and "1.2.3", min(5, 3) copies "1.2" and
    // the zero goes to out[3]; with length 1 only the zero is written.
    const size_t copied = std::min(version.size(), static_cast<size_t>(length - 1));
    std::memcpy(out, version.data(), copied);
    out[copied] = '\0';
    // Ends the buffer's last byte as well. Bytes between the two zeros keep what the caller had
    // there.
    out[length - 1] = '\0';
    return 0;
}
