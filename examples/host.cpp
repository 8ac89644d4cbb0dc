// A small host program: starts the runtime's services, drives simulated
// devices and prints what the runtime does, step by step. Each step checks
// what it should bring; the last line says that every step passed, or names
// those that did not (and the program exits with 1).
//
//   oskell_host [--verbose] [--hidraw] [--keep-data] [--help]
//
// With --hidraw the host runs on the computer's own headsets (hidraw) instead:
// it starts the device manager, prints every arrival and removal, and waits
// for Ctrl-C.
//
// Unless XDG_DATA_HOME is set, the run's data (the log file, the user
// settings) go to a fresh temporary folder, removed at the end; --keep-data,
// or a failed step, keeps it and prints where it is.
//
// SIGINT (Ctrl-C) or SIGTERM ends the run at any step: the step under way is
// cut short, the headset unplugged, the runtime shut down and the data folder
// removed (or kept, as above); the exit status is 128 + the signal's number.
// OSKELL_HOST_PAUSE_AT=<n> makes the run wait for such a signal at the start
// of its n-th step.
//
// Plain progress goes to standard output. The runtime's own log lines go to
// the log file, and also to standard error with --verbose or
// OSKELL_LOG_STDERR=1.
#include "CallManager/Call.h"
#include "CallManager/CallManager.h"
#include "CallManager/CallStateNames.h"
#include "CallManager/Session.h"
#include "Configuration/IConfigurationManager.h"
#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/Enumerations.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "Foundation/Converter.h"
#include "Foundation/IAudioMixer.h"
#include "Foundation/IWaveOutPlayer.h"
#include "Foundation/LogSink.h"
#include "Foundation/LogWriter.h"
#include "Foundation/MacLogger.h"
#include "Foundation/PathUtils.h"
#include "Foundation/SystemInfo.h"
#include "Hidal/ReportReader.h"
#include "OskellRuntimeSDK/OskellRuntimeSDK.h"
#include "Platform/AudioOutput.h"
#include "Platform/Hid.h"
#include "Platform/RunLoop.h"
#include "Platform/SimHidBus.h"
#include "Platform/SimReadyHeadset.h"
#include "Platform/SimulatedAudioOutput.h"
#include "Platform/SimulatedAudioSystem.h"
#include "SessionManager/ISessionManager.h"
#include "Settings/DeviceSettingsCoordinator.h"

#include "ExampleSoftphone.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace P = Korvane::Platform;

namespace {

constexpr uint16_t kHeadsetProductId = 0x0042;
// The headset's name, as its HID product name and as its system audio
// devices' name: the runtime finds the audio devices of a headset by it.
const char* const kHeadsetName = "Korvane Headset";
// The simulated headset is the bus's ready headset, which keeps its own
// state (its mute, its battery level): its vendor usages (page 0xFFA0) of the
// buttons and ringer, and its reports.
namespace ready = sim::readyHeadset;
constexpr uint16_t kVendorTalk = ready::kTalk;
constexpr uint16_t kVendorRinger = ready::kRinger;
constexpr uint8_t kVendorButtonReport = ready::kButtonReport;
constexpr uint8_t kVolumeUpBit = ready::kVolumeUpBit;
constexpr uint8_t kMuteBit = ready::kMuteBit;
constexpr uint8_t kTalkBit = ready::kTalkBit;
// Every wait below is for something the simulated devices do at once; this
// only bounds a run that went wrong.
constexpr auto kEventLimit = std::chrono::seconds(3);

std::string utf8(const std::wstring& text)
{
    return Converter::ConvertToUTF8String(text);
}

// ---- Ending on a signal ----------------------------------------------------

// Thrown at the next step or wait once SIGINT or SIGTERM came; the host
// then cleans up what it started.
struct Stopped {};

std::mutex stopLock;
std::condition_variable stopHeard;
std::atomic<int> stopSignal{0};
// While the host cleans up, waits run to their end and steps are not cut.
std::atomic<bool> cleaningUp{false};

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Blocks both signals in this thread and every thread started after it (the
// runtime's too), and hears them on a thread of its own.
void watchStopSignals()
{
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int received = 0;
        if (sigwait(&signals, &received) != 0)
            return;
        std::lock_guard<std::mutex> guard(stopLock);
        stopSignal = received;
        stopHeard.notify_all();
    }).detach();
}

// Waits until a signal came.
void waitForStopSignal()
{
    std::unique_lock<std::mutex> guard(stopLock);
    stopHeard.wait(guard, [] { return stopSignal != 0; });
}

void stopPoint()
{
    if (stopSignal != 0 && !cleaningUp)
        throw Stopped{};
}

// The step at whose start the run waits for a signal (OSKELL_HOST_PAUSE_AT).
int pauseAtStep()
{
    const char* at = std::getenv("OSKELL_HOST_PAUSE_AT");
    return at ? std::atoi(at) : 0;
}

// The run's steps and what failed in them. A failed check keeps the run
// going, so every step shows what it can. Each step ends with one line of
// what it checked and saw; the run's last line says that every step passed
// or names those that did not.
class Steps {
public:
    void begin(const char* title)
    {
        end();
        stopPoint();
        std::printf("\n== %s\n", title);
        current_ = title;
        ++count_;
        if (count_ == pauseAtStep() && !cleaningUp) {
            std::printf("  paused at step %d (OSKELL_HOST_PAUSE_AT): waiting for SIGINT or SIGTERM\n", count_);
            std::fflush(stdout);
            waitForStopSignal();
        }
        stopPoint();
    }
    // Marks the step under way as the one a signal cut short.
    void stoppedHere()
    {
        if (stoppedIn_.empty() && !current_.empty()) {
            stoppedIn_ = current_;
            std::printf("  => step cut short by the signal\n");
            current_.clear();
            checked_.clear();
            stepFailed_ = false;
        }
    }
    bool check(bool ok, const std::string& what)
    {
        if (!ok) {
            std::printf("  FAILED: %s\n", what.c_str());
            failed_ += std::string(failed_.empty() ? "" : "; ") + "step \"" + current_ + "\": " + what;
            stepFailed_ = true;
        }
        checked_ += (checked_.empty() ? "" : "; ") + what + (ok ? "" : " (FAILED)");
        return ok;
    }
    bool failed() const { return !failed_.empty(); }
    // The last line; the program's exit status.
    int finish()
    {
        end();
        if (const int signal = stopSignal.load()) {
            std::printf("\nOskell host example stopped by %s during step \"%s\"%s%s\n",
                        signal == SIGINT ? "SIGINT" : "SIGTERM", stoppedIn_.c_str(), failed_.empty() ? "" : "; FAILED: ",
                        failed_.c_str());
            return 128 + signal;
        }
        if (failed_.empty())
            std::printf("\nOskell host example: all %d steps passed\n", count_);
        else
            std::printf("\nOskell host example FAILED: %s\n", failed_.c_str());
        return failed_.empty() ? 0 : 1;
    }

private:
    // The step's line of what it checked and saw.
    void end()
    {
        if (current_.empty())
            return;
        std::printf("  => %s: %s\n", stepFailed_ ? "step FAILED" : "step passed, checked",
                    checked_.empty() ? "(nothing)" : checked_.c_str());
        current_.clear();
        checked_.clear();
        stepFailed_ = false;
    }

    std::string current_;
    std::string stoppedIn_;
    std::string checked_;
    std::string failed_;
    bool stepFailed_ = false;
    int count_ = 0;
};

Steps steps;

void step(const char* title)
{
    steps.begin(title);
}

bool check(bool ok, const std::string& what)
{
    return steps.check(ok, what);
}

// ---- Logging --------------------------------------------------------------

// Hands every line to the file logger and, when asked, to standard error.
class HostLogSink final : public Korvane::ILogSink {
public:
    explicit HostLogSink(bool toStderr)
        : file_(Korvane::makeFileLogSink()), stderr_(toStderr ? Korvane::makeStderrLogSink() : nullptr)
    {
    }
    void write(const std::string& body) override
    {
        file_->write(body);
        if (stderr_)
            stderr_->write(body);
    }
    void start() override { file_->start(); }
    void stop() override { file_->stop(); }

private:
    std::shared_ptr<Korvane::ILogSink> file_;
    std::shared_ptr<Korvane::ILogSink> stderr_;
};

// Takes the lines after the file logger has stopped.
class QuietLogSink final : public Korvane::ILogSink {
public:
    void write(const std::string&) override {}
};

struct Options {
    bool verbose = false;
    bool hidraw = false;
    bool keepData = false;
    bool help = false;
    bool valid = true;
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    const char* env = std::getenv("OSKELL_LOG_STDERR");
    options.verbose = env && std::strcmp(env, "1") == 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0 || std::strcmp(argv[i], "-v") == 0)
            options.verbose = true;
        else if (std::strcmp(argv[i], "--hidraw") == 0)
            options.hidraw = true;
        else if (std::strcmp(argv[i], "--keep-data") == 0)
            options.keepData = true;
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            options.help = true;
        else
            options.valid = false;
    }
    return options;
}

void printUsage(FILE* to, const char* program)
{
    std::fprintf(to,
                 "usage: %s [--verbose] [--hidraw] [--keep-data] [--help]\n"
                 "Walks through the runtime on a simulated headset, step by step; exits 0 when every step passed.\n"
                 "  -v, --verbose  also print the runtime's log lines on standard error (as OSKELL_LOG_STDERR=1)\n"
                 "  --hidraw       run on the computer's own headsets (hidraw) until Ctrl-C instead\n"
                 "  --keep-data    keep the temporary data folder (log file, user settings) and print where it is\n"
                 "  -h, --help     print this and exit\n"
                 "Without XDG_DATA_HOME set, the run's data go to a fresh folder below $TMPDIR (default /tmp),\n"
                 "removed at the end unless --keep-data is given or a step failed.\n",
                 program);
}

// The run's own data folder; empty when XDG_DATA_HOME was given.
std::string temporaryDataFolder;

std::string logFilePath()
{
    return MacLogger::getLogPath() + "/Oskell.log.txt";
}

bool startLogging(const Options& options)
{
    step("Logging");
    if (const char* set = std::getenv("XDG_DATA_HOME"); set && *set) {
        std::printf("  data folder (XDG_DATA_HOME, left in place): %s\n", set);
    } else {
        // Keep the user's own data folder clean: a fresh folder per run.
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/oskell-host-XXXXXX";
        const bool made = mkdtemp(folder.data()) != nullptr;
        if (!check(made, "a temporary data folder made: " + folder))
            return false;
        temporaryDataFolder = folder;
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        std::printf("  data folder (temporary XDG_DATA_HOME, %s): %s\n",
                    options.keepData ? "kept at the end: --keep-data" : "removed at the end unless a step fails",
                    folder.c_str());
    }
    Korvane::setLogSink(std::make_shared<HostLogSink>(options.verbose));
    LogWriter_info("Oskell host example starting", "main", "<>");
    std::printf("  log file: %s\n", logFilePath().c_str());
    std::printf("  log lines on standard error: %s\n",
                options.verbose ? "yes" : "no (--verbose or OSKELL_LOG_STDERR=1)");
    return check(std::filesystem::is_directory(MacLogger::getLogPath()),
                 "the log folder " + MacLogger::getLogPath() + " exists");
}

// Stops the file logger, which writes what it still holds, counts the lines
// and removes the run's temporary data folder unless it is to be kept.
void stopLogging(const Options& options)
{
    step("Stopping the logger");
    LogWriter_info("Oskell host example done", "main", "<>");
    std::shared_ptr<Korvane::ILogSink> quiet =
        options.verbose ? Korvane::makeStderrLogSink() : std::make_shared<QuietLogSink>();
    if (auto previous = Korvane::setLogSink(quiet))
        previous->stop();
    std::ifstream in(logFilePath());
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    std::printf("  %zu lines in %s\n", lines, logFilePath().c_str());
    check(lines > 0, std::to_string(lines) + " lines in the log file");
    if (temporaryDataFolder.empty())
        return;
    if (options.keepData || steps.failed()) {
        std::printf("  data folder kept (%s): %s\n", options.keepData ? "--keep-data" : "a step failed",
                    temporaryDataFolder.c_str());
        return;
    }
    std::error_code error;
    std::filesystem::remove_all(temporaryDataFolder, error);
    std::printf("  removed the temporary data folder %s\n", temporaryDataFolder.c_str());
    check(!error && !std::filesystem::exists(temporaryDataFolder), "the temporary data folder is gone");
}

// ---- System information ---------------------------------------------------

void showSystemInfo()
{
    step("System information");
    std::wstring name, version, text;
    const bool system = Korvane::SystemInfo::getOSInfo(name, version);
    if (system)
        std::printf("  system: %s %s\n", utf8(name).c_str(), utf8(version).c_str());
    if (Korvane::SystemInfo::getComputerName(text))
        std::printf("  computer: %s\n", utf8(text).c_str());
    if (Korvane::SystemInfo::getProcessorInfo(text))
        std::printf("  processor: %s\n", utf8(text).c_str());
    if (Korvane::SystemInfo::getCurrentUserId(text))
        std::printf("  user: %s\n", utf8(text).c_str());
    std::printf("  local time: %s\n", utf8(Korvane::SystemInfo::getDateTimeTZ()).c_str());
    std::wstring locale = Korvane::SystemInfo::getLocale();
    std::printf("  locale: %s\n", locale.empty() ? "(not a supported one)" : utf8(locale).c_str());
    check(system && !name.empty(), "the system's name read: " + utf8(name) + " " + utf8(version));
}

// ---- Audio ----------------------------------------------------------------

struct AudioRig {
    std::shared_ptr<P::SimulatedAudioSystem> system;
    std::shared_ptr<P::SimulatedAudioOutput> output;
    P::AudioDeviceID headset = P::kAudioNoDevice;
};

// The backend the runtime chose at start, and what a sound server shows.
void reportAudioBackend()
{
    step("Audio backend");
    const std::string backend = P::audioBackendName();
    std::printf("  runs on: %s\n", backend.c_str());
    check(backend == "PulseAudio" || backend == "simulated" || backend == "none",
          "the runtime chose an audio backend: " + backend);
    if (backend != "PulseAudio")
        return;
    std::shared_ptr<P::IAudioSystem> system = P::audioSystem();
    std::vector<P::AudioDeviceID> ids;
    system->deviceList(ids);
    P::AudioDeviceID output = 0, input = 0;
    system->defaultDevice(P::AudioScope::Output, output);
    system->defaultDevice(P::AudioScope::Input, input);
    for (P::AudioDeviceID id : ids) {
        std::string name, maker, uid;
        system->deviceName(id, name);
        system->deviceManufacturer(id, maker);
        system->deviceUID(id, uid);
        std::printf("  device %u: %s (%s)%s%s [%s]\n", id, name.c_str(), maker.empty() ? "maker unknown" : maker.c_str(),
                    id == output ? " default output" : "", id == input ? " default input" : "", uid.c_str());
    }
}

AudioRig setUpAudio()
{
    reportAudioBackend();
    // The simulated headset has no device on a real server: its walk-through
    // runs on a simulated system.
    step("Simulated audio system");
    AudioRig rig;
    rig.system = std::make_shared<P::SimulatedAudioSystem>();
    auto builtIn = [](const std::string& name, bool input, bool output) {
        auto device = P::SimulatedAudioDevice::make(name, input, output);
        device.transportType = P::kAudioTransportBuiltIn;
        return device;
    };
    rig.system->addDevice(builtIn("Built-in Output", false, true));
    rig.system->addDevice(builtIn("Built-in Microphone", true, false));
    auto headset = P::SimulatedAudioDevice::make(kHeadsetName, true, true);
    char model[64];
    std::snprintf(model, sizeof model, "%s:%04X:%04X", kHeadsetName, KORVANE_VID, kHeadsetProductId);
    headset.modelUID = model;
    headset.volumes[{P::AudioScope::Input, 1}] = 0.5f; // a mono microphone channel beside the master
    rig.headset = rig.system->addDevice(headset);
    rig.output = std::make_shared<P::SimulatedAudioOutput>(rig.system);
    P::setAudioSystem(rig.system);
    P::setAudioOutput(rig.output);

    std::vector<P::AudioDeviceID> ids;
    rig.system->deviceList(ids);
    for (P::AudioDeviceID id : ids) {
        std::string name;
        rig.system->deviceName(id, name);
        auto device = rig.system->device(id);
        std::printf("  device %u: %-20s %s%s\n", id, name.c_str(), device->input ? "input " : "",
                    device->output ? "output" : "");
    }
    std::wstring output, input;
    Korvane::SystemInfo::getDefaultAudioDevices(output, input);
    std::printf("  defaults read by SystemInfo: output \"%s\", input \"%s\"\n", utf8(output).c_str(),
                utf8(input).c_str());
    check(ids.size() == 3, std::to_string(ids.size()) + " devices listed, the headset among them");
    check(utf8(output) == "Built-in Output" && utf8(input) == "Built-in Microphone",
          "SystemInfo reads the simulated defaults: \"" + utf8(output) + "\", \"" + utf8(input) + "\"");
    return rig;
}

bool driveMixer(const AudioRig& rig)
{
    step("Audio mixer on the headset");
    IAudioMixer* mixer = nullptr;
    if (!check(getAudioMixer(&mixer) == 0 && mixer, "getAudioMixer gave a mixer"))
        return false;
    std::unique_ptr<IAudioMixer, void (*)(IAudioMixer*)> owned(mixer, [](IAudioMixer* m) { m->Release(); });
    bool ok = check(mixer->attach(Converter::ConvertToWString(kHeadsetName).c_str()),
                    std::string("the mixer attached to \"") + kHeadsetName + "\"");
    std::printf("  attached to \"%s\"\n", kHeadsetName);

    auto speaker = [&] {
        return rig.system->volumeOf(rig.headset, P::AudioScope::Output, P::kAudioMasterElement).value_or(-1.0f);
    };
    mixer->setMicrophoneMute(true);
    std::printf("  microphone muted: %s\n", mixer->getMicrophoneMute() ? "yes" : "no");
    ok = check(mixer->getMicrophoneMute(), "its microphone reads muted after setMicrophoneMute(true)") && ok;
    mixer->setMicrophoneMute(false);
    std::printf("  microphone muted: %s\n", mixer->getMicrophoneMute() ? "yes" : "no");
    ok = check(!mixer->getMicrophoneMute(), "and unmuted after setMicrophoneMute(false)") && ok;

    const float start = speaker();
    std::printf("  speaker volume %.3f", start);
    mixer->incrementVolume();
    std::printf(" -> up %.3f", speaker());
    mixer->incrementVolume();
    std::printf(" -> up %.3f", speaker());
    mixer->decrementVolume();
    std::printf(" -> down %.3f\n", speaker());
    char volumes[96];
    std::snprintf(volumes, sizeof volumes, "two steps up and one down raised the speaker volume %.3f -> %.3f", start,
                  speaker());
    ok = check(speaker() > start, volumes) && ok;
    mixer->detach();
    return ok;
}

constexpr size_t kWaveHeaderBytes = 44;

// 16-bit mono PCM: a short 440 Hz beep.
std::vector<uint8_t> beepWave(uint32_t rate, double seconds)
{
    const uint32_t frames = static_cast<uint32_t>(rate * seconds);
    const uint32_t dataBytes = frames * 2;
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    auto tag = [&out](const char* id) { out.insert(out.end(), id, id + 4); };
    tag("RIFF");
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);        // integer PCM
    put(1, 2);        // mono
    put(rate, 4);
    put(rate * 2, 4); // bytes per second
    put(2, 2);        // bytes per frame
    put(16, 2);
    tag("data");
    put(dataBytes, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const double sample = 0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * i / rate);
        put(static_cast<uint16_t>(static_cast<int16_t>(sample * 32767)), 2);
    }
    return out;
}

bool playOnHeadset(const AudioRig& rig)
{
    step("Wave file on the headset");
    std::string folder;
    const bool temporary = Korvane::PathUtils::getTemporaryPath(folder);
    if (!check(temporary, "the runtime's private temporary folder: " + folder))
        return false;
    const std::string path = folder + "/ring.wav";
    const std::vector<uint8_t> wave = beepWave(8000, 0.25);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wave.data()),
                                                static_cast<std::streamsize>(wave.size()));
    std::printf("  wrote %s (%zu bytes, 0.25 s of 440 Hz)\n", path.c_str(), wave.size());

    IWaveOutPlayer* player = IWaveOutPlayer::getInstance(Converter::PathToWString(path));
    std::printf("  the player lists %d devices:\n", player->getNumDevices());
    int headsetKey = -1;
    for (int key : player->getDeviceKeys()) {
        const std::wstring interfaceText = player->getInterface(key);
        std::printf("    key %d: %s\n", key, utf8(interfaceText).c_str());
        if (interfaceText.rfind(Converter::ConvertToWString(kHeadsetName) + L"#", 0) == 0)
            headsetKey = key;
    }
    bool ok = check(headsetKey >= 0, "the player lists the headset (key " + std::to_string(headsetKey) + ")");
    if (ok) {
        const int played = player->Play(headsetKey);
        std::string uid;
        rig.system->deviceUID(rig.headset, uid);
        const size_t bytes = rig.output->played(uid).size();
        std::printf("  Play(%d) = %d: %zu bytes reached \"%s\"\n", headsetKey, played, bytes, kHeadsetName);
        ok = check(played == 0 && bytes == wave.size() - kWaveHeaderBytes,
                   "Play answered " + std::to_string(played) + " and all " + std::to_string(bytes) +
                       " sample bytes reached the headset") && ok;
    }
    IWaveOutPlayer::freeInstance(player);
    std::remove(path.c_str());
    return ok;
}

// ---- The runtime ----------------------------------------------------------

// Polls `condition` until it holds, at most kEventLimit.
template <class Condition>
bool waitUntil(Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + kEventLimit;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        stopPoint();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Counts the calls of a callback, so the host can wait for them.
class Counter {
public:
    void add()
    {
        std::lock_guard guard(lock_);
        ++count_;
        changed_.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kEventLimit, [&] { return count_ >= count; });
    }
    size_t count()
    {
        std::lock_guard guard(lock_);
        return count_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    size_t count_ = 0;
};

// The devices the session manager announces.
class SessionDevices final : public ISessionManagerIntDevEvents {
public:
    void onDeviceAdded(const wchar_t* const& path) override
    {
        std::printf("  session manager: arrival of %s\n", utf8(path ? path : L"").c_str());
        {
            std::lock_guard guard(lock_);
            last_ = path ? path : L"";
        }
        added.add();
    }
    void onDeviceRemoved(const wchar_t* const& path) override
    {
        std::printf("  session manager: removal of %s\n", utf8(path ? path : L"").c_str());
        removed.add();
    }
    std::wstring lastArrival()
    {
        std::lock_guard guard(lock_);
        return last_;
    }

    Counter added;
    Counter removed;

private:
    std::mutex lock_;
    std::wstring last_;
};

// What one subscriber hears (call states by name, events, notices), printed
// as "<who>: <text>" and kept, so the host can wait for a text.
class Heard {
public:
    explicit Heard(const char* who) : who_(who) {}
    void add(const std::string& text)
    {
        std::printf("  %s: %s\n", who_, text.c_str());
        std::lock_guard guard(lock_);
        texts_.push_back(text);
        changed_.notify_all();
    }
    void add(eCallState state) { add(Korvane::CallStateName(state)); }
    // Waits for a text among those heard after the mark was taken.
    class Mark {
    public:
        explicit Mark(Heard& log) : log_(log), from_(log.count()) {}
        bool waitFor(const std::string& text) { return log_.waitFor(text, from_); }
        bool waitFor(eCallState state) { return waitFor(Korvane::CallStateName(state)); }

    private:
        Heard& log_;
        size_t from_;
    };

private:
    size_t count()
    {
        std::lock_guard guard(lock_);
        return texts_.size();
    }
    bool waitFor(const std::string& text, size_t from)
    {
        std::unique_lock guard(lock_);
        auto heard = [&] {
            return std::find(texts_.begin() + static_cast<std::ptrdiff_t>(from), texts_.end(), text) != texts_.end();
        };
        // In short slices, so that a signal cuts the wait short.
        const auto deadline = std::chrono::steady_clock::now() + kEventLimit;
        while (!heard() && std::chrono::steady_clock::now() < deadline) {
            stopPoint();
            changed_.wait_for(guard, std::chrono::milliseconds(20));
        }
        return heard();
    }

    const char* who_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

std::string deviceStateText(int32_t state, const std::wstring& path)
{
    return "device state " + Korvane::DeviceStateName(state) + " for " + utf8(path);
}

// What the session manager's subscriber hears: the call states it passes on
// and the device states.
class RuntimeWatcher final : public ISessionManagerEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        states.add(args.callState);
        return true;
    }
    bool OnDeviceStateChanged(const DeviceStateEventArgs& args) override
    {
        states.add(deviceStateText(args.state, args.devicePath));
        return true;
    }
    Heard states{"session manager subscriber"};
};

// What the softphone's session hears of its calls.
class SoftphoneEvents final : public ICallEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        states.add(args.callState);
        return true;
    }
    bool OnCallRequest(const CallRequestEventArgs&) override { return true; }
    Heard states{"softphone"};
};

// The runtime as a host holds it: the faces the entry points hand out.
struct Runtime {
    ISessionManager* sessions = nullptr;
    ISessionManagerInt* sessionsInt = nullptr;
    IConfigurationManager* config = nullptr;
    SessionDevices devices;
    RuntimeWatcher watcher;
    bool started = false;
};

bool startRuntime(Runtime& runtime)
{
    step("The runtime through its entry points");
    runtime.started = true;
    bool ok = check(InitOskellRuntime() == 0, "InitOskellRuntime answered 0");
    const bool faces = getSessionManager(&runtime.sessions) == 0 && runtime.sessions &&
                       getSessionManagerInt(&runtime.sessionsInt) == 0 && runtime.sessionsInt &&
                       getConfigManager(&runtime.config) == 0 && runtime.config;
    ok = check(faces, "getSessionManager, getSessionManagerInt and getConfigManager answered 0 with their objects") &&
         ok;
    if (!ok)
        return false;
    std::printf("  InitOskellRuntime: started (device manager, notification relay, session manager with its\n"
                "  call manager, configuration manager), client mode %d\n",
                static_cast<int>(runtime.config->GetClientMode()));
    runtime.sessionsInt->regCbDevEvents(&runtime.devices);
    runtime.sessions->registerCallback(&runtime.watcher);
    std::printf("  subscribed to the session manager's device notices and call states\n");
    return true;
}

void stopRuntime(Runtime& runtime)
{
    if (!runtime.started)
        return;
    step("Shutting down");
    if (runtime.sessions)
        runtime.sessions->unregisterCallback(&runtime.watcher);
    if (runtime.sessionsInt)
        runtime.sessionsInt->unregCbDevEvents(&runtime.devices);
    ShutDownOskellRuntime();
    runtime.sessions = nullptr;
    runtime.sessionsInt = nullptr;
    runtime.config = nullptr;
    runtime.started = false;
    std::printf("  ShutDownOskellRuntime: stopped\n");
    ISessionManager* gone = nullptr;
    check(getSessionManager(&gone) == 6 && !gone, "getSessionManager answers 6 (not started) afterwards");
}

// ---- The simulated headset -------------------------------------------------

P::SimDevice plugHeadset()
{
    // The bus takes the report sizes from the descriptor.
    const P::SimDeviceProperties properties{
        .productId = kHeadsetProductId,
        .primaryUsage = 0x05,     // telephony headset
        .primaryUsagePage = 0x0B,
        .product = kHeadsetName,
        .manufacturer = "Korvane",
        .serialNumber = "EX0001",
    };
    // The ready headset fills its own state and battery reports and keeps its mute.
    return ready::plug(properties);
}

std::string hex(const uint8_t* bytes, size_t length)
{
    std::string out;
    char byte[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", bytes[i]);
        out += byte;
    }
    return out;
}

// The raw input reports of the device, after its events handler saw them.
class RawReports final : public IDeviceCallback {
public:
    void onInputReport(const ReportDataEventArgs& report) override
    {
        std::printf("  device:   raw input report %s\n", hex(report.data, report.length).c_str());
        arrived.add();
    }
    Counter arrived;
};

void showDevice(IDevice& device)
{
    wchar_t text[256];
    auto show = [&](const char* label, DMResult (IDevice::*get)(wchar_t*, int) const) {
        if ((device.*get)(text, 256) == DM_RESULT_SUCCESS)
            std::printf("  %-13s %s\n", label, utf8(text).c_str());
    };
    show("product:", &IDevice::getProductName);
    show("manufacturer:", &IDevice::getManufacturerName);
    show("serial:", &IDevice::getSerialNumber);
    show("name:", &IDevice::getInternalName);
    show("path:", &IDevice::getDevicePath);
    std::printf("  supports vendor talk 0x%02X: %s, ringer 0x%02X: %s\n", kVendorTalk,
                device.isSupported(kVendorTalk) ? "yes" : "no", kVendorRinger,
                device.isSupported(kVendorRinger) ? "yes" : "no");
    std::printf("  attached by the call manager: %s\n", device.isAttached() ? "yes" : "no");
}

// The typed events the device's events handler decodes.
class HostEvents final : public IDeviceEventsCallback {
public:
    void onTalkButtonPressed(const DeviceEventArgs& args) override { heard.add("talk button " + button(args)); }
    void onButtonPressed(const DeviceEventArgs& args) override { heard.add("button " + button(args)); }
    void onMuteStateChanged(const DeviceEventArgs& args) override
    {
        heard.add(std::string("mute state ") + (args.muted ? "muted" : "unmuted"));
    }
    void onAudioStateChanged(const DeviceEventArgs& args) override
    {
        heard.add("audio state " + AudioStateToString(args.audioState));
    }
    void onFlashButtonPressed(const DeviceEventArgs& args) override { heard.add("flash button " + button(args)); }
    void onSmartButtonPressed(const DeviceEventArgs& args) override { heard.add("smart button " + button(args)); }
    Heard heard{"events"};

private:
    static std::string button(const DeviceEventArgs& args) { return HeadsetButtonToString(args.button); }
};

// What the call manager hears from the device listener.
class HostListener final : public IDeviceListenerCallback {
public:
    void onHeadsetButtonPressed(const DeviceListenerEventArgs& args) override
    {
        heard.add("headset button " + HeadsetButtonToString(args.headsetButton));
    }
    void onHeadsetStateChanged(const DeviceListenerEventArgs& args) override
    {
        heard.add("headset state " + HeadsetStateChangeToString(args.headsetStateChange));
    }
    void onBaseButtonPressed(const DeviceListenerEventArgs& args) override
    {
        heard.add("base button " + BaseButtonToString(args.baseButton));
    }
    void onBaseStateChanged(const DeviceListenerEventArgs& args) override
    {
        heard.add("base state " + BaseStateChangeToString(args.baseStateChange));
    }
    void onATDStateChanged(const DeviceListenerEventArgs& args) override
    {
        heard.add("ATD state " + ATDStateChangeToString(args.atdStateChange));
    }
    Heard heard{"listener"};
};

// The headset on the simulated bus and its device object, lent by the runtime.
struct Headset {
    P::SimDevice sim;
    IDevice* device = nullptr;
    IDeviceEvents* events = nullptr;
    IDeviceListener* listener = nullptr;
    std::wstring path;
    HostEvents hostEvents;
    HostListener hostListener;
    RawReports raw;
};

bool plugHeadsetIn(Runtime& runtime, Headset& headset)
{
    step("A headset arrives");
    std::printf("  plugging a headset (vid 0x%04X, pid 0x%04X) into the simulated HID bus\n", KORVANE_VID,
                kHeadsetProductId);
    Heard::Mark arrival(runtime.watcher.states);
    headset.sim = plugHeadset();
    if (!check(runtime.devices.added.waitFor(1), "arrival announced by the session manager"))
        return false;
    const std::wstring path = runtime.devices.lastArrival();
    headset.path = path;
    // The session manager announces the arrival before the call manager takes the device.
    if (!check(waitUntil([&] {
                   return runtime.sessions->getDeviceForPath(path.c_str(), &headset.device) == SM_RESULT_SUCCESS &&
                          headset.device;
               }),
               "the device object for the arrival's path"))
        return false;
    std::printf("  no installed-devices entry: the default host command, events and listener\n");
    IDevice& device = *headset.device;
    showDevice(device);
    check(device.isAttached(), "the call manager attached the headset");
    check(arrival.waitFor(deviceStateText(DEVICE_STATE_PRIMARY, path)), "the headset became the primary device");
    // The call manager's own notice of the arrival comes half a second later.
    check(arrival.waitFor(Korvane::kArrived), "the call manager's arrival notice");
    if (!check(device.getDeviceEvents(&headset.events) == DM_RESULT_SUCCESS && headset.events &&
                   device.getDeviceListener(&headset.listener) == DM_RESULT_SUCCESS && headset.listener,
               "the device's handlers"))
        return false;
    // Beside the call manager, the host hears what the device reports.
    headset.events->regCbDeviceEvents(&headset.hostEvents);
    headset.listener->registerCallback(&headset.hostListener);
    device.registerCallback(&headset.raw);
    return true;
}

void stopWatchingHeadset(Headset& headset)
{
    if (headset.device)
        headset.device->unregisterCallback(&headset.raw);
    if (headset.listener)
        headset.listener->unregisterCallback(&headset.hostListener);
    if (headset.events)
        headset.events->unregCbDeviceEvents(&headset.hostEvents);
    headset.device = nullptr;
    headset.events = nullptr;
    headset.listener = nullptr;
}

// The ringer bit of the headset's last indicator report.
bool ringing(const P::SimDevice& headset)
{
    bool on = false;
    for (const P::SimTransfer& write : headset.outputs())
        if (write.reportId == ready::kIndicatorReport && write.bytes.size() > 1)
            on = (write.bytes[1] & ready::kRingerBit) != 0;
    return on;
}

bool waitRinging(const P::SimDevice& headset, bool on)
{
    return waitUntil([&] { return ringing(headset) == on; });
}

// Presses and releases one button of the vendor report; `bit` is its place
// in the report's byte, as the descriptor lists the buttons. Returns once the
// device has handled both reports.
bool pressButton(Headset& headset, const char* name, uint8_t bit)
{
    std::printf("  pressing %s on the headset\n", name);
    const size_t before = headset.raw.arrived.count();
    headset.sim.sendInput({kVendorButtonReport, bit});
    headset.sim.sendInput({kVendorButtonReport, 0x00});
    if (!headset.raw.arrived.waitFor(before + 2))
        return check(false, std::string("the press and release of ") + name + " reached the device");
    return true;
}

// The headset toggles its own mute state; its mute button tells the runtime.
bool pressMute(Headset& headset)
{
    const bool pressed = pressButton(headset, "mute", kMuteBit);
    const std::vector<uint8_t> state = headset.sim.feature(ready::kStateReport).value_or(std::vector<uint8_t>{});
    const bool muted = state.size() > 1 && (state[1] & ready::kMuteStateBit);
    std::printf("  the headset's state report now: %s (%s)\n", hex(state.data(), state.size()).c_str(),
                muted ? "muted" : "not muted");
    return pressed;
}

// Marks on what the host's subscribers hear, taken before one action: the
// session manager's subscriber, the softphone's session (when there is one),
// and the device's events and listener.
struct Marks {
    Marks(Runtime& runtime, Headset& headset, Heard& softphone)
        : subscriber(runtime.watcher.states), softphone(softphone), events(headset.hostEvents.heard),
          listener(headset.hostListener.heard)
    {
    }
    Marks(Runtime& runtime, Headset& headset) : Marks(runtime, headset, runtime.watcher.states) {}
    // The call state reached both the softphone and the subscriber.
    bool bothHeard(eCallState state) { return subscriber.waitFor(state) && softphone.waitFor(state); }
    // The listener and the events handler told the host of the button.
    bool button(const char* event, HeadsetButton pressed)
    {
        const std::string name = HeadsetButtonToString(pressed);
        return listener.waitFor("headset button " + name) && events.waitFor(std::string(event) + " " + name);
    }

    Heard::Mark subscriber;
    Heard::Mark softphone;
    Heard::Mark events;
    Heard::Mark listener;
};

bool softphoneCall(Runtime& runtime, Headset& headset, const AudioRig& audio)
{
    step("A softphone call on the headset");
    ISession* session = nullptr;
    runtime.sessions->registerSession(L"Example Softphone", &session);
    ICallCommand* command = nullptr;
    SoftphoneEvents softphone;
    // Gives the session back however the step ends (a signal cuts it short).
    struct Leave {
        Runtime& runtime;
        ISession*& session;
        ICallCommand*& command;
        SoftphoneEvents& softphone;
        ~Leave()
        {
            if (command)
                command->Release();
            if (session) {
                session->unregisterCallback(&softphone);
                runtime.sessions->unregisterSession(session);
                session->Release();
            }
        }
    } leave{runtime, session, command, softphone};
    if (session) {
        session->registerCallback(&softphone);
        session->getCallCommand(&command);
    }
    bool ok = check(session && command, "a softphone session and its call commands");
    if (ok) {
        Korvane::CallID call;
        call.setID(1);
        std::printf("  the softphone reports an incoming call\n");
        headset.sim.clearTransfers();
        Marks ringing(runtime, headset, softphone.states);
        command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET);
        ok = check(ringing.bothHeard(CALL_RINGING) && waitRinging(headset.sim, true),
                   "CALL_RINGING at the softphone and the subscriber, the headset's ringer bit on") && ok;
        for (const P::SimTransfer& write : headset.sim.outputs())
            std::printf("  the headset received output report %u: %s\n", write.reportId,
                        hex(write.bytes.data(), write.bytes.size()).c_str());

        Marks answered(runtime, headset, softphone.states);
        ok = pressButton(headset, "talk", kTalkBit) && ok;
        ok = check(answered.button("talk button", HEADSET_BUTTON_TALK), "the host heard the talk button") && ok;
        ok = check(answered.bothHeard(CALL_IN_PROGRESS) && waitRinging(headset.sim, false),
                   "the talk button answered the call (CALL_IN_PROGRESS, ringer off)") && ok;

        for (const bool mute : {true, false}) {
            Marks muted(runtime, headset, softphone.states);
            ok = pressMute(headset) && ok;
            const std::string state = HeadsetStateChangeToString(mute ? HS_STATE_MUTE_ON : HS_STATE_MUTE_OFF);
            ok = check(muted.button("button", HEADSET_BUTTON_MUTE) && muted.listener.waitFor("headset state " + state) &&
                           muted.events.waitFor(mute ? "mute state muted" : "mute state unmuted"),
                       mute ? "the host heard the headset mute itself" : "the host heard the headset unmute itself") &&
                 ok;
            ok = check(muted.softphone.waitFor(mute ? MUTEON : MUTEOFF),
                       mute ? "the softphone heard MUTEON" : "the softphone heard MUTEOFF on the next press") && ok;
        }

        auto speaker = [&] {
            return audio.system->volumeOf(audio.headset, P::AudioScope::Output, P::kAudioMasterElement)
                .value_or(-1.0f);
        };
        const float before = speaker();
        Marks louder(runtime, headset, softphone.states);
        ok = pressButton(headset, "volume up", kVolumeUpBit) && ok;
        ok = check(louder.button("button", HEADSET_BUTTON_VOLUME_UP) && waitUntil([&] { return speaker() > before; }),
                   "volume up raised the headset's speaker") && ok;
        std::printf("  the headset's speaker volume went %.3f -> %.3f\n", before, speaker());

        Marks ended(runtime, headset, softphone.states);
        ok = pressButton(headset, "talk", kTalkBit) && ok;
        ok = check(ended.bothHeard(CALL_ENDED) && ended.subscriber.waitFor(ANSWERED_AND_ENDED) &&
                       ended.bothHeard(CALL_IDLE),
                   "the talk button ended the call (CALL_ENDED, ANSWERED_AND_ENDED, CALL_IDLE)") && ok;
    }
    return ok;
}

// The host's own softphone plug-in (examples/softphone_plugin): loaded from
// its folder, it answers a call request by placing the call on the headset.
bool pluginCall(Runtime& runtime, Headset& headset)
{
    step("A softphone plug-in places a requested call");
    runtime.sessionsInt->SetPluginPaths({Converter::ConvertToWString(OSKELL_EXAMPLE_PLUGIN_DIR)});
    const SMResult started = runtime.sessions->setOption(SM_OPTION_START_PLUGINS, 1);
    std::printf("  setOption(SM_OPTION_START_PLUGINS, 1) answered %d (1: no interface module is installed)\n",
                static_cast<int>(started));
    bool active = false;
    bool ok = check(runtime.sessions->getActive(kExampleSoftphoneId, active) == SM_RESULT_SUCCESS && active,
                    "getActive reports the loaded plug-in 4200 active");
    if (!ok)
        return false;

    Korvane::Contact contact;
    contact.setName(L"Alex Example");
    contact.setPhone(L"+1 555 0100");
    Marks placed(runtime, headset);
    std::printf("  the host asks the plug-in's softphone to call Alex Example\n");
    ok = check(runtime.sessionsInt->MakeCall(kExampleSoftphoneId, &contact) == SM_RESULT_SUCCESS &&
                   placed.subscriber.waitFor(CALL_IN_PROGRESS),
               "MakeCall(4200) answered 0 and the plug-in's call reached CALL_IN_PROGRESS");
    Marks ended(runtime, headset);
    ok = pressButton(headset, "talk", kTalkBit) && ok;
    ok = check(ended.button("talk button", HEADSET_BUTTON_TALK), "the host heard the talk button") && ok;
    ok = check(ended.subscriber.waitFor(CALL_ENDED) && ended.subscriber.waitFor(ANSWERED_AND_ENDED) &&
                   ended.subscriber.waitFor(CALL_IDLE),
               "the talk button ended it (CALL_ENDED, ANSWERED_AND_ENDED, CALL_IDLE)") && ok;
    ok = check(runtime.sessionsInt->UnloadPlugin(kExampleSoftphoneId) == SM_RESULT_SUCCESS, "UnloadPlugin(4200) answered 0") &&
         ok;
    return ok;
}

bool deviceSettings()
{
    step("Device settings");
    DeviceSettingsCoordinator coordinator;
    const std::vector<DevSettingDataLockable> read = coordinator.GetDeviceSettings(kHeadsetProductId);
    std::printf("  the headset offers %zu setting(s)\n", read.size());
    check(!read.empty(), "the headset's settings read: " + std::to_string(read.size()));
    for (const DevSettingDataLockable& setting : read)
        std::printf("  setting %s (%s)\n", DeviceSettingsDefs_GetName(setting.data.id),
                    setting.lockState == DEV_SETTING_LOCKED ? "locked" : "not locked");
    DeviceSettingSetter setter = coordinator.StartDeviceSettings(kHeadsetProductId);
    DevSettingData change{};
    change.id = DS_tiltora;
    change.value.boolValue = true;
    const int result = setter.Set(change);
    std::printf("  setting tiltora to true: %s\n", result == 0 ? "written" : "refused");
    const DevSettingDataLockable now = coordinator.GetDevSetting(kHeadsetProductId, DS_tiltora, nullptr);
    std::printf("  tiltora reads back %s\n", now.data.value.boolValue ? "true" : "false");
    return check(result == 0 && now.data.value.boolValue, "tiltora written and read back true");
}

bool showBattery(Runtime& runtime)
{
    step("Battery");
    IDevice* active = nullptr;
    if (!check(runtime.sessions->getActiveDevice(&active) == SM_RESULT_SUCCESS && active,
               "getActiveDevice gave the primary device"))
        return false;
    const BatteryLevel level = DeviceDecorator(active).getBatteryLevel();
    active->Release();
    std::printf("  battery level of the primary device: %s\n", BatteryLevelToString(level).c_str());
    // What the ready headset's battery report holds (kBatteryLevelAtPlug).
    return check(level == BATTERY_LEVEL_HIGH, "its battery level reads " + BatteryLevelToString(level) +
                                                  ", what the headset's battery report holds");
}

bool unplugHeadset(Runtime& runtime, Headset& headset)
{
    step("Removal");
    stopWatchingHeadset(headset);
    std::printf("  unplugging the headset\n");
    Heard::Mark removal(runtime.watcher.states);
    headset.sim.unplug();
    bool ok = check(runtime.devices.removed.waitFor(1), "removal announced by the session manager");
    return check(removal.waitFor(deviceStateText(DEVICE_STATE_NOT_PRIMARY, headset.path)),
                 "the headset stopped being the primary device") && ok;
}

bool driveHeadset(const AudioRig& audio)
{
    Runtime runtime;
    Headset headset;
    bool ok = false;
    try {
        ok = startRuntime(runtime) && plugHeadsetIn(runtime, headset);
        if (ok) {
            ok = softphoneCall(runtime, headset, audio);
            ok = pluginCall(runtime, headset) && ok;
            ok = deviceSettings() && ok;
            ok = showBattery(runtime) && ok;
        }
    } catch (const Stopped&) {
        // Unplug and shut down as a finished run does, then end the run.
        steps.stoppedHere();
        cleaningUp = true;
        stopWatchingHeadset(headset);
        if (headset.sim.valid())
            unplugHeadset(runtime, headset);
        stopRuntime(runtime);
        throw;
    }
    stopWatchingHeadset(headset);
    if (headset.sim.valid())
        ok = unplugHeadset(runtime, headset) && ok;
    stopRuntime(runtime);
    return ok;
}

// Announces the computer's own headsets until SIGINT or SIGTERM.
bool watchRealHeadsets()
{
    Runtime runtime;
    bool ok = false;
    try {
        ok = startRuntime(runtime);
        if (ok) {
            std::printf("  HID backend: %s; plug a headset in (Ctrl-C ends)\n", P::hidBackendName().c_str());
            std::fflush(stdout);
            waitForStopSignal();
        }
    } catch (const Stopped&) {
    }
    steps.stoppedHere();
    cleaningUp = true;
    stopRuntime(runtime);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);
    if (options.help) {
        printUsage(stdout, argv[0]);
        return 0;
    }
    if (!options.valid) {
        printUsage(stderr, argv[0]);
        return 2;
    }
    std::printf("Oskell host example\n");
    // Before any thread starts, so that every thread leaves both signals to the watcher.
    watchStopSignals();
    try {
        if (!startLogging(options))
            return steps.finish();
    } catch (const Stopped&) {
        steps.stoppedHere();
        cleaningUp = true;
        stopLogging(options);
        return steps.finish();
    }
    // The HID manager delivers on the main run loop; a Linux host serves it
    // on a thread of its choosing.
    P::MainRunLoopThread mainLoop;
    if (options.hidraw) {
        watchRealHeadsets();
        stopLogging(options);
        return steps.finish();
    }
    // The simulated headsets: HID managers are made on the simulated bus from
    // here on. It comes before InitOskellRuntime, which makes the device
    // manager's HID manager on the backend installed then (hidraw otherwise).
    P::SimHidBus::instance();

    // Each step checks what it should bring; `steps` keeps what failed.
    try {
        showSystemInfo();
        const AudioRig audio = setUpAudio();
        driveMixer(audio);
        playOnHeadset(audio);
        driveHeadset(audio);
    } catch (const Stopped&) {
        steps.stoppedHere();
    }
    cleaningUp = true;

    stopLogging(options);
    P::setAudioOutput(nullptr);
    P::setAudioSystem(nullptr);
    return steps.finish();
}
