/*
 * Turns HID and raw USB notifications and client queries into Device objects, and hands those to
 * subscribers or callers, who then own them. Both routes build devices through getDeviceImp, which
 * opens up a handle, applies the support filter and sets the behavior. An arrival first passes
 * holdBack, which may keep the device until cancelAPB announces it again or its path is removed.
 * One manager lives at a time under s_instanceMutex, while holdLock_, subscriberLock_ and
 * genericLock_ guard held devices and the two subscriber lists. The notifiers must stop before
 * held devices are released, and those before the HID layer is shut down.
 */
#include "DeviceManager/DeviceManager/DeviceManager.h"

#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "DeviceManager/DeviceManager/InstalledDevices.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidalDevice.h"
#include "Hidal/HidalResult.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <sstream>

namespace {

// Product ids whose arrival is never announced.
constexpr uint32_t blacklist_[] = {0xAEFF};
// Interfaces the support filter never accepts.
constexpr uint16_t kRefusedProductIds[] = {0x0620, 0x4254, 0xAE00, 0xC030, 55877};
// Wide characters read from a device for a path or serial number.
constexpr int kTextLength = 256;

// Gives lower-case digits without prefix or padding, so 0x0620 becomes "620" and 55877 becomes
// "da45".
std::string hexText(unsigned value)
{
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// An empty result covers a null device, a failed read and a blank serial alike. In holdBack such a
// device can then match only a suspect issued without a serial number.
std::wstring serialOf(IDevice* device)
{
    wchar_t buffer[kTextLength] = {};
    if (!device || device->getSerialNumber(buffer, kTextLength) != DM_RESULT_SUCCESS)
        return {};
    return buffer;
}

bool isBlacklisted(uint32_t productId)
{
    return std::find(std::begin(blacklist_), std::end(blacklist_), productId) != std::end(blacklist_);
}

// Zero stands for missing attributes or caps, so a caller can't tell that from a device that
// reports page 0.
uint16_t primaryPage(const Device& device)
{
    DeviceAttributes* attributes = device.getDeviceAttributes();
    const DeviceCaps* caps = attributes ? attributes->GetDeviceCaps() : nullptr;
    return caps ? caps->UsagePage : 0;
}

// Owns a Device while it is being checked. Each early return in getDeviceImp deletes the device,
// and release() passes it to the caller.
struct DeviceDeleter {
    void operator()(Device* device) const { delete device; }
};
using DeviceHolder = std::unique_ptr<Device, DeviceDeleter>;

} // namespace

// Null until the first instance() call and again once Release() has begun. Read and written under
// s_instanceMutex.
DeviceManager* DeviceManager::s_instance = nullptr;
// True while Release() tears a manager down, which keeps instance() from starting a second one on
// the same HID layer.
bool DeviceManager::s_destroying = false;
std::mutex DeviceManager::s_instanceMutex;
// Run by the constructor while instance() holds s_instanceMutex. The function must therefore use
// the manager it is given and not call instance(), current() or setBeforeStart(), which would lock
// the same non-recursive mutex again.
std::function<void(DeviceManager&)> DeviceManager::s_beforeStart;

// ---- Groups -----------------------------------------------------------------

DeviceGroup::~DeviceGroup()
{
    // Entries before next_ already belong to whoever took them with getDevice(), so just the rest
    // are released here.
    for (size_t i = next_; i < devices_.size(); ++i)
        if (devices_[i])
            devices_[i]->Release();
}

IDevice* DeviceGroup::getDevice()
{
    // An exhausted group keeps answering null; there is no way to rewind it.
    if (next_ >= devices_.size())
        return nullptr;
    IDevice* device = devices_[next_];
    // The reference moves to the caller, and the cleared slot shows that the group no longer holds
    // it.
    devices_[next_] = nullptr;
    ++next_;
    return device;
}

unsigned int DeviceGroup::numDevices()
{
    // Counts what is still to be taken, not the original size: a group of three reports 2 after
    // one getDevice().
    return static_cast<unsigned int>(devices_.size() - next_);
}

// ---- Suspects ---------------------------------------------------------------

bool DeviceManager::APBsuspect::operator<(const APBsuspect& other) const
{
    // Orders held_ by product first and serial second, so {0x0620, "B"} comes before {0x4254,
    // "A"}. Both fields take part, as in operator==, so keys that are equivalent in the map are
    // also equal.
    if (productId != other.productId)
        return productId < other.productId;
    return serialNumber < other.serialNumber;
}

bool DeviceManager::APBsuspect::operator==(const APBsuspect& other) const
{
    return productId == other.productId && serialNumber == other.serialNumber;
}

// ---- Life -------------------------------------------------------------------

DeviceManager* DeviceManager::instance()
{
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    // During teardown s_instance is null and is returned as it is, so callers must be ready for
    // null.
    if (s_instance || s_destroying)
        return s_instance;
    // If construction fails, s_instance stays null and the next call tries again.
    s_instance = xcptnet(static_cast<DeviceManager*>(nullptr), [] { return new DeviceManager(); });
    return s_instance;
}

DeviceManager* DeviceManager::current()
{
    // Never creates a manager, so a late notification can't bring one back to life.
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    return s_instance;
}

void DeviceManager::setBeforeStart(std::function<void(DeviceManager&)> setup)
{
    // Has an effect only on a manager built later; one that already exists is not set up again.
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    s_beforeStart = std::move(setup);
}

// Failures of the HID layer or a notifier are logged and construction goes on. The mutex held by
// instance() also makes an early notification on another thread wait in current() until the object
// is complete.
DeviceManager::DeviceManager()
{
    // Built under s_instanceMutex by instance().
    if (s_beforeStart)
        void_xcptnet([&] { s_beforeStart(*this); });
    if (hidal_init() != 0)
        LogWriter_error("hidal_init() failed", __PRETTY_FUNCTION__, "<>");
    // Comes after hidal_init(), and groupOf() later depends on this notifier: without it no path
    // is listed.
    hidNotifier_.reset(hidal_make_notificator());
    if (!hidNotifier_ || hidNotifier_->Init() != 0)
        LogWriter_error("HID Device Notifier init failed", __PRETTY_FUNCTION__, "<>");
    else
        hidNotifier_->Register(&DeviceManager::HandleHidDeviceNotification);
    usbRawNotifier_.reset(usbraw_make_notificator());
    if (!usbRawNotifier_ || usbRawNotifier_->Init() != 0)
        LogWriter_error("USB RAW notifier init failed", __PRETTY_FUNCTION__, "<>");
    else
        usbRawNotifier_->Register(&DeviceManager::HandleUsbRawDeviceNotification);
    ConnectedDeviceConnectDisconnectThreadObject::Instance();
}

DeviceManager::~DeviceManager()
{
    // The notifiers' threads are joined here, so no callback still runs on
    // this object once they are gone.
    if (hidNotifier_) {
        hidNotifier_->Unregister(&DeviceManager::HandleHidDeviceNotification);
        hidNotifier_->Deinit();
        hidNotifier_.reset();
    }
    if (usbRawNotifier_) {
        usbRawNotifier_->Unregister(&DeviceManager::HandleUsbRawDeviceNotification);
        usbRawNotifier_->Deinit();
        usbRawNotifier_.reset();
    }
    // Held devices close their handles, which needs the HID layer.
    std::multimap<APBsuspect, HeldDevice> held;
    {
        // Swapping the map out lets the releases below run without holdLock_, so a device's
        // cleanup can't block on it.
        std::lock_guard<std::mutex> guard(holdLock_);
        held.swap(held_);
        heldPaths_.clear();
    }
    for (auto& [suspect, entry] : held)
        entry.device->Release();
    libraries_.UnloadAll();
    hidal_deinit();
    ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
}

void DeviceManager::Release()
{
    void_xcptnet([this] {
        {
            std::lock_guard<std::mutex> guard(s_instanceMutex);
            if (s_instance == this)
                s_instance = nullptr;
            s_destroying = true;
        }
        // Destroyed outside the instance lock: a notifier callback still
        // running finds no manager instead of waiting for this one.
        delete this;
        // The object is gone by now, so from here on only static members may be used.
        std::lock_guard<std::mutex> guard(s_instanceMutex);
        s_destroying = false;
    });
}

// ---- Building devices ---------------------------------------------------------

Device* DeviceManager::newDevice(HIDAL_Device* handle, const char* function)
{
    // A null handle passes straight through, so callers can give the result of hidal_open()
    // without checking it. The function argument is the caller's name, used for the log.
    if (!handle)
        return nullptr;
    HID_Info info{};
    // The handle belongs to this method until a Device takes it, so both failing reads must close
    // it before returning.
    if (hidal_get_attributes(handle, &info) != 0) {
        LogWriter_error("Unable to retrieve HID info", function, "<>");
        hidal_close(handle);
        return nullptr;
    }
    Product_Info product{};
    if (hidal_get_product_info(handle, &product) != 0) {
        hidal_close(handle);
        return nullptr;
    }
    // From here the handle is the Device's and is no longer closed here. The holder deletes the
    // Device if creating the attributes throws.
    DeviceHolder device(new Device(handle, info, product, this));
    device->setDeviceAttributes(new DeviceAttributes(handle));
    return device.release();
}

Device* DeviceManager::getDeviceImp(HIDAL_Device* handle)
{
    FUNCLOG;
    DeviceHolder device(newDevice(handle, __PRETTY_FUNCTION__));
    if (!device)
        return nullptr;
    // Devices of other vendors skip the support filter, and a failing setDeviceBehavior() doesn't
    // reject them. A Korvane device must pass both.
    if (device->getVendorID() != KORVANE_VID) {
        setDeviceBehavior(*device);
        return device.release();
    }
    const std::string ids = "PID: " + hexText(device->getProductID()) + " UsagePage: " + hexText(primaryPage(*device));
    if (!isSupportedDevice(*device)) {
        const std::string line =
            std::string(__PRETTY_FUNCTION__) + " Found Korvane device HID usage page which is NOT supported, " + ids;
        LogWriter_info(line.c_str(), __PRETTY_FUNCTION__, "<>");
        return nullptr;
    }
    if (setDeviceBehavior(*device) != 0)
        return nullptr;
    const std::string line =
        std::string(__PRETTY_FUNCTION__) + " Found Korvane device HID usage page which IS supported, " + ids;
    LogWriter_debug(line.c_str(), __PRETTY_FUNCTION__, "<>");
    return device.release();
}

// Selects by usage page alone: neither the vendor nor isSupportedDevice() is consulted. Unlike in
// the overload without a page, a failing setDeviceBehavior() rejects a device of any vendor.
Device* DeviceManager::getDeviceImp(uint16_t usagePage, HIDAL_Device* handle)
{
    FUNCLOG;
    DeviceHolder device(newDevice(handle, __PRETTY_FUNCTION__));
    if (!device)
        return nullptr;
    const uint16_t page = primaryPage(*device);
    const std::string ids = "PID: " + hexText(device->getProductID()) + " UsagePage: " + hexText(page);
    if (page != usagePage) {
        const std::string line = std::string(__PRETTY_FUNCTION__) + "Found a device with non matching HID usage page, " + ids;
        LogWriter_info(line.c_str(), __PRETTY_FUNCTION__, "<>");
        return nullptr;
    }
    if (setDeviceBehavior(*device) != 0)
        return nullptr;
    const std::string line = std::string(__PRETTY_FUNCTION__) + "Found a device with matching HID usage page, " + ids;
    LogWriter_debug(line.c_str(), __PRETTY_FUNCTION__, "<>");
    return device.release();
}

bool DeviceManager::isSupportedDevice(const Device& device)
{
    FUNCLOG;
    // With the filter off even the product ids in kRefusedProductIds are accepted, because this
    // test comes first.
    if (!filterEnabled_.load())
        return true;
    const uint16_t productId = device.getProductID();
    if (std::find(std::begin(kRefusedProductIds), std::end(kRefusedProductIds), productId) !=
        std::end(kRefusedProductIds))
        return false;
    DeviceAttributes* attributes = device.getDeviceAttributes();
    if (!attributes) {
        const std::string line = std::string(__PRETTY_FUNCTION__) + " Device IDeviceAttributes is nullptr";
        LogWriter_error(line.c_str(), __PRETTY_FUNCTION__, "<>");
        return false;
    }
    boost::shared_ptr<DeviceConfig> entry;
    // Refused is final, while NotFound falls back to the general HID1 and HID2 usage page checks.
    // Found goes on to compare the device's page with the one in the entry.
    switch (LookupDeviceEntry(productId, attributes, entry)) {
    case DeviceEntry::Refused:
        return false;
    case DeviceEntry::NotFound:
        return DeviceAttributes::isKvnHid1UsagePageSupportedDevice(attributes) ||
               DeviceAttributes::isKvnHid2UsagePageSupportedDevice(attributes);
    case DeviceEntry::Found:
        break;
    }
    const uint16_t page = primaryPage(device);
    if (usagePagesEqual(page, entry->UsagePage.c_str()))
        return true;
    const std::string line = std::string(__PRETTY_FUNCTION__) + " This device usage page: " + hexText(page) +
                             " does not match DeviceConfig value from KD.xml: 0x" +
                             hexText(InstalledDeviceHexValue(entry->UsagePage));
    LogWriter_info(line.c_str(), __PRETTY_FUNCTION__, "<>");
    return false;
}

bool DeviceManager::usagePagesEqual(USAGE page, const wchar_t* text)
{
    FUNCLOG;
    // An absent or empty text matches no page at all. This keeps it from being taken for page 0,
    // which primaryPage() also gives for a device without caps.
    if (!text || !*text)
        return false;
    return InstalledDeviceHexValue(text) == page;
}

// The result is null both when the path can't be opened and when getDeviceImp() rejects the
// device. A device that is returned belongs to the caller.
IDevice* DeviceManager::openDevice(const std::wstring& path)
{
    return xcptnet(static_cast<IDevice*>(nullptr),
                   [&]() -> IDevice* { return getDeviceImp(hidal_open(path.c_str())); });
}

// ---- Notifications ------------------------------------------------------------

namespace {

// What one notifier's callback does with each kind of event.
struct NotificationActions {
    // A std::function because arrivals differ in how they open and check the device and may
    // capture values. The other events map directly to a member of the manager.
    std::function<void(DeviceManager&, const std::wstring&)> arrival;
    void (DeviceManager::*removal)(const wchar_t*);
    void (DeviceManager::*suspend)();
    void (DeviceManager::*resume)();
};

// Nothing thrown here may end the notifier's thread; without a manager
// (being destroyed) the event is dropped.
void dispatch(eDeviceNotificationEvent event, const wchar_t* path, const NotificationActions& actions)
{
    void_xcptnet([&] {
        DeviceManager* manager = DeviceManager::current();
        if (!manager)
            return;
        // Handlers get an empty string for a null path, so they needn't test the pointer.
        const std::wstring where = path ? path : L"";
        // Event values without a case here are ignored.
        switch (event) {
        case DEVICE_NOTIFICATION_ARRIVAL:
            actions.arrival(*manager, where);
            break;
        case DEVICE_NOTIFICATION_REMOVAL:
            (manager->*actions.removal)(where.c_str());
            break;
        case DEVICE_NOTIFICATION_SLEEP:
            (manager->*actions.suspend)();
            break;
        case DEVICE_NOTIFICATION_WAKE:
            (manager->*actions.resume)();
            break;
        }
    });
}

} // namespace

void DeviceManager::HandleHidDeviceNotification(eDeviceNotificationEvent event, const wchar_t* path)
{
    FUNCLOG;
    // Taken outside the lambda, where __PRETTY_FUNCTION__ would name the lambda's own call
    // operator in the log.
    const char* function = __PRETTY_FUNCTION__;
    auto arrival = [function](DeviceManager& manager, const std::wstring& where) {
        // Judged from the path alone, so devices of other makers aren't opened just to be dropped.
        if (!hidal_is_korvane_device(where)) {
            LogWriter_debug("Not a KVN device.", function, "<>");
            return;
        }
        IDevice* device = manager.openDevice(where);
        if (!device) {
            LogWriter_debug("Unable to open device.", function, "<>");
            return;
        }
        // The product id is read from the opened device, so this test has to follow openDevice()
        // and must release what it opened. Removals have no such test: subscribers can hear of a
        // removed path whose arrival was never announced.
        if (device->getVendorID() == KORVANE_VID && isBlacklisted(device->getProductID())) {
            device->Release();
            return;
        }
        // Ownership passes on here, to a subscriber or to held_, so the device must not be touched
        // afterwards.
        manager.notifyDeviceAdded(device, where.c_str());
    };
    dispatch(event, path, {arrival, &DeviceManager::notifyDeviceRemoved, &DeviceManager::notifySuspend,
                           &DeviceManager::notifyResume});
}

void DeviceManager::HandleUsbRawDeviceNotification(eDeviceNotificationEvent event, const wchar_t* path)
{
    // No device is opened for raw USB arrivals. Generic subscribers get null and the path, and
    // have to open what they need themselves.
    auto arrival = [](DeviceManager& manager, const std::wstring& where) {
        manager.notifyGenericDeviceAdded(nullptr, where.c_str());
    };
    dispatch(event, path, {arrival, &DeviceManager::notifyGenericDeviceRemoved, &DeviceManager::notifyGenericSuspend,
                           &DeviceManager::notifyGenericResume});
}

void DeviceManager::HandleCsrDeviceNotification(eDeviceNotificationEvent event, const wchar_t* path)
{
    // Announces to the same subscribers as the HID handler but with a null device, so nothing can
    // be held back and no further opens are made.
    auto arrival = [](DeviceManager& manager, const std::wstring& where) {
        if (hidal_is_korvane_device(where))
            manager.notifyDeviceAdded(nullptr, where.c_str());
    };
    dispatch(event, path, {arrival, &DeviceManager::notifyDeviceRemoved, &DeviceManager::notifySuspend,
                           &DeviceManager::notifyResume});
}

// Returns true when the device was kept, in which case held_ now owns the caller's reference. On
// false the caller still owns it and must announce or release it.
bool DeviceManager::holdBack(IDevice* device, const wchar_t* path)
{
    if (!device)
        return false;
    std::lock_guard<std::mutex> guard(holdLock_);
    APBsuspect suspect{device->getProductID(), serialOf(device)};
    // Tries the exact serial first, then the product-wide suspect with an empty one. With {0xC030,
    // ""} issued, a device with serial "A1" misses the first lookup and hits the second.
    if (!suspects_.count(suspect)) {
        suspect.serialNumber.clear();
        if (!suspects_.count(suspect))
            return false;
    }
    const std::wstring where = path ? path : L"";
    // Stored under the suspect that matched, not under the device's own serial, so that
    // cancelAPB() with the arguments given to issueAPB() finds it.
    held_.emplace(suspect, HeldDevice{device, where});
    // Lets releaseHeld() get from a removed path to its suspect, since a removal brings no product
    // id or serial.
    heldPaths_[where] = suspect;
    return true;
}

void DeviceManager::releaseHeld(const wchar_t* path)
{
    IDevice* gone = nullptr;
    {
        std::lock_guard<std::mutex> guard(holdLock_);
        const std::wstring where = path ? path : L"";
        auto recorded = heldPaths_.find(where);
        // The usual case: the path isn't held, and there is nothing to release.
        if (recorded == heldPaths_.end())
            return;
        // The device of the removed path, not merely the first under its suspect.
        auto [first, last] = held_.equal_range(recorded->second);
        for (auto entry = first; entry != last; ++entry) {
            if (entry->second.path == where) {
                gone = entry->second.device;
                // The erase invalidates this iterator, so the loop must end right here.
                held_.erase(entry);
                break;
            }
        }
        heldPaths_.erase(recorded);
    }
    // Released after the lock is gone, so closing the device can't stall other threads that need
    // holdLock_.
    if (gone)
        gone->Release();
}

// The first subscriber gets the arrival's device; each further one a device
// of its own, built by opening the path again (null stays null).
template <class Callback>
void DeviceManager::announce(const std::vector<Callback*>& subscribers, IDevice* device, const wchar_t* path)
{
    const std::wstring where = path ? path : L"";
    // With nobody to take the device, this method still owns it and has to release it.
    if (subscribers.empty()) {
        if (device)
            device->Release();
        return;
    }
    // The device now belongs to this subscriber, who may already have released it. Below, the
    // pointer is only tested for null, never used.
    subscribers.front()->onDeviceAdded(device, where.c_str());
    for (size_t i = 1; i < subscribers.size(); ++i) {
        if (!device) {
            subscribers[i]->onDeviceAdded(nullptr, where.c_str());
            continue;
        }
        // A subscriber for whom the path can't be opened again gets no call for this arrival.
        if (IDevice* own = openDevice(where))
            subscribers[i]->onDeviceAdded(own, where.c_str());
    }
}

namespace {

// From a copy taken under the lock: a subscriber that (un)registers from
// inside its call changes the list, not this walk.
template <class Callback, class Lock, class Call>
void deliverUnder(Lock& lock, const std::vector<Callback*>& subscribers, Call call)
{
    // Held through the whole walk, so another thread that unregisters waits until the calls are
    // done.
    std::lock_guard<Lock> guard(lock);
    const std::vector<Callback*> walk = subscribers;
    for (Callback* subscriber : walk)
        call(subscriber);
}

} // namespace

void DeviceManager::notifyDeviceAdded(IDevice* device, const wchar_t* path)
{
    // Must come before the list is read: a held device may not reach any subscriber, and it is no
    // longer this method's to release.
    if (holdBack(device, path))
        return;
    std::vector<IDeviceManagerCallback*> subscribers;
    {
        std::lock_guard<std::recursive_mutex> guard(subscriberLock_);
        subscribers = subscribers_;
    }
    // Called outside the lock: a subscriber may query or (un)register.
    announce(subscribers, device, path);
}

void DeviceManager::notifyDeviceRemoved(const wchar_t* path)
{
    // Drops a held device of this path first, so a later cancelAPB() can't announce a device that
    // is already gone.
    releaseHeld(path);
    deliverUnder(subscriberLock_, subscribers_, [&](IDeviceManagerCallback* s) { s->onDeviceRemoved(path); });
}

void DeviceManager::notifySuspend()
{
    LogWriter_info("System going into sleep mode", __PRETTY_FUNCTION__, "<>");
    deliverUnder(subscriberLock_, subscribers_, [](IDeviceManagerCallback* s) { s->onSystemSuspending(); });
}

void DeviceManager::notifyResume()
{
    LogWriter_info("System resuming from sleep mode", __PRETTY_FUNCTION__, "<>");
    deliverUnder(subscriberLock_, subscribers_, [](IDeviceManagerCallback* s) { s->onSystemResuming(); });
}

void DeviceManager::notifyGenericDeviceAdded(IDevice* device, const wchar_t* path)
{
    // The raw USB handler passes null, which holdBack() never keeps, so those arrivals always go
    // on to the announcement.
    if (holdBack(device, path))
        return;
    std::lock_guard<std::mutex> guard(genericLock_);
    announce(genericSubscribers_, device, path);
}

void DeviceManager::notifyGenericDeviceRemoved(const wchar_t* path)
{
    releaseHeld(path);
    deliverUnder(genericLock_, genericSubscribers_, [&](IGenericDeviceCallback* s) { s->onDeviceRemoved(path); });
}

void DeviceManager::notifyGenericSuspend()
{
    LogWriter_info("System going into sleep mode", __PRETTY_FUNCTION__, "<>");
    deliverUnder(genericLock_, genericSubscribers_, [](IGenericDeviceCallback* s) { s->onSystemSuspending(); });
}

void DeviceManager::notifyGenericResume()
{
    LogWriter_info("System resuming from sleep mode", __PRETTY_FUNCTION__, "<>");
    deliverUnder(genericLock_, genericSubscribers_, [](IGenericDeviceCallback* s) { s->onSystemResuming(); });
}

// ---- Hold-back ------------------------------------------------------------------

int DeviceManager::issueAPB(int productId, const wchar_t* serialNumber)
{
    std::lock_guard<std::mutex> guard(holdLock_);
    // A null serial is stored as empty and so covers every serial of the product. Only later
    // arrivals are checked; devices already announced stay with their subscribers.
    suspects_.insert(APBsuspect{productId, serialNumber ? serialNumber : L""});
    return 0;
}

int DeviceManager::cancelAPB(int productId, const wchar_t* serialNumber)
{
    std::vector<HeldDevice> taken;
    {
        std::lock_guard<std::mutex> guard(holdLock_);
        const APBsuspect suspect{productId, serialNumber ? serialNumber : L""};
        // Removed before the devices are announced again, or holdBack() would catch them once
        // more. The match is exact: cancelling without a serial leaves suspects with a serial in
        // place, along with their devices.
        suspects_.erase(suspect);
        auto [first, last] = held_.equal_range(suspect);
        for (auto entry = first; entry != last; ++entry) {
            taken.push_back(entry->second);
            auto recorded = heldPaths_.find(entry->second.path);
            // The record is dropped only while it still names this suspect, as a later arrival on
            // the same path may have overwritten it with another.
            if (recorded != heldPaths_.end() && recorded->second == suspect)
                heldPaths_.erase(recorded);
        }
        held_.erase(first, last);
    }
    // Runs after the lock is released because notifyDeviceAdded() takes holdLock_ again. A device
    // can be held anew: if {0xC030, "A1"} is cancelled while {0xC030, ""} remains, holdBack()
    // keeps "A1" under the product-wide suspect.
    for (const HeldDevice& entry : taken)
        notifyDeviceAdded(entry.device, entry.path.c_str());
    return 0;
}

// ---- Queries ------------------------------------------------------------------

DMResult DeviceManager::getDevice(eVendorID vendorId, eProductID productId, IDevice** out)
{
    return DM_xcptnet([&] {
        if (!out)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        *out = nullptr;
        // Product in the high half and vendor in the low half, the layout hidal_get_vid_pid() is
        // compared in: product 0xC030 with vendor 0x1234 gives 0xC0301234.
        const uint32_t wanted = (static_cast<uint32_t>(productId & 0xFFFF) << 16) | (vendorId & 0xFFFF);
        for (const std::wstring& path : hidal_get_all_paths()) {
            if (hidal_get_vid_pid(path) != wanted)
                continue;
            // A matching path that can't be opened or is rejected doesn't end the search; the next
            // one is tried.
            if (Device* device = getDeviceImp(hidal_open(path.c_str()))) {
                *out = device;
                return DM_RESULT_SUCCESS;
            }
        }
        return DM_RESULT_NOT_FOUND;
    });
}

DMResult DeviceManager::getDevice(eVendorID vendorId, IDevice** out)
{
    return DM_xcptnet([&] {
        if (!out)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        *out = nullptr;
        for (const std::wstring& path : hidal_get_all_paths()) {
            // The low 16 bits hold the vendor, so the mask leaves the product out of the
            // comparison.
            if ((hidal_get_vid_pid(path) & 0xFFFF) != static_cast<uint32_t>(vendorId & 0xFFFF))
                continue;
            if (Device* device = getDeviceImp(hidal_open(path.c_str()))) {
                *out = device;
                return DM_RESULT_SUCCESS;
            }
        }
        return DM_RESULT_NOT_FOUND;
    });
}

DMResult DeviceManager::getDevice(const wchar_t* path, IDevice** out)
{
    return DM_xcptnet([&] {
        // With a null path *out is left untouched; otherwise it is set, to null on failure. An
        // unopenable path and a rejected device both give DM_RESULT_FAIL.
        if (!path || !out)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        *out = getDeviceImp(hidal_open(path));
        return *out ? DM_RESULT_SUCCESS : DM_RESULT_FAIL;
    });
}

DMResult DeviceManager::getDevices(IDeviceGroup** out)
{
    return getDevices(static_cast<eVendorID>(KORVANE_VID), out);
}

// Shared by the list queries. keep sees the packed ids before anything is opened, and buildOne, if
// given, takes the handle in place of getDeviceImp(). When nothing qualifies the result is
// DM_RESULT_NOT_FOUND with a null *out, never an empty group.
DMResult DeviceManager::groupOf(const std::function<bool(uint32_t)>& keep, IDeviceGroup** out,
                               const std::function<Device*(HIDAL_Device*)>& buildOne)
{
    if (!out)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    *out = nullptr;
    std::vector<IDevice*> devices;
    try {
        for (const std::wstring& path : hidal_get_all_paths()) {
            // The ids are tested first, so the notifier is asked only about wanted paths. The
            // single-device queries don't ask it at all.
            if (!keep(hidal_get_vid_pid(path)) || !hidNotifier_ || !hidNotifier_->HasArrived(path.c_str()))
                continue;
            HIDAL_Device* handle = hidal_open(path.c_str());
            if (Device* device = buildOne ? buildOne(handle) : getDeviceImp(handle))
                devices.push_back(device);
        }
    } catch (...) {
        // The vector holds plain pointers and frees nothing itself, so devices built so far are
        // released before the exception goes on to the caller's DM_xcptnet.
        for (IDevice* device : devices)
            device->Release();
        throw;
    }
    if (devices.empty())
        return DM_RESULT_NOT_FOUND;
    *out = new DeviceGroup(std::move(devices));
    return DM_RESULT_SUCCESS;
}

DMResult DeviceManager::getDevices(eVendorID vendorId, IDeviceGroup** out)
{
    return DM_xcptnet([&] {
        return groupOf([&](uint32_t ids) { return (ids & 0xFFFF) == static_cast<uint32_t>(vendorId & 0xFFFF); }, out);
    });
}

DMResult DeviceManager::getDevices(eVendorID vendorId, eProductID productId, IDeviceGroup** out)
{
    return DM_xcptnet([&] {
        const uint32_t wanted = (static_cast<uint32_t>(productId & 0xFFFF) << 16) | (vendorId & 0xFFFF);
        return groupOf([&](uint32_t ids) { return ids == wanted; }, out);
    });
}

DMResult DeviceManager::getHIDDevices(unsigned short usagePage, IDeviceGroup** out)
{
    return DM_xcptnet([&] {
        // Every id passes because the usage page is known only after opening. Each arrived path is
        // therefore opened, and getDeviceImp() rejects those on another page.
        return groupOf([](uint32_t) { return true; }, out,
                       [&](HIDAL_Device* handle) { return getDeviceImp(usagePage, handle); });
    });
}

DMResult DeviceManager::setOption(DMOption, int)
{
    // No option is supported, so the arguments don't matter.
    return DM_RESULT_FAIL;
}

DMResult DeviceManager::getOption(DMOption, int*, short, short*)
{
    // The output pointers are never written, so the caller's variables keep their old values.
    return DM_RESULT_FAIL;
}

// ---- Subscriptions ----------------------------------------------------------------

namespace {

// Refuses null and duplicates, so a callback is listed once and one removeFrom() is enough. Order
// matters too: the callback at the front is the one announce() gives the arrival's own device.
template <class Callback, class Lock>
DMResult addTo(std::vector<Callback*>& list, Lock& lock, Callback* callback)
{
    return DM_xcptnet([&] {
        std::lock_guard<Lock> guard(lock);
        if (!callback || std::find(list.begin(), list.end(), callback) != list.end())
            return DM_RESULT_FAIL;
        list.push_back(callback);
        return DM_RESULT_SUCCESS;
    });
}

template <class Callback, class Lock>
DMResult removeFrom(std::vector<Callback*>& list, Lock& lock, Callback* callback)
{
    return DM_xcptnet([&] {
        std::lock_guard<Lock> guard(lock);
        auto found = std::find(list.begin(), list.end(), callback);
        if (!callback || found == list.end())
            return DM_RESULT_FAIL;
        // The others keep their order; if the front one leaves, the next in line gets the
        // arrival's own device from then on.
        list.erase(found);
        return DM_RESULT_SUCCESS;
    });
}

} // namespace

DMResult DeviceManager::registerCallback(IDeviceManagerCallback* callback)
{
    return addTo(subscribers_, subscriberLock_, callback);
}

DMResult DeviceManager::unregisterCallback(IDeviceManagerCallback* callback)
{
    return removeFrom(subscribers_, subscriberLock_, callback);
}

DMResult DeviceManager::registerCallback(IGenericDeviceCallback* callback)
{
    return addTo(genericSubscribers_, genericLock_, callback);
}

DMResult DeviceManager::unregisterCallback(IGenericDeviceCallback* callback)
{
    return removeFrom(genericSubscribers_, genericLock_, callback);
}

DMResult DeviceManager::setDeviceFilterEnabled(bool enabled)
{
    // Counts from the next isSupportedDevice() call on. Devices already handed out aren't checked
    // again.
    filterEnabled_.store(enabled);
    return DM_RESULT_SUCCESS;
}

bool DeviceManager::getDeviceFilterEnabled()
{
    return filterEnabled_.load();
}

IDeviceBaseExt* DeviceManager::getDeviceExtension(IDevice* device)
{
    // Gives null for a null device and for one that doesn't implement the internal extension. The
    // cast takes no reference of its own, so the result is usable only as long as the device is.
    return device ? dynamic_cast<IDeviceExtInternal*>(device) : nullptr;
}

// ---- Interface pairs --------------------------------------------------------------

std::wstring DeviceManager::extractHardwareKeyFromDevicePath(const std::wstring& path)
{
    // The key lies between the first two '&' after the second '#'. In
    // "hid#vid_1234&pid_c030&mi_01#7&2a3b4c&0&0000#{x}" it is "2a3b4c"; the '&' signs in the id
    // part are skipped. A missing separator passes npos down to p4, so one test covers all four.
    const size_t p1 = path.find(L'#');
    const size_t p2 = p1 == std::wstring::npos ? p1 : path.find(L'#', p1 + 1);
    const size_t p3 = p2 == std::wstring::npos ? p2 : path.find(L'&', p2 + 1);
    const size_t p4 = p3 == std::wstring::npos ? p3 : path.find(L'&', p3 + 1);
    if (p4 == std::wstring::npos) {
        LogWriter_error("Not able to get expected substr from device path ! Hack Alert !", __PRETTY_FUNCTION__, "<>");
        return {};
    }
    return path.substr(p3 + 1, p4 - p3 - 1);
}

// Where a HID1 and a HID2-only interface share a hardware key, the HID1 one leaves the list.
// Entries that are null or have no readable path or key stay in. Dropped pointers are just taken
// out of the vector; Release() isn't called on them here.
bool DeviceManager::filterMultiKvnHidInterfaces(std::vector<IDevice*>& devices)
{
    auto attributesOf = [](IDevice* device) {
        IDeviceAttributes* attributes = nullptr;
        device->getDeviceAttributes(&attributes);
        return attributes;
    };
    auto isHid1 = [&](IDevice* device) {
        return DeviceAttributes::isKvnHid1UsagePageSupportedDevice(attributesOf(device));
    };
    // A device that passes both checks counts as HID1, so no interface can be both halves of a
    // pair.
    auto isHid2Only = [&](IDevice* device) {
        IDeviceAttributes* attributes = attributesOf(device);
        return !DeviceAttributes::isKvnHid1UsagePageSupportedDevice(attributes) &&
               DeviceAttributes::isKvnHid2UsagePageSupportedDevice(attributes);
    };
    std::map<std::wstring, std::vector<IDevice*>> groups;
    // The walk uses a copy because the loop erases from devices, which would invalidate its
    // iterators.
    const std::vector<IDevice*> considered = devices;
    for (IDevice* device : considered) {
        wchar_t buffer[kTextLength] = {};
        if (!device || device->getDevicePath(buffer, kTextLength) != DM_RESULT_SUCCESS)
            continue;
        const std::wstring key = extractHardwareKeyFromDevicePath(buffer);
        // Without a key nothing says two interfaces belong to one unit.
        if (key.empty())
            continue;
        std::vector<IDevice*>& group = groups[key];
        IDevice* hid1 = nullptr;
        IDevice* hid2 = nullptr;
        for (IDevice* member : group) {
            if (isHid1(member))
                hid1 = member;
            else if (isHid2Only(member))
                hid2 = member;
        }
        // The pair may come in either order. If HID2 was seen first, the current HID1 device goes;
        // if HID1 was seen first, the branch below removes that earlier one.
        if (isHid1(device) && hid2)
            devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end());
        else if (isHid2Only(device) && hid1)
            devices.erase(std::remove(devices.begin(), devices.end(), hid1), devices.end());
        // Added even if just dropped from the list, so that later interfaces are compared with all
        // earlier ones of the unit.
        group.push_back(device);
    }
    return true;
}

// ---- Exported getters ---------------------------------------------------------------

extern "C" int getDeviceManager(IDeviceManager** out)
{
    // Starts the manager on first use, even when out is null. The return value is 0 in any case,
    // so failure shows only as a null *out.
    DeviceManager* manager = DeviceManager::instance();
    if (out)
        *out = manager;
    return 0;
}

extern "C" int getDeviceManagerInternal(IDeviceManagerInternal** out)
{
    // The same single manager as getDeviceManager() gives, seen through its internal interface.
    // The assignment below converts the pointer, so the two results must not be cast into each
    // other blindly.
    DeviceManager* manager = DeviceManager::instance();
    if (out)
        *out = manager;
    return 0;
}
