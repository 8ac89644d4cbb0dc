// Builds HID report descriptors from readable items, for tests, simulated
// devices, fuzz seeds and benchmarks. Pure code.
//
// Example:
//   auto bytes = sim::DescriptorBuilder()
//                    .usagePage(0x0B).usage(0x05).collection(sim::kApplication)
//                    .reportId(1).usage(0x20).logical(0, 1).reportSize(1).reportCount(1)
//                    .input(sim::kData | sim::kVariable)
//                    .endCollection()
//                    .bytes();
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sim {

// Main item flags.
constexpr uint32_t kData = 0x00;
constexpr uint32_t kConstant = 0x01;
constexpr uint32_t kArray = 0x00;
constexpr uint32_t kVariable = 0x02;
constexpr uint32_t kAbsolute = 0x00;
constexpr uint32_t kRelative = 0x04;
constexpr uint32_t kWrap = 0x08;
constexpr uint32_t kNonLinear = 0x10;
constexpr uint32_t kNoPreferredState = 0x20;
constexpr uint32_t kNullState = 0x40;
constexpr uint32_t kVolatile = 0x80;
constexpr uint32_t kBufferedBytes = 0x100;

// Collection types.
constexpr uint8_t kPhysical = 0;
constexpr uint8_t kApplication = 1;
constexpr uint8_t kLogical = 2;

class DescriptorBuilder {
public:
    // Global items.
    DescriptorBuilder& usagePage(uint32_t page);
    DescriptorBuilder& logicalMin(int32_t value);
    DescriptorBuilder& logicalMax(int32_t value);
    DescriptorBuilder& logical(int32_t min, int32_t max) { return logicalMin(min).logicalMax(max); }
    DescriptorBuilder& physicalMin(int32_t value);
    DescriptorBuilder& physicalMax(int32_t value);
    DescriptorBuilder& unitExponent(uint32_t value);
    DescriptorBuilder& unit(uint32_t value);
    DescriptorBuilder& reportSize(uint32_t bits);
    DescriptorBuilder& reportId(uint32_t id);
    DescriptorBuilder& reportCount(uint32_t count);
    DescriptorBuilder& push();
    DescriptorBuilder& pop();

    // Local items. A usage above 0xFFFF is written with four bytes (page in
    // the upper half).
    DescriptorBuilder& usage(uint32_t usage);
    DescriptorBuilder& usageMin(uint32_t usage);
    DescriptorBuilder& usageMax(uint32_t usage);
    DescriptorBuilder& usageRange(uint32_t min, uint32_t max) { return usageMin(min).usageMax(max); }
    DescriptorBuilder& stringIndex(uint32_t index);
    DescriptorBuilder& designatorIndex(uint32_t index);
    DescriptorBuilder& delimiter(uint32_t value);

    // Main items.
    DescriptorBuilder& collection(uint8_t type = kApplication);
    DescriptorBuilder& endCollection();
    DescriptorBuilder& input(uint32_t flags);
    DescriptorBuilder& output(uint32_t flags);
    DescriptorBuilder& feature(uint32_t flags);

    // One constant field of `bits` bits (padding).
    DescriptorBuilder& inputPadding(uint32_t bits);
    DescriptorBuilder& outputPadding(uint32_t bits);
    DescriptorBuilder& featurePadding(uint32_t bits);

    // Any short item: `type` 0 main, 1 global, 2 local, 3 reserved; `size`
    // 0, 1, 2 or 4 data bytes of `value`, little-endian. Size 3 writes the
    // four-byte code with three bytes, a malformed item for odd inputs.
    DescriptorBuilder& item(uint8_t type, uint8_t tag, uint32_t value, uint8_t size);
    // Raw bytes, for inputs no item describes (truncated items, long items).
    DescriptorBuilder& raw(std::initializer_list<uint8_t> bytes);

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    DescriptorBuilder& unsignedItem(uint8_t type, uint8_t tag, uint32_t value);
    DescriptorBuilder& signedItem(uint8_t type, uint8_t tag, int32_t value);

    std::vector<uint8_t> bytes_;
};

// Real-looking descriptors shared by tests, simulated devices, fuzz seeds
// and benchmarks.
// A corded headset: telephony collection (hook switch, flash, redial, mute,
// line busy, ring, off-hook and mute LEDs) with report ids 1 and 2, consumer
// collection (volume up and down) with id 3, and a vendor 0xFFA0 feature.
std::vector<uint8_t> headsetDescriptor();
// The maker's vendor interface on page 0xFFA0 with several report ids:
// buttons, value fields, arrays and features.
std::vector<uint8_t> vendorDescriptor();
// A device without report ids: telephony buttons and an LED output.
std::vector<uint8_t> noReportIdDescriptor();

// A headset the runtime's default handlers drive whole (talk, mute, volume,
// ringer, sign-on) without an installed-devices entry: the corded headset
// above with the maker's vendor collection (page 0xFFA0) beside it. Plugged
// on the simulated bus with only a product id, it gets its report sizes
// from the descriptor; `plug` (Platform/SimReadyHeadset.h) plugs it with
// the state a headset keeps itself (its feature reports, its mute).
namespace readyHeadset {
// Input: the buttons, one bit each.
constexpr uint8_t kButtonReport = 5;
constexpr uint8_t kVolumeUpBit = 0x01;
constexpr uint8_t kVolumeDownBit = 0x02;
constexpr uint8_t kMuteBit = 0x04;
constexpr uint8_t kTalkBit = 0x08;
// Output: the indicators the runtime sets.
constexpr uint8_t kIndicatorReport = 6;
constexpr uint8_t kSignOnBit = 0x01;
constexpr uint8_t kExclusiveUseBit = 0x02;
constexpr uint8_t kRingerBit = 0x04;
constexpr uint8_t kVoipCallBit = 0x08;
// Feature: the states the runtime reads, and the tiltora setting.
constexpr uint8_t kStateReport = 7;
constexpr uint8_t kAudioLinkBit = 0x01;
constexpr uint8_t kMuteStateBit = 0x02;
constexpr uint8_t kHookBit = 0x04;
constexpr uint8_t kTiltoraBit = 0x08;
// Feature: the battery level, 0 (empty) to 4 (full).
constexpr uint8_t kBatteryReport = 8;

// The vendor usages, in the order of their bits.
constexpr uint16_t kVolumeUp = 0xB1;
constexpr uint16_t kVolumeDown = 0xB2;
constexpr uint16_t kMute = 0xB5;
constexpr uint16_t kTalk = 0xB7;
constexpr uint16_t kSignOn = 0x8D;
constexpr uint16_t kExclusiveUse = 0x8F;
constexpr uint16_t kRinger = 0x9E;
constexpr uint16_t kVoipCall = 0xDC;
constexpr uint16_t kAudioLink = 0xA1;
constexpr uint16_t kHook = 0x17;
constexpr uint16_t kTiltora = 0xA3;
constexpr uint16_t kBatteryLevel = 0x80;

std::vector<uint8_t> descriptor();
} // namespace readyHeadset

} // namespace sim
