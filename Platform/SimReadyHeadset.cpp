#include "Platform/SimReadyHeadset.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace sim::readyHeadset {

using Korvane::Platform::SimDevice;

SimDevice plug(Korvane::Platform::SimDeviceProperties properties)
{
    SimDevice headset = Korvane::Platform::SimHidBus::instance().plug(descriptor(), std::move(properties));
    if (!headset.valid())
        return headset;
    headset.setFeature(kStateReport, {kStateReport, 0x00});
    headset.setFeature(kBatteryReport, {kBatteryReport, kBatteryLevelAtPlug});
    // The hook is copied for each report: what it remembers lives behind a pointer.
    auto mutePressed = std::make_shared<std::atomic<bool>>(false);
    headset.setInputHook([mutePressed](const SimDevice& self, const std::vector<uint8_t>& report) {
        if (report.size() < 2 || report[0] != kButtonReport)
            return;
        const bool pressed = (report[1] & kMuteBit) != 0;
        // A press toggles; holding the button or letting it go does not.
        if (mutePressed->exchange(pressed) || !pressed)
            return;
        self.updateFeature(kStateReport, [](std::vector<uint8_t>& state) {
            state.resize(std::max<size_t>(state.size(), 2));
            state[0] = kStateReport;
            state[1] ^= kMuteStateBit;
        });
    });
    return headset;
}

} // namespace sim::readyHeadset
