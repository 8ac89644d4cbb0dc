// The device presence that a plug-in's start and stop set.
#include "CallManager/CallManager.h"

#include "CallManager/DeviceAccess.h"
#include "CallManager/DisplayDeviceCall.h"
#include "Foundation/LogWriter.h"

namespace Korvane {

// Tells the primary device's display about one plug-in. Without an attached primary device or a
// display listener it does nothing, and a refused call is only logged, so the next one is still
// made.
void CallManager::SetDevicePresence(int32_t pluginId, bool active)
{
    // Taken here because inside the lambda the macro would name the lambda instead.
    const char* function = __PRETTY_FUNCTION__;
    LogWriter_info(("Setting plugin presence to device. Pluginid: " + std::to_string(pluginId) +
                    " active: " + (active ? "1" : "0"))
                       .c_str(),
                   function, "<>");
    // Held throughout: the listener belongs to the primary device's record.
    std::lock_guard<std::recursive_mutex> guard(mainLock);
    IDisplayDeviceListener* display = GetDevice() ? access::displayListener(primaryDeviceInfo) : nullptr;
    if (!display)
        return;
    auto check = [function](DMResult result, const char* failure) {
        if (result != DM_RESULT_SUCCESS)
            LogWriter_error(failure, function, "<>");
    };
    const DDSoftphoneID softphone = DisplayDeviceCallHandler::GetDDSoftphoneId(pluginId);
    // Start names the default softphone before its presence; stop goes the other way round.
    if (active) {
        check(display->setDefaultSoftphone(softphone), "Failed to set default softphone");
        // The comparisons bind tighter than the conditional: softphone 12 gets
        // kPresenceRunningDefault, softphone 5 gets kPresenceRunning.
        check(display->setPresence(softphone, softphone == 1 || softphone == 12 ? kPresenceRunningDefault
                                                                                : kPresenceRunning),
              "Failed to set presence");
    } else {
        check(display->setPresence(softphone, kPresenceNotRunning), "Failed to set presence");
        check(display->setDefaultSoftphone(DDSoftphoneID{}), "Failed to set default softphone");
    }
}

} // namespace Korvane
