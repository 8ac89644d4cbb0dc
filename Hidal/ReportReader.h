// Report readers: the input reports of an open handle, handed one at a time
// to any number of consumers, each on a thread of its own.
//
// One pump per handle (`HIDAL_ReportReader`, thread
// "HIDAL_ReportReader_Thread") takes the handle's queued input reports with
// the blocking read and gives every report, as one shared record, to each
// registered reader. Each reader (`ReportReader`, thread
// "ReportReader_Thread") queues at most 128 records (a new one beyond that
// drops the oldest) and calls its consumer's callback with them in order,
// outside every lock. The pump's record and the readers' queues are made
// once: a steady stream of reports allocates nothing.
//
// Ownership: the handle owns its pump (shared); consumers own their readers.
// A reader may outlive its pump (it then receives nothing) and may be stopped
// or destroyed from inside its own callback.
#pragma once

#include "Platform/RunLoop.h"
#include "Platform/Semaphore.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HIDAL_Device;
class ReportReader;

// One input report as consumers see it.
struct ReportDataEventArgs {
    static constexpr uint32_t kMaxData = 64;
    static constexpr size_t kMaxPath = 127;
    // Valid bytes of `data`: the pump's input report length, at most 64.
    uint32_t length = 0;
    // Report id in byte 0; bytes past what was read are 0.
    uint8_t data[kMaxData] = {};
    // The handle's path, cut to 127 characters, zero-terminated.
    wchar_t path[kMaxPath + 1] = {};
};

class IReportReaderCallback {
public:
    virtual ~IReportReaderCallback() = default;
    // Called on the reader's own thread, one report at a time.
    virtual void OnReportDataReceived(const ReportDataEventArgs& report) = 0;
};

class IReportReader {
public:
    // 0 when started (or already running; the callback is replaced), 1 on failure.
    virtual int StartRead(IReportReaderCallback* callback) = 0;
    // Returns once the reader's thread has ended (at once when called from it).
    virtual void StopRead() = 0;
    virtual ~IReportReader() = default;
};

// The pump of one open handle.
class HIDAL_ReportReader : public std::enable_shared_from_this<HIDAL_ReportReader> {
public:
    HIDAL_ReportReader(HIDAL_Device* device, uint16_t inputReportLength);
    virtual ~HIDAL_ReportReader();
    HIDAL_ReportReader(const HIDAL_ReportReader&) = delete;
    HIDAL_ReportReader& operator=(const HIDAL_ReportReader&) = delete;

    // 1 for a null device, a length of 0 or a thread that cannot start.
    int StartRead();
    void StopRead();
    void ClearReportsQueue();
    int RegisterListener(ReportReader* reader);
    void UnregisterListener(ReportReader* reader);
    void OnDataReceived(std::vector<uint8_t>& buffer);

private:
    ReportDataEventArgs record_; // the pump thread's
    void readInputReports();
    void shutDown();

    std::thread thread_;
    Korvane::Platform::RunLoopRef runLoop_;
    std::unique_ptr<Korvane::Platform::Semaphore> startedSignal_;
    std::unique_ptr<Korvane::Platform::Semaphore> wakeSignal_;
    std::atomic<bool> stop_{false};
    std::wstring path_;
    HIDAL_Device* device_;
    uint16_t inputReportLength_;
    std::recursive_mutex lock_;
    std::vector<ReportReader*> listeners_;
};

class ReportReader : public IReportReader {
public:
    static constexpr size_t kMaxQueued = 128;

    // Registered with `owner` (when not null); stopped until StartRead.
    explicit ReportReader(HIDAL_ReportReader* owner);
    ~ReportReader() override;
    ReportReader(const ReportReader&) = delete;
    ReportReader& operator=(const ReportReader&) = delete;

    int StartRead(IReportReaderCallback* callback) override;
    void StopRead() override;
    // Queues a copy of the record.
    void OnReportDataReceived(const ReportDataEventArgs& report);
    void OnReportDataReceived(std::shared_ptr<ReportDataEventArgs>& report) { OnReportDataReceived(*report); }
    void ClearReportsQueue();
    // Detaches the reader from its pump; nothing when already detached.
    void UnregisterReader();

private:
    // What the reader's thread uses, shared so that the reader may be
    // destroyed from inside its own callback while the thread winds down.
    struct Shared {
        std::atomic<bool> stopped{true};
        Korvane::Platform::Semaphore dataSignal;
        std::recursive_mutex callbackLock;
        IReportReaderCallback* callback = nullptr;
        std::mutex queueLock;
        // The queued records, oldest at `head`.
        ReportDataEventArgs queue[kMaxQueued];
        size_t head = 0;
        size_t count = 0;
    };
    static void readThread(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::mutex ownerLock_;
    std::weak_ptr<HIDAL_ReportReader> owner_;
};

// The reader of an open path (hidal_private_get_report_reader).
std::shared_ptr<IReportReader> GetReportReader(const std::wstring& path, uint16_t inputReportLength);
