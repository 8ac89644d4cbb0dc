#include "Foundation/LogWriter.h"
#include "Foundation/LogSink.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

namespace {

// The file descriptor 2 held when the runtime was loaded (or was adopted).
struct StderrFile {
    bool open = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;
};

// Constant-initialised: usable before and after every other global.
std::mutex g_stderrLock;
StderrFile g_stderr;

StderrFile stderrNow()
{
    StderrFile file;
    struct stat st;
    if (::fstat(STDERR_FILENO, &st) == 0) {
        file.open = true;
        file.device = st.st_dev;
        file.inode = st.st_ino;
        file.type = st.st_mode & S_IFMT;
    }
    return file;
}

// Before any other global is built: one of them may open a file, which a
// process started with 2 closed would give descriptor 2.
__attribute__((constructor(101))) void takeStartupStderr()
{
    g_stderr = stderrNow();
}

// Writes what 2 takes without waiting.
bool writeWithoutWaiting(const StderrFile& file, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n;
        if (file.type == S_IFSOCK) {
            n = ::send(STDERR_FILENO, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else if (file.type == S_IFREG) {
            n = ::write(STDERR_FILENO, data + done, size - done);
        } else {
            // A pipe or terminal: a write of at most PIPE_BUF bytes into one
            // that has room does not wait. One without a reader is left alone.
            pollfd ready{STDERR_FILENO, POLLOUT, 0};
            if (::poll(&ready, 1, 0) != 1 || ready.revents != POLLOUT)
                break;
            n = ::write(STDERR_FILENO, data + done, std::min<size_t>(size - done, PIPE_BUF));
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done > 0;
}

class StderrSink final : public Korvane::ILogSink {
public:
    void write(const std::string& body) override
    {
        Korvane::tellStderr(Korvane::logTimeStamp() + "  " + body + "\n");
    }
};

// The process-wide logger. It is made on first use and never destroyed, so
// globals may log while they are built and torn down; the sink is stopped
// once at unload by LogWriterUnload below.
//
// A line takes no lock: the threshold is an atomic, the line is formatted in
// a buffer of the calling thread, and each thread keeps its own reference to
// the current sink, renewed (under `lock`) when `generation` says the sink
// was replaced. `lock` serialises making, replacing and stopping the sink; it
// is recursive because a sink's start and stop write lines of their own.
struct LogWriterState {
    std::recursive_mutex lock;
    std::atomic<int32_t> level{7};
    std::atomic<uint64_t> generation{1};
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

// What a thread keeps between its lines.
struct ThreadLog {
    uint64_t generation = 0;
    std::shared_ptr<Korvane::ILogSink> sink;
    std::string threadText; // "[0x<thread>] "
    std::string body;       // reused for every line that is not nested
    int depth = 0;          // lines being written on this thread (a sink may log)
};

// Plain pointers, so they stay usable after the thread's own objects are
// gone (the main thread's, while globals are torn down at exit).
thread_local ThreadLog* t_log = nullptr;
thread_local bool t_logGone = false;

struct ThreadLogOwner {
    ~ThreadLogOwner()
    {
        delete t_log;
        t_log = nullptr;
        t_logGone = true;
    }
};

// This thread's record; null after the thread's objects were destroyed.
ThreadLog* threadLog()
{
    if (!t_log && !t_logGone) {
        thread_local ThreadLogOwner owner;
        (void)owner;
        t_log = new ThreadLog;
    }
    return t_log;
}

// The sink for this thread's next line; null once the funnel stopped.
Korvane::ILogSink* sinkOfThisThread(LogWriterState& s, ThreadLog& mine)
{
    if (mine.sink && mine.generation == s.generation.load(std::memory_order_acquire))
        return mine.sink.get();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    mine.sink.reset();
    if (s.stopped)
        return nullptr;
    currentSink(s);
    mine.generation = s.generation.load(std::memory_order_relaxed);
    mine.sink = s.sink;
    return mine.sink.get();
}

void appendHex(std::string& out, unsigned long value)
{
    char digits[2 * sizeof value];
    size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0)
        out.push_back(digits[--n]);
}

void writeLine(LogLevel lineLevel, std::string_view levelText, const char* message, const char* function)
{
    LogWriterState& s = state();
    if (!message || s.level.load(std::memory_order_relaxed) < lineLevel)
        return;
    ThreadLog* cached = threadLog();
    std::optional<ThreadLog> late; // lines written during the thread's (or the process's) end
    ThreadLog& mine = cached ? *cached : late.emplace();
    Korvane::ILogSink* sink = sinkOfThisThread(s, mine);
    if (!sink)
        return;
    if (mine.threadText.empty()) {
        mine.threadText = "[0x";
        appendHex(mine.threadText, static_cast<unsigned long>(pthread_self()));
        mine.threadText += "] ";
    }
    // A nested line (written from inside a sink) must not reuse the buffer
    // the outer line is still being written from.
    std::string nested;
    std::string& body = mine.depth == 0 ? mine.body : nested;
    body.assign(mine.threadText);
    body.append(levelText).append(" ").append(function ? function : "").append(" -  ").append(message);
    ++mine.depth;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{mine.depth};
    sink->write(body);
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
        s.generation.fetch_add(1, std::memory_order_release);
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
    state().level.store(level, std::memory_order_relaxed);
}

LogLevel LogWriter_getLogLevel()
{
    return static_cast<LogLevel>(state().level.load(std::memory_order_relaxed));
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
        // "exit %s" of "on exception" or of the empty text.
        LogWriter_debug(std::uncaught_exceptions() > uncaught_ ? "exit on exception" : "exit ", function_, "<>");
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
    if (s.sink && s.sink != old)
        s.sink->start();
    s.generation.fetch_add(1, std::memory_order_release);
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

bool tellStderr(const std::string& text)
{
    std::lock_guard<std::mutex> guard(g_stderrLock);
    const StderrFile now = stderrNow();
    if (!g_stderr.open || !now.open || now.device != g_stderr.device || now.inode != g_stderr.inode ||
        now.type != g_stderr.type)
        return false;
    return writeWithoutWaiting(now, text.data(), text.size());
}

void adoptStderr()
{
    std::lock_guard<std::mutex> guard(g_stderrLock);
    g_stderr = stderrNow();
}

std::string logTimeStamp()
{
    return logTimeStamp(std::chrono::system_clock::now());
}

std::string logTimeStamp(std::chrono::system_clock::time_point now)
{
    std::string out;
    appendLogTimeStamp(out, now);
    return out;
}

void appendLogTimeStamp(std::string& out, std::chrono::system_clock::time_point now)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Whole milliseconds, so 0.007 s after a full second shows 007.
    auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
    auto ms = ((sinceEpoch % 1000) + 1000) % 1000;
    std::time_t t = static_cast<std::time_t>((sinceEpoch - ms) / 1000);
    // Lines come in runs within one second: the date and time part is made
    // once per second and thread.
    thread_local std::time_t cachedSecond = -1;
    thread_local char cached[32];
    thread_local int cachedLength = 0;
    if (t != cachedSecond) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        cachedLength = std::snprintf(cached, sizeof cached, "%02d-%s-%04d %02d:%02d:%02d,", tm.tm_mday,
                                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        cachedSecond = t;
    }
    out.append(cached, static_cast<size_t>(cachedLength));
    const int m = static_cast<int>(ms);
    const char digits[3] = {static_cast<char>('0' + m / 100), static_cast<char>('0' + m / 10 % 10),
                            static_cast<char>('0' + m % 10)};
    out.append(digits, 3);
}

} // namespace Korvane
