/*
 * Checks how a K7HostCommand gets its base version: it sends a request, waits for the answer to be
 * stored through setBaseVersion and asks again, up to three rounds. The fixture plays the
 * answering headset by counting the requests on the simulated bus and storing a version after a
 * chosen number of them. What the command does not treat specially is compared with a plain
 * BaseHostCommand on the same device.
 */
#include "TamsorFixture.h"

#include "DeviceManager/TamsorDevice/K7HostCommand.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace tamsortest;

namespace {

class K7OnDevice : public TamsorLayer {
protected:
    void SetUp() override
    {
        TamsorLayer::SetUp();
        command = openHeadset<K7HostCommand>(0x0417);
        // Signing on before the responder is set keeps the registration's own writes out of the
        // count.
        ASSERT_EQ(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
        // Counts the version requests; the answer is stored after `answerAt` of them.
        sim.setResponder([this](const SimTransfer& t) {
            // The size is tested before bytes[1] is read, and only a write with bit 0x10 gets as
            // far as the increment. The first request makes the count 1, so an `answerAt` of 0
            // never answers.
            if (t.kind == SimTransfer::Kind::Output && t.reportId == TamsorSim::kOutput && t.bytes.size() > 1 &&
                (t.bytes[1] & 0x10) && ++requests == answerAt)
                command->setBaseVersion(L"1.23");
        });
    }
    std::wstring baseVersion(DMResult expected = DM_RESULT_SUCCESS)
    {
        // Starts as "x", so an empty result must have been written by the command.
        wchar_t text[16] = {L'x', 0};
        EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, text, 16), expected);
        return text;
    }

    ts::ScopedSpeed fast{20};
    K7HostCommand* command = nullptr;
    std::atomic<int> requests{0};
    int answerAt = 0;
};

TEST_F(K7OnDevice, BaseVersionAskedForInRounds)
{
    // The first round goes unanswered and the second is answered, hence two requests.
    answerAt = 2;
    EXPECT_EQ(baseVersion(), L"1.23");
    EXPECT_EQ(requests.load(), 2);

    requests = 0;
    // The stored version is returned without asking again.
    EXPECT_EQ(baseVersion(), L"1.23");
    EXPECT_EQ(requests.load(), 0);

    // A stored "00.00" is given out as "01.00". With its terminator that takes six characters, so
    // a buffer of five is too small.
    command->setBaseVersion(L"00.00");
    EXPECT_EQ(baseVersion(), L"01.00");
    wchar_t small[5];
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, small, 5), DM_RESULT_BUFFER_TOO_SMALL);
}

TEST_F(K7OnDevice, NoAnswerGivesAnEmptyTextAfterThreeRounds)
{
    // No answer is not an error: baseVersion expects DM_RESULT_SUCCESS along with the empty text.
    const ts::Duration took = timed([&] { EXPECT_EQ(baseVersion(), L""); });
    EXPECT_EQ(requests.load(), 3);
    EXPECT_GE(took, std::chrono::milliseconds(300));
}

TEST_F(K7OnDevice, OtherVersionsFeaturesAndRefusedSettings)
{
    BaseHostCommand plain(device);
    wchar_t mine[16], base[16];
    ASSERT_EQ(command->getVersion(VERSION_TYPE_USB, mine, 16), plain.getVersion(VERSION_TYPE_USB, base, 16));
    EXPECT_STREQ(mine, base);
    EXPECT_TRUE(command->isSupported(FEATURE_TYPE_DFU));
    EXPECT_EQ(command->isSupported(FEATURE_TYPE_MAKE_CALL), plain.isSupported(FEATURE_TYPE_MAKE_CALL));
    // Starts true, to show that the refused getter leaves it alone.
    bool flag = true;
    EXPECT_EQ(command->getA2DPEnabled(flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setVolumeControlOrientation(VOLUME_CONTROL_ORIENTATION_LEFT), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(flag);
}

} // namespace
