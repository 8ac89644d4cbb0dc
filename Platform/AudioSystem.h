// The computer's audio hardware as the runtime sees it: the device list, each
// device's properties, the default input and output devices, volumes and mute
// flags per scope and channel, and a listener for changes of the device list.
//
// Contract:
// - Every call may come from any thread; a backend guards its own state.
// - Calls return kAudioOk or an error code; outputs are written only on success.
// - Device-list listeners are called on the backend's own notification thread,
//   one call at a time (a serial queue shared by every listener of a backend),
//   never while the backend holds its own lock, so a listener may call back
//   into the backend.
// - removeDeviceListListener called from inside a listener returns at once;
//   called from any other thread it first waits for a running call of that
//   listener to return. Once it has returned, the listener is not called again,
//   so its owner may be destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Korvane::Platform {

using AudioDeviceID = uint32_t;
using AudioStatus = int32_t;
using AudioListenerToken = uint64_t;

inline constexpr AudioStatus kAudioOk = 0;
inline constexpr AudioStatus kAudioUnspecifiedError = 0x77686174;   // 'what'
inline constexpr AudioStatus kAudioUnknownProperty = 0x77686f3f;    // 'who?'
inline constexpr AudioStatus kAudioBadObject = 0x216f626a;          // '!obj'
inline constexpr AudioStatus kAudioIllegalOperation = 0x6e6f7065;   // 'nope'

inline constexpr AudioDeviceID kAudioNoDevice = 0;
// Element 0 is the master channel; 1 and 2 are the first two channels.
inline constexpr uint32_t kAudioMasterElement = 0;

// Transport type of a device built into the computer.
inline constexpr uint32_t kAudioTransportBuiltIn = 0x626c746e;      // 'bltn'

enum class AudioScope { Global, Input, Output };

enum class AudioSelector { Devices, DefaultInputDevice, DefaultOutputDevice, Name, VolumeScalar, Mute };

struct AudioPropertyAddress {
    AudioSelector selector = AudioSelector::Devices;
    AudioScope scope = AudioScope::Global;
    uint32_t element = kAudioMasterElement;
};

// Receives the addresses of the properties that changed.
using AudioPropertyListener = std::function<void(const std::vector<AudioPropertyAddress>&)>;

class IAudioSystem {
public:
    virtual ~IAudioSystem() = default;

    // The size of the device list in bytes (one AudioDeviceID per device).
    virtual AudioStatus deviceListSize(uint32_t& bytes) = 0;
    virtual AudioStatus deviceList(std::vector<AudioDeviceID>& devices) = 0;

    // Texts of a device, in UTF-8.
    virtual AudioStatus deviceName(AudioDeviceID device, std::string& name) = 0;
    virtual AudioStatus deviceManufacturer(AudioDeviceID device, std::string& manufacturer) = 0;
    virtual AudioStatus deviceModelUID(AudioDeviceID device, std::string& uid) = 0;
    virtual AudioStatus deviceUID(AudioDeviceID device, std::string& uid) = 0;
    virtual AudioStatus deviceTransportType(AudioDeviceID device, uint32_t& transport) = 0;

    // `direction` is Input or Output. Setting a device that cannot serve the
    // direction succeeds but leaves the default unchanged; read it back.
    virtual AudioStatus defaultDevice(AudioScope direction, AudioDeviceID& device) = 0;
    virtual AudioStatus setDefaultDevice(AudioScope direction, AudioDeviceID device) = 0;

    // Volume scalar (0.0 to 1.0) and mute flag (1 muted, 0 not) of one channel
    // (`element`) on the Input or Output scope.
    virtual AudioStatus volume(AudioDeviceID device, AudioScope scope, uint32_t element, float& value) = 0;
    virtual AudioStatus setVolume(AudioDeviceID device, AudioScope scope, uint32_t element, float value) = 0;
    virtual AudioStatus mute(AudioDeviceID device, AudioScope scope, uint32_t element, uint32_t& value) = 0;
    virtual AudioStatus setMute(AudioDeviceID device, AudioScope scope, uint32_t element, uint32_t value) = 0;

    // Installs a listener for the device list; `token` names it for removal.
    virtual AudioStatus addDeviceListListener(AudioPropertyListener listener, AudioListenerToken& token) = 0;
    virtual AudioStatus removeDeviceListListener(AudioListenerToken token) = 0;
};

// The process-wide audio system. Until a host or test sets one, it is the
// sound server's (PulseAudioSystem.h), made on first use; while no server
// answers it has no devices, so a mixer attaches to nothing, and it connects
// as soon as one does.
std::shared_ptr<IAudioSystem> audioSystem();
void setAudioSystem(std::shared_ptr<IAudioSystem> system);
// What audioSystem() runs on now: "PulseAudio", "simulated" (set by a host or
// a test) or "none" (no sound server answers).
std::string audioBackendName();

} // namespace Korvane::Platform
