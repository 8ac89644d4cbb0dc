/*
 * Applies a whole settings record to the headset through the setters inherited from
 * TamsorCommandBase. UpdateDeviceConfiguration runs them one after another under its own mutex, so
 * two records applied at the same time cannot mix their writes.
 */
#include "DeviceManager/TamsorDevice/TamsorCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "Foundation/LogWriter.h"

namespace {

// A bool of the record as a sensor control: false DISABLED, true ENABLED.
SensorControl sensorOf(bool on)
{
    // The bool becomes 0 or 1 and is OR-ed into DISABLED, so false gives DISABLED itself and true
    // gives it with bit 0 set.
    return static_cast<SensorControl>(static_cast<int32_t>(on) | SENSOR_CONTROL_DISABLED);
}

} // namespace

TamsorCommand::TamsorCommand(IDevice* device) : TamsorCommandBase(device) {}

DMResult TamsorCommand::UpdateDeviceConfiguration(const DeviceSettings& settings)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        std::lock_guard<std::mutex> guard(m_applyMutex);
        // The flag is tested before the first setter, so a refused record leaves the headset as it
        // was.
        if (settings.refused != 0)
            return DM_RESULT_FAIL;
        m_settings = settings;
        LogWriter_debug("Applying device settings", __PRETTY_FUNCTION__, "<>");
        // The setters' results are dropped, so a failed write does not keep the later ones from
        // being tried. The auto-pause setter sleeps 100 ms, and m_applyMutex stays held meanwhile.
        setVOIPBandwidth(static_cast<AudioBandwidth>(settings.voipBandwidth.value));
        setMuteToneVolume(static_cast<VolumeLevel>(settings.muteToneVolume.value));
        setActiveCallRing(static_cast<ActiveCallRing>(settings.activeCallRing.value));
        setAnswerOnDon(settings.answerOnDon.value);
        setAutoTransfer(sensorOf(settings.autoTransfer.value));
        setAutoPause(sensorOf(settings.autoPause.value));
        setLockHookswitch(sensorOf(settings.lockHookswitch.value));
        setDialTone(settings.dialTone.value);
        setAudioSensing(settings.audioSensing.value);
        m_settings.refused = 1;
        return DM_RESULT_SUCCESS;
    });
}

FAMILY_NOT_SUPPORTED(TamsorCommand, getVolumeControlOrientation(VolumeControlOrientation&) const)
FAMILY_NOT_SUPPORTED(TamsorCommand, setVolumeControlOrientation(VolumeControlOrientation))
FAMILY_NOT_SUPPORTED(TamsorCommand, getA2DPEnabled(bool&) const)
FAMILY_NOT_SUPPORTED(TamsorCommand, setA2DPEnabled(bool))
