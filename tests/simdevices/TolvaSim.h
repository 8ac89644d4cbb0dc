// A simulated Tolva multi-line base on the simulated HID bus: a descriptor
// with the family's vendor usages (page 0xFFA0) and a responder that answers
// as the base does: it raises its ready flag (feature 0xCF) after the host
// clears it, answers the version request (output 0xF2) with input report 6,
// the password and feature-lock requests of raw output report 3 with input
// report 3, and the device-state request (output 0x89) by raising 0x89 in
// its button report.
//
//   sim::TolvaBase base(bus.plug(sim::TolvaBase::descriptor(), {.productId = 0x0411}));
//   base.setSilent(true);                 // answers nothing from now on
//   base.press({0x60});                   // input report 1 with that button down
//
// Threads: the responder runs on the transferring thread; every verb may be
// called from any thread. The object must outlive the device's transfers
// (its destructor removes the responder).
#pragma once

#include "Hidal/HidParser.h"
#include "Platform/SimHidBus.h"

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <set>
#include <vector>

namespace sim {

class TolvaBase {
public:
    // Report ids.
    static constexpr uint8_t kButtonInput = 1;   // every one-bit input usage
    static constexpr uint8_t kCallOutput = 2;    // every one-bit output usage
    static constexpr uint8_t kRequestReport = 3; // raw requests (output) and their answers (input), 32 bytes
    static constexpr uint8_t kEventInput = 5;
    static constexpr uint8_t kVersionInput = 6;  // 16-bit values 0x84, 0x85, 0x86, 0xAA
    static constexpr uint8_t kMOCInput = 7;      // MOC usage code and state
    static constexpr uint8_t kI2COutput = 0x0A;  // 32 bytes
    static constexpr uint8_t kFlagFeature = 0x10;  // every one-bit feature usage
    static constexpr uint8_t kValueFeature = 0x11; // 16-bit feature values
    // The longest output report and its report-id byte.
    static constexpr int kOutputLength = 33;

    struct Versions {
        uint16_t base = 0x0112;
        uint16_t headset = 0x0203;
        uint16_t processor = 0x0001;
        uint16_t typeAndFeatures = 0x0305; // low byte headset type, next byte DSP features
    };

    static std::vector<uint8_t> descriptor();

    // Installs the responder and zeroed input and feature reports.
    explicit TolvaBase(Korvane::Platform::SimDevice device);
    ~TolvaBase();
    TolvaBase(const TolvaBase&) = delete;
    TolvaBase& operator=(const TolvaBase&) = delete;

    const Korvane::Platform::SimDevice& device() const { return device_; }
    const hid_parser& parser() const { return parser_; }

    // Silent: no ready flag and no answers.
    void setSilent(bool silent);
    // After the host clears the ready flag, the next n feature reads still see it clear (0: raised at once).
    void setReadyAfterReads(int reads);
    // Empty: no password set (the answer carries 0x00, 0xFF).
    void setPassword(std::vector<uint8_t> password);
    std::vector<uint8_t> password() const;
    void setFeatureLock(uint32_t lock);
    uint32_t featureLock() const;
    void setVersions(Versions versions);

    // Feature store access by usage.
    uint8_t featureReport(uint16_t usage) const;
    void setFeature(uint16_t usage, uint32_t value);
    uint32_t feature(uint16_t usage) const;

    // Input report 1 with exactly these buttons down, sent and kept for direct reads.
    void press(std::initializer_list<uint16_t> usages);
    void press(const std::set<uint16_t>& usages);
    std::set<uint16_t> pressed() const;

    // A usage's value in a report of the kind (bytes as on the wire).
    uint32_t valueIn(const std::vector<uint8_t>& report, uint16_t usage, ReportType type) const;
    bool outputBit(const std::vector<uint8_t>& report, uint16_t usage) const { return valueIn(report, usage, Output); }
    // Every output usage set in the report, ascending.
    std::set<uint16_t> outputBits(const std::vector<uint8_t>& report) const;

    // Reports as the base sends them.
    std::vector<uint8_t> buttonReport(const std::set<uint16_t>& usages) const;
    std::vector<uint8_t> versionReport(const Versions& versions) const;
    std::vector<uint8_t> requestAnswer(uint8_t code, const std::vector<uint8_t>& payload) const;

private:
    void respond(const Korvane::Platform::SimTransfer& transfer);
    std::vector<uint8_t> zeros(uint8_t id, ReportType type) const;

    Korvane::Platform::SimDevice device_;
    hid_parser parser_;
    mutable std::mutex lock_;
    bool silent_ = false;
    int readyAfterReads_ = 0;
    int readsUntilReady_ = -1;
    std::vector<uint8_t> password_;
    uint32_t featureLock_ = 0;
    Versions versions_;
    std::set<uint16_t> pressed_;
};

} // namespace sim
