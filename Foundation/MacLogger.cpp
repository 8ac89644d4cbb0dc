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

MacLogger* g_sharedInstance = nullptr;
bool g_building = false;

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
    return Korvane::logTimeStamp(m_timeStamp) + "  " + m_message;
}

// The funnel serialises every call (its recursive lock), so no lock here; the
// start-up lines re-enter on the same thread and must find the instance.
MacLogger* MacLogger::sharedInstance()
{
    if (!g_sharedInstance) {
        if (g_building)
            return nullptr;
        g_building = true;
        MacLogger* logger = new MacLogger;
        g_building = false;
        g_sharedInstance = logger;
        logger->start();
        MacPostCrashReporter::setupPostCrashReporter();
    }
    return g_sharedInstance;
}

void MacLogger::releaseSharedInstance()
{
    if (!g_sharedInstance)
        return;
    g_sharedInstance->stop();
    delete g_sharedInstance;
    g_sharedInstance = nullptr;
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
    m_shutdown = false;
    try {
        m_thread = std::thread(LoggerThreadCallback, this);
    } catch (const std::system_error&) {
        m_shutdown = true;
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
    {
        std::lock_guard<std::mutex> guard(m_logQueueLocker);
        m_logAvailableCondition.release();
    }
    m_thread.join();
    logQueue();
}

void MacLogger::logToFile(const std::string& body)
{
    if (m_shutdown)
        return;
    MacLog line(body, MacLog::Clock::now());
    std::lock_guard<std::mutex> guard(m_logQueueLocker);
    m_logQueue.push_back(std::move(line));
    m_logAvailableCondition.release();
}

void MacLogger::logQueue()
{
    std::vector<MacLog> batch;
    {
        std::lock_guard<std::mutex> guard(m_logQueueLocker);
        batch.assign(std::make_move_iterator(m_logQueue.begin()), std::make_move_iterator(m_logQueue.end()));
        m_logQueue.clear();
    }
    if (!batch.empty())
        logArray(batch);
}

void MacLogger::loggerThreadCallbackHandler()
{
    while (!m_shutdown) {
        logQueue();
        m_logAvailableCondition.acquire();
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
    // Without a user data folder there is no live file: nothing is written,
    // and certainly not to a folder at the root.
    if (logFilePath_.empty())
        return;
    std::string text;
    for (const MacLog& line : batch) {
        text += line.getLogWithDateFormatter();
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
