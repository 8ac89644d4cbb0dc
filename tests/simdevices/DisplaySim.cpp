/*
 * Builds the HID descriptor of a display device, seeds its reports, and turns the host's recorded
 * writes into readable change lines. The options given to descriptor and to start must agree,
 * because they decide which optional bytes the reports carry and so where changes looks for them.
 * No running state is kept: changes replays the device's write history from zeroed reports on each
 * call.
 */
#include "simdevices/DisplaySim.h"

#include "Platform/SimDescriptorBuilder.h"

namespace simdevices {

using namespace Korvane::Platform;

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;
// These lists give the bit positions, first entry in bit 0, so they must keep the order in which
// descriptor declares the usages.
const std::vector<uint16_t> kButtonOrder = {0xB7, 0xB5};
const std::vector<uint16_t> kOutputOrder = {0x8D, 0x8F, 0xA1};
const std::vector<uint16_t> kFeatureOrder = {0xC9, 0xCE};
constexpr uint8_t kPipePresence = 8;
constexpr size_t kPipeCommandByte = 3;
constexpr size_t kPresenceByte = 10;

} // namespace

Bytes DisplaySim::descriptor(const DisplayOptions& options)
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(kButtons).logical(0, 1).reportSize(1).reportCount(2).usage(0xB7).usage(0xB5).input(kVar);
    b.inputPadding(6);
    b.reportId(kOutput).reportSize(1).reportCount(3).usage(0x8D).usage(0x8F).usage(0xA1).output(kVar).outputPadding(5);
    // Size, count and logical range stay in force for later items, so both optional usages below
    // become one byte each.
    b.logical(0, 255).reportSize(8).reportCount(1);
    if (options.pipeMode)
        b.usage(0x31).output(kVar);
    if (options.outputKey)
        b.usage(0x9C).output(kVar);
    b.reportId(kFeature).logical(0, 1).reportSize(1).reportCount(2).usage(0xC9).usage(0xCE).feature(kVar);
    b.featurePadding(6);
    if (options.featureKey)
        b.logical(0, 255).reportSize(8).reportCount(1).usage(0x9B).feature(kVar);
    b.reportId(kPipe).logical(0, 255).reportSize(8).reportCount(32).usage(0x30).input(kVar).usage(0x30).output(kVar);
    b.endCollection();
    return b.bytes();
}

SimDeviceProperties DisplaySim::properties(uint16_t productId, const std::string& name)
{
    return {.productId = productId, .versionNumber = 0x0123, .product = name};
}

void DisplaySim::start(const SimDevice& device, const DisplayOptions& options)
{
    device_ = device;
    options_ = options;
    // The extra byte makes room for the dialled key, which the descriptor adds under the same
    // option.
    Bytes feature = bitReport(kFeature, kFeatureOrder, {}, options.featureKey ? 1 : 0);
    device.setFeature(kFeature, feature);
    device.setInputReport(kButtons, bitReport(kButtons, kButtonOrder, {}));
}

std::vector<std::string> DisplaySim::changes() const
{
    std::vector<ReportField> outputFields = {{"signon", 0x8D, 0}, {"exclusive", 0x8F, 0}, {"audio", 0xA1, 0}};
    // Byte 0 is the report id and byte 1 the buttons, so optional values start at 2. With both
    // options the mode is byte 2 and the key byte 3; without the mode the key moves to 2.
    // Afterwards next equals the report's length.
    size_t next = 2;
    if (options_.pipeMode)
        outputFields.push_back({"mode", 0, next++});
    if (options_.outputKey)
        outputFields.push_back({"key", 0, next++});
    std::vector<ReportField> featureFields = {{"ack", 0xC9, 0}, {"display", 0xCE, 0}};
    if (options_.featureKey)
        featureFields.push_back({"key", 0, 2});

    std::vector<std::string> out;
    // Output and feature reports have separate baselines, so interleaved writes are compared with
    // the previous report of their own kind.
    Bytes output(next, 0), feature(options_.featureKey ? 3 : 2, 0);
    for (const SimTransfer& t : device_.writes()) {
        if (t.kind == SimTransfer::Kind::Output && t.reportId == kOutput) {
            diffFields(output, t.bytes, kOutputOrder, outputFields, out);
            output = t.bytes;
        } else if (t.kind == SimTransfer::Kind::FeatureWrite && t.reportId == kFeature) {
            diffFields(feature, t.bytes, kFeatureOrder, featureFields, out);
            feature = t.bytes;
        } else if (t.kind == SimTransfer::Kind::Output && t.reportId == kPipe && t.bytes.size() > kPresenceByte &&
                   t.bytes[kPipeCommandByte] == kPipePresence) {
            // Presence messages aren't compared with earlier ones, so a repeated value gives
            // another line.
            out.push_back("presence " + std::to_string(t.bytes[kPresenceByte]));
        }
    }
    return out;
}

} // namespace simdevices
