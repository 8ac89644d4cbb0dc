// The steps that reach USB devices through the registry, with the failure
// lines every caller writes. Each line starts with the caller's `prefix`
// ("hidal:hid_create_parser: ") and goes to the funnel at error level under
// `function`. Calls run on the caller's thread.
#pragma once

#include "Platform/Usb.h"

#include <string>

namespace Korvane {

// A code as the failure lines write it: lower-case hexadecimal, no "0x".
std::string ioReturnText(Platform::IOReturn code);

// False, and the failure logged, when the registry cannot be searched for USB
// devices (no master port, or no matching request).
bool usbRegistryReady(const std::string& prefix, const char* function);

// The device interface of a registry entry (its plug-in, then the interface);
// null, and the failing step logged, when either step fails.
Platform::UsbDeviceRef usbDeviceOf(Platform::UsbService& service, const std::string& prefix, const char* function);

} // namespace Korvane
