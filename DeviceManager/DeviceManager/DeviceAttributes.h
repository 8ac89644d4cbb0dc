// The capability snapshot of one open HID interface, read once from the
// device's report-descriptor parser when the device is built.
//
// Owned by the device (Device::setDeviceAttributes). Written only while it is
// built and by SetDelayTime before the device is handed out; afterwards every
// operation only reads and may run on any thread.
#pragma once

#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "Hidal/HidParser.h"

#include <memory>
#include <vector>

struct HIDAL_Device;
class HIDAL_Parser;

// The capability records of one report type.
class Capabilities : public ICapabilities {
public:
    void Release() override;
    void AddButtonCap(const ButtonCap& cap) override;
    void AddValueCap(const ValueCap& cap) override;
    const ButtonCap* GetButtonUsage(USAGE page, USAGE usage) const override;
    const ValueCap* GetValueUsage(USAGE page, USAGE usage) const override;
    DMResult GetButtonCaps(const ButtonCap** first, unsigned int* count) const override;
    DMResult GetValueCaps(const ValueCap** first, unsigned int* count) const override;
    unsigned int GetButtonCapsCount() const override;
    unsigned int GetValueCapsCount() const override;

private:
    std::vector<ButtonCap> buttons_;
    std::vector<ValueCap> values_;
};

class DeviceAttributes : public IDeviceAttributes {
public:
    // Throws std::runtime_error("Can't init device caps") when the parser
    // refuses the capability summary. A device without a parser (closing)
    // gives empty attributes.
    explicit DeviceAttributes(HIDAL_Device* device);
    virtual ~DeviceAttributes() = default;
    DeviceAttributes(const DeviceAttributes&) = delete;
    DeviceAttributes& operator=(const DeviceAttributes&) = delete;

    void InitDeviceCaps(const DeviceCaps& caps);

    const DeviceCaps* GetDeviceCaps() override;
    const ICapabilities* GetInputCaps() override;
    const ICapabilities* GetOutputCaps() override;
    const ICapabilities* GetFeatureCaps() override;
    int32_t GetDelayTime() override;
    void SetDelayTime(int32_t milliseconds) override;
    bool HasUsage(USAGE usage) const override;
    bool HasUsage(USAGE page, USAGE usage) const override;
    bool HasBtnUsage(USAGE usage, ReportType type) const override;
    bool HasValUsage(USAGE usage, ReportType type) const override;
    bool HasBtnUsage(USAGE page, USAGE usage, ReportType type) const override;
    bool HasValUsage(USAGE page, USAGE usage, ReportType type) const override;
    IDeviceUsage* GetDeviceUsage(ReportType type) override;
    bool IsConstant(USAGE usage) const override;

    // Whether the bytes are a settings-password request or answer of this
    // device (hidal_is_password_report over its parser).
    bool IsPasswordReport(const uint8_t* report, size_t length) const;

    // Whether the attributes carry the first or the second generation of the vendor interface.
    static bool isKvnHid1UsagePageSupportedDevice(const IDeviceAttributes* attributes);
    static bool isKvnHid2UsagePageSupportedDevice(const IDeviceAttributes* attributes);

private:
    DMResult InitCaps();
    const Capabilities* capsOf(ReportType type) const;

    DeviceCaps caps_{};
    std::shared_ptr<Capabilities> input_;
    std::shared_ptr<Capabilities> output_;
    std::shared_ptr<Capabilities> feature_;
    HIDAL_Device* device_;
    std::shared_ptr<HIDAL_Parser> parser_;
    int32_t delay_ = 0;
};
