#include "SettingsFixture.h"

#include <atomic>
#include <thread>

using namespace settingstest;

// Two fields of one packed value set at once: each thread's field keeps what
// it set, as the other's read-modify-write never works on a stale value.
TEST_F(SettingsDevice, SettersOfTwoFieldsOfOneValueLoseNoUpdate)
{
    constexpr int kRounds = 150;
    std::atomic<int> lost{0};
    auto run = [&](DMResult (BaseHostCommand::*set)(VolumeLevel), DMResult (BaseHostCommand::*get)(VolumeLevel&) const) {
        for (int i = 0; i < kRounds; ++i) {
            const VolumeLevel level = static_cast<VolumeLevel>(i % 3);
            if ((*command.*set)(level) != DM_RESULT_SUCCESS)
                ++lost;
            VolumeLevel read = VOLUME_LEVEL_OFF;
            if ((*command.*get)(read) != DM_RESULT_SUCCESS || read != level)
                ++lost;
        }
    };
    std::thread voip(run, &BaseHostCommand::setVOIPRingVolume, &BaseHostCommand::getVOIPRingVolume);
    std::thread mobile(run, &BaseHostCommand::setMobileRingVolume, &BaseHostCommand::getMobileRingVolume);
    voip.join();
    mobile.join();
    EXPECT_EQ(0, lost.load());
    const uint32_t last = (kRounds - 1) % 3;
    EXPECT_EQ((last << 8) | (last << 4), stored(0xC2));
}
