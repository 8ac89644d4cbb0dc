/*
 * Compares the vendor usages pressed in each input report with those of the report before and
 * fires subscriber events for the differences. setInputReport takes the pressed list from
 * sterrow::readPressed and hands each make to onMake, which picks the link, mute, talk, volume or
 * plain button path; of the breaks, only the RF link's is acted on. m_previousUsages carries the
 * state from one report to the next, and the mixer is obtained on a volume press and then kept
 * until destruction.
 */
#include "DeviceManager/SterrowDevice/SterrowEvent.h"

#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "DeviceManager/SterrowDevice/SterrowButtons.h"
#include "DeviceManager/SterrowDevice/SterrowReports.h"
#include "Hidal/HidParser.h"
#include "DeviceManager/SterrowDevice/SterrowCommand.h"
#include "Foundation/LogWriter.h"

#include <array>
#include <memory>

namespace {

constexpr USAGE kVendorPage = 0xFFA0;
constexpr USAGE kIgnoredUsage = 0x32;
constexpr USAGE kRFLinkUsage = 0xA1;
constexpr USAGE kMuteUsage = 0xB5;
constexpr USAGE kTalkUsage = 0xB7;
constexpr size_t kProductNameLength = 1024;

DeviceEventArgs argsOf(HeadsetButton button)
{
    DeviceEventArgs args{};
    args.button = button;
    return args;
}

} // namespace

SterrowEvent::SterrowEvent(IDevice* device) : m_device(device), m_query(this)
{
    FUNCLOG;
    if (m_device)
        m_device->getDeviceAttributes(&m_attributes);
}

SterrowEvent::~SterrowEvent()
{
    FUNCLOG;
    if (m_mixer) {
        // Undoes the attach made in Init, so it has to come before Release gives the mixer up.
        m_mixer->detach();
        m_mixer->Release();
    }
}

void SterrowEvent::Release()
{
    delete this;
}

IDeviceEventsQuery* SterrowEvent::getQuery()
{
    return &m_query;
}

DMResult SterrowEvent::regCbDeviceEvents(IDeviceEventsCallback* callback)
{
    return m_subscribers.subscribe(callback);
}

DMResult SterrowEvent::unregCbDeviceEvents(IDeviceEventsCallback* callback)
{
    return m_subscribers.cancel_subscription(callback);
}

DMResult SterrowEvent::setInputReport(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    // Whatever is thrown below, by an allocation or by a host command reached through onMake,
    // becomes DM_RESULT_FAIL and does not reach the report-reader thread.
    try {
        std::unique_ptr<IDeviceUsage, IDisposableDeleter> usage(m_attributes ? m_attributes->GetDeviceUsage(Input)
                                                                              : nullptr);
        if (!usage)
            return DM_RESULT_FAIL;
        std::vector<USAGE> current;
        uint32_t count = 0;
        switch (sterrow::readPressed(*usage, kVendorPage, report, length, current, count)) {
        case sterrow::PressedRead::Unreadable: return DM_RESULT_FAIL;
        case sterrow::PressedRead::Foreign: return DM_RESULT_SUCCESS;
        case sterrow::PressedRead::Read: break;
        }
        const size_t n = current.size();
        // Both lists must have the one length passed below; before the first report the previous
        // list is empty and is filled up with zeros here.
        m_previousUsages.resize(n);

        // The full lists are compared, so a break beyond the pressed count is seen.
        std::vector<USAGE> makes(n), breaks(n);
        const auto listLength = static_cast<int32_t>(n);
        // With 0xB1 held before and only 0xB7 pressed now, makes holds 0xB7 and breaks holds 0xB1;
        // a usage in both lists appears in neither result.
        usage->GetMakeList(m_previousUsages.data(), current.data(), makes.data(), listLength);
        usage->GetBreakList(m_previousUsages.data(), current.data(), breaks.data(), listLength);
        // Saved before any event is fired, so an exception on the way does not make the same press
        // count as new in the next report.
        m_previousUsages = current;
        if (count == 0)
            return DM_RESULT_SUCCESS;

        for (USAGE made : makes)
            if (made != 0)
                onMake(made);
        for (USAGE broken : breaks)
            if (broken == kRFLinkUsage)
                RFLinkChanged(false);
        return DM_RESULT_SUCCESS;
    } catch (...) {
        return DM_RESULT_FAIL;
    }
}

void SterrowEvent::onMake(USAGE usage)
{
    switch (usage) {
    case kIgnoredUsage: return;
    case kRFLinkUsage: RFLinkChanged(true); return;
    case kMuteUsage: MuteChanged(); return;
    case kTalkUsage:
        // Talk is reported twice, first through its own callback and then as a general button
        // press.
        m_subscribers.fire(&IDeviceEventsCallback::onTalkButtonPressed, argsOf(HEADSET_BUTTON_TALK));
        m_subscribers.fire(&IDeviceEventsCallback::onButtonPressed, argsOf(HEADSET_BUTTON_TALK));
        return;
    default: break;
    }
    // The volume is stepped first and the press is still reported below. The held usages 0xB3 and
    // 0xB4 fire the event without stepping, and a usage outside the table, such as 0xB8, is
    // reported as HEADSET_BUTTON_UNKNOWN.
    if (usage == 0xB1)
        VolumeUp();
    else if (usage == 0xB2)
        VolumeDown();
    m_subscribers.fire(&IDeviceEventsCallback::onButtonPressed, argsOf(sterrow::plainButtonOf(usage)));
}

void SterrowEvent::RFLinkChanged(bool up)
{
    FUNCLOG;
    IHostCommand* command = nullptr;
    if (!m_device || m_device->getHostCommand(&command) != DM_RESULT_SUCCESS)
        return;
    // Recorded before the event, so a subscriber that calls setAudioState in response is compared
    // with the new state. With a host command of another class the cast gives null and only this
    // step is skipped.
    if (auto* sterrow = dynamic_cast<SterrowCommand*>(command))
        sterrow->SetRFLinkState(up);
    DeviceEventArgs args = argsOf(HEADSET_BUTTON_AUDIO);
    args.audioState = up ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF;
    m_subscribers.fire(&IDeviceEventsCallback::onAudioStateChanged, args);
}

void SterrowEvent::MuteChanged()
{
    FUNCLOG;
    IHostCommand* command = nullptr;
    if (!m_device || m_device->getHostCommand(&command) != DM_RESULT_SUCCESS || !command)
        return;
    DeviceEventArgs args = argsOf(HEADSET_BUTTON_MUTE);
    bool muted = false;
    // The usage tells only that the button was pressed, so the resulting state is asked of the
    // host command; without one, neither event is fired.
    command->getMute(muted);
    args.muted = muted;
    m_subscribers.fire(&IDeviceEventsCallback::onMuteStateChanged, args);
    m_subscribers.fire(&IDeviceEventsCallback::onButtonPressed, args);
}

void SterrowEvent::Init()
{
    FUNCLOG;
    // Runs before each volume step, so a held mixer is reused, and a failed attempt is retried at
    // the next press.
    if (m_mixer)
        return;
    if (getAudioMixer(&m_mixer) == -1 || !m_mixer) {
        // Reset so that neither the volume methods nor the destructor use a pointer left by a
        // failed call.
        m_mixer = nullptr;
        return;
    }
    std::array<wchar_t, kProductNameLength> name{};
    // Without a device or a product name the mixer is still attached, with an empty name.
    if (!m_device || m_device->getProductName(name.data(), static_cast<int>(name.size())) != DM_RESULT_SUCCESS)
        name[0] = L'\0';
    m_mixer->attach(name.data());
}

void SterrowEvent::VolumeUp()
{
    FUNCLOG;
    Init();
    if (m_mixer)
        m_mixer->incrementVolume();
}

void SterrowEvent::VolumeDown()
{
    FUNCLOG;
    Init();
    if (m_mixer)
        m_mixer->decrementVolume();
}
