// The audio mixer that does nothing: a handler holds it until it has the
// system mixer, so its volume and mute actions need no null checks.
#pragma once

#include "Foundation/IAudioMixer.h"

class NullAudioMixer : public IAudioMixer {
public:
    // Always a member of its user: nothing to give back.
    void Release() override {}
    bool attach(const wchar_t* deviceName) override { return deviceName != nullptr; }
    void detach() override {}
    void setMicrophoneMute(bool mute) override { m_microphoneMute = mute; }
    bool getMicrophoneMute() override { return m_microphoneMute; }
    void decrementVolume() override {}
    void incrementVolume() override {}

private:
    bool m_microphoneMute = false;
};
