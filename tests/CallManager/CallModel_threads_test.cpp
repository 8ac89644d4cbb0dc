/*
 * One thread keeps rewriting a preference object while the main thread reads it, to show that a
 * text obtained from the getter is always one of the whole texts that were set.
 */
#include "CallManager/UserPreference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <thread>

// The configuration manager writes preferences while the call manager's
// threads read them.
TEST(CallModelPreferenceThreads, ReadersSeeWholeTextsWhileAnotherThreadSetsThem)
{
    UserPreference preference;
    const wchar_t* texts[] = {L"Answer", L"Answer the call on the headset and raise the link", L""};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            preference.setDonAction(texts[i % 3]);
            preference.setKeepLinkUp(i % 2 == 0);
        }
        done = true;
    });
    while (!done) {
        const wchar_t* text = preference.getDonAction();
        size_t length = std::wcslen(text);
        EXPECT_TRUE(length == 0 || length == 6 || length == std::wcslen(texts[1]));
        (void)preference.getKeepLinkUp();
    }
    writer.join();
    // The last write has i = 1999, and 1999 % 3 is 1, so the long text must remain.
    EXPECT_STREQ(preference.getDonAction(), texts[1999 % 3]);
}
