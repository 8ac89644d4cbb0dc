/*
 * Plays a headset whose password and lock word can be written and read back over a pipe report. A
 * write to the device reaches respond, which either stores the new value or queues an answer with
 * a due time; the thread in run later sends the queue from the front. The queue, the stored values
 * and the hold, silent and stop flags are shared under lock_, and wake_ tells the thread of
 * changes. Call start once, then stop before the device goes away.
 */
#include "simdevices/PipeHeadsetSim.h"

#include "Platform/SimDescriptorBuilder.h"

namespace simdevices {

using namespace Korvane::Platform;
namespace seam = Korvane::TimeSeam;

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;
constexpr uint8_t kSetPassword = 0x10;
constexpr uint8_t kGetPassword = 0x11;
constexpr uint8_t kSetLock = 0x15;
constexpr uint8_t kGetLock = 0x16;
// Index of the first payload byte, after the report id, the operation and one more byte, which
// holds the length in a password write.
constexpr size_t kPayload = 3;
constexpr size_t kPasswordBytes = 30;
constexpr uint8_t kOutputs = 2;
constexpr uint8_t kVersion = 5;
constexpr uint16_t kVersionRequest = 0xF2;
constexpr uint8_t kVersionRequestBit = 0x02; // after 0x8D in output report 2
constexpr uint16_t kBaseVersion = 0x0112;

bool isPipe(const SimTransfer& t, uint8_t operation)
{
    return t.kind == SimTransfer::Kind::Output && t.reportId == PipeHeadsetSim::kPipe && t.bytes.size() > 1 &&
           t.bytes[1] == operation;
}

Bytes answer(uint8_t operation, const Bytes& payload)
{
    Bytes report(PipeHeadsetSim::kPipeBytes, 0);
    report[0] = PipeHeadsetSim::kPipe;
    report[1] = operation;
    // The second test cuts a payload longer than the 37 bytes left after the header, and a shorter
    // one leaves zeros behind it.
    for (size_t i = 0; i < payload.size() && kPayload + i < report.size(); ++i)
        report[kPayload + i] = payload[i];
    return report;
}

} // namespace

Bytes PipeHeadsetSim::descriptor()
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(1).logical(0, 255).reportSize(8).reportCount(1).usage(0x20).input(kVar);
    // The order of the usages fixes their bits: 0x8D is bit 0 and the version request bit 1, which
    // kVersionRequestBit has to match.
    b.reportId(kOutputs).logical(0, 1).reportSize(1).reportCount(2).usage(0x8D).usage(kVersionRequest).output(kVar)
        .outputPadding(6);
    b.reportId(kVersion).logical(0, 65535).reportSize(16).reportCount(1).usage(0x84).input(kVar).usage(0xAA).input(kVar);
    b.reportId(kFlags).logical(0, 1).reportSize(1).reportCount(1);
    for (uint32_t u : {0xA3, 0x70, 0xA4})
        b.usage(u).feature(kVar);
    b.featurePadding(5);
    b.reportId(kPipe).logical(0, 255).reportSize(8).reportCount(kPipeBytes - 1);
    b.usage(0x30).input(kVar).usage(0x30).output(kVar);
    return b.endCollection().bytes();
}

PipeHeadsetSim::~PipeHeadsetSim() { stop(); }

// Not for a second call on the same object: stopping_ is never cleared, and assigning over a
// thread that is still joinable terminates the program.
void PipeHeadsetSim::start(const SimDevice& device)
{
    device_ = device;
    device_.setFeature(kFlags, {kFlags, 0});
    thread_ = std::thread([this] { run(); });
    device_.setResponder([this](const SimTransfer& t) { respond(t); });
}

// The responder goes first so that later writes queue nothing. The lock is released before the
// join because run needs it to wake and see stopping_. Answers still queued are dropped, and a
// repeated call finds nothing to join.
void PipeHeadsetSim::stop()
{
    if (device_.valid())
        device_.setResponder({});
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void PipeHeadsetSim::respond(const SimTransfer& t)
{
    if (t.result != io::kSuccess)
        return; // never reached the device
    std::lock_guard<std::mutex> guard(lock_);
    // At least three bytes are needed, so that byte 2 exists and the subtraction cannot wrap. The
    // length is cut to what arrived: a length byte of 9 with 4 payload bytes stores 4. Writes are
    // stored even while silent.
    if (isPipe(t, kSetPassword) && t.bytes.size() > kPayload - 1) {
        const size_t length = std::min<size_t>(t.bytes[2], t.bytes.size() - kPayload);
        password_.assign(t.bytes.begin() + kPayload, t.bytes.begin() + kPayload + length);
    } else if (isPipe(t, kSetLock) && t.bytes.size() >= kPayload + 4) {
        // Low byte first, so bytes 0x01, 0x02, 0, 0 give 0x0201. The casts keep the shift by 24
        // out of signed arithmetic.
        lockWord_ = uint32_t(t.bytes[3]) | uint32_t(t.bytes[4]) << 8 | uint32_t(t.bytes[5]) << 16 |
                    uint32_t(t.bytes[6]) << 24;
    } else if (!silent_ && t.kind == SimTransfer::Kind::Output && t.reportId == kOutputs && t.bytes.size() > 1 &&
               (t.bytes[1] & kVersionRequestBit)) {
        // The headset information: type in the low byte, feature types in the next.
        const uint16_t info = static_cast<uint16_t>(featureTypes_ << 8);
        // With feature types 0x05 the report is 5, 0x12, 0x01, 0x00, 0x05.
        pending_.push_back({seam::now() + delay_, {kVersion, uint8_t(kBaseVersion), uint8_t(kBaseVersion >> 8),
                                                   uint8_t(info), uint8_t(info >> 8)}});
        wake_.notify_all();
    } else if (!silent_ && (isPipe(t, kGetPassword) || isPipe(t, kGetLock))) {
        Bytes payload;
        if (t.bytes[1] == kGetPassword) {
            payload.assign(password_.begin(), password_.end());
            // Brings the field to exactly 30 bytes, with zeros after a short password and a longer
            // one cut.
            payload.resize(kPasswordBytes, 0);
        } else {
            payload = {uint8_t(lockWord_), uint8_t(lockWord_ >> 8), uint8_t(lockWord_ >> 16), uint8_t(lockWord_ >> 24)};
        }
        // Payload and due time are fixed here, so a later change of password, lock word or delay
        // does not alter an answer already queued.
        pending_.push_back({seam::now() + delay_, answer(t.bytes[1], payload)});
        wake_.notify_all();
    }
}

void PipeHeadsetSim::run()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return stopping_ || (!pending_.empty() && !held_); });
        if (stopping_)
            return;
        const seam::TimePoint due = pending_.front().due;
        // The wait also ends when a hold begins, and the loop then goes back to the first wait.
        // The due time is kept, so an answer that fell due during the hold goes out as soon as it
        // ends.
        seam::waitUntil(wake_, guard, due, [&] { return stopping_ || held_; });
        if (stopping_)
            return;
        if (held_ || pending_.empty() || seam::now() < pending_.front().due)
            continue;
        Bytes report = std::move(pending_.front().report);
        pending_.pop_front();
        // Sending without the lock keeps respond and the setters from blocking meanwhile. Order
        // still holds, since only this thread removes answers and it sends one at a time.
        guard.unlock();
        device_.sendInput(std::move(report));
        guard.lock();
    }
}

void PipeHeadsetSim::setPassword(const std::string& password)
{
    std::lock_guard<std::mutex> guard(lock_);
    password_ = password.substr(0, kPasswordBytes);
}

std::string PipeHeadsetSim::password() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return password_;
}

void PipeHeadsetSim::setLockWord(uint32_t word)
{
    std::lock_guard<std::mutex> guard(lock_);
    lockWord_ = word;
}

uint32_t PipeHeadsetSim::lockWord() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return lockWord_;
}

void PipeHeadsetSim::setFeatureTypes(uint8_t features)
{
    std::lock_guard<std::mutex> guard(lock_);
    featureTypes_ = features;
}

void PipeHeadsetSim::setAnswerDelay(seam::Duration delay)
{
    std::lock_guard<std::mutex> guard(lock_);
    delay_ = delay;
}

void PipeHeadsetSim::setHeld(bool held)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        held_ = held;
    }
    // Needed both ways: a new hold must break the timed wait, and its end must restart the
    // sending.
    wake_.notify_all();
}

void PipeHeadsetSim::setSilent(bool silent)
{
    // Affects new requests only; answers already queued still go out.
    std::lock_guard<std::mutex> guard(lock_);
    silent_ = silent;
}

size_t PipeHeadsetSim::count(uint8_t operation) const
{
    size_t n = 0;
    // Counts from the device's own record of writes, so requests left unanswered while silent are
    // included.
    for (const SimTransfer& t : device_.outputs())
        n += isPipe(t, operation);
    return n;
}

size_t PipeHeadsetSim::passwordRequests() const { return count(kGetPassword); }
size_t PipeHeadsetSim::lockRequests() const { return count(kGetLock); }

// Gives whole reports, so the lock word starts at index 3 of each entry.
std::vector<Bytes> PipeHeadsetSim::lockWrites() const
{
    std::vector<Bytes> out;
    for (const SimTransfer& t : device_.outputs())
        if (isPipe(t, kSetLock))
            out.push_back(t.bytes);
    return out;
}

} // namespace simdevices
