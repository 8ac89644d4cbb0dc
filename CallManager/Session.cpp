/*
 * Gives a call manager client an identity, a subscriber list and a counted lifetime, and forwards
 * its commands. An event enters through fireCallStateChanged or fireCallRequest, and deliver runs
 * it over the subscriber list shared with the session's copies. DeliveryScope counts per thread
 * how deeply callbacks are nested and starts deferred teardowns when the outermost ends. In the
 * other direction, getCallCommand hands out a CallCommand that passes call reports to the call
 * manager with the session attached.
 */
#include "CallManager/Session.h"

#include "CallManager/DeferredTeardowns.h"

#include "Foundation/LogWriter.h"
#include "Foundation/ScopeExit.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <cstring>

Session::Session(std::wstring name, int pluginId, ICallManager* callManager)
    : pluginId_(pluginId), pluginName_(std::move(name)), registrations_(std::make_shared<Registrations>()),
      callManager_(callManager)
{
    boost::uuids::uuid id = boost::uuids::random_generator()();
    std::copy(id.begin(), id.end(), guid_.begin());
}

// references_ is not in the list, so a copy starts at 1 whatever the source's count. The name is
// copied by value: after setPluginName on one of the two, they no longer compare equal.
Session::Session(const Session& other)
    : ISession(), pluginId_(other.pluginId_), pluginName_(other.pluginName_), guid_(other.guid_),
      registrations_(other.registrations_), callManager_(other.callManager_)
{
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
        // Hyphens before bytes 4, 6, 8 and 10 split the 32 digits into the 8-4-4-4-12 form, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        // High half first: byte 0x3A gives '3', then 'a'.
        text += kDigits[guid_[i] >> 4];
        text += kDigits[guid_[i] & 0x0F];
    }
    return text;
}

std::string Session::toString() const
{
    std::string name;
    // The narrowing loses information: U+0141 comes out as 0x41, 'A'. Different names can
    // therefore print alike.
    for (wchar_t c : pluginName_)
        name += static_cast<char>(c & 0xFF);
    return "Session : (" + name + "," + getGuidString() + ")";
}

void Session::setPluginName(const std::wstring& name)
{
    pluginName_ = name;
}

// Appends to out without clearing it. The pointers are a snapshot, so a later unregisterCallback
// does not remove them from out.
void Session::copyCallbacks(std::vector<ICallEvents*>& out) const
{
    const std::vector<ICallEvents*> listed = registrations_->subscribers.copy();
    out.insert(out.end(), listed.begin(), listed.end());
}

void Session::retain()
{
    // Relaxed order is enough because the caller must already hold a reference; the ordering
    // needed for deletion is in Release.
    references_.fetch_add(1, std::memory_order_relaxed);
}

void Session::markLeft()
{
    // The flag sits in the shared registrations, so every copy of the session sees it too.
    registrations_->left = true;
}

bool Session::hasLeft() const
{
    return registrations_->left;
}

namespace {

// How many deliveries the current thread is inside, and how many of them
// under the call manager's main lock.
thread_local int tDeliveries = 0;
thread_local int tUnderMainLock = 0;

} // namespace

DeliveryScope::DeliveryScope(bool underMainLock, Korvane::SourcePlace where) : underMainLock_(underMainLock)
{
    // Runs before the counters rise, so tUnderMainLock still describes the enclosing deliveries. A
    // delivery started without the lock inside one that holds it is still reported as under the
    // lock.
    Korvane::LockCheck::callingOut("a delivery", underMainLock || tUnderMainLock > 0, where);
    ++tDeliveries;
    if (underMainLock_)
        ++tUnderMainLock;
}

DeliveryScope::~DeliveryScope()
{
    --tDeliveries;
    if (underMainLock_)
        --tUnderMainLock;
    // The counters are lowered first, so teardowns run with inside() false. Ending a nested
    // delivery takes the count from 2 to 1 and starts nothing.
    if (tDeliveries == 0)
        DeferredTeardowns::outermostDeliveryEnded();
}

bool DeliveryScope::inside()
{
    return tDeliveries > 0;
}

bool DeliveryScope::underMainLock()
{
    return tUnderMainLock > 0;
}

bool Session::deliver(const std::function<bool(ICallEvents*)>& notify)
{
    // Declared first, so the reference goes last: nothing below touches the
    // session itself once a subscriber may have released it.
    retain();
    // Also runs when a subscriber throws, so the reference is given back on that path too.
    ScopeExit released([this] { Release(); });
    const std::shared_ptr<Registrations> shared = registrations_;
    return shared->subscribers.deliver(notify);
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
    // fetch_sub gives the count before the decrement, so 1 means this was the last reference. If a
    // subscriber releases the creator's reference during a delivery, the count goes from 2 to 1
    // and deliver's own Release deletes the session. Acquire-release order makes other threads'
    // earlier writes visible before the delete. The session must come from new.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

SMResult Session::getSessionId(wchar_t* buffer, unsigned int length)
{
    FUNCLOG;
    if (!buffer)
        return SM_RESULT_INVALID_ARGUMENT;
    std::string text = getGuidString();
    // length counts wide characters including the terminator: the 36-character text needs 37, and
    // a shorter buffer is left untouched.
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
    // The extra character is the terminator; the check above guarantees room for it.
    std::wmemcpy(buffer, pluginName_.c_str(), pluginName_.size() + 1);
    return SM_RESULT_SUCCESS;
}

SMResult Session::registerCallback(ICallEvents* events)
{
    FUNCLOG;
    if (!events)
        return SM_RESULT_INVALID_ARGUMENT;
    return registrations_->subscribers.add(events) ? SM_RESULT_SUCCESS : SM_RESULT_ALREADY_REGISTERED;
}

SMResult Session::unregisterCallback(ICallEvents* events)
{
    FUNCLOG;
    if (!events)
        return SM_RESULT_INVALID_ARGUMENT;
    // Unlisted, the wait still tells a subscriber removed inside a delivery
    // when no call to it runs.
    return registrations_->subscribers.remove(events) ? SM_RESULT_SUCCESS : SM_RESULT_NOT_FOUND;
}

// Takes no reference on the session, so the command does not keep it alive. The caller owns the
// command and frees it with its Release.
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

// Succeeds even without a primary device, because the proxy looks the device up at each operation.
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
    // The device's result codes collapse to two here, so a caller cannot tell a missing device
    // from a failed name query.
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
    // Commands are not counted: one Release frees the object, and the session's count stays as it
    // was.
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

// Names no call, so the call manager gets only the session to tell what to mute.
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

// Takes a contact but no call id, unlike outgoingCall, which reports a call under an id the client
// supplies.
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
