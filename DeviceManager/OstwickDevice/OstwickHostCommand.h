// The host command of the Ostwick headsets: the Tamsor command base that
// switches the text protocol on after every registration, answers only the
// USB version, and has no name or battery queries, ring or tone volumes or
// active-call ring. Audio limit, anti-startle and G616 are the base host
// command's.
//
// Threads and ownership as TamsorCommandBase.
#pragma once

#include "DeviceManager/TamsorDevice/TamsorCommandBase.h"

class OstwickHostCommand : public TamsorCommandBase {
public:
    explicit OstwickHostCommand(IDevice* device);
    void Release() override;
    ~OstwickHostCommand() override = default;

    DMResult registerCommand(RegistrationType type) override;
    // G616 only from release number 45 on.
    bool isSupported(FeatureType feature) const override;
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t length) const override;
    // STANDARD is written as LOW.
    DMResult setMuteToneVolume(VolumeLevel level) override;
    DMResult getAudioLimit(AudioLimit& value) const override;
    DMResult setAudioLimit(AudioLimit value) override;
    DMResult getAntiStartleEnabled(bool& value) const override;
    DMResult setAntiStartleEnabled(bool value) override;
    DMResult getG616Enabled(bool& value) const override;
    DMResult setG616Enabled(bool value) override;

    DMResult getHeadsetProductName(wchar_t* buffer, int32_t size) override;
    DMResult getBatteryInfo(BTBatteryStatus* status, int32_t* level, BTChargingStatus* charging) override;
    DMResult getVOIPRingVolume(VolumeLevel& value) const override;
    DMResult setVOIPRingVolume(VolumeLevel value) override;
    DMResult getPSTNRingVolume(VolumeLevel& value) const override;
    DMResult setPSTNRingVolume(VolumeLevel value) override;
    DMResult getMobileRingVolume(VolumeLevel& value) const override;
    DMResult setMobileRingVolume(VolumeLevel value) override;
    DMResult getToneVolume(VolumeLevel& value) const override;
    DMResult setToneVolume(VolumeLevel value) override;
    DMResult getActiveCallRing(ActiveCallRing& value) const override;
    DMResult setActiveCallRing(ActiveCallRing value) override;
};
