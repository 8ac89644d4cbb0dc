// The read side: the snapshot for hosts, the active call, and the searches
// over the call table, the ringing slot and the queues.
#include "CallManager/CallManager.h"

#include "CallManager/CallInfo.h"
#include "DeviceManager/DeviceDecorator.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PluginDefs.h"

namespace Korvane {

// A call without a session gets a default Guid and one without an ID gets -1: ID 7 with no session
// is filed under {Guid{}, 7}. The key must not change while the call is in the table, or it can't
// be found again.
CallManager::CallKey CallManager::keyOf(const ptCall& call)
{
    return {call->session ? call->session->getGuid() : Session::Guid{}, call->callId ? call->callId->getID() : -1};
}

void CallManager::addCall(const ptCall& call)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    // A call already filed under the same key is replaced.
    callTable[keyOf(call)] = call;
}

// Builds the key as keyOf does, from the interfaces a host passes in. A session that is not a
// Session has no Guid to search by and gives null, as does an unknown call; the search adds
// nothing to the table.
ptCall CallManager::findCall(ISession* session, ICall* call)
{
    auto* known = dynamic_cast<Session*>(session);
    if (!known || !call)
        return nullptr;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    auto it = callTable.find({known->getGuid(), call->getID()});
    return it == callTable.end() ? nullptr : it->second;
}

// The snapshot is built from separate reads: active call, held count, then the table, each under
// its own lock, so a change in between can show in one and not yet in another.
ICallManagerState* CallManager::getState()
{
    FUNCLOG;
    ptCall active = TestAndGetActiveCall();
    // VoIP calls with a base line call are hidden from hosts, both here as the active call and in
    // the walk below.
    if (active && active->lineType == LINE_TYPE_VOIP && active->baseLineCall)
        active.reset();
    int32_t held = HoldQueueCount();
    auto* group = new CallInfoGroup;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        for (auto& [key, call] : callTable) {
            if (call->lineType == LINE_TYPE_VOIP && call->baseLineCall)
                continue;
            bool isActive = call == active;
            // All members of the active call's conference show as active. If the active call is in
            // conference 4, another call in conference 4 is marked too, but one in conference 5 is
            // not.
            if (!isActive && active && active->callId && call->callId && active->callId->getInConference() &&
                call->callId->getInConference() &&
                active->callId->getConferenceID() == call->callId->getConferenceID())
                isActive = true;
            group->add(new CallInfo(call, isActive));
        }
    }
    return new CallManagerState(active != nullptr, held, group);
}

// Reading the active call also tidies it: an Idle one is dropped and a connected call from the
// table takes its place, if there is one. A slot that was empty to begin with is not filled.
ptCall CallManager::TestAndGetActiveCall()
{
    bool emptied = false;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(activeCallLock);
        if (activeCall && activeCall->state == Idle) {
            activeCall.reset();
            emptied = true;
        }
    }
    // activeCallLock is let go before GetNextConnectedCall takes mainLock, so the two are not
    // nested here.
    if (emptied) {
        ptCall connected = GetNextConnectedCall();
        if (connected) {
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(activeCallLock);
            activeCall = connected;
        }
    }
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(activeCallLock);
    return activeCall;
}

// Never replaces an active call. The test itself may promote a connected call in place of an Idle
// one, and then the new call is refused too.
bool CallManager::SetActiveCall(ptCall call)
{
    if (TestAndGetActiveCall())
        return false;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(activeCallLock);
    activeCall = call;
    return true;
}

// The path must match exactly, and the primary must be attached.
bool CallManager::isActiveDevice(const wchar_t* devicePath)
{
    if (!devicePath)
        return false;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    return primaryDeviceInfo && primaryDeviceInfo->device && primaryDeviceInfo->device->isAttached() &&
           DeviceDecorator(primaryDeviceInfo->device).getDevicePath() == devicePath;
}

// Two null sessions are not the same; both must be real Session objects.
bool CallManager::isSameSession(ISession* a, ISession* b)
{
    auto* left = dynamic_cast<Session*>(a);
    auto* right = dynamic_cast<Session*>(b);
    return left && right && *left == *right;
}

// An exact, case-sensitive comparison. A session whose plug-in name can't be read matches no name.
bool CallManager::IsSessionPluginSame(ISession* session, const std::wstring& pluginName)
{
    if (!session)
        return false;
    wchar_t buffer[kPluginNameBuffer] = {};
    return session->getPluginName(buffer, kPluginNameBuffer) == SM_RESULT_SUCCESS && pluginName == buffer;
}

bool CallManager::IsOCSession(ISession* session)
{
    return IsSessionPluginSame(session, PluginName::MicrosoftOfficeCommunicator);
}

bool CallManager::IsNECSession(ISession* session)
{
    return IsSessionPluginSame(session, PluginName::NECSP350);
}

bool CallManager::IsCiscoJabberCall(ptCall call)
{
    return call && IsSessionPluginSame(call->session.get(), PluginName::CiscoJabber);
}

// True if a Cisco Jabber call is active, ringing, held as the only call in the table, or tied to
// the given path. Each place is looked at under its own lock, released before the next is taken.
bool CallManager::IsMultiDeviceAllowed(const wchar_t* devicePath)
{
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(activeCallLock);
        if (IsCiscoJabberCall(activeCall))
            return true;
    }
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
        if (IsCiscoJabberCall(ringingCall))
            return true;
    }
    if (IsSingleCallLeft()) {
        ptCall held;
        PeekHeldCall(held);
        if (IsCiscoJabberCall(held))
            return true;
    }
    // Without a path, only the places above can allow it.
    if (!devicePath)
        return false;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    for (auto& [key, call] : callTable)
        if (call->devicePath == devicePath && IsCiscoJabberCall(call))
            return true;
    return false;
}

bool CallManager::IsSingleCallLeft()
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    return callTable.size() == 1;
}

// True when the table has no call of this line. A call still filed there counts, so one that is
// ending must be taken out first.
bool CallManager::IsLastCall(ptCall, ::LineType line)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    for (auto& [key, call] : callTable)
        if (call->lineType == line)
            return false;
    return true;
}

void CallManager::GetRingingCall(ptCall& out)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
    out = ringingCall;
}

// Takes the call out of the ringing slot; the output is null if the slot was empty.
void CallManager::GetNextRingingCall(ptCall& out)
{
    bool freed = false;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
        out = ringingCall;
        if (ringingCall) {
            ringingCall.reset();
            freed = true;
        }
    }
    // Notified after the lock is released, so a woken thread doesn't at once block on it.
    if (freed)
        ringingSlotFree.notify_all();
}

// Unlike the overload above, this leaves the call in the slot, and without a match the output
// keeps its old value.
void CallManager::GetNextRingingCall(::LineType line, ptCall& out)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
    if (ringingCall && ringingCall->lineType == line)
        out = ringingCall;
}

void CallManager::GetWaitRinging(::LineType line, ptCall& out, bool remove)
{
    // Walks a copy, so removeAll can change the queue meanwhile.
    for (const ptCall& call : copyOf(ringingQueue)) {
        if (!call || call->lineType != line)
            continue;
        if (remove)
            removeAll(ringingQueue, call);
        out = call;
    }
}

int CallManager::HoldQueueCount()
{
    std::lock_guard<std::mutex> guard(heldCallQueue.mutex);
    return static_cast<int>(heldCallQueue.list.size());
}

// Looks at the back of the queue and leaves the call there, while GetHeldCall without a line takes
// from the front.
void CallManager::PeekHeldCall(ptCall& out)
{
    out.reset();
    std::list<ptCall> held = copyOf(heldCallQueue);
    if (!held.empty())
        out = held.back();
}

bool CallManager::GetHeldCall(ptCall& out)
{
    std::lock_guard<std::mutex> guard(heldCallQueue.mutex);
    if (heldCallQueue.list.empty())
        return false;
    out = heldCallQueue.list.front();
    heldCallQueue.list.pop_front();
    return true;
}

// Searches from the back of the queue for a call on this device; a null device matches calls that
// have none.
void CallManager::GetNextHeldCall(ptCall& out, DeviceInfo* device, bool remove)
{
    out.reset();
    std::list<ptCall> held = copyOf(heldCallQueue);
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if ((*it)->device == device) {
            // The iterator runs over the copy and stays valid when the queue itself loses the
            // call.
            if (remove)
                removeAll(heldCallQueue, *it);
            out = *it;
            return;
        }
    }
}

// As GetNextHeldCall, but the line must match as well.
void CallManager::GetHeldCall(::LineType line, bool remove, ptCall& out, DeviceInfo* device)
{
    // Emptied first, so a caller looping until nothing matches ends.
    out.reset();
    std::list<ptCall> held = copyOf(heldCallQueue);
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if ((*it)->lineType == line && (*it)->device == device) {
            if (remove)
                removeAll(heldCallQueue, *it);
            out = *it;
            return;
        }
    }
}

// The removing form: each call gives a further match until the output comes back null.
void CallManager::GetHeldCall(::LineType line, ptCall& out, DeviceInfo* device)
{
    GetHeldCall(line, true, out, device);
}

// With several matches, the last one met in the walk of the table wins, which need not be the
// latest to connect. A null device finds calls without one.
ptCall CallManager::GetNextConnectedCall(DeviceInfo* device)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    ptCall last;
    for (auto& [key, call] : callTable)
        if (call->state == Connected && call->device == device)
            last = call;
    return last;
}

ptCall CallManager::GetNextConnectedCall()
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    ptCall last;
    for (auto& [key, call] : callTable)
        if (call->state == Connected)
            last = call;
    return last;
}

// Stops at the first match. The output is untouched if there is none, so callers should pass it in
// empty.
void CallManager::GetCallFromSource(::LineType line, ptCall& out, DeviceInfo* device)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    for (auto& [key, call] : callTable) {
        if (call->lineType == line && call->device == device) {
            out = call;
            return;
        }
    }
}

// Here a null device means any device, whereas in GetCallFromSource it matches only calls without
// one.
std::vector<ptCall> CallManager::GetCallsFromSource(::LineType line, DeviceInfo* device)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    std::vector<ptCall> calls;
    for (auto& [key, call] : callTable)
        if (call->lineType == line && (!device || call->device == device))
            calls.push_back(call);
    return calls;
}

// Not a pure lookup: with no primary set, the first device of the set is made primary. An empty
// set gives null.
DeviceInfo* CallManager::GetADeviceFromDeviceSet()
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    if (deviceSet.empty())
        return nullptr;
    if (primaryDeviceInfo)
        return primaryDeviceInfo;
    StepUpDevice(deviceSet.front());
    return primaryDeviceInfo;
}

} // namespace Korvane
