// The Tolva family's handlers as the behaviour registry offers them: one
// factory per handler class, each building a new object over the device
// (the caller owns it and gives it back with Release()).
#pragma once

#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"

IHostCommandDisposable* CreateTolvaCommand(IDevice* device);
IDeviceEventsDisposable* CreateTolvaEvent(IDevice* device);
// Subscribes to the device's events handler at once: set the events handler first.
IDeviceListenerDisposable* CreateTolvaDeviceListener(IDevice* device);

// Registers the three factories under their class names with a registry
// that offers AddBehaveHC, AddBehaveDE and AddBehaveDL (a wide name and a
// factory taking the device).
template <class Registry>
void RegisterTolvaBehaviour(Registry& registry)
{
    registry.AddBehaveHC(L"TolvaCommand", &CreateTolvaCommand);
    registry.AddBehaveDE(L"TolvaEvent", &CreateTolvaEvent);
    registry.AddBehaveDL(L"TolvaDeviceListener", &CreateTolvaDeviceListener);
}
