// The host command of the K7 family: the base host command, with the base
// version asked for in a few rounds and DFU always supported.
//
// Threads and ownership as BaseHostCommand; getVersion(BASE) sleeps on the
// caller's thread and must not run on the device's report-reader thread.
#pragma once

#include "DeviceManager/DeviceManager/BaseHostCommand.h"

class K7HostCommand : public BaseHostCommand {
public:
    explicit K7HostCommand(IDevice* device);
    ~K7HostCommand() override = default;

    // BASE: the stored base version, asked for up to three times with five
    // 20 ms re-reads each while none is stored; "00.00" reads as "01.00".
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t length) const override;
    bool isSupported(FeatureType feature) const override;

    DMResult getVolumeControlOrientation(VolumeControlOrientation& value) const override;
    DMResult setVolumeControlOrientation(VolumeControlOrientation value) override;
    DMResult getA2DPEnabled(bool& value) const override;
    DMResult setA2DPEnabled(bool value) override;

private:
    std::wstring storedBaseVersion() const;
};
