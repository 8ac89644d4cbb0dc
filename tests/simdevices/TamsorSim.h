// A simulated Tamsor headset that answers its text protocol. Vendor page 0xFFA0:
//   input 1:   buttons 0x80 (battery), 0x82 (in range), 0x89 (mobile presence),
//              0xB5 (mute), 0xB1 (volume up), 0xB0, 0xA9 (radio power), 0xB7
//              (talk), 0xA1 (radio link); then the docking state 0xD0 and the
//              mobile call state 0x33
//   input 15:  the presence value 0x71 (or the report the options give)
//   input 16 and output 16: the HID pipe 0x30, 40 bytes (the longest output report)
//   output 2:  buttons 0x8D, 0x8F, 0xA1, 0x9E (ring), 0xF2, 0x91, 0x92, 0x93,
//              0x94, 0x9B, 0xB5; then the pipe mode 0x31 (unless left out) and
//              the hand-off value 0x83
//   feature 3: buttons 0xCF (text channel ready), 0x9D (corded), 0x9C
//              (wearable), 0x70 (answer on don), 0x99, 0xD8 (dial tone), 0xD7
//              (audio sensing); then 0xA2 (8 bits), 0x25 (16), 0xA9, 0x87,
//              0x9A (8), 0x10, 0x11, 0xC2 (16), 0x9F and 0xA5 (8)
//
// A text written into the pipe is answered on input report 16: the name, the
// battery and the proximity queries with the values set here, at once or
// after a delay (seam time, from a thread of the simulator's own), once or
// several times; a silent headset does not answer. The simulator must
// outlive the device's use of it; its destructor joins its thread.
#pragma once

#include "Foundation/TimeSeam.h"
#include "Platform/SimHidBus.h"
#include "simdevices/SimReports.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace simdevices {

struct TamsorOptions {
    bool pipeMode = true;
    // The input report that carries the presence value 0x71.
    uint8_t presenceReport = 15;
};

class TamsorSim {
public:
    static constexpr uint8_t kButtons = 1;
    static constexpr uint8_t kOutput = 2;
    static constexpr uint8_t kFeature = 3;
    static constexpr uint8_t kPresence = 15;
    static constexpr uint8_t kPipe = 16;
    static constexpr size_t kPipeBytes = 40;

    static Bytes descriptor(const TamsorOptions& options = {});
    static Korvane::Platform::SimDeviceProperties properties(uint16_t productId = 0x0415);

    TamsorSim();
    ~TamsorSim();
    TamsorSim(const TamsorSim&) = delete;
    TamsorSim& operator=(const TamsorSim&) = delete;

    // The channel starts ready, with the feature state `features()` gives.
    void start(const Korvane::Platform::SimDevice& device, const TamsorOptions& options = {});

    struct Features {
        std::set<uint16_t> buttons{0xCF};
        uint8_t bandwidth = 0;
        uint16_t sensors = 0;
        uint8_t btPower = 0, volumeStep = 0, atdVolume = 0;
        uint16_t baseVersion = 0, remoteVersion = 0, volumes = 0;
        uint8_t activeCallRing = 0, audioLink = 0;
    };
    void set(const Features& features) const;
    void setReady(bool ready) const;

    struct Answers {
        std::string name = "Headset";
        std::string battery = "30501";
        std::string proximity = "01";
        Korvane::TimeSeam::Duration delay{};
        int copies = 1;
        bool silent = false;
    };
    void answer(const Answers& answers);

    // Reports as the headset sends them.
    Bytes buttons(const std::set<uint16_t>& pressed, uint8_t docking = 0, uint8_t callState = 0) const;
    static Bytes pipeAnswer(const std::string& text);
    void send(const Bytes& report) const;

    // The texts written into the pipe, in order.
    std::vector<std::string> texts() const;
    // What the writes of output report 2 changed: "signon 1", "ring 1", "mode 5", ...
    std::vector<std::string> outputChanges() const;
    // What the feature writes changed, in order: "answer 0", "bandwidth 1",
    // "sensors 254" (low byte), "sensorsHigh 14", "volumes 64", "ring 1", ...
    std::vector<std::string> featureChanges() const;
    // The feature report as last written; none before a write.
    std::optional<Bytes> lastFeature() const;
    int answersSent() const;
    // No delayed answer is waiting to be sent.
    bool idle() const;

private:
    struct Shared;
    void respond(const Korvane::Platform::SimTransfer& t);
    void serve();

    Korvane::Platform::SimDevice device_;
    TamsorOptions options_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

} // namespace simdevices
