/*
 * Simulates a headset that answers text queries sent through a HID pipe, and turns the logged host
 * writes into readable lists of changes. A query reaches respond(), which either sends the answer
 * at once on the calling thread or queues it with a due time for serve(), the loop run by the
 * worker thread. Both release the shared lock before they send. The constructor starts the worker,
 * but start() must supply the device before anything is sent or read back.
 */
#include "simdevices/TamsorSim.h"

#include "Platform/SimDescriptorBuilder.h"

#include <algorithm>

namespace simdevices {

using namespace Korvane::Platform;
namespace ts = Korvane::TimeSeam;

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;
// Nine buttons take two bytes with padding, so the docking and call state values that buttons()
// appends are bytes 3 and 4, counting the report id as byte 0.
const std::vector<uint16_t> kButtonOrder = {0x80, 0x82, 0x89, 0xB5, 0xB1, 0xB0, 0xA9, 0xB7, 0xA1};
const std::vector<uint16_t> kOutputOrder = {0x8D, 0x8F, 0xA1, 0x9E, 0xF2, 0x91, 0x92, 0x93, 0x94, 0x9B, 0xB5};
// 0xCF has to stay first: setReady() changes it as bit 0 of byte 1 without looking at this list.
const std::vector<uint16_t> kFeatureOrder = {0xCF, 0x9D, 0x9C, 0x70, 0x99, 0xD8, 0xD7};
// One id byte, one byte of flags and 14 bytes of values, in the layout that set() fills in.
constexpr size_t kFeatureBytes = 16;

const std::string kNameQuery = "ODP,01,1000,006,Q";
const std::string kBatteryQuery = "ODP,01,1000,022,Q";
const std::string kProximityQuery = "ODP,01,1000,062,0Q";

// Writes the low byte first and needs room for two bytes at the given place. 0x0EFE gives 0xFE and
// then 0x0E, which featureChanges() lists as 254 and 14.
void put16(Bytes& r, size_t at, uint16_t v)
{
    r[at] = static_cast<uint8_t>(v & 0xFF);
    r[at + 1] = static_cast<uint8_t>(v >> 8);
}

} // namespace

// The lock guards all the other fields, which the worker and the callers' threads share. The due
// list is in order of arrival, not of time, because the delay can change between queries; serve()
// searches it for the earliest entry.
struct TamsorSim::Shared {
    std::mutex lock;
    std::condition_variable wake;
    Answers answers;
    std::deque<std::pair<ts::TimePoint, Bytes>> due;
    bool stopping = false;
    int sent = 0;
};

Bytes TamsorSim::descriptor(const TamsorOptions& options)
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(kButtons).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(kButtonOrder.size()));
    for (uint16_t u : kButtonOrder)
        b.usage(u);
    b.input(kVar);
    // Nine buttons leave one bit over, so seven bits of padding follow. A multiple of eight would
    // need no padding item.
    if (kButtonOrder.size() % 8)
        b.inputPadding(static_cast<uint32_t>(8 - kButtonOrder.size() % 8));
    b.logical(0, 255).reportSize(8).reportCount(1).usage(0xD0).input(kVar).usage(0x33).input(kVar);
    b.reportId(options.presenceReport).usage(0x71).input(kVar);
    b.reportId(kPipe).reportCount(kPipeBytes).usage(0x30).input(kVar).usage(0x30).output(kVar);
    b.reportId(kOutput).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(kOutputOrder.size()));
    for (uint16_t u : kOutputOrder)
        b.usage(u);
    b.output(kVar).outputPadding(16 - static_cast<uint32_t>(kOutputOrder.size()));
    b.logical(0, 255).reportSize(8).reportCount(1);
    // Without the mode byte the hand-off value moves from byte 4 to byte 3. outputChanges() works
    // out the same positions from the options given to start(), so both calls need the same
    // options.
    if (options.pipeMode)
        b.usage(0x31).output(kVar);
    b.usage(0x83).output(kVar);
    b.reportId(kFeature).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(kFeatureOrder.size()));
    for (uint16_t u : kFeatureOrder)
        b.usage(u);
    b.feature(kVar).featurePadding(8 - static_cast<uint32_t>(kFeatureOrder.size()));
    b.logical(0, 255).reportSize(8).reportCount(1).usage(0xA2).feature(kVar);
    b.logical(0, 0xFFFF).reportSize(16).usage(0x25).feature(kVar);
    b.logical(0, 255).reportSize(8).usage(0xA9).feature(kVar).usage(0x87).feature(kVar).usage(0x9A).feature(kVar);
    b.logical(0, 0xFFFF).reportSize(16).usage(0x10).feature(kVar).usage(0x11).feature(kVar).usage(0xC2).feature(kVar);
    b.logical(0, 255).reportSize(8).usage(0x9F).feature(kVar).usage(0xA5).feature(kVar);
    b.endCollection();
    return b.bytes();
}

SimDeviceProperties TamsorSim::properties(uint16_t productId)
{
    return {.productId = productId, .versionNumber = 0x1A2, .product = "Tamsor Headset"};
}

TamsorSim::TamsorSim() : shared_(std::make_shared<Shared>())
{
    // Started in the body, when every member that serve() uses has been constructed.
    worker_ = std::thread([this] { serve(); });
}

TamsorSim::~TamsorSim()
{
    {
        // Setting the flag under the lock keeps it from slipping in between the worker's check and
        // its wait, where the wake-up would be lost. The block ends before the join because the
        // worker needs the lock to see the flag. Answers still queued are dropped.
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    worker_.join();
}

void TamsorSim::start(const SimDevice& device, const TamsorOptions& options)
{
    device_ = device;
    options_ = options;
    set({});
    device.setResponder([this](const SimTransfer& t) { respond(t); });
}

void TamsorSim::set(const Features& f) const
{
    // The last argument asks for the 14 value bytes after the flags, so the indexes up to 15 below
    // are valid.
    Bytes r = bitReport(kFeature, kFeatureOrder, f.buttons, kFeatureBytes - 2);
    r[2] = f.bandwidth;
    put16(r, 3, f.sensors);
    r[5] = f.btPower;
    r[6] = f.volumeStep;
    r[7] = f.atdVolume;
    put16(r, 8, f.baseVersion);
    put16(r, 10, f.remoteVersion);
    put16(r, 12, f.volumes);
    r[14] = f.activeCallRing;
    r[15] = f.audioLink;
    device_.setFeature(kFeature, r);
}

// Changes the ready bit in the report the device holds and keeps the rest: 0x05 becomes 0x04 when
// ready is false. If the device holds no report, it starts from zeros.
void TamsorSim::setReady(bool ready) const
{
    Bytes r = device_.feature(kFeature).value_or(Bytes(kFeatureBytes, 0));
    r[0] = kFeature;
    r[1] = static_cast<uint8_t>(ready ? (r[1] | 1) : (r[1] & ~1));
    device_.setFeature(kFeature, r);
}

// Applies to later queries. Answers already queued keep their text, since respond() builds the
// finished report before queueing it.
void TamsorSim::answer(const Answers& answers)
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->answers = answers;
}

Bytes TamsorSim::buttons(const std::set<uint16_t>& pressed, uint8_t docking, uint8_t callState) const
{
    Bytes r = bitReport(kButtons, kButtonOrder, pressed);
    r.push_back(docking);
    r.push_back(callState);
    return r;
}

Bytes TamsorSim::pipeAnswer(const std::string& text)
{
    // Text beyond 40 bytes is cut, and shorter text is followed by zeros.
    Bytes r(1 + kPipeBytes, 0);
    r[0] = kPipe;
    std::copy_n(text.begin(), std::min(text.size(), kPipeBytes), r.begin() + 1);
    return r;
}

void TamsorSim::send(const Bytes& report) const
{
    device_.sendInput(report);
}

void TamsorSim::respond(const SimTransfer& t)
{
    if (t.kind != SimTransfer::Kind::Output || t.reportId != kPipe || t.bytes.size() < 2)
        return;
    // The text stops at the first zero byte, or at the end of the report if it has none.
    const std::string text(t.bytes.begin() + 1, std::find(t.bytes.begin() + 1, t.bytes.end(), uint8_t{0}));
    std::unique_lock<std::mutex> guard(shared_->lock);
    const Answers& a = shared_->answers;
    std::string reply;
    // The whole text must match. With the default answers the name query gets
    // "ODP,01,1000,006,Headset"; an unknown text leaves the reply empty and gets nothing.
    if (text == kNameQuery)
        reply = "ODP,01,1000,006," + a.name;
    else if (text == kBatteryQuery)
        reply = "ODP,01,1000,022," + a.battery;
    else if (text == kProximityQuery)
        reply = "ODP,01,1000,062," + a.proximity;
    if (reply.empty() || a.silent)
        return;
    const Bytes report = pipeAnswer(reply);
    // Copied while the lock is held, because the reference above points into shared state that
    // answer() may replace later.
    const int copies = a.copies;
    if (a.delay == ts::Duration::zero()) {
        shared_->sent += copies;
        // Released before sending: a receiver that writes to the pipe again would come back into
        // respond() and need this lock.
        guard.unlock();
        for (int i = 0; i < copies; ++i)
            device_.sendInput(report);
        return;
    }
    // All copies fall due one delay from now, not one delay apart.
    for (int i = 0; i < copies; ++i)
        shared_->due.emplace_back(ts::now() + a.delay, report);
    guard.unlock();
    shared_->wake.notify_all();
}

void TamsorSim::serve()
{
    std::unique_lock<std::mutex> guard(shared_->lock);
    while (!shared_->stopping) {
        if (shared_->due.empty()) {
            // The loop checks its conditions again after each wake-up, so a spurious one does no
            // harm.
            shared_->wake.wait(guard);
            continue;
        }
        auto first = std::min_element(shared_->due.begin(), shared_->due.end(),
                                       [](const auto& a, const auto& b) { return a.first < b.first; });
        // The time is copied because waiting gives up the lock, and an answer queued meanwhile can
        // invalidate the iterator.
        const ts::TimePoint when = first->first;
        if (ts::now() < when) {
            ts::waitUntil(shared_->wake, guard, when, [&] { return shared_->stopping || ts::now() >= when; });
            continue;
        }
        const Bytes report = first->second;
        // The entry leaves the queue before it is sent, so idle() says that nothing is queued, not
        // that the last report has arrived.
        shared_->due.erase(first);
        ++shared_->sent;
        guard.unlock();
        device_.sendInput(report);
        guard.lock();
    }
}

std::vector<std::string> TamsorSim::texts() const
{
    std::vector<std::string> out;
    for (const SimTransfer& t : device_.outputs())
        if (t.reportId == kPipe && t.bytes.size() > 1)
            out.emplace_back(t.bytes.begin() + 1, std::find(t.bytes.begin() + 1, t.bytes.end(), uint8_t{0}));
    return out;
}

std::vector<std::string> TamsorSim::outputChanges() const
{
    // A field with a usage is one bit, found through kOutputOrder; a field with usage 0 is the
    // whole byte at the given index.
    std::vector<ReportField> fields = {{"signon", 0x8D, 0}, {"exclusive", 0x8F, 0}, {"audio", 0xA1, 0},
                                       {"ring", 0x9E, 0},   {"version", 0xF2, 0},   {"alert", 0x91, 0},
                                       {"pairing", 0x92, 0}, {"interface", 0x93, 0}, {"products", 0x94, 0},
                                       {"reject", 0x9B, 0}, {"mute", 0xB5, 0}};
    size_t next = 3;
    if (options_.pipeMode)
        fields.push_back({"mode", 0, next++});
    fields.push_back({"handoff", 0, next++});
    std::vector<std::string> out;
    // The first write is compared with all zeros, so it lists just the fields it sets to something
    // else.
    Bytes before(next, 0);
    for (const SimTransfer& t : device_.outputs()) {
        if (t.reportId != kOutput)
            continue;
        diffFields(before, t.bytes, kOutputOrder, fields, out);
        before = t.bytes;
    }
    return out;
}

std::vector<std::string> TamsorSim::featureChanges() const
{
    // Versions (bytes 8 to 11) and the audio link (byte 15) are not in the table, so their changes
    // do not show. A 16-bit value is compared by byte: volumes going from 0 to 0x0140 gives 64 for
    // the low byte and 1 for the high.
    const std::vector<ReportField> fields = {
        {"ready", 0xCF, 0},      {"corded", 0x9D, 0},  {"wearable", 0x9C, 0},      {"answer", 0x70, 0},
        {"atdMute", 0x99, 0},    {"dialTone", 0xD8, 0}, {"sensing", 0xD7, 0},       {"bandwidth", 0, 2},
        {"sensors", 0, 3},       {"sensorsHigh", 0, 4}, {"btPower", 0, 5},          {"volumeStep", 0, 6},
        {"atdVolume", 0, 7},     {"volumes", 0, 12},   {"volumesHigh", 0, 13},     {"ring", 0, 14}};
    std::vector<std::string> out;
    std::optional<Bytes> before;
    for (const SimTransfer& t : device_.transfers()) {
        // Each write is compared with what the device held just before it: the read that preceded it.
        if (t.reportId != kFeature)
            continue;
        if (t.kind == SimTransfer::Kind::FeatureRead)
            before = t.bytes;
        else if (t.kind == SimTransfer::Kind::FeatureWrite) {
            diffFields(before.value_or(Bytes(kFeatureBytes, 0)), t.bytes, kFeatureOrder, fields, out);
            // A second write with no read in between is compared with this one.
            before = t.bytes;
        }
    }
    return out;
}

std::optional<Bytes> TamsorSim::lastFeature() const
{
    std::optional<Bytes> last;
    for (const SimTransfer& t : device_.writes())
        if (t.kind == SimTransfer::Kind::FeatureWrite && t.reportId == kFeature)
            last = t.bytes;
    return last;
}

bool TamsorSim::idle() const
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->due.empty();
}

int TamsorSim::answersSent() const
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->sent;
}

} // namespace simdevices
