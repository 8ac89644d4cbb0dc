// Report bytes of the simulated families: one-bit usages packed in
// descriptor order from bit 0 of byte 1 on, after the report id.
#pragma once

#include "Platform/SimHidBus.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace simdevices {

using Bytes = std::vector<uint8_t>;

// The report `id` of `order.size()` one-bit fields (padded to whole bytes)
// with the fields of `pressed` set, followed by `tail` zero bytes.
inline Bytes bitReport(uint8_t id, const std::vector<uint16_t>& order, const std::set<uint16_t>& pressed,
                       size_t tail = 0)
{
    const size_t bytes = (order.size() + 7) / 8;
    Bytes r(1 + bytes + tail, 0);
    r[0] = id;
    for (size_t i = 0; i < order.size(); ++i)
        if (pressed.count(order[i]))
            r[1 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return r;
}

// Whether the field of `usage` is set in a report laid out as bitReport lays it.
inline bool bitOf(const Bytes& report, const std::vector<uint16_t>& order, uint16_t usage)
{
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == usage)
            return 1 + i / 8 < report.size() && (report[1 + i / 8] >> (i % 8)) & 1;
    return false;
}

// Bit 0 of byte 1 in every output report of that id written to the device, in order.
inline std::vector<bool> outputBits(const Korvane::Platform::SimDevice& device, uint32_t reportId)
{
    std::vector<bool> out;
    for (const Korvane::Platform::SimTransfer& t : device.outputs())
        if (t.reportId == reportId)
            out.push_back(t.bytes.size() > 1 && (t.bytes[1] & 1));
    return out;
}

// One field of a report laid out as bitReport lays it: a one-bit usage, or
// (bitUsage 0) the whole byte at `byte`.
struct ReportField {
    const char* name;
    uint16_t bitUsage;
    size_t byte;
};

// Appends "<name> <new value>" for every field that differs between the two reports.
inline void diffFields(const Bytes& before, const Bytes& after, const std::vector<uint16_t>& order,
                       const std::vector<ReportField>& fields, std::vector<std::string>& out)
{
    for (const ReportField& f : fields) {
        int was, now;
        if (f.bitUsage) {
            was = bitOf(before, order, f.bitUsage);
            now = bitOf(after, order, f.bitUsage);
        } else {
            was = f.byte < before.size() ? before[f.byte] : 0;
            now = f.byte < after.size() ? after[f.byte] : 0;
        }
        if (was != now)
            out.push_back(std::string(f.name) + " " + std::to_string(now));
    }
}

} // namespace simdevices
