// The process-wide device manager: owns the HID layer's arrival notifiers,
// turns every arriving interface of the maker's devices into a device object
// with its three handlers, holds back devices a firmware updater restarts,
// tells its subscribers of arrivals, removals, sleep and wake, and answers
// queries for devices.
//
// Ownership: the manager keeps no registry of devices. Every announcement
// and every query hands out new device objects, owned by the receiver, who
// gives them back with Release(). Each subscriber of an arrival gets a device
// of its own. Release() of the manager ends it for every holder: only the
// runtime's shut-down calls it, never from inside one of the manager's
// callbacks (it joins the notifier threads); the next getter call builds a
// new one. Devices handed out may outlive it: it stops the HID layer, which
// closes their handles under them, so their calls fail and their Release()
// only frees them.
//
// Threads: the HID notifier calls back on its "DeviceNotification_Thread",
// the USB-raw notifier on its own; queries run on the caller's thread.
// Arrivals are announced outside every lock, so a subscriber may query or
// (un)register from onDeviceAdded; removal, sleep and wake are delivered
// under the (recursive) subscriber lock from a copy of the list, so a
// subscriber that (un)registers from those on the same thread changes the
// next delivery, not this one. The generic lock is held during every generic
// delivery.
//
// Locks: the hold-back lock is never held together with the subscriber or
// generic lock. The factory lock guards the built-in handler factories, which
// the behaviour registry fills while devices may already be built.
#pragma once

#include "DeviceManager/DeviceManager/DeviceSupportLibrary.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/IDeviceManager.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Hidal/DeviceNotification.h"
#include "Hidal/HidParser.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

class Device;
struct HIDAL_Device;

// Devices handed out one at a time; the ones not taken are released with the group.
class DeviceGroup : public IDeviceGroup {
public:
    explicit DeviceGroup(std::vector<IDevice*> devices) : devices_(std::move(devices)) {}
    ~DeviceGroup() override;
    void Release() override { delete this; }
    IDevice* getDevice() override;
    unsigned int numDevices() override;

private:
    std::vector<IDevice*> devices_;
    uint32_t next_ = 0;
};

class DeviceManager : public IDeviceManager, public IDeviceManagerInternal {
public:
    // Built-in handler factories: a new handler for the device, owned by the
    // caller, or null.
    using HostCommandFactory = std::function<IHostCommandDisposable*(IDevice*)>;
    using DeviceEventsFactory = std::function<IDeviceEventsDisposable*(IDevice*)>;
    using DeviceListenerFactory = std::function<IDeviceListenerDisposable*(IDevice*)>;

    // A device a firmware updater restarts; an empty serial number matches
    // every device of the product.
    struct APBsuspect {
        int32_t productId;
        std::wstring serialNumber;
        bool operator<(const APBsuspect& other) const;
        bool operator==(const APBsuspect& other) const;
    };

    // The manager, built on first use; null when building failed or while
    // the manager is being destroyed.
    static DeviceManager* instance();
    // The manager when there is one; never builds one.
    static DeviceManager* current();
    // Run by the next manager built, before its notifiers start, so that what
    // it sets up (the device behaviours) is in place before any arrival. An
    // empty function clears it.
    static void setBeforeStart(std::function<void(DeviceManager&)> setup);

    // Notifier callbacks.
    static void HandleHidDeviceNotification(eDeviceNotificationEvent event, const wchar_t* path);
    static void HandleUsbRawDeviceNotification(eDeviceNotificationEvent event, const wchar_t* path);
    // Offered for a CSR notifier; registered with none.
    static void HandleCsrDeviceNotification(eDeviceNotificationEvent event, const wchar_t* path);

    // IDeviceManager
    void Release() override;
    DMResult getDevice(eVendorID vendorId, eProductID productId, IDevice** out) override;
    DMResult getDevice(eVendorID vendorId, IDevice** out) override;
    DMResult getDevice(const wchar_t* path, IDevice** out) override;
    DMResult getDevices(IDeviceGroup** out) override;
    DMResult getHIDDevices(unsigned short usagePage, IDeviceGroup** out) override;
    DMResult getDevices(eVendorID vendorId, IDeviceGroup** out) override;
    DMResult getDevices(eVendorID vendorId, eProductID productId, IDeviceGroup** out) override;
    DMResult setOption(DMOption option, int value) override;
    DMResult getOption(DMOption option, int* value, short arg1, short* arg2) override;
    DMResult registerCallback(IDeviceManagerCallback* callback) override;
    DMResult unregisterCallback(IDeviceManagerCallback* callback) override;
    DMResult registerCallback(IGenericDeviceCallback* callback) override;
    DMResult unregisterCallback(IGenericDeviceCallback* callback) override;
    DMResult setDeviceFilterEnabled(bool enabled) override;
    bool getDeviceFilterEnabled() override;
    IDeviceBaseExt* getDeviceExtension(IDevice* device) override;

    // IDeviceManagerInternal
    // 0 unloaded (or not loaded, or no library), 1 refused, 4 no entry.
    int UnloadHandler(eProductID productId) override;
    // 0, or 3 for a null count or array.
    int getNonOperDeviceInfo(int capacity, int* count, NonOperDevice* out) override;
    // The entry's library version, cut to length - 1 characters: 0, 3 for a
    // null buffer or a length below 1, 4 no entry.
    int GetHandlerVersion(eProductID productId, int length, char* out) override;
    int issueAPB(int productId, const wchar_t* serialNumber) override;
    int cancelAPB(int productId, const wchar_t* serialNumber) override;

    // Built-in handler registration, by exact class name; a later factory
    // replaces an earlier one. Safe while devices are being built.
    void AddBehaveHC(const std::wstring& name, HostCommandFactory factory);
    void AddBehaveDE(const std::wstring& name, DeviceEventsFactory factory);
    void AddBehaveDL(const std::wstring& name, DeviceListenerFactory factory);

    // A new device over the handle (which it then owns), or null; a failed
    // build closes the handle. The second form keeps only interfaces on
    // `usagePage` and applies neither the vendor test nor the filter.
    Device* getDeviceImp(HIDAL_Device* handle);
    Device* getDeviceImp(uint16_t usagePage, HIDAL_Device* handle);
    bool isSupportedDevice(const Device& device);
    // 0 when the device got its handlers, -1 otherwise.
    int setDeviceBehavior(Device& device);
    // The built-in handler of that name, else the base handler; never null.
    IHostCommandDisposable* createStaticIntf(const std::wstring& name, IDevice* device, IHostCommandDisposable*);
    IDeviceEventsDisposable* createStaticIntf(const std::wstring& name, IDevice* device, IDeviceEventsDisposable*);
    IDeviceListenerDisposable* createStaticIntf(const std::wstring& name, IDevice* device,
                                                IDeviceListenerDisposable*);

    // Whether `text`, read as hexadecimal, is the page; false for empty text.
    static bool usagePagesEqual(USAGE page, const wchar_t* text);
    static std::wstring extractHardwareKeyFromDevicePath(const std::wstring& path);
    // Drops the first-generation interface of each pair that belongs to one
    // unit; devices without a hardware key are never paired. Removed devices
    // stay the caller's.
    bool filterMultiKvnHidInterfaces(std::vector<IDevice*>& devices);

    void notifyDeviceAdded(IDevice* device, const wchar_t* path);
    void notifyDeviceRemoved(const wchar_t* path);
    void notifySuspend();
    void notifyResume();
    void notifyGenericDeviceAdded(IDevice* device, const wchar_t* path);
    void notifyGenericDeviceRemoved(const wchar_t* path);
    void notifyGenericSuspend();
    void notifyGenericResume();

private:
    DeviceManager();
    virtual ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    struct HeldDevice {
        IDevice* device;
        std::wstring path;
    };

    // The device over the handle with its attributes and no handlers; null
    // (the handle closed) when its ids or texts cannot be read.
    Device* newDevice(HIDAL_Device* handle, const char* function);
    template <class Callback>
    void announce(const std::vector<Callback*>& subscribers, IDevice* device, const wchar_t* path);
    // Opens the path and builds a device; null (logged) when that fails or throws.
    IDevice* openDevice(const std::wstring& path);
    // Holds the device back when a suspect matches it; true when held.
    bool holdBack(IDevice* device, const wchar_t* path);
    // Releases a held device of the removed path.
    void releaseHeld(const wchar_t* path);
    // The group of the arrived paths whose ids pass `keep`, each built by
    // `buildOne` (by default getDeviceImp).
    DMResult groupOf(const std::function<bool(uint32_t vidPid)>& keep, IDeviceGroup** out,
                     const std::function<Device*(HIDAL_Device*)>& buildOne = {});
    std::shared_ptr<SOL_Device> loadLibrary(const std::string& file);

    std::atomic<bool> filterEnabled_{true};
    SOS<SOL_Device> libraries_;
    std::recursive_mutex subscriberLock_;
    std::vector<IDeviceManagerCallback*> subscribers_;
    std::mutex genericLock_;
    std::vector<IGenericDeviceCallback*> genericSubscribers_;
    std::unique_ptr<IDeviceNotification> hidNotifier_;
    std::unique_ptr<IDeviceNotification> usbRawNotifier_;
    std::shared_mutex factoryLock_;
    std::unordered_map<std::wstring, HostCommandFactory> hostCommandFactories_;
    std::unordered_map<std::wstring, DeviceEventsFactory> deviceEventsFactories_;
    std::unordered_map<std::wstring, DeviceListenerFactory> deviceListenerFactories_;
    std::set<APBsuspect> suspects_;
    std::multimap<APBsuspect, HeldDevice> held_;
    std::map<std::wstring, APBsuspect> heldPaths_;
    std::mutex holdLock_;

    static DeviceManager* s_instance;
    static bool s_destroying;
    static std::mutex s_instanceMutex;
    static std::function<void(DeviceManager&)> s_beforeStart; // under s_instanceMutex
};

// The library file a device entry names: the ".so" name of `assembly` as an
// absolute path, from the trusted folders only (an absolute name as given,
// the SDK's resource folder, the "/DevicePlugins" folder of the product
// path), or empty when none holds it.
std::string get_dll_name(const std::wstring& assembly);
