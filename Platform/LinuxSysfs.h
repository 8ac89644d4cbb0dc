// What the hidraw backend and the usbfs device interfaces share: sysfs
// attribute reads, the location numbering, and the mapping of errno values
// to IOReturn codes. Private to Platform/LinuxHid.cpp and Platform/LinuxUsb.cpp.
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
// The bus in the top byte, then one nibble per port on the way to the device.
uint32_t locationOf(const std::string& busnum, const std::string& devpath);
IOReturn codeOf(int error);
// The device has left (unplugged, or its driver let go of it).
bool goneError(int error);
void logError(const std::string& text);
// Logs why a device node could not be opened; a refusal names the udev rule.
void logOpenFailure(const std::string& node, int error);

} // namespace Korvane::Platform::linuxsys
