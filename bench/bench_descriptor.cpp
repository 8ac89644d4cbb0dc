// Parsing and capability derivation of real-looking descriptors, and the
// per-report usage calls on a parsed one. Reports figures; asserts nothing.
#include "Hidal/HidalParser.h"
#include "Platform/SimDescriptorBuilder.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const std::vector<uint8_t>& descriptor(int64_t which)
{
    static const std::vector<uint8_t> all[] = {sim::headsetDescriptor(), sim::vendorDescriptor(),
                                               sim::noReportIdDescriptor()};
    return all[which];
}

const char* const kNames[] = {"headset", "vendor", "no_report_ids"};

// Parse, which ends with the capability derivation.
void BM_Parse(benchmark::State& state)
{
    const std::vector<uint8_t>& d = descriptor(state.range(0));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        auto parser = hidal_make_parser(d.data(), static_cast<uint32_t>(d.size()), 0);
        benchmark::DoNotOptimize(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Parse)->DenseRange(0, 2);

// What a device object asks once per open: the summary and the six cap lists.
void BM_CapabilityCopies(benchmark::State& state)
{
    const std::vector<uint8_t>& d = descriptor(state.range(0));
    state.SetLabel(kNames[state.range(0)]);
    HIDAL_Parser handle(hidal_make_parser(d.data(), static_cast<uint32_t>(d.size()), 0));
    std::vector<ButtonCap> buttons;
    std::vector<ValueCap> values;
    for (auto _ : state) {
        DeviceCaps caps{};
        hidal_get_device_capabilities(&handle, &caps);
        for (ReportType type : {Input, Output, Feature}) {
            hidal_get_button_caps(&handle, type, buttons);
            hidal_get_value_caps(&handle, type, values);
        }
        benchmark::DoNotOptimize(caps);
    }
}
BENCHMARK(BM_CapabilityCopies)->DenseRange(0, 2);

// Pressed buttons of one vendor input report.
void BM_GetUsages(benchmark::State& state)
{
    const std::vector<uint8_t>& d = descriptor(1);
    HIDAL_Parser handle(hidal_make_parser(d.data(), static_cast<uint32_t>(d.size()), 0));
    std::vector<uint8_t> report = {0x01, 0xFF, 0x05};
    uint16_t usages[16];
    for (auto _ : state) {
        uint32_t count = 16;
        hidal_get_usages(&handle, Input, 0xFFA0, usages, count, report.data(), static_cast<uint32_t>(report.size()));
        benchmark::DoNotOptimize(usages);
    }
}
BENCHMARK(BM_GetUsages);

// A value written into a feature report, as a setting change does.
void BM_SetValue(benchmark::State& state)
{
    const std::vector<uint8_t>& d = descriptor(1);
    HIDAL_Parser handle(hidal_make_parser(d.data(), static_cast<uint32_t>(d.size()), 0));
    std::vector<uint8_t> report(9, 0);
    uint32_t value = 0;
    for (auto _ : state) {
        hidal_set_value(&handle, Feature, 0xFFA0, 0x32, ++value, report.data(), static_cast<uint32_t>(report.size()));
        benchmark::DoNotOptimize(report.data());
    }
}
BENCHMARK(BM_SetValue);

// The same through the member directly, without the handle's snapshot.
void BM_SetValueMember(benchmark::State& state)
{
    const std::vector<uint8_t>& d = descriptor(1);
    auto parser = hidal_make_parser(d.data(), static_cast<uint32_t>(d.size()), 0);
    std::vector<uint8_t> report(9, 0);
    uint32_t value = 0;
    for (auto _ : state) {
        parser->setValue(Feature, 0xFFA0, 0x32, ++value, report.data(), static_cast<uint32_t>(report.size()));
        benchmark::DoNotOptimize(report.data());
    }
}
BENCHMARK(BM_SetValueMember);

} // namespace

BENCHMARK_MAIN();
