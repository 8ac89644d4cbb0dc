// A simulated Sterrow headset. Vendor page 0xFFA0:
//   input 1:   buttons 0x32, 0xA1 (RF link), 0xB1-0xBF, 0x42
//   output 2:  the telephony ringer 0x0B:0x9E
//   feature 3: buttons 0x01 (signed on), 0xA1 (audio link), 0xB5 (mute),
//              then three version bytes 0x09
// The headset answers a write of its audio link by reporting the RF link in
// input report 1.
#pragma once

#include "Platform/SimHidBus.h"
#include "simdevices/SimReports.h"

namespace simdevices {

class SterrowSim {
public:
    static constexpr uint8_t kButtons = 1;
    static constexpr uint8_t kRinger = 2;
    static constexpr uint8_t kFeature = 3;

    static Bytes descriptor();
    static Korvane::Platform::SimDeviceProperties properties();

    void start(const Korvane::Platform::SimDevice& device);

    Bytes buttons(const std::set<uint16_t>& pressed) const;
    void setFeature(const std::set<uint16_t>& set, const Bytes& version = {0, 0, 0});
    // The feature button as last written; false before any write.
    bool written(uint16_t usage) const;
    size_t featureWrites() const;
    std::vector<bool> ringerWrites() const;

private:
    Korvane::Platform::SimDevice device_;
};

} // namespace simdevices
