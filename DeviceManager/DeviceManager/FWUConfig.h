// Descriptor of one firmware update for one device, and the folder that holds
// firmware-update configuration and bundles. Exported for host applications
// and firmware-update libraries; nothing in the runtime reads them.
#pragma once

#include <cstdint>
#include <string>

class FWUConfig {
public:
    FWUConfig() = default;
    // Null texts are taken as empty.
    FWUConfig(const wchar_t* productId, const wchar_t* productName, const wchar_t* fileName,
              const wchar_t* serialNumber, const wchar_t* updateId, const unsigned short& value16,
              const int& value32);
    virtual ~FWUConfig() = default;

    // Each stays valid, unchanged, while the object lives.
    const wchar_t* getProductId() const { return productId_.c_str(); }
    const wchar_t* getProductName() const { return productName_.c_str(); }
    const wchar_t* getFilename() const { return fileName_.c_str(); }
    const wchar_t* getSerialNumber() const { return serialNumber_.c_str(); }
    const wchar_t* getUpdateID() const { return updateId_.c_str(); }
    // The product id text read as hexadecimal (wcstol base 16), low 16 bits.
    uint16_t getPID() const;

private:
    std::wstring productId_;
    std::wstring productName_;
    std::wstring fileName_;
    std::wstring serialNumber_;
    std::wstring updateId_;
    [[maybe_unused]] uint16_t value16_ = 0;
    [[maybe_unused]] int32_t value32_ = 0;
};

class FWUHelper {
public:
    // The user application-data folder followed by "/Korvane/FWUpgrade"; the
    // path is left unchanged when that folder cannot be had. The folder is not
    // created. Returns 1 either way: callers tell success by the path.
    static int getFWUpgradeCfgPath(std::wstring& path);
    // The same folder.
    static int getFWUpgradeBundlePath(std::wstring& path);
};
