/*
 * Drives the logging functions and compares the lines that reach the sink, or stderr, with the
 * expected text. Most tests put a LogCapture in place, write through the funnel and read the
 * captured lines back; a table of the six level writers feeds the threshold, format and
 * null-message tests. Sink and threshold are shared by the whole process, so the test that
 * installs its own sink puts the earlier one back. The last test swaps descriptor 2 itself and has
 * to restore it before it reads the results.
 */
#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"
#include "support/LogCapture.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <regex>
#include <stdexcept>

using testsupport::LogCapture;

namespace {

using Writer = void (*)(const char*, const char*, const char*);

// `level` is the lowest threshold that lets the writer's line through. `text` is padded to five
// characters, so WARN and INFO end in a space.
struct LevelCase {
    Writer write;
    int level;
    const char* text;
};

const LevelCase kLevels[] = {
    {LogWriter_fatal, 1, "FATAL"}, {LogWriter_error, 2, "ERROR"}, {LogWriter_warn, 3, "WARN "},
    {LogWriter_info, 4, "INFO "},  {LogWriter_debug, 5, "DEBUG"}, {LogWriter_trace, 6, "TRACE"},
};

} // namespace

TEST(LogWriter, ThresholdTable)
{
    // Threshold 3 lets FATAL, ERROR and WARN through and drops the other three; 0 and -1 drop all
    // six, while 6, 7 and 8 pass all six.
    for (int threshold : {0, 1, 3, 5, 6, 7, 8, -1}) {
        for (const auto& c : kLevels) {
            // A new capture for each pair, so the line count below belongs to a single write.
            LogCapture capture(static_cast<LogLevel>(threshold));
            c.write("message", "fn", "<>");
            bool expected = threshold >= c.level;
            EXPECT_EQ(capture.lines().size(), expected ? 1u : 0u) << "threshold " << threshold << " level " << c.level;
        }
    }
}

TEST(LogWriter, LineBodyFormat)
{
    LogCapture capture;
    for (const auto& c : kLevels) {
        capture.clear();
        c.write("the message", "void f(int)", "EXTRA");
        // An assertion that ends the test, because the next line indexes the first element.
        ASSERT_EQ(capture.lines().size(), 1u);
        const std::string line = capture.lines()[0];
        // Two spaces stand between the dash and the message. The fourth argument is accepted but
        // must not show up in the line.
        std::regex shape(std::string("^\\[0x[0-9a-f]+\\] ") + c.text + " void f\\(int\\) -  the message$");
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        EXPECT_EQ(line.find("EXTRA"), std::string::npos);
    }
    capture.clear();
    LogWriter_info("m", "f", "<>");
    // The padding of INFO plus the separator gives the two spaces before the function name.
    EXPECT_NE(capture.lines()[0].find("] INFO  f -  m"), std::string::npos);
}

TEST(LogWriter, NullMessageWritesNothing)
{
    LogCapture capture;
    for (const auto& c : kLevels)
        c.write(nullptr, "fn", "<>");
    // The condition is true, so it is the null message alone that keeps the line back.
    LogWriter_logassert(true, nullptr, "fn", "<>");
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LogWriter, AssertWritesWhenConditionHolds)
{
    LogCapture capture;
    // The sense is the reverse of the C assert: a true condition writes the line, a false one
    // stays silent.
    LogWriter_logassert(false, "no", "fn", "<>");
    LogWriter_logassert(true, "yes", "fn", "<>");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("] ASSERT fn -  yes"), std::string::npos);

    // Threshold 0 silences the assert line as well, even though its condition holds.
    LogCapture silent(static_cast<LogLevel>(0));
    LogWriter_logassert(true, "yes", "fn", "<>");
    EXPECT_TRUE(silent.lines().empty());
}

TEST(LogWriter, ProxyMapsLevels)
{
    // A null text marks a level for which the proxy writes nothing. Level 7 comes out as TRACE
    // just like 6, while 0, 8 and -3 are dropped.
    struct Case {
        int level;
        const char* text;
    } cases[] = {{1, "FATAL"}, {2, "ERROR"}, {3, "WARN "}, {4, "INFO "}, {5, "DEBUG"},
                 {6, "TRACE"}, {7, "TRACE"}, {0, nullptr},  {8, nullptr},  {-3, nullptr}};
    for (const auto& c : cases) {
        // At threshold 8 every writer is open, so a missing line is due to the proxy's choice of
        // level and not to the threshold.
        LogCapture capture(static_cast<LogLevel>(8));
        LogWriter_Proxy(static_cast<LogLevel>(c.level), "m", "fn", "<>");
        if (!c.text) {
            EXPECT_TRUE(capture.lines().empty()) << c.level;
        } else {
            ASSERT_EQ(capture.lines().size(), 1u) << c.level;
            EXPECT_NE(capture.lines()[0].find(std::string("] ") + c.text + " fn"), std::string::npos);
        }
    }
}

TEST(LogWriter, LevelIsStoredAsGiven)
{
    LogCapture capture;
    // Values outside the named levels, such as 1000 and -5, come back unchanged: nothing is
    // clamped.
    for (int v : {0, 3, 7, 8, 1000, -5}) {
        LogWriter_setLogLevel(static_cast<LogLevel>(v));
        EXPECT_EQ(LogWriter_getLogLevel(), v);
    }
}

TEST(LogWriter, StubsAndFilename)
{
    LogCapture capture;
    EXPECT_EQ(LogWriter_init("a", "b", "c"), 0);
    EXPECT_EQ(LogWriterStub_Init(LogWriter_Proxy), 0);
    LogWriter_stop();
    LogWriter_setLogFilename("x.txt");
    // The one line comes from setLogFilename, so the two init calls and the stop have written
    // nothing.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("ERROR LogWriter_setLogFilename -  LogWriter_setLogFilename: NOT IMPLEMENTED FOR MAC"),
              std::string::npos);
}

TEST(Funclog, EntryAndExit)
{
    LogCapture capture;
    {
        // The inner braces end the scope here, so its exit line is written before the next scope's
        // entry line.
        funclog scope("int g()");
    }
    try {
        // Unwinding destroys the scope before the handler runs, which is when it writes the
        // exception form of the exit line.
        funclog scope("int h()");
        throw std::runtime_error("boom");
    } catch (const std::exception&) {
    }
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].ends_with("DEBUG int g() -  entry"));
    // The normal exit line ends in a space; the exception form puts its words after it.
    EXPECT_TRUE(lines[1].ends_with("DEBUG int g() -  exit "));
    EXPECT_TRUE(lines[2].ends_with("DEBUG int h() -  entry"));
    EXPECT_TRUE(lines[3].ends_with("DEBUG int h() -  exit on exception"));
}

TEST(Funclog, NormalExitInsideACatchHandler)
{
    LogCapture capture;
    try {
        throw std::runtime_error("boom");
    } catch (const std::exception&) {
        // An exception is being handled here, but none is unwinding through this scope, so its
        // exit has to count as normal.
        funclog scope("void k()");
    }
    EXPECT_TRUE(capture.lines().back().ends_with("exit "));
}

namespace {

// A sink that logs through the funnel while handling a line, as the file
// logger does with its start-up lines.
struct ReentrantSink : Korvane::ILogSink {
    std::vector<std::string> lines;
    void write(const std::string& body) override
    {
        lines.push_back(body);
        // Only the first line logs again; without this test each nested line would bring on
        // another without end.
        if (lines.size() == 1)
            LogWriter_info("nested", "sink", "<>");
    }
};

} // namespace

TEST(LogWriter, SinkMayLogFromInsideWrite)
{
    auto sink = std::make_shared<ReentrantSink>();
    auto previous = Korvane::setLogSink(sink);
    LogWriter_info("outer", "fn", "<>");
    // Put back before the assertions, so a failed one cannot leave this sink installed for later
    // tests.
    Korvane::setLogSink(previous);
    ASSERT_EQ(sink->lines.size(), 2u);
    EXPECT_TRUE(sink->lines[0].ends_with("outer"));
    EXPECT_TRUE(sink->lines[1].ends_with("nested"));
}

TEST(LogWriter, TimeStampShape)
{
    // For example 05-Mar-2024 07:08:09,123, with English month names and milliseconds after a
    // comma.
    std::regex shape("^\\d\\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\\d{4} \\d\\d:\\d\\d:\\d\\d,\\d{3}$");
    EXPECT_TRUE(std::regex_match(Korvane::logTimeStamp(), shape)) << Korvane::logTimeStamp();
}

// A file the host (or anyone) puts on descriptor 2 without adopting it as
// stderr is not written; the stderr sink writes through the same check.
TEST(TellStderr, WritesOnlyWhileDescriptorTwoIsTheStderrItTook)
{
    testsupport::StderrCapture captured;
    EXPECT_TRUE(Korvane::tellStderr("to stderr\n"));
    testsupport::TempDir dir;
    const std::string other = dir.path() + "/other";
    // Keeps the captured stderr open under another number, so that descriptor 2 can be pointed
    // back at it later.
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::dup2(fd, STDERR_FILENO), STDERR_FILENO);
    ::close(fd);
    // Descriptor 2 is open and writable but now leads to another file, so the text is refused and
    // the caller is told so.
    EXPECT_FALSE(Korvane::tellStderr("to the other file\n"));
    Korvane::makeStderrLogSink()->write("[0x1] INFO  f -  through the sink");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Descriptor 2 leads to the earlier stderr again, and writing resumes with no further call to
    // adopt it.
    Korvane::makeStderrLogSink()->write("[0x1] INFO  f -  through the sink again");
    std::ifstream in(other);
    // Neither the direct text nor the sink's line may have reached the other file.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "");
    const std::vector<std::string> lines = captured.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "to stderr");
    // The sink puts a prefix ending in two spaces before the body, whereas tellStderr's text
    // arrived exactly as given.
    EXPECT_TRUE(lines[1].ends_with("  [0x1] INFO  f -  through the sink again")) << lines[1];
}
