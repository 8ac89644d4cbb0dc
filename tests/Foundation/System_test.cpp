/*
 * Drives the System helpers against simulated platform services and checks return values, log text
 * and what reached the platform. URLs are caught by a replaced backend, and sleep holds are read
 * back from the platform's list of power assertions. Both are shared state outside the tests, so
 * each test has to put back what it changed. The last test pins the fixed answers of calls that do
 * no work here.
 */
#include "Foundation/BTSettingsUtils.h"
#include "Foundation/EventLogger.h"
#include "Foundation/System.h"
#include "Platform/Power.h"
#include "Platform/UrlOpener.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace pf = Korvane::Platform;
using Korvane::System;
using testsupport::LogCapture;

namespace {

// Records the URLs handed to the platform and answers `opens`.
class UrlRecorder {
public:
    explicit UrlRecorder(bool opens = true)
    {
        // Installing a backend hands back the one it replaces, which the destructor reinstalls.
        // The lambda holds this, so the recorder must stay at the same address while installed,
        // and nested recorders must be destroyed in reverse order.
        previous_ = Korvane::Platform::setUrlBackend([this, opens](const std::string& url) {
            urls.push_back(url);
            return opens;
        });
    }
    ~UrlRecorder() { Korvane::Platform::setUrlBackend(previous_); }
    std::vector<std::string> urls;

private:
    Korvane::Platform::UrlBackend previous_;
};

} // namespace

TEST(OpenBrowser, TelephoneNumbersGetTheirPlus)
{
    const struct {
        const wchar_t* url;
        const char* opened; // null: not handed on
    } cases[] = {
        {L"tel:4930123", "tel:+4930123"},
        {L"tel:+4930123", "tel:+4930123"},
        {L"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {L"https://ex\u00e4mple.com", "https://exmple.com"}, // characters above 127 are dropped
        {L"sip:alice@example.com", "sip:alice@example.com"},
        {L"not a url", nullptr},
        {L"--help", nullptr},
        {L"file:///usr/bin/xterm", nullptr},
        {L"", nullptr},
    };
    for (const auto& c : cases) {
        // A new recorder for each case, so the size check counts the calls of this case alone.
        UrlRecorder recorder;
        EXPECT_EQ(System::openBrowser(c.url), c.opened ? 1 : 0) << c.opened;
        if (c.opened) {
            ASSERT_EQ(recorder.urls.size(), 1u);
            EXPECT_EQ(recorder.urls[0], c.opened);
        } else {
            EXPECT_TRUE(recorder.urls.empty());
        }
    }
    // The URL is acceptable here, but the backend answers false, so openBrowser returns 0 and logs
    // the URL as it was passed in.
    UrlRecorder refusing(false);
    LogCapture capture;
    EXPECT_EQ(System::openBrowser(L"tel:123"), 0);
    EXPECT_TRUE(capture.contains("DEBUG") && capture.contains("System::openBrowser: tel:123"));
}

TEST(SleepHold, OneAssertionNotCounted)
{
    EXPECT_TRUE(pf::powerAssertions().empty());
    System::EnableSleep(); // without a hold: nothing happens
    EXPECT_EQ(System::ProhibitSleep(), 0);
    // A second hold also reports success but adds no assertion, so the single EnableSleep below is
    // enough to release it.
    EXPECT_EQ(System::ProhibitSleep(), 0);
    auto held = pf::powerAssertions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].type, "PreventUserIdleDisplaySleep");
    EXPECT_EQ(held[0].name, "Korvane Headset updater is performing DFU");
    System::EnableSleep();
    EXPECT_TRUE(pf::powerAssertions().empty());
}

TEST(SleepHold, AFailedAssertionIsReported)
{
    LogCapture capture;
    pf::simRefuseAssertions(true);
    EXPECT_EQ(System::ProhibitSleep(), -1);
    // The refusal stays in force until switched off; without this line the retry below would fail
    // as well.
    pf::simRefuseAssertions(false);
    EXPECT_TRUE(pf::powerAssertions().empty());
    EXPECT_TRUE(capture.contains("ERROR") &&
                capture.contains("MacPowerManagerUtil:DisableSleep: IOPMAssertionCreateWithName failed"));
    EXPECT_TRUE(capture.contains("MacPowerManagerUtil:DisableSleep"));
    // The next try makes it.
    EXPECT_EQ(System::ProhibitSleep(), 0);
    EXPECT_EQ(pf::powerAssertions().size(), 1u);
    System::EnableSleep();
    EXPECT_TRUE(capture.contains("MacPowerManagerUtil:EnableSleep"));
}

TEST(SystemStubs, ConstantAnswers)
{
    LogCapture capture;
    EXPECT_EQ(System::GetErrorMessage(5), "");
    EXPECT_TRUE(capture.contains("DEBUG") && capture.contains("System::GetErrorMessage NOT IMPLEMENTED FOR MAC"));
    // Filled beforehand, to show that a search returning 0 leaves the caller's string as it was.
    std::wstring port = L"COM1";
    EXPECT_EQ(System::FindSerialPort(port, L"USB\\VID_3A5C"), 0);
    EXPECT_EQ(port, L"COM1");

    Korvane::EventLogger logger(Korvane::OskellEventLogSource);
    Korvane::EventLogData data;
    data.fields[Korvane::EVENTLOGDATA_FIELD1] = L"Headset";
    EXPECT_EQ(logger.LogEvent(Korvane::EventLogType_Error, L"src", Korvane::EventMessageDfuError, &data), 4);
    // Empty texts and null data give the same 4 as a filled event, and neither call leaves
    // anything for GetEvents to return.
    EXPECT_EQ(logger.LogEvent(Korvane::EventLogType_Information, L"", L"", nullptr), 4);
    EXPECT_TRUE(logger.GetEvents().empty());
    EXPECT_TRUE(logger.GetEvents(Korvane::EventLogCategory_Dfu, 10).empty());

    EXPECT_EQ(BTSettingsUtils::ReadPSKeyStore(nullptr, 0, nullptr, 0), 5);
    EXPECT_EQ(BTSettingsUtils::WritePSKey_NonBitField(nullptr, L"", L"", L"", L"", nullptr), 5);
    EXPECT_EQ(BTSettingsUtils::InitBTDeviceDFU(nullptr), nullptr);
    EXPECT_EQ(BTSettingsUtils::SwitchToHciMode(nullptr), 0);
}
