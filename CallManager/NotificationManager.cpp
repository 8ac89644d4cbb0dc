#include "CallManager/NotificationManager.h"

#include "Foundation/LogWriter.h"

namespace {

DMResult resultOf(int code)
{
    return code == detail::OBSERVABLE_DONE ? DM_RESULT_SUCCESS : DM_RESULT_FAIL;
}

} // namespace

NotificationManager::NotificationManager()
{
    FUNCLOG;
}

NotificationManager::~NotificationManager()
{
    FUNCLOG;
}

DMResult NotificationManager::registerForNotificationEvents(INotificationManagerIntEvents* subscriber)
{
    FUNCLOG;
    return resultOf(subscribers_.subscribe(subscriber));
}

DMResult NotificationManager::unregisterForNotificationEvents(INotificationManagerIntEvents* subscriber)
{
    FUNCLOG;
    return resultOf(subscribers_.cancel_subscription(subscriber));
}

void NotificationManager::firmwareUpdateStarting()
{
    FUNCLOG;
    subscribers_.fire(&INotificationManagerIntEvents::onFirmwareUpdateStarting);
}

void NotificationManager::firmwareUpdateEnded()
{
    FUNCLOG;
    subscribers_.fire(&INotificationManagerIntEvents::onFirmwareUpdateEnded);
}
