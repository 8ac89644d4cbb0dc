/*
 * Turns the input reports of the QK26 into device events and repeated volume steps. setInputReport
 * compares the usages of a report with those kept in m_previous and hands new ones to make and
 * gone ones to brk, which fire the events and start or stop the volume timer. The timer's thread
 * shares just the atomic usage and countdown with the report thread, so VolumeTimerElapsed takes
 * no lock. The host command is looked up once, in the constructor, so it has to exist by then for
 * mute and version values to reach it.
 */
#include "DeviceManager/QK26Device/QK26Event.h"

#include "DeviceManager/QK26Device/QK26Command.h"
#include "DeviceManager/DeviceManager/ReportBytes.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

namespace {

constexpr USAGE kVendorPage = 0xFFA0;
constexpr USAGE kRFLink = 0xA1;
constexpr USAGE kVolumeUp = 0xB1;
constexpr USAGE kVolumeDown = 0xB2;
constexpr USAGE kMute = 0xB5;
constexpr USAGE kTalk = 0xB7;
constexpr USAGE kVersion = 0xE7;
constexpr uint8_t kButtonReport = 3;
// Report id, one byte, product id and version number (16 bits each).
constexpr int32_t kVersionReportLength = 6;
constexpr size_t kProductNameCharacters = 256;

} // namespace

QK26Event::QK26Event(IDevice* device)
    : m_device(device), m_mixer(device, kProductNameCharacters), m_query(static_cast<IDeviceEvents*>(this))
{
    FUNCLOG;
    if (m_device) {
        m_device->getDeviceAttributes(&m_attributes);
        m_device->getHostCommand(&m_hostCommand);
    }
    // Needs m_attributes, so it comes after the lookup above. The flag matters because
    // m_versionReportId starts at 0: without it, a report with id 0 would be taken for a version
    // report.
    m_versionReportSupported = GetInputReportIDForUsage(kVersion, m_versionReportId) == DM_RESULT_SUCCESS;
}

QK26Event::~QK26Event()
{
    // The timer callback uses this object and its mixer, so the timer has to end before the
    // members go.
    StopTimer();
}

void QK26Event::Release()
{
    FUNCLOG;
    delete this;
}

IDeviceEventsQuery* QK26Event::getQuery()
{
    return &m_query;
}

DMResult QK26Event::regCbDeviceEvents(IDeviceEventsCallback* callback)
{
    FUNCLOG;
    return m_events.subscribe(callback);
}

DMResult QK26Event::unregCbDeviceEvents(IDeviceEventsCallback* callback)
{
    FUNCLOG;
    return m_events.cancel_subscription(callback);
}

DMResult QK26Event::GetInputReportIDForUsage(USAGE usage, uint8_t& id)
{
    OwnedUsage u(m_attributes ? m_attributes->GetDeviceUsage(Input) : nullptr);
    return u ? u->GetReportID(kVendorPage, usage, id) : DM_RESULT_FAIL;
}

DMResult QK26Event::setInputReport(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    std::lock_guard<std::mutex> guard(m_reportLock);
    if (!report || length < 1)
        return DM_RESULT_SUCCESS;
    if (m_versionReportSupported && report[0] == m_versionReportId) {
        GetPellorVersion(report, length);
        return DM_RESULT_SUCCESS;
    }
    if (report[0] != kButtonReport)
        return DM_RESULT_SUCCESS;

    OwnedUsage u(m_attributes ? m_attributes->GetDeviceUsage(Input) : nullptr);
    if (!u)
        return DM_RESULT_FAIL;
    int max = u->GetMaxUsageListLength(kVendorPage);
    // Each list below gets n entries, with 0 marking an unused one; a negative maximum counts as
    // 0. A changed n restarts m_previous from zeros, so whatever the report holds then counts as
    // newly pressed.
    uint32_t n = max > 0 ? static_cast<uint32_t>(max) : 0;
    if (m_previous.size() != n)
        m_previous.assign(n, 0);
    std::vector<USAGE> current(n, 0), made(n, 0), broken(n, 0);
    uint32_t count = n;
    // On failure m_previous stays as it was, so the next readable report is compared with the last
    // readable one.
    if (u->GetUsages(kVendorPage, current.data(), count, report, length) != DM_RESULT_SUCCESS)
        return DM_RESULT_FAIL;
    u->GetMakeBreakList(m_previous.data(), current.data(), made.data(), broken.data(), n);
    for (USAGE usage : made) {
        if (!usage)
            break;
        make(usage);
    }
    for (USAGE usage : broken) {
        if (!usage)
            break;
        brk(usage);
    }
    m_previous = current;
    return DM_RESULT_SUCCESS;
}

void QK26Event::fireButton(HeadsetButton button)
{
    DeviceEventArgs args{button, AUDIO_STATE_UNKNOWN, false};
    m_events.fire(&IDeviceEventsCallback::onButtonPressed, args);
}

// Press and release alike.
void QK26Event::fireTalk()
{
    DeviceEventArgs args{HEADSET_BUTTON_TALK, AUDIO_STATE_UNKNOWN, false};
    m_events.fire(&IDeviceEventsCallback::onButtonPressed, args);
    m_events.fire(&IDeviceEventsCallback::onTalkButtonPressed, args);
}

void QK26Event::make(USAGE usage)
{
    switch (usage) {
    case kRFLink: {
        LogWriter_debug((std::string(__PRETTY_FUNCTION__) + " RFLink").c_str(), __PRETTY_FUNCTION__, "<>");
        DeviceEventArgs args{HEADSET_BUTTON_AUDIO, AUDIO_STATE_MONOOFF, false};
        m_events.fire(&IDeviceEventsCallback::onAudioStateChanged, args);
        break;
    }
    case kVolumeUp:
        LogWriter_debug((std::string(__PRETTY_FUNCTION__) + " Volume Up").c_str(), __PRETTY_FUNCTION__, "<>");
        // The step below comes at once, so a short tap moves the volume by one; the timer adds
        // steps only if the key stays down.
        StartTimer(kVolumeUp);
        AudioMixerIncreaseVolume();
        fireButton(HEADSET_BUTTON_VOLUME_UP);
        break;
    case kVolumeDown:
        LogWriter_debug((std::string(__PRETTY_FUNCTION__) + " Volume Down").c_str(), __PRETTY_FUNCTION__, "<>");
        StartTimer(kVolumeDown);
        AudioMixerDecreaseVolume();
        fireButton(HEADSET_BUTTON_VOLUME_DOWN);
        break;
    case kMute:
        LogWriter_debug((std::string(__PRETTY_FUNCTION__) + " Mute").c_str(), __PRETTY_FUNCTION__, "<>");
        MuteChanged(DeviceEventArgs{HEADSET_BUTTON_MUTE, AUDIO_STATE_UNKNOWN, true});
        break;
    case kTalk:
        LogWriter_debug((std::string(__PRETTY_FUNCTION__) + " Talk").c_str(), __PRETTY_FUNCTION__, "<>");
        fireTalk();
        break;
    default: fireButton(HEADSET_BUTTON_UNKNOWN); break;
    }
}

void QK26Event::brk(USAGE usage)
{
    switch (usage) {
    case kVolumeUp:
    case kVolumeDown:
        LogWriter_debug((std::string(__PRETTY_FUNCTION__) + (usage == kVolumeUp ? " Volume Up" : " Volume Down")).c_str(),
                        __PRETTY_FUNCTION__, "<>");
        StopTimer();
        break;
    case kMute:
        LogWriter_debug((std::string(__PRETTY_FUNCTION__) + " Mute").c_str(), __PRETTY_FUNCTION__, "<>");
        MuteChanged(DeviceEventArgs{HEADSET_BUTTON_MUTE, AUDIO_STATE_UNKNOWN, false});
        break;
    case kTalk:
        LogWriter_debug((std::string(__PRETTY_FUNCTION__) + " Talk").c_str(), __PRETTY_FUNCTION__, "<>");
        fireTalk();
        break;
    default: break;
    }
}

// Stores the state before the events go out, so the command already holds it when they are fired.
// A missing command, or one of another type, gives a null cast and just skips the store. The mixer
// is touched on unmute alone; muting leaves it as it is.
void QK26Event::MuteChanged(const DeviceEventArgs& args)
{
    FUNCLOG;
    if (auto* command = dynamic_cast<QK26Command*>(m_hostCommand))
        command->setMute(args.muted);
    if (!args.muted)
        AudioMixerMicrophoneMute(false);
    m_events.fire(&IDeviceEventsCallback::onButtonPressed, args);
    m_events.fire(&IDeviceEventsCallback::onMuteStateChanged, args);
}

void QK26Event::GetPellorVersion(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    LogWriter_debug("Pellor Version report received", __PRETTY_FUNCTION__, "<>");
    // A short report carries no version; never read past it.
    if (length < kVersionReportLength)
        return;
    auto* command = dynamic_cast<QK26Command*>(m_hostCommand);
    if (!command)
        return;
    ReportBytes bytes(report, length);
    // Bytes 2 and 3 hold the product id, 4 and 5 the version, hence the minimum of 6. The casts
    // keep both in 0 to 65535: the bits of 55877, the QK26 product id, read as a signed 16-bit
    // number would be -9659.
    command->setProductId(static_cast<uint16_t>(bytes.int16At(2)));
    command->setVersionNumber(static_cast<uint16_t>(bytes.int16At(4)));
}

void QK26Event::StartTimer(int32_t usage)
{
    FUNCLOG;
    // Set before the check for a running timer: if a second volume key goes down while the first
    // is held, the existing timer takes over the new key and counts its delay afresh.
    m_timerUsage = usage;
    m_countdown = kInitialDelay;
    std::lock_guard<std::mutex> guard(m_timerLock);
    if (m_timer)
        return;
    m_timer = std::make_unique<Korvane::Timer>("Timer_QK26Event_VolumeTimer");
    // The callback works on this raw pointer instead of m_timer, because StopTimer empties m_timer
    // while a callback may still run; the object itself lives until stop has returned.
    Korvane::Timer* timer = m_timer.get();
    // The timer runs once per arming: re-arm from the callback while the key is held.
    timer->StartOnce(
        [this, timer] {
            VolumeTimerElapsed();
            timer->reset(kTimerPeriodMs);
        },
        kTimerPeriodMs);
}

void QK26Event::StopTimer()
{
    FUNCLOG;
    std::unique_ptr<Korvane::Timer> timer;
    {
        std::lock_guard<std::mutex> guard(m_timerLock);
        timer = std::move(m_timer);
    }
    // Joined without the lock: the callback never takes it, but stay clear.
    if (timer)
        timer->stop();
}

bool QK26Event::volumeTimerRunning() const
{
    std::lock_guard<std::mutex> guard(m_timerLock);
    return m_timer != nullptr;
}

void QK26Event::VolumeTimerElapsed()
{
    // With a delay of 10 and a period of 30 ms, ticks 1 to 10 bring the countdown to 0, and tick
    // 11, about 330 ms after the press, makes the first repeated step. The exchange writes only if
    // the value is still the one read, so a countdown restarted by StartTimer in between is not
    // overwritten.
    uint32_t left = m_countdown.load();
    if (left != 0) {
        m_countdown.compare_exchange_strong(left, left - 1);
        return;
    }
    if (m_timerUsage == kVolumeDown)
        AudioMixerDecreaseVolume();
    else if (m_timerUsage == kVolumeUp)
        AudioMixerIncreaseVolume();
}

void QK26Event::InitAudioMixer()
{
    m_mixer.init();
}

void QK26Event::AudioMixerIncreaseVolume()
{
    m_mixer.incrementVolume();
}

void QK26Event::AudioMixerDecreaseVolume()
{
    m_mixer.decrementVolume();
}

void QK26Event::AudioMixerMicrophoneMute(bool mute)
{
    m_mixer.microphoneMute(mute);
}
