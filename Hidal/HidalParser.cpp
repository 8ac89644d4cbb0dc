/*
 * Guards the current parse result behind a handle and forwards the hidal_ calls to it. A call that
 * needs the parser first takes its own share through snapshot, reports a missing parser, and then
 * works without any lock, so setParser may publish a new parser while older calls finish on the
 * former one. Buffer initialisation, the password test and the usage list comparison do not use
 * the handle. Results of the parser's members come back as HIDAL_res codes or, for sizes and
 * indexes, as plain numbers.
 */
#include "Hidal/HidalParser.h"

#include <algorithm>
#include <cstring>
#include <utility>

HIDAL_Parser::HIDAL_Parser(std::shared_ptr<const hid_parser> parser, HIDAL_Device* device)
    : parser_(std::move(parser)), device_(device)
{
}

std::shared_ptr<const hid_parser> HIDAL_Parser::parser() const
{
    // The returned share is copied before the guard is destroyed, so a setParser on another thread
    // cannot swap the pointer in the middle of the copy.
    std::lock_guard<std::mutex> lock(mutex_);
    return parser_;
}

// Calls that begin after the swap see the new parser. Passing an empty pointer is allowed: the
// forwarding functions then behave as if no parser had been set.
void HIDAL_Parser::setParser(std::shared_ptr<const hid_parser> parser)
{
    std::shared_ptr<const hid_parser> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::exchange(parser_, std::move(parser));
    }
    // `old` may be the last share; it goes outside the lock.
}

// The parser can be changed only while it is being filled here; it leaves as a pointer to const,
// which is what lets threads share it without a lock. When parse fails, the half-filled object is
// dropped with its last share.
std::shared_ptr<const hid_parser> hidal_make_parser(const uint8_t* descriptor, uint32_t length,
                                                    uint16_t primaryUsagePage)
{
    auto parser = std::make_shared<hid_parser>();
    if (!parser->parse(descriptor, length, primaryUsagePage))
        return {};
    return parser;
}

// Tests the code in byte 1 first and asks the parser last. The bytes 03 11 give true even without
// a parser; 05 10 give true only if the parser finds the pipe usage in report 5; 03 12 give false
// because the code does not match.
bool hidal_is_password_report(const hid_parser* parser, const uint8_t* report, size_t length)
{
    constexpr uint32_t kVendorPage = 0xFFA0;
    constexpr uint8_t kHidPipeUsage = 0x30;
    constexpr uint8_t kRawReportId = 3;
    constexpr uint8_t kSetPasswordCode = 0x10;
    constexpr uint8_t kPasswordCode = 0x11;
    // Both byte 0 and byte 1 are read, so a report shorter than two bytes has to be turned away
    // before the codes are compared.
    if (!report || length < 2 || (report[1] != kSetPasswordCode && report[1] != kPasswordCode))
        return false;
    if (report[0] == kRawReportId)
        return true;
    // The lookup needs a place for the report type, but its value is not looked at: finding the
    // usage is enough. Without a parser, ids other than 3 give false.
    uint8_t kind = 0;
    return parser && parser->getUsageReportType(kVendorPage, kHidPipeUsage, report[0], kind);
}

namespace {

// The share keeps the parser alive until the calling function returns, even if setParser replaces
// it meanwhile. A null handle and a handle without parser both come out empty, so callers need one
// test for both.
std::shared_ptr<const hid_parser> snapshot(HIDAL_Parser* handle)
{
    return handle ? handle->parser() : nullptr;
}

// A false from the parser carries no reason, so the finer codes of HIDAL_res do not come out of
// the functions that use this.
HIDAL_res okOrError(bool ok) { return ok ? HIDAL_OK : HIDAL_ERROR; }

} // namespace

// The result is a bare pointer: unlike the parser, it comes with no share and does not keep the
// device alive.
HIDAL_Device* hidal_get_device(HIDAL_Parser* parser)
{
    return parser ? parser->device() : nullptr;
}

void hidal_dump_report_descriptor(HIDAL_Parser* parser)
{
    if (auto p = snapshot(parser))
        p->dump();
}

// The order of the tests decides the result: a null handle wins over null caps, but null caps win
// over a handle that holds no parser. That is why the handle is tested apart from the snapshot.
HIDAL_res hidal_get_device_capabilities(HIDAL_Parser* parser, DeviceCaps* caps)
{
    if (parser == nullptr)
        return HIDAL_INVALID_PARSER;
    if (caps == nullptr)
        return HIDAL_INVALID_PARAMETER;
    auto p = snapshot(parser);
    if (!p)
        return HIDAL_INVALID_PARSER;
    p->getDeviceCaps(caps);
    return HIDAL_OK;
}

// HIDAL_OK says that the parser was asked, not that it found any buttons. Without a parser, caps
// stays as the caller passed it.
HIDAL_res hidal_get_button_caps(HIDAL_Parser* parser, ReportType type, std::vector<ButtonCap>& caps)
{
    auto p = snapshot(parser);
    if (!p)
        return HIDAL_INVALID_PARSER;
    p->getDeviceButtonCaps(type, caps);
    return HIDAL_OK;
}

HIDAL_res hidal_get_value_caps(HIDAL_Parser* parser, ReportType type, std::vector<ValueCap>& caps)
{
    auto p = snapshot(parser);
    if (!p)
        return HIDAL_INVALID_PARSER;
    p->getDeviceValueCaps(type, caps);
    return HIDAL_OK;
}

HIDAL_res hidal_init_report_buffer_for_id(HIDAL_Parser*, ReportType, uint8_t reportId, uint8_t* buffer,
                                          unsigned long length)
{
    if (buffer == nullptr || length == 0)
        return HIDAL_ERROR;
    // The id goes in after the clearing, which would otherwise wipe it. Id 3 with length 4 gives
    // 03 00 00 00.
    std::memset(buffer, 0, length);
    buffer[0] = reportId;
    return HIDAL_OK;
}

// A 0 may come from the parser itself or stand for a missing parser; the caller cannot tell the
// two apart.
uint32_t hidal_get_max_usage_list_len(HIDAL_Parser* parser, ReportType type, uint16_t usagePage)
{
    auto p = snapshot(parser);
    return p ? p->getMaxUsageListLen(type, usagePage) : 0;
}

uint32_t hidal_get_max_data_index(HIDAL_Parser* parser, ReportType type)
{
    auto p = snapshot(parser);
    return p ? p->getMaxDataIndex(type) : 0;
}

namespace {

// The members take 32-bit counts and lengths; wider ones are clamped, which
// only shortens what is touched.
uint32_t clamp32(unsigned long n) { return static_cast<uint32_t>(std::min<unsigned long>(n, UINT32_MAX)); }

} // namespace

HIDAL_res hidal_set_usages(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, const uint16_t* usages,
                           unsigned long count, uint8_t* report, unsigned long length)
{
    auto p = snapshot(parser);
    if (!p)
        return HIDAL_INVALID_PARSER;
    // HIDAL_OK tells that the call was made, not that the usages were found. Clamping differs from
    // a plain cast where unsigned long has 64 bits: a length of 0x100000010 would be cut to 16,
    // but is passed as 0xFFFFFFFF.
    p->setUsages(type, usagePage, usages, clamp32(count), report, clamp32(length));
    return HIDAL_OK;
}

HIDAL_res hidal_unset_usages(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, const uint16_t* usages,
                             unsigned long count, uint8_t* report, unsigned long length)
{
    auto p = snapshot(parser);
    if (!p)
        return HIDAL_INVALID_PARSER;
    p->unsetUsages(type, usagePage, usages, clamp32(count), report, clamp32(length));
    return HIDAL_OK;
}

// Without a parser, usages and count keep what the caller put there, so the result has to be
// tested before they are read.
HIDAL_res hidal_get_usages(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, uint16_t* usages,
                           uint32_t& count, const uint8_t* report, uint32_t length)
{
    auto p = snapshot(parser);
    if (!p)
        return HIDAL_INVALID_PARSER;
    return okOrError(p->getUsages(type, usagePage, usages, count, report, length));
}

HIDAL_res hidal_get_value(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, uint16_t usage,
                          uint32_t& value, const uint8_t* report, uint32_t length)
{
    auto p = snapshot(parser);
    if (!p)
        return HIDAL_INVALID_PARSER;
    return okOrError(p->getValue(type, usagePage, usage, value, report, length));
}

HIDAL_res hidal_set_value(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, uint16_t usage,
                          uint32_t value, uint8_t* report, uint32_t length)
{
    auto p = snapshot(parser);
    if (!p)
        return HIDAL_INVALID_PARSER;
    return okOrError(p->setValue(type, usagePage, usage, value, report, length));
}

uint32_t hidal_get_value_array_size(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, uint16_t usage)
{
    auto p = snapshot(parser);
    uint32_t size = 0;
    // The size is used only when the member returns true; no parser, a failed lookup and an array
    // of size 0 all end as 0.
    if (!p || !p->getValueArraySize(size, type, usagePage, usage))
        return 0;
    return size;
}

HIDAL_res hidal_get_value_array(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, uint16_t usage,
                                uint8_t* out, uint16_t outLength, const uint8_t* report, uint32_t length)
{
    auto p = snapshot(parser);
    if (!p)
        return HIDAL_INVALID_PARSER;
    return okOrError(p->getValueArray(type, usagePage, usage, out, outLength, report, length));
}

// Addresses the field by its data index alone, where hidal_set_value needs a usage page and a
// usage.
HIDAL_res hidal_set_data(HIDAL_Parser* parser, ReportType type, uint16_t dataIndex, uint32_t value,
                         uint8_t* report, uint32_t length)
{
    auto p = snapshot(parser);
    if (!p)
        return HIDAL_INVALID_PARSER;
    return okOrError(p->setData(type, dataIndex, value, report, length));
}

HIDAL_res hidal_get_data(HIDAL_Parser* parser, ReportType type, uint16_t dataIndex, uint32_t& value,
                         const uint8_t* report, uint32_t length)
{
    auto p = snapshot(parser);
    if (!p)
        return HIDAL_INVALID_PARSER;
    return okOrError(p->getData(type, dataIndex, value, report, length));
}

// With previous {4, 5, 0} and current {5, 6, 0}, 4 goes to the break list and 6 to the make list;
// 5 is in both and zeros are skipped. No counts are returned, so a caller that wants to see where
// the entries end has to clear both output lists beforehand. A repeated usage is written as often
// as it occurs.
HIDAL_res hidal_get_usage_list_difference(const uint16_t* previous, const uint16_t* current, uint16_t* breakList,
                                          uint16_t* makeList, uint32_t length)
{
    if (previous == nullptr || current == nullptr || breakList == nullptr || makeList == nullptr)
        return HIDAL_OK;
    // Searches the whole list, as a usage may have moved to another place between the two reports.
    // The inputs are still searched while the outputs are written, so the lists must not overlap.
    auto missingFrom = [length](const uint16_t* list, uint16_t usage) {
        return std::find(list, list + length, usage) == list + length;
    };
    uint32_t nBreak = 0;
    uint32_t nMake = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (previous[i] != 0 && missingFrom(current, previous[i]))
            breakList[nBreak++] = previous[i];
        if (current[i] != 0 && missingFrom(previous, current[i]))
            makeList[nMake++] = current[i];
    }
    return HIDAL_OK;
}
