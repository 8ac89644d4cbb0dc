// The device object of an open HID handle, built as the device manager builds
// it: identity and product texts read from the handle. The caller owns it.
#pragma once

#include "DeviceManager/DeviceManager/Device.h"
#include "Hidal/HidalDevice.h"

inline Device* newDeviceOnHandle(HIDAL_Device* handle)
{
    HID_Info info{};
    Product_Info product{};
    hidal_get_attributes(handle, &info);
    hidal_get_product_info(handle, &product);
    return new Device(handle, info, product, nullptr);
}
