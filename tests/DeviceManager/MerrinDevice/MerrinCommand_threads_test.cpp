// Several threads writing through the Tolva command's one persistent output
// report: no write is lost or torn, and the sign-on bits stay in every report.
#include "TolvaFixture.h"

#include "Foundation/TimeSeam.h"

#include <thread>

namespace {

using tolvatest::TolvaOnDevice;

TEST_F(TolvaOnDevice, ConcurrentOutputWritesKeepEveryUsage)
{
    Korvane::TimeSeam::ScopedSpeed fast(200);
    constexpr int kRounds = 60;
    ASSERT_EQ(command->setRing(false), DM_RESULT_SUCCESS); // signs on
    clear();
    std::thread client([&] {
        for (int i = 0; i < kRounds; ++i)
            command->setRing(i % 2 == 0);
    });
    std::thread reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            command->getDeviceState();
            command->ResetDeviceStateRequest();
        }
    });
    std::thread calls([&] {
        for (int i = 0; i < kRounds / 10; ++i) {
            command->ForceHook(i % 2 == 0);
            command->setAudioState(i % 2 ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF);
        }
    });
    client.join();
    reader.join();
    calls.join();

    auto reports = outputBits();
    // setRing writes once or twice; each state request two reports; each hook and audio change one pulse.
    EXPECT_EQ(reports.size(), static_cast<size_t>(kRounds / 2 * 3 + kRounds * 2 + kRounds / 10 * 4));
    for (const auto& bits : reports)
        EXPECT_TRUE(bits.count(0x8D) && bits.count(0x8F));
    ASSERT_EQ(command->setRing(false), DM_RESULT_SUCCESS);
    EXPECT_FALSE(outputBits().back().count(0x89)) << "the last reset cleared the request";
}

} // namespace
