#include "CallManager/Session.h"

#include "Foundation/LogWriter.h"
#include "Foundation/ScopeExit.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <cstring>

Session::Session(std::wstring name, int pluginId, ICallManager* callManager)
    : pluginId_(pluginId), pluginName_(std::move(name)), callManager_(callManager)
{
    boost::uuids::uuid id = boost::uuids::random_generator()();
    std::copy(id.begin(), id.end(), guid_.begin());
}

Session::Session(const Session& other)
    : pluginId_(other.pluginId_), pluginName_(other.pluginName_), guid_(other.guid_),
      callManager_(other.callManager_)
{
    std::lock_guard<std::mutex> guard(other.mutex_);
    callbacks_ = other.callbacks_;
}

bool Session::operator==(const Session& other) const
{
    return guid_ == other.guid_ && pluginName_ == other.pluginName_;
}

std::string Session::getGuidString() const
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < guid_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kDigits[guid_[i] >> 4];
        text += kDigits[guid_[i] & 0x0F];
    }
    return text;
}

std::string Session::toString() const
{
    std::string name;
    for (wchar_t c : pluginName_)
        name += static_cast<char>(c & 0xFF);
    return "Session : (" + name + "," + getGuidString() + ")";
}

void Session::setPluginName(const std::wstring& name)
{
    pluginName_ = name;
}

void Session::copyCallbacks(std::vector<ICallEvents*>& out) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    out.insert(out.end(), callbacks_.begin(), callbacks_.end());
}

namespace {

// The sessions whose deliveries the current thread is inside, innermost last.
thread_local std::vector<const Session*> tDeliveringOn;

} // namespace

bool Session::deliveringOnThisThread() const
{
    return std::find(tDeliveringOn.begin(), tDeliveringOn.end(), this) != tDeliveringOn.end();
}

bool Session::deliver(const std::function<bool(ICallEvents*)>& notify)
{
    std::vector<ICallEvents*> snapshot;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        snapshot = callbacks_;
    }
    tDeliveringOn.push_back(this);
    ScopeExit leave([] { tDeliveringOn.pop_back(); });
    for (ICallEvents* events : snapshot) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (std::find(callbacks_.begin(), callbacks_.end(), events) == callbacks_.end())
                continue;
            calling_.push_back(events);
        }
        ScopeExit done([this, events] {
            std::lock_guard<std::mutex> guard(mutex_);
            calling_.erase(std::find(calling_.begin(), calling_.end(), events));
            callEnded_.notify_all();
        });
        if (!notify(events))
            return false;
    }
    return true;
}

bool Session::fireCallStateChanged(const CallStateEventArgs& args)
{
    return deliver([&args](ICallEvents* events) { return events->OnCallStateChanged(args); });
}

bool Session::fireCallRequest(const CallRequestEventArgs& args)
{
    return deliver([&args](ICallEvents* events) { return events->OnCallRequest(args); });
}

void Session::Release()
{
    delete this;
}

SMResult Session::getSessionId(wchar_t* buffer, unsigned int length)
{
    FUNCLOG;
    if (!buffer)
        return SM_RESULT_INVALID_ARGUMENT;
    std::string text = getGuidString();
    if (text.size() >= length)
        return SM_RESULT_FAIL;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return SM_RESULT_SUCCESS;
}

SMResult Session::getPluginId(int* out)
{
    FUNCLOG;
    if (!out)
        return SM_RESULT_INVALID_ARGUMENT;
    *out = pluginId_;
    return SM_RESULT_SUCCESS;
}

SMResult Session::getPluginName(wchar_t* buffer, unsigned int length)
{
    FUNCLOG;
    if (!buffer)
        return SM_RESULT_INVALID_ARGUMENT;
    if (pluginName_.size() >= length)
        return SM_RESULT_FAIL;
    std::wmemcpy(buffer, pluginName_.c_str(), pluginName_.size() + 1);
    return SM_RESULT_SUCCESS;
}

SMResult Session::registerCallback(ICallEvents* events)
{
    FUNCLOG;
    if (!events)
        return SM_RESULT_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> guard(mutex_);
    if (std::find(callbacks_.begin(), callbacks_.end(), events) != callbacks_.end())
        return SM_RESULT_ALREADY_REGISTERED;
    callbacks_.push_back(events);
    return SM_RESULT_SUCCESS;
}

SMResult Session::unregisterCallback(ICallEvents* events)
{
    FUNCLOG;
    if (!events)
        return SM_RESULT_INVALID_ARGUMENT;
    std::unique_lock<std::mutex> guard(mutex_);
    auto it = std::find(callbacks_.begin(), callbacks_.end(), events);
    if (it == callbacks_.end())
        return SM_RESULT_NOT_FOUND;
    callbacks_.erase(it);
    if (!deliveringOnThisThread())
        callEnded_.wait(guard, [&] { return std::find(calling_.begin(), calling_.end(), events) == calling_.end(); });
    return SM_RESULT_SUCCESS;
}

SMResult Session::getCallCommand(ICallCommand** out)
{
    FUNCLOG;
    if (!out)
        return SM_RESULT_INVALID_ARGUMENT;
    *out = new CallCommand(callManager_, this);
    return SM_RESULT_SUCCESS;
}

SMResult Session::getCallEvents(ICallEvents**)
{
    FUNCLOG;
    return SM_RESULT_NOT_SUPPORTED;
}

SMResult Session::getActiveDevice(IDevice** out)
{
    FUNCLOG;
    if (!out)
        return SM_RESULT_INVALID_ARGUMENT;
    *out = new ActiveDeviceProxy(callManager_);
    return SM_RESULT_SUCCESS;
}

SMResult Session::getActiveDeviceName(wchar_t* buffer, int length)
{
    FUNCLOG;
    if (!callManager_) {
        LogWriter_error("Session currentActiveDevice: Unable to get Call manager", "currentActiveDevice", "<>");
        return SM_RESULT_FAIL;
    }
    IDevice* device = nullptr;
    if (!callManager_->getDevice(&device) || !device)
        return SM_RESULT_FAIL;
    return device->getProductName(buffer, length) == DM_RESULT_SUCCESS ? SM_RESULT_SUCCESS : SM_RESULT_FAIL;
}

SMResult Session::enableAudio(bool enable)
{
    FUNCLOG;
    if (!callManager_) {
        LogWriter_error("Session EnableAudio: Unable to get Call manager", "enableAudio", "<>");
        return SM_RESULT_FAIL;
    }
    callManager_->enableAudio(this, enable);
    return SM_RESULT_SUCCESS;
}

// Each command goes to the call manager with the command's session first.

void CallCommand::Release()
{
    delete this;
}

CMResult CallCommand::incomingCall(pCall call, pContact contact, eRingTone ringTone, eAudioRoute route)
{
    FUNCLOG;
    return callManager_->incomingCall(session_, call, contact, ringTone, route);
}

CMResult CallCommand::outgoingCall(pCall call, pContact contact, eAudioRoute route)
{
    FUNCLOG;
    return callManager_->outgoingCall(session_, call, contact, route);
}

CMResult CallCommand::terminateCall(pCall call)
{
    FUNCLOG;
    return callManager_->terminateCall(session_, call);
}

CMResult CallCommand::answeredCall(pCall call)
{
    FUNCLOG;
    return callManager_->answeredCall(session_, call);
}

CMResult CallCommand::holdCall(pCall call)
{
    FUNCLOG;
    return callManager_->holdCall(session_, call);
}

CMResult CallCommand::resumeCall(pCall call)
{
    FUNCLOG;
    return callManager_->resumeCall(session_, call);
}

CMResult CallCommand::insertCall(pCall call, pContact contact)
{
    FUNCLOG;
    return callManager_->insertCall(session_, call, contact);
}

CMResult CallCommand::muteCall(bool mute)
{
    FUNCLOG;
    return callManager_->muteCall(session_, mute);
}

CMResult CallCommand::setAudioRoute(pCall call, eAudioRoute route)
{
    FUNCLOG;
    return callManager_->setAudioRoute(session_, call, route);
}

CMResult CallCommand::makeCall(pContact contact)
{
    FUNCLOG;
    return callManager_->makeCall(session_, contact);
}

CMResult CallCommand::setConferenceId(pCall call)
{
    FUNCLOG;
    return callManager_->setConferenceId(session_, call);
}
