/*
 * Builds call records by copying the values of the caller's session, call and contact objects, so
 * a record does not read those objects again for its fields. Null sources leave the defaults in
 * place. The conference links between calls are a map from address to weak pointer; adding and
 * removing change it under the call's own lock, and reading it also drops the links whose call is
 * gone.
 */
#include "CallManager/Call.h"

#include <typeinfo>

namespace Korvane {

namespace {

// A wide string must not be built from a null pointer, so null is turned into an empty text here
// for the setters.
std::wstring textOf(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

} // namespace

CallID::CallID(ICall* source)
{
    if (!source)
        return;
    id_ = source->getID();
    conferenceId_ = source->getConferenceID();
    inConference_ = source->getInConference();
}

Contact::Contact(IContact* source)
{
    if (!source)
        return;
    setName(source->getName());
    setID(source->getID());
    setFriendlyName(source->getFriendlyName());
    setSipUri(source->getSipUri());
    setEmail(source->getEmail());
    setPhone(source->getPhone());
    setWorkPhone(source->getWorkPhone());
    setMobilePhone(source->getMobilePhone());
    setHomePhone(source->getHomePhone());
}

void Contact::setName(const wchar_t* text) { name_ = textOf(text); }
void Contact::setFriendlyName(const wchar_t* text) { friendlyName_ = textOf(text); }
void Contact::setSipUri(const wchar_t* text) { sipUri_ = textOf(text); }
void Contact::setPhone(const wchar_t* text) { phone_ = textOf(text); }
void Contact::setEmail(const wchar_t* text) { email_ = textOf(text); }
void Contact::setWorkPhone(const wchar_t* text) { workPhone_ = textOf(text); }
void Contact::setMobilePhone(const wchar_t* text) { mobilePhone_ = textOf(text); }
void Contact::setHomePhone(const wchar_t* text) { homePhone_ = textOf(text); }

Call::Call(ISession* reporter, ICall* call, IContact* theContact, bool isIncoming) : incoming(isIncoming)
{
    if (reporter)
        session = std::make_shared<Session>(dynamic_cast<Session&>(*reporter));
    if (call)
        callId = std::make_shared<CallIDExt>(call);
    // Allocated last: the destructor does not run when a constructor throws, so a failed session
    // cast must come before this raw pointer exists.
    if (theContact)
        contact = new Contact(theContact);
}

Call::~Call()
{
    delete contact;
}

void Call::AddConferenceCall(ptCall other)
{
    if (!other)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto it = conferenceCalls_.find(other.get());
    // A live link stays as it is; an expired one under the same address is replaced.
    if (it == conferenceCalls_.end() || it->second.expired())
        conferenceCalls_[other.get()] = other;
}

void Call::RemoveConferenceCall(ptCall other)
{
    if (!other)
        return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    conferenceCalls_.erase(other.get());
}

std::set<ptCall> Call::GetConferenceCalls()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::set<ptCall> calls;
    for (auto it = conferenceCalls_.begin(); it != conferenceCalls_.end();) {
        // Locking yields an owning pointer, so the partners in the returned set stay alive while
        // the caller walks it.
        if (ptCall partner = it->second.lock()) {
            calls.insert(partner);
            ++it;
        } else {
            it = conferenceCalls_.erase(it);
        }
    }
    return calls;
}

} // namespace Korvane
