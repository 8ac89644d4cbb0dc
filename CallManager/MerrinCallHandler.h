// The call handler of the Merrin multi-line base (a PSTN and a VOIP line and
// buttons of its own): keeps the base's lines and the softphone calls in step.
//
// The base's line-mix value (its call-mute state) is read as bit fields: the
// VOIP field is bits 0-1, the PSTN field bits 2-3; a field of 3 holds that
// line, a VOIP field of 1 mutes VOIP, and the low six bits all 0 mean the
// base mixes its lines in a conference.
//
// Each field has its own mutex; nested, they are taken in the order
// PSTN-ringing, PSTN-link, line-mix, VOIP-mute. The line-mix mutex is not
// held while the listener is called, except to store a fresh read.
#pragma once

#include "CallManager/CallHandler.h"
#include "Foundation/LockRank.h"

#include <mutex>

namespace Korvane {

class MerrinCallHandler : public DefaultCallHandler {
public:
    static constexpr int32_t kInitialLineMix = 63;
    static constexpr int32_t kVoipField = 0x3;
    static constexpr int32_t kPstnField = 0xC;
    static constexpr int32_t kBothFields = 0x3F;
    // A conference id that a hold from the session only clears.
    static constexpr int32_t kHoldOnlyConferenceId = 0xFEAFE;

    MerrinCallHandler(CallManager* callManager, DeviceInfo* deviceInfo);
    ~MerrinCallHandler() override;

    void ATDStateChanged(const DeviceListenerEventArgs& args) override;
    void BaseButtonPressed(const DeviceListenerEventArgs& args) override;
    void BaseStateChanged(const DeviceListenerEventArgs& args) override;
    void HeadSetStateChanged(const DeviceListenerEventArgs& args) override;
    bool PreProcessDeviceMonoOn() override { return false; }
    bool PreProcessTalkPressed() override;
    bool HandleIdleTalkPressed() override;
    void EnterStateHold(ptCall call) override;
    void EnterStateIdle(ptCall call, bool lastCall, bool activeCallEnded) override;
    void Exit() override;

    void UpdateVOIPMuteFlag();
    bool IsMerrinInConference();
    bool IsPSTNVOIPMuted();
    // True when the base answers by itself, from its PSTN ringing and link state.
    bool MerrinAnswers();
    bool MerrinPSTNActivity();
    void ProcessBaseButtonVoipTalk();
    void ProcessPSTNTalkAndVOIPTalkHeld();
    void HoldVOIP() const;
    void HoldPSTN() const;
    bool TransferToHeadSet(ptCall call);

    // Seen by tests.
    int32_t lineMix() const;
    bool voipMuted() const;
    bool pstnRinging() const;
    bool pstnLink() const;

private:
    void readLineMix();

    mutable Korvane::RankedMutex pstnRingingLock_{Korvane::LockRank::merrinPstnRinging, "the Merrin PSTN ringing lock"};
    bool pstnRinging_ = false;
    mutable Korvane::RankedMutex pstnLinkLock_{Korvane::LockRank::merrinPstnLink, "the Merrin PSTN link lock"};
    bool pstnLink_ = false;
    mutable Korvane::RankedMutex lineMixLock_{Korvane::LockRank::merrinLineMix, "the Merrin line mix lock"};
    int32_t lineMix_ = kInitialLineMix;
    mutable Korvane::RankedMutex voipMuteLock_{Korvane::LockRank::merrinVoipMute, "the Merrin VOIP mute lock"};
    bool voipMuted_ = false;
};

} // namespace Korvane
