// The host command of the Sterrow5 family: the base host command with its
// own version texts and feature support, and the ring, bandwidth and volume
// settings packed as bit fields into three vendor feature values (page
// 0xFFA0): 0xA2 bit 1 the VOIP bandwidth; 0xC8 bits 2-3 the VOIP and 4-5 the
// mobile ring tone; 0xC2 bits 4-5 the VOIP ring, 6-7 the mute tone and 8-9
// the mobile ring volume. The PSTN settings, audio limit, anti-startle and
// G616 are not supported.
//
// Threads and ownership as BaseHostCommand. A setter reads and writes its
// feature value in two transfers; setters of one value are to be called one
// at a time.
#pragma once

#include "DeviceManager/DeviceManager/BaseHostCommand.h"

class Sterrow5Command : public BaseHostCommand {
public:
    explicit Sterrow5Command(IDevice* device);
    ~Sterrow5Command() override = default;

    // USB: the release number; BASE: feature value 0x10; both in upper-case hexadecimal.
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t length) const override;
    bool isSupported(FeatureType feature) const override;

    DMResult getVOIPRing(eDeviceRingTone& value) const override;
    DMResult setVOIPRing(eDeviceRingTone value) override;
    DMResult getVOIPBandwidth(AudioBandwidth& value) const override;
    DMResult setVOIPBandwidth(AudioBandwidth value) override;
    // Setters refuse a value outside their enumeration (3) without a transfer.
    // Volumes: STANDARD is written as LOW; a field of 2 reads as LOW, of 3 fails.
    DMResult getVOIPRingVolume(VolumeLevel& value) const override;
    DMResult setVOIPRingVolume(VolumeLevel value) override;
    DMResult getPSTNRing(eDeviceRingTone& value) const override;
    DMResult setPSTNRing(eDeviceRingTone value) override;
    DMResult getPSTNBandwidth(AudioBandwidth& value) const override;
    DMResult setPSTNBandwidth(AudioBandwidth value) override;
    DMResult getPSTNRingVolume(VolumeLevel& value) const override;
    DMResult setPSTNRingVolume(VolumeLevel value) override;
    DMResult getMobileRing(eDeviceRingTone& value) const override;
    DMResult setMobileRing(eDeviceRingTone value) override;
    DMResult getMobileRingVolume(VolumeLevel& value) const override;
    DMResult setMobileRingVolume(VolumeLevel value) override;
    DMResult getMuteToneVolume(VolumeLevel& value) const override;
    DMResult setMuteToneVolume(VolumeLevel value) override;
    DMResult getAntiStartleEnabled(bool& value) const override;
    DMResult setAntiStartleEnabled(bool value) override;
    DMResult getAudioLimit(AudioLimit& value) const override;
    DMResult setAudioLimit(AudioLimit value) override;
    DMResult getG616Enabled(bool& value) const override;
    DMResult setG616Enabled(bool value) override;

    // One packed setting: its feature value, the field's place, the bits a
    // write keeps and what a write answers when the read fails.
    struct Field {
        uint16_t usage;
        uint32_t shift;
        uint32_t keep;
        bool readResultOnFailure;
    };

private:
    DMResult readField(const Field& field, uint32_t& value) const;
    DMResult writeField(const Field& field, uint32_t value);
    DMResult getVolume(const Field& field, VolumeLevel& value) const;
    DMResult setVolume(const Field& field, VolumeLevel value);
    DMResult getTone(const Field& field, eDeviceRingTone& value) const;
    DMResult setTone(const Field& field, eDeviceRingTone value);

    IDevice* m_sterrow5Device;
};
