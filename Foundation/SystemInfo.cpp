/*
 * Answers questions about the user, the clock, the locale, the hardware and the network by reading
 * the platform's system and audio facts and reshaping them into strings, numbers or flags. The
 * simple methods fetch one fact, return false when it is absent and convert it from UTF-8. The
 * free functions near the top convert date, time and locale formats and look up the default audio
 * device. The queries at the end choose among interfaces, groups, locales and brand words. The
 * client id builds on the system id, which is made and stored on first request.
 */
#include "Foundation/SystemInfo.h"

#include "Foundation/FileInfo.h"
#include "Foundation/LogWriter.h"
#include "Foundation/SystemUtils.h"
#include "Foundation/Converter.h"
#include "Platform/AudioSystem.h"
#include "Platform/SystemFacts.h"

#include "Foundation/PathUtils.h"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <time.h>

namespace Korvane {

// Order matters: mapLocale() falls back to the first entry with the same two letters, so "en-AU"
// becomes "en-US" and "es-AR" becomes "es-ES".
const std::vector<std::wstring> SupportedLocales = {
    L"en-US", L"da-DK", L"en-GB", L"de-DE", L"es-ES", L"es-MX", L"fr-FR", L"it-IT",
    L"ja-JP", L"ko-KR", L"nn-NO", L"pt-BR", L"ru-RU", L"sv-SE", L"zh-CN", L"zh-TW",
};

namespace {

// Ids already stored are found under this name; with another one getSystemId() would make new ids
// and client ids would change.
const wchar_t* const kSystemIdKey = L"SystemId";
const char* const kDefaultSoundCardMaker = "Apple Inc.";
constexpr int kArchX86_64 = 3;
constexpr int kArchOther = 2;
// Interfaces asked for the address, in order; their wireless one.
const char* const kAddressInterfaces[] = {"en0", "en1", "en2", "en3", "en4"};
const char* const kWirelessInterface = "en1";
// Groups whose members administer the computer.
const char* const kAdminGroups[] = {"admin", "sudo", "wheel"};

std::shared_ptr<Platform::ISystemFacts> facts() { return Platform::systemFacts(); }

std::wstring fromUtf8(const std::string& text) { return Converter::ConvertUTF8ToWString(text); }

std::wstring decimal(uint32_t value) { return std::to_wstring(value); }

std::tm localTime(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

// Identifiers join a two-letter language and a region with an underscore, unlike the hyphen in
// SupportedLocales; lcidOfLocale() compares the first two characters and relies on this.
struct LcidEntry {
    const char* identifier;
    unsigned int lcid;
};

// Windows locale ids; the first entry of a language is its default region.
const LcidEntry kLcids[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409},
    {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_IN", 0x4009}, {"en_SG", 0x4809}, {"da_DK", 0x0406},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"es_ES", 0x0C0A},
    {"es_MX", 0x080A}, {"es_AR", 0x2C0A}, {"es_CO", 0x240A}, {"es_CL", 0x340A}, {"es_US", 0x540A},
    {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"it_IT", 0x0410},
    {"it_CH", 0x0810}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"nn_NO", 0x0814}, {"nb_NO", 0x0414},
    {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"ru_RU", 0x0419}, {"sv_SE", 0x041D}, {"sv_FI", 0x081D},
    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"nl_NL", 0x0413},
    {"nl_BE", 0x0813}, {"fi_FI", 0x040B}, {"pl_PL", 0x0415}, {"cs_CZ", 0x0405}, {"sk_SK", 0x041B},
    {"hu_HU", 0x040E}, {"el_GR", 0x0408}, {"tr_TR", 0x041F}, {"he_IL", 0x040D}, {"ar_SA", 0x0401},
    {"th_TH", 0x041E}, {"uk_UA", 0x0422}, {"ro_RO", 0x0418}, {"hr_HR", 0x041A}, {"sl_SI", 0x0424},
    {"bg_BG", 0x0402}, {"et_EE", 0x0425}, {"lv_LV", 0x0426}, {"lt_LT", 0x0427}, {"is_IS", 0x040F},
    {"ca_ES", 0x0403}, {"id_ID", 0x0421}, {"ms_MY", 0x043E}, {"vi_VN", 0x042A}, {"hi_IN", 0x0439},
};

struct PatternEntry {
    char conversion;
    const char* pattern;
};

// strftime conversions of time formats and their date-format patterns.
const PatternEntry kTimePatterns[] = {
    {'H', "HH"}, {'k', "H"}, {'I', "hh"}, {'l', "h"}, {'M', "mm"}, {'S', "ss"}, {'p', "a"}, {'P', "a"},
    {'r', "hh:mm:ss a"}, {'T', "HH:mm:ss"}, {'R', "HH:mm"}, {'X', "HH:mm:ss"}, {'Z', "zzz"}, {'z', "Z"},
};

} // namespace

// --- formats ----------------------------------------------------------------

std::wstring formatDateTime(const std::tm& local, int milliseconds)
{
    wchar_t text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 print as 2024-05. A four-digit year
    // makes 23 characters, well within the buffer.
    std::swprintf(text, sizeof text / sizeof text[0], L"%i-%02i-%02iT%02i:%02i:%02i.%03i", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    return text;
}

// The sign is printed apart from the magnitude: -330 gives 330 / 60 = 5 and 330 % 60 = 30, printed
// as "-0530". Dividing the negative number would put a sign on the minutes too.
std::wstring formatTZOffset(int minutes)
{
    wchar_t text[16];
    unsigned magnitude = static_cast<unsigned>(minutes < 0 ? -static_cast<long>(minutes) : minutes);
    std::swprintf(text, sizeof text / sizeof text[0], L"%c%02.2i%02.2u", minutes >= 0 ? L'+' : L'-',
                  static_cast<int>(magnitude / 60), magnitude % 60);
    return text;
}

// Makes one pass: plain characters go through literal(), conversions are looked up in
// kTimePatterns. Date-format patterns read bare letters as fields, so literal letters are put in
// quotes: "%Hh%M" becomes "HH'h'mm". A conversion missing from the table adds nothing.
std::wstring timePatternOf(const std::string& strftimePattern)
{
    std::string out;
    bool quoting = false;
    auto literal = [&](char c) {
        bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
        // A doubled apostrophe stands for one, inside quotes and outside, so the quoting state
        // stays as it is.
        if (c == '\'') {
            out += "''";
            return;
        }
        if (letter != quoting) {
            out += '\'';
            quoting = letter;
        }
        out += c;
    };
    auto closeQuote = [&] {
        if (quoting)
            out += '\'';
        quoting = false;
    };
    for (size_t i = 0; i < strftimePattern.size(); ++i) {
        char c = strftimePattern[i];
        // A percent sign at the very end has no conversion after it and is kept as text.
        if (c != '%' || i + 1 == strftimePattern.size()) {
            literal(c);
            continue;
        }
        // Skip flags, width and the E/O modifiers: "%-I", "%_H", "%EX".
        size_t j = i + 1;
        while (j < strftimePattern.size() && std::strchr("-_0^#EO123456789", strftimePattern[j]))
            ++j;
        // Flags with no conversion after them are dropped: "%H%-" gives "HH".
        if (j == strftimePattern.size())
            break;
        char conversion = strftimePattern[j];
        i = j;
        if (conversion == '%') {
            literal('%');
            continue;
        }
        // An open quote must end before a field, or its pattern letters would be read as text.
        closeQuote();
        for (const auto& entry : kTimePatterns) {
            if (entry.conversion == conversion) {
                out += entry.pattern;
                break;
            }
        }
    }
    // Ends a quote left open by trailing letters: "%H h" gives "HH 'h'".
    closeQuote();
    return fromUtf8(out);
}

// Tries the whole identifier, then its first two parts, then the language alone. "en_US_POSIX"
// matches as "en_US", 0x0409; "zh_Hans_CN" is cut to "zh_Hans", matches no entry and ends at the
// first "zh" one, 0x0804.
unsigned int lcidOfLocale(const std::string& identifier)
{
    std::string language = identifier.substr(0, identifier.find('_'));
    auto second = identifier.find('_', language.size() + 1);
    std::string languageCountry = identifier.substr(0, second);
    for (const std::string& wanted : {identifier, languageCountry}) {
        for (const auto& entry : kLcids) {
            if (wanted == entry.identifier)
                return entry.lcid;
        }
    }
    for (const auto& entry : kLcids) {
        if (std::string(entry.identifier).substr(0, 2) == language && language.size() == 2)
            return entry.lcid;
    }
    return 0;
}

// A failed query yields the no-device id, not whatever was left in device, so callers cannot tell
// an error from a missing default.
uint32_t getDefaultDevice(AudioMixerRoute route)
{
    auto direction = route == AUDIO_MIXER_ROUTE_OUTPUT ? Platform::AudioScope::Output : Platform::AudioScope::Input;
    Platform::AudioDeviceID device = Platform::kAudioNoDevice;
    if (Platform::audioSystem()->defaultDevice(direction, device) != Platform::kAudioOk)
        return Platform::kAudioNoDevice;
    return device;
}

// --- user and identifiers ---------------------------------------------------

bool SystemInfo::getCurrentUserId(std::wstring& out)
{
    auto name = facts()->loginName();
    if (!name)
        return false;
    out = fromUtf8(*name);
    return true;
}

bool SystemInfo::getUserDomainName(std::wstring& out)
{
    auto workgroup = facts()->workgroup();
    if (!workgroup)
        return false;
    out = fromUtf8(*workgroup);
    return true;
}

bool SystemInfo::getDomainName(std::wstring& out) { return getUserDomainName(out); }

void SystemInfo::getSystemId(std::wstring& out)
{
    // Empty unless the identifier is read or stored.
    out.clear();
    // A named string, because the key store functions take non-const references.
    std::wstring key = kSystemIdKey;
    std::wstring stored;
    // An empty stored value counts as missing and is replaced below.
    if (SystemUtils::GetRegValueForKey(SystemUtils::RegType_Machine, key, stored) && !stored.empty()) {
        out = stored;
        return;
    }
    // The id comes from a random UUID, not from the computer or user; its hash is kept as the
    // decimal text of a 32-bit number, at most ten digits.
    std::string uuid = boost::uuids::to_string(boost::uuids::random_generator()());
    std::wstring made = decimal(Crypto::jenkins_hash(uuid.data(), uuid.size()));
    // An id that could not be stored is withheld: the next call would make a different one, and
    // client ids would change with it.
    if (SystemUtils::SetRegValueForKey(SystemUtils::RegType_Machine, key, made))
        out = made;
}

void SystemInfo::getClientId(std::wstring& out, std::wstring prefix)
{
    std::wstring user;
    // A failure is not reported: user stays empty and the hash covers the remaining parts.
    getCurrentUserId(user);
    std::wstring system;
    getSystemId(system);
    std::wstring whole = prefix + user + system;
    // Every byte of the 32-bit characters, lowest first.
    std::string bytes;
    for (wchar_t c : whole) {
        // Shifting fixes the byte order whatever the machine's own: L'A' gives 0x41, 0, 0, 0.
        // Another order or character width would change existing client ids.
        auto value = static_cast<uint32_t>(c);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    out = decimal(Crypto::jenkins_hash(bytes.data(), bytes.size()));
}

bool SystemInfo::isUserAdmin() { return KvnMacSystemInfo::isCurrentUserAdmin(); }

// --- time -------------------------------------------------------------------

std::wstring SystemInfo::getDateTime()
{
    // One clock reading supplies seconds and milliseconds; two could fall on either side of a
    // second change.
    auto now = std::chrono::system_clock::now();
    auto since = now.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    int milliseconds = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count());
    return formatDateTime(localTime(static_cast<std::time_t>(seconds.count())), milliseconds);
}

std::wstring SystemInfo::getDateTimeTZ() { return getDateTime() + formatTZOffset(getCurrentTZBias()); }

int SystemInfo::getCurrentTZBias()
{
    std::tm local = localTime(std::time(nullptr));
    // tm_gmtoff is in seconds and includes daylight saving in force now: 19800 / 60 = 330.
    return static_cast<int>(local.tm_gmtoff / 60);
}

std::wstring SystemInfo::getDisplayTimezone()
{
    // Fills tzname, which the fallback below reads when the platform knows no zone name.
    tzset();
    auto zone = facts()->timeZoneName();
    if (zone)
        return fromUtf8(*zone);
    return fromUtf8(tzname[0] ? tzname[0] : "");
}

int64_t SystemInfo::getCurrentTimestamp()
{
    auto micro = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return micro.count() / 1000;
}

// Subtracts the uptime from the wall clock, so the result shifts when that clock is set. An uptime
// of 12 s and 345678901 ns counts as 12000 + 345 = 12345 ms.
bool SystemInfo::getLastBootUpTime(long long& out)
{
    timespec sinceBoot{};
    // CLOCK_BOOTTIME goes on counting while the computer sleeps; CLOCK_MONOTONIC on Linux does
    // not, and would make the boot look later by the time asleep.
    clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    long long uptimeMs = static_cast<long long>(sinceBoot.tv_sec) * 1000 + sinceBoot.tv_nsec / 1000000;
    out = getCurrentTimestamp() - uptimeMs;
    return true;
}

std::wstring SystemInfo::getTimeFormat() { return timePatternOf(facts()->timeFormat()); }

// --- locale -----------------------------------------------------------------

std::wstring SystemInfo::getLocale()
{
    Platform::LocaleFacts locale = facts()->locale();
    // The preferred language wins over the locale's own. With "de" and country "AT" the text is
    // "de-AT", which mapLocale() turns into "de-DE".
    const std::string& language = locale.preferredLanguage.empty() ? locale.languageCode : locale.preferredLanguage;
    auto mapped = KvnMacSystemInfo::mapLocale(Converter::ConvertToWString(language + "-" + locale.countryCode));
    return mapped ? *mapped : std::wstring();
}

unsigned int SystemInfo::getLocaleID() { return lcidOfLocale(facts()->locale().identifier); }

// --- computer ---------------------------------------------------------------

bool SystemInfo::getOSInfo(std::wstring& name, std::wstring& version)
{
    // The result is true even without facts: the name is then "Unknown" and the version empty.
    auto system = facts();
    name = fromUtf8(system->osName().value_or("Unknown"));
    version = fromUtf8(system->osVersion().value_or(""));
    return true;
}

int SystemInfo::getOSArch()
{
    // getControlEntry() answers "hw.cputype" with the machine name, hence the comparison with
    // text; "arm64" or a missing value gives 2.
    auto type = KvnMacSystemInfo::getControlEntry("hw.cputype");
    return type && *type == "x86_64" ? kArchX86_64 : kArchOther;
}

bool SystemInfo::getProcessorInfo(std::wstring& out)
{
    auto brand = KvnMacSystemInfo::getControlEntry("machdep.cpu.brand_string");
    std::string name = KvnMacSystemInfo::getParseBrandName(brand.value_or(""));
    if (name.empty())
        return false;
    out = fromUtf8(name);
    return true;
}

// A missing value leaves the caller's string as it was, and the result is true either way.
bool SystemInfo::getComputerSystemInfo(std::wstring& model, std::wstring& machine)
{
    if (auto value = KvnMacSystemInfo::getSysCtlByName("hw.model"))
        model = fromUtf8(*value);
    if (auto value = KvnMacSystemInfo::getSysCtlByName("hw.machine"))
        machine = fromUtf8(*value);
    return true;
}

bool SystemInfo::getComputerName(std::wstring& out)
{
    auto name = facts()->computerName();
    if (!name)
        return false;
    out = fromUtf8(*name);
    return true;
}

bool SystemInfo::getIpAddress(std::wstring& out)
{
    auto address = KvnMacSystemInfo::getIPAddress();
    if (!address)
        return false;
    out = Converter::ConvertToWString(*address);
    return true;
}

bool SystemInfo::getUACEnabled()
{
    LogWriter_warn("SystemInfo::getUACEnabled: NOT IMPLEMENTED FOR MAC", "getUACEnabled", "<>");
    return false;
}

bool SystemInfo::getWirelessConnected() { return KvnMacSystemInfo::isWirelessConnected(); }

namespace {
// Created with the program's static objects, so getBluetoothEnabled() must not be called from
// static initializers that may run earlier.
const KvnMacBluetoothManagerGarbageCollector bluetoothManager;
}

bool SystemInfo::getBluetoothEnabled() { return bluetoothManager.IsBTPowerOn(); }

bool SystemInfo::getSoundCardInfo(std::wstring& out)
{
    std::string maker = kDefaultSoundCardMaker;
    auto audio = Platform::audioSystem();
    std::vector<Platform::AudioDeviceID> devices;
    if (audio->deviceList(devices) == Platform::kAudioOk) {
        for (auto device : devices) {
            uint32_t transport = 0;
            if (audio->deviceTransportType(device, transport) != Platform::kAudioOk ||
                transport != Platform::kAudioTransportBuiltIn)
                continue;
            // Read into its own string, so a failed read leaves the default maker in place.
            std::string manufacturer;
            if (audio->deviceManufacturer(device, manufacturer) == Platform::kAudioOk)
                maker = manufacturer;
            // The first built-in device settles it, even when its maker could not be read.
            break;
        }
    }
    out = Converter::ConvertToWString(maker);
    return true;
}

bool SystemInfo::getDefaultAudioDevices(std::wstring& output, std::wstring& input)
{
    auto audio = Platform::audioSystem();
    std::string name;
    if (audio->deviceName(getDefaultDevice(AUDIO_MIXER_ROUTE_OUTPUT), name) != Platform::kAudioOk)
        return false;
    output = Converter::ConvertToWString(name);
    if (audio->deviceName(getDefaultDevice(AUDIO_MIXER_ROUTE_INPUT), name) != Platform::kAudioOk)
        return false;
    input = Converter::ConvertToWString(name);
    return true;
}

// --- product ----------------------------------------------------------------

void SystemInfo::getOskellVersion(std::string& out, std::string fallback)
{
    // The fallback stands when no host path is found, and is passed on to getFileVersion()
    // otherwise.
    out = fallback;
    std::string host;
    if (PathUtils::getOskellHostPath(host) == 0)
        out = FileInfo::getFileVersion(host.c_str(), fallback.c_str());
}

int SystemInfo::getPlatform() { return 1; }
int SystemInfo::getInstallerType() { return 3; }

void SystemInfo::getWmiProviderVersion(std::string& out, std::string fallback)
{
    LogWriter_warn("SystemInfo::getWmiProviderVersion: NOT IMPLEMENTED FOR MAC", "getWmiProviderVersion", "<>");
    out = fallback;
}

// Compares exactly: "so" matches, while ".so" and "SO" do not.
bool SystemInfo::isLibraryExtension(const std::string& ext) { return ext == "so"; }
bool SystemInfo::isExecutableExtension(const std::string& ext) { return ext.empty(); }

} // namespace Korvane

// --- fixed formats ------------------------------------------------------------

std::wstring GetShortDateFormat() { return L"M/d/yyyy"; }
std::wstring GetShortDateFormat(unsigned int) { return GetShortDateFormat(); }
std::wstring GetShortTimeFormat() { return L"h:mm tt"; }
std::wstring GetShortTimeFormat(unsigned int) { return GetShortTimeFormat(); }

// --- platform queries -----------------------------------------------------------

std::optional<std::string> KvnMacSystemInfo::getIPAddress()
{
    auto interfaces = Korvane::Platform::systemFacts()->interfaces();
    // The wanted names form the outer loop, so their order decides, not that of the list: en0 wins
    // over en1 even when listed later. Interfaces without an IPv4 address are passed over.
    for (const char* wanted : Korvane::kAddressInterfaces) {
        for (const auto& item : interfaces) {
            if (item.name == wanted && !item.ipv4.empty())
                return item.ipv4;
        }
    }
    // Linux names its interfaces otherwise: the first that is not loopback.
    for (const auto& item : interfaces) {
        if (!item.loopback && !item.ipv4.empty())
            return item.ipv4;
    }
    return std::nullopt;
}

std::optional<std::string> KvnMacSystemInfo::getControlEntry(const std::string& name)
{
    auto facts = Korvane::Platform::systemFacts();
    std::optional<std::string> value;
    if (name == "machdep.cpu.brand_string")
        value = facts->cpuBrand();
    else if (name == "hw.model")
        value = facts->model();
    else if (name == "hw.machine" || name == "hw.cputype")
        value = facts->machine();
    // An empty fact counts as absent, so callers need to test just the optional.
    if (value && value->empty())
        value.reset();
    return value;
}

std::optional<std::string> KvnMacSystemInfo::getSysCtlByName(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    return getControlEntry(name);
}

// Splits the text at characters that are not letters or digits and keeps words up to "CPU".
// "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz" gives "Intel Core i7": "R" and "TM" are dropped as
// marks, "8550U" because it begins with a digit.
std::string KvnMacSystemInfo::getParseBrandName(const std::string& brand)
{
    std::string joined;
    std::string part;
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    // Returns false at the part "CPU", which ends the name.
    auto take = [&](const std::string& piece) {
        if (piece == "CPU")
            return false;
        // Empty pieces come from neighbouring separators and would add stray spaces.
        if (piece.empty() || lower(piece) == "r" || lower(piece) == "tm" ||
            std::isdigit(static_cast<unsigned char>(piece[0])))
            return true;
        joined += (joined.empty() ? "" : " ") + piece;
        return true;
    };
    for (char c : brand) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            part += c;
            continue;
        }
        if (!take(part))
            return joined;
        part.clear();
    }
    // The last word has no separator behind it, so it is taken here; the name ends whatever take()
    // returns.
    take(part);
    return joined;
}

bool KvnMacSystemInfo::isWirelessConnected()
{
    for (const auto& item : Korvane::Platform::systemFacts()->interfaces()) {
        // en1 counts as wireless by its name alone, other interfaces by their flag; an IPv4
        // address stands for being connected.
        if ((item.name == Korvane::kWirelessInterface || item.wireless) && !item.ipv4.empty())
            return true;
    }
    return false;
}

bool KvnMacSystemInfo::isCurrentUserAdmin()
{
    auto groups = Korvane::Platform::systemFacts()->groupNames();
    for (const char* admin : Korvane::kAdminGroups) {
        if (std::find(groups.begin(), groups.end(), admin) != groups.end())
            return true;
    }
    return false;
}

// Two passes, so that an exact match wins: "en-GB" would otherwise stop at "en-US", which shares
// its first two letters and comes earlier. "nl-NL" matches nothing.
std::optional<std::wstring> KvnMacSystemInfo::mapLocale(const std::wstring& locale)
{
    for (const auto& supported : Korvane::SupportedLocales) {
        if (supported == locale)
            return supported;
    }
    for (const auto& supported : Korvane::SupportedLocales) {
        if (locale.size() >= 2 && supported.compare(0, 2, locale, 0, 2) == 0)
            return supported;
    }
    return std::nullopt;
}

// Owns the manager and frees it in the destructor; the deleted copy operations keep two holders
// from freeing the same one.
KvnMacBluetoothManagerGarbageCollector::KvnMacBluetoothManagerGarbageCollector() : manager_(new KvnMacBluetoothManager)
{
}
KvnMacBluetoothManagerGarbageCollector::~KvnMacBluetoothManagerGarbageCollector() { delete manager_; }
bool KvnMacBluetoothManagerGarbageCollector::IsBTPowerOn() const { return manager_ && manager_->isBTPowerOn(); }
