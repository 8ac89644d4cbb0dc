// Input report to typed event: from a report handed to the simulated bus,
// through the HID layer, the report reader, the device object and the events
// base, to a subscriber's callback (median and p99 of each trip as
// counters); and the events base's own cost per report, decoding alternate
// press and release reports of the talk button. Argument: the log threshold
// (3 keeps the traffic and debug lines out, 5 writes them).
#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"
#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"
#include "Hidal/HidalDevice.h"
#include "Platform/SimDescriptorBuilder.h"
#include "Platform/SimHidBus.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

using namespace Korvane::Platform;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> descriptor()
{
    constexpr uint32_t var = sim::kData | sim::kVariable;
    return sim::DescriptorBuilder()
        .usagePage(0xFFA0).usage(0x01).collection(sim::kApplication)
        .reportId(1).logical(0, 1).reportSize(1).reportCount(8)
        .usage(0xB1).usage(0xB2).usage(0xB3).usage(0xB4).usage(0xB6).usage(0xB7).usage(0xB9).usage(0xBA).input(var)
        .reportId(3).logical(0, 255).reportSize(8).reportCount(63).usage(0x30).input(var)
        .endCollection()
        .bytes();
}

// Counts talk presses and notes when each arrived.
struct Subscriber : IDeviceEventsCallback {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t count = 0;
    Clock::time_point last;
    void onTalkButtonPressed(const DeviceEventArgs&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++count;
        last = Clock::now();
        changed.notify_all();
    }
    void onButtonPressed(const DeviceEventArgs&) override {}
    void onMuteStateChanged(const DeviceEventArgs&) override {}
    void onAudioStateChanged(const DeviceEventArgs&) override {}
    void onFlashButtonPressed(const DeviceEventArgs&) override {}
    void onSmartButtonPressed(const DeviceEventArgs&) override {}
    Clock::time_point waitFor(uint64_t n)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return count >= n; });
        return last;
    }
};

// One started layer with one attached headset for the whole program.
struct Headset {
    MainRunLoopThread mainLoop;
    SimDevice sim;
    Device* device = nullptr;
    BaseDeviceEvents* events = nullptr;
    Subscriber subscriber;

    Headset()
    {
        Korvane::PathUtils::setResourceDirectory(std::filesystem::temp_directory_path().string());
        SimHidBus::instance().reset();
        hidal_init();
        sim = SimHidBus::instance().plug(descriptor(), {.productId = 0x0150, .maxInputReportSize = 64,
                                                         .product = "Bench Headset"});
        SimHidBus::instance().drain();
        HIDAL_Device* handle = nullptr;
        for (const auto& path : hidal_get_all_paths())
            handle = hidal_open(path.c_str());
        HID_Info info{};
        Product_Info product{};
        hidal_get_attributes(handle, &info);
        hidal_get_product_info(handle, &product);
        device = new Device(handle, info, product, nullptr);
        device->setDeviceAttributes(new DeviceAttributes(handle));
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(new BaseHostCommand(device), IDisposableDeleter{}));
        events = new BaseDeviceEvents(device);
        events->regCbDeviceEvents(&subscriber);
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter{}));
        device->attach();
    }
    static Headset& instance()
    {
        static Headset headset;
        return headset;
    }
};

const std::vector<uint8_t> kTalk = {1, 0x20};
const std::vector<uint8_t> kRelease = {1, 0x00};

void BM_BusToTypedEvent(benchmark::State& state)
{
    LogWriter_setLogLevel(static_cast<LogLevel>(state.range(0)));
    Headset& h = Headset::instance();
    std::vector<double> trips;
    uint64_t expected = h.subscriber.count;
    for (auto _ : state) {
        Clock::time_point sent = Clock::now();
        h.sim.sendInput(kTalk);
        Clock::time_point arrived = h.subscriber.waitFor(++expected);
        trips.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
        state.PauseTiming();
        // The release fires no talk event; it only resets the make and break state.
        h.sim.sendInput(kRelease);
        SimHidBus::instance().drain();
        state.ResumeTiming();
    }
    std::sort(trips.begin(), trips.end());
    if (!trips.empty()) {
        state.counters["median_us"] = trips[trips.size() / 2];
        state.counters["p99_us"] = trips[std::min(trips.size() - 1, trips.size() * 99 / 100)];
    }
}
BENCHMARK(BM_BusToTypedEvent)->Arg(3)->Arg(5)->UseRealTime();

// The events base alone, on the calling thread: one report decoded by its
// vendor usages per iteration, a press and a release in turn.
void BM_EventsBasePerReport(benchmark::State& state)
{
    LogWriter_setLogLevel(static_cast<LogLevel>(state.range(0)));
    Headset& h = Headset::instance();
    BaseDeviceEvents events(h.device);
    Subscriber subscriber;
    events.regCbDeviceEvents(&subscriber);
    bool press = true;
    for (auto _ : state) {
        const std::vector<uint8_t>& r = press ? kTalk : kRelease;
        benchmark::DoNotOptimize(events.setInputReport(r.data(), static_cast<int32_t>(r.size())));
        press = !press;
    }
    events.unregCbDeviceEvents(&subscriber);
}
BENCHMARK(BM_EventsBasePerReport)->Arg(3)->Arg(5);

} // namespace

BENCHMARK_MAIN();
