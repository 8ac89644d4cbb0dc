/*
 * Writes the two sections of the device snapshot to one stream through a shared block layout. The
 * USB section walks registry services and needs a plug-in and then a device interface from each,
 * while the HID section reads properties from the devices an opened manager returns. A failing USB
 * service is logged and skipped without ending the listing. Number formatting is state kept in the
 * stream itself, so both sections set hexadecimal mode on their early exits too.
 */
#include "Foundation/USBToplogyUtils.h"

#include "Foundation/LogWriter.h"
#include "Foundation/UsbRegistry.h"
#include "Platform/Hid.h"
#include "Platform/Usb.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Korvane {

namespace {

const char kSeparator[] = "-------------------------\n";
const char kUnknown[] = "Unknown";

void writeHeader(std::ostream& out, const char* title)
{
    // The title carries its own line break, so separator, title and separator land on three lines.
    out << kSeparator << title << kSeparator;
}

// One device's block; numbers after "0x" in lower-case hexadecimal, the
// running number in decimal.
struct Block {
    const char* kind;         // "USB Device: " or "HID Device: "
    const char* releaseLabel; // "Device Release Number: 0x" or "Version: 0x"
    const char* nameLabel;    // "Vendor Name: " or "Manufacturer: "
    int number;
    std::string product;
    int64_t vendorId;
    int64_t productId;
    int64_t release;
    std::string name;
    std::string serial;
};

void writeBlock(std::ostream& out, const Block& b)
{
    // Decimal is set first because the previous block left the stream in hexadecimal; without it
    // the tenth device would be numbered "a".
    out << b.kind << std::dec << b.number << " (" << b.product << ")\n" << std::hex;
    out << "VID: 0x" << b.vendorId << "\n";
    out << "PID: 0x" << b.productId << "\n";
    out << b.releaseLabel << b.release << "\n";
    out << b.nameLabel << b.name << "\n";
    out << "Serial Number: " << b.serial << "\n";
    out << kSeparator;
}

std::string textOr(const std::optional<std::string>& text)
{
    // A missing text and an empty one both become "Unknown", so no label is left blank.
    return text && !text->empty() ? *text : std::string(kUnknown);
}

} // namespace

void logUSBDevices(std::ostream& out)
{
    FUNCLOG;
    writeHeader(out, " -USB Topology Snapshot- \n");
    if (!usbRegistryReady("USBTopologyUtils:logUSBDevices: ", __PRETTY_FUNCTION__)) {
        out << std::hex;
        return;
    }
    int number = 0;
    for (const Platform::UsbServiceRef& service : Platform::usbMatchingDevices(std::nullopt, std::nullopt)) {
        Platform::UsbDeviceRef device;
        Platform::IOReturn result = service->createPlugIn();
        if (result == 0)
            result = service->queryDeviceInterface(device);
        // Success without an interface also counts as a failure here, and its log line then ends
        // in "0x0".
        if (result != 0 || !device) {
            const std::string line =
                "USBTopologyUtils:logUSBDevices: Couldn't get a device properties, error: 0x" + ioReturnText(result);
            LogWriter_error(line.c_str(), __PRETTY_FUNCTION__, "<>");
            continue;
        }
        // Braced initialisers run left to right and the number rises only here, so skipped
        // services leave no gap in the USB numbering.
        writeBlock(out, {"USB Device: ", "Device Release Number: 0x", "Vendor Name: ", ++number,
                         textOr(service->registryName()), device->vendorId(), device->productId(),
                         device->releaseNumber(), textOr(device->vendorName()), textOr(device->serialNumber())});
    }
    out << std::hex;
}

void logHIDDevices(std::ostream& out)
{
    FUNCLOG;
    writeHeader(out, " -HID Topology Snapshot- \n");
    out << std::hex;
    std::shared_ptr<Platform::HidManager> manager = Platform::HidManager::create();
    if (!manager)
        return;
    manager->setMatchingVendorIds({});
    if (manager->open() != 0)
        return;
    int number = 0;
    for (const Platform::HidDeviceRef& device : manager->copyDevices()) {
        // Counted before the null check, unlike the USB section: if the second of three entries is
        // null, the blocks are numbered 1 and 3.
        ++number;
        if (!device)
            continue;
        // A missing numeric property is written as 0, a missing text as "Unknown".
        writeBlock(out, {"HID Device: ", "Version: 0x", "Manufacturer: ", number,
                         textOr(device->stringProperty(Platform::hidkey::kProduct)),
                         device->numberProperty(Platform::hidkey::kVendorID).value_or(0),
                         device->numberProperty(Platform::hidkey::kProductID).value_or(0),
                         device->numberProperty(Platform::hidkey::kVersionNumber).value_or(0),
                         textOr(device->stringProperty(Platform::hidkey::kManufacturer)),
                         textOr(device->stringProperty(Platform::hidkey::kSerialNumber))});
    }
    manager->close();
}

void USBToplogyUtils::writeUSBTopologyToFile(std::ostream& out)
{
    FUNCLOG;
    logUSBDevices(out);
    logHIDDevices(out);
}

} // namespace Korvane
