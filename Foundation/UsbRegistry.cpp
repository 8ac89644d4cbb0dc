/*
 * Checks that USB devices can be looked up and turns a registry entry into a device interface. The
 * steps run in order and stop at the first failure, which is logged with the caller's prefix and
 * function name. Callers therefore only need to test for false or null.
 */
#include "Foundation/UsbRegistry.h"

#include "Foundation/LogWriter.h"

#include <cstdio>

namespace Korvane {

namespace {

void logFailure(const std::string& text, Platform::IOReturn code, const char* function)
{
    LogWriter_error((text + ioReturnText(code)).c_str(), function, "<>");
}

} // namespace

std::string ioReturnText(Platform::IOReturn code)
{
    char hex[16];
    // The unsigned cast prints a negative code as its bit pattern: -1 becomes "ffffffff", which
    // fits the buffer with its NUL.
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
    return hex;
}

bool usbRegistryReady(const std::string& prefix, const char* function)
{
    Platform::IOReturn port = Platform::usbMasterPort();
    if (port != Platform::io::kSuccess) {
        logFailure(prefix + "Couldn't create a master IOKit Port, error: 0x", port, function);
        return false;
    }
    if (!Platform::usbCanMatchDevices()) {
        LogWriter_error((prefix + "Can't create a USB matching dictionary").c_str(), function, "<>");
        return false;
    }
    return true;
}

Platform::UsbDeviceRef usbDeviceOf(Platform::UsbService& service, const std::string& prefix, const char* function)
{
    Platform::IOReturn result = service.createPlugIn();
    if (result != Platform::io::kSuccess) {
        logFailure(prefix + "Unable to create a plugin, error: 0x", result, function);
        return nullptr;
    }
    Platform::UsbDeviceRef device;
    result = service.queryDeviceInterface(device);
    // A success code with a null device is treated as a failure too, so a returned pointer is not
    // null.
    if (result != Platform::io::kSuccess || !device) {
        logFailure(prefix + "Couldn't create a device interface, error: 0x", result, function);
        return nullptr;
    }
    return device;
}

} // namespace Korvane
