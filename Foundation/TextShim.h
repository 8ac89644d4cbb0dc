// Text helpers shared by the system-information services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Korvane::text {

// Byte-preserving pair: each byte widens as a signed 8-bit value; narrowing
// keeps the characters below 128 and drops the others.
inline std::wstring widen(const std::string& narrow)
{
    std::wstring wide;
    wide.reserve(narrow.size());
    for (char c : narrow)
        wide.push_back(static_cast<wchar_t>(static_cast<signed char>(c)));
    return wide;
}

inline std::string narrow(const std::wstring& wide)
{
    std::string out;
    for (wchar_t c : wide) {
        if (static_cast<int32_t>(c) < 128)
            out.push_back(static_cast<char>(c));
    }
    return out;
}

// Jenkins one-at-a-time over `length` bytes, each taken as signed.
inline uint32_t jenkins(const char* data, size_t length)
{
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) {
        h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(data[i])));
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

} // namespace Korvane::text
