#include "DeviceManager/DeviceManager/ToDMResult.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using testsupport::LogCapture;
using testsupport::messageOf;

TEST(ToDMResult, TranslationTableAndLogLine)
{
    // Expected DMResult for HIDAL_res 0 to 26.
    const int expected[] = {0, 1, 3, 3, 3, 2, 4, 1, 1, 1, 1, 1, 1, 1, 4, 4, 4, 5, 4, 4, 1, 1, 1, 1, 3, 1, 1};
    for (int r = 0; r <= 26; ++r) {
        LogCapture capture;
        EXPECT_EQ(toDMResult(static_cast<HIDAL_res>(r)), expected[r]) << r;
        ASSERT_EQ(capture.lines().size(), 1u);
        const std::string line = capture.lines()[0];
        EXPECT_NE(line.find("] DEBUG DMResult toDMResult(HIDAL_res) -  "), std::string::npos) << line;
        const char* name = hidal_res_text(r);
        EXPECT_EQ(messageOf(line), std::string("HIDAL_res: ") + (name ? name : "Unknown HIDAL_res")) << r;
    }
    LogCapture capture;
    EXPECT_EQ(toDMResult(HIDAL_DEVICE_NOT_FUNCTIONING), DM_RESULT_FAIL);
    EXPECT_EQ(messageOf(capture.lines().at(0)), "HIDAL_res: Device not functioning");
    EXPECT_EQ(toDMResult(static_cast<HIDAL_res>(-1)), DM_RESULT_FAIL);
    EXPECT_EQ(messageOf(capture.lines().at(1)), "HIDAL_res: Unknown HIDAL_res");
}
