// A private sound server for tests: its own folder, socket and script, no
// system or session bus, a headset and a built-in card as null sinks and
// sources. Stopped (and its folder removed) on destruction.
#pragma once

#include "support/TempDir.h"

#include <memory>
#include <string>

namespace Korvane::Platform {
class PulseAudioSystem;
}

namespace testsupport {

class PulseServer {
public:
    static constexpr const char* kHeadset = "Tamsor Headset";
    static constexpr const char* kHeadsetSink = "tamsor_headset_sink";
    static constexpr const char* kHeadsetSource = "tamsor_headset_source";
    static constexpr const char* kBuiltIn = "Built-in Audio";
    static constexpr const char* kBuiltInSink = "builtin_sink";
    static constexpr const char* kBuiltInSource = "builtin_source";

    // Whether the server program is installed.
    static bool installed();

    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server and waits (bounded) until it answers.
    bool start();
    // Ends the server now (SIGKILL: it goes away as in a crash) and reaps it.
    void kill();
    // Stops the server (SIGSTOP: it hangs, neither answering nor going away)
    // and lets it go on (SIGCONT).
    void pause() const;
    void resume() const;
    // "unix:<socket>", for PulseAudioSystem::connect.
    std::string address() const;
    // Loads a module (a null sink: a device plugged in); its index, or -1.
    int loadModule(const std::string& name, const std::string& arguments) const;
    bool unloadModule(int index) const;
    // Suspends a sink (it plays nothing, the server answers on) or resumes it.
    bool suspendSink(const std::string& name, bool suspend) const;
    // A fresh connection to it.
    std::shared_ptr<Korvane::Platform::PulseAudioSystem> connect() const;

private:
    TempDir dir_;
    int pid_ = -1;
};

} // namespace testsupport

#include "Platform/AudioSystem.h"

#include <gtest/gtest.h>

#include <vector>

namespace testsupport {

// Tests against a private server of their own, with a connection to it;
// skipped when the server program is not installed.
class PulseServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    // A playback stream as the server reports it.
    struct Stream {
        std::string sink;   // the sink's server name
        std::string name;
        uint32_t rate = 0;
        uint32_t channels = 0;
    };
    std::vector<Stream> streams() const;
    // The device with this device UID (the server's name), or none.
    Korvane::Platform::AudioDeviceID deviceWithUID(const std::string& uid) const;

    PulseServer server;
    std::shared_ptr<Korvane::Platform::PulseAudioSystem> system;
};

} // namespace testsupport
