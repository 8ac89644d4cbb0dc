#include "Platform/Hid.h"

#include "Foundation/LogWriter.h"
#include "Platform/LinuxHid.h"
#include "Platform/SimBusPrivate.h"
#include "Platform/Usb.h"

#include <atomic>

namespace Korvane::Platform {

std::string hidBackendName()
{
    return simHidBusInstalled() ? "simulated" : "hidraw";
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
    if (!told.exchange(true))
        LogWriter_info(("HID manager backend: " + hidBackendName()).c_str(), __PRETTY_FUNCTION__, "<>");
    if (simHidBusInstalled())
        return simCreateHidManager();
    return createLinuxHidManager(systemKernel());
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
