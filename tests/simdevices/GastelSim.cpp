/*
 * Simulates a headset whose settings live in a single feature report, converting between a State
 * and the report's bytes in both directions. set encodes a state through report for the host to
 * read, and written decodes the host's latest write through parse. The two conversions and the
 * descriptor share one layout, so a change to one needs the same change in the others.
 */
#include "simdevices/GastelSim.h"

#include "Platform/SimDescriptorBuilder.h"

namespace simdevices {

using namespace Korvane::Platform;

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;

std::vector<uint16_t> buttonOrder(bool scoTone)
{
    return scoTone ? std::vector<uint16_t>{0x72, 0xC1, 0x26} : std::vector<uint16_t>{0x72, 0xC1};
}

} // namespace

Bytes GastelSim::descriptor(bool scoTone)
{
    const std::vector<uint16_t> order = buttonOrder(scoTone);
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(1).logical(0, 1).reportSize(1).reportCount(1).usage(0xB7).input(kVar).inputPadding(7);
    b.reportId(kFeature).reportSize(1).reportCount(static_cast<uint32_t>(order.size()));
    for (uint16_t u : order)
        b.usage(u);
    // Padding fills the button byte whether two or three buttons are present, so the values after
    // it keep their positions.
    b.feature(kVar).featurePadding(8 - static_cast<uint32_t>(order.size()));
    b.logical(0, 255).reportSize(8).reportCount(1).usage(0x27).feature(kVar);
    // The count of 1 is still in force, so each usage is one 16-bit field and the whole report
    // takes 7 bytes with its id.
    b.logical(0, 0xFFFF).reportSize(16).usage(0x45).feature(kVar).usage(0x25).feature(kVar);
    b.endCollection();
    return b.bytes();
}

SimDeviceProperties GastelSim::properties()
{
    return {.productId = 0x0D40, .versionNumber = 0x0100, .product = "Gastel Headset"};
}

void GastelSim::start(const SimDevice& device, bool scoTone)
{
    device_ = device;
    // Must be stored before the first set, because report takes its button order from it.
    scoTone_ = scoTone;
    set({});
}

Bytes GastelSim::report(const State& s) const
{
    Bytes r = bitReport(kFeature, buttonOrder(scoTone_), s.buttons);
    r.push_back(s.minutes);
    // Low byte first: a language of 0x1234 is stored as 34 12 in bytes 3 and 4.
    for (uint16_t v : {s.language, s.sensors}) {
        r.push_back(static_cast<uint8_t>(v & 0xFF));
        r.push_back(static_cast<uint8_t>(v >> 8));
    }
    return r;
}

GastelSim::State GastelSim::parse(const Bytes& b) const
{
    State s;
    for (uint16_t u : buttonOrder(scoTone_))
        if (bitOf(b, buttonOrder(scoTone_), u))
            s.buttons.insert(u);
    // Bytes beyond the end of a short report read as zero, so a truncated write still yields a
    // State.
    auto at = [&](size_t i) { return i < b.size() ? b[i] : uint8_t{0}; };
    s.minutes = at(2);
    s.language = static_cast<uint16_t>(at(3) | (at(4) << 8));
    s.sensors = static_cast<uint16_t>(at(5) | (at(6) << 8));
    return s;
}

void GastelSim::set(const State& state)
{
    device_.setFeature(kFeature, report(state));
}

std::optional<GastelSim::State> GastelSim::written() const
{
    std::optional<State> last;
    for (const SimTransfer& t : device_.writes())
        if (t.kind == SimTransfer::Kind::FeatureWrite && t.reportId == kFeature)
            last = parse(t.bytes);
    return last;
}

} // namespace simdevices
