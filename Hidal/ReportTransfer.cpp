/*
 * Moves reports between callers and a HID device. Output and feature transfers are posted to the
 * handle's device thread by runOnDeviceThread, which blocks the caller until the result is in.
 * Input arrives through hid_input_report_callback, which keeps the latest report of each id in
 * lastReports and, while a pump exists, also queues it for the blocking read. Separate locks cover
 * the device object, the transfer results, the input queue and the report cache, so input does not
 * wait for a slow transfer. The functions check closing again after waits, since a handle may
 * start to close meanwhile.
 */
#include "Foundation/Converter.h"
#include "Foundation/TimeSeam.h"
#include "Hidal/HidalDevice.h"
#include "Hidal/HidalLog.h"
#include "Hidal/ReportReader.h"
#include "Hidal/UsbInterface.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

using namespace std::chrono_literals;
using namespace Korvane::Platform;
using namespace hidal_log;

namespace {

// Counts the first write too, so an output report is written at most twice.
constexpr int kOutputAttempts = 2;
constexpr int32_t kFeatureNestedRunFrom = 0x107F; // above: 10.8 and later
constexpr uint8_t kOutputKind = 9;
constexpr uint8_t kFeatureKind = 11;

const char* const kDumpFunction = "void hid_dump_buffer(const char *, const uint8_t *, int32_t)";

// Whether the handle has its device object. Read without the device lock,
// which a running transfer holds: a handle is registered for input exactly
// while it is open and attached.
bool attached(HIDAL_Device* d)
{
    return d->inputSender.load() != nullptr;
}

bool isPasswordReport(const HIDAL_Device* d, const uint8_t* bytes, int32_t length)
{
    // The parser is held for the length of the call; a null handle or one without a parser passes
    // a null parser on.
    auto parser = d && d->parser ? d->parser->parser() : nullptr;
    return hidal_is_password_report(parser.get(), bytes, static_cast<size_t>(length));
}

// One watch serves the whole process. The limit matters only while `stalled` is set; an empty
// function turns the watch off.
struct TransferWatch {
    std::mutex lock;
    std::chrono::milliseconds limit{0};
    std::function<void(const std::string&)> stalled;
};

TransferWatch& transferWatch()
{
    static TransferWatch watch;
    return watch;
}

// Waits until `ready` holds, under `lock`; past the watch's limit (when one
// is set) tells it once, naming the device, and goes on waiting.
template <class Ready>
void waitForDeviceThread(HIDAL_Device* d, std::unique_lock<std::mutex>& lock, Ready ready)
{
    // Both values are copied under the watch's lock, and `stalled` is later called without it, so
    // the callback may itself call hidal_watch_transfers.
    std::chrono::milliseconds limit{0};
    std::function<void(const std::string&)> stalled;
    {
        TransferWatch& watch = transferWatch();
        std::lock_guard<std::mutex> guard(watch.lock);
        limit = watch.limit;
        stalled = watch.stalled;
    }
    if (stalled && !d->transferDone.wait_for(lock, limit, ready)) {
        // The transfer lock is released while `stalled` runs; otherwise the device thread could
        // not store its result until the callback returned.
        lock.unlock();
        stalled("a transfer on " + narrow(d->path) + " to run on its device thread");
        lock.lock();
    }
    // The condition is tested before sleeping, so a result that came in while the lock was
    // released is not missed.
    d->transferDone.wait(lock, ready);
}

// Runs `transfer` on the handle's device thread and waits for it; at once
// on the device thread itself. A transfer that never ran (the device went,
// or the thread left its run loop) gives kError.
IOReturn runOnDeviceThread(HIDAL_Device* d, const std::function<IOReturn(HidDevice&)>& transfer,
                           bool nestedRunFirst = false)
{
    RunLoopRef loop = d->runLoop;
    if (!loop)
        return io::kError;
    // A block posted from the device thread could not run while that same thread waited for it, so
    // the transfer is made directly here.
    if (loop->isCurrent()) {
        std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
        return d->device ? transfer(*d->device) : io::kError;
    }
    // The result starts as kError, which is also what a transfer reports when the device object is
    // gone by the time its block runs. It is shared, so the block can keep it as long as the loop
    // keeps the block.
    struct Pending {
        bool done = false;
        IOReturn result = io::kError;
    };
    auto pending = std::make_shared<Pending>();
    auto block = [d, loop, pending, &transfer, nestedRunFirst] {
        // The nested run lasts at most 0.05 s and comes before the device lock is taken, so what
        // the loop handles in it does not run with that lock held by this block. It is left out
        // once the handle is closing.
        if (nestedRunFirst && !d->closing) {
            // A stop meant for the device thread's own run may land in this
            // nested one; hand it on.
            if (loop->runInMode(kDefaultMode, std::chrono::duration<double>(0.05), false) == RunLoopResult::Stopped)
                loop->stop();
        }
        IOReturn result = io::kError;
        {
            // The device object is looked up again under the lock, as it may have gone between the
            // posting and the running of the block.
            std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
            if (d->device)
                result = transfer(*d->device);
        }
        {
            // The result is stored under the mutex the waiter tests it with, so the wake-up cannot
            // fall between its test and its sleep.
            std::lock_guard<std::mutex> guard(d->transferLock);
            pending->result = result;
            pending->done = true;
        }
        // Several callers may wait on this one condition, each for its own Pending, so all are
        // woken and each tests its own.
        d->transferDone.notify_all();
    };
    // A block the loop did not accept will not run, so the wait is not entered.
    if (!loop->performAsync(block, kDefaultMode))
        return io::kError;
    std::unique_lock<std::mutex> lock(d->transferLock);
    // loopEnded ends the wait for a block the loop will no longer run; without it the caller would
    // hang.
    waitForDeviceThread(d, lock, [&] { return pending->done || d->loopEnded; });
    // `done` decides, not loopEnded: a transfer that finished just before the loop ended still
    // gives its own result.
    return pending->done ? pending->result : io::kError;
}

// The bytes and count an output or feature write hands on: from byte 0 with
// the id, or from byte 1 for id 0; the parser's length of the id plus one
// when it knows the id. Never past the caller's buffer.
void writeSpan(const HIDAL_Device* d, const uint8_t* report, int32_t length, uint8_t kind, const uint8_t*& bytes,
               long& count)
{
    // For id 5, a length of 64 and a parser size of 20, the span starts at byte 0 and count is 21.
    // For id 0 and a length of 65 it starts at byte 1 with 64 available, so a parser size of 64
    // gives 65, cut back to 64.
    uint8_t id = report[0];
    bytes = id ? report : report + 1;
    long available = id ? length : length - 1;
    count = available;
    if (auto parser = d->parser ? d->parser->parser() : nullptr) {
        // If the parser does not know the id, count is still the available length; the one added
        // below is then taken off again by the final minimum.
        uint32_t size = 0;
        if (parser->getReportBufferSize(id, kind, size))
            count = static_cast<long>(size);
        count += 1;
    }
    count = std::min(count, available);
}

// Writes an output or feature report on the device thread; the transfer's code.
IOReturn writeReport(HIDAL_Device* d, const uint8_t* report, int32_t length, HidReportType type)
{
    // The id goes to setReport as its own argument, so for id 0 it still reaches the device object
    // although the bytes start after it.
    const uint8_t* bytes = nullptr;
    long count = 0;
    writeSpan(d, report, length, type == HidReportType::Output ? kOutputKind : kFeatureKind, bytes, count);
    uint8_t id = report[0];
    return runOnDeviceThread(d, [&](HidDevice& device) { return device.setReport(type, id, bytes, count); });
}

} // namespace

void hid_dump_buffer(const char* prefix, const uint8_t* bytes, int32_t length, const HIDAL_Device* device)
{
    // Tested first, so with info logging off neither the password check nor the formatting costs
    // anything.
    if (LogWriter_getLogLevel() < LOG_INFO)
        return;
    // Each thread's line keeps its capacity: a steady stream allocates nothing.
    thread_local std::string line;
    line.assign(prefix);
    // An empty dump still ends in a dot. The password test comes before any byte is formatted; for
    // such a report only the id and the length reach the log.
    if (!bytes || length <= 0)
        line += ".";
    else if (isPasswordReport(device, bytes, length))
        line += "report id " + hex(bytes[0]) + ", " + std::to_string(length) + " bytes (password not shown).";
    else {
        // The last argument is twice the byte count: a report of 8 bytes passes 16.
        bcdtostr_spaced_append(line, bytes, 2 * static_cast<size_t>(length));
        line += ".";
    }
    LogWriter_info(line.c_str(), kDumpFunction, "<>");
}

// Limit and callback are replaced together under the watch's lock. A wait already begun goes on
// with the copies it took.
void hidal_watch_transfers(std::chrono::milliseconds limit, std::function<void(const std::string& what)> stalled)
{
    TransferWatch& watch = transferWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    watch.limit = limit;
    watch.stalled = std::move(stalled);
}

extern "C" {

HIDAL_res hidal_private_set_output_report_with_retry(HIDAL_Device* d, const uint8_t* report, int32_t length,
                                                     int attempts)
{
    const char* function = "HIDAL_res hidal_private_set_output_report_with_retry(HIDAL_Device *, const uint8_t *, "
                           "int32_t, int)";
    if (!d || !report || length <= 0)
        return HIDAL_ERROR;
    // Tested on each attempt, since the retry calls this function again and the device may have
    // gone during the pause.
    if (d->closing || !attached(d)) {
        error("hidal:hidal_private_set_output_report_with_retry: Device was disconnected", function);
        return HIDAL_ERROR;
    }
    // Ends the recursion. Starting with 2 attempts and a device that does not respond, the report
    // is written, written again after 200 ms, and after another 200 ms the third call stops here
    // without writing.
    if (attempts < 1)
        return HIDAL_ERROR;
    hid_dump_buffer("hidal:hidal_private_set_output_report_with_retry: Writing output report -> ", report, length, d);
    IOReturn result = writeReport(d, report, length, HidReportType::Output);
    if (result == io::kSuccess)
        return HIDAL_OK;
    error("hidal:hidal_private_set_output_report_with_retry: Unable to write output report, error: 0x" +
              hex(static_cast<uint32_t>(result)),
          function);
    // Counted as written, because a retry would send the same report twice.
    if (result == io::kOverrun) {
        // The device took the report; it only said so late.
        Korvane::TimeSeam::sleepFor(500ms);
        return HIDAL_OK;
    }
    // The one result that leads to another attempt; the remaining error codes fail at once.
    if (result == io::kNotResponding) {
        Korvane::TimeSeam::sleepFor(200ms);
        return hidal_private_set_output_report_with_retry(d, report, length, attempts - 1);
    }
    return HIDAL_ERROR;
}

HIDAL_res hidal_set_output_report(HIDAL_Device* d, const uint8_t* report, int32_t length)
{
    if (hidal_private_set_output_report_with_retry(d, report, length, kOutputAttempts) == HIDAL_OK)
        return HIDAL_OK;
    error("hidal:hidal_set_output_report: Failed", "HIDAL_res hidal_set_output_report(HIDAL_Device *, const uint8_t *, int32_t)");
    return HIDAL_ERROR;
}

HIDAL_res hidal_write_output(HIDAL_Device* d, const uint8_t* report, int32_t length)
{
    return hidal_set_output_report(d, report, length);
}

HIDAL_res hidal_write_raw_output(HIDAL_Device* d, const uint8_t* report, int32_t length)
{
    return hidal_set_output_report(d, report, length);
}

// Takes the same route as the other output writes, retry included; no separate control request is
// made here.
HIDAL_res hidal_write_output_control_transfer(HIDAL_Device* d, const uint8_t* report, int32_t length)
{
    return hidal_set_output_report(d, report, length);
}

// Makes a single attempt. Unlike the output path it does not retry on kNotResponding, and kOverrun
// counts as a failure.
HIDAL_res hidal_set_feature(HIDAL_Device* d, const uint8_t* report, int32_t length)
{
    const char* function = "HIDAL_res hidal_set_feature(HIDAL_Device *, const uint8_t *, int32_t)";
    if (!d || !report || length <= 0)
        return HIDAL_ERROR;
    if (d->closing || !attached(d)) {
        error("hidal:hidal_set_feature: Device was disconnected", function);
        return HIDAL_ERROR;
    }
    hid_dump_buffer("hidal:hidal_set_feature: Writing feature report -> ", report, length, d);
    IOReturn result = writeReport(d, report, length, HidReportType::Feature);
    if (result == io::kSuccess)
        return HIDAL_OK;
    error("hidal:hidal_set_feature: Unable to write feature report to device, error: 0x" +
              hex(static_cast<uint32_t>(result)),
          function);
    return HIDAL_ERROR;
}

HIDAL_res hidal_write_feature(HIDAL_Device* d, const uint8_t* report, int32_t length)
{
    return hidal_set_feature(d, report, length);
}

// On entry byte 0 of the buffer names the report wanted. The buffer is not cleared and no byte
// count is returned, so bytes the device does not fill keep what the caller put there.
HIDAL_res hidal_get_feature(HIDAL_Device* d, uint8_t* buffer, int32_t length)
{
    const char* function = "HIDAL_res hidal_get_feature(HIDAL_Device *, uint8_t *, int32_t)";
    if (!d || !buffer || length <= 0)
        return HIDAL_ERROR;
    if (d->closing || !attached(d)) {
        error("hidal:hidal_get_feature: Device was disconnected", function);
        return HIDAL_ERROR;
    }
    hid_dump_buffer("hidal:hidal_get_feature: Getting feature report buffer -> ", buffer, length, d);
    RunLoopRef loop = d->runLoop;
    bool onDeviceThread = loop && loop->isCurrent();
    bool nested = false;
    // A caller on another thread either pauses 50 ms here or has the device thread run its loop
    // first, depending on the system version: 0x107F still pauses, 0x1080 uses the nested run. On
    // the device thread neither happens.
    if (!onDeviceThread) {
        if (MacHidal::osVersion() <= kFeatureNestedRunFrom)
            Korvane::TimeSeam::sleepFor(50ms);
        else
            nested = true;
    }
    // The system gives a report of id 0 without the id byte: it goes after
    // byte 0, which keeps the id.
    uint8_t id = buffer[0];
    // For id 0 and a length of 65, up to 64 bytes go in from byte 1 on. A length of 1 leaves no
    // room and gives kBadArgument without reaching the device.
    uint8_t* into = id ? buffer : buffer + 1;
    long room = id ? length : length - 1;
    IOReturn result = room <= 0 ? io::kBadArgument
                                : runOnDeviceThread(
                                      d,
                                      [&](HidDevice& device) {
                                          long given = room;
                                          return device.getReport(HidReportType::Feature, id, into, given);
                                      },
                                      nested);
    if (result != io::kSuccess) {
        error("hidal:hidal_get_feature: Unable to get feature report from device, error: 0x" +
                  hex(static_cast<uint32_t>(result)),
              function);
        return HIDAL_ERROR;
    }
    hid_dump_buffer("hidal:hidal_get_feature: We have got this feature report <- ", buffer, length, d);
    return HIDAL_OK;
}

} // extern "C"

namespace {

// The oldest queued report into `buffer` (cleared first); the caller holds
// the queue lock. 0 for an empty queue.
int32_t hid_return_input_report_buffer(HIDAL_Device* d, uint8_t* buffer, int32_t length)
{
    if (d->inputQueue.empty())
        return 0;
    int32_t count = 0;
    // A report of 9 bytes read into a buffer of 64 leaves 55 zero bytes behind it; a longer report
    // is cut to the buffer and the rest is lost. With a null buffer the report is discarded and 0
    // returned. The copy comes before pop, as a later push may reuse the slot.
    const auto& report = d->inputQueue.front();
    if (buffer) {
        std::memset(buffer, 0, static_cast<size_t>(length));
        count = std::min<int32_t>(length, static_cast<int32_t>(report.size()));
        std::memcpy(buffer, report.data(), static_cast<size_t>(count));
    }
    d->inputQueue.pop();
    return count;
}

} // namespace

// Appends at the tail of a ring; when it is full the oldest report makes room and true tells the
// caller of the loss. The new report then lands in the slot just freed. Assigning into the slot
// reuses the storage it already has.
bool HIDAL_InputQueue::push(const uint8_t* bytes, size_t length)
{
    bool dropped = count_ == kCapacity;
    if (dropped)
        pop();
    std::vector<uint8_t>& slot = slots_[(head_ + count_) % kCapacity];
    slot.assign(bytes, bytes + length);
    ++count_;
    return dropped;
}

// Only the indices move: the slot keeps its bytes and its storage until a push overwrites it. An
// empty queue is left as it is.
void HIDAL_InputQueue::pop()
{
    if (count_ == 0)
        return;
    head_ = (head_ + 1) % kCapacity;
    --count_;
}

// Runs on the main run loop. The handle outlives the call: it is torn down
// only after its registration is gone, and unregistering waits for a
// delivery under way. No device lock is taken here, so a slow transfer never
// holds up input.
void hid_input_report_callback(void* context, IOReturn, void* sender, HidReportType, uint32_t, uint8_t* report,
                               long reportLength)
{
    if (!context)
        return;
    auto* d = static_cast<HIDAL_Device*>(context);
    // Once closing is set, late reports stop here, before the parser, the cache and the queue are
    // touched.
    if (reportLength < 1 || !report || d->closing || d->refCount < 2)
        return;
    // A report still under way from a device object the handle no longer
    // holds (its address may have been reused by a newer handle).
    if (sender && d->inputSender.load() != sender)
        return;
    auto parser = d->parser ? d->parser->parser() : nullptr;
    // Byte 0 of a report of a device without report ids is data: the layer
    // hands such reports on with the id 0 in front.
    const uint8_t* framed = report;
    size_t length = static_cast<size_t>(reportLength);
    if (parser && !parser->usesReportIds()) {
        // The frame belongs to the handle and is reused, so it stops growing once it fits the
        // longest report. A report of 8 bytes becomes 9, with the 0 in front.
        d->inputFrame.assign(1, 0);
        d->inputFrame.insert(d->inputFrame.end(), report, report + reportLength);
        framed = d->inputFrame.data();
        length = d->inputFrame.size();
    }
    hid_dump_buffer("hidal:hid_input_report_callback: We have got this input report <- ", framed,
                    static_cast<int32_t>(length), d);
    uint8_t id = framed[0];
    uint16_t page = 0;
    // Without a parser, or with an id the parser cannot place, the report is dropped as well. What
    // passes belongs to the usage page in the handle's caps.
    if (!parser || !parser->getUsagePageToThatBelongsReportWithId(id, page) || page != d->caps.UsagePage) {
        hid_dump_buffer("hidal:hid_input_report_callback: Report is ignored as from unknown usage page: ", framed,
                        static_cast<int32_t>(length), d);
        return;
    }
    {
        // Cached whether or not a pump exists, because hid_nonblocking_read_input_report answers
        // from here. This lock is released before the queue lock is taken, so the two are not
        // nested.
        std::lock_guard<std::mutex> guard(d->cacheLock);
        d->lastReports[id].data.assign(framed, framed + length);
    }
    std::lock_guard<std::mutex> guard(d->queueLock);
    // Without a pump the report is not queued, so a pump made later does not begin with stale
    // reports.
    if (!d->reportReader)
        return;
    if (d->inputQueue.push(framed, length))
        warn("hidal:hid_input_report_callback: Losing one input report since queue overflow",
             "void hid_input_report_callback(void *, IOReturn, void *, IOHIDReportType, uint32_t, uint8_t *, CFIndex)");
    // One signal per queued report, even when the push dropped an older one. Signals can therefore
    // outnumber reports, which the blocking read answers with a count of 0.
    d->dataSignal.signal();
}

extern "C" {

// Waits at most once and may succeed with nothing read, so callers loop and look at `read`. A
// rejected argument or a handle already closing returns before `read` is set; a failure found
// later sets it to -1.
HIDAL_res hidal_private_block_read_input_report(HIDAL_Device* d, uint8_t* buffer, int32_t length, int32_t& read)
{
    const char* function = "HIDAL_res hidal_private_block_read_input_report(HIDAL_Device *, uint8_t *, int32_t, "
                           "int32_t &)";
    if (!d || length <= 0 || !buffer || d->closing)
        return HIDAL_ERROR;
    info("hidal:hidal_private_block_read_input_report: Getting input report buffer from device...", function);
    bool failed = false;
    int32_t count = 0;
    {
        std::unique_lock<std::mutex> queue(d->queueLock);
        if (d->closing) {
            failed = true;
        } else if (!d->inputQueue.empty()) {
            count = hid_return_input_report_buffer(d, buffer, length);
        } else {
            // The queue lock is released for the wait, as the input callback needs it to add the
            // report being waited for.
            queue.unlock();
            d->dataSignal.wait();
            if (d->closing) {
                failed = true;
            } else {
                // The queue may still be empty. A report taken without waiting leaves its signal
                // behind, so the next call on an empty queue wakes at once and returns 0 bytes;
                // the call after that really waits.
                queue.lock();
                count = hid_return_input_report_buffer(d, buffer, length);
            }
        }
    }
    if (failed) {
        read = -1;
        error("hidal:hidal_private_block_read_input_report: Some error occurred during read input report. Probably "
              "device was disconnected.",
              function);
        return HIDAL_ERROR;
    }
    read = count;
    if (count > 0)
        hid_dump_buffer("hidal:hidal_private_block_read_input_report: We have got this input report <- ", buffer,
                        length, d);
    else
        info("hidal:hidal_private_block_read_input_report: There is no available input reports for now, nothing is "
             "readed",
             function);
    return HIDAL_OK;
}

int32_t hid_nonblocking_read_input_report(HIDAL_Device* d, uint8_t* buffer, int32_t length)
{
    if (!d || !buffer || length < 1)
        return -1;
    {
        std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
        // With a USB interface the report is read directly and the cache is not used. A read of 0
        // bytes counts as a failure here, while on the cache path 0 means that no report of this
        // id has come yet.
        if (d->usbInterface) {
            int32_t count = hid_read_input_report_from_usb_interface(d->usbInterface, buffer, length);
            if (count > 0)
                return count;
            error("hidal:hid_nonblocking_read_input_report: hid_read_input_report_from_usb_interface failed",
                  "int32_t hid_nonblocking_read_input_report(HIDAL_Device *, uint8_t *, int32_t)");
            return -1;
        }
    }
    // Gives a report under way time to reach the cache. No lock is held during the pause, so the
    // input callback can store it.
    Korvane::TimeSeam::sleepFor(100ms);
    std::lock_guard<std::mutex> guard(d->cacheLock);
    if (d->closing)
        return -1;
    // Byte 0 of the buffer selects the report, so the search comes before the buffer is cleared.
    // The cached report begins with the same id and is not removed, so a later call may return it
    // again.
    auto found = d->lastReports.find(buffer[0]);
    if (found == d->lastReports.end())
        return 0;
    std::memset(buffer, 0, static_cast<size_t>(length));
    int32_t count = std::min<int32_t>(length, static_cast<int32_t>(found->second.data.size()));
    std::memcpy(buffer, found->second.data.data(), static_cast<size_t>(count));
    return count;
}

HIDAL_res hidal_get_input_report(HIDAL_Device* d, uint8_t* buffer, int32_t length)
{
    const char* function = "HIDAL_res hidal_get_input_report(HIDAL_Device *, uint8_t *, int32_t)";
    if (!d || length <= 0 || !buffer || d->closing)
        return HIDAL_ERROR;
    hid_dump_buffer("hidal:hidal_get_input_report: Direct getting input report buffer from device -> ", buffer, length,
                    d);
    // The id in byte 0 must survive, since the read below picks the report by it. A length of 1
    // clears nothing.
    std::memset(buffer + 1, 0, static_cast<size_t>(length - 1));
    int32_t count = hid_nonblocking_read_input_report(d, buffer, length);
    // Success with no report: in this case the buffer holds just the id followed by zeros.
    if (count == 0) {
        info("hidal:hidal_get_input_report: There is no available input reports for now, nothing is readed", function);
        return HIDAL_OK;
    }
    if (count < 0) {
        error("hidal:hidal_get_input_report: Some error occurred during read input report. Probably device was "
              "disconnected",
              function);
        return HIDAL_ERROR;
    }
    hid_dump_buffer("hidal:hidal_get_input_report: We have got this input report <- ", buffer, length, d);
    return HIDAL_OK;
}

// Signals without queuing anything, so a blocked read returns with a count of 0, or with an error
// if the handle is closing. The pump's shutDown relies on this to get its thread out of the wait.
void hidal_private_force_wakeup_device(HIDAL_Device* d)
{
    if (!d)
        return;
    std::lock_guard<std::mutex> guard(d->queueLock);
    d->dataSignal.signal();
}

int hidal_get_number_of_input_buffers(HIDAL_Device*)
{
    return 1;
}

HIDAL_res hidal_set_number_of_input_buffers(HIDAL_Device*, unsigned int)
{
    return HIDAL_NOT_IMPLEMENTED;
}

} // extern "C"

std::shared_ptr<IReportReader> hidal_private_get_report_reader(const std::wstring& path, uint16_t inputReportLength)
{
    const char* function = "std::shared_ptr<IReportReader> hidal_private_get_report_reader(const std::wstring &, "
                           "uint16_t)";
    if (inputReportLength == 0)
        return nullptr;
    // Held until the return, so the lookup, the check of closing and the making of the pump form
    // one step for others using this lock.
    std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
    auto found = MacHidal::openDevices().find(path);
    if (found == MacHidal::openDevices().end()) {
        warn("hidal:hidal_private_get_report_reader: Device is not open", function);
        return nullptr;
    }
    HIDAL_Device* d = found->second;
    if (!d) {
        warn("hidal:hidal_private_get_report_reader: Device is NULL", function);
        return nullptr;
    }
    if (d->closing) {
        warn("hidal:hidal_private_get_report_reader: Device is already closed", function);
        return nullptr;
    }
    // The first call makes the handle's pump with its own report length; later calls share that
    // pump and their length has no effect.
    if (!d->reportReader) {
        // Set and cleared under the queue lock too: the input callback reads it there.
        auto pump = std::make_shared<HIDAL_ReportReader>(d, inputReportLength);
        {
            std::lock_guard<std::mutex> guard(d->queueLock);
            d->reportReader = pump;
        }
        if (pump->StartRead() != 0) {
            error("hidal:hidal_private_get_report_reader: Unable to create/start report reader", function);
            std::lock_guard<std::mutex> guard(d->queueLock);
            // Cleared so that the input callback stops queuing and the next call tries with a new
            // pump.
            d->reportReader.reset();
            return nullptr;
        }
    }
    // Each call gives a new reader, registered with the pump but idle until its StartRead. The
    // plain pointer is used only to register; the reader keeps a weak link.
    return std::make_shared<ReportReader>(d->reportReader.get());
}
