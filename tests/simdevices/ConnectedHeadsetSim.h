// Headsets reached through a simulated base, as a base's device-support code
// offers them: the base's host command (a Tolva command that also takes the
// "report your connected devices" option) announces the headsets given for
// its device path through its device object, and each headset answers its
// product id, connection text and battery through its settings interface.
//
//   sim::ConnectedHeadsets headsets;
//   manager->AddBehaveHC(L"HeadsetBaseCommand", sim::ConnectedHeadsets::factory());
//   int id = headsets.add(basePath, {.productId = 295});
//   headsets.setBattery(id, {...});           // what the next reads answer
//   headsets.fireBatteryInfo(id, 3, 25, 4);   // a battery-information event
//
// One ConnectedHeadsets object may exist at a time; the base commands find it
// while it lives. Threads: every verb may be called from any thread; events
// run on the caller's thread.
#pragma once

#include "DeviceManager/DeviceManager/DeviceManager.h"
#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "Foundation/TimeSeam.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct HeadsetBattery {
    BatteryLevel level = BATTERY_LEVEL_HIGH;
    DMResult levelResult = DM_RESULT_SUCCESS;
    BTBatteryStatus status = BT_BATTERY_STATUS_HIGH;
    int32_t value = 0;
    BTChargingStatus charging = BT_CHARGING_STATUS_NOT_CONNECTED;
    DMResult infoResult = DM_RESULT_SUCCESS;
};

struct HeadsetSpec {
    uint16_t productId = 295;
    std::wstring connection = L"bt";
    bool hasSettings = true;
    HeadsetBattery battery{};
};

class ConnectedHeadsets {
public:
    ConnectedHeadsets();
    ~ConnectedHeadsets();
    ConnectedHeadsets(const ConnectedHeadsets&) = delete;
    ConnectedHeadsets& operator=(const ConnectedHeadsets&) = delete;

    // The host-command factory of the simulated base.
    static DeviceManager::HostCommandFactory factory();

    // A headset behind the base of that path, announced at the base's next report; its id.
    int add(const std::wstring& basePath, HeadsetSpec spec);
    // Announces the headset's disconnect on every device object of its base;
    // the base no longer reports it.
    void remove(int id);
    void setBattery(int id, HeadsetBattery battery);

    // Events of the headset to its subscribers.
    void fireBatteryInfo(int id, BTBatteryStatus status, int32_t value, BTChargingStatus charging);
    void fireLevel(int id, BatteryLevel level);

    // A new address of the headset, owned by the caller.
    IConnectedDeviceAddress* address(int id) const;

    // How often the headset's battery information was read, and when (seam time).
    int infoReads(int id) const;
    std::vector<Korvane::TimeSeam::TimePoint> infoReadTimes(int id) const;
    // How often a base was asked to report its headsets.
    int reports() const { return reports_.load(); }
    int subscribers(int id) const;

    // Used by the simulated parts.
    struct Headset;
    static ConnectedHeadsets* current();
    std::vector<int> headsetsOf(const std::wstring& basePath) const;
    Headset* find(int id) const;
    void countReport() { ++reports_; }
    void registerBase(IDevice* device, const std::wstring& path);
    void unregisterBase(IDevice* device);
    // Guards the headsets; taken after the registry's own lock.
    std::recursive_mutex& mutex() const { return lock_; }

private:
    mutable std::recursive_mutex lock_;
    std::map<int, Headset*> headsets_;
    std::map<IDevice*, std::wstring> bases_;
    int next_ = 1;
    std::atomic<int> reports_{0};
};

} // namespace sim
