// The logging funnel end to end to the log file, beside spdlog's asynchronous
// file logger in the same run: the same lines ("[0x<thread>] INFO  <function>
// -  <message>" after the same time stamp), formatted on each call on both
// sides, from 1 and from 4 producer threads. Each run writes its lines and
// then drains the logger; it reports the lines per second until the last line
// is in the file and the caller's cost per call at the median, the 99th and
// 99.9th percentile and the maximum, and the allocations per line on all
// threads (the drain included). Figures only; nothing is asserted.
#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"
#include "Foundation/MacLogger.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Allocations made by any thread while a run is being measured.
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_allocations{0};

void* operator new(size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

const char kFunction[] = "static void Korvane::Bench::writeLine(int)";
const char kMessage[] = "HID report 0x05 received: 05 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
constexpr int kLinesPerRun = 200000;
// spdlog's queue gets the funnel's bound, and waits for room as the funnel does.
constexpr size_t kSpdlogQueue = MacLogger::kQueueCapacity;

// A data folder of the run's own, so the log files land in a temporary folder.
const std::string& dataFolder()
{
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "oskell-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        return pattern;
    }();
    return folder;
}

// The per-call costs of all runs of one benchmark, and their lines and time.
struct Figures {
    std::vector<int64_t> callNs;
    double seconds = 0;
    int64_t lines = 0;
    int64_t allocations = 0;

    void report(benchmark::State& state)
    {
        std::sort(callNs.begin(), callNs.end());
        auto at = [&](double q) {
            if (callNs.empty())
                return 0.0;
            return static_cast<double>(callNs[std::min(callNs.size() - 1, static_cast<size_t>(q * callNs.size()))]);
        };
        state.counters["lines_per_s"] = seconds > 0 ? static_cast<double>(lines) / seconds : 0;
        state.counters["p50_ns"] = at(0.5);
        state.counters["p99_ns"] = at(0.99);
        state.counters["p99.9_ns"] = at(0.999);
        state.counters["max_ns"] = callNs.empty() ? 0.0 : static_cast<double>(callNs.back());
        state.counters["allocs_per_line"] =
            lines ? static_cast<double>(allocations) / static_cast<double>(lines) : 0;
        state.SetItemsProcessed(lines);
    }
};

// Runs `threads` producers that together call `line` kLinesPerRun times, each
// call timed; then `drain`. Returns the time from the start until drained.
template <class Line, class Drain>
double run(int threads, Figures& figures, Line line, Drain drain)
{
    const int each = kLinesPerRun / threads;
    std::vector<std::vector<int64_t>> costs(static_cast<size_t>(threads), std::vector<int64_t>(static_cast<size_t>(each)));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([&, t] {
            auto& mine = costs[static_cast<size_t>(t)];
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) {
            }
            for (int i = 0; i < each; ++i) {
                auto a = Clock::now();
                line();
                auto b = Clock::now();
                mine[static_cast<size_t>(i)] = std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
            }
        });
    }
    while (ready.load() < threads) {
    }
    g_allocations = 0;
    g_counting = true;
    auto t0 = Clock::now();
    go.store(true, std::memory_order_release);
    for (auto& p : producers)
        p.join();
    drain();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    g_counting = false;
    figures.allocations += g_allocations.load();
    for (const auto& mine : costs)
        figures.callNs.insert(figures.callNs.end(), mine.begin(), mine.end());
    figures.seconds += seconds;
    figures.lines += static_cast<int64_t>(each) * threads;
    return seconds;
}

void BM_FunnelToFile(benchmark::State& state)
{
    dataFolder();
    const int threads = static_cast<int>(state.range(0));
    Figures figures;
    for (auto _ : state) {
        MacLogger logger;
        std::filesystem::remove(logger.m_logFilePath());
        auto previous = Korvane::setLogSink(Korvane::makeLogSinkFor(logger));
        logger.start();
        double seconds = run(
            threads, figures, [] { LogWriter_info(kMessage, kFunction, "<>"); }, [&] { logger.stop(); });
        state.SetIterationTime(seconds);
        Korvane::setLogSink(previous);
    }
    figures.report(state);
}

void BM_SpdlogAsyncFile(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const std::string path = dataFolder() + "/spdlog.txt";
    Figures figures;
    for (auto _ : state) {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
        auto pool = std::make_shared<spdlog::details::thread_pool>(kSpdlogQueue, 1);
        auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
        // "dd-MMM-yyyy HH:mm:ss,mmm  " as the file logger stamps its lines.
        logger->set_pattern("%d-%b-%Y %H:%M:%S,%e  %v");
        double seconds = run(
            threads, figures,
            [&] {
                logger->info("[0x{:x}] INFO  {} -  {}", static_cast<unsigned long>(pthread_self()), kFunction,
                             kMessage);
            },
            [&] {
                logger.reset();
                pool.reset(); // joins its thread after the queue is empty
                sink.reset(); // closes the file
            });
        state.SetIterationTime(seconds);
    }
    figures.report(state);
}

BENCHMARK(BM_FunnelToFile)->Arg(1)->Arg(4)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpdlogAsyncFile)->Arg(1)->Arg(4)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    dataFolder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dataFolder(), ec);
    return 0;
}
