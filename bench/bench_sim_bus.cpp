// The simulated bus alone: plugging and unplugging the ready headset, and what the
// process keeps of it. Each repetition reports the resident size it added,
// per cycle; the bus is never reset, so what a cycle keeps shows in every
// repetition. Reports figures; asserts nothing.
#include "Platform/SimDescriptorBuilder.h"
#include "Platform/SimHidBus.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>

namespace {

using Korvane::Platform::SimDevice;
using Korvane::Platform::SimHidBus;

int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

void BM_PlugUnplugHeadset(benchmark::State& state)
{
    SimHidBus& bus = SimHidBus::instance();
    const std::vector<uint8_t> descriptor = sim::readyHeadset::descriptor();
    const int64_t before = residentBytes();
    for (auto _ : state) {
        SimDevice device = bus.plug(descriptor, {.productId = 0x0042});
        bus.unplug(device);
    }
    const int64_t grown = residentBytes() - before;
    state.counters["resident_kb"] = static_cast<double>(residentBytes()) / 1024;
    state.counters["kept_bytes_per_cycle"] = static_cast<double>(grown) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlugUnplugHeadset)->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly(false);

} // namespace

BENCHMARK_MAIN();
