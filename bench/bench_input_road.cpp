// The input report's road under steady traffic: 1 and 4 simulated headsets
// each sending 1,000 reports per second, at the default log level and at a
// quiet one, from the simulated bus through the HID layer, its report pump
// and reader, the device object and the events base to the subscribers.
// Reports sent, delivered and lost; latency (median, 99th and 99.9th
// percentile) from the send to the device's report subscriber, which hears a
// report after the events base has fired its typed events; CPU time and heap
// allocations per report on every thread but the sender's. Beside it, the
// floor of this machine: a token handed through as many threads as the road
// has (a run loop, then two semaphore waiters), at the same rate, doing
// nothing else. Then a longer run of 4 headsets at the default level, long
// enough for the log file to rotate (above 50 MiB) several times: reports
// lost, latency up to the maximum against the same length of floor, the same
// for the reports sent while a rotation's zip ran, the longest a log line's
// caller waited in the funnel, overall and during a rotation, and the waits
// for room in a full log queue. Figures only; nothing is asserted.
//
//   bench_input_road [seconds per run, default 3] [seconds of the rotation run, default 20; 0 leaves it out]
#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"
#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"
#include "Foundation/MacLogger.h"
#include "Foundation/PathUtils.h"
#include "Hidal/HidalDevice.h"
#include "Hidal/ReportReader.h"
#include "Platform/RunLoop.h"
#include "Platform/Semaphore.h"
#include "Platform/SimDescriptorBuilder.h"
#include "Platform/SimHidBus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

using namespace Korvane::Platform;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Heap allocations of every thread but the sender's.

namespace {
std::atomic<uint64_t> gAllocations{0};
thread_local bool tSender = false;

void* counted(std::size_t size)
{
    if (!tSender)
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr uint8_t kReportId = 1;
constexpr size_t kReportLength = 6; // id, eight buttons, a 32-bit sequence number

std::vector<uint8_t> descriptor()
{
    constexpr uint32_t var = sim::kData | sim::kVariable;
    return sim::DescriptorBuilder()
        .usagePage(0xFFA0).usage(0x01).collection(sim::kApplication)
        .reportId(kReportId).logical(0, 1).reportSize(1).reportCount(8)
        .usage(0xB1).usage(0xB2).usage(0xB3).usage(0xB4).usage(0xB6).usage(0xB7).usage(0xB9).usage(0xBA).input(var)
        .logical(0, 0x7FFFFFFF).reportSize(32).reportCount(1).usage(0xEE).input(var)
        .endCollection()
        .bytes();
}

struct Percentiles {
    double p50 = 0, p99 = 0, p999 = 0, max = 0;
    double cpuPerToken = 0; // the floor's CPU time per token, in microseconds
};

Percentiles percentiles(std::vector<double> v)
{
    Percentiles p;
    if (v.empty())
        return p;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
    p.p50 = at(0.5);
    p.p99 = at(0.99);
    p.p999 = at(0.999);
    p.max = v.back();
    return p;
}

// What one headset's subscribers heard.
struct Received : IDeviceCallback, IDeviceEventsCallback {
    std::vector<Clock::time_point> sent;
    std::vector<Clock::time_point> arrived;
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> talks{0};

    void reset(size_t reports)
    {
        sent.assign(reports, Clock::time_point{});
        arrived.assign(reports, Clock::time_point{});
        delivered = 0;
        talks = 0;
    }
    void onInputReport(const ReportDataEventArgs& report) override
    {
        Clock::time_point now = Clock::now();
        uint32_t seq = static_cast<uint32_t>(report.data[2]) | static_cast<uint32_t>(report.data[3]) << 8 |
                       static_cast<uint32_t>(report.data[4]) << 16 | static_cast<uint32_t>(report.data[5]) << 24;
        if (seq < arrived.size() && arrived[seq] == Clock::time_point{}) {
            arrived[seq] = now;
            delivered.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void onTalkButtonPressed(const DeviceEventArgs&) override { talks.fetch_add(1, std::memory_order_relaxed); }
    void onButtonPressed(const DeviceEventArgs&) override {}
    void onMuteStateChanged(const DeviceEventArgs&) override {}
    void onAudioStateChanged(const DeviceEventArgs&) override {}
    void onFlashButtonPressed(const DeviceEventArgs&) override {}
    void onSmartButtonPressed(const DeviceEventArgs&) override {}
};

struct Headset {
    SimDevice sim;
    Device* device = nullptr;
    Received received;
};

struct Rig {
    MainRunLoopThread mainLoop;
    std::vector<std::unique_ptr<Headset>> headsets;

    explicit Rig(int count)
    {
        Korvane::PathUtils::setResourceDirectory(std::filesystem::temp_directory_path().string());
        SimHidBus::instance().reset();
        hidal_init();
        for (int i = 0; i < count; ++i) {
            auto h = std::make_unique<Headset>();
            h->sim = SimHidBus::instance().plug(descriptor(), {.productId = static_cast<uint16_t>(0x0150 + i),
                                                               .maxInputReportSize = 64, .product = "Bench Headset"});
            headsets.push_back(std::move(h));
        }
        SimHidBus::instance().drain();
        for (auto& h : headsets) {
            HIDAL_Device* handle = nullptr;
            for (const auto& path : hidal_get_all_paths())
                if (hidal_get_vid_pid(path) >> 16 == h->sim.productId())
                    handle = hidal_open(path.c_str());
            HID_Info info{};
            Product_Info product{};
            hidal_get_attributes(handle, &info);
            hidal_get_product_info(handle, &product);
            h->device = new Device(handle, info, product, nullptr);
            h->device->setDeviceAttributes(new DeviceAttributes(handle));
            h->device->setHostCommand(
                std::shared_ptr<IHostCommandDisposable>(new BaseHostCommand(h->device), IDisposableDeleter{}));
            auto* events = new BaseDeviceEvents(h->device);
            events->regCbDeviceEvents(&h->received);
            h->device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter{}));
            h->device->registerCallback(&h->received);
            h->device->attach();
        }
    }
};

// A delivered report: when it was sent and how long it took, in microseconds.
struct Sample {
    Clock::time_point sent;
    double latency;
};

struct Result {
    uint64_t sent = 0, delivered = 0, talks = 0;
    std::vector<Sample> samples;
    Percentiles latency;
    double cpuPerReport = 0;
    double allocationsPerReport = 0;
};

void sendAll(size_t devices, size_t reports, const std::function<void(size_t, uint32_t)>& send)
{
    Clock::time_point next = Clock::now();
    for (uint32_t seq = 0; seq < reports; ++seq) {
        std::this_thread::sleep_until(next);
        for (size_t d = 0; d < devices; ++d)
            send(d, seq);
        next += std::chrono::milliseconds(1);
    }
}

Result runRoad(Rig& rig, size_t devices, LogLevel level, size_t reports)
{
    LogWriter_setLogLevel(level);
    for (size_t d = 0; d < devices; ++d)
        rig.headsets[d]->received.reset(reports);
    // Warm up: every buffer on the road is made before the count starts.
    for (uint32_t i = 0; i < 200; ++i)
        for (size_t d = 0; d < devices; ++d)
            rig.headsets[d]->sim.sendInput({kReportId, 0, 0xFF, 0xFF, 0xFF, 0x7F});
    SimHidBus::instance().drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    uint64_t allocationsBefore = gAllocations.load();
    double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double senderBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::vector<uint8_t> report(kReportLength, 0);
    sendAll(devices, reports, [&](size_t d, uint32_t seq) {
        Headset& h = *rig.headsets[d];
        report[0] = kReportId;
        report[1] = seq % 2 ? 0x20 : 0x00; // the talk button pressed on every other report
        for (int k = 0; k < 4; ++k)
            report[2 + static_cast<size_t>(k)] = static_cast<uint8_t>(seq >> (8 * k));
        h.received.sent[seq] = Clock::now();
        h.sim.sendInput(report);
    });
    // Let the road drain, then count.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    auto done = [&] {
        for (size_t d = 0; d < devices; ++d)
            if (rig.headsets[d]->received.delivered.load() < reports)
                return false;
        return true;
    };
    while (!done() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double sender = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - senderBefore;
    double process = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
    uint64_t allocations = gAllocations.load() - allocationsBefore;

    Result r;
    std::vector<double> latencies;
    for (size_t d = 0; d < devices; ++d) {
        Received& got = rig.headsets[d]->received;
        r.sent += reports;
        r.delivered += got.delivered.load();
        r.talks += got.talks.load();
        for (size_t i = 0; i < reports; ++i)
            if (got.arrived[i] != Clock::time_point{}) {
                latencies.push_back(std::chrono::duration<double, std::micro>(got.arrived[i] - got.sent[i]).count());
                r.samples.push_back({got.sent[i], latencies.back()});
            }
    }
    r.latency = percentiles(std::move(latencies));
    r.cpuPerReport = (process - sender) * 1e6 / static_cast<double>(r.sent);
    r.allocationsPerReport = static_cast<double>(allocations) / static_cast<double>(r.sent);
    return r;
}

// The floor: per device a token goes through the one shared run loop, then
// two threads of its own that wait on semaphores, as a report goes through
// the main run loop, the device's pump and its reader.
Percentiles runFloor(size_t devices, size_t tokens)
{
    struct Chain {
        Semaphore toPump, toReader;
        std::vector<Clock::time_point> sent, arrived;
        std::thread pump, reader;
        std::atomic<bool> quit{false};
    };
    Semaphore loopReady;
    RunLoopRef loop;
    std::atomic<bool> loopQuit{false};
    std::thread loopThread([&] {
        loop = RunLoop::current();
        auto keep = std::make_shared<RunLoopSource>([] {});
        loop->addSource(keep, kDefaultMode);
        loopReady.signal();
        while (!loopQuit.load())
            loop->runInMode(kDefaultMode, std::chrono::milliseconds(50), false);
    });
    loopReady.wait();
    std::vector<std::unique_ptr<Chain>> chains;
    for (size_t d = 0; d < devices; ++d) {
        auto c = std::make_unique<Chain>();
        c->sent.assign(tokens, {});
        c->arrived.assign(tokens, {});
        Chain* raw = c.get();
        c->pump = std::thread([raw, tokens] {
            for (size_t i = 0; i < tokens; ++i) {
                raw->toPump.wait();
                raw->toReader.signal();
            }
        });
        c->reader = std::thread([raw, tokens] {
            for (size_t i = 0; i < tokens; ++i) {
                raw->toReader.wait();
                raw->arrived[i] = Clock::now();
            }
        });
        chains.push_back(std::move(c));
    }
    double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double senderBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    sendAll(devices, tokens, [&](size_t d, uint32_t seq) {
        Chain* c = chains[d].get();
        c->sent[seq] = Clock::now();
        loop->perform([c] { c->toPump.signal(); }, kDefaultMode);
        loop->wakeUp();
    });
    std::vector<double> latencies;
    for (auto& c : chains) {
        c->pump.join();
        c->reader.join();
        for (size_t i = 0; i < tokens; ++i)
            latencies.push_back(std::chrono::duration<double, std::micro>(c->arrived[i] - c->sent[i]).count());
    }
    double cpu = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore) -
                 (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - senderBefore);
    loopQuit = true;
    loop->wakeUp();
    loopThread.join();
    Percentiles p = percentiles(std::move(latencies));
    p.cpuPerToken = cpu * 1e6 / static_cast<double>(tokens * devices);
    return p;
}

// The funnel's sink, timed: how long each caller takes to hand its line to
// the file logger, which makes it wait only when its queue is full.
class TimedSink final : public Korvane::ILogSink {
public:
    struct Wait {
        Clock::time_point at;
        double micros;
    };
    static constexpr double kNotedMicros = 100;

    explicit TimedSink(std::shared_ptr<Korvane::ILogSink> inner) : inner_(std::move(inner)), noted_(1 << 20) {}
    void write(const std::string& body) override
    {
        const Clock::time_point at = Clock::now();
        inner_->write(body);
        const double micros = std::chrono::duration<double, std::micro>(Clock::now() - at).count();
        lines_.fetch_add(1, std::memory_order_relaxed);
        for (double seen = longest_.load(); micros > seen && !longest_.compare_exchange_weak(seen, micros);) {
        }
        if (micros >= kNotedMicros)
            if (size_t i = noted_count_.fetch_add(1); i < noted_.size())
                noted_[i] = {at, micros};
    }
    void start() override { inner_->start(); }
    void stop() override { inner_->stop(); }

    uint64_t lines() const { return lines_.load(); }
    double longest() const { return longest_.load(); }
    // The waits of kNotedMicros or more (read once the road is quiet).
    std::vector<Wait> noted() const
    {
        return std::vector<Wait>(noted_.begin(), noted_.begin() + std::min(noted_count_.load(), noted_.size()));
    }

private:
    std::shared_ptr<Korvane::ILogSink> inner_;
    std::atomic<uint64_t> lines_{0};
    std::atomic<double> longest_{0};
    std::vector<Wait> noted_;
    std::atomic<size_t> noted_count_{0};
};

// Watches for the file the logger sets aside while its zip runs, and keeps
// the spans in which one was there.
class RotationWatch {
public:
    struct Span {
        Clock::time_point from, to;
    };

    explicit RotationWatch(std::string setAside) : path_(std::move(setAside))
    {
        spans_.reserve(1024);
        thread_ = std::thread([this] {
            tSender = true;
            bool inside = false;
            while (!quit_.load()) {
                std::error_code ec;
                const bool there = std::filesystem::exists(path_, ec);
                const Clock::time_point now = Clock::now();
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    if (there && !inside)
                        spans_.push_back({now, Clock::time_point::max()});
                    if (!there && inside)
                        spans_.back().to = now;
                }
                inside = there;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~RotationWatch()
    {
        quit_ = true;
        thread_.join();
    }
    std::vector<Span> spans()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return spans_;
    }

private:
    std::string path_;
    std::mutex lock_;
    std::vector<Span> spans_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

bool within(const std::vector<RotationWatch::Span>& spans, Clock::time_point t)
{
    for (const RotationWatch::Span& s : spans)
        if (t >= s.from && t <= s.to)
            return true;
    return false;
}

// 4 headsets at the default level for `seconds`, the log funnel timed and the
// rotations watched, beside a floor of the same length.
void runRotation(Rig& rig, double seconds)
{
    const size_t reports = static_cast<size_t>(std::max(1.0, seconds * 1000.0));
    const std::string logs = MacLogger::getLogPath();
    auto timed = std::make_shared<TimedSink>(Korvane::makeFileLogSink());
    Korvane::setLogSink(timed);
    Percentiles floor = runFloor(4, reports);
    std::vector<RotationWatch::Span> spans;
    Result r;
    {
        RotationWatch watch(logs + "/Oskell.log.rotating/Oskell.log.txt");
        r = runRoad(rig, 4, static_cast<LogLevel>(7), reports);
        spans = watch.spans();
    }
    int archives = 0;
    for (int n = 1; n <= MacLogger::kArchiveCount; ++n)
        archives += std::filesystem::exists(logs + "/Oskell.log." + std::to_string(n) + ".zip") ? 1 : 0;
    std::vector<double> rotating;
    for (const Sample& s : r.samples)
        if (within(spans, s.sent))
            rotating.push_back(s.latency);
    const Percentiles during = percentiles(std::move(rotating));
    double longestRotating = 0;
    uint64_t over1ms = 0, over1msRotating = 0;
    for (const TimedSink::Wait& w : timed->noted()) {
        const bool in = within(spans, w.at);
        if (in)
            longestRotating = std::max(longestRotating, w.micros);
        over1ms += w.micros > 1000 ? 1 : 0;
        over1msRotating += in && w.micros > 1000 ? 1 : 0;
    }
    double rotatingSeconds = 0;
    for (const RotationWatch::Span& s : spans)
        rotatingSeconds += std::chrono::duration<double>(std::min(s.to, Clock::now()) - s.from).count();

    std::printf("\nrotation run: 4 headsets x 1,000 reports/s, default level, %.0f s; the live file rotates above %llu "
                "bytes\n",
                seconds, static_cast<unsigned long long>(MacLogger::kRotationSize));
    std::printf("%8s %9s %6s %9s %8s %9s %9s %9s %9s %9s %9s %10s %9s %9s\n", "sent", "delivered", "lost",
                "rotations", "archives", "zip_s", "log_lines", "p50_us", "p99_us", "p99.9_us", "max_us", "floor_p50",
                "floor_p99", "floor_p999");
    std::printf("%8llu %9llu %6llu %9zu %8d %9.1f %9llu %9.1f %9.1f %9.1f %9.1f %10.1f %9.1f %9.1f\n",
                static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.delivered),
                static_cast<unsigned long long>(r.sent - r.delivered), spans.size(), archives, rotatingSeconds,
                static_cast<unsigned long long>(timed->lines()), r.latency.p50, r.latency.p99, r.latency.p999,
                r.latency.max, floor.p50, floor.p99, floor.p999);
    // Waits for room in a full queue, which a logger thread behind its callers causes.
    uint64_t fullWaits = 0;
    double fullWaitMax = 0;
    if (MacLogger* logger = MacLogger::sharedInstance()) {
        fullWaits = logger->roomWaits();
        fullWaitMax = std::chrono::duration<double, std::micro>(logger->longestRoomWait()).count();
    }
    std::printf("%9s %10s %12s %12s %12s %12s %12s %11s %12s %13s %11s %12s\n", "floor_max", "p99/floor",
                "reports_zip", "zip_p99_us", "zip_p99.9_us", "zip_max_us", "wait_max_us", "waits>1ms", "zip_wait_us",
                "zip_waits>1ms", "full_waits", "full_max_us");
    std::printf("%9.1f %10.2f %12zu %12.1f %12.1f %12.1f %12.1f %11llu %12.1f %13llu %11llu %12.1f\n", floor.max,
                floor.p99 > 0 ? r.latency.p99 / floor.p99 : 0.0,
                static_cast<size_t>(std::count_if(r.samples.begin(), r.samples.end(),
                                                  [&](const Sample& s) { return within(spans, s.sent); })),
                during.p99, during.p999, during.max, timed->longest(), static_cast<unsigned long long>(over1ms),
                longestRotating, static_cast<unsigned long long>(over1msRotating),
                static_cast<unsigned long long>(fullWaits), fullWaitMax);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    tSender = true;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const double rotationSeconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    const size_t reports = static_cast<size_t>(std::max(1.0, seconds * 1000.0));
    std::filesystem::path data = std::filesystem::temp_directory_path() / "oskell-bench-input-road";
    // Each run starts with no log files, so the rotations counted are its own.
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    setenv("XDG_DATA_HOME", data.c_str(), 1);

    Rig rig(4);
    std::printf("%-8s %-8s %8s %9s %6s %6s %9s %9s %9s %10s %10s %9s %9s %9s %9s\n", "devices", "level", "sent",
                "delivered", "lost", "talks", "p50_us", "p99_us", "p99.9_us", "cpu_us/rep", "allocs/rep", "floor_p50",
                "floor_p99", "floor_p999", "floor_cpu");
    for (size_t devices : {size_t{1}, size_t{4}}) {
        Percentiles floor = runFloor(devices, reports);
        for (LogLevel level : {static_cast<LogLevel>(7), LOG_WARN}) {
            Result r = runRoad(rig, devices, level, reports);
            std::printf("%-8zu %-8s %8llu %9llu %6llu %6llu %9.1f %9.1f %9.1f %10.1f %10.2f %9.1f %9.1f %9.1f %9.1f\n",
                        devices,
                        level == LOG_WARN ? "quiet" : "default", static_cast<unsigned long long>(r.sent),
                        static_cast<unsigned long long>(r.delivered),
                        static_cast<unsigned long long>(r.sent - r.delivered),
                        static_cast<unsigned long long>(r.talks), r.latency.p50, r.latency.p99, r.latency.p999,
                        r.cpuPerReport, r.allocationsPerReport, floor.p50, floor.p99, floor.p999, floor.cpuPerToken);
            std::fflush(stdout);
        }
    }
    if (rotationSeconds > 0)
        runRotation(rig, rotationSeconds);
    LogWriter_setLogLevel(LOG_WARN);
    std::fflush(stdout);
    // The rig and the layer stay up to the end of the process: the devices'
    // threads are not torn down under a still running road.
    std::_Exit(0);
}
