// Small system services for host applications: opening URLs, holding off
// display sleep during a firmware update, error texts and serial ports.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace Korvane {

class System {
public:
    // Opens the URL (narrowed; characters above 127 are dropped) with the
    // user's application; a "tel:" number gets a leading "+". 1 when opened.
    static int openBrowser(const std::wstring& url);
    // Keeps the display awake until EnableSleep; not counted. 0, or -1 when
    // the assertion could not be made.
    static int ProhibitSleep();
    static void EnableSleep();
    // Empty here, after a debug line.
    static std::string GetErrorMessage(long code);
    // 0, the port unchanged: no serial port is searched here.
    static int FindSerialPort(std::wstring& port, const std::wstring& deviceId);
};

} // namespace Korvane

// The power assertion behind the sleep hold. One process-wide instance
// (instance()); its lock makes both operations safe from any thread.
class MacPowerManagerUtil {
public:
    MacPowerManagerUtil() = default;
    // Releases a held assertion.
    ~MacPowerManagerUtil();
    MacPowerManagerUtil(const MacPowerManagerUtil&) = delete;
    MacPowerManagerUtil& operator=(const MacPowerManagerUtil&) = delete;

    static MacPowerManagerUtil& instance();

    // Creates the assertion unless one is held: 0, or -1 when it failed.
    int DisableSleep();
    // Releases the held assertion, if any.
    void EnableSleep();

private:
    uint32_t assertionId_ = 0;
    std::recursive_mutex lock_;
};

// Does nothing on this platform; the file logger calls it once.
class MacPostCrashReporter {
public:
    static void setupPostCrashReporter() {}
};
