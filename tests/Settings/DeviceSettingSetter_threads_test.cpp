/*
 * Changes locks from two threads while a third reads the settings and a fourth checks the
 * password, counts wrong answers in one shared atomic, and judges that count and the lock file
 * after the joins.
 */
#include "SetterFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace settertest;

// Setters of one product on several threads at once: each has its own
// device object; the lock file is always whole and the reads always answer.
TEST_F(Setters, SettersOfOneDeviceOnSeveralThreads)
{
    headset.setPassword("k3yZ");
    std::atomic<int> failures{0};
    // Even rounds ask for unlocked and odd rounds for locked, so i = 7 ends on locked; the two
    // changers use different ids.
    auto changer = [&](NDevSettingId id) {
        for (int i = 0; i < 8; ++i) {
            DeviceSettingSetter setter = coordinator.StartDeviceSettings(kHeadset);
            if (!setter.isHIDValid() ||
                setter.GroupSet({lockable(id, i % 2 ? DEV_SETTING_LOCKED : DEV_SETTING_NOT_LOCKED)},
                                SettingsChangeSource(0)) != 0)
                ++failures;
        }
    };
    auto reader = [&] {
        for (int i = 0; i < 8; ++i)
            if (coordinator.GetDeviceSettings(kHeadset).size() != 3)
                ++failures;
    };
    auto checker = [&] {
        DeviceSettingSetter setter(kHeadset, coordinator);
        for (int i = 0; i < 8; ++i)
            if (!setter.IsPasswordOK("k3yZ"))
                ++failures;
    };
    std::thread a(changer, DS_tiltora), b(changer, DS_otaSubscription), c(reader), d(checker);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(0, failures.load());
    // Only receives the parsed locks; the check is that the file can be read.
    std::set<NDevSettingId> locks;
    EXPECT_EQ(Korvane::SoftwareLocks::ReadResult::Read, Korvane::SoftwareLocks::read(lockFile(kHeadset), locks));
}
