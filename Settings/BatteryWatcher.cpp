#include "Settings/BatteryWatcher.h"
#include "Settings/BatteryWatcherCallbacks.h"
#include "Settings/BatteryWatcherLocks.h"
#include "Settings/RuntimeClientMode.h"

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"

#include <algorithm>
#include <memory>
#include <cwctype>
#include <exception>

using batterywatcher::WatcherLock;

namespace batterywatcher {

int& lockDepth()
{
    thread_local int depth = 0;
    return depth;
}

bool& onBaseWorker()
{
    thread_local bool mark = false;
    return mark;
}

} // namespace batterywatcher

namespace {

constexpr uint16_t kBatteryInfoHeadset = 295;

// Renews the record from a level read, then takes the battery information
// when it is read; true in that case.
template <class Level, class Info>
bool readBattery(BatteryWatcher::BatteryWatcherDataInt& record, Level level, Info info)
{
    record.readLevel(level());
    BTBatteryStatus status = BT_BATTERY_STATUS_UNKNOWN;
    int value = 0;
    BTChargingStatus charging = BT_CHARGING_STATUS_UNKNOWN;
    if (info(status, value, charging) != DM_RESULT_SUCCESS)
        return false;
    record.readInfo(status, value, charging);
    return true;
}

void logDebug(const std::string& text, const char* function)
{
    LogWriter_debug(text.c_str(), function, "<>");
}

void logError(const char* what, const char* function)
{
    LogWriter_error(what, function, "<>");
}

} // namespace

BatteryWatcher::BatteryWatcher(IDeviceManager* manager, IDeviceManagerInternal* internal,
                               INotificationManagerInt* relay)
    : manager_(manager), internal_(internal), relay_(relay), hub_(getLumoraAPI()),
      rewatchWorker_(std::make_unique<ActiveObj>()), scanWorker_(std::make_unique<ActiveObj>())
{
    FUNCLOG;
    if (relay_)
        relay_->registerForNotificationEvents(this);
}

BatteryWatcher::~BatteryWatcher()
{
    FUNCLOG;
    if (relay_)
        relay_->unregisterForNotificationEvents(this);
    // Without Exit the device manager would call the freed watcher on the next arrival.
    if (manager_)
        manager_->unregisterCallback(this);
    // Without Exit the records would stay subscribed to their devices and
    // the timer would read maps that are going: end both first.
    timer_.stop();
    {
        WatcherLock guard(lock_);
        if (!records_.empty() || !baseCallbacks_.empty())
            disconnectLocked();
    }
    // The callbacks' last jobs may still post to the workers: drop them first.
    dropRetired();
    stopWorker(rewatchWorker_);
    stopWorker(scanWorker_);
    dropRetired();
}

void BatteryWatcher::post(std::unique_ptr<ActiveObj>& worker, std::function<void()> job)
{
    std::lock_guard<std::mutex> guard(workerMutex_);
    if (worker)
        worker->Post(job);
}

void BatteryWatcher::stopWorker(std::unique_ptr<ActiveObj>& worker)
{
    std::unique_ptr<ActiveObj> stopping;
    {
        std::lock_guard<std::mutex> guard(workerMutex_);
        stopping.swap(worker);
    }
    stopping.reset();
}

void BatteryWatcher::SetHubInterface(ILumoraAPI* hub)
{
    WatcherLock guard(lock_);
    hub_ = hub;
}

void BatteryWatcher::Init()
{
    FUNCLOG;
    onSystemResuming();
    if (manager_)
        manager_->registerCallback(this);
}

void BatteryWatcher::Exit()
{
    FUNCLOG;
    Disconnect();
    if (manager_)
        manager_->unregisterCallback(this);
}

bool BatteryWatcher::WatchDevice(std::wstring path)
{
    FUNCLOG;
    if (Korvane::RuntimeClientMode::isMassFirmwareUpdate())
        return false;
    WatcherLock guard(lock_);
    if (records_.count(path))
        return false;
    logDebug(Converter::ConvertToString(path), __PRETTY_FUNCTION__);
    IDevice* device = nullptr;
    if (!manager_ || manager_->getDevice(path.c_str(), &device) != DM_RESULT_SUCCESS || !device)
        return false;
    if (!device->isAttached())
        device->attach();
    const uint16_t productId = device->getProductID();
    if (productId == kBatteryInfoHeadset && IsConnectedAsBTDevice(kBatteryInfoHeadset)) {
        device->Release();
        return false;
    }
    if (isBaseProductId(productId) && dynamic_cast<IDeviceExt*>(manager_->getDeviceExtension(device)) &&
        !baseCallbacks_.count(path)) {
        auto callback = std::make_shared<BatteryWatcherConnectedDeviceCallback>(this, manager_, internal_, path);
        baseCallbacks_[path] = callback;
        callback->registerForCallbacks();
    }
    IHostCommand* command = nullptr;
    try {
        command = DeviceDecorator(device).getHostCommand();
    } catch (...) {
        device->Release();
        throw;
    }
    if (!command) {
        device->Release();
        return false;
    }
    command->registerCommand(REGISTRATION_ATTACH);
    const bool supported = command->isSupported(FEATURE_TYPE_BATTERY_LEVEL);
    command->registerCommand(REGISTRATION_DETACH);
    if (!supported) {
        device->Release();
        return false;
    }
    auto record = std::make_unique<BatteryWatcherDeviceEventsExtCallback>(hub_, device);
    try {
        IDeviceEvents* events = DeviceDecorator(device).getDeviceEvents();
        IDeviceEventsQuery* query = events ? events->getQuery() : nullptr;
        IDeviceEventsExt* ext = nullptr;
        if (query && query->query(&ext))
            record->subscribe(ext);
    } catch (const DevMgrExc& e) {
        logDebug(e.what(), __PRETTY_FUNCTION__);
    }
    records_[path] = std::move(record);
    startTimer();
    return true;
}

void BatteryWatcher::startTimer()
{
    WatcherLock guard(lock_);
    if (!timer_.IsRunning())
        timer_.StartPeriodically([this] { BatteryInfoPull(); }, static_cast<uint64_t>(readPeriod_),
                                 Korvane::periodic_timer_function::identity);
}

bool BatteryWatcher::IsReading()
{
    return timer_.IsRunning();
}

eBatteryWatcherStatus BatteryWatcher::RemoveWatch(std::wstring path)
{
    FUNCLOG;
    eBatteryWatcherStatus result;
    {
        WatcherLock guard(lock_);
        result = removeWatchLocked(path);
    }
    dropRetired();
    return result;
}

eBatteryWatcherStatus BatteryWatcher::removeWatchLocked(const std::wstring& path)
{
    logDebug(Converter::ConvertToString(path), __PRETTY_FUNCTION__);
    auto base = baseCallbacks_.find(path);
    if (base != baseCallbacks_.end()) {
        base->second->unregisterForCallbacks();
        retire(std::move(base->second));
        baseCallbacks_.erase(base);
    }
    auto found = records_.find(path);
    if (found == records_.end())
        return BATTERY_WATCHER_STATUS_UNAVAILABLE;
    found->second->end();
    records_.erase(found);
    return BATTERY_WATCHER_STATUS_DONE;
}

void BatteryWatcher::Disconnect()
{
    FUNCLOG;
    timer_.stop();
    {
        WatcherLock guard(lock_);
        disconnectLocked();
    }
    dropRetired();
}

void BatteryWatcher::disconnectLocked()
{
    for (auto& [path, record] : records_)
        record->end();
    for (auto& [path, callback] : baseCallbacks_) {
        callback->unregisterForCallbacks();
        retire(std::move(callback));
    }
    baseCallbacks_.clear();
    records_.clear();
}

void BatteryWatcher::retire(BaseCallbackPtr callback)
{
    if (callback)
        retired_.push_back(std::move(callback));
}

void BatteryWatcher::dropRetired()
{
    if (batterywatcher::lockDepth() > 0 || batterywatcher::onBaseWorker()) {
        post(rewatchWorker_, [this] { dropRetired(); });
        return;
    }
    std::vector<BaseCallbackPtr> dropped;
    {
        WatcherLock guard(lock_);
        dropped.swap(retired_);
    }
    dropped.clear();
}

void BatteryWatcher::watchQuietly(const std::wstring& path)
{
    try {
        WatchDevice(path);
    } catch (const std::exception& e) {
        logError(e.what(), __PRETTY_FUNCTION__);
    } catch (...) {
        logError("unknown exception", __PRETTY_FUNCTION__);
    }
}

bool BatteryWatcher::HasDeviceWithPid(int32_t pid)
{
    WatcherLock guard(lock_);
    for (const auto& [path, record] : records_)
        if (record->device() && record->device()->getProductID() == pid)
            return true;
    return false;
}

void BatteryWatcher::RemoveDeviceWithPid(int32_t pid)
{
    FUNCLOG;
    {
        WatcherLock guard(lock_);
        for (const auto& [path, record] : records_) {
            if (!record->device() || record->device()->getProductID() != pid)
                continue;
            const std::wstring devicePath = DeviceDecorator(record->device()).getDevicePath();
            if (!devicePath.empty())
                removeWatchLocked(devicePath);
            break;
        }
    }
    dropRetired();
}

bool BatteryWatcher::IsConnectedAsBTDevice(int32_t pid)
{
    WatcherLock guard(lock_);
    for (const auto& [basePath, device] : connectedDevices_)
        if (device && device->getProductID() == pid)
            return baseCallbacks_.count(basePath) > 0;
    return false;
}

void BatteryWatcher::ScanForConnectedDevices()
{
    post(scanWorker_, [this] {
        try {
            WatcherLock guard(lock_);
            for (const auto& [path, callback] : baseCallbacks_) {
                IDevice* base = callback->baseDevice();
                if (!base || !isBaseProductId(base->getProductID()))
                    continue;
                IDeviceManager* manager = base->getDeviceManager();
                auto* ext = manager ? dynamic_cast<IDeviceExt*>(manager->getDeviceExtension(base)) : nullptr;
                if (ext)
                    ext->getAllConnectedDevices();
            }
        } catch (const std::exception& e) {
            logError(e.what(), __PRETTY_FUNCTION__);
        }
    });
}

void BatteryWatcher::onDeviceAdded(IDevice* device, const wchar_t*)
{
    FUNCLOG;
    if (!device)
        return;
    OwnedDeviceDecorator owned(device);
    watchQuietly(owned.getDevicePath());
}

void BatteryWatcher::onDeviceRemoved(const wchar_t* path)
{
    FUNCLOG;
    if (!path)
        return;
    const std::wstring removed(path);
    bool empty = false;
    bool noBases = false;
    {
        WatcherLock guard(lock_);
        removeWatchLocked(removed);
        empty = records_.empty() && baseCallbacks_.empty();
        noBases = baseCallbacks_.empty();
    }
    if (empty)
        timer_.stop();
    dropRetired();
    if (noBases)
        rewatchAfterBaseRemoval(removed);
}

void BatteryWatcher::rewatchAfterBaseRemoval(const std::wstring& removedPath)
{
    std::wstring lower = removedPath;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    if (!Korvane::get_vid_pid_from_device_path(lower, vendorId, productId) || !isBaseProductId(productId))
        return;
    IDeviceGroup* group = nullptr;
    if (!manager_ || manager_->getDevices(&group) != DM_RESULT_SUCCESS || !group)
        return;
    std::wstring last;
    while (IDevice* device = group->getDevice()) {
        OwnedDeviceDecorator owned(device);
        if (device->getProductID() == kBatteryInfoHeadset)
            last = DeviceDecorator(device).getDevicePath();
    }
    group->Release();
    if (!last.empty())
        post(rewatchWorker_, [this, last] { watchQuietly(last); });
}

void BatteryWatcher::onSystemSuspending()
{
    FUNCLOG;
    WatcherLock guard(lock_);
    for (const auto& [path, callback] : baseCallbacks_)
        callback->unregisterConnectedCallbacks();
}

void BatteryWatcher::onSystemResuming()
{
    FUNCLOG;
    // The timer's reads take the lock: stopping it under the lock would wait
    // for a read that waits for the lock.
    timer_.stop();
    {
        WatcherLock guard(lock_);
        disconnectLocked();
    }
    dropRetired();
    if (!manager_)
        return;
    IDeviceGroup* group = nullptr;
    if (manager_->getDevices(&group) != DM_RESULT_SUCCESS || !group)
        return;
    bool baseSeen = false;
    while (IDevice* device = group->getDevice()) {
        OwnedDeviceDecorator owned(device);
        baseSeen = baseSeen || isBaseProductId(device->getProductID());
    }
    group->Release();
    group = nullptr;
    if (manager_->getDevices(&group) != DM_RESULT_SUCCESS || !group)
        return;
    while (IDevice* device = group->getDevice()) {
        OwnedDeviceDecorator owned(device);
        if (baseSeen && device->getProductID() == kBatteryInfoHeadset)
            continue;
        watchQuietly(DeviceDecorator(device).getDevicePath());
    }
    group->Release();
}

void BatteryWatcher::onFirmwareUpdateStarting()
{
    FUNCLOG;
    Exit();
}

void BatteryWatcher::onFirmwareUpdateEnded()
{
    FUNCLOG;
    Init();
}

void BatteryWatcher::BatteryInfoPull()
{
    bool changed = false;
    try {
        {
            WatcherLock guard(lock_);
            for (const auto& [path, record] : records_)
                changed = BatteryInfoPullImp(path, *record) || changed;
            for (const auto& [path, callback] : baseCallbacks_) {
                auto connected = connectedDevices_.find(path);
                if (connected != connectedDevices_.end()) {
                    std::unique_ptr<IConnectedDeviceAddress, IDisposableDeleter> address(connected->second->getAddress());
                    changed = BatteryInfoPullImp(path, *callback, address.get()) || changed;
                } else if (callback->baseDevice() && isBaseProductId(callback->baseDevice()->getProductID())) {
                    ScanForConnectedDevices();
                }
            }
        }
        if (changed)
            RaiseEvent();
    } catch (const std::exception& e) {
        logError(e.what(), __PRETTY_FUNCTION__);
    } catch (...) {
        logError("unknown exception", __PRETTY_FUNCTION__);
    }
}

bool BatteryWatcher::BatteryInfoPullImp(const std::wstring& path, BatteryWatcherDataInt& record)
{
    if (!record.isTimeToPull())
        return false;
    logDebug("dev " + Converter::ConvertToString(path), __PRETTY_FUNCTION__);
    try {
        OwnedDeviceDecorator device(path);
        device.getDevice()->attach();
        return readBattery(
            record, [&] { return device.getBatteryLevel(); },
            [&](BTBatteryStatus& s, int& v, BTChargingStatus& c) { return device.getBatteryInfo(s, v, c); });
    } catch (const DevMgrExc& e) {
        logDebug(e.what(), __PRETTY_FUNCTION__);
        return false;
    }
}

bool BatteryWatcher::BatteryInfoPullImp(const std::wstring& basePath, BatteryWatcherDataInt& record,
                                        IConnectedDeviceAddress*)
{
    if (!record.isTimeToPull())
        return false;
    try {
        WatcherLock guard(lock_);
        auto connected = connectedDevices_.find(basePath);
        if (connected == connectedDevices_.end()) {
            ScanForConnectedDevices();
            return false;
        }
        IConnectedDeviceSettings* raw = nullptr;
        if (connected->second->getConnectedDeviceSettings(&raw) != DM_RESULT_SUCCESS || !raw)
            return false;
        std::unique_ptr<IConnectedDeviceSettings, IDisposableDeleter> settings(raw);
        return readBattery(
            record,
            [&] {
                BatteryLevel level = BATTERY_LEVEL_EMPTY;
                settings->getBatteryLevel(level);
                return level;
            },
            [&](BTBatteryStatus& s, int& v, BTChargingStatus& c) { return settings->getBatteryInfo(s, v, c); });
    } catch (const DevMgrExc& e) {
        logDebug(e.what(), __PRETTY_FUNCTION__);
        return false;
    }
}

eBatteryWatcherStatus BatteryWatcher::GetDeviceWatcherData(const wchar_t* path, BatteryWatcherData& data,
                                                           IConnectedDeviceAddress* address)
{
    FUNCLOG;
    if (!manager_)
        return BATTERY_WATCHER_STATUS_UNAVAILABLE;
    if (!path)
        return BATTERY_WATCHER_STATUS_NOT_WATCHED;
    WatcherLock guard(lock_);
    if (!address) {
        auto found = records_.find(path);
        if (found == records_.end())
            return BATTERY_WATCHER_STATUS_NOT_WATCHED;
        BatteryInfoPullImp(path, *found->second);
        data = found->second->data();
        return BATTERY_WATCHER_STATUS_DONE;
    }
    auto base = baseCallbacks_.find(path);
    if (base == baseCallbacks_.end())
        return BATTERY_WATCHER_STATUS_NOT_WATCHED;
    BatteryInfoPullImp(path, *base->second, address);
    data = base->second->data();
    return BATTERY_WATCHER_STATUS_DONE;
}

void BatteryWatcher::RegisterListener(IBatteryWatcherListener* listener)
{
    FUNCLOG;
    listeners_.subscribe(listener);
}

void BatteryWatcher::UnregisterListener(IBatteryWatcherListener* listener)
{
    FUNCLOG;
    listeners_.cancel_subscription(listener);
}

void BatteryWatcher::RaiseEvent()
{
    FUNCLOG;
    listeners_.fire(&IBatteryWatcherListener::onBatteryDataChanged);
}
