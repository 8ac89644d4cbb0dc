/*
 * Simulates a desk base whose report layouts depend on its options, with the order methods as the
 * common source for the descriptor, the encoders and the decoders. start stores the options,
 * resets the button state, publishes initial reports and installs a responder that timestamps
 * output reports and, with call controls, mirrors the audio bit into the feature report. Tests
 * then drive buttons and calls through deliver and read the host's side from the recorded
 * transfers. The descriptor must be built with the same options as start receives.
 */
#include "simdevices/OmbrelSim.h"

#include "Platform/SimDescriptorBuilder.h"

namespace simdevices {

using namespace Korvane::Platform;

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;
// Bit order of the hold buttons, which isn't numeric; the descriptor declares them in the same
// sequence.
const std::vector<uint16_t> kHoldOrder = {0x23, 0x22, 0x24};
constexpr uint32_t kPipeBytes = 15;

void little(Bytes& out, uint32_t value, int bytes)
{
    // With value 0x0215 and two bytes this appends 15 02. Four bytes is the most a 32-bit value
    // can supply.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

// Position in the list is the bit number, so the optional handset button shifts the call controls:
// kPstnTalk is bit 8 without it and bit 9 with it.
std::vector<uint16_t> OmbrelSim::buttonOrder() const
{
    std::vector<uint16_t> order = {0xB7, 0xB1, 0xB2, 0xD3, 0xD4, 0xD2, 0x34, 0xD6};
    if (options_.handset)
        order.push_back(0xC6);
    if (options_.callControls)
        order.insert(order.end(), {kPstnTalk, kVoipTalk, kMobileTalk, kPstnTalkVoipHeld, kPstnTalkMobileHeld,
                                   kVoipTalkMobileHeld, kMobileTalkHeld, kDeskphoneKey, kPstnRing, kUndocked,
                                   kInterfaceHold, kMobilePresence});
    return order;
}

// The options give between 5 and 8 bits, so the buttons fit in one byte and the value after them
// stays at byte 2.
std::vector<uint16_t> OmbrelSim::outputOrder() const
{
    std::vector<uint16_t> order = {0x8D, 0x8F, 0xA1, 0xAC, 0xF2};
    if (options_.headsetMute)
        order.push_back(0xB5);
    if (options_.callControls)
        order.insert(order.end(), {kRing, kInCall});
    return order;
}

size_t OmbrelSim::featureButtonsByte() const
{
    // Follows the id and the audio byte, plus the DSP byte when that is present.
    return options_.dspValue ? 3 : 2;
}

Bytes OmbrelSim::descriptor(const OmbrelOptions& options)
{
    // A temporary object carries the options so that this static method can use the same order
    // methods as a running simulator.
    OmbrelSim layout;
    layout.options_ = options;
    const std::vector<uint16_t> buttons = layout.buttonOrder();
    const std::vector<uint16_t> outputs = layout.outputOrder();
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(kButtons).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(buttons.size()));
    for (uint16_t u : buttons)
        b.usage(u);
    // Call controls bring the list to 20 or 21 buttons, which need three bytes; otherwise 8 or 9
    // buttons are padded to two.
    const uint32_t buttonBits = options.callControls ? 24 : 16;
    b.input(kVar).inputPadding(buttonBits - static_cast<uint32_t>(buttons.size()));
    if (options.callControls)
        b.logical(0, 255).reportSize(8).reportCount(1).usage(0x33).input(kVar);
    b.reportId(kVersions).logical(0, 0xFFFF).reportSize(16).reportCount(1).usage(0x84).input(kVar).usage(0x85).input(kVar);
    // HID logical limits are signed, so the largest positive 32-bit value is used here.
    b.logical(0, 0x7FFFFFFF).reportSize(32).usage(0x91).input(kVar);
    b.logical(0, 0xFFFF).reportSize(16).usage(0x8D).input(kVar).usage(0x86).input(kVar);
    b.reportId(kOutput).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(outputs.size()));
    for (uint16_t u : outputs)
        b.usage(u);
    b.output(kVar);
    // With eight outputs the byte is already full and there is nothing to pad.
    if (outputs.size() < 8)
        b.outputPadding(8 - static_cast<uint32_t>(outputs.size()));
    b.logical(0, 255).reportSize(8).reportCount(1).usage(0xAD).output(kVar);
    b.reportId(kFeature).usage(0xA5).feature(kVar);
    if (options.dspValue)
        b.usage(0xAA).feature(kVar);
    b.logical(0, 1).reportSize(1).reportCount(3).usage(0x23).usage(0x22).usage(0x24).feature(kVar).featurePadding(5);
    b.reportId(kPipe).logical(0, 255).reportSize(8).reportCount(kPipeBytes).usage(0x30).input(kVar).usage(0x30).output(kVar);
    if (options.callControls) {
        b.reportId(kSettings).logical(0, 1).reportSize(1).reportCount(1).usage(0xA3).feature(kVar).usage(0xD8).feature(kVar);
        b.featurePadding(6).logical(0, 255).reportSize(8).reportCount(1).usage(0xC3).feature(kVar);
    }
    b.endCollection();
    return b.bytes();
}

SimDeviceProperties OmbrelSim::properties()
{
    return {.productId = 0xAC01, .versionNumber = 0x0215, .product = "Ombrel Base"};
}

void OmbrelSim::start(const SimDevice& device, const OmbrelOptions& options)
{
    device_ = device;
    // Comes before the setters below, since they shape their reports by these options.
    options_ = options;
    // A fresh record for each start keeps times from an earlier run out of outputTimes.
    times_ = std::make_shared<Times>();
    steady_.clear();
    mobileState_ = 0;
    setButtons({});
    setVersions({});
    set({});
    if (options.callControls)
        setSettings({});
    const bool answersAudio = options.callControls;
    const std::vector<uint16_t> outputs = outputOrder();
    // Captures copies and the shared times rather than this, so the handler doesn't depend on the
    // simulator object staying alive.
    device.setResponder([times = times_, device, answersAudio, outputs](const SimTransfer& t) {
        if (t.kind != SimTransfer::Kind::Output || t.reportId != kOutput)
            return;
        {
            // The lock covers the append alone and is released before the device is called.
            std::lock_guard<std::mutex> guard(times->lock);
            times->outputs.push_back(Korvane::TimeSeam::now());
        }
        if (!answersAudio)
            return;
        // The audio link follows the audio usage: 2 up, 0 down.
        std::optional<Bytes> feature = device.feature(kFeature);
        // Just byte 1 is replaced, so the DSP value and holds survive. This runs on each output
        // report, so an audio state planted with set lasts until the next one.
        if (feature && feature->size() > 1) {
            (*feature)[1] = bitOf(t.bytes, outputs, 0xA1) ? 2 : 0;
            device.setFeature(kFeature, *feature);
        }
    });
}

Bytes OmbrelSim::callReport(const std::set<uint16_t>& pressed, uint8_t mobileState) const
{
    // The last argument adds a byte after the button bits for the mobile state. That matches the
    // descriptor when call controls are on: id, three button bytes, state.
    Bytes r = bitReport(kButtons, buttonOrder(), pressed, 1);
    r.back() = mobileState;
    return r;
}

void OmbrelSim::setSteady(const std::set<uint16_t>& steady)
{
    // The presence bit is the base's to toggle.
    const bool presence = steady_.count(kMobilePresence) != 0;
    // The caller's choice for kMobilePresence is dropped in favour of the current one; otherwise
    // changing other buttons could look like a mobile call change.
    steady_ = steady;
    steady_.erase(kMobilePresence);
    if (presence)
        steady_.insert(kMobilePresence);
    deliver(callReport(steady_, mobileState_));
}

void OmbrelSim::press(uint16_t button) const
{
    // Works on a copy, so the second report releases the button again. A button that is already
    // steady gives two equal reports and no visible press.
    std::set<uint16_t> down = steady_;
    down.insert(button);
    deliver(callReport(down, mobileState_));
    deliver(callReport(steady_, mobileState_));
}

void OmbrelSim::mobileCall(uint8_t state)
{
    // Either edge of the presence bit tells that the state changed.
    mobileState_ = state;
    // erase returns 0 when the bit was absent, so the bit flips on each call, even if the state is
    // the same as before.
    if (!steady_.erase(kMobilePresence))
        steady_.insert(kMobilePresence);
    deliver(callReport(steady_, mobileState_));
}

void OmbrelSim::setSettings(const Settings& settings) const
{
    // Bit 0 is usage 0xA3 and bit 1 is 0xD8, as declared in the descriptor; both on gives 3.
    uint8_t flags = static_cast<uint8_t>((settings.tiltora ? 1 : 0) | (settings.dialTone ? 2 : 0));
    device_.setFeature(kSettings, {kSettings, flags, settings.defaultLine});
}

Bytes OmbrelSim::buttons(const std::set<uint16_t>& pressed) const
{
    if (options_.callControls)
        return callReport(pressed, mobileState_);
    Bytes r = bitReport(kButtons, buttonOrder(), pressed);
    // Eight buttons pack into one byte, but the descriptor declares 16 bits, so the report is
    // filled up to three bytes with its id.
    r.resize(3, 0);
    return r;
}

void OmbrelSim::setButtons(const std::set<uint16_t>& pressed) const
{
    // Leaves steady_ alone, so the next press or mobileCall goes back to the steady buttons.
    deliver(buttons(pressed));
}

void OmbrelSim::deliver(const Bytes& report) const
{
    // Stored before it is sent, so a host that reads the report directly on being notified gets
    // the new one.
    device_.setInputReport(report[0], report);
    if (device_.sendInput(report))
        SimHidBus::instance().drain();
}

void OmbrelSim::setVersions(const Versions& v) const
{
    // Widths and order mirror the descriptor: 2, 2, 4, 2 and 2 bytes after the id.
    Bytes r{kVersions};
    little(r, v.base, 2);
    little(r, v.remote, 2);
    little(r, v.bluetooth, 4);
    little(r, v.tuning, 2);
    little(r, v.six, 2);
    deliver(r);
}

void OmbrelSim::set(const State& state) const
{
    Bytes r{kFeature, state.audio};
    if (options_.dspValue)
        r.push_back(state.dsp);
    // bitReport is used here just to pack the bits; its id byte is discarded and byte 1 kept.
    Bytes holds = bitReport(0, kHoldOrder, state.held);
    r.push_back(holds[1]);
    device_.setFeature(kFeature, r);
}

std::optional<OmbrelSim::State> OmbrelSim::written() const
{
    std::optional<State> last;
    for (const SimTransfer& t : device_.writes()) {
        // The hold byte is the last one read, so a report long enough for it is long enough for
        // the others.
        if (t.kind != SimTransfer::Kind::FeatureWrite || t.reportId != kFeature || t.bytes.size() <= featureButtonsByte())
            continue;
        State s;
        s.audio = t.bytes[1];
        s.dsp = options_.dspValue ? t.bytes[2] : 0;
        // A dummy id byte puts the holds at byte 1, where bitOf expects button bits.
        Bytes holds{0, t.bytes[featureButtonsByte()]};
        for (uint16_t u : kHoldOrder)
            if (bitOf(holds, kHoldOrder, u))
                s.held.insert(u);
        last = s;
    }
    return last;
}

std::vector<std::string> OmbrelSim::changes() const
{
    const std::vector<ReportField> fields = {{"signon", 0x8D, 0}, {"exclusive", 0x8F, 0}, {"audio", 0xA1, 0},
                                             {"pstn", 0xAC, 0},   {"mute", 0xB5, 0},      {"version", 0xF2, 0},
                                             {"mobile", 0, 2}};
    std::vector<std::string> out;
    // Covers the id, the button byte and the mobile value at byte 2, which is compared as a whole
    // byte. kRing and kInCall have no entry in the fields.
    Bytes before(3, 0);
    for (const SimTransfer& t : device_.outputs()) {
        if (t.reportId != kOutput)
            continue;
        diffFields(before, t.bytes, outputOrder(), fields, out);
        before = t.bytes;
    }
    return out;
}

std::vector<Korvane::TimeSeam::TimePoint> OmbrelSim::outputTimes() const
{
    // The responder may be appending meanwhile, so the copy is made under the lock. Unchanged
    // reports are timed too, so this list needn't match changes.
    std::lock_guard<std::mutex> guard(times_->lock);
    return times_->outputs;
}

std::vector<Bytes> OmbrelSim::mobileReports() const
{
    std::vector<Bytes> out;
    for (const SimTransfer& t : device_.outputs())
        if (t.reportId == kPipe)
            out.push_back(t.bytes);
    return out;
}

} // namespace simdevices
