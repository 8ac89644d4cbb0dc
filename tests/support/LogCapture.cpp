/*
 * Records log bodies with their seam times in a sink swapped in for the object's life. Writers
 * append under the sink's lock, and readers take the same lock and return copies, so other threads
 * can go on logging meanwhile.
 */
#include "support/LogCapture.h"

namespace testsupport {

struct LogCapture::Sink : Korvane::ILogSink {
    mutable std::mutex lock;
    std::vector<std::string> lines;
    std::vector<Korvane::TimeSeam::TimePoint> times;
    void write(const std::string& body) override
    {
        // Read before the lock, so waiting for it does not shift the time.
        const auto at = Korvane::TimeSeam::now();
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(body);
        times.push_back(at);
    }
};

LogCapture::LogCapture(LogLevel level)
    : sink_(std::make_shared<Sink>()), previous_(Korvane::setLogSink(sink_)), previousLevel_(LogWriter_getLogLevel())
{
    LogWriter_setLogLevel(level);
}

LogCapture::~LogCapture()
{
    LogWriter_setLogLevel(previousLevel_);
    Korvane::setLogSink(previous_);
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> guard(sink_->lock);
    return sink_->lines;
}

std::vector<std::string> LogCapture::matching(const std::string& text) const
{
    std::vector<std::string> out;
    // lines() has let the lock go by now; holding it around this call would deadlock, as the mutex
    // is not recursive.
    for (const auto& line : lines())
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    return out;
}

std::vector<Korvane::TimeSeam::TimePoint> LogCapture::timesOf(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(sink_->lock);
    std::vector<Korvane::TimeSeam::TimePoint> out;
    for (size_t i = 0; i < sink_->lines.size(); ++i)
        if (sink_->lines[i].find(text) != std::string::npos)
            out.push_back(sink_->times[i]);
    return out;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> guard(sink_->lock);
    sink_->lines.clear();
    sink_->times.clear();
}

std::string messageOf(const std::string& body)
{
    // The first separator counts: "I -  up" gives at = 1 and returns "up". A body without one
    // gives an empty string.
    auto at = body.find(" -  ");
    return at == std::string::npos ? std::string() : body.substr(at + 4);
}

} // namespace testsupport
