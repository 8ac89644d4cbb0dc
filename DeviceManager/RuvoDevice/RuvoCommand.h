// The host command of the Ruvo display devices. The sign-on stops at its
// first failing display step; dialled keys go to output value 0x9C, else
// feature value 0x9B; only products 0xAE11 and 0xAE01 are display devices.
#pragma once

#include "DeviceManager/WendleDevice/DisplayCommand.h"

class RuvoCommand : public DisplayCommand {
public:
    explicit RuvoCommand(IDevice* device);

    DMResult registerCommand(RegistrationType type) override;
    // DFU and MAKE_CALL; DISPLAY_DEVICE by product id; the rest as the base.
    bool isSupported(FeatureType feature) const override;
    DMResult SendDTMFKey(int32_t key) override;

    DMResult SetDialedKey(int32_t key);
};
