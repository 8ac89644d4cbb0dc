// The simulated base's reports through the device's report reader thread,
// with the factory-made Tolva handlers.
#include "TolvaHandlersFixture.h"

#include "Foundation/Converter.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace {

using tolvatest::Bytes;
using tolvatest::Lines;
using tolvatest::TolvaHandlers;

// The base's reports arrive through the device's report reader and come out
// of the listener the factories made, in order.
TEST_F(TolvaHandlers, ReplayThroughTheDeviceObject)
{
    ASSERT_TRUE(device->attach());
    const std::vector<std::set<uint16_t>> script = {
        {0x60}, {}, {0x61}, {}, {0xD1}, {}, {0xD3}, {}, {0xD4}, {}, {0xD5}, {}, {0x82}, {}, {0xD0}, {}, {0xB7}, {},
    };
    for (const auto& pressed : script)
        base->press(pressed);
    Lines expected = {"3 1", "3 2", "6 4", "6 5", "4 1", "4 2", "4 3", "4 4", "4 6", "4 7",
                      "2 8", "2 9", "2 11", "2 10", "1 7"};
    EXPECT_TRUE(testsupport::waitUntil([&] { return heard.count() >= expected.size(); }));
    EXPECT_EQ(heard.take(), expected);
    device->detach();
}

// The password answer reaches the device handles' base events, so a
// settings password can be checked on a Tolva base; it never reaches a log line.
TEST_F(TolvaHandlers, PasswordAnswerReachesBaseEventsAndNoLogLine)
{
    testsupport::LogCapture log;
    const Bytes secret = {'Q', 'u', 'i', 'l', 'l', '7'};
    base->setPassword(secret);
    ASSERT_TRUE(device->attach());
    ASSERT_EQ(tolva->registerCommand(REGISTRATION_ATTACH), DM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard<std::mutex> guard(recorder.lock);
        return recorder.base.baseEventType == BASE_EVENT_TYPE_PASSWORD;
    }));
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        EXPECT_EQ(Bytes(recorder.base.password, recorder.base.password + 7), (Bytes{'Q', 'u', 'i', 'l', 'l', '7', 0}));
    }
    device->detach();
    const std::string hex = bcdtostr_spaced(secret.data(), 2 * secret.size());
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("Quill"), std::string::npos) << line;
        EXPECT_EQ(line.find(hex), std::string::npos) << line;
    }
}

} // namespace
