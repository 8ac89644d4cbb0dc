// A simulated Frell multi-line base. Vendor page 0xFFA0:
//   input 1:   buttons 0xB7 (talk), 0xB1, 0xB2 (volume)
//   input 2:   versions 0x84, 0x85, 0x8D (16 bits each)
//   output 2:  buttons 0x8D (sign-on), 0x8F (exclusive), 0xA1 (audio), 0xF2 (version request)
//   output 3:  7 raw bytes 0x20 (the password report; output reports are 8 bytes)
//   feature 4: the audio link state 0xA5, the VOIP ring tone 0xC7, the DSP
//              value 0xAA, the packed ring value 0xC8 when asked for (8 bits
//              each); then the stand-sensor button 0xA3, unless left out
#pragma once

#include "Platform/SimHidBus.h"
#include "simdevices/SimReports.h"

#include <optional>
#include <string>

namespace simdevices {

struct FrellOptions {
    bool packedRing = false;
    bool tiltora = true;
};

class FrellSim {
public:
    static constexpr uint8_t kButtons = 1;
    static constexpr uint8_t kVersions = 2;
    static constexpr uint8_t kOutput = 2;
    static constexpr uint8_t kRaw = 3;
    static constexpr uint8_t kFeature = 4;

    static Bytes descriptor(const FrellOptions& options = {});
    static Korvane::Platform::SimDeviceProperties properties();

    void start(const Korvane::Platform::SimDevice& device, const FrellOptions& options = {});

    Bytes buttons(const std::set<uint16_t>& pressed) const;
    void setVersions(uint16_t base, uint16_t remote, uint16_t tuning) const;

    struct State {
        uint8_t link = 0;
        uint8_t voipRing = 0;
        uint8_t dsp = 0;
        bool operator==(const State&) const = default;
    };
    void set(const State& state) const;
    std::optional<State> written() const;

    // What the writes of output report 2 changed: "signon 1", "exclusive 1", "audio 1", "version 1".
    std::vector<std::string> changes() const;
    // The raw output reports written (report 3).
    std::vector<Bytes> rawReports() const;

private:
    Korvane::Platform::SimDevice device_;
    FrellOptions options_;
};

} // namespace simdevices
