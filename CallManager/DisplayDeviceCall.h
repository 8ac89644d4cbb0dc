// The display devices' view of calls: one record per call and device for
// each send, and the tables from call states and plug-in ids to what the
// display shows.
#pragma once

#include "CallManager/Call.h"
#include "DeviceManager/DeviceManager/DisplayDeviceTypes.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"

#include <string>

namespace Korvane {

struct DeviceInfo;

// Made for one send and released after it; the texts live as long as the record.
class DisplayDeviceCall : public IDisplayDeviceCall {
public:
    DisplayDeviceCall() = default;
    ~DisplayDeviceCall() override = default;

    void Release() override { delete this; }
    DM_GUID getSessionId() const override { return sessionId_; }
    void setSessionId(DM_GUID id) override { sessionId_ = id; }
    int getCallId() const override { return callId_; }
    void setCallId(int id) override { callId_ = id; }
    DDCallState getCallState() const override { return callState_; }
    void setCallState(DDCallState state) override { callState_ = state; }
    DDSoftphoneID getSoftphoneID() const override { return softphone_; }
    void setSoftphoneID(DDSoftphoneID id) override { softphone_ = id; }
    const wchar_t* getCallerId() const override { return callerId_.c_str(); }
    void setCallerId(const wchar_t* id) override { callerId_ = id ? id : L""; }
    const wchar_t* getFriendlyName() const override { return friendlyName_.c_str(); }
    void setFriendlyName(const wchar_t* name) override { friendlyName_ = name ? name : L""; }

private:
    DM_GUID sessionId_{};
    int32_t callId_ = 0;
    DDCallState callState_ = DD_CALL_STATE_OTHER;
    DDSoftphoneID softphone_{};
    std::wstring callerId_;
    std::wstring friendlyName_;
};

// Shown while the call manager refreshes a call; never derived from a call state.
inline constexpr DDCallState DD_CALL_STATE_REFRESH = static_cast<DDCallState>(3);

class DisplayDeviceCallHandler {
public:
    // 0 for a plug-in without a softphone number.
    static DDSoftphoneID GetDDSoftphoneId(int32_t pluginId);
    // 0 for a number without a plug-in.
    static int32_t GetSoftphoneId(DDSoftphoneID softphone);
    // The name a display shows for the softphone; null when it has none.
    static const wchar_t* GetSoftphoneName(DDSoftphoneID softphone);
    static DDCallState GetDDCallState(eInternalCallState state);
    // Owned by the caller; null when the device does not show the call.
    static DisplayDeviceCall* getDisplayCall(ptCall call, DeviceInfo* record);
    static DisplayDeviceCall* getDisplayCallFromCall(ptCall call);
};

} // namespace Korvane
