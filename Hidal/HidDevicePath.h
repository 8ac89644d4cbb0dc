// The device path of a HID device object.
#pragma once

#include "Platform/Hid.h"

#include <string>

// Built from the object's properties (see hidal_private_path_from_properties);
// empty for a null device object.
std::string hidal_private_path_from_hid_device_ref(const Korvane::Platform::HidDeviceRef& device);
