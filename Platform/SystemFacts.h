// Facts about the running system, the user and the environment, behind one
// small interface so that tests can replace them. The Linux backend reads
// them at each call (nothing is cached); any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::Platform {

struct LocaleFacts {
    std::string preferredLanguage; // first preferred language ("de"), may be empty
    std::string languageCode;      // of the current locale ("de")
    std::string countryCode;       // of the current locale ("DE"), may be empty
    std::string identifier;        // "de_DE"
};

struct InterfaceAddress {
    std::string name;
    std::string ipv4; // dotted form
    bool loopback = false;
    bool wireless = false;
};

class ISystemFacts {
public:
    virtual ~ISystemFacts() = default;
    virtual std::optional<std::string> loginName() = 0;
    // Names of every group the current user belongs to.
    virtual std::vector<std::string> groupNames() = 0;
    // The SMB workgroup, when one is configured.
    virtual std::optional<std::string> workgroup() = 0;
    virtual std::optional<std::string> osName() = 0;
    virtual std::optional<std::string> osVersion() = 0;
    // The processor architecture ("x86_64").
    virtual std::optional<std::string> machine() = 0;
    // The computer's model name.
    virtual std::optional<std::string> model() = 0;
    // The processor's brand text ("Intel(R) Core(TM) ... CPU @ 2.20GHz").
    virtual std::optional<std::string> cpuBrand() = 0;
    virtual std::optional<std::string> computerName() = 0;
    // Interfaces with an IPv4 address, in the system's order.
    virtual std::vector<InterfaceAddress> interfaces() = 0;
    // Physical memory in bytes, 0 when unknown.
    virtual uint64_t physicalMemory() = 0;
    virtual LocaleFacts locale() = 0;
    // The local time zone's identifier ("Europe/Berlin").
    virtual std::optional<std::string> timeZoneName() = 0;
    // The current locale's time format as a strftime pattern ("%H:%M:%S").
    virtual std::string timeFormat() = 0;
};

// The facts in use: the Linux backend unless a test set others.
std::shared_ptr<ISystemFacts> systemFacts();
// Replaces the facts; null restores the Linux backend.
void setSystemFacts(std::shared_ptr<ISystemFacts> facts);

// The Linux backend: getpwuid/getgrouplist, /etc/os-release, uname,
// /proc/cpuinfo, /sys/class/dmi, getifaddrs, sysconf, the locale variables
// (LC_ALL, LC_MESSAGES, LANG, LANGUAGE), TZ or /etc/localtime. The system
// files are read below `root` (tests give a folder of their own); a text
// read from them keeps at most kMaxFactLength bytes.
class LinuxSystemFacts : public ISystemFacts {
public:
    static constexpr size_t kMaxFactLength = 256;

    explicit LinuxSystemFacts(std::string root = {}) : root_(std::move(root)) {}

    std::optional<std::string> loginName() override;
    std::vector<std::string> groupNames() override;
    std::optional<std::string> workgroup() override;
    std::optional<std::string> osName() override;
    std::optional<std::string> osVersion() override;
    std::optional<std::string> machine() override;
    std::optional<std::string> model() override;
    std::optional<std::string> cpuBrand() override;
    std::optional<std::string> computerName() override;
    std::vector<InterfaceAddress> interfaces() override;
    uint64_t physicalMemory() override;
    LocaleFacts locale() override;
    std::optional<std::string> timeZoneName() override;
    std::string timeFormat() override;

private:
    std::string file(const char* path) const { return root_ + path; }

    std::string root_;
};

// The names of every group of the user with that login name and primary
// group id, from the name service.
std::vector<std::string> groupNamesOfUser(const std::string& loginName, unsigned int primaryGroup);

// Parses a locale name ("de_DE.UTF-8@euro") into language, country and
// identifier; the C and POSIX locales are "en_US_POSIX".
LocaleFacts parseLocaleName(const std::string& name);

} // namespace Korvane::Platform
