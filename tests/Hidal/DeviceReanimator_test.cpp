/*
 * Runs HIDAL_DeviceReanimator::reanimateDevices against the simulated HID bus and checks which
 * devices are re-enumerated, which paths stay in the caller's list and what is logged. The table
 * test plugs four devices for each case, unplugs one, builds the path list from the case's flags
 * and then reads the counters by USB location. The bus is one shared instance, so both tests reset
 * it before plugging and again at the end.
 */
#include "Foundation/Converter.h"
#include "Hidal/HidDevicePath.h"
#include "Hidal/SystemNotification.h"
#include "Platform/SimHidBus.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Korvane::Platform;

namespace {

const std::vector<uint8_t> kDescriptor = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};

std::wstring pathOf(const SimDevice& device)
{
    return Converter::ConvertToWString(hidal_private_path_from_hid_device_ref(device.device()));
}

} // namespace

TEST(DeviceReanimator, ReEnumeratesExactlyTheDevicesItsPathsName)
{
    auto& bus = SimHidBus::instance();
    struct Case {
        const char* name;
        std::function<void(SimDevice&, SimDevice&)> setup;
        bool listFirst, listSecond, listGone, reversed;
        int expectFirst, expectSecond, expectNeighbour;
        // Size of the list after the call: handled paths are erased from the caller's vector, the
        // others stay in it.
        size_t leftOver;
        const char* error;
    };
    const Case cases[] = {
        {"both named, in order", nullptr, true, true, false, false, 1, 1, 0, 0, nullptr},
        {"both named, reversed", nullptr, true, true, false, true, 1, 1, 0, 0, nullptr},
        {"a path without a device stays", nullptr, true, false, true, false, 1, 0, 0, 1, nullptr},
        {"a device that does not open is still erased",
         [](SimDevice& first, SimDevice&) {
             // A failed open still erases the path, so leftOver is 0, while a failed plug-in below
             // leaves it at 1.
             SimHidBus::instance().usbAt(first.locationId()).failStep(SimUsbStep::Open, io::kError);
         },
         true, false, false, false, 0, 0, 0, 0, "Unable to open USB device, error: 0xe00002bc"},
        {"no plug-in: the device is skipped",
         [](SimDevice& first, SimDevice&) {
             SimHidBus::instance().usbAt(first.locationId()).failStep(SimUsbStep::PlugIn, io::kNoDevice);
         },
         true, false, false, false, 0, 0, 0, 1, "Unable to create a plugin, error: 0xe00002c0"},
        {"no master port", [](SimDevice&, SimDevice&) { SimHidBus::instance().failMasterPort(io::kError); }, true,
         true, false, false, 0, 0, 0, 2, "Couldn't create a master IOKit Port, error: 0xe00002bc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.reset();
        SimDevice first = bus.plug(kDescriptor, {.productId = 0xCA00, .locationId = 0x14100000});
        SimDevice second = bus.plug(kDescriptor, {.productId = 0xCA01, .locationId = 0x14200000});
        // Same vendor, other product and location: never touched.
        SimDevice neighbour = bus.plug(kDescriptor, {.productId = 0xCA02, .locationId = 0x14300000});
        // Shares its product id with the first device but not its location, so the case that lists
        // both shows whether the location takes part in the match.
        SimDevice gone = bus.plug(kDescriptor, {.productId = 0xCA00, .locationId = 0x14400000});
        // Taken before the unplug, so that the list can name a device that is no longer on the
        // bus.
        std::wstring gonePath = pathOf(gone);
        gone.unplug();
        if (c.setup)
            c.setup(first, second);

        std::vector<std::wstring> paths;
        if (c.listFirst)
            paths.push_back(pathOf(first));
        if (c.listSecond)
            paths.push_back(pathOf(second));
        if (c.listGone)
            paths.push_back(gonePath);
        if (c.reversed)
            std::reverse(paths.begin(), paths.end());

        testsupport::LogCapture log;
        HIDAL_DeviceReanimator::reanimateDevices(&paths);
        EXPECT_EQ(bus.usbAt(first.locationId()).reEnumerations(), c.expectFirst);
        EXPECT_EQ(bus.usbAt(second.locationId()).reEnumerations(), c.expectSecond);
        EXPECT_EQ(bus.usbAt(neighbour.locationId()).reEnumerations(), c.expectNeighbour);
        EXPECT_EQ(paths.size(), c.leftOver);
        if (c.listGone) {
            // The size alone would not tell which of the two paths was left.
            EXPECT_EQ(paths, std::vector<std::wstring>{gonePath});
        }
        if (c.error) {
            EXPECT_TRUE(log.contains(c.error));
        }
    }
    // The last case arms a master port failure on the shared bus, which must not reach the next
    // test.
    bus.reset();
}

TEST(DeviceReanimator, AnEmptyListLogsNothingAndTouchesNoDevice)
{
    auto& bus = SimHidBus::instance();
    bus.reset();
    SimDevice dev = bus.plug(kDescriptor, {.productId = 0xCA00});
    std::vector<std::wstring> none;
    testsupport::LogCapture log;
    HIDAL_DeviceReanimator::reanimateDevices(&none);
    // A null list is accepted and behaves like an empty one.
    HIDAL_DeviceReanimator::reanimateDevices(nullptr);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(bus.usbAt(dev.locationId()).requests().size(), 0u);
    EXPECT_EQ(bus.usbAt(dev.locationId()).opens(), 0);
    bus.reset();
}
