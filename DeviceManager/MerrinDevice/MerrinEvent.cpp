/*
 * Decodes the input reports of a Tolva base and fires the results at six separate subscriber
 * lists. setInputReport compares a report's usages with those kept in m_previous; handle_ReportID
 * claims the reports known by their first byte, and the others go through process_Events to
 * makeUsage and breakUsage. Many usages only signal that something changed, so the handlers read
 * the current value from the host command, and some decoded values are stored back there. The
 * computer's mixer is opened on first need and follows volume, mute and line changes.
 */
#include "DeviceManager/MerrinDevice/MerrinEvent.h"

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/ReportBytes.h"
#include "DeviceManager/MerrinDevice/MerrinCommand.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>

namespace {

constexpr USAGE kVendorPage = 0xFFA0;
constexpr int kProductNameLength = 1024;

// Report ids decoded by id.
constexpr uint8_t kAnswerReport = 3;
constexpr uint8_t kEventReport = 5;
constexpr uint8_t kVersionReport = 6;
constexpr uint8_t kMOCReport = 7;
// Answer codes of report 3, and the bytes each needs.
constexpr uint8_t kPasswordAnswer = 0x11;
constexpr uint8_t kFeatureLockAnswer = 0x16;
constexpr uint8_t kPassedOnAnswer = 0x20;
// Each minimum covers the highest byte its decoder reads, so it has to grow when a decoder reads
// further.
constexpr int32_t kAnswerMinLength = 2;
constexpr int32_t kPasswordMinLength = 5;    // the 0x00, 0xFF marker in bytes 3 and 4
constexpr int32_t kFeatureLockMinLength = 7; // the lock in bytes 3 to 6
constexpr int32_t kMOCMinLength = 3;         // code and state in bytes 1 and 2
// Offset of the data in an answer, behind the report id, the answer code and one more byte.
constexpr size_t kAnswerPayload = 3;

// Version values.
constexpr USAGE kBaseVersion = 0x84, kHeadsetVersion = 0x85, kProcessorVersion = 0x86, kHeadsetInfo = 0xAA;

// Buttons and states of the usage-decoded reports.
constexpr USAGE kFirstBaseButton = 0x60, kLastBaseButton = 0x67;
constexpr USAGE kBattery = 0x80, kConference = 0x81, kInRange = 0x82, kDeviceState = 0x89, kMOCState = 0x8A,
                kMOCHook = 0x8B, kCallMute = 0x90, kMute = 0x9C, kRadioLink = 0xA1, kWideBandValue = 0xA2,
                kVolumeUp = 0xB1, kVolumeDown = 0xB2, kVolumeUpHeld = 0xB3, kVolumeDownHeld = 0xB4,
                kMuteHeld = 0xB6, kTalk = 0xB7, kUndocked = 0xD0, kPSTNRing = 0xD1, kPSTNLink = 0xD3,
                kVOIPLink = 0xD4, kWideBand = 0xD5, kDECTMode = 0xD6, kWindowsSpeaker = 0xF8,
                kWindowsMicrophone = 0xF9;

constexpr uint32_t kMOCDialTone = 0x100;
constexpr uint32_t kSenseSpeaker = 1, kSenseMicrophone = 2;

// The MOC bit of each MOC usage code of report 7.
uint32_t mocBitOf(uint8_t code)
{
    switch (code) {
    case 0x09:
        return MOC_STATE_MUTE;
    case 0x17:
        return MOC_STATE_HOOK;
    case 0x18:
        return MOC_STATE_RING;
    case 0x1E:
        return MOC_STATE_SPEAKER;
    case 0x2A:
        return MOC_STATE_ONLINE;
    default:
        // An unknown code does not suppress the event: handle_ReportID still fires it, with a bit
        // of 0.
        return 0;
    }
}

// Usages that fire a Tolva base event when made and another when broken.
struct BaseEventUsage {
    USAGE usage;
    // The change from absent to present in the usage list fires `made`, the change back fires
    // `broken`.
    TolvaBaseEventType made, broken;
    bool unmuteOnBreak; // a line going down unmutes the computer's microphone
};
constexpr BaseEventUsage kBaseEventUsages[] = {
    {kPSTNRing, TOLVA_BASE_EVENT_PSTN_RING_ON, TOLVA_BASE_EVENT_PSTN_RING_OFF, false},
    {kPSTNLink, TOLVA_BASE_EVENT_PSTN_LINK_UP, TOLVA_BASE_EVENT_PSTN_LINK_DOWN, true},
    {kVOIPLink, TOLVA_BASE_EVENT_VOIP_LINK_UP, TOLVA_BASE_EVENT_VOIP_LINK_DOWN, true},
    {kWideBand, TOLVA_BASE_EVENT_WIDE_BAND_ON, TOLVA_BASE_EVENT_WIDE_BAND_OFF, false},
};

// Usages that report a headset state when made and another when broken.
struct HeadsetStateUsage {
    USAGE usage;
    HeadsetState made, broken;
    // Whether the event carries the device path; without it devicePath stays empty.
    bool withPath;
};
constexpr HeadsetStateUsage kHeadsetStateUsages[] = {
    {kInRange, HEADSET_STATE_IN_RANGE, HEADSET_STATE_OUT_OF_RANGE, true},
    {kUndocked, HEADSET_STATE_UNDOCKED, HEADSET_STATE_DOCKED, false},
};

// "1.12" for 0x0112: each byte in lower-case hexadecimal without padding.
std::wstring versionText(uint32_t value)
{
    // The longest text is "ff.ff", well within the buffer. Bits above the low 16 are dropped, and
    // 0x0A05 gives "a.5".
    wchar_t text[16];
    std::swprintf(text, 16, L"%x.%x", (value >> 8) & 0xFF, value & 0xFF);
    return text;
}

using UsageObject = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// A usage's value in the report; 0 when the report lacks it.
uint32_t valueIn(IDeviceUsage& u, USAGE usage, const uint8_t* report, int32_t length)
{
    uint32_t value = 0;
    // A usage that is missing and one that holds 0 look alike to the callers: a missing version
    // reads "0.0", a missing link reads as down.
    if (u.GetData(kVendorPage, usage, report, length, value) != DM_RESULT_SUCCESS)
        return 0;
    return value;
}

} // namespace

TolvaEvent::TolvaEvent(IDevice* device) : m_device(device), m_query(static_cast<IDeviceEvents*>(this))
{
    FUNCLOG;
    // Fetched once. The decoding methods ask it for an Input usage object per report and treat
    // null as nothing to decode.
    m_device->getDeviceAttributes(&m_attributes);
}

// The mixer exists only if Init succeeded. It is detached from the device before its reference is
// given up.
TolvaEvent::~TolvaEvent()
{
    FUNCLOG;
    if (m_mixer) {
        m_mixer->detach();
        m_mixer->Release();
    }
}

// Deletes the object, so it must come from new; the query handed out by getQuery is a member and
// goes with it.
void TolvaEvent::Release()
{
    FUNCLOG;
    delete this;
}

IDeviceEventsQuery* TolvaEvent::getQuery()
{
    FUNCLOG;
    return &m_query;
}

// Writes the register and unregister methods of one callback interface, both bound to the same
// subscriber list, so the two can't drift apart. The results are those of the list itself.
#define TOLVA_SUBSCRIPTION(reg, unreg, Callback, subject)                                              \
    DMResult TolvaEvent::reg(Callback* callback)                                                       \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return subject.subscribe(callback);                                                            \
    }                                                                                                  \
    DMResult TolvaEvent::unreg(Callback* callback)                                                     \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return subject.cancel_subscription(callback);                                                  \
    }

TOLVA_SUBSCRIPTION(regCbDeviceEvents, unregCbDeviceEvents, IDeviceEventsCallback, m_deviceEvents)
TOLVA_SUBSCRIPTION(regCbDeviceEventsExt, unregCbDeviceEventsExt, IDeviceEventsExtCallback, m_deviceEventsExt)
TOLVA_SUBSCRIPTION(regCbTolvaEvents, unregCbTolvaEvents, ITolvaEventsCallback, m_tolvaEvents)
TOLVA_SUBSCRIPTION(regCbMOCEvents, unregCbMOCEvents, IMOCEventsCallback, m_mocEvents)
TOLVA_SUBSCRIPTION(regCbAudioSenseEvents, unregCbAudioSenseEvents, IAudioSenseEventsCallback, m_audioSenseEvents)
TOLVA_SUBSCRIPTION(regCbBaseEvents, unregCbBaseEvents, IBaseEventsCallback, m_baseEvents)
#undef TOLVA_SUBSCRIPTION

IHostCommand* TolvaEvent::hostCommand() const
{
    // Asked of the device on each call and not kept, so callers must test each answer for null.
    IHostCommand* command = nullptr;
    if (m_device->getHostCommand(&command) != DM_RESULT_SUCCESS)
        return nullptr;
    return command;
}

// Entry point for a raw report, whose first byte is the report id. A null or empty report is
// refused; a report that can't be decoded or means nothing here still counts as success.
DMResult TolvaEvent::setInputReport(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    if (!report || length <= 0)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    return DM_xcptnet([&] {
        UsageObject u(m_attributes ? m_attributes->GetDeviceUsage(Input) : nullptr);
        if (!u)
            return DM_RESULT_SUCCESS;
        int max = u->GetMaxUsageListLength(kVendorPage);
        size_t n = max > 0 ? static_cast<size_t>(max) : 0;
        // Both lists need the same length for the comparison. Growing fills with 0, which stands
        // for an empty slot, so on the first report the usages present count as newly made.
        if (m_previous.size() != n)
            m_previous.resize(n, 0);
        std::vector<USAGE> current(n, 0);
        uint32_t found = static_cast<uint32_t>(n);
        u->GetUsages(kVendorPage, current.data(), found, report, length);
        // A device without usages on the vendor page stops here, before the decoding by report id
        // as well.
        if (n == 0)
            return DM_RESULT_SUCCESS;
        std::vector<USAGE> make(n, 0), breaks(n, 0);
        // With 0xA1 in the previous report and 0xA1 and 0x9C in this one, the make list holds 0x9C
        // and the break list is empty; if 0xA1 then disappears, it is in the next break list.
        u->GetMakeList(m_previous.data(), current.data(), make.data(), static_cast<int32_t>(n));
        u->GetBreakList(m_previous.data(), current.data(), breaks.data(), static_cast<int32_t>(n));
        // Returns without touching m_previous. A version report that arrives while the radio link
        // usage is held must not look like the link going down, nor like it coming up again with
        // the next report.
        if (handle_ReportID(report, length))
            return DM_RESULT_SUCCESS;
        process_Events(report, length, make, breaks);
        // Updated after the events. If a handler throws, the old list stays and the next report is
        // compared with it again.
        m_previous = current;
        return DM_RESULT_SUCCESS;
    });
}

// True means the report is dealt with and must not be decoded by usage. That includes answers that
// are too short or carry an unknown code, which are swallowed without an event.
bool TolvaEvent::handle_ReportID(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    const ReportBytes bytes(report, length);
    switch (bytes[0]) {
    case kAnswerReport:
        if (length < kAnswerMinLength)
            return true;
        if (bytes[1] == kPasswordAnswer && length >= kPasswordMinLength) {
            // Runs before the Tolva event, so the host command and the base subscribers have the
            // answer by the time the Tolva subscribers hear of it.
            PasswordReceived(report, length);
            fireBase(TolvaBaseEventArgs(TOLVA_BASE_EVENT_PASSWORD, report, length));
        } else if (bytes[1] == kFeatureLockAnswer && length >= kFeatureLockMinLength) {
            FeatureLockReceived(report, length);
        } else if (bytes[1] == kPassedOnAnswer) {
            fireBase(TolvaBaseEventArgs(TOLVA_BASE_EVENT_ANSWER_20, report, length));
        }
        return true;
    case kEventReport:
        fireBase(TolvaBaseEventArgs(TOLVA_BASE_EVENT_REPORT_5));
        return true;
    case kVersionReport:
        VersionReceived(report, length);
        return true;
    case kMOCReport:
        // The bytes 7, 0x17, 1 fire state 1 with MOC_STATE_HOOK. A third byte other than 1 counts
        // as off.
        if (length >= kMOCMinLength)
            fireMOCBit(bytes[2] == 1 ? 1 : 0, mocBitOf(bytes[1]));
        return true;
    default:
        return false;
    }
}

// Despite the callback's name this carries the links, rings, answers and modes too, not just
// buttons; subscribers have to look at the event type.
void TolvaEvent::fireBase(const TolvaBaseEventArgs& args)
{
    m_tolvaEvents.fire(&ITolvaEventsCallback::onBaseButtonPressed, args);
}

// Hands a password answer to the host command and then to the base subscribers. The caller has
// checked that bytes 3 and 4 exist.
void TolvaEvent::PasswordReceived(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    const ReportBytes bytes(report, length);
    if (auto* internal = commandAs<ITolvaCommandInternal>()) {
        // The marker clears the password state before the configuration is applied; other contents
        // leave that state as it is.
        if (bytes[3] == 0x00 && bytes[4] == 0xFF)
            internal->SetPasswordState(false);
        if (auto* apply = commandAs<IApplyConfiguration>())
            apply->applyConfiguration(report, length);
    }
    BaseEventArgs args{};
    args.baseEventType = BASE_EVENT_TYPE_PASSWORD;
    // Limited to the room in the event. The arguments start zeroed, so a shorter report leaves the
    // remaining bytes at 0.
    args.reportLength = static_cast<uint32_t>(std::min<size_t>(bytes.size(), EVENT_REPORT_BYTES));
    bytes.copyTo(args.reportBytes, args.reportLength);
    bytes.copyTo(args.password, BASE_EVENT_PASSWORD_BYTES, kAnswerPayload);
    m_baseEvents.fire(&IBaseEventsCallback::onBaseEventReceived, args);
}

void TolvaEvent::FeatureLockReceived(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    // Reads bytes 3 to 6 as one word, hence the minimum of 7 bytes checked by the caller. Tolva
    // subscribers get the whole word, base subscribers one entry per bit.
    auto lock = static_cast<FeatureLock>(ReportBytes(report, length).int32At(kAnswerPayload));
    fireBase(TolvaBaseEventArgs(TOLVA_BASE_EVENT_FEATURE_LOCK, lock));
    // First-generation lock masks: one bit of the lock word per entry.
    BaseEventArgs args{};
    args.baseEventType = BASE_EVENT_TYPE_FEATURE_LOCK;
    // Here the length field counts the lock entries, not the bytes of the report.
    args.reportLength = BASE_EVENT_FEATURE_LOCKS;
    // A lock word of 5, binary 101, sets entries 0 and 2 and leaves the others clear.
    for (uint32_t i = 0; i < BASE_EVENT_FEATURE_LOCKS; ++i)
        args.featureLocks[i] = lock & (1u << i);
    m_baseEvents.fire(&IBaseEventsCallback::onBaseEventReceived, args);
}

// Publishes the versions and keeps them in the host command, where DeviceStateReceived picks them
// up for its own event.
void TolvaEvent::VersionReceived(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    UsageObject u(m_attributes ? m_attributes->GetDeviceUsage(Input) : nullptr);
    if (!u)
        return;
    std::wstring base = versionText(valueIn(*u, kBaseVersion, report, length));
    std::wstring headset = versionText(valueIn(*u, kHeadsetVersion, report, length));
    std::wstring processor = versionText(valueIn(*u, kProcessorVersion, report, length));
    // Two values in one: 0x0302 means headset type 2 and DSP features 3.
    uint32_t info = valueIn(*u, kHeadsetInfo, report, length);
    auto type = static_cast<HeadsetType>(info & 0xFF);
    // Fired before the command is updated, so a subscriber should take the versions from the
    // arguments; the command still holds the earlier ones during the callback.
    m_tolvaEvents.fire(&ITolvaEventsCallback::onDeviceVersionReceived,
                       DeviceVersionEventArgs(base, headset, processor, type));
    if (auto* internal = commandAs<ITolvaCommandInternal>()) {
        internal->setBaseVersion(base);
        internal->setHeadsetVersion(headset);
        internal->setProcessorVersion(processor);
        internal->setHeadsetType(type);
        internal->setDSPFeatures((info >> 8) & 0xFF);
    }
}

void TolvaEvent::process_Events(const uint8_t* report, int32_t length, const std::vector<USAGE>& make,
                                const std::vector<USAGE>& breaks)
{
    FUNCLOG;
    // Without a host command both lists are dropped. The caller still moves m_previous on, so
    // these changes are not delivered later.
    if (!hostCommand())
        return;
    // Makes go before breaks, so when one report swaps two usages the new one is announced first.
    // Zeros are unused slots.
    for (USAGE usage : make)
        if (usage)
            makeUsage(usage, report, length);
    for (USAGE usage : breaks)
        if (usage)
            breakUsage(usage);
}

// The steps a usage takes alike when made and when broken, and those of the
// two tables; false for any other usage.
bool TolvaEvent::pairedUsage(USAGE usage, bool made)
{
    // The tables come first, so a usage entered there never reaches the switch below or the rest
    // of makeUsage and breakUsage.
    for (const BaseEventUsage& u : kBaseEventUsages) {
        if (u.usage != usage)
            continue;
        fireBase(TolvaBaseEventArgs(made ? u.made : u.broken));
        if (!made && u.unmuteOnBreak)
            MicrophoneMute(false);
        return true;
    }
    for (const HeadsetStateUsage& u : kHeadsetStateUsages) {
        if (u.usage == usage) {
            fireHeadsetState(made ? u.made : u.broken, u.withPath);
            return true;
        }
    }
    // Apart from the radio link, these usages ignore `made`: either edge only means that the value
    // changed, and the handler reads the current one from the host command.
    switch (usage) {
    case kBattery:
        fireBatteryLevel();
        return true;
    case kConference:
        fireConference();
        return true;
    case kCallMute:
        fireCallMute();
        return true;
    case kMute:
        MuteChanged();
        return true;
    case kRadioLink:
        RFLinkChanged(made);
        return true;
    default:
        return false;
    }
}

// Tries the base buttons, then the usages shared with breakUsage, then those that act when made.
// Base buttons have no counterpart in breakUsage, so releasing one fires nothing.
void TolvaEvent::makeUsage(USAGE usage, const uint8_t* report, int32_t length)
{
    if (usage >= kFirstBaseButton && usage <= kLastBaseButton) {
        // 0x60 becomes type 1 and 0x67 type 8, the range that the listener passes on as button
        // numbers.
        fireBase(TolvaBaseEventArgs(static_cast<TolvaBaseEventType>(1 + usage - kFirstBaseButton)));
        return;
    }
    if (pairedUsage(usage, true))
        return;
    switch (usage) {
    case kDeviceState:
        DeviceStateReceived(report, length);
        break;
    case kMOCState:
        fireMOCStates(&IMOCEventsCallback::onMOCStateChanged);
        break;
    case kMOCHook:
        fireMOCStates(&IMOCEventsCallback::onMOCHookChanged);
        break;
    case kVolumeUp:
        // Moves the computer's volume first, then reports the button. The button event is fired
        // even when there is no mixer.
        VolumeUp();
        fireButton(&IDeviceEventsCallback::onButtonPressed, nullptr, HEADSET_BUTTON_VOLUME_UP);
        break;
    case kVolumeDown:
        VolumeDown();
        fireButton(&IDeviceEventsCallback::onButtonPressed, nullptr, HEADSET_BUTTON_VOLUME_DOWN);
        break;
    case kVolumeUpHeld:
        // A held button fires the general callback and then its special one, so a subscriber that
        // handles both sees the press twice.
        fireButton(&IDeviceEventsCallback::onButtonPressed, &IDeviceEventsCallback::onFlashButtonPressed,
                   HEADSET_BUTTON_VOLUME_UP_HELD);
        break;
    case kVolumeDownHeld:
        fireButton(&IDeviceEventsCallback::onButtonPressed, &IDeviceEventsCallback::onFlashButtonPressed,
                   HEADSET_BUTTON_VOLUME_DOWN_HELD);
        break;
    case kMuteHeld:
        fireButton(&IDeviceEventsCallback::onButtonPressed, &IDeviceEventsCallback::onSmartButtonPressed,
                   HEADSET_BUTTON_MUTE_HELD);
        break;
    case kTalk:
        // The other way round from the held buttons: the talk callback comes first, the general
        // one second.
        fireButton(&IDeviceEventsCallback::onTalkButtonPressed, &IDeviceEventsCallback::onButtonPressed,
                   HEADSET_BUTTON_TALK);
        break;
    case kDECTMode: {
        auto* settings = commandAs<IDeviceSettings>();
        if (!settings)
            break;
        bool mode = false;
        // The usage doesn't say which mode is on, so it is read from the settings.
        settings->getDECTMode(mode);
        fireBase(TolvaBaseEventArgs(mode ? TOLVA_BASE_EVENT_DECT_MODE_ON : TOLVA_BASE_EVENT_DECT_MODE_OFF));
        break;
    }
    case kWindowsSpeaker: {
        auto* internal = commandAs<ITolvaCommandInternal>();
        if (!internal)
            break;
        // The state comes from the host command, not from the edge, so this one case can report on
        // as well as off; breakUsage does nothing for the speaker.
        uint32_t on = internal->getMOCWindowsSpeaker() ? 1 : 0;
        fireMOCBit(on, MOC_STATE_WINDOWS_SPEAKER);
        fireAudioSense(on, kSenseSpeaker);
        break;
    }
    case kWindowsMicrophone:
        // The microphone follows the edges instead: 1 here, 0 in breakUsage.
        fireMOCBit(1, MOC_STATE_WINDOWS_MICROPHONE);
        fireAudioSense(1, kSenseMicrophone);
        break;
    default:
        // An unknown usage is still reported as a button when made, while its break is ignored.
        fireButton(&IDeviceEventsCallback::onButtonPressed, nullptr, HEADSET_BUTTON_UNKNOWN);
        break;
    }
}

void TolvaEvent::breakUsage(USAGE usage)
{
    if (pairedUsage(usage, false))
        return;
    if (usage == kMOCState || usage == kMOCHook) {
        // The end of a hook usage is reported through the state callback, although its start goes
        // to onMOCHookChanged.
        fireMOCStates(&IMOCEventsCallback::onMOCStateChanged);
    } else if (usage == kWindowsMicrophone) {
        fireMOCBit(0, MOC_STATE_WINDOWS_MICROPHONE);
        fireAudioSense(0, kSenseMicrophone);
    }
}

void TolvaEvent::fireAudioSense(uint32_t on, uint32_t kind)
{
    m_audioSenseEvents.fire(&IAudioSenseEventsCallback::onAudioSenseChanged, AudioSenseEventArgs{on, kind});
}

// Fires one or two callbacks with the same arguments; `second` may be null. Only the button is
// meaningful here, the audio state and mute fields are fillers.
void TolvaEvent::fireButton(void (IDeviceEventsCallback::*first)(const DeviceEventArgs&),
                            void (IDeviceEventsCallback::*second)(const DeviceEventArgs&), HeadsetButton button)
{
    DeviceEventArgs args{button, static_cast<AudioState>(0), false};
    m_deviceEvents.fire(first, args);
    if (second)
        m_deviceEvents.fire(second, args);
}

void TolvaEvent::fireHeadsetState(HeadsetState state, bool withPath, uint32_t count)
{
    HeadsetStateEventArgs args{};
    args.headsetCount = count;
    args.headsetState = state;
    if (withPath) {
        std::wstring path = DeviceDecorator(m_device).getDevicePath();
        // Copies one character less than the limit into zeroed arguments, so a path that is cut
        // off still ends in a terminator.
        std::wcsncpy(args.devicePath, path.c_str(), EVENT_PATH_LENGTH - 1);
    }
    m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

// Fires nothing when the command lacks IHostCommandExt. BATTERY_LEVEL_EMPTY is what subscribers
// see if the command leaves the level unset.
void TolvaEvent::fireBatteryLevel()
{
    auto* ext = commandAs<IHostCommandExt>();
    if (!ext)
        return;
    BatteryLevelEventArgs args{BATTERY_LEVEL_EMPTY};
    ext->getBatteryLevel(args.batteryLevel);
    m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onBatteryLevelChanged, args);
}

void TolvaEvent::fireConference()
{
    auto* ext = commandAs<IHostCommandExt>();
    if (!ext)
        return;
    // Joining and leaving both report HEADSET_STATE_IN_CONFERENCE; the count tells subscribers
    // what is left of the conference.
    uint32_t count = 0;
    ext->getHeadsetsInConference(count);
    fireHeadsetState(HEADSET_STATE_IN_CONFERENCE, true, count);
}

void TolvaEvent::fireCallMute()
{
    if (auto* tolva = commandAs<ITolvaCommand>())
        m_tolvaEvents.fire(&ITolvaEventsCallback::onCallMuteChanged, CallMuteEventArgs(tolva->getCallMuteState()));
}

// Sends the full set of MOC states with a fixed 1 in front, unlike fireMOCBit, which sends one bit
// and whether it is on.
void TolvaEvent::fireMOCStates(void (IMOCEventsCallback::*operation)(const MOCEventArgs&))
{
    if (auto* internal = commandAs<ITolvaCommandInternal>())
        m_mocEvents.fire(operation, MOCEventArgs{1, internal->getMOCStates()});
}

void TolvaEvent::fireMOCBit(uint32_t state, uint32_t bit)
{
    m_mocEvents.fire(&IMOCEventsCallback::onMOCReportReceived, MOCEventArgs{state, bit});
}

// Builds a single snapshot from two sources: versions, battery, mute and DECT mode come from the
// host command, the remaining fields from the report.
void TolvaEvent::DeviceStateReceived(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    UsageObject u(m_attributes ? m_attributes->GetDeviceUsage(Input) : nullptr);
    auto* internal = commandAs<ITolvaCommandInternal>();
    auto* ext = commandAs<IHostCommandExt>();
    if (!u || !internal || !ext)
        return;
    // Done only after the checks above, so a report that can't be evaluated doesn't reset the
    // request.
    internal->ResetDeviceStateRequest();
    std::wstring base, headset, processor;
    internal->getBaseVersion(base);
    internal->getHeadsetVersion(headset);
    internal->getProcessorVersion(processor);
    BatteryLevel battery = BATTERY_LEVEL_EMPTY;
    ext->getBatteryLevel(battery);
    int32_t mute = internal->getMuteState();
    bool dect = internal->getDECTMode();
    // Only the value 1 counts as set. A usage the report lacks therefore reads as docked, out of
    // range, narrow band, link down or not ringing.
    auto one = [&](USAGE usage) { return valueIn(*u, usage, report, length) == 1; };
    DeviceConfigEventArgs args(base, headset, processor, battery, mute,
                               one(kUndocked) ? HEADSET_STATE_UNDOCKED : HEADSET_STATE_DOCKED,
                               one(kInRange) ? HEADSET_STATE_IN_RANGE : HEADSET_STATE_OUT_OF_RANGE,
                               static_cast<int32_t>(valueIn(*u, kConference, report, length)),
                               one(kWideBandValue) ? AUDIO_BANDWIDTH_WIDE_BAND : AUDIO_BANDWIDTH_NARROW_BAND,
                               one(kRadioLink) ? LINK_STATE_UP : LINK_STATE_DOWN,
                               one(kVOIPLink) ? LINK_STATE_UP : LINK_STATE_DOWN,
                               one(kPSTNLink) ? LINK_STATE_UP : LINK_STATE_DOWN,
                               one(kPSTNRing) ? PSTN_LINE_STATE_RINGING : PSTN_LINE_STATE_NOT_RINGING, dect);
    m_tolvaEvents.fire(&ITolvaEventsCallback::onDeviceConfigReceived, args);
}

// Stores the link state in the host command before telling the subscribers, and reports it to them
// as the mono audio state going on or off.
void TolvaEvent::RFLinkChanged(bool up)
{
    FUNCLOG;
    if (auto* internal = commandAs<ITolvaCommandInternal>())
        internal->SetRFLinkState(up);
    m_deviceEvents.fire(&IDeviceEventsCallback::onAudioStateChanged,
                        DeviceEventArgs{HEADSET_BUTTON_AUDIO, up ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF, false});
}

// The usage only says that the mute state changed, so the real state is read from the host
// command. Without one, the events go out as not muted.
void TolvaEvent::MuteChanged()
{
    FUNCLOG;
    bool mute = false;
    AudioState state = AUDIO_STATE_UNKNOWN;
    if (IHostCommand* command = hostCommand()) {
        command->getMute(mute);
        command->getAudioState(state);
    }
    // Opens the computer's microphone when the headset is live and not muted. Muting the headset
    // is not mirrored to the computer.
    if (state == AUDIO_STATE_MONOON && !mute)
        MicrophoneMute(false);
    DeviceEventArgs args{HEADSET_BUTTON_MUTE, static_cast<AudioState>(0), mute};
    m_deviceEvents.fire(&IDeviceEventsCallback::onMuteStateChanged, args);
    m_deviceEvents.fire(&IDeviceEventsCallback::onButtonPressed, args);
}

// Opens the mixer at most once. After a failure m_mixer stays null, so the next volume or mute
// step tries again.
void TolvaEvent::Init()
{
    FUNCLOG;
    if (m_mixer)
        return;
    IAudioMixer* mixer = nullptr;
    if (getAudioMixer(&mixer) == -1 || !mixer)
        return;
    wchar_t name[kProductNameLength] = {};
    m_device->getProductName(name, kProductNameLength);
    // The mixer finds its device by the product name; the name is empty if the device gives none.
    mixer->attach(name);
    // Held from here on until the destructor releases it.
    m_mixer = mixer;
}

void TolvaEvent::VolumeUp()
{
    FUNCLOG;
    Init();
    if (m_mixer)
        m_mixer->incrementVolume();
}

void TolvaEvent::VolumeDown()
{
    FUNCLOG;
    Init();
    if (m_mixer)
        m_mixer->decrementVolume();
}

void TolvaEvent::MicrophoneMute(bool mute)
{
    FUNCLOG;
    Init();
    // Writes only when the setting differs, which spares the mixer a change when, for example, a
    // line goes down with the microphone already open.
    if (m_mixer && m_mixer->getMicrophoneMute() != mute)
        m_mixer->setMicrophoneMute(mute);
}

// Goes on or off hook on the computer's behalf, only while the command is exclusive, no call is
// active and a dial tone is reported.
void TolvaEvent::HandleMOCDialTone(bool hook)
{
    FUNCLOG;
    auto* tolva = dynamic_cast<TolvaCommand*>(hostCommand());
    if (!tolva || !tolva->getIsExclusive() || tolva->CheckCallActive())
        return;
    // Starts as false, so if the command leaves it unset that counts as no dial tone and nothing
    // happens.
    bool dialTone = false;
    tolva->getDialTone(dialTone);
    if (!dialTone)
        return;
    // The hook is switched before the dial tone bit is announced, so subscribers hear of it after
    // the command has been given.
    tolva->Hook(hook);
    fireMOCBit(hook ? 1 : 0, kMOCDialTone);
}
