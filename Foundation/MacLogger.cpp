#include "Foundation/MacLogger.h"

#include "Foundation/Converter.h"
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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char kStartupFunction[] = "-[MacLogger logStartupInfo]";
const char kStopFunction[] = "-[MacLogger stop]";
const char kBaseName[] = "Oskell.log";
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

class FileLogSink final : public Korvane::ILogSink {
public:
    void write(const std::string& body) override
    {
        if (MacLogger* logger = MacLogger::sharedInstance())
            logger->logToFile(body);
    }
    void stop() override { MacLogger::releaseSharedInstance(); }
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

void MacLog::assign(const std::string& message, Clock::time_point timeStamp)
{
    m_message.assign(message);
    m_timeStamp = timeStamp;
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
    if (MacLogger* logger = g_sharedInstance.load(std::memory_order_acquire))
        return logger;
    std::lock_guard<std::recursive_mutex> guard(sharedLock());
    if (MacLogger* logger = g_sharedInstance.load(std::memory_order_relaxed))
        return logger;
    if (g_building)
        return nullptr;
    g_building = true;
    MacLogger* logger = new MacLogger;
    g_building = false;
    g_sharedInstance.store(logger, std::memory_order_release);
    logger->start();
    MacPostCrashReporter::setupPostCrashReporter();
    return logger;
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
    std::string folder;
    if (Korvane::PathUtils::getUserAppDataDirectory(folder) != 0)
        return std::string();
    std::string logs = folder + "/logs";
    // The lines hold serial numbers, caller ids and user names.
    Korvane::Platform::ensurePrivateFolder(logs);
    return logs;
}

MacLogger::MacLogger()
{
    std::string logs = getLogPath();
    if (!logs.empty()) {
        backupLogFilePath_ = logs + "/" + kBaseName;
        logFilePath_ = backupLogFilePath_ + ".txt";
    }
}

MacLogger::~MacLogger()
{
    stop();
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
    {
        std::lock_guard<std::mutex> guard(m_logQueueLocker);
        m_shutdown = false;
        running_ = true;
    }
    try {
        m_thread = std::thread(LoggerThreadCallback, this);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(m_logQueueLocker);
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
    {
        std::lock_guard<std::mutex> guard(m_logQueueLocker);
        m_shutdown = true;
    }
    m_logAvailableCondition.notify_all();
    // Callers waiting for room give up their lines: they came after the stop.
    roomAvailable_.notify_all();
    m_thread.join();
    logQueue();
    std::lock_guard<std::mutex> guard(m_logQueueLocker);
    running_ = false;
    // A stopped logger keeps no room for lines.
    std::vector<MacLog>().swap(m_logQueue);
    std::vector<MacLog>().swap(m_writing);
    std::string().swap(batchText_);
}

void MacLogger::logToFile(const std::string& body)
{
    if (m_shutdown)
        return;
    const MacLog::Clock::time_point now = MacLog::Clock::now();
    std::unique_lock<std::mutex> lock(m_logQueueLocker);
    while (running_ && queuedLines_ >= kQueueCapacity && !m_shutdown) {
        ++callersWaiting_;
        roomAvailable_.wait(lock);
        --callersWaiting_;
    }
    if (m_shutdown)
        return;
    if (queuedLines_ == m_logQueue.size())
        m_logQueue.emplace_back();
    m_logQueue[queuedLines_++].assign(body, now);
    const bool wake = writerWaiting_;
    writerWaiting_ = false;
    lock.unlock();
    if (wake)
        m_logAvailableCondition.notify_one();
}

size_t MacLogger::queuedLineCount()
{
    std::lock_guard<std::mutex> guard(m_logQueueLocker);
    return queuedLines_;
}

void MacLogger::logQueue()
{
    size_t count;
    bool callersWait;
    {
        std::lock_guard<std::mutex> guard(m_logQueueLocker);
        m_logQueue.swap(m_writing);
        count = queuedLines_;
        queuedLines_ = 0;
        callersWait = callersWaiting_ > 0;
    }
    if (callersWait)
        roomAvailable_.notify_all();
    if (count > 0)
        logArray(m_writing.data(), count);
    for (size_t i = 0; i < count; ++i)
        m_writing[i].trim();
}

void MacLogger::loggerThreadCallbackHandler()
{
    while (!m_shutdown) {
        logQueue();
        std::unique_lock<std::mutex> lock(m_logQueueLocker);
        if (queuedLines_ == 0 && !m_shutdown) {
            writerWaiting_ = true;
            m_logAvailableCondition.wait(lock, [this] { return queuedLines_ > 0 || m_shutdown; });
            writerWaiting_ = false;
        }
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
bool MacLogger::openLiveFile()
{
    closeLiveFile();
    const fs::path logs = fs::path(logFilePath_).parent_path();
    std::error_code ec;
    fs::create_directories(logs.parent_path(), ec);
    Korvane::Platform::ensurePrivateFolder(logs.string());
    m_fileHandler = ::open(logFilePath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (m_fileHandler < 0)
        return false;
    struct stat st;
    if (::fstat(m_fileHandler, &st) == 0 && (st.st_mode & 07777) != kPrivateFileMode)
        ::fchmod(m_fileHandler, kPrivateFileMode);
    return true;
}

void MacLogger::logArray(const std::vector<MacLog>& batch)
{
    logArray(batch.data(), batch.size());
}

void MacLogger::logArray(const MacLog* lines, size_t count)
{
    // Without a user data folder there is no live file: nothing is written,
    // and certainly not to a folder at the root.
    if (logFilePath_.empty())
        return;
    std::string& text = batchText_;
    text.clear();
    for (size_t i = 0; i < count; ++i) {
        lines[i].appendLogWithDateFormatter(text);
        text += '\n';
    }
    struct stat atPath;
    bool exists = ::stat(logFilePath_.c_str(), &atPath) == 0;
    struct stat held;
    // A live file deleted or replaced while held open is opened anew, so the
    // lines keep reaching the file at the path.
    bool stale = m_fileHandler >= 0 &&
                 (!exists || ::fstat(m_fileHandler, &held) != 0 || held.st_ino != atPath.st_ino ||
                  held.st_dev != atPath.st_dev);
    if (m_fileHandler < 0 || stale) {
        if (!openLiveFile())
            return;
        exists = ::fstat(m_fileHandler, &atPath) == 0;
        if (!exists)
            return;
    }
    if (static_cast<uint64_t>(atPath.st_size) > kRotationSize) {
        rotate();
        if (m_fileHandler < 0)
            return;
    }
    Korvane::writeAll(m_fileHandler, text.data(), text.size());
}

std::string MacLogger::archivePath(int n) const
{
    return backupLogFilePath_ + "." + std::to_string(n) + ".zip";
}

bool MacLogger::zipLiveFile(const std::string& liveFile, const std::string& archive)
{
    return Korvane::FileTransferUtils::zipFiles({liveFile}, archive);
}

// The live file is zipped aside first; only a complete archive moves the
// numbered archives up. When the zip fails the archives stay as they are and
// the live file's lines are kept as the backup, so the disk use stays bounded.
void MacLogger::rotate()
{
    closeLiveFile();
    std::error_code ec;
    fs::remove(backupLogFilePath_ + ".backup", ec);
    const std::string pending = backupLogFilePath_ + ".zip.tmp";
    if (zipLiveFile(logFilePath_, pending)) {
        for (int n = kArchiveCount; n >= 1; --n) {
            if (!fs::exists(archivePath(n), ec))
                continue;
            if (n == kArchiveCount) {
                fs::remove(archivePath(n), ec);
            } else {
                fs::remove(archivePath(n + 1), ec);
                fs::rename(archivePath(n), archivePath(n + 1), ec);
            }
        }
        fs::rename(pending, archivePath(1), ec);
        fs::remove(logFilePath_, ec);
    } else {
        fs::remove(pending, ec);
        fs::rename(logFilePath_, backupLogFilePath_ + ".backup", ec);
    }
    openLiveFile();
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
