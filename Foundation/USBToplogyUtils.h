// A text snapshot of the USB devices and HID devices attached now, for
// support: one block per device with its names, ids, release and serial
// number. Reads the device registry and the HID manager; opens no device.
// Errors are logged; the stream keeps what was written and is left in
// hexadecimal mode.
#pragma once

#include <ostream>

namespace Korvane {

// The USB section.
void logUSBDevices(std::ostream& out);
// The HID section.
void logHIDDevices(std::ostream& out);

class USBToplogyUtils {
public:
    // The USB section, then the HID section.
    static void writeUSBTopologyToFile(std::ostream& out);
};

} // namespace Korvane
