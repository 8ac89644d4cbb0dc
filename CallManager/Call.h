// The records the call manager keeps of each call: its identity, its
// contact and the call itself with its own copy of the reporting session.
//
// Every field of a Call is read and written under the call manager's main
// lock, except the conference set, which the call's own lock guards.
#pragma once

#include "CallManager/ICallManager.h"
#include "CallManager/Session.h"
#include "DeviceManager/DeviceManager/Enumerations.h"

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Korvane {

struct DeviceInfo;

enum eInternalCallState : int32_t {
    Idle = 0,
    WaitRinging = 1,
    Ringing = 2,
    Connected = 3,
    Hold = 4,
};

class CallID : public ICall {
public:
    CallID() = default;
    // Copies the source's values; a null source leaves the defaults.
    explicit CallID(ICall* source);

    int32_t getID() override { return id_; }
    void setID(int id) override { id_ = id; }
    int32_t getConferenceID() override { return conferenceId_; }
    void setConferenceID(int id) override { conferenceId_ = id; }
    bool getInConference() override { return inConference_; }
    void setInConference(bool inConference) override { inConference_ = inConference; }

private:
    int32_t id_ = -1;
    int32_t conferenceId_ = 0;
    bool inConference_ = false;
};

// A call identity that remembers the plug-in's object it was copied from
// (not owned).
class CallIDExt : public CallID {
public:
    CallIDExt() = default;
    explicit CallIDExt(ICall* source) : CallID(source), source_(source) {}
    ~CallIDExt() override { source_ = nullptr; }

    ICall* source() const { return source_; }

private:
    ICall* source_ = nullptr;
};

typedef std::shared_ptr<CallIDExt> ptCallID;

class Contact : public IContact {
public:
    Contact() = default;
    // Copies every field; null texts become empty.
    explicit Contact(IContact* source);

    const wchar_t* getName() const override { return name_.c_str(); }
    void setName(const wchar_t* text) override;
    const wchar_t* getFriendlyName() const override { return friendlyName_.c_str(); }
    void setFriendlyName(const wchar_t* text) override;
    int32_t getID() const override { return id_; }
    void setID(int id) override { id_ = id; }
    const wchar_t* getSipUri() const override { return sipUri_.c_str(); }
    void setSipUri(const wchar_t* text) override;
    const wchar_t* getPhone() const override { return phone_.c_str(); }
    void setPhone(const wchar_t* text) override;
    const wchar_t* getEmail() const override { return email_.c_str(); }
    void setEmail(const wchar_t* text) override;
    const wchar_t* getWorkPhone() const override { return workPhone_.c_str(); }
    void setWorkPhone(const wchar_t* text) override;
    const wchar_t* getMobilePhone() const override { return mobilePhone_.c_str(); }
    void setMobilePhone(const wchar_t* text) override;
    const wchar_t* getHomePhone() const override { return homePhone_.c_str(); }
    void setHomePhone(const wchar_t* text) override;

private:
    int32_t id_ = 0;
    std::wstring name_, friendlyName_, sipUri_, phone_, email_, workPhone_, mobilePhone_, homePhone_;
};

class Call;
typedef std::shared_ptr<Call> ptCall;

class Call {
public:
    // `session`, when given, must be a Session (else std::bad_cast); the call
    // keeps a copy of it, and copies of the call id and the contact.
    // Call(nullptr, nullptr, nullptr, false) is the empty sentinel.
    Call(ISession* session, ICall* call, IContact* contact, bool incoming);
    virtual ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Partners are held weakly: two calls of one conference do not keep each
    // other alive once nothing else holds them.
    void AddConferenceCall(ptCall other);
    void RemoveConferenceCall(ptCall other);
    // The partners still alive, ordered by address.
    std::set<ptCall> GetConferenceCalls();

    std::shared_ptr<Session> session;
    std::shared_ptr<CallIDExt> callId;
    Contact* contact = nullptr;   // owned
    bool incoming = false;
    bool notifySessionOnConnect = true;
    bool sessionOriginated = false;
    bool inserted = false;
    bool conferenceTransition = false;
    bool ringingOnPC = false;
    bool rejected = false;
    bool answeredInSoftphone = false;
    bool baseLineCall = false;
    eInternalCallState state = Idle;
    eInternalCallState previousState = Idle;
    int32_t origin = 4;
    eAudioRoute audioRoute = AUDIO_ROUTE_HEADSET;
    ::LineType lineType = LINE_TYPE_VOIP;
    std::wstring devicePath;
    DeviceInfo* device = nullptr; // not owned
    bool muted = false;
    time_t startTime = 0;
    time_t endTime = 0;
    double duration = 0;
    std::recursive_mutex lock;

private:
    std::map<const Call*, std::weak_ptr<Call>> conferenceCalls_;
};

// Marks, for its scope, a transition that the call's own session drives;
// the mark goes also when a subscriber throws meanwhile.
class SessionOriginated {
public:
    explicit SessionOriginated(ptCall call) : call_(std::move(call)) { call_->sessionOriginated = true; }
    ~SessionOriginated() { call_->sessionOriginated = false; }
    SessionOriginated(const SessionOriginated&) = delete;
    SessionOriginated& operator=(const SessionOriginated&) = delete;

private:
    ptCall call_;
};

} // namespace Korvane
