/*
 * Builds, sends, reads and decodes HID reports of one type (input, output or feature) through a
 * HID parser. A DeviceUsage holds a list of usages and one report buffer sized from the device's
 * capabilities; the first usage listed picks the report id for which the buffer is laid out, once.
 * Setters then change that buffer, a write sends it, and a read fills it for the getters to
 * decode. Overloads that take a report work on the caller's bytes instead. SimpleDevUsage wraps
 * these steps and throws on failures, and helpers compare two usage lists.
 */
#include "DeviceManager/DeviceManager/DeviceUsage.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/ToDMResult.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"
#include "Hidal/HidalDevice.h"
#include "Hidal/HidalParser.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

// Page used by the GetReportID overload that takes only a usage; it lies in the range 0xFF00 to
// 0xFFFF, which the HID standard leaves to vendors.
constexpr USAGE kVendorPage = 0xFFA0;
// What preparing answers when no report of the object's type carries the usage.
constexpr DMResult kNoReportForUsage = static_cast<DMResult>(8);

// A report the caller hands in: null or a negative length is refused rather
// than read as a huge unsigned length.
bool badReport(const void* report, int32_t length)
{
    // A length of 0 passes, so a non-null pointer with no bytes still reaches the HID call.
    return report == nullptr || length < 0;
}

using HidWrite = HIDAL_res (*)(HIDAL_Device*, const uint8_t*, int32_t);

// One write of a caller's report: input objects do not write; `output` or
// `feature` moves the bytes, by the object's type.
DMResult writeReportThrough(ReportType type, const std::shared_ptr<HIDAL_Parser>& parser, const uint8_t* data,
                            int32_t length, HidWrite output, HidWrite feature)
{
    // The type is tested before the report, so an Input object answers DM_RESULT_FAIL even for a
    // null report.
    if (type == Input)
        return DM_RESULT_FAIL;
    if (badReport(data, length))
        return DM_RESULT_ILLEGAL_ARGUMENT;
    HIDAL_Device* device = parser ? hidal_get_device(parser.get()) : nullptr;
    return toDMResult((type == Output ? output : feature)(device, data, length));
}

} // namespace

DeviceUsage::DeviceUsage(IDeviceAttributes* attributes, const std::wstring& path, ReportType type,
                         std::shared_ptr<HIDAL_Parser> parser, int delay)
    : attributes_(attributes), path_(path), parser_(std::move(parser)), type_(type), delay_(delay)
{
    // The buffer takes the report length the capabilities give for this type: an
    // OutputReportByteLength of 64 gives an Output object 64 zero bytes. Without attributes,
    // capabilities or a positive length the buffer stays empty, and prepared() later refuses to
    // work on it.
    int size = xcptnet(0, [&]() -> int {
        const DeviceCaps* caps = attributes_ ? attributes_->GetDeviceCaps() : nullptr;
        if (!caps)
            return 0;
        switch (type_) {
        case Input:
            return caps->InputReportByteLength;
        case Output:
            return caps->OutputReportByteLength;
        case Feature:
            return caps->FeatureReportByteLength;
        }
        return 0;
    });
    if (size >= 1)
        buffer_.assign(static_cast<size_t>(size), 0);
}

// The object must have been made with new, and pointers got from FindUsage or GetReport end with
// it.
void DeviceUsage::Release()
{
    delete this;
}

// The order of adding matters: the first entry chooses the report the buffer is laid out for, and
// it is the one that SetValue(int), GetValue() and the short GetValueArray work on. Adding can
// move the list's storage, which invalidates a pointer got from FindUsage.
void DeviceUsage::AddUsage(const Usage& usage)
{
    FUNCLOG;
    usages_.push_back(usage);
}

// The entry's value is 0, so SetUsage() will switch this usage off; use the overload with a
// non-zero value to switch it on.
void DeviceUsage::AddUsage(USAGE page, USAGE usage)
{
    AddUsage(Usage{page, usage, nullptr, 0});
}

void DeviceUsage::AddUsage(USAGE page, USAGE usage, unsigned long value)
{
    AddUsage(Usage{page, usage, nullptr, value});
}

// Compares the usage number alone: with usage 5 listed on page 1 and then on page 7, the entry for
// page 1 is returned. The pointer leads into the list itself.
const Usage* DeviceUsage::FindUsage(const USAGE usage)
{
    FUNCLOG;
    for (const Usage& entry : usages_)
        if (entry.usage == usage)
            return &entry;
    return nullptr;
}

uint32_t DeviceUsage::GetReportBufferSize() const
{
    return xcptnet(0u, [&] { return static_cast<uint32_t>(buffer_.size()); });
}

const ICapabilities* DeviceUsage::GetCaps(ReportType type) const
{
    return xcptnet(static_cast<const ICapabilities*>(nullptr), [&]() -> const ICapabilities* {
        if (!attributes_)
            return nullptr;
        switch (type) {
        case Input:
            return attributes_->GetInputCaps();
        case Output:
            return attributes_->GetOutputCaps();
        case Feature:
            return attributes_->GetFeatureCaps();
        }
        return nullptr;
    });
}

// Searches only the capabilities of the object's own type, and leaves `id` untouched when nothing
// matches.
DMResult DeviceUsage::FindButtonCapsReportID(USAGE page, USAGE usage, uint8_t& id) const
{
    const ICapabilities* caps = GetCaps(type_);
    const ButtonCap* cap = caps ? caps->GetButtonUsage(page, usage) : nullptr;
    if (!cap)
        return DM_RESULT_NOT_FOUND;
    id = cap->ReportID;
    return DM_RESULT_SUCCESS;
}

DMResult DeviceUsage::FindValueCapsReportID(USAGE page, USAGE usage, uint8_t& id) const
{
    const ICapabilities* caps = GetCaps(type_);
    const ValueCap* cap = caps ? caps->GetValueUsage(page, usage) : nullptr;
    if (!cap)
        return DM_RESULT_NOT_FOUND;
    id = cap->ReportID;
    return DM_RESULT_SUCCESS;
}

// Buttons are tried before values, so a usage declared as both gets the button's report id.
DMResult DeviceUsage::GetReportID(USAGE page, USAGE usage, uint8_t& id)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (FindButtonCapsReportID(page, usage, id) == DM_RESULT_SUCCESS)
            return DM_RESULT_SUCCESS;
        return FindValueCapsReportID(page, usage, id);
    });
}

DMResult DeviceUsage::GetReportID(USAGE usage, uint8_t& id)
{
    return GetReportID(kVendorPage, usage, id);
}

// Lays the buffer out for the report that carries this usage. Every call does so again; callers
// test initialised_ first to keep what has already been set.
DMResult DeviceUsage::InitReportBuffer(USAGE page, USAGE usage)
{
    if (!parser_)
        return DM_RESULT_FAIL;
    uint8_t id = 0;
    DMResult found = GetReportID(page, usage, id);
    // A usage without a report gets its own code, distinct from the plain failure for a missing
    // parser. GetReport and read() pass that code on, while prepared() and the write methods
    // reduce it to DM_RESULT_FAIL.
    if (found == DM_RESULT_NOT_FOUND)
        return kNoReportForUsage;
    if (found != DM_RESULT_SUCCESS)
        return DM_RESULT_FAIL;
    // An empty buffer skips the layout but still counts as initialised. GetReport then succeeds
    // with a length of 0, and prepared() is the check that rejects it.
    if (!buffer_.empty())
        hidal_init_report_buffer_for_id(parser_.get(), type_, id, buffer_.data(), buffer_.size());
    initialised_ = true;
    return DM_RESULT_SUCCESS;
}

// Runs ahead of writes and reads. Once the buffer is laid out it does nothing, so usages and
// values set earlier survive until the write. With no usages listed, the buffer is used as it
// stands.
DMResult DeviceUsage::InitReportWriter()
{
    if (!usages_.empty() && !initialised_)
        return InitReportBuffer(usages_.front().page, usages_.front().usage);
    return DM_RESULT_SUCCESS;
}

// Hands out the object's own buffer, not a copy: bytes changed through the pointer go out with the
// next WriteReport(). Either argument may be null when the caller does not want it.
DMResult DeviceUsage::GetReport(uint8_t** buffer, uint32_t* length)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!initialised_ && !usages_.empty()) {
            DMResult result = InitReportBuffer(usages_.front().page, usages_.front().usage);
            if (result != DM_RESULT_SUCCESS)
                return result;
        }
        if (buffer)
            *buffer = buffer_.data();
        if (length)
            *length = static_cast<uint32_t>(buffer_.size());
        return DM_RESULT_SUCCESS;
    });
}

// The common start of the operations that set usages in a prepared buffer.
DMResult DeviceUsage::prepared(const char* function)
{
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    if (GetReport(&buffer, &length) != DM_RESULT_SUCCESS) {
        LogWriter_error("GetReport failed", function, "<>");
        return DM_RESULT_FAIL;
    }
    // GetReport does not treat an empty buffer as an error, so it has to be caught here before a
    // setter works on it.
    if (length == 0) {
        LogWriter_error("Invalid Report Buffer", function, "<>");
        return DM_RESULT_FAIL;
    }
    return DM_RESULT_SUCCESS;
}

// Changes the buffer as it stands, without laying it out, so the callers run prepared() first. The
// usage is passed to the HID call as a list of one.
DMResult DeviceUsage::SetUsage(USAGE page, USAGE usage, bool on)
{
    if (!parser_)
        return DM_RESULT_FAIL;
    auto set = on ? hidal_set_usages : hidal_unset_usages;
    return toDMResult(set(parser_.get(), type_, page, &usage, 1, buffer_.data(), buffer_.size()));
}

DMResult DeviceUsage::SetUsage()
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (prepared(__PRETTY_FUNCTION__) != DM_RESULT_SUCCESS)
            return DM_RESULT_FAIL;
        // This result stands when no usage was added, so an empty list is reported as a failure
        // and not as a success that set nothing.
        DMResult result = DM_RESULT_FAIL;
        for (const Usage& entry : usages_)
            result = SetUsage(entry.page, entry.usage, entry.value != 0);
        return result;
    });
}

DMResult DeviceUsage::SetOutputUsage(const Usage& usage)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (prepared(__PRETTY_FUNCTION__) != DM_RESULT_SUCCESS)
            return DM_RESULT_FAIL;
        return SetUsage(usage.page, usage.usage, usage.value != 0);
    });
}

// Passes a value of 0, so this form switches the usage off; the overload with a non-zero value
// switches it on.
DMResult DeviceUsage::SetOutputUsage(USAGE page, USAGE usage)
{
    return SetOutputUsage(page, usage, 0);
}

DMResult DeviceUsage::SetOutputUsage(USAGE page, USAGE usage, unsigned long value)
{
    return SetOutputUsage(Usage{page, usage, nullptr, value});
}

// The caller names the report directly, so no usage has to be added first. The id counts only for
// the first layout: after a call with id 2, a call with id 3 still works on the buffer laid out
// for 2.
DMResult DeviceUsage::SetOutputUsage(uint8_t reportId, USAGE page, USAGE usage, unsigned long value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (buffer_.empty())
            return DM_RESULT_FAIL;
        // Lay the buffer out once: a report id of 0 leaves byte 0 at 0, and
        // laying it out again would clear what earlier calls set.
        if (buffer_[0] == 0 && !initialised_ && parser_) {
            hidal_init_report_buffer_for_id(parser_.get(), type_, reportId, buffer_.data(), buffer_.size());
            // Without this mark, GetReport, reached through prepared(), would lay the buffer out
            // again for the first listed usage and could replace the report id chosen here.
            initialised_ = true;
        }
        return SetOutputUsage(page, usage, value);
    });
}

// Does not lay the buffer out; SetOutputValue is the form that does so first. Only the low 32 bits
// of the value are passed on.
DMResult DeviceUsage::SetValue(const Usage& usage)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!parser_)
            return DM_RESULT_FAIL;
        return toDMResult(hidal_set_value(parser_.get(), type_, usage.page, usage.usage,
                                          static_cast<uint32_t>(usage.value), buffer_.data(),
                                          static_cast<uint32_t>(buffer_.size())));
    });
}

// Sets the first listed usage only. A negative number keeps its bit pattern through the two casts:
// -1 reaches the HID call as 0xFFFFFFFF.
DMResult DeviceUsage::SetValue(int value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (usages_.empty() || !parser_)
            return DM_RESULT_FAIL;
        const Usage& first = usages_.front();
        return SetValue(Usage{first.page, first.usage, nullptr, static_cast<unsigned long>(value)});
    });
}

DMResult DeviceUsage::SetOutputValue(const Usage& usage)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (prepared(__PRETTY_FUNCTION__) != DM_RESULT_SUCCESS)
            return DM_RESULT_FAIL;
        return SetValue(usage);
    });
}

// Writes 0 into the field; a value stored with the same usage in the list is not looked up.
DMResult DeviceUsage::SetOutputValue(USAGE page, USAGE usage)
{
    return SetOutputValue(page, usage, 0);
}

DMResult DeviceUsage::SetOutputValue(USAGE page, USAGE usage, unsigned long value)
{
    return SetOutputValue(Usage{page, usage, nullptr, value});
}

// An upper bound for the usages of one page, which SimpleDevUsage::GetUsages uses to size its list
// before the query.
int DeviceUsage::GetMaxUsageListLength(USAGE page)
{
    FUNCLOG;
    return xcptnet(0, [&] {
        return static_cast<int>(hidal_get_max_usage_list_len(parser_.get(), type_, page));
    });
}

// Decodes the object's own buffer. A missing parser gives DM_RESULT_ILLEGAL_ARGUMENT here, whereas
// the overload below answers DM_RESULT_FAIL. `length` goes in as the capacity of `list` and comes
// back as a count.
DMResult DeviceUsage::GetUsages(USAGE page, USAGE* list, uint32_t& length)
{
    if (!parser_)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    return GetUsages(page, list, length, buffer_.data(), static_cast<int32_t>(buffer_.size()));
}

DMResult DeviceUsage::GetUsages(USAGE page, USAGE* list, uint32_t& length, const uint8_t* report,
                                int32_t reportLength)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!parser_)
            return DM_RESULT_FAIL;
        // A null list is accepted only with a capacity of 0, so the HID call is not given a null
        // list that claims to have room.
        if (badReport(report, reportLength) || (list == nullptr && length != 0))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        return toDMResult(hidal_get_usages(parser_.get(), type_, page, list, length, report,
                                           static_cast<uint32_t>(reportLength)));
    });
}

// Refreshes the values of the listed usages from the buffer. With 0x20 and 0x21 listed and only
// 0x21 found, their values become 0 and 1. The HID call is asked for the first entry's page only.
DMResult DeviceUsage::GetUsage()
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (usages_.empty() || !parser_)
            return DM_RESULT_FAIL;
        uint32_t capacity = hidal_get_max_data_index(parser_.get(), type_);
        std::vector<USAGE> found(capacity);
        uint32_t length = capacity;
        DMResult result = GetUsages(usages_.front().page, found.data(), length);
        // The count is capped before the resize, because growing the vector would append zeros
        // that an entry with usage 0 would match.
        found.resize(std::min(length, capacity));
        // Only the usage numbers are compared, whatever page an entry names.
        for (Usage& entry : usages_)
            entry.value = std::find(found.begin(), found.end(), entry.usage) != found.end() ? 1 : 0;
        return result;
    });
}

// A result of 0 can be a real value, an empty list, a missing parser or a failed decode. Callers
// that must tell these apart need an overload that returns a DMResult.
uint32_t DeviceUsage::GetValue()
{
    FUNCLOG;
    return xcptnet(0u, [&] {
        if (usages_.empty() || !parser_)
            return 0u;
        uint32_t value = 0;
        if (hidal_get_value(parser_.get(), type_, usages_.front().page, usages_.front().usage, value,
                            buffer_.data(), static_cast<uint32_t>(buffer_.size())) != HIDAL_OK)
            return 0u;
        return value;
    });
}

// Decodes what the buffer already holds and fetches nothing from the device, so fresh data needs a
// ReadInput() or ReadFeature() first.
DMResult DeviceUsage::GetValue(USAGE page, USAGE usage, uint32_t& value)
{
    return GetValue(page, usage, buffer_.data(), static_cast<int32_t>(buffer_.size()), value);
}

DMResult DeviceUsage::GetValue(USAGE page, USAGE usage, uint8_t* report, int32_t reportLength, uint32_t& value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!parser_)
            return DM_RESULT_FAIL;
        if (badReport(report, reportLength))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        return toDMResult(hidal_get_value(parser_.get(), type_, page, usage, value, report,
                                          static_cast<uint32_t>(reportLength)));
    });
}

DMResult DeviceUsage::GetValueArray(uint8_t* out, uint16_t size)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (usages_.empty() || !parser_)
            return DM_RESULT_FAIL;
        return GetValueArray(usages_.front().page, usages_.front().usage, out, size);
    });
}

// Copies the raw bytes of a multi-field value from the object's own buffer; GetValueArraySize
// tells how much room `out` needs.
DMResult DeviceUsage::GetValueArray(uint16_t page, USAGE usage, uint8_t* out, uint16_t size)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!parser_)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        // An empty vector may give a null pointer, so null is allowed together with a size of 0.
        if (out == nullptr && size != 0)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        return toDMResult(hidal_get_value_array(parser_.get(), type_, page, usage, out, size, buffer_.data(),
                                                static_cast<uint32_t>(buffer_.size())));
    });
}

uint32_t DeviceUsage::GetValueArraySize() const
{
    FUNCLOG;
    if (usages_.empty() || !parser_)
        return 0;
    return GetValueArraySize(usages_.front().page, usages_.front().usage);
}

// A size of 0 stands for a missing parser, and SimpleDevUsage::GetValArray takes the size as a
// number of bytes.
uint32_t DeviceUsage::GetValueArraySize(uint16_t page, USAGE usage) const
{
    FUNCLOG;
    return xcptnet(0u, [&] {
        if (!parser_)
            return 0u;
        return hidal_get_value_array_size(parser_.get(), type_, page, usage);
    });
}

// Buttons come before values, the same order as in GetReportID, so both agree on a usage declared
// as both. -1 means that neither carries it. `type` need not be the object's own type.
int DeviceUsage::GetDataIndex(ReportType type, USAGE page, USAGE usage) const
{
    return xcptnet(0, [&] {
        const ICapabilities* caps = GetCaps(type);
        if (!caps)
            return -1;
        if (const ButtonCap* button = caps->GetButtonUsage(page, usage))
            return static_cast<int>(button->DataIndex);
        if (const ValueCap* value = caps->GetValueUsage(page, usage))
            return static_cast<int>(value->NotRange.DataIndex);
        return -1;
    });
}

DMResult DeviceUsage::GetData(USAGE page, USAGE usage, uint32_t& value)
{
    return GetData(page, usage, buffer_.data(), static_cast<int32_t>(buffer_.size()), value);
}

// Reads the item by its data index: the capabilities translate page and usage into the index, and
// the HID call then looks that index up in the report.
DMResult DeviceUsage::GetData(USAGE page, USAGE usage, const uint8_t* report, int32_t reportLength, uint32_t& value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!parser_)
            return DM_RESULT_FAIL;
        if (badReport(report, reportLength))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        int index = GetDataIndex(type_, page, usage);
        // This test must come before the cast below, which would turn -1 into the index 65535.
        if (index == -1)
            return toDMResult(HIDAL_ERROR);
        return toDMResult(hidal_get_data(parser_.get(), type_, static_cast<uint16_t>(index), value, report,
                                         static_cast<uint32_t>(reportLength)));
    });
}

namespace {

// Both result lists are cleared first, so places past the found usages read 0.
DMResult usageListDifference(pUSAGE previous, pUSAGE current, pUSAGE make, pUSAGE breaks, int64_t length)
{
    // The 64-bit length holds both callers' types exactly: an int32_t of -1 stays negative and is
    // refused, while a uint32_t of 3000000000 stays positive. Null lists are accepted only for a
    // length of 0.
    if (length < 0 || ((!previous || !current || !make || !breaks) && length > 0))
        return DM_RESULT_ILLEGAL_ARGUMENT;
    auto count = static_cast<uint32_t>(length);
    // Clearing happens before the inputs are compared, so a result list must not share storage
    // with `previous` or `current`.
    std::fill(make, make + count, USAGE{0});
    std::fill(breaks, breaks + count, USAGE{0});
    return toDMResult(hidal_get_usage_list_difference(previous, current, breaks, make, count));
}

} // namespace

// A make is a usage that is in `current` but not in `previous`: going from {4, 5} to {5, 6}, the
// make is 6 and the break is 4. The HID call fills both lists, so the unwanted breaks go into a
// scratch list.
DMResult DeviceUsage::GetMakeList(pUSAGE previous, pUSAGE current, pUSAGE make, int32_t length)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // A negative length must not reach the size_t conversion, where it would ask for an
        // enormous vector. The scratch list stays empty instead, and the helper then refuses the
        // length.
        std::vector<USAGE> scratch(length > 0 ? static_cast<size_t>(length) : 0);
        return usageListDifference(previous, current, make, scratch.data(), length);
    });
}

// The counterpart of GetMakeList: here the makes go into the scratch list.
DMResult DeviceUsage::GetBreakList(pUSAGE previous, pUSAGE current, pUSAGE breaks, int32_t length)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        std::vector<USAGE> scratch(length > 0 ? static_cast<size_t>(length) : 0);
        return usageListDifference(previous, current, scratch.data(), breaks, length);
    });
}

DMResult DeviceUsage::GetMakeBreakList(pUSAGE previous, pUSAGE current, pUSAGE make, pUSAGE breaks, uint32_t length)
{
    FUNCLOG;
    return DM_xcptnet([&] { return usageListDifference(previous, current, make, breaks, length); });
}

// The pointer is taken before the buffer may be laid out, and it stays valid because the layout
// fills the existing bytes in place.
DMResult DeviceUsage::WriteReport()
{
    return WriteReport(buffer_.data(), static_cast<int32_t>(buffer_.size()));
}

// The object's own buffer is laid out even when the caller brings the data, so a first usage
// without a matching report fails the call before anything is sent.
DMResult DeviceUsage::WriteReport(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (InitReportWriter() != DM_RESULT_SUCCESS)
            return DM_RESULT_FAIL;
        return writeReportThrough(type_, parser_, data, length, hidal_write_output, hidal_write_feature);
    });
}

// Skips the layout step, so the listed usages play no part and `data` must already be a complete
// report. Feature objects go through hidal_set_feature here, not through hidal_write_feature as in
// WriteReport.
DMResult DeviceUsage::WriteReportRaw(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    return DM_xcptnet(
        [&] { return writeReportThrough(type_, parser_, data, length, hidal_write_raw_output, hidal_set_feature); });
}

// Differs from WriteReportRaw only for Output objects, whose bytes travel by control transfer.
DMResult DeviceUsage::WriteReportCT(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        return writeReportThrough(type_, parser_, data, length, hidal_write_output_control_transfer,
                                  hidal_set_feature);
    });
}

// Sends only the object's own buffer, then blocks the calling thread for delay_ milliseconds; a
// delay of 0 or less adds no pause. Calls refused before the write return at once.
DMResult DeviceUsage::WriteReportWithDelay()
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (InitReportWriter() != DM_RESULT_SUCCESS)
            return DM_RESULT_FAIL;
        if (type_ == Input)
            return DM_RESULT_FAIL;
        HIDAL_Device* device = parser_ ? hidal_get_device(parser_.get()) : nullptr;
        auto write = type_ == Output ? hidal_write_output : hidal_write_feature;
        HIDAL_res written = write(device, buffer_.data(), static_cast<int32_t>(buffer_.size()));
        // The device needs the pause also after a failed write.
        if (delay_ >= 1)
            Korvane::TimeSeam::sleepFor(std::chrono::milliseconds(delay_));
        return toDMResult(written);
    });
}

// The `feature` flag alone picks the HID call; the object's type is not checked here, though it
// did decide the size of the object's own buffer.
DMResult DeviceUsage::read(bool feature, uint8_t* buffer, int32_t length)
{
    // The layout has to come before the read, since doing it afterwards would overwrite the bytes
    // just received. Its result is returned unchanged, so the code for a usage without a report
    // reaches the caller.
    DMResult prepared = InitReportWriter();
    if (prepared != DM_RESULT_SUCCESS)
        return prepared;
    if (badReport(buffer, length))
        return DM_RESULT_ILLEGAL_ARGUMENT;
    HIDAL_Device* device = parser_ ? hidal_get_device(parser_.get()) : nullptr;
    auto get = feature ? hidal_get_feature : hidal_get_input_report;
    return toDMResult(get(device, buffer, length));
}

DMResult DeviceUsage::ReadFeature(uint8_t* buffer, int32_t length)
{
    FUNCLOG;
    return DM_xcptnet([&] { return read(true, buffer, length); });
}

DMResult DeviceUsage::ReadFeature()
{
    return ReadFeature(buffer_.data(), static_cast<int32_t>(buffer_.size()));
}

// Only the object's own buffer gets laid out; a buffer passed in by the caller goes to the HID
// call as it is.
DMResult DeviceUsage::ReadInput(uint8_t* buffer, int32_t length)
{
    FUNCLOG;
    return DM_xcptnet([&] { return read(false, buffer, length); });
}

DMResult DeviceUsage::ReadInput()
{
    return ReadInput(buffer_.data(), static_cast<int32_t>(buffer_.size()));
}

// Compares by content, so the two lists may differ in length and order. From {4, 5} to {5, 6} the
// first result, the makes, is {6} and the second, the breaks, is {4}. Order and duplicates carry
// over from the source list.
MakeBreak get_make_break_list(const std::vector<USAGE>& previous, const std::vector<USAGE>& current)
{
    auto missingFrom = [](const std::vector<USAGE>& from, const std::vector<USAGE>& other) {
        std::vector<USAGE> missing;
        for (USAGE usage : from)
            if (std::find(other.begin(), other.end(), usage) == other.end())
                missing.push_back(usage);
        return missing;
    };
    // Swapping the arguments turns makes into breaks: what is new is missing from `previous`, and
    // what has ended is missing from `current`.
    return MakeBreak(missingFrom(current, previous), missingFrom(previous, current));
}

// The result is 0 whenever the call returns; a failed write leaves only by the exception, which
// carries the DMResult.
int SimpleDevUsage::Write()
{
    DMResult result = usage->WriteReport();
    if (result != DM_RESULT_SUCCESS)
        throw DevMgrExc("Report Write failed", result);
    return 0;
}

void SimpleDevUsage::SetUsageEx(USAGE page, USAGE id, bool on)
{
    // SetOutputUsage takes any non-zero value as on, so the flag becomes 1 or 0. This changes only
    // the buffer; Write() sends it.
    DMResult result = usage->SetOutputUsage(page, id, on ? 1ul : 0ul);
    if (result != DM_RESULT_SUCCESS)
        throw DevMgrExc("SetUsageEx failed", result);
}

// Picks the read that fits the object's type; an Output object cannot be read and throws.
int SimpleDevUsage::Read()
{
    DMResult result;
    if (type == Input)
        result = usage->ReadInput();
    else if (type == Feature)
        result = usage->ReadFeature();
    else
        throw DevMgrExc("Report type incompatible", DM_RESULT_FAIL);
    // Only DM_RESULT_FAIL throws. Any other result, including other errors, is returned as a
    // number, so the caller still has to check it.
    if (result == DM_RESULT_FAIL)
        throw std::runtime_error("Read failed");
    return result;
}

// Asks for the size first and then fetches that many bytes from the buffer, so a Read() must have
// filled it before. A size of 0 is still passed on, and the outcome of that call decides between
// an empty vector and an exception.
std::vector<uint8_t> SimpleDevUsage::GetValArray(USAGE page, USAGE id)
{
    std::vector<uint8_t> bytes(usage->GetValueArraySize(page, id));
    DMResult result = usage->GetValueArray(page, id, bytes.data(), static_cast<uint16_t>(bytes.size()));
    if (result != DM_RESULT_SUCCESS)
        throw DevMgrExc("GetValArray failed", result);
    return bytes;
}

std::vector<USAGE> SimpleDevUsage::GetUsages(USAGE page)
{
    int capacity = usage->GetMaxUsageListLength(page);
    // A capacity of 0 or less gives an empty list, so a negative number never becomes a huge size.
    std::vector<USAGE> list(capacity > 0 ? static_cast<size_t>(capacity) : 0);
    uint32_t length = static_cast<uint32_t>(list.size());
    DMResult result = usage->GetUsages(usagePage, list.data(), length);
    if (result != DM_RESULT_SUCCESS)
        throw DevMgrExc("GetUsages failed", result);
    // Cuts the unused places off the end, and keeps a count above the capacity from growing the
    // list.
    list.resize(std::min<size_t>(length, list.size()));
    return list;
}

// A button counts as on when its usage appears in the list decoded from the buffer. A failed
// decode throws instead of answering false.
bool SimpleDevUsage::GetBtnUsage(USAGE page, USAGE id)
{
    std::vector<USAGE> list = GetUsages(page);
    return std::find(list.begin(), list.end(), id) != list.end();
}
