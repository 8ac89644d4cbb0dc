// The HID layer's hot paths over the simulated bus: an output write through
// the device thread and back, and one input report from the bus callback to
// a report reader's consumer. Argument: the log threshold (3 keeps the
// traffic lines out, 4 writes them).
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"
#include "Hidal/HidalDevice.h"
#include "Hidal/ReportReader.h"
#include "Platform/SimDescriptorBuilder.h"
#include "Platform/SimHidBus.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace Korvane::Platform;

namespace {

std::vector<uint8_t> descriptor()
{
    // Sizes count the id byte too: input report 1 is 1 + 15 = 16 bytes, output report 5 is 1 + 20
    // = 21. The buffers in both benchmarks and the 16 given to the bus and the reader must change
    // with these counts.
    return sim::DescriptorBuilder()
        .usagePage(0xFFA0).usage(0x01).collection(sim::kApplication)
        .logical(0, 255).reportSize(8)
        .reportId(1).usage(0x20).reportCount(15).input(sim::kData | sim::kVariable)
        .reportId(5).usage(0x21).reportCount(20).output(sim::kData | sim::kVariable)
        .endCollection()
        .bytes();
}

struct Counter : IReportReaderCallback {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t count = 0;
    void OnReportDataReceived(const ReportDataEventArgs&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++count;
        changed.notify_all();
    }
    // Returns at once if the n-th report came before the call, since the count is checked under
    // the lock before sleeping. There is no time limit, so n must not exceed the reports sent.
    void waitFor(uint64_t n)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return count >= n; });
    }
};

// One started layer with one open device for the whole program.
struct Layer {
    // Declared first, so it is running before the constructor body starts the layer and is
    // destroyed after the other members.
    MainRunLoopThread mainLoop;
    SimDevice device;
    HIDAL_Device* handle = nullptr;

    Layer()
    {
        Korvane::PathUtils::setResourceDirectory(std::filesystem::temp_directory_path().string());
        SimHidBus::instance().reset();
        hidal_init();
        device = SimHidBus::instance().plug(descriptor(), {.productId = 0x0042, .maxInputReportSize = 16});
        // Drained before the paths are listed, so that the plugged device can be among them.
        SimHidBus::instance().drain();
        for (const auto& path : hidal_get_all_paths())
            handle = hidal_open(path.c_str());
    }
    static Layer& instance()
    {
        // Built on the first call and then shared, as the library may run a benchmark function
        // several times.
        static Layer layer;
        return layer;
    }
};

void BM_OutputWrite(benchmark::State& state)
{
    LogWriter_setLogLevel(static_cast<LogLevel>(state.range(0)));
    Layer& layer = Layer::instance();
    uint8_t report[21] = {5, 1, 2, 3};
    for (auto _ : state)
        benchmark::DoNotOptimize(hidal_set_output_report(layer.handle, report, sizeof report));
    layer.device.clearTransfers();
}
BENCHMARK(BM_OutputWrite)->Arg(3)->Arg(4);

void BM_InputToReader(benchmark::State& state)
{
    LogWriter_setLogLevel(static_cast<LogLevel>(state.range(0)));
    Layer& layer = Layer::instance();
    // Fresh for each run, so its count and `sent` both start at 0.
    Counter counter;
    auto reader = GetReportReader(hidal_get_path(layer.handle), 16);
    reader->StartRead(&counter);
    std::vector<uint8_t> report(16, 0);
    report[0] = 1;
    uint64_t sent = 0;
    for (auto _ : state) {
        layer.device.sendInput(report);
        // Waiting here keeps one report in flight, so an iteration measures a whole trip, not
        // throughput.
        counter.waitFor(++sent);
    }
    // Stopped while `counter`, whose address the reader was given, still exists.
    reader->StopRead();
}
BENCHMARK(BM_InputToReader)->Arg(3)->Arg(4);

} // namespace

BENCHMARK_MAIN();
