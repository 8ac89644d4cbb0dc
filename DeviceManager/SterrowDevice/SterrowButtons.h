// The vendor buttons (page 0xFFA0) that the Sterrow and Sterrow5 handlers
// report with onButtonPressed alone, on their make.
#pragma once

#include "DeviceManager/DeviceManager/Enumerations.h"

#include <cstdint>

namespace sterrow {

struct ButtonRow {
    uint16_t usage;
    HeadsetButton button;
};

inline constexpr ButtonRow kPlainButtons[] = {
    {0xB1, HEADSET_BUTTON_VOLUME_UP},        {0xB2, HEADSET_BUTTON_VOLUME_DOWN},
    {0xB3, HEADSET_BUTTON_VOLUME_UP_HELD},   {0xB4, HEADSET_BUTTON_VOLUME_DOWN_HELD},
    {0xB6, HEADSET_BUTTON_MUTE_HELD},        {0xB9, HEADSET_BUTTON_PLAY},
    {0xBA, HEADSET_BUTTON_PAUSE},            {0xBB, HEADSET_BUTTON_FAST_FORWARD},
    {0xBC, HEADSET_BUTTON_REWIND},           {0xBD, HEADSET_BUTTON_NEXT},
    {0xBE, HEADSET_BUTTON_PREVIOUS},         {0xBF, HEADSET_BUTTON_STOP},
};

// The button of a usage; UNKNOWN for any usage not in the table.
inline HeadsetButton plainButtonOf(uint16_t usage)
{
    for (const ButtonRow& row : kPlainButtons)
        if (row.usage == usage)
            return row.button;
    return HEADSET_BUTTON_UNKNOWN;
}

} // namespace sterrow
