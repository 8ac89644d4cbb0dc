// The adapters that read or write one setting with one operation of a
// device's settings interfaces, and the four maps from setting id to them.
//
// Host adapters reach their interface by a run-time cast of the host command
// (null or missing: DM_RESULT_NOT_SUPPORTED); connected adapters use the
// settings interface they are given (null: DM_RESULT_NOT_SUPPORTED). A
// symbol outside a setting's table raises std::out_of_range out of the
// adapter. Adapters hold no changing state: any thread may call them.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Foundation/LogWriter.h"
#include "Settings/DeviceSettingsDefs.h"

#include <functional>
#include <map>
#include <type_traits>

using DevSettSetter = std::function<DMResult(IHostCommand*, const DevSettingData*)>;
using DevSettGetter = std::function<DMResult(IHostCommand*, DevSettingData*)>;
using ConnectedDevSettSetter = std::function<DMResult(IConnectedDeviceSettings*, const DevSettingData*)>;
using ConnectedDevSettGetter = std::function<DMResult(IConnectedDeviceSettings*, DevSettingData*)>;

// Rows for every id 0 to 55 (host) and for the settings connected devices offer.
const std::map<NDevSettingId, DevSettSetter>& m_DevSettSetter();
const std::map<NDevSettingId, DevSettGetter>& m_DevSettGetter();
const std::map<NDevSettingId, ConnectedDevSettSetter>& m_ConnectedDevSettSetter();
const std::map<NDevSettingId, ConnectedDevSettGetter>& m_ConnectedDevSettGetter();

// Setting 44 on a host command, through `IAdvanceSettingsExt`.
DMResult setMuteReminderExt(IHostCommand* hostCommand, MuteAlertValues value);
DMResult getMuteReminderExt(IHostCommand* hostCommand, MuteAlertValues& value);

namespace settings_detail {

// The interface `T` of a target, or null.
template <class T, class S>
T* reach(S* target)
{
    if constexpr (std::is_same_v<T, S>)
        return target;
    else
        return target ? dynamic_cast<T*>(target) : nullptr;
}

// The mode of setting 49 as the mute alert the device keeps: voiceActivated
// has no alert value of its own.
inline MuteAlertMode modeOf(MuteAlertValues value)
{
    return value == MUTE_ALERT_OFF ? MUTE_ALERT_MODE_OFF
                                   : value == MUTE_ALERT_TIMED ? MUTE_ALERT_MODE_TIMED : MUTE_ALERT_MODE_VOICE_ACTIVATED;
}

template <class S, class T, class ARG, class Op>
std::function<DMResult(S*, const DevSettingData*)> symb2enum(Op op)
{
    return [op](S* target, const DevSettingData* data) -> DMResult {
        if (!data || !data->value.symbol)
            return DM_RESULT_FAIL;
        if constexpr (std::is_member_function_pointer_v<Op>) {
            T* face = reach<T>(target);
            if (!face)
                return DM_RESULT_NOT_SUPPORTED;
            return (face->*op)(symb_string_to_enum(data->value.symbol, ARG()));
        } else {
            if (!target)
                return DM_RESULT_NOT_SUPPORTED;
            return op(target, symb_string_to_enum(data->value.symbol, ARG()));
        }
    };
}

template <class S, class T, class ARG, class Op>
std::function<DMResult(S*, DevSettingData*)> enum2symb(Op op)
{
    return [op](S* target, DevSettingData* data) -> DMResult {
        ARG local = ARG(0);
        DMResult result;
        if constexpr (std::is_member_function_pointer_v<Op>) {
            T* face = reach<T>(target);
            if (!face || !data)
                return DM_RESULT_NOT_SUPPORTED;
            result = (face->*op)(local);
        } else {
            if (!target || !data)
                return DM_RESULT_NOT_SUPPORTED;
            result = op(target, local);
        }
        data->value.symbol = to_symb_string(local);
        return result;
    };
}

template <class S, class T, class Op>
std::function<DMResult(S*, const DevSettingData*)> boolSet(Op op)
{
    return [op](S* target, const DevSettingData* data) -> DMResult {
        T* face = reach<T>(target);
        if (!face || !data)
            return DM_RESULT_NOT_SUPPORTED;
        return (face->*op)(data->value.boolValue);
    };
}

template <class S, class T, class Op>
std::function<DMResult(S*, DevSettingData*)> boolGet(Op op)
{
    return [op](S* target, DevSettingData* data) -> DMResult {
        T* face = reach<T>(target);
        if (!face || !data)
            return DM_RESULT_NOT_SUPPORTED;
        return (face->*op)(data->value.boolValue);
    };
}

template <class S, class T, class E, class Op>
std::function<DMResult(S*, const DevSettingData*)> bool2enum(Op op, E whenTrue, E whenFalse)
{
    return [op, whenTrue, whenFalse](S* target, const DevSettingData* data) -> DMResult {
        T* face = reach<T>(target);
        if (!face || !data)
            return DM_RESULT_NOT_SUPPORTED;
        return (face->*op)(data->value.boolValue ? whenTrue : whenFalse);
    };
}

template <class S, class T, class E, class Op>
std::function<DMResult(S*, DevSettingData*)> enum2bool(Op op, E readsTrue)
{
    return [op, readsTrue](S* target, DevSettingData* data) -> DMResult {
        T* face = reach<T>(target);
        if (!face || !data)
            return DM_RESULT_NOT_SUPPORTED;
        E local = E(0);
        DMResult result = (face->*op)(local);
        data->value.boolValue = local == readsTrue;
        return result;
    };
}

template <class S, class T, class Op>
std::function<DMResult(S*, const DevSettingData*)> intSet(Op op)
{
    return [op](S* target, const DevSettingData* data) -> DMResult {
        T* face = reach<T>(target);
        if (!face || !data)
            return DM_RESULT_NOT_SUPPORTED;
        return (face->*op)(data->value.intValue);
    };
}

template <class S, class T, class Op>
std::function<DMResult(S*, DevSettingData*)> intGet(Op op)
{
    return [op](S* target, DevSettingData* data) -> DMResult {
        T* face = reach<T>(target);
        if (!face || !data)
            return DM_RESULT_NOT_SUPPORTED;
        unsigned short local = 0;
        DMResult result = (face->*op)(local);
        data->value.intValue = local;
        return result;
    };
}

template <class S, class T, class Op>
std::function<DMResult(S*, const DevSettingData*)> reportSet(Op op, AcousticsReportType type)
{
    return [op, type](S* target, const DevSettingData* data) -> DMResult {
        T* face = reach<T>(target);
        if (!face || !data)
            return DM_RESULT_NOT_SUPPORTED;
        return (face->*op)(type, data->value.boolValue);
    };
}

template <class S, class T, class Op>
std::function<DMResult(S*, DevSettingData*)> reportGet(Op op, AcousticsReportType type)
{
    return [op, type](S* target, DevSettingData* data) -> DMResult {
        T* face = reach<T>(target);
        if (!face || !data)
            return DM_RESULT_NOT_SUPPORTED;
        return (face->*op)(type, data->value.boolValue);
    };
}

// Setting 49: the mode symbol is converted before the interface test, and
// voiceActivated writes nothing.
template <class S, class T, class Op>
std::function<DMResult(S*, const DevSettingData*)> modeSet(Op op)
{
    return [op](S* target, const DevSettingData* data) -> DMResult {
        if (!data || !data->value.symbol)
            return DM_RESULT_FAIL;
        const MuteAlertMode mode = symb_string_to_enum(data->value.symbol, MuteAlertMode());
        if (mode == MUTE_ALERT_MODE_VOICE_ACTIVATED)
            return DM_RESULT_SUCCESS;
        if (mode != MUTE_ALERT_MODE_TIMED && mode != MUTE_ALERT_MODE_OFF)
            return DM_RESULT_FAIL;
        T* face = reach<T>(target);
        if (!face)
            return DM_RESULT_NOT_SUPPORTED;
        return (face->*op)(mode == MUTE_ALERT_MODE_TIMED ? MUTE_ALERT_TIMED : MUTE_ALERT_OFF);
    };
}

template <class S, class T, class Op>
std::function<DMResult(S*, DevSettingData*)> modeGet(Op op)
{
    return [op](S* target, DevSettingData* data) -> DMResult {
        T* face = reach<T>(target);
        if (!face || !data)
            return DM_RESULT_NOT_SUPPORTED;
        MuteAlertValues local = MUTE_ALERT_OFF;
        DMResult result = (face->*op)(local);
        data->value.symbol = to_symb_string(modeOf(local));
        return result;
    };
}

} // namespace settings_detail

// The factories. `T` is the interface, `ARG` (or `E`) the operation's value type.

template <class T, class ARG, class Op>
DevSettSetter wrap_symb2enum(Op op)
{
    FUNCLOG;
    return settings_detail::symb2enum<IHostCommand, T, ARG>(op);
}
template <class T, class ARG, class Op>
DevSettGetter wrap_enum2symb(Op op)
{
    FUNCLOG;
    return settings_detail::enum2symb<IHostCommand, T, ARG>(op);
}
template <class T, class Op>
DevSettSetter wrap_bool_set(Op op)
{
    FUNCLOG;
    return settings_detail::boolSet<IHostCommand, T>(op);
}
template <class T, class Op>
DevSettGetter wrap_bool(Op op)
{
    FUNCLOG;
    return settings_detail::boolGet<IHostCommand, T>(op);
}
template <class T, class E, class Op>
DevSettSetter wrap_bool2enum(Op op, E whenTrue, E whenFalse)
{
    FUNCLOG;
    return settings_detail::bool2enum<IHostCommand, T, E>(op, whenTrue, whenFalse);
}
template <class T, class E, class Op>
DevSettGetter wrap_enum2bool(Op op, E readsTrue)
{
    FUNCLOG;
    return settings_detail::enum2bool<IHostCommand, T, E>(op, readsTrue);
}
template <class T, class ARG, class Op>
DevSettSetter wrap_int_set(Op op)
{
    FUNCLOG;
    return settings_detail::intSet<IHostCommand, T>(op);
}
template <class T, class ARG, class Op>
DevSettGetter wrap_int(Op op)
{
    FUNCLOG;
    return settings_detail::intGet<IHostCommand, T>(op);
}
template <class T, class Op>
DevSettSetter wrap_bool_set_AAL_rep(Op op)
{
    FUNCLOG;
    return settings_detail::reportSet<IHostCommand, T>(op, ACOUSTICS_REPORT_ACOUSTIC_INCIDENT);
}
template <class T, class Op>
DevSettSetter wrap_bool_set_conv_rep(Op op)
{
    FUNCLOG;
    return settings_detail::reportSet<IHostCommand, T>(op, ACOUSTICS_REPORT_CONVERSATION_DYNAMICS);
}
template <class T, class Op>
DevSettGetter wrap_bool_AAL_rep(Op op)
{
    FUNCLOG;
    return settings_detail::reportGet<IHostCommand, T>(op, ACOUSTICS_REPORT_ACOUSTIC_INCIDENT);
}
template <class T, class Op>
DevSettGetter wrap_bool_conv_rep(Op op)
{
    FUNCLOG;
    return settings_detail::reportGet<IHostCommand, T>(op, ACOUSTICS_REPORT_CONVERSATION_DYNAMICS);
}
template <class T, class ARG, class Op>
DevSettSetter wrap_symb2enum_mam(Op op)
{
    FUNCLOG;
    return settings_detail::modeSet<IHostCommand, T>(op);
}
template <class T, class ARG, class Op>
DevSettGetter wrap_enum2symb_mom(Op op)
{
    FUNCLOG;
    return settings_detail::modeGet<IHostCommand, T>(op);
}

template <class T, class ARG, class Op>
ConnectedDevSettSetter wrap_symb2enum_cd(Op op)
{
    FUNCLOG;
    return settings_detail::symb2enum<IConnectedDeviceSettings, T, ARG>(op);
}
template <class T, class ARG, class Op>
ConnectedDevSettGetter wrap_enum2symb_cd(Op op)
{
    FUNCLOG;
    return settings_detail::enum2symb<IConnectedDeviceSettings, T, ARG>(op);
}
template <class T, class Op>
ConnectedDevSettSetter wrap_bool_set_cd(Op op)
{
    FUNCLOG;
    return settings_detail::boolSet<IConnectedDeviceSettings, T>(op);
}
template <class T, class Op>
ConnectedDevSettGetter wrap_bool_cd(Op op)
{
    FUNCLOG;
    return settings_detail::boolGet<IConnectedDeviceSettings, T>(op);
}
template <class T, class E, class Op>
ConnectedDevSettSetter wrap_bool2enum_cd(Op op, E whenTrue, E whenFalse)
{
    FUNCLOG;
    return settings_detail::bool2enum<IConnectedDeviceSettings, T, E>(op, whenTrue, whenFalse);
}
template <class T, class E, class Op>
ConnectedDevSettGetter wrap_enum2bool_cd(Op op, E readsTrue)
{
    FUNCLOG;
    return settings_detail::enum2bool<IConnectedDeviceSettings, T, E>(op, readsTrue);
}
template <class T, class ARG, class Op>
ConnectedDevSettSetter wrap_int_set_cd(Op op)
{
    FUNCLOG;
    return settings_detail::intSet<IConnectedDeviceSettings, T>(op);
}
template <class T, class ARG, class Op>
ConnectedDevSettGetter wrap_int_cd(Op op)
{
    FUNCLOG;
    return settings_detail::intGet<IConnectedDeviceSettings, T>(op);
}
template <class T, class ARG, class Op>
ConnectedDevSettSetter wrap_symb2enum_mom_cd(Op op)
{
    FUNCLOG;
    return settings_detail::modeSet<IConnectedDeviceSettings, T>(op);
}
template <class T, class ARG, class Op>
ConnectedDevSettGetter wrap_enum2symb_mom_cd(Op op)
{
    FUNCLOG;
    return settings_detail::modeGet<IConnectedDeviceSettings, T>(op);
}
