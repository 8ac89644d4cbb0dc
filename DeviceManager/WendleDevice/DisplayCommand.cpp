/*
 * Maps each display setting to one vendor usage, audio as an output and the display as a feature,
 * and chains several of them after a sign-on. registerDisplay runs the base registration first and
 * then calls the public setters of this same object, so a derived class that overrides a setter
 * also changes what a sign-on does.
 */
#include "DeviceManager/WendleDevice/DisplayCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"

namespace {

constexpr uint16_t kAudioUsage = 0xA1;
constexpr uint16_t kDisplayUsage = 0xCE;

// The types after which registerDisplay goes on to the display steps; with another type it ends at
// the base result.
bool isSignOn(RegistrationType type)
{
    return type == REGISTRATION_SIGNON || type == REGISTRATION_EXSIGN || type == REGISTRATION_EXSIGNCM;
}

} // namespace

DisplayCommand::DisplayCommand(IDevice* device) : BaseHostCommand(device), m_decorator(device) {}

DMResult DisplayCommand::setAudioState(AudioState state)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Tested before the usage is set, so an unsupported state leaves the audio button as it
        // was.
        if (state != AUDIO_STATE_MONOON && state != AUDIO_STATE_MONOOFF)
            return DM_RESULT_NOT_SUPPORTED;
        return setOutputUsage(kAudioUsage, state == AUDIO_STATE_MONOON);
    });
}

DMResult DisplayCommand::getVersion(VersionType type, wchar_t* buffer, uint32_t length) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (type != VERSION_TYPE_USB && type != VERSION_TYPE_BASE)
            return DM_RESULT_NOT_SUPPORTED;
        if (!buffer)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        // Hexadecimal without leading zeros: 0x0123 gives "123" and needs a length of 4 with the
        // NUL. Version 0 gives an empty text and still succeeds.
        return longtoa(device()->getVersionNumber(), buffer, length, 16) == 0 ? DM_RESULT_SUCCESS : DM_RESULT_FAIL;
    });
}

DMResult DisplayCommand::setHIDPipeMode(HIDPipeMode mode)
{
    FUNCLOG;
    return setHIDPipeModeBase(mode);
}

DMResult DisplayCommand::setEnableHIDPipeAck(bool enable)
{
    FUNCLOG;
    return setEnableHIDPipeAckBase(enable);
}

DMResult DisplayCommand::getEnableHIDPipeAck(bool& enabled) const
{
    FUNCLOG;
    return getEnableHIDPipeAckBase(enabled);
}

DMResult DisplayCommand::setEnableDisplay(bool enable)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setFeatureUsage(kDisplayUsage, enable); });
}

DMResult DisplayCommand::getEnableDisplay(bool& enabled) const
{
    FUNCLOG;
    return DM_xcptnet([&] { return getFeatureUsage(kDisplayUsage, enabled); });
}

DMResult DisplayCommand::registerDisplay(RegistrationType type, bool stopAtFailure)
{
    return DM_xcptnet([&] {
        DMResult r = BaseHostCommand::registerCommand(type);
        // A failed base registration is returned as it is, before a display setting is touched.
        if (r != DM_RESULT_SUCCESS || !isSignOn(type))
            return r;
        r = setHIDPipeMode(HID_PIPE_MODE_DISPLAY);
        if (stopAtFailure && r != DM_RESULT_SUCCESS)
            return r;
        r = setEnableHIDPipeAck(true);
        if (stopAtFailure && r != DM_RESULT_SUCCESS)
            return r;
        r = setEnableDisplay(true);
        // Without stopAtFailure all three steps were tried and their results overwritten, so
        // success here only says that the base registration worked.
        return stopAtFailure ? r : DM_RESULT_SUCCESS;
    });
}
