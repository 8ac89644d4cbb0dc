// A report-descriptor parser for a HID device object: the descriptor comes
// from the device's "ReportDescriptor" property or, failing that, straight
// from the USB device at the same location (GET_DESCRIPTOR on the control
// pipe); the primary usage page comes from the device's installed-devices
// entry (0xFFA0 without one), with the descriptor's own first page as the
// fall-back.
//
// No state; any thread. The waits (0.5 s and 1 s between attempts, 200 ms
// between descriptor requests) block the caller and go through the time seam.
#pragma once

#include "Hidal/HidParser.h"
#include "Platform/Hid.h"

#include <cstdint>
#include <memory>

// Up to three attempts of hid_create_parser, 0.5 s and 1 s apart, while an
// attempt says a later one may succeed. Empty on failure.
std::shared_ptr<hid_parser> hid_create_parser_with_retry(const Korvane::Platform::HidDeviceRef& device);
// One attempt; `retry` is set when a later attempt may succeed.
std::shared_ptr<hid_parser> hid_create_parser(const Korvane::Platform::HidDeviceRef& device, bool& retry);
std::shared_ptr<hid_parser> hid_create_parser_for_device_with_pid_and_descriptor(uint16_t productId,
                                                                                 const uint8_t* descriptor,
                                                                                 uint32_t length);
std::shared_ptr<hid_parser> hid_create_parser_for_device_with_descriptor_and_primary_page(const uint8_t* descriptor,
                                                                                          uint32_t length,
                                                                                          uint16_t primaryPage);
