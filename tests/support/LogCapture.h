// Captures the funnel's line bodies for the lifetime of the object.
#pragma once

#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class LogCapture {
public:
    // Installs a capturing sink and sets the threshold to `level`; both are
    // restored on destruction.
    explicit LogCapture(LogLevel level = static_cast<LogLevel>(7));
    ~LogCapture();

    std::vector<std::string> lines() const;
    // Lines whose body contains `text`.
    std::vector<std::string> matching(const std::string& text) const;
    bool contains(const std::string& text) const { return !matching(text).empty(); }
    // The seam times at which those lines were written, in order.
    std::vector<Korvane::TimeSeam::TimePoint> timesOf(const std::string& text) const;
    void clear();

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<Korvane::ILogSink> previous_;
    LogLevel previousLevel_;
};

// The message part of a body: what follows " -  ".
std::string messageOf(const std::string& body);

} // namespace testsupport
