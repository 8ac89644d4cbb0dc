/*
 * Copies the caller's C strings into an update descriptor, reads a numeric product id from its
 * text, and builds the one folder path that serves both configuration and bundles.
 */
#include "DeviceManager/DeviceManager/FWUConfig.h"

#include "Foundation/Converter.h"
#include "Foundation/PathUtils.h"

#include <cwchar>

namespace {

// Constructing a std::wstring from a null pointer is undefined, hence the test.
std::wstring textOf(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

} // namespace

FWUConfig::FWUConfig(const wchar_t* productId, const wchar_t* productName, const wchar_t* fileName,
                     const wchar_t* serialNumber, const wchar_t* updateId, const unsigned short& value16,
                     const int& value32)
    : productId_(textOf(productId)), productName_(textOf(productName)), fileName_(textOf(fileName)),
      serialNumber_(textOf(serialNumber)), updateId_(textOf(updateId)), value16_(value16), value32_(value32)
{
}

uint16_t FWUConfig::getPID() const
{
    // Text that does not start with a hexadecimal number gives 0; "1047F" gives 0x047F.
    return static_cast<uint16_t>(std::wcstol(productId_.c_str(), nullptr, 16));
}

int FWUHelper::getFWUpgradeCfgPath(std::wstring& path)
{
    std::string folder;
    if (Korvane::PathUtils::getUserAppDataDirectory(folder) == 0)
        path = Converter::PathToWString(folder + "/Korvane/FWUpgrade");
    return 1;
}

int FWUHelper::getFWUpgradeBundlePath(std::wstring& path)
{
    return getFWUpgradeCfgPath(path);
}
