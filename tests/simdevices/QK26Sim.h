// The simulated QK26 corded device: its vendor reports and a responder that
// answers the version request (output report 8, byte 1 0x34) with the
// version report.
//
//   SimDevice dev = bus.plug(QK26Sim::descriptor(), QK26Sim::properties());
//   QK26Sim::answerVersionRequests(dev, 55877, 0x0321);
//   dev.sendInput(QK26Sim::buttons({QK26Sim::kTalk}));
#pragma once

#include "Platform/SimHidBus.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace simdevices {

class QK26Sim {
public:
    static constexpr uint16_t kProductId = 55877;
    // Input report 3: one bit per button usage, in this order.
    static constexpr uint8_t kButtonReport = 3;
    static constexpr uint8_t kRFLink = 0xA1;
    static constexpr uint8_t kVolumeUp = 0xB1;
    static constexpr uint8_t kVolumeDown = 0xB2;
    static constexpr uint8_t kMute = 0xB5;
    static constexpr uint8_t kTalk = 0xB7;
    // Input and output report of usage 0xE7 (6 and 8 bytes).
    static constexpr uint8_t kVersionReport = 8;
    static constexpr uint8_t kOutputLength = 8;
    // Feature report 2: bit 0 sign-on (0x01), bit 1 ring, bit 2 exclusive
    // (0x8F), bit 3 audio (0xA1). Feature report 4: bit 0 peripheral (0x13).
    static constexpr uint8_t kControlReport = 2;
    static constexpr uint8_t kPeripheralReport = 4;

    // Without `versionUsage` the device has no usage 0xE7 (no report 8).
    static std::vector<uint8_t> descriptor(bool versionUsage = true);
    static Korvane::Platform::SimDeviceProperties properties(uint16_t versionNumber = 0x0100);
    // Zeroed feature reports, and the peripheral flag.
    static void initFeatures(const Korvane::Platform::SimDevice& device, bool peripheral = false);
    // Answers every version request with the version report of these values.
    static void answerVersionRequests(const Korvane::Platform::SimDevice& device, uint16_t productId,
                                      uint16_t version);

    static std::vector<uint8_t> buttons(std::initializer_list<uint8_t> pressed);
    static std::vector<uint8_t> versionReport(uint16_t productId, uint16_t version);
};

} // namespace simdevices
