// The host command of the QK26 corded device (product id 55877). No factory
// creates it: a host builds it for the device, before the QK26Event of the
// same device.
//
// The command talks through one vendor feature report (sign-on, exclusive
// use, audio, ring) and one output report (the version request). Operations
// run on the caller's thread; the flags and ids it keeps are also written by
// the event handler on the device's report reader thread.
#pragma once

#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"

#include <atomic>
#include <cstdint>

inline constexpr uint16_t kQK26ProductId = 55877;

class QK26Command : public IHostCommandDisposable, public IExtendedVersion, public IPeripheralDevice {
public:
    // Borrows the device, which must outlive the command; sends nothing.
    explicit QK26Command(IDevice* device);
    void Release() override;
    ~QK26Command() override = default;

    IHostCommandQuery* getQuery() override;
    DMResult setRing(bool on) override;
    DMResult getAudioState(AudioState& state) const override;
    // MONOON and MONOOFF switch the audio; any other state is kept but gives 5.
    DMResult setAudioState(AudioState state) override;
    DMResult getMute(bool& muted) const override;
    DMResult registerCommand(RegistrationType type) override;
    // USB only: the device's version number in lower-case hexadecimal.
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t size) const override;
    bool isSupported(FeatureType feature) const override;
    // From the device's version report; 0 until one arrived.
    int32_t getProductId() override;
    int32_t getVersionNumber() override;
    bool isPeripheralDevice() const override;

    // The feature report with sign-on, exclusive use, audio and ring.
    DMResult SetQK26Usages();
    // Sign-on alone; the argument is not used (sign-off also signs on).
    DMResult SetSignOn(bool on);
    DMResult SetSignOnExclusive();
    // Writes the version request, then holds the caller 100 ms (seam time).
    DMResult GetPellorVersion();
    DMResult GetFeatureUsage(USAGE usage, bool& set) const;
    DMResult GetInputReportIDForOutputUsage(USAGE usage, uint8_t& id) const;
    DMResult WriteOutput(const uint8_t* report, int32_t length);
    void setMute(bool muted);
    void setProductId(int32_t productId);
    void setVersionNumber(int32_t versionNumber);

private:
    DMResult writeFeature(bool exclusive, bool audioAndRing);

    IDevice* m_device;
    IDeviceAttributes* m_attributes = nullptr;
    std::atomic<AudioState> m_audioState{AUDIO_STATE_UNKNOWN};
    std::atomic<bool> m_mute{false};
    std::atomic<bool> m_audioOn{false};
    std::atomic<bool> m_ring{false};
    std::atomic<int32_t> m_productId{0};
    std::atomic<int32_t> m_versionNumber{0};
    HostCommandQuery m_query;
};
