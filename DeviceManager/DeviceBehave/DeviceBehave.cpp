/*
 * Binds handler class names to factories that build the class over a device, and feeds these
 * bindings to the device manager. Three small templates each make one kind of row, kTable holds
 * the rows, and SetupDeviceBehaviour walks them in order and picks the manager's map by the row's
 * kind. kProducts refers to handlers by name only, so a name spelt differently from its row in
 * kTable would have no factory behind it. Both tables are constant static arrays, so the spans and
 * name pointers handed out stay valid while the program runs.
 */
#include "DeviceManager/DeviceBehave/DeviceBehave.h"

#include "DeviceManager/DeviceBehave/BehaviourHandlers.h"
#include "DeviceManager/FrellDevice/FrellCommand.h"
#include "DeviceManager/FrellDevice/FrellEvent.h"
#include "DeviceManager/GastelDevice/GastelCommand.h"
#include "DeviceManager/MerrinDevice/MerrinCommand.h"
#include "DeviceManager/MerrinDevice/MerrinDeviceListener.h"
#include "DeviceManager/MerrinDevice/MerrinEvent.h"
#include "DeviceManager/OmbrelDevice/OmbrelCommand.h"
#include "DeviceManager/OmbrelDevice/OmbrelEvent.h"
#include "DeviceManager/OstwickDevice/OstwickHostCommand.h"
#include "DeviceManager/PellorDevice/PellorHostCommand.h"
#include "DeviceManager/RuvoDevice/RuvoCommand.h"
#include "DeviceManager/SterrowDevice/Sterrow5Command.h"
#include "DeviceManager/SterrowDevice/Sterrow5Event.h"
#include "DeviceManager/SterrowDevice/SterrowCommand.h"
#include "DeviceManager/SterrowDevice/SterrowEvent.h"
#include "DeviceManager/TandrelDevice/TandrelCommand.h"
#include "DeviceManager/TamsorDevice/K7HostCommand.h"
#include "DeviceManager/TamsorDevice/TamsorCommand.h"
#include "DeviceManager/TamsorDevice/TamsorEvent.h"
#include "DeviceManager/TandrelDevice/TandrelEvent.h"
#include "DeviceManager/WendleDevice/WendleCommand.h"
#include "Foundation/LogWriter.h"

namespace {

using Kind = BehaviourEntry::Kind;

// A throwing constructor frees what `new` took and lets the exception through.
template <class T>
constexpr BehaviourEntry command(const wchar_t* name)
{
    // The lambda captures nothing, so it converts to the plain function pointer the entry stores.
    // Its return type is spelt out because new T(d) alone would give a T*, and a function
    // returning T* does not convert to one returning the interface. A class without a constructor
    // from IDevice* fails to compile here.
    return {Kind::HostCommand, name, [](IDevice* d) -> IHostCommandDisposable* { return new T(d); }, nullptr, nullptr};
}

template <class T>
constexpr BehaviourEntry events(const wchar_t* name)
{
    // The initialisers are positional: the null before the factory fills hostCommand and the one
    // after it deviceListener. Reordering the fields of BehaviourEntry means reordering all three
    // templates.
    return {Kind::DeviceEvents, name, nullptr, [](IDevice* d) -> IDeviceEventsDisposable* { return new T(d); }, nullptr};
}

template <class T>
constexpr BehaviourEntry listener(const wchar_t* name)
{
    return {Kind::DeviceListener, name, nullptr, nullptr,
            [](IDevice* d) -> IDeviceListenerDisposable* { return new T(d); }};
}

// Not registered: the Ixo and QK26 classes, which hosts build themselves.
const BehaviourEntry kTable[] = {
    command<TandrelCommand>(L"TandrelCommand"),
    command<SterrowCommand>(L"SterrowCommand"),
    command<Sterrow5Command>(L"Sterrow5Command"),
    command<TolvaCommand>(L"TolvaCommand"),
    command<FrellCommand>(L"FrellCommand"),
    command<TamsorCommand>(L"TamsorCommand"),
    command<OmbrelCommand>(L"OmbrelCommand"),
    command<WendleCommand>(L"WendleCommand"),
    command<RuvoCommand>(L"RuvoCommand"),
    command<RuvoCommand>(L"RuvoCommand"),
    command<K7HostCommand>(L"K7HostCommand"),
    command<K7DongleCommand>(L"K7DongleCommand"),
    command<OstwickHostCommand>(L"OstwickHostCommand"),
    command<PellorHostCommand>(L"PellorHostCommand"),
    command<GastelCommand>(L"GastelCommand"),

    events<TandrelEvent>(L"TandrelEvent"),
    events<SterrowEvent>(L"SterrowEvent"),
    events<Sterrow5Event>(L"Sterrow5Event"),
    events<TolvaEvent>(L"TolvaEvent"),
    events<FrellEvent>(L"FrellEvent"),
    events<TamsorEvent>(L"TamsorEvent"),
    events<OmbrelEvent>(L"OmbrelEvent"),
    events<WendleEvent>(L"WendleEvent"),
    events<RuvoEvent>(L"RuvoEvent"),

    listener<TandrelDeviceListener>(L"TandrelDeviceListener"),
    listener<TolvaDeviceListener>(L"TolvaDeviceListener"),
    listener<WendleDeviceListener>(L"WendleDeviceListener"),
    listener<RuvoDeviceListener>(L"RuvoDeviceListener"),
};

// The products the call manager and the families name by id.
const ProductEntry kProducts[] = {
    {0x0411, L"Merrin", L"TolvaCommand", L"TolvaEvent", L"TolvaDeviceListener"},
    {0x0412, L"Merrin", L"TolvaCommand", L"TolvaEvent", L"TolvaDeviceListener"},
    {0x0413, L"Tamsor", L"TamsorCommand", L"TamsorEvent", L""},
    {0x0414, L"Tamsor", L"TamsorCommand", L"TamsorEvent", L""},
    {0x0415, L"Tamsor", L"TamsorCommand", L"TamsorEvent", L""},
    {0x0416, L"Tamsor", L"TamsorCommand", L"TamsorEvent", L""},
    {0x0417, L"K7", L"K7HostCommand", L"TamsorEvent", L""},
    {0x0418, L"K7", L"K7HostCommand", L"TamsorEvent", L""},
    {0xAB01, L"Frell", L"FrellCommand", L"FrellEvent", L""},
    {0xAB02, L"Frell", L"FrellCommand", L"FrellEvent", L""},
    {0xAB11, L"Frell", L"FrellCommand", L"FrellEvent", L""},
    {0xAB12, L"Frell", L"FrellCommand", L"FrellEvent", L""},
    {0xAC01, L"Ombrel", L"OmbrelCommand", L"OmbrelEvent", L""},
    {0xAC11, L"Ombrel", L"OmbrelCommand", L"OmbrelEvent", L""},
    {0xAC20, L"Ombrel", L"OmbrelCommand", L"OmbrelEvent", L""},
    {0xAE01, L"Ruvo", L"RuvoCommand", L"RuvoEvent", L"RuvoDeviceListener"},
    {0xAE11, L"Ruvo", L"RuvoCommand", L"RuvoEvent", L"RuvoDeviceListener"},
};

} // namespace

std::span<const BehaviourEntry> behaviourTable()
{
    return kTable;
}

// A row is read by name: 0x0417 gives K7HostCommand for commands and TamsorEvent for events, and
// its empty listener name selects the default listener.
std::span<const ProductEntry> productTable()
{
    return kProducts;
}

int SetupDeviceBehaviour(DeviceManager& manager)
{
    FUNCLOG;
    // Rows are registered from first to last, which is what lets a later row of the same name win.
    for (const BehaviourEntry& entry : kTable) {
        // The kind decides which pointer is read, and the other two are null. A row whose kind and
        // factory disagreed would register a null factory, so rows are best made through the
        // templates above.
        switch (entry.kind) {
        case Kind::HostCommand: manager.AddBehaveHC(entry.name, entry.hostCommand); break;
        case Kind::DeviceEvents: manager.AddBehaveDE(entry.name, entry.deviceEvents); break;
        case Kind::DeviceListener: manager.AddBehaveDL(entry.name, entry.deviceListener); break;
        }
    }
    // No step above feeds the result, so 0 says only that the loop ran to its end.
    return 0;
}

// The parameters are unnamed because neither object is touched.
int SetupDfuBehaviour(DeviceManager&, UpdateRequesterImp&)
{
    FUNCLOG;
    return 0;
}
