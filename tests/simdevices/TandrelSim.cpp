/*
 * Simulates a headset whose version field can have a chosen length and whose radio link follows
 * its audio link. start() stores the device and that length, fills the reports and installs a
 * responder, which answers each write of the feature report with a button report carrying the same
 * link bit. The length given to descriptor() and to start() must be the same, or the stored report
 * will not fit the declared one.
 */
#include "simdevices/TandrelSim.h"

#include "Platform/SimDescriptorBuilder.h"

namespace simdevices {

using namespace Korvane::Platform;

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;
const std::vector<uint16_t> kButtonOrder = {0xA1, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0x42};
// The usages in descriptor() repeat this order, and bitOf() looks bits up by it, so the two must
// stay in step.
const std::vector<uint16_t> kFeatureOrder = {0xA1, 0xB5};

} // namespace

Bytes TandrelSim::descriptor(size_t versionBytes)
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(kButtons).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(kButtonOrder.size()));
    for (uint16_t u : kButtonOrder)
        b.usage(u);
    b.input(kVar).inputPadding(16 - static_cast<uint32_t>(kButtonOrder.size()));
    b.reportId(kFeature).reportSize(1).reportCount(2).usage(0xA1).usage(0xB5).feature(kVar).featurePadding(6);
    b.logical(0, 255).reportSize(8).reportCount(static_cast<uint32_t>(versionBytes)).usage(0x09).feature(kVar);
    // The version field before this set the range to 0 to 255 and the size to 8; both are global
    // items, so the one-bit ringer has to set them again.
    b.reportId(kRinger).usagePage(0x0B).logical(0, 1).reportSize(1).reportCount(1).usage(0x9E).output(kVar);
    b.outputPadding(7);
    b.endCollection();
    return b.bytes();
}

SimDeviceProperties TandrelSim::properties(uint16_t versionNumber)
{
    return {.productId = 0x0A10, .versionNumber = versionNumber, .product = "Tandrel Headset"};
}

void TandrelSim::start(const SimDevice& device, size_t versionBytes)
{
    device_ = device;
    // Must come before setFeature(), which sizes the version field by this member.
    versionBytes_ = versionBytes;
    setFeature(false, false, Bytes(versionBytes, 0));
    device.setInputReport(kButtons, buttons({}));
    device.setResponder([this](const SimTransfer& t) {
        if (t.kind == SimTransfer::Kind::FeatureWrite && t.reportId == kFeature)
            device_.sendInput(buttons(bitOf(t.bytes, kFeatureOrder, 0xA1) ? std::set<uint16_t>{0xA1}
                                                                           : std::set<uint16_t>{}));
    });
}

Bytes TandrelSim::buttons(const std::set<uint16_t>& pressed) const
{
    Bytes r = bitReport(kButtons, kButtonOrder, pressed);
    // The id and two data bytes: nine buttons need a second byte, since 0x42 is the ninth.
    r.resize(3, 0);
    return r;
}

void TandrelSim::setFeature(bool audio, bool muted, const Bytes& version)
{
    std::set<uint16_t> set;
    if (audio)
        set.insert(0xA1);
    if (muted)
        set.insert(0xB5);
    Bytes r = bitReport(kFeature, kFeatureOrder, set);
    Bytes v = version;
    // With a length of 3, a version of {1, 2} is stored as 1, 2, 0; a longer one is cut.
    v.resize(versionBytes_, 0);
    r.insert(r.end(), v.begin(), v.end());
    device_.setFeature(kFeature, r);
}

std::vector<bool> TandrelSim::ringerWrites() const
{
    return outputBits(device_, kRinger);
}

// Reads the report the device holds now, not the log of writes, and gives false if there is none.
bool TandrelSim::audioLink() const
{
    auto f = device_.feature(kFeature);
    return f && bitOf(*f, kFeatureOrder, 0xA1);
}

} // namespace simdevices
