// Bluetooth persistent-store (PS) key records: the fixed-size record the
// PS-key helpers exchange, one key as an object, and a list of keys. Plain
// data; nothing in the runtime creates them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kPSKeyTextSize = 256;

// One PS key; every text is NUL-terminated within its 256 wide characters.
// The high bit comes before the low bit here, unlike in BTDevicePSKey.
struct BTDeviceSettingParams {
    wchar_t name[kPSKeyTextSize];
    wchar_t value[kPSKeyTextSize];
    uint32_t valueSize;
    wchar_t address[kPSKeyTextSize];
    wchar_t format[kPSKeyTextSize];
    wchar_t wordLength[kPSKeyTextSize];
    wchar_t foundInKeyTableInHidMode[kPSKeyTextSize];
    wchar_t bitfieldWordIndex[kPSKeyTextSize];
    wchar_t bitfieldHighBit[kPSKeyTextSize];
    wchar_t bitfieldLowBit[kPSKeyTextSize];
};

class BTDevicePSKey {
public:
    BTDevicePSKey() = default;
    // Copies each text up to its NUL, never past its 256 characters.
    explicit BTDevicePSKey(const BTDeviceSettingParams* params);

    // The texts point into this object, valid while it lives unchanged.
    const wchar_t* getPSKeyName() const { return name_.c_str(); }
    const wchar_t* getPSKeyValue() const { return value_.c_str(); }
    unsigned getPSKeyValSize() const { return valueSize_; }
    const wchar_t* getPSKeyAddr() const { return address_.c_str(); }
    const wchar_t* getPSKeyFormat() const { return format_.c_str(); }
    const wchar_t* getPSKeyWordLength() const { return wordLength_.c_str(); }
    const wchar_t* getPSKeyBitfieldWordIndex() const { return bitfieldWordIndex_.c_str(); }
    const wchar_t* getPSKeyBitfieldLowBit() const { return bitfieldLowBit_.c_str(); }
    const wchar_t* getPSKeyKeyBitfieldHighBit() const { return bitfieldHighBit_.c_str(); }
    const wchar_t* getPSKeyFoundInKeyTableInHidMode() const { return foundInKeyTableInHidMode_.c_str(); }

private:
    std::wstring name_;
    std::wstring value_;
    unsigned valueSize_ = 0;
    std::wstring address_;
    std::wstring format_;
    std::wstring wordLength_;
    std::wstring bitfieldWordIndex_;
    std::wstring bitfieldLowBit_;
    std::wstring bitfieldHighBit_;
    std::wstring foundInKeyTableInHidMode_;
};

class BTSettingsConfig {
public:
    BTSettingsConfig() = default;
    // One key per record, in order.
    explicit BTSettingsConfig(const std::vector<BTDeviceSettingParams>& params);

    std::vector<BTDevicePSKey> getPSKeys() const { return keys_; }

private:
    std::vector<BTDevicePSKey> keys_;
};
