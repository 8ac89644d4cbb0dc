// Usage-level access to the reports of one report type of one device
// interface, through the device's report-descriptor parser.
//
// Made by DeviceAttributes::GetDeviceUsage and owned by its caller, who gives
// it back with Release(). One object serves one thread and one report: the
// buffer is prepared once, for the report of the first listed usage. The
// attributes that made the object must outlive it. Transfers wait for the HID
// layer, which runs them on the device's own thread.
#pragma once

#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "Hidal/HidParser.h"

#include <memory>
#include <string>
#include <vector>

class HIDAL_Parser;

class DeviceUsage : public IDeviceUsage {
public:
    DeviceUsage(IDeviceAttributes* attributes, const std::wstring& path, ReportType type,
                std::shared_ptr<HIDAL_Parser> parser, int delay);
    DeviceUsage(const DeviceUsage&) = delete;
    DeviceUsage& operator=(const DeviceUsage&) = delete;

    void Release() override;
    void AddUsage(const Usage& usage) override;
    void AddUsage(USAGE page, USAGE usage) override;
    void AddUsage(USAGE page, USAGE usage, unsigned long value) override;
    const Usage* FindUsage(const USAGE usage) override;
    DMResult SetUsage() override;
    DMResult SetOutputUsage(const Usage& usage) override;
    DMResult SetOutputUsage(USAGE page, USAGE usage) override;
    DMResult SetOutputUsage(USAGE page, USAGE usage, unsigned long value) override;
    DMResult SetOutputUsage(uint8_t reportId, USAGE page, USAGE usage, unsigned long value) override;
    DMResult SetValue(int value) override;
    DMResult SetValue(const Usage& usage) override;
    DMResult SetOutputValue(const Usage& usage) override;
    DMResult SetOutputValue(USAGE page, USAGE usage) override;
    DMResult SetOutputValue(USAGE page, USAGE usage, unsigned long value) override;
    DMResult GetReportID(USAGE page, USAGE usage, uint8_t& id) override;
    DMResult GetReportID(USAGE usage, uint8_t& id) override;
    int GetMaxUsageListLength(USAGE page) override;
    DMResult GetUsages(USAGE page, USAGE* list, uint32_t& length) override;
    DMResult GetUsages(USAGE page, USAGE* list, uint32_t& length, const uint8_t* report,
                       int32_t reportLength) override;
    DMResult GetUsage() override;
    uint32_t GetValue() override;
    DMResult GetValue(USAGE page, USAGE usage, uint32_t& value) override;
    DMResult GetValue(USAGE page, USAGE usage, uint8_t* report, int32_t reportLength, uint32_t& value) override;
    DMResult GetValueArray(uint8_t* out, uint16_t size) override;
    DMResult GetValueArray(uint16_t page, USAGE usage, uint8_t* out, uint16_t size) override;
    uint32_t GetValueArraySize() const override;
    uint32_t GetValueArraySize(uint16_t page, USAGE usage) const override;
    DMResult GetData(USAGE page, USAGE usage, uint32_t& value) override;
    DMResult GetData(USAGE page, USAGE usage, const uint8_t* report, int32_t reportLength, uint32_t& value) override;
    DMResult GetMakeList(pUSAGE previous, pUSAGE current, pUSAGE make, int32_t length) override;
    DMResult GetBreakList(pUSAGE previous, pUSAGE current, pUSAGE breaks, int32_t length) override;
    DMResult GetMakeBreakList(pUSAGE previous, pUSAGE current, pUSAGE make, pUSAGE breaks,
                              uint32_t length) override;
    DMResult WriteReport() override;
    DMResult WriteReport(const uint8_t* data, int32_t length) override;
    DMResult WriteReportRaw(const uint8_t* data, int32_t length) override;
    DMResult WriteReportCT(const uint8_t* data, int32_t length) override;
    DMResult WriteReportWithDelay() override;
    DMResult GetReport(uint8_t** buffer, uint32_t* length) override;
    DMResult ReadFeature(uint8_t* buffer, int32_t length) override;
    DMResult ReadFeature() override;
    DMResult ReadInput(uint8_t* buffer, int32_t length) override;
    DMResult ReadInput() override;

    DMResult InitReportWriter();
    DMResult InitReportBuffer(USAGE page, USAGE usage);
    DMResult SetUsage(USAGE page, USAGE usage, bool on);
    uint32_t GetReportBufferSize() const;
    const ICapabilities* GetCaps(ReportType type) const;
    // The data index of the first button (else non-range value) capability; -1 when none.
    int GetDataIndex(ReportType type, USAGE page, USAGE usage) const;


private:
    DMResult FindButtonCapsReportID(USAGE page, USAGE usage, uint8_t& id) const;
    DMResult FindValueCapsReportID(USAGE page, USAGE usage, uint8_t& id) const;
    DMResult prepared(const char* function);
    DMResult read(bool feature, uint8_t* buffer, int32_t length);

    IDeviceAttributes* attributes_;
    std::vector<uint8_t> buffer_;
    std::vector<Usage> usages_;
    std::wstring path_;
    std::shared_ptr<HIDAL_Parser> parser_;
    ReportType type_;
    int32_t delay_;
    bool initialised_ = false;
};

// The usages newly pressed (make) and newly released (break) between two reports.
struct MakeBreak {
    MakeBreak(const std::vector<USAGE>& make, const std::vector<USAGE>& breaks) : makeList(make), breakList(breaks) {}
    std::vector<USAGE> makeList;
    std::vector<USAGE> breakList;
};

// Entries of `current` not in `previous` (in order, duplicates kept), and
// entries of `previous` not in `current`.
MakeBreak get_make_break_list(const std::vector<USAGE>& previous, const std::vector<USAGE>& current);

// A usage object with one page and usage, whose failures become exceptions.
// Filled by its user; the usage object is lent (the user releases it).
struct SimpleDevUsage {
    IDeviceUsage* usage;
    ReportType type;
    USAGE usagePage;
    USAGE usageId;

    // DevMgrExc "Report Write failed" with the result.
    int Write();
    // DevMgrExc "SetUsageEx failed" with the result.
    void SetUsageEx(USAGE page, USAGE usage, bool on);
    // Reads the input or feature report; an output record throws DevMgrExc
    // "Report type incompatible" (1); a read result of 1 throws
    // std::runtime_error "Read failed"; any other result is returned.
    int Read();
    std::vector<uint8_t> GetValArray(USAGE page, USAGE usage);
    std::vector<USAGE> GetUsages(USAGE page);
    bool GetBtnUsage(USAGE page, USAGE usage);
};
