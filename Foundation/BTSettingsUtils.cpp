/*
 * Answers each PS-key operation with a constant, reading no argument, writing no output and
 * keeping no state. Exchanges of keys with a device return 5, while the file, mode, set-up and
 * release calls return 0.
 */
#include "Foundation/BTSettingsUtils.h"

namespace {
constexpr int kNotSupported = 5;
}

// The vector stays as the caller passed it, so a 0 here does not mean that keys were loaded.
int BTSettingsUtils::ReadPSKeyStoreFromFile(std::vector<BTDeviceSettingParams>&, const std::wstring&) { return 0; }
int BTSettingsUtils::WritePSKeyStoreToFile(const std::vector<BTDeviceSettingParams>&, const std::wstring&) { return 0; }
int BTSettingsUtils::ReadPSKeyStore(BTDeviceSettingParams*, unsigned, IFWUpdate*, int) { return kNotSupported; }
int BTSettingsUtils::WritePSKeyStore(const BTDeviceSettingParams*, unsigned, IFWUpdate*, int) { return kNotSupported; }
int BTSettingsUtils::ReadPSKey_NonBitField(IDevice*, int, const wchar_t*, const wchar_t*, const wchar_t*,
                                           IBTDeviceSettings*, BTDeviceSettingParams&)
{
    // The key record is not filled in; its content is whatever the caller had there.
    return kNotSupported;
}
int BTSettingsUtils::WritePSKey_NonBitField(IDevice*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                                            IBTDeviceSettings*)
{
    return kNotSupported;
}
// The null result can go straight to FreeBTDeviceDFU, which ignores its argument.
IFWUpdate* BTSettingsUtils::InitBTDeviceDFU(IDevice*) { return nullptr; }
int BTSettingsUtils::FreeBTDeviceDFU(IFWUpdate*) { return 0; }
int BTSettingsUtils::InitBTDeviceSettings() { return 0; }
int BTSettingsUtils::FreeBTDeviceSettings() { return 0; }
int BTSettingsUtils::SwitchToHciMode(IFWUpdate*) { return 0; }
int BTSettingsUtils::SwitchToHidMode(IFWUpdate*) { return 0; }
int BTSettingsUtils::SetInitialBootMode(int) { return 0; }
int BTSettingsUtils::DisableDeviceVM(bool) { return 0; }
