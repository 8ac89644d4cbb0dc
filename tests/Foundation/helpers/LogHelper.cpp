// A program the log tests start as a process of its own, with the
// descriptors a test gives it from its start:
//   share <name> <lines> <batch> <rotation size>  writes "<name> line <n>" lines
//       to the log file in batches, from when the other end of its stdin closes;
//   closed-stderr <host file>  started with descriptor 2 closed: gives 2 to the
//       host file, then to the key store's save, while the log tells of a
//       log file it cannot write;
//   full-stderr  started with stderr a full pipe nobody reads: logs from
//       several threads and saves, with the log unwritable, and stops.
// The exit status says which step went wrong (0: none).
#include "Foundation/FileReplace.h"
#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"
#include "Foundation/MacLogger.h"
#include "Foundation/UserDefaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class QuietSink final : public Korvane::ILogSink {
public:
    void write(const std::string&) override {}
};

std::string paddedLine(const std::string& name, int n)
{
    std::string line = name + " line " + std::to_string(n) + " ";
    return line + std::string(100 - std::min<size_t>(line.size(), 100), 'p');
}

int share(char** argv)
{
    Korvane::setLogSink(std::make_shared<QuietSink>());
    const std::string name = argv[2];
    const int lines = std::atoi(argv[3]);
    const int batch = std::atoi(argv[4]);
    MacLogger logger;
    logger.setRotationSize(std::strtoull(argv[5], nullptr, 10));
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    for (int from = 0; from < lines; from += batch) {
        std::vector<MacLog> lineBatch;
        for (int n = from; n < std::min(lines, from + batch); ++n)
            lineBatch.emplace_back(paddedLine(name, n), MacLog::Clock::now());
        logger.logArray(lineBatch);
    }
    logger.waitForRotation();
    return 0;
}

MacLogger* g_logger = nullptr;
std::string g_otherFile;
bool g_storeHeldTwo = false;

// The key store's temporary is flushed while it holds descriptor 2, and the
// log tells of another file it cannot write.
int flushTelling(int fd)
{
    g_storeHeldTwo = g_storeHeldTwo || fd == STDERR_FILENO;
    g_logger->setM_logFilePath(g_otherFile);
    g_logger->logArray({MacLog("lost while saving", MacLog::Clock::now())});
    return ::fsync(fd);
}

int closedStderr(char** argv)
{
    if (::fcntl(STDERR_FILENO, F_GETFD) != -1)
        return 10;
    Korvane::setLogSink(std::make_shared<QuietSink>());
    MacLogger logger;
    const std::string live = logger.m_logFilePath();
    g_otherFile = live + ".other";
    fs::create_directories(live);
    fs::create_directories(g_otherFile);
    const int host = ::open(argv[2], O_WRONLY | O_APPEND | O_CLOEXEC);
    if (host != STDERR_FILENO)
        return 11;
    logger.logArray({MacLog("lost", MacLog::Clock::now())});
    ::close(host);
    // The store's lock takes 1, its temporary 2.
    ::close(STDOUT_FILENO);
    g_logger = &logger;
    Korvane::setFileFlush(&flushTelling);
    if (!Korvane::UserDefaults::setString(L"key", L"value"))
        return 12;
    return g_storeHeldTwo ? 0 : 13;
}

int fullStderr()
{
    // The default sink, the shared file logger, cannot write its file.
    fs::create_directories(MacLogger::getLogPath() + "/Oskell.log.txt");
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([] {
            for (size_t i = 0; i < 2 * MacLogger::kQueueCapacity; ++i)
                LogWriter_info("a line the log file cannot take", "caller", "<>");
        });
    for (std::thread& caller : callers)
        caller.join();
    // A failing save logs its failure.
    fs::create_directories(Korvane::UserDefaults::filePath() + ".lock");
    if (Korvane::UserDefaults::setString(L"key", L"value"))
        return 20;
    // Releases the file logger; later lines go to stderr itself.
    Korvane::setLogSink(Korvane::makeStderrLogSink());
    for (int i = 0; i < 1000; ++i)
        LogWriter_info("a line for stderr", "caller", "<>");
    MacLogger::releaseSharedInstance();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "share" && argc == 6)
        return share(argv);
    if (mode == "closed-stderr" && argc == 3)
        return closedStderr(argv);
    if (mode == "full-stderr")
        return fullStderr();
    return 2;
}
