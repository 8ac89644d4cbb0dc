// USB devices and interfaces: the calls the HID layer makes beside the HID
// manager (report descriptors fetched over the control pipe, control-transfer
// reads of one device family, re-enumeration after wake).
//
// The registry is searched for USB devices (`usbMatchingDevices`); a found
// entry (`UsbService`) is reached in two steps, a plug-in and its device
// interface, each of which can fail, as on the system this replaces. All calls
// run on the caller's thread. Objects are shared; the caller drops them when done.
//
// Backends: the simulated bus (Platform/SimHidBus.h) once installed, else
// sysfs and usbfs (Platform/LinuxHid.h).
#pragma once

#include "Platform/Hid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::Platform {

// A standard setup packet with its data stage.
struct UsbDevRequest {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    void* pData = nullptr;
    uint32_t wLenDone = 0; // out: bytes transferred
};

class UsbInterface {
public:
    virtual ~UsbInterface() = default;
    // The two steps that reach the interface; either can fail.
    virtual IOReturn createPlugIn() = 0;
    virtual IOReturn queryInterface() = 0;
    // The first descriptor of `type` that belongs to the interface, as on the
    // wire (length, type, ...); none when it has no such descriptor.
    virtual std::optional<std::vector<uint8_t>> findAssociatedDescriptor(uint8_t type) const = 0;
    virtual IOReturn getInterfaceNumber(uint8_t& number) const = 0;
};
using UsbInterfaceRef = std::shared_ptr<UsbInterface>;

class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    virtual uint16_t vendorId() const = 0;
    virtual uint16_t productId() const = 0;
    // The device descriptor's release number (bcdDevice).
    virtual uint16_t releaseNumber() const = 0;
    // The maker's and the serial-number texts; empty when the device gives none.
    virtual std::string vendorName() const = 0;
    virtual std::string serialNumber() const = 0;
    virtual IOReturn getLocationId(uint32_t& locationId) const = 0;
    // Holds the device for the calls below; they reach it also unopened.
    virtual IOReturn open() = 0;
    virtual IOReturn close() = 0;
    // A control transfer on the default pipe.
    virtual IOReturn deviceRequest(UsbDevRequest& request) = 0;
    // The device leaves the bus and arrives again as a new device (its HID
    // interfaces too); this object is done with then: close it.
    virtual IOReturn reEnumerate(uint32_t options) = 0;
    virtual IOReturn getNumberOfConfigurations(uint8_t& count) const = 0;
    // bConfigurationValue of the configuration with this index.
    virtual IOReturn getConfigurationValue(uint8_t index, uint8_t& value) const = 0;
    virtual IOReturn getConfiguration(uint8_t& value) const = 0;
    virtual IOReturn setConfiguration(uint8_t value) = 0;
    // Every interface of the device (class, subclass, protocol and setting open).
    virtual IOReturn createInterfaceIterator(std::vector<UsbInterfaceRef>& interfaces) = 0;
};
using UsbDeviceRef = std::shared_ptr<UsbDevice>;

// A USB device in the registry, before it is reached.
class UsbService {
public:
    virtual ~UsbService() = default;
    // The registry name; empty when it cannot be read.
    virtual std::string registryName() const = 0;
    virtual IOReturn createPlugIn() = 0;
    virtual IOReturn queryDeviceInterface(UsbDeviceRef& device) = 0;
};
using UsbServiceRef = std::shared_ptr<UsbService>;

// 0 when the registry can be reached.
IOReturn usbMasterPort();
// False when no matching request for USB devices can be made.
bool usbCanMatchDevices();
// The USB devices present now with this vendor and product id (any when unset).
std::vector<UsbServiceRef> usbMatchingDevices(std::optional<uint16_t> vendorId, std::optional<uint16_t> productId);

} // namespace Korvane::Platform
