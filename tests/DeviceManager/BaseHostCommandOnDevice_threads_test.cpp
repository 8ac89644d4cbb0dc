#include "HostCommandOnDeviceFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using hcfixture::HostCommandOnDevice;

// Two threads writing output report 2 through the device's own usage object
// and HID thread; no bit of the other's is lost.
TEST_F(HostCommandOnDevice, ConcurrentRingAndVoipCallOnTheDevice)
{
    Korvane::TimeSeam::ScopedSpeed fast(100);
    ASSERT_EQ(command->registerCommand(REGISTRATION_EXSIGN), DM_RESULT_SUCCESS);
    constexpr int kRounds = 50;
    std::thread ringer([&] {
        for (int i = 0; i <= kRounds; ++i)
            command->setRing(i % 2 == 0);
    });
    std::thread caller([&] {
        for (int i = 0; i <= kRounds; ++i)
            command->setVOIPCallActive(i % 2 == 0);
    });
    ringer.join();
    caller.join();
    auto out = outputs();
    ASSERT_EQ(out.size(), 4u + 2u * (kRounds + 1));
    for (size_t i = 0; i < out.size(); ++i) {
        if (i != 1) { // the Pellor request is a report of its own
            ASSERT_TRUE(bit(out[i], 0x8D) && bit(out[i], 0x8F)) << i;
        }
    }
    EXPECT_TRUE(bit(out.back(), 0x9E) && bit(out.back(), 0xDC));
}

} // namespace
