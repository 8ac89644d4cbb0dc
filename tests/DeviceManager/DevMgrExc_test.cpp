/*
 * Tests the wrappers that turn a thrown exception into a return value and one debug log line, and
 * DevMgrExc, the exception that carries a text and a result code. A table runs each wrapper
 * against each kind of exception and compares the result and the message; further tests cover
 * success without logging, long texts and the order of constructor arguments.
 */
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

using testsupport::LogCapture;
using testsupport::messageOf;

namespace {

enum class Thrown { DevMgr5, BadAlloc, Int };

// Throws for each of its kinds, so the success values after the calls below would show up as wrong
// results.
void throwIt(Thrown kind)
{
    switch (kind) {
    case Thrown::DevMgr5:
        throw DevMgrExc("no such usage", 5);
    case Thrown::BadAlloc:
        throw std::bad_alloc();
    case Thrown::Int:
        throw 42;
    }
}

enum class Wrapper { DM, Bool, Void, Inside };

// Runs a throwing body under `wrapper`; returns the result as an int
// (DMResult code, the bool, or -1 for void_xcptnet).
int runThrowing(Wrapper wrapper, Thrown kind)
{
    switch (wrapper) {
    case Wrapper::DM:
        return DM_xcptnet([&]() -> DMResult { throwIt(kind); return DM_RESULT_SUCCESS; });
    case Wrapper::Bool:
        return xcptnet(false, [&]() -> bool { throwIt(kind); return true; });
    case Wrapper::Void:
        void_xcptnet([&] { throwIt(kind); });
        return -1;
    case Wrapper::Inside:
        try {
            throwIt(kind);
        } catch (...) {
            // Called inside the handler and given only the fallback value, so it has to find the
            // current exception by itself.
            return xcptnet(7);
        }
        return 0;
    }
    return 0;
}

struct Case {
    Wrapper wrapper;
    Thrown thrown;
    int result;
    const char* message;
};

// The standard leaves this text to the library, so it is asked for and not written out.
const std::string kBadAllocText = std::bad_alloc().what();

} // namespace

TEST(Xcptnet, ResultAndLogPerWrapperAndKind)
{
    const std::string dm = "DM exception 5: no such usage";
    const std::string std5 = "std:: exception: no such usage";
    const std::string stdAlloc = "std:: exception: " + kBadAllocText;
    // DM_xcptnet returns the code a DevMgrExc carries, here 5, and 1 for anything else; the other
    // wrappers return their fallback whatever was thrown. The messages point into the strings
    // above, which must outlive the table.
    const Case cases[] = {
        {Wrapper::DM, Thrown::DevMgr5, 5, dm.c_str()},
        {Wrapper::DM, Thrown::BadAlloc, 1, stdAlloc.c_str()},
        {Wrapper::DM, Thrown::Int, 1, "... exception"},
        {Wrapper::Bool, Thrown::DevMgr5, 0, dm.c_str()},
        {Wrapper::Bool, Thrown::BadAlloc, 0, stdAlloc.c_str()},
        {Wrapper::Bool, Thrown::Int, 0, "... exception"},
        // void_xcptnet has no clause of its own for DevMgrExc.
        {Wrapper::Void, Thrown::DevMgr5, -1, std5.c_str()},
        {Wrapper::Void, Thrown::BadAlloc, -1, stdAlloc.c_str()},
        {Wrapper::Void, Thrown::Int, -1, "... exception"},
        {Wrapper::Inside, Thrown::DevMgr5, 7, dm.c_str()},
        {Wrapper::Inside, Thrown::BadAlloc, 7, stdAlloc.c_str()},
        {Wrapper::Inside, Thrown::Int, 7, "... exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A new capture for each case, so exactly one line is expected every time.
        LogCapture capture;
        EXPECT_EQ(runThrowing(c.wrapper, c.thrown), c.result);
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("] DEBUG "), std::string::npos) << lines[0];
        EXPECT_EQ(messageOf(lines[0]), c.message);
    }
}

TEST(Xcptnet, InsideHandlerNamesItself)
{
    LogCapture capture;
    try {
        throw DevMgrExc(3, "bad");
    } catch (...) {
        EXPECT_EQ(xcptnet<int*>(nullptr), nullptr);
    }
    ASSERT_EQ(capture.lines().size(), 1u);
    // The name in the line is that of the wrapper, not of the function that threw.
    EXPECT_NE(capture.lines()[0].find("] DEBUG xcptnet -  DM exception 3: bad"), std::string::npos);
}

TEST(Xcptnet, SuccessPassesResultsThroughWithoutLogging)
{
    LogCapture capture;
    EXPECT_EQ(DM_xcptnet([] { return DM_RESULT_NOT_SUPPORTED; }), DM_RESULT_NOT_SUPPORTED);
    // Unnamed codes pass through unchanged, from a body and from an exception.
    EXPECT_EQ(DM_xcptnet([] { return static_cast<DMResult>(8); }), 8);
    EXPECT_TRUE(xcptnet(false, [] { return true; }));
    static int target = 0;
    EXPECT_EQ(xcptnet(nullptr, [] { return &target; }), &target);
    int ran = 0;
    void_xcptnet([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    // Checked before the two calls below, which throw and therefore log.
    EXPECT_TRUE(capture.lines().empty());
    // DM_RESULT_FAIL is 1, so the code is 1 + 7 = 8, the same unnamed code as above but carried by
    // an exception.
    EXPECT_EQ(DM_xcptnet([]() -> DMResult { throw DevMgrExc(DM_RESULT_FAIL + 7, "x"); }), 8);
    EXPECT_EQ(xcptnet(nullptr, []() -> const int* { throw 1; }), nullptr);
}

TEST(Xcptnet, LongTextIsCutToTheMessageBuffer)
{
    LogCapture capture;
    const std::string text(2000, 'x');
    DM_xcptnet([&]() -> DMResult { throw std::runtime_error(text); });
    ASSERT_EQ(capture.lines().size(), 1u);
    const std::string message = messageOf(capture.lines()[0]);
    // The limit covers the prefix as well: "std:: exception: " takes 17 characters, which leaves
    // 1023 - 17 = 1006 of the 2000 x's.
    EXPECT_EQ(message.size(), 1023u);
    EXPECT_EQ(message, ("std:: exception: " + text).substr(0, 1023));
}

TEST(DevMgrExc, CarriesTextAndCodeEitherOrder)
{
    DevMgrExc a("Report type incompatible", DM_RESULT_FAIL);
    DevMgrExc b(DM_RESULT_NOT_FOUND, "GetUsages failed");
    EXPECT_STREQ(a.what(), "Report type incompatible");
    EXPECT_EQ(a.code(), 1);
    EXPECT_STREQ(b.what(), "GetUsages failed");
    EXPECT_EQ(b.code(), 4);
    // DevMgrExc is a std::runtime_error, so a handler that knows only standard exceptions still
    // gets the text, though not the code.
    const std::runtime_error& base = b;
    EXPECT_STREQ(base.what(), "GetUsages failed");
}
