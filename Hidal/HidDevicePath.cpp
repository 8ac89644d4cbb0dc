/*
 * Gets a device's path by handing the property-based builder a callback that reads the device's
 * numeric properties.
 */
#include "Hidal/HidDevicePath.h"

#include "Hidal/HidalResult.h"

std::string hidal_private_path_from_hid_device_ref(const Korvane::Platform::HidDeviceRef& device)
{
    if (!device)
        return {};
    return hidal_private_path_from_properties(
        [&device](std::string_view name) { return device->numberProperty(name); });
}
