// What the hidraw backend and the usbfs device interfaces share: sysfs
// attribute reads, the location numbering, and the mapping of errno values
// to IOReturn codes.
// Not for use outside Platform/LinuxHid.cpp and Platform/LinuxUsb.cpp; not installed.
#pragma once

#include "Platform/Hid.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::Platform::linuxsys {

// The file's bytes; none when it cannot be read.
std::vector<uint8_t> readBytes(const std::filesystem::path& path);
// The attribute's text without its trailing newline; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);
// The attribute read as a hexadecimal number.
std::optional<uint32_t> readHex(const std::filesystem::path& path);
// The location of a USB device (its sysfs folder): the bus in the top byte,
// then the ports on the way to the device, one nibble for each port up to 15
// and, for a port above, a zero nibble and the port in the next two. A zero
// nibble never stands for a port, so no two paths share a location. A path
// too long for 24 bits gives a zero nibble, 1 and the device's number instead.
uint32_t locationOf(const std::filesystem::path& usbDevice);
IOReturn codeOf(int error);
// The code of a failed USB transfer: a stall, a time-out, a busy interface
// and an overrun keep their own codes.
IOReturn transferCodeOf(int error);
// The device has left (unplugged, or its driver let go of it).
bool goneError(int error);
void logError(const std::string& text);
// Logs why a device node could not be opened; a refusal names the udev rule.
void logOpenFailure(const std::string& node, int error);

} // namespace Korvane::Platform::linuxsys
