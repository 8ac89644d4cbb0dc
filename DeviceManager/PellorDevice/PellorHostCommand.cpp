/*
 * Handles registration, feature support and the corruption report for this family, and refuses
 * orientation and A2DP outright. Registration types fall into two groups: one asks for the
 * version, the other clears the output report usages. The class has no fields; attributes and
 * report size come from the base.
 */
#include "DeviceManager/PellorDevice/PellorHostCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"

#include <vector>

namespace {

constexpr uint8_t kCorruptionCommand[] = {0x61, 0x30};

} // namespace

PellorHostCommand::PellorHostCommand(IDevice* device) : BaseHostCommand(device) {}

// The first group needs the device attributes and fails without them; otherwise its result is that
// of the version request. The second group reports success regardless of the clean-up, and an
// unlisted type fails.
DMResult PellorHostCommand::registerCommand(RegistrationType type)
{
    return DM_xcptnet([&] {
        switch (static_cast<int32_t>(type)) {
        case REGISTRATION_SIGNON:
        case REGISTRATION_EXSIGN:
        case REGISTRATION_EXSIGNCM:
        case REGISTRATION_ATTACH:
            return attributes() ? setPellorVersion() : DM_RESULT_FAIL;
        case REGISTRATION_SIGNOFF:
        case REGISTRATION_DETACH:
        case REGISTRATION_DETACH_SIGNOFF:
            cleanupOutputReportUsages();
            return DM_RESULT_SUCCESS;
        default:
            return DM_RESULT_FAIL;
        }
    });
}

bool PellorHostCommand::isSupported(FeatureType feature) const
{
    FUNCLOG;
    return feature == FEATURE_TYPE_DFU || feature == FEATURE_TYPE_CORDED;
}

DMResult PellorHostCommand::getVolumeControlOrientation(VolumeControlOrientation&) const
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult PellorHostCommand::setVolumeControlOrientation(VolumeControlOrientation)
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult PellorHostCommand::getA2DPEnabled(bool&) const
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult PellorHostCommand::setA2DPEnabled(bool)
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult PellorHostCommand::corruptDevice()
{
    FUNCLOG;
    return DM_xcptnet([&] {
        const int32_t size = getOutputReportSize();
        // Both command bytes must fit, or the copy below would run past the vector. The cast keeps
        // the comparison signed, so a negative size fails too.
        if (size < static_cast<int32_t>(sizeof kCorruptionCommand))
            return DM_RESULT_FAIL;
        // The report is sent at full output size: with a size of 4 it is 0x61, 0x30, 0, 0.
        std::vector<uint8_t> report(static_cast<size_t>(size), 0);
        std::copy(std::begin(kCorruptionCommand), std::end(kCorruptionCommand), report.begin());
        return writeOutput(report);
    });
}
