// A host command over a simulated device that carries the settings' feature
// usages: packed and whole values (report 3), one-bit settings (report 4, the
// dial tone declared constant) and the one-bit outputs (report 5, with the
// version request, so that the device reports its headset type).
#pragma once

#include "HostCommandOnDeviceFixture.h"

#include <functional>

namespace settingstest {

constexpr uint8_t kValues = 3;
constexpr uint8_t kFlags = 4;
constexpr uint8_t kOutputs = 5;

inline std::vector<uint8_t> settingsDescriptor()
{
    constexpr uint32_t var = sim::kData | sim::kVariable;
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(1).logical(0, 255).reportSize(8).reportCount(1).usage(0x20).input(var);
    b.reportId(kValues).logical(0, 255).reportSize(8).reportCount(1);
    for (uint32_t u : {0xC8, 0xA2, 0xAA, 0xA7, 0xA8, 0x9F, 0xA6, 0xC3, 0xAF, 0x5A, 0x58, 0x7D})
        b.usage(u).feature(var);
    b.logical(0, 65535).reportSize(16);
    for (uint32_t u : {0xC2, 0x27})
        b.usage(u).feature(var);
    b.reportId(kFlags).logical(0, 1).reportSize(1).reportCount(1);
    for (uint32_t u : {0xA4, 0xA3, 0x66, 0xCB, 0xCC, 0x97, 0x41, 0xD7, 0x3A, 0x70})
        b.usage(u).feature(var);
    b.usage(0xD8).feature(sim::kConstant | sim::kVariable);
    b.featurePadding(5);
    b.reportId(kOutputs).logical(0, 1).reportSize(1).reportCount(1);
    for (uint32_t u : {0xDF, 0x42, 0x43, 0xF2})
        b.usage(u).output(var);
    b.outputPadding(4);
    return b.endCollection().bytes();
}

class SettingsDevice : public hcfixture::HostCommandOnDevice {
protected:
    std::vector<uint8_t> headsetDescriptor() const override { return settingsDescriptor(); }

    // A feature usage's value as the device holds it, and setting it.
    uint32_t stored(uint8_t usage, uint8_t report = kValues) const
    {
        uint32_t offset = 0, bits = 0;
        std::vector<uint8_t> bytes = sim.feature(report).value_or(std::vector<uint8_t>());
        if (!parser.getUsageOffsetAndSize(0xFFA0, usage, report, kHidFeature, offset, bits))
            ADD_FAILURE() << "no usage " << int(usage);
        return hcfixture::readBits(bytes.data(), bytes.size(), offset, bits);
    }
    void store(uint8_t usage, uint32_t value, uint8_t report = kValues) const
    {
        uint32_t offset = 0, bits = 0;
        std::vector<uint8_t> bytes = sim.feature(report).value_or(std::vector<uint8_t>());
        if (!parser.getUsageOffsetAndSize(0xFFA0, usage, report, kHidFeature, offset, bits))
            ADD_FAILURE() << "no usage " << int(usage);
        hcfixture::writeBits(bytes.data(), bytes.size(), offset, bits, value);
        sim.setFeature(report, bytes);
    }
    size_t featureWrites() const
    {
        size_t n = 0;
        for (const auto& t : sim.writes())
            n += t.kind == Korvane::Platform::SimTransfer::Kind::FeatureWrite;
        return n;
    }
};

} // namespace settingstest
