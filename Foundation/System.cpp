/*
 * Opens URLs through the platform layer and holds one process-wide power assertion that keeps the
 * display awake. ProhibitSleep and EnableSleep forward to the single MacPowerManagerUtil, whose
 * assertion id doubles as its state: zero means nothing is held. The error text and serial port
 * functions return fixed results.
 */
#include "Foundation/System.h"

#include "Foundation/LogWriter.h"
#include "Foundation/Converter.h"
#include "Platform/Power.h"
#include "Platform/UrlOpener.h"

namespace {

// Held at the level "on".
const char* const kAssertionType = "PreventUserIdleDisplaySleep";
const char* const kAssertionName = "Korvane Headset updater is performing DFU";

} // namespace

int Korvane::System::openBrowser(const std::wstring& url)
{
    std::string narrow = Converter::ConvertToString(url);
    LogWriter_debug(("System::openBrowser: " + narrow).c_str(), __PRETTY_FUNCTION__, "<>");
    // Telephone numbers are handed over in international form.
    const std::string tel = "tel:";
    // tel:4930 becomes tel:+4930, while tel:+4930 stays as it is; a bare tel: becomes tel:+.
    if (narrow.compare(0, tel.size(), tel) == 0 && (narrow.size() == tel.size() || narrow[tel.size()] != '+'))
        narrow = tel + "+" + narrow.substr(tel.size());
    return Platform::openUrl(narrow) ? 1 : 0;
}

int Korvane::System::ProhibitSleep()
{
    FUNCLOG;
    return MacPowerManagerUtil::instance().DisableSleep();
}

void Korvane::System::EnableSleep()
{
    FUNCLOG;
    MacPowerManagerUtil::instance().EnableSleep();
}

std::string Korvane::System::GetErrorMessage(long)
{
    LogWriter_debug("System::GetErrorMessage NOT IMPLEMENTED FOR MAC", __PRETTY_FUNCTION__, "<>");
    return {};
}

int Korvane::System::FindSerialPort(std::wstring&, const std::wstring&) { return 0; }

MacPowerManagerUtil& MacPowerManagerUtil::instance()
{
    // Built on first use; its destructor runs at normal process exit and releases a hold that
    // EnableSleep never ended.
    static MacPowerManagerUtil util;
    return util;
}

MacPowerManagerUtil::~MacPowerManagerUtil()
{
    if (assertionId_ != 0)
        Korvane::Platform::powerReleaseAssertion(assertionId_);
}

int MacPowerManagerUtil::DisableSleep()
{
    LogWriter_debug("MacPowerManagerUtil:DisableSleep", __PRETTY_FUNCTION__, "<>");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A repeated call succeeds without a second assertion, so two calls here are undone by one
    // EnableSleep.
    if (assertionId_ != 0)
        return 0;
    assertionId_ = Korvane::Platform::powerCreateAssertion(kAssertionType, kAssertionName);
    if (assertionId_ == 0) {
        LogWriter_error("MacPowerManagerUtil:DisableSleep: IOPMAssertionCreateWithName failed", __PRETTY_FUNCTION__,
                        "<>");
        return -1;
    }
    return 0;
}

void MacPowerManagerUtil::EnableSleep()
{
    LogWriter_debug("MacPowerManagerUtil:EnableSleep", __PRETTY_FUNCTION__, "<>");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (assertionId_ != 0)
        Korvane::Platform::powerReleaseAssertion(assertionId_);
    // Zeroing the id under the lock keeps a second call, or the destructor, from releasing the
    // same assertion twice.
    assertionId_ = 0;
}
