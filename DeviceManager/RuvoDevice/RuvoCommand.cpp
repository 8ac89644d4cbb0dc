/*
 * Adds dialled keys and display feature checks to the display command it derives from. SendDTMFKey
 * hands its key to SetDialedKey, which asks the device's attributes which report can carry it.
 */
#include "DeviceManager/RuvoDevice/RuvoCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

namespace {

constexpr uint16_t kDialedKeyOutputUsage = 0x9C;
constexpr uint16_t kDialedKeyFeatureUsage = 0x9B;
constexpr uint16_t kDisplayProducts[] = {0xAE11, 0xAE01};

} // namespace

RuvoCommand::RuvoCommand(IDevice* device) : DisplayCommand(device) {}

DMResult RuvoCommand::registerCommand(RegistrationType type)
{
    FUNCLOG;
    return registerDisplay(type, true);
}

bool RuvoCommand::isSupported(FeatureType feature) const
{
    FUNCLOG;
    switch (feature) {
    case FEATURE_TYPE_DFU:
    case FEATURE_TYPE_MAKE_CALL: return true;
    case FEATURE_TYPE_DISPLAY_DEVICE:
        // Display support depends on the model, so the product id decides; a product outside this
        // list gets false without asking the base class.
        for (uint16_t product : kDisplayProducts)
            if (device()->getProductID() == product)
                return true;
        return false;
    default: return BaseHostCommand::isSupported(feature);
    }
}

DMResult RuvoCommand::SendDTMFKey(int32_t key)
{
    FUNCLOG;
    return SetDialedKey(key);
}

DMResult RuvoCommand::SetDialedKey(int32_t key)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        IDeviceAttributes* attributes = m_decorator.getDeviceAttributes();
        if (!attributes)
            return DM_RESULT_FAIL;
        // The output value is preferred; once it exists, its result is final and the feature value
        // is not tried, even if the write fails.
        if (attributes->HasValUsage(kDialedKeyOutputUsage, Output))
            return setOutputValue(kDialedKeyOutputUsage, key);
        if (attributes->HasValUsage(kDialedKeyFeatureUsage, Feature))
            return setFeatureValue(kDialedKeyFeatureUsage, key);
        return DM_RESULT_FAIL;
    });
}
