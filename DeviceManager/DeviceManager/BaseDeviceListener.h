// The default device listener: forwards the host-side operations to the
// device's host command and turns the device's decoded events into listener
// events. Its own logic is the delayed mute: a mute change reaches the
// device at most once per window of kMuteWindowMs; a change asked for inside
// the window is deferred to the window's end, where only the last value
// asked for is applied.
//
// Threads: device events arrive on the device's report reader thread and
// listener events are fired there, synchronously, with no lock of the
// listener held. Host-side operations run on the caller's thread. The
// deferred mute is applied on the timer's thread.
//
// Ownership: the device, its host command, events and attributes are
// borrowed and outlive the listener; the device gives the listener back with
// Release().
#pragma once

#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "DeviceManager/DeviceManager/ListenerEvents.h"
#include "Foundation/DMEvent.h"
#include "Foundation/TimeSeam.h"
#include "Foundation/Timer.h"

#include <cstdint>
#include <mutex>
#include <string>

class BaseDeviceListener : public IDeviceListenerDisposable,
                           public IDeviceEventsCallback,
                           public IDeviceEventsExtCallback,
                           public IBaseEventsCallback,
                           public IMobilePresenceEventsCallback {
public:
    static constexpr uint64_t kMuteWindowMs = 1000;
    static constexpr int kPathBufferLength = 1024;

    // `device` must not be null and must outlive the listener.
    explicit BaseDeviceListener(IDevice* device);
    ~BaseDeviceListener() override;
    BaseDeviceListener(const BaseDeviceListener&) = delete;
    BaseDeviceListener& operator=(const BaseDeviceListener&) = delete;

    void Release() override;

    IDeviceListenerQuery* getQuery() override;
    DMResult ring(bool on) override;
    DMResult getAudioState(AudioState& state) const override;
    DMResult setAudioState(AudioState state) override;
    DMResult getMute(bool& muted) const override;
    DMResult setMute(bool mute) override;
    DMResult getTiltora(bool& on) const override;
    DMResult setTiltora(bool on) override;
    DMResult getAudioMixerState(int32_t& value) const override;
    DMResult setAudioMixerState(int32_t value) override;
    DMResult getDefaultLine(LineType& line) const override;
    DMResult setDefaultLine(LineType line) override;
    DMResult inCall(bool on) override;
    DMResult setActiveLink(LineType line, bool on) override;
    DMResult isLineActive(LineType line, bool& active) const override;
    DMResult hold(LineType line, bool on) override;
    DMResult getHoldState(LineType line, bool& held) override;
    DMResult getAudioLinkState(AudioLinkState& state) const override;
    DMResult getAudioLocation(AudioLocation& location) const override;
    DMResult registerCallback(IDeviceListenerCallback* callback) override;
    DMResult unregisterCallback(IDeviceListenerCallback* callback) override;

    void onTalkButtonPressed(const DeviceEventArgs& args) override;
    void onButtonPressed(const DeviceEventArgs& args) override;
    void onMuteStateChanged(const DeviceEventArgs& args) override;
    void onAudioStateChanged(const DeviceEventArgs& args) override;
    void onFlashButtonPressed(const DeviceEventArgs& args) override;
    void onSmartButtonPressed(const DeviceEventArgs& args) override;
    void onBatteryLevelChanged(const BatteryLevelEventArgs& args) override;
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override;
    void onBaseEventReceived(const BaseEventArgs& args) override;
    void onPresenceChanged(const MobilePresenceEventArgs& args) override;

protected:
    // Applies a mute value to the device, at once.
    DMResult SetDeviceMute(bool value);
    void DelayedMuteTimerExpired();
    void fire(const ListenerEvent& event);

    template <class I>
    I* hostCommandAs() const
    {
        return m_hostCommand ? dynamic_cast<I*>(m_hostCommand) : nullptr;
    }

    IDevice* m_device;
    IHostCommand* m_hostCommand = nullptr;
    IDeviceEvents* m_deviceEvents = nullptr;
    IDeviceAttributes* m_attributes = nullptr;
    std::wstring m_devicePath;
    uint64_t m_muteWindowMs = kMuteWindowMs;
    Korvane::TimeSeam::TimePoint m_lastMuteChange;
    Korvane::Timer m_delayedMuteTimer;
    bool m_pendingMute = false;
    uint32_t m_delayedMuteState = 0;
    // Held by setMute and the timer's callback for their whole run.
    std::mutex m_muteLock;
    // Serialises the setMute callers, so that one of them may wait for the
    // timer with the mute lock released while no other arms it.
    std::mutex m_muteRequestLock;
    DMEvent<IDeviceListenerCallback> m_subscribers;
    DeviceListenerQuery m_query;

private:
    DMResult delayedMute(bool requested);
    void registerForDeviceEvents();
    void unregisterForDeviceEvents();
};
