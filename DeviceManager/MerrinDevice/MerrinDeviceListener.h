// The device listener of the Tolva multi-line bases: passes the call
// manager's IDeviceListener operations to the Tolva host command and turns
// the Tolva event decoder's events into listener events.
//
// The host command, the events handler and the device path are read once in
// the constructor, which subscribes to the events handler at once: the
// device's events handler must exist before the listener is built and
// outlive it. Listener events run on the device's report-reader thread.
#pragma once

#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "DeviceManager/MerrinDevice/MerrinEvents.h"
#include "Foundation/DMEvent.h"

#include <string>

class TolvaDeviceListener : public IDeviceListenerDisposable,
                            public IDeviceEventsCallback,
                            public IDeviceEventsExtCallback,
                            public ITolvaEventsCallback {
public:
    explicit TolvaDeviceListener(IDevice* device);
    ~TolvaDeviceListener() override;
    TolvaDeviceListener(const TolvaDeviceListener&) = delete;
    TolvaDeviceListener& operator=(const TolvaDeviceListener&) = delete;

    void Release() override;
    IDeviceListenerQuery* getQuery() override;
    DMResult ring(bool on) override;
    DMResult getAudioState(AudioState& state) const override;
    DMResult setAudioState(AudioState state) override;
    // 0 whatever the host command's answer.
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

    // IDeviceEventsCallback
    void onTalkButtonPressed(const DeviceEventArgs& args) override;
    void onButtonPressed(const DeviceEventArgs& args) override;
    void onMuteStateChanged(const DeviceEventArgs& args) override;
    void onAudioStateChanged(const DeviceEventArgs& args) override;
    void onFlashButtonPressed(const DeviceEventArgs& args) override;
    void onSmartButtonPressed(const DeviceEventArgs& args) override;
    // IDeviceEventsExtCallback
    void onBatteryLevelChanged(const BatteryLevelEventArgs& args) override;
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override;
    // ITolvaEventsCallback
    void onBaseButtonPressed(const TolvaBaseEventArgs& args) override;
    void onCallMuteChanged(const CallMuteEventArgs& args) override;
    void onDeviceConfigReceived(const DeviceConfigEventArgs& args) override;
    void onDeviceVersionReceived(const DeviceVersionEventArgs& args) override;

    DMResult getDialedKey(int32_t& key);

private:
    template <class I>
    I* commandAs() const
    {
        return dynamic_cast<I*>(m_hostCommand);
    }
    // Runs `call` on the host command's interface I inside the exception
    // wrapper; `otherwise` when the command lacks it.
    template <class I, class Call>
    DMResult passOn(DMResult otherwise, Call call) const;
    void subscribe(bool on);

    IDevice* m_device;
    IHostCommand* m_hostCommand = nullptr;
    IDeviceEvents* m_deviceEvents = nullptr;
    std::wstring m_devicePath;
    DMEvent<IDeviceListenerCallback> m_callbacks;
    DeviceListenerQuery m_query;
};
