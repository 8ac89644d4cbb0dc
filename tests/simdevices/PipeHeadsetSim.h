// A simulated base-family headset that answers the HID pipe's password and
// feature-lock requests and the version request. Vendor page 0xFFA0: input 1
// (0x20); output 2, the 0x8D flag that marks a first-generation interface and
// the version request 0xF2; input 5, the version report (0x84 and the
// headset information 0xAA with the feature types); feature 4, the one-bit
// settings tiltora (0xA3), answer on don (0x70) and OTA (0xA4); input and
// output 6, the 39-byte pipe (0x30).
//
//   simdevices::PipeHeadsetSim headset;
//   headset.start(device);
//   headset.setAnswerDelay(std::chrono::milliseconds(400)); // seam time
//   headset.setPassword("k3yZ");
//
// Answers go out from a thread of the simulator after the answer delay
// (seam time), in request order. Every verb may be called from any thread;
// stop() (or the destructor) ends the thread before the device goes.
#pragma once

#include "Foundation/TimeSeam.h"
#include "Platform/SimHidBus.h"
#include "simdevices/SimReports.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace simdevices {

class PipeHeadsetSim {
public:
    static constexpr uint8_t kPipe = 6;
    static constexpr uint8_t kFlags = 4;
    static constexpr size_t kPipeBytes = 40; // report id included

    static Bytes descriptor();

    PipeHeadsetSim() = default;
    ~PipeHeadsetSim();
    PipeHeadsetSim(const PipeHeadsetSim&) = delete;
    PipeHeadsetSim& operator=(const PipeHeadsetSim&) = delete;

    void start(const Korvane::Platform::SimDevice& device);
    void stop();

    // The password field's bytes (up to 30); empty: no password.
    void setPassword(const std::string& password);
    std::string password() const;
    // The lock word the device answers with and keeps when one is written.
    void setLockWord(uint32_t word);
    uint32_t lockWord() const;
    // The feature types the version report announces (bit 0 anti-startle,
    // 1 G616, 2 audio limiting, 3 TWA period); none by default.
    void setFeatureTypes(uint8_t features);
    void setAnswerDelay(Korvane::TimeSeam::Duration delay);
    // Held: answers wait until the hold ends, so they come after whatever the
    // test did meanwhile (a late answer at a point the test chooses).
    void setHeld(bool held);
    // Silent: requests are not answered.
    void setSilent(bool silent);

    // Requests of one kind received so far.
    size_t passwordRequests() const;
    size_t lockRequests() const;
    // Lock data written, in order.
    std::vector<Bytes> lockWrites() const;

private:
    struct Pending {
        Korvane::TimeSeam::TimePoint due;
        Bytes report;
    };
    void respond(const Korvane::Platform::SimTransfer& transfer);
    void run();
    size_t count(uint8_t operation) const;

    Korvane::Platform::SimDevice device_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Pending> pending_;
    bool stopping_ = false;
    bool silent_ = false;
    bool held_ = false;
    std::string password_;
    uint32_t lockWord_ = 0;
    uint8_t featureTypes_ = 0;
    Korvane::TimeSeam::Duration delay_{};
    std::thread thread_;
};

} // namespace simdevices
