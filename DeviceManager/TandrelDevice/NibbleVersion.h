// The firmware version texts of the first-generation families: three
// decimal numbers taken from the nibbles of the vendor version bytes.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "DeviceManager/DeviceManager/Enumerations.h"

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

// The bytes the text of `type` reads: two for the base, three for the remote.
inline size_t nibbleVersionBytes(VersionType type)
{
    return type == VERSION_TYPE_BASE ? 2 : 3;
}

// BASE: b[0] high, b[0] low, b[1] high; REMOTE: b[1] low, b[2] high, b[2] low.
// `bytes` must hold nibbleVersionBytes(type) bytes.
inline std::wstring nibbleVersionText(const uint8_t* bytes, VersionType type)
{
    unsigned n[3];
    if (type == VERSION_TYPE_BASE) {
        n[0] = bytes[0] >> 4;
        n[1] = bytes[0] & 0x0F;
        n[2] = bytes[1] >> 4;
    } else {
        n[0] = bytes[1] & 0x0F;
        n[1] = bytes[2] >> 4;
        n[2] = bytes[2] & 0x0F;
    }
    return std::to_wstring(n[0]) + L"." + std::to_wstring(n[1]) + L"." + std::to_wstring(n[2]);
}
