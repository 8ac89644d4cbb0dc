// A device's host command: every command and setting that the host sends to
// the device, and the further interfaces a host command may offer.
//
// The basic interface is IHostCommand; a caller reaches the others through
// its query object (getQuery(), see InterfaceQuery.h), which cross-casts the
// host command object. Host commands run on the caller's thread. Results are
// DMResult codes; 6 (no name) means that the device has not reported the
// asked information yet.
//
// Ownership: factories and device-support libraries hand out an
// IHostCommandDisposable; the device holds it in a shared pointer with
// IDisposableDeleter. Every other pointer here is lent.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/Enumerations.h"
#include "DeviceManager/DeviceManager/HostCommandTypes.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDisposable.h"

#include <cstdint>
#include <vector>

// Only a pointer to this type is used here, so the forward declaration is enough; code that calls
// methods on the result of getQuery() needs the full definition.
class IHostCommandQuery;

// Device-support libraries implement these interfaces too, so the order and signatures of the
// virtual methods are a binary contract. A method inserted before getMute would move it from table
// slot 4 to slot 5, and a library built against the previous layout would then be entered at the
// wrong function. There is no virtual destructor, so an object must not be deleted through this
// pointer.
class IHostCommand {
public:
    virtual IHostCommandQuery* getQuery() = 0;
    virtual DMResult setRing(bool on) = 0;
    // Getters of this shape return the value through the reference and the outcome through the
    // result. Check the result before using the value: with 6 there is no reported value to use.
    virtual DMResult getAudioState(AudioState& state) const = 0;
    virtual DMResult setAudioState(AudioState state) = 0;
    // This interface has no matching setter. The command that takes a mute flag for the headset is
    // setHeadsetMute, in IHostCommandExt and in ITamsorCommand.
    virtual DMResult getMute(bool& muted) const = 0;
    virtual DMResult registerCommand(RegistrationType type) = 0;
    // The length is passed by value, so the call cannot hand back a needed or written length; the
    // version getters of IHostCommandInternal take it by reference for that.
    virtual DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t length) const = 0;
    // A plain bool has no room for result 6, so a caller cannot tell "not supported" from "not
    // reported yet" by this answer alone.
    virtual bool isSupported(FeatureType feature) const = 0;
};

// Joins ownership and commands in one object: IDisposableDeleter calls Release() through the first
// base, while callers work through the second. The two base parts lie at different addresses, so
// convert between them with C++ casts on the real types; a pointer passed through void* as one
// base and taken back as the other would reach the wrong table.
class IHostCommandDisposable : public IDisposable, public IHostCommand {
public:
    // Lets an implementation's Release() destroy the whole object through this type. Owners still
    // call Release() and do not use delete.
    virtual ~IHostCommandDisposable() = default;
};

// Both numbers come back without a result code, so the call itself cannot say whether the device
// has reported them. The setters with the matching names are in IHostCommandInternal.
class IExtendedVersion {
public:
    virtual int32_t getProductId() = 0;
    virtual int32_t getVersionNumber() = 0;
};

// Most state getters here are const, but getHoldState, getHeadsetProductName, getBatteryInfo and
// getProximity are not, so a caller holding a const host command cannot use those four.
class IHostCommandExt {
public:
    virtual DMResult getBatteryLevel(BatteryLevel& level) const = 0;
    virtual DMResult getHeadsetsInConference(uint32_t& count) const = 0;
    virtual DMResult setHeadsetMute(bool mute) = 0;
    virtual DMResult getHeadsetType(HeadsetType& type) const = 0;
    // There is no output parameter, so success says nothing about the version itself. The text is
    // read separately with getVersion, which may still give 6 until the device has answered.
    virtual DMResult sendVersionRequest() = 0;
    virtual DMResult setActiveLink(LineType line, bool on) = 0;
    // Active and connected are separate questions with separate results; do not derive one from
    // the other.
    virtual DMResult isLineActive(LineType line, bool& active) const = 0;
    virtual DMResult isLineConnected(LineType line, bool& connected) const = 0;
    virtual DMResult hold(LineType line, bool on) = 0;
    virtual DMResult getHoldState(LineType line, bool& held) = 0;
    virtual DMResult getAudioLinkState(AudioLinkState& state) const = 0;
    virtual DMResult isHeadsetDocked(bool& docked) const = 0;
    virtual DMResult getHeadsetProductName(wchar_t* buffer, int32_t size) = 0;
    virtual DMResult getAudioLocation(AudioLocation& location) const = 0;
    // The outputs are pointers here, not references, so the compiler does not stop a null. Pass
    // the address of a real variable for each of the three.
    virtual DMResult getBatteryInfo(BTBatteryStatus* status, int32_t* value, BTChargingStatus* charging) = 0;
    // First half of a two-step read: this call names the device part, and getSerialNumber with the
    // same SerNumDevType fetches the bytes. Asking for one type and reading another gives no
    // answer to the request made.
    virtual DMResult sendSerialNumberReq(SerNumDevType type) = 0;
    virtual DMResult getSerialNumber(SerNumDevType type, uint8_t* buffer, int32_t length) const = 0;
    virtual bool isConstant(uint16_t usage) const = 0;
    // Despite its name it returns only a result code, so no proximity value can be taken from the
    // call.
    virtual DMResult getProximity() = 0;
    virtual DMResult enableProximity(bool enable) = 0;
    virtual DMResult getHeadsetState(HeadsetState& state) const = 0;
    virtual DMResult HeadsetPairing(bool on) = 0;
};

// The settings come in parallel groups for VOIP, PSTN and mobile that share their value types, so
// mixing up the groups still compiles. The mobile group has no tone control. A getter and its
// setter use the same type, which lets a caller read a value, keep it and write it back later.
class IDeviceSettings {
public:
    virtual DMResult getVOIPRing(eDeviceRingTone& value) const = 0;
    virtual DMResult setVOIPRing(eDeviceRingTone value) = 0;
    virtual DMResult getVOIPBandwidth(AudioBandwidth& value) const = 0;
    virtual DMResult setVOIPBandwidth(AudioBandwidth value) = 0;
    virtual DMResult getVOIPRingVolume(VolumeLevel& value) const = 0;
    virtual DMResult setVOIPRingVolume(VolumeLevel value) = 0;
    virtual DMResult getVOIPToneControl(ToneLevel& value) const = 0;
    virtual DMResult setVOIPToneControl(ToneLevel value) = 0;
    virtual DMResult getPSTNRing(eDeviceRingTone& value) const = 0;
    virtual DMResult setPSTNRing(eDeviceRingTone value) = 0;
    virtual DMResult getPSTNBandwidth(AudioBandwidth& value) const = 0;
    virtual DMResult setPSTNBandwidth(AudioBandwidth value) = 0;
    virtual DMResult getPSTNRingVolume(VolumeLevel& value) const = 0;
    virtual DMResult setPSTNRingVolume(VolumeLevel value) = 0;
    virtual DMResult getPSTNToneControl(ToneLevel& value) const = 0;
    virtual DMResult setPSTNToneControl(ToneLevel value) = 0;
    virtual DMResult getMobileRing(eDeviceRingTone& value) const = 0;
    virtual DMResult setMobileRing(eDeviceRingTone value) = 0;
    virtual DMResult getMobileBandwidth(AudioBandwidth& value) const = 0;
    virtual DMResult setMobileBandwidth(AudioBandwidth value) = 0;
    virtual DMResult getMobileRingVolume(VolumeLevel& value) const = 0;
    virtual DMResult setMobileRingVolume(VolumeLevel value) = 0;
    // IAdvanceSettingsExt has a getter and setter with these names too, but with MuteTone in place
    // of eDeviceRingTone. A class that implements both interfaces must override both overloads,
    // and the argument type decides which one a call reaches.
    virtual DMResult getMuteTone(eDeviceRingTone& value) const = 0;
    virtual DMResult setMuteTone(eDeviceRingTone value) = 0;
    virtual DMResult getToneVolume(VolumeLevel& value) const = 0;
    virtual DMResult setToneVolume(VolumeLevel value) = 0;
    virtual DMResult getMuteToneVolume(VolumeLevel& value) const = 0;
    virtual DMResult setMuteToneVolume(VolumeLevel value) = 0;
    virtual DMResult getActiveCallRing(ActiveCallRing& value) const = 0;
    virtual DMResult setActiveCallRing(ActiveCallRing value) = 0;
    virtual DMResult getAntiStartleEnabled(bool& value) const = 0;
    virtual DMResult setAntiStartleEnabled(bool value) = 0;
    virtual DMResult getAudioLimit(AudioLimit& value) const = 0;
    virtual DMResult setAudioLimit(AudioLimit value) = 0;
    virtual DMResult getG616Enabled(bool& value) const = 0;
    virtual DMResult setG616Enabled(bool value) = 0;
    virtual DMResult getOTAEnabled(bool& value) const = 0;
    virtual DMResult setOTAEnabled(bool value) = 0;
    virtual DMResult getTiltoraEnabled(bool& value) const = 0;
    virtual DMResult setTiltoraEnabled(bool value) = 0;
    virtual DMResult getPowerMode(PowerLevel& value) const = 0;
    virtual DMResult setPowerMode(PowerLevel value) = 0;
    // Only the kind goes in and only a result code comes out; the data cannot be returned by this
    // call, unlike with the other getters of this interface.
    virtual DMResult getData(CustomData kind) = 0;
    // The bytes carry no terminator or size of their own, so length must match what data points
    // to.
    virtual DMResult setData(CustomData kind, const uint8_t* data, int32_t length) = 0;
    // Password protection and the DECT mode below can be read here but not changed, as neither has
    // a setter.
    virtual DMResult isPasswordProtected(bool& value) const = 0;
    virtual DMResult getDECTMode(bool& value) const = 0;
    // This period is a TWAPeriod value, whereas getTWAReportingPeriod in IDeviceSettingsExt gives
    // a plain unsigned int. Do not cast one into the other.
    virtual DMResult getTWAPeriod(TWAPeriod& value) const = 0;
    virtual DMResult setTWAPeriod(TWAPeriod value) = 0;
    virtual DMResult getPhoneLine(LineType& value) const = 0;
    virtual DMResult setPhoneLine(LineType value) = 0;
    virtual DMResult getBTInterfaceEnabled(bool& value) const = 0;
    virtual DMResult setBTInterfaceEnabled(bool value) = 0;
    virtual DMResult getBTAutoConnectEnabled(bool& value) const = 0;
    virtual DMResult setBTAutoConnectEnabled(bool value) = 0;
    virtual DMResult restoreDefaultSettings() = 0;
    virtual DMResult getACLPollingEnabled(bool& value) const = 0;
    virtual DMResult setACLPollingEnabled(bool value) = 0;
    virtual DMResult getBTVoiceCommandEnabled(bool& value) const = 0;
    virtual DMResult setBTVoiceCommandEnabled(bool value) = 0;
    virtual DMResult getVolumeControlOrientation(VolumeControlOrientation& value) const = 0;
    virtual DMResult setVolumeControlOrientation(VolumeControlOrientation value) = 0;
    virtual DMResult getA2DPEnabled(bool& value) const = 0;
    virtual DMResult setA2DPEnabled(bool value) = 0;
};

// Six of these settings share the SensorControl type, from automatic transfer to voice prompt. The
// compiler therefore cannot catch a value read from one and written to another.
class IAdvanceSettings {
public:
    virtual DMResult getDialTone(bool& value) const = 0;
    virtual DMResult setDialTone(bool value) = 0;
    virtual DMResult getAudioSensing(bool& value) const = 0;
    virtual DMResult setAudioSensing(bool value) = 0;
    // Read-only, and separate from the dial tone setting above, which has a setter.
    virtual DMResult getDialToneActive(bool& value) const = 0;
    virtual DMResult getAnswerOnDon(bool& value) const = 0;
    virtual DMResult setAnswerOnDon(bool value) = 0;
    virtual DMResult getAutoTransfer(SensorControl& value) const = 0;
    virtual DMResult setAutoTransfer(SensorControl value) = 0;
    virtual DMResult getAutoDisconnect(SensorControl& value) const = 0;
    virtual DMResult setAutoDisconnect(SensorControl value) = 0;
    virtual DMResult getAutoReject(SensorControl& value) const = 0;
    virtual DMResult setAutoReject(SensorControl value) = 0;
    virtual DMResult getLockHookswitch(SensorControl& value) const = 0;
    virtual DMResult setLockHookswitch(SensorControl value) = 0;
    virtual DMResult getAutoPause(SensorControl& value) const = 0;
    virtual DMResult setAutoPause(SensorControl value) = 0;
    virtual DMResult getVoicePrompt(SensorControl& value) const = 0;
    virtual DMResult setVoicePrompt(SensorControl value) = 0;
};

class IAdvanceSettingsExt {
public:
    virtual DMResult getMuteTone(MuteTone& value) const = 0;
    virtual DMResult setMuteTone(MuteTone value) = 0;
    virtual DMResult getVolumeTone(VolumeTone& value) const = 0;
    virtual DMResult setVolumeTone(VolumeTone value) = 0;
    virtual DMResult getMuteReminder(MuteReminder& value) const = 0;
    virtual DMResult setMuteReminder(MuteReminder value) = 0;
    virtual DMResult getVoiceMuteReminder(VoiceMuteReminder& value) const = 0;
    virtual DMResult setVoiceMuteReminder(VoiceMuteReminder value) = 0;
    // The interval is a bare 16-bit number, so a wider value is cut without an error: 65536
    // arrives as 0. Check the range before calling.
    virtual DMResult getMuteReminderInterval(uint16_t& value) const = 0;
    virtual DMResult setMuteReminderInterval(uint16_t value) = 0;
};

// Constness is mixed in this interface: getMuteAlert is const, for example, while getLanguage is
// not. An override must repeat the const exactly, or it becomes a new method and leaves the class
// abstract.
class IDeviceSettingsExt {
public:
    // One flag is kept apart for each report type, so reading or changing several types takes one
    // call for each.
    virtual DMResult getAcousticsReporting(AcousticsReportType type, bool& value) const = 0;
    virtual DMResult setAcousticsReporting(AcousticsReportType type, bool value) = 0;
    virtual DMResult getAALReportingThreshold(AALReportingThreshold& value) const = 0;
    virtual DMResult setAALReportingThreshold(AALReportingThreshold value) = 0;
    virtual DMResult getTWAReportingPeriod(unsigned int& value) const = 0;
    virtual DMResult setTWAReportingPeriod(unsigned int value) = 0;
    virtual DMResult getConversationDynamicsPeriod(unsigned int& value) const = 0;
    virtual DMResult setConversationDynamicsPeriod(unsigned int value) = 0;
    // Four outputs of the same type in a row: swapping two arguments compiles and silently
    // exchanges their values.
    virtual DMResult getPartitionInfo(unsigned short& a, unsigned short& b, unsigned short& c, unsigned short& d) = 0;
    virtual DMResult removePartition(const unsigned short& partition) = 0;
    virtual DMResult setLanguage(unsigned short value) = 0;
    virtual DMResult getLanguage(unsigned short& value) = 0;
    virtual DMResult getAnswerIgnoreVoiceCommand(bool& value) = 0;
    virtual DMResult setAnswerIgnoreVoiceCommand(bool value) = 0;
    virtual DMResult getCallerNameAnnouncement(bool& value) = 0;
    virtual DMResult setCallerNameAnnouncement(bool value) = 0;
    virtual DMResult getMuteOffVoicePrompt(bool& value) = 0;
    virtual DMResult setMuteOffVoicePrompt(bool value) = 0;
    // The parameter is in seconds and holds at most 65535.
    virtual DMResult getMutePromptInterval(unsigned short& seconds) = 0;
    virtual DMResult setMutePromptInterval(unsigned short seconds) = 0;
    virtual DMResult getCallButtonLock(bool& value) = 0;
    virtual DMResult setCallButtonLock(bool value) = 0;
    // The array pointer carries no size, so count is the only argument that can describe the room
    // or the number of entries.
    virtual DMResult getSupportedLanguages(unsigned short* languages, unsigned int& count) = 0;
    virtual DMResult setSignalStrengthEvents(SignalStrengthParams params) = 0;
    // Only the first byte is an input; the other three arguments are filled by the call.
    virtual DMResult getCurrentSignalStrengthEvents(unsigned char a, unsigned char& b, unsigned char& c,
                                                    SignalStrengthType& type) = 0;
    virtual DMResult setPairingMode(bool value) = 0;
    virtual DMResult getPairingMode(bool& value) = 0;
    // Vectors cross the library boundary here. Both sides must use the same standard library and
    // runtime settings, because one side may allocate memory that the other frees.
    virtual DMResult getConnectionStatus(std::vector<uint8_t>& a, std::vector<uint8_t>& b, unsigned char& c) = 0;
    virtual DMResult getSignalStrengthConfiguration(unsigned char a, SignalStrengthParams& params) = 0;
    virtual DMResult getAudioStatus(unsigned char& a, unsigned char& b, unsigned char& c, unsigned char& d) = 0;
    virtual DMResult getSCOTone(bool& value) = 0;
    virtual DMResult setSCOTone(bool value) = 0;
    virtual DMResult setFindHeadsetLEDAlert(bool value) = 0;
    virtual DMResult getFindHeadsetLEDAlert(bool& value) = 0;
    // The gain is one byte, so 256 passed from a wider integer becomes 0.
    virtual DMResult setAudioTransmitGain(unsigned char gain) = 0;
    virtual DMResult setSpeakerVolume(bool a, unsigned short volume) = 0;
    virtual DMResult getWearingSensorEnabled(bool& value) = 0;
    virtual DMResult setWearingSensorEnabled(bool value) = 0;
    virtual DMResult setVRCallRejectAnswer(bool value) = 0;
    virtual DMResult getVRCallRejectAnswer(bool& value) = 0;
    virtual DMResult getHeadsetConnectedState(bool& value) const = 0;
    virtual DMResult getHTopSelector(HTopSelectorType& value) const = 0;
    virtual DMResult setHTopSelector(HTopSelectorType value) = 0;
    virtual DMResult setAutoMuteCall(bool value) = 0;
    virtual DMResult getAutoMuteCall(bool& value) const = 0;
    virtual DMResult setMuteAlert(MuteAlertValues value) = 0;
    virtual DMResult getMuteAlert(MuteAlertValues& value) const = 0;
    virtual DMResult getVoiceSilenceDetectionMode(VoiceSilenceDetectionMode& value) const = 0;
    virtual DMResult setOLIFeature(bool value) = 0;
    virtual DMResult getOLIFeature(bool& value) const = 0;
    virtual DMResult getExtendedRangeModeEnabled(bool& value) const = 0;
    virtual DMResult setExtendedRangeModeEnabled(bool value) = 0;
};

// Only sets the state; this interface offers no way to read it back.
class IVOIPCall {
public:
    virtual DMResult setVOIPCallActive(bool active) = 0;
};

// What the device-events handler records into the host command.
class IHostCommandInternal {
public:
    virtual bool isExclusive() const = 0;
    virtual bool checkCallActive() = 0;
    // Returns the flag directly, whereas IHostCommand::getMute can also report that the state is
    // not known.
    virtual bool getMuteState() const = 0;
    virtual void setMuteState(bool muted) = 0;
    virtual DMResult getBaseVersion(wchar_t* buffer, uint32_t& length) const = 0;
    // The recording setters return nothing, so the handler that calls them gets no sign of a
    // rejected or shortened text.
    virtual void setBaseVersion(const wchar_t* version) = 0;
    virtual DMResult getRemoteVersion(wchar_t* buffer, uint32_t& length) const = 0;
    virtual void setRemoteVersion(const wchar_t* version) = 0;
    virtual DMResult getPICVersion(wchar_t* buffer, uint32_t& length) const = 0;
    virtual void setPICVersion(const wchar_t* version) = 0;
    virtual DMResult getBTFWVersion(wchar_t* buffer, uint32_t& length) const = 0;
    virtual void setBTFWVersion(const wchar_t* version) = 0;
    virtual void setHeadsetID(HeadsetType type) = 0;
    virtual uint32_t getFeatureSupported() const = 0;
    virtual void setFeatureSupported(uint32_t mask) = 0;
    virtual void setCallerId(const wchar_t* callerId) = 0;
    virtual void setProductId(int32_t productId) = 0;
    virtual void setVersionNumber(int32_t versionNumber) = 0;
    // The key last pressed on the dial pad; 255 means none.
    virtual DMResult retrieveDialedKey(uint32_t& key) = 0;
};

// The flag getters return a bool without a result, while their setters return a DMResult. Hook,
// setMOCHook and ForceHook take the same argument but are separate entries, so the compiler cannot
// help if the wrong one is called.
class IMOCCommand {
public:
    virtual DMResult Hook(bool on) = 0;
    virtual DMResult Flash() = 0;
    // Differs from setHeadsetMute of IHostCommandExt and ITamsorCommand only in its capital
    // letter. It is a different virtual method and needs its own override.
    virtual DMResult SetHeadsetMute(bool mute) = 0;
    virtual bool getMOCHook() const = 0;
    virtual DMResult setMOCHook(bool on) = 0;
    virtual bool getMOCMute() const = 0;
    virtual DMResult setMOCMute(bool on) = 0;
    virtual bool getMOCRing() const = 0;
    virtual DMResult setMOCRing(bool on) = 0;
    virtual bool getMOCSpeaker() const = 0;
    virtual DMResult setMOCSpeaker(bool on) = 0;
    virtual bool getMOCOnLine() const = 0;
    virtual DMResult setMOCOnLine(bool on) = 0;
    virtual bool getMOCHookDropped() const = 0;
    virtual DMResult setMOCHookDropped(bool on) = 0;
    virtual bool getMOCHookPending() const = 0;
    virtual DMResult setMOCHookPending(bool on) = 0;
    virtual DMResult ForceHook(bool on) = 0;
    // The key is an integer, so a character converts silently: '5' would arrive as 53, not 5.
    virtual DMResult SendDTMFKey(int32_t key) = 0;
    virtual DMResult Reject() = 0;
    virtual DMResult CallRedial() = 0;
};

// Adds a hold flag to those of IMOCCommand. The three ISO flags can only be read.
class IMOCCommandExt {
public:
    virtual bool isLyncRunning() const = 0;
    virtual bool getMOCHold() const = 0;
    virtual DMResult setMOCHold(bool on) = 0;
    virtual bool getISONull() const = 0;
    virtual bool getISOData() const = 0;
    virtual bool getISORumble() const = 0;
};

// Having this interface is not the answer in itself: a host command may offer it and still return
// false, so the method must be called.
class IPeripheralDevice {
public:
    virtual bool isPeripheralDevice() const = 0;
};

// HID-pipe mode and display switch of display devices.
class IDisplayDeviceCommand {
public:
    // ITamsorCommand declares the same signature. In a class that derives from both, one override
    // serves both interfaces, so a change for one changes the other.
    virtual DMResult setHIDPipeMode(HIDPipeMode mode) = 0;
    virtual DMResult setEnableHIDPipeAck(bool enable) = 0;
    virtual DMResult getEnableHIDPipeAck(bool& enabled) const = 0;
    virtual DMResult setEnableDisplay(bool enable) = 0;
    virtual DMResult getEnableDisplay(bool& enabled) const = 0;
};

class ITamsorCommand {
public:
    virtual DMResult Alert(bool on) = 0;
    // A plain level without a result code; setBTPowerMode below takes the same type.
    virtual BTPowerLevel getBTPowerLevel() const = 0;
    virtual DMResult setBTPowerMode(BTPowerLevel level) = 0;
    virtual DMResult GetProducts() = 0;
    virtual DMResult GetDeviceInterface() = 0;
    virtual int32_t getVolumeStepLevel() const = 0;
    virtual DMResult setVolumeStepLevel(int32_t level) = 0;
    virtual DMResult setHIDPipeMode(HIDPipeMode mode) = 0;
    // The pointer is not const, unlike in IDeviceSettings::setData, so a caller with read-only
    // bytes must pass a copy.
    virtual DMResult SetData(uint8_t* data, int32_t length) = 0;
    virtual DMResult getATDMute(bool& mute) const = 0;
    virtual DMResult setATDMute(bool mute) = 0;
    virtual bool getHeadsetMute() const = 0;
    // Shares its signature with IHostCommandExt::setHeadsetMute, so a class with both interfaces
    // answers both through one override.
    virtual DMResult setHeadsetMute(bool mute) = 0;
    virtual int32_t getATDVolumeLevel() const = 0;
    virtual DMResult setATDVolumeLevel(int32_t level) = 0;
    virtual DMResult ATDRejectCall(bool reject) = 0;
    virtual DMResult CallHandOff(bool flag, int32_t number) = 0;
};

// The calls of the mobile phone paired with a multi-line base.
class IATDCommand {
public:
    virtual DMResult AnswerMobileCall() = 0;
    virtual DMResult EndMobileCall() = 0;
    virtual DMResult Redial() = 0;
    virtual DMResult MakeMobileCall(const wchar_t* number, int length) = 0;
    // Gives only a result code; the call status itself has no output here.
    virtual DMResult GetMobileCallStatus() = 0;
    // The text is lent: do not free it, and copy it if it must outlast the host command.
    virtual const wchar_t* getCallerId() = 0;
    virtual DMResult MuteMobileCall(bool mute) = 0;
};

// The computer speaker and microphone flags of the MOC reports.
class IAudioSense {
public:
    virtual bool getWindowsMicrophone() = 0;
    virtual bool getWindowsSpeaker() = 0;
};

// Offered by no host command of the library; its place in the query keeps
// the table whole for device-support libraries.
class IDeviceExtendedInfo {};

// Options that a device-support library's host command may offer. Option 1
// (value 0) asks it to announce its connected devices again; option 3 read
// as 1 keeps a released device alive until the connected-device worker ends.
class IHostCommandOption {
public:
    virtual int setOption(int option, int value) = 0;
    // Set the variable behind value to a known number before the call, so that an option the
    // library does not handle is not read as a leftover 1.
    virtual int getOption(int option, int* value, short arg1, short* arg2) = 0;
};

// Receives the raw password answer report; no host command of the library offers it.
class IApplyConfiguration {
public:
    // The report is lent, so an implementation that needs the bytes later must copy them.
    virtual void applyConfiguration(const uint8_t* report, int32_t length) = 0;
};

// Offered by no host command of the library; device-support libraries may.
class IBRCommands {
public:
    // The four reserved entries hold table slots 0 to 3. Removing one would shift
    // getSpokenAnswerIgnore from slot 4 to slot 3 and break libraries that rely on this layout.
    virtual DMResult reserved0() = 0;
    virtual DMResult reserved1() = 0;
    virtual DMResult reserved2() = 0;
    virtual DMResult reserved3() = 0;
    virtual DMResult getSpokenAnswerIgnore(bool& value) const = 0;
    virtual DMResult setSpokenAnswerIgnore(bool value) = 0;
};
