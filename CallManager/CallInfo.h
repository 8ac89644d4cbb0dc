// The snapshot of the calls handed to hosts (ICallManagerState).
#pragma once

#include "CallManager/Call.h"

#include <string>
#include <vector>

namespace Korvane {

class CallInfo : public ICallInfo {
public:
    // The call's id, its session's GUID text and plug-in name.
    CallInfo(const ptCall& call, bool active);
    CallInfo(int32_t callId, std::string sessionGuid, std::wstring source, bool active)
        : callId_(callId), sessionGuid_(std::move(sessionGuid)), source_(std::move(source)), active_(active)
    {
    }

    int32_t getCallId() override { return callId_; }
    // The GUID text and a NUL when it is shorter than `length`; else false.
    bool getSessionId(char* buffer, int32_t length) override;
    // At most length - 1 characters of the plug-in name and a NUL.
    bool getSource(wchar_t* buffer, int32_t length) override;
    bool isActive() override { return active_; }

private:
    int32_t callId_;
    std::string sessionGuid_;
    std::wstring source_;
    bool active_;
};

class CallInfoGroup : public ICallInfoGroup {
public:
    CallInfoGroup() = default;
    ~CallInfoGroup() override;
    CallInfoGroup(const CallInfoGroup&) = delete;
    CallInfoGroup& operator=(const CallInfoGroup&) = delete;

    // Takes the entry over.
    void add(CallInfo* info) { calls_.push_back(info); }

    ICallInfo* getCall(unsigned int index) override;
    unsigned int numCalls() override { return static_cast<unsigned int>(calls_.size()); }

private:
    std::vector<CallInfo*> calls_;
};

class CallManagerState : public ICallManagerState {
public:
    // Takes the group over.
    CallManagerState(bool hasActiveCall, int32_t callsOnHold, CallInfoGroup* calls)
        : hasActiveCall_(hasActiveCall), numberOfCallsOnHold_(callsOnHold), calls_(calls)
    {
    }
    CallManagerState(const CallManagerState&) = delete;
    CallManagerState& operator=(const CallManagerState&) = delete;

    void Release() override;
    bool HasActiveCall() override { return hasActiveCall_; }
    int32_t numberOfCallsOnHold() override { return numberOfCallsOnHold_; }
    bool getCalls(ICallInfoGroup** out) override;

private:
    ~CallManagerState() override = default;

    bool hasActiveCall_;
    int32_t numberOfCallsOnHold_;
    CallInfoGroup* calls_;
};

} // namespace Korvane
