// What the system reports about the computer, the user and the environment.
// All operations are static and may be called from any thread; the facts
// come from Platform/SystemFacts.h and Platform/AudioSystem.h.
#pragma once

#include "Foundation/IAudioMixer.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace Korvane {

class SystemInfo {
public:
    static bool getCurrentUserId(std::wstring& out);
    // The SMB workgroup; false when none is configured.
    static bool getUserDomainName(std::wstring& out);
    static bool getDomainName(std::wstring& out);
    // The decimal hash of prefix, login name and system identifier.
    static void getClientId(std::wstring& out, std::wstring prefix);
    // The per-user installation identifier, made once and kept in the key
    // store under "SystemId"; empty when it can be neither read nor stored.
    static void getSystemId(std::wstring& out);
    // Local time "2024-05-01T09:03:07.045".
    static std::wstring getDateTime();
    // getDateTime() and the offset from UTC ("+0530").
    static std::wstring getDateTimeTZ();
    // Minutes east of UTC.
    static int getCurrentTZBias();
    static std::wstring getDisplayTimezone();
    // The user's locale among the supported ones, or empty.
    static std::wstring getLocale();
    // The Windows locale id of the current locale, 0 when unknown.
    static unsigned int getLocaleID();
    static bool getOSInfo(std::wstring& name, std::wstring& version);
    // 3 on x86-64, otherwise 2.
    static int getOSArch();
    static bool getProcessorInfo(std::wstring& out);
    static bool getComputerSystemInfo(std::wstring& model, std::wstring& machine);
    static bool getComputerName(std::wstring& out);
    static bool getIpAddress(std::wstring& out);
    static bool getUACEnabled();
    static bool getWirelessConnected();
    static bool getBluetoothEnabled();
    // The built-in audio device's maker, or "Apple Inc."; always true.
    static bool getSoundCardInfo(std::wstring& out);
    static bool isUserAdmin();
    // Milliseconds since 1970 UTC.
    static int64_t getCurrentTimestamp();
    static bool getLastBootUpTime(long long& out);
    // The host application's version, or the fallback.
    static void getOskellVersion(std::string& out, std::string fallback);
    // The current locale's time pattern ("HH:mm:ss", "hh:mm:ss a").
    static std::wstring getTimeFormat();
    static int getPlatform();
    static int getInstallerType();
    static void getWmiProviderVersion(std::string& out, std::string fallback);
    // Names of the default output and input devices; false when one cannot
    // be read, with what was read so far.
    static bool getDefaultAudioDevices(std::wstring& output, std::wstring& input);
    static bool isLibraryExtension(const std::string& ext);
    static bool isExecutableExtension(const std::string& ext);
};

// The default output (route 1) or input device's id, 0 when unknown.
uint32_t getDefaultDevice(AudioMixerRoute route);

// The supported locales, in their fixed order.
extern const std::vector<std::wstring> SupportedLocales;

// "%i-%02i-%02iT%02i:%02i:%02i.%03i" of a broken-down local time.
std::wstring formatDateTime(const std::tm& local, int milliseconds);
// "+HHMM" or "-HHMM" of an offset in minutes east of UTC.
std::wstring formatTZOffset(int minutes);
// A strftime time pattern as a date-format pattern ("%H:%M:%S" -> "HH:mm:ss").
std::wstring timePatternOf(const std::string& strftimePattern);
// The Windows locale id of "ll_CC" or "ll"; 0 when unknown.
unsigned int lcidOfLocale(const std::string& identifier);

} // namespace Korvane

// "M/d/yyyy" and "h:mm tt", whatever the locale.
std::wstring GetShortDateFormat();
std::wstring GetShortDateFormat(unsigned int localeId);
std::wstring GetShortTimeFormat();
std::wstring GetShortTimeFormat(unsigned int localeId);

// The platform queries behind SystemInfo.
class KvnMacSystemInfo {
public:
    static std::optional<std::string> getIPAddress();
    // A system value by its name ("machdep.cpu.brand_string", "hw.model",
    // "hw.machine", "hw.cputype"); nothing when it does not exist.
    static std::optional<std::string> getControlEntry(const std::string& name);
    static std::optional<std::string> getSysCtlByName(const std::string& name);
    // The vendor, family and model words of a processor brand text.
    static std::string getParseBrandName(const std::string& brand);
    static bool isWirelessConnected();
    static bool isCurrentUserAdmin();
    // The supported locale equal to the text, else the first with the same
    // first two characters, else nothing.
    static std::optional<std::wstring> mapLocale(const std::wstring& locale);
};

class KvnMacBluetoothManager {
public:
    bool isBTPowerOn() const { return false; }
};

// Holds one Bluetooth manager for its lifetime.
class KvnMacBluetoothManagerGarbageCollector {
public:
    KvnMacBluetoothManagerGarbageCollector();
    ~KvnMacBluetoothManagerGarbageCollector();
    KvnMacBluetoothManagerGarbageCollector(const KvnMacBluetoothManagerGarbageCollector&) = delete;
    KvnMacBluetoothManagerGarbageCollector& operator=(const KvnMacBluetoothManagerGarbageCollector&) = delete;
    bool IsBTPowerOn() const;

private:
    KvnMacBluetoothManager* manager_;
};
