/*
 * Looks up a simulated USB device while one step at a time is made to fail, and checks both the
 * result and the logged line. The bus is one shared object, so the test resets it before and after
 * use.
 */
#include "Foundation/UsbRegistry.h"
#include "Platform/SimHidBus.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Korvane::Platform;

TEST(UsbRegistry, EachFailingStepIsLoggedWithTheCallersPrefix)
{
    SimHidBus& bus = SimHidBus::instance();
    bus.reset();
    SimUsbDevice sim = bus.plugUsb({.productId = 9});
    struct Case {
        SimUsbStep step;
        const char* line;
    } cases[] = {
        {SimUsbStep::PlugIn, "] ERROR here -  caller: Unable to create a plugin, error: 0xe00002bc"},
        {SimUsbStep::QueryInterface, "] ERROR here -  caller: Couldn't create a device interface, error: 0xe00002bc"},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture capture;
        sim.failStep(c.step, io::kError);
        // The service is still listed while the step fails; the failure shows only when the device
        // is opened from it.
        auto services = usbMatchingDevices(std::nullopt, 9);
        ASSERT_EQ(services.size(), 1u);
        EXPECT_EQ(Korvane::usbDeviceOf(*services[0], "caller: ", "here"), nullptr);
        EXPECT_TRUE(capture.contains(c.line)) << c.line;
        // Clearing the failure lets the same service succeed, and keeps it out of the next row.
        sim.failStep(c.step, io::kSuccess);
        UsbDeviceRef device = Korvane::usbDeviceOf(*services[0], "caller: ", "here");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->productId(), 9);
    }

    testsupport::LogCapture capture;
    EXPECT_TRUE(Korvane::usbRegistryReady("caller: ", "here"));
    bus.failMatching(true);
    EXPECT_FALSE(Korvane::usbRegistryReady("caller: ", "here"));
    EXPECT_TRUE(capture.contains("] ERROR here -  caller: Can't create a USB matching dictionary"));
    // Matching is still set to fail here, yet the port error is the one expected, so the port has
    // to be obtained first.
    bus.failMasterPort(io::kNotResponding);
    EXPECT_FALSE(Korvane::usbRegistryReady("caller: ", "here"));
    EXPECT_TRUE(capture.contains("] ERROR here -  caller: Couldn't create a master IOKit Port, error: 0xe00002ed"));
    bus.reset();
}
