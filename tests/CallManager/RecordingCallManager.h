// A call manager that records each command it receives, with its arguments,
// and answers with a distinct result per command; its primary device is
// whatever the test sets.
#pragma once

#include "CallManager/ICallManager.h"
#include "DeviceManager/DeviceManager/IDevice.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace calltest {

// Each recorded operation passes note() its position, from 0 for incomingCall to 12 for
// eventActionFailed. That number alone decides the answer through resultOf(), so renumbering an
// operation also changes the results that everyCommandResult must list.
class RecordingCallManager : public ICallManager {
public:
    CMResult incomingCall(pSession s, pCall c, pContact k, eRingTone ring, eAudioRoute route) override
    {
        // Enum values are written as numbers, such as ring=7 route=1, the form everyCommandLine
        // spells out by hand.
        return note(0, "incomingCall", s, c, k, "ring=" + std::to_string(ring) + " route=" + std::to_string(route));
    }
    CMResult outgoingCall(pSession s, pCall c, pContact k, eAudioRoute route) override
    {
        return note(1, "outgoingCall", s, c, k, "route=" + std::to_string(route));
    }
    CMResult terminateCall(pSession s, pCall c) override { return note(2, "terminateCall", s, c); }
    CMResult answeredCall(pSession s, pCall c) override { return note(3, "answeredCall", s, c); }
    CMResult holdCall(pSession s, pCall c) override { return note(4, "holdCall", s, c); }
    CMResult resumeCall(pSession s, pCall c) override { return note(5, "resumeCall", s, c); }
    CMResult insertCall(pSession s, pCall c, pContact k) override { return note(6, "insertCall", s, c, k); }
    CMResult muteCall(pSession s, bool mute) override
    {
        return note(7, "muteCall", s, nullptr, nullptr, mute ? "mute=1" : "mute=0");
    }
    CMResult setAudioRoute(pSession s, pCall c, eAudioRoute route) override
    {
        return note(8, "setAudioRoute", s, c, nullptr, "route=" + std::to_string(route));
    }
    CMResult enableAudio(pSession s, bool enable) override
    {
        return note(9, "enableAudio", s, nullptr, nullptr, enable ? "enable=1" : "enable=0");
    }
    CMResult makeCall(pSession s, pContact k) override { return note(10, "makeCall", s, nullptr, k); }
    CMResult setConferenceId(pSession s, pCall c) override { return note(11, "setConferenceId", s, c); }
    CMResult eventActionFailed(pSession s, pCall c) override { return note(12, "eventActionFailed", s, c); }
    // From here to Init, only the getDevice without a path does more than give a fixed answer, and
    // none of these calls is added to the log.
    CMResult setCallControl(bool) override { return CM_RESULT_SUCCESS; }
    CMResult setActiveDevice(const wchar_t*) override { return CM_RESULT_SUCCESS; }
    bool registerCallback(pCallManagerCallback) override { return true; }
    bool unregisterCallback(pCallManagerCallback) override { return true; }
    // Without a primary device, out is set to null and the answer is false. The device stays the
    // test's own and must live as long as it is set here.
    bool getDevice(ppDevice out) override
    {
        std::lock_guard<std::mutex> guard(lock);
        *out = primary;
        return primary != nullptr;
    }
    bool getDevice(const wchar_t*, ppDevice) override { return false; }
    IUserPreference* getUserPreference() override { return nullptr; }
    void Exit() override {}
    void sessionRemoved(pSession) override {}
    ICallManagerState* getState() override { return nullptr; }
    void setOption(eSessionMgrOption, int32_t) override {}
    void Init(ISessionManager*) override {}

    // The text of %p depends on the platform, so the expected lines are built with this same
    // function.
    static std::string ptr(const void* p)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%p", p);
        return text;
    }
    // The result each command answers with: its position modulo the CMResult codes.
    static CMResult resultOf(int position) { return static_cast<CMResult>(position % 8); }

    // Returns a copy made under the lock, so the caller can read it while more commands arrive.
    std::vector<std::string> commands()
    {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }
    void setPrimary(IDevice* device)
    {
        std::lock_guard<std::mutex> guard(lock);
        primary = device;
    }

private:
    // A null call or contact leaves its part out of the line, so the line of a makeCall has no
    // call= part. The text is built before the lock is taken, and the lines stand in the order in
    // which the callers got the lock.
    CMResult note(int position, const char* name, pSession s, pCall c, pContact k = nullptr, std::string rest = {})
    {
        std::string line = std::string(name) + " session=" + ptr(s);
        if (c)
            line += " call=" + ptr(c);
        if (k)
            line += " contact=" + ptr(k);
        if (!rest.empty())
            line += " " + rest;
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(line);
        return resultOf(position);
    }

    std::mutex lock;
    std::vector<std::string> log;
    IDevice* primary = nullptr;
};

// A session of another implementation than the runtime's own.
class ForeignSession : public ISession {
public:
    // Does nothing, so releasing the session does not destroy it; whoever created the object still
    // owns it.
    void Release() override {}
    // The getters fail without writing to their out arguments, so a caller has to go by the
    // result.
    SMResult getSessionId(wchar_t*, unsigned int) override { return SM_RESULT_FAIL; }
    SMResult getPluginId(int*) override { return SM_RESULT_FAIL; }
    SMResult getPluginName(wchar_t*, unsigned int) override { return SM_RESULT_FAIL; }
    SMResult registerCallback(ICallEvents*) override { return SM_RESULT_FAIL; }
    SMResult unregisterCallback(ICallEvents*) override { return SM_RESULT_FAIL; }
    SMResult getCallCommand(ICallCommand**) override { return SM_RESULT_FAIL; }
    SMResult getCallEvents(ICallEvents**) override { return SM_RESULT_FAIL; }
    SMResult getActiveDevice(IDevice**) override { return SM_RESULT_FAIL; }
    SMResult getActiveDeviceName(wchar_t*, int) override { return SM_RESULT_FAIL; }
    SMResult enableAudio(bool) override { return SM_RESULT_FAIL; }
};

// Sends every call command once, with the arguments the separately built
// probe uses too, and gives back the results.
inline std::vector<CMResult> sendEveryCommand(ICallCommand& command, ICall* call, IContact* contact)
{
    // A braced list is evaluated from left to right, so the commands go out in this order, which
    // everyCommandLine and everyCommandResult repeat. enableAudio and eventActionFailed are not
    // sent.
    return {
        command.incomingCall(call, contact, static_cast<eRingTone>(7), AUDIO_ROUTE_PC),
        command.outgoingCall(call, contact, AUDIO_ROUTE_HEADSET),
        command.terminateCall(call),
        command.answeredCall(call),
        command.holdCall(call),
        command.resumeCall(call),
        command.insertCall(call, contact),
        command.muteCall(true),
        command.setAudioRoute(call, AUDIO_ROUTE_PC),
        command.makeCall(contact),
        command.setConferenceId(call),
    };
}

// What the recording call manager notes for sendEveryCommand.
inline std::vector<std::string> everyCommandLine(const ISession* session, const ICall* call, const IContact* contact)
{
    // Pass a call and a contact that are not null: note() drops the part for a null pointer, while
    // these lines always contain it.
    const std::string s = " session=" + RecordingCallManager::ptr(session);
    const std::string c = " call=" + RecordingCallManager::ptr(call);
    const std::string k = " contact=" + RecordingCallManager::ptr(contact);
    return {
        "incomingCall" + s + c + k + " ring=7 route=1",
        "outgoingCall" + s + c + k + " route=0",
        "terminateCall" + s + c,
        "answeredCall" + s + c,
        "holdCall" + s + c,
        "resumeCall" + s + c,
        "insertCall" + s + c + k,
        "muteCall" + s + " mute=1",
        "setAudioRoute" + s + c + " route=1",
        "makeCall" + s + k,
        "setConferenceId" + s + c,
    };
}

// The results sendEveryCommand gets back: makeCall and setConferenceId are
// the call manager's 11th and 12th operations.
inline std::vector<CMResult> everyCommandResult()
{
    std::vector<CMResult> results;
    // Position 9, enableAudio, is skipped because sendEveryCommand does not send it. With 8 codes
    // the results are 0 to 7, then 0 for position 8, 2 for 10 and 3 for 11.
    for (int position : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11})
        results.push_back(RecordingCallManager::resultOf(position));
    return results;
}

} // namespace calltest
