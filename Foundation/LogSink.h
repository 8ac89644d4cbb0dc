// Where the logging funnel hands its formatted line bodies.
//
// The funnel calls `write` from the logging thread with no lock held, so a
// sink is called from several threads at once and orders their lines itself;
// a sink may log through the funnel from inside `write` on the same thread.
// A sink should only queue the line: no slow work. Sinks are shared: a thread
// may still hand a line to a sink just replaced (and stopped), so a sink must
// stay usable, if silent, after `stop`.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace Korvane {

class ILogSink {
public:
    virtual ~ILogSink() = default;
    // `body` is the line without time stamp: "[0x<thread>] LEVEL function -  message".
    virtual void write(const std::string& body) = 0;
    // Called when the sink is replaced and when the library unloads, under
    // the funnel's lock, while this sink is still current: write the last
    // lines and drain the queue. A sink set again later writes again.
    virtual void stop() {}
    // Called when setLogSink makes the sink current (again, after a stop).
    virtual void start() {}
};

// Replaces the sink for every later line, stopping the one it replaces; null
// restores the default sink. Returns the sink it replaced (null when none
// had been made yet).
std::shared_ptr<ILogSink> setLogSink(std::shared_ptr<ILogSink> sink);

// The sink used while none is set: made on first use by the factory below.
// Without a factory, lines go to standard error when the environment has
// OSKELL_LOG_STDERR=1 and to the file logger (makeFileLogSink) otherwise.
using LogSinkFactory = std::shared_ptr<ILogSink> (*)();
void setDefaultLogSinkFactory(LogSinkFactory factory);

// A sink writing each body, time-stamped, to standard error (tellStderr).
std::shared_ptr<ILogSink> makeStderrLogSink();

// Writes `text` to descriptor 2, the one way the runtime writes there: only
// while 2 is still the file it was when the runtime was loaded (a process
// started with 2 closed has none, and may have given 2 to a stored file or
// one of the host's since), and never waiting: a pipe or terminal takes what
// it has room for now, the rest is dropped (a pipe nobody reads must not
// stop the logger). False when nothing was written. Any thread.
bool tellStderr(const std::string& text);
// Takes the file descriptor 2 holds now as standard error: for a host (or a
// test) that points its standard error elsewhere on purpose.
void adoptStderr();

// A sink handing each body to the process-wide file logger (MacLogger); its
// stop releases that logger.
std::shared_ptr<ILogSink> makeFileLogSink();

// "dd-MMM-yyyy HH:mm:ss,mmm" in UTC, en_US month names, the calendar year.
std::string logTimeStamp();
std::string logTimeStamp(std::chrono::system_clock::time_point t);
// The same, appended to `out` (no allocation once `out` has room).
void appendLogTimeStamp(std::string& out, std::chrono::system_clock::time_point t);

} // namespace Korvane
