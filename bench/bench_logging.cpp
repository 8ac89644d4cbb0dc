// The logging funnel end to end to the log file, beside spdlog's asynchronous
// file logger writing lines of the same length. Each run writes a number of
// lines and then drains the logger; it reports the caller's cost per line
// (the time spent in the logging calls) and the lines per second until the
// last line is in the file. Figures only; nothing is asserted.
#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"
#include "Foundation/MacLogger.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <pthread.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const char kFunction[] = "static void Korvane::Bench::writeLine(int)";
const char kMessage[] = "HID report 0x05 received: 05 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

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

struct Totals {
    double callerSeconds = 0;
    double totalSeconds = 0;
    int64_t lines = 0;
    // One run: the calls from t0 to t1, the drain until t2.
    void add(benchmark::State& state, Clock::time_point t0, Clock::time_point t1, Clock::time_point t2, int count)
    {
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        callerSeconds += std::chrono::duration<double>(t1 - t0).count();
        totalSeconds += std::chrono::duration<double>(t2 - t0).count();
        lines += count;
    }
    void report(benchmark::State& state) const
    {
        state.counters["caller_ns_per_line"] = lines ? callerSeconds * 1e9 / static_cast<double>(lines) : 0;
        state.counters["lines_per_s"] = totalSeconds > 0 ? static_cast<double>(lines) / totalSeconds : 0;
        state.SetItemsProcessed(lines);
    }
};

void BM_FunnelToFile(benchmark::State& state)
{
    dataFolder();
    const int lines = static_cast<int>(state.range(0));
    Totals totals;
    for (auto _ : state) {
        MacLogger logger;
        std::filesystem::remove(logger.m_logFilePath());
        auto previous = Korvane::setLogSink(Korvane::makeLogSinkFor(logger));
        logger.start();
        auto t0 = Clock::now();
        for (int i = 0; i < lines; ++i)
            LogWriter_info(kMessage, kFunction, "<>");
        auto t1 = Clock::now();
        logger.stop();
        auto t2 = Clock::now();
        Korvane::setLogSink(previous);
        totals.add(state, t0, t1, t2, lines);
    }
    totals.report(state);
}

// The same text as the funnel's line: "[0x<thread>] INFO  <function> -  <message>".
std::string funnelLikeBody()
{
    std::ostringstream body;
    body << "[0x" << std::hex << static_cast<unsigned long>(pthread_self()) << "] INFO  " << kFunction << " -  "
         << kMessage;
    return body.str();
}

void BM_SpdlogAsyncFile(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    const std::string path = dataFolder() + "/spdlog.txt";
    const std::string body = funnelLikeBody();
    Totals totals;
    for (auto _ : state) {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
        // A queue as long as the run, so no caller waits for room (the
        // funnel's queue has no bound either).
        auto pool = std::make_shared<spdlog::details::thread_pool>(static_cast<size_t>(lines), 1);
        auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
        // "dd-MMM-yyyy HH:mm:ss,mmm  " as the file logger stamps its lines.
        logger->set_pattern("%d-%b-%Y %H:%M:%S,%e  %v");
        auto t0 = Clock::now();
        for (int i = 0; i < lines; ++i)
            logger->info(body);
        auto t1 = Clock::now();
        logger.reset();
        pool.reset(); // joins its thread after the queue is empty
        sink.reset(); // closes the file
        auto t2 = Clock::now();
        totals.add(state, t0, t1, t2, lines);
    }
    totals.report(state);
}

BENCHMARK(BM_FunnelToFile)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpdlogAsyncFile)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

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
