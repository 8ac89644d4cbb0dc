// The fixture headset plugged into the simulated bus, opened through the HID
// layer and turned into the device model's device object and attributes,
// with a host command over it.
#pragma once

#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "Hidal/HidalLayerFixture.h"
#include "HostCommandFixture.h"

#include <gtest/gtest.h>

namespace hcfixture {

// A derived fixture can swap the descriptor by overriding headsetDescriptor. The command works on
// the raw device pointer, which this class releases itself in TearDown.
class HostCommandOnDevice : public hidaltest::HidalLayer {
protected:
    void SetUp() override
    {
        HidalLayer::SetUp();
        descriptor = headsetDescriptor();
        sim = plug(descriptor, {.productId = 0x0110, .versionNumber = 0x0215, .product = "Fixture Headset"});
        parser.parse(descriptor.data(), static_cast<uint32_t>(descriptor.size()), 0xFFA0);
        // Gives the device a zeroed report for each feature and input id, so that a read finds a
        // report and starts from known bits.
        for (const auto& [id, report] : parser.report_ids) {
            if (report->feature_length)
                sim.setFeature(id, hcfixture::Headset::zeros(id, report->feature_length));
            if (report->input_length)
                sim.setInputReport(id, hcfixture::Headset::zeros(id, report->input_length));
        }
        HIDAL_Device* handle = hidal_open(hidaltest::pathOf(sim).c_str());
        // A fatal failure here skips the test body, but googletest still calls TearDown, which is
        // why that method checks device for null.
        ASSERT_NE(handle, nullptr);
        HID_Info info{};
        Product_Info product{};
        hidal_get_attributes(handle, &info);
        hidal_get_product_info(handle, &product);
        device = new ::Device(handle, info, product, nullptr);
        ASSERT_EQ(device->setDeviceAttributes(new ::DeviceAttributes(handle)), DM_RESULT_SUCCESS);
        command.reset(new BaseHostCommand(device));
    }
    void TearDown() override
    {
        // The command goes first because it refers to the device released next.
        command.reset();
        if (device)
            device->Release();
        ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
        HidalLayer::TearDown();
    }

    virtual std::vector<uint8_t> headsetDescriptor() const { return hcfixture::fixtureHeadsetDescriptor(); }

    // The report's own first byte selects the report id for the lookup. An empty report, or a
    // usage that this report and kind do not contain, gives false just like a cleared bit; a wider
    // field counts as true when it is not zero.
    bool bit(const std::vector<uint8_t>& report, uint8_t usage, uint8_t kind = kHidOutput) const
    {
        uint32_t offset = 0, bits = 0;
        return !report.empty() &&
               parser.getUsageOffsetAndSize(hcfixture::kVendorPage, usage, report[0], kind, offset, bits) &&
               hcfixture::readBits(report.data(), report.size(), offset, bits) != 0;
    }
    std::vector<std::vector<uint8_t>> outputs() const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& t : sim.outputs())
            out.push_back(t.bytes);
        return out;
    }

    std::vector<uint8_t> descriptor;
    hid_parser parser;
    Korvane::Platform::SimDevice sim;
    ::Device* device = nullptr;
    std::unique_ptr<BaseHostCommand, IDisposableDeleter> command;
};

} // namespace hcfixture
