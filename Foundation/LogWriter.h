// The logging funnel: every line of the runtime, and of the libraries it
// loads, passes through these functions. They test the process-wide
// threshold, format the line body and hand it to the current log sink.
#pragma once

#include <cstdint>

enum LogLevel : int32_t {
    LOG_FATAL = 1,
    LOG_ERROR = 2,
    LOG_WARN = 3,
    LOG_INFO = 4,
    LOG_DEBUG = 5,
    LOG_TRACE = 6,
};

// The logger callback handed to loaded libraries (device support, firmware
// update, plug-ins).
typedef void (*LogWriterCallback)(LogLevel level, const char* message, const char* function, const char* extra);

// Each writes one line when the threshold is at least its level. `extra` is
// never read; callers pass "<>". A null message writes nothing.
void LogWriter_fatal(const char* message, const char* function, const char* extra);
void LogWriter_error(const char* message, const char* function, const char* extra);
void LogWriter_warn(const char* message, const char* function, const char* extra);
void LogWriter_info(const char* message, const char* function, const char* extra);
void LogWriter_debug(const char* message, const char* function, const char* extra);
void LogWriter_trace(const char* message, const char* function, const char* extra);
// Writes an "ASSERT" line when `condition` is true.
void LogWriter_logassert(bool condition, const char* message, const char* function, const char* extra);

void LogWriter_setLogLevel(LogLevel level);
LogLevel LogWriter_getLogLevel();

int LogWriter_init(const char* a, const char* b, const char* c);
void LogWriter_stop();
void LogWriter_setLogFilename(const char* name);
int LogWriterStub_Init(LogWriterCallback callback);

// Levels 1..5 go to the matching function, 6 and 7 to trace; others are dropped.
void LogWriter_Proxy(LogLevel level, const char* message, const char* function, const char* extra);

// Logs "entry" when built and "exit " (or "exit on exception" while an
// exception unwinds) when destroyed, at debug level. `function` is not owned
// and must outlive the object.
class funclog {
public:
    explicit funclog(const char* function);
    ~funclog();
    funclog(const funclog&) = delete;
    funclog& operator=(const funclog&) = delete;

private:
    const char* function_;
    int uncaught_;
};

// Public operations open with FUNCLOG; it names the enclosing function.
#define FUNCLOG funclog funclog_scope_(__PRETTY_FUNCTION__)
