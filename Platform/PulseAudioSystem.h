// The audio system over a PulseAudio server (also answered by PipeWire's
// pulse server), through the client library's threaded main loop.
//
// Devices are the server's sinks (output) and sources (input; the monitors of
// sinks are left out). A device's name is its description, its device UID the
// server's sink or source name, its model UID "description:vendor:product"
// with the USB ids when the server knows them, its maker the vendor name.
// Volumes: the master element is the loudest channel, elements 1.. are the
// channels; 1.0 is the server's normal volume (a louder device reads 1.0).
// Mute has the master element only.
//
// Every call asks the server and waits for its answer; once the connection is
// lost (the server went away) every call fails with kAudioUnspecifiedError
// and listeners get one device-list notice. No reconnection is tried.
#pragma once

#include "Platform/AudioListenerQueue.h"
#include "Platform/AudioSystem.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace Korvane::Platform {

class PulseAudioSystem final : public IAudioSystem {
public:
    // Connects to `server` ("unix:/path/to/socket"...), or when empty to the
    // one the environment names, never starting one; null when none answers
    // within `timeout`.
    static std::shared_ptr<PulseAudioSystem> connect(const std::string& server = "",
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~PulseAudioSystem() override;
    PulseAudioSystem(const PulseAudioSystem&) = delete;
    PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

    bool connected() const;

    AudioStatus deviceListSize(uint32_t& bytes) override;
    AudioStatus deviceList(std::vector<AudioDeviceID>& devices) override;
    AudioStatus deviceName(AudioDeviceID device, std::string& name) override;
    AudioStatus deviceManufacturer(AudioDeviceID device, std::string& manufacturer) override;
    AudioStatus deviceModelUID(AudioDeviceID device, std::string& uid) override;
    AudioStatus deviceUID(AudioDeviceID device, std::string& uid) override;
    AudioStatus deviceTransportType(AudioDeviceID device, uint32_t& transport) override;
    AudioStatus defaultDevice(AudioScope direction, AudioDeviceID& device) override;
    AudioStatus setDefaultDevice(AudioScope direction, AudioDeviceID device) override;
    AudioStatus volume(AudioDeviceID device, AudioScope scope, uint32_t element, float& value) override;
    AudioStatus setVolume(AudioDeviceID device, AudioScope scope, uint32_t element, float value) override;
    AudioStatus mute(AudioDeviceID device, AudioScope scope, uint32_t element, uint32_t& value) override;
    AudioStatus setMute(AudioDeviceID device, AudioScope scope, uint32_t element, uint32_t value) override;
    AudioStatus addDeviceListListener(AudioPropertyListener listener, AudioListenerToken& token) override;
    AudioStatus removeDeviceListListener(AudioListenerToken token) override;

    // For the output over the same connection.
    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }
    // With the main loop locked: whether the connection is ready, and waits
    // for an operation to end (false when it failed, the connection broke or
    // `giveUp`, checked at each wake-up, held; the operation is then cancelled).
    bool readyLocked() const;
    bool awaitLocked(pa_operation* operation, const std::function<bool()>& giveUp = nullptr);

    struct Node;

private:
    struct Snapshot;
    PulseAudioSystem() = default;

    AudioStatus snapshot(Snapshot& out);
    AudioStatus text(AudioDeviceID device, std::string Node::*field, std::string& out);
    AudioStatus find(AudioDeviceID device, AudioScope scope, Node& node);
    AudioStatus runSuccess(const std::function<pa_operation*(pa_context*, void*)>& start);

    static void onState(pa_context* context, void* self);
    static void onEvent(pa_context* context, int event, uint32_t index, void* self);

    AudioListenerQueue listeners_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool lostReported_ = false;   // guarded by the main loop lock
};

} // namespace Korvane::Platform
