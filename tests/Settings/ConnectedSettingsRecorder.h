// The settings interface of a connected device, as the code that provides
// connected devices would offer it: values kept per operation name, every
// call recorded, and a result that tests may set for every operation.
#pragma once

#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "simdevices/ConnectedSettingsPairs.h"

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

#define KVN_CD_PAIR(Name, Type, Const)                                                                                 \
    DMResult get##Name(Type& value) Const override { return get(#Name, value); }                                      \
    DMResult set##Name(Type value) override { return set(#Name, value); }
    KVN_CONNECTED_SETTING_PAIRS(KVN_CD_PAIR)
#undef KVN_CD_PAIR
    DMResult getLanguage(unsigned short& value) override { return get("Language", value); }
    KVN_CONNECTED_SETTING_RESERVED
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
