// Pieces shared by the HID backends (Platform/SimHidBus.cpp, Platform/LinuxHid.cpp):
// what a report descriptor tells about its reports, and the delivery of input
// reports to a device's registered callback.
// Not for use outside Platform/; not installed.
#pragma once

#include "Platform/Hid.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Korvane::Platform {

struct HidDescriptorFacts {
    bool reportIds = false;
    // Largest report of each kind in bytes, the report id byte included when used.
    int64_t maxInput = 0;
    int64_t maxOutput = 0;
    int64_t maxFeature = 0;
    // Usage page and usage of the first top-level collection.
    uint16_t primaryUsagePage = 0;
    uint16_t primaryUsage = 0;
};

HidDescriptorFacts hidDescriptorFacts(const std::vector<uint8_t>& descriptor);

// One device's input-report callback and buffer.
class HidInputDispatch {
public:
    // Replaces the callback; a delivery under way on another thread finishes first.
    void registerCallback(uint8_t* buffer, long length, HidInputReportCallback callback, void* context);
    // Calls the callback with a copy of `bytes` (cut to the buffer's length)
    // when `gate` allows it, checked under the dispatch lock.
    void deliver(const std::vector<uint8_t>& bytes, bool reportIds, void* sender, const std::function<bool()>& gate);
    // The buffer is not written again (the device has gone).
    void dropBuffer();

private:
    std::mutex lock_;
    std::condition_variable delivered_;
    uint8_t* buffer_ = nullptr;
    long bufferLength_ = 0;
    HidInputReportCallback callback_ = nullptr;
    void* context_ = nullptr;
    bool delivering_ = false;
    std::thread::id deliveringThread_;
};

} // namespace Korvane::Platform
