// A simulated Tolva base plugged into the simulated bus, opened through the
// HID layer and turned into the device object and attributes of the device
// model, with a Tolva host command over it.
#pragma once

#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "DeviceManager/MerrinDevice/MerrinCommand.h"
#include "DeviceManager/DeviceOnHandle.h"
#include "Hidal/HidalLayerFixture.h"
#include "simdevices/TolvaSim.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace tolvatest {

using Korvane::Platform::SimTransfer;
using Bits = std::set<uint16_t>;

class TolvaOnDevice : public hidaltest::HidalLayer {
protected:
    void SetUp() override
    {
        HidalLayer::SetUp();
        base = std::make_unique<sim::TolvaBase>(
            plug(sim::TolvaBase::descriptor(), {.productId = 0x0411, .versionNumber = 0x1234, .product = "Tolva Base"}));
        handle = hidal_open(pathOf(base->device()).c_str());
        ASSERT_NE(handle, nullptr);
        device = newDeviceOnHandle(handle);
        ASSERT_EQ(device->setDeviceAttributes(new ::DeviceAttributes(handle)), DM_RESULT_SUCCESS);
        command.reset(new TolvaCommand(device));
    }
    void TearDown() override
    {
        command.reset();
        if (device)
            device->Release();
        ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
        HidalLayer::TearDown();
        base.reset();
    }

    std::vector<std::vector<uint8_t>> outputs() const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& t : base->device().outputs())
            out.push_back(t.bytes);
        return out;
    }
    // The output usages set in each output report of the call report, in order.
    std::vector<Bits> outputBits() const
    {
        std::vector<Bits> out;
        for (const auto& bytes : outputs())
            if (!bytes.empty() && bytes[0] == sim::TolvaBase::kCallOutput)
                out.push_back(base->outputBits(bytes));
        return out;
    }
    // The values a feature usage was written with, in order.
    std::vector<uint32_t> featureWrites(uint16_t usage) const
    {
        std::vector<uint32_t> values;
        uint8_t id = base->featureReport(usage);
        for (const auto& t : base->device().writes())
            if (t.kind == SimTransfer::Kind::FeatureWrite && t.reportId == id)
                values.push_back(base->valueIn(t.bytes, usage, Feature));
        return values;
    }
    size_t count(SimTransfer::Kind kind) const
    {
        size_t n = 0;
        for (const auto& t : base->device().transfers())
            n += t.kind == kind;
        return n;
    }
    void clear() { base->device().clearTransfers(); }
    // Sets the base's buttons and returns once the layer holds the report:
    // reads of an input usage take the last report the main run loop delivered.
    void press(std::initializer_list<uint16_t> usages)
    {
        base->press(usages);
        hidaltest::drainBus();
    }

    std::unique_ptr<sim::TolvaBase> base;
    HIDAL_Device* handle = nullptr;
    ::Device* device = nullptr;
    std::unique_ptr<TolvaCommand, IDisposableDeleter> command;
};

} // namespace tolvatest
