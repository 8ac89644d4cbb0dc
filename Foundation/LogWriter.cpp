#include "Foundation/LogWriter.h"
#include "Foundation/LogSink.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <sstream>

namespace {

class StderrSink final : public Korvane::ILogSink {
public:
    void write(const std::string& body) override
    {
        std::string line = Korvane::logTimeStamp() + "  " + body + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
};

// The process-wide logger. It is made on first use and never destroyed, so
// globals may log while they are built and torn down; the sink is stopped
// once at unload by LogWriterUnload below.
struct LogWriterState {
    std::recursive_mutex lock;
    LogLevel level = static_cast<LogLevel>(7);
    std::shared_ptr<Korvane::ILogSink> sink;
    Korvane::LogSinkFactory factory = nullptr;
    bool stopped = false;
};

LogWriterState& state()
{
    static LogWriterState* s = new LogWriterState;
    return *s;
}

Korvane::ILogSink* currentSink(LogWriterState& s)
{
    if (!s.sink) {
        if (s.factory)
            s.sink = s.factory();
        if (!s.sink) {
            const char* env = std::getenv("OSKELL_LOG_STDERR");
            if (env && std::string(env) == "1")
                s.sink = std::make_shared<StderrSink>();
            else
                s.sink = Korvane::makeFileLogSink();
        }
    }
    return s.sink.get();
}

void writeLine(LogLevel lineLevel, const char* levelText, const char* message, const char* function)
{
    LogWriterState& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!message || s.stopped)
        return;
    if (s.level < lineLevel)
        return;
    std::ostringstream body;
    body << "[0x" << std::hex << static_cast<unsigned long>(pthread_self()) << "] " << levelText << " "
         << (function ? function : "") << " - " << " " << message;
    currentSink(s)->write(body.str());
}

// Stops the sink at unload: it writes its last lines and drains its queue.
struct LogWriterUnload {
    ~LogWriterUnload()
    {
        LogWriterState& s = state();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        if (s.sink)
            s.sink->stop();
        s.stopped = true;
        s.sink.reset();
    }
} logWriterUnload;

} // namespace

void LogWriter_fatal(const char* message, const char* function, const char*)
{
    writeLine(LOG_FATAL, "FATAL", message, function);
}

void LogWriter_error(const char* message, const char* function, const char*)
{
    writeLine(LOG_ERROR, "ERROR", message, function);
}

void LogWriter_warn(const char* message, const char* function, const char*)
{
    writeLine(LOG_WARN, "WARN ", message, function);
}

void LogWriter_info(const char* message, const char* function, const char*)
{
    writeLine(LOG_INFO, "INFO ", message, function);
}

void LogWriter_debug(const char* message, const char* function, const char*)
{
    writeLine(LOG_DEBUG, "DEBUG", message, function);
}

void LogWriter_trace(const char* message, const char* function, const char*)
{
    writeLine(LOG_TRACE, "TRACE", message, function);
}

void LogWriter_logassert(bool condition, const char* message, const char* function, const char*)
{
    if (condition)
        writeLine(LOG_FATAL, "ASSERT", message, function);
}

void LogWriter_setLogLevel(LogLevel level)
{
    LogWriterState& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.level = level;
}

LogLevel LogWriter_getLogLevel()
{
    LogWriterState& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.level;
}

int LogWriter_init(const char*, const char*, const char*)
{
    return 0;
}

void LogWriter_stop() {}

void LogWriter_setLogFilename(const char*)
{
    LogWriter_error("LogWriter_setLogFilename: NOT IMPLEMENTED FOR MAC", "LogWriter_setLogFilename", "<>");
}

int LogWriterStub_Init(LogWriterCallback)
{
    return 0;
}

void LogWriter_Proxy(LogLevel level, const char* message, const char* function, const char* extra)
{
    switch (static_cast<int>(level)) {
    case 1: LogWriter_fatal(message, function, extra); break;
    case 2: LogWriter_error(message, function, extra); break;
    case 3: LogWriter_warn(message, function, extra); break;
    case 4: LogWriter_info(message, function, extra); break;
    case 5: LogWriter_debug(message, function, extra); break;
    case 6:
    case 7: LogWriter_trace(message, function, extra); break;
    default: break;
    }
}

funclog::funclog(const char* function) : function_(function), uncaught_(std::uncaught_exceptions())
{
    LogWriter_debug("entry", function_, "<>");
}

funclog::~funclog()
{
    try {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "exit %s",
                      std::uncaught_exceptions() > uncaught_ ? "on exception" : "");
        LogWriter_debug(buffer, function_, "<>");
    } catch (...) {
    }
}

namespace Korvane {

std::shared_ptr<ILogSink> setLogSink(std::shared_ptr<ILogSink> sink)
{
    LogWriterState& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // The replaced sink writes its last lines while it is still current.
    if (s.sink && s.sink != sink)
        s.sink->stop();
    std::shared_ptr<ILogSink> old = std::move(s.sink);
    s.sink = std::move(sink);
    return old;
}

void setDefaultLogSinkFactory(LogSinkFactory factory)
{
    LogWriterState& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.factory = factory;
}

std::shared_ptr<ILogSink> makeStderrLogSink()
{
    return std::make_shared<StderrSink>();
}

std::string logTimeStamp()
{
    return logTimeStamp(std::chrono::system_clock::now());
}

std::string logTimeStamp(std::chrono::system_clock::time_point now)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Whole milliseconds, so 0.007 s after a full second shows 007.
    auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
    auto ms = ((sinceEpoch % 1000) + 1000) % 1000;
    std::time_t t = static_cast<std::time_t>((sinceEpoch - ms) / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%02d-%s-%04d %02d:%02d:%02d,%03d", tm.tm_mday, months[tm.tm_mon],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buffer;
}

} // namespace Korvane
