// The host command of the Tandrel family. It rings through the telephony
// ringer usage of an output report; the audio link and the headset mute are
// vendor buttons of a feature report; the version texts come from the USB
// release number and a vendor feature value array.
//
// Threads: the commands run on the caller's thread; every transfer uses a
// usage object of its own, so callers share no report buffer.
// SetRFLinkState is called by TandrelEvent on the report-reader thread.
//
// Ownership: the device and its attributes are borrowed and must outlive the
// command; whoever received it gives it back with Release().
#pragma once

#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"

#include <atomic>
#include <cstdint>

class TandrelCommand : public IHostCommandDisposable {
public:
    explicit TandrelCommand(IDevice* device);
    TandrelCommand(const TandrelCommand&) = delete;
    TandrelCommand& operator=(const TandrelCommand&) = delete;

    void Release() override;
    ~TandrelCommand() override = default;

    IHostCommandQuery* getQuery() override;
    // Ringing waits 100 ms, then writes the ringer cleared and then set.
    DMResult setRing(bool on) override;
    DMResult getAudioState(AudioState& state) const override;
    DMResult setAudioState(AudioState state) override;
    DMResult getMute(bool& muted) const override;
    DMResult registerCommand(RegistrationType type) override;
    // USB: the release number in upper-case hexadecimal. BASE and REMOTE: at
    // most five characters of the nibble text.
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t length) const override;
    bool isSupported(FeatureType feature) const override;

    void SetRFLinkState(bool up);
    // 0 until reported, 1 link up, 2 link down.
    int32_t getRFLinkState() const { return m_rfLinkState.load(); }

private:
    IDevice* m_device;
    IDeviceAttributes* m_attributes = nullptr;
    HostCommandQuery m_query;
    std::atomic<int32_t> m_rfLinkState{0};
};
