// The battery watcher under concurrent arrivals, removals, sleep, wake,
// firmware updates, reads and events, with the read timer ticking every few
// milliseconds; a watchdog ends the run if it hangs.
#include "BatteryWatcherFixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace batterytest;

namespace {

// Aborts the process when the scope has not ended within the limit.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the battery watcher hangs\n");
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

constexpr int kRounds = 100;

} // namespace

// Wake stops the timer while its reads take the watcher's lock, and base
// callbacks whose jobs wait for that lock are dropped by removals and wakes.
TEST_F(Watcher, ConcurrentLifecycleNeitherRacesNorHangs)
{
    // The 10 s read period becomes 5 ms.
    Korvane::TimeSeam::ScopedSpeed faster(2000.0);
    const std::wstring plain = plugTolva(kPlainPid, "SN1");
    const std::wstring info = plugTolva(kInfoPid, "SN2");
    const std::wstring base = plugTolva(kBasePid, "SN3");
    const int headset = headsets.add(base, {.battery = {.value = 0}});
    start();
    watcher->RegisterListener(&listener);
    ASSERT_TRUE(waitUntil([&] { return headsets.subscribers(headset) == 1; }));

    {
        Watchdog watchdog(std::chrono::seconds(60));
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                watcher->onSystemSuspending();
                watcher->onSystemResuming();
                if (i % 10 == 0) {
                    relay.firmwareUpdateStarting();
                    relay.firmwareUpdateEnded();
                }
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                watcher->RemoveWatch(base);
                watcher->WatchDevice(base);
                watcher->ScanForConnectedDevices();
            }
        });
        threads.emplace_back([&] {
            BatteryWatcherData data{};
            IConnectedDeviceAddress* address = headsets.address(headset);
            for (int i = 0; i < kRounds * 5; ++i) {
                for (const std::wstring& path : {plain, info, base})
                    watcher->GetDeviceWatcherData(path.c_str(), data, nullptr);
                watcher->GetDeviceWatcherData(base.c_str(), data, address);
                headsets.fireBatteryInfo(headset, BT_BATTERY_STATUS_HIGH, i % 3, BT_CHARGING_STATUS_NOT_CONNECTED);
                headsets.fireLevel(headset, BATTERY_LEVEL_HIGH);
            }
            address->Release();
        });
        threads.emplace_back([&] {
            sim::TolvaBase& device = tolvaAt(info);
            for (int i = 0; i < kRounds; ++i)
                device.press(i % 2 ? std::initializer_list<uint16_t>{0x80, 0xD0} : std::initializer_list<uint16_t>{0x80});
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds / 10; ++i) {
                unplug(simOf(plain));
                replug(simOf(plain));
            }
        });
        for (std::thread& t : threads)
            t.join();
        watcher->Exit();
        watcher.reset();
    }
    EXPECT_EQ(headsets.subscribers(headset), 0);
    for (const std::wstring& path : {plain, info, base})
        EXPECT_TRUE(waitUntil([&] { return liveDevices(path) == 0; })) << "every device object is released";
}
