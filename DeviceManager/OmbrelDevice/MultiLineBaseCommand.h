// What the host commands of the Ombrel and Frell multi-line bases share: the
// registration with its settling pauses, the firmware version values read
// from vendor input usages, and the packed DSP value (feature value 0xAA:
// bit 0 anti-startle, bit 1 G616, bits 2-3 the audio limit, bits 4-6 the TWA
// period, bit 7 unused).
//
// Threads and ownership as BaseHostCommand. The registration pauses block
// the caller for 800 ms of seam time in all.
#pragma once

#include "DeviceManager/DeviceManager/BaseHostCommand.h"

#include <string>

class MultiLineBaseCommand : public BaseHostCommand {
public:
    explicit MultiLineBaseCommand(IDevice* device);
    ~MultiLineBaseCommand() override = default;

    // The base's sequence with a pause after the sign-on and another after the version request.
    DMResult registerCommand(RegistrationType type) override;
    // Anti-startle, G616, audio limiting and TWA period: bits 0 to 3 of the
    // reported mask; DFU, battery level and conference mode: always; any
    // other type as otherFeature answers. False on an exception.
    bool isSupported(FeatureType feature) const override;

    // The getters answer 5 unless the feature is supported and the device has the DSP value.
    DMResult getAntiStartleEnabled(bool& value) const override;
    DMResult setAntiStartleEnabled(bool value) override;
    DMResult getAudioLimit(AudioLimit& value) const override;
    DMResult setAudioLimit(AudioLimit value) override;
    DMResult getG616Enabled(bool& value) const override;
    DMResult setG616Enabled(bool value) override;
    // A period field of 5 to 7 gives 1 and leaves EIGHT_HOURS.
    DMResult getTWAPeriod(TWAPeriod& value) const override;
    DMResult setTWAPeriod(TWAPeriod value) override;

    bool HasDSPValueUsage() const;

protected:
    // Reads the current input report holding `usage` and its value. The
    // result is that of the read; `found` tells whether the value was in it.
    DMResult readVersionValue(uint16_t usage, uint32_t& value, bool& found) const;
    // The release number in lower-case hexadecimal.
    std::wstring usbVersionText() const;
    // "0" for 0xFFFF, else the characters of the low and the second byte.
    static std::wstring tuningText(uint32_t value);
    // The family's answer for the types isSupported does not settle.
    virtual bool otherFeature(FeatureType feature) const = 0;

private:
    DMResult readDSPValue(FeatureType feature, uint32_t& value) const;
};
