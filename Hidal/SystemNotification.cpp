/*
 * Passes sleep and wake notices on to a single delegate, and re-enumerates the USB devices that a
 * caller lists by path. The two halves share no state. The notifier's life is one subscription:
 * the constructor adds an observer, and unsubscribing removes it and clears the delegate, after
 * which subscribing again does nothing.
 */
#include "Hidal/SystemNotification.h"

#include "Foundation/LogWriter.h"
#include "Foundation/UsbRegistry.h"
#include "Hidal/HidalLog.h"
#include "Hidal/HidalResult.h"
#include "Platform/Usb.h"
#include "Platform/Workspace.h"

#include <algorithm>

using namespace Korvane::Platform;
using namespace hidal_log;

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
    // Token 0 stands for no observer, so a second call while subscribed adds none.
    if (!delegate_.load() || token_ != 0)
        return;
    // The lambda captures `this`, so the observer has to be removed before the object goes, which
    // the destructor sees to. Any notice other than DidWake is treated as sleep.
    token_ = Workspace::shared().addObserver([this](WorkspaceNotice notice) {
        if (notice == WorkspaceNotice::DidWake)
            receiveWakeUpNotification();
        else
            receiveSleepNotification();
    });
}

void MacSystemNotification::unsubscribeFromNotification()
{
    // A repeated call ends here, as when the destructor runs after an explicit unsubscribe.
    if (!delegate_.load())
        return;
    if (token_ != 0)
        Workspace::shared().removeObserver(token_);
    token_ = 0;
    delegate_.store(nullptr);
}

void MacSystemNotification::receiveWakeUpNotification()
{
    // Loaded once into a local, so the pointer tested is the one called even if unsubscribing
    // clears the member in between.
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

void HIDAL_DeviceReanimator::reanimateDevices(std::vector<std::wstring>* paths)
{
    if (!paths || paths->empty())
        return;
    const char* function = "+[HIDAL_DeviceReanimator reanimateDevices:]";
    LogWriter_debug("HIDAL_DeviceReanimator:reanimateDevices", function, "<>");
    const std::string prefix = "HIDAL_DeviceReanimator:reanimateDevices: ";
    if (!Korvane::usbRegistryReady(prefix, function))
        return;
    // Every USB device present, also after the list has become empty.
    for (const UsbServiceRef& service : usbMatchingDevices(std::nullopt, std::nullopt)) {
        UsbDeviceRef device = Korvane::usbDeviceOf(*service, prefix, function);
        if (!device)
            continue;
        uint32_t location = 0;
        if (device->getLocationId(location) != io::kSuccess)
            continue; // a device whose location is unknown names no path
        // Product id in the high half, vendor id in the low half, to match hidal_get_vid_pid:
        // product 0xACED and vendor 0x04CC give 0xACED04CC.
        uint32_t vidPid = (static_cast<uint32_t>(device->productId()) << 16) | device->vendorId();
        auto match = std::find_if(paths->begin(), paths->end(), [&](const std::wstring& path) {
            return hidal_get_vid_pid(path) == vidPid && hidal_private_get_location_id(path) == location;
        });
        if (match == paths->end())
            continue;
        // Erased before the open, so a path whose device fails to open leaves the list too, and
        // only the log tells of it.
        paths->erase(match);
        IOReturn result = device->open();
        if (result != io::kSuccess) {
            error(prefix + "Unable to open USB device, error: 0x" + hex(static_cast<uint32_t>(result)), function);
            continue;
        }
        device->reEnumerate(0);
        device->close();
    }
}
