// The settings interface of a connected device, as the code that provides
// connected devices would offer it: values kept per operation name, every
// call recorded, and a result that tests may set for every operation.
#pragma once

#include "DeviceManager/DeviceManager/IConnectedDevice.h"

#include <map>
#include <string>
#include <vector>

class ConnectedSettingsRecorder : public IConnectedDeviceSettings {
public:
    std::vector<std::string> calls;
    std::map<std::string, int> values; // by the name of the setting behind the operation
    DMResult answer = DM_RESULT_SUCCESS;
    bool writeOnFailure = false; // getters fill their out-parameter also when failing

    void Release() override {}
    DMResult reserved0() override { return DM_RESULT_NOT_SUPPORTED; }

#define KVN_CD_PAIR(Name, Type, Const)                                                                                 \
    DMResult get##Name(Type& value) Const override { return get(#Name, value); }                                      \
    DMResult set##Name(Type value) override { return set(#Name, value); }
    KVN_CD_PAIR(WearingSensorEnabled, bool, )
    KVN_CD_PAIR(AnswerOnDon, bool, const)
    KVN_CD_PAIR(AutoPause, SensorControl, const)
    KVN_CD_PAIR(LockHookswitch, SensorControl, const)
    KVN_CD_PAIR(MuteOffVoicePrompt, bool, )
    KVN_CD_PAIR(MutePromptInterval, unsigned short, )
    KVN_CD_PAIR(CallerNameAnnouncement, bool, )
    KVN_CD_PAIR(A2DPEnabled, bool, const)
    KVN_CD_PAIR(PSTNBandwidth, AudioBandwidth, const)
    KVN_CD_PAIR(MobileBandwidth, AudioBandwidth, const)
    KVN_CD_PAIR(VOIPBandwidth, AudioBandwidth, const)
    KVN_CD_PAIR(VOIPRing, eDeviceRingTone, const)
    KVN_CD_PAIR(VOIPRingVolume, VolumeLevel, const)
    KVN_CD_PAIR(MobileRing, eDeviceRingTone, const)
    KVN_CD_PAIR(MobileRingVolume, VolumeLevel, const)
    KVN_CD_PAIR(ActiveCallRing, ActiveCallRing, const)
    KVN_CD_PAIR(DialTone, bool, const)
    KVN_CD_PAIR(MuteToneVolume, VolumeLevel, const)
    KVN_CD_PAIR(AutoMuteCall, bool, const)
    KVN_CD_PAIR(MuteAlert, MuteAlertValues, const)
    KVN_CD_PAIR(OLIFeature, bool, const)
    KVN_CD_PAIR(AudioLimit, AudioLimit, const)
    KVN_CD_PAIR(TWAPeriod, TWAPeriod, const)
    KVN_CD_PAIR(G616Enabled, bool, const)
    KVN_CD_PAIR(ExtendedRangeModeEnabled, bool, const)
#undef KVN_CD_PAIR
    DMResult getLanguage(unsigned short& value) override { return get("Language", value); }
    DMResult reserved1() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult reserved2() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult reserved3() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult reserved4() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult reserved5() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult reserved6() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult reserved7() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult reserved8() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult reserved9() override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getBatteryInfo(BTBatteryStatus&, int&, BTChargingStatus&) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getBatteryLevel(BatteryLevel&) override { return DM_RESULT_NOT_SUPPORTED; }

private:
    template <class T>
    DMResult get(const std::string& name, T& value) const
    {
        const_cast<ConnectedSettingsRecorder*>(this)->calls.push_back("get" + name);
        auto it = values.find(name);
        if (answer == DM_RESULT_SUCCESS || writeOnFailure)
            value = static_cast<T>(it == values.end() ? 0 : it->second);
        return answer;
    }
    template <class T>
    DMResult set(const std::string& name, T value)
    {
        calls.push_back("set" + name + "(" + std::to_string(static_cast<int>(value)) + ")");
        if (answer == DM_RESULT_SUCCESS)
            values[name] = static_cast<int>(value);
        return answer;
    }
};
