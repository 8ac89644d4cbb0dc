/*
 * Narrows the Tamsor command base to what this family offers. Registration runs the base's
 * sequence and then sends the text that enables OLMP, while feature support is a fixed list with
 * one entry that depends on the device's release number. The limit, anti-startle, G616 and
 * mute-tone methods name BaseHostCommand explicitly and so pass over the Tamsor layer. The class
 * adds no fields.
 */
#include "DeviceManager/OstwickDevice/OstwickHostCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "DeviceManager/TamsorDevice/OLMPCommand.h"
#include "Foundation/LogWriter.h"

#include <cwchar>
#include <string>

namespace {

// Decimal, while getVersion prints hexadecimal: the first release with G616 shows as "2d", and one
// showing "2c" (44) is refused.
constexpr int32_t kFirstG616Version = 45;

} // namespace

OstwickHostCommand::OstwickHostCommand(IDevice* device) : TamsorCommandBase(device)
{
    LogWriter_info("Creating Ostwick host command entity", "OstwickHostCommand::OstwickHostCommand(IDevice *)", "<>");
}

// The object deletes itself, so it must have been created with new, and no pointer to it may be
// used after this call.
void OstwickHostCommand::Release()
{
    LogWriter_info("Releasing Ostwick host command", "virtual void OstwickHostCommand::Release()", "<>");
    delete this;
}

DMResult OstwickHostCommand::registerCommand(RegistrationType type)
{
    FUNCLOG;
    // The base must succeed first; its failure is returned and the enabling text is not sent.
    DMResult r = TamsorCommandBase::registerCommand(type);
    if (r != DM_RESULT_SUCCESS)
        return r;
    // Switched on without the pipe mode and without the ready check; its result does not count.
    std::string text(OLMPCommand::OLMPEnable);
    // SetData takes a pointer to non-const bytes, hence the local string copy. The size leaves out
    // the terminating zero.
    SetData(reinterpret_cast<uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    return DM_RESULT_SUCCESS;
}

// The list is closed: a type not named here is refused without asking the base class, so a new
// feature has to be added by hand.
bool OstwickHostCommand::isSupported(FeatureType feature) const
{
    FUNCLOG;
    return xcptnet(false, [&] {
        switch (feature) {
        case FEATURE_TYPE_ANTI_STARTLE:
        case FEATURE_TYPE_AUDIO_LIMITING:
        case FEATURE_TYPE_DFU:
        case FEATURE_TYPE_AUTO_ANSWER:
        case FEATURE_TYPE_CORDED:
        case FEATURE_TYPE_BATTERY_LEVEL:
        case FEATURE_TYPE_WEARABLE:
        case FEATURE_TYPE_TWA_PERIOD:
        case FEATURE_TYPE_BT_DFU: return true;
        case FEATURE_TYPE_G616: return device()->getVersionNumber() >= kFirstG616Version;
        default: return false;
        }
    });
}

DMResult OstwickHostCommand::getVersion(VersionType type, wchar_t* buffer, uint32_t length) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (type != VERSION_TYPE_USB)
            return DM_RESULT_NOT_SUPPORTED;
        wchar_t text[16];
        // Hexadecimal without a prefix, so release number 45 gives "2d"; even eight digits fit the
        // buffer.
        std::swprintf(text, 16, L"%x", static_cast<unsigned>(device()->getVersionNumber()));
        return copyVersionText(text, buffer, length);
    });
}

// Only STANDARD is changed on its way to the device; the other levels pass through as given.
DMResult OstwickHostCommand::setMuteToneVolume(VolumeLevel level)
{
    FUNCLOG;
    return BaseHostCommand::setMuteToneVolume(level == VOLUME_LEVEL_STANDARD ? VOLUME_LEVEL_LOW : level);
}

// The qualified call is not virtual: it goes straight to BaseHostCommand, past any handling in
// TamsorCommandBase. The same holds for the other forwarding methods down to setG616Enabled.
DMResult OstwickHostCommand::getAudioLimit(AudioLimit& value) const
{
    return BaseHostCommand::getAudioLimit(value);
}

DMResult OstwickHostCommand::setAudioLimit(AudioLimit value)
{
    return BaseHostCommand::setAudioLimit(value);
}

DMResult OstwickHostCommand::getAntiStartleEnabled(bool& value) const
{
    return BaseHostCommand::getAntiStartleEnabled(value);
}

DMResult OstwickHostCommand::setAntiStartleEnabled(bool value)
{
    return BaseHostCommand::setAntiStartleEnabled(value);
}

DMResult OstwickHostCommand::getG616Enabled(bool& value) const
{
    return BaseHostCommand::getG616Enabled(value);
}

DMResult OstwickHostCommand::setG616Enabled(bool value)
{
    return BaseHostCommand::setG616Enabled(value);
}

// The signatures must match the header's declarations, const included, or the definitions will not
// belong to them.
FAMILY_NOT_SUPPORTED(OstwickHostCommand, getHeadsetProductName(wchar_t*, int32_t))
FAMILY_NOT_SUPPORTED(OstwickHostCommand, getBatteryInfo(BTBatteryStatus*, int32_t*, BTChargingStatus*))
FAMILY_NOT_SUPPORTED(OstwickHostCommand, getVOIPRingVolume(VolumeLevel&) const)
FAMILY_NOT_SUPPORTED(OstwickHostCommand, setVOIPRingVolume(VolumeLevel))
FAMILY_NOT_SUPPORTED(OstwickHostCommand, getPSTNRingVolume(VolumeLevel&) const)
FAMILY_NOT_SUPPORTED(OstwickHostCommand, setPSTNRingVolume(VolumeLevel))
FAMILY_NOT_SUPPORTED(OstwickHostCommand, getMobileRingVolume(VolumeLevel&) const)
FAMILY_NOT_SUPPORTED(OstwickHostCommand, setMobileRingVolume(VolumeLevel))
FAMILY_NOT_SUPPORTED(OstwickHostCommand, getToneVolume(VolumeLevel&) const)
FAMILY_NOT_SUPPORTED(OstwickHostCommand, setToneVolume(VolumeLevel))
FAMILY_NOT_SUPPORTED(OstwickHostCommand, getActiveCallRing(ActiveCallRing&) const)
FAMILY_NOT_SUPPORTED(OstwickHostCommand, setActiveCallRing(ActiveCallRing))

