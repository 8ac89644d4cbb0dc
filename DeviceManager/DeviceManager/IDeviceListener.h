// The host side of a device: what the call manager drives (ring, audio,
// mute, stand sensor, lines, hold) and what it hears back as listener events.
//
// Listener events run on the device's report reader thread. The listener is
// owned by its device; factories and device-support libraries hand out an
// IDeviceListenerDisposable, which the device holds with IDisposableDeleter.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/DisplayDeviceTypes.h"
#include "DeviceManager/DeviceManager/Enumerations.h"
#include "DeviceManager/DeviceManager/IDisposable.h"

#include <cstdint>

class IDeviceListenerQuery;

inline constexpr uint32_t LISTENER_PATH_LENGTH = 256;

// Event kinds of DeviceListenerEventArgs::eventType.
inline constexpr uint32_t LISTENER_EVENT_HEADSET_BUTTON = 1;
inline constexpr uint32_t LISTENER_EVENT_HEADSET_STATE = 2;
inline constexpr uint32_t LISTENER_EVENT_BASE_BUTTON = 3;
inline constexpr uint32_t LISTENER_EVENT_BASE_STATE = 4;
inline constexpr uint32_t LISTENER_EVENT_ATD_STATE = 6;

struct DeviceListenerEventArgs {
    uint32_t eventType;
    HeadsetButton headsetButton;
    HeadsetStateChange headsetStateChange;
    BaseButton baseButton;
    uint32_t dialedKey;
    BaseStateChange baseStateChange;
    ATDStateChange atdStateChange; // -1 in every record that is not an ATD state
    wchar_t devicePath[LISTENER_PATH_LENGTH];
};

class IDeviceListenerCallback {
public:
    virtual void onHeadsetButtonPressed(const DeviceListenerEventArgs& args) = 0;
    virtual void onHeadsetStateChanged(const DeviceListenerEventArgs& args) = 0;
    virtual void onBaseButtonPressed(const DeviceListenerEventArgs& args) = 0;
    virtual void onBaseStateChanged(const DeviceListenerEventArgs& args) = 0;
    virtual void onATDStateChanged(const DeviceListenerEventArgs& args) = 0;
    virtual ~IDeviceListenerCallback() = default;
};

class IDeviceListener {
public:
    virtual IDeviceListenerQuery* getQuery() = 0;
    virtual DMResult ring(bool on) = 0;
    virtual DMResult getAudioState(AudioState& state) const = 0;
    virtual DMResult setAudioState(AudioState state) = 0;
    virtual DMResult getMute(bool& muted) const = 0;
    virtual DMResult setMute(bool mute) = 0;
    virtual DMResult getTiltora(bool& on) const = 0;
    virtual DMResult setTiltora(bool on) = 0;
    virtual DMResult getAudioMixerState(int32_t& value) const = 0;
    virtual DMResult setAudioMixerState(int32_t value) = 0;
    virtual DMResult getDefaultLine(LineType& line) const = 0;
    virtual DMResult setDefaultLine(LineType line) = 0;
    virtual DMResult inCall(bool on) = 0;
    virtual DMResult setActiveLink(LineType line, bool on) = 0;
    virtual DMResult isLineActive(LineType line, bool& active) const = 0;
    virtual DMResult hold(LineType line, bool on) = 0;
    virtual DMResult getHoldState(LineType line, bool& held) = 0;
    virtual DMResult getAudioLinkState(AudioLinkState& state) const = 0;
    virtual DMResult getAudioLocation(AudioLocation& location) const = 0;
    virtual DMResult registerCallback(IDeviceListenerCallback* callback) = 0;
    virtual DMResult unregisterCallback(IDeviceListenerCallback* callback) = 0;
};

class IDeviceListenerDisposable : public IDisposable, public IDeviceListener {
public:
    virtual ~IDeviceListenerDisposable() = default;
};

// One call as the display sees it; the call manager implements it and keeps
// and releases the objects it passes to setMultiCallState.
class IDisplayDeviceCall : public IDisposable {
public:
    virtual DM_GUID getSessionId() const = 0;
    virtual void setSessionId(DM_GUID id) = 0;
    virtual int getCallId() const = 0;
    virtual void setCallId(int id) = 0;
    virtual DDCallState getCallState() const = 0;
    virtual void setCallState(DDCallState state) = 0;
    virtual DDSoftphoneID getSoftphoneID() const = 0;
    virtual void setSoftphoneID(DDSoftphoneID id) = 0;
    virtual const wchar_t* getCallerId() const = 0;
    virtual void setCallerId(const wchar_t* id) = 0;
    virtual const wchar_t* getFriendlyName() const = 0;
    virtual void setFriendlyName(const wchar_t* name) = 0;
    virtual ~IDisplayDeviceCall() = default;
};

// What the call manager puts on a display device.
class IDisplayDeviceListener {
public:
    virtual DMResult setLocale(unsigned int locale) = 0;
    virtual DMResult setPresence(DDSoftphoneID softphone, DDPresence presence) = 0;
    virtual DMResult setDefaultSoftphone(DDSoftphoneID softphone) = 0;
    virtual DMResult setDateTime(const DM_DateTime& time) = 0;
    virtual DMResult setDateTimeFormat(unsigned int locale) = 0;
    virtual DMResult setSoftphoneName(DDSoftphoneID softphone, const wchar_t* name) = 0;
    // The calls are read during the call only.
    virtual DMResult setMultiCallState(int count, IDisplayDeviceCall** calls) = 0;
    // The softphone and name chosen on the device for a call from its call log.
    virtual DDSoftphoneID getSoftphoneID() = 0;
    virtual const wchar_t* getMakeCallName() = 0;
};

// Receives every key pressed on a device's dial pad.
class IDialedKeyReceiver {
public:
    virtual void DialedKeyArrival(const unsigned int& key) = 0;
    virtual ~IDialedKeyReceiver() = default;
};

// Only its place in the query table is fixed; no listener of the library offers it.
class IGrissetListener {};
