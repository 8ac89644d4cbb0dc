#include "Foundation/SystemInfo.h"
#include "Foundation/SystemUtils.h"
#include "Platform/SimulatedAudioSystem.h"
#include "Platform/SystemFacts.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <regex>

using Korvane::SystemInfo;
using testsupport::LogCapture;
using testsupport::TempHome;

namespace {

// System facts that a test sets; what it leaves unset reads as nothing.
class FakeFacts : public Korvane::Platform::LinuxSystemFacts {
public:
    // An unset optional means the fact could not be found, which is not the same as empty text:
    // without a brand, getProcessorInfo answers false and leaves its output alone.
    std::optional<std::string> login, machineName, brand;
    std::vector<std::string> groups;
    std::vector<Korvane::Platform::InterfaceAddress> addresses;
    // The first text is the preferred language. Left empty, the locale is built from the language
    // and region that follow, here en and US.
    Korvane::Platform::LocaleFacts localeFacts{"", "en", "US", "en_US"};
    std::string timePattern = "%H:%M:%S";

    // These overrides read the fields at call time, so a test can change a field between two calls
    // without installing the fake again.
    std::optional<std::string> loginName() override { return login; }
    std::vector<std::string> groupNames() override { return groups; }
    std::optional<std::string> machine() override { return machineName; }
    std::optional<std::string> cpuBrand() override { return brand; }
    std::vector<Korvane::Platform::InterfaceAddress> interfaces() override { return addresses; }
    Korvane::Platform::LocaleFacts locale() override { return localeFacts; }
    std::string timeFormat() override { return timePattern; }
};

class SystemInfoTest : public ::testing::Test {
protected:
    // Default member initialisers run before the constructor body, so the fake already exists here
    // although it is declared further down.
    SystemInfoTest() { Korvane::Platform::setSystemFacts(facts); }
    // Without this, later tests in the same process would still be answered by the fake.
    ~SystemInfoTest() override { Korvane::Platform::setSystemFacts(nullptr); }

    // Shared ownership lets the test keep a handle for editing while the same object is installed
    // as the facts source.
    std::shared_ptr<FakeFacts> facts = std::make_shared<FakeFacts>();
};

// Sets TZ for the scope.
class ScopedZone {
public:
    // The member sets TZ before this body runs; tzset then makes the C library take up the new
    // value.
    explicit ScopedZone(const char* zone) : zone_("TZ", std::string(zone)) { tzset(); }

private:
    // A destructor body of ScopedZone would run before its members are destroyed, so a tzset there
    // would still see the test's zone. As a member declared ahead of zone_, this one is destroyed
    // after it and reads the restored TZ. Swapping the two declarations would break that.
    struct Reset {
        ~Reset() { tzset(); }
    };
    Reset reset_; // destroyed last, after TZ is restored
    testsupport::ScopedEnv zone_;
};

} // namespace

TEST(SystemInfoParsing, ProcessorBrandNames)
{
    // Expected names lose the (R) and (TM) marks in either case, words that begin with a digit,
    // and everything from CPU on. So "AMD Ryzen 7 PRO 4750U" gives "AMD Ryzen PRO", while i7 and
    // M1 stay because a letter comes first. When nothing is left the answer is empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"Intel(R) Core(TM) i7-4770HQ CPU @ 2.20GHz", "Intel Core i7"},
        {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "Intel Xeon"},
        {"Intel(r) Core(tm) 2 Duo CPU", "Intel Core Duo"},
        {"AMD Ryzen 7 PRO 4750U with Radeon Graphics", "AMD Ryzen PRO with Radeon Graphics"},
        {"Apple M1", "Apple M1"},
        {"  --  ", ""},
        {"CPU", ""},
        {"", ""},
    };
    for (const auto& [brand, name] : cases)
        EXPECT_EQ(KvnMacSystemInfo::getParseBrandName(brand), name) << brand;
}

TEST(SystemInfoParsing, LocaleMapping)
{
    // An unsupported region falls back to one supported locale of its language: en-AU gives en-US,
    // es-AR gives es-ES. An empty region does too, as "fr-" shows, while nb-NO and texts too short
    // to hold a language give nothing.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"en-US", L"en-US"}, {L"en-GB", L"en-GB"}, {L"en-AU", L"en-US"}, {L"pt-PT", L"pt-BR"},
        {L"zh-HK", L"zh-CN"}, {L"zh-TW", L"zh-TW"}, {L"es-MX", L"es-MX"}, {L"es-AR", L"es-ES"},
        {L"nn-NO", L"nn-NO"}, {L"nb-NO", L""},      {L"fr-", L"fr-FR"},   {L"e", L""},
        {L"", L""},
    };
    // value_or folds a missing result into empty text, so an empty entry in the table stands for
    // "no mapping".
    for (const auto& [text, mapped] : cases)
        EXPECT_EQ(KvnMacSystemInfo::mapLocale(text).value_or(L""), mapped) << text;
    // The count and both ends catch an added or dropped entry and a changed first or last one; a
    // swap in the middle would pass.
    EXPECT_EQ(Korvane::SupportedLocales.size(), 16u);
    EXPECT_EQ(Korvane::SupportedLocales.front(), L"en-US");
    EXPECT_EQ(Korvane::SupportedLocales.back(), L"zh-TW");
}

TEST(SystemInfoParsing, LocaleIds)
{
    // The low ten bits of an id are the language and the rest the regional variant: en_US 0x0409
    // and en_GB 0x0809 share 0x09. A bare "de" gets the id of de_DE, extra parts as in en_US_POSIX
    // are ignored, and 0 means no match.
    const std::pair<const char*, unsigned> cases[] = {
        {"en_US", 0x0409}, {"en_GB", 0x0809}, {"da_DK", 0x0406}, {"de_DE", 0x0407}, {"es_ES", 0x0C0A},
        {"es_MX", 0x080A}, {"fr_FR", 0x040C}, {"it_IT", 0x0410}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412},
        {"nn_NO", 0x0814}, {"pt_BR", 0x0416}, {"ru_RU", 0x0419}, {"sv_SE", 0x041D}, {"zh_CN", 0x0804},
        {"zh_TW", 0x0404}, {"de", 0x0407},     {"en_US_POSIX", 0x0409}, {"xx_YY", 0}, {"", 0},
    };
    for (const auto& [identifier, lcid] : cases)
        EXPECT_EQ(Korvane::lcidOfLocale(identifier), lcid) << identifier;
}

TEST(SystemInfoParsing, DateTimeAndOffsetTexts)
{
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so month 4 is printed as 05.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 1;
    t.tm_hour = 9;
    t.tm_min = 3;
    t.tm_sec = 7;
    EXPECT_EQ(Korvane::formatDateTime(t, 45), L"2024-05-01T09:03:07.045");
    // The year is written without padding, unlike the other fields: 987 stays three digits and
    // 12345 keeps all five.
    t.tm_year = 987 - 1900;
    EXPECT_EQ(Korvane::formatDateTime(t, 999), L"987-05-01T09:03:07.999");
    t.tm_year = 12345 - 1900;
    EXPECT_EQ(Korvane::formatDateTime(t, 0), L"12345-05-01T09:03:07.000");

    // Minutes split into hours and a remainder with the sign kept apart: -570 is 9 hours 30, so
    // -0930. Zero takes a plus.
    const std::pair<int, const wchar_t*> offsets[] = {
        {-300, L"-0500"}, {330, L"+0530"}, {0, L"+0000"}, {-570, L"-0930"}, {345, L"+0545"}, {840, L"+1400"},
    };
    for (const auto& [minutes, text] : offsets)
        EXPECT_EQ(Korvane::formatTZOffset(minutes), text) << minutes;
}

TEST(SystemInfoParsing, TimePatterns)
{
    // Literal letters are quoted because they would otherwise read as pattern letters: "%Hh%M"
    // becomes HH'h'mm. Punctuation and characters such as 時 stay bare. The modifier in %EX is
    // skipped, and the flag in %-I does not shorten the two-digit hour.
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"%H:%M:%S", L"HH:mm:ss"},        {"%T", L"HH:mm:ss"},     {"%r", L"hh:mm:ss a"},
        {"%I:%M:%S %p", L"hh:mm:ss a"},   {"%l.%M %P", L"h.mm a"}, {"%Hh%M", L"HH'h'mm"},
        {"%k:%M Uhr", L"H:mm 'Uhr'"},     {"%EX", L"HH:mm:ss"},    {"%-I:%M", L"hh:mm"},
        {"%H:%M %Z", L"HH:mm zzz"},       {"100%%", L"100%"},      {"%H時%M分", L"HH時mm分"},
    };
    for (const auto& [pattern, converted] : cases)
        EXPECT_EQ(Korvane::timePatternOf(pattern), converted) << pattern;
    // The locale id makes no difference to the short formats: German 0x0407 gets the same date
    // pattern as the default.
    EXPECT_EQ(GetShortDateFormat(), L"M/d/yyyy");
    EXPECT_EQ(GetShortDateFormat(0x0407), L"M/d/yyyy");
    EXPECT_EQ(GetShortTimeFormat(), L"h:mm tt");
    EXPECT_EQ(GetShortTimeFormat(0x0411), L"h:mm tt");
}

TEST(SystemInfoClock, ZonesGiveTheirBiasAndOffset)
{
    const struct {
        const char* zone;
        int bias;
        const wchar_t* offset;
    } cases[] = {{"EST5", -300, L"-0500"}, {"XST-5:30", 330, L"+0530"}, {"UTC0", 0, L"+0000"}};
    // POSIX zone strings count hours west of Greenwich as positive, the reverse of the bias: EST5
    // gives -300, and XST-5:30 gives 5 * 60 + 30 = 330.
    for (const auto& c : cases) {
        ScopedZone zone(c.zone);
        EXPECT_EQ(SystemInfo::getCurrentTZBias(), c.bias) << c.zone;
        std::wstring text = SystemInfo::getDateTimeTZ();
        // The offset is the last five characters, a sign and four digits. For a shorter text the
        // subtraction wraps round and substr throws.
        EXPECT_EQ(text.substr(text.size() - 5), c.offset) << c.zone;
    }
    // The leading colon is part of the TZ syntax and must not show up in the displayed name.
    ScopedZone named(":Europe/Berlin");
    EXPECT_EQ(SystemInfo::getDisplayTimezone(), L"Europe/Berlin");
}

TEST(SystemInfoClock, NowAndBootTime)
{
    // regex_match needs the whole text to fit, so getDateTime must not carry the offset that
    // getDateTimeTZ appends.
    std::wregex form(L"\\d{4,}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}");
    EXPECT_TRUE(std::regex_match(SystemInfo::getDateTime(), form));
    // Taken before the boot time is asked for, so it is a fair upper bound for it.
    int64_t before = SystemInfo::getCurrentTimestamp();
    long long boot = 0;
    EXPECT_TRUE(SystemInfo::getLastBootUpTime(boot));
    EXPECT_GT(boot, 0);
    EXPECT_LE(boot, before);
}

TEST_F(SystemInfoTest, LocaleFromPreferredLanguageOrLocale)
{
    // Locale and id come from different facts. In the second row the preferred "en" joins region
    // AU and maps to en-US, while the id follows the identifier de_AU and is German. In the third,
    // pt-PT is mapped to pt-BR but the id stays that of Portugal.
    const struct {
        Korvane::Platform::LocaleFacts facts;
        const wchar_t* locale;
        unsigned lcid;
    } cases[] = {
        {{"", "de", "DE", "de_DE"}, L"de-DE", 0x0407},
        {{"en", "de", "AU", "de_AU"}, L"en-US", 0x0407},
        {{"pt", "pt", "PT", "pt_PT"}, L"pt-BR", 0x0816},
        {{"", "nb", "NO", "nb_NO"}, L"", 0x0414},
        {Korvane::Platform::parseLocaleName("C"), L"en-US", 0x0409},
        {Korvane::Platform::parseLocaleName("sv_SE.UTF-8"), L"sv-SE", 0x041D},
    };
    for (const auto& c : cases) {
        facts->localeFacts = c.facts;
        EXPECT_EQ(SystemInfo::getLocale(), c.locale) << c.facts.identifier;
        EXPECT_EQ(SystemInfo::getLocaleID(), c.lcid) << c.facts.identifier;
    }
    facts->timePattern = "%r";
    EXPECT_EQ(SystemInfo::getTimeFormat(), L"hh:mm:ss a");
}

TEST_F(SystemInfoTest, SystemIdIsMadeOnceAndKept)
{
    // A fresh home means an empty key store, so the first call has to make an id instead of
    // finding one.
    TempHome home;
    std::wstring first, second;
    SystemInfo::getSystemId(first);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(std::regex_match(first, std::wregex(L"\\d{1,10}")));
    // Ten digits can reach 9999999999, so the pattern alone does not prove that the id fits in 32
    // bits.
    EXPECT_LE(std::stoull(first), 0xFFFFFFFFull);
    SystemInfo::getSystemId(second);
    EXPECT_EQ(second, first);

    // What a later run reads: the stored text in the key store.
    std::wstring key = L"SystemId", stored;
    ASSERT_TRUE(Korvane::SystemUtils::GetRegValueForKey(Korvane::SystemUtils::RegType_Machine, key, stored));
    EXPECT_EQ(stored, first);
}

TEST_F(SystemInfoTest, ClientIdKnownAnswers)
{
    TempHome home;
    facts->login = "alice";
    // Storing the system id beforehand and fixing the login name leaves nothing to chance, so the
    // answer can be compared with a constant. Any change to how id, user and prefix are combined
    // shows up here.
    std::wstring key = L"SystemId", id = L"123456789";
    ASSERT_TRUE(Korvane::SystemUtils::SetRegValueForKey(Korvane::SystemUtils::RegType_Machine, key, id));
    std::wstring client;
    SystemInfo::getClientId(client, L"Oskell");
    EXPECT_EQ(client, L"3622593034");
    std::wstring again;
    SystemInfo::getClientId(again, L"Oskell");
    EXPECT_EQ(again, client);
}

TEST_F(SystemInfoTest, WithoutAStoreTheClientIdHashesPrefixAndUser)
{
    TempHome home;
    // Nothing can be created below /dev/null, not even by root, so the store can be neither read
    // nor written. These variables are declared after the home and so are put back before it goes.
    testsupport::ScopedEnv data("XDG_DATA_HOME", "/dev/null/none");
    testsupport::ScopedEnv homeVariable("HOME", "/dev/null/none");
    facts->login = "alice";
    // The output starts non-empty to show that a failed getSystemId clears it rather than leaving
    // old text behind.
    std::wstring system = L"left over";
    SystemInfo::getSystemId(system);
    EXPECT_EQ(system, L"");
    std::wstring client;
    SystemInfo::getClientId(client, L"Oskell");
    EXPECT_EQ(client, L"2690947189");
}

TEST_F(SystemInfoTest, ArchitectureAddressesAndAdministrators)
{
    // An unknown machine gets the same answer as aarch64.
    const std::pair<std::optional<std::string>, int> arches[] = {{"x86_64", 3}, {"aarch64", 2}, {std::nullopt, 2}};
    for (const auto& [machine, arch] : arches) {
        facts->machineName = machine;
        EXPECT_EQ(SystemInfo::getOSArch(), arch);
    }

    using Address = Korvane::Platform::InterfaceAddress;
    std::wstring address = L"unchanged";
    // A loopback address does not count, so the query fails and leaves the output untouched.
    facts->addresses = {Address{"lo", "127.0.0.1", true, false}};
    EXPECT_FALSE(SystemInfo::getIpAddress(address));
    EXPECT_EQ(address, L"unchanged");
    EXPECT_FALSE(SystemInfo::getWirelessConnected());
    facts->addresses.push_back(Address{"enp0s3", "10.0.0.5", false, false});
    EXPECT_TRUE(SystemInfo::getIpAddress(address));
    EXPECT_EQ(address, L"10.0.0.5");
    // en1 is preferred to enp0s3 although it was added later, and it counts as a wireless
    // connection although its last flag is false.
    facts->addresses.push_back(Address{"en1", "192.168.1.2", false, false});
    EXPECT_TRUE(SystemInfo::getIpAddress(address));
    EXPECT_EQ(address, L"192.168.1.2");
    EXPECT_TRUE(SystemInfo::getWirelessConnected());
    facts->addresses = {Address{"wlp2s0", "192.168.1.9", false, true}};
    EXPECT_TRUE(SystemInfo::getWirelessConnected());

    facts->groups = {"users", "audio"};
    EXPECT_FALSE(SystemInfo::isUserAdmin());
    facts->groups.push_back("sudo");
    EXPECT_TRUE(SystemInfo::isUserAdmin());

    facts->brand = "Intel(R) Core(TM) i7-4770HQ CPU @ 2.20GHz";
    std::wstring cpu;
    EXPECT_TRUE(SystemInfo::getProcessorInfo(cpu));
    EXPECT_EQ(cpu, L"Intel Core i7");
    facts->brand.reset();
    cpu = L"unchanged";
    EXPECT_FALSE(SystemInfo::getProcessorInfo(cpu));
    EXPECT_EQ(cpu, L"unchanged");
}

TEST(SystemInfoAudio, DefaultDevicesAndSoundCard)
{
    using namespace Korvane::Platform;
    std::wstring maker, output = L"-", input = L"-";
    // The test keeps its own pointer so it can add and remove devices after the system is
    // installed.
    auto audio = std::make_shared<SimulatedAudioSystem>();
    setAudioSystem(audio);
    // With no devices the query still succeeds, with a fixed maker name.
    EXPECT_TRUE(SystemInfo::getSoundCardInfo(maker)); // no devices
    EXPECT_EQ(maker, L"Apple Inc.");
    EXPECT_FALSE(SystemInfo::getDefaultAudioDevices(output, input));
    EXPECT_EQ(Korvane::getDefaultDevice(AUDIO_MIXER_ROUTE_OUTPUT), 0u);

    auto usb = SimulatedAudioDevice::make("Headset", true, true);
    usb.manufacturer = "Korvane";
    // The headset is added first and can record and play, so the built-in speakers must win the
    // sound card query by transport type and not by order.
    AudioDeviceID headset = audio->addDevice(usb);
    auto builtIn = SimulatedAudioDevice::make("Speakers", false, true);
    builtIn.manufacturer = "Cirrus Logic";
    builtIn.transportType = kAudioTransportBuiltIn;
    AudioDeviceID speakers = audio->addDevice(builtIn);
    EXPECT_TRUE(SystemInfo::getSoundCardInfo(maker));
    EXPECT_EQ(maker, L"Cirrus Logic");

    ASSERT_EQ(audio->setDefaultDevice(AudioScope::Output, speakers), kAudioOk);
    EXPECT_EQ(Korvane::getDefaultDevice(AUDIO_MIXER_ROUTE_OUTPUT), speakers);
    // The headset is the only device with an input, so it is the default input without being set
    // as such.
    EXPECT_EQ(Korvane::getDefaultDevice(static_cast<AudioMixerRoute>(5)), headset); // other routes: input
    EXPECT_TRUE(SystemInfo::getDefaultAudioDevices(output, input));
    EXPECT_EQ(output, L"Speakers");
    EXPECT_EQ(input, L"Headset");

    // A name that cannot be read ends the answer with what was read so far.
    audio->removeDevice(headset);
    // Both texts are reset so that the checks can tell a freshly read name from one left by the
    // earlier call.
    output = input = L"-";
    EXPECT_FALSE(SystemInfo::getDefaultAudioDevices(output, input));
    EXPECT_EQ(output, L"Speakers");
    EXPECT_EQ(input, L"-");
    setAudioSystem(nullptr);
}

TEST(SystemInfoConstants, FixedAnswersAndWarnings)
{
    LogCapture capture;
    EXPECT_FALSE(SystemInfo::getUACEnabled());
    std::string wmi;
    // The second argument is the fallback, handed back unchanged because there is no such provider
    // to ask.
    SystemInfo::getWmiProviderVersion(wmi, "9.9");
    EXPECT_EQ(wmi, "9.9");
    EXPECT_TRUE(capture.contains("WARN  getUACEnabled -  SystemInfo::getUACEnabled: NOT IMPLEMENTED FOR MAC"));
    EXPECT_TRUE(
        capture.contains("WARN  getWmiProviderVersion -  SystemInfo::getWmiProviderVersion: NOT IMPLEMENTED FOR MAC"));
    EXPECT_EQ(SystemInfo::getPlatform(), 1);
    EXPECT_EQ(SystemInfo::getInstallerType(), 3);
    EXPECT_FALSE(SystemInfo::getBluetoothEnabled());
    EXPECT_TRUE(SystemInfo::isLibraryExtension("so"));
    EXPECT_FALSE(SystemInfo::isLibraryExtension("dylib"));
    EXPECT_TRUE(SystemInfo::isExecutableExtension(""));
    EXPECT_FALSE(SystemInfo::isExecutableExtension("exe"));
    std::string version;
    SystemInfo::getOskellVersion(version, "1.2.3"); // the test program is no bundle
    EXPECT_EQ(version, "1.2.3");
}

TEST(SystemInfoLive, ReportsTheRunningSystem)
{
    // This test does not use the fixture, so real facts answer. Values differ between machines,
    // hence only success and non-empty texts are checked, and version and model are not checked at
    // all.
    std::wstring user, name, version, model, machine, computer;
    EXPECT_TRUE(SystemInfo::getCurrentUserId(user));
    EXPECT_FALSE(user.empty());
    EXPECT_TRUE(SystemInfo::getOSInfo(name, version));
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(SystemInfo::getComputerSystemInfo(model, machine));
    EXPECT_FALSE(machine.empty());
    EXPECT_TRUE(SystemInfo::getComputerName(computer));
    EXPECT_FALSE(computer.empty());
}

TEST(SystemFactsFromFiles, LongTextsAreCut)
{
    testsupport::TempDir root;
    const std::string huge(100000, 'x');
    // Each text must be longer than kMaxFactLength for the cut to show; for NAME, with 3000
    // characters, that means the limit has to stay below 3000.
    const std::pair<const char*, std::string> files[] = {
        {"/etc/os-release", "NAME=\"" + huge.substr(0, 3000) + "\"\nVERSION_ID=" + huge + "\n"},
        {"/sys/class/dmi/id/product_name", huge + "\n"},
        {"/proc/cpuinfo", "processor : 0\nmodel name : " + huge + "\n"},
        {"/etc/samba/smb.conf", "[global]\nworkgroup = " + huge + "\n"},
        {"/etc/timezone", huge},
    };
    for (const auto& [path, text] : files) {
        // The paths are joined as strings on purpose: they are absolute, and the path operator /
        // would drop the root and name the real system file.
        std::filesystem::create_directories(std::filesystem::path(root.path() + path).parent_path());
        std::ofstream(root.path() + path) << text;
    }
    // With TZ unset, the zone name has to come from the timezone file under the root.
    testsupport::ScopedEnv zone("TZ", std::nullopt);
    Korvane::Platform::LinuxSystemFacts facts(root.path());
    const std::string cut(Korvane::Platform::LinuxSystemFacts::kMaxFactLength, 'x');
    EXPECT_EQ(facts.osName(), cut);
    EXPECT_EQ(facts.osVersion(), cut);
    EXPECT_EQ(facts.model(), cut);
    EXPECT_EQ(facts.cpuBrand(), cut);
    EXPECT_EQ(facts.workgroup(), cut);
    EXPECT_EQ(facts.timeZoneName(), cut);
}
