// Device notification: arrivals and removals of HID devices, and system sleep
// and wake, from the HID manager to the HID layer's own callback and then to
// every consumer's notifier.
//
// One HIDAL_DeviceNotification (the hub) per process owns the HID manager
// (scheduled on the main run loop), its own thread
// "HIDAL_DeviceNotification_Thread" and the sleep/wake observer. Every event
// is handled on the hub's thread, in the order the manager reported it: the
// hub updates its set of arrived paths, runs the layer's callback
// synchronously on the layer's run loop, then hands one shared record to each
// registered DeviceNotification. A DeviceNotification queues at most 64
// events (a new one drops the oldest) and calls its callbacks on its own
// thread "DeviceNotification_Thread", outside every lock.
//
// Lock order: the notifier links (process-wide), the hub's listener lock, a
// notifier's queue lock. The path-set locks are leaves; a notifier's callback
// lock is never held during a callback.
#pragma once

#include "Platform/Hid.h"
#include "Platform/RunLoop.h"
#include "Platform/Semaphore.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

enum eDeviceNotificationEvent : int {
    DEVICE_NOTIFICATION_ARRIVAL = 0,
    DEVICE_NOTIFICATION_REMOVAL = 1,
    DEVICE_NOTIFICATION_SLEEP = 2,
    DEVICE_NOTIFICATION_WAKE = 3,
};

enum MacDeviceType : int {
    MAC_DEVICE_HID = 0,
    MAC_DEVICE_CSR = 1,
    MAC_DEVICE_USB_RAW = 2,
};

// The codes of the sleep/wake observer.
enum eMacSystemNotificationEvent : int {
    MAC_SYSTEM_WAKE = 1,
    MAC_SYSTEM_SLEEP = 2,
};

// `path` is the device path, or empty for sleep and wake; valid during the call.
typedef void (*DeviceNotificationCallback)(eDeviceNotificationEvent event, const wchar_t* path);

struct DeviceNotificationData {
    eDeviceNotificationEvent event;
    std::wstring path;
    MacDeviceType type;
};

class MacSystemNotificationListener {
public:
    virtual void MacSystemNotificationEventHandler(eMacSystemNotificationEvent event, void* sender) = 0;
    virtual ~MacSystemNotificationListener() = default;
};

class CSRDeviceNotificationListener {
public:
    virtual void CSRDeviceNotificationListenerEventHandler(eDeviceNotificationEvent event, const std::string& path) = 0;
    virtual ~CSRDeviceNotificationListener() = default;
};

class USBRawDeviceNotificationListener {
public:
    virtual void USBRawDeviceNotificationListenerEventHandler(eDeviceNotificationEvent event,
                                                              const std::string& path) = 0;
    virtual ~USBRawDeviceNotificationListener() = default;
};

// What consumers get from the layer's notificator functions; they own it.
class IDeviceNotification {
public:
    // Starts the delivery thread: 0 (also when it runs already), -1 when it cannot start.
    virtual int Init() = 0;
    virtual bool HasArrived(const wchar_t* path) const = 0;
    // 0 added, 3 already registered, 4 null.
    virtual int Register(DeviceNotificationCallback callback) = 0;
    // 0 removed, 2 not registered, 4 null.
    virtual int Unregister(DeviceNotificationCallback callback) = 0;
    virtual ~IDeviceNotification() = default;
    // Stops the delivery thread and forgets callbacks and queued events. Not
    // from one of its own callbacks.
    virtual void Deinit() = 0;
};

class HIDAL_DeviceNotification;
class MacSystemNotification;
class CSRDeviceNotification;
class USBRawDeviceNotification;
class PNXDeviceNotification;

class DeviceNotification : public IDeviceNotification {
public:
    static constexpr size_t kMaxQueuedEvents = 64;

    // Registers with `owner` when it is not null. No thread until Init.
    DeviceNotification(const wchar_t* name, MacDeviceType type, HIDAL_DeviceNotification* owner);

    int Init() override;
    bool HasArrived(const wchar_t* path) const override;
    int Register(DeviceNotificationCallback callback) override;
    int Unregister(DeviceNotificationCallback callback) override;
    ~DeviceNotification() override;
    void Deinit() override;

    // Called by the hub, on its thread.
    void OnNotificationReceived(std::shared_ptr<DeviceNotificationData>& data);
    // Leaves the owner; the owner becomes null.
    void UnregisterListener();

    const std::wstring& name() const { return name_; }
    MacDeviceType type() const { return type_; }

private:
    friend class HIDAL_DeviceNotification;
    using Queue = std::vector<std::shared_ptr<DeviceNotificationData>>;

    void run();
    void deliver(const DeviceNotificationData& entry);

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex queueLock_;
    std::shared_ptr<Queue> queue_;
    Korvane::Platform::Semaphore wake_;
    std::recursive_mutex callbackLock_;
    std::vector<DeviceNotificationCallback> callbacks_;
    HIDAL_DeviceNotification* owner_; // guarded by the process-wide notifier-link lock
    std::wstring name_;
    MacDeviceType type_;
};

class HIDAL_DeviceNotification : public MacSystemNotificationListener,
                                 public CSRDeviceNotificationListener,
                                 public USBRawDeviceNotificationListener {
public:
    // The vendor ids the HID manager matches.
    static constexpr uint16_t kMatchedVendorIds[] = {KORVANE_VID, 0x04CC, 0x0D9A};

    // `callback` (may be null) runs on `layerRunLoop` for every HID event.
    HIDAL_DeviceNotification(DeviceNotificationCallback callback, Korvane::Platform::RunLoopRef layerRunLoop);

    // Posts sleep (2) and wake (1) to the hub's thread; other codes are ignored.
    void MacSystemNotificationEventHandler(eMacSystemNotificationEvent event, void* sender) override;
    ~HIDAL_DeviceNotification() override;
    // Opens the HID manager, starts the thread and the sleep/wake observer;
    // true when listening (also when it already was).
    virtual bool StartListen();
    virtual void StopListen();
    // Deliver at once, on the calling thread.
    void CSRDeviceNotificationListenerEventHandler(eDeviceNotificationEvent event, const std::string& path) override;
    void USBRawDeviceNotificationListenerEventHandler(eDeviceNotificationEvent event,
                                                      const std::string& path) override;

    // False for null; true when listed (also when it already was).
    bool RegisterListener(DeviceNotification* listener);
    void UnregisterListener(DeviceNotification* listener);

    // In the HID set or else the CSR set.
    bool IsDeviceAttached(std::wstring& path);
    // The paths the HID manager matches now (run on the main run loop, after a
    // 100 ms pause); they replace the HID set. Empty when not listening.
    std::vector<std::wstring> GetAllAttachedHIDDevicesPath();
    std::vector<std::wstring> GetAllAttachedCSRDevicesPath();
    std::vector<std::wstring> GetAllAttachedUSBRawDevicesPath();
    // The first matched device with this path that opens; null when none. Not
    // retained for the caller beyond the shared reference.
    Korvane::Platform::HidDeviceRef GetHIDDeviceRefWithPath(std::wstring path);

private:
    static void hidMatchingCallback(void* context, Korvane::Platform::IOReturn result, void* sender,
                                    const Korvane::Platform::HidDeviceRef& device);
    static void hidRemovalCallback(void* context, Korvane::Platform::IOReturn result, void* sender,
                                   const Korvane::Platform::HidDeviceRef& device);

    int openHidManager();
    void closeHidManager();
    void threadBody();
    void onHidManagerEvent(eDeviceNotificationEvent event, const Korvane::Platform::HidDeviceRef& device);
    // Runs the block on the hub's thread (at once when already there).
    void postToThread(std::function<void()> block);
    void deliverHidEvent(eDeviceNotificationEvent event, const std::string& path);
    void deliverOtherEvent(MacDeviceType type, eDeviceNotificationEvent event, const std::string& path);
    void notifyListeners(const std::shared_ptr<DeviceNotificationData>& data);
    // Runs the block synchronously on the main run loop while listening; false otherwise.
    bool runOnManagerLoop(const std::function<void(const std::shared_ptr<Korvane::Platform::HidManager>&)>& block);
    // Runs `ask` on the hub's thread and makes its paths the given set.
    std::vector<std::wstring> collectOnThread(const std::function<std::vector<std::wstring>()>& ask,
                                              std::mutex& setLock, std::set<std::wstring>& paths);
    std::shared_ptr<Korvane::Platform::HidManager> manager() const;
    Korvane::Platform::RunLoopRef threadRunLoop() const;
    bool threadReady() const;

    std::thread thread_;
    std::atomic<bool> threadDone_{false};
    Korvane::Platform::RunLoopRef threadRunLoop_;
    std::unique_ptr<Korvane::Platform::Semaphore> startSemaphore_;
    Korvane::Platform::RunLoopSourceRef stopSource_;
    std::shared_ptr<Korvane::Platform::HidManager> hidManager_;
    Korvane::Platform::RunLoopRef managerRunLoop_;
    std::atomic<bool> stopFlag_{false};
    std::unique_ptr<MacSystemNotification> systemObserver_;
    DeviceNotificationCallback callback_;
    Korvane::Platform::RunLoopRef layerRunLoop_;
    std::atomic<bool> hidStarting_{false};
    std::atomic<bool> csrStarting_{false};
    std::atomic<bool> usbRawStarting_{false};
    std::recursive_mutex listenerLock_;
    std::vector<DeviceNotification*> listeners_;
    std::unique_ptr<CSRDeviceNotification> csrNotifier_;
    std::unique_ptr<USBRawDeviceNotification> usbRawNotifier_;
    std::unique_ptr<PNXDeviceNotification> pnxNotifier_;
    std::mutex hidSetLock_;
    std::set<std::wstring> hidSet_;
    std::mutex csrSetLock_;
    std::set<std::wstring> csrSet_;
    std::mutex usbRawSetLock_;
    std::set<std::wstring> usbRawSet_;
    // Guards the thread's run loop, the stop source, the manager and the notifier objects.
    mutable std::mutex stateLock_;
};
