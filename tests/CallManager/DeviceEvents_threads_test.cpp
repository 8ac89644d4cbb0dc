// Headset buttons and states over simulated headsets with buttons, through
// the real device manager, host command, events and listener: what the
// sessions and the call manager's subscriber hear.
#include "DeviceSetFixture.h"
#include "Transcript.h"

#include "Foundation/PluginDefs.h"
#include "simdevices/SimReports.h"
#include "support/Sanitizers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using namespace Korvane;
using namespace calltest;

namespace {

// The report id of the buttons that headsetDescriptor adds. It must differ from the ids in the
// fixture's own descriptor, or the button bits would be appended to an existing report.
constexpr uint8_t kButtonReport = 0x20;
constexpr uint16_t kTalk = 0xB7, kFlash = 0xB3, kPlay = 0xB9, kReject = 0xDD, kVolumeUp = 0xB1, kUndocked = 0xD0;
// The order fixes the bit of each button: the descriptor declares the usages in this order and
// bitReport is given the same list. So kTalk is bit 0 and kUndocked is bit 5.
const std::vector<uint16_t> kButtons = {kTalk, kFlash, kPlay, kReject, kVolumeUp, kUndocked};

// Timestamps around the call manager's own callback on a device's report
// thread: one subscriber registered before it, one after.
class Stopwatch : public IDeviceListenerCallback {
public:
    // Without a start the object only stamps the time of each press. With one, it stores the time
    // that has passed since the start's stamp.
    explicit Stopwatch(Stopwatch* start = nullptr) : start_(start) {}
    void onHeadsetButtonPressed(const DeviceListenerEventArgs&) override
    {
        auto now = std::chrono::steady_clock::now();
        if (start_) {
            std::lock_guard<std::mutex> guard(lock_);
            // This relies on the start being called earlier for the same press, which the order of
            // registration gives. Otherwise the stamp would belong to the press before.
            spent_.push_back(now - start_->last_.load());
        } else {
            last_ = now;
        }
        // Raised last, so whoever sees the count reach a press also finds that press's time
        // already stored.
        ++count_;
    }
    void onHeadsetStateChanged(const DeviceListenerEventArgs&) override {}
    void onBaseButtonPressed(const DeviceListenerEventArgs&) override {}
    void onBaseStateChanged(const DeviceListenerEventArgs&) override {}
    void onATDStateChanged(const DeviceListenerEventArgs&) override {}

    int count() const { return count_; }
    // The time the middle press took from the first stopwatch to this one.
    std::chrono::steady_clock::duration median()
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (spent_.empty())
            return {};
        // nth_element reorders what it works on, so it gets a copy and the samples keep their
        // order. With 1000 samples the element at index 500 is returned.
        std::vector<std::chrono::steady_clock::duration> sorted = spent_;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        return sorted[sorted.size() / 2];
    }

private:
    Stopwatch* start_;
    std::atomic<std::chrono::steady_clock::time_point> last_{};
    std::mutex lock_;
    std::vector<std::chrono::steady_clock::duration> spent_;
    std::atomic<int> count_{0};
};

// A subscriber that throws on PLAY and accepts the other states. The second kind throws an int,
// which a handler for std::exception alone would not catch.
class Throwing : public ICallManagerCallback {
public:
    enum Kind { Standard, Other };
    explicit Throwing(Kind kind) : kind_(kind) {}
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        if (args.callState != PLAY)
            return true;
        if (kind_ == Standard)
            throw std::runtime_error("subscriber gave up");
        throw 7;
    }
    void OnDeviceStateChanged(const DeviceStateEventArgs&) override {}

private:
    Kind kind_;
};

// Gives each test two simulated headsets with buttons, x being the primary one and y the other,
// and a session Alpha with its own recording subscriber and command. Presses are handled on other
// threads, so the tests wait for a record, a log line or a state before they check.
class DeviceEvents : public DeviceSetFixture {
protected:
    // The state number that the manager's subscriber hears when a lifted headset is put back on
    // its stand.
    static constexpr int32_t kDockedNotice = 27;

    // Appends a second top-level collection to the fixture's descriptor, with one bit for each
    // button under its own report id. A press then needs just one byte after the id.
    std::vector<uint8_t> headsetDescriptor() const override
    {
        std::vector<uint8_t> bytes = hcfixture::fixtureHeadsetDescriptor();
        sim::DescriptorBuilder b;
        b.usagePage(hcfixture::kVendorPage).usage(0x02).collection(sim::kApplication);
        b.reportId(kButtonReport).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(kButtons.size()));
        for (uint16_t usage : kButtons)
            b.usage(usage);
        // Fills the byte: 6 buttons leave 2 bits of padding. The list must not grow beyond 8
        // buttons, because the unsigned subtraction would wrap to a huge count.
        b.input(hcfixture::kVar).inputPadding(static_cast<uint32_t>(8 - kButtons.size()));
        b.endCollection();
        std::vector<uint8_t> more = b.bytes();
        bytes.insert(bytes.end(), more.begin(), more.end());
        return bytes;
    }
    void SetUp() override
    {
        DeviceSetFixture::SetUp();
        start();
        // Both headsets must have been taken in before a test places a call or presses a button,
        // since the tests look up x and y in the set.
        ASSERT_TRUE(arrivalsHandled(2));
        alpha = std::make_unique<Session>(L"Alpha", 1000, callManager);
        alpha->registerCallback(&alphaHears);
        alpha->getCallCommand(&command);
        call.setID(7);
    }
    void TearDown() override
    {
        // The command is still null when an assertion in SetUp failed before it was fetched.
        if (command)
            command->Release();
        DeviceSetFixture::TearDown();
    }

    // The button goes down and up again.
    void press(const std::wstring& path, uint16_t usage)
    {
        Platform::SimDevice sim = simOf(path);
        sim.sendInput(simdevices::bitReport(kButtonReport, kButtons, {usage}));
        // The empty list clears all the bits, which releases the button. For kUndocked the first
        // report means lifted and this one means put back on the stand, so one press is a whole
        // lift and dock.
        sim.sendInput(simdevices::bitReport(kButtonReport, kButtons, {}));
    }
    static size_t count(RecordingSubscriber& who, int32_t state)
    {
        size_t n = 0;
        for (const CallStateEventArgs& args : who.calls())
            n += args.callState == state ? 1 : 0;
        return n;
    }
    // Waits until the state has been heard at least the given number of times in total. Earlier
    // records count as well, so a test that repeats an action has to add the count it took
    // beforehand.
    bool heard(RecordingSubscriber& who, int32_t state, size_t times = 1)
    {
        return testsupport::waitUntil([&] { return count(who, state) >= times; });
    }
    // Alpha places `first`, then `second`, which holds the first; both are listed.
    std::pair<ptCall, ptCall> placeTwo(CallID& first, CallID& second)
    {
        // The fatal ASSERT macros work only in functions that return void, so this one uses EXPECT
        // and leaves it to the callers to check the two returned calls for null.
        EXPECT_EQ(command->outgoingCall(&first, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        EXPECT_EQ(command->outgoingCall(&second, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        return {callManager->findCall(alpha.get(), &first), callManager->findCall(alpha.get(), &second)};
    }
    // The primary headset reports its mute as it changes.
    void headsetMute(bool muted)
    {
        // The event is handed straight to the manager's callback, made out as coming from x, so no
        // input report of the simulated headset is involved.
        DeviceListenerEventArgs args = listenerEventOf(x);
        args.eventType = LISTENER_EVENT_HEADSET_STATE;
        args.headsetStateChange = muted ? HS_STATE_MUTE_ON : HS_STATE_MUTE_OFF;
        callManager->onHeadsetStateChanged(args);
    }
    // Gives null when the path has no record in the device set.
    IDeviceListener* listenerOf(const std::wstring& path)
    {
        IDeviceListener* listener = nullptr;
        DeviceInfo* record = callManager->GetDeviceFromPath(path);
        if (record)
            record->device->getDeviceListener(&listener);
        return listener;
    }

    TimeSeam::ScopedSpeed fast{20};
    std::unique_ptr<Session> alpha;
    RecordingSubscriber alphaHears;
    ICallCommand* command = nullptr;
    CallID call;
};

} // namespace

TEST_F(DeviceEvents, TalkPressAnswersAndEndsTheCallAndASecondaryDeviceIsNotHeard)
{
    ASSERT_EQ(command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ASSERT_TRUE(heard(alphaHears, CALL_RINGING));

    testsupport::LogCapture log;
    press(y, kTalk);
    // That nothing happened can only be checked once the press has been handled. The log line
    // marks that moment, so the count of zero below is not merely too early.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return log.contains("Korvane::CallManager::onHeadsetButtonPressed: event was ignored because was recieved "
                            "from non-primary device");
    }));
    EXPECT_EQ(count(alphaHears, ACCEPT_CALL), 0u);

    press(x, kTalk);
    ASSERT_TRUE(heard(alphaHears, ACCEPT_CALL));
    ptCall answered = callManager->findCall(alpha.get(), &call);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->state, Connected);
    EXPECT_EQ(answered->audioRoute, AUDIO_ROUTE_HEADSET);
    for (const CallStateEventArgs& args : alphaHears.calls()) {
        if (args.callState == ACCEPT_CALL) {
            EXPECT_EQ(args.origin, 3) << "answered by the talk button";
        }
    }

    press(x, kTalk);
    ASSERT_TRUE(heard(alphaHears, TERMINATE_CALL));
    // The shared pointer taken while the call was connected keeps the object readable after the
    // call has ended.
    EXPECT_EQ(answered->state, Idle);
}

// Ending a conference call by the talk button or the stand ends its partner,
// or moves a partner that is on the computer's audio to the headset. The
// talk button acts on the last connected call, the stand on the active one.
TEST_F(DeviceEvents, EndingAConferenceCallEndsOrTransfersItsPartner)
{
    struct Case {
        const char* name;
        uint16_t button;
        bool firstOnComputer;
        std::pair<eInternalCallState, eInternalCallState> after;
    };
    const Case cases[] = {
        {"talk", kTalk, false, {Idle, Idle}},
        {"talk, the partner on the computer", kTalk, true, {Connected, Idle}},
        {"lifted and docked", kUndocked, false, {Idle, Idle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConferencePair pair(callManager, command, alpha.get(), callManager->GetDeviceFromPath(x));
        ASSERT_TRUE(pair.joined());
        if (c.firstOnComputer) {
            // Having the first call on the computer's audio is what turns its ending into a
            // transfer: it stays connected and goes to the headset.
            ASSERT_EQ(command->setAudioRoute(&pair.first, AUDIO_ROUTE_PC), CM_RESULT_SUCCESS);
        }
        // Records add up over the cases, so the transfer is measured against the count before the
        // press.
        const size_t transfers = count(alphaHears, TRANSFER_TO_HEADSET);

        press(x, c.button);
        EXPECT_TRUE(testsupport::waitUntil([&] { return pair.states() == c.after; }));
        if (c.firstOnComputer) {
            EXPECT_EQ(count(alphaHears, TRANSFER_TO_HEADSET), transfers + 1);
            // The transferred partner is still connected and has to be ended here, or it would be
            // in the way of the next case.
            ASSERT_EQ(command->terminateCall(&pair.first), CM_RESULT_SUCCESS);
        }
    }
}

// The talk button of a headset that is not the primary one, while a Cisco
// Jabber call is active on the primary: the active call moves to the pressed
// headset. The headset it leaves is reset (out of call, unmuted, link down)
// unless a held call stays on it.
TEST_F(DeviceEvents, TalkOnAnotherHeadsetTakesTheActiveCallAndResetsTheHeadsetItLeaves)
{
    // Only these three fields show up in the transcript, as lines such as "x mute on". An empty
    // list after the press therefore means that x kept its call, its mute and its link.
    const std::vector<WatchedField> fields = {
        {Platform::SimTransfer::Kind::Output, hcfixture::kCallOutput, 7, 1, "in call"},
        {Platform::SimTransfer::Kind::Output, hcfixture::kCallOutput, 9, 1, "mute"},
        {Platform::SimTransfer::Kind::FeatureWrite, hcfixture::kStateFeature, 0, 1, "audio"},
    };
    constexpr uint32_t kMuteFeatureBit = 1;
    struct Case {
        const char* name;
        bool held;                     // a held call stays on x
        std::vector<std::string> left; // what x does after the press, sorted
    };
    // The lines are compared in sorted order, so the order in which x is reset is left open. New
    // entries must be written sorted.
    const Case cases[] = {
        {"the only call", false, {"x audio off", "x in call off", "x mute off"}},
        {"beside a held call", true, {}},
    };
    DeviceInfo* onX = callManager->GetDeviceFromPath(x);
    DeviceInfo* onY = callManager->GetDeviceFromPath(y);
    ASSERT_TRUE(onX && onY);
    // What x's state feature says of its mute.
    auto reportMute = [&](bool muted) {
        Platform::SimDevice sim = simOf(x);
        // The whole feature is read, one bit is changed and the result is written back, so the
        // other state bits keep their values.
        std::vector<uint8_t> state = sim.feature(hcfixture::kStateFeature).value();
        hcfixture::writeBits(state.data(), state.size(), kMuteFeatureBit, 1, muted ? 1 : 0);
        sim.setFeature(hcfixture::kStateFeature, state);
    };
    int id = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves the mute bit set, so each case starts by clearing it.
        reportMute(false);
        Transcript transcript(simOf(x), "x", fields);
        Session jabber(PluginName::CiscoJabber, 2500, callManager);
        ICallCommand* commands = nullptr;
        jabber.getCallCommand(&commands);
        CallID held, active;
        held.setID(++id);
        active.setID(++id);
        if (c.held) {
            ASSERT_EQ(commands->outgoingCall(&held, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        }
        ASSERT_EQ(commands->outgoingCall(&active, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        ptCall moving = callManager->findCall(&jabber, &active);
        ASSERT_NE(moving, nullptr);
        ASSERT_EQ(commands->muteCall(true), CM_RESULT_SUCCESS);
        // The test plays the headset's part here: once the mute output has arrived, it changes the
        // state feature to agree. Starting from a muted headset is what makes "x mute off" a
        // visible change after the press.
        ASSERT_TRUE(testsupport::waitUntil([&] { return transcript.contains("x mute on"); })) << "x muted";
        reportMute(true);

        // Marks the press in the transcript, so that the lines from placing and muting the calls
        // can be cut off below.
        transcript.event("-- talk on y");
        press(y, kTalk);
        ASSERT_TRUE(testsupport::waitUntil([&] {
            // The lock is taken anew for each look and released in between. Holding it throughout
            // the wait would keep the handler from moving the call.
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
            return moving->device == onY && moving->devicePath == y;
        })) << "the active call moved to y";
        auto after = [&] {
            std::vector<std::string> lines = transcript.lines();
            // Removes everything up to and including the marker. The marker must be present, since
            // stepping one past the end would be invalid; it was written before this is first
            // called.
            lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), "-- talk on y") + 1);
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        EXPECT_TRUE(testsupport::waitUntil([&] { return after() == c.left; })) << transcript.text();
        {
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
            EXPECT_EQ(moving->state, Connected);
            if (c.held) {
                ptCall stays = callManager->findCall(&jabber, &held);
                ASSERT_NE(stays, nullptr);
                EXPECT_EQ(stays->state, Hold);
                EXPECT_EQ(stays->device, onX) << "the held call stays on x";
            }
        }
        // In the first case the held call was never placed, so ending it may fail and the results
        // are not checked.
        for (CallID* ended : {&active, &held})
            commands->terminateCall(ended);
        commands->Release();
    }
}

// Two calls become conference partners only when both are connected after
// the join; the conference marks are set on both either way.
TEST_F(DeviceEvents, ConferenceInLinksTheCallsOnlyWhenBothConnect)
{
    struct Case {
        const char* name;
        bool secondIdle;
    };
    const Case cases[] = {{"with a call that stays idle", true}, {"two connected calls", false}};
    int id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallID first, second;
        first.setID(++id);
        second.setID(++id);
        ASSERT_EQ(command->outgoingCall(&first, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        ptCall a = callManager->findCall(alpha.get(), &first);
        ptCall b;
        if (c.secondIdle) {
            b = std::make_shared<Call>(alpha.get(), &second, nullptr, false); // never reported: stays Idle
        } else {
            ASSERT_EQ(command->insertCall(&second, nullptr), CM_RESULT_SUCCESS); // connected beside the first
            b = callManager->findCall(alpha.get(), &second);
        }
        ASSERT_TRUE(a && b);
        {
            // The join and the checks share one hold of the main lock, so no other thread changes
            // either call between them.
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
            callManager->ConferenceIn(a, b, callManager->GetDeviceFromPath(x));
            EXPECT_EQ(a->state, Connected);
            EXPECT_EQ(b->state, c.secondIdle ? Idle : Connected);
            for (const ptCall& call : {a, b}) {
                EXPECT_TRUE(call->callId->getInConference());
                EXPECT_EQ(call->callId->getConferenceID(), 171);
                // With an idle second call neither side lists a partner, although both carry the
                // conference mark and id. With two connected calls each lists the other one.
                EXPECT_EQ(call->GetConferenceCalls().size(), c.secondIdle ? 0u : 1u);
            }
        }
        // The results are ignored because in the idle case the manager was never given the second
        // call.
        for (CallID* ended : {&first, &second})
            command->terminateCall(ended);
    }
}

// The subscribers' in-progress record says whether the call was answered in
// the softphone: not when the headset's talk button answered it (the session
// is told to accept it), yes when the session answered it.
TEST_F(DeviceEvents, TheInProgressRecordSaysWhetherTheSoftphoneAnswered)
{
    struct Case {
        const char* name;
        bool onHeadset;
        const char* answered;
    };
    const Case cases[] = {
        {"talk button", true, "AnsweredInSoftphone=NO"},
        {"the session", false, "AnsweredInSoftphone=YES"},
    };
    int id = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records of earlier cases stay with the subscriber, so a fresh id is what lets the search
        // below pick out the record of this case.
        call.setID(++id);
        const size_t accepts = count(alphaHears, ACCEPT_CALL);
        ASSERT_EQ(command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        ptCall ringing = callManager->findCall(alpha.get(), &call);
        // The talk button is to answer this very call, so the press has to wait until the manager
        // holds it as the ringing one.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            ptCall slot;
            callManager->GetRingingCall(slot);
            return slot && slot == ringing;
        })) << "the call rings";
        if (c.onHeadset)
            press(x, kTalk);
        else
            ASSERT_EQ(command->answeredCall(&call), CM_RESULT_SUCCESS);
        std::vector<std::string> options;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            for (const CallStateEventArgs& args : subscriber.calls())
                if (args.callState == CALL_IN_PROGRESS && args.callIdInfo.callId == id) {
                    options = optionsOf(args);
                    return true;
                }
            return false;
        })) << "the subscribers heard the call in progress";
        EXPECT_NE(std::find(options.begin(), options.end(), c.answered), options.end())
            << testing::PrintToString(options);
        EXPECT_EQ(count(alphaHears, ACCEPT_CALL), accepts + (c.onHeadset ? 1 : 0));
        ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
    }
}

TEST_F(DeviceEvents, RejectFlashAndPlayWithoutACall)
{
    press(x, kFlash);
    ASSERT_TRUE(heard(subscriber, FLASH)) << "no call: the flash is reported";
    press(x, kPlay);
    ASSERT_TRUE(heard(subscriber, PLAY));

    ASSERT_EQ(command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ASSERT_TRUE(heard(alphaHears, CALL_RINGING));
    press(x, kPlay);
    press(x, kReject);
    ASSERT_TRUE(heard(alphaHears, REJECT_CALL));
    // The play press was sent before the reject press from the same headset, so by the time the
    // rejection is heard it has been handled too. The one record counted is from the press before
    // the call.
    EXPECT_EQ(count(subscriber, PLAY), 1u) << "a call is in progress: play is not reported";
    ptCall ringing = callManager->findCall(alpha.get(), &call);
    ASSERT_NE(ringing, nullptr);
    EXPECT_TRUE(ringing->devicePath.empty()) << "the rejecting path is cleared after the report";
    // Rejecting only tells the session. The call stays listed until the session ends it, which is
    // why it could still be found above.
    ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
}

TEST_F(DeviceEvents, FlashHoldsTheActiveCallAndResumesTheHeldOne)
{
    CallID second;
    second.setID(8);
    auto [first, other] = placeTwo(call, second);
    ASSERT_TRUE(first && other);
    ASSERT_EQ(first->state, Hold) << "the second outgoing call held the first";
    ASSERT_EQ(other->state, Connected);

    press(x, kFlash);
    ASSERT_TRUE(heard(alphaHears, RESUME_CALL));
    // Under the main lock both states are read at one moment, not between the change of one call
    // and that of the other.
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
    EXPECT_EQ(first->state, Connected);
    EXPECT_EQ(other->state, Hold);
}

TEST_F(DeviceEvents, ArrivalWhileRingingRingsTheNewDevice)
{
    ASSERT_EQ(command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ASSERT_TRUE(heard(alphaHears, CALL_RINGING));
    std::wstring z = plugHeadset(0x0042, "Z1");
    Platform::SimDevice sim = simOf(z);
    // Two arrivals come from the headsets plugged in at the start, so the third notice is the one
    // for this headset.
    ASSERT_TRUE(heard(subscriber, kArrivalNotice, 3));
    // The headset's ring state is the ring bit of its latest call output; the
    // raw version request of its sign-on also writes that byte.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::vector<Platform::SimTransfer> outputs = sim.outputs();
        // Searching from the back finds the newest call output, in which bit 2 is the ring bit.
        // While there is no such output the result is false and the wait goes on.
        auto last = std::find_if(outputs.rbegin(), outputs.rend(),
                                 [](const Platform::SimTransfer& t) { return t.reportId == hcfixture::kCallOutput; });
        return last != outputs.rend() && hcfixture::readBits(last->bytes.data(), last->bytes.size(), 2, 1);
    })) << "the new headset rings";
    ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
}

TEST_F(DeviceEvents, ButtonStormWhileMainLockIsHeldNeverBlocksTheReportThread)
{
    constexpr int kPresses = 1000;
    IDeviceListener* listener = listenerOf(x);
    ASSERT_NE(listener, nullptr);
    Stopwatch before, after(&before);
    // Put the call manager's callback between the two stopwatches.
    listener->unregisterCallback(callManager);
    listener->registerCallback(&before);
    listener->registerCallback(callManager);
    listener->registerCallback(&after);
    {
        // As a handler sleeping in one of its waits would.
        std::lock_guard<Korvane::RankedRecursiveMutex> busy(callManager->mainLock);
        for (int i = 1; i <= kPresses; ++i) {
            press(x, kPlay);
            // The second stopwatch is called only after the manager's callback has returned. If
            // that callback waited for the main lock held here, the count would never reach i and
            // the wait would run out.
            ASSERT_TRUE(testsupport::waitUntil([&] { return after.count() >= i; }))
                << "press " << i << " is stuck on the report thread";
        }
    }
    // A delivery that waited for the main lock would wait at every press; a
    // loaded machine delays only some of them. A sanitizer's own slowness is
    // allowed for.
    const auto bound = std::chrono::milliseconds(testsupport::kUnderSanitizer ? 100 : 10);
    EXPECT_LT(after.median(), bound);
    // With the lock released, the presses that piled up are worked off. Each of the 1000 must be
    // reported once, so none may be dropped or merged while the queue is long.
    EXPECT_TRUE(testsupport::waitUntil([&] { return count(subscriber, PLAY) == kPresses; }))
        << count(subscriber, PLAY) << " of " << kPresses << " presses reported";
    // Both stopwatches are local to this test, so the listener has to let go of them before they
    // are destroyed.
    listener->unregisterCallback(&before);
    listener->unregisterCallback(&after);
}

TEST_F(DeviceEvents, AThrowingSubscriberCostsOnlyItsEvent)
{
    for (Throwing::Kind kind : {Throwing::Standard, Throwing::Other}) {
        SCOPED_TRACE(kind);
        Throwing throwing(kind);
        callManager->registerCallback(&throwing);
        // A new capture for each kind keeps the log line of the first exception from satisfying
        // the wait for the second.
        testsupport::LogCapture log;
        size_t before = count(subscriber, FLASH);
        press(x, kPlay);
        EXPECT_TRUE(testsupport::waitUntil([&] { return log.contains("DeviceEventProcessorStart exception"); }));
        // Waiting for the log line first means that the event has reached the subscriber before it
        // is removed. It must be gone from the manager before it leaves scope.
        callManager->unregisterCallback(&throwing);
        press(x, kFlash);
        EXPECT_TRUE(heard(subscriber, FLASH, before + 1)) << "later events are still handled";
    }
}

TEST_F(DeviceEvents, DockingEndsTheCallOnTheHeadset)
{
    ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    press(x, kUndocked); // lifted, then put back on the stand
    ASSERT_TRUE(heard(alphaHears, TERMINATE_CALL));
    // Lifting and docking together give a single notice.
    EXPECT_EQ(count(subscriber, kDockedNotice), 1u);
    for (const CallStateEventArgs& args : alphaHears.calls()) {
        if (args.callState == TERMINATE_CALL) {
            EXPECT_EQ(args.origin, 1) << "ended by the stand";
        }
    }
}

TEST_F(DeviceEvents, DockingLeavesAHeldCallItDoesNotEndWhereFlashFindsIt)
{
    struct Case {
        const wchar_t* plugin;
        bool moveToY; // held on the other headset, which becomes primary
    };
    // Two ways for a held call to outlive the docking of x: it is held while the other headset is
    // primary, or its session's plugin is one whose held call docking leaves alone. In the second
    // case the call stays with x.
    const Case cases[] = {{L"Alpha", true}, {PluginName::MicrosoftOfficeCommunicator.c_str(), false}};
    int id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.plugin));
        Session session(c.plugin, 1000, callManager);
        RecordingSubscriber hears;
        session.registerCallback(&hears);
        ICallCommand* commands = nullptr;
        session.getCallCommand(&commands);
        CallID held;
        held.setID(++id);
        ASSERT_EQ(commands->outgoingCall(&held, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        ASSERT_EQ(commands->holdCall(&held), CM_RESULT_SUCCESS);
        std::wstring owner = x;
        if (c.moveToY) {
            ASSERT_EQ(callManager->setActiveDevice(y.c_str()), CM_RESULT_SUCCESS);
            // Buttons of a headset that is not primary are ignored here, so the flash must come
            // from the headset that is primary now.
            owner = y;
        }
        size_t docked = count(subscriber, kDockedNotice);
        press(x, kUndocked); // x lifted and put back
        // The flash may come from another headset than the docking. Waiting for the notice makes
        // sure that the docking is handled first.
        ASSERT_TRUE(heard(subscriber, kDockedNotice, docked + 1));
        press(owner, kFlash);
        ASSERT_TRUE(heard(hears, RESUME_CALL)) << "the flash found the held call";
        EXPECT_EQ(callManager->findCall(&session, &held)->state, Connected);
        ASSERT_EQ(commands->terminateCall(&held), CM_RESULT_SUCCESS);
        commands->Release();
        // The subscriber is declared after the session and so is destroyed first, which means the
        // session must not keep it.
        session.unregisterCallback(&hears);
        // The next case expects x to be the primary headset again.
        if (c.moveToY) {
            ASSERT_EQ(callManager->setActiveDevice(x.c_str()), CM_RESULT_SUCCESS);
        }
    }
}

TEST_F(DeviceEvents, AMuteChangeReachesTheConferencePartners)
{
    CallID partnerId;
    partnerId.setID(8);
    // The partner, with id 8, is placed first and is therefore held. The call with id 7 is the
    // active one when the mute changes.
    auto [partner, own] = placeTwo(partnerId, call);
    ASSERT_TRUE(own && partner);
    {
        // The partner runs elsewhere: only the conference brings the change to it.
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        partner->device = nullptr;
        own->callId->setInConference(true);
        own->AddConferenceCall(partner);
        partner->AddConferenceCall(own);
    }
    for (bool muted : {true, false}) {
        SCOPED_TRACE(muted ? "mute on" : "mute off");
        const int32_t state = muted ? MUTEON : MUTEOFF;
        headsetMute(muted);
        ASSERT_TRUE(testsupport::waitUntil([&] {
            size_t n = 0;
            // Both calls belong to Alpha, so the id has to be compared as well: the record for
            // call 7 must not pass for the partner's.
            for (const CallStateEventArgs& heard : alphaHears.calls())
                n += heard.callState == state && heard.callIdInfo.callId == 8 ? 1 : 0;
            return n == 1;
        })) << "the partner heard it";
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        EXPECT_EQ(partner->muted, muted);
    }
}

TEST_F(DeviceEvents, AHeadsetMuteLeavesTheBaseLineCallsTheirOwnMute)
{
    ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    Session base(L"Ombrel", 50, callManager);
    RecordingSubscriber baseHears;
    base.registerCallback(&baseHears);
    auto line = std::make_shared<CallIDExt>();
    line->setID(5678);
    callManager->outgoingCall(&base, line, LINE_TYPE_PSTN, callManager->GetDeviceFromPath(x), true);
    ptCall softphone = callManager->findCall(alpha.get(), &call);
    ptCall baseLine = callManager->findCall(&base, line.get());
    ASSERT_TRUE(softphone && baseLine);
    // The checks below mean something only if the manager took this as a base line call and not as
    // a second softphone call.
    ASSERT_TRUE(baseLine->baseLineCall);
    for (bool muted : {true, false}) {
        SCOPED_TRACE(muted ? "mute on" : "mute off");
        const int32_t state = muted ? MUTEON : MUTEOFF;
        headsetMute(muted);
        ASSERT_TRUE(heard(alphaHears, state)) << "the softphone call on the device heard it";
        // The change is handled whole under the main lock.
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        EXPECT_EQ(softphone->muted, muted);
        EXPECT_FALSE(baseLine->muted);
        EXPECT_EQ(count(baseHears, MUTEON) + count(baseHears, MUTEOFF), 0u) << "the base line keeps its own mute";
    }
    // The subscriber would be destroyed before the session it is registered with, so it is removed
    // first.
    base.unregisterCallback(&baseHears);
    EXPECT_EQ(callManager->terminateCall(&base, line.get()), CM_RESULT_SUCCESS);
}

TEST_F(DeviceEvents, ARingingCallThatLostItsDeviceTakesTheNextOneToArrive)
{
    ASSERT_EQ(command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ASSERT_TRUE(heard(alphaHears, CALL_RINGING));
    ptCall ringing = callManager->findCall(alpha.get(), &call);
    ASSERT_NE(ringing, nullptr);
    // The primary leaves: the set is attached afresh, and y arrives in it again.
    simOf(x).unplug();
    EXPECT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        // The record is looked up anew at each try, because y gets attached again and a pointer
        // fetched before the unplugging might no longer be the one in the set.
        DeviceInfo* arrived = callManager->GetDeviceFromPath(y);
        return arrived && ringing->device == arrived && ringing->devicePath == y;
    }));
    ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
}

// Sessions leave while the headset's talk button and another session's hold
// switches change calls on other threads: the removal reads and changes call
// state under the main lock (TSan sees no race), and no call of a session
// that left stays.
TEST_F(DeviceEvents, ASessionLeavingRacesNoTalkPressOrHoldSwitch)
{
    constexpr int kRounds = 20;
    constexpr int kPresses = 100;
    Session beta(L"Beta", 2200, callManager);
    ICallCommand* betaCommand = nullptr;
    beta.getCallCommand(&betaCommand);
    std::atomic<bool> done{false};
    // The results are ignored, since talk presses on the other thread can end or change this call
    // between any two of these commands.
    std::thread switching([&] {
        CallID betaCall;
        betaCall.setID(50);
        while (!done) {
            betaCommand->outgoingCall(&betaCall, nullptr, AUDIO_ROUTE_HEADSET);
            betaCommand->holdCall(&betaCall);
            betaCommand->resumeCall(&betaCall);
            betaCommand->terminateCall(&betaCall);
        }
    });
    // The queue has a mutex of its own, so looking at it does not need the main lock.
    auto queueEmpty = [&] {
        std::lock_guard<std::mutex> guard(callManager->deviceEventQueue.mutex);
        return callManager->deviceEventQueue.list.empty();
    };
    std::thread pressing([&] {
        for (int i = 0; i < kPresses && !done; ++i) {
            press(x, kTalk);
            // Sends the next press only when the queue has been emptied, which spreads the presses
            // over the rounds instead of piling them up. If the wait runs out, the pressing simply
            // goes on.
            testsupport::waitUntil(queueEmpty);
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        Session leaving(L"Leaving", 3000 + round, callManager);
        ICallCommand* leavingCommand = nullptr;
        leaving.getCallCommand(&leavingCommand);
        // The same ids are used in each round and the calls are told apart by their session, so
        // one left over from a session that is gone would be a stray entry.
        CallID first, second;
        first.setID(1);
        second.setID(2);
        leavingCommand->outgoingCall(&first, nullptr, AUDIO_ROUTE_HEADSET);
        leavingCommand->outgoingCall(&second, nullptr, AUDIO_ROUTE_HEADSET);
        callManager->sessionRemoved(&leaving);
        leavingCommand->Release();
        // The guard lasts until the end of the round, so the lookups and the check of the active
        // call see the same state.
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        EXPECT_EQ(callManager->findCall(&leaving, &first), nullptr);
        EXPECT_EQ(callManager->findCall(&leaving, &second), nullptr);
        ptCall active = callManager->TestAndGetActiveCall();
        // Having no active call or one of Beta's is fine, as the other threads keep working. It
        // just must not belong to the session that left.
        EXPECT_FALSE(active && callManager->isSameSession(active->session.get(), &leaving));
    }
    // The switching thread ends only through this flag, so it must be set before the joins. The
    // pressing thread also stops after its 100 presses.
    done = true;
    testsupport::within("the switching and the pressing thread", [&] {
        switching.join();
        pressing.join();
    });
    // The switching thread uses this command until it ends, so the release has to come after the
    // join.
    betaCommand->Release();
}
