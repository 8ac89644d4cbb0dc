// The host command of the Tamsor headsets: the family's command base, plus
// a settings record applied in one call. A holder reaches
// IUpdateConfiguration by a run-time cast (the query object has no entry).
#pragma once

#include "DeviceManager/TamsorDevice/TamsorCommandBase.h"
#include "Settings/DeviceSettings.h"

#include <mutex>

class IUpdateConfiguration {
public:
    // 1 for a record whose refuse flag is set (nothing written); else 0,
    // whatever the single writes answered.
    virtual DMResult UpdateDeviceConfiguration(const DeviceSettings& settings) = 0;
};

class TamsorCommand : public TamsorCommandBase, public IUpdateConfiguration {
public:
    explicit TamsorCommand(IDevice* device);
    ~TamsorCommand() override = default;

    // Writes, in order: VOIP bandwidth, mute-tone volume, active-call ring,
    // answer on don, auto transfer, auto pause, lock hookswitch, dial tone,
    // audio sensing (the three sensor controls as DISABLED or ENABLED).
    DMResult UpdateDeviceConfiguration(const DeviceSettings& settings) override;

    DMResult getVolumeControlOrientation(VolumeControlOrientation& value) const override;
    DMResult setVolumeControlOrientation(VolumeControlOrientation value) override;
    DMResult getA2DPEnabled(bool& value) const override;
    DMResult setA2DPEnabled(bool value) override;

private:
    std::mutex m_applyMutex;
    DeviceSettings m_settings;
};
