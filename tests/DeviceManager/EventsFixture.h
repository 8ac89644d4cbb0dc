// A simulated vendor headset opened through the HID layer and turned into a
// device with its attributes and a base host command, an events base over it
// and a subscriber that records every event as a line of text.
#pragma once

#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"
#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/DFUEventArgs.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "DeviceOnHandle.h"
#include "Hidal/HidalLayerFixture.h"
#include "Platform/SimulatedAudioSystem.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace eventstest {

using namespace Korvane::Platform;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Combines the HID data and variable flags. A variable field gives each declared usage its own
// slot, so the nth usage of a one-bit field is bit n of that field.
constexpr uint32_t kVar = sim::kData | sim::kVariable;
constexpr const char* kProductName = "Events Headset";

// Report ids of the events headset.
constexpr uint8_t kButtons = 1;  // one bit per vendor usage below, then value 0x33
constexpr uint8_t kVersion = 2;  // 0x84, 0x85, 0x86 (16 bits), 0x91 (32), 0xAA (16)
constexpr uint8_t kPipe = 3;     // 0x30, 63 bytes: the longest input report
constexpr uint8_t kFirmware = 4; // 0x88
constexpr uint8_t kPresence = 5; // 0x71
constexpr uint8_t kPellor = 8;   // 0xE7
constexpr uint8_t kMOC = 9;      // 0x8C
constexpr uint8_t kStates = 10;  // feature: MOC LEDs, computer speaker, mute; values battery, conference
constexpr uint8_t kCall = 11;    // output: sign-on, exclusive

// The vendor usages of the button report, in bit order.
inline std::vector<uint8_t> buttonUsages(bool conexant, bool muteChanged, bool dockValid)
{
    // These 53 usages are always present, and a usage's index here is its bit number in the
    // report: 0x21 is bit 0, 0x40 is bit 52. Both the descriptor and the reports built by the
    // fixture take their order from this list, so a reordering moves both together.
    std::vector<uint8_t> u = {0x21, 0x32, 0x34, 0x59, 0x5B, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x6A,
                              0x6B, 0x6C, 0x6F, 0x70, 0x72, 0x73, 0x80, 0x81, 0x82, 0x8A, 0x8B, 0x9D, 0xA1, 0xA6,
                              0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
                              0xC6, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xDD, 0xF8, 0xF9, 0x40};
    // The optional usages go at the end, so the 53 fixed bits keep their positions. Their own bits
    // depend on what precedes them: 0xDF is bit 53 when it is the only extra and bit 55 when all
    // three are present.
    if (conexant)
        u.push_back(0xAB);
    if (muteChanged)
        u.push_back(0x9C);
    if (dockValid)
        u.push_back(0xDF);
    return u;
}

// Choices that change the descriptor's layout. The defaults give 53 buttons, a version report
// starting with 0x84, and a separate report for usage 0x8C.
struct Variant {
    bool conexant = false;
    bool muteChanged = false;
    bool dockValid = false;
    bool versionUsage = true; // false: only 0xAA names the version report
    // When set, the one-byte 0x8C field follows 0xAA in the version report and no kMOC report is
    // declared.
    bool mocIsVersion = false; // the MOC usage shares the version report id
};

// Builds the report descriptor one report at a time. Logical range, report size and report count
// are HID global items, which stay in force until changed, so a report that sets only its count
// still relies on the values before it. Moving a report block can therefore change its field
// sizes.
inline Bytes eventsDescriptor(const Variant& v)
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    std::vector<uint8_t> buttons = buttonUsages(v.conexant, v.muteChanged, v.dockValid);
    b.reportId(kButtons).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(buttons.size()));
    for (uint8_t u : buttons)
        b.usage(u);
    b.input(kVar);
    // Pads the bits to a whole byte so that value 0x33 starts on a byte boundary: 53 buttons need
    // 3 bits. With 56 buttons the remainder is 0, and without this test the formula would add 8
    // spare bits.
    if (buttons.size() % 8)
        b.inputPadding(static_cast<uint32_t>(8 - buttons.size() % 8));
    b.logical(0, 255).reportSize(8).reportCount(1).usage(0x33).input(kVar);

    b.reportId(kVersion).logical(0, 0xFFFF).reportSize(16).reportCount(1);
    // Leaving out 0x84 shifts the later fields forward by two bytes: 0x85 then starts at byte 1
    // instead of byte 3, counting the report id as byte 0.
    if (v.versionUsage)
        b.usage(0x84).input(kVar);
    b.usage(0x85).input(kVar).usage(0x86).input(kVar);
    b.logical(0, 0x7FFFFFFF).reportSize(32).usage(0x91).input(kVar);
    b.logical(0, 0xFFFF).reportSize(16).usage(0xAA).input(kVar);
    // The report count is still 1 here, so this adds a single byte, while the separate report
    // below carries two.
    if (v.mocIsVersion)
        b.reportSize(8).logical(0, 255).usage(0x8C).input(kVar);

    b.reportId(kPipe).logical(0, 255).reportSize(8).reportCount(63).usage(0x30).input(kVar);
    // Keeps the 8-bit size and 0 to 255 range set for the pipe report, as do the reports that
    // follow up to kStates.
    b.reportId(kFirmware).reportCount(8).usage(0x88).input(kVar);
    b.reportId(kPresence).reportCount(1).usage(0x71).input(kVar);
    b.reportId(kPellor).reportCount(6).usage(0xE7).input(kVar);
    if (!v.mocIsVersion)
        b.reportId(kMOC).reportCount(2).usage(0x8C).input(kVar);

    // Seven one-bit states and one padding bit fill a byte, with bit 0 for 0x09 and bit 6 for
    // 0xB5. Usages 0x80, 0x81, 0xB5 and 0xF8 also occur in the button report, but there they are
    // input fields and here feature fields.
    b.reportId(kStates).logical(0, 1).reportSize(1).reportCount(7);
    for (uint32_t u : {0x09, 0x17, 0x18, 0x1E, 0x2A, 0xF8, 0xB5})
        b.usage(u);
    b.feature(kVar).featurePadding(1);
    b.logical(0, 255).reportSize(8).reportCount(1).usage(0x80).feature(kVar).usage(0x81).feature(kVar);

    b.reportId(kCall).logical(0, 1).reportSize(1).reportCount(2).usage(0x8D).usage(0x8F).output(kVar);
    b.outputPadding(6);
    b.endCollection();
    return b.bytes();
}

// An events base whose protected operations the tests may call, and whose
// volume keys can be replaced by empty ones as some families do.
class TestEvents : public BaseDeviceEvents {
public:
    using BaseDeviceEvents::BaseDeviceEvents;
    using BaseDeviceEvents::AudioMixerMicrophoneMute;
    using BaseDeviceEvents::MuteChanged;
    // The qualified call reaches the base version; an unqualified one would call this override
    // again without end.
    void AudioMixerIncreaseVolume() override
    {
        if (!silentVolume)
            BaseDeviceEvents::AudioMixerIncreaseVolume();
    }
    bool silentVolume = false;
};

// Every event as a short line, in arrival order, with the last records.
class Recorder : public IDeviceEventsCallback,
                 public IDeviceEventsExtCallback,
                 public IBaseEventsCallback,
                 public IMobilePresenceEventsCallback,
                 public IMOCEventsCallback,
                 public IMOCEventsExtCallback,
                 public IHIDPipeEventsCallback,
                 public IAudioSenseEventsCallback,
                 public IDFUEventsCallback {
public:
    void onTalkButtonPressed(const DeviceEventArgs& a) override { device("talk", a); }
    void onButtonPressed(const DeviceEventArgs& a) override { device("button", a); }
    void onMuteStateChanged(const DeviceEventArgs& a) override { device("mute", a); }
    void onAudioStateChanged(const DeviceEventArgs& a) override { device("audio", a); }
    void onFlashButtonPressed(const DeviceEventArgs& a) override { device("flash", a); }
    void onSmartButtonPressed(const DeviceEventArgs& a) override { device("smart", a); }
    void onBatteryLevelChanged(const BatteryLevelEventArgs& a) override
    {
        add("battery " + std::to_string(a.batteryLevel));
    }
    // Stores the record and its line under one lock, so both come from the same event. It calls
    // addLocked() because add() would lock the non-recursive mutex a second time. A zero count and
    // an empty path are left out: state 1 with count 2 and a path reads "headset 1 count 2 path".
    void onHeadsetStateChanged(const HeadsetStateEventArgs& a) override
    {
        std::lock_guard<std::mutex> guard(lock);
        headset = a;
        addLocked("headset " + std::to_string(a.headsetState) +
                  (a.headsetCount ? " count " + std::to_string(a.headsetCount) : "") + (a.devicePath[0] ? " path" : ""));
    }
    void onBaseEventReceived(const BaseEventArgs& a) override
    {
        std::lock_guard<std::mutex> guard(lock);
        base = a;
        addLocked("base " + std::to_string(a.baseEventType));
    }
    void onPresenceChanged(const MobilePresenceEventArgs& a) override
    {
        // An empty caller id adds neither text nor a trailing space.
        add("presence " + std::to_string(a.mobileCallState) + (a.callerIdText[0] ? " " + std::string(a.callerIdText) : ""));
    }
    void onMOCStateChanged(const MOCEventArgs& a) override { moc("mocState", a); }
    void onMOCHookChanged(const MOCEventArgs& a) override { moc("mocHook", a); }
    void onMOCReportReceived(const MOCEventArgs& a) override { moc("mocReport", a); }
    void OnMOCDisplayDataReceived(const MOCDisplayEventArgs& a) override
    {
        add("display " + std::to_string(a.dataType) + " " + std::to_string(a.callCount));
    }
    void onHIDPipeEventReceived(const HIDPipeEventArgs& a) override
    {
        std::lock_guard<std::mutex> guard(lock);
        pipe = a;
        addLocked("pipe " + std::to_string(a.dataLength));
    }
    void onAudioSenseChanged(const AudioSenseEventArgs& a) override
    {
        add("sense " + std::to_string(a.senseValue) + " " + std::to_string(a.senseType));
    }
    void onDFUEventReceived(const DFUEventArgs& a) override
    {
        add("dfu " + std::to_string(a.getEventType()) + " " + std::to_string(a.getReport().size()));
    }

    // Registers this one object under each of its callback interfaces. Nothing here unregisters
    // it, so the recorder has to outlive the events base; the fixture ensures that by keeping it
    // as a member and closing in TearDown().
    void subscribe(BaseDeviceEvents& e)
    {
        e.regCbDeviceEvents(this);
        e.regCbDeviceEventsExt(this);
        e.regCbBaseEvents(this);
        e.regCbMobilePresenceEvents(this);
        e.regCbMOCEvents(this);
        e.regCbMOCEventsExt(this);
        e.regCbHIDPipeEvents(this);
        e.regCbAudioSenseEvents(this);
        e.registerCallback(this);
    }
    // Returns the lines gathered since the last call and leaves the list empty. The swap happens
    // under the lock, so an event arriving on another thread lands either in this result or in the
    // next one.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    // Counts the lines not yet taken, without consuming them.
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lines.size();
    }

    std::mutex lock;
    std::vector<std::string> lines;
    // The thread that delivered each event. take() does not clear this list, so its indexes match
    // those of `lines` only until the first take().
    std::vector<std::thread::id> threads;
    // The last record of each kind; take() leaves these in place too.
    HeadsetStateEventArgs headset{};
    BaseEventArgs base{};
    HIDPipeEventArgs pipe{};

private:
    // Writes the button number, then the optional parts: button 5 with audio state 2 under the
    // name "talk" gives "talk 5 state 2".
    void device(const char* name, const DeviceEventArgs& a)
    {
        std::string line = std::string(name) + " " + std::to_string(a.button);
        if (a.audioState)
            line += " state " + std::to_string(a.audioState);
        // The mute flag is printed for the mute button whatever its value, and for other buttons
        // only when set. So "unmuted" appears for the mute button alone.
        if (a.button == HEADSET_BUTTON_MUTE || a.muted)
            line += a.muted ? " muted" : " unmuted";
        add(line);
    }
    void moc(const char* name, const MOCEventArgs& a)
    {
        add(std::string(name) + " " + std::to_string(a.stateValue) + " " + std::to_string(a.stateMask));
    }
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(lock);
        addLocked(line);
    }
    // The caller must already hold `lock`. Line and thread id are appended together.
    void addLocked(const std::string& line)
    {
        lines.push_back(line);
        threads.push_back(std::this_thread::get_id());
    }
};

// The simulated headset with its device, host command and events base.
class EventsLayer : public hidaltest::HidalLayer {
protected:
    // The audio system is installed before a test can call open(), so the objects built there find
    // it in place.
    void SetUp() override
    {
        HidalLayer::SetUp();
        audio = std::make_shared<SimulatedAudioSystem>();
        setAudioSystem(audio);
    }
    // Undoes SetUp() in reverse: the device objects go first, while the audio system and the HID
    // layer are still there.
    void TearDown() override
    {
        close();
        setAudioSystem(nullptr);
        audio.reset();
        HidalLayer::TearDown();
    }

    // Plugs the headset and builds its objects; `withHostCommand` false leaves it without one.
    void open(const Variant& variant = {}, bool withHostCommand = true)
    {
        // Lets a test call open() again with another variant. The recorder is not reset, so lines
        // not yet taken remain.
        close();
        // Kept so that buttons() uses the same bit order as the descriptor plugged below.
        variant_ = variant;
        sim = plug(eventsDescriptor(variant), {.productId = 0x0150, .product = kProductName});
        handle = hidal_open(pathOf(sim).c_str());
        // A failed ASSERT returns from open() only, not from the test, which then goes on with
        // `events` still null.
        ASSERT_NE(handle, nullptr);
        device = newDeviceOnHandle(handle);
        ASSERT_EQ(device->setDeviceAttributes(new DeviceAttributes(handle)), DM_RESULT_SUCCESS);
        if (withHostCommand) {
            hostCommand = new BaseHostCommand(device);
            // Ownership passes to the shared pointer given to the device; `hostCommand` stays as a
            // plain pointer for the tests and is never released through it.
            device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(hostCommand, IDisposableDeleter{}));
        }
        events = new TestEvents(device);
        recorder.subscribe(*events);
    }
    // Releases the events base before the device it was built on, then unplugs the simulated
    // headset. Each pointer is cleared after use, so a second call, such as the one from
    // TearDown(), releases nothing twice.
    void close()
    {
        if (events)
            events->Release();
        events = nullptr;
        if (device)
            device->Release();
        device = nullptr;
        hostCommand = nullptr;
        if (sim.valid())
            unplug(sim);
        sim = {};
        ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
    }

    // The button report with these vendor usages pressed and value 0x33.
    Bytes buttons(std::set<uint8_t> pressed, uint8_t callState = 0) const
    {
        std::vector<uint8_t> order = buttonUsages(variant_.conexant, variant_.muteChanged, variant_.dockValid);
        size_t bytes = (order.size() + 7) / 8;
        // Report id, button bytes, then value 0x33. Every variant has 53 to 56 buttons, which
        // round up to 7 bytes, so the report is 9 bytes long.
        Bytes r(1 + bytes + 1, 0);
        r[0] = kButtons;
        // A usage the open variant lacks is silently ignored, such as 0xAB without `conexant`.
        // Example: 0x6B has index 14, so it sets bit 6 of byte 2, value 0x40.
        for (size_t i = 0; i < order.size(); ++i)
            if (pressed.count(order[i]))
                r[1 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        r[1 + bytes] = callState;
        return r;
    }
    // Hands the report, id byte included, straight to the events base without passing through the
    // simulated bus. Needs a successful open() first.
    DMResult feed(const Bytes& r) { return events->setInputReport(r.data(), static_cast<int32_t>(r.size())); }
    // Sets the feature report the host command reads its states from.
    void setStates(uint8_t bits, uint8_t battery = 0, uint8_t conference = 0)
    {
        // Same layout as the descriptor's feature report: `bits` 0x05 sets usages 0x09 and 0x18,
        // and bit 7 is padding. The headset must be plugged in.
        sim.setFeature(kStates, {kStates, bits, battery, conference});
    }

    // As a member it takes effect before SetUp() and lasts until after TearDown(), so opening and
    // closing are covered as well.
    Korvane::TimeSeam::ScopedSpeed speed{100};
    std::shared_ptr<SimulatedAudioSystem> audio;
    Variant variant_;
    SimDevice sim;
    HIDAL_Device* handle = nullptr;
    Device* device = nullptr;
    BaseHostCommand* hostCommand = nullptr;
    TestEvents* events = nullptr;
    Recorder recorder;
};

} // namespace eventstest
