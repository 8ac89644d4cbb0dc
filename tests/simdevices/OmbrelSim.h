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
// With the call controls, output 3 also carries the ring 0x9E and the VOIP
// call 0xDC (after the mute), input 1 carries the base buttons 0x60 (PSTN
// talk), 0x61 (VOIP talk), 0x6A (mobile talk), 0x67, 0x70, 0x72 (talk with
// another line held), 0x73 (mobile talk held), 0x6F (desk-phone headset key),
// the PSTN ring 0xD1, the headset out of its dock 0xD0, the interface hold
// change 0x21 and the mobile presence 0x32 with the mobile call state 0x33
// (8 bits); feature 6 holds the Tiltora 0xA3 and dial-tone 0xD8 flags and
// the default line 0xC3 (8 bits); and the base answers an audio-link write
// (output 0xA1) by reporting the link in the audio state 0xA5.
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
    bool callControls = false;
};

class OmbrelSim {
public:
    static constexpr uint8_t kButtons = 1;
    static constexpr uint8_t kVersions = 2;
    static constexpr uint8_t kOutput = 3;
    static constexpr uint8_t kFeature = 4;
    static constexpr uint8_t kPipe = 5;
    static constexpr uint8_t kSettings = 6;
    // Usages of the call controls.
    static constexpr uint16_t kTalk = 0xB7, kPstnLine = 0xD3, kVoipLine = 0xD4, kMobileLine = 0xD2,
                              kHandset = 0xC6, kPstnTalk = 0x60, kVoipTalk = 0x61, kMobileTalk = 0x6A,
                              kPstnTalkVoipHeld = 0x67, kPstnTalkMobileHeld = 0x70, kVoipTalkMobileHeld = 0x72,
                              kMobileTalkHeld = 0x73, kDeskphoneKey = 0x6F, kPstnRing = 0xD1, kUndocked = 0xD0,
                              kInterfaceHold = 0x21, kMobilePresence = 0x32, kRing = 0x9E, kInCall = 0xDC;
    // The hold usages of feature 4, by line (PSTN, VOIP, mobile).
    static constexpr uint16_t kPstnHeld = 0x23, kVoipHeld = 0x22, kMobileHeld = 0x24;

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

    // Call controls. The steady usages (lines up, ringing, headset out of its
    // dock, audio at the handset) stay down until changed; each call sends
    // the report and waits until it has been delivered.
    void setSteady(const std::set<uint16_t>& steady);
    const std::set<uint16_t>& steady() const { return steady_; }
    // The button goes down and up over the steady usages.
    void press(uint16_t button) const;
    // The paired phone's call state as the base reports it (0 idle, 1
    // incoming, 2 outgoing, 3 on call): the state and a change of the
    // presence bit.
    void mobileCall(uint8_t state);
    struct Settings {
        bool tiltora = false;
        bool dialTone = false;
        uint8_t defaultLine = 1; // VOIP
    };
    void setSettings(const Settings& settings) const;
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
    Bytes callReport(const std::set<uint16_t>& pressed, uint8_t mobileState) const;

    Korvane::Platform::SimDevice device_;
    OmbrelOptions options_;
    std::set<uint16_t> steady_;
    uint8_t mobileState_ = 0;
    struct Times {
        std::mutex lock;
        std::vector<Korvane::TimeSeam::TimePoint> outputs;
    };
    std::shared_ptr<Times> times_ = std::make_shared<Times>();
};

} // namespace simdevices
