// A simulated audio system for tests and the example host: devices are added
// and removed by hand, every volume and mute write is recorded, and single
// calls can be made to fail.
//
// Listeners run on one notification thread owned by the system (see
// AudioSystem.h); the thread is joined by the destructor. A device-list change
// (addDevice, removeDevice) queues one notice with the address
// {Devices, Global, 0} for every listener installed at that moment.
#pragma once

#include "Platform/AudioListenerQueue.h"
#include "Platform/AudioSystem.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace Korvane::Platform {

// Values per channel: (scope, element).
template <class T>
using AudioChannelMap = std::map<std::pair<AudioScope, uint32_t>, T>;

struct SimulatedAudioDevice {
    // A missing text makes its property read fail.
    std::optional<std::string> name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> modelUID;
    std::optional<std::string> deviceUID;
    uint32_t transportType = 0;
    // Whether the device can be the default input or output device.
    bool input = false;
    bool output = false;
    // Channels that have a volume or a mute flag, per (scope, element).
    AudioChannelMap<float> volumes;
    AudioChannelMap<uint32_t> mutes;

    // A device named `name` with a master volume of `level` and a clear mute
    // flag on each direction it serves.
    static SimulatedAudioDevice make(const std::string& name, bool input, bool output, float level = 0.5f);
};

// One recorded volume or mute write.
struct AudioWrite {
    AudioDeviceID device;
    AudioSelector selector;   // VolumeScalar or Mute
    AudioScope scope;
    uint32_t element;
    double value;
    bool operator==(const AudioWrite&) const = default;
};

// Calls that can be made to fail with kAudioUnspecifiedError.
enum class AudioFailure { DeviceListSize, DeviceList, DefaultRead, DefaultWrite, AddListener };

class SimulatedAudioSystem final : public IAudioSystem {
public:
    SimulatedAudioSystem();
    ~SimulatedAudioSystem() override;
    SimulatedAudioSystem(const SimulatedAudioSystem&) = delete;
    SimulatedAudioSystem& operator=(const SimulatedAudioSystem&) = delete;

    // Adds a device at the end of the list. The first device that can serve a
    // direction becomes its default when that direction has none.
    AudioDeviceID addDevice(SimulatedAudioDevice device);
    // Removes it; a default it held passes to the first remaining device that
    // can serve the direction, or to none. False for an unknown device.
    bool removeDevice(AudioDeviceID device);
    std::optional<SimulatedAudioDevice> device(AudioDeviceID device) const;
    std::optional<float> volumeOf(AudioDeviceID device, AudioScope scope, uint32_t element) const;
    std::optional<uint32_t> muteOf(AudioDeviceID device, AudioScope scope, uint32_t element) const;

    std::vector<AudioWrite> writes() const;
    void clearWrites();
    void setFailure(AudioFailure call, bool fail);

    // Queues a notice of `changed` for every installed listener.
    void notify(const std::vector<AudioPropertyAddress>& changed);
    size_t listenerCount() const;
    // Runs `hook` on the notification thread before each listener call, once
    // that call counts as running (tests use it to hold a call in progress).
    void setBeforeListener(std::function<void()> hook);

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

private:
    const SimulatedAudioDevice* find(AudioDeviceID device) const;
    SimulatedAudioDevice* find(AudioDeviceID device);
    AudioStatus text(AudioDeviceID device, std::optional<std::string> SimulatedAudioDevice::*field, std::string& out);
    // With the lock held: the channel's value, or why there is none.
    template <class T>
    AudioStatus channel(AudioDeviceID device, AudioChannelMap<T> SimulatedAudioDevice::*map, AudioScope scope,
                        uint32_t element, T*& value);
    template <class T>
    AudioStatus readChannel(AudioDeviceID device, AudioChannelMap<T> SimulatedAudioDevice::*map, AudioScope scope,
                            uint32_t element, T& value) const;
    template <class T>
    AudioStatus writeChannel(AudioDeviceID device, AudioChannelMap<T> SimulatedAudioDevice::*map,
                             AudioSelector selector, AudioScope scope, uint32_t element, T value);
    bool failing(AudioFailure call) const;
    void reassignDefault(AudioDeviceID& current, bool SimulatedAudioDevice::*capability);

    mutable std::mutex lock_;
    std::vector<std::pair<AudioDeviceID, SimulatedAudioDevice>> devices_;
    AudioDeviceID nextId_ = 40;
    AudioDeviceID defaultInput_ = kAudioNoDevice;
    AudioDeviceID defaultOutput_ = kAudioNoDevice;
    std::vector<AudioWrite> writes_;
    std::vector<AudioFailure> failures_;
    // Last member: its thread is joined before the rest goes.
    AudioListenerQueue listeners_;
};

} // namespace Korvane::Platform
