// The simulated Ixo device: output and input report 0x10 carrying framed
// messages (report id, N, command, arguments, exclusive-or check byte), input
// report 0x20, and a responder that answers the firmware version request
// (0x90) with the base-version message and counts keep-alives (0x98).
#pragma once

#include "Platform/SimHidBus.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace simdevices {

class IxoSim {
public:
    static constexpr uint8_t kReportId = 0x10;
    static constexpr uint8_t kVoipReport = 0x20;
    static constexpr uint8_t kInputLength = 16;

    // `outputLength`: the output report's length, report id included (at least 2).
    static std::vector<uint8_t> descriptor(uint8_t outputLength = 16);
    static Korvane::Platform::SimDeviceProperties properties(uint16_t versionNumber = 0x0100);

    // An input report of `id` with the framed message and its check byte,
    // zero-filled to the input length.
    static std::vector<uint8_t> message(uint8_t id, uint8_t command, std::vector<uint8_t> arguments = {});

    // What the responder saw; shared with the responder.
    struct Counters {
        std::atomic<int> keepAlives{0};
        std::atomic<int> versionRequests{0};
    };
    // Answers version requests with `baseVersion` (none when 0) and counts.
    static std::shared_ptr<Counters> respond(const Korvane::Platform::SimDevice& device, uint16_t baseVersion);
};

} // namespace simdevices
