// What the call manager sends to display devices: the start-up data when a
// device is attached, the list of calls after every call change, and the
// default softphone when the user changes it.
#include "CallManager/CallManager.h"

#include "CallManager/DeviceAccess.h"
#include "CallManager/DisplayDeviceCall.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PluginDefs.h"
#include "Foundation/SystemInfo.h"
#include "Foundation/TimeSeam.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <exception>

namespace Korvane {

namespace {

constexpr DDPresence kPresenceRunning = static_cast<DDPresence>(0);
constexpr DDPresence kPresenceRunningDefault = static_cast<DDPresence>(1);
constexpr DDPresence kPresenceNotRunning = static_cast<DDPresence>(6);

// A running default softphone: numbers 1 and 12 show as such.
DDPresence runningDefault(DDSoftphoneID softphone)
{
    return softphone == 1 || softphone == 12 ? kPresenceRunningDefault : kPresenceRunning;
}

// Display bases that want a fresh registration after their start-up data.
constexpr uint16_t kReRegisteringProducts[] = {0xAE11, 0xAE01};
// The softphone names, in the order they are sent.
constexpr int kNameOrder[] = {5, 4, 3, 2, 9, 10, 1, 8, 6, 11, 12, 13, 14, 15, 16};

// One row ties a display's number for a softphone to the plugin id used by the rest of the
// program. The name is held by pointer, so the table does not copy the string, and a null marks a
// number without a name.
struct Softphone {
    int number;
    int32_t pluginId;
    const std::wstring* name;
};

// Number 7 is a gap with plugin id 0 and no name. Looking up number 7 gives 0, the same as an
// unknown number, and code that reads names must allow for null.
const std::array<Softphone, 16>& softphones()
{
    static const std::array<Softphone, 16> table = {{
        {1, 2100, &PluginName::MicrosoftOfficeCommunicator},
        {2, 1000, &PluginName::AvayaOneXCommunicator},
        {3, 1100, &PluginName::AvayaOneXAgent},
        {4, 1200, &PluginName::AvayaIPSoftphone},
        {5, 1300, &PluginName::AvayaIPAgent},
        {6, 2200, &PluginName::Skype},
        {7, 0, nullptr},
        {8, 2000, &PluginName::ShoreTelCommunicator},
        {9, 1400, &PluginName::CiscoIPCommunicator},
        {10, 1500, &PluginName::CiscoUCClientsCSF},
        {11, 1700, &PluginName::NECSP350},
        {12, 2800, &PluginName::MicrosoftLync2013},
        {13, 1800, &PluginName::Webex},
        {14, 3100, &PluginName::CiscoJabber},
        {15, 2900, &PluginName::Swyx},
        {16, 3500, &PluginName::BroadsoftUCOne},
    }};
    return table;
}

void error(const char* message, const char* function)
{
    LogWriter_error(message, function, "<>");
}

// A call that went idle straight from ringing, without being answered.
bool stoppedRinging(const ptCall& call)
{
    return call->state == Idle && (call->previousState == WaitRinging || call->previousState == Ringing);
}

// Counts a call that has just stopped ringing as well. Displays that showed it ringing must hear
// that it ended, even those it does not belong to; with state Idle and previousState Ringing, it
// is sent to them as idle.
bool ringing(const ptCall& call)
{
    return call->state == WaitRinging || call->state == Ringing || stoppedRinging(call);
}

// Releases every record it holds when it goes.
struct DisplayList {
    // A record may be in one list only, since two lists holding it would both release it.
    std::vector<IDisplayDeviceCall*> records;
    ~DisplayList()
    {
        for (IDisplayDeviceCall* record : records)
            record->Release();
    }
};

} // namespace

// Rows without a name are passed over, so plugin id 0 gives 0 and not 7. The result 0 stands for
// "no such softphone", and callers test for it.
DDSoftphoneID DisplayDeviceCallHandler::GetDDSoftphoneId(int32_t pluginId)
{
    for (const Softphone& s : softphones())
        if (s.name && s.pluginId == pluginId)
            return static_cast<DDSoftphoneID>(s.number);
    return static_cast<DDSoftphoneID>(0);
}

// The reverse lookup: number 3 gives 1100, and an unknown number gives 0, which MakeCall rejects.
int32_t DisplayDeviceCallHandler::GetSoftphoneId(DDSoftphoneID softphone)
{
    for (const Softphone& s : softphones())
        if (s.number == softphone)
            return s.pluginId;
    return 0;
}

// The pointer leads into the shared name string, so the caller must not free it. It is null for
// number 7 and for numbers outside the table.
const wchar_t* DisplayDeviceCallHandler::GetSoftphoneName(DDSoftphoneID softphone)
{
    for (const Softphone& s : softphones())
        if (s.number == softphone && s.name)
            return s.name->c_str();
    return nullptr;
}

DDCallState DisplayDeviceCallHandler::GetDDCallState(eInternalCallState state)
{
    switch (state) {
    case Idle:
        return DD_CALL_STATE_IDLE;
    case WaitRinging:
    case Ringing:
        return DD_CALL_STATE_RINGING;
    case Connected:
        return DD_CALL_STATE_CONNECTED;
    case Hold:
        return DD_CALL_STATE_HELD;
    }
    return DD_CALL_STATE_OTHER;
}

DisplayDeviceCall* DisplayDeviceCallHandler::getDisplayCallFromCall(ptCall call)
{
    if (!call)
        return nullptr;
    auto* record = new DisplayDeviceCall;
    DM_GUID guid{};
    int32_t pluginId = 0;
    if (call->session) {
        // Copies exactly as many bytes as the display's id holds, so the session's id must be at
        // least that long.
        std::memcpy(guid.bytes, call->session->getGuid().data(), sizeof guid.bytes);
        call->session->getPluginId(&pluginId);
    }
    record->setSessionId(guid);
    record->setCallId(call->callId ? call->callId->getID() : -1);
    record->setCallState(GetDDCallState(call->state));
    record->setSoftphoneID(GetDDSoftphoneId(pluginId));
    if (call->contact) {
        record->setCallerId(call->contact->getName());
        record->setFriendlyName(call->contact->getFriendlyName());
        // A contact without a name is shown by its phone number.
        if (!*record->getCallerId())
            record->setCallerId(call->contact->getPhone());
    }
    return record;
}

// Decides what one display may show: calls of its own device, and every ringing call, so that any
// display can offer to answer it. Null means this call is not for this display.
DisplayDeviceCall* DisplayDeviceCallHandler::getDisplayCall(ptCall call, DeviceInfo* record)
{
    if (!call)
        return nullptr;
    if (call->device == record || ringing(call))
        return getDisplayCallFromCall(call);
    return nullptr;
}

bool CallManager::IsDisplayDevice(DeviceInfo* record)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    IHostCommand* command = access::hostCommand(record);
    return command && command->isSupported(FEATURE_TYPE_DISPLAY_DEVICE);
}

// Cisco Jabber calls go to every display device in the set, other calls only to the primary one. A
// null call counts as one of the others, and the result is empty if the primary device has no
// display.
std::vector<DeviceInfo*> CallManager::getAvailableDisplayDevices(ptCall call)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    std::vector<DeviceInfo*> out;
    if (call && IsCiscoJabberCall(call)) {
        for (DeviceInfo* member : deviceSet)
            if (IsDisplayDevice(member))
                out.push_back(member);
    } else if (primaryDeviceInfo && IsDisplayDevice(primaryDeviceInfo)) {
        out.push_back(primaryDeviceInfo);
    }
    return out;
}

// Sends each chosen display its full list of calls, built anew from callTable each time, not just
// the change. A given target is the only one served; a call that rings or has no device goes to
// the available displays, and any other call just to its own device.
void CallManager::ProcessDisplayDevice(ptCall call, bool refresh, DeviceInfo* target, bool asIdle)
{
    FUNCLOG;
    std::vector<DeviceInfo*> devices;
    if (target)
        devices.push_back(target);
    else if (!call || !call->device || ringing(call))
        devices = getAvailableDisplayDevices(call);
    else
        devices.push_back(call->device);

    for (DeviceInfo* record : devices) {
        if (!record || !record->device)
            continue;
        // Taken anew for each device, and held while its list is built and sent, so that callTable
        // and the listener stay as they are until then.
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        IDisplayDeviceListener* display = access::displayListener(record);
        if (!display)
            continue;
        // Buckets by display state: 1 idle, 2 ringing, 3 refresh, 4 connected, 5 held.
        std::array<DisplayList, 6> buckets;
        // Takes over the record: it either lands in a bucket, whose destructor releases it, or is
        // released at once when its state has no bucket.
        auto put = [&](DisplayDeviceCall* shown) {
            int state = shown->getCallState();
            if (state >= DD_CALL_STATE_IDLE && state <= DD_CALL_STATE_HELD)
                buckets[state].records.push_back(shown);
            else
                shown->Release();
        };
        bool shownGiven = false;
        for (auto& [key, each] : callTable) {
            DisplayDeviceCall* shown = DisplayDeviceCallHandler::getDisplayCall(each, record);
            if (!shown)
                continue;
            if (each == call) {
                if (refresh)
                    shown->setCallState(DD_CALL_STATE_REFRESH);
                shownGiven = true;
                // Comes after the refresh state, so idle wins when both are asked for.
                if (asIdle)
                    shown->setCallState(DD_CALL_STATE_IDLE);
            }
            put(shown);
        }
        // Covers a call that is no longer in callTable and one this display would not normally
        // show. An example is a call answered on another device: it is connected and not ours, so
        // getDisplayCall gives null, and asIdle sends it as idle to stop the ringing here.
        if (call && !shownGiven) {
            if (DisplayDeviceCall* shown = DisplayDeviceCallHandler::getDisplayCall(call, record)) {
                if (refresh)
                    shown->setCallState(DD_CALL_STATE_REFRESH);
                put(shown);
            } else if (asIdle) {
                shown = DisplayDeviceCallHandler::getDisplayCallFromCall(call);
                shown->setCallState(DD_CALL_STATE_IDLE);
                put(shown);
            }
        }
        auto& idle = buckets[DD_CALL_STATE_IDLE].records;
        auto& rings = buckets[DD_CALL_STATE_RINGING].records;
        auto& refreshed = buckets[DD_CALL_STATE_REFRESH].records;
        auto& connected = buckets[DD_CALL_STATE_CONNECTED].records;
        auto& held = buckets[DD_CALL_STATE_HELD].records;
        DisplayList list;
        auto move = [&list](std::vector<IDisplayDeviceCall*>& from) {
            list.records.insert(list.records.end(), from.begin(), from.end());
            // Emptied because the records now belong to list; otherwise they would be released
            // twice.
            from.clear();
        };
        // The order in which the display gets the calls. Normally it is connected, ringing,
        // refreshed, held, idle. Only when there is exactly one held and one ringing call and
        // nothing else does the held one come first; add a connected call, and the order is
        // connected, ringing, held.
        if (connected.empty() && refreshed.empty() && idle.empty() && held.size() == 1 && rings.size() == 1) {
            move(held);
            move(rings);
        } else {
            move(connected);
            move(rings);
            move(refreshed);
            move(held);
            move(idle);
        }
        // An empty list is not sent, so a display learns of a call's end through an idle record
        // and not through an empty list.
        if (list.records.empty())
            continue;
        // A failure is logged and the loop goes on, so that one display cannot keep the others
        // from being updated. The records are released after the call has returned.
        try {
            if (display->setMultiCallState(static_cast<int>(list.records.size()), list.records.data()) !=
                DM_RESULT_SUCCESS)
                error("Failed to set multi-call state", __PRETTY_FUNCTION__);
        } catch (const std::exception& e) {
            error((std::string("Set Display Device MultiCallState failed, Exception : ") + e.what()).c_str(),
                  __PRETTY_FUNCTION__);
        }
    }
}

// The usual way in after a call change: the call's own display first, then, if it was just
// answered, the other displays that may have shown it ringing.
void CallManager::ProcessDisplayDevice(ptCall call)
{
    ProcessDisplayDevice(call, false, nullptr, false);
    if (!call || !call->device || call->state != Connected ||
        (call->previousState != WaitRinging && call->previousState != Ringing))
        return;
    // Just answered: it stops ringing on the other displays.
    for (DeviceInfo* other : getAvailableDisplayDevices(call))
        if (other != call->device)
            ProcessDisplayDevice(call, false, other, true);
}

// Sends the call twice, first marked as refresh and then with its real state, so that the display
// draws it again. The pause between the two is made only if the call's device has a display to
// wait for.
void CallManager::UpdateDisplayDevice(ptCall call)
{
    FUNCLOG;
    ProcessDisplayDevice(call, true, nullptr, false);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        if (call && call->device && access::displayListener(call->device))
            TimeSeam::sleepFor(kDisplayRefreshWait);
    }
    ProcessDisplayDevice(call);
}

// Runs through the whole start-up sequence for one display. A step that fails is logged and the
// next one still runs; only an exception ends the sequence early. Devices whose listener is not a
// display listener are left alone.
void CallManager::InitDisplayDevice(IDevice* device)
{
    FUNCLOG;
    const char* function = __PRETTY_FUNCTION__;
    IDeviceListener* listener = nullptr;
    if (!device || device->getDeviceListener(&listener) != DM_RESULT_SUCCESS)
        return;
    auto* display = dynamic_cast<IDisplayDeviceListener*>(listener);
    if (!display)
        return;
    auto check = [function](DMResult result, const char* failure) {
        if (result != DM_RESULT_SUCCESS)
            error(failure, function);
    };
    try {
        DDSoftphoneID softphone{};
        bool running = false;
        int32_t pluginId = userPreference ? userPreference->getDefaultSoftphone() : 0;
        if (pluginId > 0) {
            softphone = DisplayDeviceCallHandler::GetDDSoftphoneId(pluginId);
            bool answer = false;
            // Running needs both a successful query and a true answer; without a query function
            // the softphone counts as not running.
            running = pluginRunning_ && pluginRunning_(pluginId, answer) && answer;
        }
        // The softphone is first shown as not running, then made the default, and only then given
        // its real presence.
        check(display->setPresence(softphone, kPresenceNotRunning), "Failed to set presence");
        check(display->setDefaultSoftphone(softphone), "Failed to set default softphone");
        check(display->setPresence(softphone, running ? kPresenceRunning : kPresenceNotRunning),
              "Failed to set presence");
        check(display->setDateTimeFormat(SystemInfo::getLocaleID()), "Failed to set date & time format");
        check(display->setLocale(SystemInfo::getLocaleID()), "Failed to set locale");
        time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        // The C library counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0
        // become year 2000, month 1.
        DM_DateTime stamp{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
                          static_cast<uint8_t>(local.tm_mday),         static_cast<uint8_t>(local.tm_hour),
                          static_cast<uint8_t>(local.tm_min),          static_cast<uint8_t>(local.tm_sec)};
        check(display->setDateTime(stamp), "Failed to set date & time");
        // Number 7 is not in the order, so each number sent here has a name in the table.
        for (int number : kNameOrder) {
            auto id = static_cast<DDSoftphoneID>(number);
            check(display->setSoftphoneName(id, DisplayDeviceCallHandler::GetSoftphoneName(id)),
                  "Failed to set softphone name");
        }
        IHostCommand* command = nullptr;
        uint16_t product = device->getProductID();
        // The host command is asked for only when the product is in the list; other displays are
        // finished at this point.
        if (std::find(std::begin(kReRegisteringProducts), std::end(kReRegisteringProducts), product) !=
                std::end(kReRegisteringProducts) &&
            device->getHostCommand(&command) == DM_RESULT_SUCCESS && command) {
            TimeSeam::sleepFor(kDisplayRegistrationWait);
            check(command->registerCommand(REGISTRATION_SIGNOFF),
                  "Failed to unregister from device (even if we don't really need to at this point)");
            TimeSeam::sleepFor(kDisplayRegistrationWait);
            check(command->registerCommand(REGISTRATION_EXSIGNCM),
                  "Failed to register to device (even if we don't really need to at this point)");
        }
    } catch (const std::exception& e) {
        error((std::string("Exception in Initializing Display Device : ") + e.what()).c_str(), function);
    }
}

// Moves the default mark from one softphone to the other. The previous one is shown as not running
// whether or not it has stopped, and the new one becomes the display's default only if it is
// running.
void CallManager::UpdateDefaultSoftphone(int newId, int previousId)
{
    FUNCLOG;
    const char* function = __PRETTY_FUNCTION__;
    // Held throughout: the listener belongs to the primary device's record.
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    // GetDevice is asked first, and primaryDeviceInfo is read only if there is a device.
    IDisplayDeviceListener* display = GetDevice() ? access::displayListener(primaryDeviceInfo) : nullptr;
    if (!display)
        return;
    auto presence = [&](DDSoftphoneID id, DDPresence value) {
        if (display->setPresence(id, value) != DM_RESULT_SUCCESS)
            error("Failed to set presence", function);
    };
    // An unknown previous softphone maps to 0 and is skipped, for there is nothing to take back.
    if (DDSoftphoneID old = DisplayDeviceCallHandler::GetDDSoftphoneId(previousId))
        presence(old, kPresenceNotRunning);
    DDSoftphoneID number = DisplayDeviceCallHandler::GetDDSoftphoneId(newId);
    bool running = false;
    if (pluginRunning_ && pluginRunning_(newId, running) && running) {
        if (display->setDefaultSoftphone(number) != DM_RESULT_SUCCESS)
            error("Failed to set default softphone", function);
        presence(number, runningDefault(number));
    } else {
        // The display keeps its earlier default setting in this case and is only told that the new
        // softphone is not running.
        presence(number, kPresenceNotRunning);
    }
}

// Takes the caller's word for whether the softphone is running, unlike UpdateDefaultSoftphone,
// which asks.
void CallManager::SetDevicePresence(int32_t pluginId, bool active)
{
    const char* function = __PRETTY_FUNCTION__;
    LogWriter_info(("Setting plugin presence to device. Pluginid: " + std::to_string(pluginId) +
                    " active: " + (active ? "1" : "0"))
                       .c_str(),
                   function, "<>");
    // Held throughout: the listener belongs to the primary device's record.
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    IDisplayDeviceListener* display = GetDevice() ? access::displayListener(primaryDeviceInfo) : nullptr;
    if (!display)
        return;
    auto check = [function](DMResult result, const char* failure) {
        if (result != DM_RESULT_SUCCESS)
            error(failure, function);
    };
    const DDSoftphoneID softphone = DisplayDeviceCallHandler::GetDDSoftphoneId(pluginId);
    // The two branches work in opposite order: a started softphone is made the default before its
    // presence is sent, and a stopped one is shown as not running before the default is cleared to
    // 0.
    if (active) {
        check(display->setDefaultSoftphone(softphone), "Failed to set default softphone");
        check(display->setPresence(softphone, runningDefault(softphone)), "Failed to set presence");
    } else {
        check(display->setPresence(softphone, kPresenceNotRunning), "Failed to set presence");
        check(display->setDefaultSoftphone(DDSoftphoneID{}), "Failed to set default softphone");
    }
}

} // namespace Korvane
