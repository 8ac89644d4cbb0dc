// A simulated "fixture headset" for host-command tests: a device plugged into
// the simulated HID bus, described by a readable report descriptor, with
// small attributes and usage objects of our own over the descriptor parser
// that move reports through the bus. The host command under test sees only
// IDevice, IDeviceAttributes and IDeviceUsage.
#pragma once

#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "Foundation/TimeSeam.h"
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

constexpr uint16_t kVendorPage = 0xFFA0;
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
    sim::DescriptorBuilder b;
    b.usagePage(kVendorPage).usage(0x01).collection(sim::kApplication);
    b.reportId(kCallOutput).logical(0, 1).reportSize(1).reportCount(10);
    for (uint32_t u : {0x8D, 0x8F, 0x9E, 0xD2, 0xD9, 0xDD, 0xDB, 0xDC, 0xF2, 0xB5})
        b.usage(u);
    b.output(kVar).outputPadding(6);
    b.logical(0, 255).reportSize(8).reportCount(1).usage(0xE7).output(kVar).usage(0x31).output(kVar);
    b.reportId(kPipeOutput).logical(0, 255).reportSize(8).reportCount(7).usage(0x30).output(kVar);
    b.reportId(kMOCOutput).logical(0, 1).reportSize(1).reportCount(2).usage(0xDA).usage(0x98).output(kVar);
    b.outputPadding(6);
    b.reportId(kStateFeature).logical(0, 1).reportSize(1).reportCount(12);
    for (uint32_t u : {0xA1, 0xB5, 0x17, 0x09, 0x18, 0x1E, 0x2A, 0xDE, 0xC9, 0xA3, 0x20, 0xF8})
        b.usage(u);
    b.feature(kVar).featurePadding(4);
    b.reportId(kValueFeature).logical(0, 255).reportSize(8).reportCount(1);
    for (uint32_t u : {0x80, 0xA5, 0x9B, 0xC3, 0x81})
        b.usage(u).feature(kVar);
    b.reportId(kPipeInput).logical(0, 255).reportSize(8).reportCount(7).usage(0x30).input(kVar);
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
    uint32_t value = 0;
    for (uint32_t k = 0; k < bits && k < 32; ++k) {
        size_t bit = offset + k;
        size_t byte = 1 + bit / 8;
        if (byte < length && (report[byte] >> (bit % 8)) & 1)
            value |= 1u << k;
    }
    return value;
}

inline void writeBits(uint8_t* report, size_t length, uint32_t offset, uint32_t bits, uint32_t value)
{
    for (uint32_t k = 0; k < bits && k < 32; ++k) {
        size_t bit = offset + k;
        size_t byte = 1 + bit / 8;
        if (byte >= length)
            return;
        uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if ((value >> k) & 1)
            report[byte] |= mask;
        else
            report[byte] &= static_cast<uint8_t>(~mask);
    }
}

class FixtureCapabilities : public ICapabilities {
public:
    void Release() override {}
    void AddButtonCap(const ButtonCap& cap) override { buttons_.push_back(cap); }
    void AddValueCap(const ValueCap& cap) override { values_.push_back(cap); }
    const ButtonCap* GetButtonUsage(USAGE page, USAGE usage) const override
    {
        for (const ButtonCap& c : buttons_)
            if (c.UsagePage == page && c.Usage == usage)
                return &c;
        return nullptr;
    }
    const ValueCap* GetValueUsage(USAGE page, USAGE usage) const override
    {
        for (const ValueCap& c : values_)
            if (!c.IsRange && c.UsagePage == page && c.NotRange.Usage == usage)
                return &c;
        return nullptr;
    }
    DMResult GetButtonCaps(const ButtonCap** first, unsigned int* count) const override
    {
        *first = buttons_.data();
        *count = static_cast<unsigned int>(buttons_.size());
        return DM_RESULT_SUCCESS;
    }
    DMResult GetValueCaps(const ValueCap** first, unsigned int* count) const override
    {
        *first = values_.data();
        *count = static_cast<unsigned int>(values_.size());
        return DM_RESULT_SUCCESS;
    }
    unsigned int GetButtonCapsCount() const override { return static_cast<unsigned int>(buttons_.size()); }
    unsigned int GetValueCapsCount() const override { return static_cast<unsigned int>(values_.size()); }

private:
    std::vector<ButtonCap> buttons_;
    std::vector<ValueCap> values_;
};

class Attributes;

// One usage object: a list of usages and one report buffer, moved through
// the simulated device. Counts delayed and plain writes for the tests.
class UsageObject : public IDeviceUsage {
public:
    UsageObject(Attributes& owner, ReportType type);
    ~UsageObject() override;
    void Release() override { delete this; }

    void AddUsage(const Usage& usage) override { list_.push_back(usage); }
    void AddUsage(USAGE page, USAGE usage) override { AddUsage(page, usage, 0); }
    void AddUsage(USAGE page, USAGE usage, unsigned long value) override
    {
        Usage u;
        u.page = page;
        u.usage = usage;
        u.value = value;
        list_.push_back(u);
    }
    const Usage* FindUsage(const USAGE usage) override
    {
        for (const Usage& u : list_)
            if (u.usage == usage)
                return &u;
        return nullptr;
    }
    DMResult SetUsage() override
    {
        uint8_t* b = nullptr;
        uint32_t n = 0;
        if (GetReport(&b, &n) != DM_RESULT_SUCCESS)
            return DM_RESULT_FAIL;
        DMResult r = DM_RESULT_FAIL;
        for (const Usage& u : list_)
            r = putField(u.page, u.usage, u.value ? 1 : 0, true);
        return r;
    }
    DMResult SetOutputUsage(const Usage& u) override { return SetOutputUsage(u.page, u.usage, u.value); }
    DMResult SetOutputUsage(USAGE page, USAGE usage) override { return SetOutputUsage(page, usage, 1); }
    DMResult SetOutputUsage(USAGE page, USAGE usage, unsigned long value) override
    {
        uint8_t id = 0;
        if (!locate(page, usage, id))
            return DM_RESULT_FAIL;
        return SetOutputUsage(id, page, usage, value);
    }
    DMResult SetOutputUsage(uint8_t reportId, USAGE page, USAGE usage, unsigned long value) override
    {
        if (!laidOut_ && !layout(reportId))
            return DM_RESULT_FAIL;
        return putField(page, usage, value ? 1 : 0, true);
    }
    DMResult SetValue(int value) override
    {
        if (list_.empty())
            return DM_RESULT_FAIL;
        return putField(list_.front().page, list_.front().usage, static_cast<uint32_t>(value), false);
    }
    DMResult SetValue(const Usage& u) override { return putField(u.page, u.usage, u.value, false); }
    DMResult SetOutputValue(const Usage& u) override { return SetOutputValue(u.page, u.usage, u.value); }
    DMResult SetOutputValue(USAGE page, USAGE usage) override { return SetOutputValue(page, usage, 0); }
    DMResult SetOutputValue(USAGE page, USAGE usage, unsigned long value) override
    {
        uint8_t id = 0;
        if (!laidOut_ && !(locate(page, usage, id) && layout(id)))
            return DM_RESULT_FAIL;
        return putField(page, usage, static_cast<uint32_t>(value), false);
    }
    DMResult GetReportID(USAGE page, USAGE usage, uint8_t& id) override
    {
        return locate(page, usage, id) ? DM_RESULT_SUCCESS : DM_RESULT_NOT_FOUND;
    }
    DMResult GetReportID(USAGE usage, uint8_t& id) override { return GetReportID(kVendorPage, usage, id); }
    int GetMaxUsageListLength(USAGE) override { return 0; }
    DMResult GetUsages(USAGE, USAGE*, uint32_t&) override { return DM_RESULT_FAIL; }
    DMResult GetUsages(USAGE, USAGE*, uint32_t&, const uint8_t*, int32_t) override { return DM_RESULT_FAIL; }
    DMResult GetUsage() override
    {
        if (!laidOut_)
            return DM_RESULT_FAIL;
        for (Usage& u : list_) {
            uint32_t v = 0;
            if (getField(u.page, u.usage, buffer_.data(), buffer_.size(), v) != DM_RESULT_SUCCESS)
                return DM_RESULT_FAIL;
            u.value = v ? 1 : 0;
        }
        return DM_RESULT_SUCCESS;
    }
    uint32_t GetValue() override
    {
        uint32_t v = 0;
        if (!list_.empty())
            GetValue(list_.front().page, list_.front().usage, v);
        return v;
    }
    DMResult GetValue(USAGE page, USAGE usage, uint32_t& value) override
    {
        if (!laidOut_)
            return DM_RESULT_FAIL;
        return getField(page, usage, buffer_.data(), buffer_.size(), value);
    }
    DMResult GetValue(USAGE page, USAGE usage, uint8_t* report, int32_t length, uint32_t& value) override
    {
        return GetData(page, usage, report, length, value);
    }
    DMResult GetValueArray(uint8_t* out, uint16_t size) override
    {
        if (list_.empty())
            return DM_RESULT_FAIL;
        return GetValueArray(list_.front().page, list_.front().usage, out, size);
    }
    DMResult GetValueArray(uint16_t page, USAGE usage, uint8_t* out, uint16_t size) override;
    uint32_t GetValueArraySize() const override
    {
        return list_.empty() ? 0 : GetValueArraySize(list_.front().page, list_.front().usage);
    }
    uint32_t GetValueArraySize(uint16_t page, USAGE usage) const override;
    DMResult GetData(USAGE page, USAGE usage, uint32_t& value) override { return GetValue(page, usage, value); }
    DMResult GetData(USAGE page, USAGE usage, const uint8_t* report, int32_t length, uint32_t& value) override
    {
        if (!report || length <= 0)
            return DM_RESULT_FAIL;
        return getField(page, usage, report, static_cast<size_t>(length), value);
    }
    DMResult GetMakeList(pUSAGE, pUSAGE, pUSAGE, int32_t) override { return DM_RESULT_FAIL; }
    DMResult GetBreakList(pUSAGE, pUSAGE, pUSAGE, int32_t) override { return DM_RESULT_FAIL; }
    DMResult GetMakeBreakList(pUSAGE, pUSAGE, pUSAGE, pUSAGE, uint32_t) override { return DM_RESULT_FAIL; }
    DMResult WriteReport() override;
    DMResult WriteReport(const uint8_t* data, int32_t length) override;
    DMResult WriteReportRaw(const uint8_t* data, int32_t length) override { return WriteReport(data, length); }
    DMResult WriteReportCT(const uint8_t* data, int32_t length) override { return WriteReport(data, length); }
    DMResult WriteReportWithDelay() override;
    DMResult GetReport(uint8_t** buffer, uint32_t* length) override
    {
        if (!laidOut_) {
            uint8_t id = 0;
            if (list_.empty())
                return DM_RESULT_FAIL;
            if (!locate(list_.front().page, list_.front().usage, id))
                return static_cast<DMResult>(8);
            if (!layout(id))
                return DM_RESULT_FAIL;
        }
        *buffer = buffer_.data();
        *length = static_cast<uint32_t>(buffer_.size());
        return DM_RESULT_SUCCESS;
    }
    DMResult ReadFeature(uint8_t* buffer, int32_t length) override { return read(HidReportType::Feature, buffer, length); }
    DMResult ReadFeature() override { return readOwn(HidReportType::Feature); }
    DMResult ReadInput(uint8_t* buffer, int32_t length) override { return read(HidReportType::Input, buffer, length); }
    DMResult ReadInput() override { return readOwn(HidReportType::Input); }

private:
    uint8_t kind() const { return hidKindOfReportType(type_); }
    bool locate(USAGE page, USAGE usage, uint8_t& id) const;
    bool layout(uint8_t id);
    DMResult getField(USAGE page, USAGE usage, const uint8_t* report, size_t length, uint32_t& value) const;
    DMResult putField(USAGE page, USAGE usage, uint32_t value, bool oneBit);
    DMResult read(HidReportType type, uint8_t* buffer, int32_t length);
    DMResult readOwn(HidReportType type)
    {
        uint8_t* b = nullptr;
        uint32_t n = 0;
        DMResult r = GetReport(&b, &n);
        if (r != DM_RESULT_SUCCESS)
            return r;
        return read(type, b, static_cast<int32_t>(n));
    }

    Attributes& owner_;
    ReportType type_;
    std::vector<Usage> list_;
    std::vector<uint8_t> buffer_;
    bool laidOut_ = false;
};

class Attributes : public IDeviceAttributes {
public:
    Attributes(std::shared_ptr<hid_parser> parser, Korvane::Platform::HidDeviceRef hid)
        : parser_(std::move(parser)), hid_(std::move(hid))
    {
        for (int t = 0; t < 3; ++t) {
            for (const ButtonCap& c : parser_->button_caps[t])
                caps_[t].AddButtonCap(c);
            for (const ValueCap& c : parser_->value_caps[t])
                caps_[t].AddValueCap(c);
        }
    }

    const DeviceCaps* GetDeviceCaps() override { return &parser_->caps; }
    const ICapabilities* GetInputCaps() override { return &caps_[Input]; }
    const ICapabilities* GetOutputCaps() override { return &caps_[Output]; }
    const ICapabilities* GetFeatureCaps() override { return &caps_[Feature]; }
    int32_t GetDelayTime() override { return delay_.load(); }
    void SetDelayTime(int32_t milliseconds) override { delay_.store(milliseconds); }
    bool HasUsage(USAGE usage) const override
    {
        uint16_t page = parser_->caps.UsagePage;
        return (page == 0xFFA0 || page == 0xFFA2) && HasUsage(page, usage);
    }
    bool HasUsage(USAGE page, USAGE usage) const override
    {
        for (ReportType t : {Input, Output, Feature})
            if (HasBtnUsage(page, usage, t) || HasValUsage(page, usage, t))
                return true;
        return false;
    }
    bool HasBtnUsage(USAGE usage, ReportType type) const override { return HasBtnUsage(kVendorPage, usage, type); }
    bool HasValUsage(USAGE usage, ReportType type) const override { return HasValUsage(kVendorPage, usage, type); }
    bool HasBtnUsage(USAGE page, USAGE usage, ReportType type) const override
    {
        return caps_[type].GetButtonUsage(page, usage) != nullptr;
    }
    bool HasValUsage(USAGE page, USAGE usage, ReportType type) const override
    {
        return caps_[type].GetValueUsage(page, usage) != nullptr;
    }
    IDeviceUsage* GetDeviceUsage(ReportType type) override { return new UsageObject(*this, type); }
    bool IsConstant(USAGE usage) const override
    {
        for (const auto& item : parser_->main_items)
            if (item->kind() == kHidFeature && item->usage_page == kVendorPage)
                for (const auto& record : item->usages)
                    if (record->usage_min == usage)
                        return (item->item->value & sim::kConstant) != 0;
        return false;
    }

    const hid_parser& parser() const { return *parser_; }
    Korvane::Platform::HidDeviceRef hid() const { return hid_; }

    std::atomic<int> liveUsages{0};
    std::atomic<int> delayedWrites{0};

private:
    std::shared_ptr<hid_parser> parser_;
    Korvane::Platform::HidDeviceRef hid_;
    FixtureCapabilities caps_[3];
    std::atomic<int32_t> delay_{0};
};

inline UsageObject::UsageObject(Attributes& owner, ReportType type) : owner_(owner), type_(type)
{
    ++owner_.liveUsages;
}

inline UsageObject::~UsageObject()
{
    --owner_.liveUsages;
}

inline bool UsageObject::locate(USAGE page, USAGE usage, uint8_t& id) const
{
    const hid_parser& p = owner_.parser();
    for (const ButtonCap& c : p.button_caps[type_])
        if (c.UsagePage == page && c.Usage == usage) {
            id = c.ReportID;
            return true;
        }
    for (const ValueCap& c : p.value_caps[type_])
        if (!c.IsRange && c.UsagePage == page && c.NotRange.Usage == usage) {
            id = c.ReportID;
            return true;
        }
    return false;
}

inline bool UsageObject::layout(uint8_t id)
{
    uint32_t size = 0;
    if (!owner_.parser().getReportBufferSize(id, kind(), size) || size == 0)
        return false;
    buffer_.assign(size + 1, 0);
    buffer_[0] = id;
    laidOut_ = true;
    return true;
}

inline DMResult UsageObject::getField(USAGE page, USAGE usage, const uint8_t* report, size_t length,
                                 uint32_t& value) const
{
    uint32_t offset = 0, bits = 0;
    if (length == 0 ||
        !owner_.parser().getUsageOffsetAndSize(page, static_cast<uint8_t>(usage), report[0], kind(), offset, bits))
        return DM_RESULT_FAIL;
    value = readBits(report, length, offset, bits);
    return DM_RESULT_SUCCESS;
}

inline DMResult UsageObject::putField(USAGE page, USAGE usage, uint32_t value, bool oneBit)
{
    uint32_t offset = 0, bits = 0;
    if (!laidOut_ || !owner_.parser().getUsageOffsetAndSize(page, static_cast<uint8_t>(usage), buffer_[0], kind(),
                                                            offset, bits))
        return DM_RESULT_FAIL;
    if (oneBit != (bits == 1))
        return DM_RESULT_FAIL;
    writeBits(buffer_.data(), buffer_.size(), offset, bits, value);
    return DM_RESULT_SUCCESS;
}

inline uint32_t UsageObject::GetValueArraySize(uint16_t page, USAGE usage) const
{
    uint32_t size = 0;
    if (!owner_.parser().getValueArraySize(size, type_, page, usage))
        return 0;
    return size;
}

inline DMResult UsageObject::GetValueArray(uint16_t page, USAGE usage, uint8_t* out, uint16_t size)
{
    uint32_t offset = 0, bits = 0;
    if (!laidOut_ || !out ||
        !owner_.parser().getUsageOffsetAndSize(page, static_cast<uint8_t>(usage), buffer_[0], kind(), offset, bits))
        return DM_RESULT_FAIL;
    if (size > GetValueArraySize(page, usage))
        return DM_RESULT_FAIL;
    for (uint16_t j = 0; j < size; ++j)
        out[j] = static_cast<uint8_t>(readBits(buffer_.data(), buffer_.size(), offset + 8u * j, 8));
    return DM_RESULT_SUCCESS;
}

inline DMResult UsageObject::read(HidReportType type, uint8_t* buffer, int32_t length)
{
    if (!buffer || length <= 0)
        return DM_RESULT_FAIL;
    long n = length;
    return owner_.hid()->getReport(type, buffer[0], buffer, n) == Korvane::Platform::io::kSuccess ? DM_RESULT_SUCCESS
                                                                                                   : DM_RESULT_FAIL;
}

inline DMResult UsageObject::WriteReport()
{
    if (!laidOut_)
        return DM_RESULT_FAIL;
    return WriteReport(buffer_.data(), static_cast<int32_t>(buffer_.size()));
}

inline DMResult UsageObject::WriteReport(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return DM_RESULT_FAIL;
    HidReportType type = type_ == Feature ? HidReportType::Feature : HidReportType::Output;
    return owner_.hid()->setReport(type, data[0], data, length) == Korvane::Platform::io::kSuccess ? DM_RESULT_SUCCESS
                                                                                                  : DM_RESULT_FAIL;
}

inline DMResult UsageObject::WriteReportWithDelay()
{
    DMResult r = WriteReport();
    ++owner_.delayedWrites;
    int32_t delay = owner_.GetDelayTime();
    if (delay >= 1)
        Korvane::TimeSeam::sleepFor(std::chrono::milliseconds(delay));
    return r;
}

// A device over the attributes; every getter can be made to fail.
class FixtureDevice : public IDevice {
public:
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
    std::wstring path = L"HID_Device:vid_3a5c_pid_0110_lid_1_mi_08_mo_08_mf_06_pu_01_pup_65440";
    std::wstring productName = L"Fixture Headset";
    std::wstring serialNumber = L"SN1234";
    IDeviceAttributes* attributes = nullptr;
    IHostCommand* hostCommand = nullptr;
    IDeviceEvents* deviceEvents = nullptr;
    DMResult getterResult = DM_RESULT_SUCCESS; // what the failing getters answer

private:
    DMResult text(const std::wstring& t, wchar_t* buffer, int size) const
    {
        if (getterResult != DM_RESULT_SUCCESS)
            return getterResult;
        if (size < 0)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        if (!buffer)
            return DM_RESULT_FAIL;
        if (t.size() + 1 > static_cast<size_t>(size))
            return DM_RESULT_BUFFER_TOO_SMALL;
        std::wmemcpy(buffer, t.c_str(), t.size() + 1);
        return DM_RESULT_SUCCESS;
    }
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
// every feature and input report present and zero, and a device over it.
// Records the seam time of every transfer.
class Headset {
public:
    explicit Headset(const std::vector<uint8_t>& descriptor = fixtureHeadsetDescriptor(), uint16_t productId = 0x0110)
    {
        SimHidBus::instance().reset();
        Korvane::Platform::SimDeviceProperties props;
        props.productId = productId;
        sim = SimHidBus::instance().plug(descriptor, props);
        sim.device()->open();
        auto parser = std::make_shared<hid_parser>();
        parser->parse(descriptor.data(), static_cast<uint32_t>(descriptor.size()), 0xFFA0);
        for (const auto& [id, report] : parser->report_ids) {
            if (report->feature_length)
                sim.setFeature(id, zeros(id, report->feature_length));
            if (report->input_length)
                sim.setInputReport(id, zeros(id, report->input_length));
        }
        attributes = std::make_unique<Attributes>(parser, sim.device());
        device.productId = productId;
        device.attributes = attributes.get();
        sim.setResponder([this](const SimTransfer&) {
            std::lock_guard<std::mutex> guard(timesLock);
            times.push_back(Korvane::TimeSeam::now());
        });
    }
    ~Headset()
    {
        sim.setResponder(nullptr);
        SimHidBus::instance().reset();
    }

    static std::vector<uint8_t> zeros(uint8_t id, uint32_t length)
    {
        std::vector<uint8_t> bytes(length + 1, 0);
        bytes[0] = id;
        return bytes;
    }

    std::vector<std::vector<uint8_t>> outputs() const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const SimTransfer& t : sim.outputs())
            out.push_back(t.bytes);
        return out;
    }
    std::vector<uint8_t> feature(uint8_t id) const { return sim.feature(id).value_or(std::vector<uint8_t>{}); }
    std::vector<Korvane::TimeSeam::TimePoint> transferTimes() const
    {
        std::lock_guard<std::mutex> guard(timesLock);
        return times;
    }

    SimDevice sim;
    std::unique_ptr<Attributes> attributes;
    FixtureDevice device;

private:
    mutable std::mutex timesLock;
    std::vector<Korvane::TimeSeam::TimePoint> times;
};

} // namespace hcfixture
