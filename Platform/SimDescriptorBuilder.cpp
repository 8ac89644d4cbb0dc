/*
 * Assembles HID report descriptors byte by byte and holds the sample descriptors built that way.
 * The named calls pick a type and tag, the two sizing helpers choose how many data bytes a value
 * needs, and `item` appends the prefix byte and the data. The order of calls is the order of the
 * bytes, and nothing checks that the result makes sense. In HID, global items stay in force until
 * set again while usages end at the next main item, so the sample functions set page, size and
 * count again only where they change.
 */
#include "Platform/SimDescriptorBuilder.h"

namespace sim {

namespace {

// Item types as they go into bits 2 and 3 of the prefix byte.
constexpr uint8_t kMain = 0;
constexpr uint8_t kGlobal = 1;
constexpr uint8_t kLocal = 2;

} // namespace

// The prefix byte holds the tag in its upper half, then two bits of type and two bits of size
// code. `usagePage(0x0B)` has tag 0, type 1 and one data byte, which gives 05 0B; `collection(1)`
// has tag 10 and type 0, which gives A1 01.
DescriptorBuilder& DescriptorBuilder::item(uint8_t type, uint8_t tag, uint32_t value, uint8_t size)
{
    // Two bits cannot hold a 4, so code 3 stands for four data bytes. Sizes 0, 1 and 2 are their
    // own code.
    uint8_t code = size == 4 ? 3 : size > 2 ? 3 : size;
    bytes_.push_back(static_cast<uint8_t>((tag << 4) | ((type & 3) << 2) | code));
    // Lowest byte first. The test on `i` keeps the shift below 32 bits, so a size above 4 is
    // filled up with zero bytes.
    for (uint8_t i = 0; i < size; ++i)
        bytes_.push_back(static_cast<uint8_t>(i < 4 ? value >> (8 * i) : 0));
    return *this;
}

DescriptorBuilder& DescriptorBuilder::raw(std::initializer_list<uint8_t> bytes)
{
    bytes_.insert(bytes_.end(), bytes);
    return *this;
}

// The smallest of 1, 2 or 4 data bytes that holds the value.
DescriptorBuilder& DescriptorBuilder::unsignedItem(uint8_t type, uint8_t tag, uint32_t value)
{
    // Zero still takes one data byte. Flags of 0x102 (variable with buffered bytes) need two, so
    // `output` then writes 92 02 01.
    return item(type, tag, value, value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4);
}

// Negative values in two's complement, as devices write them.
DescriptorBuilder& DescriptorBuilder::signedItem(uint8_t type, uint8_t tag, int32_t value)
{
    // The limits are those of signed numbers, because a reader extends the sign bit. A logical
    // maximum of 255 therefore takes two bytes, 26 FF 00; as the single byte FF it would read as
    // -1. For -128 one byte is enough: 15 80.
    uint8_t size = (value >= -128 && value <= 127) ? 1 : (value >= -32768 && value <= 32767) ? 2 : 4;
    return item(type, tag, static_cast<uint32_t>(value), size);
}

DescriptorBuilder& DescriptorBuilder::usagePage(uint32_t page) { return unsignedItem(kGlobal, 0, page); }
DescriptorBuilder& DescriptorBuilder::logicalMin(int32_t value) { return signedItem(kGlobal, 1, value); }
DescriptorBuilder& DescriptorBuilder::logicalMax(int32_t value) { return signedItem(kGlobal, 2, value); }
DescriptorBuilder& DescriptorBuilder::physicalMin(int32_t value) { return signedItem(kGlobal, 3, value); }
DescriptorBuilder& DescriptorBuilder::physicalMax(int32_t value) { return signedItem(kGlobal, 4, value); }
DescriptorBuilder& DescriptorBuilder::unitExponent(uint32_t value) { return unsignedItem(kGlobal, 5, value); }
DescriptorBuilder& DescriptorBuilder::unit(uint32_t value) { return unsignedItem(kGlobal, 6, value); }
DescriptorBuilder& DescriptorBuilder::reportSize(uint32_t bits) { return unsignedItem(kGlobal, 7, bits); }
DescriptorBuilder& DescriptorBuilder::reportId(uint32_t id) { return unsignedItem(kGlobal, 8, id); }
DescriptorBuilder& DescriptorBuilder::reportCount(uint32_t count) { return unsignedItem(kGlobal, 9, count); }
// Push and pop carry no data and are one byte long, A4 and B4.
DescriptorBuilder& DescriptorBuilder::push() { return item(kGlobal, 10, 0, 0); }
DescriptorBuilder& DescriptorBuilder::pop() { return item(kGlobal, 11, 0, 0); }

DescriptorBuilder& DescriptorBuilder::usage(uint32_t usage) { return unsignedItem(kLocal, 0, usage); }
DescriptorBuilder& DescriptorBuilder::usageMin(uint32_t usage) { return unsignedItem(kLocal, 1, usage); }
DescriptorBuilder& DescriptorBuilder::usageMax(uint32_t usage) { return unsignedItem(kLocal, 2, usage); }
DescriptorBuilder& DescriptorBuilder::designatorIndex(uint32_t index) { return unsignedItem(kLocal, 3, index); }
DescriptorBuilder& DescriptorBuilder::stringIndex(uint32_t index) { return unsignedItem(kLocal, 7, index); }
DescriptorBuilder& DescriptorBuilder::delimiter(uint32_t value) { return unsignedItem(kLocal, 10, value); }

// The type is written even when it is 0, so a collection item has one data byte in each case,
// unlike the end item, which is the single byte C0.
DescriptorBuilder& DescriptorBuilder::collection(uint8_t type) { return item(kMain, 10, type, 1); }
DescriptorBuilder& DescriptorBuilder::endCollection() { return item(kMain, 12, 0, 0); }
DescriptorBuilder& DescriptorBuilder::input(uint32_t flags) { return unsignedItem(kMain, 8, flags); }
DescriptorBuilder& DescriptorBuilder::output(uint32_t flags) { return unsignedItem(kMain, 9, flags); }
DescriptorBuilder& DescriptorBuilder::feature(uint32_t flags) { return unsignedItem(kMain, 11, flags); }

// Leaves the report size at `bits` and the count at 1, as these are global items. A field that
// follows must set both again: after `inputPadding(3)` a one-bit field without its own
// `reportSize(1)` would be three bits wide.
DescriptorBuilder& DescriptorBuilder::inputPadding(uint32_t bits)
{
    return reportSize(bits).reportCount(1).input(kConstant);
}

DescriptorBuilder& DescriptorBuilder::outputPadding(uint32_t bits)
{
    return reportSize(bits).reportCount(1).output(kConstant);
}

DescriptorBuilder& DescriptorBuilder::featurePadding(uint32_t bits)
{
    return reportSize(bits).reportCount(1).feature(kConstant);
}

// Each report fills whole bytes: report 1 has 3 + 1 + 1 + 3 input bits and 4 + 4 output bits,
// report 2 has 1 + 7 output bits, report 3 has 2 + 6 input bits, and report 4 has 1 + 7 + 8
// feature bits, two bytes. When a field is added, the padding beside it must shrink by as many
// bits.
std::vector<uint8_t> headsetDescriptor()
{
    constexpr uint32_t kVar = kData | kVariable | kAbsolute;
    return DescriptorBuilder()
        .usagePage(0x0B).usage(0x05).collection(kApplication)    // Telephony: Headset
            .reportId(1)
            .logical(0, 1).reportSize(1)
            .usage(0x20).usage(0x21).usage(0x24).reportCount(3).input(kVar | kNoPreferredState) // hook, flash, redial
            .usage(0x2F).reportCount(1).input(kData | kVariable | kRelative | kNoPreferredState) // phone mute
            .usage(0x97).reportCount(1).input(kData | kArray)                                    // line busy tone
            .inputPadding(3)
            .usagePage(0x08).reportSize(1)                                                       // LEDs
            .usage(0x17).usage(0x09).usage(0x18).usage(0x20).reportCount(4).output(kVar)         // off-hook, mute, ring, hold
            .outputPadding(4)
            .reportId(2)
            .usagePage(0x0B).reportSize(1)
            .usage(0x9E).reportCount(1).output(kVar)                                             // ringer
            .outputPadding(7)
        .endCollection()
        .usagePage(0x0C).usage(0x01).collection(kApplication)    // Consumer Control
            .reportId(3)
            .logical(0, 1).reportSize(1)
            .usage(0xE9).usage(0xEA).reportCount(2).input(kVar)                                  // volume up, down
            .inputPadding(6)
        .endCollection()
        .usagePage(0xFFA0).usage(0x01).collection(kApplication)  // vendor
            .reportId(4)
            .usage(0x08).logical(0, 1).reportSize(1).reportCount(1).feature(kVar)
            .featurePadding(7)
            .usage(0x0A).logical(0, 255).reportSize(8).reportCount(1).feature(kVar)
        .endCollection()
        .bytes();
}

namespace readyHeadset {

// The order of the usages decides the bits and must agree with the `...Bit` constants of the
// header. In the state report the usages run audio link, mute, hook, tiltora, which gives the
// masks 0x01, 0x02, 0x04 and 0x08; swapping two usages here would swap their meaning for code that
// uses the masks.
std::vector<uint8_t> descriptor()
{
    constexpr uint32_t kVar = kData | kVariable | kAbsolute;
    std::vector<uint8_t> bytes = headsetDescriptor();
    // Uses report ids 5 to 8, because the corded headset in front of it already has 1 to 4.
    const std::vector<uint8_t> vendor =
        DescriptorBuilder()
            .usagePage(0xFFA0).usage(0x03).collection(kApplication)
                .logical(0, 1)
                .reportId(kButtonReport).reportSize(1).reportCount(4)
                .usage(kVolumeUp).usage(kVolumeDown).usage(kMute).usage(kTalk)
                .input(kVar).inputPadding(4)
                .reportId(kIndicatorReport).reportSize(1).reportCount(4)
                .usage(kSignOn).usage(kExclusiveUse).usage(kRinger).usage(kVoipCall)
                .output(kVar).outputPadding(4)
                .reportId(kStateReport).reportSize(1).reportCount(4)
                .usage(kAudioLink).usage(kMute).usage(kHook).usage(kTiltora)
                .feature(kVar).featurePadding(4)
                .reportId(kBatteryReport).reportSize(8).reportCount(1).logical(0, 4)
                .usage(kBatteryLevel).feature(kVar)
            .endCollection()
            .bytes();
    // Joining the bytes works because the headset part closes its collections and the vendor part
    // sets its own page, range, id, size and count before its first field, so no global value left
    // from the first part reaches it.
    bytes.insert(bytes.end(), vendor.begin(), vendor.end());
    return bytes;
}

} // namespace readyHeadset

// Payload sizes without the id byte: report 1 has 8 + 3 + 5 bits, two bytes; report 2 has 8 + 16 +
// 8 bits, four bytes; report 3 has 3 + 5 bits and four buffered bytes, five in all; report 4 has
// 62 bytes each way; report 5 has 1 + 1 + 6, 4 + 4 and 16 bits, four bytes; report 6 has eight
// bytes.
std::vector<uint8_t> vendorDescriptor()
{
    constexpr uint32_t kVar = kData | kVariable | kAbsolute;
    return DescriptorBuilder()
        .usagePage(0xFFA0).usage(0x01).collection(kApplication)
            .reportId(1)                                       // buttons in
            .logical(0, 1).reportSize(1)
            .usageRange(0xB1, 0xB8).reportCount(8).input(kVar)
            .usage(0x20).usage(0x2F).usage(0x97).reportCount(3).input(kVar)
            .inputPadding(5)
            .reportId(2)                                       // states in
            .usage(0x8C).logical(0, 255).reportSize(8).reportCount(1).input(kVar)
            .usage(0x80).logical(0, 0xFFFF).reportSize(16).reportCount(1).input(kVar)
            .usage(0x81).logical(-128, 127).reportSize(8).reportCount(1).input(kVar | kNullState)
            .reportId(3)                                       // commands out
            .logical(0, 1).reportSize(1)
            .usage(0x8D).usage(0x18).usage(0x09).reportCount(3).output(kVar)
            .outputPadding(5)
            .usage(0x9B).logical(0, 255).reportSize(8).reportCount(4).output(kVar | kBufferedBytes)
            .reportId(4)                                       // HID pipe
            .usage(0x8A).logical(0, 255).reportSize(8).reportCount(62).output(kVar | kBufferedBytes)
            .usage(0x8A).reportCount(62).input(kVar | kBufferedBytes)
            .reportId(5)                                       // settings
            .usage(0x08).logical(0, 1).reportSize(1).reportCount(1).feature(kVar)
            .usage(0x0B).reportCount(1).feature(kVar)
            .featurePadding(6)
            .usage(0x30).logical(0, 10).reportSize(4).reportCount(1).feature(kVar)
            .usage(0x31).reportSize(4).reportCount(1).feature(kVar)
            .usage(0x32).logical(0, 0xFFFF).reportSize(16).reportCount(1).feature(kVar)
            .reportId(6)                                       // version
            .usage(0x85).logical(0, 255).reportSize(8).reportCount(8).feature(kVar | kConstant)
        .endCollection()
        .bytes();
}

// One byte each way: 3 + 5 input bits and 2 + 6 output bits. Usages 0x20, 0x2F and 0x21 are input
// bits 0, 1 and 2, an order that differs from the corded headset's.
std::vector<uint8_t> noReportIdDescriptor()
{
    constexpr uint32_t kVar = kData | kVariable | kAbsolute;
    return DescriptorBuilder()
        .usagePage(0x0B).usage(0x05).collection(kApplication)
            .logical(0, 1).reportSize(1)
            .usage(0x20).usage(0x2F).usage(0x21).reportCount(3).input(kVar)
            .inputPadding(5)
            .usagePage(0x08).reportSize(1).usage(0x17).usage(0x09).reportCount(2).output(kVar)
            .outputPadding(6)
        .endCollection()
        .bytes();
}

} // namespace sim
