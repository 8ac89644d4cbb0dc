#include "QK26Fixture.h"

namespace {

using namespace qk26test;

// A held volume key steps once at once, then, after the initial delay, once
// per timer period until it is released.
TEST_F(QK26, HeldVolumeKeyRepeatsUntilReleased)
{
    // Slow enough that no repeat comes between a press and its checks.
    Korvane::TimeSeam::ScopedSpeed slower(2);
    open();
    audio->clearWrites();
    feed(QK26Sim::buttons({QK26Sim::kVolumeUp}));
    EXPECT_EQ(volumeSteps(), 1u);
    EXPECT_TRUE(events->volumeTimerRunning());
    EXPECT_EQ(recorder.take(), (Lines{"button 1"}));

    EXPECT_TRUE(testsupport::waitUntil([&] { return volumeSteps() >= 4; }));
    float level = *audio->volumeOf(mic, AudioScope::Output, kAudioMasterElement);
    EXPECT_GT(level, 0.5f);

    // Down while up is held: the one timer now steps down.
    feed(QK26Sim::buttons({QK26Sim::kVolumeUp, QK26Sim::kVolumeDown}));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return *audio->volumeOf(mic, AudioScope::Output, kAudioMasterElement) < level; }));

    feed(QK26Sim::buttons({}));
    EXPECT_FALSE(events->volumeTimerRunning());
    size_t after = volumeSteps();
    Korvane::TimeSeam::sleepFor(std::chrono::milliseconds(20 * QK26Event::kTimerPeriodMs));
    EXPECT_EQ(volumeSteps(), after);

    // The next press makes a new timer.
    feed(QK26Sim::buttons({QK26Sim::kVolumeDown}));
    EXPECT_TRUE(events->volumeTimerRunning());
    EXPECT_EQ(volumeSteps(), after + 1);
    feed(QK26Sim::buttons({}));
}

// The repeat waits out its initial delay: the second step comes no sooner
// than ten periods after the press (a bound a loaded machine only makes
// later).
TEST_F(QK26, HeldVolumeKeyRepeatsOnlyAfterTheInitialDelay)
{
    // Real time, so that the polling of the wait is fine beside the delay.
    Korvane::TimeSeam::ScopedSpeed realTime(1);
    open();
    audio->clearWrites();
    const auto pressed = Korvane::TimeSeam::now();
    feed(QK26Sim::buttons({QK26Sim::kVolumeUp}));
    EXPECT_EQ(volumeSteps(), 1u);
    ASSERT_TRUE(testsupport::waitUntil([&] { return volumeSteps() >= 2; }));
    EXPECT_GE(Korvane::TimeSeam::now() - pressed,
              std::chrono::milliseconds(10 * QK26Event::kTimerPeriodMs));
    feed(QK26Sim::buttons({}));
}

// Destroying the handler while a key is held stops its timer first.
TEST_F(QK26, DestructionStopsTheVolumeTimer)
{
    open();
    feed(QK26Sim::buttons({QK26Sim::kVolumeDown}));
    EXPECT_TRUE(testsupport::waitUntil([&] { return volumeSteps() >= 3; }));
    close();
    size_t after = volumeSteps();
    Korvane::TimeSeam::sleepFor(std::chrono::milliseconds(5 * QK26Event::kTimerPeriodMs));
    EXPECT_EQ(volumeSteps(), after);
}

} // namespace
