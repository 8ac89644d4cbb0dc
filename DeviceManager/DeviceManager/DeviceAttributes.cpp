/*
 * Copies a HID device's capability records out of its parser into three lists, for input, output
 * and feature reports, and answers usage questions from them. The constructor runs InitCaps, which
 * takes the parser, stores the summary in caps_ and fills the lists, so later lookups need no new
 * parser query. Lookups by report type pick their list through capsOf. The records handed out are
 * pointers into those lists, so they hold only while the attributes live and nothing is added.
 */
#include "DeviceManager/DeviceManager/DeviceAttributes.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/DeviceUsage.h"
#include "DeviceManager/DeviceManager/ToDMResult.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidalDevice.h"
#include "Hidal/HidalParser.h"

#include <stdexcept>

namespace {

constexpr USAGE kVendorPage = 0xFFA0;
constexpr USAGE kVendorPage2 = 0xFFA2;

} // namespace

// Fits only an object made with plain new. The lists inside DeviceAttributes belong to shared_ptr
// and would be destroyed twice; its getters hand them out as const, which keeps this non-const
// call out of reach.
void Capabilities::Release()
{
    delete this;
}

// Growing the vector may move its records, so any pointer got earlier from GetButtonUsage or
// GetButtonCaps is stale after this call.
void Capabilities::AddButtonCap(const ButtonCap& cap)
{
    void_xcptnet([&] { buttons_.push_back(cap); });
}

void Capabilities::AddValueCap(const ValueCap& cap)
{
    void_xcptnet([&] { values_.push_back(cap); });
}

const ButtonCap* Capabilities::GetButtonUsage(USAGE page, USAGE usage) const
{
    // A range is found through its first usage.
    for (const ButtonCap& cap : buttons_)
        if (cap.UsagePage == page && cap.Usage == usage)
            return &cap;
    return nullptr;
}

const ValueCap* Capabilities::GetValueUsage(USAGE page, USAGE usage) const
{
    // NotRange is read only where IsRange is 0. A record for a range is therefore skipped even
    // when its first usage is the one asked for, unlike in GetButtonUsage.
    for (const ValueCap& cap : values_)
        if (cap.IsRange == 0 && cap.UsagePage == page && cap.NotRange.Usage == usage)
            return &cap;
    return nullptr;
}

// Lends the vector's own storage instead of a copy. With no records the count is 0 and the pointer
// must not be read.
DMResult Capabilities::GetButtonCaps(const ButtonCap** first, unsigned int* count) const
{
    *first = buttons_.data();
    *count = static_cast<unsigned int>(buttons_.size());
    return DM_RESULT_SUCCESS;
}

DMResult Capabilities::GetValueCaps(const ValueCap** first, unsigned int* count) const
{
    *first = values_.data();
    *count = static_cast<unsigned int>(values_.size());
    return DM_RESULT_SUCCESS;
}

unsigned int Capabilities::GetButtonCapsCount() const
{
    return static_cast<unsigned int>(buttons_.size());
}

unsigned int Capabilities::GetValueCapsCount() const
{
    return static_cast<unsigned int>(values_.size());
}

DeviceAttributes::DeviceAttributes(HIDAL_Device* device)
    : input_(std::make_shared<Capabilities>()),
      output_(std::make_shared<Capabilities>()),
      feature_(std::make_shared<Capabilities>()),
      device_(device)
{
    if (InitCaps() != DM_RESULT_SUCCESS)
        throw std::runtime_error("Can't init device caps");
}

DMResult DeviceAttributes::InitCaps()
{
    FUNCLOG;
    parser_ = hidal_get_parser(device_);
    if (!parser_)
        return DM_RESULT_SUCCESS;

    // The summary is read into a local first, so caps_ keeps its zeroed state if the call fails.
    DeviceCaps caps{};
    DMResult result = toDMResult(hidal_get_device_capabilities(parser_.get(), &caps));
    if (result != DM_RESULT_SUCCESS)
        return result;
    caps_ = caps;

    // Each row ties the summary's two counts for a report type to the list that takes the records.
    struct Step {
        ReportType type;
        uint16_t buttons;
        uint16_t values;
        Capabilities* target;
    };
    const Step steps[] = {
        {Input, caps_.NumberInputButtonCaps, caps_.NumberInputValueCaps, input_.get()},
        {Output, caps_.NumberOutputButtonCaps, caps_.NumberOutputValueCaps, output_.get()},
        {Feature, caps_.NumberFeatureButtonCaps, caps_.NumberFeatureValueCaps, feature_.get()},
    };
    for (const Step& step : steps) {
        // A zero count skips the query. A failed query adds nothing and does not change the
        // result, so a list can hold fewer records than caps_ announces; only the summary call can
        // make InitCaps fail.
        if (step.buttons != 0) {
            std::vector<ButtonCap> records;
            if (hidal_get_button_caps(parser_.get(), step.type, records) == HIDAL_OK)
                for (const ButtonCap& cap : records)
                    step.target->AddButtonCap(cap);
        }
        if (step.values != 0) {
            std::vector<ValueCap> records;
            if (hidal_get_value_caps(parser_.get(), step.type, records) == HIDAL_OK)
                for (const ValueCap& cap : records)
                    step.target->AddValueCap(cap);
        }
    }
    return DM_RESULT_SUCCESS;
}

void DeviceAttributes::InitDeviceCaps(const DeviceCaps& caps)
{
    caps_ = caps;
}

const DeviceCaps* DeviceAttributes::GetDeviceCaps()
{
    return &caps_;
}

const ICapabilities* DeviceAttributes::GetInputCaps()
{
    return input_.get();
}

const ICapabilities* DeviceAttributes::GetOutputCaps()
{
    return output_.get();
}

const ICapabilities* DeviceAttributes::GetFeatureCaps()
{
    return feature_.get();
}

int32_t DeviceAttributes::GetDelayTime()
{
    return delay_;
}

void DeviceAttributes::SetDelayTime(int32_t milliseconds)
{
    FUNCLOG;
    delay_ = milliseconds;
}

// Gives null for a value outside the three report types. HasBtnUsage and HasValUsage check for
// that because their type comes from the caller; HasUsage passes only known types.
const Capabilities* DeviceAttributes::capsOf(ReportType type) const
{
    switch (type) {
    case Input:
        return input_.get();
    case Output:
        return output_.get();
    case Feature:
        return feature_.get();
    }
    return nullptr;
}

// Searches the device's own top-level page, and only if that is one of the two vendor pages. With
// UsagePage 0xFFA2, usage 0x8F is looked up as 0xFFA2/0x8F; with any other page the answer is
// false without a search.
bool DeviceAttributes::HasUsage(USAGE usage) const
{
    if (caps_.UsagePage != kVendorPage && caps_.UsagePage != kVendorPage2)
        return false;
    return HasUsage(caps_.UsagePage, usage);
}

bool DeviceAttributes::HasUsage(USAGE page, USAGE usage) const
{
    return xcptnet(false, [&] {
        // The order has no effect on the answer, since one match in any list, button or value, is
        // enough.
        for (ReportType type : {Feature, Output, Input}) {
            const Capabilities* caps = capsOf(type);
            if (caps->GetButtonUsage(page, usage) || caps->GetValueUsage(page, usage))
                return true;
        }
        return false;
    });
}

// Fixed to page 0xFFA0, whatever page the device itself reports. A usage on 0xFFA2 needs the
// overload that takes a page.
bool DeviceAttributes::HasBtnUsage(USAGE usage, ReportType type) const
{
    return HasBtnUsage(kVendorPage, usage, type);
}

bool DeviceAttributes::HasValUsage(USAGE usage, ReportType type) const
{
    return HasValUsage(kVendorPage, usage, type);
}

bool DeviceAttributes::HasBtnUsage(USAGE page, USAGE usage, ReportType type) const
{
    return xcptnet(false, [&] {
        const Capabilities* caps = capsOf(type);
        return caps && caps->GetButtonUsage(page, usage) != nullptr;
    });
}

bool DeviceAttributes::HasValUsage(USAGE page, USAGE usage, ReportType type) const
{
    return xcptnet(false, [&] {
        const Capabilities* caps = capsOf(type);
        return caps && caps->GetValueUsage(page, usage) != nullptr;
    });
}

// The new object is not kept here, so it belongs to the caller. It receives this object's address
// and must not outlive it.
IDeviceUsage* DeviceAttributes::GetDeviceUsage(ReportType type)
{
    return xcptnet(static_cast<IDeviceUsage*>(nullptr), [&]() -> IDeviceUsage* {
        return new DeviceUsage(this, hidal_get_path(device_), type, parser_, delay_);
    });
}

bool DeviceAttributes::IsConstant(USAGE usage) const
{
    FUNCLOG;
    return xcptnet(false, [&] {
        // Bit 0 of a HID main item's flags tells constant (1) from data (0): a BitField of 3 gives
        // true, 2 gives false. A button record decides before a value record, and a usage found in
        // neither counts as not constant.
        if (const ButtonCap* button = feature_->GetButtonUsage(kVendorPage, usage))
            return (button->BitField & 1) != 0;
        if (const ValueCap* value = feature_->GetValueUsage(kVendorPage, usage))
            return (value->BitField & 1) != 0;
        return false;
    });
}

// Either button usage is enough, but each counts only in its own report type: 0x8D among the
// output records, 0x08 among the feature records. Null attributes give false.
bool DeviceAttributes::isKvnHid1UsagePageSupportedDevice(const IDeviceAttributes* attributes)
{
    FUNCLOG;
    return attributes &&
           (attributes->HasBtnUsage(kVendorPage, 0x8D, Output) || attributes->HasBtnUsage(kVendorPage, 0x08, Feature));
}

// Wider than the first-generation test: 0x8F may be a button or a value and may stand in any
// report type.
bool DeviceAttributes::isKvnHid2UsagePageSupportedDevice(const IDeviceAttributes* attributes)
{
    FUNCLOG;
    return attributes && attributes->HasUsage(kVendorPage2, 0x8F);
}

bool DeviceAttributes::IsPasswordReport(const uint8_t* report, size_t length) const
{
    // The local keeps what parser() returned alive until the call below has finished with the raw
    // pointer.
    auto parser = parser_ ? parser_->parser() : nullptr;
    return hidal_is_password_report(parser.get(), report, length);
}
