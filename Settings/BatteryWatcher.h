// Keeps the battery level, battery status and charging state of every
// attached device of the maker that reports a battery, and of the headset
// watched behind each base, and hands the host copies on request.
//
// The host builds the watcher, calls Init to start and Exit before
// destroying it. Values come from the devices' battery and headset-state
// events and, when a record is due, from reads made by the read timer
// ("Timer_Battery_Watcher", every 10 s of seam time). A firmware update
// announced through the relay ends every watch at its start and rebuilds
// them at its end.
//
// Threads: the device manager's notification thread (arrivals, removals,
// sleep, wake), the timer thread (reads), the devices' event threads (record
// events), the relay's caller, the host's threads, two workers of the
// watcher and one worker per watched base. Locks, outermost first: the
// watcher's recursive lock (its three maps), a base callback's mutex, a
// record's own mutex. Record events take only their record's mutex. The
// timer is stopped, and base callbacks are destroyed, only without the
// watcher's lock, since the timer's reads and the callbacks' jobs take it.
#pragma once

#include "CallManager/NotificationManager.h"
#include "DeviceManager/DeviceManager/Enumerations.h"
#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceManager.h"
#include "Foundation/ActiveObj.h"
#include "Foundation/ObservableBase.h"
#include "Foundation/TimeSeam.h"
#include "Foundation/Timer.h"
#include "Settings/LumoraAPI.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct BatteryWatcherData {
    BTBatteryStatus batteryStatus;
    BTChargingStatus chargingStatus;
    // Reported beside status and charging state; it chooses the read interval.
    int32_t batteryInfoValue;
    // The values come from the device's battery information.
    bool btFromInfo;
    BatteryLevel level;
};

enum eBatteryWatcherStatus : int32_t {
    BATTERY_WATCHER_STATUS_DONE = 1,
    BATTERY_WATCHER_STATUS_NOT_WATCHED = 2,
    // No device manager (GetDeviceWatcherData), or the path is not watched (RemoveWatch).
    BATTERY_WATCHER_STATUS_UNAVAILABLE = 4,
};

class IBatteryWatcherListener {
public:
    virtual void onBatteryDataChanged() = 0;
    virtual ~IBatteryWatcherListener() = default;
};

class IBatteryWatcher {
public:
    // `address` null: the attached device of the path; otherwise the device
    // watched behind the base of the path.
    virtual eBatteryWatcherStatus GetDeviceWatcherData(const wchar_t* path, BatteryWatcherData& data,
                                                       IConnectedDeviceAddress* address) = 0;
    // Listeners are borrowed; null, duplicates and strangers are refused quietly.
    virtual void RegisterListener(IBatteryWatcherListener* listener) = 0;
    virtual void UnregisterListener(IBatteryWatcherListener* listener) = 0;
    // onBatteryDataChanged on every listener, under the listener list's lock.
    virtual void RaiseEvent() = 0;
};

class BatteryWatcher : public IDeviceManagerCallback, public IBatteryWatcher, public INotificationManagerIntEvents {
public:
    static constexpr int32_t kReadPeriodMs = 10000;
    static constexpr int64_t kWeekMinutes = 10080;

    // One battery record; its fields are guarded by its own mutex.
    class BatteryWatcherDataInt {
    public:
        // Asks the hub interface, when there is one, for its battery notifier.
        explicit BatteryWatcherDataInt(ILumoraAPI* hub);
        virtual ~BatteryWatcherDataInt() = default;
        BatteryWatcherDataInt(const BatteryWatcherDataInt&) = delete;
        BatteryWatcherDataInt& operator=(const BatteryWatcherDataInt&) = delete;

        BatteryWatcherData data() const;
        bool valid() const;
        Korvane::TimeSeam::TimePoint lastUpdate() const;
        bool hasHubObject() const { return hubObject_ != nullptr; }
        void setBtFromInfo(bool fromInfo);

        // Due for a read: never filled, or its read interval has passed since
        // the last update.
        bool isTimeToPull() const;

        // The events of an attached device: the level holds the next read off
        // for a week unless the values come from the battery information;
        // the headset states follow the dock and battery-information table.
        void levelChanged(BatteryLevel level);
        void headsetStateChanged(const HeadsetStateEventArgs& args);
        // The events of a device behind a base: both hold the next read off
        // for a week; only the battery information counts among the states.
        void connectedLevelChanged(BatteryLevel level);
        void connectedHeadsetStateChanged(const HeadsetStateEventArgs& args);

        // A read: the level renews the record; the battery information is
        // taken only when it was read (result 0).
        void readLevel(BatteryLevel level);
        void readInfo(BTBatteryStatus status, int32_t value, BTChargingStatus charging);

        // The hub object's battery-change operation, when there is a hub object.
        void notifyHub();

    private:
        void logLevel(BatteryLevel level) const;

        mutable std::mutex mutex_;
        BatteryWatcherData data_{};
        Korvane::TimeSeam::TimePoint lastUpdate_{};
        bool valid_ = false;
        ILumoraBatteryNotifier* hubObject_ = nullptr;
    };

    class BatteryWatcherDeviceEventsExtCallback;
    class BatteryWatcherConnectedDeviceCallback;

    // The read interval in minutes for a record's values.
    static int64_t getBatteryInfoPullInterval(const BatteryWatcherData& data);
    static bool isCharging(BTChargingStatus status);
    static bool isBaseProductId(uint16_t productId);
    // Product ids whose values come from their battery information.
    static bool readsFromInfo(uint16_t productId);
    // Registers with the relay when one is given. The pointers are borrowed.
    BatteryWatcher(IDeviceManager* manager, IDeviceManagerInternal* internal, INotificationManagerInt* relay);
    // Leaves the relay. The host calls Exit first.
    ~BatteryWatcher();
    BatteryWatcher(const BatteryWatcher&) = delete;
    BatteryWatcher& operator=(const BatteryWatcher&) = delete;

    // The hub application's interface that records made from now on ask for
    // their notifier; getLumoraAPI() until set.
    void SetHubInterface(ILumoraAPI* hub);

    void Init();
    void Exit();
    bool WatchDevice(std::wstring path);
    eBatteryWatcherStatus RemoveWatch(std::wstring path);
    void Disconnect();
    bool HasDeviceWithPid(int32_t pid);
    void RemoveDeviceWithPid(int32_t pid);
    // The base of the first headset watched behind a base with this product
    // id still has its callback.
    bool IsConnectedAsBTDevice(int32_t pid);
    // Asks every watched base, on the scan worker, to report its connected devices again.
    void ScanForConnectedDevices();
    // The read timer runs.
    bool IsReading();

    // IDeviceManagerCallback
    void onDeviceAdded(IDevice* device, const wchar_t* path) override;
    void onDeviceRemoved(const wchar_t* path) override;
    void onSystemSuspending() override;
    void onSystemResuming() override;

    // IBatteryWatcher
    eBatteryWatcherStatus GetDeviceWatcherData(const wchar_t* path, BatteryWatcherData& data,
                                               IConnectedDeviceAddress* address) override;
    void RegisterListener(IBatteryWatcherListener* listener) override;
    void UnregisterListener(IBatteryWatcherListener* listener) override;
    void RaiseEvent() override;

    // INotificationManagerIntEvents
    void onFirmwareUpdateStarting() override;
    void onFirmwareUpdateEnded() override;

private:
    friend class BatteryWatcherConnectedDeviceCallback;
    using BaseCallbackPtr = std::shared_ptr<BatteryWatcherConnectedDeviceCallback>;

    void BatteryInfoPull();
    bool BatteryInfoPullImp(const std::wstring& path, BatteryWatcherDataInt& record);
    // The read of the device behind a base.
    bool BatteryInfoPullImp(const std::wstring& basePath, BatteryWatcherDataInt& record,
                            IConnectedDeviceAddress* address);
    void startTimer();
    // Both with the lock held.
    eBatteryWatcherStatus removeWatchLocked(const std::wstring& path);
    void disconnectLocked();
    // Keeps a dropped base callback until it can be destroyed without the lock.
    void retire(BaseCallbackPtr callback);
    // Destroys the retired callbacks now when the thread holds no lock, else later on a worker.
    void dropRetired();
    // WatchDevice for the callback entry points: a device that cannot be
    // watched is logged, never thrown to the device manager or the relay.
    void watchQuietly(const std::wstring& path);
    void rewatchAfterBaseRemoval(const std::wstring& removedPath);
    // Posts to a worker unless it is being taken down.
    void post(std::unique_ptr<ActiveObj>& worker, std::function<void()> job);
    void stopWorker(std::unique_ptr<ActiveObj>& worker);

    int32_t readPeriod_ = kReadPeriodMs;
    IDeviceManager* manager_;
    IDeviceManagerInternal* internal_;
    INotificationManagerInt* relay_;
    ILumoraAPI* hub_;
    Korvane::Timer timer_{"Timer_Battery_Watcher"};
    std::recursive_mutex lock_;
    std::map<std::wstring, std::unique_ptr<BatteryWatcherDeviceEventsExtCallback>> records_;
    std::map<std::wstring, ConnectedDevicePtr> connectedDevices_;
    std::map<std::wstring, BaseCallbackPtr> baseCallbacks_;
    std::vector<BaseCallbackPtr> retired_;
    detail::ObservableBase<IBatteryWatcherListener, IBatteryWatcherListener*> listeners_;
    std::mutex workerMutex_;
    std::unique_ptr<ActiveObj> rewatchWorker_;
    std::unique_ptr<ActiveObj> scanWorker_;
};
