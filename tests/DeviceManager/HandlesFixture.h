// A device with the HID pipe (report 6, input and output), found through the
// device manager by an owning handle and attached, so that its password and
// lock answers come back as input reports on the simulated bus.
#pragma once

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "ManagerFixture.h"

#include <chrono>

namespace handlestest {

using namespace managertest;

constexpr uint16_t kPipeDevice = 0x0051;
constexpr uint16_t kHid2Device = 0x0052;
constexpr uint8_t kPipeReport = 6;
constexpr size_t kPipeBytes = 40;

inline std::vector<uint8_t> pipeDescriptor()
{
    constexpr uint32_t var = sim::kData | sim::kVariable;
    return sim::DescriptorBuilder()
        .usagePage(0xFFA0).usage(0x01).collection(sim::kApplication)
        .reportId(2).logical(0, 1).reportSize(1).reportCount(1).usage(0x8D).output(var).outputPadding(7)
        .reportId(kPipeReport).logical(0, 255).reportSize(8).reportCount(kPipeBytes - 1)
        .usage(0x30).input(var).usage(0x30).output(var)
        .endCollection()
        .bytes();
}

// A host command whose device reports second-generation lock codes and, as
// such a device does, takes the empty lock list that clears its locks: a
// pipe message with no codes.
class Hid2Command : public BaseHostCommand {
public:
    using BaseHostCommand::BaseHostCommand;
    bool isSupported(FeatureType feature) const override
    {
        return feature == 19 || BaseHostCommand::isSupported(feature);
    }
    DMResult setData(CustomData kind, const uint8_t* data, int32_t length) override
    {
        if (kind != CUSTOM_DATA_FEATURE_LOCK || length != 0)
            return BaseHostCommand::setData(kind, data, length);
        constexpr uint8_t kSetFeatureLock = 0x15;
        std::vector<uint8_t> report(kPipeBytes, 0);
        report[0] = kPipeReport;
        report[1] = kSetFeatureLock;
        return writeOutput(report);
    }
};

// A pipe answer: the operation, then its bytes from offset 3.
inline std::vector<uint8_t> pipeAnswer(uint8_t operation, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> report(kPipeBytes, 0);
    report[0] = kPipeReport;
    report[1] = operation;
    std::copy(payload.begin(), payload.end(), report.begin() + 3);
    return report;
}
inline std::vector<uint8_t> passwordAnswer(const std::string& text) { return pipeAnswer(0x11, {text.begin(), text.end()}); }
inline std::vector<uint8_t> lockAnswer(uint32_t mask)
{
    return pipeAnswer(0x16, {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                             static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)});
}

template <class T>
bool ready(std::future<T>& future, std::chrono::milliseconds wait = std::chrono::milliseconds(0))
{
    return future.wait_for(wait) == std::future_status::ready;
}

class Handles : public Manager {
protected:
    void SetUp() override
    {
        Manager::SetUp();
        install({{.productId = L"0052", .usagePage = L"FFA0", .name = L"Second generation",
                  .hostCommand = L"Hid2Command"}});
        manager->AddBehaveHC(L"Hid2Command", [](IDevice* d) { return new Hid2Command(d); });
        ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
        pipe = plugDevice(kPipeDevice, pipeDescriptor());
        hid2 = plugDevice(kHid2Device, pipeDescriptor());
        // Once announced, the arrivals build nothing more behind the tests' backs.
        ASSERT_TRUE(first.heard(hid2));
        first.releaseAll();
    }

    // An owning handle of the product, its device attached.
    std::unique_ptr<OwnedDeviceDecorator> handleOf(uint16_t productId)
    {
        auto handle = std::make_unique<OwnedDeviceDecorator>(static_cast<eProductID>(productId));
        EXPECT_TRUE(handle->getDevice()->attach());
        return handle;
    }
    void answer(const std::wstring& path, const std::vector<uint8_t>& report) { send(simOf(path), {report}); }
    // The pipe requests the device received: operation and payload bytes.
    std::vector<std::vector<uint8_t>> requests(const std::wstring& path)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& t : simOf(path).outputs())
            if (t.reportId == kPipeReport && t.bytes.size() > 1)
                out.push_back(t.bytes);
        return out;
    }

    std::wstring pipe;
    std::wstring hid2;
};

} // namespace handlestest
