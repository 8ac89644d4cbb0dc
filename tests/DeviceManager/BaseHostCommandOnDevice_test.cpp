// The host command over the device object, attributes and usage objects of
// the device model.
#include "HostCommandOnDeviceFixture.h"

#include "Hidal/ReportReader.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

namespace ts = Korvane::TimeSeam;
using hcfixture::HostCommandOnDevice;

TEST_F(HostCommandOnDevice, SignOnRingAndPipeModeShareTheOutputBuffer)
{
    ts::ScopedSpeed fast(50);
    ASSERT_EQ(command->registerCommand(REGISTRATION_EXSIGNCM), DM_RESULT_SUCCESS);
    ASSERT_EQ(command->setRing(true), DM_RESULT_SUCCESS);
    ASSERT_EQ(command->setHIDPipeModeBase(HID_PIPE_MODE_DISPLAY), DM_RESULT_SUCCESS);
    auto out = outputs();
    // Four reports come from the sign-on, one from the ring and one from the pipe mode. The second
    // of them is a report of its own and is the one that does not carry the sign-on bits.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_TRUE(bit(out[0], 0x8D) && bit(out[0], 0x8F));
    EXPECT_EQ(out[1][0], hcfixture::kCallOutput);
    EXPECT_EQ(out[1][1], '4');
    EXPECT_TRUE(bit(out[2], 0xF2) && bit(out[2], 0x8D));
    EXPECT_FALSE(bit(out[3], 0xF2));
    EXPECT_TRUE(bit(out[4], 0x9E) && bit(out[4], 0x8D) && bit(out[4], 0x8F));
    uint32_t offset = 0, bits = 0;
    // The pipe mode is wider than one bit, so its place is looked up and its value read as a
    // number. Display mode is 2, and the ring and sign-on bits must survive beside it.
    parser.getUsageOffsetAndSize(hcfixture::kVendorPage, 0x31, hcfixture::kCallOutput, kHidOutput, offset, bits);
    EXPECT_EQ(out[5][0], hcfixture::kCallOutput);
    EXPECT_EQ(hcfixture::readBits(out[5].data(), out[5].size(), offset, bits), 2u);
    EXPECT_TRUE(bit(out[5], 0x9E) && bit(out[5], 0x8D));
}

TEST_F(HostCommandOnDevice, FeatureReadModifyWriteAndRequests)
{
    std::vector<uint8_t> state = hcfixture::Headset::zeros(hcfixture::kStateFeature, 2);
    // Both bits are set before the hook is written. If the write started from an empty report
    // instead of the device's current one, mute and ring would be lost.
    state[1] = 0x08 | 0x10; // 0x09 (mute) and 0x18 (ring)
    sim.setFeature(hcfixture::kStateFeature, state);
    EXPECT_EQ(command->getMOCStates(), 1u | 4u);
    ASSERT_EQ(command->setMOCHook(true), DM_RESULT_SUCCESS);
    std::vector<uint8_t> written = sim.feature(hcfixture::kStateFeature).value_or(std::vector<uint8_t>{});
    EXPECT_TRUE(bit(written, 0x17, kHidFeature));
    EXPECT_TRUE(bit(written, 0x09, kHidFeature) && bit(written, 0x18, kHidFeature));

    wchar_t text[8];
    ASSERT_EQ(command->getVersion(VERSION_TYPE_USB, text, 8), DM_RESULT_SUCCESS);
    EXPECT_STREQ(text, L"215");
    // The text "215" needs four characters with its terminator. The buffer is filled beforehand to
    // show that a refused call still leaves an empty string and no stale characters.
    wchar_t small[3] = {L'x', L'x', L'x'};
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, small, 3), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, L"");

    const uint8_t secret[] = {'p', 'w'};
    ASSERT_EQ(command->setData(CUSTOM_DATA_PASSWORD, secret, 2), DM_RESULT_SUCCESS);
    auto out = outputs();
    ASSERT_FALSE(out.empty());
    // The layout is the report id, the request 0x10, the length 2, the password bytes and then
    // zeros up to the report's eight bytes.
    EXPECT_EQ(out.back(), (std::vector<uint8_t>{hcfixture::kPipeInput, 0x10, 2, 'p', 'w', 0, 0, 0}));
    bool flag = true;
    EXPECT_EQ(command->getFeatureUsage(0x77, flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(flag);
}

// The pipe usage sits first in output report 2, and in input report 5 that
// carries the password requests and answers.
class SplitPipeHeadset : public HostCommandOnDevice {
protected:
    // Both reports carry fields of 15 bytes, so with the id they are 16 bytes long. Report 5 is
    // declared for output as well, since the requests are written under that id.
    std::vector<uint8_t> headsetDescriptor() const override
    {
        sim::DescriptorBuilder b;
        b.usagePage(hcfixture::kVendorPage).usage(0x01).collection(sim::kApplication);
        b.logical(0, 255).reportSize(8).reportCount(15);
        b.reportId(2).usage(0x30).output(hcfixture::kVar);
        b.reportId(5).usage(0x31).output(hcfixture::kVar).usage(0x30).input(hcfixture::kVar);
        b.endCollection();
        return b.bytes();
    }
};

// The counter is atomic because the test polls it while the device side delivers reports.
struct CountingCallback : IDeviceCallback {
    void onInputReport(const ReportDataEventArgs&) override { ++count; }
    std::atomic<int> count{0};
};

TEST_F(SplitPipeHeadset, NoPasswordByteReachesTheLog)
{
    testsupport::LogCapture log;
    CountingCallback received;
    ASSERT_EQ(device->registerCallback(&received), DM_RESULT_SUCCESS);
    ASSERT_TRUE(device->attach());

    const uint8_t secret[] = {0xC4, 0x7E, 0x91, 0x3B, 0xA6};
    ASSERT_EQ(command->setData(CUSTOM_DATA_PASSWORD, secret, 5), DM_RESULT_SUCCESS);
    ASSERT_EQ(command->getData(CUSTOM_DATA_PASSWORD), DM_RESULT_SUCCESS);
    auto out = outputs();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][0], 5);
    // The simulated answer mirrors a request: id 5, the code 0x11, the length 5 and then the
    // password from byte 3 on.
    std::vector<uint8_t> answer(16, 0);
    answer[0] = 5;
    answer[1] = 0x11;
    answer[2] = 5;
    std::copy(std::begin(secret), std::end(secret), answer.begin() + 3);
    send(sim, {answer});
    // Waiting for the delivery matters. Without it the log could be examined before the answer had
    // been received and logged, and the search below would prove nothing.
    ASSERT_TRUE(testsupport::waitUntil([&] { return received.count.load() == 1; }));
    device->detach();
    device->unregisterCallback(&received);

    // This line must be present, otherwise the search would also pass if nothing had been logged
    // at all.
    EXPECT_TRUE(log.contains("password not shown"));
    // The bytes are searched for in three forms: hex with spaces, hex without spaces and the raw
    // characters.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("c4 7e 91 3b a6"), std::string::npos) << line;
        EXPECT_EQ(line.find("c47e913ba6"), std::string::npos) << line;
        EXPECT_EQ(line.find(std::string(std::begin(secret), std::end(secret))), std::string::npos) << line;
    }
}

} // namespace
