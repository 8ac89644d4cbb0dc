// A simulated Pellor device. Vendor page 0xFFA0: input 1 buttons; output 1,
// 15 data bytes (0x20), the longest output report; input and output 2, the
// version report 0xE7 (5 bytes). The device answers a version request with
// its version report.
#pragma once

#include "Platform/SimHidBus.h"
#include "simdevices/SimReports.h"

namespace simdevices {

class PellorSim {
public:
    static constexpr uint8_t kData = 1;
    static constexpr uint8_t kVersion = 2;

    static Bytes descriptor();
    static Korvane::Platform::SimDeviceProperties properties();

    void start(const Korvane::Platform::SimDevice& device, uint16_t productId = 0x0E51, uint16_t version = 0x0207);
    size_t versionRequests() const;

private:
    Korvane::Platform::SimDevice device_;
    uint16_t productId_ = 0;
    uint16_t version_ = 0;
};

} // namespace simdevices
