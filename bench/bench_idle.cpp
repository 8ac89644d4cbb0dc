// The runtime at rest on the Linux backend (hidraw, udev, usbfs): started with
// no headset plugged in, it idles for a few seconds. Reported: the process's
// CPU time over the idle span (getrusage) and the context switches of each of
// its threads (/proc/self/task/*/status). Argument: the idle span in seconds.
//
// Run on a computer without the maker's headsets; the simulated bus is never
// installed here.
#include "OskellRuntimeSDK/OskellRuntimeSDK.h"
#include "Platform/Hid.h"
#include "Platform/RunLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct ThreadFigures {
    std::string name;
    long voluntary = 0;
    long involuntary = 0;
};

std::string firstLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Every thread of the process now, by thread id.
std::map<long, ThreadFigures> threadFigures()
{
    std::map<long, ThreadFigures> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        ThreadFigures figures;
        figures.name = firstLine(task.path() / "comm");
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                figures.voluntary = std::stol(line.substr(line.find(':') + 1));
            else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                figures.involuntary = std::stol(line.substr(line.find(':') + 1));
        }
        threads[std::stol(task.path().filename().string())] = figures;
    }
    return threads;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_RuntimeIdle(benchmark::State& state)
{
    const auto span = std::chrono::seconds(state.range(0));
    Korvane::Platform::MainRunLoopThread mainLoop;
    InitOskellRuntime();
    // Let the start-up settle before measuring the rest.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpu = 0;
    long switches = 0;
    size_t threads = 0;
    for (auto _ : state) {
        const auto before = threadFigures();
        const double cpuBefore = cpuSeconds();
        std::this_thread::sleep_for(span);
        const double cpuAfter = cpuSeconds();
        const auto after = threadFigures();
        cpu = cpuAfter - cpuBefore;
        switches = 0;
        threads = after.size();
        // The first thread is this one: its own sleep is one voluntary switch.
        std::printf("backend %s, idle %lld s, %zu threads\n", Korvane::Platform::hidBackendName().c_str(),
                    static_cast<long long>(state.range(0)), after.size());
        for (const auto& [id, figures] : after) {
            auto was = before.find(id);
            long voluntary = figures.voluntary - (was == before.end() ? 0 : was->second.voluntary);
            long involuntary = figures.involuntary - (was == before.end() ? 0 : was->second.involuntary);
            std::printf("  %-16s %6ld voluntary %6ld involuntary%s\n", figures.name.c_str(), voluntary, involuntary,
                        was == before.end() ? " (new)" : "");
            switches += voluntary + involuntary;
        }
        state.SetIterationTime(std::chrono::duration<double>(span).count());
    }
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["context_switches"] = static_cast<double>(switches);
    state.counters["threads"] = static_cast<double>(threads);
    ShutDownOskellRuntime();
}

BENCHMARK(BM_RuntimeIdle)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Keep the user's data folder clean: the runtime writes its logs and settings there.
    if (!std::getenv("XDG_DATA_HOME")) {
        std::string folder = (fs::temp_directory_path() / "oskell-bench-idle-XXXXXX").string();
        if (mkdtemp(folder.data()))
            setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
