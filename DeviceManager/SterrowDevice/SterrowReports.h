// Reading the pressed vendor buttons of an input report, shared by the
// Sterrow and Sterrow5 event handlers.
#pragma once

#include "DeviceManager/DeviceManager/IDevice.h"

#include <cstdint>
#include <vector>

class IDeviceUsage;

namespace sterrow {

enum class PressedRead {
    Read,
    // The usages could not be read: the report is cut short.
    Unreadable,
    // The report's id carries none of the page's buttons.
    Foreign,
};

// Fills `current` (sized to the page's longest usage list, unused entries 0)
// with the buttons of `page` pressed in `report`, and `count` with their
// number. Unless the result is Read, the report tells nothing about the
// buttons and the caller keeps what it knew.
PressedRead readPressed(IDeviceUsage& usage, USAGE page, const uint8_t* report, int32_t length,
                        std::vector<USAGE>& current, uint32_t& count);

} // namespace sterrow
