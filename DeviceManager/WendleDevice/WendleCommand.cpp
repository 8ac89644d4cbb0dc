/*
 * Makes the choices DisplayCommand leaves to a device family: registration goes through
 * registerDisplay, four features are confirmed before the base is asked, and the PSTN settings are
 * refused without using their arguments.
 */
#include "DeviceManager/WendleDevice/WendleCommand.h"

#include "Foundation/LogWriter.h"

WendleCommand::WendleCommand(IDevice* device) : DisplayCommand(device) {}

DMResult WendleCommand::registerCommand(RegistrationType type)
{
    FUNCLOG;
    // With false, a failing pipe mode does not keep the acknowledgements and the display from
    // being tried.
    return registerDisplay(type, false);
}

bool WendleCommand::isSupported(FeatureType feature) const
{
    FUNCLOG;
    switch (feature) {
    case FEATURE_TYPE_DFU:
    case FEATURE_TYPE_CORDED:
    case FEATURE_TYPE_MAKE_CALL:
    case FEATURE_TYPE_DISPLAY_DEVICE: return true;
    default: return BaseHostCommand::isSupported(feature);
    }
}

// Not carried by this family: no report, no log line.
DMResult WendleCommand::getPSTNRing(eDeviceRingTone&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult WendleCommand::setPSTNRing(eDeviceRingTone) { return DM_RESULT_NOT_SUPPORTED; }
// The getters leave the reference unwritten, so check the result before reading the value.
DMResult WendleCommand::getPSTNBandwidth(AudioBandwidth&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult WendleCommand::setPSTNBandwidth(AudioBandwidth) { return DM_RESULT_NOT_SUPPORTED; }
DMResult WendleCommand::getPSTNRingVolume(VolumeLevel&) const { return DM_RESULT_NOT_SUPPORTED; }
DMResult WendleCommand::setPSTNRingVolume(VolumeLevel) { return DM_RESULT_NOT_SUPPORTED; }
