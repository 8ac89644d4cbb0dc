// A simulated Sterrow5 headset. Vendor page 0xFFA0:
//   input 1:    buttons 0x80-0x83, 0x8A, 0x8B, 0xA1, 0xB1-0xBF, 0xF8, 0xF9
//   input 7:    the MOC report (item, state, one more byte)
//   input 8 and output 8: 0xE7, the version report and its request
//   output 9:   sign-on 0x8D, exclusive 0x8F, VOIP call 0xDC
//   features:   4 bandwidth 0xA2, 5 ring tones 0xC8, 6 volumes 0xC2,
//               10 base version 0x10 (16 bits each); 11 the MOC states
//               0x09, 0x17, 0x18, 0x1E, 0x2A, computer speaker 0xF8, dial
//               tone 0xD8, then battery 0x80 and conference 0x81 (8 bits)
// The headset answers a version request with its version report.
#pragma once

#include "Platform/SimHidBus.h"
#include "simdevices/SimReports.h"

#include <optional>

namespace simdevices {

class Sterrow5Sim {
public:
    static constexpr uint8_t kButtons = 1;
    static constexpr uint8_t kMOC = 7;
    static constexpr uint8_t kVersion = 8;
    static constexpr uint8_t kCall = 9;
    static constexpr uint8_t kBandwidth = 4;
    static constexpr uint8_t kRings = 5;
    static constexpr uint8_t kVolumes = 6;
    static constexpr uint8_t kBaseVersion = 10;
    static constexpr uint8_t kStates = 11;

    static Bytes descriptor();
    static Korvane::Platform::SimDeviceProperties properties();

    // Zeroes every feature report and starts answering.
    void start(const Korvane::Platform::SimDevice& device, uint16_t productId = 0x0C35, uint16_t version = 0x0142);

    Bytes buttons(const std::set<uint16_t>& pressed) const;
    // The 16-bit feature value of a report.
    void setValue(uint8_t reportId, uint16_t value);
    // The value last written to that report; none before a write.
    std::optional<uint16_t> written(uint8_t reportId) const;
    void setStates(const std::set<uint16_t>& set, uint8_t battery = 0, uint8_t conference = 0);

private:
    Korvane::Platform::SimDevice device_;
    uint16_t productId_ = 0;
    uint16_t version_ = 0;
};

} // namespace simdevices
