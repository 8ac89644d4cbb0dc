#include "Hidal/SystemNotification.h"

#include "Foundation/LogWriter.h"
#include "Hidal/HidalResult.h"
#include "Platform/Usb.h"
#include "Platform/Workspace.h"

#include <algorithm>
#include <cstdio>

using namespace Korvane::Platform;

// ---------------------------------------------------------------------------
// MacSystemNotification

MacSystemNotification::MacSystemNotification(MacSystemNotificationListener* delegate) : delegate_(delegate)
{
    subscribeForNotifications();
}

MacSystemNotification::~MacSystemNotification()
{
    unsubscribeFromNotification();
}

void MacSystemNotification::subscribeForNotifications()
{
    if (!delegate_.load() || token_ != 0)
        return;
    token_ = Workspace::shared().addObserver([this](WorkspaceNotice notice) {
        if (notice == WorkspaceNotice::DidWake)
            receiveWakeUpNotification();
        else
            receiveSleepNotification();
    });
}

void MacSystemNotification::unsubscribeFromNotification()
{
    if (!delegate_.load())
        return;
    if (token_ != 0)
        Workspace::shared().removeObserver(token_);
    token_ = 0;
    delegate_.store(nullptr);
}

void MacSystemNotification::receiveWakeUpNotification()
{
    if (MacSystemNotificationListener* delegate = delegate_.load())
        delegate->MacSystemNotificationEventHandler(MAC_SYSTEM_WAKE, this);
}

void MacSystemNotification::receiveSleepNotification()
{
    if (MacSystemNotificationListener* delegate = delegate_.load())
        delegate->MacSystemNotificationEventHandler(MAC_SYSTEM_SLEEP, this);
}

// ---------------------------------------------------------------------------
// HIDAL_DeviceReanimator

namespace {

void logError(const char* text, IOReturn code)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
    LogWriter_error((std::string("HIDAL_DeviceReanimator:reanimateDevices: ") + text + hex).c_str(),
                    "+[HIDAL_DeviceReanimator reanimateDevices:]", "<>");
}

} // namespace

void HIDAL_DeviceReanimator::reanimateDevices(std::vector<std::wstring>* paths)
{
    if (!paths || paths->empty())
        return;
    const char* function = "+[HIDAL_DeviceReanimator reanimateDevices:]";
    LogWriter_debug("HIDAL_DeviceReanimator:reanimateDevices", function, "<>");
    IOReturn port = usbMasterPort();
    if (port != io::kSuccess) {
        logError("Couldn't create a master IOKit Port, error: 0x", port);
        return;
    }
    if (!usbCanMatchDevices()) {
        LogWriter_error("HIDAL_DeviceReanimator:reanimateDevices: Can't create a USB matching dictionary", function,
                        "<>");
        return;
    }
    // Every USB device present, also after the list has become empty.
    for (const UsbServiceRef& service : usbMatchingDevices(std::nullopt, std::nullopt)) {
        IOReturn result = service->createPlugIn();
        if (result != io::kSuccess) {
            logError("Unable to create a plugin, error: 0x", result);
            continue;
        }
        UsbDeviceRef device;
        result = service->queryDeviceInterface(device);
        if (result != io::kSuccess || !device) {
            logError("Couldn't create a device interface, error: 0x", result);
            continue;
        }
        uint32_t location = 0;
        if (device->getLocationId(location) != io::kSuccess)
            continue; // a device whose location is unknown names no path
        uint32_t vidPid = (static_cast<uint32_t>(device->productId()) << 16) | device->vendorId();
        auto match = std::find_if(paths->begin(), paths->end(), [&](const std::wstring& path) {
            return hidal_get_vid_pid(path) == vidPid && hidal_private_get_location_id(path) == location;
        });
        if (match == paths->end())
            continue;
        paths->erase(match);
        result = device->open();
        if (result != io::kSuccess) {
            logError("Unable to open USB device, error: 0x", result);
            continue;
        }
        device->reEnumerate(0);
        device->close();
    }
}
