/*
 * Carries input reports from a handle's blocking read to consumer callbacks across two threads.
 * The pump thread fills a buffer, OnDataReceived turns it into record_ and hands that to the
 * registered readers under lock_, and each reader copies it into its own ring under queueLock for
 * its thread to deliver. To end a thread, a stop flag is set first and a semaphore signalled
 * second, so that the woken thread finds the flag set. The pump's list holds plain pointers, so a
 * reader leaves it before it is destroyed.
 */
#include "Hidal/ReportReader.h"

#include "Foundation/LogWriter.h"
#include "Hidal/HidalDevice.h"
#include "Platform/ThreadName.h"

#include <algorithm>
#include <cstring>
#include <system_error>

using namespace Korvane::Platform;

HIDAL_ReportReader::HIDAL_ReportReader(HIDAL_Device* device, uint16_t inputReportLength)
    : path_(hidal_get_path(device)), device_(device), inputReportLength_(inputReportLength)
{
}

HIDAL_ReportReader::~HIDAL_ReportReader()
{
    // The pump is joined before lock_ is taken: OnDataReceived needs that lock, so a join with it
    // held could wait for ever.
    shutDown();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Readers that outlive the pump find it expired through their weak link.
    listeners_.clear();
}

int HIDAL_ReportReader::StartRead()
{
    if (!device_ || inputReportLength_ == 0)
        return 1;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (thread_.joinable())
        return 0;
    startedSignal_ = std::make_unique<Semaphore>();
    wakeSignal_ = std::make_unique<Semaphore>();
    try {
        thread_ = std::thread(&HIDAL_ReportReader::readInputReports, this);
    } catch (const std::system_error&) {
        shutDown();
        return 1;
    }
    // Returns only after the pump has stored runLoop_, so a later shutDown finds it set. lock_ may
    // stay held meanwhile, because the pump signals before it first needs that lock.
    startedSignal_->wait();
    return 0;
}

void HIDAL_ReportReader::StopRead()
{
    shutDown();
}

void HIDAL_ReportReader::shutDown()
{
    if (thread_.joinable()) {
        // stop_ is set before the wake-ups. The device signal ends a blocked read, and wakeSignal_
        // releases a pump already parked on it; without them the join would wait on a sleeping
        // thread. stop_ is cleared after the join so that StartRead can run again.
        stop_ = true;
        hidal_private_force_wakeup_device(device_);
        if (runLoop_)
            runLoop_->wakeUp();
        wakeSignal_->signal();
        thread_.join();
        stop_ = false;
        runLoop_.reset();
    }
    startedSignal_.reset();
    wakeSignal_.reset();
}

void HIDAL_ReportReader::readInputReports()
{
    setCurrentThreadName("HIDAL_ReportReader_Thread");
    funclog scope("void HIDAL_ReportReader::read_input_reports_callback_handler()");
    runLoop_ = RunLoop::current();
    startedSignal_->signal();
    std::vector<uint8_t> buffer(inputReportLength_);
    for (;;) {
        // A failed read also sets stop_; the thread then parks here until shutDown signals it,
        // instead of repeating a read that fails at once.
        if (stop_) {
            wakeSignal_->wait();
            return;
        }
        // Zeroed for each read because OnDataReceived passes on the whole buffer, not just the
        // bytes that were read.
        std::fill(buffer.begin(), buffer.end(), 0);
        int32_t count = 0;
        // A wake-up without a report gives HIDAL_OK and count 0: nothing is handed on and stop_ is
        // looked at again.
        if (hidal_private_block_read_input_report(device_, buffer.data(), inputReportLength_, count) != HIDAL_OK)
            stop_ = true;
        else if (count > 0)
            OnDataReceived(buffer);
    }
}

void HIDAL_ReportReader::OnDataReceived(std::vector<uint8_t>& buffer)
{
    ReportDataEventArgs& report = record_;
    // A buffer of 78 bytes is cut to 64; one of 8 leaves data bytes 8 to 63 at 0.
    report.length = static_cast<uint32_t>(std::min<size_t>(buffer.size(), ReportDataEventArgs::kMaxData));
    std::fill(std::begin(report.data), std::end(report.data), 0);
    std::copy_n(buffer.begin(), report.length, report.data);
    size_t pathLength = std::min(path_.size(), ReportDataEventArgs::kMaxPath);
    std::copy_n(path_.begin(), pathLength, report.path);
    report.path[pathLength] = 0;
    // Held for the whole round, so UnregisterListener on another thread cannot return while a
    // reader is still being called.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (ReportReader* listener : listeners_)
        listener->OnReportDataReceived(report);
}

void HIDAL_ReportReader::ClearReportsQueue()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (ReportReader* listener : listeners_)
        listener->ClearReportsQueue();
}

int HIDAL_ReportReader::RegisterListener(ReportReader* reader)
{
    if (!reader)
        return 1;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A reader registered twice is listed once and so gets each report once.
    if (std::find(listeners_.begin(), listeners_.end(), reader) == listeners_.end())
        listeners_.push_back(reader);
    return 0;
}

void HIDAL_ReportReader::UnregisterListener(ReportReader* reader)
{
    if (!reader)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), reader), listeners_.end());
}

ReportReader::ReportReader(HIDAL_ReportReader* owner) : shared_(std::make_shared<Shared>())
{
    if (owner) {
        owner_ = owner->weak_from_this();
        owner->RegisterListener(this);
    }
}

ReportReader::~ReportReader()
{
    {
        // The callback is cleared first, so records taken from the ring after this point reach no
        // consumer. The reader is then unlinked from the pump before its thread is stopped.
        std::lock_guard<std::recursive_mutex> guard(shared_->callbackLock);
        shared_->callback = nullptr;
    }
    UnregisterReader();
    StopRead();
}

int ReportReader::StartRead(IReportReaderCallback* callback)
{
    {
        std::lock_guard<std::recursive_mutex> guard(shared_->callbackLock);
        shared_->callback = callback;
    }
    // With the thread running only the callback changes; readThread fetches it anew for each
    // record.
    if (thread_.joinable())
        return 0;
    shared_->stopped = false;
    try {
        thread_ = std::thread(&ReportReader::readThread, shared_);
    } catch (const std::system_error&) {
        shared_->stopped = true;
        return 1;
    }
    return 0;
}

void ReportReader::StopRead()
{
    {
        std::lock_guard<std::recursive_mutex> guard(shared_->callbackLock);
        shared_->callback = nullptr;
    }
    if (thread_.joinable()) {
        shared_->stopped = true;
        {
            std::lock_guard<std::mutex> guard(shared_->queueLock);
            shared_->dataSignal.signal();
        }
        // From inside the callback the thread cannot wait for itself; it
        // holds what it uses and ends when the callback returns.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    std::lock_guard<std::mutex> guard(shared_->queueLock);
    // Leftover records are dropped, so a later start does not deliver reports from before the
    // stop.
    shared_->count = 0;
}

void ReportReader::OnReportDataReceived(const ReportDataEventArgs& report)
{
    if (shared_->stopped)
        return;
    std::lock_guard<std::mutex> guard(shared_->queueLock);
    Shared& q = *shared_;
    // With head 5 and count 128, record 5 is dropped, head becomes 6 and count 127, and the new
    // record goes to (6 + 127) % 128 = 5, the slot just freed.
    if (q.count == kMaxQueued) {
        LogWriter_warn("hidal:ReportReader:OnReportDataReceived: input report queue everflow",
                       "void ReportReader::OnReportDataReceived(std::shared_ptr<ReportDataEventArgs> &)", "<>");
        q.head = (q.head + 1) % kMaxQueued;
        --q.count;
    }
    q.queue[(q.head + q.count) % kMaxQueued] = report;
    ++q.count;
    q.dataSignal.signal();
}

void ReportReader::ClearReportsQueue()
{
    std::lock_guard<std::mutex> guard(shared_->queueLock);
    shared_->count = 0;
}

void ReportReader::UnregisterReader()
{
    std::lock_guard<std::mutex> guard(ownerLock_);
    if (auto owner = owner_.lock())
        owner->UnregisterListener(this);
    owner_.reset();
}

void ReportReader::readThread(std::shared_ptr<Shared> shared)
{
    setCurrentThreadName("ReportReader_Thread");
    funclog scope("void ReportReader::read_thread_callback_handler()");
    ReportDataEventArgs report;
    while (!shared->stopped) {
        // One wake-up drains the ring, so signals left over from records already taken only cause
        // an empty pass.
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(shared->queueLock);
                if (shared->count == 0 || shared->stopped)
                    break;
                // Copied out so that the pump may reuse the slot while the callback runs without
                // the queue lock.
                report = shared->queue[shared->head];
                shared->head = (shared->head + 1) % kMaxQueued;
                --shared->count;
            }
            IReportReaderCallback* callback;
            {
                std::lock_guard<std::recursive_mutex> guard(shared->callbackLock);
                callback = shared->callback;
            }
            if (callback)
                callback->OnReportDataReceived(report);
        }
        shared->dataSignal.wait();
    }
}

std::shared_ptr<IReportReader> GetReportReader(const std::wstring& path, uint16_t inputReportLength)
{
    return hidal_private_get_report_reader(path, inputReportLength);
}
