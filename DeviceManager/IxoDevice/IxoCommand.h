// The host command of the Ixo devices, which speak framed messages on output
// and input report 0x10: report id, the count N of the bytes that follow,
// the command, its arguments and a check byte (the exclusive-or of the
// command and its arguments), zero-filled to the report length.
//
// Abstract: getMute stays pure (its body below is there to call), so a host
// derives a class that supplies it and creates it itself; no factory does.
//
// Threads: operations run on the caller's thread, the keep-alive on the
// timer's thread, and the event handler calls in on the report reader
// thread. The recursive lock serialises sign-on and each keep-alive; the
// flags are atomic.
#pragma once

#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Foundation/Timer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class IxoCommand : public IHostCommandDisposable {
public:
    static constexpr uint8_t kReportId = 0x10;
    static constexpr uint64_t kKeepAlivePeriodMs = 1000;

    // Borrows the device, which must outlive the command.
    explicit IxoCommand(IDevice* device);
    void Release() override;
    // Stops the keep-alive (waiting for one in progress) first.
    ~IxoCommand() override;

    IHostCommandQuery* getQuery() override;
    DMResult getAudioState(AudioState& state) const override;
    // Sends only when the state differs from the audio link's.
    DMResult setAudioState(AudioState state) override;
    DMResult getMute(bool& mute) const override = 0;
    DMResult setRing(bool on) override;
    // Sign-on (1, 5, 13): the version request while the base version is
    // unknown, then a keep-alive at once and every second; sign-off (2)
    // stops it. Others: 1.
    DMResult registerCommand(RegistrationType type) override;
    // USB and BASE in decimal, REMOTE "0.0.0".
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t size) const override;
    bool isSupported(FeatureType feature) const override;

    void setMute(bool mute);
    void SetBaseVersion(int32_t version);
    void SetVoipReady(bool ready);
    bool GetVoipReady() const;
    void SetAudioEnabled(bool enabled);
    void GetFirmwareVersion();
    DMResult SetSignOn(bool on);
    void KeepAlive();
    DMResult EnableAudio(bool on);
    // Frames the message (report id, N, command, arguments) with its check
    // byte into an output report; false when the report is too short
    // ("Output buffer size too small") or the write fails.
    bool SendOutputRequest(const std::vector<uint8_t>& message);
    int32_t GetOutputReportSize() const;
    DMResult WriteOutput(const std::vector<uint8_t>& report);

    // Whether the keep-alive is armed, for hosts and tests.
    bool keepAliveRunning();

private:
    IDevice* m_device;
    IDeviceAttributes* m_attributes = nullptr;
    std::atomic<bool> m_mute{false};
    std::atomic<bool> m_audioEnabled{false};
    std::atomic<bool> m_voipReady{false};
    std::atomic<int32_t> m_baseVersion{0};
    Korvane::Timer m_keepAliveTimer{"Timer_IxoCommand_KeepAliveTimer"};
    std::recursive_mutex m_lock;
    HostCommandQuery m_query;
};
