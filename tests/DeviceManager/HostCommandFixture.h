// A simulated "fixture headset" for host-command tests: a device plugged into
// the simulated HID bus, described by a readable report descriptor, opened
// through the HID layer into the real device object, attributes and usage
// objects.
#pragma once

#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "Hidal/HidDevicePath.h"
#include "Hidal/HidalLayerFixture.h"
#include "DeviceOnHandle.h"
#include "support/TempDir.h"
#include "Hidal/HidParser.h"
#include "Platform/SimDescriptorBuilder.h"
#include "Platform/SimHidBus.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hcfixture {

using Korvane::Platform::HidReportType;
using Korvane::Platform::SimDevice;
using Korvane::Platform::SimHidBus;
using Korvane::Platform::SimTransfer;

// The literal 0xFFA0 handed to parser.parse in Headset and in HostCommandOnDevice is this same
// page. Change them together, or the parser no longer looks at the page the descriptor declares.
constexpr uint16_t kVendorPage = 0xFFA0;
// Variable items give each usage its own field, so a usage can later be mapped to one bit offset
// and width.
constexpr uint32_t kVar = sim::kData | sim::kVariable | sim::kAbsolute;

// Report ids of the fixture headset.
constexpr uint8_t kCallOutput = 2;   // sign-on, ring, pulses, version request, values 0xE7 and 0x31
constexpr uint8_t kPipeOutput = 3;   // 0x30, seven bytes: the longest output report
constexpr uint8_t kMOCOutput = 0x85; // 0xDA, 0x98
constexpr uint8_t kStateFeature = 5; // one-bit features
constexpr uint8_t kValueFeature = 6; // value features 0x80, 0xA5, 0x9B, 0xC3, 0x81
constexpr uint8_t kPipeInput = 3;    // 0x30, seven bytes: the pipe answers under the output id
constexpr uint8_t kStateInput = 0x13;

// Vendor output, feature and input reports, and a telephony collection the
// host command leaves alone.
inline std::vector<uint8_t> fixtureHeadsetDescriptor()
{
    // Logical range, report size and report count are global HID items and stay in force until set
    // again, while usages are consumed by the next main item. That is why each report restates its
    // sizes before adding fields.
    sim::DescriptorBuilder b;
    b.usagePage(kVendorPage).usage(0x01).collection(sim::kApplication);
    // Ten one-bit usages and six padding bits fill two bytes, so 0xE7 starts at bit 16. By the
    // rule of readBits that is byte 1 + 16 / 8 = 3 of the report, and 0x31 follows in byte 4.
    b.reportId(kCallOutput).logical(0, 1).reportSize(1).reportCount(10);
    for (uint32_t u : {0x8D, 0x8F, 0x9E, 0xD2, 0xD9, 0xDD, 0xDB, 0xDC, 0xF2, 0xB5})
        b.usage(u);
    b.output(kVar).outputPadding(6);
    b.logical(0, 255).reportSize(8).reportCount(1).usage(0xE7).output(kVar).usage(0x31).output(kVar);
    // One usage with a report count of seven: HID applies the last usage to the remaining fields,
    // so all seven bytes belong to 0x30.
    b.reportId(kPipeOutput).logical(0, 255).reportSize(8).reportCount(7).usage(0x30).output(kVar);
    b.reportId(kMOCOutput).logical(0, 1).reportSize(1).reportCount(2).usage(0xDA).usage(0x98).output(kVar);
    b.outputPadding(6);
    // Usage 0xB5 is a feature bit here and an output bit in kCallOutput, and 0xF2 is both an
    // output and an input. A usage alone therefore does not identify a field; a lookup also needs
    // the report id and the report kind.
    b.reportId(kStateFeature).logical(0, 1).reportSize(1).reportCount(12);
    for (uint32_t u : {0xA1, 0xB5, 0x17, 0x09, 0x18, 0x1E, 0x2A, 0xDE, 0xC9, 0xA3, 0x20, 0xF8})
        b.usage(u);
    b.feature(kVar).featurePadding(4);
    b.reportId(kValueFeature).logical(0, 255).reportSize(8).reportCount(1);
    for (uint32_t u : {0x80, 0xA5, 0x9B, 0xC3, 0x81})
        b.usage(u).feature(kVar);
    b.reportId(kPipeInput).logical(0, 255).reportSize(8).reportCount(7).usage(0x30).input(kVar);
    // Four state bits and four padding bits make byte 1, which puts 0xD0 in byte 2 and 0x71 in
    // byte 3.
    b.reportId(kStateInput).logical(0, 1).reportSize(1).reportCount(4);
    for (uint32_t u : {0x3F, 0xF6, 0xF2, 0xF5})
        b.usage(u);
    b.input(kVar).inputPadding(4);
    b.logical(0, 255).reportSize(8).reportCount(1).usage(0xD0).input(kVar).usage(0x71).input(kVar);
    b.endCollection();
    b.usagePage(0x0B).usage(0x05).collection(sim::kApplication);
    b.reportId(1).logical(0, 1).reportSize(1).reportCount(1).usage(0x20).input(kVar).inputPadding(7);
    b.endCollection();
    return b.bytes();
}

// Bit p of a report's fields is bit p % 8 of byte 1 + p / 8.
inline uint32_t readBits(const uint8_t* report, size_t length, uint32_t offset, uint32_t bits)
{
    // The length counts the report id in byte 0, while offsets start after it. The lowest bit
    // comes first, bits past the end of the report read as zero, and no more than 32 bits are
    // collected. Offset 10 with one bit reads byte 1 + 10 / 8 = 2, bit 2.
    uint32_t value = 0;
    for (uint32_t k = 0; k < bits && k < 32; ++k) {
        size_t bit = offset + k;
        size_t byte = 1 + bit / 8;
        if (byte < length && (report[byte] >> (bit % 8)) & 1)
            value |= 1u << k;
    }
    return value;
}

// Counterpart of readBits with the same layout; bits outside the field keep their value. Writing
// 0xB as four bits at offset 6 sets bits 6 and 7 of byte 1, clears bit 0 of byte 2 and sets bit 1
// of byte 2.
inline void writeBits(uint8_t* report, size_t length, uint32_t offset, uint32_t bits, uint32_t value)
{
    for (uint32_t k = 0; k < bits && k < 32; ++k) {
        size_t bit = offset + k;
        size_t byte = 1 + bit / 8;
        // A field that runs past the report is cut off here; the bits before the end have already
        // been written.
        if (byte >= length)
            return;
        uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if ((value >> k) & 1)
            report[byte] |= mask;
        else
            report[byte] &= static_cast<uint8_t>(~mask);
    }
}

// A device over the attributes; every getter can be made to fail.
class FixtureDevice : public IDevice {
public:
    // Release frees nothing, so the object's lifetime stays with the code that created it.
    void Release() override {}
    uint16_t getProductID() const override { return productId; }
    uint16_t getVendorID() const override { return 0x3A5C; }
    uint16_t getVersionNumber() const override { return versionNumber; }
    DMResult getDevicePath(wchar_t* buffer, int size) const override { return text(path, buffer, size); }
    DMResult getInternalName(wchar_t* buffer, int size) const override { return text(L"", buffer, size); }
    DMResult getProductName(wchar_t* buffer, int size) const override { return text(productName, buffer, size); }
    DMResult getManufacturerName(wchar_t* buffer, int size) const override { return text(L"", buffer, size); }
    DMResult getSerialNumber(wchar_t* buffer, int size) const override { return text(serialNumber, buffer, size); }
    bool isAttached() const override { return false; }
    bool attach() override { return false; }
    bool detach() override { return false; }
    bool isSupported(USAGE) const override { return false; }
    // The three pointers below are lent as they are. One that was not set still comes back with
    // success and a null object, so a caller has to check both the result and the pointer.
    DMResult getDeviceAttributes(IDeviceAttributes** out) const override { return lend(attributes, out); }
    DMResult getHostCommand(IHostCommand** out) const override { return lend(hostCommand, out); }
    DMResult getDeviceEvents(IDeviceEvents** out) const override { return lend(deviceEvents, out); }
    DMResult getDeviceListener(IDeviceListener** out) const override { return lend<IDeviceListener>(nullptr, out); }
    DMResult setOption(DeviceOption, int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getOption(DeviceOption, int*, short, short*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCallback(IDeviceCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult unregisterCallback(IDeviceCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getDeviceType(unsigned int*, IDevice::DeviceType*) override { return DM_RESULT_NOT_SUPPORTED; }
    IDeviceManager* getDeviceManager() override { return nullptr; }

    uint16_t productId = 0x0110;
    uint16_t versionNumber = 0x0215;
    // The path spells out the vendor id and the default product id as fixed text. Assigning
    // productId does not alter it; a test that needs both to agree must set both.
    std::wstring path = L"HID_Device:vid_3a5c_pid_0110_lid_1_mi_08_mo_08_mf_06_pu_01_pup_65440";
    std::wstring productName = L"Fixture Headset";
    std::wstring serialNumber = L"SN1234";
    IDeviceAttributes* attributes = nullptr;
    IHostCommand* hostCommand = nullptr;
    IDeviceEvents* deviceEvents = nullptr;
    DMResult getterResult = DM_RESULT_SUCCESS; // what the failing getters answer

private:
    // The forced getterResult wins over the argument checks, and the buffer stays untouched unless
    // all of them pass. The size counts characters including the terminator: "SN1234" needs 7, and
    // a size of 6 answers DM_RESULT_BUFFER_TOO_SMALL.
    DMResult text(const std::wstring& t, wchar_t* buffer, int size) const
    {
        if (getterResult != DM_RESULT_SUCCESS)
            return getterResult;
        if (size < 0)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        if (!buffer)
            return DM_RESULT_FAIL;
        // The test for a negative size has to come first: cast to size_t, -1 becomes a huge number
        // that would pass this comparison and let the copy run.
        if (t.size() + 1 > static_cast<size_t>(size))
            return DM_RESULT_BUFFER_TOO_SMALL;
        std::wmemcpy(buffer, t.c_str(), t.size() + 1);
        return DM_RESULT_SUCCESS;
    }
    // Hands out the raw pointer without counting a reference. On either failure the caller's
    // pointer is left as it was.
    template <class I>
    DMResult lend(I* object, I** out) const
    {
        if (!out)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        if (getterResult != DM_RESULT_SUCCESS)
            return getterResult;
        *out = object;
        return DM_RESULT_SUCCESS;
    }
};

// The fixture headset (or another descriptor) plugged into the simulated bus,
// every feature report present and zero, opened through a started HID layer
// and built into the device model's device object and attributes as the
// device manager builds them (without attributes when asked). Records the
// seam time of every transfer.
class Headset {
public:
    explicit Headset(const std::vector<uint8_t>& descriptor = fixtureHeadsetDescriptor(), uint16_t productId = 0x0110,
                     bool withAttributes = true)
    {
        SimHidBus& bus = SimHidBus::instance();
        // The bus is one shared instance and both the constructor and the destructor reset it, so
        // two Headset objects must not be alive at the same time.
        bus.reset();
        Korvane::PathUtils::setResourceDirectory(resources_.path());
        hidal_init();
        Korvane::Platform::SimDeviceProperties props;
        props.productId = productId;
        props.versionNumber = 0x0215;
        props.maxInputReportSize = 64;
        props.product = "Fixture Headset";
        props.serialNumber = "SN1234";
        sim = bus.plug(descriptor, props);
        // Waits until the plug has gone through the HID layer; the path lookup and the open below
        // depend on it.
        hidaltest::drainBus();
        // The fixture parses the same descriptor for itself, to learn which feature reports exist
        // and how long they are.
        parser.parse(descriptor.data(), static_cast<uint32_t>(descriptor.size()), 0xFFA0);
        for (const auto& [id, report] : parser.report_ids)
            if (report->feature_length)
                sim.setFeature(id, zeros(id, report->feature_length));
        path = hidaltest::pathOf(sim);
        HIDAL_Device* handle = hidal_open(path.c_str());
        device = newDeviceOnHandle(handle);
        // The device takes over the attributes, so the member is a plain view of them and must not
        // be deleted. It stays null when no attributes were asked for.
        if (withAttributes) {
            attributes = new ::DeviceAttributes(handle);
            device->setDeviceAttributes(attributes);
        }
        // Installed after the device is built, so transfers made while opening it leave no entry
        // in times. The lambda holds this, which is one reason the object cannot be copied.
        sim.setResponder([this](const SimTransfer&) {
            std::lock_guard<std::mutex> guard(timesLock);
            times.push_back(Korvane::TimeSeam::now());
        });
    }
    ~Headset()
    {
        // Teardown runs against the order of setup. The responder goes first because it points
        // into this object, then the device is released while the HID layer is still running, and
        // the bus is reset after the layer has shut down.
        sim.setResponder(nullptr);
        if (device)
            device->Release();
        ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
        hidal_deinit();
        SimHidBus::instance().reset();
        Korvane::PathUtils::setResourceDirectory("");
    }
    Headset(const Headset&) = delete;
    Headset& operator=(const Headset&) = delete;

    // The length excludes the report id, so the result is one byte longer: zeros(5, 2) gives 05 00
    // 00.
    static std::vector<uint8_t> zeros(uint8_t id, uint32_t length)
    {
        std::vector<uint8_t> bytes(length + 1, 0);
        bytes[0] = id;
        return bytes;
    }

    // An input report from the device, once the HID layer has it.
    void input(std::vector<uint8_t> bytes) const
    {
        sim.sendInput(std::move(bytes));
        hidaltest::drainBus();
    }
    std::vector<std::vector<uint8_t>> outputs() const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const SimTransfer& t : sim.outputs())
            out.push_back(t.bytes);
        return out;
    }
    // A report the simulated device does not hold comes back as an empty vector, so check the size
    // before indexing.
    std::vector<uint8_t> feature(uint8_t id) const { return sim.feature(id).value_or(std::vector<uint8_t>{}); }
    std::vector<Korvane::TimeSeam::TimePoint> transferTimes() const
    {
        std::lock_guard<std::mutex> guard(timesLock);
        return times;
    }

private:
    // These two are constructed before the constructor body and destroyed after the destructor
    // body, so the main loop runs from before hidal_init until after hidal_deinit.
    testsupport::TempDir resources_;
    Korvane::Platform::MainRunLoopThread mainLoop_;

public:
    SimDevice sim;
    hid_parser parser;
    std::wstring path;
    ::Device* device = nullptr;
    ::DeviceAttributes* attributes = nullptr; // owned by the device

private:
    // Guards times, which the responder fills while a test may be copying it through
    // transferTimes; mutable because that method is const.
    mutable std::mutex timesLock;
    std::vector<Korvane::TimeSeam::TimePoint> times;
};

} // namespace hcfixture
