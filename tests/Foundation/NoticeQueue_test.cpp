#include "Foundation/NoticeQueue.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Korvane::NoticeQueue;

namespace {

// A notice posted from inside another is delivered after it, by the same
// delivery; one that throws is logged and costs only itself.
TEST(NoticeQueue, NoticesComeOneAtATimeAndAThrowCostsOnlyItsOwn)
{
    testsupport::LogCapture log;
    NoticeQueue queue;
    std::string heard;
    queue.post([&] {
        heard += "a(";
        queue.post([&] { heard += "b"; });
        queue.deliver(); // under way already: returns at once
        heard += ")";
    });
    queue.post([] { throw std::runtime_error("subscriber gave up"); });
    queue.post([&] { heard += "c"; });
    queue.deliver();
    EXPECT_EQ("a()cb", heard); // in the order posted
    EXPECT_TRUE(log.contains("A notice threw: subscriber gave up"));
    queue.post([&] { heard += "d"; });
    queue.deliver();
    EXPECT_EQ("a()cbd", heard) << "a throw left the queue delivering";
}

} // namespace
