/*
 * Checks the battery watcher's rules without devices, a bus or a running watcher. The first test
 * asks the static functions for the read interval, the charging states and the product ids. The
 * other two build a record directly, pass it one event through the entry for an attached device or
 * the one for a device behind a base, and compare the outcome with a table row. Each row gets a
 * fresh record, so rows do not affect each other and can be added or reordered freely.
 */
#include "BatteryWatcherFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace batterytest;
using Korvane::TimeSeam::now;
using Record = BatteryWatcher::BatteryWatcherDataInt;

namespace {

// Builds just what the interval rule is given here: the source flag and the value; the remaining
// fields stay zeroed.
BatteryWatcherData withValue(bool fromInfo, int32_t value)
{
    BatteryWatcherData data{};
    data.btFromInfo = fromInfo;
    data.batteryInfoValue = value;
    return data;
}

// The defaults let dock and don events be written with the state alone. Battery information rows
// pass the status and value they rely on.
HeadsetStateEventArgs state(HeadsetState s, BTBatteryStatus status = BT_BATTERY_STATUS_UNKNOWN, int32_t value = 0,
                            BTChargingStatus charging = BT_CHARGING_STATUS_UNKNOWN)
{
    HeadsetStateEventArgs args{};
    args.headsetState = s;
    args.batteryStatus = status;
    args.batteryInfoValue = value;
    args.chargingStatus = charging;
    return args;
}

} // namespace

TEST(BatteryWatcherRules, ReadIntervalsInMinutes)
{
    // The rows sit on both sides of each step. With battery information, 10 still gives 10080
    // minutes (7 * 24 * 60, a week) but 11 gives 1; 30 gives 1 and 31 gives 4; 120 gives 4 and 121
    // gives 10. Zero means due at once, while a negative value falls back to the week. Without
    // battery information, 25 gives the week instead of 1.
    struct Case {
        bool fromInfo;
        int32_t value;
        int64_t minutes;
    } cases[] = {{false, 25, 10080}, {true, 0, 0},    {true, 1, 10080},  {true, 5, 10080}, {true, 10, 10080},
                 {true, -3, 10080},  {true, 11, 1},   {true, 25, 1},     {true, 30, 1},    {true, 31, 4},
                 {true, 120, 4},     {true, 121, 10}, {true, 100000, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(BatteryWatcher::getBatteryInfoPullInterval(withValue(c.fromInfo, c.value)), c.minutes)
            << c.fromInfo << " " << c.value;
    // States 3, 4 and 5 count as charging; 2 and 6 pin both ends of that range.
    for (int s = 0; s <= 6; ++s)
        EXPECT_EQ(BatteryWatcher::isCharging(static_cast<BTChargingStatus>(s)), s >= 3 && s <= 5) << s;
    for (uint16_t pid : {758, 759, 762, 763, 764})
        EXPECT_TRUE(BatteryWatcher::isBaseProductId(pid)) << pid;
    // Ids just outside the accepted ones, including the gap 760 and 761 between 759 and 762, so a
    // check by plain range would fail here.
    for (uint16_t pid : {757, 760, 761, 765, 295})
        EXPECT_FALSE(BatteryWatcher::isBaseProductId(pid)) << pid;
    // Values from the battery information: 295 and 1043 to 1048.
    for (uint16_t pid : {295, 1043, 1044, 1048})
        EXPECT_TRUE(BatteryWatcher::readsFromInfo(pid)) << pid;
    // The direct neighbours of 295 and of the range 1043 to 1048, plus zero.
    for (uint16_t pid : {294, 296, 1042, 1049, 0})
        EXPECT_FALSE(BatteryWatcher::readsFromInfo(pid)) << pid;
}

// The effects of the headset states on the record of an attached device and
// on the record of a device behind a base. Every record starts with charging
// state 3 and value 7, not yet valid; the hub hears every event of an
// attached device and the counted ones behind a base.
TEST(BatteryWatcherRules, HeadsetStateEffects)
{
    struct Case {
        const char* name;
        HeadsetStateEventArgs args;
        bool behindBase;
        BTBatteryStatus status;
        BTChargingStatus charging;
        int32_t value;
        BatteryLevel level;
        bool valid;
        int hubCalls;
    };
    constexpr auto trickle = BT_CHARGING_STATUS_CONNECTED_AND_TRICKLE_CHARGING;
    // A row that expects value 7 or trickle charging after an event without battery information
    // shows that the field was left alone. The same kind of event differs by entry: medium status
    // on an attached device also sets the level to medium, while high status behind a base leaves
    // the level empty.
    const Case cases[] = {
        {"docked", state(HEADSET_STATE_DOCKED), false, BT_BATTERY_STATUS_UNKNOWN,
         BT_CHARGING_STATUS_CONNECTED_NOT_CHARGING, 7, BATTERY_LEVEL_EMPTY, false, 1},
        {"undocked", state(HEADSET_STATE_UNDOCKED), false, BT_BATTERY_STATUS_UNKNOWN, BT_CHARGING_STATUS_NOT_CONNECTED,
         7, BATTERY_LEVEL_EMPTY, false, 1},
        {"docked charging", state(HEADSET_STATE_DOCKED_CHARGING), false, BT_BATTERY_STATUS_UNKNOWN,
         BT_CHARGING_STATUS_CONNECTED_AND_FAST_CHARGING, 7, BATTERY_LEVEL_EMPTY, false, 1},
        {"info medium", state(HEADSET_STATE_BATTERY_INFO, BT_BATTERY_STATUS_MEDIUM, 25, BT_CHARGING_STATUS_NOT_CONNECTED),
         false, BT_BATTERY_STATUS_MEDIUM, BT_CHARGING_STATUS_NOT_CONNECTED, 25, BATTERY_LEVEL_MEDIUM, true, 1},
        {"info full", state(HEADSET_STATE_BATTERY_INFO, BT_BATTERY_STATUS_FULL, 130, trickle), false,
         BT_BATTERY_STATUS_FULL, trickle, 130, BATTERY_LEVEL_FULL, true, 1},
        {"info unknown keeps the level", state(HEADSET_STATE_BATTERY_INFO, BT_BATTERY_STATUS_UNKNOWN, 3), false,
         BT_BATTERY_STATUS_UNKNOWN, BT_CHARGING_STATUS_UNKNOWN, 3, BATTERY_LEVEL_EMPTY, true, 1},
        {"info mains keeps the level",
         state(HEADSET_STATE_BATTERY_INFO, BT_BATTERY_STATUS_NOT_BATTERY_POWERED, 0, BT_CHARGING_STATUS_NOT_BATTERY_POWERED),
         false, BT_BATTERY_STATUS_NOT_BATTERY_POWERED, BT_CHARGING_STATUS_NOT_BATTERY_POWERED, 0, BATTERY_LEVEL_EMPTY,
         true, 1},
        {"other state", state(HEADSET_STATE_DON), false, BT_BATTERY_STATUS_UNKNOWN, trickle, 7, BATTERY_LEVEL_EMPTY,
         false, 1},
        {"behind base: info keeps the level",
         state(HEADSET_STATE_BATTERY_INFO, BT_BATTERY_STATUS_HIGH, 40, BT_CHARGING_STATUS_NOT_CONNECTED), true,
         BT_BATTERY_STATUS_HIGH, BT_CHARGING_STATUS_NOT_CONNECTED, 40, BATTERY_LEVEL_EMPTY, true, 1},
        {"behind base: docked does not count", state(HEADSET_STATE_DOCKED_CHARGING), true, BT_BATTERY_STATUS_UNKNOWN,
         trickle, 7, BATTERY_LEVEL_EMPTY, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the record, which holds a pointer to it, so it is destroyed after it. A
        // new hub per row starts the count at zero.
        Hub hub;
        Record record(&hub);
        // Seeding this way neither marks the record valid nor calls the hub; otherwise the docked
        // rows would fail on both counts.
        record.readInfo(BT_BATTERY_STATUS_UNKNOWN, 7, trickle);
        if (c.behindBase)
            record.connectedHeadsetStateChanged(c.args);
        else
            record.headsetStateChanged(c.args);
        const BatteryWatcherData got = record.data();
        EXPECT_EQ(got.batteryStatus, c.status);
        EXPECT_EQ(got.chargingStatus, c.charging);
        EXPECT_EQ(got.batteryInfoValue, c.value);
        EXPECT_EQ(got.level, c.level);
        EXPECT_EQ(record.valid(), c.valid);
        EXPECT_EQ(hub.changes.load(), c.hubCalls);
    }
}

// Events renew a record: when its next read falls due.
TEST(BatteryWatcherRules, EventsHoldOffTheNextRead)
{
    using std::chrono::hours;
    const auto week = hours(24 * 7);
    struct Case {
        const char* name;
        bool fromInfo;
        std::function<void(Record&)> event;
        // Negative hours mean the update may lie slightly in the past, so the event stamped it
        // with about the current time.
        std::chrono::hours aheadAtLeast; // of the last update over now
        bool due;
        BatteryLevel level = BATTERY_LEVEL_LOW;
    };
    // A record is due once its interval has passed since the last update. A level event with value
    // 0 stamps the present and the interval is 0, so it is due at once. Behind a base the stamp
    // lies a week ahead, which holds the read off even with value 0. An attached device reporting
    // 25 is stamped now and waits its 1 minute.
    const Case cases[] = {
        {"level without battery information", false, [](Record& r) { r.levelChanged(BATTERY_LEVEL_LOW); },
         week - hours(1), false},
        {"level with battery information and value 0", true, [](Record& r) { r.levelChanged(BATTERY_LEVEL_LOW); },
         -hours(1), true},
        {"level behind a base", true, [](Record& r) { r.connectedLevelChanged(BATTERY_LEVEL_LOW); }, week - hours(1),
         false},
        {"battery information behind a base", true,
         [](Record& r) { r.connectedHeadsetStateChanged(state(HEADSET_STATE_BATTERY_INFO, BT_BATTERY_STATUS_LOW, 0)); },
         week - hours(1), false, BATTERY_LEVEL_EMPTY},
        {"battery information of an attached device", true,
         [](Record& r) { r.headsetStateChanged(state(HEADSET_STATE_BATTERY_INFO, BT_BATTERY_STATUS_LOW, 25)); },
         -hours(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No hub is given, so these events must also work with a null one.
        Record record(nullptr);
        record.setBtFromInfo(c.fromInfo);
        EXPECT_TRUE(record.isTimeToPull()) << "a fresh record is due";
        c.event(record);
        // The hour of slack in the table absorbs the time that passes between the event and this
        // reading of the clock.
        EXPECT_GT(record.lastUpdate(), now() + c.aheadAtLeast);
        EXPECT_EQ(record.isTimeToPull(), c.due);
        EXPECT_EQ(record.data().level, c.level);
    }
}
