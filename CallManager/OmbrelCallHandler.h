// The call handler of the Ombrel multi-line base (PSTN desk phone, VOIP and a
// paired mobile phone). It reports the base's own line activity as calls of
// a session of its own ("Ombrel", plug-in id 50) through the call manager's
// line entries, keeps the ids of those calls, and keeps the base's lines in
// step with the softphones' calls (placeholder VOIP calls, conferences,
// transfers onto and off the base).
//
// Ids it makes: event ids 3, 5, 7, ... for calls the base reports, local ids
// 4, 6, 8, ... (LocalCallID) for calls it places on a line itself, and 1234
// for the placeholder VOIP call.
//
// Threads: device events and talk presses arrive on the call manager's
// device-event thread, hooks on the ringing thread or a session command's
// thread, OnCallStateChanged on the thread reporting to the own session; all
// of them with the call manager's main lock held. Nested order: ATD-event
// lock, then a line lock (mobile before PSTN), then a queue's own mutex. The
// line locks guard only the saved ids and their queues: they are released
// before the call manager or the base is called, so a report that comes
// back into the handler never finds one held; the event locks are held
// across the reports (ranked after mainLock, which they are taken only
// under, and let through with it). HoldLineTypeEx, DeviceUIUpdate
// and TearDownCalls wait (seam time) on the calling thread.
#pragma once

#include "CallManager/CallHandler.h"
#include "CallManager/Session.h"
#include "Foundation/BlockingQueue.h"
#include "Foundation/LockRank.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace Korvane {

// An id that the Ombrel handler made for a call it placed on a base line.
class LocalCallID : public CallIDExt {
public:
    LocalCallID() = default;
    ~LocalCallID() override;
};

class OmbrelCallHandler : public DefaultCallHandler, public ICallEvents {
public:
    enum LineState { LINE_HELD = 0, LINE_ACTIVE = 1, LINE_IDLE = 2, LINE_NO_DEVICE = 4 };

    static constexpr int32_t kPlaceholderId = 1234;
    static constexpr int32_t kPluginId = 50;
    // A local call placed for a base conference.
    static constexpr int32_t kLocalConferenceId = 0xABCD;
    // The conference id of a base conference.
    static constexpr int32_t kBaseConferenceId = 0xAB;
    // Given to the calls split off a conference by BreakConferenceEx.
    static constexpr int32_t kSplitConferenceId = 0xCFCF;
    static constexpr int32_t kHoldOnlyConferenceId = 0xFEAFE;
    static constexpr std::chrono::milliseconds kLineRetryWait{1500};
    static constexpr int kLineAttempts = 3;
    static constexpr std::chrono::seconds kHeldResumeWait{1};
    static constexpr unsigned kPluginNameLength = 256;

    // Neither is owned. Opens the handler's session and reads the docking;
    // BringInLines follows once the record is in the device set.
    OmbrelCallHandler(CallManager* callManager, DeviceInfo* deviceInfo);
    ~OmbrelCallHandler() override;

    // Makes calls for the lines the base reports active or held.
    void BringInLines();

    // ICallHandler
    void ATDStateChanged(const DeviceListenerEventArgs& args) override;
    void BaseButtonPressed(const DeviceListenerEventArgs& args) override;
    void BaseStateChanged(const DeviceListenerEventArgs& args) override;
    void HeadSetStateChanged(const DeviceListenerEventArgs& args) override;
    bool Flash() override;
    bool FireCallStateChanged(ptCall call, eCallState state) override;
    bool PreProcessTalkPressed() override;
    bool HandleIdleTalkPressed() override;
    void EnterStateConnected(ptCall call) override;
    void EnterStateHold(ptCall call) override;
    void EnterStateIdle(ptCall call, bool lastCall, bool activeCallEnded) override;
    void EnterStateWaitRinging(ptCall call) override;
    void Exit() override;
    void ExitStateHold(ptCall call) override;
    void ExitStateWaitRinging(ptCall call) override;
    bool OverrideOutgoingHold(ptCall outgoing, ptCall active, bool hold, bool& flag) override;
    void EnableAudio() override;
    void processOutgoingCallHook(ptCall call) override;
    void processWaitRingingHook(ptCall call) override;
    void TransferCallToDevice(ptCall call) override;
    void TransferCallFromDevice(ptCall call) override;
    bool IsTransferrable(ptCall call) override;

    // ICallEvents: the handler is the only subscriber of its own session.
    bool OnCallStateChanged(const CallStateEventArgs& args) override;
    bool OnCallRequest(const CallRequestEventArgs& args) override;

    // Lines.
    LineState GetLineState(::LineType line);
    bool IsHeadsetDocked();
    bool TestActiveHold(::LineType line);
    void HoldLineType(::LineType line, bool hold);
    bool HoldLineTypeEx(::LineType line, bool hold);
    void SetActive(::LineType line);
    void SetActiveInternal(::LineType line);
    void HoldCallInLineTypeIfAny(::LineType line);
    void DeviceUIReset(::LineType line);
    bool DeviceUIUpdate(ptCall call);
    bool TransferToHeadSet(ptCall call);
    bool TransferToHeadSetInConference(ptCall call);
    bool IsDummyVOIP(ptCall call);
    bool IsIdle();
    bool PullActiveOrHeldCallFromAnotherDevice();

    // Base-line calls.
    bool createCallIfNeeded(::LineType line, bool inConference);
    void createPSTNOutgoingCall(bool inConference);
    void createMobileOutgoingCall(bool inConference);
    void createVOIPOutgoingCall(bool inConference);
    void TerminateMobileCall();
    void CreateMobileWithAudioLocationCheck(bool fire);
    void processMobileTalkHeld();
    void TearDownCalls();
    void TearDownCallsFromSource(::LineType line);
    void internalTerminateCall(ICall* call);
    void ClearSavedLocalCalls();

    // Buttons, conferences and placeholders.
    void processBaseButtonPSTNVoipMobile(BaseButton button);
    void processPSTNDeskphoneButton();
    bool processBaseButtonHoldIncoming(::LineType line, ptCall current, bool tearDownAfterResume);
    bool processBaseButtonHoldIncoming(::LineType line, ptCall current);
    void ProcessConferencing(BaseButton button);
    void internalProcessConferencing(::LineType first, ::LineType second, ::LineType other);
    void GetCall(::LineType line, ptCall& out);
    bool ProcessForConference(::LineType line);
    void BreakConference(ptCall call, bool holdPartners);
    void BreakConferenceEx(ptCall call, bool holdPartners);
    void processCallHook(ptCall call);
    void replaceDummyCallWithCall(ptCall call);

    // Seen by tests.
    Session* session() const { return session_.get(); }
    ptCallID savedPstnId();
    ptCallID savedMobileId();
    std::vector<int32_t> pstnQueue();
    std::vector<int32_t> mobileQueue();
    bool lineFlag(::LineType line, bool held) const;
    bool headsetDocked() const;

private:
    using IdQueue = BlockingQueue<ptCallID>;

    // The next event id (3, 5, 7, ...) or local id (4, 6, 8, ...).
    ptCallID nextEventId();
    std::shared_ptr<LocalCallID> nextLocalId(bool inConference);
    // A new event id, kept on the line (PSTN or mobile) as `keep` does.
    ptCallID keepEventId(::LineType line);
    // With the line's lock held: `id` becomes the saved id when none is, and
    // joins the queue.
    static void keep(ptCallID& saved, IdQueue& queue, const ptCallID& id);
    // With the line's lock held, for a call of the line that ended: its id
    // leaves the queue; the queue's front (taken off) becomes the saved id,
    // or, when the queue is empty, none (the old one moving to `lastEnded`
    // when given). Never waits on the queue.
    void advance(ptCallID& saved, IdQueue& queue, ICall* ended, ptCallID* lastEnded = nullptr);
    static std::vector<int32_t> idsOf(IdQueue& queue);
    // With flagsLock_ held; a line other than the three reads as the mobile one.
    static size_t lineIndex(::LineType line) { return line == LINE_TYPE_PSTN ? 0 : line == LINE_TYPE_VOIP ? 1 : 2; }
    void setLineFlags(::LineType line, bool active, bool held);
    bool fromThisBase(const DeviceListenerEventArgs& args);
    bool onOwnDevice(const ptCall& call) const { return call && call->device == deviceInfo_; }
    ptCall callFromSource(::LineType line);
    ptCall activeCall();
    // Breaks the call's base conference; with `split` the members get the split id.
    void breakConference(ptCall call, bool holdPartners, bool split);
    // Holds the active call when it is another call on this base.
    void holdOtherActive(const ptCall& call);
    bool pluginNameIsLync(const ptCall& call);
    void report(eCallState state);

    std::unique_ptr<Session> session_;
    ptCallID savedMobileId_;
    ptCallID savedPstnId_;
    IdQueue mobileIds_;
    IdQueue pstnIds_;
    Korvane::RankedMutex atdEventLock_{Korvane::LockRank::ombrelAtdEvent, "the Ombrel ATD event lock"};
    Korvane::RankedMutex baseButtonLock_{Korvane::LockRank::ombrelBaseButton, "the Ombrel base button lock"};
    Korvane::RankedMutex callEventLock_{Korvane::LockRank::ombrelCallEvent, "the Ombrel call event lock"};
    Korvane::RankedMutex pstnLineLock_{Korvane::LockRank::ombrelPstnLine, "the Ombrel PSTN line lock"};
    Korvane::RankedMutex mobileLineLock_{Korvane::LockRank::ombrelMobileLine, "the Ombrel mobile line lock"};
    Korvane::RankedMutex voipLineLock_{Korvane::LockRank::ombrelVoipLine, "the Ombrel VOIP line lock"};
    // The line flags and the docking: read and written from several threads.
    mutable Korvane::RankedMutex flagsLock_{Korvane::LockRank::ombrelFlags, "the Ombrel flags lock"};
    // By line: PSTN, VOIP, mobile.
    bool lineActive_[3] = {};
    bool lineHeld_[3] = {};
    bool headsetDocked_ = true;
    int32_t eventIdCounter_ = 1;
    int32_t localIdCounter_ = 2;
    Korvane::RankedMutex countersLock_{Korvane::LockRank::ombrelCounters, "the Ombrel counters lock"};
    // Innermost: the ids kept after their calls ended, until CALL_IDLE while idle.
    Korvane::RankedMutex endedLock_{Korvane::LockRank::ombrelEnded, "the Ombrel ended ids lock"};
    ptCallID lastEndedMobileId_;
    ptCallID lastEndedPstnId_;
    ptCallID placeholderId_;
};

} // namespace Korvane
