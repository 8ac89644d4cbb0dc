// Sign-ons that overlap on one Tolva command each end on their own wait.
#include "TolvaFixture.h"

#include "Foundation/TimeSeam.h"
#include "support/Wait.h"

#include <atomic>
#include <thread>

namespace {

using Korvane::Platform::SimTransfer;
using tolvatest::TolvaOnDevice;
namespace io = Korvane::Platform::io;

// Against a silent base two sign-ons poll the ready flag together; a failed
// read ends one of them early, and the other still ends after its own wait.
TEST_F(TolvaOnDevice, OverlappingSignOnsBothEnd)
{
    Korvane::TimeSeam::ScopedSpeed fast(10);
    base->setSilent(true);
    clear();
    std::atomic<int> ended{0};
    DMResult results[2] = {DM_RESULT_SUCCESS, DM_RESULT_SUCCESS};
    auto signOn = [&](int i) {
        results[i] = command->registerCommand(REGISTRATION_SIGNON);
        ++ended;
    };
    std::thread first(signOn, 0);
    std::thread second(signOn, 1);
    // Both have cleared the ready flag and the polling goes on.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return featureWrites(0xCF).size() == 2 && count(SimTransfer::Kind::FeatureRead) > 2 + 20; }));
    base->device().failNext(1, io::kNotResponding, Korvane::Platform::SimTransferFilter::FeatureRead);

    const bool bothEnded = testsupport::waitUntil([&] { return ended == 2; });
    if (!bothEnded)
        base->setFeature(0xCF, 1); // lets a sign-on left without a deadline go
    testsupport::within("both sign-ons to return", [&] {
        first.join();
        second.join();
    });
    ASSERT_TRUE(bothEnded);
    EXPECT_NE(results[0], DM_RESULT_SUCCESS);
    EXPECT_NE(results[1], DM_RESULT_SUCCESS);
    EXPECT_TRUE(outputs().empty()) << "neither signed on nor asked for the versions";
}

} // namespace
