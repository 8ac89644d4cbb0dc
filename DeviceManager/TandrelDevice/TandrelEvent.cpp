/*
 * Decodes the vendor buttons of an input report and passes the changes to subscribers.
 * setInputReport compares the report with m_previousUsages; a new press goes to onMake, which
 * looks it up in a table, runs its action and fires its events, while of the releases only the
 * radio link's has an effect. Volume and mute actions also drive the computer's audio mixer, which
 * is fetched on first use and replaced until then by a mixer that does nothing. Link changes are
 * stored in the TandrelCommand before subscribers hear of them.
 */
#include "DeviceManager/TandrelDevice/TandrelEvent.h"

#include "DeviceManager/DeviceManager/DeviceUsage.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "DeviceManager/TandrelDevice/TandrelCommand.h"
#include "Foundation/LogWriter.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr USAGE kVendorPage = 0xFFA0;
constexpr USAGE kRFLinkUsage = 0xA1;
constexpr const char* kFunction = "setInputReport";

using Callback = void (IDeviceEventsCallback::*)(const DeviceEventArgs&);

void logDecoded(const char* suffix)
{
    LogWriter_info((std::string(kFunction) + suffix).c_str(), kFunction, "<>");
}

} // namespace

// One pressed vendor button: its log suffix, what the handler does first,
// and the events it fires.
struct TandrelEvent::Row {
    USAGE usage;
    const char* suffix;
    // Null when the button needs nothing done before its events.
    void (TandrelEvent::*action)();
    HeadsetButton button;
    // False for mute, whose action fires onButtonPressed itself; true there would announce the
    // press twice.
    bool buttonEvent;
    // A second, more specific event fired after onButtonPressed, or null.
    Callback then;
};

// m_mixer points at the member mixer from the start and is never null, so the actions and the
// destructor use it unchecked.
TandrelEvent::TandrelEvent(IDevice* device) : m_device(device), m_mixer(&m_nullMixer), m_query(this) {}

TandrelEvent::~TandrelEvent()
{
    // Gives back the system mixer if one was fetched; for the member mixer this call does nothing.
    m_mixer->Release();
}

void TandrelEvent::Release()
{
    delete this;
}

IDeviceEventsQuery* TandrelEvent::getQuery()
{
    return &m_query;
}

DMResult TandrelEvent::regCbDeviceEvents(IDeviceEventsCallback* callback)
{
    return m_subscribers.subscribe(callback);
}

DMResult TandrelEvent::unregCbDeviceEvents(IDeviceEventsCallback* callback)
{
    return m_subscribers.cancel_subscription(callback);
}

// Any exception, including the one thrown below when the usages cannot be read, becomes
// DM_RESULT_FAIL.
DMResult TandrelEvent::setInputReport(const uint8_t* report, int32_t length)
{
    try {
        IDeviceAttributes* attributes = m_device.getDeviceAttributes();
        std::unique_ptr<IDeviceUsage, IDisposableDeleter> usage(attributes ? attributes->GetDeviceUsage(Input)
                                                                            : nullptr);
        if (!usage)
            return DM_RESULT_FAIL;
        int capacity = usage->GetMaxUsageListLength(kVendorPage);
        std::vector<USAGE> current(capacity > 0 ? static_cast<size_t>(capacity) : 0);
        uint32_t count = static_cast<uint32_t>(current.size());
        if (usage->GetUsages(kVendorPage, current.data(), count, report, length) != DM_RESULT_SUCCESS)
            throw std::runtime_error("GetUsages failed");
        current.resize(std::min<size_t>(count, current.size()));

        MakeBreak changes = get_make_break_list(m_previousUsages, current);
        // A zero ends the list: entries after it are not looked at. The loop over the releases
        // follows the same rule.
        for (USAGE made : changes.makeList) {
            if (made == 0)
                break;
            onMake(made);
        }
        for (USAGE broken : changes.breakList) {
            if (broken == 0)
                break;
            if (broken == kRFLinkUsage) {
                logDecoded(" RFLink down");
                RFLinkChanged(false);
            }
        }
        // Stored after the handlers have run, so a report that fails midway leaves the previous
        // list as the base for the next comparison.
        m_previousUsages = std::move(current);
        return DM_RESULT_SUCCESS;
    } catch (...) {
        return DM_RESULT_FAIL;
    }
}

// The order is log, action, onButtonPressed, then the specific event. For 0xB3 there is no action:
// onButtonPressed fires with HEADSET_BUTTON_VOLUME_UP_HELD, then onFlashButtonPressed with the
// same args.
void TandrelEvent::onMake(USAGE usage)
{
    static const Row rows[] = {
        {0xB1, " VolumeUp", &TandrelEvent::AudioMixerIncreaseVolume, HEADSET_BUTTON_VOLUME_UP, true, nullptr},
        {0xB2, " VolumeDown", &TandrelEvent::AudioMixerDecreaseVolume, HEADSET_BUTTON_VOLUME_DOWN, true, nullptr},
        {0xB3, " VolumeUpHeld", nullptr, HEADSET_BUTTON_VOLUME_UP_HELD, true,
         &IDeviceEventsCallback::onFlashButtonPressed},
        {0xB4, " VolumeDownHeld", nullptr, HEADSET_BUTTON_VOLUME_DOWN_HELD, true, nullptr},
        {0xB5, " Mute", &TandrelEvent::MuteChanged, HEADSET_BUTTON_UNKNOWN, false, nullptr},
        {0xB6, " MuteHeld", nullptr, HEADSET_BUTTON_MUTE_HELD, true, &IDeviceEventsCallback::onSmartButtonPressed},
        {0xB7, " Talk", nullptr, HEADSET_BUTTON_TALK, true, &IDeviceEventsCallback::onTalkButtonPressed},
    };
    // Used for usages not in the table, so subscribers still learn that some button was pressed.
    static const Row unknown{0, " default", nullptr, HEADSET_BUTTON_UNKNOWN, true, nullptr};

    // The link usage is no button and has a release that matters too, so it is handled apart from
    // the table.
    if (usage == kRFLinkUsage) {
        logDecoded(" RFLink up");
        RFLinkChanged(true);
        return;
    }
    const Row* row = &unknown;
    for (const Row& r : rows)
        if (r.usage == usage)
            row = &r;
    logDecoded(row->suffix);
    if (row->action)
        (this->*row->action)();
    DeviceEventArgs args{};
    args.button = row->button;
    if (row->buttonEvent)
        m_subscribers.fire(&IDeviceEventsCallback::onButtonPressed, args);
    if (row->then)
        m_subscribers.fire(row->then, args);
}

// Without a TandrelCommand neither the state is stored nor the event fired. The link is reported
// as audio state: up as MONOON, down as MONOOFF.
void TandrelEvent::RFLinkChanged(bool up)
{
    auto* command = dynamic_cast<TandrelCommand*>(m_device.getHostCommand());
    if (!command)
        return;
    command->SetRFLinkState(up);
    DeviceEventArgs args{};
    args.button = HEADSET_BUTTON_AUDIO;
    args.audioState = up ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF;
    m_subscribers.fire(&IDeviceEventsCallback::onAudioStateChanged, args);
}

// Asks the headset for its mute state, since the press does not tell it. The microphone is only
// ever unmuted here: muting the headset leaves the computer's setting as it is. Both events carry
// the same args.
void TandrelEvent::MuteChanged()
{
    IHostCommand* command = m_device.getHostCommand();
    if (!command)
        return;
    bool muted = false;
    // An unreadable mute state is reported as unmuted but leaves the
    // computer's microphone alone.
    const bool read = command->getMute(muted) == DM_RESULT_SUCCESS;
    if (read && !muted)
        AudioMixerMicrophoneMute(false);
    DeviceEventArgs args{};
    args.button = HEADSET_BUTTON_MUTE;
    args.muted = muted;
    m_subscribers.fire(&IDeviceEventsCallback::onMuteStateChanged, args);
    m_subscribers.fire(&IDeviceEventsCallback::onButtonPressed, args);
}

// Does nothing once the system mixer is held. When fetching fails, the member mixer stays in place
// and the next volume or mute action tries again.
void TandrelEvent::InitAudioMixer()
{
    if (m_mixer != &m_nullMixer)
        return;
    IAudioMixer* mixer = nullptr;
    if (getAudioMixer(&mixer) == -1 || !mixer)
        return;
    m_mixer = mixer;
    m_mixer->attach(m_device.getProductName().c_str());
}

void TandrelEvent::AudioMixerIncreaseVolume()
{
    InitAudioMixer();
    m_mixer->incrementVolume();
}

void TandrelEvent::AudioMixerDecreaseVolume()
{
    InitAudioMixer();
    m_mixer->decrementVolume();
}

void TandrelEvent::AudioMixerMicrophoneMute(bool mute)
{
    InitAudioMixer();
    // Writes just when the setting differs, so a microphone already in the wanted state is not set
    // again.
    if (m_mixer->getMicrophoneMute() != mute)
        m_mixer->setMicrophoneMute(mute);
}
