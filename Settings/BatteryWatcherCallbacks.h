// The battery watcher's per-device records: the record of an attached device
// (its device-events subscriber) and the callback of a watched base, which
// keeps the record of the headset behind it.
#pragma once

#include "Settings/BatteryWatcher.h"

// Owns its device (attached while watched) until end().
class BatteryWatcher::BatteryWatcherDeviceEventsExtCallback : public BatteryWatcher::BatteryWatcherDataInt,
                                                              public IDeviceEventsExtCallback {
public:
    BatteryWatcherDeviceEventsExtCallback(ILumoraAPI* hub, IDevice* device);

    IDevice* device() const { return device_; }
    // Subscribes to the device's battery and headset-state events.
    void subscribe(IDeviceEventsExt* events);
    // Unsubscribes, detaches and releases the device; once detached no event
    // is being delivered, so the record may go.
    void end();

    // On the device's event thread.
    void onBatteryLevelChanged(const BatteryLevelEventArgs& args) override;
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override;

private:
    IDevice* device_;
    IDeviceEventsExt* events_ = nullptr;
};

// Hears a base's connect and disconnect announcements and keeps the record
// of the one headset watched behind it. Its jobs run on its own worker and
// take the watcher's lock, then the callback's mutex; so the callback is
// destroyed only on a thread that holds neither, never on its worker.
class BatteryWatcher::BatteryWatcherConnectedDeviceCallback : public BatteryWatcher::BatteryWatcherDataInt,
                                                              public IConnectedDeviceCallback {
public:
    BatteryWatcherConnectedDeviceCallback(BatteryWatcher* watcher, IDeviceManager* manager,
                                          IDeviceManagerInternal* internal, std::wstring basePath);
    ~BatteryWatcherConnectedDeviceCallback() override;
    BatteryWatcherConnectedDeviceCallback(const BatteryWatcherConnectedDeviceCallback&) = delete;
    BatteryWatcherConnectedDeviceCallback& operator=(const BatteryWatcherConnectedDeviceCallback&) = delete;

    // Subscribes to the base and asks it to report its connected devices.
    void registerForCallbacks();
    // Leaves the base's announcements (system sleep).
    void unregisterConnectedCallbacks();
    // Leaves the base and drops the headset watched behind it; the jobs
    // queued afterwards do nothing. Takes the watcher's lock.
    void unregisterForCallbacks();

    // Null when the device manager did not know the path.
    IDevice* baseDevice() const { return base_; }
    const std::wstring& basePath() const { return path_; }

    // IConnectedDeviceCallback
    void onConnected(const pConnectedDeviceAddress& address) override;
    void onDisconnected(const pConnectedDeviceAddress& address) override;
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override;
    void onBaseEventReceived(const BaseEventArgs& args) override;
    void onBatteryLevelChanged(const BatteryLevelEventArgs& args) override;

private:
    IDeviceExt* extension() const;
    void post(std::function<void()> job);
    // Queues the job with a copy of the address (the job releases it).
    void postWithCopy(IConnectedDeviceAddress* address,
                      void (BatteryWatcherConnectedDeviceCallback::*job)(IConnectedDeviceAddress*));
    void connectJob(IConnectedDeviceAddress* address);
    void disconnectJob(IConnectedDeviceAddress* address);

    IDevice* base_ = nullptr;
    BatteryWatcher* watcher_;
    IDeviceManager* manager_;
    std::wstring path_;
    // Guards closed_ and serialises the registrations with the jobs.
    std::mutex mutex_;
    bool closed_ = false;
    // Guards worker_ against posts while it is being taken down.
    std::mutex postMutex_;
    std::unique_ptr<ActiveObj> worker_;
};
