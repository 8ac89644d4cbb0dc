#include "DeviceManager/SterrowDevice/SterrowReports.h"

#include "DeviceManager/DeviceManager/IDeviceUsage.h"

#include <algorithm>

namespace sterrow {

namespace {

// True when a report of this id can hold a button of the page at all: the
// same report with every bit set shows each button that its id carries.
bool idCarriesButtons(IDeviceUsage& usage, USAGE page, const uint8_t* report, int32_t length, size_t capacity)
{
    std::vector<uint8_t> probe(report, report + length);
    std::fill(probe.begin() + 1, probe.end(), 0xFF);
    std::vector<USAGE> list(capacity);
    uint32_t count = static_cast<uint32_t>(capacity);
    return usage.GetUsages(page, list.data(), count, probe.data(), length) == DM_RESULT_SUCCESS && count > 0;
}

} // namespace

PressedRead readPressed(IDeviceUsage& usage, USAGE page, const uint8_t* report, int32_t length,
                        std::vector<USAGE>& current, uint32_t& count)
{
    const int capacity = usage.GetMaxUsageListLength(page);
    current.assign(capacity > 0 ? static_cast<size_t>(capacity) : 0, 0);
    count = static_cast<uint32_t>(current.size());
    // A report cut short fails before the count is written.
    if (usage.GetUsages(page, current.data(), count, report, length) != DM_RESULT_SUCCESS) {
        std::fill(current.begin(), current.end(), 0);
        count = 0;
        return PressedRead::Unreadable;
    }
    count = std::min<uint32_t>(count, static_cast<uint32_t>(current.size()));
    if (count == 0 && !idCarriesButtons(usage, page, report, length, current.size()))
        return PressedRead::Foreign;
    return PressedRead::Read;
}

} // namespace sterrow
