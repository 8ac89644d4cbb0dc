#include "Foundation/MacLogger.h"

#include "Foundation/Converter.h"
#include "Foundation/FileReplace.h"
#include "Foundation/FileTransferUtils.h"
#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"
#include "Foundation/System.h"
#include "Foundation/SystemInfo.h"
#include "Platform/Bundle.h"
#include "Platform/SystemFacts.h"
#include "Platform/ThreadName.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char kStartupFunction[] = "-[MacLogger logStartupInfo]";
const char kStopFunction[] = "-[MacLogger stop]";
const char kLostFunction[] = "-[MacLogger logArray:]";
const char kBaseName[] = "Oskell.log";
const char kRotatingSuffix[] = ".rotating";
const char kPendingName[] = "Oskell.log.zip.tmp";
constexpr mode_t kPrivateFileMode = 0600;

// What the start-up lines describe.
struct StartupFacts {
    std::wstring model, machine, processor, osName, osVersion, locale;
    unsigned localeId = 0;
};

StartupFacts startupFacts()
{
    StartupFacts facts;
    Korvane::SystemInfo::getComputerSystemInfo(facts.model, facts.machine);
    Korvane::SystemInfo::getProcessorInfo(facts.processor);
    Korvane::SystemInfo::getOSInfo(facts.osName, facts.osVersion);
    facts.locale = Korvane::SystemInfo::getLocale();
    facts.localeId = Korvane::SystemInfo::getLocaleID();
    return facts;
}

constexpr size_t kKeptLineRoom = 4096;
// A drain writes its text in pieces of about this size.
constexpr size_t kWriteBytes = 128 * 1024;

size_t lineCount(const char* begin, const char* end)
{
    return static_cast<size_t>(std::count(begin, end, '\n'));
}

// "<folder>/logs" of the user data folder, unchecked; empty, and why, without one.
std::string logsFolder(std::string& why)
{
    std::string folder;
    if (Korvane::PathUtils::getUserAppDataDirectory(folder, why) != 0)
        return std::string();
    return folder + "/logs";
}

std::atomic<MacLogger*> g_sharedInstance{nullptr};
bool g_building = false; // under sharedLock()

// Serialises making and releasing the shared instance; recursive because
// both write lines that come back through the funnel on the same thread.
std::recursive_mutex& sharedLock()
{
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

// Released shared instances: a thread may still be handing one a line.
std::vector<std::unique_ptr<MacLogger>>& retired()
{
    static auto* loggers = new std::vector<std::unique_ptr<MacLogger>>;
    return *loggers;
}

class LoggerSink final : public Korvane::ILogSink {
public:
    explicit LoggerSink(MacLogger& logger) : logger_(logger) {}
    void write(const std::string& body) override { logger_.logToFile(body); }

private:
    MacLogger& logger_;
};

// The shared instance, made when missing only while `mayMake` holds (read
// under the lock that also guards releasing).
MacLogger* sharedInstanceIf(const std::atomic<bool>& mayMake)
{
    if (MacLogger* logger = g_sharedInstance.load(std::memory_order_acquire))
        return logger;
    std::lock_guard<std::recursive_mutex> guard(sharedLock());
    if (MacLogger* logger = g_sharedInstance.load(std::memory_order_relaxed))
        return logger;
    if (g_building || !mayMake)
        return nullptr;
    g_building = true;
    MacLogger* logger = new MacLogger;
    g_building = false;
    g_sharedInstance.store(logger, std::memory_order_release);
    logger->start();
    MacPostCrashReporter::setupPostCrashReporter();
    return logger;
}

// A thread may still hand a line to this sink after it was replaced and
// stopped: such a line must not make a new shared logger.
class FileLogSink final : public Korvane::ILogSink {
public:
    void write(const std::string& body) override
    {
        if (MacLogger* logger = sharedInstanceIf(active_))
            logger->logToFile(body);
    }
    void start() override { active_ = true; }
    void stop() override
    {
        std::lock_guard<std::recursive_mutex> guard(sharedLock());
        active_ = false;
        MacLogger::releaseSharedInstance();
    }

private:
    std::atomic<bool> active_{true};
};

} // namespace

MacLog::MacLog(std::string message, Clock::time_point timeStamp)
    : m_message(std::move(message)), m_timeStamp(timeStamp)
{
}

std::string MacLog::getLogWithDateFormatter() const
{
    std::string out;
    appendLogWithDateFormatter(out);
    return out;
}

void MacLog::appendLogWithDateFormatter(std::string& out) const
{
    Korvane::appendLogTimeStamp(out, m_timeStamp);
    out.append("  ").append(m_message);
}

void MacLog::assign(const std::string& message, Steady::time_point handedOver)
{
    m_message.assign(message);
    m_handedOver = handedOver;
}

void MacLog::appendHandedOverLine(std::string& out, Clock::duration wallMinusSteady) const
{
    Korvane::appendLogTimeStamp(
        out, Clock::time_point(std::chrono::duration_cast<Clock::duration>(m_handedOver.time_since_epoch()) +
                               wallMinusSteady));
    out.append("  ").append(m_message);
}

void MacLog::trim()
{
    if (m_message.capacity() > kKeptLineRoom)
        std::string().swap(m_message);
}

// The start-up lines re-enter on the same thread and must find the instance,
// so it is stored before it starts.
MacLogger* MacLogger::sharedInstance()
{
    static const std::atomic<bool> always{true};
    return sharedInstanceIf(always);
}

void MacLogger::releaseSharedInstance()
{
    std::lock_guard<std::recursive_mutex> guard(sharedLock());
    MacLogger* logger = g_sharedInstance.load(std::memory_order_relaxed);
    if (!logger)
        return;
    // Still the shared instance while it stops, so its stop line reaches it.
    logger->stop();
    g_sharedInstance.store(nullptr, std::memory_order_release);
    retired().emplace_back(logger);
}

std::string MacLogger::getLogPath()
{
    std::string why;
    const std::string logs = logsFolder(why);
    return !logs.empty() && Korvane::Platform::ensurePrivateFolder(logs) ? logs : std::string();
}

// The paths are kept when the logs folder will not do yet: each opening of
// the live file checks it again, so the lines flow once it is mended.
MacLogger::MacLogger()
{
    std::string why;
    const std::string logs = logsFolder(why);
    if (!logs.empty()) {
        Korvane::Platform::ensurePrivateFolder(logs);
        backupLogFilePath_ = logs + "/" + kBaseName;
        logFilePath_ = backupLogFilePath_ + ".txt";
    } else {
        noFileWhy_ = "no user data folder (" + why + ")";
    }
}

MacLogger::~MacLogger()
{
    stop();
    waitForRotation();
    closeLiveFile();
}

void LoggerThreadCallback(MacLogger* logger)
{
    Korvane::Platform::setCurrentThreadName("Logger_Thread");
    if (logger)
        logger->loggerThreadCallbackHandler();
}

void MacLogger::start()
{
    if (m_thread.joinable())
        return;
    m_shutdown = false;
    running_ = true;
    // What a process that ended during its rotation left is archived now;
    // the first rotation waits for it.
    std::error_code ec;
    if (!logFilePath_.empty() && !rotation_.joinable() &&
        (fs::exists(rotatingFolder(backupLogFilePath_), ec) || fs::exists(backupLogFilePath_ + ".zip.tmp", ec))) {
        const std::string live = logFilePath_;
        const std::string base = backupLogFilePath_;
        onRotationThread([this, live, base] { takeOverLeftRotations(live, base); });
    }
    try {
        m_thread = std::thread(LoggerThreadCallback, this);
    } catch (const std::system_error&) {
        m_shutdown = true;
        running_ = false;
        return;
    }
    logStartupInfo();
}

void MacLogger::stop()
{
    if (!m_thread.joinable())
        return;
    LogWriter_info("Stop Oskell logger", kStopFunction, "<>");
    m_shutdown = true;
    // Callers waiting for room give up their lines: they came after the stop.
    for (LineQueue& q : m_logQueue) {
        { std::lock_guard<std::mutex> guard(q.lock); }
        q.room.notify_all();
    }
    { std::lock_guard<std::mutex> guard(m_logQueueLocker); }
    m_logAvailableCondition.notify_all();
    m_thread.join();
    drain(MacLog::Steady::time_point::max());
    // A released shared instance is kept, not freed: it keeps no file open.
    closeLiveFile();
    // Nothing is left half rotated.
    waitForRotation();
    running_ = false;
    // A stopped logger keeps no room for lines.
    for (LineQueue& q : m_logQueue) {
        std::lock_guard<std::mutex> guard(q.lock);
        for (Chunk& chunk : q.chunks)
            std::vector<MacLog>().swap(chunk.lines);
    }
    std::string().swap(batchText_);
}

void MacLogger::logToFile(const std::string& body)
{
    if (m_shutdown)
        return;
    static std::atomic<size_t> threadsSeen{0};
    thread_local const size_t queueOfThisThread = threadsSeen.fetch_add(1) % kQueueCount;
    LineQueue& q = m_logQueue[queueOfThisThread];
    MacLog::Steady::time_point waitedFrom{};
    std::unique_lock<std::mutex> lock(q.lock);
    for (;;) {
        if (m_shutdown)
            return;
        if (q.open) {
            Chunk& open = q.chunks[q.closedChunks % kChunkCount];
            // Before start the queue may grow.
            if (open.count < kChunkLines || !running_) {
                if (open.count == open.lines.size())
                    open.lines.emplace_back();
                // Read under the queue's lock, so a drain that read the clock
                // after it finds the line in its queue.
                open.lines[open.count++].assign(body, MacLog::Steady::now());
                // Also orders the line before the look at writerWaiting_.
                q.handedOver.fetch_add(1);
                break;
            }
            // Full: the logger thread's now.
            ++q.closedChunks;
            q.open = false;
        }
        if (q.closedChunks - q.givenBack.load() < kChunkCount) {
            q.open = true;
            continue;
        }
        // A chunk given back after `waiting` went up finds this caller asleep.
        ++q.waiting;
        if (q.closedChunks - q.givenBack.load() >= kChunkCount && !m_shutdown) {
            if (waitedFrom == MacLog::Steady::time_point{})
                waitedFrom = MacLog::Steady::now();
            q.room.wait(lock);
        }
        --q.waiting;
    }
    lock.unlock();
    if (waitedFrom != MacLog::Steady::time_point{}) {
        const int64_t waited = (MacLog::Steady::now() - waitedFrom) / std::chrono::nanoseconds(1);
        roomWaits_.fetch_add(1);
        for (int64_t seen = longestRoomWait_.load(); waited > seen && !longestRoomWait_.compare_exchange_weak(seen, waited);) {
        }
    }
    if (writerWaiting_.load() && writerWaiting_.exchange(false)) {
        { std::lock_guard<std::mutex> guard(m_logQueueLocker); }
        m_logAvailableCondition.notify_one();
    }
}

size_t MacLogger::queuedLineCount()
{
    uint64_t count = 0;
    for (LineQueue& q : m_logQueue)
        count += q.handedOver.load() - q.writtenLines.load();
    return static_cast<size_t>(count);
}

bool MacLogger::hasQueuedLines()
{
    for (LineQueue& q : m_logQueue)
        if (q.handedOver.load() != q.writtenLines.load(std::memory_order_relaxed))
            return true;
    return false;
}

void MacLogger::logQueue()
{
    drain(MacLog::Steady::now());
}

void MacLogger::release(LineQueue& q, uint64_t lines)
{
    const uint64_t given = q.givenBack.load(std::memory_order_relaxed);
    q.chunks[given % kChunkCount].count = 0;
    q.writtenOfOldest = 0;
    q.writtenLines.store(q.writtenLines.load(std::memory_order_relaxed) + lines, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(q.lock);
        // Caught up: the ring starts again at its first chunk, which takes
        // the open one's place, so a queue that keeps up keeps to the few
        // chunks, and line buffers, it has warmed. No drain holds the open
        // chunk, and every other one is given back.
        if (q.closedChunks == given + 1) {
            if (const size_t open = q.closedChunks % kChunkCount; open != 0)
                std::swap(q.chunks[open], q.chunks[0]);
            q.closedChunks = 0;
            q.givenBack.store(0);
        } else {
            q.givenBack.store(given + 1);
        }
    }
    if (q.waiting.load() > 0)
        q.room.notify_all();
}

void MacLogger::drain(MacLog::Steady::time_point cut)
{
    // The chunks of one queue held for this drain, from the oldest on; each
    // queue is in hand-over order, so the runs are merged.
    struct Run {
        LineQueue* q;
        uint64_t more;    // held chunks after the current one
        uint64_t written; // lines of the current chunk written by this drain
        MacLog* at;
        MacLog* end;
    };
    Run runs[kQueueCount];
    size_t runCount = 0;
    for (LineQueue& q : m_logQueue) {
        uint64_t closed;
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (q.open && q.chunks[q.closedChunks % kChunkCount].count > 0) {
                ++q.closedChunks;
                q.open = false;
            }
            closed = q.closedChunks;
        }
        // Only this thread gives chunks back, and closed chunks stay as they
        // are until then.
        const uint64_t given = q.givenBack.load(std::memory_order_relaxed);
        if (closed > given) {
            Chunk& chunk = q.chunks[given % kChunkCount];
            runs[runCount++] = {&q, closed - given - 1, 0, chunk.lines.data() + q.writtenOfOldest,
                                chunk.lines.data() + chunk.count};
        }
    }
    const MacLog::Clock::duration wallMinusSteady =
        MacLog::Clock::now().time_since_epoch() -
        std::chrono::duration_cast<MacLog::Clock::duration>(MacLog::Steady::now().time_since_epoch());
    std::string& text = batchText_;
    text.clear();
    for (;;) {
        Run* next = nullptr;
        for (size_t i = 0; i < runCount; ++i)
            if (runs[i].at != runs[i].end && runs[i].at->handedOver() < cut &&
                (!next || runs[i].at->handedOver() < next->at->handedOver()))
                next = &runs[i];
        if (!next)
            break;
        MacLog& line = *next->at++;
        ++next->written;
        // Read, not written: a caller fills the record next.
        line.appendHandedOverLine(text, wallMinusSteady);
        text += '\n';
        line.trim();
        // The text holds the chunk's lines now: its callers may go on.
        if (next->at == next->end) {
            LineQueue& q = *next->q;
            release(q, next->written);
            next->written = 0;
            if (next->more > 0) {
                --next->more;
                Chunk& chunk = q.chunks[q.givenBack.load(std::memory_order_relaxed) % kChunkCount];
                next->at = chunk.lines.data();
                next->end = next->at + chunk.count;
            }
        }
        if (text.size() >= kWriteBytes) {
            writeText(text);
            text.clear();
        }
    }
    if (!text.empty())
        writeText(text);
    // Lines handed over while this drain began wait for the next one.
    for (size_t i = 0; i < runCount; ++i) {
        Run& run = runs[i];
        if (run.written == 0)
            continue;
        LineQueue& q = *run.q;
        q.writtenOfOldest += run.written;
        q.writtenLines.store(q.writtenLines.load(std::memory_order_relaxed) + run.written, std::memory_order_relaxed);
    }
}

void MacLogger::loggerThreadCallbackHandler()
{
    while (!m_shutdown) {
        logQueue();
        // Up before the look at the queues: a caller that queues a line the
        // look misses finds it up, takes it down and wakes this thread. The
        // look itself is outside the lock, which callers take to wake it.
        writerWaiting_ = true;
        if (!m_shutdown && !hasQueuedLines()) {
            std::unique_lock<std::mutex> lock(m_logQueueLocker);
            m_logAvailableCondition.wait(lock, [this] { return !writerWaiting_ || m_shutdown; });
        }
        writerWaiting_ = false;
    }
}

void MacLogger::closeLiveFile()
{
    if (m_fileHandler >= 0) {
        ::close(m_fileHandler);
        m_fileHandler = -1;
    }
}

// Opens the live file for appending, creating it and its folder when missing.
bool MacLogger::openLiveFile(std::string& why)
{
    closeLiveFile();
    const fs::path live(logFilePath_);
    const fs::path logs = live.parent_path();
    std::error_code ec;
    fs::create_directories(logs.parent_path(), ec);
    const int folder = Korvane::Platform::openPrivateFolder(logs.string(), &why);
    if (folder < 0) {
        why = logs.string() + ": " + why;
        return false;
    }
    m_fileHandler = ::openat(folder, live.filename().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                             kPrivateFileMode);
    const int error = errno;
    ::close(folder);
    if (m_fileHandler < 0) {
        why = std::strerror(error);
        return false;
    }
    struct stat st;
    if (::fstat(m_fileHandler, &st) == 0 && (st.st_mode & 07777) != kPrivateFileMode)
        ::fchmod(m_fileHandler, kPrivateFileMode);
    return true;
}

void MacLogger::logArray(const std::vector<MacLog>& batch)
{
    std::string& text = batchText_;
    text.clear();
    for (const MacLog& line : batch) {
        line.appendLogWithDateFormatter(text);
        text += '\n';
    }
    writeText(text);
}

void MacLogger::writeText(const std::string& text)
{
    std::string why;
    // Held for the batch: the writers of every process sharing the file take
    // turns with one another and with rotations, so a cut line is taken back
    // before anyone appends, and a rotation never sets aside a file that
    // another process still writes to.
    std::optional<Korvane::FileWriteLock> lock;
    if (!readyToWrite(why, lock)) {
        lose(lineCount(text.data(), text.data() + text.size()), why);
        return;
    }
    int error = 0;
    if (lostLines_ > 0) {
        std::string notice;
        Korvane::appendLogTimeStamp(notice, MacLog::Clock::now());
        char thread[40];
        std::snprintf(thread, sizeof thread, "  [0x%lx] WARN  ", static_cast<unsigned long>(pthread_self()));
        notice.append(thread).append(kLostFunction).append(" -  Log lines lost: ").append(std::to_string(lostLines_));
        notice.append(" (").append(lostWhy_).append(")\n");
        if (appendLines(notice, error) > 0) {
            lose(lineCount(text.data(), text.data() + text.size()), std::strerror(error));
            return;
        }
        lostLines_ = 0;
    }
    if (const size_t lost = appendLines(text, error); lost > 0)
        lose(lost, std::strerror(error));
}

bool MacLogger::readyToWrite(std::string& why, std::optional<Korvane::FileWriteLock>& lock)
{
    // Without a user data folder there is no live file: nothing is written,
    // and certainly not to a folder at the root.
    if (logFilePath_.empty()) {
        why = noFileWhy_.empty() ? "no log file path" : noFileWhy_;
        return false;
    }
    bool madeAnew = false;
    for (;;) {
        // Opened before the lock, so the lock file is made only in a logs
        // folder that was checked.
        if (m_fileHandler < 0 && !openLiveFile(why))
            return false;
        lock.emplace(logFilePath_);
        struct stat atPath;
        const bool exists = ::stat(logFilePath_.c_str(), &atPath) == 0;
        struct stat held;
        // A live file deleted, replaced or rotated by another process while
        // held open is opened anew, so the lines keep reaching the file at
        // the path.
        if (!exists || ::fstat(m_fileHandler, &held) != 0 || held.st_ino != atPath.st_ino ||
            held.st_dev != atPath.st_dev) {
            if (!openLiveFile(why))
                return false;
            // The logs folder was made anew, and with it the lock file.
            if (!lock->held() && !madeAnew) {
                madeAnew = true;
                lock.reset();
                continue;
            }
            if (::fstat(m_fileHandler, &atPath) != 0) {
                why = std::strerror(errno);
                return false;
            }
        }
        if (static_cast<uint64_t>(atPath.st_size) <= rotationSize_)
            return true;
        if (!rotation_.joinable())
            return rotate(why);
        // This process's rotation under way takes the lock at its end.
        lock.reset();
        waitForRotation();
    }
}

size_t MacLogger::appendLines(const std::string& text, int& error)
{
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // The cut line that stayed ends here, so the next line starts its own.
    if (cutLeft_) {
        if (Korvane::writeSome(m_fileHandler, "\n", 1, error) != 1)
            return lineCount(begin, end);
        cutLeft_ = false;
    }
    const size_t written = Korvane::writeSome(m_fileHandler, begin, text.size(), error);
    if (written == text.size())
        return 0;
    const char* whole = begin + written;
    while (whole != begin && whole[-1] != '\n')
        --whole;
    if (const off_t cut = begin + written - whole; cut > 0) {
        struct stat st;
        if (::fstat(m_fileHandler, &st) != 0 || st.st_size < cut || ::ftruncate(m_fileHandler, st.st_size - cut) != 0)
            cutLeft_ = true;
    }
    return lineCount(whole, end);
}

void MacLogger::lose(size_t lines, const std::string& why)
{
    lostLines_ += lines;
    lostWhy_ = why;
    std::string trouble = logFilePath_ + "\n" + why;
    if (trouble == toldTrouble_)
        return;
    toldTrouble_ = std::move(trouble);
    const std::string line = logFilePath_.empty() ? "Oskell: no log file: " + why + "\n"
                                                  : "Oskell: cannot write the log file " + logFilePath_ + ": " + why + "\n";
    // Told straight: the funnel would only queue it for this file.
    Korvane::tellStderr(line);
}

bool MacLogger::zipLiveFile(const std::string& liveFile, const std::string& archive)
{
    return Korvane::FileTransferUtils::zipFiles({liveFile}, archive);
}

std::string MacLogger::rotatingFolder(const std::string& base)
{
    return base + kRotatingSuffix;
}

// Under the log's lock, so a sweep of left folders never meets one whose
// owner has not locked it yet.
bool MacLogger::claimRotationFolder(const std::string& base, Rotation& rotation)
{
    const std::string rotating = rotatingFolder(base);
    if (!Korvane::Platform::ensurePrivateFolder(rotating))
        return false;
    std::string name = rotating + "/XXXXXX";
    if (!::mkdtemp(name.data()))
        return false;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            ::close(fd);
        ::rmdir(name.c_str());
        return false;
    }
    rotation.folder = std::move(name);
    rotation.lock = fd;
    return true;
}

// Under the log's lock. The folder of all rotations goes with its last one.
void MacLogger::releaseRotationFolder(const std::string& base, Rotation& rotation)
{
    ::rmdir(rotation.folder.c_str());
    ::rmdir(rotatingFolder(base).c_str());
    if (rotation.lock >= 0)
        ::close(rotation.lock);
    rotation.lock = -1;
}

// Under the log's lock: the archives move up and the zip becomes the first,
// or, when the zip failed, the set-aside file becomes the backup, so the disk
// use stays bounded. The set-aside file goes before the zip takes its place:
// a process that ends in between leaves a complete zip and no set-aside
// file, which the next start puts in place, and no line is archived twice.
void MacLogger::finishRotation(const std::string& base, const std::string& setAside, const std::string& pending,
                               bool zipped)
{
    auto archive = [&base](int n) { return base + "." + std::to_string(n) + ".zip"; };
    std::error_code ec;
    fs::remove(base + ".backup", ec);
    if (!zipped) {
        fs::remove(pending, ec);
        fs::rename(setAside, base + ".backup", ec);
        return;
    }
    fs::remove(setAside, ec);
    for (int n = kArchiveCount; n >= 1; --n) {
        if (!fs::exists(archive(n), ec))
            continue;
        if (n == kArchiveCount) {
            fs::remove(archive(n), ec);
        } else {
            fs::remove(archive(n + 1), ec);
            fs::rename(archive(n), archive(n + 1), ec);
        }
    }
    fs::rename(pending, archive(1), ec);
}

// The logger thread only closes the live file, moves it into a rotation
// folder of its own and opens a fresh one, all under the log's lock: the zip
// of 50 MiB would hold back every caller, and every process's writer, for
// its length. A rotation still under way is waited for first (outside the
// lock, which it takes at its end), so this process's archives move up in
// the order its files were set aside. When the live file cannot be moved
// aside, it is archived here, under the lock, at the cost of that wait.
bool MacLogger::rotate(std::string& why)
{
    closeLiveFile();
    Rotation rotation;
    if (claimRotationFolder(backupLogFilePath_, rotation)) {
        std::error_code ec;
        fs::rename(logFilePath_, rotation.folder + "/" + fs::path(logFilePath_).filename().string(), ec);
        if (!ec) {
            const std::string live = logFilePath_;
            const std::string base = backupLogFilePath_;
            onRotationThread([this, rotation, live, base]() mutable { archiveRotation(rotation, live, base); });
            return openLiveFile(why);
        }
        releaseRotationFolder(backupLogFilePath_, rotation);
    }
    const std::string pending = backupLogFilePath_ + ".zip.tmp";
    finishRotation(backupLogFilePath_, logFilePath_, pending, zipLiveFile(logFilePath_, pending));
    return openLiveFile(why);
}

void MacLogger::onRotationThread(std::function<void()> work)
{
    try {
        rotation_ = std::thread([work] {
            Korvane::Platform::setCurrentThreadName("Logger_Rotation");
            work();
        });
    } catch (const std::system_error&) {
        work();
    }
}

void MacLogger::waitForRotation()
{
    if (rotation_.joinable())
        rotation_.join();
}

// On the rotation thread, holding the folder's lock: the zip, then, under
// the log's lock, the archives moved up and the folder removed.
void MacLogger::archiveRotation(Rotation& rotation, const std::string& live, const std::string& base)
{
    const std::string setAside = rotation.folder + "/" + fs::path(live).filename().string();
    const std::string pending = rotation.folder + "/" + kPendingName;
    std::error_code ec;
    const bool setAsideThere = fs::exists(setAside, ec);
    // Without the set-aside file a zip left there is complete.
    const bool zipped = !setAsideThere || zipLiveFile(setAside, pending);
    Korvane::FileWriteLock lock(live);
    if (setAsideThere || fs::exists(pending, ec))
        finishRotation(base, setAside, pending, zipped);
    releaseRotationFolder(base, rotation);
}

// The rotations that ended processes left: a rotation folder whose lock can
// be taken (under the log's lock, so none is being made), a file set aside
// by an earlier version straight in the folder of all rotations, a zip in
// place. Each is archived as this process's own.
void MacLogger::takeOverLeftRotations(const std::string& live, const std::string& base)
{
    std::vector<Rotation> left;
    {
        Korvane::FileWriteLock lock(live);
        std::error_code ec;
        fs::remove(base + ".zip.tmp", ec);
        const std::string rotating = rotatingFolder(base);
        const std::string name = fs::path(live).filename().string();
        if (fs::is_regular_file(fs::symlink_status(rotating + "/" + name, ec))) {
            Rotation rotation;
            if (claimRotationFolder(base, rotation)) {
                fs::rename(rotating + "/" + name, rotation.folder + "/" + name, ec);
                if (ec)
                    releaseRotationFolder(base, rotation);
                else
                    left.push_back(rotation);
            }
        }
        for (fs::directory_iterator it(rotating, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kindError;
            if (!fs::is_directory(it->symlink_status(kindError)))
                continue;
            Rotation rotation{it->path().string(), -1};
            rotation.lock = ::open(rotation.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (rotation.lock < 0)
                continue;
            // Locked by its owner, or removed by it since it was listed.
            struct stat st;
            if (::flock(rotation.lock, LOCK_EX | LOCK_NB) != 0 || ::fstat(rotation.lock, &st) != 0 ||
                st.st_nlink == 0) {
                ::close(rotation.lock);
                continue;
            }
            left.push_back(rotation);
        }
    }
    for (Rotation& rotation : left)
        archiveRotation(rotation, live, base);
}

void MacLogger::logStartupInfo()
{
    StartupFacts facts = startupFacts();
    auto line = [](const std::string& text) { LogWriter_info(text.c_str(), kStartupFunction, "<>"); };
    line("Start Oskell logger");
    line("Model: " + Converter::ConvertToString(facts.model));
    line("Platform: " + Converter::ConvertToString(facts.machine));
    line("CPU: " + Converter::ConvertToString(facts.processor));
    char ram[64];
    std::snprintf(ram, sizeof ram, "RAM: %llu MB",
                  static_cast<unsigned long long>(Korvane::Platform::systemFacts()->physicalMemory() >> 20));
    line(ram);
    line("OSX: " + Converter::ConvertToString(facts.osVersion));
    char locale[256];
    std::snprintf(locale, sizeof locale, "%s(%d)", ("Locale: " + Converter::ConvertToString(facts.locale)).c_str(),
                  static_cast<int>(facts.localeId));
    line(locale);
    line("Log path: " + getLogPath());
}

namespace Korvane {

std::shared_ptr<ILogSink> makeFileLogSink()
{
    return std::make_shared<FileLogSink>();
}

std::shared_ptr<ILogSink> makeLogSinkFor(MacLogger& logger)
{
    return std::make_shared<LoggerSink>(logger);
}

} // namespace Korvane
