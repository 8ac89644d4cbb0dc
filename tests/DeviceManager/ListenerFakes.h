// A device assembled from small fakes for listener tests: attributes that
// report the usages a test names, a host command that records what reaches
// the device, device events whose subscribers the test calls directly, and a
// recording listener callback.
#pragma once

#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "DeviceManager/DeviceManager/ListenerEvents.h"
#include "Hidal/HidParser.h"
#include "PipeFakes.h"

#include <functional>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace listenertest {

// Gives fixed answers to the calls a listener test does not depend on. The device path and the
// getters for attributes, host command and events are left to FakeDevice.
class StubDevice : public IDevice {
public:
    // Does nothing, as the fakes are plain members of a setup object and must not delete
    // themselves.
    void Release() override {}
    uint16_t getProductID() const override { return {}; }
    uint16_t getVendorID() const override { return {}; }
    uint16_t getVersionNumber() const override { return {}; }
    DMResult getInternalName(wchar_t*, int) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getProductName(wchar_t*, int) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getManufacturerName(wchar_t*, int) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getSerialNumber(wchar_t*, int) const override { return DM_RESULT_NOT_SUPPORTED; }
    bool isAttached() const override { return false; }
    bool attach() override { return false; }
    bool detach() override { return false; }
    bool isSupported(USAGE) const override { return false; }
    DMResult getDeviceListener(IDeviceListener**) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setOption(DeviceOption, int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getOption(DeviceOption, int*, short, short*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCallback(IDeviceCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult unregisterCallback(IDeviceCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getDeviceType(unsigned int*, IDevice::DeviceType*) override { return DM_RESULT_NOT_SUPPORTED; }
    IDeviceManager* getDeviceManager() override { return {}; }
};

// Answers usage questions from two sets that a test fills in, and counts the usage objects it
// hands out so that a test can tell whether they were given back.
class FakeAttributes : public IDeviceAttributes {
public:
    // The capabilities start zeroed apart from an output report length of 64 bytes, report id
    // included as HID counts it.
    FakeAttributes() : caps{} { caps.OutputReportByteLength = 64; }

    const DeviceCaps* GetDeviceCaps() override { return &caps; }
    const ICapabilities* GetInputCaps() override { return nullptr; }
    const ICapabilities* GetOutputCaps() override { return nullptr; }
    const ICapabilities* GetFeatureCaps() override { return nullptr; }
    int32_t GetDelayTime() override { return 0; }
    void SetDelayTime(int32_t) override {}
    bool HasUsage(USAGE) const override { return false; }
    bool HasUsage(USAGE, USAGE) const override { return false; }
    // The usage and the report type must match together: with {0xB5, Output} in the set, asking
    // for 0xB5 as a Feature is false.
    bool HasBtnUsage(USAGE usage, ReportType type) const override { return buttons.count({usage, type}) > 0; }
    bool HasValUsage(USAGE usage, ReportType type) const override { return values.count({usage, type}) > 0; }
    // The usage page is ignored, so a test that lists a usage has it under whatever page is asked
    // for.
    bool HasBtnUsage(USAGE, USAGE usage, ReportType type) const override { return HasBtnUsage(usage, type); }
    bool HasValUsage(USAGE, USAGE usage, ReportType type) const override { return HasValUsage(usage, type); }
    IDeviceUsage* GetDeviceUsage(ReportType type) override;
    bool IsConstant(USAGE) const override { return false; }

    DeviceCaps caps;
    std::set<std::pair<USAGE, ReportType>> buttons;
    std::set<std::pair<USAGE, ReportType>> values;
    // The input report that carries vendor usage 0xFFA0:0x30; 0 for none.
    uint8_t pipeReportId = 0;
    // Equal once the code under test has released what it obtained; a larger first number means a
    // usage object is still held.
    int usagesMade = 0;
    int usagesReleased = 0;
};

// Looks up a single usage and reads the report id from its owner at the time of the call, so a
// test may change pipeReportId after the object was made. It keeps a reference and must not
// outlive the attributes.
class PipeIdUsage : public StubDeviceUsage {
public:
    explicit PipeIdUsage(FakeAttributes& owner) : m_owner(owner) {}
    void Release() override
    {
        // Counted before the delete, since m_owner is a member and is gone afterwards.
        ++m_owner.usagesReleased;
        delete this;
    }
    DMResult GetReportID(USAGE page, USAGE usage, uint8_t& id) override
    {
        // A miss returns code 8 and leaves `id` untouched. A pipeReportId of 0 is treated as a
        // miss too, not as a report with id 0.
        if (page != 0xFFA0 || usage != 0x30 || m_owner.pipeReportId == 0)
            return static_cast<DMResult>(8);
        id = m_owner.pipeReportId;
        return DM_RESULT_SUCCESS;
    }

private:
    FakeAttributes& m_owner;
};

// Only input reports have a usage object here; other types get null and are not counted. The
// caller owns the result and ends it with Release. It is defined below the class because it has to
// create a PipeIdUsage.
inline IDeviceUsage* FakeAttributes::GetDeviceUsage(ReportType type)
{
    if (type != Input)
        return nullptr;
    ++usagesMade;
    return new PipeIdUsage(*this);
}

// Only the basic interface: every further face is missing.
class BareHostCommand : public IHostCommandDisposable {
public:
    void Release() override {}
    IHostCommandQuery* getQuery() override { return &query; }
    // An unusual code, so a caller that passes the result on can be told apart from one that makes
    // up its own.
    DMResult setRing(bool) override { return static_cast<DMResult>(6); }
    DMResult getAudioState(AudioState& state) const override
    {
        state = AUDIO_STATE_MONOON;
        return DM_RESULT_SUCCESS;
    }
    // Differs from setRing's code on purpose of comparison: a mix-up of the two calls shows in the
    // result.
    DMResult setAudioState(AudioState) override { return DM_RESULT_NOT_FOUND; }
    DMResult getMute(bool& muted) const override
    {
        muted = false;
        return DM_RESULT_SUCCESS;
    }
    DMResult registerCommand(RegistrationType) override { return DM_RESULT_SUCCESS; }
    DMResult getVersion(VersionType, wchar_t*, uint32_t) const override { return DM_RESULT_NOT_SUPPORTED; }
    bool isSupported(FeatureType) const override { return false; }

    // Built with the object's own address, so it can be asked about this object and no other; a
    // copy would still point at the original.
    HostCommandQuery query{this};
};

// The code every forwarded line operation answers, to show it comes back unchanged.
constexpr DMResult kForwarded = static_cast<DMResult>(7);

// Adds the further interfaces to the bare command. Mute calls work on real state under the
// inherited mutex, since tests may reach them from several threads; the line calls write a
// recognisable value and answer kForwarded, and some also record their argument.
class FakeHostCommand : public BareHostCommand,
                        public StubHostCommandExt,
                        public RecordingSettings,
                        public IVOIPCall,
                        public StubHostCommandInternal {
public:
    // The device's mute state; mute writes change it.
    DMResult getMute(bool& muted) const override
    {
        // The hook is copied under the lock but run without it. It may therefore call
        // setHeadsetMute on this object, which takes the same lock; holding it across the call
        // would deadlock.
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook = onGetMute;
        }
        if (hook)
            hook();
        // Locked again after the hook, so a mute that arrived meanwhile is what this call reports.
        // The value is written even when getMuteResult is a failure code.
        std::lock_guard<std::mutex> lock(mutex);
        muted = deviceMuted;
        return getMuteResult;
    }
    DMResult setHeadsetMute(bool mute) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The log and the state change under one lock, so a reader never finds a write recorded
        // whose state is not yet set.
        muteWrites.push_back(mute);
        deviceMuted = mute;
        return DM_RESULT_SUCCESS;
    }
    std::vector<bool> writtenMutes() const
    {
        // Returns a copy made under the lock, so the caller can compare it while other threads
        // keep writing.
        std::lock_guard<std::mutex> lock(mutex);
        return muteWrites;
    }

    DMResult setActiveLink(LineType, bool) override { return kForwarded; }
    DMResult isLineActive(LineType, bool& active) const override
    {
        // Set together with a code that is not success, so a test can check that both the value
        // and the result come back through the layer above.
        active = true;
        return kForwarded;
    }
    DMResult hold(LineType, bool) override { return kForwarded; }
    DMResult getHoldState(LineType, bool& held) override
    {
        held = true;
        return kForwarded;
    }
    DMResult getAudioLinkState(AudioLinkState& state) const override
    {
        state = AUDIO_LINK_STATE_ESTABLISHED;
        return kForwarded;
    }
    DMResult getAudioLocation(AudioLocation& location) const override
    {
        location = AUDIO_LOCATION_HANDSET;
        return kForwarded;
    }
    DMResult getTiltoraEnabled(bool& on) const override
    {
        on = true;
        return kForwarded;
    }
    DMResult setTiltoraEnabled(bool) override { return kForwarded; }
    DMResult getPhoneLine(LineType& line) const override
    {
        line = static_cast<LineType>(2);
        return kForwarded;
    }
    DMResult setPhoneLine(LineType line) override
    {
        phoneLines.push_back(line);
        return kForwarded;
    }
    DMResult setVOIPCallActive(bool active) override
    {
        // The request is recorded before the result is chosen, so a call answered with a failure
        // still counts as having reached the device.
        voipCalls.push_back(active);
        return voipResult;
    }
    DMResult retrieveDialedKey(uint32_t& key) override
    {
        key = dialedKey;
        return DM_RESULT_SUCCESS;
    }

    bool deviceMuted = false;
    DMResult getMuteResult = DM_RESULT_SUCCESS;
    // Runs inside getMute, before the state is read.
    std::function<void()> onGetMute;
    std::vector<bool> muteWrites;
    std::vector<LineType> phoneLines;
    std::vector<bool> voipCalls;
    DMResult voipResult = DM_RESULT_SUCCESS;
    uint32_t dialedKey = 255;
};

// Device events with every subscription face; the test calls the
// subscribers directly, as the report reader thread would.
class FakeEvents : public IDeviceEventsDisposable,
                   public IDeviceEventsExt,
                   public IBaseEvents,
                   public IMobilePresenceEvents,
                   public IHIDPipeEvents {
public:
    void Release() override {}
    IDeviceEventsQuery* getQuery() override { return &query; }
    DMResult setInputReport(const uint8_t*, int32_t) override { return DM_RESULT_SUCCESS; }

    // Each interface has a single slot, so a second registration replaces the first instead of
    // adding to it.
    DMResult regCbDeviceEvents(IDeviceEventsCallback* cb) override { return set(device, cb); }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* cb) override { return clear(device, cb); }
    DMResult regCbDeviceEventsExt(IDeviceEventsExtCallback* cb) override { return set(ext, cb); }
    DMResult unregCbDeviceEventsExt(IDeviceEventsExtCallback* cb) override { return clear(ext, cb); }
    DMResult regCbBaseEvents(IBaseEventsCallback* cb) override { return set(base, cb); }
    DMResult unregCbBaseEvents(IBaseEventsCallback* cb) override { return clear(base, cb); }
    DMResult regCbMobilePresenceEvents(IMobilePresenceEventsCallback* cb) override { return set(mobile, cb); }
    DMResult unregCbMobilePresenceEvents(IMobilePresenceEventsCallback* cb) override { return clear(mobile, cb); }
    DMResult regCbHIDPipeEvents(IHIDPipeEventsCallback* cb) override { return set(pipe, cb); }
    DMResult unregCbHIDPipeEvents(IHIDPipeEventsCallback* cb) override { return clear(pipe, cb); }

    // Each filled slot counts as one, so the result runs from 0, when nothing is subscribed, to 5,
    // when every interface is.
    int subscribed() const { return !!device + !!ext + !!base + !!mobile + !!pipe; }

    IDeviceEventsCallback* device = nullptr;
    IDeviceEventsExtCallback* ext = nullptr;
    IBaseEventsCallback* base = nullptr;
    IMobilePresenceEventsCallback* mobile = nullptr;
    IHIDPipeEventsCallback* pipe = nullptr;
    // Lets the listener find the other subscription interfaces of this object from the basic one.
    DeviceEventsQuery query{this};

private:
    template <class T>
    static DMResult set(T*& slot, T* cb)
    {
        // Stores the pointer without owning it; the subscriber must unregister before it is
        // destroyed if the test still delivers events.
        slot = cb;
        return DM_RESULT_SUCCESS;
    }
    template <class T>
    static DMResult clear(T*& slot, T* cb)
    {
        // A callback can remove just itself: passing another one answers DM_RESULT_NOT_FOUND and
        // leaves the subscription standing. After a first removal the slot is null, so repeating
        // it is NOT_FOUND as well.
        if (slot != cb)
            return DM_RESULT_NOT_FOUND;
        slot = nullptr;
        return DM_RESULT_SUCCESS;
    }
};

// A device that lends the handlers it is given (null ones too); `refuse`
// makes its getters answer DM_RESULT_FAIL.
class FakeDevice : public StubDevice {
public:
    DMResult getDevicePath(wchar_t* buffer, int size) const override
    {
        // The size counts the terminator. The default path has 65 characters, so 66 is the
        // smallest size that works and 65 is refused with the buffer untouched.
        if (path.size() + 1 > static_cast<size_t>(size))
            return DM_RESULT_BUFFER_TOO_SMALL;
        std::wcsncpy(buffer, path.c_str(), static_cast<size_t>(size));
        return DM_RESULT_SUCCESS;
    }
    DMResult getDeviceAttributes(IDeviceAttributes** out) const override { return lend(attributes, out); }
    DMResult getHostCommand(IHostCommand** out) const override { return lend(hostCommand, out); }
    DMResult getDeviceEvents(IDeviceEvents** out) const override { return lend(events, out); }

    // Can be replaced by a test; the getter reads it afresh at each call and does not look at
    // `refuse`.
    std::wstring path = L"HID_Device:vid_3a5c_pid_0123_lid_1_mi_00_mo_00_mf_00_pu_00_pup_00";
    IDeviceAttributes* attributes = nullptr;
    IHostCommand* hostCommand = nullptr;
    IDeviceEvents* events = nullptr;
    bool refuse = false;

private:
    template <class T>
    DMResult lend(T* object, T** out) const
    {
        // A refusal leaves the output pointer as it was. This differs from a null handler, which
        // is lent with a success code, so a caller has to test both the result and the pointer.
        // Ownership stays with the test in either case.
        if (refuse)
            return DM_RESULT_FAIL;
        *out = object;
        return DM_RESULT_SUCCESS;
    }
};

// Every listener event received, as (kind, value, dialled key), with the last path.
class RecordingCallback : public IDeviceListenerCallback {
public:
    // The number is the event kind that belongs to the callback, and the value is the field of the
    // arguments that this kind uses. No callback here records kind 5.
    void onHeadsetButtonPressed(const DeviceListenerEventArgs& a) override { record(a, 1, a.headsetButton); }
    void onHeadsetStateChanged(const DeviceListenerEventArgs& a) override { record(a, 2, a.headsetStateChange); }
    void onBaseButtonPressed(const DeviceListenerEventArgs& a) override { record(a, 3, a.baseButton); }
    void onBaseStateChanged(const DeviceListenerEventArgs& a) override { record(a, 4, a.baseStateChange); }
    void onATDStateChanged(const DeviceListenerEventArgs& a) override { record(a, 6, a.atdStateChange); }

    std::vector<ListenerEvent> taken()
    {
        // Hands over the events and empties the list in one step under the lock, so an event that
        // arrives meanwhile is found by the next call, not lost. The full records are left in
        // place.
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(events, {});
    }

    std::mutex mutex;
    std::vector<ListenerEvent> events;
    // The complete arguments of each event, for checks that the short form cannot make; they add
    // up over the whole test.
    std::vector<DeviceListenerEventArgs> records;

private:
    // When the event type disagrees with the callback, the kind is stored as 0, so a comparison
    // with the expected non-zero kind fails even if the value is right.
    void record(const DeviceListenerEventArgs& a, uint32_t callbackKind, int32_t value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The kind always agrees with the callback that delivers it.
        events.push_back({a.eventType == callbackKind ? a.eventType : 0, value, a.dialedKey});
        records.push_back(a);
    }
};

// One device event delivered straight to the listener's subscription, and
// the listener event expected from it (none when empty).
struct TranslationCase {
    const char* what;
    // Runs on the calling thread and calls a subscriber directly, so the listener has to be
    // subscribed before the cases run.
    std::function<void(FakeEvents&)> deliver;
    std::optional<ListenerEvent> expected;
};

// Delivers each case and checks that exactly the expected event, or none, came out.
template <class Cases, class Check>
void checkTranslations(const Cases& cases, FakeEvents& events, RecordingCallback& callback, Check check)
{
    // The callback is drained after each delivery, so a surplus event fails its own case and does
    // not spill into the next. Anything recorded before the loop would be charged to the first
    // case. The check runs once per case, with the outcome, the case's name and what was received.
    for (const TranslationCase& c : cases) {
        c.deliver(events);
        const auto got = callback.taken();
        if (!c.expected) {
            check(got.empty(), c.what, got);
            continue;
        }
        // The size is tested first, so an empty list is never indexed, and two events fail even if
        // the first is the right one.
        check(got.size() == 1 && got[0] == *c.expected, c.what, got);
    }
}

// A device with every fake handler in place.
struct FakeSetup {
    // The device gets the addresses of its sibling members. Those stay right as long as this
    // object is used in place; a copy's device would still lend the handlers of the original.
    FakeSetup()
    {
        device.attributes = &attributes;
        device.hostCommand = &hostCommand;
        device.events = &events;
        // Button usage 0xB5 exists as an output and 0xA3 as a feature; value usage 0xA5 exists as
        // a feature. A test that needs a device lacking one of them clears or replaces the sets
        // before the listener reads them.
        attributes.buttons = {{0xB5, Output}, {0xA3, Feature}};
        attributes.values = {{0xA5, Feature}};
    }
    FakeAttributes attributes;
    FakeHostCommand hostCommand;
    FakeEvents events;
    // Declared after the handlers it lends, so it is destroyed before them.
    FakeDevice device;
    RecordingCallback callback;
};

} // namespace listenertest
