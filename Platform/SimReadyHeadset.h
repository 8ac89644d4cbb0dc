// The ready headset plugged whole on the simulated bus: its descriptor
// (Platform/SimDescriptorBuilder.h) and the state a headset keeps itself.
//
// Example:
//   namespace ready = sim::readyHeadset;
//   Korvane::Platform::SimDevice headset = ready::plug({.productId = 0x0042});
//   headset.sendInput({ready::kButtonReport, ready::kMuteBit}); // mutes it
//   headset.sendInput({ready::kButtonReport, 0});               // the release
//
// Plugged so, the headset answers get-feature of its state report (not
// muted, no audio link, on hook, tiltora off) and of its battery report
// (kBatteryLevelAtPlug), and each press of its mute button toggles the mute
// bit of its state report before the press reaches the host, as the headset
// itself would. What the runtime writes to a feature report is what later
// reads give. The descriptor plugged alone keeps no state: its feature reads
// fail until someone fills them with setFeature.
#pragma once

#include "Platform/SimDescriptorBuilder.h"
#include "Platform/SimHidBus.h"

namespace sim::readyHeadset {

// 0 (empty) to 4 (full): 3 is BATTERY_LEVEL_HIGH.
constexpr uint8_t kBatteryLevelAtPlug = 3;

// Plugs the headset with these properties (report sizes from the descriptor
// when left at 0) on SimHidBus::instance(); an invalid handle when the bus
// refuses it (see SimHidBus::plug).
Korvane::Platform::SimDevice plug(Korvane::Platform::SimDeviceProperties properties = {});

} // namespace sim::readyHeadset
