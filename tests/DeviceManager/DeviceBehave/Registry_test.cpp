/*
 * Checks the registry that maps handler names to the classes of a device's host command, events
 * and listener. It compares the behaviour table with a list of expected registrations, creates
 * handlers by name over a simulated display, and follows names from the installed-devices file to
 * the handlers of devices built from it. SetupDeviceBehaviour has to fill the manager's registry
 * before any name can give its class; an unknown name gives the base class. Other tests drive some
 * of the created handlers against simulated devices, and the last one checks that the product
 * table names only registered handlers.
 */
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
#include "RegistryFixture.h"
#include "simdevices/DisplaySim.h"
#include "simdevices/TamsorSim.h"
#include "simdevices/TandrelSim.h"

#include <gtest/gtest.h>

#include <set>

using namespace registrytest;
using Kind = BehaviourEntry::Kind;
using simdevices::DisplaySim;

namespace {

// Compared by kind and name, so a handler registered under the right name but as the wrong kind
// counts as a difference.
struct Registration {
    Kind kind;
    std::wstring name;
    bool operator==(const Registration&) const = default;
};

// Every registration of the library, in the order they are made.
const std::vector<Registration> kAllRegistrations = {
    {Kind::HostCommand, L"TandrelCommand"},    {Kind::HostCommand, L"SterrowCommand"},
    {Kind::HostCommand, L"Sterrow5Command"},   {Kind::HostCommand, L"TolvaCommand"},
    {Kind::HostCommand, L"FrellCommand"},      {Kind::HostCommand, L"TamsorCommand"},
    {Kind::HostCommand, L"OmbrelCommand"},     {Kind::HostCommand, L"WendleCommand"},
    {Kind::HostCommand, L"RuvoCommand"},       {Kind::HostCommand, L"RuvoCommand"},
    {Kind::HostCommand, L"K7HostCommand"},     {Kind::HostCommand, L"K7DongleCommand"},
    {Kind::HostCommand, L"OstwickHostCommand"}, {Kind::HostCommand, L"PellorHostCommand"},
    {Kind::HostCommand, L"GastelCommand"},     {Kind::DeviceEvents, L"TandrelEvent"},
    {Kind::DeviceEvents, L"SterrowEvent"},     {Kind::DeviceEvents, L"Sterrow5Event"},
    {Kind::DeviceEvents, L"TolvaEvent"},       {Kind::DeviceEvents, L"FrellEvent"},
    {Kind::DeviceEvents, L"TamsorEvent"},      {Kind::DeviceEvents, L"OmbrelEvent"},
    {Kind::DeviceEvents, L"WendleEvent"},      {Kind::DeviceEvents, L"RuvoEvent"},
    {Kind::DeviceListener, L"TandrelDeviceListener"}, {Kind::DeviceListener, L"TolvaDeviceListener"},
    {Kind::DeviceListener, L"WendleDeviceListener"},  {Kind::DeviceListener, L"RuvoDeviceListener"},
};

// The families built so far; each family adds its own.
const std::vector<std::wstring> kBuiltFamilies = {L"Tandrel", L"Sterrow", L"Sterrow5", L"Wendle",
                                                   L"Ruvo",    L"Pellor",  L"Gastel",   L"Tolva",
                                                   L"Ombrel",  L"Frell",    L"Tamsor", L"K7", L"Ostwick"};

// Tells whether a name starts with a built family that is not followed by a digit. "Sterrow5Event"
// begins with Sterrow, but the next character is 5, so the search goes on to Sterrow5, where the
// next is E and the answer is true. A name equal to its family also matches, since the end of the
// text is not a digit.
bool ofBuiltFamily(const std::wstring& name)
{
    for (const std::wstring& family : kBuiltFamilies) {
        if (name.rfind(family, 0) != 0)
            continue;
        // "Sterrow5..." belongs to Sterrow5 alone.
        const wchar_t next = name.size() > family.size() ? name[family.size()] : L'\0';
        if (next < L'0' || next > L'9')
            return true;
    }
    return false;
}

TEST(RegistryTable, HoldsEveryRegistrationOfTheBuiltFamiliesInOrder)
{
    // Filtering keeps the order and the duplicates, so RuvoCommand is expected twice, one after
    // the other. A swapped, missing or extra registration in the table makes the comparison fail.
    std::vector<Registration> expected;
    for (const Registration& r : kAllRegistrations)
        if (ofBuiltFamily(r.name))
            expected.push_back(r);
    std::vector<Registration> table;
    for (const BehaviourEntry& e : behaviourTable()) {
        table.push_back({e.kind, e.name});
        // Each comparison adds 0 or 1, so the sum is 1 only if an entry has a factory for exactly
        // one kind of handler.
        const int factories = (e.hostCommand != nullptr) + (e.deviceEvents != nullptr) + (e.deviceListener != nullptr);
        EXPECT_EQ(factories, 1);
    }
    EXPECT_EQ(table, expected);
}

// Provides a manager with a filled registry and one display device. The device is built while no
// installed entry names its product, so its own handlers are the base classes.
class Registry : public Manager {
protected:
    void SetUp() override
    {
        Manager::SetUp();
        // Comes before any handler is created, because names not yet registered would give the
        // base classes.
        ASSERT_EQ(SetupDeviceBehaviour(*manager), 0);
        // A display device: every handler class can be built over it.
        sim = plug(DisplaySim::descriptor(), DisplaySim::properties(0xAE11, "Display Phone"));
        display.start(sim);
        device = build(pathOf(sim));
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        // May be null, since googletest calls TearDown even after SetUp has failed. The device
        // goes before the manager that built it.
        if (device)
            device->Release();
        Manager::TearDown();
    }

    // Creates a handler by name and returns its dynamic class. The null pointer of type I* passes
    // no object; it only selects the interface wanted.
    template <class I>
    std::type_index created(const std::wstring& name)
    {
        I* handler = manager->createStaticIntf(name, device, static_cast<I*>(nullptr));
        // Read before the Release below, after which the handler may no longer be looked at.
        std::type_index type = typeOf(handler);
        if (handler)
            handler->Release();
        return type;
    }

    SimDevice sim;
    DisplaySim display;
    IDevice* device = nullptr;
};

TEST_F(Registry, EachNameGivesItsClass)
{
    // Names are matched exactly and with their case, and the empty name is treated like an unknown
    // one: the result is a base handler, never null. RuvoCommand is registered twice and still
    // gives one class.
    const std::pair<const wchar_t*, std::type_index> commands[] = {
        {L"TandrelCommand", typeid(TandrelCommand)},   {L"SterrowCommand", typeid(SterrowCommand)},
        {L"Sterrow5Command", typeid(Sterrow5Command)}, {L"WendleCommand", typeid(WendleCommand)},
        {L"TolvaCommand", typeid(TolvaCommand)},
        {L"FrellCommand", typeid(FrellCommand)},       {L"OmbrelCommand", typeid(OmbrelCommand)},
        {L"TamsorCommand", typeid(TamsorCommand)},     {L"K7HostCommand", typeid(K7HostCommand)},
        {L"K7DongleCommand", typeid(K7DongleCommand)}, {L"OstwickHostCommand", typeid(OstwickHostCommand)},
        {L"RuvoCommand", typeid(RuvoCommand)},         {L"PellorHostCommand", typeid(PellorHostCommand)},
        {L"GastelCommand", typeid(GastelCommand)},
        // Not registered, or not by that exact name: the base class.
        {L"tandrelcommand", typeid(BaseHostCommand)},  {L"IxoCommand", typeid(BaseHostCommand)},
        {L"QK26Command", typeid(BaseHostCommand)},     {L"", typeid(BaseHostCommand)},
    };
    for (const auto& [name, type] : commands)
        EXPECT_EQ(created<IHostCommandDisposable>(name), type) << name;

    // The same rule for events: "wendleevent" differs from a registered name only in case and
    // gives the base class.
    const std::pair<const wchar_t*, std::type_index> events[] = {
        {L"TandrelEvent", typeid(TandrelEvent)},   {L"SterrowEvent", typeid(SterrowEvent)},
        {L"Sterrow5Event", typeid(Sterrow5Event)}, {L"WendleEvent", typeid(WendleEvent)},
        {L"RuvoEvent", typeid(RuvoEvent)},         {L"IxoEvent", typeid(BaseDeviceEvents)},
        {L"TolvaEvent", typeid(TolvaEvent)},
        {L"FrellEvent", typeid(FrellEvent)},       {L"OmbrelEvent", typeid(OmbrelEvent)},
        {L"TamsorEvent", typeid(TamsorEvent)},
        {L"QK26Event", typeid(BaseDeviceEvents)},  {L"wendleevent", typeid(BaseDeviceEvents)},
    };
    for (const auto& [name, type] : events)
        EXPECT_EQ(created<IDeviceEventsDisposable>(name), type) << name;

    // "RuvoListener" shows that a partial name does not count: only "RuvoDeviceListener" is
    // registered.
    const std::pair<const wchar_t*, std::type_index> listeners[] = {
        {L"TandrelDeviceListener", typeid(TandrelDeviceListener)},
        {L"TolvaDeviceListener", typeid(TolvaDeviceListener)},
        {L"WendleDeviceListener", typeid(WendleDeviceListener)},
        {L"RuvoDeviceListener", typeid(RuvoDeviceListener)},
        {L"RuvoListener", typeid(BaseDeviceListener)},
    };
    for (const auto& [name, type] : listeners)
        EXPECT_EQ(created<IDeviceListenerDisposable>(name), type) << name;
}

// Through the installed-devices file: an arriving device gets the classes
// its entry names; one built before the registry was filled gets the base
// handlers.
TEST_F(Registry, ArrivingDevicesGetTheirEntrysClasses)
{
    // Installed before the devices are plugged in, because a device takes its handler classes when
    // it is built and a later entry does not change them.
    install({{.productId = L"0A10", .usagePage = L"FFA0", .name = L"Tandrel", .hostCommand = L"TandrelCommand",
              .deviceEvents = L"TandrelEvent", .deviceListener = L"TandrelDeviceListener"},
             {.productId = L"AE11", .usagePage = L"FFA0", .name = L"Wendle", .hostCommand = L"WendleCommand",
              .deviceEvents = L"WendleEvent", .deviceListener = L"WendleDeviceListener"},
             {.productId = L"AE01", .usagePage = L"FFA0", .name = L"Ruvo", .hostCommand = L"RuvoCommand",
              .deviceEvents = L"RuvoEvent", .deviceListener = L"RuvoDeviceListener"}});
    ASSERT_EQ(manager->registerCallback(&first), DM_RESULT_SUCCESS);
    const std::wstring tandrel = pathOf(plug(simdevices::TandrelSim::descriptor(), simdevices::TandrelSim::properties()));
    // Uses the same descriptor as the fixture's display; only the product id differs, and that is
    // what selects the Ruvo entry.
    const std::wstring ruvo = pathOf(plug(DisplaySim::descriptor(), DisplaySim::properties(0xAE01, "Ruvo Phone")));
    ASSERT_TRUE(first.heard(tandrel));
    ASSERT_TRUE(first.heard(ruvo));
    // Arrivals are told apart by path; one with any other path is passed over.
    for (const auto& arrival : first.arrivals()) {
        if (arrival.path == tandrel) {
            EXPECT_EQ(handlersOf(arrival.device), (handlers<TandrelCommand, TandrelEvent, TandrelDeviceListener>()));
        } else if (arrival.path == ruvo) {
            EXPECT_EQ(handlersOf(arrival.device), (handlers<RuvoCommand, RuvoEvent, RuvoDeviceListener>()));
        }
    }
    // The display device of the fixture was built before its entry existed.
    EXPECT_EQ(handlersOf(device), (handlers<BaseHostCommand, BaseDeviceEvents, BaseDeviceListener>()));
    // Built again from the same path as the fixture's device, but now with an entry for AE11. The
    // new object gets the Wendle classes while the older one keeps its base handlers, so two
    // devices over one path can differ.
    Owned wendle(build(pathOf(sim)));
    EXPECT_EQ(handlersOf(wendle.device), (handlers<WendleCommand, WendleEvent, WendleDeviceListener>()));
}

// The K7 dongle refuses only the voice prompt; the other sensor controls are the Tamsor base's.
TEST_F(Registry, K7DongleHasNoVoicePrompt)
{
    simdevices::TamsorSim tamsor;
    SimDevice headsetSim = plug(simdevices::TamsorSim::descriptor(), simdevices::TamsorSim::properties());
    tamsor.start(headsetSim);
    tamsor.set({.sensors = 0x0FFF});
    Owned headset(build(pathOf(headsetSim)));
    ASSERT_NE(headset.device, nullptr);
    // Created directly by name over a simulated Tamsor headset, so no installed entry is needed.
    IHostCommandDisposable* made =
        manager->createStaticIntf(L"K7DongleCommand", headset.device, static_cast<IHostCommandDisposable*>(nullptr));
    // dongle is a second view of the object that made owns; only made is released, at the end.
    auto* dongle = dynamic_cast<TamsorCommandBase*>(made);
    ASSERT_NE(dongle, nullptr);
    // Drops the transfers made while the device was built, so that the check below sees only those
    // of the two refused calls.
    headsetSim.clearTransfers();
    // Starts out undefined, so that a refused get which wrote to its output would be noticed.
    SensorControl value = SENSOR_CONTROL_UNDEFINED;
    EXPECT_EQ(dongle->getVoicePrompt(value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(dongle->setVoicePrompt(SENSOR_CONTROL_DISABLED), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(value, SENSOR_CONTROL_UNDEFINED);
    // The refusal is decided without any exchange with the device.
    EXPECT_TRUE(headsetSim.transfers().empty());
    // Shows that the refusals above are special to the voice prompt: over the same connection
    // another sensor control is read and gives a value.
    EXPECT_EQ(dongle->getAutoTransfer(value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, SENSOR_CONTROL_ENABLED);
    made->Release();
}

// Puts three listener classes in turn over the same simulated display by installing a different
// entry for product AE11 each time. A device built before such a change keeps its listener, so
// each part builds its own.
TEST_F(Registry, DisplayAndTandrelListeners)
{
    install({{.productId = L"AE11", .usagePage = L"FFA0", .name = L"Wendle", .hostCommand = L"WendleCommand",
              .deviceEvents = L"WendleEvent", .deviceListener = L"WendleDeviceListener"}});
    Owned wendle(build(pathOf(sim)));
    IDeviceListener* listener = nullptr;
    ASSERT_EQ(wendle.device->getDeviceListener(&listener), DM_RESULT_SUCCESS);
    IDisplayDeviceListener* displayListener = nullptr;
    // The display functions are not part of IDeviceListener; they are reached through the
    // listener's query object, which fails if the class does not offer them.
    ASSERT_TRUE(listener->getQuery()->query(&displayListener));
    sim.clearTransfers();
    EXPECT_EQ(displayListener->setPresence(static_cast<DDSoftphoneID>(1), static_cast<DDPresence>(0)),
              DM_RESULT_SUCCESS);
    EXPECT_EQ(displayListener->setPresence(static_cast<DDSoftphoneID>(1), static_cast<DDPresence>(2)),
              DM_RESULT_SUCCESS);
    // The Wendle listener sends presence 0 as 1 and passes 2 on unchanged.
    EXPECT_EQ(display.changes(), (std::vector<std::string>{"presence 1", "presence 2"}));

    install({{.productId = L"AE11", .usagePage = L"FFA0", .name = L"Ruvo", .hostCommand = L"RuvoCommand",
              .deviceEvents = L"RuvoEvent", .deviceListener = L"RuvoDeviceListener"}});
    Owned ruvo(build(pathOf(sim)));
    ASSERT_EQ(ruvo.device->getDeviceListener(&listener), DM_RESULT_SUCCESS);
    ASSERT_TRUE(listener->getQuery()->query(&displayListener));
    sim.clearTransfers();
    EXPECT_EQ(displayListener->setPresence(static_cast<DDSoftphoneID>(1), static_cast<DDPresence>(0)),
              DM_RESULT_SUCCESS);
    // The Ruvo listener sends 0 as 0, where Wendle made it 1. The list holds only this write and
    // not the two from the Wendle part.
    EXPECT_EQ(display.changes(), (std::vector<std::string>{"presence 0"}));

    // This entry names a listener only; the command and the events are left empty.
    install({{.productId = L"AE11", .usagePage = L"FFA0", .name = L"Tandrel", .deviceListener = L"TandrelDeviceListener"}});
    Owned tandrel(build(pathOf(sim)));
    ASSERT_EQ(tandrel.device->getDeviceListener(&listener), DM_RESULT_SUCCESS);
    sim.clearTransfers();
    EXPECT_EQ(listener->setMute(true), DM_RESULT_NOT_SUPPORTED);
    // The refused mute must not reach the device, not even as a write that is then reported as
    // failed.
    EXPECT_TRUE(sim.writes().empty());
}

} // namespace

namespace {

// The products the installed-devices file lists name only registered
// handlers of the right kind, each product once.
TEST(ProductTable, NamesOnlyRegisteredHandlersOfTheirKind)
{
    // Kind and name have to match in the same entry, so an events class named in the host command
    // column is not accepted. The names are compared by content, as the left side is a
    // std::wstring.
    auto registered = [](Kind kind, const std::wstring& name) {
        for (const BehaviourEntry& entry : behaviourTable())
            if (entry.kind == kind && name == entry.name)
                return true;
        return false;
    };
    std::set<uint16_t> seen;
    // Without this check an empty table would pass, because the loop would have nothing to test.
    ASSERT_FALSE(productTable().empty());
    for (const ProductEntry& product : productTable()) {
        // insert reports false for an id that is already in the set, so the second entry of a
        // repeated product fails.
        EXPECT_TRUE(seen.insert(product.productId).second) << product.productId;
        EXPECT_TRUE(*product.name) << product.productId;
        // Pairs each column with the kind it must hold. An empty name is allowed and means that
        // the product names no handler of that kind, but the pointer itself must not be null,
        // since its first character is read.
        const std::pair<Kind, const wchar_t*> handlers[] = {{Kind::HostCommand, product.hostCommand},
                                                            {Kind::DeviceEvents, product.deviceEvents},
                                                            {Kind::DeviceListener, product.deviceListener}};
        for (const auto& [kind, name] : handlers)
            EXPECT_TRUE(!*name || registered(kind, name)) << product.productId;
    }
}

} // namespace
