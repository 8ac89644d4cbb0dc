// The device manager over the simulated bus, for the behaviour registry's
// tests, and the classes of a device's handlers.
#pragma once

#include "DeviceManager/DeviceBehave/DeviceBehave.h"
#include "DeviceManager/ManagerFixture.h"

#include <typeindex>

namespace registrytest {

using namespace managertest;

// The dynamic class of a handler; void for none.
template <class I>
std::type_index typeOf(I* handler)
{
    return handler ? std::type_index(typeid(*handler)) : std::type_index(typeid(void));
}

struct Handlers {
    std::type_index command;
    std::type_index events;
    std::type_index listener;
    bool operator==(const Handlers&) const = default;
};

inline Handlers handlersOf(IDevice* device)
{
    IHostCommand* command = nullptr;
    IDeviceEvents* events = nullptr;
    IDeviceListener* listener = nullptr;
    if (device) {
        device->getHostCommand(&command);
        device->getDeviceEvents(&events);
        device->getDeviceListener(&listener);
    }
    return {typeOf(command), typeOf(events), typeOf(listener)};
}

template <class C, class E, class L>
Handlers handlers()
{
    return {typeid(C), typeid(E), typeid(L)};
}

} // namespace registrytest
