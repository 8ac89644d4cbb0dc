/*
 * Decodes the input reports of the Sterrow5 devices and fires device, headset, MOC and audio-sense
 * events. setInputReport sorts a report by its id: version, MOC report, or a list of pressed
 * usages that decodeUsages compares with m_previousUsages. The resulting makes and breaks go to
 * process_Events, which asks the host command for the current value where the usage only says that
 * something changed. HandleMOCDialTone does not start from a report: it sets the hook on the
 * command and then fires the event for it.
 */
#include "DeviceManager/SterrowDevice/Sterrow5Event.h"

#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "DeviceManager/SterrowDevice/SterrowButtons.h"
#include "DeviceManager/SterrowDevice/SterrowReports.h"
#include "Hidal/HidParser.h"

#include <memory>

namespace {

constexpr uint8_t kMOCReportId = 7;
constexpr int32_t kMOCReportLength = 4;

constexpr uint32_t kMOCWindowsSpeaker = 64;
constexpr uint32_t kMOCMicrophone = 128;
constexpr uint32_t kMOCDialTone = 256;
constexpr uint32_t kSenseSpeaker = 1;
constexpr uint32_t kSenseMicrophone = 2;

struct MOCItem {
    uint8_t item;
    uint32_t kind;
};
// Maps the item code in byte 1 of a MOC report to an event kind. Kinds are single bits: 1 to 32
// here, going on with the 64, 128 and 256 above.
constexpr MOCItem kMOCItems[] = {{0x09, 1}, {0x17, 2}, {0x18, 4}, {0x1E, 8}, {0x2A, 16}, {0x20, 32}};

DeviceEventArgs argsOf(HeadsetButton button, AudioState state = AUDIO_STATE_UNKNOWN, bool muted = false)
{
    DeviceEventArgs args{};
    args.button = button;
    args.audioState = state;
    args.muted = muted;
    return args;
}

// Gives null when there is no command, no query object or no such interface, so a caller has just
// one check to make.
template <class I>
I* queried(IHostCommand* command)
{
    I* out = nullptr;
    IHostCommandQuery* query = command ? command->getQuery() : nullptr;
    return query && query->query(&out) ? out : nullptr;
}

} // namespace

// High byte first: 0x12, 0x34 gives 0x1234. The pointer must lead to two readable bytes.
uint16_t make_uint16_t(const unsigned char* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

Sterrow5Event::Sterrow5Event(IDevice* device) : BaseDeviceEvents(device) {}

DMResult Sterrow5Event::setInputReport(const uint8_t* report, int32_t length)
{
    return DM_xcptnet([&] {
        if (!report || length < 1)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        if (m_pellorVersionReportId.matches(report[0])) {
            GetPellorVersion(report, length);
            return DM_RESULT_SUCCESS;
        }
        if (report[0] == kMOCReportId) {
            HandleMOCReport(report, length);
            return DM_RESULT_SUCCESS;
        }
        return decodeUsages(report, length);
    });
}

DMResult Sterrow5Event::decodeUsages(const uint8_t* report, int32_t length)
{
    std::unique_ptr<IDeviceUsage, IDisposableDeleter> usage(m_attributes ? m_attributes->GetDeviceUsage(Input)
                                                                          : nullptr);
    if (!usage)
        return DM_RESULT_FAIL;
    std::vector<uint16_t> current;
    uint32_t count = 0;
    const sterrow::PressedRead read = sterrow::readPressed(*usage, KVN_EVENTS_USAGE_PAGE, report, length, current, count);
    const size_t n = current.size();
    // Both lists are compared over n entries, so the old one takes the size of the new one;
    // entries added by resize are 0.
    m_previousUsages.resize(n);
    if (n == 0 || read == sterrow::PressedRead::Unreadable)
        return DM_RESULT_FAIL;
    // m_previousUsages is not replaced for a foreign report, so that a report without button data
    // does not make held buttons look released.
    if (read == sterrow::PressedRead::Foreign)
        return DM_RESULT_SUCCESS;
    std::vector<uint16_t> make(n), brk(n);
    usage->GetMakeList(m_previousUsages.data(), current.data(), make.data(), static_cast<int32_t>(n));
    usage->GetBreakList(m_previousUsages.data(), current.data(), brk.data(), static_cast<int32_t>(n));
    process_Events(report, length, make, brk);
    m_previousUsages = std::move(current);
    return DM_RESULT_SUCCESS;
}

void Sterrow5Event::HandleMOCReport(const uint8_t* report, int32_t length)
{
    if (!report || length < kMOCReportLength)
        return;
    uint32_t kind = 0;
    for (const MOCItem& m : kMOCItems)
        if (m.item == report[1])
            kind = m.kind;
    // An item outside the table still fires, with kind 0. For example, bytes 7, 0x18, 1, 0 give
    // state 1 and kind 4; a byte 2 other than 1 gives state 0.
    MOCEventArgs args{report[2] == 1 ? 1u : 0u, kind};
    m_mocEvents.fire(&IMOCEventsCallback::onMOCReportReceived, args);
}

void Sterrow5Event::process_Events(const uint8_t*, int32_t, const std::vector<uint16_t>& make,
                                   const std::vector<uint16_t>& brk)
{
    IHostCommand* command = nullptr;
    // Without a host command the report raises no events, yet decodeUsages still stores its usages
    // as the previous ones.
    if (m_device->getHostCommand(&command) != DM_RESULT_SUCCESS || !command)
        return;
    auto* base = dynamic_cast<BaseHostCommand*>(command);
    auto* ext = queried<IHostCommandExt>(command);

    // Events of the usages that report both their make and their break.
    auto both = [&](uint16_t usage, bool made) {
        // Returning true means the usage is dealt with, also when ext or base is null and no event
        // went out; otherwise a make would go on to the plain button below.
        switch (usage) {
        // Fires on make and break alike, as the level comes from the command and not from the
        // usage. The same holds for 0x81, 0x8A, 0x8B and 0xF8, while for 0x82, 0xA1 and 0xB5 make
        // or break is itself the new state.
        case 0x80:
            if (ext) {
                BatteryLevelEventArgs args{};
                ext->getBatteryLevel(args.batteryLevel);
                m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onBatteryLevelChanged, args);
            }
            return true;
        case 0x81:
            if (ext) {
                HeadsetStateEventArgs args{};
                ext->getHeadsetsInConference(args.headsetCount);
                args.headsetState = HEADSET_STATE_IN_CONFERENCE;
                m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
            }
            return true;
        case 0x82: {
            HeadsetStateEventArgs args{};
            args.headsetState = made ? HEADSET_STATE_IN_RANGE : HEADSET_STATE_OUT_OF_RANGE;
            m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
            return true;
        }
        case 0x8A:
        case 0x8B:
            if (base) {
                MOCEventArgs args{1, base->getMOCStates()};
                m_mocEvents.fire(usage == 0x8A ? &IMOCEventsCallback::onMOCStateChanged
                                               : &IMOCEventsCallback::onMOCHookChanged,
                                 args);
            }
            return true;
        case 0xA1:
            m_deviceEvents.fire(&IDeviceEventsCallback::onAudioStateChanged,
                                argsOf(HEADSET_BUTTON_AUDIO, made ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF));
            return true;
        case 0xB5: {
            DeviceEventArgs args = argsOf(HEADSET_BUTTON_MUTE, AUDIO_STATE_UNKNOWN, made);
            m_deviceEvents.fire(&IDeviceEventsCallback::onMuteStateChanged, args);
            m_deviceEvents.fire(&IDeviceEventsCallback::onButtonPressed, args);
            return true;
        }
        case 0xF8:
            if (base) {
                const uint32_t state = base->getMOCWindowsSpeaker() ? 1 : 0;
                m_mocEvents.fire(&IMOCEventsCallback::onMOCReportReceived, MOCEventArgs{state, kMOCWindowsSpeaker});
                m_audioSenseEvents.fire(&IAudioSenseEventsCallback::onAudioSenseChanged,
                                        AudioSenseEventArgs{state, kSenseSpeaker});
            }
            return true;
        default: return false;
        }
    };
    auto fireTalk = [&] {
        m_deviceEvents.fire(&IDeviceEventsCallback::onTalkButtonPressed, argsOf(HEADSET_BUTTON_TALK));
        m_deviceEvents.fire(&IDeviceEventsCallback::onButtonPressed, argsOf(HEADSET_BUTTON_TALK));
    };

    for (uint16_t usage : make) {
        if (usage == 0 || both(usage, true))
            continue;
        if (usage == 0xB7) {
            // Stays false when the command has no IAdvanceSettings, and the press is then reported
            // as with the dial tone off.
            bool dialTone = false;
            if (auto* advance = queried<IAdvanceSettings>(command))
                advance->getDialTone(dialTone);
            if (!dialTone) {
                fireTalk();
                continue;
            }
            // With the dial tone on, the talk button is the host's while it
            // is not signed on exclusively or a VOIP call is up.
            if (!base || !base->isExclusive() || base->checkCallActive()) {
                fireTalk();
                if (base)
                    return;
            }
            // Signed on exclusively with no call up, the press raises no event.
            continue;
        }
        if (usage == 0xF9) {
            m_mocEvents.fire(&IMOCEventsCallback::onMOCReportReceived, MOCEventArgs{1, kMOCMicrophone});
            m_audioSenseEvents.fire(&IAudioSenseEventsCallback::onAudioSenseChanged,
                                    AudioSenseEventArgs{1, kSenseMicrophone});
            continue;
        }
        m_deviceEvents.fire(&IDeviceEventsCallback::onButtonPressed, argsOf(sterrow::plainButtonOf(usage)));
    }
    // Breaks matter just for the usages that the both lambda knows; the release of a talk or plain
    // button raises no event.
    for (uint16_t usage : brk)
        if (usage != 0)
            both(usage, false);
}

void Sterrow5Event::HandleMOCDialTone(bool on)
{
    IHostCommand* command = nullptr;
    if (m_device->getHostCommand(&command) != DM_RESULT_SUCCESS || !command)
        return;
    auto* moc = queried<IMOCCommand>(command);
    if (!moc)
        return;
    // The command is switched first and the event follows; a command without IMOCCommand gets
    // neither.
    moc->Hook(on);
    m_mocEvents.fire(&IMOCEventsCallback::onMOCReportReceived, MOCEventArgs{on ? 1u : 0u, kMOCDialTone});
}
