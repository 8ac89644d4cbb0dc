/*
 * Plays a device that answers a version request with a report built from the product id and
 * version given to start, and can count those requests afterwards.
 */
#include "simdevices/PellorSim.h"

#include "Platform/SimDescriptorBuilder.h"

namespace simdevices {

using namespace Korvane::Platform;

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;
constexpr uint8_t kVersionRequest = 0x34;

} // namespace

Bytes PellorSim::descriptor()
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(kData).logical(0, 1).reportSize(1).reportCount(1).usage(0xB7).input(kVar).inputPadding(7);
    b.logical(0, 255).reportSize(8).reportCount(15).usage(0x20).output(kVar);
    // The 0 to 255 range and the 8-bit size carry over from the output field before, so only the
    // count changes.
    b.reportId(kVersion).reportCount(5).usage(0xE7).input(kVar).usage(0xE7).output(kVar);
    b.endCollection();
    return b.bytes();
}

SimDeviceProperties PellorSim::properties()
{
    return {.productId = 0x0E50, .versionNumber = 0x0100, .product = "Pellor Device"};
}

void PellorSim::start(const SimDevice& device, uint16_t productId, uint16_t version)
{
    device_ = device;
    productId_ = productId;
    version_ = version;
    // The lambda captures this, so the simulator must stay in place while the device can call it.
    // With product 0x0E51 and version 0x0207 the answer is 2, 0, 0x51, 0x0E, 0x07, 0x02.
    device.setResponder([this](const SimTransfer& t) {
        if (t.kind == SimTransfer::Kind::Output && t.reportId == kVersion && t.bytes.size() > 1 &&
            t.bytes[1] == kVersionRequest)
            device_.sendInput({kVersion, 0, static_cast<uint8_t>(productId_ & 0xFF), static_cast<uint8_t>(productId_ >> 8),
                               static_cast<uint8_t>(version_ & 0xFF), static_cast<uint8_t>(version_ >> 8)});
    });
}

size_t PellorSim::versionRequests() const
{
    size_t n = 0;
    // The size test comes first, so a report without data is never indexed.
    for (const SimTransfer& t : device_.outputs())
        n += t.reportId == kVersion && t.bytes.size() > 1 && t.bytes[1] == kVersionRequest;
    return n;
}

} // namespace simdevices
