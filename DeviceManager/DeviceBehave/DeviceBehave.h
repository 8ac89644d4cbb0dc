// The behaviour registry: every built-in handler class of the library under
// its class name, registered into the device manager's factory maps, so that
// a device whose installed-devices entry names a class gets that class.
//
// The registrations are one ordered table; a family adds its entries at its
// place in it. A repeated name replaces the earlier factory, so the last
// entry of a name counts. Names are exact and case-sensitive.
#pragma once

#include "DeviceManager/DeviceManager/DeviceManager.h"

#include <span>

class UpdateRequesterImp;

struct BehaviourEntry {
    enum class Kind { HostCommand, DeviceEvents, DeviceListener };
    Kind kind;
    const wchar_t* name;
    // A new handler over the device, owned by the caller; exactly one is set.
    IHostCommandDisposable* (*hostCommand)(IDevice*);
    IDeviceEventsDisposable* (*deviceEvents)(IDevice*);
    IDeviceListenerDisposable* (*deviceListener)(IDevice*);
};

// The registrations in the order they are made.
std::span<const BehaviourEntry> behaviourTable();

// A product the runtime knows by its id, with the registered handler names
// it is driven by (empty: the default handler of that kind). The package's
// installed-devices file lists these rows; any other product gets the
// default handlers.
struct ProductEntry {
    uint16_t productId;
    const wchar_t* name;
    const wchar_t* hostCommand;
    const wchar_t* deviceEvents;
    const wchar_t* deviceListener;
};

// The products in the order the installed-devices file lists them.
std::span<const ProductEntry> productTable();

// Registers every entry of the table with the manager; always 0. The
// manager's maps take registrations while devices are being built.
int SetupDeviceBehaviour(DeviceManager& manager);
// Registers no firmware-update handlers; always 0.
int SetupDfuBehaviour(DeviceManager& manager, UpdateRequesterImp& requester);
