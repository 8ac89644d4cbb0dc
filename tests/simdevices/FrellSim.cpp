/*
 * Plays a multi-line base for tests: it describes the reports, plants version and feature values
 * for the host to read, and decodes what the host wrote. Call start first, since the other
 * non-static methods work through the device and options it stores. Input and feature values flow
 * out through setVersions and set, while written, changes and rawReports each filter the device's
 * recorded transfers again.
 */
#include "simdevices/FrellSim.h"

#include "Platform/SimDescriptorBuilder.h"

namespace simdevices {

using namespace Korvane::Platform;

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;
const std::vector<uint16_t> kButtonOrder = {0xB7, 0xB1, 0xB2};
// The order is the bit order of the output report, shared by the descriptor and the decoding in
// changes: 0x8D is bit 0 and 0xF2 is bit 3.
const std::vector<uint16_t> kOutputOrder = {0x8D, 0x8F, 0xA1, 0xF2};
constexpr uint32_t kRawBytes = 7;

} // namespace

Bytes FrellSim::descriptor(const FrellOptions& options)
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(kButtons).logical(0, 1).reportSize(1).reportCount(3).usage(0xB7).usage(0xB1).usage(0xB2).input(kVar);
    b.inputPadding(5);
    // kVersions and kOutput share the number 2 without clashing, because HID keeps input and
    // output reports apart.
    b.reportId(kVersions).logical(0, 0xFFFF).reportSize(16).reportCount(1);
    b.usage(0x84).input(kVar).usage(0x85).input(kVar).usage(0x8D).input(kVar);
    b.reportId(kOutput).logical(0, 1).reportSize(1).reportCount(4);
    for (uint16_t u : kOutputOrder)
        b.usage(u);
    b.output(kVar).outputPadding(4);
    b.reportId(kRaw).logical(0, 255).reportSize(8).reportCount(kRawBytes).usage(0x20).output(kVar);
    // The 8-bit size and 0 to 255 range carry over from the raw report; only the count has to
    // return to 1.
    b.reportId(kFeature).reportCount(1).usage(0xA5).feature(kVar).usage(0xC7).feature(kVar).usage(0xAA).feature(kVar);
    if (options.packedRing)
        b.usage(0xC8).feature(kVar);
    if (options.tiltora)
        b.logical(0, 1).reportSize(1).usage(0xA3).feature(kVar).featurePadding(7);
    b.endCollection();
    return b.bytes();
}

SimDeviceProperties FrellSim::properties()
{
    return {.productId = 0xAB01, .versionNumber = 0x01A0, .product = "Frell Base"};
}

void FrellSim::start(const SimDevice& device, const FrellOptions& options)
{
    device_ = device;
    options_ = options;
    setVersions(0, 0, 0);
    set({});
}

Bytes FrellSim::buttons(const std::set<uint16_t>& pressed) const
{
    return bitReport(kButtons, kButtonOrder, pressed);
}

void FrellSim::setVersions(uint16_t base, uint16_t remote, uint16_t tuning) const
{
    Bytes r{kVersions};
    // Values go low byte first, as HID lays out multi-byte fields: 0x01A0 becomes A0 01.
    for (uint16_t v : {base, remote, tuning}) {
        r.push_back(static_cast<uint8_t>(v & 0xFF));
        r.push_back(static_cast<uint8_t>(v >> 8));
    }
    // A direct read gives the device's last delivered input report.
    device_.setInputReport(kVersions, r);
    if (device_.sendInput(r))
        SimHidBus::instance().drain();
}

void FrellSim::set(const State& state) const
{
    // The length must follow the descriptor: four bytes, then one for each enabled option, so the
    // defaults give five. The optional bytes are filled with zero.
    Bytes r{kFeature, state.link, state.voipRing, state.dsp};
    if (options_.packedRing)
        r.push_back(0);
    if (options_.tiltora)
        r.push_back(0);
    device_.setFeature(kFeature, r);
}

std::optional<FrellSim::State> FrellSim::written() const
{
    std::optional<State> last;
    // Later writes replace earlier ones, and reports too short to hold the three values are
    // skipped. Optional trailing bytes are ignored.
    for (const SimTransfer& t : device_.writes())
        if (t.kind == SimTransfer::Kind::FeatureWrite && t.reportId == kFeature && t.bytes.size() >= 4)
            last = State{t.bytes[1], t.bytes[2], t.bytes[3]};
    return last;
}

std::vector<std::string> FrellSim::changes() const
{
    const std::vector<ReportField> fields = {
        {"signon", 0x8D, 0}, {"exclusive", 0x8F, 0}, {"audio", 0xA1, 0}, {"version", 0xF2, 0}};
    std::vector<std::string> out;
    // Starting from zeros, writing 02 01 and then 02 05 gives "signon 1" and then "audio 1",
    // because bit 0 stays set and bit 2 is new.
    Bytes before(2, 0);
    for (const SimTransfer& t : device_.outputs()) {
        if (t.reportId != kOutput)
            continue;
        diffFields(before, t.bytes, kOutputOrder, fields, out);
        before = t.bytes;
    }
    return out;
}

std::vector<Bytes> FrellSim::rawReports() const
{
    std::vector<Bytes> out;
    for (const SimTransfer& t : device_.outputs())
        if (t.reportId == kRaw)
            out.push_back(t.bytes);
    return out;
}

} // namespace simdevices
