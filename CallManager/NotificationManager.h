// Tells subscribers that a device's firmware update is about to start and
// that it has ended, so they let go of the devices meanwhile.
//
// Nothing inside the runtime announces updates: whoever holds the relay calls
// firmwareUpdateStarting and firmwareUpdateEnded. Notifications run on that
// caller's thread with no lock of the relay held (a subscriber, the session
// manager, exits and starts plug-ins from inside them). One notification at a
// time: one asked for on another thread meanwhile waits until it ended; one
// asked for from inside it runs at once, nested. Subscribers may register,
// unregister and notify from inside; each notification goes to those listed
// when it began and still listed at their turn. Subscribers are borrowed and
// must unregister before they die: unregistering on another thread than the
// notifying one returns once no notification to that subscriber runs.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "Foundation/LockRank.h"

#include <thread>
#include <vector>

class INotificationManagerIntEvents {
public:
    virtual void onFirmwareUpdateStarting() = 0;
    virtual void onFirmwareUpdateEnded() = 0;
    virtual ~INotificationManagerIntEvents() = default;
};

class INotificationManagerInt {
public:
    // 0 when appended; 1 for null or a subscriber already listed.
    virtual DMResult registerForNotificationEvents(INotificationManagerIntEvents* subscriber) = 0;
    // 0 when removed; 1 for null or a subscriber not listed.
    virtual DMResult unregisterForNotificationEvents(INotificationManagerIntEvents* subscriber) = 0;
    virtual void firmwareUpdateStarting() = 0;
    virtual void firmwareUpdateEnded() = 0;
    virtual ~INotificationManagerInt() = default;
};

class NotificationManager : public INotificationManagerInt {
public:
    NotificationManager();
    ~NotificationManager() override;
    NotificationManager(const NotificationManager&) = delete;
    NotificationManager& operator=(const NotificationManager&) = delete;

    DMResult registerForNotificationEvents(INotificationManagerIntEvents* subscriber) override;
    DMResult unregisterForNotificationEvents(INotificationManagerIntEvents* subscriber) override;
    void firmwareUpdateStarting() override;
    void firmwareUpdateEnded() override;

private:
    void notify(void (INotificationManagerIntEvents::*member)());

    // Held only to read or change what follows, never while a subscriber runs.
    Korvane::RankedMutex lock_{Korvane::LockRank::relay, "the notification relay's lock"};
    Korvane::RankedCondition changed_;
    std::vector<INotificationManagerIntEvents*> listed_;
    // The notifying thread and its calls under way (nested ones too).
    std::thread::id passing_{};
    int depth_ = 0;
    std::vector<INotificationManagerIntEvents*> calling_;
};
