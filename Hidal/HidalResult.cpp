/*
 * Gives result codes their text and converts between a device's numeric properties and the path
 * that names it. One function writes the path; the others read ids back by searching for the keys
 * vid_, _pid_ and lid_, so the format string and the readers have to change together. The path is
 * built as narrow text but read as wide text, so it must be widened in between.
 */
#include "Hidal/HidalResult.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace {

// The position is the result value: HIDAL_INVALID_PARAMETER is 24 and finds its text at index 24.
// A new code needs its text at the matching place and a larger array size.
constexpr std::array<const char*, 26> kResultTexts = {
    "OK",
    "Error",
    "Invalid parser",
    "Invalid report length",
    "Incompatible report ID",
    "Buffer too small",
    "Usage not found",
    "Value out of range",
    "Button not pressed",
    "Null",
    "Bad logical or physical values",
    "Internal error",
    "Not value array",
    "Is value array",
    "Data index not found",
    "Data index out of range",
    "Report does not exist",
    "Not implemented",
    "No such device",
    "No such device attribute",
    "CRC error",
    "Invalid user buffer",
    "Invalid memory access",
    "Device not connected",
    "Invalid parameter",
    "Device not functioning",
};

// Reads lower-case hex digits; a longer run than fits keeps its low bits, as
// the path readers cut their results to 16 or 32 bits anyway.
bool isLowerHex(wchar_t c)
{
    // Upper-case letters end a run, so "1aF" is read as 0x1a.
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
}

// The end of the run of lower-case hex digits from `at`, and their value
// (only the last 16 digits count, as in a 64-bit accumulator).
size_t readHexRun(const std::wstring& path, size_t at, uint64_t& value)
{
    value = 0;
    for (; at < path.size() && isLowerHex(path[at]); ++at) {
        wchar_t c = path[at];
        // isLowerHex has let the character through, so comparing with '9' is enough to tell digits
        // from letters. "1f" gives 1, then (1 << 4) | 15 = 31.
        value = (value << 4) | static_cast<uint64_t>(c <= L'9' ? c - L'0' : c - L'a' + 10);
    }
    // A result equal to the starting position means that no digit was there; the callers use this
    // to tell a missing number from a 0.
    return at;
}

// One linear pass: no hex run contains the letters of a key, so every
// attempt starts past the last one's digits.
bool findVidPid(const std::wstring& path, uint64_t& vid, uint64_t& pid)
{
    constexpr std::wstring_view kVid = L"vid_";
    constexpr std::wstring_view kPid = L"_pid_";
    for (size_t at = path.find(kVid); at != std::wstring::npos; at = path.find(kVid, at + 1)) {
        size_t digits = at + kVid.size();
        size_t end = readHexRun(path, digits, vid);
        // A vid_ without digits, or whose digits are not followed at once by _pid_, is passed over
        // and the search goes on behind it. The outputs may have been written by then, so they
        // count only when the function returns true.
        if (end == digits || path.compare(end, kPid.size(), kPid) != 0)
            continue;
        size_t pidDigits = end + kPid.size();
        if (readHexRun(path, pidDigits, pid) != pidDigits)
            return true;
    }
    return false;
}

} // namespace

const char* hidal_res_text(int result)
{
    // Negative values must be caught before the cast, which would turn -1 into a huge index.
    if (result < 0 || result >= static_cast<int>(kResultTexts.size()))
        return nullptr;
    return kResultTexts[static_cast<size_t>(result)];
}

std::string hidal_private_path_from_properties(const HidalNumberProperty& property)
{
    if (!property)
        return {};
    auto number = [&](std::string_view name) -> int64_t {
        std::optional<int64_t> v = property(name);
        return v ? *v : 0;
    };
    // Keeping 16 bits also limits the decimal fields to 65535, five digits.
    auto low16 = [&](std::string_view name) { return static_cast<unsigned short>(number(name)); };
    char buffer[kHidalDevicePathMax + 2];
    // With all fields at their widest the text has 87 characters, below the limit of 126, so
    // nothing is cut.
    int n = std::snprintf(buffer, sizeof buffer - 1,
                          "HID_Device:vid_%04hx_pid_%04hx_lid_%x_mi_%02d_mo_%02d_mf_%02d_pu_%02d_pup_%02d",
                          low16("VendorID"), low16("ProductID"),
                          static_cast<unsigned>(static_cast<uint32_t>(number("LocationID"))),
                          int{low16("MaxInputReportSize")}, int{low16("MaxOutputReportSize")},
                          int{low16("MaxFeatureReportSize")}, int{low16("PrimaryUsage")},
                          int{low16("PrimaryUsagePage")});
    if (n < 0)
        return {};
    return std::string(buffer);
}

uint32_t hidal_get_vid_pid(const std::wstring& path)
{
    uint64_t vid = 0;
    uint64_t pid = 0;
    if (!findVidPid(path, vid, pid))
        return 0;
    // The masks matter for runs longer than four digits, such as vid_12345, which counts as
    // 0x2345. A path with vid_1234_pid_00ab gives 0x00AB1234.
    return static_cast<uint32_t>(((pid & 0xFFFF) << 16) | (vid & 0xFFFF));
}

uint32_t hidal_private_get_location_id(const std::wstring& path)
{
    constexpr std::wstring_view kLid = L"lid_";
    for (size_t at = path.find(kLid); at != std::wstring::npos; at = path.find(kLid, at + 1)) {
        uint64_t value = 0;
        size_t digits = at + kLid.size();
        // Keeps the low 32 bits. A path with lid_0 gives the same 0 as a path without the key.
        if (readHexRun(path, digits, value) != digits)
            return static_cast<uint32_t>(value);
    }
    return 0;
}

bool hidal_is_korvane_device(const std::wstring& path)
{
    // The mask holds the number to four digits, so the text takes eight characters and its
    // terminator.
    wchar_t needle[16];
    std::swprintf(needle, 16, L"vid_%04x", static_cast<unsigned>(KORVANE_VID) & 0xFFFFu);
    return path.find(needle) != std::wstring::npos;
}
