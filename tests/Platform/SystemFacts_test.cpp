/*
 * Checks the platform helpers that parse locale names, read facts about the running system, vet
 * URLs and run child processes. Locale and URL checks are pure tables of input and expected
 * result, while the system and child process tests depend on the machine they run on.
 */
#include "Platform/ChildProcess.h"
#include "Platform/SystemFacts.h"
#include "Platform/UrlOpener.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Korvane::Platform;

TEST(SystemFacts, LocaleNames)
{
    // Encoding and modifier are dropped, so "ca_ES.UTF-8@valencia" gives "ca_ES". A missing
    // country stays empty, while "C", "POSIX" and an empty name fall back to US English.
    const struct {
        const char* name;
        const char* language;
        const char* country;
        const char* identifier;
    } cases[] = {
        {"de_DE.UTF-8", "de", "DE", "de_DE"},  {"sv_SE", "sv", "SE", "sv_SE"},
        {"ca_ES.UTF-8@valencia", "ca", "ES", "ca_ES"}, {"fr", "fr", "", "fr"},
        {"C", "en", "US", "en_US_POSIX"},      {"POSIX", "en", "US", "en_US_POSIX"},
        {"C.UTF-8", "en", "US", "en_US_POSIX"}, {"", "en", "US", "en_US_POSIX"},
    };
    for (const auto& c : cases) {
        LocaleFacts facts = parseLocaleName(c.name);
        EXPECT_EQ(facts.languageCode, c.language) << c.name;
        EXPECT_EQ(facts.countryCode, c.country) << c.name;
        EXPECT_EQ(facts.identifier, c.identifier) << c.name;
    }
}

// Values differ between hosts, so mostly their presence is checked; the host does need an IPv4
// loopback interface.
TEST(SystemFacts, LinuxBackendReadsTheRunningSystem)
{
    LinuxSystemFacts facts;
    EXPECT_TRUE(facts.loginName().has_value());
    EXPECT_FALSE(facts.groupNames().empty());
    EXPECT_TRUE(facts.osName().has_value());
    EXPECT_TRUE(facts.machine().has_value());
    EXPECT_GT(facts.physicalMemory(), 0u);
    auto interfaces = facts.interfaces();
    EXPECT_TRUE(std::any_of(interfaces.begin(), interfaces.end(),
                            [](const InterfaceAddress& a) { return a.loopback && a.ipv4 == "127.0.0.1"; }));
    EXPECT_FALSE(facts.timeFormat().empty());
}

TEST(UrlOpener, OnlyWellFormedUrlsAreHandedOn)
{
    // A scheme must start with a letter and have something after its colon. Spaces and newlines
    // are refused, as is the file scheme in either case.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com", true}, {"tel:+123", true},      {"mailto:a@b.c", true}, {"x-app.v2+a:go", true},
        {"HTTP://EXAMPLE.COM", true},  {"file:///etc/passwd", false}, {"FILE:/x", false}, {"-h", false},
        {"--help", false},             {"1abc:x", false},       {"no scheme", false},   {"http:", false},
        {":x", false},                 {"https://a b", false},  {"https://a\nb", false}, {"", false},
    };
    for (const auto& [url, openable] : cases)
        EXPECT_EQ(isOpenableUrl(url), openable) << url;
}

TEST(ChildProcess, StatusOfEndedChildren)
{
    int pid = spawnChild("/bin/sh", {"-c", "exit 4"});
    ASSERT_GT(pid, 0);
    ChildStatus status = waitChild(pid);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 4);
    // The shell kills itself, $$ being its own process id, so code holds the signal number 9
    // rather than an exit code.
    pid = spawnChild("/bin/sh", {"-c", "kill -9 $$"});
    status = waitChild(pid);
    EXPECT_TRUE(status.signalled);
    EXPECT_EQ(status.code, 9);
    // A program that cannot be started is reported by spawnChild() itself, leaving no child to
    // wait for.
    EXPECT_EQ(spawnChild("/no/such/tool", {}), -1);
    EXPECT_EQ(spawnChild("sh", {"-c", "true"}), -1); // bare names only with searchPath
    pid = spawnChild("sh", {"-c", "exit 0"}, true);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitChild(pid).exited);
}
