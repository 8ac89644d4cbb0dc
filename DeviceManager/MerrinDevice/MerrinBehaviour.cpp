/*
 * Creates the three handlers with plain new and keeps no state between calls; the device pointer
 * goes straight to each constructor, so a null is not caught here.
 */
#include "DeviceManager/MerrinDevice/MerrinBehaviour.h"

#include "DeviceManager/MerrinDevice/MerrinCommand.h"
#include "DeviceManager/MerrinDevice/MerrinDeviceListener.h"
#include "DeviceManager/MerrinDevice/MerrinEvent.h"

IHostCommandDisposable* CreateTolvaCommand(IDevice* device)
{
    return new TolvaCommand(device);
}

IDeviceEventsDisposable* CreateTolvaEvent(IDevice* device)
{
    return new TolvaEvent(device);
}

IDeviceListenerDisposable* CreateTolvaDeviceListener(IDevice* device)
{
    return new TolvaDeviceListener(device);
}
