/*
 * Six threads look up names, ids, one parent and one symbol at the same time and count each wrong
 * answer in a shared atomic, which the main thread reads after joining them.
 */
#include "Settings/DeviceSettingsDefs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// The tables are built on first use: threads that start together all see them whole.
TEST(DeviceSettingsDefsThreadsTest, FirstUseFromSeveralThreadsSeesCompleteTables)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kDevSettingCount; ++i) {
                const auto id = static_cast<NDevSettingId>(i);
                const char* name = DeviceSettingsDefs_GetName(id);
                // The name must lead back to the same id, so an incomplete table in either
                // direction counts as wrong.
                if (!name || DeviceSettingDefs_GetId(name) != id)
                    ++wrong;
            }
            if (DeviceSettingsDefs_GetParent(DS_muteReminderFrequency) != DS_muteAlertMode)
                ++wrong;
            if (symb_string_to_enum("voiceActivated", MuteReminder()) != MUTE_REMINDER_VOICE_ACTIVATED)
                ++wrong;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
