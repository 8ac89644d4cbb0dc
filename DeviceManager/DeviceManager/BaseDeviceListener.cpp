/*
 * Connects a host application to one device in both directions. Host calls go down through
 * m_hostCommand, with narrower interfaces reached by a cast that may fail, and device callbacks
 * come up through the on... handlers, which translate them and pass them to fire. Mute is the
 * operation with state of its own: setMute runs delayedMute, which either writes through
 * SetDeviceMute or leaves the value in m_pendingMute for DelayedMuteTimerExpired. Those two
 * methods share m_pendingMute, m_delayedMuteState and m_lastMuteChange under m_muteLock.
 */
#include "DeviceManager/DeviceManager/BaseDeviceListener.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

// These usages are looked up in the device's attributes before a request is sent: the first as a
// button in an output or feature report, the second as a feature button, the third as a feature
// value.
constexpr USAGE kMuteUsage = 0xB5;
constexpr USAGE kTiltoraUsage = 0xA3;
constexpr USAGE kAudioLinkUsage = 0xA5;
// The one line value the default line cannot be set to.
constexpr LineType kRefusedDefaultLine = static_cast<LineType>(3);

constexpr const char* kRegisterText = "void RegisterForDeviceEvents(IDeviceEvents *, BaseDeviceListener *)";
constexpr const char* kUnregisterText = "void UnRegisterForDeviceEvents(IDeviceEvents *, BaseDeviceListener *)";
constexpr const char* kSetDeviceMuteText = "DMResult BaseDeviceListener::SetDeviceMute(bool)";

} // namespace

// The last change is dated one full window back, so the first setMute finds at least 1000 ms
// elapsed and is not deferred.
BaseDeviceListener::BaseDeviceListener(IDevice* device)
    : m_device(device),
      m_lastMuteChange(Korvane::TimeSeam::now() - std::chrono::milliseconds(kMuteWindowMs)),
      m_delayedMuteTimer("Timer_BaseDeviceListener_DelayedMuteTimer"), m_query(this)
{
    FUNCLOG;
    m_device->getDeviceEvents(&m_deviceEvents);
    m_device->getHostCommand(&m_hostCommand);
    m_device->getDeviceAttributes(&m_attributes);
    // The buffer starts zeroed and its last element is set to zero again after the call, so the
    // assignment to m_devicePath stops inside the 1024 characters even if getDevicePath fills them
    // all.
    std::vector<wchar_t> path(kPathBufferLength, L'\0');
    m_device->getDevicePath(path.data(), kPathBufferLength);
    path.back() = L'\0';
    m_devicePath = path.data();
    // Subscribing comes last because callbacks can arrive on another thread from here on, and they
    // read m_devicePath through fire.
    registerForDeviceEvents();
}

// The explicit stop is needed because members are destroyed in reverse order of declaration: both
// mutexes would go before the timer, whose callback locks one of them.
BaseDeviceListener::~BaseDeviceListener()
{
    FUNCLOG;
    unregisterForDeviceEvents();
    // The timer's callback takes the mute lock: end it before the lock goes.
    m_delayedMuteTimer.stop();
}

void BaseDeviceListener::registerForDeviceEvents()
{
    funclog scope(kRegisterText);
    changeDeviceEventSubscriptions(m_deviceEvents, this, true);
}

void BaseDeviceListener::unregisterForDeviceEvents()
{
    funclog scope(kUnregisterText);
    changeDeviceEventSubscriptions(m_deviceEvents, this, false);
}

// The listener must have been created with new and must not be touched after this call. The
// pointer given out by getQuery dies with it.
void BaseDeviceListener::Release()
{
    delete this;
}

IDeviceListenerQuery* BaseDeviceListener::getQuery()
{
    return &m_query;
}

DMResult BaseDeviceListener::registerCallback(IDeviceListenerCallback* callback)
{
    return m_subscribers.subscribe(callback);
}

DMResult BaseDeviceListener::unregisterCallback(IDeviceListenerCallback* callback)
{
    return m_subscribers.cancel_subscription(callback);
}

// Without a host command the plain forwards answer DM_RESULT_NOT_SUPPORTED
// (after clearing their output), like every other operation.
DMResult BaseDeviceListener::ring(bool on)
{
    FUNCLOG;
    return m_hostCommand ? m_hostCommand->setRing(on) : DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDeviceListener::getAudioState(AudioState& state) const
{
    FUNCLOG;
    state = AUDIO_STATE_UNKNOWN;
    return m_hostCommand ? m_hostCommand->getAudioState(state) : DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDeviceListener::setAudioState(AudioState state)
{
    FUNCLOG;
    return m_hostCommand ? m_hostCommand->setAudioState(state) : DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDeviceListener::getMute(bool& muted) const
{
    FUNCLOG;
    muted = false;
    return m_hostCommand ? m_hostCommand->getMute(muted) : DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDeviceListener::getTiltora(bool& on) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto* settings = hostCommandAs<IDeviceSettings>();
        // The feature usage and the IDeviceSettings interface are both required. If either is
        // missing, the caller's value stays as it was, whereas getMute clears its output first.
        if (!m_attributes || !m_attributes->HasBtnUsage(kTiltoraUsage, Feature) || !settings)
            return DM_RESULT_NOT_SUPPORTED;
        return settings->getTiltoraEnabled(on);
    });
}

DMResult BaseDeviceListener::setTiltora(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto* settings = hostCommandAs<IDeviceSettings>();
        if (!m_attributes || !m_attributes->HasBtnUsage(kTiltoraUsage, Feature) || !settings)
            return DM_RESULT_NOT_SUPPORTED;
        return settings->setTiltoraEnabled(on);
    });
}

DMResult BaseDeviceListener::getAudioMixerState(int32_t&) const
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDeviceListener::setAudioMixerState(int32_t)
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseDeviceListener::getDefaultLine(LineType& line) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto* settings = hostCommandAs<IDeviceSettings>();
        return settings ? settings->getPhoneLine(line) : DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult BaseDeviceListener::setDefaultLine(LineType line)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto* settings = hostCommandAs<IDeviceSettings>();
        // The interface is tested before the argument, so a device without IDeviceSettings answers
        // DM_RESULT_NOT_SUPPORTED even for the refused line.
        if (!settings)
            return DM_RESULT_NOT_SUPPORTED;
        if (line == kRefusedDefaultLine)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        return settings->setPhoneLine(line);
    });
}

DMResult BaseDeviceListener::inCall(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto* voip = hostCommandAs<IVOIPCall>();
        return voip ? voip->setVOIPCallActive(on) : DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult BaseDeviceListener::setActiveLink(LineType line, bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto* ext = hostCommandAs<IHostCommandExt>();
        return ext ? ext->setActiveLink(line, on) : DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult BaseDeviceListener::isLineActive(LineType line, bool& active) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto* ext = hostCommandAs<IHostCommandExt>();
        return ext ? ext->isLineActive(line, active) : DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult BaseDeviceListener::hold(LineType line, bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto* ext = hostCommandAs<IHostCommandExt>();
        return ext ? ext->hold(line, on) : DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult BaseDeviceListener::getHoldState(LineType line, bool& held)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto* ext = hostCommandAs<IHostCommandExt>();
        return ext ? ext->getHoldState(line, held) : DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult BaseDeviceListener::getAudioLinkState(AudioLinkState& state) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto* ext = hostCommandAs<IHostCommandExt>();
        // This usage is looked up as a value, not as a button, hence HasValUsage here.
        if (!m_attributes || !m_attributes->HasValUsage(kAudioLinkUsage, Feature) || !ext)
            return DM_RESULT_NOT_SUPPORTED;
        return ext->getAudioLinkState(state);
    });
}

DMResult BaseDeviceListener::getAudioLocation(AudioLocation& location) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        auto* ext = hostCommandAs<IHostCommandExt>();
        return ext ? ext->getAudioLocation(location) : DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult BaseDeviceListener::setMute(bool mute)
{
    FUNCLOG;
    return DM_xcptnet([&] { return delayedMute(mute); });
}

// The timer's callback takes the mute lock, and stopping the timer waits for
// a callback that runs; so the timer is never stopped while the mute lock is
// held with a callback possibly due. Only setMute arms the timer, and its
// callers are serialised, so between releasing the mute lock and stopping
// the timer nobody can arm it again.
DMResult BaseDeviceListener::delayedMute(bool requested)
{
    using namespace std::chrono;
    // Lock order is m_muteRequestLock, then m_muteLock. The timer's callback takes only the
    // second, so this thread can wait for it while holding the first.
    std::lock_guard<std::mutex> serial(m_muteRequestLock);

    // A callback that has run (state back to 0) may still be finishing; a
    // timer still busy with it would refuse the next arming.
    std::unique_lock<std::mutex> lock(m_muteLock);
    // State and timer are tested again after each relock, since the callback may have moved on
    // while the lock was free.
    while (m_delayedMuteState == 0 && m_delayedMuteTimer.IsRunning()) {
        lock.unlock();
        m_delayedMuteTimer.stop();
        lock.lock();
    }
    LogWriter_info((std::string("Enter setMute value: ") + (requested ? "1" : "0")).c_str(), __PRETTY_FUNCTION__,
                   "<>");
    bool current = false;
    // A failed read ends the request with that error before the timer or the pending value is
    // touched.
    DMResult result = m_hostCommand ? m_hostCommand->getMute(current) : DM_RESULT_NOT_SUPPORTED;
    if (result != DM_RESULT_SUCCESS)
        return result;

    const auto elapsed = duration_cast<microseconds>(Korvane::TimeSeam::now() - m_lastMuteChange);
    // A negative elapsed time also counts as inside.
    const bool inside = elapsed < microseconds(milliseconds(m_muteWindowMs));
    const bool running = m_delayedMuteTimer.IsRunning();

    // State 0 means no change is waiting; state 1 means the timer is armed and m_pendingMute holds
    // the value to write.
    if (m_delayedMuteState == 0) {
        if (requested == current || running)
            return DM_RESULT_SUCCESS;
        // Only a successful write starts a new window, so a failed one can be tried again without
        // waiting.
        if (!inside) {
            result = SetDeviceMute(requested);
            if (result == DM_RESULT_SUCCESS)
                m_lastMuteChange = Korvane::TimeSeam::now();
            return result;
        }
        m_pendingMute = requested;
        const auto elapsedMs = static_cast<uint64_t>(duration_cast<milliseconds>(elapsed).count());
        m_delayedMuteTimer.stop(); // idle here: returns at once
        // The delay is the rest of the window: a request 300 ms after the last change waits 1000 -
        // 300 = 700 ms. If the elapsed time is -200 ms, the unsigned arithmetic wraps round to
        // 1200 ms, which again ends one window after m_lastMuteChange.
        m_delayedMuteTimer.StartOnce([this] { DelayedMuteTimerExpired(); }, m_muteWindowMs - elapsedMs);
        // Set before m_muteLock is released, so a callback that comes due at once still finds
        // state 1 when it gets the lock.
        m_delayedMuteState = 1;
        return DM_RESULT_SUCCESS;
    }

    // The comparison is with the pending value, not the device's current one, because the pending
    // value is what the device is about to receive.
    if (requested == m_pendingMute || !running)
        return DM_RESULT_SUCCESS;
    // For example, with mute requested at 300 ms and unmute at 500 ms, only m_pendingMute flips,
    // and the callback at 1000 ms writes unmute.
    if (inside) {
        // The timer keeps its deadline: the last value asked for is applied.
        m_pendingMute = requested;
        return DM_RESULT_SUCCESS;
    }
    // After the window the timer is due and its callback may be waiting for
    // the mute lock: apply here, leave it nothing to do, and wait for it only
    // once the lock is released.
    m_delayedMuteState = 0;
    result = SetDeviceMute(requested);
    if (result == DM_RESULT_SUCCESS)
        m_lastMuteChange = Korvane::TimeSeam::now();
    lock.unlock();
    m_delayedMuteTimer.stop();
    return result;
}

// State 1 means the pending value is still wanted. State 0 means delayedMute has applied a newer
// one itself, and writing here would overwrite it. The new time stamp makes the next window count
// from the deferred write.
void BaseDeviceListener::DelayedMuteTimerExpired()
{
    void_xcptnet([&] {
        std::lock_guard<std::mutex> lock(m_muteLock);
        if (m_delayedMuteState == 1) {
            SetDeviceMute(m_pendingMute);
            m_lastMuteChange = Korvane::TimeSeam::now();
        }
        m_delayedMuteState = 0;
    });
}

// Both callers hold m_muteLock and do the window bookkeeping themselves; this method only writes.
// Missing attributes give DM_RESULT_FAIL, a missing interface or usage DM_RESULT_NOT_SUPPORTED.
// The usage may be in either an output or a feature report.
DMResult BaseDeviceListener::SetDeviceMute(bool value)
{
    if (!m_attributes)
        return DM_RESULT_FAIL;
    auto* ext = hostCommandAs<IHostCommandExt>();
    if (!ext) {
        LogWriter_error("Can't set mute, no IHostCommandExt interface", kSetDeviceMuteText, "<>");
        return DM_RESULT_NOT_SUPPORTED;
    }
    if (m_attributes->HasBtnUsage(kMuteUsage, Output) || m_attributes->HasBtnUsage(kMuteUsage, Feature))
        return ext->setHeadsetMute(value);
    LogWriter_error("Can't set mute, device doesn't have Mute usage", kSetDeviceMuteText, "<>");
    return DM_RESULT_NOT_SUPPORTED;
}

// Common exit of the handlers below; it sends m_devicePath along with the event.
void BaseDeviceListener::fire(const ListenerEvent& event)
{
    fireListenerEvent(m_subscribers, event, m_devicePath);
}

// The talk, flash, smart button and battery handlers only trace, so subscribers get no event from
// them.
void BaseDeviceListener::onTalkButtonPressed(const DeviceEventArgs&)
{
    FUNCLOG;
}

void BaseDeviceListener::onButtonPressed(const DeviceEventArgs& args)
{
    FUNCLOG;
    fire(headsetButtonEvent(args.button));
}

void BaseDeviceListener::onMuteStateChanged(const DeviceEventArgs& args)
{
    FUNCLOG;
    fire(muteStateEvent(args));
}

void BaseDeviceListener::onAudioStateChanged(const DeviceEventArgs& args)
{
    FUNCLOG;
    fire(audioStateEvent(args));
}

void BaseDeviceListener::onFlashButtonPressed(const DeviceEventArgs&)
{
    FUNCLOG;
}

void BaseDeviceListener::onSmartButtonPressed(const DeviceEventArgs&)
{
    FUNCLOG;
}

void BaseDeviceListener::onBatteryLevelChanged(const BatteryLevelEventArgs&)
{
    FUNCLOG;
}

void BaseDeviceListener::onHeadsetStateChanged(const HeadsetStateEventArgs& args)
{
    FUNCLOG;
    // A state for which headsetStateEvent yields no event is dropped here without notice to
    // subscribers; onBaseEventReceived treats baseEvent the same way.
    if (auto event = headsetStateEvent(args))
        fire(*event);
}

void BaseDeviceListener::onBaseEventReceived(const BaseEventArgs& args)
{
    FUNCLOG;
    if (auto event = baseEvent(args.baseEventType))
        fire(*event);
}

void BaseDeviceListener::onPresenceChanged(const MobilePresenceEventArgs& args)
{
    FUNCLOG;
    fire(mobilePresenceEvent(args.mobileCallState));
}
