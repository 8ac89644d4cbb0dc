// Small pieces the drivers that implement the handler interfaces themselves
// share: owned usage objects, version texts into a caller's buffer and the
// system audio mixer bound to the device.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "Foundation/IAudioMixer.h"

#include <cstddef>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>

using OwnedUsage = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// Defines an operation of `Class` that the family lacks: it logs its entry
// and exit and answers 5 without touching the device or its arguments.
#define FAMILY_NOT_SUPPORTED(Class, signature)                                                                         \
    DMResult Class::signature                                                                                          \
    {                                                                                                                  \
        FUNCLOG;                                                                                                       \
        return DM_RESULT_NOT_SUPPORTED;                                                                                \
    }

// Copies the text and its terminator into `length` characters; nothing is
// written when they do not fit (2) or there is no buffer (3).
inline DMResult copyVersionText(const std::wstring& text, wchar_t* buffer, uint32_t length)
{
    if (!buffer)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    if (text.size() >= length)
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return DM_RESULT_SUCCESS;
}

// The system audio mixer of a device handler: got and attached to the
// device's product name on first use, detached and released with the owner.
// Any thread; calls are serialised.
class HandlerAudioMixer {
public:
    // `nameCharacters`: the buffer the product name is read into.
    HandlerAudioMixer(IDevice* device, size_t nameCharacters);
    ~HandlerAudioMixer();
    HandlerAudioMixer(const HandlerAudioMixer&) = delete;
    HandlerAudioMixer& operator=(const HandlerAudioMixer&) = delete;

    // Whether a mixer is held after trying to get one.
    bool init();
    void incrementVolume();
    void decrementVolume();
    // Sets the computer's microphone mute only when it differs.
    void microphoneMute(bool mute);

private:
    bool initLocked();

    IDevice* device_;
    size_t nameCharacters_;
    std::mutex lock_;
    IAudioMixer* mixer_ = nullptr;
};
