// The device presence that a plug-in's start and stop set.
#include "CallManager/CallManager.h"

#include "Foundation/LogWriter.h"

namespace Korvane {

void CallManager::SetDevicePresence(int32_t pluginId, bool active)
{
    LogWriter_info(("Setting plugin presence to device. Pluginid: " + std::to_string(pluginId) +
                    " active: " + (active ? "1" : "0"))
                       .c_str(),
                   __PRETTY_FUNCTION__, "<>");
}

} // namespace Korvane
