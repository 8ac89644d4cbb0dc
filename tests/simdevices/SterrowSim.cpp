/*
 * Simulates a headset whose radio link follows its audio link. The host writes the feature report,
 * the responder set by start() reads bit 0xA1 from it, and a button report with the same bit goes
 * back as input. The query methods keep no state of their own but work from the transfers that the
 * device has logged, so start() must have stored the device first.
 */
#include "simdevices/SterrowSim.h"

#include "Platform/SimDescriptorBuilder.h"

namespace simdevices {

using namespace Korvane::Platform;

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;
const std::vector<uint16_t> kButtonOrder = {0x32, 0xA1, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
                                            0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0x42};
// descriptor() spells out the same three usages in this order; change both together, or bits will
// be read under the wrong usage.
const std::vector<uint16_t> kFeatureOrder = {0x01, 0xA1, 0xB5};

} // namespace

Bytes SterrowSim::descriptor()
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(kButtons).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(kButtonOrder.size()));
    for (uint16_t u : kButtonOrder)
        b.usage(u);
    // 18 buttons leave 6 padding bits, which makes three full bytes.
    b.input(kVar).inputPadding(24 - static_cast<uint32_t>(kButtonOrder.size()));
    // The usage page is a global item, so it has to be set back to 0xFFA0 before the feature
    // report.
    b.reportId(kRinger).usagePage(0x0B).reportSize(1).reportCount(1).usage(0x9E).output(kVar).outputPadding(7);
    b.usagePage(0xFFA0).reportId(kFeature).reportSize(1).reportCount(3).usage(0x01).usage(0xA1).usage(0xB5).feature(kVar);
    b.featurePadding(5);
    b.logical(0, 255).reportSize(8).reportCount(3).usage(0x09).feature(kVar);
    b.endCollection();
    return b.bytes();
}

SimDeviceProperties SterrowSim::properties()
{
    return {.productId = 0x0B20, .versionNumber = 0x0310, .product = "Sterrow Headset"};
}

void SterrowSim::start(const SimDevice& device)
{
    device_ = device;
    setFeature({});
    device.setInputReport(kButtons, buttons({}));
    // Each write of the feature report is answered, even one that leaves the audio link as it was.
    // The answer carries no button but 0xA1.
    device.setResponder([this](const SimTransfer& t) {
        if (t.kind == SimTransfer::Kind::FeatureWrite && t.reportId == kFeature)
            device_.sendInput(buttons(bitOf(t.bytes, kFeatureOrder, 0xA1) ? std::set<uint16_t>{0xA1}
                                                                           : std::set<uint16_t>{}));
    });
}

Bytes SterrowSim::buttons(const std::set<uint16_t>& pressed) const
{
    return bitReport(kButtons, kButtonOrder, pressed);
}

// The version is cut or zero-filled to the three bytes the descriptor declares: {0x12} becomes
// 0x12, 0, 0.
void SterrowSim::setFeature(const std::set<uint16_t>& set, const Bytes& version)
{
    Bytes r = bitReport(kFeature, kFeatureOrder, set);
    Bytes v = version;
    v.resize(3, 0);
    r.insert(r.end(), v.begin(), v.end());
    device_.setFeature(kFeature, r);
}

bool SterrowSim::written(uint16_t usage) const
{
    bool on = false;
    for (const SimTransfer& t : device_.writes())
        if (t.kind == SimTransfer::Kind::FeatureWrite && t.reportId == kFeature)
            on = bitOf(t.bytes, kFeatureOrder, usage);
    return on;
}

size_t SterrowSim::featureWrites() const
{
    size_t n = 0;
    for (const SimTransfer& t : device_.writes())
        n += t.kind == SimTransfer::Kind::FeatureWrite;
    return n;
}

std::vector<bool> SterrowSim::ringerWrites() const
{
    return outputBits(device_, kRinger);
}

} // namespace simdevices
