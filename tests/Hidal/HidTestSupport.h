// Shared helpers of the parser tests.
#pragma once

#include "Hidal/HidParser.h"

#include <memory>
#include <string>
#include <vector>

namespace hidtest {

// Telephony page, Headset collection, report id 1 with the one-bit Hook
// Switch and seven bits of padding.
inline const std::vector<uint8_t> kHookSwitchDescriptor = {
    0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x20, 0x15, 0x00, 0x25,
    0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75, 0x07, 0x81, 0x01, 0xC0};

inline std::shared_ptr<hid_parser> parsed(const std::vector<uint8_t>& bytes, uint16_t page = 0)
{
    auto parser = std::make_shared<hid_parser>();
    if (!parser->parse(bytes.data(), static_cast<uint32_t>(bytes.size()), page))
        return nullptr;
    return parser;
}

} // namespace hidtest
