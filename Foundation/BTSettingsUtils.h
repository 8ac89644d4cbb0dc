// Bluetooth PS-key transfer. This platform has none: every operation does
// nothing and returns its constant (5 is DM_RESULT_NOT_SUPPORTED).
#pragma once

#include "Foundation/BTDevicePSKey.h"

#include <string>
#include <vector>

// Names are enough here because these types appear only as pointers; code that uses their members
// needs the full definitions.
class IFWUpdate;
class IDevice;
class IBTDeviceSettings;

// All functions are static and share no state, so they need no object and no particular order of
// calls.
class BTSettingsUtils {
public:
    static int ReadPSKeyStoreFromFile(std::vector<BTDeviceSettingParams>& keys, const std::wstring& path);
    static int WritePSKeyStoreToFile(const std::vector<BTDeviceSettingParams>& keys, const std::wstring& path);
    // Returns 5 and leaves the records at keys untouched, whatever the count.
    static int ReadPSKeyStore(BTDeviceSettingParams* keys, unsigned count, IFWUpdate* update, int mode);
    static int WritePSKeyStore(const BTDeviceSettingParams* keys, unsigned count, IFWUpdate* update, int mode);
    // The output record key is left unwritten and the result is 5.
    static int ReadPSKey_NonBitField(IDevice* device, int index, const wchar_t* name, const wchar_t* address,
                                     const wchar_t* format, IBTDeviceSettings* settings, BTDeviceSettingParams& key);
    static int WritePSKey_NonBitField(IDevice* device, const wchar_t* name, const wchar_t* address,
                                      const wchar_t* format, const wchar_t* value, IBTDeviceSettings* settings);
    // Gives null, so test the pointer before using it as an update object.
    static IFWUpdate* InitBTDeviceDFU(IDevice* device);
    static int FreeBTDeviceDFU(IFWUpdate* update);
    // Initializing and freeing both just return 0, so an unpaired call has no effect.
    static int InitBTDeviceSettings();
    static int FreeBTDeviceSettings();
    static int SwitchToHciMode(IFWUpdate* update);
    static int SwitchToHidMode(IFWUpdate* update);
    static int SetInitialBootMode(int mode);
    static int DisableDeviceVM(bool disable);
};
