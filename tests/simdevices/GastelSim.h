// A simulated Gastel headset: one vendor feature report (page 0xFFA0, id 4)
// with the buttons 0x72 (wearing sensor off), 0xC1 (mute-off prompt) and,
// unless left out, 0x26 (SCO tone), then the values 0x27 (mute prompt
// minutes, 8 bits), 0x45 (language, 16 bits) and 0x25 (sensor controls, 16 bits).
#pragma once

#include "Platform/SimHidBus.h"
#include "simdevices/SimReports.h"

#include <optional>

namespace simdevices {

class GastelSim {
public:
    static constexpr uint8_t kFeature = 4;

    static Bytes descriptor(bool scoTone = true);
    static Korvane::Platform::SimDeviceProperties properties();

    void start(const Korvane::Platform::SimDevice& device, bool scoTone = true);

    struct State {
        std::set<uint16_t> buttons{};
        uint8_t minutes = 0;
        uint16_t language = 0;
        uint16_t sensors = 0;
        bool operator==(const State&) const = default;
    };
    void set(const State& state);
    // The state as last written; none before a write.
    std::optional<State> written() const;

private:
    Bytes report(const State& state) const;
    State parse(const Bytes& bytes) const;

    Korvane::Platform::SimDevice device_;
    bool scoTone_ = true;
};

} // namespace simdevices
