// The one device family (vendor 0x04CC, product 0xACED) that the HID layer
// also reaches through its USB device: opened with the HID handle, checked
// for a working control pipe, re-enumerated when it has none, and read by
// control transfer (HID GET_REPORT) instead of waiting for input reports.
//
// Calls run on the caller's thread; the HID layer holds the handle's device
// lock around the reads, so a removal cannot close the device under them.
#pragma once

#include "Platform/Hid.h"
#include "Platform/Usb.h"

#include <cstdint>
#include <string>

// True when the path's vendor and product id are those of the family.
bool hid_is_need_to_open_usb_device_interface(const std::wstring& path);
// The opened USB device at the HID device's location, or null.
Korvane::Platform::UsbDeviceRef hid_open_usb_device_interface(const Korvane::Platform::HidDeviceRef& hidDevice);
// Closes and drops the device; nothing for null.
void hid_close_usb_device_interface(const Korvane::Platform::UsbDeviceRef& interface);
// True when the device does not answer a GET_REPORT of input report 2.
bool hid_check_usb_device_pipe_error(const Korvane::Platform::UsbDeviceRef& interface);
// Asks for a re-enumeration; false for null.
bool hid_force_reset_usb_device(const Korvane::Platform::UsbDeviceRef& interface);
// GET_REPORT of the input report whose id is in byte 0, tried twice 100 ms
// apart: the bytes transferred, or -1.
int32_t hid_read_input_report_from_usb_interface(const Korvane::Platform::UsbDeviceRef& interface, uint8_t* buffer,
                                                 int32_t length);
// True when the device is in its first configuration afterwards.
bool hid_configure_anchor_for_usb_device(const Korvane::Platform::UsbDeviceRef& interface);
