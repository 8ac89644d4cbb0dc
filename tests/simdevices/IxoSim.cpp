/*
 * Simulates a base that talks in framed messages: message builds such a frame, and respond
 * installs a handler that counts two kinds of host commands and answers one of them. The handler
 * examines just the report id and the command byte, so it doesn't check a frame's length or check
 * byte.
 */
#include "simdevices/IxoSim.h"

#include "Platform/SimDescriptorBuilder.h"

namespace simdevices {

namespace {
constexpr uint32_t kVar = sim::kData | sim::kVariable;
constexpr uint8_t kVersionRequest = 0x90;
constexpr uint8_t kKeepAlive = 0x98;
constexpr uint8_t kBaseVersion = 0x10;
} // namespace

std::vector<uint8_t> IxoSim::descriptor(uint8_t outputLength)
{
    // The lengths include the report id, which isn't part of the declared data, hence the
    // subtractions. The 0x41 output shares id kReportId with the 0x40 input because no new id is
    // set between them.
    return sim::DescriptorBuilder()
        .usagePage(0xFFA0)
        .usage(0x01)
        .collection(sim::kApplication)
        .logical(0, 255)
        .reportSize(8)
        .reportId(kReportId).reportCount(kInputLength - 1).usage(0x40).input(kVar)
        .reportCount(outputLength - 1u).usage(0x41).output(kVar)
        .reportId(kVoipReport).reportCount(kInputLength - 1).usage(0x42).input(kVar)
        .endCollection()
        .bytes();
}

Korvane::Platform::SimDeviceProperties IxoSim::properties(uint16_t versionNumber)
{
    return {.productId = 0x0A10, .versionNumber = versionNumber, .product = "Ixo Base"};
}

std::vector<uint8_t> IxoSim::message(uint8_t id, uint8_t command, std::vector<uint8_t> arguments)
{
    std::vector<uint8_t> report(kInputLength, 0);
    report[0] = id;
    // Counts the command, the arguments and the check byte. Command 0x10 with arguments 34 12
    // gives 10 04 10 34 12 36, as 0x10 ^ 0x34 ^ 0x12 is 0x36. At most 12 arguments fit in the 16
    // bytes.
    report[1] = static_cast<uint8_t>(arguments.size() + 2);
    report[2] = command;
    uint8_t check = command;
    for (size_t i = 0; i < arguments.size(); ++i) {
        report[3 + i] = arguments[i];
        check ^= arguments[i];
    }
    report[3 + arguments.size()] = check;
    return report;
}

std::shared_ptr<IxoSim::Counters> IxoSim::respond(const Korvane::Platform::SimDevice& device, uint16_t baseVersion)
{
    auto counters = std::make_shared<Counters>();
    // The counters are captured by shared pointer, so they outlive whichever of the caller and the
    // handler lets go first.
    device.setResponder([device, counters, baseVersion](const Korvane::Platform::SimTransfer& t) {
        if (t.kind != Korvane::Platform::SimTransfer::Kind::Output || t.bytes.size() < 3 || t.bytes[0] != kReportId)
            return;
        if (t.bytes[2] == kKeepAlive)
            ++counters->keepAlives;
        if (t.bytes[2] == kVersionRequest) {
            ++counters->versionRequests;
            // A base version of 0 plays a silent base: the request is still counted.
            if (baseVersion)
                device.sendInput(message(kReportId, kBaseVersion,
                                         {static_cast<uint8_t>(baseVersion & 0xFF),
                                          static_cast<uint8_t>(baseVersion >> 8)}));
        }
    });
    return counters;
}

} // namespace simdevices
