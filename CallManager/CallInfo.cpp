/*
 * Copies a call's id, session GUID and plug-in name into objects that hosts read through
 * caller-supplied buffers. The copies are taken at construction, so later changes to the call do
 * not show in them. The state owns its group and the group owns its entries, so one Release frees
 * the whole tree.
 */
#include "CallManager/CallInfo.h"

#include "Foundation/LogWriter.h"

#include <cstring>

namespace Korvane {

namespace {

constexpr unsigned int kSourceBuffer = 512;

std::wstring pluginNameOf(Session& session)
{
    wchar_t buffer[kSourceBuffer] = {};
    if (session.getPluginName(buffer, kSourceBuffer) != SM_RESULT_SUCCESS)
        return std::wstring();
    return buffer;
}

} // namespace

CallInfo::CallInfo(const ptCall& call, bool active)
    : callId_(call->callId ? call->callId->getID() : -1),
      sessionGuid_(call->session ? call->session->getGuidString() : std::string()),
      source_(call->session ? pluginNameOf(*call->session) : std::wstring()), active_(active)
{
}

bool CallInfo::getSessionId(char* buffer, int32_t length)
{
    if (!buffer) {
        LogWriter_error("CallInfo: getSessionId: NULL argument passed", __PRETTY_FUNCTION__, "<>");
        return false;
    }
    // A text of 36 characters needs a length of at least 37; a shorter buffer is left untouched.
    if (length < 0 || sessionGuid_.size() >= static_cast<size_t>(length))
        return false;
    std::memcpy(buffer, sessionGuid_.c_str(), sessionGuid_.size() + 1);
    return true;
}

bool CallInfo::getSource(wchar_t* buffer, int32_t length)
{
    if (!buffer) {
        LogWriter_error("CallInfo: getSource: NULL argument passed", __PRETTY_FUNCTION__, "<>");
        return false;
    }
    if (length < 1)
        return false;
    // A longer name is cut rather than refused: with length 5, an 8-character name gives 4
    // characters and the NUL.
    size_t n = std::min(source_.size(), static_cast<size_t>(length - 1));
    source_.copy(buffer, n);
    buffer[n] = L'\0';
    return true;
}

CallInfoGroup::~CallInfoGroup()
{
    for (CallInfo* info : calls_)
        delete info;
}

ICallInfo* CallInfoGroup::getCall(unsigned int index)
{
    return index < calls_.size() ? calls_[index] : nullptr;
}

void CallManagerState::Release()
{
    // A group obtained from getCalls, and its entries, must not be used after this.
    delete calls_;
    delete this;
}

bool CallManagerState::getCalls(ICallInfoGroup** out)
{
    if (!out)
        return false;
    *out = calls_;
    return true;
}

} // namespace Korvane
