#include "Platform/Hid.h"

#include "Foundation/LogWriter.h"
#include "Platform/LinuxHid.h"
#include "Platform/SimBusPrivate.h"
#include "Platform/Usb.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Korvane::Platform {

namespace {

// The managers made so far that are still alive, oldest first, with the
// backend each runs on. The oldest is the runtime's own (the device
// notification's); others (a topology report's) come and go.
struct MadeManager {
    std::weak_ptr<HidManager> manager;
    bool simulated;
};
std::mutex madeLock;
std::vector<MadeManager> made;

// Drops the managers that are gone. Caller holds madeLock.
void dropGoneLocked()
{
    std::erase_if(made, [](const MadeManager& m) { return m.manager.expired(); });
}

const char* backendName(bool simulated)
{
    return simulated ? "simulated" : "hidraw";
}

} // namespace

std::string hidBackendName()
{
    std::lock_guard<std::mutex> guard(madeLock);
    dropGoneLocked();
    return backendName(made.empty() ? simHidBusInstalled() : made.front().simulated);
}

bool hidrawManagerLive()
{
    std::lock_guard<std::mutex> guard(madeLock);
    dropGoneLocked();
    return std::any_of(made.begin(), made.end(), [](const MadeManager& m) { return !m.simulated; });
}

namespace {

std::shared_ptr<const LinuxKernel> systemKernel()
{
    static const auto kernel = std::make_shared<const LinuxKernel>(LinuxKernel::system());
    return kernel;
}

} // namespace

std::shared_ptr<HidManager> HidManager::create()
{
    static std::atomic<bool> told{false};
    const bool simulated = simHidBusInstalled();
    if (!told.exchange(true))
        LogWriter_info((std::string("HID manager backend: ") + backendName(simulated)).c_str(), __PRETTY_FUNCTION__,
                       "<>");
    std::shared_ptr<HidManager> manager = simulated ? simCreateHidManager() : createLinuxHidManager(systemKernel());
    if (manager) {
        std::lock_guard<std::mutex> guard(madeLock);
        dropGoneLocked();
        made.push_back({manager, simulated});
    }
    return manager;
}

IOReturn usbMasterPort()
{
    return simHidBusInstalled() ? simUsbMasterPort() : io::kSuccess;
}

bool usbCanMatchDevices()
{
    return simHidBusInstalled() ? simUsbCanMatchDevices() : true;
}

std::vector<UsbServiceRef> usbMatchingDevices(std::optional<uint16_t> vendorId, std::optional<uint16_t> productId)
{
    if (simHidBusInstalled())
        return simUsbMatchingDevices(vendorId, productId);
    return linuxUsbDevices(systemKernel(), vendorId, productId);
}

} // namespace Korvane::Platform
