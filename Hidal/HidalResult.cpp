#include "Hidal/HidalResult.h"

#include <array>
#include <cstdio>
#include <regex>

namespace {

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
uint64_t readHex(const std::wstring& digits)
{
    uint64_t value = 0;
    for (wchar_t c : digits)
        value = (value << 4) | static_cast<uint64_t>(c <= L'9' ? c - L'0' : c - L'a' + 10);
    return value;
}

} // namespace

const char* hidal_res_text(int result)
{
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
    auto low16 = [&](std::string_view name) { return static_cast<unsigned short>(number(name)); };
    char buffer[kHidalDevicePathMax + 2];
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
    static const std::wregex pattern(L"vid_([0-9a-f]+)_pid_([0-9a-f]+)");
    std::wsmatch m;
    if (!std::regex_search(path, m, pattern))
        return 0;
    uint32_t vid = static_cast<uint32_t>(readHex(m[1].str()) & 0xFFFF);
    uint32_t pid = static_cast<uint32_t>(readHex(m[2].str()) & 0xFFFF);
    return (pid << 16) | vid;
}

uint32_t hidal_private_get_location_id(const std::wstring& path)
{
    static const std::wregex pattern(L"lid_([0-9a-f]+)");
    std::wsmatch m;
    if (!std::regex_search(path, m, pattern))
        return 0;
    return static_cast<uint32_t>(readHex(m[1].str()));
}

bool hidal_is_korvane_device(const std::wstring& path)
{
    wchar_t needle[16];
    std::swprintf(needle, 16, L"vid_%04x", static_cast<unsigned>(KORVANE_VID) & 0xFFFFu);
    return path.find(needle) != std::wstring::npos;
}
