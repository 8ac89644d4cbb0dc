// Parses arbitrary bytes as a report descriptor, then exercises the lookups,
// capabilities and usage access of the result on report buffers of exactly
// the derived length and shorter.
#include "Hidal/HidalParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

namespace {

// Builds a parser from the input once per usage page tried, then uses the same bytes as report
// contents for calls on it. For each report type, the button and value caps are reduced to a
// CapKey and run against one shared set of buffers. The set calls may change those buffers, so
// later caps can work on what earlier ones left. No result is compared with an expected value.
constexpr size_t kMaxCapsTried = 48;
constexpr size_t kMaxReportBytes = 1024;

// Steps through the input seven bytes at a time and wraps: with size 10 the indexes run 0, 7, 4,
// 1, 8. An empty input gives zeros, which also avoids a modulo by zero. The first byte is then
// replaced by the id.
std::vector<uint8_t> reportFrom(const uint8_t* data, size_t size, size_t length, uint8_t id)
{
    std::vector<uint8_t> report(length);
    for (size_t i = 0; i < length; ++i)
        report[i] = size ? data[(i * 7) % size] : 0;
    if (length)
        report[0] = id;
    return report;
}

// What the exercise needs of a button or value cap.
struct CapKey {
    uint16_t UsagePage, Usage, DataIndex, LinkUsagePage;
    uint8_t ReportID;
};

CapKey keyOf(const ButtonCap& c) { return {c.UsagePage, c.Usage, c.DataIndex, c.LinkUsagePage, c.ReportID}; }

// A range is represented by its lowest usage and data index, so usages 1 to 8 yield a key with
// usage 1.
CapKey keyOf(const ValueCap& c)
{
    return {c.UsagePage, c.IsRange ? c.Range.UsageMin : c.NotRange.Usage,
            c.IsRange ? c.Range.DataIndexMin : c.NotRange.DataIndex, c.LinkUsagePage, c.ReportID};
}

// Report buffers of one type: the derived length (capped, so that a huge
// declared report does not make every run slow), one byte short, and a bare
// report id byte. Each is exactly as long as the length given with it.
struct Buffers {
    std::vector<uint8_t> reports[3];
};

Buffers buffersFor(const uint8_t* data, size_t size, uint16_t fullLength)
{
    size_t full = std::min<size_t>(fullLength, kMaxReportBytes);
    Buffers b;
    // A length of 5000 gives buffers of 1024, 1023 and 1 bytes. For a length of 0 the test keeps
    // full - 1 from wrapping to a huge size, leaving two empty buffers and the one-byte one.
    b.reports[0] = reportFrom(data, size, full, 0);
    b.reports[1] = reportFrom(data, size, full ? full - 1 : 0, 0);
    b.reports[2] = reportFrom(data, size, 1, 0);
    return b;
}

void exerciseCap(const hid_parser& parser, ReportType type, const CapKey& cap, Buffers& buffers)
{
    for (std::vector<uint8_t>& report : buffers.reports) {
        if (!report.empty())
            report[0] = cap.ReportID;
        // An empty buffer is passed as an explicit null with length 0, because data() of an empty
        // vector need not be null.
        uint8_t* r = report.empty() ? nullptr : report.data();
        auto n = static_cast<uint32_t>(report.size());
        uint32_t value = 0;
        parser.getValue(type, cap.UsagePage, cap.Usage, value, r, n);
        // The XOR makes the written value differ from the one in hand: 0 becomes 0xA5A5A5A5, which
        // also sets bits above a narrow field's width.
        parser.setValue(type, cap.UsagePage, cap.Usage, value ^ 0xA5A5A5A5u, r, n);
        parser.getData(type, cap.DataIndex, value, r, n);
        parser.setData(type, cap.DataIndex, value, r, n);
        uint32_t arraySize = 0;
        if (parser.getValueArraySize(arraySize, type, cap.UsagePage, cap.Usage)) {
            // The array size follows from the descriptor, so the allocation is capped at 300
            // bytes; this also keeps the cast to uint16_t below lossless.
            std::vector<uint8_t> out(std::min<uint32_t>(arraySize, 300));
            parser.getValueArray(type, cap.UsagePage, cap.Usage, out.empty() ? nullptr : out.data(),
                                 static_cast<uint16_t>(out.size()), r, n);
        }
        // The sum is computed as int and cast back, so usage 0xFFFF is paired with 0. Both usages
        // are set, but only the first is unset before the list is read.
        const uint16_t usages[] = {cap.Usage, static_cast<uint16_t>(cap.Usage + 1)};
        parser.setUsages(type, cap.UsagePage, usages, 2, r, n);
        parser.unsetUsages(type, cap.UsagePage, usages, 1, r, n);
        uint16_t got[16];
        uint32_t count = 16;
        parser.getUsages(type, cap.LinkUsagePage, got, count, r, n);
    }
    uint8_t reportId = 0, kind = 0;
    uint32_t offset = 0, bits = 0;
    // These lookups get only the low byte of the usage, so 0x0130 is looked up as 0x30.
    parser.getReportId(cap.UsagePage, static_cast<uint8_t>(cap.Usage), reportId);
    parser.getUsageReportType(cap.UsagePage, static_cast<uint8_t>(cap.Usage), cap.ReportID, kind);
    parser.getUsageOffsetAndSize(cap.UsagePage, static_cast<uint8_t>(cap.Usage), cap.ReportID,
                                 hidKindOfReportType(type), offset, bits);
}

void exercise(const hid_parser& parser, const uint8_t* data, size_t size)
{
    DeviceCaps caps{};
    parser.getDeviceCaps(&caps);
    const uint16_t lengths[] = {caps.InputReportByteLength, caps.OutputReportByteLength,
                                caps.FeatureReportByteLength};
    for (ReportType type : {Input, Output, Feature, static_cast<ReportType>(3)}) {
        // The fourth type, 3, lies past Feature and has no entry in lengths; the test prevents an
        // out-of-bounds read and gives that type a 2-byte buffer.
        uint16_t length = type <= Feature ? lengths[type] : 2;
        std::vector<ButtonCap> buttons;
        std::vector<ValueCap> values;
        parser.getDeviceButtonCaps(type, buttons);
        parser.getDeviceValueCaps(type, values);
        Buffers buffers = buffersFor(data, size, length);
        for (size_t i = 0; i < buttons.size() && i < kMaxCapsTried; ++i)
            exerciseCap(parser, type, keyOf(buttons[i]), buffers);
        for (size_t i = 0; i < values.size() && i < kMaxCapsTried; ++i)
            exerciseCap(parser, type, keyOf(values[i]), buffers);
        // The set tries each page once per type, however many collections share it.
        std::set<uint16_t> pages;
        for (const auto& collection : parser.collections)
            pages.insert(static_cast<uint16_t>(collection->usage_page));
        for (uint16_t page : pages) {
            parser.getMaxUsageListLen(type, page);
            std::vector<uint8_t>& report = buffers.reports[0];
            uint16_t got[8];
            uint32_t count = 8;
            parser.getUsages(type, page, got, count, report.empty() ? nullptr : report.data(),
                             static_cast<uint32_t>(report.size()));
        }
        parser.getMaxDataIndex(type);
    }
    for (const auto& [id, record] : parser.report_ids) {
        uint32_t bytes = 0;
        uint16_t page = 0;
        parser.getReportBufferSize(id, kHidInput, bytes);
        parser.getReportBufferSize(id, kHidFeature, bytes);
        parser.getUsagePageToThatBelongsReportWithId(id, page);
    }
    // Being static, the stream is opened on the first call and reused for later inputs, so runs
    // don't each use up a file handle. If opening fails, the dumps are skipped.
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink) {
        parser.dump(sink);
        if (!parser.main_items.empty())
            parser.dump_main_item(*parser.main_items.front(), sink);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The shift binds tighter than the comparison, so inputs of up to 65536 bytes are accepted.
    if (size > 1 << 16)
        return 0;
    auto length = static_cast<uint32_t>(size);
    for (uint16_t page : {uint16_t{0}, uint16_t{0xFFA0}}) {
        std::shared_ptr<const hid_parser> parser = hidal_make_parser(data, length, page);
        if (!parser)
            continue;
        exercise(*parser, data, size);
        HIDAL_Parser handle(parser);
        DeviceCaps caps{};
        hidal_get_device_capabilities(&handle, &caps);
        // Here the report carries id 1, where the buffers above start with id 0 until a cap
        // supplies its own.
        std::vector<uint8_t> report =
            reportFrom(data, size, std::min<size_t>(caps.InputReportByteLength, kMaxReportBytes), 1);
        uint16_t usages[4];
        uint32_t count = 4;
        hidal_get_usages(&handle, Input, caps.UsagePage, usages, count, report.data(),
                         static_cast<uint32_t>(report.size()));
    }
    return 0;
}
