/*
 * Reaches a HID device through its USB device, using control requests and configuration calls. The
 * open function finds the USB device by vendor, product and location and returns it opened; the
 * caller passes that reference to the other functions and finally to the close function. The pipe
 * check and the report read build their requests with the same helper. Nothing is kept here
 * between calls.
 */
#include "Hidal/UsbInterface.h"

#include "Foundation/TimeSeam.h"
#include "Foundation/UsbRegistry.h"
#include "Hidal/HidalLog.h"
#include "Hidal/HidalResult.h"

#include <chrono>
#include <vector>

using namespace std::chrono_literals;
using namespace Korvane::Platform;
using namespace hidal_log;

namespace {

constexpr uint32_t kFamilyVidPid = 0xACED04CC;
constexpr uint8_t kClassInterfaceIn = 0xA1;
constexpr uint8_t kGetReport = 1;
// The high byte of wValue is the report type and the low byte the report id, so input report 2 is
// asked for with 0x0102.
constexpr uint16_t kInputReportType = 0x0100;
constexpr uint8_t kPipeCheckReportId = 2;
constexpr uint16_t kPipeCheckLength = 256;

// The request only points at `data`, which must hold `length` bytes and outlive the transfer.
// Index 0 addresses the device's first interface.
UsbDevRequest getReportRequest(uint16_t value, uint16_t length, void* data)
{
    UsbDevRequest request;
    request.bmRequestType = kClassInterfaceIn;
    request.bRequest = kGetReport;
    request.wValue = value;
    request.wIndex = 0;
    request.wLength = length;
    request.pData = data;
    return request;
}

} // namespace

bool hid_is_need_to_open_usb_device_interface(const std::wstring& path)
{
    funclog scope("bool hid_is_need_to_open_usb_device_interface(const std::wstring &)");
    return hidal_get_vid_pid(path) == kFamilyVidPid;
}

UsbDeviceRef hid_open_usb_device_interface(const HidDeviceRef& hidDevice)
{
    const char* function = "IOUSBDeviceInterface245 **hid_open_usb_device_interface(IOHIDDeviceRef)";
    funclog scope(function);
    const std::string prefix = "hidal:hid_open_usb_device_interface: ";
    if (!Korvane::usbRegistryReady(prefix, function))
        return nullptr;
    // A null device or a missing property gives 0, which is then searched for as an ordinary id,
    // not as a wildcard.
    auto number = [&](std::string_view key) { return hidDevice ? hidDevice->numberProperty(key).value_or(0) : 0; };
    uint16_t vendorId = static_cast<uint16_t>(number(hidkey::kVendorID));
    uint16_t productId = static_cast<uint16_t>(number(hidkey::kProductID));
    int32_t locationId = static_cast<int32_t>(number(hidkey::kLocationID));

    UsbDeviceRef opened;
    for (const auto& service : usbMatchingDevices(vendorId, productId)) {
        UsbDeviceRef usb = Korvane::usbDeviceOf(*service, prefix, function);
        if (!usb)
            continue;
        uint32_t usbLocation = 0;
        if (usb->getLocationId(usbLocation) != io::kSuccess) {
            warn("hidal:hid_open_usb_device_interface: Couldn't get USB device location ID", function);
            // An unreadable location counts as 0, so such a device matches only if the HID side's
            // location is 0 as well.
            usbLocation = 0;
        }
        // Location tells apart two units of the same model. Both sides are compared as int32_t, so
        // a location with its top bit set, such as 0x80100000, still matches.
        if (static_cast<int32_t>(usbLocation) != locationId)
            continue;
        debug("hidal:hid_open_usb_device_interface: Matching device interface", function);
        IOReturn result = usb->open();
        if (result == io::kSuccess) {
            opened = usb;
            break;
        }
        // A failed open does not end the search: a later service that matches is still tried.
        error("hidal:hid_open_usb_device_interface: Unable to open device:, error: 0x" +
                  hex(static_cast<uint32_t>(result)),
              function);
    }
    if (!opened)
        error("hidal:hid_open_usb_device_interface: Open USB interface failed", function);
    return opened;
}

// The caller's reference is const here and stays set, so the caller must not go on using it as an
// open device.
void hid_close_usb_device_interface(const UsbDeviceRef& interface)
{
    funclog scope("void hid_close_usb_device_interface(IOUSBDeviceInterface245 **)");
    if (interface)
        interface->close();
}

// Only the result code counts: the report's content is dropped, and a short answer still means the
// pipe works. Null gives false, so false alone does not prove that a device is there.
bool hid_check_usb_device_pipe_error(const UsbDeviceRef& interface)
{
    funclog scope("bool hid_check_usb_device_pipe_error(IOUSBDeviceInterface245 **)");
    if (!interface)
        return false;
    std::vector<uint8_t> buffer(kPipeCheckLength, 0);
    buffer[0] = kPipeCheckReportId;
    UsbDevRequest request = getReportRequest(kInputReportType | kPipeCheckReportId, kPipeCheckLength, buffer.data());
    return interface->deviceRequest(request) != io::kSuccess;
}

bool hid_force_reset_usb_device(const UsbDeviceRef& interface)
{
    funclog scope("bool hid_force_reset_usb_device(IOUSBDeviceInterface245 **)");
    if (!interface)
        return false;
    // The result is not looked at: true means that the request was made, not that it succeeded.
    // The device is not closed here.
    interface->reEnumerate(0);
    return true;
}

int32_t hid_read_input_report_from_usb_interface(const UsbDeviceRef& interface, uint8_t* buffer, int32_t length)
{
    const char* function = "int32_t hid_read_input_report_from_usb_interface(IOUSBDeviceInterface245 **, uint8_t *, int32_t)";
    funclog scope(function);
    if (!interface || !buffer || length < 1)
        return -1;
    // Worked out before the first transfer, because the report overwrites the buffer and with it
    // the id in byte 0. The retry reuses this value.
    uint16_t value = static_cast<uint16_t>(kInputReportType + buffer[0]);
    UsbDevRequest request = getReportRequest(value, static_cast<uint16_t>(length), buffer);
    IOReturn result = interface->deviceRequest(request);
    // The device may send less than `length`, so callers must go by the returned count.
    if (result == io::kSuccess)
        return static_cast<int32_t>(request.wLenDone);
    error("hidal:hid_read_input_report_from_usb_interface: DeviceRequest() failed with error: 0x" +
              hex(static_cast<uint32_t>(result)),
          function);
    debug("hidal:hid_read_input_report_from_usb_interface: sleep for 100 msecs and try again...", function);
    // Blocks the calling thread, and with it whoever waits for a lock that thread holds.
    Korvane::TimeSeam::sleepFor(100ms);
    // Built afresh so that nothing the failed attempt left in the request, such as its transferred
    // length, carries over.
    request = getReportRequest(value, static_cast<uint16_t>(length), buffer);
    result = interface->deviceRequest(request);
    if (result == io::kSuccess)
        return static_cast<int32_t>(request.wLenDone);
    error("hidal:hid_read_input_report_from_usb_interface: retry for DeviceRequest() failed with error: 0x" +
              hex(static_cast<uint32_t>(result)),
          function);
    return -1;
}

bool hid_configure_anchor_for_usb_device(const UsbDeviceRef& interface)
{
    const char* function = "bool hid_configure_anchor_for_usb_device(IOUSBDeviceInterface245 **)";
    funclog scope(function);
    if (!interface)
        return false;
    uint8_t count = 0;
    if (interface->getNumberOfConfigurations(count) != io::kSuccess || count == 0)
        return false;
    uint8_t wanted = 0;
    // Index and value differ: the configuration at index 0 may have the value 1, and it is the
    // value that setConfiguration takes.
    IOReturn result = interface->getConfigurationValue(0, wanted);
    if (result != io::kSuccess) {
        error("hidal:hid_configure_anchor_for_usb_device: Unable to get config descriptor for index: 0, error: 0x" +
                  hex(static_cast<uint32_t>(result)),
              function);
        return false;
    }
    uint8_t current = 0;
    // Setting a configuration again would reset the state of the device's endpoints, so one
    // already active is left alone. If the current one cannot be read, it is set anyway.
    if (interface->getConfiguration(current) == io::kSuccess && current == wanted)
        return true;
    result = interface->setConfiguration(wanted);
    if (result == io::kSuccess)
        return true;
    error("hidal:hid_configure_anchor_for_usb_device: unable to set configuration to value: " +
              std::to_string(wanted) + ", error: 0x" + hex(static_cast<uint32_t>(result)),
          function);
    return false;
}
