// The small platform objects that feed the device-notification hub, and the
// re-enumeration of devices after wake.
//
// MacSystemNotification turns the workspace's will-sleep and did-wake notices
// (delivered on the main run loop) into calls of its delegate's handler with
// 2 (sleep) or 1 (wake). Destroying it stops them. The CSR, raw-USB and PNX
// notifiers find and report nothing here; they keep no delegate.
#pragma once

#include "Hidal/DeviceNotification.h"

#include <atomic>
#include <string>
#include <vector>

class MacSystemNotification {
public:
    // Stores the delegate (not owned) and subscribes.
    explicit MacSystemNotification(MacSystemNotificationListener* delegate);
    ~MacSystemNotification();
    MacSystemNotification(const MacSystemNotification&) = delete;
    MacSystemNotification& operator=(const MacSystemNotification&) = delete;

    // Nothing without a delegate.
    void subscribeForNotifications();
    // Stops the notices and forgets the delegate; a call under way finishes first.
    void unsubscribeFromNotification();
    void receiveWakeUpNotification();
    void receiveSleepNotification();

private:
    std::atomic<MacSystemNotificationListener*> delegate_;
    int token_ = 0;
};

class CSRDeviceNotification {
public:
    explicit CSRDeviceNotification(CSRDeviceNotificationListener*) {}
    bool startListen() { return false; }
    void stopListen() {}
    std::vector<std::wstring> getAllAttachedCSRDevicesPaths() { return {}; }
};

class USBRawDeviceNotification {
public:
    explicit USBRawDeviceNotification(USBRawDeviceNotificationListener*) {}
    bool startListen() { return true; }
    void stopListen() {}
    std::vector<std::wstring> getAllAttachedUSBRawDevicesPaths() { return {}; }
};

class PNXDeviceNotification {
public:
    bool startListen() { return false; }
    void stopListen() {}
};

// Re-enumerates, on the USB bus, the devices named by device paths.
class HIDAL_DeviceReanimator {
public:
    // Walks every USB device present; the first path whose vendor id, product
    // id and location id are the device's is erased from `paths` and the
    // device re-enumerated. Paths left over had no device. Runs on the
    // caller's thread, takes no lock, never waits.
    static void reanimateDevices(std::vector<std::wstring>* paths);
};
