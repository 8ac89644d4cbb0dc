// The battery watcher over simulated devices found through the device manager.
#include "BatteryWatcherFixture.h"
#include "Settings/RuntimeClientMode.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace batterytest;
using Korvane::TimeSeam::now;
using Korvane::TimeSeam::ScopedSpeed;
using std::chrono::seconds;

TEST_F(Watcher, WatchesOnlyDevicesThatReportABattery)
{
    const std::wstring plain = plugTolva(kPlainPid);
    const std::wstring tandrel = plugTandrel();
    start();
    EXPECT_TRUE(watched(plain));
    EXPECT_FALSE(watched(tandrel)) << "no battery level support";
    EXPECT_FALSE(watcher->WatchDevice(plain)) << "already watched";
    EXPECT_FALSE(watcher->WatchDevice(tandrel));
    EXPECT_FALSE(watcher->WatchDevice(L"HID_Device:nowhere"));
    EXPECT_TRUE(watcher->IsReading());

    BatteryWatcherData data{};
    EXPECT_EQ(dataOf(tandrel, data), BATTERY_WATCHER_STATUS_NOT_WATCHED);
    EXPECT_EQ(watcher->RemoveWatch(tandrel), BATTERY_WATCHER_STATUS_UNAVAILABLE);
    EXPECT_EQ(watcher->RemoveWatch(plain), BATTERY_WATCHER_STATUS_DONE);
    EXPECT_EQ(dataOf(plain, data), BATTERY_WATCHER_STATUS_NOT_WATCHED);
    {
        Korvane::RuntimeClientMode::Scoped dfu([] { return Korvane::RuntimeClientMode::kMassFirmwareUpdate; });
        EXPECT_FALSE(watcher->WatchDevice(plain)) << "nothing is watched during a mass firmware update";
    }
    {
        Korvane::RuntimeClientMode::Scoped other([] { return 1; });
        EXPECT_TRUE(watcher->WatchDevice(plain)) << "watched again";
    }

    BatteryWatcher orphan(nullptr, nullptr, nullptr);
    orphan.Init();
    EXPECT_EQ(orphan.GetDeviceWatcherData(plain.c_str(), data, nullptr), BATTERY_WATCHER_STATUS_UNAVAILABLE);
    orphan.Exit();
}

// A device whose host command throws costs its own watch only: on an
// arrival (the device manager's later subscribers still hear of it), on a
// wake and at the end of a firmware update the other devices are watched.
TEST_F(Watcher, AThrowingHostCommandCostsOnlyItsOwnWatch)
{
    const std::wstring throwing = plugTolva(kThrowingPid, "SN7");
    const std::wstring plain = plugTolva(kPlainPid);
    start();
    EXPECT_TRUE(watched(plain));
    EXPECT_FALSE(watched(throwing));

    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&second));
    const std::wstring arriving = plugTolva(kThrowingPid, "SN8");
    EXPECT_TRUE(second.heard(arriving));
    const std::wstring info = plugTolva(kInfoPid, "SN2");
    EXPECT_TRUE(waitUntil([&] { return watched(info); }));

    watcher->onSystemResuming();
    EXPECT_TRUE(watched(plain) && watched(info)) << "wake";

    relay.firmwareUpdateStarting();
    EXPECT_FALSE(watched(plain));
    relay.firmwareUpdateEnded();
    EXPECT_TRUE(watched(plain) && watched(info)) << "end of the update";
    const std::wstring later = plugTolva(kPlainPid, "SN3");
    EXPECT_TRUE(waitUntil([&] { return watched(later); })) << "arrivals heard after the update";
    EXPECT_GE(log.matching("Failed to get Host Command").size(), 4u);
}

// A watcher destroyed without Exit leaves the device manager: the next
// arrival does not reach it.
TEST_F(Watcher, DestroyedWithoutExitItLeavesTheDeviceManager)
{
    plugTolva(kPlainPid);
    start();
    IDeviceManagerCallback* asSubscriber = watcher.get();
    watcher.reset();
    EXPECT_EQ(manager->unregisterCallback(asSubscriber), DM_RESULT_FAIL) << "still subscribed";
    // With it still subscribed, this arrival would call into the freed watcher.
    plugTolva(kInfoPid, "SN2");
}

// The level, dock and undock reports of the device reach its record; the
// level event holds the next read off, so asking reads nothing.
TEST_F(Watcher, DeviceEventsFillTheRecord)
{
    const std::wstring path = plugTolva(kPlainPid);
    sim::TolvaBase& base = tolvaAt(path);
    start();
    ASSERT_TRUE(watched(path));
    const size_t reads = readsOf(path);

    base.setFeature(0x80, BATTERY_LEVEL_MEDIUM);
    base.press({0x80});
    base.press({0x80, 0xD0});
    BatteryWatcherData data{};
    ASSERT_TRUE(waitUntil([&] {
        return dataOf(path, data) == BATTERY_WATCHER_STATUS_DONE && data.chargingStatus == BT_CHARGING_STATUS_NOT_CONNECTED;
    }));
    EXPECT_EQ(data.level, BATTERY_LEVEL_MEDIUM);
    EXPECT_FALSE(data.btFromInfo);
    base.press({0x80});
    ASSERT_TRUE(waitUntil([&] {
        return dataOf(path, data) == BATTERY_WATCHER_STATUS_DONE &&
               data.chargingStatus == BT_CHARGING_STATUS_CONNECTED_NOT_CHARGING;
    }));
    // The hub hears after the record changed.
    EXPECT_TRUE(waitUntil([&] { return hub.changes.load() >= 3; }));
    EXPECT_EQ(readsOf(path), reads) << "the events hold the reads off";
}

// Without battery information a device is read at the first tick and then
// not for a week; a device whose battery information gives 0 at every tick.
TEST_F(Watcher, TimedReadsFollowTheReadInterval)
{
    ScopedSpeed faster(200.0);
    const std::wstring plain = plugTolva(kPlainPid, "SN1");
    const std::wstring info = plugTolva(kInfoPid, "SN2");
    tolvaAt(plain).setFeature(0x80, BATTERY_LEVEL_LOW);
    start();
    watcher->RegisterListener(&listener);
    const auto begin = now();
    ASSERT_TRUE(waitUntil([&] { return readsOf(info) >= 4; }, std::chrono::milliseconds(10000)));
    EXPECT_GE(now() - begin, seconds(30)) << "one read per 10 s tick";
    EXPECT_EQ(readsOf(plain), 1u);
    BatteryWatcherData data{};
    ASSERT_EQ(dataOf(plain, data), BATTERY_WATCHER_STATUS_DONE);
    EXPECT_EQ(data.level, BATTERY_LEVEL_LOW);
    ASSERT_EQ(dataOf(info, data), BATTERY_WATCHER_STATUS_DONE);
    EXPECT_TRUE(data.btFromInfo);
    EXPECT_EQ(listener.changes.load(), 0) << "no read brought battery information";
    EXPECT_EQ(readsOf(plain), 1u);
}

TEST_F(Watcher, RemovingTheLastDeviceStopsTheTimer)
{
    const std::wstring first = plugTolva(kPlainPid, "SN1");
    const std::wstring second = plugTolva(kInfoPid, "SN2");
    start();
    ASSERT_TRUE(watched(first) && watched(second));
    unplug(simOf(first));
    ASSERT_TRUE(waitUntil([&] { return !watched(first); }));
    EXPECT_TRUE(watcher->IsReading());
    unplug(simOf(second));
    ASSERT_TRUE(waitUntil([&] { return !watched(second); }));
    EXPECT_TRUE(waitUntil([&] { return !watcher->IsReading(); }));
}

// A firmware update announced through the relay ends every watch; its end
// watches every present device again.
TEST_F(Watcher, FirmwareUpdateStopsAndRestartsTheWatches)
{
    const std::wstring path = plugTolva(kPlainPid);
    start();
    ASSERT_TRUE(watched(path));
    relay.firmwareUpdateStarting();
    EXPECT_FALSE(watched(path));
    EXPECT_FALSE(watcher->IsReading());
    const std::wstring later = plugTolva(kInfoPid, "SN2");
    EXPECT_FALSE(watched(later)) << "no arrivals heard during the update";
    relay.firmwareUpdateEnded();
    EXPECT_TRUE(watched(path));
    EXPECT_TRUE(watched(later));
    EXPECT_TRUE(watcher->IsReading());
}

// System sleep keeps the watches; wake rebuilds them over the present devices.
TEST_F(Watcher, WakeRebuildsTheWatches)
{
    const std::wstring path = plugTolva(kPlainPid);
    start();
    ASSERT_TRUE(watched(path));
    watcher->onSystemSuspending();
    EXPECT_TRUE(watched(path));
    watcher->onSystemResuming();
    EXPECT_TRUE(watched(path));
    EXPECT_TRUE(watcher->IsReading());
}

// A device without battery information is read again a week after its last
// read; a level event puts the next read two weeks after the event. The
// reads are timed as the watcher began them, so a late look at them counts
// for nothing.
TEST_F(Watcher, PlainDeviceIsReadWeekly)
{
    using std::chrono::hours;
    const std::wstring path = plugTolva(kPlainPid);
    start();
    ASSERT_TRUE(waitUntil([&] { return readsOf(path) == 1; }));
    {
        ScopedSpeed weeks(500000.0);
        ASSERT_TRUE(waitUntil([&] { return readsOf(path) == 2; }, std::chrono::milliseconds(20000)));
    }
    auto reads = readTimesOf(path);
    EXPECT_GE(reads[1] - reads[0], hours(24 * 7));
    EXPECT_LT(reads[1] - reads[0], hours(24 * 8));
    // The read is logged as it starts; the watcher's data is had only once it has ended.
    BatteryWatcherData data{};
    ASSERT_EQ(dataOf(path, data), BATTERY_WATCHER_STATUS_DONE);
    const int heard = hub.changes.load();
    const auto pressed = now();
    tolvaAt(path).press({0x80});
    ASSERT_TRUE(waitUntil([&] { return hub.changes.load() > heard; }));
    const auto recorded = now(); // the watcher took the event between the two
    {
        ScopedSpeed weeks(500000.0);
        ASSERT_TRUE(waitUntil([&] { return readsOf(path) == 3; }, std::chrono::milliseconds(30000)));
    }
    reads = readTimesOf(path);
    EXPECT_GE(reads[2] - pressed, hours(24 * 14));
    EXPECT_LT(reads[2] - recorded, hours(24 * 15));
}
