// A softphone plug-in as a host developer writes one: a shared library built
// against the runtime's headers only (it links nothing of the runtime), that
// the session manager opens from the folders given to SetPluginPaths.
//
// It registers a session under its own plug-in id, so the call requests for
// that id (ISessionManagerInt::MakeCall) reach it, and answers each request
// by placing the call through its session's call commands, right there: the
// runtime holds none of its locks while a plug-in hears a request.
#include "ExampleSoftphone.h"

#include "CallManager/CallStateNames.h"
#include "CallManager/ICallManager.h"
#include "SessionManager/IPlugin.h"
#include "SessionManager/ISessionManager.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The call identity and contact the plug-in hands to its call commands.
class Call final : public ICall {
public:
    int32_t getID() override { return id_; }
    void setID(int id) override { id_ = id; }
    int32_t getConferenceID() override { return 0; }
    void setConferenceID(int) override {}
    bool getInConference() override { return false; }
    void setInConference(bool) override {}

private:
    int32_t id_ = 0;
};

class Contact final : public IContact {
public:
    explicit Contact(const CallRequestEventArgs& request)
        : name_(text(request.name, 128)), phone_(text(request.phone, 64)), sipUri_(text(request.sipUri, 256))
    {
    }
    const wchar_t* getName() const override { return name_.c_str(); }
    void setName(const wchar_t* text) override { name_ = text ? text : L""; }
    const wchar_t* getFriendlyName() const override { return name_.c_str(); }
    void setFriendlyName(const wchar_t*) override {}
    int32_t getID() const override { return 0; }
    void setID(int) override {}
    const wchar_t* getSipUri() const override { return sipUri_.c_str(); }
    void setSipUri(const wchar_t* text) override { sipUri_ = text ? text : L""; }
    const wchar_t* getPhone() const override { return phone_.c_str(); }
    void setPhone(const wchar_t* text) override { phone_ = text ? text : L""; }
    const wchar_t* getEmail() const override { return L""; }
    void setEmail(const wchar_t*) override {}
    const wchar_t* getWorkPhone() const override { return L""; }
    void setWorkPhone(const wchar_t*) override {}
    const wchar_t* getMobilePhone() const override { return L""; }
    void setMobilePhone(const wchar_t*) override {}
    const wchar_t* getHomePhone() const override { return L""; }
    void setHomePhone(const wchar_t*) override {}

    std::string narrowName() const { return std::string(name_.begin(), name_.end()); }

private:
    // The request's fields are arrays; read at most their length.
    static std::wstring text(const wchar_t* field, size_t length) { return std::wstring(field, wcsnlen(field, length)); }

    std::wstring name_;
    std::wstring phone_;
    std::wstring sipUri_;
};

class ExampleSoftphone final : public IPlugin, public ICallEvents {
public:
    int Init(ISessionManager* sessionManager, ISessionManagerInt* sessionManagerInt) override
    {
        sessionManager_ = sessionManager;
        if (!sessionManager_ || !sessionManagerInt ||
            sessionManagerInt->registerSession(kExampleSoftphoneName, kExampleSoftphoneId, &session_) !=
                SM_RESULT_SUCCESS ||
            !session_)
            return 1;
        session_->registerCallback(this);
        session_->getCallCommand(&command_);
        if (!command_)
            return 1;
        std::printf("  plug-in: Init, session registered under plug-in id %d\n", kExampleSoftphoneId);
        return 0;
    }

    int Exit() override
    {
        if (command_)
            command_->Release();
        command_ = nullptr;
        if (session_) {
            session_->unregisterCallback(this);
            sessionManager_->unregisterSession(session_);
            session_->Release();
        }
        session_ = nullptr;
        std::printf("  plug-in: Exit\n");
        return 0;
    }

    // ICallEvents; both come on the runtime's threads.
    bool OnCallRequest(const CallRequestEventArgs& request) override
    {
        Contact contact(request);
        call_.setID(++lastCallId_);
        const CMResult placed = command_->outgoingCall(&call_, &contact, AUDIO_ROUTE_HEADSET);
        std::printf("  plug-in: placed call %d to %s: %s\n", call_.getID(), contact.narrowName().c_str(),
                    placed == CM_RESULT_SUCCESS ? "accepted" : "refused");
        return placed == CM_RESULT_SUCCESS;
    }
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        std::printf("  plug-in: call %d %s\n", args.callIdInfo.callId, Korvane::CallStateName(args.callState).c_str());
        return true;
    }

private:
    ISessionManager* sessionManager_ = nullptr;
    ISession* session_ = nullptr;
    ICallCommand* command_ = nullptr;
    Call call_;
    int lastCallId_ = 100;
};

ExampleSoftphone* plugin = nullptr;

void copyText(wchar_t* field, size_t length, const wchar_t* text)
{
    std::wcsncpy(field, text, length - 1);
    field[length - 1] = L'\0';
}

} // namespace

extern "C" {

int getPluginCount() { return 1; }

void getPluginProperties(PluginProperties* out, int index)
{
    if (!out || index != 0)
        return;
    *out = PluginProperties{};
    out->id = kExampleSoftphoneId;
    copyText(out->name, 64, kExampleSoftphoneName);
    copyText(out->className, 64, kExampleSoftphoneClass);
    copyText(out->text, 128, L"example softphone");
    out->initOnLoad = true;
    out->activeAfterInit = true;
}

void getPlugin(const wchar_t* className, IPlugin** out)
{
    if (!out)
        return;
    *out = nullptr;
    if (!className || std::wcscmp(className, kExampleSoftphoneClass) != 0)
        return;
    if (!plugin)
        plugin = new ExampleSoftphone();
    *out = plugin;
}

void releasePlugin()
{
    delete plugin;
    plugin = nullptr;
}
}
