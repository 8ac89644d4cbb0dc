// The host command of the Sterrow family: the telephony ringer of an output
// report, and sign-on, audio link, headset mute and the version bytes as
// vendor usages (page 0xFFA0) of a feature report. It keeps the last known
// audio link state.
//
// Threads: the commands run on the caller's thread, each transfer through a
// usage object of its own; SetRFLinkState comes from SterrowEvent on the
// report-reader thread.
//
// Ownership: the device and its attributes are borrowed and must outlive the
// command; whoever received it gives it back with Release().
#pragma once

#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"

#include <atomic>

class SterrowCommand : public IHostCommandDisposable {
public:
    explicit SterrowCommand(IDevice* device);
    SterrowCommand(const SterrowCommand&) = delete;
    SterrowCommand& operator=(const SterrowCommand&) = delete;

    void Release() override;
    ~SterrowCommand() override;

    IHostCommandQuery* getQuery() override;
    DMResult setRing(bool on) override;
    // A failed read reports the link off.
    DMResult getAudioState(AudioState& state) const override;
    // Refused (DM_RESULT_FAIL, nothing sent) for the state already known;
    // any state but MONOON switches the link off.
    DMResult setAudioState(AudioState state) override;
    // A failed read reports not muted.
    DMResult getMute(bool& muted) const override;
    // Only SIGNON sets the sign-on usage; every other type clears it.
    DMResult registerCommand(RegistrationType type) override;
    // BASE and REMOTE only, after reading the version bytes.
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t length) const override;
    bool isSupported(FeatureType feature) const override;

    void SetRFLinkState(bool up);

    // One report each, through a usage object of its own. The feature
    // functions answer the read's result, and a write's when it follows.
    bool SetOutputUsage(const Usage& usage) const;
    DMResult SetFeatureUsage(const Usage& usage) const;
    DMResult GetFeatureUsage(const Usage& usage, bool& on) const;
    DMResult GetAudioEnabled(bool& on) const;
    DMResult GetMuted(bool& on) const;
    DMResult SetAudioEnabled(AudioState state);

private:
    IDevice* m_device;
    IDeviceAttributes* m_attributes = nullptr;
    mutable std::atomic<AudioState> m_audioState{AUDIO_STATE_UNKNOWN};
    HostCommandQuery m_query;
};
