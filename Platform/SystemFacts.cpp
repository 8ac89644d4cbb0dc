/*
 * Gathers facts about the user, the machine, its network and its locale from system files,
 * environment variables and C library calls. Text from files is read by readLine, which caps its
 * length, then trimmed and passed through nonEmpty, so a blank entry counts as no fact. Several
 * getters try sources in order and take the first that answers, such as the os-release files
 * before uname. A source that cannot be read gives an empty result, a zero or a fallback rather
 * than an error. Callers reach the current implementation through systemFacts, which
 * setSystemFacts can replace.
 */
#include "Platform/SystemFacts.h"

#include "Platform/ProcessWide.h"

#include <arpa/inet.h>
#include <grp.h>
#include <ifaddrs.h>
#include <langinfo.h>
#include <locale.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Korvane::Platform {

namespace {

ProcessWide<ISystemFacts>& currentFacts()
{
    // A local static is built on first use, so this also works when called while other static
    // objects are being set up.
    static ProcessWide<ISystemFacts> facts;
    return facts;
}

// " a b \n" has its first kept character at 1 and its last at 3, which gives substr(1, 3), "a b".
// Text of blanks alone gives an empty string.
std::string trim(const std::string& text)
{
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

constexpr size_t kMaxFactLength = LinuxSystemFacts::kMaxFactLength;
// Longer lines of a system file are cut to this before they are looked at.
constexpr size_t kMaxLineLength = 4096;

std::optional<std::string> nonEmpty(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    return text.substr(0, kMaxFactLength);
}

// std::getline that keeps at most kMaxLineLength bytes of a line.
bool readLine(std::istream& in, std::string& line)
{
    line.clear();
    // The true keeps the sentry from skipping leading blanks; otherwise empty lines would vanish
    // and lines would run together.
    std::istream::sentry ok(in, true);
    if (!ok)
        return false;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        if (c == '\n')
            return true;
        // Bytes over the limit are dropped but still consumed, so the tail of a long line is not
        // taken for a new line.
        if (line.size() < kMaxLineLength)
            line.push_back(static_cast<char>(c));
    }
    // At the end of the file, a last line without a newline still counts if it has text.
    return !line.empty();
}

std::optional<std::string> firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !readLine(in, line))
        return std::nullopt;
    return nonEmpty(trim(line));
}

// The value of `key` in a file of KEY=value lines (values may be quoted).
std::optional<std::string> osReleaseValue(const std::vector<std::string>& files, const std::string& key)
{
    for (const std::string& path : files) {
        std::ifstream in(path);
        std::string line;
        while (in && readLine(in, line)) {
            // The "=" is part of the comparison, so the key "VERSION" does not match a
            // "VERSION_ID=" line.
            if (line.compare(0, key.size() + 1, key + "=") != 0)
                continue;
            std::string value = trim(line.substr(key.size() + 1));
            // Strips one pair of equal quotes: "Debian" in quotes is 8 characters and keeps the 6
            // from index 1. The size test stops a lone quote from being taken as its own partner.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            // The first line with the key settles the search, so an empty value there gives
            // nullopt without trying the next file.
            return nonEmpty(value);
        }
    }
    return std::nullopt;
}

std::optional<utsname> uname()
{
    utsname names{};
    // The :: is needed because this function hides the system call of the same name.
    if (::uname(&names) != 0)
        return std::nullopt;
    return names;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The locale that names the user's region: the first set of LC_ALL, the
// category variable, LANG.
std::string localeVariable(const char* category)
{
    for (const char* name : {"LC_ALL", category, "LANG"}) {
        std::string value = environment(name);
        // A variable set to an empty string is treated like an unset one, so the next name is
        // tried.
        if (!value.empty())
            return value;
    }
    return {};
}

} // namespace

std::shared_ptr<ISystemFacts> systemFacts()
{
    return currentFacts().get([] { return std::make_shared<LinuxSystemFacts>(); });
}

void setSystemFacts(std::shared_ptr<ISystemFacts> facts) { currentFacts().set(std::move(facts)); }

// "de_DE.UTF-8" loses its encoding and gives "de", "DE" and "de_DE"; "pt-BR" gives the identifier
// "pt_BR"; "fr" has no country and stays "fr". An empty name, "C" and "POSIX", also with a suffix
// as in "C.UTF-8", become US English.
LocaleFacts parseLocaleName(const std::string& name)
{
    std::string base = name.substr(0, name.find_first_of(".@"));
    LocaleFacts facts;
    if (base.empty() || base == "C" || base == "POSIX") {
        facts.languageCode = "en";
        facts.countryCode = "US";
        facts.identifier = "en_US_POSIX";
        return facts;
    }
    auto separator = base.find_first_of("_-");
    facts.languageCode = base.substr(0, separator);
    if (separator != std::string::npos)
        facts.countryCode = base.substr(separator + 1);
    facts.identifier = facts.countryCode.empty() ? facts.languageCode : facts.languageCode + "_" + facts.countryCode;
    return facts;
}

std::optional<std::string> LinuxSystemFacts::loginName()
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // Looks up the effective user. The strings of the entry live in buffer, so the name must be
    // copied before the function returns.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return std::nullopt;
    return nonEmpty(found->pw_name);
}

std::vector<std::string> groupNamesOfUser(const std::string& loginName, unsigned int primaryGroup)
{
    std::vector<std::string> names;
    int count = 64;
    std::vector<gid_t> groups(count);
    // When the array is too small the call fails and sets count to the number needed. With 70
    // groups, the first call fails with count 70 and the second fills the enlarged array.
    if (getgrouplist(loginName.c_str(), primaryGroup, groups.data(), &count) < 0) {
        groups.resize(count);
        if (getgrouplist(loginName.c_str(), primaryGroup, groups.data(), &count) < 0)
            return names;
    }
    // Cuts the array to the groups found. With 3 groups, the 61 unused zeros would otherwise be
    // looked up as group 0.
    groups.resize(count);
    for (gid_t gid : groups) {
        group groupEntry{};
        group* groupFound = nullptr;
        std::vector<char> groupBuffer(65536);
        // A group id without a name entry is skipped, so the result can be shorter than the list
        // of ids.
        if (getgrgid_r(gid, &groupEntry, groupBuffer.data(), groupBuffer.size(), &groupFound) == 0 && groupFound &&
            groupFound->gr_name)
            names.emplace_back(groupFound->gr_name);
    }
    return names;
}

std::vector<std::string> LinuxSystemFacts::groupNames()
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    return groupNamesOfUser(found->pw_name, found->pw_gid);
}

std::optional<std::string> LinuxSystemFacts::workgroup()
{
    // The Samba configuration's "workgroup" in its [global] section.
    std::ifstream in(file("/etc/samba/smb.conf"));
    std::string line;
    bool global = false;
    while (in && readLine(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // Each section header switches the flag on or off, so a "workgroup" line in another
            // section, or before the first header, is ignored.
            global = line == "[global]";
            continue;
        }
        auto equals = line.find('=');
        if (global && equals != std::string::npos && trim(line.substr(0, equals)) == "workgroup")
            return nonEmpty(trim(line.substr(equals + 1)));
    }
    return std::nullopt;
}

std::optional<std::string> LinuxSystemFacts::osName()
{
    if (auto name = osReleaseValue({file("/etc/os-release"), file("/usr/lib/os-release")}, "NAME"))
        return name;
    if (auto names = uname())
        return nonEmpty(names->sysname);
    return std::nullopt;
}

std::optional<std::string> LinuxSystemFacts::osVersion()
{
    if (auto version = osReleaseValue({file("/etc/os-release"), file("/usr/lib/os-release")}, "VERSION_ID"))
        return version;
    if (auto names = uname())
        return nonEmpty(names->release);
    return std::nullopt;
}

std::optional<std::string> LinuxSystemFacts::machine()
{
    if (auto names = uname())
        return nonEmpty(names->machine);
    return std::nullopt;
}

std::optional<std::string> LinuxSystemFacts::model() { return firstLine(file("/sys/class/dmi/id/product_name")); }

std::optional<std::string> LinuxSystemFacts::cpuBrand()
{
    std::ifstream in(file("/proc/cpuinfo"));
    std::string line;
    while (in && readLine(in, line)) {
        auto colon = line.find(':');
        // The text before the colon is trimmed because the file pads its keys with tabs. The first
        // processor's entry ends the search.
        if (colon != std::string::npos && trim(line.substr(0, colon)) == "model name")
            return nonEmpty(trim(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::optional<std::string> LinuxSystemFacts::computerName()
{
    char name[256] = {};
    // One byte less than the array is offered, so the zero at the end survives even if the name is
    // cut.
    if (gethostname(name, sizeof name - 1) != 0)
        return std::nullopt;
    return nonEmpty(name);
}

std::vector<InterfaceAddress> LinuxSystemFacts::interfaces()
{
    std::vector<InterfaceAddress> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries can come without an address, so that is tested before the family is read. An
        // interface with two IPv4 addresses appears twice in the result.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            continue;
        InterfaceAddress item;
        item.name = entry->ifa_name;
        item.ipv4 = text;
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        std::error_code error;
        // The overload with an error code returns false instead of throwing, which would skip
        // freeifaddrs below.
        item.wireless = std::filesystem::exists(file("/sys/class/net/") + item.name + "/wireless", error);
        found.push_back(item);
    }
    freeifaddrs(list);
    return found;
}

uint64_t LinuxSystemFacts::physicalMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0)
        return 0;
    // Both factors are widened before multiplying: 2097152 pages of 4096 bytes make 8589934592,
    // too much for 32 bits.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

LocaleFacts LinuxSystemFacts::locale()
{
    LocaleFacts facts = parseLocaleName(localeVariable("LC_MESSAGES"));
    // LANGUAGE lists locale names in order of preference; keep the first's language.
    std::string languages = environment("LANGUAGE");
    // "de_AT:en" yields "de_AT" and so the language "de"; the country still comes from the locale
    // variables.
    std::string first = languages.substr(0, languages.find(':'));
    if (!first.empty())
        facts.preferredLanguage = parseLocaleName(first).languageCode;
    return facts;
}

// Tries TZ, then /etc/timezone, then the target of the /etc/localtime link. A leading colon in TZ
// is dropped, so ":Europe/Berlin" gives "Europe/Berlin".
std::optional<std::string> LinuxSystemFacts::timeZoneName()
{
    std::string zone = environment("TZ");
    if (!zone.empty() && zone[0] == ':')
        zone.erase(0, 1);
    if (!zone.empty())
        return zone;
    if (auto name = firstLine(file("/etc/timezone")))
        return name;
    std::error_code error;
    std::string target = std::filesystem::read_symlink(file("/etc/localtime"), error).string();
    const std::string marker = "zoneinfo/";
    auto at = target.find(marker);
    // For "/usr/share/zoneinfo/Europe/Paris" the marker is at 11 and 9 long, so the name starts at
    // 20. If localtime is a plain file, reading the link sets error and no name is given.
    if (!error && at != std::string::npos)
        return nonEmpty(target.substr(at + marker.size()));
    return std::nullopt;
}

std::string LinuxSystemFacts::timeFormat()
{
    std::string name = localeVariable("LC_TIME");
    locale_t loc = newlocale(LC_TIME_MASK, name.empty() ? "C" : name.c_str(), static_cast<locale_t>(0));
    // A locale that is named but not installed makes newlocale fail, so the "C" locale is tried
    // next.
    if (!loc)
        loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    if (!loc)
        return "%H:%M:%S";
    // The text belongs to loc, so it has to be copied before freelocale.
    std::string format = nl_langinfo_l(T_FMT, loc);
    freelocale(loc);
    return format;
}

} // namespace Korvane::Platform
