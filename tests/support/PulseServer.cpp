/*
 * Runs a private pulseaudio process for tests, with a simulated headset and built-in card, and
 * talks to it over a socket in its own folder. start() writes the server's script, spawns it and
 * waits until a connection succeeds; module and sink requests then each open a connection for
 * themselves. pid_ is positive only while there is a child to signal and reap, and the signalling
 * methods rest on that. The fixture starts one server per test and keeps one connection, through
 * which it lists streams and looks up devices.
 */
#include "support/PulseServer.h"

#include "Platform/ChildProcess.h"
#include "Platform/PulseAudioSystem.h"
#include "support/Wait.h"

#include <pulse/pulseaudio.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

namespace testsupport {

namespace {

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/" + name;
        // An empty PATH entry is skipped, so the current directory is not searched: "/a::/b" tries
        // /a and then /b.
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

} // namespace

bool PulseServer::installed()
{
    return !findProgram("pulseaudio").empty();
}

PulseServer::PulseServer() = default;

PulseServer::~PulseServer()
{
    // The guard matters beyond saving work: kill() with 0 signals the caller's own process group,
    // and with -1 every process it may signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);   // a stopped server ends once it goes on
    Korvane::Platform::waitChild(pid_);
}

std::string PulseServer::address() const
{
    // Must name the same socket as the script that start() writes.
    return "unix:" + dir_.path() + "/native";
}

bool PulseServer::start()
{
    const std::string folder = dir_.path();
    // The order of the lines counts: the headset source is remapped from the headset sink's
    // monitor, so that sink must load first, and the defaults are set once their sink and source
    // exist. The temporary stream closes at the end of its statement, so the script is complete on
    // disk before the server starts.
    const std::string script = folder + "/test.pa";
    // The null sinks go without rewinds: with them an idle null sink renders
    // 2 s ahead and reads a new stream only once that has passed, where a
    // device's sink starts it at once.
    std::ofstream(script) << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << folder << "/native\n"
                          // Sink and source named as a real card's are: the product's name
                          // with the profile's.
                          << "load-module module-null-sink norewinds=1 sink_name=" << kHeadsetSink
                          << " sink_properties=\"device.description='" << kHeadset << " Analog Stereo' device.product.name='"
                          << kHeadset << "' device.vendor.name=Korvane device.vendor.id=3a5c device.product.id=0101\"\n"
                          << "load-module module-remap-source source_name=" << kHeadsetSource << " master="
                          << kHeadsetSink << ".monitor channels=1 source_properties=\"device.description='" << kHeadset
                          << " Mono' device.product.name='" << kHeadset << "'\"\n"
                          << "load-module module-null-sink norewinds=1 sink_name=" << kBuiltInSink
                          << " sink_properties=\"device.description='" << kBuiltIn
                          << "' device.form_factor=internal\"\n"
                          << "load-module module-null-source source_name=" << kBuiltInSource << " description=\""
                          << kBuiltIn << "\"\n"
                          << "set-default-sink " << kBuiltInSink << "\n"
                          << "set-default-source " << kBuiltInSource << "\n";
    // The server's own folders all lie in ours; no bus is reached (-n loads
    // no default script).
    pid_ = Korvane::Platform::spawnChild(
        "env",
        {"PULSE_RUNTIME_PATH=" + folder, "PULSE_STATE_PATH=" + folder, "HOME=" + folder,
         "DBUS_SESSION_BUS_ADDRESS=disabled:", "DBUS_SYSTEM_BUS_ADDRESS=disabled:", findProgram("pulseaudio"),
         "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", script, "--use-pid-file=no", "--realtime=no",
         "--high-priority=no", "--disable-shm=yes", "--log-target=stderr", "--log-level=error"},
        true);
    if (pid_ <= 0)
        return false;
    bool ended = false;
    // The child is polled before each connection attempt, so a server that dies early, for example
    // on a bad script line, ends the wait at once instead of using up the 10 seconds.
    waitUntil([&] { return (ended = Korvane::Platform::pollChild(pid_).has_value()) || connect() != nullptr; },
              std::chrono::milliseconds(10000));
    // An ended child must not be signalled or waited for again. After a mere timeout pid_ stays,
    // and the destructor ends the server.
    if (ended)
        pid_ = -1;
    return !ended && connect() != nullptr;
}

// SIGKILL ends a paused server too, so no SIGCONT is needed as in the destructor. Once the child
// is reaped pid_ is cleared, and a second call or the destructor does nothing.
void PulseServer::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    Korvane::Platform::waitChild(pid_);
    pid_ = -1;
}

// The stopped process keeps its socket and its connections, so clients see a server that does not
// answer rather than one that is gone.
void PulseServer::pause() const
{
    if (pid_ > 0)
        ::kill(pid_, SIGSTOP);
}

void PulseServer::resume() const
{
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
}

int PulseServer::loadModule(const std::string& name, const std::string& arguments) const
{
    auto system = connect();
    if (!system)
        return -1;
    // Preset to the invalid index, so a request that never completes gives -1, just as a module
    // that the server refuses does.
    uint32_t index = PA_INVALID_INDEX;
    auto c = system->connection();
    // libpulse wants this lock held for calls on a context from outside the mainloop's thread. The
    // callback has no captures, as the C interface takes a plain function pointer, and writes
    // through the pointer passed last.
    pa_threaded_mainloop_lock(c->mainloop());
    c->awaitLocked(pa_context_load_module(
        c->context(), name.c_str(), arguments.c_str(),
        [](pa_context*, uint32_t i, void* out) { *static_cast<uint32_t*>(out) = i; }, &index));
    pa_threaded_mainloop_unlock(c->mainloop());
    return index == PA_INVALID_INDEX ? -1 : static_cast<int>(index);
}

namespace {

// Runs one request that answers with success on a fresh connection.
bool succeeds(const PulseServer& server,
              const std::function<pa_operation*(pa_context*, pa_context_success_cb_t, void*)>& start)
{
    auto system = server.connect();
    if (!system)
        return false;
    bool success = false;
    auto c = system->connection();
    pa_threaded_mainloop_lock(c->mainloop());
    bool done = c->awaitLocked(start(
        c->context(), [](pa_context*, int ok, void* out) { *static_cast<bool*>(out) = ok != 0; }, &success));
    pa_threaded_mainloop_unlock(c->mainloop());
    // Both are needed: done tells that the wait went well, success what the server answered.
    return done && success;
}

} // namespace

bool PulseServer::unloadModule(int index) const
{
    // A negative index, such as loadModule() returns on failure, gives false without connecting.
    return index >= 0 && succeeds(*this, [&](pa_context* c, pa_context_success_cb_t cb, void* out) {
               return pa_context_unload_module(c, static_cast<uint32_t>(index), cb, out);
           });
}

bool PulseServer::suspendSink(const std::string& name, bool suspend) const
{
    return succeeds(*this, [&](pa_context* c, pa_context_success_cb_t cb, void* out) {
        return pa_context_suspend_sink_by_name(c, name.c_str(), suspend, cb, out);
    });
}

std::shared_ptr<Korvane::Platform::PulseAudioSystem> PulseServer::connect() const
{
    return Korvane::Platform::PulseAudioSystem::connect(address(), std::chrono::milliseconds(2000));
}

} // namespace testsupport

namespace testsupport {

// A skip or a failed assertion returns from SetUp at once, so system stays unset then.
void PulseServerTest::SetUp()
{
    if (!PulseServer::installed())
        GTEST_SKIP() << "the pulseaudio server program is not installed";
    ASSERT_TRUE(server.start());
    system = server.connect();
    ASSERT_NE(system, nullptr);
}

std::vector<PulseServerTest::Stream> PulseServerTest::streams() const
{
    struct Seen {
        std::map<uint32_t, std::string> sinks;
        std::vector<std::pair<uint32_t, Stream>> inputs;
    } seen;
    // Sinks and streams come from two separate queries and are joined by sink index afterwards,
    // because a stream's info carries only the index of its sink.
    auto c = system->connection();
    if (!c)
        return {};
    pa_threaded_mainloop_lock(c->mainloop());
    c->awaitLocked(pa_context_get_sink_info_list(
        c->context(),
        [](pa_context*, const pa_sink_info* info, int eol, void* out) {
            // The callback runs once per entry with eol 0 and once more at the end with no info.
            // The strings belong to libpulse and last only for the call, so they are copied.
            if (eol == 0 && info)
                static_cast<Seen*>(out)->sinks[info->index] = info->name;
        },
        &seen));
    c->awaitLocked(pa_context_get_sink_input_info_list(
        c->context(),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* out) {
            if (eol == 0 && info)
                static_cast<Seen*>(out)->inputs.push_back(
                    {info->sink, Stream{"", info->name ? info->name : "", info->sample_spec.rate,
                                        info->sample_spec.channels}});
        },
        &seen));
    pa_threaded_mainloop_unlock(c->mainloop());
    std::vector<Stream> out;
    for (auto& [sink, stream] : seen.inputs) {
        // A stream on sink 3 gets the name stored under 3; if the first query did not list that
        // sink, the lookup yields an empty name.
        stream.sink = seen.sinks[sink];
        out.push_back(stream);
    }
    return out;
}

Korvane::Platform::AudioDeviceID PulseServerTest::deviceWithUID(const std::string& wanted) const
{
    std::vector<Korvane::Platform::AudioDeviceID> ids;
    system->deviceList(ids);
    for (auto id : ids) {
        // A device whose UID cannot be read is passed over, and the first match wins.
        std::string uid;
        if (system->deviceUID(id, uid) == Korvane::Platform::kAudioOk && uid == wanted)
            return id;
    }
    return Korvane::Platform::kAudioNoDevice;
}

} // namespace testsupport
