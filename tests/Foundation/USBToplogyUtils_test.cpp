/*
 * Plugs simulated devices into the HID bus and compares the topology report with its exact
 * expected text. The report has a USB part and a HID part, each with its own header and its own
 * numbering from 1. The tests cover an empty bus, devices that appear in one or both parts, and
 * platform calls made to fail. The bus is a single shared instance, so the fixture resets it
 * around each test.
 */
#include "Foundation/USBToplogyUtils.h"
#include "Platform/SimHidBus.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>

using Korvane::Platform::SimDeviceProperties;
using Korvane::Platform::SimHidBus;

namespace {

const char kUsbHeader[] = "-------------------------\n -USB Topology Snapshot- \n-------------------------\n";
const char kHidHeader[] = "-------------------------\n -HID Topology Snapshot- \n-------------------------\n";

struct TopologyFixture : ::testing::Test {
    // Reset before as well as after, so devices or failures left by other code in the process
    // can't change the report.
    TopologyFixture() { SimHidBus::instance().reset(); }
    ~TopologyFixture() override { SimHidBus::instance().reset(); }
};

} // namespace

TEST_F(TopologyFixture, NoDevicesGivesTheHeadersOnly)
{
    std::ostringstream out;
    Korvane::USBToplogyUtils::writeUSBTopologyToFile(out);
    EXPECT_EQ(out.str(), std::string(kUsbHeader) + kHidHeader);
}

TEST_F(TopologyFixture, BlocksForEachDevice)
{
    SimDeviceProperties first;
    first.vendorId = 0x0A12;
    first.productId = 0x0042;
    first.versionNumber = 0x0107;
    first.product = "Desk Headset";
    first.manufacturer = "Maker";
    first.serialNumber = "SN01";
    SimDeviceProperties second;
    // Vendor and version keep their defaults, which show up below as 0x3a5c and 0x100.
    second.productId = 0xBEEF;
    // Off USB, this device is missing from the USB part and is listed only as HID device 2.
    second.onUsb = false;
    SimHidBus::instance().plug({0x05, 0x0B}, first);
    SimHidBus::instance().plug({0x05, 0x0B}, second);
    // A USB device without texts.
    SimHidBus::instance().plugUsb({.productId = 0x0007, .releaseNumber = 0x0200});

    std::ostringstream out;
    Korvane::USBToplogyUtils::writeUSBTopologyToFile(out);
    // Numbers are printed in hexadecimal without leading zeros, so 0x0A12 becomes 0xa12, and texts
    // that were not set read Unknown.
    const std::string expected = std::string(kUsbHeader) +
                                 "USB Device: 1 (Desk Headset)\n"
                                 "VID: 0xa12\n"
                                 "PID: 0x42\n"
                                 "Device Release Number: 0x107\n"
                                 "Vendor Name: Maker\n"
                                 "Serial Number: SN01\n"
                                 "-------------------------\n"
                                 "USB Device: 2 (Unknown)\n"
                                 "VID: 0x3a5c\n"
                                 "PID: 0x7\n"
                                 "Device Release Number: 0x200\n"
                                 "Vendor Name: Unknown\n"
                                 "Serial Number: Unknown\n"
                                 "-------------------------\n" +
                                 kHidHeader +
                                 "HID Device: 1 (Desk Headset)\n"
                                 "VID: 0xa12\n"
                                 "PID: 0x42\n"
                                 "Version: 0x107\n"
                                 "Manufacturer: Maker\n"
                                 "Serial Number: SN01\n"
                                 "-------------------------\n"
                                 "HID Device: 2 (Unknown)\n"
                                 "VID: 0x3a5c\n"
                                 "PID: 0xbeef\n"
                                 "Version: 0x100\n"
                                 "Manufacturer: Unknown\n"
                                 "Serial Number: Unknown\n"
                                 "-------------------------\n";
    EXPECT_EQ(out.str(), expected);
    // The stream is left in hexadecimal mode.
    out << 255;
    // 255 prints as ff because the hexadecimal flag stays set on a stream until changed; callers
    // that print decimal numbers afterwards must set it back.
    EXPECT_EQ(out.str().substr(expected.size()), "ff");
}

TEST_F(TopologyFixture, RegistryFailuresAreLogged)
{
    testsupport::LogCapture capture;
    SimHidBus::instance().failMasterPort(static_cast<Korvane::Platform::IOReturn>(0xE00002BC));
    std::ostringstream out;
    Korvane::logUSBDevices(out);
    // The header is written even when the master port can't be had; only the device blocks are
    // missing.
    EXPECT_EQ(out.str(), kUsbHeader);
    EXPECT_TRUE(capture.contains(
        "] ERROR void Korvane::logUSBDevices(std::ostream&) -  USBTopologyUtils:logUSBDevices: Couldn't create a "
        "master IOKit Port, error: 0xe00002bc"));

    // The port error is cleared first, otherwise the call would stop there and not reach the
    // matching dictionary.
    SimHidBus::instance().failMasterPort(0);
    SimHidBus::instance().failMatching(true);
    Korvane::logUSBDevices(out);
    EXPECT_TRUE(capture.contains("-  USBTopologyUtils:logUSBDevices: Can't create a USB matching dictionary"));

    // A device is present, so a report with only the header shows that the failed manager, not an
    // empty bus, left it out.
    SimHidBus::instance().plug({0x05, 0x0B}, {});
    SimHidBus::instance().failManagerCreate(1);
    std::ostringstream hid;
    Korvane::logHIDDevices(hid);
    EXPECT_EQ(hid.str(), kHidHeader);
}
