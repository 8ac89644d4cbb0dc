// A simulated Tandrel headset. Vendor page 0xFFA0:
//   input 1:   buttons 0xA1 (RF link), 0xB1-0xB7, 0x42
//   output 2:  the telephony ringer 0x0B:0x9E
//   feature 3: buttons 0xA1 (audio link), 0xB5 (mute), then the version
//              bytes 0x09 (three by default)
// The headset answers a write of its audio link by reporting the RF link in
// input report 1, as the real device does when the link comes up or goes.
#pragma once

#include "Platform/SimHidBus.h"
#include "simdevices/SimReports.h"

namespace simdevices {

class TandrelSim {
public:
    static constexpr uint8_t kButtons = 1;
    static constexpr uint8_t kRinger = 2;
    static constexpr uint8_t kFeature = 3;

    static Bytes descriptor(size_t versionBytes = 3);
    static Korvane::Platform::SimDeviceProperties properties(uint16_t versionNumber = 0x0123);

    // Fills the feature report of a plugged headset and starts answering.
    void start(const Korvane::Platform::SimDevice& device, size_t versionBytes = 3);

    Bytes buttons(const std::set<uint16_t>& pressed) const;
    void setFeature(bool audio, bool muted, const Bytes& version);
    // The ringer bit of every output report written, in order.
    std::vector<bool> ringerWrites() const;
    bool audioLink() const;

private:
    Korvane::Platform::SimDevice device_;
    size_t versionBytes_ = 3;
};

} // namespace simdevices
