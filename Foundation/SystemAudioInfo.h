// What system information asks of the computer's audio devices: the default
// devices, their names and the built-in device's maker. Until a system audio
// backend supplies these, the neutral default knows no devices.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Which default device: 0 input, 1 output (any other value counts as input).
enum AudioMixerRoute : int {
    AudioMixerRouteInput = 0,
    AudioMixerRouteOutput = 1,
};

namespace Korvane {

class ISystemAudioInfo {
public:
    virtual ~ISystemAudioInfo() = default;
    // The default device's id for the route, 0 when it cannot be read.
    virtual uint32_t defaultDevice(AudioMixerRoute route) = 0;
    // The device's name (UTF-8), nothing when it cannot be read.
    virtual std::optional<std::string> deviceName(uint32_t device) = 0;
    // The manufacturer of the first built-in device, nothing when none.
    virtual std::optional<std::string> builtInManufacturer() = 0;
};

// The audio facts in use; the neutral default unless one was set.
std::shared_ptr<ISystemAudioInfo> systemAudioInfo();
// Replaces them; null restores the default. Returns the old ones.
std::shared_ptr<ISystemAudioInfo> setSystemAudioInfo(std::shared_ptr<ISystemAudioInfo> info);

} // namespace Korvane
