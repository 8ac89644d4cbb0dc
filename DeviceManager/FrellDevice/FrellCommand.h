// The host command of the Frell multi-line bases: the base's operations
// with the audio link state and audio switch on the base's own usages (page
// 0xFFA0: feature value 0xA5, output button 0xA1), versions read from input
// values, a VOIP ring tone in feature value 0xC7 on bases without the packed
// ring value 0xC8, and the settings password written as a raw output report:
//   byte 0 0x03, byte 1 0x10, the password bytes, zeros up to the output
//   report size (at least one zero follows the password).
// The PSTN and mobile ring settings are not supported.
//
// Threads and ownership as BaseHostCommand.
#pragma once

#include "DeviceManager/OmbrelDevice/MultiLineBaseCommand.h"

#include <cstddef>
#include <string>

class FrellCommand : public MultiLineBaseCommand {
public:
    explicit FrellCommand(IDevice* device);
    void Release() override;
    ~FrellCommand() override;
    // Its own delete logs; the matching new is the global one.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size);

    DMResult getAudioState(AudioState& state) const override;
    DMResult setAudioState(AudioState state) override;
    // The first word of the text and its zero; 1 when the whole text is not
    // shorter than `length` (the buffer is left as it was).
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t length) const override;
    DMResult sendSerialNumberReq(SerNumDevType type) override;
    DMResult getSerialNumber(SerNumDevType type, uint8_t* buffer, int32_t length) const override;

    DMResult getVOIPRing(eDeviceRingTone& value) const override;
    DMResult setVOIPRing(eDeviceRingTone value) override;
    DMResult getPSTNRing(eDeviceRingTone& value) const override;
    DMResult setPSTNRing(eDeviceRingTone value) override;
    DMResult getPSTNBandwidth(AudioBandwidth& value) const override;
    DMResult setPSTNBandwidth(AudioBandwidth value) override;
    DMResult getPSTNRingVolume(VolumeLevel& value) const override;
    DMResult setPSTNRingVolume(VolumeLevel value) override;
    DMResult getMobileRing(eDeviceRingTone& value) const override;
    DMResult setMobileRing(eDeviceRingTone value) override;
    DMResult getMobileBandwidth(AudioBandwidth& value) const override;
    DMResult setMobileBandwidth(AudioBandwidth value) override;
    DMResult getMobileRingVolume(VolumeLevel& value) const override;
    DMResult setMobileRingVolume(VolumeLevel value) override;
    // The password goes to the base as its raw report; other kinds as the base's.
    DMResult setData(CustomData kind, const uint8_t* data, int32_t length) override;

    DMResult GetAudioLinkState(AudioState& state) const;
    DMResult SetAudioState(AudioState state);
    DMResult setAudioEnable(bool on);
    // BASE, REMOTE or TUNING from the input values; empty when it cannot be read.
    std::wstring getFirmwareVersion(VersionType type) const;
    // Whether the base has the stand-sensor feature button 0xA3.
    bool isTiltorraSupported() const;
    DMResult HandleFrellPassword(const uint8_t* data, int32_t length);
    // Writes the password report; a negative length gives 3, a password
    // without a zero byte after it in the output report (or a report under
    // 3 bytes) gives 1, and nothing is written.
    DMResult SetPassword(const uint8_t* data, int32_t length);

protected:
    // A dongle; auto-answer with the stand sensor; the rest as the base host command.
    bool otherFeature(FeatureType feature) const override;
};
