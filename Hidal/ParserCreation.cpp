/*
 * Builds a hid_parser for a HID device from its report descriptor. The descriptor comes from the
 * device's own property or, when that is absent or empty, from a USB device with the same ids and
 * location, whose interfaces are asked one after another. Both ways end in the same parse step,
 * which picks the primary usage page from the installed devices and then falls back to page 0. A
 * retry flag travels back up and tells the outer function whether waiting and starting again may
 * help.
 */
#include "Hidal/ParserCreation.h"

#include "DeviceManager/DeviceManager/InstalledDevices.h"
#include "Foundation/TimeSeam.h"
#include "Foundation/UsbRegistry.h"
#include "Hidal/HidalLog.h"
#include "Platform/Usb.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace Korvane::Platform;
using namespace hidal_log;

namespace {

// These texts only label log lines. They are not tied to the code: they name IOHIDDeviceRef where
// the functions below take a HidDeviceRef.
constexpr const char* kRetryFunction = "hid_parser *hid_create_parser_with_retry(IOHIDDeviceRef)";
constexpr const char* kCreateFunction = "hid_parser *hid_create_parser(IOHIDDeviceRef, bool &)";
constexpr const char* kPidFunction =
    "hid_parser *hid_create_parser_for_device_with_pid_and_descriptor(uint16_t, const uint8_t *, uint32_t)";
constexpr const char* kPageFunction = "hid_parser *hid_create_parser_for_device_with_descriptor_and_primary_page("
                                      "const uint8_t *, uint32_t, uint16_t)";

// Used when the product id is not in the list of installed devices.
constexpr uint16_t kDefaultPrimaryPage = 0xFFA0;
constexpr uint8_t kHidDescriptorType = 0x21;
// Counts the first request too, so at most two waits of 200 ms lie between the tries.
constexpr int kDescriptorRequestTries = 3;

// A missing property reads as 0, which callers cannot tell from a real 0.
uint32_t numberOf(const HidDevice& device, std::string_view key)
{
    return static_cast<uint32_t>(device.numberProperty(key).value_or(0));
}

// The descriptor of one interface of the USB device, fetched over the
// default pipe; parsed, and kept when its first usage page is the HID
// device's primary page.
std::shared_ptr<hid_parser> parserFromInterface(UsbDevice& usb, UsbInterface& interface, uint16_t productId,
                                                uint32_t hidPrimaryPage)
{
    debug("hidal:hid_create_parser: Create plugin interface", kCreateFunction);
    // The steps build on each other: the plug-in has to exist before the interface can be queried
    // from it, and the interface before its descriptor and number can be read. A failure at any
    // step gives up this interface, not the whole device.
    if (interface.createPlugIn() != io::kSuccess)
        return nullptr;
    debug("hidal:hid_create_parser: Query interface", kCreateFunction);
    if (interface.queryInterface() != io::kSuccess)
        return nullptr;
    debug("hidal:hid_create_parser: Looking for HID descriptor", kCreateFunction);
    auto hidDescriptor = interface.findAssociatedDescriptor(kHidDescriptorType);
    // Nine bytes are needed because bytes 7 and 8 are read below; byte 1 of a USB descriptor holds
    // its type.
    if (!hidDescriptor || hidDescriptor->size() < 9 || (*hidDescriptor)[1] != kHidDescriptorType)
        return nullptr;
    debug("hidal:hid_create_parser: Get interface number", kCreateFunction);
    uint8_t number = 0;
    if (interface.getInterfaceNumber(number) != io::kSuccess)
        return nullptr;
    // The report descriptor's length is stored low byte first: 0x3F, 0x01 gives 0x013F, 319 bytes.
    uint16_t length = static_cast<uint16_t>((*hidDescriptor)[7] | ((*hidDescriptor)[8] << 8));
    if (length == 0)
        return nullptr;
    std::vector<uint8_t> buffer(length);
    debug("hidal:hid_create_parser: HID descriptor size: " + std::to_string(length), kCreateFunction);

    UsbDevRequest request;
    for (int attempt = 1;; ++attempt) {
        // Starts afresh on each try, so that a byte count left by a failed request cannot pass for
        // the result of the next one.
        request = UsbDevRequest{};
        // A standard request to an interface, from device to host. Request 6 is GET_DESCRIPTOR,
        // the 0x22 in the high byte of wValue selects the report descriptor, and wIndex names the
        // interface.
        request.bmRequestType = 0x81;
        request.bRequest = 6;
        request.wValue = 0x2200;
        request.wIndex = number;
        request.wLength = length;
        request.pData = buffer.data();
        debug("hidal:hid_create_parser: Request device for HID report descriptor", kCreateFunction);
        IOReturn result = usb.deviceRequest(request);
        // A request that succeeds but delivers no bytes counts as failed; the log line then shows
        // the error code 0x0.
        if (result == io::kSuccess && request.wLenDone != 0)
            break;
        error("hidal:hid_create_parser: Request device for HID report descriptor failed, kern error: 0x" +
                  hex(static_cast<uint32_t>(result)),
              kCreateFunction);
        // Tested before the sleep, so the last failure returns without another wait.
        if (attempt == kDescriptorRequestTries)
            return nullptr;
        debug("hidal:hid_create_parser: Sleep 200 msec and retry...", kCreateFunction);
        Korvane::TimeSeam::sleepFor(200ms);
    }
    debug("hidal:hid_create_parser: Received HID report descriptor", kCreateFunction);
    // The device may send less than was asked for: 50 bytes received for a length of 64 leave a
    // descriptor of 50, without the zeros behind it. The minimum also keeps the copy inside the
    // buffer.
    std::vector<uint8_t> descriptor(buffer.begin(), buffer.begin() + std::min<uint32_t>(request.wLenDone, length));
    debug("hidal:hid_create_parser: Parse HID report descriptor", kCreateFunction);
    auto parser = hid_create_parser_for_device_with_pid_and_descriptor(productId, descriptor.data(),
                                                                       static_cast<uint32_t>(descriptor.size()));
    if (!parser) {
        warn("hidal:hid_create_parser: Unable to parse report descriptor from CoreFoundation. Device is not supported.",
             kCreateFunction);
        return nullptr;
    }
    uint16_t page = 0;
    // A USB device can have several HID interfaces. Comparing the page picks the one that belongs
    // to this HID device; for another one the result is null and parserFromUsb goes on to the next
    // interface.
    if (parser->getPrimaryUsagePage(page) && page == hidPrimaryPage) {
        debug("hidal:hid_create_parser: HID report descriptor successfully received", kCreateFunction);
        return parser;
    }
    error("hidal:hid_create_parser: HID report descriptor contains unknown primary page", kCreateFunction);
    return nullptr;
}

// The descriptor from the USB device at the HID device's location.
std::shared_ptr<hid_parser> parserFromUsb(const HidDevice& device, uint16_t productId, bool& retry)
{
    debug("hidal:hid_create_parser: Try to get HID report descriptor from IO service", kCreateFunction);
    const std::string prefix = "hidal:hid_create_parser: ";
    if (!Korvane::usbRegistryReady(prefix, kCreateFunction)) {
        // The registry may become ready later, so this failure is reported as worth another
        // attempt.
        retry = true;
        return nullptr;
    }
    uint16_t vendorId = static_cast<uint16_t>(numberOf(device, hidkey::kVendorID));
    auto productName = device.stringProperty(hidkey::kProduct);
    uint32_t primaryPage = numberOf(device, hidkey::kPrimaryUsagePage);
    // This and the USB location are both brought to a signed 32-bit value before they are
    // compared. A location with its top bit set therefore matches whether the property gives it as
    // a negative or as a large positive number.
    int32_t locationId = static_cast<int32_t>(device.numberProperty(hidkey::kLocationID).value_or(0));

    std::shared_ptr<hid_parser> parser;
    bool located = false;
    for (const auto& service : usbMatchingDevices(vendorId, productId)) {
        if (parser)
            break;
        // The name narrows the choice only when the HID device has one; without it, ids and
        // location decide.
        if (productName && service->registryName() != *productName)
            continue;
        UsbDeviceRef usb = Korvane::usbDeviceOf(*service, prefix, kCreateFunction);
        if (!usb)
            continue;
        uint32_t usbLocation = 0;
        if (usb->getLocationId(usbLocation) != io::kSuccess) {
            warn("hidal:hid_create_parser: Couldn't get USB device location ID", kCreateFunction);
            continue;
        }
        if (static_cast<int32_t>(usbLocation) != locationId)
            continue;
        // Set before the interfaces are opened: once a device is found at the location, a failure
        // in its interfaces no longer asks for a retry.
        located = true;
        debug("hidal:hid_create_parser: Matching device interface", kCreateFunction);
        debug("hidal:hid_create_parser: Create interface iterator", kCreateFunction);
        std::vector<UsbInterfaceRef> interfaces;
        if (usb->createInterfaceIterator(interfaces) != io::kSuccess)
            continue;
        for (const auto& interface : interfaces) {
            if (parser)
                break;
            if (interface)
                parser = parserFromInterface(*usb, *interface, productId, primaryPage);
        }
    }
    // No device was found at the location, perhaps because it has not appeared yet, so the caller
    // is told to try again.
    if (!parser && !located)
        retry = true;
    return parser;
}

} // namespace

namespace {

// Makes up to three attempts: at once, after 0.5 s and after a further 1 s, so the waits between
// them add up to 1.5 s. It blocks the calling thread while it sleeps.
std::shared_ptr<hid_parser> createWithRetry(const HidDeviceRef& device)
{
    static const struct {
        const char* message;
        Korvane::TimeSeam::Duration wait;
    } laterAttempts[] = {
        {"hidal:hid_create_parser_with_retry: Failed wait 0.5 sec and try again...", 500ms},
        {"hidal:hid_create_parser_with_retry: Failed wait 1 sec and try again...", 1s},
    };
    bool retry = false;
    auto parser = hid_create_parser(device, retry);
    for (const auto& attempt : laterAttempts) {
        // Stops early on success, and also on a failure without the retry flag, such as a
        // descriptor that is present but cannot be parsed.
        if (parser || !retry)
            return parser;
        debug(attempt.message, kRetryFunction);
        Korvane::TimeSeam::sleepFor(attempt.wait);
        retry = false;
        parser = hid_create_parser(device, retry);
    }
    // The outcome of the third attempt is returned as it is, even if it asks for another retry.
    return parser;
}

} // namespace

// Its callers (opening a device, re-opening on arrival) run on the main run
// loop and the notifiers' threads: nothing may escape to them.
std::shared_ptr<hid_parser> hid_create_parser_with_retry(const HidDeviceRef& device)
{
    funclog scope(kRetryFunction);
    if (!device)
        return nullptr;
    // An exception ends as the same null a failed creation gives; only the log tells them apart.
    try {
        return createWithRetry(device);
    } catch (const std::exception& e) {
        error(std::string("hidal:hid_create_parser_with_retry: exception: ") + e.what(), kRetryFunction);
    } catch (...) {
        error("hidal:hid_create_parser_with_retry: unknown exception", kRetryFunction);
    }
    return nullptr;
}

std::shared_ptr<hid_parser> hid_create_parser(const HidDeviceRef& device, bool& retry)
{
    funclog scope(kCreateFunction);
    // Cleared first so that a value left by an earlier attempt cannot be taken for this one's;
    // from here on only parserFromUsb sets it.
    retry = false;
    if (!device)
        return nullptr;
    uint16_t productId = static_cast<uint16_t>(numberOf(*device, hidkey::kProductID));
    HidProperty descriptor = device->property(hidkey::kReportDescriptor);
    // The property can hold other kinds of value. Anything but a byte vector gives a null pointer
    // here and leads to the USB way, as an empty vector does.
    if (auto* bytes = std::get_if<std::vector<uint8_t>>(&descriptor)) {
        if (!bytes->empty()) {
            auto parser = hid_create_parser_for_device_with_pid_and_descriptor(productId, bytes->data(),
                                                                               static_cast<uint32_t>(bytes->size()));
            if (!parser)
                warn("hidal:hid_create_parser: Unable to parse report descriptor from kIOHIDReportDescriptorKey. "
                     "This device is not supported.",
                     kCreateFunction);
            // Returned even when null: a descriptor that is there but cannot be parsed is not
            // fetched again over USB, and retry stays false.
            return parser;
        }
        warn("hidal:hid_create_parser: Report descriptor is NULL by kIOHIDReportDescriptorKey. Try to get report "
             "descriptor from CoreFoundation.",
             kCreateFunction);
    } else {
        warn("hidal:hid_create_parser: Unable to get report descriptor from kIOHIDReportDescriptorKey",
             kCreateFunction);
    }
    return parserFromUsb(*device, productId, retry);
}

// Tries the page listed for the product first and page 0 second. The device list is read anew on
// each call, so parserFromUsb causes one such read for each descriptor it receives.
std::shared_ptr<hid_parser> hid_create_parser_for_device_with_pid_and_descriptor(uint16_t productId,
                                                                                 const uint8_t* descriptor,
                                                                                 uint32_t length)
{
    funclog scope(kPidFunction);
    InstalledDevices devices;
    GetInstalledDevices(devices);
    uint16_t page = kDefaultPrimaryPage;
    for (const auto& entry : devices.devices) {
        // Ids and pages are converted from the entry's hexadecimal form before use. Empty entries
        // are skipped and the first match wins, so the order of the list matters if a product id
        // occurs twice.
        if (entry && InstalledDeviceHexValue(entry->ProductId) == productId) {
            page = static_cast<uint16_t>(InstalledDeviceHexValue(entry->UsagePage));
            break;
        }
    }
    if (auto parser = hid_create_parser_for_device_with_descriptor_and_primary_page(descriptor, length, page))
        return parser;
    return hid_create_parser_for_device_with_descriptor_and_primary_page(descriptor, length, 0);
}

std::shared_ptr<hid_parser> hid_create_parser_for_device_with_descriptor_and_primary_page(const uint8_t* descriptor,
                                                                                          uint32_t length,
                                                                                          uint16_t primaryPage)
{
    debug("hidal:hid_create_parser_for_device_with_descriptor_and_primary_page: parse report descriptor with "
          "primary usage page: " +
              std::to_string(primaryPage),
          kPageFunction);
    // Each attempt gets a new object, so nothing from a failed parse with one page can mix into
    // the next attempt.
    auto parser = std::make_shared<hid_parser>();
    // A null descriptor is treated like a failed parse and does not reach the parser.
    if (descriptor && parser->parse(descriptor, length, primaryPage))
        return parser;
    warn("hidal:hid_create_parser_for_device_with_descriptor_and_primary_page: Unable to parse report descriptor for "
         "page: " +
             std::to_string(primaryPage),
         kPageFunction);
    return nullptr;
}
