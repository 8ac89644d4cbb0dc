// A simulated Ombrel multi-line base. Vendor page 0xFFA0:
//   input 1:   buttons 0xB7 (talk), 0xB1, 0xB2 (volume), 0xD3, 0xD4, 0xD2
//              (PSTN, VOIP, mobile line active), 0x34 (mobile connected),
//              0xD6 (DECT mode) and, unless left out, 0xC6 (handset)
//   input 2:   versions 0x84, 0x85 (16 bits), 0x91 (32 bits), 0x8D, 0x86 (16 bits)
//   output 3:  buttons 0x8D (sign-on), 0x8F (exclusive), 0xA1 (audio), 0xAC
//              (PSTN link), 0xF2 (version request), 0xB5 (mute, unless left
//              out); then the mobile link value 0xAD (8 bits)
//   feature 4: the audio state 0xA5 and, unless left out, the DSP value 0xAA
//              (8 bits each); then the hold buttons 0x23, 0x22, 0x24
//   input 5 and output 5: the HID pipe 0x30, 15 bytes (the longest output report)
#pragma once

#include "Foundation/TimeSeam.h"
#include "Platform/SimHidBus.h"
#include "simdevices/SimReports.h"

#include <mutex>
#include <optional>
#include <string>

namespace simdevices {

struct OmbrelOptions {
    bool handset = true;
    bool headsetMute = true;
    bool dspValue = true;
};

class OmbrelSim {
public:
    static constexpr uint8_t kButtons = 1;
    static constexpr uint8_t kVersions = 2;
    static constexpr uint8_t kOutput = 3;
    static constexpr uint8_t kFeature = 4;
    static constexpr uint8_t kPipe = 5;

    static Bytes descriptor(const OmbrelOptions& options = {});
    static Korvane::Platform::SimDeviceProperties properties();

    void start(const Korvane::Platform::SimDevice& device, const OmbrelOptions& options = {});

    // The input report 1 with these buttons pressed.
    Bytes buttons(const std::set<uint16_t>& pressed) const;
    // The setters send their input report and wait until it has been delivered,
    // so that a direct read of the device's last input report gives it.
    void setButtons(const std::set<uint16_t>& pressed) const;
    struct Versions {
        uint16_t base = 0, remote = 0;
        uint32_t bluetooth = 0;
        uint16_t tuning = 0, six = 0;
    };
    void setVersions(const Versions& versions) const;

    struct State {
        uint8_t audio = 0;
        uint8_t dsp = 0;
        std::set<uint16_t> held{};
        bool operator==(const State&) const = default;
    };
    void set(const State& state) const;
    // The feature state as last written; none before a write.
    std::optional<State> written() const;

    // What the writes of output report 3 changed, in order: "signon 1",
    // "exclusive 1", "audio 1", "pstn 1", "mute 1", "version 1", "mobile 1".
    std::vector<std::string> changes() const;
    // The seam times of the output report 3 writes.
    std::vector<Korvane::TimeSeam::TimePoint> outputTimes() const;
    // The mobile-call reports written (output report 5).
    std::vector<Bytes> mobileReports() const;

private:
    std::vector<uint16_t> buttonOrder() const;
    std::vector<uint16_t> outputOrder() const;
    size_t featureButtonsByte() const;
    void deliver(const Bytes& report) const;

    Korvane::Platform::SimDevice device_;
    OmbrelOptions options_;
    struct Times {
        std::mutex lock;
        std::vector<Korvane::TimeSeam::TimePoint> outputs;
    };
    std::shared_ptr<Times> times_ = std::make_shared<Times>();
};

} // namespace simdevices
