/*
 * Builds the descriptor and the report bytes of a corded headset, and can make a plugged device
 * answer version requests. The functions are static and keep no state here; what ties them
 * together is the layout, since the button and version reports must match the fields the
 * descriptor declares. Plug a device with the descriptor first, then set its features and
 * responder.
 */
#include "simdevices/QK26Sim.h"

#include "Platform/SimDescriptorBuilder.h"

#include <algorithm>
#include <array>

namespace simdevices {

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;
// Shared by descriptor and buttons, so a reordering moves both together. The first entry is bit 0
// and kTalk is bit 4.
constexpr std::array<uint8_t, 5> kButtonOrder = {QK26Sim::kRFLink, QK26Sim::kVolumeUp, QK26Sim::kVolumeDown,
                                                 QK26Sim::kMute, QK26Sim::kTalk};
constexpr uint8_t kVersionQuery = 0x34;

} // namespace

std::vector<uint8_t> QK26Sim::descriptor(bool versionUsage)
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(kButtonReport).logical(0, 1).reportSize(1).reportCount(1);
    for (uint8_t u : kButtonOrder)
        b.usage(u).input(kVar);
    b.inputPadding(3);
    if (versionUsage) {
        b.reportId(kVersionReport).logical(0, 255).reportSize(8).reportCount(5).usage(0xE7).input(kVar);
        // The length constant includes the report id, so 7 data bytes are declared.
        b.reportCount(kOutputLength - 1).usage(0xE7).output(kVar);
    }
    b.reportId(kControlReport).logical(0, 1).reportSize(1).reportCount(1).usage(0x01).feature(kVar);
    // This gap keeps bit 1 free, which puts 0x8F on bit 2 and 0xA1 on bit 3.
    b.featurePadding(1).reportSize(1);
    b.usage(0x8F).feature(kVar).usage(0xA1).feature(kVar).featurePadding(4);
    b.reportId(kPeripheralReport).reportSize(1).usage(0x13).feature(kVar).featurePadding(7);
    b.endCollection();
    return b.bytes();
}

Korvane::Platform::SimDeviceProperties QK26Sim::properties(uint16_t versionNumber)
{
    return {.productId = kProductId, .versionNumber = versionNumber, .product = "QK26 Headset"};
}

void QK26Sim::initFeatures(const Korvane::Platform::SimDevice& device, bool peripheral)
{
    device.setFeature(kControlReport, {kControlReport, 0});
    device.setFeature(kPeripheralReport, {kPeripheralReport, static_cast<uint8_t>(peripheral ? 1 : 0)});
}

void QK26Sim::answerVersionRequests(const Korvane::Platform::SimDevice& device, uint16_t productId, uint16_t version)
{
    // Captures copies, so the answer keeps these values whatever the caller does with its own.
    device.setResponder([device, productId, version](const Korvane::Platform::SimTransfer& t) {
        if (t.kind == Korvane::Platform::SimTransfer::Kind::Output && t.bytes.size() >= 2 &&
            t.bytes[0] == kVersionReport && t.bytes[1] == kVersionQuery)
            device.sendInput(versionReport(productId, version));
    });
}

std::vector<uint8_t> QK26Sim::buttons(std::initializer_list<uint8_t> pressed)
{
    uint8_t bits = 0;
    // Pressing kVolumeUp and kMute sets bits 1 and 3, giving 0x0A. An empty list gives 0, all
    // released; usages outside the order are ignored and duplicates change nothing.
    for (size_t i = 0; i < kButtonOrder.size(); ++i)
        if (std::find(pressed.begin(), pressed.end(), kButtonOrder[i]) != pressed.end())
            bits |= static_cast<uint8_t>(1u << i);
    return {kButtonReport, bits};
}

std::vector<uint8_t> QK26Sim::versionReport(uint16_t productId, uint16_t version)
{
    // Low bytes first: product 55877 (0xDA45) and version 0x0321 give 8, 0, 0x45, 0xDA, 0x21,
    // 0x03.
    return {kVersionReport,
            0,
            static_cast<uint8_t>(productId & 0xFF),
            static_cast<uint8_t>(productId >> 8),
            static_cast<uint8_t>(version & 0xFF),
            static_cast<uint8_t>(version >> 8)};
}

} // namespace simdevices
