// The host command of the Wendle display devices. A failed display step of
// the sign-on does not fail the registration; the PSTN settings are not
// supported.
#pragma once

#include "DeviceManager/WendleDevice/DisplayCommand.h"

class WendleCommand : public DisplayCommand {
public:
    explicit WendleCommand(IDevice* device);

    DMResult registerCommand(RegistrationType type) override;
    // DFU, CORDED, MAKE_CALL and DISPLAY_DEVICE; the rest as the base.
    bool isSupported(FeatureType feature) const override;

    DMResult getPSTNRing(eDeviceRingTone& value) const override;
    DMResult setPSTNRing(eDeviceRingTone value) override;
    DMResult getPSTNBandwidth(AudioBandwidth& value) const override;
    DMResult setPSTNBandwidth(AudioBandwidth value) override;
    DMResult getPSTNRingVolume(VolumeLevel& value) const override;
    DMResult setPSTNRingVolume(VolumeLevel value) override;
};
