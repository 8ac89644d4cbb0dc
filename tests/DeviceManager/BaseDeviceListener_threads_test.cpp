#include "DeviceManager/DeviceManager/BaseDeviceListener.h"
#include "Foundation/TimeSeam.h"
#include "ListenerFakes.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace listenertest;
using namespace std::chrono_literals;
namespace seam = Korvane::TimeSeam;

namespace {

// Seam time runs five times as fast: the one-second window takes 200 ms.
constexpr double kSpeed = 5;

class DelayedMute : public ::testing::Test {
protected:
    void SetUp() override { listener = new BaseDeviceListener(&s.device); }
    void TearDown() override { listener->Release(); }

    std::vector<bool> writes() const { return s.hostCommand.writtenMutes(); }

    seam::ScopedSpeed speed{kSpeed};
    FakeSetup s;
    BaseDeviceListener* listener = nullptr;
};

} // namespace

TEST_F(DelayedMute, ARequestInsideTheWindowReplacesThePendingOne)
{
    const auto start = seam::now();
    ASSERT_EQ(listener->setMute(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(writes(), std::vector<bool>{true}); // the first call is never deferred

    seam::sleepUntil(start + 300ms);
    ASSERT_EQ(listener->setMute(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(writes(), std::vector<bool>{true}); // deferred to the window's end

    seam::sleepUntil(start + 500ms);
    ASSERT_EQ(listener->setMute(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(writes(), std::vector<bool>{true});

    // Only the last value asked for reaches the device; false never does.
    ASSERT_TRUE(testsupport::waitUntil([&] { return writes().size() == 2; }));
    EXPECT_EQ(writes(), (std::vector<bool>{true, true}));
    EXPECT_GE(seam::now() - start, 1000ms);
}

TEST_F(DelayedMute, APendingValueIsAppliedAtTheWindowsEnd)
{
    ASSERT_EQ(listener->setMute(true), DM_RESULT_SUCCESS);
    ASSERT_EQ(listener->setMute(false), DM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] { return writes().size() == 2; }));
    EXPECT_EQ(writes(), (std::vector<bool>{true, false}));

    // The applied value opened a new window: the next change waits again.
    ASSERT_EQ(listener->setMute(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(writes().size(), 2u);
    ASSERT_TRUE(testsupport::waitUntil([&] { return writes().size() == 3; }));
    EXPECT_EQ(writes().back(), true);
}

// A request that arrives just after the window while the timer is due: the
// timer's callback is waiting for the mute lock that the request holds.
TEST_F(DelayedMute, ARequestAfterTheWindowWhileTheTimerIsDueDoesNotDeadlock)
{
    const auto start = seam::now();
    ASSERT_EQ(listener->setMute(true), DM_RESULT_SUCCESS);
    seam::sleepUntil(start + 300ms);
    ASSERT_EQ(listener->setMute(false), DM_RESULT_SUCCESS); // pending, due at 1000 ms

    // The device's mute read, made under the mute lock, lasts past the
    // window's end, so the timer comes due meanwhile and waits for the lock.
    std::atomic<bool> held{false};
    s.hostCommand.onGetMute = [&] {
        held = true;
        seam::sleepUntil(start + 1300ms);
    };
    ASSERT_EQ(listener->setMute(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(held);
    s.hostCommand.onGetMute = nullptr;

    // Applied at once; the due callback found nothing pending.
    EXPECT_EQ(writes(), (std::vector<bool>{true, true}));

    // The listener goes on deferring requests inside the new window.
    ASSERT_EQ(listener->setMute(false), DM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] { return writes().size() == 3; }));
    EXPECT_EQ(writes().back(), false);
}

TEST_F(DelayedMute, DestructionEndsAPendingTimer)
{
    ASSERT_EQ(listener->setMute(true), DM_RESULT_SUCCESS);
    ASSERT_EQ(listener->setMute(false), DM_RESULT_SUCCESS);
    listener->Release();
    listener = new BaseDeviceListener(&s.device);
    EXPECT_EQ(writes(), std::vector<bool>{true});
}

// Requests at random moments, against the timer's own applications: the
// device always ends with the value asked for last.
TEST_F(DelayedMute, TheDeviceEndsWithTheLastValueAskedFor)
{
    seam::ScopedSpeed faster(20);
    uint32_t seed = 12345;
    bool last = false;
    for (int i = 0; i < 60; ++i) {
        seed = seed * 1103515245u + 12345u;
        last = (seed >> 16) & 1;
        ASSERT_EQ(listener->setMute(last), DM_RESULT_SUCCESS);
        seam::sleepFor(std::chrono::milliseconds((seed >> 8) % 400));
    }
    auto deviceMuted = [&] {
        bool muted = !last;
        s.hostCommand.getMute(muted);
        return muted;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return deviceMuted() == last; }));
    // A window later nothing has changed it back.
    seam::sleepFor(1100ms);
    EXPECT_EQ(deviceMuted(), last);
}
