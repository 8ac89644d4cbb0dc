// The handle-based interface of the HID layer: the layer's start and end,
// handles of open HID interfaces under a reference count, their identity, and
// the report transfers that run on each handle's own device thread.
//
// Threads: `hidal_init` is called on the thread whose run loop the layer
// reacts on (the main run loop here, DESIGN "main run loop"); the device
// manager's threads open, close and query handles; each open handle has one
// "HIDAL_Device_Thread" on which its output and feature transfers run while
// the caller waits; input reports arrive on the main run loop.
//
// Lock order: the open-device lock (the map, every reference count, every
// handle's lifetime), then a handle's device lock (every use of its device
// object), then its queue lock or cache lock. The input callback takes only
// the cache and queue locks: a handle lives as long as its input
// registration, and unregistering waits for a delivery under way.
//
// Report buffers: byte 0 is the report id (0 for devices without ids).
#pragma once

#include "Hidal/HidParser.h"
#include "Hidal/HidalParser.h"
#include "Hidal/HidalResult.h"
#include "Platform/Hid.h"
#include "Platform/RunLoop.h"
#include "Platform/Semaphore.h"
#include "Platform/Usb.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HIDAL_ReportReader;
class IDeviceNotification;
class IReportReader;

struct HID_Info {
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    uint16_t VersionNumber = 0;
};

struct Product_Info {
    std::wstring ProductName;
    std::wstring ManufacturerName;
    std::wstring SerialNumber;
};

// One stored input report: a copy owned by the queue or map entry holding it.
struct HIDAL_InputReport {
    std::vector<uint8_t> data;
};

// The queued input reports, oldest first, at most `kCapacity`. Its slots keep
// their buffers, so a steady stream of reports allocates nothing.
class HIDAL_InputQueue {
public:
    static constexpr size_t kCapacity = 64;

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    // Appends a copy; when full, the oldest report goes first (true).
    bool push(const uint8_t* bytes, size_t length);
    const std::vector<uint8_t>& front() const { return slots_[head_]; }
    void pop();
    void clear() { head_ = count_ = 0; }

private:
    std::vector<uint8_t> slots_[kCapacity];
    size_t head_ = 0;
    size_t count_ = 0;
};

// The handle of one open HID interface. Made only by hidal_open and
// destroyed only by the last hidal_close (or a failed open, or hidal_deinit
// when no user holds it); callers never touch its fields. hidal_deinit
// marks a handle its users still hold closed: their calls on it fail, and
// their closes free it.
struct HIDAL_Device {
    std::wstring path;
    // Null while the device is detached (after removal) and after close.
    Korvane::Platform::HidDeviceRef device;
    std::recursive_mutex deviceLock;

    // The device thread's run loop; set by the thread before it signals
    // `startedSignal`, cleared by the teardown after the join.
    Korvane::Platform::RunLoopRef runLoop;
    std::thread thread;
    Korvane::Platform::Semaphore startedSignal;
    Korvane::Platform::Semaphore exitSignal;
    // Once per queued input report and once per forced wake-up.
    Korvane::Platform::Semaphore dataSignal;
    Korvane::Platform::RunLoopSourceRef stopSource;

    std::shared_ptr<HIDAL_Parser> parser;
    std::shared_ptr<HIDAL_ReportReader> reportReader;
    DeviceCaps caps{};
    std::vector<uint8_t> inputReportBuffer;

    // Changed under the open-device lock; the input callback reads it without.
    std::atomic<int32_t> refCount{0};
    std::atomic<bool> closing{false};
    // The device object the input callback is registered with; null while
    // this handle has no registration (another handle of the path may).
    std::atomic<const void*> inputSender{nullptr};
    // The report as the layer hands it on (report id in byte 0); used by the
    // input callback only.
    std::vector<uint8_t> inputFrame;

    std::mutex queueLock;
    HIDAL_InputQueue inputQueue;
    std::mutex cacheLock;
    std::map<uint8_t, HIDAL_InputReport> lastReports;

    // Only for the device family read by control transfer.
    Korvane::Platform::UsbDeviceRef usbInterface;

    // Transfers queued to the device thread wait here; the thread sets
    // `loopEnded` when it leaves its run loop, which fails every transfer
    // still waiting (its block will never run).
    std::mutex transferLock;
    std::condition_variable transferDone;
    bool loopEnded = false;
};

// For test programs: a transfer that has waited `limit` for its device
// thread calls `stalled` once, naming what it waits for, and goes on waiting.
// None is set by default; an empty `stalled` removes the watch.
void hidal_watch_transfers(std::chrono::milliseconds limit, std::function<void(const std::string& what)> stalled);

// Start, end and discovery: the device manager's calls.
int hidal_init();
// Closes every open handle; one that users still hold stays allocated,
// marked closed, until their last hidal_close.
void hidal_deinit();
IDeviceNotification* hidal_make_notificator();
IDeviceNotification* csr_make_notificator();
IDeviceNotification* usbraw_make_notificator();
std::vector<std::wstring> hidal_get_all_paths();
std::vector<std::wstring> csr_get_all_paths();
std::vector<std::wstring> usbraw_get_all_paths();
// The layer's own notifier (owned by the layer); null before hidal_init.
IDeviceNotification* hidal_get_device_notifier();

std::wstring hidal_get_path(HIDAL_Device* device);
std::wstring hidal_get_product_name(HIDAL_Device* device);
std::wstring hidal_get_manufacturer_name(HIDAL_Device* device);
std::wstring hidal_get_serial_number(HIDAL_Device* device);
std::wstring hidal_get_physical_descriptor(HIDAL_Device* device);
std::wstring hidal_get_device_string(HIDAL_Device* device, int index);

// A shared reader of the open path's input reports (the first request's
// length sizes the handle's pump); empty for a length of 0 or a path that
// is not open.
std::shared_ptr<IReportReader> hidal_private_get_report_reader(const std::wstring& path, uint16_t inputReportLength);

// The handle's parser share; empty for a null handle or one that is closing.
std::shared_ptr<HIDAL_Parser> hidal_get_parser(HIDAL_Device* device);

extern "C" {

// The handle of the path (a new one, or the open one with one reference
// more); null when the device cannot be opened.
HIDAL_Device* hidal_open(const wchar_t* path);
// Drops one reference; the last one tears the handle down.
void hidal_close(HIDAL_Device* device);
HIDAL_res hidal_get_attributes(HIDAL_Device* device, HID_Info* info);
HIDAL_res hidal_get_product_info(HIDAL_Device* device, Product_Info* info);

// Output reports: a device that does not respond is tried twice, 200 ms
// apart; an overrun counts as sent after 500 ms.
HIDAL_res hidal_set_output_report(HIDAL_Device* device, const uint8_t* report, int32_t length);
HIDAL_res hidal_write_output(HIDAL_Device* device, const uint8_t* report, int32_t length);
HIDAL_res hidal_write_raw_output(HIDAL_Device* device, const uint8_t* report, int32_t length);
HIDAL_res hidal_write_output_control_transfer(HIDAL_Device* device, const uint8_t* report, int32_t length);
HIDAL_res hidal_private_set_output_report_with_retry(HIDAL_Device* device, const uint8_t* report, int32_t length,
                                                     int attempts);
// Feature reports: no retry.
HIDAL_res hidal_set_feature(HIDAL_Device* device, const uint8_t* report, int32_t length);
HIDAL_res hidal_write_feature(HIDAL_Device* device, const uint8_t* report, int32_t length);
HIDAL_res hidal_get_feature(HIDAL_Device* device, uint8_t* buffer, int32_t length);
// The latest input report of the id in byte 0, 100 ms after the call (the
// control-transfer family asks the device); the rest cleared when none came.
HIDAL_res hidal_get_input_report(HIDAL_Device* device, uint8_t* buffer, int32_t length);
int32_t hid_nonblocking_read_input_report(HIDAL_Device* device, uint8_t* buffer, int32_t length);
// The report reader's blocking read of the next queued input report.
HIDAL_res hidal_private_block_read_input_report(HIDAL_Device* device, uint8_t* buffer, int32_t length,
                                                int32_t& read);
void hidal_private_force_wakeup_device(HIDAL_Device* device);
int hidal_get_number_of_input_buffers(HIDAL_Device* device);
HIDAL_res hidal_set_number_of_input_buffers(HIDAL_Device* device, unsigned int count);

} // extern "C"

// Inside the layer.
namespace MacHidal {
// The open handles by path, and their lock (recursive).
std::recursive_mutex& openDevicesLocker();
std::map<std::wstring, HIDAL_Device*>& openDevices();
// The system version code read by hidal_init; 0 until read.
int32_t osVersion();
} // namespace MacHidal

void hid_input_report_callback(void* context, Korvane::Platform::IOReturn result, void* sender,
                               Korvane::Platform::HidReportType type, uint32_t reportId, uint8_t* report,
                               long reportLength);
// Writes one traffic line (info level): `prefix` and the bytes in hex, or,
// for a settings-password report, its report id and length only.
void hid_dump_buffer(const char* prefix, const uint8_t* bytes, int32_t length, const HIDAL_Device* device);
