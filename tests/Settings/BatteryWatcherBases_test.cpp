// Headsets watched behind simulated bases.
#include "BatteryWatcherFixture.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace batterytest;
using Korvane::TimeSeam::now;
using Korvane::TimeSeam::ScopedSpeed;
using std::chrono::minutes;

namespace {

struct AddressOf {
    AddressOf(sim::ConnectedHeadsets& headsets, int id) : address(headsets.address(id)) {}
    ~AddressOf() { address->Release(); }
    IConnectedDeviceAddress* address;
};

sim::HeadsetBattery battery(int32_t value)
{
    return {.level = BATTERY_LEVEL_MEDIUM, .status = BT_BATTERY_STATUS_MEDIUM, .value = value,
            .charging = BT_CHARGING_STATUS_CONNECTED_AND_TRICKLE_CHARGING};
}

} // namespace

// The headset behind a base is read through its settings and reported
// through the base's path; its disconnect ends that watch.
TEST_F(Watcher, HeadsetBehindABaseIsReportedThroughTheBase)
{
    const std::wstring base = plugTolva(kBasePid);
    const int headset = headsets.add(base, {.battery = battery(25)});
    start();
    ASSERT_TRUE(waitUntil([&] { return headsets.subscribers(headset) == 1; }));
    EXPECT_TRUE(watcher->IsConnectedAsBTDevice(kHeadsetPid));
    EXPECT_FALSE(watcher->IsConnectedAsBTDevice(0x0500));
    EXPECT_TRUE(waitUntil([&] { return hub.changes.load() >= 1; })) << "the hub hears of the new headset";

    AddressOf address(headsets, headset);
    BatteryWatcherData data{};
    ASSERT_EQ(dataOf(base, data, address.address), BATTERY_WATCHER_STATUS_DONE);
    EXPECT_EQ(data.level, BATTERY_LEVEL_MEDIUM);
    EXPECT_EQ(data.batteryStatus, BT_BATTERY_STATUS_MEDIUM);
    EXPECT_EQ(data.batteryInfoValue, 25);
    EXPECT_EQ(data.chargingStatus, BT_CHARGING_STATUS_CONNECTED_AND_TRICKLE_CHARGING);
    EXPECT_TRUE(data.btFromInfo) << "its level read answers";
    EXPECT_EQ(dataOf(L"HID_Device:no-base", data, address.address), BATTERY_WATCHER_STATUS_NOT_WATCHED);

    headsets.remove(headset);
    ASSERT_TRUE(waitUntil([&] { return headsets.subscribers(headset) == 0; }));
    EXPECT_FALSE(watcher->IsConnectedAsBTDevice(kHeadsetPid));
}

// A headset behind a base whose information gives 25 is read every minute;
// a battery-information event holds the next read off for a week.
TEST_F(Watcher, HeadsetBehindABaseIsReadByItsInterval)
{
    // Slow enough that a loaded machine's delays stay well inside the
    // interval's upper bound (a seam minute is 0.6 s).
    ScopedSpeed faster(100.0);
    const std::wstring base = plugTolva(kBasePid);
    const int headset = headsets.add(base, {.battery = battery(25)});
    start();
    watcher->RegisterListener(&listener);
    ASSERT_TRUE(waitUntil([&] { return headsets.infoReads(headset) >= 3; }, std::chrono::milliseconds(10000)));
    const auto times = headsets.infoReadTimes(headset);
    const auto spent = times[2] - times[0];
    EXPECT_GE(spent, minutes(2));
    EXPECT_LT(spent, minutes(4));
    EXPECT_TRUE(waitUntil([&] { return listener.changes.load() >= 3; })) << "each read with battery information is raised";

    headsets.fireBatteryInfo(headset, BT_BATTERY_STATUS_LOW, 25, BT_CHARGING_STATUS_NOT_CONNECTED);
    const int reads = headsets.infoReads(headset);
    const auto fired = now();
    ASSERT_TRUE(waitUntil([&] { return now() > fired + minutes(3); }));
    EXPECT_LE(headsets.infoReads(headset), reads + 1) << "a read already under way may end";
    const int held = headsets.infoReads(headset);
    AddressOf address(headsets, headset);
    BatteryWatcherData data{};
    ASSERT_EQ(dataOf(base, data, address.address), BATTERY_WATCHER_STATUS_DONE);
    EXPECT_EQ(headsets.infoReads(headset), held) << "not due";
    EXPECT_EQ(data.batteryStatus, BT_BATTERY_STATUS_LOW);
    EXPECT_EQ(data.chargingStatus, BT_CHARGING_STATUS_NOT_CONNECTED);
}

// Only a headset with product id 295 that is not attached over USB is watched
// behind a base; the base reports in order, so once the last one is watched
// the others were refused.
TEST_F(Watcher, OnlyWirelessBatteryHeadsetsAreWatchedBehindABase)
{
    const std::wstring base = plugTolva(kBasePid);
    const int usb = headsets.add(base, {.connection = L"USB"});
    const int other = headsets.add(base, {.productId = 0x0500});
    start();
    ASSERT_TRUE(waitUntil([&] { return headsets.reports() >= 1; }));
    const int wireless = headsets.add(base, {});
    watcher->ScanForConnectedDevices();
    ASSERT_TRUE(waitUntil([&] { return headsets.subscribers(wireless) == 1; }));
    EXPECT_EQ(headsets.subscribers(usb), 0);
    EXPECT_EQ(headsets.subscribers(other), 0);
}

// Without a hub the base's announcements are ignored and every tick asks the
// base to report again.
TEST_F(Watcher, WithoutAHubNothingIsWatchedBehindABase)
{
    ScopedSpeed faster(200.0);
    const std::wstring base = plugTolva(kBasePid);
    const int headset = headsets.add(base, {});
    start(false);
    ASSERT_TRUE(waitUntil([&] { return headsets.reports() >= 4; }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(headsets.subscribers(headset), 0);
    EXPECT_FALSE(watcher->IsConnectedAsBTDevice(kHeadsetPid));
}

// Product id 295 attached directly gives way to the same headset behind a
// base, and is watched directly again once the last base is gone.
TEST_F(Watcher, DirectHeadsetGivesWayToTheBase)
{
    const std::wstring direct = plugTolva(kHeadsetPid, "SN1");
    start();
    ASSERT_TRUE(watched(direct));
    const std::wstring base = plugTolva(kBasePid, "SN2");
    // The base arrives before the test can name its headset: ask it again.
    ASSERT_TRUE(waitUntil([&] { return watched(base); }));
    const int headset = headsets.add(base, {});
    watcher->ScanForConnectedDevices();
    ASSERT_TRUE(waitUntil([&] { return headsets.subscribers(headset) == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !watched(direct); }));
    EXPECT_FALSE(watcher->WatchDevice(direct)) << "watched through the base";

    unplug(simOf(base));
    EXPECT_TRUE(waitUntil([&] { return watched(direct); }));
    EXPECT_FALSE(watcher->IsConnectedAsBTDevice(kHeadsetPid));
}

// On a wake a base is present: the headset that can be reached through it
// is not watched directly, even while the base reports no headset yet.
TEST_F(Watcher, WakeWithABasePresentSkipsTheDirectHeadset)
{
    const std::wstring direct = plugTolva(kHeadsetPid, "SN1");
    start();
    ASSERT_TRUE(watched(direct));
    const std::wstring base = plugTolva(kBasePid, "SN2");
    ASSERT_TRUE(waitUntil([&] { return watched(base); }));
    EXPECT_TRUE(watched(direct)) << "an arrival of the base alone changes nothing";
    watcher->onSystemResuming();
    EXPECT_TRUE(watched(base));
    EXPECT_FALSE(watched(direct));
}

// A headset without settings interface is watched, but its reads answer
// nothing and its record keeps what its events brought.
TEST_F(Watcher, HeadsetWithoutSettingsKeepsItsEventValues)
{
    const std::wstring base = plugTolva(kBasePid);
    const int headset = headsets.add(base, {.hasSettings = false});
    start();
    watcher->RegisterListener(&listener);
    ASSERT_TRUE(waitUntil([&] { return headsets.subscribers(headset) == 1; }));
    AddressOf address(headsets, headset);
    BatteryWatcherData data{};
    ASSERT_EQ(dataOf(base, data, address.address), BATTERY_WATCHER_STATUS_DONE);
    EXPECT_FALSE(data.btFromInfo);
    EXPECT_EQ(data.level, BATTERY_LEVEL_EMPTY);
    headsets.fireLevel(headset, BATTERY_LEVEL_LOW);
    ASSERT_EQ(dataOf(base, data, address.address), BATTERY_WATCHER_STATUS_DONE);
    EXPECT_EQ(data.level, BATTERY_LEVEL_LOW);
    EXPECT_EQ(listener.changes.load(), 0);
}
