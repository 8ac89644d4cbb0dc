/*
 * Opens, shares and closes HID device handles, and keeps them alive while their hardware is
 * unplugged and plugged back in. hidal_init creates the notifier, through which every device is
 * looked up and which reports removal, arrival and wake to hid_device_notification_callback.
 * hidal_open builds a handle without the open-device lock, starts its device thread, publishes it
 * in a map by path and then registers for input. The reference count covers the callers plus one
 * reference of the layer's own while the device is attached. Whoever drops the last reference runs
 * tearDown, which stops input before it joins the thread and frees the rest.
 */
#include "Hidal/HidalDevice.h"

#include "Foundation/Converter.h"
#include "Foundation/TimeSeam.h"
#include "Hidal/DeviceNotification.h"
#include "Hidal/HidalLog.h"
#include "Hidal/ParserCreation.h"
#include "Hidal/ReportReader.h"
#include "Hidal/SystemNotification.h"
#include "Hidal/UsbInterface.h"
#include "Platform/Gestalt.h"
#include "Platform/Power.h"
#include "Platform/ThreadName.h"

#include <chrono>
#include <set>
#include <system_error>

using namespace std::chrono_literals;
using namespace Korvane::Platform;
using namespace hidal_log;

namespace MacHidal {

namespace {

struct LayerState {
    std::unique_ptr<HIDAL_DeviceNotification> deviceNotification;
    // Doubles as the initialized flag: hidal_init returns early while it is set, and hidal_deinit
    // clears it last.
    RunLoopRef hidalRunLoop;
    std::map<std::wstring, HIDAL_Device*> openDevices;
    // Handles hidal_deinit closed while users still held them; each is freed
    // by its users' last hidal_close. Under the open-device lock.
    std::set<HIDAL_Device*> retired;
    // Recursive because onRemoval calls hidal_close while already holding it.
    std::recursive_mutex openDevicesLocker;
    // Kept across hidal_deinit, so a later hidal_init reads the version again only if it is still
    // 0.
    std::atomic<int32_t> osVersion{0};
    // Built on the raw pointer of deviceNotification, so hidal_deinit has to destroy this one
    // first.
    std::unique_ptr<DeviceNotification> defaultHIDDeviceNotification;
    ProcessActivityRef disableAppNapHandle;
};

LayerState& state()
{
    // Allocated once and never freed, so the lock and the map stay usable for threads that still
    // run while the process exits.
    static LayerState* s = new LayerState;
    return *s;
}

} // namespace

std::recursive_mutex& openDevicesLocker()
{
    return state().openDevicesLocker;
}

std::map<std::wstring, HIDAL_Device*>& openDevices()
{
    return state().openDevices;
}

int32_t osVersion()
{
    return state().osVersion.load();
}

} // namespace MacHidal

HidDeviceRef hid_open_device_with_path(const wchar_t* path);

namespace {

constexpr uint64_t kAppNapOptions = 0xFF;
// Longest single stay in the run loop; when it passes without a stop, the device thread checks
// `closing` and goes in again.
constexpr auto kDeviceRunSlice = std::chrono::duration<double>(60.0);
// Handles of these product ids (any vendor) are re-enumerated after wake.
constexpr uint32_t kReanimatedMask = 0xFFFE0000;
// The mask leaves the lowest bit of the upper half free, so two product ids match: 0xCA001234 and
// 0xCA011234 both give 0xCA000000, while 0xCA021234 gives 0xCA020000 and does not.
constexpr uint32_t kReanimatedIds = 0xCA000000;

const char* const kOpenFunction = "HIDAL_Device *hidal_open(const wchar_t *)";
const char* const kCloseFunction = "void hidal_close(HIDAL_Device *)";
const char* const kNotificationFunction =
    "void hid_device_notification_callback(eDeviceNotificationEvent, const wchar_t *)";

// Borrowed pointer, null before hidal_init and after hidal_deinit; users have to test it or pass
// the null on.
HIDAL_DeviceNotification* notifier()
{
    return MacHidal::state().deviceNotification.get();
}

// The smaller of the two lengths, so that the system is never told of more room than the buffer
// has: caps of 65 with a buffer of 64 bytes register 64.
uint32_t inputLengthToRegister(const HIDAL_Device& d)
{
    return std::min<uint32_t>(d.caps.InputReportByteLength, static_cast<uint32_t>(d.inputReportBuffer.size()));
}

// Caller holds the device lock.
void registerInput(HIDAL_Device& d)
{
    // One byte more than the buffer leaves room for a report id in front of a full report without
    // allocating during input.
    d.inputFrame.reserve(d.inputReportBuffer.size() + 1);
    // Set before the registration, so a report delivered at once already finds its sender
    // recorded.
    d.inputSender = d.device.get();
    d.device->registerInputReportCallback(d.inputReportBuffer.data(), inputLengthToRegister(d),
                                          hid_input_report_callback, &d);
}

// Only this handle's own registration: a builder that lost or failed leaves
// the shared device object's callback to the handle that registered it.
// Caller holds the device lock.
void unregisterInput(HIDAL_Device& d)
{
    if (d.device && d.inputSender.load() == d.device.get())
        d.device->registerInputReportCallback(nullptr, 0, nullptr, nullptr);
    d.inputSender = nullptr;
}

void clearInputQueue(HIDAL_Device& d)
{
    std::lock_guard<std::mutex> guard(d.queueLock);
    d.inputQueue.clear();
}

// Every resource of a handle, in the order the last close gives them up.
// Called with the open-device lock held, or on a handle nobody else sees.
void tearDown(HIDAL_Device* d)
{
    // The reader is stopped first, while the handle's device, thread and semaphores still exist.
    if (d->reportReader) {
        d->reportReader->StopRead();
        // Declared outside the locked block so that the handle's share is released after queueLock
        // is dropped; a reader destroyed here does not run its destructor under that lock.
        std::shared_ptr<HIDAL_ReportReader> pump;
        {
            std::lock_guard<std::mutex> guard(d->queueLock);
            pump.swap(d->reportReader);
        }
    }
    {
        // The device lock ends with this block, before the join below. Holding it across the join
        // could deadlock, since the device thread takes the same lock when it starts.
        std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
        unregisterInput(*d);
        d->device.reset();
    }
    if (d->thread.joinable()) {
        // Set before the wake-up, so the thread finds it true whichever way its run loop returns.
        // Callers may hold the open-device lock during the join, so code on the device thread must
        // not take that lock.
        d->closing = true;
        if (d->stopSource)
            d->stopSource->signal();
        if (d->runLoop)
            d->runLoop->wakeUp();
        // The thread waits for this after leaving its loop, which keeps its run loop in existence
        // until the signal and wake-up above are done.
        d->exitSignal.signal();
        d->thread.join();
        // Back to false because the flag served to end the thread; retire sets it again for a
        // handle that outlives its teardown.
        d->closing = false;
        d->runLoop.reset();
    }
    // Emptied after input was unregistered, so no late report can refill it.
    clearInputQueue(*d);
    {
        std::lock_guard<std::mutex> guard(d->cacheLock);
        d->lastReports.clear();
    }
    // Holders of a share from hidal_get_parser can outlive the handle, so the parser's pointer
    // back to it is cleared before this share is dropped.
    if (d->parser) {
        d->parser->setDevice(nullptr);
        d->parser.reset();
    }
    // The registration pointed into this buffer, so it may be emptied only now that input is
    // unregistered.
    d->inputReportBuffer.clear();
    d->stopSource.reset();
    hid_close_usb_device_interface(d->usbInterface);
    d->usbInterface.reset();
}

// The input buffer for MaxInputReportSize; false when the property gives none.
bool sizeInputBuffer(HIDAL_Device& d, bool onlyGrow)
{
    // The low 16 bits give the length. A property of 65 gives 65 bytes; 65536 gives length 0,
    // which leaves the buffer as it was, so a new handle's stays empty and its open fails. With
    // onlyGrow, a 64-byte buffer becomes 65 for a property of 65 and stays 64 for 32. Resizing can
    // move the data, so it must come before registerInput.
    auto size = d.device->numberProperty(hidkey::kMaxInputReportSize);
    if (!size)
        return !d.inputReportBuffer.empty();
    size_t length = static_cast<size_t>(*size & 0xFFFF);
    if (onlyGrow) {
        if (static_cast<int64_t>(d.inputReportBuffer.size()) < *size && length > d.inputReportBuffer.size()) {
            debug("hidal:hid_device_notification_callback: Max input report length is differ. Reallocate input "
                  "report buffer.",
                  kNotificationFunction);
            d.inputReportBuffer.assign(length, 0);
        }
        return true;
    }
    if (length != 0)
        d.inputReportBuffer.assign(length, 0);
    return !d.inputReportBuffer.empty();
}

// Runs on the device thread as the stop source's action and makes runInMode return Stopped.
void hid_perform_stop_signal_callback(HIDAL_Device* d)
{
    if (d && d->runLoop)
        d->runLoop->stop();
}

void hid_device_thread_callback(HIDAL_Device* d)
{
    setCurrentThreadName("HIDAL_Device_Thread");
    funclog scope("void *hid_device_thread_callback(void *)");
    if (!d)
        return;
    {
        // Without a device the thread signals and leaves with runLoop still null, which hidal_open
        // takes as a failed start.
        std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
        if (!d->device) {
            d->startedSignal.signal();
            return;
        }
    }
    RunLoopRef loop = RunLoop::current();
    d->stopSource = std::make_shared<RunLoopSource>([d] { hid_perform_stop_signal_callback(d); });
    // The source also keeps the loop occupied: a run loop mode with nothing in it returns Finished
    // at once, which would close the handle.
    loop->addSource(d->stopSource, kDefaultMode);
    // Stored before the signal, because hidal_open reads runLoop as soon as its wait ends.
    d->runLoop = loop;
    d->startedSignal.signal();

    while (!d->closing) {
        RunLoopResult result = loop->runInMode(kDefaultMode, kDeviceRunSlice, false);
        if (result == RunLoopResult::Finished || result == RunLoopResult::Stopped) {
            // A loop that ended by itself closes the handle too, so property calls and
            // hidal_get_parser refuse it from here on.
            d->closing = true;
            break;
        }
    }
    {
        // Wakes a reader blocked on dataSignal, since no further report may ever come to do so.
        std::lock_guard<std::mutex> guard(d->queueLock);
        d->dataSignal.signal();
    }
    {
        // Changed under the lock, so a transfer cannot test the flag, miss the change and then
        // sleep through the notification.
        std::lock_guard<std::mutex> guard(d->transferLock);
        d->loopEnded = true;
    }
    d->transferDone.notify_all();
    d->exitSignal.wait();
}

// The open-time steps of the control-transfer family: open its USB device,
// give it 3 s, and check that its control pipe answers; a device that does
// not is re-enumerated and the open fails.
bool openUsbInterface(HIDAL_Device& d)
{
    // On a pipe error the interface stays in the handle: the reset still needs it, and failOpen's
    // tearDown closes it. The pauses add up to 3.5 s on that path, so no lock may be held here.
    d.usbInterface = hid_open_usb_device_interface(d.device);
    if (!d.usbInterface) {
        error("hidal:hidal_open: USB device interface can't be open", kOpenFunction);
        return false;
    }
    debug("hidal:hidal_open: USB device interface is successfully open. Sleep for 3 secs and check pipe error...",
          kOpenFunction);
    Korvane::TimeSeam::sleepFor(3s);
    if (hid_check_usb_device_pipe_error(d.usbInterface)) {
        error("hidal:hidal_open: USB device pipe error. Device can't be open. Force reset USB device.",
              kOpenFunction);
        Korvane::TimeSeam::sleepFor(500ms);
        hid_force_reset_usb_device(d.usbInterface);
        return false;
    }
    return true;
}

// For a handle that is not yet in the map, so no lock is needed. The null result lets hidal_open
// return this call directly.
HIDAL_Device* failOpen(HIDAL_Device* d)
{
    debug("hidal:hidal_open: Failed for path: " + narrow(d->path), kOpenFunction);
    tearDown(d);
    delete d;
    return nullptr;
}

// The open device at the path while some caller holds it; null otherwise.
// Caller holds the open-devices lock.
HIDAL_Device* heldOpenDevice(const std::wstring& path)
{
    // The layer's own reference counts here as well, so an attached handle is found even after its
    // users have closed it.
    auto found = MacHidal::openDevices().find(path);
    if (found == MacHidal::openDevices().end() || !found->second || found->second->refCount < 1)
        return nullptr;
    return found->second;
}

void onRemoval(const std::wstring& path)
{
    std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
    HIDAL_Device* d = heldOpenDevice(path);
    if (!d)
        return;
    // The device lock must be released before hidal_close, which may delete the handle together
    // with that mutex. The flag carries the result out of the block, and a second removal finds no
    // device and drops no further reference.
    bool detached = false;
    {
        std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
        if (!d->closing && d->device) {
            debug("hidal:hid_device_notification_callback: Close hid device on removal: " + narrow(path),
                  kNotificationFunction);
            // Must precede the reset, since unregistering goes through the device object.
            unregisterInput(*d);
            d->device.reset();
            hid_close_usb_device_interface(d->usbInterface);
            d->usbInterface.reset();
            clearInputQueue(*d);
            detached = true;
        }
    }
    if (!detached)
        return;
    // The reader stays with the handle for a later arrival; just the reports of the departed
    // device are dropped.
    if (d->reportReader)
        d->reportReader->ClearReportsQueue();
    // The layer's own reference, kept while the device is attached.
    hidal_close(d);
}

void onArrival(const std::wstring& path)
{
    std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
    HIDAL_Device* d = heldOpenDevice(path);
    if (!d)
        return;
    std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
    // A handle that still has its device is left alone, so a repeated arrival does not add a
    // second layer reference.
    if (d->closing || d->device || !d->runLoop)
        return;
    debug("hidal:hid_device_notification_callback: Open hid device on add: " + narrow(path), kNotificationFunction);
    HidDeviceRef object = hid_open_device_with_path(path.c_str());
    if (!object) {
        error("hidal:hid_device_notification_callback: Error. Unable to open device on add.", kNotificationFunction);
        return;
    }
    d->device = object;
    if (auto parser = hid_create_parser_with_retry(object)) {
        // The new parser goes into the existing HIDAL_Parser, so shares handed out earlier follow
        // the reconnected device. If creation fails, the old caps and buffer size stay in use.
        parser->getDeviceCaps(&d->caps);
        d->parser->setParser(parser);
        sizeInputBuffer(*d, true);
    } else {
        error("hidal:hid_device_notification_callback: Create HID parser is failed. Use old one.",
              kNotificationFunction);
    }
    registerInput(*d);
    if (hid_is_need_to_open_usb_device_interface(path))
        d->usbInterface = hid_open_usb_device_interface(object);
    // Restores the reference that onRemoval dropped. With one user the count goes from 2 to 1 on
    // removal and back to 2 here.
    ++d->refCount;
}

// The layer's end for a handle its users may still hold: everything is
// given up and the handle is marked closed, so their calls fail; the layer
// drops its own reference, and the users' last hidal_close frees it.
// Caller holds the open-device lock and has taken the handle off the map.
void retire(HIDAL_Device* d)
{
    debug("hidal:hidal_deinit: Close device: " + narrow(d->path), "void hidal_deinit()");
    // Read before tearDown, which clears the device. An attached handle with one user goes from 2
    // to 1 and is retired; a detached one is already at 1 and must not lose the user's reference.
    bool attached = false;
    {
        std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
        attached = d->device != nullptr;
    }
    tearDown(d);
    d->closing = true;
    if (attached)
        --d->refCount;
    if (d->refCount < 1)
        delete d;
    else
        MacHidal::state().retired.insert(d);
}

void onWake()
{
    // The paths are copied under the lock and used after its release, so reanimation does not hold
    // up other opens and closes. A handle may therefore be gone by the time its path is reached.
    std::vector<std::wstring> paths;
    {
        std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
        for (const auto& [path, d] : MacHidal::openDevices())
            if (d && d->refCount >= 1 && !d->closing && (hidal_get_vid_pid(path) & kReanimatedMask) == kReanimatedIds)
                paths.push_back(path);
    }
    HIDAL_DeviceReanimator::reanimateDevices(&paths);
}

} // namespace

HidDeviceRef hid_open_device_with_path(const wchar_t* path)
{
    const char* function = "IOHIDDeviceRef hid_open_device_with_path(const wchar_t *)";
    debug(std::string("hidal:hid_open_device_with_path: Open device with path: ") + (path ? narrow(path) : ""),
          function);
    if (!path) {
        warn("hidal:hid_open_device_with_path: Device path is invalid", function);
        return nullptr;
    }
    // Without a notifier there is nothing to search, so the result is null both before hidal_init
    // and after hidal_deinit. This is a single look-up; hidal_open does its own retry.
    if (!notifier())
        return nullptr;
    HidDeviceRef device = notifier()->GetHIDDeviceRefWithPath(path);
    if (!device)
        error("hidal:hid_open_device_with_path: Unable to open device with path: " + narrow(path), function);
    return device;
}

void hid_device_notification_callback(eDeviceNotificationEvent event, const wchar_t* path)
{
    funclog scope(kNotificationFunction);
    switch (event) {
    case DEVICE_NOTIFICATION_REMOVAL:
        if (path)
            onRemoval(path);
        break;
    case DEVICE_NOTIFICATION_ARRIVAL:
        if (path)
            onArrival(path);
        break;
    case DEVICE_NOTIFICATION_WAKE:
        onWake();
        break;
    case DEVICE_NOTIFICATION_SLEEP:
        break;
    }
}

int hidal_init()
{
    funclog scope("int hidal_init()");
    auto& s = MacHidal::state();
    if (s.hidalRunLoop) {
        warn("hidal:hidal_init: HIDAL already initialized", "int hidal_init()");
        return 0;
    }
    if (s.osVersion == 0) {
        int32_t version = 0;
        if (gestaltSystemVersion(version) == 0)
            s.osVersion = version;
    }
    // The layer reacts on the main run loop, whichever thread starts it.
    s.hidalRunLoop = RunLoop::main();
    if (!s.deviceNotification)
        s.deviceNotification = std::make_unique<HIDAL_DeviceNotification>(hid_device_notification_callback, s.hidalRunLoop);
    if (!s.deviceNotification->StartListen()) {
        error("hidal:hidal_init: HIDAL initialize failed - start device notifier failed", "int hidal_init()");
        // Undoes the partial start, including the run loop that marks the layer as initialized, so
        // hidal_init can be called again.
        hidal_deinit();
        return -1;
    }
    // The version is in Gestalt's hexadecimal form, 0x1090 for macOS 10.9, where App Nap first
    // appeared. An unread version of 0 skips the step, and a failure here does not fail the start.
    if (s.osVersion >= 0x1090 && !s.disableAppNapHandle) {
        debug("hidal:hidal_init: Disable App Nap", "int hidal_init()");
        s.disableAppNapHandle = processBeginActivity(kAppNapOptions, "Korvane HID Manager");
        if (!s.disableAppNapHandle)
            error("hidal:hidal_init: Disable App Nap failed", "int hidal_init()");
    }
    return 0;
}

void hidal_deinit()
{
    funclog scope("void hidal_deinit()");
    auto& s = MacHidal::state();
    {
        std::lock_guard<std::recursive_mutex> lock(s.openDevicesLocker);
        while (!s.openDevices.empty()) {
            auto first = s.openDevices.begin();
            HIDAL_Device* d = first->second;
            // Taken off the map before retire, so the path no longer leads to a handle being torn
            // down; reading begin() afresh keeps the loop clear of the erased iterator.
            s.openDevices.erase(first);
            if (d)
                retire(d);
        }
    }
    if (s.defaultHIDDeviceNotification) {
        s.defaultHIDDeviceNotification->Deinit();
        s.defaultHIDDeviceNotification.reset();
    }
    if (s.deviceNotification) {
        s.deviceNotification->StopListen();
        s.deviceNotification.reset();
    }
    if (s.disableAppNapHandle) {
        debug("hidal:hidal_deinit: Enable App Nap", "void hidal_deinit()");
        processEndActivity(s.disableAppNapHandle);
        s.disableAppNapHandle.reset();
    }
    s.hidalRunLoop.reset();
}

IDeviceNotification* hidal_make_notificator()
{
    funclog scope("IDeviceNotification *hidal_make_notificator()");
    // Nothing here keeps the object, so the caller has to free it. It borrows the layer's
    // notifier, which is null if the layer is not running.
    return new DeviceNotification(L"HIDNotificator", MAC_DEVICE_HID, notifier());
}

IDeviceNotification* csr_make_notificator()
{
    funclog scope("IDeviceNotification *csr_make_notificator()");
    return new DeviceNotification(L"CSRNotificator", MAC_DEVICE_CSR, notifier());
}

IDeviceNotification* usbraw_make_notificator()
{
    funclog scope("IDeviceNotification *usbraw_make_notificator()");
    return new DeviceNotification(L"USBRawNotificator", MAC_DEVICE_USB_RAW, notifier());
}

std::vector<std::wstring> hidal_get_all_paths()
{
    funclog scope("std::vector<std::wstring> hidal_get_all_paths()");
    return notifier() ? notifier()->GetAllAttachedHIDDevicesPath() : std::vector<std::wstring>();
}

std::vector<std::wstring> csr_get_all_paths()
{
    funclog scope("std::vector<std::wstring> csr_get_all_paths()");
    return notifier() ? notifier()->GetAllAttachedCSRDevicesPath() : std::vector<std::wstring>();
}

std::vector<std::wstring> usbraw_get_all_paths()
{
    funclog scope("std::vector<std::wstring> usbraw_get_all_paths()");
    return notifier() ? notifier()->GetAllAttachedUSBRawDevicesPath() : std::vector<std::wstring>();
}

IDeviceNotification* hidal_get_device_notifier()
{
    auto& s = MacHidal::state();
    if (s.defaultHIDDeviceNotification)
        return s.defaultHIDDeviceNotification.get();
    // Created on first request and reused until hidal_deinit, after which the pointer is no longer
    // valid. If Init fails the object is dropped, and the next call tries again.
    if (!s.deviceNotification)
        return nullptr;
    auto made = std::make_unique<DeviceNotification>(L"DefaultMacHidalHIDDeviceNotification", MAC_DEVICE_HID,
                                                     s.deviceNotification.get());
    if (made->Init() != 0)
        return nullptr;
    s.defaultHIDDeviceNotification = std::move(made);
    return s.defaultHIDDeviceNotification.get();
}

HIDAL_Device* hidal_open(const wchar_t* path)
{
    if (!path)
        return nullptr;
    funclog scope(kOpenFunction);
    std::wstring key = path;
    debug("hidal:hidal_open: path = " + narrow(key), kOpenFunction);
    {
        std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
        auto found = MacHidal::openDevices().find(key);
        if (found != MacHidal::openDevices().end()) {
            if (HIDAL_Device* open = found->second) {
                // A detached handle is shared as well; its device comes back through onArrival.
                ++open->refCount;
                debug("hidal:hidal_open: Device is already open, reuse it. RefCount = " +
                          std::to_string(open->refCount),
                      kOpenFunction);
                return open;
            }
            MacHidal::openDevices().erase(found);
        }
    }

    // Built outside the lock: the look-up retry, the parser's retries and
    // the control-transfer family's pause must not hold up other handles.
    auto* d = new HIDAL_Device;
    d->path = key;
    HidDeviceRef object = hid_open_device_with_path(path);
    if (!object) {
        warn("hidal:hidal_open: Device is not found. Waiting 100 msec and try again...", kOpenFunction);
        Korvane::TimeSeam::sleepFor(100ms);
        object = hid_open_device_with_path(path);
    }
    d->device = object;
    auto parser = object ? hid_create_parser_with_retry(object) : nullptr;
    if (!object) {
        error("hidal:hidal_open: Unable to open device with path: " + narrow(key), kOpenFunction);
        return failOpen(d);
    }
    if (hid_is_need_to_open_usb_device_interface(key) && !openUsbInterface(*d))
        return failOpen(d);
    if (!parser) {
        error("hidal:hidal_open: Unable to create hid parser for device with path: " + narrow(key), kOpenFunction);
        return failOpen(d);
    }
    parser->getDeviceCaps(&d->caps);
    if (!sizeInputBuffer(*d, false)) {
        debug("hidal:hidal_open: Device->inputReportBuffer.buffer is NULL!", kOpenFunction);
        return failOpen(d);
    }
    // One reference for the caller and one for the layer. A second open makes 3, removal 2, and
    // the two closes then reach 0. If the user closes first, the count rests at 1 and the handle
    // stays open for reuse until removal.
    d->refCount = 2;
    d->parser = std::make_shared<HIDAL_Parser>(parser, d);
    try {
        // A thread that cannot be started leaves runLoop null, so the exception needs no handling
        // of its own: the check below ends the open.
        d->thread = std::thread(hid_device_thread_callback, d);
    } catch (const std::system_error&) {
    }
    // Without a running thread nobody would signal, and the wait would never end.
    if (d->thread.joinable())
        d->startedSignal.wait();
    if (!d->runLoop) {
        tearDown(d);
        delete d;
        return nullptr;
    }

    // The map is looked up again because another thread may have opened the path during the
    // unlocked build. If it got there first with a count of 2, this call raises it to 3, returns
    // that handle and discards its own.
    std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
    HIDAL_Device*& slot = MacHidal::openDevices()[key];
    if (slot) {
        // Another open of the path finished first: share its handle.
        HIDAL_Device* open = slot;
        ++open->refCount;
        tearDown(d);
        delete d;
        return open;
    }
    slot = d;
    // Input only once the handle is the path's: a builder that loses or
    // fails never touches the device object's registration.
    std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
    registerInput(*d);
    return d;
}

void hidal_close(HIDAL_Device* d)
{
    if (!d)
        return;
    funclog scope(kCloseFunction);
    std::wstring path = d->path;
    debug("hidal:hidal_close: path: " + narrow(path), kCloseFunction);
    std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
    // The count changes under the open-device lock, so no hidal_open can pick up the handle
    // between its last reference and its deletion.
    --d->refCount;
    debug("hidal:hidal_close: RefCount = " + std::to_string(d->refCount), kCloseFunction);
    if (d->refCount >= 1)
        return;
    debug("hidal:hidal_close: Cleanup device", kCloseFunction);
    // For a retired handle this is the second teardown; its thread is already joined and its
    // device gone, so those steps are skipped.
    tearDown(d);
    auto found = MacHidal::openDevices().find(path);
    // The path may by now belong to a newer handle, opened after hidal_deinit retired this one, so
    // the entry goes only if it is this handle.
    if (found != MacHidal::openDevices().end() && found->second == d)
        MacHidal::openDevices().erase(found);
    MacHidal::state().retired.erase(d);
    delete d;
}

std::wstring hidal_get_path(HIDAL_Device* d)
{
    // Needs no lock: the path is set before the handle is published and stays unchanged
    // afterwards.
    return d ? d->path : std::wstring();
}

namespace {

// A text property of an attached, open handle; empty otherwise.
std::wstring stringProperty(HIDAL_Device* d, std::string_view key)
{
    if (!d || d->closing)
        return std::wstring();
    std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
    // Tested under the lock, since a removal can clear the device at any moment before it.
    if (!d->device)
        return std::wstring();
    auto text = d->device->stringProperty(key);
    return text ? Converter::ConvertUTF8ToWString(*text) : std::wstring();
}

} // namespace

std::wstring hidal_get_product_name(HIDAL_Device* d)
{
    return stringProperty(d, hidkey::kProduct);
}

std::wstring hidal_get_manufacturer_name(HIDAL_Device* d)
{
    return stringProperty(d, hidkey::kManufacturer);
}

std::wstring hidal_get_serial_number(HIDAL_Device* d)
{
    return stringProperty(d, hidkey::kSerialNumber);
}

std::wstring hidal_get_physical_descriptor(HIDAL_Device*)
{
    return std::wstring();
}

std::wstring hidal_get_device_string(HIDAL_Device*, int)
{
    return std::wstring();
}

HIDAL_res hidal_get_attributes(HIDAL_Device* d, HID_Info* info)
{
    if (!d || !info || d->closing)
        return HIDAL_ERROR;
    std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
    if (!d->device)
        return HIDAL_ERROR;
    auto number = [&](std::string_view key) {
        // A missing property is reported as 0 and the call still returns HIDAL_OK. Larger values
        // keep their low 16 bits, so 0x12345 becomes 0x2345.
        return static_cast<uint16_t>(d->device->numberProperty(key).value_or(0));
    };
    info->VendorID = number(hidkey::kVendorID);
    info->ProductID = number(hidkey::kProductID);
    info->VersionNumber = number(hidkey::kVersionNumber);
    return HIDAL_OK;
}

HIDAL_res hidal_get_product_info(HIDAL_Device* d, Product_Info* info)
{
    if (!d || !info || d->closing)
        return HIDAL_ERROR;
    std::lock_guard<std::recursive_mutex> guard(d->deviceLock);
    if (!d->device)
        return HIDAL_ERROR;
    // Each getter takes the device lock again, which its recursive type allows. Holding it across
    // the three keeps a removal from splitting the answer; a missing property is left as an empty
    // string.
    info->ProductName = hidal_get_product_name(d);
    info->ManufacturerName = hidal_get_manufacturer_name(d);
    info->SerialNumber = hidal_get_serial_number(d);
    return HIDAL_OK;
}

std::shared_ptr<HIDAL_Parser> hidal_get_parser(HIDAL_Device* device)
{
    if (!device)
        return nullptr;
    // The open-device lock, not the device lock, protects the parser pointer, because tearDown
    // resets it on published handles under that lock. The returned share may outlive the handle.
    std::lock_guard<std::recursive_mutex> guard(MacHidal::openDevicesLocker());
    if (device->closing)
        return nullptr;
    return device->parser;
}
