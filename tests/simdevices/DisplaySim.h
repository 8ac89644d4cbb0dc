// A simulated display device of the Wendle and Ruvo families. Vendor page 0xFFA0:
//   input 1:   buttons 0xB7 (talk), 0xB5 (mute)
//   output 2:  buttons 0x8D (sign-on), 0x8F (exclusive), 0xA1 (audio); then
//              the HID-pipe mode 0x31 and the dialled key 0x9C, when present
//   feature 3: buttons 0xC9 (pipe acknowledgements), 0xCE (display); then
//              the dialled key 0x9B, when present
//   input 6 and output 6: the HID pipe 0x30, 32 bytes
#pragma once

#include "Platform/SimHidBus.h"
#include "simdevices/SimReports.h"

#include <string>

namespace simdevices {

struct DisplayOptions {
    bool pipeMode = true;
    bool outputKey = false;
    bool featureKey = false;
};

class DisplaySim {
public:
    static constexpr uint8_t kButtons = 1;
    static constexpr uint8_t kOutput = 2;
    static constexpr uint8_t kFeature = 3;
    static constexpr uint8_t kPipe = 6;

    static Bytes descriptor(const DisplayOptions& options = {});
    static Korvane::Platform::SimDeviceProperties properties(uint16_t productId, const std::string& name);

    void start(const Korvane::Platform::SimDevice& device, const DisplayOptions& options = {});

    // What the writes changed, in order, one line per field: "signon 1",
    // "exclusive 1", "audio 1", "mode 2", "key 5" (output), "ack 1",
    // "display 1", "key 5" (feature), "presence 1" (a presence message on
    // the pipe).
    std::vector<std::string> changes() const;

private:
    Korvane::Platform::SimDevice device_;
    DisplayOptions options_;
};

} // namespace simdevices
