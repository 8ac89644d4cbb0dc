/*
 * Checks the wrapper that turns a device's result-code getters into returned values. One test
 * reads texts, lent interface pointers and battery data through a device with a host command, then
 * repeats the battery calls on one without. The other makes the device's getters fail: texts come
 * back empty, while the interface getters and the battery level throw.
 */
#include "DeviceManager/DeviceDecorator.h"

#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "HostCommandFixture.h"

#include <gtest/gtest.h>

using namespace hcfixture;

namespace {

TEST(DeviceDecorator, TextsAndLentInterfaces)
{
    Headset headset;
    // Owned by the device, which asks it for its option when released.
    auto* command = new BaseHostCommand(headset.device);
    headset.device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter{}));
    DeviceDecorator handle(headset.device);
    EXPECT_EQ(handle.getDevicePath(), headset.path);
    EXPECT_EQ(handle.getProductName(), L"Fixture Headset");
    EXPECT_EQ(handle.getSerialNumber(), L"SN1234");
    EXPECT_EQ(handle.getHostCommand(), command);
    EXPECT_EQ(handle.getDeviceAttributes(), headset.attributes);
    EXPECT_EQ(handle.getDeviceEvents(), nullptr);

    // The battery level read through the host command.
    std::vector<uint8_t> values = headset.feature(kValueFeature);
    values[1] = 3; // 0x80, the first value of the report
    headset.sim.setFeature(kValueFeature, values);
    EXPECT_EQ(handle.getBatteryLevel(), BATTERY_LEVEL_HIGH);
    BTBatteryStatus status = BT_BATTERY_STATUS_FULL;
    // Starts at 7 so that the 0 checked below must have been written by the call, even though it
    // returns not supported.
    int level = 7;
    BTChargingStatus charging = BT_CHARGING_STATUS_NOT_BATTERY_POWERED;
    EXPECT_EQ(handle.getBatteryInfo(status, level, charging), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(level, 0);

    // Without a host command: the empty level and 6, outputs untouched.
    FixtureDevice bare;
    DeviceDecorator none(&bare);
    EXPECT_EQ(none.getBatteryLevel(), BATTERY_LEVEL_EMPTY);
    // Set back to 7 because the earlier call left 0, and here an untouched output is what counts.
    level = 7;
    EXPECT_EQ(static_cast<int>(none.getBatteryInfo(status, level, charging)), 6);
    EXPECT_EQ(level, 7);
}

TEST(DeviceDecorator, FailingDevice)
{
    FixtureDevice device;
    device.getterResult = DM_RESULT_FAIL;
    DeviceDecorator handle(&device);
    EXPECT_EQ(handle.getDevicePath(), L"");
    EXPECT_EQ(handle.getProductName(), L"");
    struct Case {
        const char* text;
        void (*call)(const DeviceDecorator&);
    };
    // The battery level has to fetch the host command first, so its failure carries the host
    // command's text.
    const Case cases[] = {
        {"Failed to get Host Command", [](const DeviceDecorator& h) { h.getHostCommand(); }},
        {"Failed to get Device Attributes", [](const DeviceDecorator& h) { h.getDeviceAttributes(); }},
        {"Failed to get Device Events", [](const DeviceDecorator& h) { h.getDeviceEvents(); }},
        {"Failed to get Host Command", [](const DeviceDecorator& h) { h.getBatteryLevel(); }},
    };
    for (const Case& c : cases) {
        try {
            c.call(handle);
            // Reached only when the call did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const DevMgrExc& e) {
            EXPECT_EQ(e.code(), DM_RESULT_FAIL);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // A text that does not fit is no failure, but leaves the zeroed buffer empty.
    device.getterResult = DM_RESULT_SUCCESS;
    device.path = std::wstring(300, L'p');
    EXPECT_EQ(handle.getDevicePath(), L"");
}

} // namespace
