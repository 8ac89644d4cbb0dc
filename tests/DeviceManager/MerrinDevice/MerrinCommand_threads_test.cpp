// Several threads writing through the Tolva command's one persistent output
// report: no write is lost or torn, and the sign-on bits stay in every report.
#include "TolvaFixture.h"

#include "Foundation/TimeSeam.h"

#include <thread>

namespace {

using tolvatest::Bits;
using tolvatest::TolvaOnDevice;

TEST_F(TolvaOnDevice, ConcurrentOutputWritesKeepEveryUsage)
{
    Korvane::TimeSeam::ScopedSpeed fast(200);
    constexpr int kRounds = 200;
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
        for (int i = 0; i < kRounds; ++i) {
            command->ForceHook(i % 2 == 0);
            command->setAudioState(i % 2 ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF);
        }
    });
    client.join();
    reader.join();
    calls.join();

    auto reports = outputBits();
    // setRing writes once or twice; each state request two reports; each hook and audio change one pulse.
    EXPECT_EQ(reports.size(), static_cast<size_t>(kRounds / 2 * 3 + kRounds * 2 + kRounds * 4));
    for (const auto& bits : reports)
        EXPECT_TRUE(bits.count(0x8D) && bits.count(0x8F));
    // No write lands inside a pulse: a report with a pulse bit (hook, audio
    // on, audio off) is followed by the very same report without it.
    const uint16_t pulseBits[] = {0xD2, 0xAF, 0xAE};
    size_t pulses = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        for (uint16_t bit : pulseBits) {
            if (!reports[i].count(bit))
                continue;
            ++pulses;
            ASSERT_LT(i + 1, reports.size());
            Bits released = reports[i];
            released.erase(bit);
            EXPECT_EQ(reports[i + 1], released) << "report " << i << " pulse " << bit;
        }
    }
    EXPECT_EQ(pulses, static_cast<size_t>(kRounds * 2));
    ASSERT_EQ(command->setRing(false), DM_RESULT_SUCCESS);
    EXPECT_FALSE(outputBits().back().count(0x89)) << "the last reset cleared the request";
}

} // namespace
