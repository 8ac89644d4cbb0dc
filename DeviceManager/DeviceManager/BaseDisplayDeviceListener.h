// The listener of display devices (a screen and a dial pad, speaking the HID
// pipe): the host-side operations of a device listener, without delayed
// mute, plus the display operations, which go to the device as HID pipe
// messages. Device events become listener events through a smaller table
// than the listener base's, plus two of its own: an entry chosen from the
// device's call log followed by the talk button becomes a make-call request
// (base button 15), and every dial-pad key a base button 14.
//
// Threads: device, pipe and dial-key events arrive on the device's report
// reader thread and listener events are fired there; the make-call name and
// softphone are written there and are meant to be read by the subscriber
// from inside that event. Host-side and display operations run on the
// caller's thread.
//
// Ownership: the device and its handlers are borrowed and outlive the
// listener; the device gives the listener back with Release().
#pragma once

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/HidPipeDataEncode.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "DeviceManager/DeviceManager/ListenerEvents.h"
#include "Foundation/DMEvent.h"

#include <cstdint>
#include <mutex>
#include <string>

// The display listener's mobile call state table: 0 -> 0, 1 -> 1, 2 and 3
// -> 3, anything else -1.
ATDStateChange toATDStateChange(MobileCallState state);
// 17 -> 4, 18 -> 5, anything else -1.
ATDStateChange toATDStateChange(BaseEventType type);

class BaseDisplayDeviceListener : public IDeviceListenerDisposable,
                                  public IDisplayDeviceListener,
                                  public IDeviceEventsCallback,
                                  public IDeviceEventsExtCallback,
                                  public IBaseEventsCallback,
                                  public IHIDPipeEventsCallback,
                                  public IMobilePresenceEventsCallback,
                                  public IDialedKeyReceiver {
public:
    static constexpr size_t kMaxPathLength = 200;

    // `device` must not be null and must outlive the listener. Throws
    // DevMgrExc (code 1) when the device refuses its host command,
    // attributes or events.
    explicit BaseDisplayDeviceListener(IDevice* device);
    ~BaseDisplayDeviceListener() override;
    BaseDisplayDeviceListener(const BaseDisplayDeviceListener&) = delete;
    BaseDisplayDeviceListener& operator=(const BaseDisplayDeviceListener&) = delete;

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
    // Always DM_RESULT_SUCCESS, whatever the host command answers.
    DMResult inCall(bool on) override;
    DMResult setActiveLink(LineType line, bool on) override;
    DMResult isLineActive(LineType line, bool& active) const override;
    DMResult hold(LineType line, bool on) override;
    DMResult getHoldState(LineType line, bool& held) override;
    DMResult getAudioLinkState(AudioLinkState& state) const override;
    DMResult getAudioLocation(AudioLocation& location) const override;
    DMResult registerCallback(IDeviceListenerCallback* callback) override;
    DMResult unregisterCallback(IDeviceListenerCallback* callback) override;

    DMResult setLocale(unsigned int locale) override;
    DMResult setPresence(DDSoftphoneID softphone, DDPresence presence) override;
    DMResult setDefaultSoftphone(DDSoftphoneID softphone) override;
    DMResult setDateTime(const DM_DateTime& time) override;
    DMResult setDateTimeFormat(unsigned int locale) override;
    DMResult setSoftphoneName(DDSoftphoneID softphone, const wchar_t* name) override;
    DMResult setMultiCallState(int count, IDisplayDeviceCall** calls) override;
    DDSoftphoneID getSoftphoneID() override;
    // Valid until the next make-call request or the listener's end.
    const wchar_t* getMakeCallName() override;

    void onTalkButtonPressed(const DeviceEventArgs& args) override;
    void onButtonPressed(const DeviceEventArgs& args) override;
    void onMuteStateChanged(const DeviceEventArgs& args) override;
    void onAudioStateChanged(const DeviceEventArgs& args) override;
    void onFlashButtonPressed(const DeviceEventArgs& args) override;
    void onSmartButtonPressed(const DeviceEventArgs& args) override;
    void onBatteryLevelChanged(const BatteryLevelEventArgs& args) override;
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override;
    void onBaseEventReceived(const BaseEventArgs& args) override;
    void onHIDPipeEventReceived(const HIDPipeEventArgs& args) override;
    void onPresenceChanged(const MobilePresenceEventArgs& args) override;
    void DialedKeyArrival(const unsigned int& key) override;

protected:
    void fire(const ListenerEvent& event);

    template <class I>
    I* hostCommandAs() const
    {
        return m_hostCommand ? dynamic_cast<I*>(m_hostCommand) : nullptr;
    }

    DeviceDecorator m_handle;
    std::wstring m_devicePath;
    IHostCommand* m_hostCommand = nullptr;
    IDeviceEvents* m_deviceEvents = nullptr;
    bool m_inCall = false;
    HidPipeDataEncode m_encoder;
    DDSoftphoneID m_softphone{};
    std::u16string m_pendingMakeCallNumber;
    std::wstring m_makeCallName;
    std::mutex m_inCallLock;
    DMEvent<IDeviceListenerCallback> m_subscribers;
    DeviceListenerQuery m_query;
};
