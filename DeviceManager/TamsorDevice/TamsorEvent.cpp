/*
 * Turns raw input reports into subscriber events and, where an answer carries data, into values
 * stored in the host command. setInputReport first offers a report to handleReportID, which routes
 * by the first byte; what that does not claim goes to decodeUsages, which compares the pressed
 * usages with those of the previous report and calls make and release for the differences.
 * m_previousUsages is the state linking one report to the next. Pipe answers are stored in the
 * command before their event fires, so a subscriber that asks the command from its callback finds
 * the new value.
 */
#include "DeviceManager/TamsorDevice/TamsorEvent.h"

#include "DeviceManager/DeviceManager/DeviceUsage.h"
#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "DeviceManager/TamsorDevice/OLMPAnswer.h"
#include "DeviceManager/TamsorDevice/TamsorCommandBase.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <stdexcept>

namespace {

constexpr uint8_t kPresenceReportId = 15;
constexpr uint8_t kMOCReportId = 7;
constexpr uint8_t kPipeAnswerReportId = 16;
constexpr USAGE kPipeModeUsage = 0x31;
constexpr USAGE kPresenceUsage = 0x71;
constexpr USAGE kDockingUsage = 0xD0;
// Second byte of a pipe report whose text decodes to Kind::Other; HandlePipeData picks the
// byte-answer handler by it.
constexpr uint8_t kPasswordAnswer = 0x11;
constexpr uint8_t kFeatureMaskAnswer = 0x16;
constexpr uint8_t kBaseSerialAnswer = 0x50;
constexpr uint8_t kHeadsetSerialAnswer = 0x52;
constexpr const char* kPipeFunction = "HandlePipeData";

// The products whose mute also unmutes the computer's microphone.
constexpr int32_t kMixerMuteProducts[] = {0x0417, 0x0418, 0x010A, 0x010B, 0x010C, 0x010D, 0x0124, 0x0125};

// Handed to the base handler's make handling.
constexpr USAGE kBaseMakes[] = {0x32, 0x81, 0x82, 0x8A, 0x8B, 0xA1, 0xB1, 0xB2, 0xB3, 0xB4, 0xB6, 0xB7, 0xB9,
                                0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xDD, 0xF8, 0xF9};
// 0x82 is in the make table but not here: its release means the headset left range and must reach
// the switch in release(), which a usage listed here bypasses.
constexpr USAGE kBaseBreaks[] = {0x32, 0x81, 0x8A, 0x8B, 0xA1, 0xF9};

template <class T, size_t N>
bool listed(const T (&table)[N], T value)
{
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

// Cuts a text that does not fit with its terminator, so the array stays a valid C string.
void copyText(char (&out)[EVENT_TEXT_LENGTH], const std::string& text)
{
    const size_t n = std::min<size_t>(text.size(), EVENT_TEXT_LENGTH - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

void pipeLog(const std::string& text)
{
    const std::string line = std::string(kPipeFunction) + text;
    LogWriter_debug(line.c_str(), kPipeFunction, "<>");
}

} // namespace

TamsorEvent::TamsorEvent(IDevice* device) : BaseDeviceEvents(device), m_tamsorDevice(device)
{
    InitReportIDs();
}

void TamsorEvent::Release()
{
    delete this;
}

// Looks up which input reports carry the two usages. Without a usage object neither entry is
// touched, and handleReportID still recognises the fixed ids.
void TamsorEvent::InitReportIDs()
{
    OwnedUsage usage(m_attributes ? m_attributes->GetDeviceUsage(Input) : nullptr);
    if (!usage)
        return;
    m_pipeModeReport.known = usage->GetReportID(kPipeModeUsage, m_pipeModeReport.id) == DM_RESULT_SUCCESS;
    m_presenceReport.known = usage->GetReportID(kPresenceUsage, m_presenceReport.id) == DM_RESULT_SUCCESS;
}

// Null both when there is no host command and when it is of another type, so callers test the
// result before storing anything.
TamsorCommandBase* TamsorEvent::tamsorCommand() const
{
    return dynamic_cast<TamsorCommandBase*>(m_hostCommand);
}

void TamsorEvent::fireHeadsetState(HeadsetStateEventArgs& args)
{
    m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

void TamsorEvent::fireHeadsetState(HeadsetState state, bool withPath)
{
    HeadsetStateEventArgs args{};
    args.headsetState = state;
    if (withPath) {
        const std::wstring path = devicePath();
        // wcsncpy writes no terminator when the path fills the limit; the zeroed args and the
        // limit of one less than the array size supply it.
        std::wcsncpy(args.devicePath, path.c_str(), EVENT_PATH_LENGTH - 1);
    }
    fireHeadsetState(args);
}

// Exceptions from decoding end here, logged and turned into DM_RESULT_FAIL, so they do not unwind
// into the reader thread.
DMResult TamsorEvent::setInputReport(const uint8_t* report, int32_t length)
{
    if (!report || length <= 0)
        return DM_RESULT_FAIL;
    try {
        if (handleReportID(report, length))
            return DM_RESULT_SUCCESS;
        decodeUsages(report, length);
        return DM_RESULT_SUCCESS;
    } catch (const std::exception& e) {
        const std::string line = std::string("setInputReport Exception: ") + e.what();
        LogWriter_error(line.c_str(), "setInputReport", "<>");
    } catch (...) {
        LogWriter_error("setInputReport Exception", "setInputReport", "<>");
    }
    return DM_RESULT_FAIL;
}

// The order of the tests decides when ids coincide: if the descriptor put the presence usage in
// report 16, that report would go to HandlePresence, not HandlePipeData. False sends the report on
// to decodeUsages.
bool TamsorEvent::handleReportID(const uint8_t* report, int32_t length)
{
    if (!report || length < 1)
        return false;
    const uint8_t id = report[0];
    if (id == kPresenceReportId)
        HandlePresence(report, length);
    else if (id == kMOCReportId)
        HandleMOCReport(report, length);
    else if (m_presenceReport.matches(id))
        HandlePresence(report, length);
    else if (id == kPipeAnswerReportId)
        HandlePipeData(report, length);
    else if (m_pellorVersionReportId.matches(id))
        GetPellorVersion(report, length);
    else if (!m_pipeModeReport.matches(id) && !m_hidPipeReportId.matches(id))
        return false;
    // Pipe-mode and HID pipe reports get here without a handler call: claiming them keeps
    // decodeUsages from searching them for buttons.
    return true;
}

void TamsorEvent::decodeUsages(const uint8_t* report, int32_t length)
{
    OwnedUsage usage(m_attributes ? m_attributes->GetDeviceUsage(Input) : nullptr);
    if (!usage)
        throw std::runtime_error("GetUsages failed");
    const int capacity = usage->GetMaxUsageListLength(KVN_EVENTS_USAGE_PAGE);
    std::vector<USAGE> current(capacity > 0 ? static_cast<size_t>(capacity) : 0);
    uint32_t count = static_cast<uint32_t>(current.size());
    if (usage->GetUsages(KVN_EVENTS_USAGE_PAGE, current.data(), count, report, length) != DM_RESULT_SUCCESS)
        throw std::runtime_error("GetUsages failed");
    // The min keeps resize from adding zero entries should count come back above the capacity.
    current.resize(std::min<size_t>(count, current.size()));
    // Usage 0 is no button; left in, it could reach make's default case and fire an unknown-button
    // event.
    current.erase(std::remove(current.begin(), current.end(), USAGE{0}), current.end());
    m_previousUsages.erase(std::remove(m_previousUsages.begin(), m_previousUsages.end(), USAGE{0}),
                           m_previousUsages.end());
    const MakeBreak changes = get_make_break_list(m_previousUsages, current);
    for (USAGE u : changes.makeList)
        make(u, report, length);
    for (USAGE u : changes.breakList)
        release(u, report, length);
    // Reached once the handlers have returned. After an exception the old list stays, and the next
    // report is compared with that one.
    m_previousUsages = current;
}

// The base table wins: a usage in kBaseMakes does not reach the switch. An unknown usage is still
// announced as HEADSET_BUTTON_UNKNOWN, whereas release() ignores unknown ones.
void TamsorEvent::make(USAGE usage, const uint8_t* report, int32_t length)
{
    if (listed(kBaseMakes, usage)) {
        ProcessMakeUsage(usage, report, length);
        return;
    }
    switch (usage) {
    // Press and release of 0x80 are treated alike, because the docking state is read from a value
    // in the report and not from the direction of the change.
    case 0x80:
        BatteryPowerChanged();
        HandleHeadsetDockingChargingState(report, length);
        break;
    case 0x89: MobilePresenceChanged(report, length); break;
    case 0x9C:
    case 0xB5: MuteChanged(); break;
    case 0xA9: fireHeadsetState(HEADSET_STATE_BTRF_POWER_MODE); break;
    default: {
        DeviceEventArgs args{};
        args.button = HEADSET_BUTTON_UNKNOWN;
        m_deviceEvents.fire(&IDeviceEventsCallback::onButtonPressed, args);
        break;
    }
    }
}

void TamsorEvent::release(USAGE usage, const uint8_t* report, int32_t length)
{
    if (listed(kBaseBreaks, usage)) {
        ProcessBreakUsage(usage, report, length);
        return;
    }
    switch (usage) {
    case 0x80:
        BatteryPowerChanged();
        HandleHeadsetDockingChargingState(report, length);
        break;
    case 0x82: outOfRange(); break;
    case 0x89: MobilePresenceChanged(report, length); break;
    default: break;
    }
}

// The range event fires whatever the command's type. The battery event at the end needs a
// TamsorCommandBase and carries no figures: its args are zero apart from the state.
void TamsorEvent::outOfRange()
{
    fireHeadsetState(HEADSET_STATE_OUT_OF_RANGE, true);
    TamsorCommandBase* command = tamsorCommand();
    if (!command)
        return;
    // Wakes the waiting queries, which then hand out the emptied values.
    command->SetHeadsetName(L"");
    command->setBatteryInfo(BT_BATTERY_STATUS_UNKNOWN, 0, BT_CHARGING_STATUS_UNKNOWN);
    fireHeadsetState(HEADSET_STATE_BATTERY_INFO);
}

// Values 2 and 5 mean taken off; any other value, 0 included, counts as worn. An unreadable value
// fires nothing.
void TamsorEvent::HandlePresence(const uint8_t* report, int32_t length)
{
    uint32_t value = 0;
    if (readUsageValue(kPresenceUsage, report, length, value) != DM_RESULT_SUCCESS)
        return;
    fireHeadsetState(value == 2 || value == 5 ? HEADSET_STATE_DOFF : HEADSET_STATE_DON);
}

// A value of 3 or more is reported as HEADSET_STATE_UNKNOWN, while a value that cannot be read
// fires no event.
void TamsorEvent::HandleHeadsetDockingChargingState(const uint8_t* report, int32_t length)
{
    uint32_t value = 0;
    if (readUsageValue(kDockingUsage, report, length, value) != DM_RESULT_SUCCESS)
        return;
    switch (value) {
    case 0: fireHeadsetState(HEADSET_STATE_DOCKED); break;
    case 1: fireHeadsetState(HEADSET_STATE_UNDOCKED); break;
    case 2: fireHeadsetState(HEADSET_STATE_DOCKED_CHARGING); break;
    default: fireHeadsetState(HEADSET_STATE_UNKNOWN); break;
    }
}

// The report tells that mute changed, not the new state, so the state is asked from the host
// command; with no command or a failed query it counts as unmuted. A null device gives product 0,
// which is not in the mixer table.
void TamsorEvent::MuteChanged()
{
    const int32_t product = m_tamsorDevice ? m_tamsorDevice->getProductID() : 0;
    const bool updateMixer = listed(kMixerMuteProducts, product);
    bool muted = false;
    if (!m_hostCommand || m_hostCommand->getMute(muted) != DM_RESULT_SUCCESS)
        muted = false;
    BaseDeviceEvents::MuteChanged(muted, updateMixer);
}

// Name, battery and call-state answers need the command, while proximity fires without one. Kinds
// not named in the switch end silently in its default.
void TamsorEvent::HandlePipeData(const uint8_t* report, int32_t length)
{
    const std::string text = olmpText(report, length);
    // Only texts of the protocol are logged: a byte answer may carry the settings password.
    if (isOLMPText(text))
        pipeLog(" ODP received: " + text);
    TamsorCommandBase* command = tamsorCommand();
    const OLMPAnswer answer = decodeOLMPAnswer(text, command != nullptr);
    using Kind = OLMPAnswer::Kind;
    switch (answer.kind) {
    case Kind::HeadsetName: {
        if (!command)
            return;
        command->SetHeadsetName(Converter::ConvertToWString(answer.text));
        HeadsetStateEventArgs args{};
        args.headsetState = HEADSET_STATE_PRODUCT_NAME;
        copyText(args.stateText, answer.text);
        const std::wstring path = devicePath();
        std::wcsncpy(args.devicePath, path.c_str(), EVENT_PATH_LENGTH - 1);
        fireHeadsetState(args);
        return;
    }
    case Kind::Battery: {
        if (!command)
            return;
        // The decoded numbers sit one below the enum values: a decoded status of 2 becomes enum
        // value 3, and -1 would become 0.
        const auto status = static_cast<BTBatteryStatus>(answer.status + 1);
        const auto charging = static_cast<BTChargingStatus>(answer.charging + 1);
        command->setBatteryInfo(status, answer.level, charging);
        HeadsetStateEventArgs args{};
        args.headsetState = HEADSET_STATE_BATTERY_INFO;
        args.batteryStatus = status;
        args.chargingStatus = charging;
        args.batteryInfoValue = answer.level;
        fireHeadsetState(args);
        return;
    }
    case Kind::CallState: {
        if (!command)
            return;
        // The command receives the whole text. The event carries it if it fits with its
        // terminator; a longer one leaves callerIdText empty instead of cut.
        command->setCallerId(Converter::ConvertToWString(answer.text).c_str());
        MobilePresenceEventArgs args{};
        args.mobileCallState = MOBILE_CALL_STATE_CALLER_ID;
        if (answer.text.size() < EVENT_TEXT_LENGTH)
            copyText(args.callerIdText, answer.text);
        m_mobilePresenceEvents.fire(&IMobilePresenceEventsCallback::onPresenceChanged, args);
        return;
    }
    case Kind::Proximity: {
        HeadsetStateEventArgs args{};
        args.headsetState = HEADSET_STATE_PROXIMITY;
        args.proximity = answer.state;
        fireHeadsetState(args);
        return;
    }
    case Kind::Unhandled: pipeLog("  ODP report case not handled "); return;
    case Kind::Other: break;
    default: return;
    }
    // Kind::Other alone leaves the switch by break: the report is then a byte answer, told apart
    // by its second byte, so two bytes must be present.
    if (length < 2)
        return;
    switch (report[1]) {
    case kPasswordAnswer: PasswordReceived(report, length); break;
    case kFeatureMaskAnswer: FeatureMaskReceived(report, length); break;
    case kBaseSerialAnswer: BaseSerialNumberReceived(report, length); break;
    case kHeadsetSerialAnswer: HeadsetSerialNumberReceived(report, length); break;
    default: pipeLog(" OP case not handled "); break;
    }
}
