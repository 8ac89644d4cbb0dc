// A device's decoded events: the subscription interfaces a device-events
// handler offers, the callbacks a subscriber implements and the records that
// travel with them.
//
// Callbacks run on the thread that called setInputReport (the device's
// report reader thread), synchronously, in subscription order; a record is
// valid only during the call. A callback that throws ends the delivery of
// that one event quietly. Subscribers cancel before they are destroyed.
// Subscribing answers 3 for null, 1 for a callback already subscribed;
// cancelling 4 for one that is not.
//
// The records are part of the public interface: their field order, widths
// and meanings are binding. Fields an event does not carry are zero.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/DisplayDeviceTypes.h"
#include "DeviceManager/DeviceManager/Enumerations.h"
#include "DeviceManager/DeviceManager/HostCommandTypes.h"
#include "DeviceManager/DeviceManager/IDisposable.h"

#include <cstddef>
#include <cstdint>

// Declares the push side of decoding: one raw report goes in through setInputReport, and the
// results come out as fixed-size records passed to whichever callbacks were subscribed beforehand.
// Each family of events pairs a subscription interface with a callback interface. These interfaces
// share no common base, so a holder of IDeviceEvents reaches the others through getQuery rather
// than by a plain pointer conversion. Since delivery happens inside setInputReport, a slow
// callback holds up the subscribers after it and the thread that feeds the reports. The assertions
// at the end tie the record declarations to exact byte offsets, so a changed field fails the
// build.
class IDeviceEventsQuery;
// The firmware-update record.
class DFUEventArgs;

// Counts char elements, so a text field takes 64 bytes. Changing it moves every field that follows
// such a text and trips the assertions below.
inline constexpr uint32_t EVENT_TEXT_LENGTH = 64;
// Counts wchar_t elements, not bytes: with four-byte characters a path field takes 1024 bytes.
inline constexpr uint32_t EVENT_PATH_LENGTH = 256;
inline constexpr uint32_t EVENT_REPORT_BYTES = 64;

// All six callbacks of IDeviceEventsCallback receive this one record, so the method called tells
// which field matters. A false muted in a button event means only that the field was not carried,
// not that the device is unmuted.
struct DeviceEventArgs {
    HeadsetButton button;
    AudioState audioState;
    bool muted;
};

struct BatteryLevelEventArgs {
    BatteryLevel batteryLevel;
};

// Carries state, proximity and battery data in one record with no field saying which part was
// filled. A zero can therefore mean either a real zero value or a part this event did not carry.
struct HeadsetStateEventArgs {
    uint32_t headsetCount;
    char stateText[EVENT_TEXT_LENGTH];
    // Besides the enumeration's values, 16 (the headset's voice mute alert).
    HeadsetState headsetState;
    int32_t proximity; // 0 unknown, 1 near, 2 far, 3 disabled, 4 enabled
    BTBatteryStatus batteryStatus;
    BTChargingStatus chargingStatus;
    int32_t batteryInfoValue;
    uint8_t serialNumber[16];
    wchar_t devicePath[EVENT_PATH_LENGTH];
};

// The underlying type is fixed at four bytes because the value sits inside a pinned record.
// Numbering starts at 1, so a zeroed record matches no event. Hosts compiled separately have these
// numbers built in: add new kinds at the end and never renumber.
enum BaseEventType : int32_t {
    BASE_EVENT_TYPE_FEATURE_LOCK = 1,
    BASE_EVENT_TYPE_PASSWORD = 2,
    BASE_EVENT_TYPE_RF_POWER_MODE = 3,
    BASE_EVENT_TYPE_RF_LINK_TYPE = 4,
    BASE_EVENT_TYPE_VOIP_TALK = 5,
    BASE_EVENT_TYPE_PSTN_TALK = 6,
    BASE_EVENT_TYPE_MOBILE_TALK = 7,
    BASE_EVENT_TYPE_VOIP_TALK_HELD = 8,
    BASE_EVENT_TYPE_PSTN_TALK_HELD = 9,
    BASE_EVENT_TYPE_MOBILE_TALK_HELD = 10,
    BASE_EVENT_TYPE_PSTN_LINK_UP = 11,
    BASE_EVENT_TYPE_PSTN_LINK_DOWN = 12,
    BASE_EVENT_TYPE_VOIP_LINK_UP = 13,
    BASE_EVENT_TYPE_VOIP_LINK_DOWN = 14,
    BASE_EVENT_TYPE_MOBILE_LINK_UP = 15,
    BASE_EVENT_TYPE_MOBILE_LINK_DOWN = 16,
    BASE_EVENT_TYPE_PSTN_RING_ON = 17,
    BASE_EVENT_TYPE_PSTN_RING_OFF = 18,
    BASE_EVENT_TYPE_INTERFACE_HOLD_STATE = 19,
    BASE_EVENT_TYPE_PSTN_TALK_AND_VOIP_TALK_HELD = 20,
    BASE_EVENT_TYPE_PSTN_TALK_AND_MOBILE_TALK_HELD = 21,
    BASE_EVENT_TYPE_VOIP_TALK_AND_MOBILE_TALK_HELD = 22,
    BASE_EVENT_TYPE_PSTN_TALK_AND_SUBSCRIBE_HELD = 23,
    BASE_EVENT_TYPE_SUBSCRIBE = 24,
    BASE_EVENT_TYPE_SUBSCRIBE_HELD = 25,
    BASE_EVENT_TYPE_DIAL_PAD = 26,
    BASE_EVENT_TYPE_AUDIO_LOCATION = 27,
    BASE_EVENT_TYPE_VOIP_TALK_AND_SUBSCRIBE_HELD = 28,
    BASE_EVENT_TYPE_MOBILE_TALK_AND_SUBSCRIBE_HELD = 29,
    BASE_EVENT_TYPE_SERIAL_NUMBER = 30,
    BASE_EVENT_TYPE_DESKPHONE_HEADSET = 31,
    BASE_EVENT_TYPE_MOBILE_CONNECTED = 32,
    BASE_EVENT_TYPE_MOBILE_DISCONNECTED = 33,
};

inline constexpr uint32_t BASE_EVENT_PASSWORD_BYTES = 30;
// Number of array entries, not a bit count: 32 entries of four bytes each take 128 bytes of the
// record.
inline constexpr uint32_t BASE_EVENT_FEATURE_LOCKS = 32;

// baseEventType selects which of the other fields have meaning; the rest stay zero. The buffers
// are stored inline, so a receiver that needs the data after the callback returns can copy the
// whole record by value.
struct BaseEventArgs {
    uint32_t reportLength;
    uint8_t reportBytes[EVENT_REPORT_BYTES];
    uint8_t password[BASE_EVENT_PASSWORD_BYTES];
    uint8_t serialNumber[16];
    BaseEventType baseEventType;
    // No count of filled entries travels with the array; entries the event does not carry are
    // zero.
    FeatureLock featureLocks[BASE_EVENT_FEATURE_LOCKS];
};

struct MobilePresenceEventArgs {
    char callerIdText[EVENT_TEXT_LENGTH];
    MobileCallState mobileCallState;
};

// MOC state bits.
inline constexpr uint32_t MOC_STATE_MUTE = 0x01;
// Each state has a bit of its own, so states combine with OR and are tested with AND: mute and
// hook together give 0x01 | 0x02 = 0x03. The eight bits fill the low byte exactly; a new state
// would start at 0x100.
inline constexpr uint32_t MOC_STATE_HOOK = 0x02;
inline constexpr uint32_t MOC_STATE_RING = 0x04;
inline constexpr uint32_t MOC_STATE_SPEAKER = 0x08;
inline constexpr uint32_t MOC_STATE_ONLINE = 0x10;
inline constexpr uint32_t MOC_STATE_HOLD = 0x20;
inline constexpr uint32_t MOC_STATE_WINDOWS_SPEAKER = 0x40;
inline constexpr uint32_t MOC_STATE_WINDOWS_MICROPHONE = 0x80;

// Both fields are 32-bit words of MOC_STATE bits, and the same record serves all three MOC
// callbacks.
struct MOCEventArgs {
    uint32_t stateValue;
    uint32_t stateMask;
};

struct AudioSenseEventArgs {
    uint32_t senseValue;
    uint32_t senseType; // 1 the computer's speaker, 2 its microphone
};

struct HIDPipeEventArgs {
    uint32_t dataLength;
    // Stored inline with room for 64 bytes, so dataLength has to be checked against that capacity
    // before it is used to copy into or out of the array.
    uint8_t pipeData[EVENT_REPORT_BYTES];
    uint32_t pipeEventType; // 1: a HID-pipe report passed on unparsed
};

// Every method is pure, so a subscriber implements all six, with empty bodies for events it
// ignores. Hosts are built apart from the library, so adding or reordering methods here would
// shift the virtual table they were compiled against; further events belong in a separate
// interface, as with IDeviceEventsExtCallback.
class IDeviceEventsCallback {
public:
    virtual void onTalkButtonPressed(const DeviceEventArgs& args) = 0;
    virtual void onButtonPressed(const DeviceEventArgs& args) = 0;
    virtual void onMuteStateChanged(const DeviceEventArgs& args) = 0;
    virtual void onAudioStateChanged(const DeviceEventArgs& args) = 0;
    virtual void onFlashButtonPressed(const DeviceEventArgs& args) = 0;
    virtual void onSmartButtonPressed(const DeviceEventArgs& args) = 0;
    virtual ~IDeviceEventsCallback() = default;
};

class IDeviceEventsExtCallback {
public:
    virtual void onBatteryLevelChanged(const BatteryLevelEventArgs& args) = 0;
    virtual void onHeadsetStateChanged(const HeadsetStateEventArgs& args) = 0;
    virtual ~IDeviceEventsExtCallback() = default;
};

class IBaseEventsCallback {
public:
    virtual void onBaseEventReceived(const BaseEventArgs& args) = 0;
    virtual ~IBaseEventsCallback() = default;
};

class IMobilePresenceEventsCallback {
public:
    virtual void onPresenceChanged(const MobilePresenceEventArgs& args) = 0;
    virtual ~IMobilePresenceEventsCallback() = default;
};

class IMOCEventsCallback {
public:
    virtual void onMOCStateChanged(const MOCEventArgs& args) = 0;
    virtual void onMOCHookChanged(const MOCEventArgs& args) = 0;
    virtual void onMOCReportReceived(const MOCEventArgs& args) = 0;
    virtual ~IMOCEventsCallback() = default;
};

// Kept apart from IMOCEventsCallback, so a subscriber that wants only state changes need not
// implement display data, and the two are subscribed separately.
class IMOCEventsExtCallback {
public:
    virtual void OnMOCDisplayDataReceived(const MOCDisplayEventArgs& args) = 0;
    virtual ~IMOCEventsExtCallback() = default;
};

class IHIDPipeEventsCallback {
public:
    virtual void onHIDPipeEventReceived(const HIDPipeEventArgs& args) = 0;
    virtual ~IHIDPipeEventsCallback() = default;
};

class IAudioSenseEventsCallback {
public:
    virtual void onAudioSenseChanged(const AudioSenseEventArgs& args) = 0;
    virtual ~IAudioSenseEventsCallback() = default;
};

class IDFUEventsCallback {
public:
    virtual void onDFUEventReceived(const DFUEventArgs& args) = 0;
    virtual ~IDFUEventsCallback() = default;
};

// Only their places in the query table are fixed; no handler of the library offers them.
class IAudioIntelligenceEventsCallback {};
class IAudioIntelligenceEvents {};

// Has no virtual destructor, so an object must not be deleted through this pointer; its lifetime
// ends through the IDisposable side of IDeviceEventsDisposable.
class IDeviceEvents {
public:
    virtual IDeviceEventsQuery* getQuery() = 0;
    virtual DMResult regCbDeviceEvents(IDeviceEventsCallback* callback) = 0;
    // Takes the same pointer that was subscribed. A second cancel of one callback answers 4, since
    // the first already removed it.
    virtual DMResult unregCbDeviceEvents(IDeviceEventsCallback* callback) = 0;
    // Decodes one input report (report id in byte 0) and fires its events before returning.
    virtual DMResult setInputReport(const uint8_t* report, int32_t length) = 0;
};

// What a device-events factory or a device-support library hands out and
// what the device keeps.
class IDeviceEventsDisposable : public IDisposable, public IDeviceEvents {};

class IDeviceEventsExt {
public:
    virtual DMResult regCbDeviceEventsExt(IDeviceEventsExtCallback* callback) = 0;
    virtual DMResult unregCbDeviceEventsExt(IDeviceEventsExtCallback* callback) = 0;
};

class IBaseEvents {
public:
    virtual DMResult regCbBaseEvents(IBaseEventsCallback* callback) = 0;
    virtual DMResult unregCbBaseEvents(IBaseEventsCallback* callback) = 0;
};

class IMobilePresenceEvents {
public:
    virtual DMResult regCbMobilePresenceEvents(IMobilePresenceEventsCallback* callback) = 0;
    virtual DMResult unregCbMobilePresenceEvents(IMobilePresenceEventsCallback* callback) = 0;
};

class IMOCEvents {
public:
    virtual DMResult regCbMOCEvents(IMOCEventsCallback* callback) = 0;
    virtual DMResult unregCbMOCEvents(IMOCEventsCallback* callback) = 0;
};

class IMOCEventsExt {
public:
    virtual DMResult regCbMOCEventsExt(IMOCEventsExtCallback* callback) = 0;
    virtual DMResult unregCbMOCEventsExt(IMOCEventsExtCallback* callback) = 0;
};

class IHIDPipeEvents {
public:
    virtual DMResult regCbHIDPipeEvents(IHIDPipeEventsCallback* callback) = 0;
    virtual DMResult unregCbHIDPipeEvents(IHIDPipeEventsCallback* callback) = 0;
};

class IAudioSenseEvents {
public:
    virtual DMResult regCbAudioSenseEvents(IAudioSenseEventsCallback* callback) = 0;
    virtual DMResult unregCbAudioSenseEvents(IAudioSenseEventsCallback* callback) = 0;
};

// Unlike its siblings it uses the plain names registerCallback and unregisterCallback, which
// IDevice and the listener also use with other parameter types. A class implementing several of
// them tells the overloads apart by the callback's type alone.
class IDFUEvents {
public:
    virtual DMResult registerCallback(IDFUEventsCallback* callback) = 0;
    virtual DMResult unregisterCallback(IDFUEventsCallback* callback) = 0;
};

// The records are read by host applications built apart from the library:
// their layouts are pinned.
static_assert(sizeof(DeviceEventArgs) == 12);
static_assert(offsetof(DeviceEventArgs, button) == 0);
static_assert(offsetof(DeviceEventArgs, audioState) == 4);
// The bool takes one byte at offset 8, and three bytes of padding bring the record to 12.
static_assert(offsetof(DeviceEventArgs, muted) == 8);
static_assert(sizeof(BatteryLevelEventArgs) == 4);
// 104 bytes precede the path, and 256 characters of four bytes add 1024, giving 1128. This holds
// only where wchar_t is four bytes wide; with two-byte characters the size would be 616 and the
// build would stop here.
static_assert(sizeof(HeadsetStateEventArgs) == 1128);
static_assert(offsetof(HeadsetStateEventArgs, headsetCount) == 0);
static_assert(offsetof(HeadsetStateEventArgs, stateText) == 4);
static_assert(offsetof(HeadsetStateEventArgs, headsetState) == 68);
static_assert(offsetof(HeadsetStateEventArgs, proximity) == 72);
static_assert(offsetof(HeadsetStateEventArgs, batteryStatus) == 76);
static_assert(offsetof(HeadsetStateEventArgs, chargingStatus) == 80);
static_assert(offsetof(HeadsetStateEventArgs, batteryInfoValue) == 84);
static_assert(offsetof(HeadsetStateEventArgs, serialNumber) == 88);
static_assert(offsetof(HeadsetStateEventArgs, devicePath) == 104);
static_assert(sizeof(BaseEventArgs) == 248);
static_assert(offsetof(BaseEventArgs, reportLength) == 0);
static_assert(offsetof(BaseEventArgs, reportBytes) == 4);
static_assert(offsetof(BaseEventArgs, password) == 68);
static_assert(offsetof(BaseEventArgs, serialNumber) == 98);
// The serial number ends at 98 + 16 = 114, and two bytes of padding align the four-byte event type
// to 116. Inserting a small field there would change what hosts read as padding.
static_assert(offsetof(BaseEventArgs, baseEventType) == 116);
static_assert(offsetof(BaseEventArgs, featureLocks) == 120);
static_assert(sizeof(MobilePresenceEventArgs) == 68);
static_assert(offsetof(MobilePresenceEventArgs, callerIdText) == 0);
static_assert(offsetof(MobilePresenceEventArgs, mobileCallState) == 64);
static_assert(sizeof(MOCEventArgs) == 8);
static_assert(offsetof(MOCEventArgs, stateValue) == 0);
static_assert(offsetof(MOCEventArgs, stateMask) == 4);
static_assert(sizeof(AudioSenseEventArgs) == 8);
static_assert(offsetof(AudioSenseEventArgs, senseValue) == 0);
static_assert(offsetof(AudioSenseEventArgs, senseType) == 4);
// 4 bytes of length, 64 of data and 4 of type add up to 72 with no padding.
static_assert(sizeof(HIDPipeEventArgs) == 72);
static_assert(offsetof(HIDPipeEventArgs, dataLength) == 0);
static_assert(offsetof(HIDPipeEventArgs, pipeData) == 4);
static_assert(offsetof(HIDPipeEventArgs, pipeEventType) == 68);
