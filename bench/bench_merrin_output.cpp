// The Tolva command's persistent output report: the cost of one output usage
// write after 0, 1,000 and 10,000 earlier writes. It stays flat because the
// report keeps one value per usage instead of a growing list of writes.
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceOnHandle.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "DeviceManager/MerrinDevice/MerrinCommand.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"
#include "Hidal/HidalDevice.h"
#include "Platform/SimHidBus.h"
#include "simdevices/TolvaSim.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

using namespace Korvane::Platform;

namespace {

// One simulated device shared by every run in this process. The run loop thread is the first
// member, so it is constructed before the constructor body plugs the device.
struct Base {
    MainRunLoopThread mainLoop;
    SimDevice sim;
    HIDAL_Device* handle = nullptr;
    Device* device = nullptr;

    Base()
    {
        Korvane::PathUtils::setResourceDirectory(std::filesystem::temp_directory_path().string());
        SimHidBus::instance().reset();
        hidal_init();
        sim = SimHidBus::instance().plug(sim::TolvaBase::descriptor(), {.productId = 0x0411, .maxInputReportSize = 64});
        SimHidBus::instance().drain();
        // With several paths the last one opened would win; the single plug above makes one the
        // expected count.
        for (const auto& path : hidal_get_all_paths())
            handle = hidal_open(path.c_str());
        device = newDeviceOnHandle(handle);
        device->setDeviceAttributes(new DeviceAttributes(handle));
    }
    // Built on the first call and kept until exit, so the runs for 0, 1,000 and 10,000 share one
    // device.
    static Base& instance()
    {
        static Base base;
        return base;
    }
};

void BM_OutputUsageWriteAfter(benchmark::State& state)
{
    LogWriter_setLogLevel(static_cast<LogLevel>(3));
    Base& base = Base::instance();
    // A fresh command for each run, so earlier runs don't add to its count of writes.
    std::unique_ptr<TolvaCommand, IDisposableDeleter> command(new TolvaCommand(base.device));
    // Values alternate from true at i = 0, so each write differs from the one before.
    for (int64_t i = 0; i < state.range(0); ++i)
        command->setOutputUsage(0x9E, i % 2 == 0);
    base.sim.clearTransfers();
    bool on = false;
    for (auto _ : state) {
        // Flips on every pass, starting with true, on another usage than the writes above.
        benchmark::DoNotOptimize(command->setOutputUsage(0xD9, on = !on));
        if (state.iterations() % 1000 == 0) {
            state.PauseTiming();
            base.sim.clearTransfers();
            state.ResumeTiming();
        }
    }
    // The device outlives this run, so its recorded transfers are dropped here.
    base.sim.clearTransfers();
}

} // namespace

BENCHMARK(BM_OutputUsageWriteAfter)->Arg(0)->Arg(1000)->Arg(10000);
BENCHMARK_MAIN();
