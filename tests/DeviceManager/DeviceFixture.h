// A started HID layer over the simulated bus with one vendor device opened
// and turned into attributes and a device object, and recording handlers.
#pragma once

#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "DeviceOnHandle.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Hidal/HidalLayerFixture.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace devicetest {

using namespace Korvane::Platform;

// Page 0xFFA0. Input 1: buttons 0x20, 0x21, 0x2F, value 0x40. Output 2:
// buttons 0x8D, 0x9E, value 0x50. Feature 3: buttons 0x08, 0xA3, constant
// 0x0A, value 0xC3. Input 6: the HID pipe (0x30). Every report is 3 bytes.
inline std::vector<uint8_t> vendorDescriptor()
{
    constexpr uint32_t var = sim::kData | sim::kVariable;
    return sim::DescriptorBuilder()
        .usagePage(0xFFA0).usage(0x01).collection(sim::kApplication)
        .reportId(1).logical(0, 1).reportSize(1).reportCount(1)
        .usage(0x20).input(var).usage(0x21).input(var).usage(0x2F).input(var).inputPadding(5)
        .logical(0, 255).reportSize(8).usage(0x40).input(var)
        .reportId(2).logical(0, 1).reportSize(1)
        .usage(0x8D).output(var).usage(0x9E).output(var).outputPadding(6)
        .logical(0, 255).reportSize(8).usage(0x50).output(var)
        .reportId(3).logical(0, 1).reportSize(1)
        .usage(0x08).feature(var).usage(0xA3).feature(var).usage(0x0A).feature(sim::kConstant | sim::kVariable)
        .featurePadding(5)
        .logical(0, 255).reportSize(8).usage(0xC3).feature(var)
        .reportId(6).reportCount(2).usage(0x30).input(var)
        .endCollection()
        .bytes();
}

// A device-events handler that records every report it is given.
class RecordingEvents final : public IDeviceEventsDisposable {
public:
    RecordingEvents() : query_(this) {}
    void Release() override { released = true; }
    IDeviceEventsQuery* getQuery() override { return &query_; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_SUCCESS; }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_SUCCESS; }
    DMResult setInputReport(const uint8_t* report, int32_t length) override
    {
        std::lock_guard<std::mutex> guard(lock);
        reports.emplace_back(report, report + length);
        threads.push_back(std::this_thread::get_id());
        return DM_RESULT_SUCCESS;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return reports.size();
    }

    std::mutex lock;
    std::vector<std::vector<uint8_t>> reports;
    std::vector<std::thread::id> threads;
    std::atomic<bool> released{false};

private:
    DeviceEventsQuery query_;
};

// A raw-report subscriber.
class RecordingCallback : public IDeviceCallback {
public:
    void onInputReport(const ReportDataEventArgs& report) override
    {
        std::lock_guard<std::mutex> guard(lock);
        reports.emplace_back(report.data, report.data + report.length);
        threads.push_back(std::this_thread::get_id());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return reports.size();
    }

    std::mutex lock;
    std::vector<std::vector<uint8_t>> reports;
    std::vector<std::thread::id> threads;
};

// A host command whose feature support and option face the test decides.
class FakeHostCommand : public IHostCommandDisposable {
public:
    FakeHostCommand() : query_(this) {}
    void Release() override {}
    IHostCommandQuery* getQuery() override { return &query_; }
    DMResult setRing(bool) override { return DM_RESULT_SUCCESS; }
    DMResult getAudioState(AudioState&) const override { return DM_RESULT_SUCCESS; }
    DMResult setAudioState(AudioState) override { return DM_RESULT_SUCCESS; }
    DMResult getMute(bool&) const override { return DM_RESULT_SUCCESS; }
    DMResult registerCommand(RegistrationType) override { return DM_RESULT_SUCCESS; }
    DMResult getVersion(VersionType, wchar_t*, uint32_t) const override { return DM_RESULT_SUCCESS; }
    bool isSupported(FeatureType feature) const override
    {
        return (feature == FEATURE_TYPE_BT_HEADSET && bluetooth) || (feature == FEATURE_TYPE_CORDED && corded);
    }

    bool bluetooth = false;
    bool corded = false;

private:
    HostCommandQuery query_;
};

// A host command that also offers the option face of device-support libraries.
class OptionHostCommand final : public FakeHostCommand, public IHostCommandOption {
public:
    int setOption(int option, int value) override
    {
        setOptions.emplace_back(option, value);
        return setResult;
    }
    int getOption(int option, int* value, short, short*) override
    {
        if (option == 3)
            *value = keepValue;
        return 0;
    }

    std::vector<std::pair<int, int>> setOptions;
    int setResult = 0;
    int keepValue = 0;
};

class DeviceLayer : public hidaltest::HidalLayer {
protected:
    void SetUp() override
    {
        HidalLayer::SetUp();
        sim = plug(vendorDescriptor(), {.productId = 0x0042, .product = "Vendor Headset",
                                        .manufacturer = "Korvane", .serialNumber = "SN1234"});
        handle = hidal_open(pathOf(sim).c_str());
        ASSERT_NE(handle, nullptr);
        device = newDeviceOnHandle(handle);
        attributes = new DeviceAttributes(handle);
        ASSERT_EQ(device->setDeviceAttributes(attributes), DM_RESULT_SUCCESS);
    }
    void TearDown() override
    {
        if (device)
            device->Release();
        ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
        HidalLayer::TearDown();
    }

    // A usage object of the device; released by the test.
    IDeviceUsage* usageOf(ReportType type) { return attributes->GetDeviceUsage(type); }

    // Handlers the device may hold; they outlive it.
    RecordingEvents events;
    FakeHostCommand command;
    OptionHostCommand optionCommand;

    SimDevice sim;
    HIDAL_Device* handle = nullptr;
    Device* device = nullptr;
    DeviceAttributes* attributes = nullptr;
};

} // namespace devicetest
