// Stand-ins for a device's handlers in listener and encoder tests: every
// operation answers DM_RESULT_NOT_SUPPORTED (false, nothing) unless a fake
// below overrides it.
#pragma once

#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"

namespace listenertest {

// Implements four device-facing interfaces with bodies that do no work, so a fake can derive from
// one and write just the operations its test watches. No class here has a field and no stub calls
// another, so nothing passed to a setter can come back from a getter, and overriding one operation
// leaves its neighbours unchanged. Parameters are unnamed because they are not read or written:
// whatever a caller passes by reference or pointer keeps its earlier contents. Each override must
// match its interface exactly, so a changed signature there stops the build here.
class StubHostCommandExt : public IHostCommandExt {
public:
    // The reference is left alone, so a caller that ignores the result reads its own starting
    // value. As the method is const, a fake that counts calls to it needs a mutable counter.
    DMResult getBatteryLevel(BatteryLevel&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHeadsetsInConference(uint32_t&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setHeadsetMute(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHeadsetType(HeadsetType&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult sendVersionRequest() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setActiveLink(LineType, bool) override { return DM_RESULT_NOT_SUPPORTED; }
    // Two answers stay apart here: the result says the query failed, while the bool keeps what the
    // caller put in it. A flag that started as true is still true afterwards, so it must not be
    // read as the line's state.
    DMResult isLineActive(LineType, bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult isLineConnected(LineType, bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult hold(LineType, bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHoldState(LineType, bool&) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioLinkState(AudioLinkState&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult isHeadsetDocked(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    // The buffer gets no text and no terminating zero, so it can be treated as a string only if
    // the caller cleared it first.
    DMResult getHeadsetProductName(wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioLocation(AudioLocation&) const override { return DM_RESULT_NOT_SUPPORTED; }
    // None of the three pointers is dereferenced, so null is harmless in this stub; a fake that
    // overrides it has to decide for itself what null means.
    DMResult getBatteryInfo(BTBatteryStatus*, int32_t*, BTChargingStatus*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult sendSerialNumberReq(SerNumDevType) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getSerialNumber(SerNumDevType, uint8_t*, int32_t) const override { return DM_RESULT_NOT_SUPPORTED; }
    // There is no result code to carry a refusal here, so the answer is a plain false for every
    // 16-bit value, 0 included. A test that needs the true branch has to override it.
    bool isConstant(uint16_t) const override { return false; }
    DMResult getProximity() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult enableProximity(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getHeadsetState(HeadsetState&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult HeadsetPairing(bool) override { return DM_RESULT_NOT_SUPPORTED; }
};

// Settings mostly come in get and set pairs, but the pairs share no storage. After
// setVOIPRingVolume, getVOIPRingVolume still refuses and a local that began at some level keeps
// it, so a fake that should remember a setting must override both halves and hold the value
// itself.
class StubDeviceSettings : public IDeviceSettings {
public:
    DMResult getVOIPRing(eDeviceRingTone&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setVOIPRing(eDeviceRingTone) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getVOIPBandwidth(AudioBandwidth&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setVOIPBandwidth(AudioBandwidth) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getVOIPRingVolume(VolumeLevel&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setVOIPRingVolume(VolumeLevel) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getVOIPToneControl(ToneLevel&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setVOIPToneControl(ToneLevel) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getPSTNRing(eDeviceRingTone&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setPSTNRing(eDeviceRingTone) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getPSTNBandwidth(AudioBandwidth&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setPSTNBandwidth(AudioBandwidth) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getPSTNRingVolume(VolumeLevel&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setPSTNRingVolume(VolumeLevel) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getPSTNToneControl(ToneLevel&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setPSTNToneControl(ToneLevel) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMobileRing(eDeviceRingTone&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setMobileRing(eDeviceRingTone) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMobileBandwidth(AudioBandwidth&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setMobileBandwidth(AudioBandwidth) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMobileRingVolume(VolumeLevel&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setMobileRingVolume(VolumeLevel) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMuteTone(eDeviceRingTone&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setMuteTone(eDeviceRingTone) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getToneVolume(VolumeLevel&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setToneVolume(VolumeLevel) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getMuteToneVolume(VolumeLevel&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setMuteToneVolume(VolumeLevel) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getActiveCallRing(ActiveCallRing&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setActiveCallRing(ActiveCallRing) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAntiStartleEnabled(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAntiStartleEnabled(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getAudioLimit(AudioLimit&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setAudioLimit(AudioLimit) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getG616Enabled(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setG616Enabled(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getOTAEnabled(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setOTAEnabled(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getTiltoraEnabled(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setTiltoraEnabled(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getPowerMode(PowerLevel&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setPowerMode(PowerLevel) override { return DM_RESULT_NOT_SUPPORTED; }
    // Unlike the other getters in this class, this one has no parameter to receive a value; the
    // caller learns nothing but the result code. A fake that wants to supply data has to deliver
    // it by some route other than this signature.
    DMResult getData(CustomData) override { return DM_RESULT_NOT_SUPPORTED; }
    // The pointer and length are ignored, so null or a negative length gets the same answer as
    // good data. A fake that keeps the bytes should copy them, since the signature passes no
    // ownership.
    DMResult setData(CustomData, const uint8_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult isPasswordProtected(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getDECTMode(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getTWAPeriod(TWAPeriod&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setTWAPeriod(TWAPeriod) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getPhoneLine(LineType&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setPhoneLine(LineType) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getBTInterfaceEnabled(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setBTInterfaceEnabled(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getBTAutoConnectEnabled(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setBTAutoConnectEnabled(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    // Has nothing to reset, because no setter in this class stores its argument.
    DMResult restoreDefaultSettings() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getACLPollingEnabled(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setACLPollingEnabled(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getBTVoiceCommandEnabled(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setBTVoiceCommandEnabled(bool) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getVolumeControlOrientation(VolumeControlOrientation&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setVolumeControlOrientation(VolumeControlOrientation) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getA2DPEnabled(bool&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setA2DPEnabled(bool) override { return DM_RESULT_NOT_SUPPORTED; }
};

// Mixes refusals with silent acceptance: the void setters cannot report failure, so they drop
// their argument and the caller sees no sign of it. Code under test can therefore run through them
// normally, and only an overriding fake can show that they were called.
class StubHostCommandInternal : public IHostCommandInternal {
public:
    bool isExclusive() const override { return false; }
    // Answers false whatever was done before, so code that branches on it takes the no-call path
    // until a fake overrides it. Not being const, it lets a fake change its own fields here.
    bool checkCallActive() override { return false; }
    bool getMuteState() const override { return false; }
    // Drops the state: after setMuteState(true), getMuteState still returns false. A test of mute
    // changes needs both overridden over one shared field.
    void setMuteState(bool) override {  }
    // Neither the buffer nor the length reference is written, so the length still holds what the
    // caller passed in. With 64 going in, 64 is there afterwards and says nothing about the text.
    // The other three version getters behave the same way.
    DMResult getBaseVersion(wchar_t*, uint32_t&) const override { return DM_RESULT_NOT_SUPPORTED; }
    void setBaseVersion(const wchar_t*) override {  }
    DMResult getRemoteVersion(wchar_t*, uint32_t&) const override { return DM_RESULT_NOT_SUPPORTED; }
    void setRemoteVersion(const wchar_t*) override {  }
    DMResult getPICVersion(wchar_t*, uint32_t&) const override { return DM_RESULT_NOT_SUPPORTED; }
    void setPICVersion(const wchar_t*) override {  }
    DMResult getBTFWVersion(wchar_t*, uint32_t&) const override { return DM_RESULT_NOT_SUPPORTED; }
    void setBTFWVersion(const wchar_t*) override {  }
    void setHeadsetID(HeadsetType) override {  }
    // The empty braces give a zero uint32_t, so a test of any bit in it fails. A value given to
    // setFeatureSupported does not change that.
    uint32_t getFeatureSupported() const override { return {}; }
    void setFeatureSupported(uint32_t) override {  }
    void setCallerId(const wchar_t*) override {  }
    void setProductId(int32_t) override {  }
    void setVersionNumber(int32_t) override {  }
    DMResult retrieveDialedKey(uint32_t&) override { return DM_RESULT_NOT_SUPPORTED; }
};

// Many operations here are overloaded. A fake that overrides one overload hides the others of that
// name when called through the fake's own type, though calls through IDeviceUsage still reach
// them; a using-declaration brings them back.
class StubDeviceUsage : public IDeviceUsage {
public:
    // Destroys the object on the first call, with no reference count. An instance must therefore
    // come from new, be released once and not be touched afterwards; a fake kept on the stack or
    // as a member has to override this.
    void Release() override { delete this; }
    void AddUsage(const Usage&) override {  }
    void AddUsage(USAGE, USAGE) override {  }
    void AddUsage(USAGE, USAGE, unsigned long) override {  }
    // The empty braces make a null pointer, so AddUsage followed by FindUsage finds nothing.
    // Callers must test the pointer before using it.
    const Usage* FindUsage(const USAGE) override { return {}; }
    DMResult SetUsage() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult SetOutputUsage(const Usage&) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult SetOutputUsage(USAGE, USAGE) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult SetOutputUsage(USAGE, USAGE, unsigned long) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult SetOutputUsage(uint8_t, USAGE, USAGE, unsigned long) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult SetValue(int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult SetValue(const Usage&) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult SetOutputValue(const Usage&) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult SetOutputValue(USAGE, USAGE) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult SetOutputValue(USAGE, USAGE, unsigned long) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult GetReportID(USAGE, USAGE, uint8_t&) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult GetReportID(USAGE, uint8_t&) override { return DM_RESULT_NOT_SUPPORTED; }
    // Returns 0, so a caller that sizes its buffer from this gets an empty one. GetUsages then
    // refuses as well and leaves its count reference as it was.
    int GetMaxUsageListLength(USAGE) override { return {}; }
    DMResult GetUsages(USAGE, USAGE*, uint32_t&) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult GetUsages(USAGE, USAGE*, uint32_t&, const uint8_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult GetUsage() override { return DM_RESULT_NOT_SUPPORTED; }
    // Returns 0 with no way to signal failure, so it looks like a real reading of 0. The overloads
    // that take a page and usage do refuse through their result, leaving the output untouched.
    uint32_t GetValue() override { return {}; }
    DMResult GetValue(USAGE, USAGE, uint32_t&) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult GetValue(USAGE, USAGE, uint8_t*, int32_t, uint32_t&) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult GetValueArray(uint8_t*, uint16_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult GetValueArray(uint16_t, USAGE, uint8_t*, uint16_t) override { return DM_RESULT_NOT_SUPPORTED; }
    // Both size overloads give 0, in keeping with GetValueArray, which fills nothing.
    uint32_t GetValueArraySize() const override { return {}; }
    uint32_t GetValueArraySize(uint16_t, USAGE) const override { return {}; }
    DMResult GetData(USAGE, USAGE, uint32_t&) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult GetData(USAGE, USAGE, const uint8_t*, int32_t, uint32_t&) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult GetMakeList(pUSAGE, pUSAGE, pUSAGE, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult GetBreakList(pUSAGE, pUSAGE, pUSAGE, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult GetMakeBreakList(pUSAGE, pUSAGE, pUSAGE, pUSAGE, uint32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    // The write operations are separate stubs: none forwards to another and nothing is recorded. A
    // fake that captures outgoing reports must override each one the code under test may use;
    // catching WriteReport alone misses WriteReportRaw, WriteReportCT and WriteReportWithDelay.
    DMResult WriteReport() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult WriteReport(const uint8_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult WriteReportRaw(const uint8_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult WriteReportCT(const uint8_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult WriteReportWithDelay() override { return DM_RESULT_NOT_SUPPORTED; }
    // Neither the caller's pointer nor its size is set, so on this result there is no report to
    // read or free.
    DMResult GetReport(uint8_t**, uint32_t*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult ReadFeature(uint8_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult ReadFeature() override { return DM_RESULT_NOT_SUPPORTED; }
    // Leaves the buffer unfilled and returns at once without waiting for input.
    DMResult ReadInput(uint8_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult ReadInput() override { return DM_RESULT_NOT_SUPPORTED; }
};

} // namespace listenertest
