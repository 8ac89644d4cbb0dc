/*
 * Controls volume and microphone mute through one audio mixer, obtained on first need and kept
 * until destruction. Each public operation takes the lock and calls initLocked, so a failed start
 * is retried by the next operation.
 */
#include "DeviceManager/DeviceManager/HandlerSupport.h"

#include <vector>

HandlerAudioMixer::HandlerAudioMixer(IDevice* device, size_t nameCharacters)
    : device_(device), nameCharacters_(nameCharacters)
{
}

HandlerAudioMixer::~HandlerAudioMixer()
{
    // The lock is not taken, so no other call may still be running.
    if (mixer_) {
        mixer_->detach();
        mixer_->Release();
    }
}

// The caller must hold lock_.
bool HandlerAudioMixer::initLocked()
{
    if (mixer_)
        return true;
    if (getAudioMixer(&mixer_) == -1 || !mixer_) {
        mixer_ = nullptr;
        return false;
    }
    // Zero filling leaves an empty name when there is no device.
    std::vector<wchar_t> name(nameCharacters_, L'\0');
    if (device_)
        device_->getProductName(name.data(), static_cast<int>(name.size()));
    mixer_->attach(name.data());
    return true;
}

bool HandlerAudioMixer::init()
{
    std::lock_guard<std::mutex> guard(lock_);
    return initLocked();
}

void HandlerAudioMixer::incrementVolume()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (initLocked())
        mixer_->incrementVolume();
}

void HandlerAudioMixer::decrementVolume()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (initLocked())
        mixer_->decrementVolume();
}

void HandlerAudioMixer::microphoneMute(bool mute)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (initLocked() && mixer_->getMicrophoneMute() != mute)
        mixer_->setMicrophoneMute(mute);
}
