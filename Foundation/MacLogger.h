// The file logger: the sink of the logging funnel. It stamps each line with
// the moment it was handed over, queues it and writes the queue in batches on
// its own thread, "Logger_Thread", to "Oskell.log.txt" in the logs folder of
// the user's data folder. A live file above 50 MiB is zipped into the first of
// five numbered archives before the next batch.
//
// Contract: `logToFile` may be called from any thread and only queues. Each
// calling thread keeps to one of kQueueCount queues, so callers on different
// threads rarely meet on a lock; every line takes a number from one counter,
// and the logger thread writes the lines of all queues in that order. A queue
// holds at most kQueueCapacity lines while the logger thread runs; a caller
// that finds its queue full waits until the thread has taken it, so no line is
// lost and memory stays bounded under any burst. The thread takes each queue
// whole (two buffers swapped under its lock, their records and texts reused),
// so the steady path allocates nothing. The files, the open
// handle and the paths are used by the logger thread alone, and by `stop`
// after it joined that thread. The logger never logs through the funnel from
// its own thread (`stop` may hold the funnel's lock while joining).
//
// The shared instance is never freed while the process runs: a thread may
// still be handing it a line when it is released, and then finds it stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One queued line.
class MacLog {
public:
    using Clock = std::chrono::system_clock;

    MacLog() = default;
    MacLog(std::string message, Clock::time_point timeStamp);
    const std::string& getMessage() const { return m_message; }
    // "dd-MMM-yyyy HH:mm:ss,mmm  " (UTC, calendar year) followed by the body.
    std::string getLogWithDateFormatter() const;
    // The same, appended to `out`.
    void appendLogWithDateFormatter(std::string& out) const;
    // Takes another line in place, reusing this record's room for the text.
    void assign(const std::string& message, Clock::time_point timeStamp, uint64_t sequence = 0);
    // The line's place among all the lines handed to its logger.
    uint64_t sequence() const { return m_sequence; }
    // Gives back the room of an unusually long text.
    void trim();

private:
    std::string m_message;
    Clock::time_point m_timeStamp;
    uint64_t m_sequence = 0;
};

class MacLogger {
public:
    // A live file of more bytes than this is rotated before the next batch.
    static constexpr uint64_t kRotationSize = 52428800;
    static constexpr int kArchiveCount = 5;
    // Lines one queue holds; a caller that finds it full waits for room.
    static constexpr size_t kQueueCapacity = 8192;
    static constexpr size_t kQueueCount = 8;

    // The process-wide logger, built and started on the first call. While it
    // is being built (on the calling thread) this returns null.
    static MacLogger* sharedInstance();
    // Stops and frees the process-wide logger, if one exists.
    static void releaseSharedInstance();
    // The logs folder ("<user data folder>/logs"), created when missing; empty
    // when there is no user data folder, in which case nothing is written.
    static std::string getLogPath();

    MacLogger();
    virtual ~MacLogger();
    MacLogger(const MacLogger&) = delete;
    MacLogger& operator=(const MacLogger&) = delete;

    // Starts the thread and writes the start-up lines through the funnel.
    void start();
    // Writes "Stop Oskell logger", ends the thread and writes what is queued.
    void stop();
    void logToFile(const std::string& body);
    void logQueue();
    void logArray(const std::vector<MacLog>& batch);
    void logStartupInfo();
    void loggerThreadCallbackHandler();

    // Lines queued and not yet taken by the logger thread.
    size_t queuedLineCount();

    std::string m_logFilePath() const { return logFilePath_; }
    void setM_logFilePath(std::string path) { logFilePath_ = std::move(path); }
    std::string m_backupLogFilePath() const { return backupLogFilePath_; }
    void setM_backupLogFilePath(std::string path) { backupLogFilePath_ = std::move(path); }

protected:
    // Zips the live file into `archive`; true when the archive is complete.
    virtual bool zipLiveFile(const std::string& liveFile, const std::string& archive);

private:
    // The lines of the threads that use one queue.
    struct alignas(64) LineQueue {
        std::mutex lock;
        std::condition_variable room;
        std::vector<MacLog> filling; // the first `count` records are queued
        size_t count = 0;
        int waiting = 0;             // callers waiting for room
        std::vector<MacLog> taken;   // the logger thread's: the first `takenCount`
        size_t takenCount = 0;
    };

    bool openLiveFile();
    void closeLiveFile();
    void rotate();
    std::string archivePath(int n) const;
    // Takes every queue and writes, in number order, the lines numbered
    // below `cut`; later ones wait for the next drain.
    void drain(uint64_t cut);
    void writeBatch(const std::vector<const MacLog*>& lines);

    std::thread m_thread;
    std::atomic<bool> m_shutdown{false};
    std::atomic<bool> running_{false}; // the thread takes the queues (else they may grow)
    LineQueue m_logQueue[kQueueCount];
    std::atomic<uint64_t> nextSequence_{0};
    // The logger thread sleeps on the condition under this lock.
    std::mutex m_logQueueLocker;
    std::condition_variable m_logAvailableCondition;
    std::atomic<bool> writerWaiting_{false};
    // The logger thread's (and `stop`'s after the join).
    uint64_t drainedBelow_ = 0;
    std::vector<MacLog> carried_; // the first carriedCount_ wait for the next drain
    std::vector<MacLog> carriedNext_;
    size_t carriedCount_ = 0;
    std::vector<const MacLog*> order_;
    std::string batchText_;
    std::string logFilePath_;
    std::string backupLogFilePath_;
    int m_fileHandler = -1;
};

// The logger thread's entry: names the thread and runs the logger's loop.
void LoggerThreadCallback(MacLogger* logger);

namespace Korvane {
class ILogSink;
// A log sink handing every body to `logger` (which must outlive the sink's
// use), for a logger other than the process-wide one.
std::shared_ptr<ILogSink> makeLogSinkFor(MacLogger& logger);
} // namespace Korvane
