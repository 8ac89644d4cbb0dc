// The battery records: their fields, the read intervals and the effects of
// the devices' battery and headset-state events.
#include "Settings/BatteryWatcher.h"
#include "Settings/BatteryWatcherCallbacks.h"

#include "DeviceManager/DeviceManager/IDevice.h"
#include "Foundation/LogWriter.h"

#include <chrono>
#include <string>

namespace {

using Korvane::TimeSeam::now;

// How long an event holds the next read off, besides the read interval.
constexpr std::chrono::microseconds kEventHoldOff{604800000000LL};

// readsFromInfo accepts 295 and the inclusive range 1043 to 1048; other IDs give false.
constexpr int32_t kBatteryInfoProductId = 295;
constexpr int32_t kFirstInfoProductId = 1043;
constexpr int32_t kLastInfoProductId = 1048;

// The read intervals in minutes by battery-information value, from the top.
struct IntervalRow {
    int32_t from;
    int64_t minutes;
};
// The first row whose lower bound is reached wins, so the bounds must fall from row to row. A
// value of 121 or more gives 10 minutes, 31 to 120 gives 4, 11 to 30 gives 1.
constexpr IntervalRow kIntervals[] = {{121, 10}, {31, 4}, {11, 1}};

} // namespace

// The result is in minutes. Without btFromInfo the value is not consulted; with it, a value that
// reaches no row, such as 10, gets kWeekMinutes.
int64_t BatteryWatcher::getBatteryInfoPullInterval(const BatteryWatcherData& data)
{
    if (!data.btFromInfo)
        return kWeekMinutes;
    // Zero is handled before the table, where it would reach no row and wait kWeekMinutes; here it
    // makes the next read due at once.
    if (data.batteryInfoValue == 0)
        return 0;
    for (const IntervalRow& row : kIntervals)
        if (data.batteryInfoValue >= row.from)
            return row.minutes;
    return kWeekMinutes;
}

// A charge error counts as charging; connected without charging does not.
bool BatteryWatcher::isCharging(BTChargingStatus status)
{
    return status == BT_CHARGING_STATUS_CONNECTED_AND_TRICKLE_CHARGING ||
           status == BT_CHARGING_STATUS_CONNECTED_AND_FAST_CHARGING ||
           status == BT_CHARGING_STATUS_CONNECTED_AND_CHARGE_ERROR;
}

bool BatteryWatcher::isBaseProductId(uint16_t productId)
{
    // The IDs are not one range: 0x02F8 and 0x02F9 lie between them and are not bases.
    switch (productId) {
    case 0x02F6:
    case 0x02F7:
    case 0x02FA:
    case 0x02FB:
    case 0x02FC: return true;
    default: return false;
    }
}

bool BatteryWatcher::readsFromInfo(uint16_t productId)
{
    return productId == kBatteryInfoProductId || (productId >= kFirstInfoProductId && productId <= kLastInfoProductId);
}

BatteryWatcher::BatteryWatcherDataInt::BatteryWatcherDataInt(ILumoraAPI* hub)
    : hubObject_(hub ? hub->getBatteryNotifier() : nullptr)
{
}

BatteryWatcherData BatteryWatcher::BatteryWatcherDataInt::data() const
{
    // Copying under the lock keeps fields written by one event together in the result.
    std::lock_guard<std::mutex> guard(mutex_);
    return data_;
}

bool BatteryWatcher::BatteryWatcherDataInt::valid() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return valid_;
}

Korvane::TimeSeam::TimePoint BatteryWatcher::BatteryWatcherDataInt::lastUpdate() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return lastUpdate_;
}

void BatteryWatcher::BatteryWatcherDataInt::setBtFromInfo(bool fromInfo)
{
    std::lock_guard<std::mutex> guard(mutex_);
    data_.btFromInfo = fromInfo;
}

bool BatteryWatcher::BatteryWatcherDataInt::isTimeToPull() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!valid_)
        return true;
    // With btFromInfo set and a value of 50 the interval is 4 minutes, so a record updated at
    // 12:00 is due just after 12:04. Events may put lastUpdate_ in the future, which delays this
    // further.
    return lastUpdate_ + std::chrono::minutes(getBatteryInfoPullInterval(data_)) < now();
}

void BatteryWatcher::BatteryWatcherDataInt::logLevel(BatteryLevel level) const
{
    bool fromInfo = false;
    {
        // The flag is copied out so that the log is written without the lock.
        std::lock_guard<std::mutex> guard(mutex_);
        fromInfo = data_.btFromInfo;
    }
    const std::string line = "btFromInfo " + std::to_string(fromInfo ? 1 : 0) + " level " +
                             std::to_string(static_cast<int32_t>(level));
    LogWriter_debug(line.c_str(), __PRETTY_FUNCTION__, "<>");
}

void BatteryWatcher::BatteryWatcherDataInt::levelChanged(BatteryLevel level)
{
    // Called before the lock is taken: logLevel locks the same non-recursive mutex and would
    // deadlock inside the block below.
    logLevel(level);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        data_.level = level;
        valid_ = true;
        // With btFromInfo the normal interval starts now. Otherwise lastUpdate_ moves 7 days ahead
        // (604800000000 microseconds), and the interval is added to that.
        lastUpdate_ = data_.btFromInfo ? now() : now() + kEventHoldOff;
    }
    // The lock is released first, so a hub object that calls data() in response does not deadlock.
    notifyHub();
}

void BatteryWatcher::BatteryWatcherDataInt::headsetStateChanged(const HeadsetStateEventArgs& args)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The three dock states change the charging status alone; valid_ and lastUpdate_ stay, so
        // they do not postpone a read. An unlisted state changes nothing but still notifies the
        // hub.
        switch (args.headsetState) {
        case HEADSET_STATE_DOCKED: data_.chargingStatus = BT_CHARGING_STATUS_CONNECTED_NOT_CHARGING; break;
        case HEADSET_STATE_UNDOCKED: data_.chargingStatus = BT_CHARGING_STATUS_NOT_CONNECTED; break;
        case HEADSET_STATE_DOCKED_CHARGING: data_.chargingStatus = BT_CHARGING_STATUS_CONNECTED_AND_FAST_CHARGING; break;
        case HEADSET_STATE_BATTERY_INFO:
            valid_ = true;
            data_.batteryStatus = args.batteryStatus;
            data_.chargingStatus = args.chargingStatus;
            data_.batteryInfoValue = args.batteryInfoValue;
            // Levels are numbered one below statuses, so status 3 becomes level 2. The two
            // excluded statuses carry no level, and the previous one is kept.
            if (args.batteryStatus != BT_BATTERY_STATUS_UNKNOWN && args.batteryStatus != BT_BATTERY_STATUS_NOT_BATTERY_POWERED)
                data_.level = static_cast<BatteryLevel>(args.batteryStatus - 1);
            lastUpdate_ = now();
            break;
        default: break;
        }
    }
    notifyHub();
}

void BatteryWatcher::BatteryWatcherDataInt::connectedLevelChanged(BatteryLevel level)
{
    logLevel(level);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        data_.level = level;
        valid_ = true;
        // Unlike levelChanged, this applies the 7-day hold-off whatever btFromInfo says.
        lastUpdate_ = now() + kEventHoldOff;
    }
    notifyHub();
}

void BatteryWatcher::BatteryWatcherDataInt::connectedHeadsetStateChanged(const HeadsetStateEventArgs& args)
{
    // Other states of a headset behind a base are dropped without notifying the hub. Battery
    // information is stored, but data_.level is not derived from it as it is in
    // headsetStateChanged.
    if (args.headsetState != HEADSET_STATE_BATTERY_INFO)
        return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        valid_ = true;
        data_.batteryStatus = args.batteryStatus;
        data_.chargingStatus = args.chargingStatus;
        data_.batteryInfoValue = args.batteryInfoValue;
        lastUpdate_ = now() + kEventHoldOff;
    }
    notifyHub();
}

// Stores a polled level and restarts the interval. It does not notify the hub; that is left to the
// caller.
void BatteryWatcher::BatteryWatcherDataInt::readLevel(BatteryLevel level)
{
    std::lock_guard<std::mutex> guard(mutex_);
    data_.level = level;
    lastUpdate_ = now();
    valid_ = true;
}

// Leaves valid_ and lastUpdate_ alone, so a record that has received nothing but this still counts
// as due; readLevel is what restarts the interval.
void BatteryWatcher::BatteryWatcherDataInt::readInfo(BTBatteryStatus status, int32_t value, BTChargingStatus charging)
{
    std::lock_guard<std::mutex> guard(mutex_);
    data_.batteryStatus = status;
    data_.batteryInfoValue = value;
    data_.chargingStatus = charging;
}

void BatteryWatcher::BatteryWatcherDataInt::notifyHub()
{
    if (hubObject_)
        hubObject_->batteryChanged();
}

BatteryWatcher::BatteryWatcherDeviceEventsExtCallback::BatteryWatcherDeviceEventsExtCallback(ILumoraAPI* hub,
                                                                                           IDevice* device)
    : BatteryWatcherDataInt(hub), device_(device)
{
    // An attached device gets the flag from its product ID, whereas connectJob sets it from a
    // trial read. The device must not be null.
    setBtFromInfo(readsFromInfo(device->getProductID()));
}

void BatteryWatcher::BatteryWatcherDeviceEventsExtCallback::subscribe(IDeviceEventsExt* events)
{
    // events_ is kept only after a successful registration, so end() does not undo one that was
    // never made.
    if (events && events->regCbDeviceEventsExt(this) == DM_RESULT_SUCCESS)
        events_ = events;
}

void BatteryWatcher::BatteryWatcherDeviceEventsExtCallback::end()
{
    // Events are stopped before the device is detached and released. The pointers are then
    // cleared, so a second call does nothing.
    if (events_)
        events_->unregCbDeviceEventsExt(this);
    events_ = nullptr;
    if (device_) {
        device_->detach();
        device_->Release();
    }
    device_ = nullptr;
}

void BatteryWatcher::BatteryWatcherDeviceEventsExtCallback::onBatteryLevelChanged(const BatteryLevelEventArgs& args)
{
    levelChanged(args.batteryLevel);
}

void BatteryWatcher::BatteryWatcherDeviceEventsExtCallback::onHeadsetStateChanged(const HeadsetStateEventArgs& args)
{
    headsetStateChanged(args);
}
