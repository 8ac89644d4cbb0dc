/*
 * Exercises the path where a HID device is read through control requests on its USB device instead
 * of its HID interface. The fixture tests go through hidal_open and watch the simulated USB
 * device's counters, while the plain tests hand a UsbDeviceRef straight to the hid_ functions.
 * Waits are measured on the TimeSeam clock, so the minimum durations are part of the checked
 * behaviour. The simulated bus is a shared instance, so the test that uses it without the fixture
 * resets it at both ends.
 */
#include "Hidal/UsbInterface.h"
#include "HidalLayerFixture.h"
#include "Platform/FakeLinuxKernel.h"

#include "support/LogCapture.h"

using namespace hidaltest;
using namespace std::chrono_literals;
namespace ts = Korvane::TimeSeam;

TEST(UsbInterfaceFamily, IsTheVendorAndProductOfThePath)
{
    // Rows two and three each change one id of the first path, so both vendor and product must
    // match; the last has neither id and must be refused.
    struct Case {
        const wchar_t* path;
        bool needed;
    } cases[] = {
        {L"HID_Device:vid_04cc_pid_aced_lid_1a_mi_00_mo_00_mf_00_pu_01_pup_65440", true},
        {L"HID_Device:vid_04cc_pid_acee_lid_1a_mi_00_mo_00_mf_00_pu_01_pup_65440", false},
        {L"HID_Device:vid_3a5c_pid_aced_lid_1a_mi_00_mo_00_mf_00_pu_01_pup_65440", false},
        {L"HID_Device:lid_1a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.needed, hid_is_need_to_open_usb_device_interface(c.path)) << std::wstring(c.path).size();
}

class UsbInterfaceOpen : public HidalLayer {
protected:
    SimDevice plugFamily() { return plug({.vendorId = 0x04CC, .productId = 0xACED, .locationId = 0x1a}); }
};

TEST_F(UsbInterfaceOpen, OpensTheUsbDeviceAtTheLocationAndReadsByControlTransfer)
{
    // Same ids at another location: its open count staying 0 shows that the location, not just
    // vendor and product, selects the USB device.
    SimUsbDevice other = bus.plugUsb({.vendorId = 0x04CC, .productId = 0xACED, .locationId = 0x2b});
    SimDevice dev = plugFamily();
    SimUsbDevice usb = bus.usbAt(0x1a);
    auto start = ts::now();
    HIDAL_Device* d = hidal_open(pathOf(dev).c_str());
    ASSERT_NE(nullptr, d);
    EXPECT_GE(ts::now() - start, 3s);
    EXPECT_EQ(1, usb.opens());
    EXPECT_EQ(0, other.opens());
    auto requests = usb.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0xA1, requests[0].bmRequestType);
    EXPECT_EQ(1, requests[0].bRequest);
    // The high byte is the report type (1, input) and the low byte the report id, so opening asks
    // for input report 2.
    EXPECT_EQ(0x0102, requests[0].wValue);
    EXPECT_EQ(256, requests[0].wLength);

    // An input report is asked of the device; a failed request is tried once more.
    usb.setInputReport(1, {1, 7, 8, 9});
    // Only the first request fails, so the retry, at least 100 ms later, succeeds and the call
    // still returns HIDAL_OK.
    usb.failRequests(1, io::kNotResponding);
    testsupport::LogCapture log;
    std::vector<uint8_t> buffer(8, 0xEE);
    buffer[0] = 1;
    start = ts::now();
    EXPECT_EQ(HIDAL_OK, hidal_get_input_report(d, buffer.data(), 8));
    EXPECT_GE(ts::now() - start, 100ms);
    // The device supplies four bytes; the other four come back as zero instead of the 0xEE fill,
    // so no stale bytes remain.
    EXPECT_EQ((std::vector<uint8_t>{1, 7, 8, 9, 0, 0, 0, 0}), buffer);
    EXPECT_EQ(1u, log.matching("hidal:hid_read_input_report_from_usb_interface: DeviceRequest() failed with error: "
                               "0xe00002ed").size());
    EXPECT_EQ(1u, log.matching("hidal:hid_read_input_report_from_usb_interface: sleep for 100 msecs and try again...")
                      .size());
    EXPECT_EQ(0x0101, usb.requests().back().wValue);

    // Removal closes the USB device; the re-arrival opens it again at once.
    unplug(dev);
    EXPECT_EQ(1, usb.closes());
    replug(dev);
    // The count includes the first open; the second happens without another hidal_open call.
    EXPECT_EQ(2, usb.opens());
}

TEST_F(UsbInterfaceOpen, PipeErrorFailsTheOpenAndReEnumeratesTheDevice)
{
    SimDevice dev = plugFamily();
    // The single failure hits the request made during opening, which is enough to refuse the
    // device.
    bus.usbAt(0x1a).failRequests(1, io::kError);
    testsupport::LogCapture log;
    auto start = ts::now();
    EXPECT_EQ(nullptr, hidal_open(pathOf(dev).c_str()));
    EXPECT_GE(ts::now() - start, 3500ms);
    EXPECT_TRUE(log.contains("hidal:hidal_open: USB device pipe error. Device can't be open. Force reset USB device."));
    EXPECT_EQ(1, bus.usbAt(0x1a).reEnumerations());
    EXPECT_EQ(1, bus.usbAt(0x1a).closes());
    // The failed open must leave nothing behind: the USB device is closed once and no device stays
    // counted as open.
    EXPECT_EQ(0u, openCount());
}

TEST(UsbInterfaceFamily, FirstConfigurationIsSetOnlyWhenNotCurrent)
{
    SimHidBus& bus = SimHidBus::instance();
    bus.reset();
    struct Case {
        uint8_t current;
        std::vector<uint8_t> set;
    } cases[] = {{1, {}}, {2, {1}}};
    // Each case gets its own location, 0x61 then 0x62, because both devices share the same ids and
    // the lookup below tells them apart by location.
    uint32_t location = 0x61;
    for (const auto& c : cases) {
        SimUsbDevice usb = bus.plugUsb({.vendorId = 0x04CC, .productId = 0xACED, .locationId = location,
                                        .configurationValue = 1, .currentConfiguration = c.current});
        UsbDeviceRef device;
        for (const auto& service : usbMatchingDevices(0x04CC, 0xACED)) {
            UsbDeviceRef candidate;
            uint32_t at = 0;
            // The order matters: the candidate is asked for its location only after the query has
            // filled it in.
            if (service->createPlugIn() == io::kSuccess && service->queryDeviceInterface(candidate) == io::kSuccess &&
                candidate->getLocationId(at) == io::kSuccess && at == location)
                device = candidate;
        }
        ASSERT_NE(nullptr, device);
        EXPECT_TRUE(hid_configure_anchor_for_usb_device(device));
        EXPECT_EQ(c.set, usb.setConfigurations());
        ++location;
    }
    EXPECT_FALSE(hid_configure_anchor_for_usb_device(nullptr));
    bus.reset();
}

// The family's control reads over a Linux USB device (fake usbfs and hidraw):
// its HID interface stays with usbhid, and the reads go through it.
TEST(UsbInterfaceOnLinux, ThePipeCheckAndInputReadsGoThroughTheHidDriver)
{
    ts::ScopedSpeed fast{20.0};
    fakelinux::FakeKernel fake;
    fakelinux::FakeNode& node =
        fake.add({.vendorId = 0x04CC, .productId = 0xACED, .descriptor = fakelinux::numberedDescriptor()});
    // Report 2 is the one the pipe check requests, so it needs an answer here for the check to
    // find no error.
    node.inputs[2] = {2, 0};
    node.inputs[1] = {1, 7, 8, 9};
    auto services = linuxUsbDevices(fake.kernel(), 0x04CC, 0xACED);
    ASSERT_EQ(1u, services.size());
    UsbDeviceRef usb;
    ASSERT_EQ(io::kSuccess, services[0]->queryDeviceInterface(usb));
    ASSERT_EQ(io::kSuccess, usb->open());
    EXPECT_FALSE(hid_check_usb_device_pipe_error(usb));

    std::vector<uint8_t> buffer(8, 0xEE);
    buffer[0] = 1;
    // The result counts the report id byte: id 1 plus three data bytes gives 4.
    EXPECT_EQ(4, hid_read_input_report_from_usb_interface(usb, buffer.data(), 8));
    EXPECT_EQ((std::vector<uint8_t>{1, 7, 8, 9}), std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4));

    // A report the device stalls fails both tries with the stall's code.
    testsupport::LogCapture log;
    // No input was set for report 3, so the request stalls.
    buffer[0] = 3;
    EXPECT_EQ(-1, hid_read_input_report_from_usb_interface(usb, buffer.data(), 8));
    // The function name directly before DeviceRequest() keeps this pattern from also counting the
    // retry's line.
    EXPECT_EQ(1u, log.matching("hid_read_input_report_from_usb_interface: DeviceRequest() failed with error: 0xe000404f").size());
    EXPECT_EQ(1u, log.matching("retry for DeviceRequest() failed with error: 0xe000404f").size());

    fake.unplug(node);
    EXPECT_TRUE(hid_check_usb_device_pipe_error(usb));
    hid_close_usb_device_interface(usb);
    std::lock_guard<std::mutex> guard(fake.lock());
    // No transfer reached the USB node and usbhid still holds interface 0, so the reads did not
    // detach the driver.
    EXPECT_TRUE(node.usb.transfers.empty());
    EXPECT_EQ("usbhid", fake.driverOf(node, 0));
}
