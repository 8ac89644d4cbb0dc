// The call-management contract: what softphone plug-ins, the session
// manager, hosts and the configuration manager see of the call manager.
//
// Plug-ins are built separately against these declarations, so the order of
// every virtual operation (and where the destructor slots sit) is fixed.
// Objects of interfaces deriving from IDisposable belong to whoever received
// them and are given back with Release(). Wide texts are 32-bit characters;
// buffer lengths are in characters.
#pragma once

#include "CallManager/CallRecords.h"
#include "CallManager/SessionTypes.h"
#include "DeviceManager/DeviceManager/IDisposable.h"

#include <cstdint>

class IDevice;
class ISession;
class ICall;
class IContact;
class ICallManagerCallback;
class ICallManagerState;
class IUserPreference;

typedef ISession* pSession;
typedef ICall* pCall;
typedef IContact* pContact;
typedef IDevice** ppDevice;
typedef ICallManagerCallback* pCallManagerCallback;

// A call identity handed in by a plug-in.
class ICall {
public:
    virtual int32_t getID() = 0;
    virtual void setID(int id) = 0;
    virtual int32_t getConferenceID() = 0;
    virtual void setConferenceID(int id) = 0;
    virtual bool getInConference() = 0;
    virtual void setInConference(bool inConference) = 0;
    virtual ~ICall() = default;
};

// A contact handed in by a plug-in; the texts stay valid while it lives.
class IContact {
public:
    virtual const wchar_t* getName() const = 0;
    virtual void setName(const wchar_t* text) = 0;
    virtual const wchar_t* getFriendlyName() const = 0;
    virtual void setFriendlyName(const wchar_t* text) = 0;
    virtual int32_t getID() const = 0;
    virtual void setID(int id) = 0;
    virtual const wchar_t* getSipUri() const = 0;
    virtual void setSipUri(const wchar_t* text) = 0;
    virtual const wchar_t* getPhone() const = 0;
    virtual void setPhone(const wchar_t* text) = 0;
    virtual const wchar_t* getEmail() const = 0;
    virtual void setEmail(const wchar_t* text) = 0;
    virtual const wchar_t* getWorkPhone() const = 0;
    virtual void setWorkPhone(const wchar_t* text) = 0;
    virtual const wchar_t* getMobilePhone() const = 0;
    virtual void setMobilePhone(const wchar_t* text) = 0;
    virtual const wchar_t* getHomePhone() const = 0;
    virtual void setHomePhone(const wchar_t* text) = 0;
    virtual ~IContact() = default;
};

// A session's subscriber. A false answer stops the delivery to the session's
// later subscribers.
class ICallEvents {
public:
    virtual bool OnCallStateChanged(const CallStateEventArgs& args) = 0;
    virtual bool OnCallRequest(const CallRequestEventArgs& args) = 0;
    virtual ~ICallEvents() = default;
};

// The call manager's subscriber (the session manager).
class ICallManagerCallback {
public:
    // The answer is ignored.
    virtual bool OnCallStateChanged(const CallStateEventArgs& args) = 0;
    virtual void OnDeviceStateChanged(const DeviceStateEventArgs& args) = 0;
    virtual ~ICallManagerCallback() = default;
};

// How a plug-in reports its calls; every operation goes to the call manager
// with the command's session first.
class ICallCommand : public IDisposable {
public:
    virtual CMResult incomingCall(pCall call, pContact contact, eRingTone ringTone, eAudioRoute route) = 0;
    virtual CMResult outgoingCall(pCall call, pContact contact, eAudioRoute route) = 0;
    virtual CMResult terminateCall(pCall call) = 0;
    virtual CMResult answeredCall(pCall call) = 0;
    virtual CMResult holdCall(pCall call) = 0;
    virtual CMResult resumeCall(pCall call) = 0;
    virtual CMResult insertCall(pCall call, pContact contact) = 0;
    virtual CMResult muteCall(bool mute) = 0;
    virtual CMResult setAudioRoute(pCall call, eAudioRoute route) = 0;
    virtual CMResult makeCall(pContact contact) = 0;
    virtual CMResult setConferenceId(pCall call) = 0;
    virtual ~ICallCommand() = default;
};

// A client's handle on the call manager. Results are SMResult codes.
class ISession : public IDisposable {
public:
    virtual SMResult getSessionId(wchar_t* buffer, unsigned int length) = 0;
    virtual SMResult getPluginId(int* out) = 0;
    virtual SMResult getPluginName(wchar_t* buffer, unsigned int length) = 0;
    virtual SMResult registerCallback(ICallEvents* events) = 0;
    virtual SMResult unregisterCallback(ICallEvents* events) = 0;
    // The command belongs to the caller.
    virtual SMResult getCallCommand(ICallCommand** out) = 0;
    virtual SMResult getCallEvents(ICallEvents** out) = 0;
    // A proxy that follows the primary device; it belongs to the caller.
    virtual SMResult getActiveDevice(IDevice** out) = 0;
    virtual SMResult getActiveDeviceName(wchar_t* buffer, int length) = 0;
    virtual SMResult enableAudio(bool enable) = 0;
    virtual ~ISession() = default;
};

// One call of a snapshot.
class ICallInfo {
public:
    virtual int32_t getCallId() = 0;
    virtual bool getSessionId(char* buffer, int32_t length) = 0;
    virtual bool getSource(wchar_t* buffer, int32_t length) = 0;
    virtual bool isActive() = 0;
    virtual ~ICallInfo() = default;
};

class ICallInfoGroup {
public:
    // Null when the index is out of range; the entry stays owned by the group.
    virtual ICallInfo* getCall(unsigned int index) = 0;
    virtual unsigned int numCalls() = 0;
    virtual ~ICallInfoGroup() = default;
};

// A snapshot of the calls; it belongs to the host that asked for it.
class ICallManagerState : public IDisposable {
public:
    virtual bool HasActiveCall() = 0;
    virtual int32_t numberOfCallsOnHold() = 0;
    // The state's own group, which stays owned by the state.
    virtual bool getCalls(ICallInfoGroup** out) = 0;
    virtual ~ICallManagerState() = default;
};

// The user's call preferences. The texts returned stay valid while the
// preference object lives, also when another thread sets a new text.
class IUserPreference {
public:
    virtual const wchar_t* getMediaPlayerActionIncomingCall() const = 0;
    virtual const wchar_t* mediaPlayerActionCallEnded() const = 0;
    virtual bool getRingPCAndHS() const = 0;
    virtual int32_t getDefaultSoftphone() const = 0;
    virtual int32_t getEscalateToVoiceSoftPhone() = 0;
    virtual bool getKeepLinkUp() const = 0;
    virtual bool getAutoPresence() const = 0;
    virtual const wchar_t* getDonAction() const = 0;
    virtual const wchar_t* getDoffAction() const = 0;
    virtual bool getSmartLock() const = 0;
    virtual void setMediaPlayerActionIncomingCall(const wchar_t* action) = 0;
    virtual void setMediaPlayerActionCallEnded(const wchar_t* action) = 0;
    virtual void setRingPCAndHS(bool on) = 0;
    virtual void setDefaultSoftphone(int pluginId) = 0;
    virtual void setEscalateToVoiceSoftPhone(int value) = 0;
    virtual void setKeepLinkUp(bool on) = 0;
    virtual void setAutoPresence(bool on) = 0;
    virtual void setDonAction(const wchar_t* action) = 0;
    virtual void setDoffAction(const wchar_t* action) = 0;
    virtual void setSmartLock(bool on) = 0;
};

// The call manager. Commands return CM_RESULT_SUCCESS also for a call it does
// not know, CM_RESULT_INVALID_ARGUMENT for a null session or call.
class ICallManager {
public:
    virtual CMResult incomingCall(pSession session, pCall call, pContact contact, eRingTone ringTone,
                                  eAudioRoute route) = 0;
    virtual CMResult outgoingCall(pSession session, pCall call, pContact contact, eAudioRoute route) = 0;
    virtual CMResult terminateCall(pSession session, pCall call) = 0;
    virtual CMResult answeredCall(pSession session, pCall call) = 0;
    virtual CMResult holdCall(pSession session, pCall call) = 0;
    virtual CMResult resumeCall(pSession session, pCall call) = 0;
    virtual CMResult insertCall(pSession session, pCall call, pContact contact) = 0;
    virtual CMResult muteCall(pSession session, bool mute) = 0;
    virtual CMResult setAudioRoute(pSession session, pCall call, eAudioRoute route) = 0;
    virtual CMResult enableAudio(pSession session, bool enable) = 0;
    virtual CMResult makeCall(pSession session, pContact contact) = 0;
    virtual CMResult setConferenceId(pSession session, pCall call) = 0;
    virtual CMResult eventActionFailed(pSession session, pCall call) = 0;
    virtual CMResult setCallControl(bool enable) = 0;
    virtual CMResult setActiveDevice(const wchar_t* devicePath) = 0;
    virtual bool registerCallback(pCallManagerCallback callback) = 0;
    virtual bool unregisterCallback(pCallManagerCallback callback) = 0;
    // The primary device, lent: the caller does not release it.
    virtual bool getDevice(ppDevice out) = 0;
    // The device of the set with this path, lent.
    virtual bool getDevice(const wchar_t* devicePath, ppDevice out) = 0;
    virtual IUserPreference* getUserPreference() = 0;
    // Ends the threads and deletes the call manager.
    virtual void Exit() = 0;
    virtual void sessionRemoved(pSession session) = 0;
    // A new snapshot, owned by the caller.
    virtual ICallManagerState* getState() = 0;
    virtual void setOption(eSessionMgrOption option, int32_t value) = 0;
    virtual void Init(ISessionManager* sessionManager) = 0;
    virtual ~ICallManager() = default;
};
