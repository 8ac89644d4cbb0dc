/*
 * Simulates a headset on a simulated HID bus: a report descriptor, stored reports that the caller
 * can change, and one automatic reply. start() keeps the device, so it comes before setValue(),
 * setStates() and written(), which all work through it. The responder installed there captures
 * this object's address, so the object must stay in place while the device can still call it.
 */
#include "simdevices/Sterrow5Sim.h"

#include "Platform/SimDescriptorBuilder.h"

namespace simdevices {

using namespace Korvane::Platform;

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;
// Bit order of the button report, shared by descriptor() and buttons() so that the two agree. The
// 24 entries fill three whole bytes, which is why the descriptor adds no input padding.
const std::vector<uint16_t> kButtonOrder = {0x80, 0x81, 0x82, 0x83, 0x8A, 0x8B, 0xA1, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
                                            0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xF8, 0xF9};
const std::vector<uint16_t> kStateOrder = {0x09, 0x17, 0x18, 0x1E, 0x2A, 0xF8, 0xD8};

Bytes le16(uint8_t id, uint16_t value)
{
    return {id, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
}

} // namespace

Bytes Sterrow5Sim::descriptor()
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(kButtons).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(kButtonOrder.size()));
    for (uint16_t u : kButtonOrder)
        b.usage(u);
    b.input(kVar);
    b.reportId(kMOC).logical(0, 255).reportSize(8).reportCount(3).usage(0x8C).input(kVar);
    // Report size and logical range are global HID items and carry over from the line above; a
    // usage serves one main item, so it is repeated for the output.
    b.reportId(kVersion).reportCount(5).usage(0xE7).input(kVar).usage(0xE7).output(kVar);
    b.reportId(kCall).logical(0, 1).reportSize(1).reportCount(3).usage(0x8D).usage(0x8F).usage(0xDC).output(kVar);
    b.outputPadding(5);
    b.logical(0, 0xFFFF).reportSize(16).reportCount(1);
    b.reportId(kBandwidth).usage(0xA2).feature(kVar);
    b.reportId(kRings).usage(0xC8).feature(kVar);
    b.reportId(kVolumes).usage(0xC2).feature(kVar);
    b.reportId(kBaseVersion).usage(0x10).feature(kVar);
    b.reportId(kStates).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(kStateOrder.size()));
    for (uint16_t u : kStateOrder)
        b.usage(u);
    b.feature(kVar).featurePadding(1);
    // These two bytes follow the seven state bits and their padding bit, the order in which
    // setStates() appends them.
    b.logical(0, 255).reportSize(8).reportCount(1).usage(0x80).feature(kVar).usage(0x81).feature(kVar);
    b.endCollection();
    return b.bytes();
}

SimDeviceProperties Sterrow5Sim::properties()
{
    return {.productId = 0x0C30, .versionNumber = 0x0215, .product = "Sterrow5 Headset"};
}

void Sterrow5Sim::start(const SimDevice& device, uint16_t productId, uint16_t version)
{
    device_ = device;
    productId_ = productId;
    version_ = version;
    for (uint8_t id : {kBandwidth, kRings, kVolumes, kBaseVersion})
        setValue(id, 0);
    setStates({});
    device.setInputReport(kButtons, buttons({}));
    // With the default ids the reply is 8, 0, 0x35, 0x0C, 0x42, 0x01: low bytes first.
    device.setResponder([this](const SimTransfer& t) {
        if (t.kind == SimTransfer::Kind::Output && t.reportId == kVersion)
            device_.sendInput({kVersion, 0, static_cast<uint8_t>(productId_ & 0xFF), static_cast<uint8_t>(productId_ >> 8),
                               static_cast<uint8_t>(version_ & 0xFF), static_cast<uint8_t>(version_ >> 8)});
    });
}

Bytes Sterrow5Sim::buttons(const std::set<uint16_t>& pressed) const
{
    return bitReport(kButtons, kButtonOrder, pressed);
}

void Sterrow5Sim::setValue(uint8_t reportId, uint16_t value)
{
    device_.setFeature(reportId, le16(reportId, value));
}

// Scans the whole log, so the last matching write wins. Reports under three bytes hold no full
// value and are passed over.
std::optional<uint16_t> Sterrow5Sim::written(uint8_t reportId) const
{
    std::optional<uint16_t> value;
    for (const SimTransfer& t : device_.writes())
        if (t.kind == SimTransfer::Kind::FeatureWrite && t.reportId == reportId && t.bytes.size() >= 3)
            value = static_cast<uint16_t>(t.bytes[1] | (t.bytes[2] << 8));
    return value;
}

void Sterrow5Sim::setStates(const std::set<uint16_t>& set, uint8_t battery, uint8_t conference)
{
    Bytes r = bitReport(kStates, kStateOrder, set);
    r.push_back(battery);
    r.push_back(conference);
    device_.setFeature(kStates, r);
}

} // namespace simdevices
