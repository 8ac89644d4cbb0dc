/*
 * Simulates a headset that answers requests for versions, device state, password and feature lock,
 * and that can raise its ready flag late. The constructor parses the simulator's own descriptor,
 * and that parser then finds the lengths and bit places for the reports built or read here. Host
 * transfers arrive in respond(), which picks an answer by kind and report id. lock_ guards the
 * settings and the pressed set, and is released before a report is sent, because the receiver may
 * write again at once and re-enter respond().
 */
#include "simdevices/TolvaSim.h"

#include "Platform/SimDescriptorBuilder.h"

#include <algorithm>

namespace sim {

namespace {

using Korvane::Platform::SimTransfer;

constexpr uint16_t kVendorPage = 0xFFA0;
constexpr uint32_t kVar = kData | kVariable | kAbsolute;
// The output length counts the id byte, which the descriptor leaves out of a report's data.
constexpr int kRawBytes = TolvaBase::kOutputLength - 1;

constexpr uint16_t kButtons[] = {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x80, 0x81, 0x82,
                                 0x89, 0x8A, 0x8B, 0x90, 0x9C, 0xA1, 0xA2, 0xB1, 0xB2, 0xB3, 0xB4,
                                 0xB6, 0xB7, 0xD0, 0xD1, 0xD3, 0xD4, 0xD5, 0xD6, 0xF8, 0xF9};
constexpr uint16_t kOutputs[] = {0x8D, 0x8F, 0x89, 0x9E, 0xAE, 0xAF, 0xC5, 0xD2, 0xD9, 0xDA, 0xDD, 0xF2, 0xF3};
constexpr uint16_t kFlags[] = {0x09, 0x17, 0x18, 0x1E, 0x2A, 0x38, 0x39, 0x3A, 0x66, 0xA1,
                               0xA3, 0xA4, 0xB5, 0xCF, 0xD6, 0xD7, 0xD8, 0xDE, 0xF8, 0xF9};
constexpr uint16_t kValues[] = {0x80, 0x81, 0x90, 0x9F, 0xA2, 0xA6, 0xA7, 0xA8, 0xAA, 0xC2, 0xC3, 0xC6, 0xC7};
// versionReport() pairs these with its values by position, so the order matters in both places.
constexpr uint16_t kVersionValues[] = {0x84, 0x85, 0x86, 0xAA};

constexpr uint16_t kReadyFlag = 0xCF;
constexpr uint16_t kVersionRequest = 0xF2;
constexpr uint16_t kDeviceStateRequest = 0x89;
constexpr uint8_t kSetPassword = 0x10;
constexpr uint8_t kGetPassword = 0x11;
constexpr uint8_t kSetFeatureLock = 0x15;
constexpr uint8_t kGetFeatureLock = 0x16;

// Declares a report of one-bit fields and pads it to a whole byte. The two member pointers choose
// between input, output and feature items. The 13 call outputs get 3 bits of padding and the 20
// flags get 4, while the 32 buttons need none.
void bits(DescriptorBuilder& b, uint8_t id, const uint16_t* first, size_t n, DescriptorBuilder& (DescriptorBuilder::*main)(uint32_t),
          DescriptorBuilder& (DescriptorBuilder::*pad)(uint32_t))
{
    b.reportId(id).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i)
        b.usage(first[i]);
    (b.*main)(kVar);
    if (n % 8)
        (b.*pad)(static_cast<uint32_t>(8 - n % 8));
}

} // namespace

std::vector<uint8_t> TolvaBase::descriptor()
{
    DescriptorBuilder b;
    b.usagePage(kVendorPage).usage(0x01).collection(kApplication);
    bits(b, kButtonInput, kButtons, std::size(kButtons), &DescriptorBuilder::input, &DescriptorBuilder::inputPadding);
    b.reportId(kRequestReport).logical(0, 255).reportSize(8).reportCount(kRawBytes).usage(0x32).input(kVar);
    b.usage(0x32).output(kVar);
    b.reportId(kEventInput).reportCount(1).usage(0x35).input(kVar);
    b.reportId(kVersionInput).logical(0, 0xFFFF).reportSize(16).reportCount(1);
    // The report count is 1, so each value is a main item of its own with its own usage; size and
    // range stay in force throughout the loop.
    for (uint16_t u : kVersionValues)
        b.usage(u).input(kVar);
    b.reportId(kMOCInput).logical(0, 255).reportSize(8).reportCount(2).usage(0x37).input(kVar);
    bits(b, kCallOutput, kOutputs, std::size(kOutputs), &DescriptorBuilder::output, &DescriptorBuilder::outputPadding);
    b.reportId(kI2COutput).logical(0, 255).reportSize(8).reportCount(kRawBytes).usage(0x3B).output(kVar);
    bits(b, kFlagFeature, kFlags, std::size(kFlags), &DescriptorBuilder::feature, &DescriptorBuilder::featurePadding);
    b.reportId(kValueFeature).logical(0, 0xFFFF).reportSize(16).reportCount(1);
    for (uint16_t u : kValues)
        b.usage(u).feature(kVar);
    b.endCollection();
    return b.bytes();
}

TolvaBase::TolvaBase(Korvane::Platform::SimDevice device) : device_(std::move(device))
{
    std::vector<uint8_t> d = descriptor();
    // Has to come before the loop: zeros() takes its lengths from the parser.
    parser_.parse(d.data(), static_cast<uint32_t>(d.size()), kVendorPage);
    for (const auto& [id, report] : parser_.report_ids) {
        if (report->feature_length)
            device_.setFeature(id, zeros(id, Feature));
        if (report->input_length)
            device_.setInputReport(id, zeros(id, Input));
    }
    // Installed last, so the first transfer it sees finds the parser and the stored reports ready.
    device_.setResponder([this](const SimTransfer& t) { respond(t); });
}

TolvaBase::~TolvaBase()
{
    // The responder captures this object, so it is removed before the members go away.
    device_.setResponder(nullptr);
}

// The parser's length leaves out the id, hence the extra byte. An id the descriptor lacks gives a
// report of the id alone.
std::vector<uint8_t> TolvaBase::zeros(uint8_t id, ReportType type) const
{
    auto it = parser_.report_ids.find(id);
    uint32_t n = 0;
    if (it != parser_.report_ids.end())
        n = type == Input ? it->second->input_length : type == Output ? it->second->output_length
                                                                     : it->second->feature_length;
    std::vector<uint8_t> bytes(n + 1, 0);
    bytes[0] = id;
    return bytes;
}

// A usage that is not in the flag list is taken to be in the value report, without a check against
// kValues.
uint8_t TolvaBase::featureReport(uint16_t usage) const
{
    return std::find(std::begin(kFlags), std::end(kFlags), usage) != std::end(kFlags) ? kFlagFeature : kValueFeature;
}

void TolvaBase::setSilent(bool silent)
{
    std::lock_guard<std::mutex> guard(lock_);
    silent_ = silent;
}

// The count is picked up when the host next writes the flag report with the ready flag clear. Zero
// raises the flag right at that write; a negative count leaves it down.
void TolvaBase::setReadyAfterReads(int reads)
{
    std::lock_guard<std::mutex> guard(lock_);
    readyAfterReads_ = reads;
}

void TolvaBase::setPassword(std::vector<uint8_t> password)
{
    std::lock_guard<std::mutex> guard(lock_);
    password_ = std::move(password);
}

std::vector<uint8_t> TolvaBase::password() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return password_;
}

void TolvaBase::setFeatureLock(uint32_t lock)
{
    std::lock_guard<std::mutex> guard(lock_);
    featureLock_ = lock;
}

uint32_t TolvaBase::featureLock() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return featureLock_;
}

void TolvaBase::setVersions(Versions versions)
{
    std::lock_guard<std::mutex> guard(lock_);
    versions_ = versions;
}

// Changes one field of the report the device holds and puts the whole report back, so the other
// fields keep their values. It does not take lock_.
void TolvaBase::setFeature(uint16_t usage, uint32_t value)
{
    uint8_t id = featureReport(usage);
    std::vector<uint8_t> bytes = device_.feature(id).value_or(zeros(id, Feature));
    parser_.setValue(Feature, kVendorPage, usage, value, bytes.data(), static_cast<uint32_t>(bytes.size()));
    device_.setFeature(id, bytes);
}

uint32_t TolvaBase::feature(uint16_t usage) const
{
    uint8_t id = featureReport(usage);
    return valueIn(device_.feature(id).value_or(zeros(id, Feature)), usage, Feature);
}

// An empty report or a usage the parser cannot find reads as 0, so callers cannot tell that from a
// stored zero.
uint32_t TolvaBase::valueIn(const std::vector<uint8_t>& report, uint16_t usage, ReportType type) const
{
    uint32_t value = 0;
    if (report.empty() ||
        !parser_.getValue(type, kVendorPage, usage, value, report.data(), static_cast<uint32_t>(report.size())))
        return 0;
    return value;
}

std::set<uint16_t> TolvaBase::outputBits(const std::vector<uint8_t>& report) const
{
    std::set<uint16_t> set;
    // A report with another id gives an empty set, the same as a call report with no bit set.
    if (report.empty() || report[0] != kCallOutput)
        return set;
    for (uint16_t u : kOutputs)
        if (valueIn(report, u, Output))
            set.insert(u);
    return set;
}

std::vector<uint8_t> TolvaBase::buttonReport(const std::set<uint16_t>& usages) const
{
    std::vector<uint8_t> bytes = zeros(kButtonInput, Input);
    for (uint16_t u : usages)
        parser_.setValue(Input, kVendorPage, u, 1, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

std::vector<uint8_t> TolvaBase::versionReport(const Versions& v) const
{
    std::vector<uint8_t> bytes = zeros(kVersionInput, Input);
    const uint16_t values[] = {v.base, v.headset, v.processor, v.typeAndFeatures};
    for (size_t i = 0; i < std::size(kVersionValues); ++i)
        parser_.setValue(Input, kVendorPage, kVersionValues[i], values[i], bytes.data(),
                         static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// The layout is id, code, length, payload, then zeros. Code 0x11 with payload 0x00, 0xFF gives
// 0x11, 0x02, 0x00, 0xFF after the id.
std::vector<uint8_t> TolvaBase::requestAnswer(uint8_t code, const std::vector<uint8_t>& payload) const
{
    std::vector<uint8_t> bytes = zeros(kRequestReport, Input);
    bytes[1] = code;
    bytes[2] = static_cast<uint8_t>(payload.size());
    std::copy_n(payload.begin(), std::min(payload.size(), bytes.size() - 3), bytes.begin() + 3);
    return bytes;
}

void TolvaBase::press(std::initializer_list<uint16_t> usages)
{
    press(std::set<uint16_t>(usages));
}

// The given set replaces the old one, so a usage left out is released and an empty set releases
// everything.
void TolvaBase::press(const std::set<uint16_t>& usages)
{
    std::vector<uint8_t> report = buttonReport(usages);
    {
        // The stored report and the pressed set change together, so an answer
        // to a state request never puts back an older set.
        std::lock_guard<std::mutex> guard(lock_);
        pressed_ = usages;
        device_.setInputReport(kButtonInput, report);
    }
    // Sent after the block has released the lock, since a receiver may write to the device and so
    // enter respond(), which takes it.
    device_.sendInput(report);
}

std::set<uint16_t> TolvaBase::pressed() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return pressed_;
}

void TolvaBase::respond(const SimTransfer& t)
{
    std::unique_lock<std::mutex> guard(lock_);
    // While silent, the simulator also ignores changes of password and feature lock, and the ready
    // countdown stands still.
    if (silent_)
        return;
    if (t.kind == SimTransfer::Kind::FeatureWrite && t.reportId == kFlagFeature) {
        // A write with the ready flag clear starts the countdown afresh. With a count of 2, the
        // first read brings it to 1, the second to 0, and the flag goes up.
        if (!valueIn(t.bytes, kReadyFlag, Feature))
            readsUntilReady_ = readyAfterReads_;
        if (readsUntilReady_ == 0) {
            // -1 means that no countdown is running, so later writes and reads do not raise the
            // flag again.
            readsUntilReady_ = -1;
            guard.unlock();
            setFeature(kReadyFlag, 1);
        }
        return;
    }
    if (t.kind == SimTransfer::Kind::FeatureRead && t.reportId == kFlagFeature && readsUntilReady_ > 0) {
        // Raised now, so the read after this one sees it.
        if (--readsUntilReady_ == 0) {
            readsUntilReady_ = -1;
            guard.unlock();
            setFeature(kReadyFlag, 1);
        }
        return;
    }
    if (t.kind != SimTransfer::Kind::Output || t.bytes.empty())
        return;
    if (t.reportId == kCallOutput) {
        // Copied under the lock because the report is built after it is released.
        Versions v = versions_;
        std::vector<uint8_t> stateReport;
        // Only a state request that finds 0x89 not yet pressed is answered. The button then stays
        // in the set until press() replaces it, so a repeated request sends nothing.
        if (valueIn(t.bytes, kDeviceStateRequest, Output) && !pressed_.count(kDeviceStateRequest)) {
            pressed_.insert(kDeviceStateRequest);
            stateReport = buttonReport(pressed_);
            // Stored under the same lock as the set, as in press(), so the two cannot drift apart.
            device_.setInputReport(kButtonInput, stateReport);
        }
        guard.unlock();
        // If one write asks for both, the version report goes out before the state report.
        if (valueIn(t.bytes, kVersionRequest, Output))
            device_.sendInput(versionReport(v));
        if (!stateReport.empty())
            device_.sendInput(stateReport);
        return;
    }
    // Needs at least the id, the code and the length byte, which are read below.
    if (t.reportId != kRequestReport || t.bytes.size() < 3)
        return;
    uint8_t code = t.bytes[1];
    // The length byte is limited to what really arrived: 10 with five bytes following gives 5, so
    // the copy stays inside the report.
    size_t n = std::min<size_t>(t.bytes[2], t.bytes.size() - 3);
    std::vector<uint8_t> data(t.bytes.begin() + 3, t.bytes.begin() + 3 + static_cast<long>(n));
    std::vector<uint8_t> answer;
    if (code == kSetPassword) {
        password_ = data;
    } else if (code == kSetFeatureLock) {
        // Bytes are taken low first and at most four are used. Data 0x01, 0x02 gives 0x0201, and
        // missing high bytes count as zero.
        featureLock_ = 0;
        for (size_t i = 0; i < std::min<size_t>(n, 4); ++i)
            featureLock_ |= static_cast<uint32_t>(data[i]) << (8 * i);
    } else if (code == kGetPassword) {
        // An empty password is answered with the two bytes 0x00, 0xFF instead of an empty payload.
        // Setting a password with no data brings this state back.
        answer = requestAnswer(kGetPassword, password_.empty() ? std::vector<uint8_t>{0x00, 0xFF} : password_);
    } else if (code == kGetFeatureLock) {
        answer = requestAnswer(kGetFeatureLock, {static_cast<uint8_t>(featureLock_), static_cast<uint8_t>(featureLock_ >> 8),
                                                 static_cast<uint8_t>(featureLock_ >> 16),
                                                 static_cast<uint8_t>(featureLock_ >> 24)});
    }
    guard.unlock();
    // The two set commands and unknown codes leave the answer empty, so nothing is sent for them.
    if (!answer.empty())
        device_.sendInput(answer);
}

} // namespace sim
