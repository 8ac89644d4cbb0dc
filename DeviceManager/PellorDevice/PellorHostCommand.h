// The host command of the Pellor family: the base host command, except that
// a sign-on only asks the device for its version report (no sign-on report,
// no output buffers), feature support is DFU and CORDED alone, the
// corruption command is a raw output report ('a', '0', then zeros), and
// volume-control orientation and A2DP are not supported.
//
// Threads and ownership as BaseHostCommand; the version request holds its
// caller for the device's 100 ms answer time.
#pragma once

#include "DeviceManager/DeviceManager/BaseHostCommand.h"

class PellorHostCommand : public BaseHostCommand {
public:
    explicit PellorHostCommand(IDevice* device);

    DMResult registerCommand(RegistrationType type) override;
    bool isSupported(FeatureType feature) const override;
    DMResult getVolumeControlOrientation(VolumeControlOrientation& value) const override;
    DMResult setVolumeControlOrientation(VolumeControlOrientation value) override;
    DMResult getA2DPEnabled(bool& value) const override;
    DMResult setA2DPEnabled(bool value) override;
    DMResult corruptDevice() override;
};
