// Tells subscribers that a device's firmware update is about to start and
// that it has ended, so they let go of the devices meanwhile.
//
// Nothing inside the runtime announces updates: whoever holds the relay calls
// firmwareUpdateStarting and firmwareUpdateEnded. Notifications run on that
// caller's thread with the relay's recursive lock held, so subscribers run
// one after another and may call the relay again from inside. Subscribers are
// borrowed and must unregister before they die.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "Foundation/ObservableBase.h"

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
    detail::ObservableBase<INotificationManagerIntEvents, INotificationManagerIntEvents*> subscribers_;
};
