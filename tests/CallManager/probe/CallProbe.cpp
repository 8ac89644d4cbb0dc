// Built without the runtime: only the public call headers. Every call below
// goes through a virtual table laid out by the runtime's build.
#include "CallManager/ICallManager.h"
#include "DeviceManager/DeviceManager/IDevice.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Turns wide text into bytes by keeping the low seven bits of each character. ASCII passes
// unchanged, while U+00E9 becomes 0x69, the letter i. A null pointer gives an empty string, so
// optional event fields can be passed straight in.
std::string narrow(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text & 0x7F);
    return out;
}

class ProbeEvents : public ICallEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        std::string d = "state=" + std::to_string(args.callState) + " origin=" + std::to_string(args.origin) +
                        " options=" + std::to_string(args.optionCount);
        // The count is printed above as received, but the loop also stops at the array's capacity,
        // so a larger count cannot read past the options.
        for (int i = 0; i < args.optionCount && i < CALL_STATE_MAX_OPTIONS; ++i)
            d += std::string(" ") + args.options[i].key + "=" + args.options[i].value;
        d += " call=" + std::to_string(args.callIdInfo.callId) + "/" + std::to_string(args.callIdInfo.conferenceId) +
             "/" + (args.callIdInfo.inConference ? "in" : "out") + (args.callIdInfo.context ? "/context" : "");
        d += " plugin=" + narrow(args.pluginName) + " contact=" + narrow(args.contactName) +
             " path=" + narrow(args.devicePath);
        char duration[32];
        std::snprintf(duration, sizeof duration, " duration=%.2f", args.duration);
        last = d + duration;
        return answer;
    }
    bool OnCallRequest(const CallRequestEventArgs& args) override
    {
        last = "request name=" + narrow(args.name) + " phone=" + narrow(args.phone) + " id=" + std::to_string(args.id);
        return answer;
    }

    std::string last;
    bool answer = true;
};

// One subscriber serves the whole probe: probe_drive registers this object, probe_detach must hand
// back the same address, and the other two functions read and change its fields.
ProbeEvents events;

void put(char* out, int size, const std::string& text)
{
    if (size <= 0)
        return;
    // Keeps one byte for the terminator: with size 5 and the text "abcdef", four bytes are copied
    // and out[4] ends the string. The check above must come first, because size - 1 would turn
    // into a huge unsigned value for a size of 0.
    size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

extern "C" {

// Reads the session's identity, subscribes, sends every call command and
// asks for the active device; writes what it saw into `report`.
int probe_drive(ISession* session, ICall* call, IContact* contact, char* report, int size)
{
    std::string r;
    int id = 0;
    int result = session->getPluginId(&id);
    r += "pluginId " + std::to_string(result) + " " + std::to_string(id) + "\n";
    wchar_t text[64] = {};
    result = session->getSessionId(text, 37);
    r += "sessionId " + std::to_string(result) + " " + narrow(text) + "\n";
    result = session->getPluginName(text, 64);
    r += "pluginName " + std::to_string(result) + " " + narrow(text) + "\n";
    r += "register " + std::to_string(session->registerCallback(&events)) + "\n";
    ICallEvents* none = nullptr;
    r += "callEvents " + std::to_string(session->getCallEvents(&none)) + "\n";

    ICallCommand* command = nullptr;
    r += "command " + std::to_string(session->getCallCommand(&command)) + "\n";
    r += "results";
    // The elements of a braced list are evaluated from left to right, so the commands are sent in
    // this order and the report prints their results in the same order.
    int results[] = {
        command->incomingCall(call, contact, static_cast<eRingTone>(7), AUDIO_ROUTE_PC),
        command->outgoingCall(call, contact, AUDIO_ROUTE_HEADSET),
        command->terminateCall(call),
        command->answeredCall(call),
        command->holdCall(call),
        command->resumeCall(call),
        command->insertCall(call, contact),
        command->muteCall(true),
        command->setAudioRoute(call, AUDIO_ROUTE_PC),
        command->makeCall(contact),
        command->setConferenceId(call),
    };
    for (int result : results)
        r += " " + std::to_string(result);
    r += "\n";
    // The command object is given back once its results are stored, and nothing below uses it.
    command->Release();

    IDevice* device = nullptr;
    result = session->getActiveDevice(&device);
    r += "activeDevice " + std::to_string(result) + " " + std::to_string(device->getProductID()) + " " +
         (device->isAttached() ? "attached" : "detached") + "\n";
    device->Release();
    r += "enableAudio " + std::to_string(session->enableAudio(true)) + "\n";
    put(report, size, r);
    return 0;
}

// What the probe's subscriber last received.
void probe_last_event(char* out, int size)
{
    put(out, size, events.last);
}

void probe_set_answer(bool answer)
{
    // Both handlers return this value, so it decides the answer to later events and changes
    // nothing about those already received.
    events.answer = answer;
}

int probe_detach(ISession* session)
{
    return session->unregisterCallback(&events);
}

} // extern "C"
