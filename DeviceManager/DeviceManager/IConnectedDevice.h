// Devices reached through an attached device (a headset behind a base or a
// dongle), and the connected-device face of the attached device.
//
// The connected devices, their addresses and their settings are made outside
// the library (by a device-support library's host command); the library
// keeps their list on the attached device and announces connects and
// disconnects to subscribers on a worker thread of its own.
//
// Ownership: connected devices are shared between the attached device's list
// and whoever asked for them. They travel as shared pointers whose deleter
// calls Release() (IDisposableDeleter), so neither side frees what the other
// still holds. Addresses are owned by whoever got them from clone() or
// getAddress(); an address passed to a callback is lent for the call.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/Enumerations.h"
#include "DeviceManager/DeviceManager/HostCommandTypes.h"
#include "DeviceManager/DeviceManager/IDisposable.h"

#include <cstdint>
#include <memory>

class IDevice;
class IConnectedDeviceExternalAddress;
class IConnectedDeviceInternal;
class IConnectedDeviceSettings;
struct HeadsetStateEventArgs;
struct BaseEventArgs;
struct BatteryLevelEventArgs;

// The identity of one connected device.
class IConnectedDeviceAddress : public IDisposable {
public:
    // The two name the same connected device.
    virtual bool equals(IConnectedDeviceExternalAddress* other) = 0;
    // `other` lies at or below this address (this is the root of a subtree).
    virtual bool contains(IConnectedDeviceAddress* other) = 0;
    // A new address owned by the caller.
    virtual IConnectedDeviceAddress* clone() = 0;
    // An announcement for this address is delivered 500 ms after it was queued.
    virtual bool needsDeliveryDelay() = 0;
    // The attached device through which the connected device is reached; lent.
    virtual IDevice* getOriginDevice() = 0;
};

typedef IConnectedDeviceAddress* pConnectedDeviceAddress;

// The address as the announcing code hands it in.
class IConnectedDeviceExternalAddress : public IConnectedDeviceAddress {
public:
    // A new connected device for the address; null when none can be made.
    virtual IConnectedDeviceInternal* createConnectedDevice() = 0;
};

// Connect and disconnect announcements, and the events of a connected
// device. Called on the connected-device worker thread (the disconnects that
// releasing the attached device announces: on the releasing thread).
class IConnectedDeviceCallback {
public:
    virtual void onConnected(const pConnectedDeviceAddress& address) = 0;
    virtual void onDisconnected(const pConnectedDeviceAddress& address) = 0;
    virtual void onHeadsetStateChanged(const HeadsetStateEventArgs& args) = 0;
    virtual void onBaseEventReceived(const BaseEventArgs& args) = 0;
    virtual void onBatteryLevelChanged(const BatteryLevelEventArgs& args) = 0;
    virtual ~IConnectedDeviceCallback() = default;
};

// One connected device.
class IConnectedDevice : public IDisposable {
public:
    virtual uint16_t getProductID() = 0;
    // Raw serial number bytes; 1 when the device has none.
    virtual DMResult getSerialNumber(uint8_t* buffer, int32_t length) = 0;
    // How the device is reached (such as "usb"), into a buffer of `size` wide characters.
    virtual DMResult getConnectionType(wchar_t* buffer, int32_t size) = 0;
    // A settings interface owned by the caller; null when the device has none.
    virtual DMResult getConnectedDeviceSettings(IConnectedDeviceSettings** out) = 0;
    virtual DMResult registerCallback(IConnectedDeviceCallback* callback) = 0;
    virtual DMResult unregisterCallback(IConnectedDeviceCallback* callback) = 0;
    // A new address owned by the caller.
    virtual IConnectedDeviceAddress* getAddress() = 0;
};

class IConnectedDeviceInternal : public IConnectedDevice {
public:
    // The attached device that lists this one is being released. The
    // connected device takes itself out of that list (RemoveConnectedDevice)
    // and may set `keep` to keep the attached device alive.
    virtual void parentReleased(IDevice* parent, bool& keep) = 0;
};

typedef std::shared_ptr<IConnectedDevice> ConnectedDevicePtr;
typedef std::shared_ptr<IConnectedDeviceInternal> ConnectedDeviceInternalPtr;

// A snapshot of an attached device's connected devices, handed out one at a
// time. Owned by the caller (Release()).
class IConnectedDeviceGroup : public IDisposable {
public:
    // The next device (a share of it); empty after the last.
    virtual ConnectedDevicePtr getConnectedDevice() = 0;
    // The number not yet handed out.
    virtual unsigned int numDevices() = 0;
    virtual ~IConnectedDeviceGroup() = default;
};

// The connected-device face of an attached device; the device manager hands
// it out, and callers reach IDeviceExt from it by dynamic cast.
class IDeviceBaseExt {
public:
    // Asks the device-support code to announce its connected devices again.
    virtual DMResult getAllConnectedDevices() = 0;
};

class IDeviceExt : public IDeviceBaseExt {
public:
    // A new group owned by the caller; 4 and null when there are none.
    virtual DMResult getConnectedDevices(IConnectedDeviceGroup** out) = 0;
    // The listed device of the address, made and listed when not yet known.
    virtual DMResult getConnectedDevice(IConnectedDeviceAddress* address, ConnectedDevicePtr& out) = 0;
    virtual DMResult registerCallback(IConnectedDeviceCallback* callback) = 0;
    virtual DMResult unregisterCallback(IConnectedDeviceCallback* callback) = 0;
};

// What the device-support code that announces connected devices calls.
class IDeviceExtInternal : public IDeviceExt {
public:
    virtual DMResult getConnectedDeviceFromExternalAddress(IConnectedDeviceExternalAddress* address,
                                                           ConnectedDeviceInternalPtr& out) = 0;
    // Queues an announcement; the worker owns the address from then on
    // (except for a disconnect answered with 4, whose address the caller keeps).
    virtual DMResult ConnectedDisconnectedDeviceEvent(IConnectedDeviceExternalAddress* address, bool connected) = 0;
    // Takes the device of the address out of the list and hands the list's share to `out`.
    virtual DMResult RemoveConnectedDevice(IConnectedDeviceExternalAddress* address,
                                           ConnectedDeviceInternalPtr& out) = 0;
    virtual DMResult RemoveConnectedDeviceSubtree(IConnectedDeviceExternalAddress* address, bool release) = 0;
};

// Settings of a connected device; made outside the library. The reserved
// slots keep the table's layout for the implementers.
class IConnectedDeviceSettings : public IDisposable {
public:
    virtual DMResult reserved0() = 0;
    virtual DMResult getWearingSensorEnabled(bool& value) = 0;
    virtual DMResult setWearingSensorEnabled(bool value) = 0;
    virtual DMResult getAnswerOnDon(bool& value) const = 0;
    virtual DMResult setAnswerOnDon(bool value) = 0;
    virtual DMResult getAutoPause(SensorControl& value) const = 0;
    virtual DMResult setAutoPause(SensorControl value) = 0;
    virtual DMResult getLockHookswitch(SensorControl& value) const = 0;
    virtual DMResult setLockHookswitch(SensorControl value) = 0;
    virtual DMResult getMuteOffVoicePrompt(bool& value) = 0;
    virtual DMResult setMuteOffVoicePrompt(bool value) = 0;
    virtual DMResult getMutePromptInterval(unsigned short& value) = 0;
    virtual DMResult setMutePromptInterval(unsigned short value) = 0;
    virtual DMResult getCallerNameAnnouncement(bool& value) = 0;
    virtual DMResult setCallerNameAnnouncement(bool value) = 0;
    virtual DMResult getA2DPEnabled(bool& value) const = 0;
    virtual DMResult setA2DPEnabled(bool value) = 0;
    virtual DMResult getPSTNBandwidth(AudioBandwidth& value) const = 0;
    virtual DMResult setPSTNBandwidth(AudioBandwidth value) = 0;
    virtual DMResult getMobileBandwidth(AudioBandwidth& value) const = 0;
    virtual DMResult setMobileBandwidth(AudioBandwidth value) = 0;
    virtual DMResult getVOIPBandwidth(AudioBandwidth& value) const = 0;
    virtual DMResult setVOIPBandwidth(AudioBandwidth value) = 0;
    virtual DMResult getVOIPRing(eDeviceRingTone& value) const = 0;
    virtual DMResult setVOIPRing(eDeviceRingTone value) = 0;
    virtual DMResult getVOIPRingVolume(VolumeLevel& value) const = 0;
    virtual DMResult setVOIPRingVolume(VolumeLevel value) = 0;
    virtual DMResult getMobileRing(eDeviceRingTone& value) const = 0;
    virtual DMResult setMobileRing(eDeviceRingTone value) = 0;
    virtual DMResult getMobileRingVolume(VolumeLevel& value) const = 0;
    virtual DMResult setMobileRingVolume(VolumeLevel value) = 0;
    virtual DMResult reserved1() = 0;
    virtual DMResult reserved2() = 0;
    virtual DMResult reserved3() = 0;
    virtual DMResult reserved4() = 0;
    virtual DMResult getActiveCallRing(ActiveCallRing& value) const = 0;
    virtual DMResult setActiveCallRing(ActiveCallRing value) = 0;
    virtual DMResult getDialTone(bool& value) const = 0;
    virtual DMResult setDialTone(bool value) = 0;
    virtual DMResult reserved5() = 0;
    virtual DMResult reserved6() = 0;
    virtual DMResult getMuteToneVolume(VolumeLevel& value) const = 0;
    virtual DMResult setMuteToneVolume(VolumeLevel value) = 0;
    virtual DMResult getLanguage(unsigned short& value) = 0;
    virtual DMResult reserved7() = 0;
    virtual DMResult setAutoMuteCall(bool value) = 0;
    virtual DMResult getAutoMuteCall(bool& value) const = 0;
    virtual DMResult setMuteAlert(MuteAlertValues value) = 0;
    virtual DMResult getMuteAlert(MuteAlertValues& value) const = 0;
    virtual DMResult setOLIFeature(bool value) = 0;
    virtual DMResult getOLIFeature(bool& value) const = 0;
    virtual DMResult getAudioLimit(AudioLimit& value) const = 0;
    virtual DMResult setAudioLimit(AudioLimit value) = 0;
    virtual DMResult getTWAPeriod(TWAPeriod& value) const = 0;
    virtual DMResult setTWAPeriod(TWAPeriod value) = 0;
    virtual DMResult getG616Enabled(bool& value) const = 0;
    virtual DMResult setG616Enabled(bool value) = 0;
    virtual DMResult getExtendedRangeModeEnabled(bool& value) const = 0;
    virtual DMResult setExtendedRangeModeEnabled(bool value) = 0;
    virtual DMResult reserved8() = 0;
    virtual DMResult reserved9() = 0;
    virtual DMResult getBatteryInfo(BTBatteryStatus& status, int& value, BTChargingStatus& charging) = 0;
    virtual DMResult getBatteryLevel(BatteryLevel& level) = 0;
    // A custom data request (CustomData); the answer of a feature-lock
    // request (2) arrives later as a base event of the connected device.
    virtual DMResult getData(CustomData) { return DM_RESULT_NOT_SUPPORTED; }
    virtual DMResult setData(CustomData, const uint8_t*, int32_t) { return DM_RESULT_NOT_SUPPORTED; }
};
