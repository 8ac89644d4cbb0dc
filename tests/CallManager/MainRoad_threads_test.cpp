// Two softphone sessions' calls over a simulated headset, through the real
// device manager, host command and listener: what the sessions, the call
// manager's subscriber and the headset see, compared with a checked-in
// transcript.
#include "DeviceSetFixture.h"
#include "Transcript.h"

#include "Platform/SimulatedAudioOutput.h"
#include "Platform/SimulatedAudioSystem.h"

#include "support/WaveBytes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace Korvane;
using namespace calltest;

namespace {

// Bits of the fixture headset's call output and state feature.
const std::vector<WatchedField> kHeadsetFields = {
    {Platform::SimTransfer::Kind::Output, hcfixture::kCallOutput, 2, 1, "ring"},
    {Platform::SimTransfer::Kind::Output, hcfixture::kCallOutput, 7, 1, "in call"},
    {Platform::SimTransfer::Kind::FeatureWrite, hcfixture::kStateFeature, 0, 1, "audio"},
};

// Runs two sessions, Alpha and Beta, on one call manager. Everything the sessions, the host
// subscriber and the headset see goes into one transcript, so the tests can check the order across
// all of them as well as the events themselves.
class MainRoad : public DeviceSetFixture {
protected:
    void SetUp() override
    {
        DeviceSetFixture::SetUp();
        start();
        // Both fixture headsets must have been handled first; otherwise their arrival could mix
        // with the calls that follow.
        ASSERT_TRUE(arrivalsHandled(2));
        // The headset's sign-on writes come before the calls.
        transcript = std::make_unique<Transcript>(simOf(x), "headset", kHeadsetFields);
        // The extra true goes with the longer lines of the host, which name the session and the
        // call, as in "host <- CALL_ENDED Alpha/1". A session's own lines carry just the event.
        host = std::make_unique<TranscriptListener>(*transcript, "host", true);
        alphaHears = std::make_unique<TranscriptListener>(*transcript, "Alpha");
        betaHears = std::make_unique<TranscriptListener>(*transcript, "Beta");
        callManager->registerCallback(host.get());
        alpha = std::make_unique<Session>(L"Alpha", 1000, callManager);
        beta = std::make_unique<Session>(L"Beta", 2200, callManager);
        alpha->registerCallback(alphaHears.get());
        beta->registerCallback(betaHears.get());
        alpha->getCallCommand(&alphaCommand);
        beta->getCallCommand(&betaCommand);
        // Both sessions use call id 1 on purpose: a call is found by its session together with its
        // id, so the two must not be confused.
        alphaCall.setID(1);
        betaCall.setID(1);
        transcript->event("-- start");
    }
    // The host listener is taken off the call manager before the fixture's members are destroyed,
    // so no later report can reach a listener that is gone. The two commands are released before
    // the base class tears down the rest.
    void TearDown() override
    {
        if (callManager)
            callManager->unregisterCallback(host.get());
        alphaCommand->Release();
        betaCommand->Release();
        DeviceSetFixture::TearDown();
    }
    // Writes a marker into the same transcript as the events, so that between() can cut out what
    // happened during one step.
    void step(const std::string& name) { transcript->event("-- " + name); }

    TimeSeam::ScopedSpeed fast{20};
    // The order of these members matters, because they are destroyed in reverse: the sessions go
    // before the listeners registered with them, and the listeners before the transcript they
    // write to.
    std::unique_ptr<Transcript> transcript;
    std::unique_ptr<TranscriptListener> host, alphaHears, betaHears;
    std::unique_ptr<Session> alpha, beta;
    ICallCommand* alphaCommand = nullptr;
    ICallCommand* betaCommand = nullptr;
    CallID alphaCall, betaCall;
};

} // namespace

TEST_F(MainRoad, TwoCallsRingOneAtATimeAndEnd)
{
    step("Alpha's call comes in");
    ASSERT_EQ(alphaCommand->incomingCall(&alphaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
              CM_RESULT_SUCCESS);
    // The ring is started by the ringing thread, so it has to be waited for. The session's own
    // notice is then checked without a wait: it must be in the transcript by the time the headset
    // rings.
    ASSERT_TRUE(testsupport::waitUntil([&] { return transcript->contains("headset ring on"); }));
    ASSERT_TRUE(transcript->contains("Alpha <- CALL_RINGING"));
    step("Beta's call comes in");
    // Alpha's call still holds the ringing slot, so Beta's call is queued and the headset does not
    // ring for it yet.
    ASSERT_EQ(betaCommand->incomingCall(&betaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
              CM_RESULT_SUCCESS);
    step("Alpha answers");
    ASSERT_EQ(alphaCommand->answeredCall(&alphaCall), CM_RESULT_SUCCESS);
    // The second ring is Beta's, let through by Alpha's answer. Waiting for it here keeps its
    // lines inside this step; otherwise they could land after the next marker and the transcript
    // would differ from run to run.
    ASSERT_TRUE(testsupport::waitUntil([&] { return transcript->contains("headset ring on", 2); }));
    step("Alpha holds");
    ASSERT_EQ(alphaCommand->holdCall(&alphaCall), CM_RESULT_SUCCESS);
    step("Alpha resumes");
    ASSERT_EQ(alphaCommand->resumeCall(&alphaCall), CM_RESULT_SUCCESS);
    step("Alpha ends");
    ASSERT_EQ(alphaCommand->terminateCall(&alphaCall), CM_RESULT_SUCCESS);
    step("Beta ends");
    ASSERT_EQ(betaCommand->terminateCall(&betaCall), CM_RESULT_SUCCESS);
    step("done");

    std::vector<std::string> got = transcript->lines();
    // The full text is built for the failure message, so a mismatch shows the whole run and not
    // just the first differing element.
    std::ostringstream text;
    for (const std::string& line : got)
        text << line << "\n";
    EXPECT_EQ(got, expectedTranscript("main-road.txt")) << text.str();
}

namespace {

// The lines of the transcript from the step `from` up to, not including, the step `to`.
std::vector<std::string> between(Transcript& transcript, const std::string& from, const std::string& to)
{
    std::vector<std::string> lines = transcript.lines();
    // The result begins with the marker of the step itself. If that marker is missing, begin is
    // the end of the lines and the result is empty; if the closing marker is missing, it runs to
    // the last line.
    auto begin = std::find(lines.begin(), lines.end(), "-- " + from);
    return {begin, std::find(begin, lines.end(), "-- " + to)};
}

} // namespace

// The softphone reports a held call answered while another call is active:
// nothing changes, and nobody hears of it.
TEST_F(MainRoad, AnsweringAHeldCallBesideTheActiveCallChangesNothing)
{
    CallID second;
    second.setID(2);
    ASSERT_EQ(alphaCommand->outgoingCall(&alphaCall, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ASSERT_EQ(alphaCommand->outgoingCall(&second, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    // The calls are looked up before the step, so their states can be compared after it on the
    // same objects.
    ptCall held = callManager->findCall(alpha.get(), &alphaCall);
    ptCall active = callManager->findCall(alpha.get(), &second);
    ASSERT_TRUE(held && active);
    ASSERT_EQ(held->state, Hold) << "the second call held the first";
    step("the held call answered");
    EXPECT_EQ(alphaCommand->answeredCall(&alphaCall), CM_RESULT_SUCCESS);
    step("done");
    EXPECT_EQ(held->state, Hold);
    EXPECT_EQ(active->state, Connected);
    EXPECT_EQ(callManager->TestAndGetActiveCall(), active);
    // The step's own marker is the sole line: no session, host or headset event was written,
    // although the command reported success.
    EXPECT_EQ(between(*transcript, "the held call answered", "done"),
              std::vector<std::string>{"-- the held call answered"});
    for (CallID* ended : {&second, &alphaCall})
        ASSERT_EQ(alphaCommand->terminateCall(ended), CM_RESULT_SUCCESS);
}

// A session leaves with a held call: the subscribers hear that call end (the
// session hears nothing, the headset is left alone), and hear the calls end
// altogether only when no other session keeps a call.
TEST_F(MainRoad, ASessionLeavingWithAHeldCallEndsItAndIdlesOnlyWhenNoCallIsLeft)
{
    struct Case {
        const char* name;
        bool betaKeepsACall;
        std::vector<std::string> heard;
    };
    // The sole difference between the rows is the last line: CALL_IDLE is reported when Alpha's
    // call was the last one, and left out while Beta still has a call.
    const Case cases[] = {
        {"Beta keeps a call", true,
         {"-- Alpha leaves: Beta keeps a call", "host <- CALL_ENDED Alpha/1", "host <- ANSWERED_AND_ENDED Alpha/1"}},
        {"no call is left", false,
         {"-- Alpha leaves: no call is left", "host <- CALL_ENDED Alpha/1", "host <- ANSWERED_AND_ENDED Alpha/1",
          "host <- CALL_IDLE Alpha/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works in the second round too, since sessionRemoved() drops the session's calls but
        // leaves the Session object, owned by the fixture, usable for new ones.
        ASSERT_EQ(alphaCommand->outgoingCall(&alphaCall, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        ASSERT_EQ(alphaCommand->holdCall(&alphaCall), CM_RESULT_SUCCESS);
        if (c.betaKeepsACall) {
            ASSERT_EQ(betaCommand->outgoingCall(&betaCall, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        }
        // The transcript keeps growing over both rounds, so the markers carry the row's name; with
        // equal markers between() would find the first round again.
        const std::string leaves = std::string("Alpha leaves: ") + c.name, left = std::string("left: ") + c.name;
        step(leaves);
        callManager->sessionRemoved(alpha.get());
        step(left);
        // The comparison is exact, so it also proves what is absent: there is no "Alpha <-" line
        // and no "headset" line in the step.
        EXPECT_EQ(between(*transcript, leaves, left), c.heard) << transcript->text();
        EXPECT_EQ(callManager->findCall(alpha.get(), &alphaCall), nullptr);
        // The removed call must leave the held queue as well as the call list, or a later talk
        // press could pick up a call whose session is gone.
        EXPECT_EQ(callManager->HoldQueueCount(), 0);
        if (c.betaKeepsACall) {
            ASSERT_EQ(betaCommand->terminateCall(&betaCall), CM_RESULT_SUCCESS);
        }
    }
}

// Goes through the outcomes of enableAudio() in turn: no call, a call present, an A2DP headset as
// the active device, and call control switched off.
TEST_F(MainRoad, EnableAudioTable)
{
    EXPECT_EQ(callManager->enableAudio(alpha.get(), true), CM_RESULT_SUCCESS);
    EXPECT_TRUE(callManager->audioEnabledBySession);
    EXPECT_EQ(callManager->enableAudio(alpha.get(), false), CM_RESULT_SUCCESS) << "no call: the link goes down";

    ASSERT_EQ(alphaCommand->outgoingCall(&alphaCall, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    // Success here does not mean the link went down. The transcript below shows the audio going
    // off just once for this call, after "headset in call off", when the call ends.
    EXPECT_EQ(callManager->enableAudio(alpha.get(), false), CM_RESULT_SUCCESS) << "a call exists: nothing done";
    ASSERT_EQ(alphaCommand->terminateCall(&alphaCall), CM_RESULT_SUCCESS);
    step("done");
    // The first two headset lines come from the session's own enable and disable; the rest belongs
    // to the call. The whole transcript is compared, so an extra write to the headset would show
    // up.
    EXPECT_EQ(transcript->lines(),
              (std::vector<std::string>{"-- start", "headset audio on", "headset audio off", "headset in call on",
                                        "headset audio on", "Alpha <- CALL_IN_PROGRESS",
                                        "host <- CALL_IN_PROGRESS Alpha/1", "headset in call off",
                                        "headset audio off", "Alpha <- CALL_ENDED", "host <- CALL_ENDED Alpha/1",
                                        "host <- ANSWERED_AND_ENDED Alpha/1", "Alpha <- CALL_IDLE",
                                        "host <- CALL_IDLE Alpha/1",
                                        "-- done"}));

    std::wstring a2dp = plugHeadset(0x0413, "A2DP1");
    // The new headset is handled on another thread, so it can be made the active device only once
    // the call manager knows it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return callManager->GetDeviceFromPath(a2dp) != nullptr; }));
    ASSERT_EQ(callManager->setActiveDevice(a2dp.c_str()), CM_RESULT_SUCCESS);
    testsupport::LogCapture log;
    EXPECT_EQ(callManager->enableAudio(alpha.get(), true), CM_RESULT_REFUSED);
    EXPECT_TRUE(log.contains("enableAudio : A2DP devices brings up audio link"));
    // The A2DP headset is still the chosen device, yet the answer changes from refused to no
    // device: without call control the request does not get as far as the A2DP check.
    ASSERT_EQ(callManager->setCallControl(false), CM_RESULT_SUCCESS);
    EXPECT_EQ(callManager->enableAudio(alpha.get(), true), CM_RESULT_NO_DEVICE);
}

TEST_F(MainRoad, MuteAndAudioRouteOfTheSessionsCall)
{
    ASSERT_EQ(alphaCommand->outgoingCall(&alphaCall, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ptCall call = callManager->findCall(alpha.get(), &alphaCall);
    ASSERT_NE(call, nullptr);
    // muteCall() takes no call id; it acts on the call of the session that asks. Beta has none, so
    // the command succeeds and Alpha's call stays unmuted.
    EXPECT_EQ(betaCommand->muteCall(true), CM_RESULT_SUCCESS);
    EXPECT_FALSE(call->muted) << "not Beta's call";
    EXPECT_EQ(alphaCommand->muteCall(true), CM_RESULT_SUCCESS);
    EXPECT_TRUE(call->muted);

    step("to the computer");
    EXPECT_EQ(alphaCommand->setAudioRoute(&alphaCall, AUDIO_ROUTE_PC), CM_RESULT_SUCCESS);
    step("back to the headset");
    EXPECT_EQ(alphaCommand->setAudioRoute(&alphaCall, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    step("another route value");
    // A route that is neither the computer nor the headset is stored in the call as given, but
    // nothing is written to the headset, as the bare marker in the expected lines shows.
    EXPECT_EQ(alphaCommand->setAudioRoute(&alphaCall, static_cast<eAudioRoute>(7)), CM_RESULT_SUCCESS);
    EXPECT_EQ(call->audioRoute, 7);
    step("done");
    auto lines = transcript->lines();
    // Takes the lines from the first route step to the end, which leaves out what the call's start
    // and the mute wrote.
    std::vector<std::string> fromStep(std::find(lines.begin(), lines.end(), "-- to the computer"), lines.end());
    EXPECT_EQ(fromStep, (std::vector<std::string>{"-- to the computer", "headset audio off",
                                                  "-- back to the headset", "headset audio on",
                                                  "-- another route value", "-- done"}));

    // The line type is set directly, because a call placed through a session's command is not a
    // PSTN call. It is put back before the call is ended so that the end takes the usual path.
    call->lineType = LINE_TYPE_PSTN;
    EXPECT_EQ(alphaCommand->setAudioRoute(&alphaCall, AUDIO_ROUTE_PC), CM_RESULT_ROUTE_NOT_SUPPORTED);
    call->lineType = LINE_TYPE_VOIP;
    ASSERT_EQ(alphaCommand->terminateCall(&alphaCall), CM_RESULT_SUCCESS);
}

// Counts rings on the headset over the whole test: one for the first report, a second for the
// repeated one and a third for Beta's call, which has to wait until Alpha's has ended.
TEST_F(MainRoad, ACallReportedAgainWhileItRingsRingsAgain)
{
    ASSERT_EQ(alphaCommand->incomingCall(&alphaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
              CM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] { return transcript->contains("headset ring on"); }));
    step("reported again");
    // The same session and call id as before, so this is the same call reported a second time and
    // not a second call.
    ASSERT_EQ(alphaCommand->incomingCall(&alphaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
              CM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] { return transcript->contains("headset ring on", 2); }))
        << "the call gave up the ringing slot and rang again";
    step("Beta's call comes in");
    ASSERT_EQ(betaCommand->incomingCall(&betaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
              CM_RESULT_SUCCESS);
    ASSERT_EQ(alphaCommand->terminateCall(&alphaCall), CM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] { return transcript->contains("headset ring on", 3); }))
        << "the next call rings once the first ended";
    ASSERT_EQ(betaCommand->terminateCall(&betaCall), CM_RESULT_SUCCESS);
    auto lines = transcript->lines();
    // The session hears of both rings of its call, in step with the headset: two for Alpha and one
    // for Beta make the three rings waited for above.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Alpha <- CALL_RINGING"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Beta <- CALL_RINGING"), 1);
}

// Calls on a base's own lines go to the call manager directly, with a line type and a device,
// instead of through a session's command. The test checks that both are kept and how the two line
// types differ.
TEST_F(MainRoad, BaseLineCallsTakeTheirLineAndDevice)
{
    TranscriptListener baseHears(*transcript, "Base");
    Session base(L"Ombrel", 50, callManager);
    base.registerCallback(&baseHears);
    DeviceInfo* device = callManager->primaryDevice();
    auto ringingLine = std::make_shared<CallIDExt>();
    ringingLine->setID(5678);
    step("a PSTN call rings on the base");
    callManager->incomingCall(&base, ringingLine, LINE_TYPE_PSTN, device);
    // The session's notice is what is waited for, since a PSTN call gives no ring on the headset
    // to wait for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return transcript->contains("Base <- CALL_RINGING"); }));
    ptCall call = callManager->findCall(&base, ringingLine.get());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->lineType, LINE_TYPE_PSTN);
    EXPECT_EQ(call->device, device);

    step("a VOIP line call placed on the base");
    auto placed = std::make_shared<CallIDExt>();
    placed->setID(7);
    // Placed while the PSTN call is still ringing; it is connected at once, as the state check
    // below shows.
    callManager->outgoingCall(&base, placed, LINE_TYPE_VOIP, device, true);
    ptCall voip = callManager->findCall(&base, placed.get());
    ASSERT_NE(voip, nullptr);
    EXPECT_EQ(voip->state, Connected);
    EXPECT_TRUE(voip->baseLineCall);
    ICallManagerState* state = callManager->getState();
    ICallInfoGroup* group = nullptr;
    state->getCalls(&group);
    // Two calls exist at this point, but the snapshot counts just the PSTN one.
    EXPECT_EQ(group->numCalls(), 1u) << "the VOIP base-line call is left out of the snapshot";
    state->Release();

    // Both calls are ended before the test returns, because the session and its listener are
    // locals here and are destroyed before the fixture is torn down.
    EXPECT_EQ(callManager->terminateCall(&base, ringingLine.get()), CM_RESULT_SUCCESS);
    EXPECT_EQ(callManager->terminateCall(&base, placed.get()), CM_RESULT_SUCCESS);
    step("done");
    auto lines = transcript->lines();
    auto ringStep = std::find(lines.begin(), lines.end(), "-- a PSTN call rings on the base");
    auto voipStep = std::find(lines.begin(), lines.end(), "-- a VOIP line call placed on the base");
    // The search is limited to the PSTN step, so its end iterator, voipStep, is what find returns
    // when there is no ring in that range.
    EXPECT_EQ(std::find(ringStep, voipStep, "headset ring on"), voipStep) << "only VOIP calls ring the headset";
}

TEST_F(MainRoad, RingingCallAlsoRingsTheComputersOtherAudioDevices)
{
    auto system = std::make_shared<Platform::SimulatedAudioSystem>();
    auto output = std::make_shared<Platform::SimulatedAudioOutput>(system);
    // The audio system and output are settings of the whole process, so the earlier ones are kept
    // and put back at the end for the tests that follow.
    auto previousSystem = Platform::audioSystem();
    auto previousOutput = Platform::audioOutput();
    Platform::setAudioSystem(system);
    Platform::setAudioOutput(output);
    output->setRealTime(false);
    auto speaker = Platform::SimulatedAudioDevice::make("Speaker", false, true);
    system->addDevice(speaker);
    auto headsetAudio = Platform::SimulatedAudioDevice::make("Headset", true, true);
    char model[32];
    // The model id carries the vendor and product id in hexadecimal. That ties this audio device
    // to the headset, so the ring tone can leave it out.
    std::snprintf(model, sizeof model, "Headset:%04X:%04X", KORVANE_VID, kK7);
    headsetAudio.modelUID = model;
    system->addDevice(headsetAudio);
    testsupport::WaveSpec spec{.channels = 1, .rate = 8000, .bits = 16};
    // 160 bytes are 80 samples of 16 bits on one channel, that is 10 ms at 8000 samples a second,
    // which keeps the tone short.
    spec.data = testsupport::patternBytes(160);
    testsupport::writeFile((resourceDir() / "ring.raw").string(), testsupport::makeWave(spec));

    callManager->getUserPreference()->setRingPCAndHS(true);
    ASSERT_EQ(alphaCommand->incomingCall(&alphaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
              CM_RESULT_SUCCESS);
    // Also makes the check further down meaningful: with no playback recorded, its loop would pass
    // without comparing anything.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !output->playbacks().empty(); }));
    ASSERT_EQ(alphaCommand->answeredCall(&alphaCall), CM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] { return callManager->audioPlayer.activePlaybacks() == 0; }))
        << "answering stops the ring tone";
    for (const Platform::AudioPlayback& playback : output->playbacks())
        EXPECT_EQ(playback.deviceUID, "Speaker-uid") << "the headset's own audio device never rings";
    ASSERT_EQ(alphaCommand->terminateCall(&alphaCall), CM_RESULT_SUCCESS);
    // The simulated devices are replaced only after the call has ended and the player has no
    // active playback left.
    Platform::setAudioOutput(previousOutput);
    Platform::setAudioSystem(previousSystem);
}

// A subscriber that throws on CALL_RINGING costs that notice, not the ringing
// thread: a later call still rings.
TEST_F(MainRoad, ASubscriberThatThrowsOnRingingDoesNotSilenceLaterCalls)
{
    // Throws either a standard exception or a plain int. The second kind gets past a handler that
    // catches std::exception alone, so both have to be tried.
    struct Throwing : ICallManagerCallback {
        explicit Throwing(bool standard) : standard(standard) {}
        bool OnCallStateChanged(const CallStateEventArgs& args) override
        {
            // Other states pass normally, so the ending of the call is not disturbed and the
            // exception is tied to the ring.
            if (args.callState != CALL_RINGING)
                return true;
            if (standard)
                throw std::runtime_error("subscriber gave up");
            throw 7;
        }
        void OnDeviceStateChanged(const DeviceStateEventArgs&) override {}
        bool standard;
    };
    int round = 0;
    for (bool standard : {true, false}) {
        SCOPED_TRACE(standard);
        ++round;
        Throwing throwing(standard);
        testsupport::LogCapture log;
        callManager->registerCallback(&throwing);
        // Each round uses a new id, 11 and then 12, for both sessions' calls.
        alphaCall.setID(10 + round);
        ASSERT_EQ(alphaCommand->incomingCall(&alphaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
                  CM_RESULT_SUCCESS);
        // The log capture is created anew in each round, so the message found here belongs to this
        // round's exception. It also shows that the exception was caught on the ringing thread.
        ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("Exception in Ringing Queue Listener"); }));
        // Taken off before Beta's call comes in, which would otherwise throw again, and before the
        // local object is destroyed.
        callManager->unregisterCallback(&throwing);
        ASSERT_EQ(alphaCommand->terminateCall(&alphaCall), CM_RESULT_SUCCESS);

        betaCall.setID(10 + round);
        ASSERT_EQ(betaCommand->incomingCall(&betaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
                  CM_RESULT_SUCCESS);
        // The transcript keeps the lines of earlier rounds, so the second round has to wait for
        // two of Beta's rings; waiting for one would be satisfied by the first round.
        EXPECT_TRUE(testsupport::waitUntil([&] { return transcript->contains("Beta <- CALL_RINGING", static_cast<size_t>(round)); }));
        ASSERT_EQ(betaCommand->terminateCall(&betaCall), CM_RESULT_SUCCESS);
    }
}

namespace {

// Removes the session from inside the call manager's report of its ring.
class RemovesOnRing : public ICallManagerCallback {
public:
    RemovesOnRing(CallManager* callManager, Session* session) : callManager_(callManager), session_(session) {}
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        // The flag is tested last, so it is set by Alpha's ring and not by another event. It is
        // set before the removal, which may itself cause reports that come back into this method.
        if (args.callState == CALL_RINGING && std::wstring(args.pluginName) == L"Alpha" && !removed_.exchange(true))
            callManager_->sessionRemoved(session_);
        return true;
    }
    void OnDeviceStateChanged(const DeviceStateEventArgs&) override {}

private:
    CallManager* callManager_;
    Session* session_;
    // Atomic because the ring is reported on the ringing thread, while other events can reach this
    // object from the test's thread.
    std::atomic<bool> removed_{false};
};

} // namespace

TEST_F(MainRoad, ASessionRemovedWhileItsCallIsBeingRungLeavesTheRingingSlotToTheNextCall)
{
    // Two moments at which the session can vanish: after the ringing thread has taken the call but
    // before it rings, and in the middle of the ring's own report. Either way the slot must be
    // free for Beta.
    enum When { TakenOffTheQueue, InsideTheRing };
    for (When when : {TakenOffTheQueue, InsideTheRing}) {
        SCOPED_TRACE(when == TakenOffTheQueue ? "taken off the ringing queue" : "inside the ring's report");
        RemovesOnRing remover(callManager, alpha.get());
        if (when == InsideTheRing) {
            callManager->registerCallback(&remover);
            ASSERT_EQ(alphaCommand->incomingCall(&alphaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
                      CM_RESULT_SUCCESS);
        } else {
            // The ringing thread takes the call and waits for the main lock
            // while the session goes.
            std::lock_guard<Korvane::RankedRecursiveMutex> busy(callManager->mainLock);
            // The test's thread holds the main lock already; the mutex is recursive, so the call
            // manager can take it again on this thread while the ringing thread stays shut out.
            ASSERT_EQ(alphaCommand->incomingCall(&alphaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
                      CM_RESULT_SUCCESS);
            // An empty queue means that the ringing thread has taken the call. It cannot go on to
            // ring it, because the main lock is still held here. The queue has a mutex of its own,
            // so looking at it does not let the thread proceed.
            ASSERT_TRUE(testsupport::waitUntil([&] {
                std::lock_guard<std::mutex> queue(callManager->ringingQueue.mutex);
                return callManager->ringingQueue.list.empty();
            }));
            // Still under the main lock, so the call is gone by the time the ringing thread gets
            // to look at it again. The lock is released at the end of this block.
            callManager->sessionRemoved(alpha.get());
        }
        ASSERT_EQ(betaCommand->incomingCall(&betaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
                  CM_RESULT_SUCCESS);
        // Looks for the call under the main lock, since the ringing thread changes its state. The
        // call would stay unrung if the removed one still held the slot.
        EXPECT_TRUE(testsupport::waitUntil([&] {
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
            ptCall next = callManager->findCall(beta.get(), &betaCall);
            return next && next->state == Ringing;
        })) << "Beta's call rings";
        // Checked for this case alone, as in the other one the removal starts from the ring's
        // report.
        if (when == TakenOffTheQueue) {
            EXPECT_FALSE(transcript->contains("Alpha <- CALL_RINGING")) << "a dropped call is not rung";
        }
        callManager->unregisterCallback(&remover);
        ASSERT_EQ(betaCommand->terminateCall(&betaCall), CM_RESULT_SUCCESS);
        EXPECT_EQ(callManager->findCall(alpha.get(), &alphaCall), nullptr);
    }
}

// A resumed call is taken out of the held-call queue.
TEST_F(MainRoad, AResumedCallLeavesTheHeldQueue)
{
    ASSERT_EQ(alphaCommand->outgoingCall(&alphaCall, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ASSERT_EQ(alphaCommand->holdCall(&alphaCall), CM_RESULT_SUCCESS);
    // Confirms that the hold did put the call in the queue; without this the 0 after the resume
    // would prove nothing.
    ASSERT_EQ(callManager->HoldQueueCount(), 1);
    ASSERT_EQ(alphaCommand->resumeCall(&alphaCall), CM_RESULT_SUCCESS);
    EXPECT_EQ(callManager->findCall(alpha.get(), &alphaCall)->state, Connected);
    EXPECT_EQ(callManager->HoldQueueCount(), 0);
    ASSERT_EQ(alphaCommand->terminateCall(&alphaCall), CM_RESULT_SUCCESS);
}

// A new conference call holds the active call of another session; the same
// session's active call stays connected, to be joined.
TEST_F(MainRoad, ANewConferenceCallHoldsOnlyAnotherSessionsActiveCall)
{
    struct Case {
        const char* name;
        bool sameSession;
        eInternalCallState active;
    };
    const Case cases[] = {{"another session", false, Hold}, {"the same session", true, Connected}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(alphaCommand->outgoingCall(&alphaCall, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        CallID conference;
        conference.setID(2);
        // These two settings make the outgoing call a conference call. Without them a second call
        // holds the active one even in the same session, as other tests here rely on.
        conference.setInConference(true);
        conference.setConferenceID(171);
        // The conference is placed by Alpha or by Beta while Alpha's plain call is active, so the
        // placing session is the one thing that differs between the rows.
        ICallCommand* placer = c.sameSession ? alphaCommand : betaCommand;
        ASSERT_EQ(placer->outgoingCall(&conference, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        EXPECT_EQ(callManager->findCall(alpha.get(), &alphaCall)->state, c.active);
        EXPECT_EQ(callManager->findCall(c.sameSession ? alpha.get() : beta.get(), &conference)->state, Connected);
        // Both calls are ended in each round, because the next one uses the same ids again.
        ASSERT_EQ(placer->terminateCall(&conference), CM_RESULT_SUCCESS);
        ASSERT_EQ(alphaCommand->terminateCall(&alphaCall), CM_RESULT_SUCCESS);
    }
}

// A talk press on a headset other than the one the held calls are on (as a
// press of a non-primary headset arrives when several devices may act)
// takes the call held last over to that headset.
TEST_F(MainRoad, ATalkPressOnAnotherHeadsetTakesTheNewestHeldCall)
{
    CallID second;
    second.setID(2);
    ASSERT_EQ(alphaCommand->outgoingCall(&alphaCall, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    // Placing the second call puts the first on hold, and the next line holds the second, so the
    // queue has call 1 and then call 2, the newest.
    ASSERT_EQ(alphaCommand->outgoingCall(&second, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    ASSERT_EQ(alphaCommand->holdCall(&second), CM_RESULT_SUCCESS);
    ASSERT_EQ(callManager->HoldQueueCount(), 2);
    DeviceInfo* onX = callManager->GetDeviceFromPath(x);
    DeviceInfo* onY = callManager->GetDeviceFromPath(y);
    ptCall older = callManager->findCall(alpha.get(), &alphaCall);
    ptCall newer = callManager->findCall(alpha.get(), &second);
    ASSERT_TRUE(onX && onY && older && newer);
    // Both calls must start on x; otherwise finding one of them on y afterwards would not show a
    // move.
    ASSERT_TRUE(older->device == onX && newer->device == onX);
    {
        DeviceListenerEventArgs args = listenerEventOf(y);
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        // The press is handed to talkPressed() directly, with the main lock held as in the checks
        // that follow, so no other thread can change the calls' devices between the press and the
        // comparison.
        callManager->talkPressed(std::make_shared<CMDeviceEvent>(CM_DEVICE_EVENT_TALK, y, &args));
        EXPECT_EQ(newer->device, onY) << "the call held last moved to the pressed headset";
        EXPECT_EQ(older->device, onX);
    }
    for (CallID* ended : {&second, &alphaCall})
        ASSERT_EQ(alphaCommand->terminateCall(ended), CM_RESULT_SUCCESS);
}

// The session of the ringing call leaves while another call waits to ring:
// the ringing thread is woken and rings the next call.
TEST_F(MainRoad, RemovingTheSessionOfTheRingingCallRingsTheNextCall)
{
    // Tells whether a session's call is in the ringing state. It takes the main lock because the
    // ringing thread changes that state.
    auto ringing = [&](Session& session, CallID& id) {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        ptCall call = callManager->findCall(&session, &id);
        return call && call->state == Ringing;
    };
    ASSERT_EQ(alphaCommand->incomingCall(&alphaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
              CM_RESULT_SUCCESS);
    // Alpha's call must really be ringing before Beta's comes in, so that Beta's has to wait for
    // the slot and the removal is what frees it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ringing(*alpha, alphaCall); }));
    ASSERT_EQ(betaCommand->incomingCall(&betaCall, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
              CM_RESULT_SUCCESS);
    callManager->sessionRemoved(alpha.get());
    // Nothing else happens after the removal that could wake the ringing thread, so the wait
    // succeeds only if the removal itself does so.
    EXPECT_TRUE(testsupport::waitUntil([&] { return ringing(*beta, betaCall); })) << "Beta's call rings";
    ASSERT_EQ(betaCommand->terminateCall(&betaCall), CM_RESULT_SUCCESS);
}
