// The file logger: the sink of the logging funnel. It stamps each line with
// the moment it was handed over, queues it and writes the queue in batches on
// its own thread, "Logger_Thread", to "Oskell.log.txt" in the logs folder of
// the user's data folder. A live file above 50 MiB is set aside and started
// again empty before the next batch; a worker thread, "Logger_Rotation", zips
// the set-aside file into the first of five numbered archives, so the logger
// thread goes on writing meanwhile. One rotation runs at a time: the next one
// waits for it, and `stop` waits for the last one.
//
// Contract: `logToFile` may be called from any thread and only queues. Each
// calling thread keeps to one of kQueueCount queues, so callers on different
// threads rarely meet on a lock. Each line takes its place from the monotonic
// clock, read under its queue's lock, and the logger thread writes the lines
// of all queues in that order: a line handed over after another one returned
// is written after it (lines handed over on different threads within one tick
// of the clock are concurrent and may come in either order). A queue is a ring
// of kChunkCount chunks of kChunkLines records, at most kQueueCapacity lines
// while the logger thread runs; a caller that finds every chunk of its queue
// full waits until the thread has copied out the oldest one, so no line is
// lost, memory stays bounded under any burst and the wait is about one
// chunk's worth of writing. Records and their texts are reused, so the steady
// path allocates nothing. The live file, the open handle and the paths are
// used by the logger thread alone, and by `stop` after it joined that thread;
// the rotation thread keeps to the set-aside file, the archives and the
// backup, named from copies of the paths. Neither logs through the funnel
// (`stop` may hold the funnel's lock while joining them).
//
// Any number of processes may share the log file. Each batch is written, and
// each rotation sets the live file aside and puts its archive in place, under
// the log's write lock (FileWriteLock of the live file: "Oskell.log.txt.lock"),
// and a live file another process set aside is left for the one at the path.
// A rotation keeps its files in a folder of its own below
// "Oskell.log.rotating", made unique and locked by its process while it runs:
// the set-aside "Oskell.log.txt" and the zip being written,
// "Oskell.log.zip.tmp". A folder that can be locked was left by a process that
// ended; `start` archives what it holds. Rotations of two processes whose zips
// overlap may put their archives in either order.
//
// A line reaches the file whole or not at all: a write that fails part way
// (a full disk) takes the cut line back out of the file. Lines that cannot be
// written are counted; the first line that reaches the file again is a
// warning saying how many were lost and why. A file that cannot be opened
// or written is told on stderr (Korvane::tellStderr: never into a file that
// took descriptor 2 since, never waiting), naming it and the reason, once for
// each file and reason. The live file is opened only in a logs folder that is a real
// folder of this user, checked on the opened folder (no link followed).
//
// The shared instance is never freed while the process runs: a thread may
// still be handing it a line when it is released, and then finds it stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// One queued line.
class MacLog {
public:
    using Clock = std::chrono::system_clock;
    using Steady = std::chrono::steady_clock;

    MacLog() = default;
    MacLog(std::string message, Clock::time_point timeStamp);
    const std::string& getMessage() const { return m_message; }
    // "dd-MMM-yyyy HH:mm:ss,mmm  " (UTC, calendar year) followed by the body.
    std::string getLogWithDateFormatter() const;
    // The same, appended to `out`.
    void appendLogWithDateFormatter(std::string& out) const;
    // Takes another line in place, reusing this record's room for the text;
    // it is stamped later, from the moment it was handed over.
    void assign(const std::string& message, Steady::time_point handedOver);
    // The moment the line was handed over: its place among all the lines.
    Steady::time_point handedOver() const { return m_handedOver; }
    // The line as handed over, stamped with that moment on the wall clock.
    void appendHandedOverLine(std::string& out, Clock::duration wallMinusSteady) const;
    // Gives back the room of an unusually long text.
    void trim();

private:
    std::string m_message;
    Clock::time_point m_timeStamp;
    Steady::time_point m_handedOver;
};

namespace Korvane {
class FileWriteLock;
}

class MacLogger {
public:
    // A live file of more bytes than this is rotated before the next batch.
    static constexpr uint64_t kRotationSize = 52428800;
    static constexpr int kArchiveCount = 5;
    // Lines one queue holds; a caller that finds it full waits for room.
    static constexpr size_t kQueueCapacity = 8192;
    static constexpr size_t kQueueCount = 8;
    // A queue's ring: the logger thread gives room back a chunk at a time.
    static constexpr size_t kChunkCount = 32;
    static constexpr size_t kChunkLines = kQueueCapacity / kChunkCount;

    // The process-wide logger, built and started on the first call. While it
    // is being built (on the calling thread) this returns null.
    static MacLogger* sharedInstance();
    // Stops and frees the process-wide logger, if one exists.
    static void releaseSharedInstance();
    // The logs folder ("<user data folder>/logs"), created when missing; empty
    // when there is no user data folder, in which case nothing is written, or
    // when the folder is not a real folder of this user (a link, someone
    // else's): the lines hold serial numbers, caller ids and user names.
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

    // Lines queued and not yet written.
    size_t queuedLineCount();
    // Lines whose caller found its queue full and waited for room, and the
    // longest such wait.
    uint64_t roomWaits() const { return roomWaits_.load(); }
    std::chrono::nanoseconds longestRoomWait() const { return std::chrono::nanoseconds(longestRoomWait_.load()); }
    // Waits until the rotation under way, if any, has put its archive in
    // place. The logger thread's, like `logArray`: call it while the thread
    // does not run (`stop` calls it). A class that replaces `zipLiveFile`
    // calls it in its destructor.
    void waitForRotation();

    // The size above which the live file is rotated, kRotationSize unless
    // set (for tests, before `start`).
    void setRotationSize(uint64_t bytes) { rotationSize_ = bytes; }

    std::string m_logFilePath() const { return logFilePath_; }
    void setM_logFilePath(std::string path) { logFilePath_ = std::move(path); }
    std::string m_backupLogFilePath() const { return backupLogFilePath_; }
    void setM_backupLogFilePath(std::string path) { backupLogFilePath_ = std::move(path); }

protected:
    // Zips the set-aside live file into `archive`; true when the archive is
    // complete. Called on the rotation thread.
    virtual bool zipLiveFile(const std::string& liveFile, const std::string& archive);

private:
    struct Chunk {
        std::vector<MacLog> lines; // the first `count` records hold lines
        size_t count = 0;
    };
    // The lines of the threads that use one queue. Chunks are used in ring
    // order: the ones closed and not yet given back are the logger thread's,
    // callers fill the one after them while it is open. Once the logger
    // thread has given every closed chunk back, the open one moves to the
    // front and the ring starts again there.
    struct alignas(64) LineQueue {
        // The callers' side, under `lock` (the logger thread takes it to close
        // the open chunk).
        std::mutex lock;
        std::condition_variable room;
        uint64_t closedChunks = 0; // ever closed
        bool open = true;          // chunks[closedChunks % kChunkCount] takes lines
        std::atomic<uint64_t> handedOver{0}; // lines ever queued
        std::atomic<int> waiting{0};         // callers waiting for room
        Chunk chunks[kChunkCount];
        // The logger thread's side.
        alignas(64) std::atomic<uint64_t> givenBack{0}; // chunks ever given back
        std::atomic<uint64_t> writtenLines{0};
        size_t writtenOfOldest = 0;
    };

    // Opens the live file in the checked logs folder; else `why` says why not.
    bool openLiveFile(std::string& why);
    void closeLiveFile();
    // A rotation's folder, and the lock on it held while it runs.
    struct Rotation {
        std::string folder;
        int lock = -1;
    };
    // Sets the live file aside, hands it to the rotation thread and opens a
    // fresh live file. Under the log's lock.
    bool rotate(std::string& why);
    static std::string rotatingFolder(const std::string& base);
    static bool claimRotationFolder(const std::string& base, Rotation& rotation);
    static void releaseRotationFolder(const std::string& base, Rotation& rotation);
    static void finishRotation(const std::string& base, const std::string& setAside, const std::string& pending,
                               bool zipped);
    // Runs `work` on the rotation thread (here when no thread can be made).
    void onRotationThread(std::function<void()> work);
    // The rotation thread's work: the zip, the archives moved up, the
    // set-aside file removed, or kept as the backup when the zip fails.
    void archiveRotation(Rotation& rotation, const std::string& live, const std::string& base);
    void takeOverLeftRotations(const std::string& live, const std::string& base);
    // Takes every queue and writes, in order, the lines handed over before
    // `cut`; later ones wait for the next drain.
    void drain(MacLog::Steady::time_point cut);
    // Gives the oldest chunk of `q` back to its callers, `lines` more of its
    // lines being written.
    void release(LineQueue& q, uint64_t lines);
    bool hasQueuedLines();
    // Writes `text` to the live file, opening or rotating it first as needed.
    void writeText(const std::string& text);
    // Opens or rotates the live file as needed and takes the log's lock;
    // false (and why) when there is no file to write to.
    bool readyToWrite(std::string& why, std::optional<Korvane::FileWriteLock>& lock);
    // Appends the whole lines of `text`: a line cut by a failed write is
    // taken back out of the file. The lines that did not reach the file.
    size_t appendLines(const std::string& text, int& error);
    // Counts lines that did not reach the file and tells why on stderr,
    // once for each file and reason.
    void lose(size_t lines, const std::string& why);

    std::thread m_thread;
    // The logger thread's (and the caller's while that thread does not run).
    std::thread rotation_;
    // Read on every line: kept off the lines the logger thread writes.
    alignas(64) std::atomic<bool> m_shutdown{false};
    std::atomic<bool> running_{false}; // the thread takes the queues (else they may grow)
    std::atomic<bool> writerWaiting_{false};
    std::atomic<uint64_t> roomWaits_{0};
    std::atomic<int64_t> longestRoomWait_{0}; // nanoseconds
    LineQueue m_logQueue[kQueueCount];
    // The logger thread sleeps on the condition under this lock.
    std::mutex m_logQueueLocker;
    std::condition_variable m_logAvailableCondition;
    // The logger thread's (and `stop`'s after the join).
    alignas(64) std::string batchText_;
    std::string logFilePath_;
    std::string backupLogFilePath_;
    int m_fileHandler = -1;
    uint64_t rotationSize_ = kRotationSize;
    std::string noFileWhy_;     // why there is no live file path
    uint64_t lostLines_ = 0;    // since the last line that reached the file
    std::string lostWhy_;
    std::string toldTrouble_;   // the file and reason last told on stderr
    bool cutLeft_ = false;      // a cut line could not be taken back out
};

// The logger thread's entry: names the thread and runs the logger's loop.
void LoggerThreadCallback(MacLogger* logger);

namespace Korvane {
class ILogSink;
// A log sink handing every body to `logger` (which must outlive the sink's
// use), for a logger other than the process-wide one.
std::shared_ptr<ILogSink> makeLogSinkFor(MacLogger& logger);
} // namespace Korvane
