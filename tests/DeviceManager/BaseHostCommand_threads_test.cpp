/*
 * Drives one BaseHostCommand on a simulated headset from two threads and checks that neither
 * thread wipes out the other's bits in the output report they share. One thread toggles the ring,
 * the other the call flag and at the end the caller id; after both joins, the recorded reports are
 * counted and decoded.
 */
#include "DeviceManager/DeviceManager/BaseHostCommand.h"

#include "HostCommandFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace hcfixture;

namespace {

// The usage is looked up in the report that report[0] names; one the parser cannot find there
// reads as a clear bit.
bool bit(const Headset& headset, const std::vector<uint8_t>& report, uint8_t usage)
{
    uint32_t offset = 0, bits = 0;
    return headset.parser.getUsageOffsetAndSize(kVendorPage, usage, report[0], kHidOutput, offset,
                                                              bits) &&
           readBits(report.data(), report.size(), offset, bits) != 0;
}

// Ring and the VOIP-call flag share output report 2 with the sign-on bits;
// commands from two threads lose none of them.
TEST(BaseHostCommandThreads, ConcurrentOutputCommandsKeepEveryBit)
{
    Korvane::TimeSeam::ScopedSpeed fast(100);
    Headset headset;
    std::unique_ptr<BaseHostCommand, IDisposableDeleter> command(new BaseHostCommand(headset.device));
    ASSERT_EQ(command->registerCommand(REGISTRATION_EXSIGNCM), DM_RESULT_SUCCESS);
    headset.sim.clearTransfers();
    constexpr int kRounds = 200;
    std::thread ringer([&] {
        for (int i = 0; i < kRounds; ++i)
            command->setRing(i % 2 == 0);
        command->setRing(true);
    });
    std::thread caller([&] {
        for (int i = 0; i < kRounds; ++i)
            command->setVOIPCallActive(i % 2 == 0);
        command->setVOIPCallActive(true);
        command->setCallerId(L"caller");
    });
    ringer.join();
    caller.join();
    auto out = headset.outputs();
    // Each thread sends 200 toggles and one closing true, so 2 * 201 = 402 reports; setCallerId
    // must add none.
    ASSERT_EQ(out.size(), 2u * (kRounds + 1));
    for (const auto& report : out)
        ASSERT_TRUE(bit(headset, report, 0x8D) && bit(headset, report, 0x8F));
    EXPECT_TRUE(bit(headset, out.back(), 0x9E));
    EXPECT_TRUE(bit(headset, out.back(), 0xDC));
    EXPECT_TRUE(command->checkCallActive());
    EXPECT_EQ(command->getCallerIdText(), L"caller");
}

} // namespace
