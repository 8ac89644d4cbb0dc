/*
 * Runs the device manager against the simulated bus: who hears of devices, which interfaces are
 * accepted, where their handlers come from, how arrivals are held back and what queries return. A
 * plugged device reaches subscribers through the notifier, so tests wait with heard() or
 * waitUntil(); build() and getDevice() construct a device inside the call. The notifier delivers
 * in order, and many tests rely on that: once a later arrival is heard, the earlier ones have been
 * dealt with. Devices belong to whoever received them, and liveDevices() shows which paths are
 * still held open.
 */
#include "ManagerFixture.h"

#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"
#include "DeviceManager/DeviceManager/BaseDeviceListener.h"
#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "support/LogCapture.h"
#include "support/Sanitizers.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

using namespace managertest;

namespace {

// The entries passed to install() name products in hexadecimal text, so this one appears there as
// "0042" and the other as "0043".
constexpr uint16_t kHeadset = 0x0042;
constexpr uint16_t kOther = 0x0043;

std::wstring internalName(IDevice* device)
{
    // Zeroed first, so a call that writes nothing gives an empty string. The same holds for the
    // path and class-name helpers below.
    wchar_t name[64] = {};
    device->getInternalName(name, 64);
    return name;
}

// The command stays the device's own: callers use it while the device lives and do not release it.
// Null means that the device has none.
IHostCommand* hostCommandOf(IDevice* device)
{
    IHostCommand* command = nullptr;
    device->getHostCommand(&command);
    return command;
}

IDeviceEvents* eventsOf(IDevice* device)
{
    IDeviceEvents* events = nullptr;
    device->getDeviceEvents(&events);
    return events;
}

IDeviceListener* listenerOf(IDevice* device)
{
    IDeviceListener* listener = nullptr;
    device->getDeviceListener(&listener);
    return listener;
}

std::wstring devicePath(IDevice* device)
{
    wchar_t path[256] = {};
    // A null device gives an empty path, so a comparison fails in the test instead of crashing it.
    if (device)
        device->getDevicePath(path, 256);
    return path;
}

// The class name a library host command was made for (its version text).
std::wstring libraryClassOf(IDevice* device)
{
    wchar_t name[64] = {};
    IHostCommand* command = hostCommandOf(device);
    if (command)
        command->getVersion(VERSION_TYPE_USB, name, 64);
    return name;
}

// This and the two classes below add nothing to their bases except a type of their own, by which a
// test can tell that the registered factory was used.
class NamedCommand : public BaseHostCommand {
    using BaseHostCommand::BaseHostCommand;
};
class NamedEvents : public BaseDeviceEvents {
    using BaseDeviceEvents::BaseDeviceEvents;
};
class NamedListener : public BaseDeviceListener {
    using BaseDeviceListener::BaseDeviceListener;
};

} // namespace

// ---- Arrivals -----------------------------------------------------------------

TEST_F(Manager, ArrivalsReachEverySubscriberWithADeviceOfItsOwn)
{
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&second));
    const std::wstring path = plugDevice(kHeadset);
    // Delivery happens on the notifier's side, so both subscribers must have heard the path before
    // at(0) is read.
    ASSERT_TRUE(first.heard(path));
    ASSERT_TRUE(second.heard(path));

    IDevice* mine = first.arrivals().at(0).device;
    IDevice* yours = second.arrivals().at(0).device;
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(yours, nullptr);
    // One plugged unit, two device objects: a subscriber can release its own without taking the
    // other's away.
    EXPECT_NE(mine, yours);
    EXPECT_EQ(kHeadset, mine->getProductID());
    EXPECT_EQ(kHeadset, yours->getProductID());
    EXPECT_EQ(manager, mine->getDeviceManager());

    simOf(path).unplug();
    // Waits for the subscriber registered second and then reads the first one's list directly,
    // which relies on delivery in order of registration.
    EXPECT_TRUE(testsupport::waitUntil([&] { return second.removals().size() == 1; }));
    EXPECT_EQ(std::vector<std::wstring>{path}, first.removals());

    bus.sleep();
    bus.wake();
    // The resume notice follows the suspend notice, so after this wait the suspend count can be
    // checked without another.
    EXPECT_TRUE(testsupport::waitUntil([&] { return first.resumes() == 1 && second.resumes() == 1; }));
    EXPECT_EQ(1, first.suspends());
}

namespace {

// Moves itself to the end of the list from inside every removal, sleep and wake.
class Mover : public Subscriber {
public:
    explicit Mover(DeviceManager* manager) : manager_(manager) {}
    void onDeviceRemoved(const wchar_t* path) override
    {
        // Records the notice before moving, so the counts show deliveries and not moves.
        Subscriber::onDeviceRemoved(path);
        move();
    }
    void onSystemSuspending() override
    {
        Subscriber::onSystemSuspending();
        move();
    }
    void onSystemResuming() override
    {
        Subscriber::onSystemResuming();
        move();
    }

private:
    void move()
    {
        // The order matters: registering a subscriber that is already on the list is refused, so
        // the other way round the unregister would take it off for good.
        manager_->unregisterCallback(this);
        manager_->registerCallback(this);
    }
    DeviceManager* manager_;
};

} // namespace

TEST_F(Manager, SubscribersThatChangeTheListInsideADeliveryEachHearItOnce)
{
    // Walking the live list by index would go wrong here: with A, B, C, once A moves the list is
    // B, C, A, so index 1 finds C and B is passed over. Exactly one notice per mover shows that
    // this does not happen.
    Mover movers[] = {Mover(manager), Mover(manager), Mover(manager)};
    for (Mover& m : movers)
        ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&m));
    const std::wstring path = plugDevice(kHeadset);
    // The last registered mover is the one to wait for, as the earlier ones are told before it.
    ASSERT_TRUE(movers[2].heard(path));
    // The system's sleep and wake notices (no pause): delivered in order after
    // the removal, so once every mover heard the wake it heard them all.
    simOf(path).unplug();
    bus.sleep();
    bus.wake();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return std::all_of(std::begin(movers), std::end(movers), [](Mover& m) { return m.resumes() > 0; });
    }));
    // Waits for a delivery under way: it holds the subscriber lock.
    for (Mover& m : movers)
        ASSERT_EQ(DM_RESULT_SUCCESS, manager->unregisterCallback(&m));
    // The movers are off the list now and no delivery is running, so their counts are final.
    for (Mover& m : movers) {
        EXPECT_EQ(std::vector<std::wstring>{path}, m.removals());
        EXPECT_EQ(1, m.suspends());
        EXPECT_EQ(1, m.resumes());
        // Releases the devices this mover got on arrival, before the fixture takes the manager
        // down.
        m.releaseAll();
    }
}

TEST_F(Manager, DevicesReleasedAfterTheManagerCloseCleanly)
{
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&second));
    const std::wstring path = plugDevice(kHeadset);
    ASSERT_TRUE(first.heard(path));
    ASSERT_TRUE(second.heard(path));
    manager->unregisterCallback(&first);
    manager->unregisterCallback(&second);
    // A device from a query as well, so that both ways of getting one are held across the
    // manager's release.
    Owned queried(build(path));
    ASSERT_NE(queried.device, nullptr);
    // Released while three device objects for the path still exist. Clearing the pointer
    // afterwards leaves no stale one in the fixture.
    manager->Release();
    manager = nullptr;

    // The layer has let go of the handle; what the devices still hold fails.
    EXPECT_EQ(0, liveDevices(path));
    IHostCommand* command = nullptr;
    // The device still hands out its command object. Using it must return an error and not reach
    // for the closed handle.
    ASSERT_EQ(DM_RESULT_SUCCESS, queried.device->getHostCommand(&command));
    EXPECT_NE(DM_RESULT_SUCCESS, command->setRing(true));
    first.releaseAll();
    second.releaseAll();
}

TEST_F(Manager, RefusedAndForeignArrivalsAnnounceNothingAndLeaveNoDeviceOpen)
{
    testsupport::LogCapture log;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    // Collects the paths so that each can be checked for a device left open, since a refusal must
    // also close what was opened to examine the interface.
    std::vector<std::wstring> refused;
    // Another vendor the HID layer matches; the blacklisted id; the ids the filter refuses.
    refused.push_back(plugDevice(kHeadset, interfaceOn(0xFFA0), "F1", 0x04CC));
    // The last id is decimal; in hexadecimal it is 0xDA45.
    for (uint16_t productId : {0xAEFF, 0x0620, 0x4254, 0xAE00, 0xC030, 55877})
        refused.push_back(plugDevice(productId));
    // The notifier delivers in order: once this one is heard, every one before it was handled.
    const std::wstring last = plugDevice(kHeadset);
    ASSERT_TRUE(first.heard(last));

    EXPECT_EQ(std::vector<std::wstring>{last}, first.arrivedPaths());
    for (const std::wstring& path : refused)
        EXPECT_EQ(0, liveDevices(path)) << Converter::ConvertToString(path);
    EXPECT_TRUE(log.contains("Not a KVN device."));
    // Ids are logged in hexadecimal without leading zeros, so product 0x0620 shows as 620.
    EXPECT_TRUE(log.contains("Found Korvane device HID usage page which is NOT supported, PID: 620 UsagePage: ffa0"));
}

TEST_F(Manager, WithoutSubscribersAnArrivingDeviceIsBuiltAndReleased)
{
    testsupport::LogCapture log;
    const std::wstring path = plugDevice(kHeadset);
    // The log line has to come first: the count of open devices is also zero before the device is
    // built, so waiting for that alone could succeed too early.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return log.contains("Found Korvane device HID usage page which IS supported, PID: 42 UsagePage: ffa0"); }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return liveDevices(path) == 0; }));
}

TEST_F(Manager, AFailingDeviceSupportLibraryLeavesTheNotifierRunning)
{
    addPlugin(TEST_DEVICE_PLUGIN, "TestDev.so");
    // The host command name "Throw" makes the test library throw while the device is being built.
    install({{.productId = L"0043", .usagePage = L"FFA0", .name = L"Thrower", .assembly = L"TestDev.dll",
              .hostCommand = L"Throw"}});
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    testsupport::LogCapture log;
    const std::wstring failing = plugDevice(kOther);
    // Plugged after the failing device, so its arrival shows that the exception did not end the
    // notifier.
    const std::wstring working = plugDevice(kHeadset);
    ASSERT_TRUE(first.heard(working));
    EXPECT_EQ(std::vector<std::wstring>{working}, first.arrivedPaths());
    EXPECT_EQ(0, liveDevices(failing));
    EXPECT_TRUE(log.contains("plugin refuses to build"));
}

// ---- Support filter -----------------------------------------------------------

TEST_F(Manager, SupportFilterFollowsTheInstalledDevicesFile)
{
    // Product ids and pages may be written with or without 0x and leading zeros: "0C" is page
    // 0x000C and "0x0410" the same product as 0410.
    install({{.productId = L"0044", .usagePage = L"FFA0", .name = L"Paged"},
             {.productId = L"AF0A", .usagePage = L"FFA2", .name = L"Second generation"},
             {.productId = L"0x0410", .usagePage = L"0C", .name = L"Consumer"}});
    // One interface to try: the product id and descriptor it is plugged with, the state of the
    // filter, and whether a device is expected.
    struct Case {
        const char* what;
        uint16_t productId;
        std::vector<uint8_t> descriptor;
        bool filter;
        bool built;
    };
    // With an entry, the interface's page must match the entry's: 0x0044 is listed for FFA0, so it
    // is refused on 0x000C. Without one, 0x0045 passes on the first-generation page 0xFFA0 and
    // fails on 0xFF99. Switching the filter off admits both that and the refused id 0x0620.
    // Product 0x0410 has rules of its own: on 0xFFA2 it passes although its entry says 0C, and on
    // 0x000C it also needs the input button.
    const Case cases[] = {
        {"entry page matches", 0x0044, interfaceOn(0xFFA0), true, true},
        {"entry page differs", 0x0044, interfaceOn(0x000C), true, false},
        {"no entry, first-generation interface", 0x0045, interfaceOn(0xFFA0), true, true},
        {"no entry, plain interface", 0x0045, interfaceOn(0xFF99), true, false},
        {"refused id", 0x0620, interfaceOn(0xFFA0), true, false},
        {"refused id, filter off", 0x0620, interfaceOn(0xFFA0), false, true},
        {"no entry, filter off", 0x0045, interfaceOn(0xFF99), false, true},
        {"0x0410 on 0xFFA2 takes the entry of 0xAF0A", 0x0410, interfaceOn(0xFFA2, 0x90), true, true},
        {"0x0410 on 0x000C without the input button", 0x0410, interfaceOn(0x000C), true, false},
        {"0x0410 on 0x000C with the input button", 0x0410, interfaceOn(0x000C, 0x90, 0xB4), true, true},
        {"0x0410 on another page", 0x0410, interfaceOn(0xFFA0), true, false},
    };
    testsupport::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager->setDeviceFilterEnabled(c.filter);
        EXPECT_EQ(c.filter, manager->getDeviceFilterEnabled());
        const std::wstring path = plugDevice(c.productId, c.descriptor);
        IDevice* device = nullptr;
        // The query applies the filter inside the call, so the result can be compared at once and
        // no subscriber is needed.
        EXPECT_EQ(c.built ? DM_RESULT_SUCCESS : DM_RESULT_FAIL, manager->getDevice(path.c_str(), &device));
        Owned owned(device);
        EXPECT_EQ(c.built, device != nullptr);
        // Takes the unit off the bus before the next case, as several cases use the same product
        // id.
        unplug(simOf(path));
    }
    // Written by the case whose entry page differs: the interface has page 0x000C, logged as c,
    // and the entry asks for 0xffa0.
    EXPECT_TRUE(log.contains(" This device usage page: c does not match DeviceConfig value from KD.xml: 0xffa0"));
}

// ---- Handler choice -------------------------------------------------------------

TEST_F(Manager, EntriesGiveRegisteredClassesOrTheBaseHandlers)
{
    // Two kinds of entry: class names nobody has registered, which fall back to the base handlers
    // without failing the build, and names that get factories just below.
    install({{.productId = L"0042", .usagePage = L"FFA0", .name = L"Unregistered", .hostCommand = L"NoSuchCommand",
              .deviceEvents = L"NoSuchEvents", .deviceListener = L"NoSuchListener", .delay = L"25ms"},
             {.productId = L"0043", .usagePage = L"FFA0", .name = L"Registered", .hostCommand = L"NamedCommand",
              .deviceEvents = L"NamedEvents", .deviceListener = L"NamedListener"}});
    // The names must match the text in the entry, and registration has to come before the device
    // is built, because that is when the handlers are made.
    manager->AddBehaveHC(L"NamedCommand", [](IDevice* d) { return new NamedCommand(d); });
    manager->AddBehaveDE(L"NamedEvents", [](IDevice* d) { return new NamedEvents(d); });
    manager->AddBehaveDL(L"NamedListener", [](IDevice* d) { return new NamedListener(d); });

    Owned unregistered(build(plugDevice(0x0042)));
    ASSERT_NE(unregistered.device, nullptr);
    EXPECT_EQ(L"Unregistered", internalName(unregistered.device));
    // typeid compares the exact class, so a class derived from the base would not pass. A missing
    // handler would make typeid throw std::bad_typeid.
    EXPECT_EQ(typeid(BaseHostCommand), typeid(*hostCommandOf(unregistered.device)));
    EXPECT_EQ(typeid(BaseDeviceEvents), typeid(*eventsOf(unregistered.device)));
    EXPECT_EQ(typeid(BaseDeviceListener), typeid(*listenerOf(unregistered.device)));
    // The entry's delay is the text "25ms" and is read as the number 25. The registered entry has
    // no delay and gives 0.
    EXPECT_EQ(25, unregistered.get()->getDeviceAttributes()->GetDelayTime());

    Owned registered(build(plugDevice(0x0043)));
    ASSERT_NE(registered.device, nullptr);
    EXPECT_NE(dynamic_cast<NamedCommand*>(hostCommandOf(registered.device)), nullptr);
    EXPECT_NE(dynamic_cast<NamedEvents*>(eventsOf(registered.device)), nullptr);
    EXPECT_NE(dynamic_cast<NamedListener*>(listenerOf(registered.device)), nullptr);
    EXPECT_EQ(0, registered.get()->getDeviceAttributes()->GetDelayTime());

    Owned unlisted(build(plugDevice(0x0045)));
    ASSERT_NE(unlisted.device, nullptr);
    // Without an entry there is no configured name, and the device takes this default.
    EXPECT_EQ(L"BaseDevice", internalName(unlisted.device));
    EXPECT_EQ(typeid(BaseHostCommand), typeid(*hostCommandOf(unlisted.device)));
}

namespace {

// The headset buttons a listener announces.
class Buttons : public IDeviceListenerCallback {
public:
    void onHeadsetButtonPressed(const DeviceListenerEventArgs& args) override
    {
        // Reports are handled on the reader's thread while the test thread searches the list, so
        // both sides take the lock.
        std::lock_guard<std::mutex> guard(lock_);
        heard_.push_back(args.headsetButton);
    }
    void onHeadsetStateChanged(const DeviceListenerEventArgs&) override {}
    void onBaseButtonPressed(const DeviceListenerEventArgs&) override {}
    void onBaseStateChanged(const DeviceListenerEventArgs&) override {}
    void onATDStateChanged(const DeviceListenerEventArgs&) override {}

    // Looks through everything announced so far, so a button that came before the call counts too
    // and the order of the checks does not matter.
    bool heard(HeadsetButton button)
    {
        return testsupport::waitUntil([&] {
            std::lock_guard<std::mutex> guard(lock_);
            return std::find(heard_.begin(), heard_.end(), button) != heard_.end();
        });
    }

private:
    std::mutex lock_;
    std::vector<HeadsetButton> heard_;
};

} // namespace

// Plugged as the bus's own example shows it, with no sizes and no entry.
TEST_F(Manager, TheReadyHeadsetPluggedWithOnlyAProductIdIsDrivenByTheBaseHandlers)
{
    namespace ready = sim::readyHeadset;
    // The manager must open the unit with nothing but a product id: no entry is installed and no
    // report sizes are given.
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    SimDevice headset = bus.plug(ready::descriptor(), {.productId = kHeadset});
    const std::wstring path = pathOf(headset);
    ASSERT_TRUE(first.heard(path)) << "the manager opened the headset and announced it";
    IDevice* device = first.arrivals().at(0).device;
    IDeviceListener* listener = listenerOf(device);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(typeid(BaseDeviceListener), typeid(*listener));
    Buttons buttons;
    listener->registerCallback(&buttons);
    ASSERT_TRUE(device->attach()) << "its reports are read, as the call manager has them read";

    for (uint8_t bit : {ready::kTalkBit, ready::kVolumeUpBit}) {
        // A press is followed by a report with no bits set, so the next button starts from a
        // released state and counts as a new press.
        ASSERT_TRUE(headset.sendInput({ready::kButtonReport, bit}));
        ASSERT_TRUE(headset.sendInput({ready::kButtonReport, 0}));
    }
    EXPECT_TRUE(buttons.heard(HEADSET_BUTTON_TALK)) << "the talk button";
    EXPECT_TRUE(buttons.heard(HEADSET_BUTTON_VOLUME_UP)) << "the volume up button";

    // The opposite direction: a call on the listener has to end as an output report on the bus.
    ASSERT_EQ(DM_RESULT_SUCCESS, listener->ring(true));
    const std::vector<SimTransfer> outputs = headset.outputs();
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(ready::kIndicatorReport, outputs.back().reportId);
    // The report id and one byte of bits. The size is checked before bytes[1] is read.
    ASSERT_EQ(2u, outputs.back().bytes.size());
    EXPECT_TRUE(outputs.back().bytes[1] & ready::kRingerBit) << "the ringer lit";
    // Detaching comes first so that reading has stopped when the callback goes; buttons lives on
    // this function's stack and must not be called after it.
    device->detach();
    listener->unregisterCallback(&buttons);
}

TEST_F(Manager, ALibraryIsLoadedOnceFromTheProductFolderAndServesAcrossTheBoundary)
{
    const std::string file = addPlugin(TEST_DEVICE_PLUGIN, "TestDev.so");
    // The entry says .dll while the file is a .so: the manager swaps the ending for the platform's
    // own.
    install({{.productId = L"0042", .usagePage = L"FFA0", .name = L"Library device", .assembly = L"TestDev.dll",
              .hostCommand = L"PlugCommand", .deviceEvents = L"PlugEvents", .deviceListener = L"PlugListener"}});
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    testsupport::LogCapture log;
    // The path of A is not needed: arrivals come in order, so hearing B means that both are in the
    // list.
    plugDevice(kHeadset, interfaceOn(0xFFA0), "A");
    const std::wstring b = plugDevice(kHeadset, interfaceOn(0xFFA0), "B");
    ASSERT_TRUE(first.heard(b));
    IDevice* one = first.arrivals().at(0).device;
    IDevice* two = first.arrivals().at(1).device;
    EXPECT_EQ(L"Library device", internalName(one));
    // The library's host command answers a version request with the class name it was made for,
    // which shows that the entry's name was passed through.
    EXPECT_EQ(L"PlugCommand", libraryClassOf(two));
    EXPECT_TRUE(log.contains("test device plugin has a logger"));
    {
        PluginProbe plugin(file);
        ASSERT_TRUE(plugin.loaded());
        // Two devices made two calls into the same loaded copy. A second load would have started
        // its own counters.
        EXPECT_EQ(2, plugin.calls(PluginProbe::HostCommand));
        EXPECT_EQ(2, plugin.calls(PluginProbe::Logger));
        EXPECT_EQ(L"PlugEvents", plugin.lastName(PluginProbe::DeviceEvents));
        EXPECT_EQ(L"PlugListener", plugin.lastName(PluginProbe::DeviceListener));
        // Two devices with three handlers each.
        EXPECT_EQ(6, plugin.live());
    }
    // A further interface of an object made inside the library.
    IExtendedVersion* extended = nullptr;
    // Asks for another interface through the object's own query method, so the cast is made inside
    // the library that knows the type.
    ASSERT_TRUE(hostCommandOf(one)->getQuery()->query(&extended));
    EXPECT_EQ(kHeadset, extended->getProductId());
    EXPECT_NE(eventsOf(one), nullptr);
    EXPECT_NE(listenerOf(one), nullptr);
    first.releaseAll();
    // Releasing the devices must also destroy the six handlers that the library made.
    EXPECT_EQ(0, PluginProbe(file).live());
}

TEST_F(Manager, UnloadHandlerHonoursCanUnloadAndALaterDeviceLoadsTheLibraryAfresh)
{
    // In the SDK's resource folder this time.
    const std::string file = addPlugin(TEST_DEVICE_PLUGIN, "TestDev.so", resourceDir());
    install({{.productId = L"0042", .usagePage = L"FFA0", .name = L"Library device", .assembly = L"TestDev.dll"}});
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    const std::wstring path = plugDevice(kHeadset);
    ASSERT_TRUE(first.heard(path));

    // The result 1 means that the library declined: its CanUnload still answers no, and it stays
    // loaded.
    EXPECT_EQ(1, manager->UnloadHandler(static_cast<eProductID>(kHeadset)));
    EXPECT_TRUE(PluginProbe(file).loaded());
    // The devices go before the library does, because the code of their handlers lives in it.
    first.releaseAll();
    PluginProbe(file).setCanUnload(true);
    EXPECT_EQ(0, manager->UnloadHandler(static_cast<eProductID>(kHeadset)));
    EXPECT_FALSE(PluginProbe(file).loaded());
    EXPECT_EQ(0, manager->UnloadHandler(static_cast<eProductID>(kHeadset))); // no longer loaded
    // No entry names this product, which has a result of its own, 4.
    EXPECT_EQ(4, manager->UnloadHandler(static_cast<eProductID>(kOther)));

    Owned again(build(path));
    ASSERT_NE(again.device, nullptr);
    PluginProbe plugin(file);
    ASSERT_TRUE(plugin.loaded());
    // One call, although the first arrival had already made one: the counters started again, so
    // this is a new load and not the old copy.
    EXPECT_EQ(1, plugin.calls(PluginProbe::HostCommand));
}

TEST_F(Manager, LibrariesComeOnlyFromTrustedFoldersAndWithEveryExport)
{
    // One entry for each way to go wrong: a file that lies in the wrong place, a library without
    // one of the required exports, and an export that returns no handler.
    install({{.productId = L"0042", .usagePage = L"FFA0", .name = L"Planted", .assembly = L"Planted.dll"},
             {.productId = L"0043", .usagePage = L"FFA0", .name = L"Partial", .assembly = L"Partial.dll"},
             {.productId = L"0044", .usagePage = L"FFA0", .name = L"Empty", .assembly = L"TestDev.dll",
              .hostCommand = L"Null"}});
    addPlugin(TEST_DEVICE_PLUGIN, "TestDev.so");
    const std::string partial = addPlugin(TEST_DEVICE_PLUGIN_NO_LISTENER, "Partial.so");
    // A copy in the working directory is never loaded.
    testsupport::TempDir cwd;
    // The file has exactly the name the entry leads to, so a search of the working directory would
    // find it.
    std::filesystem::copy_file(TEST_DEVICE_PLUGIN, std::filesystem::path(cwd.path()) / "Planted.so");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    testsupport::LogCapture log;
    EXPECT_EQ(nullptr, build(plugDevice(0x0042)));
    // The working directory belongs to the whole process, so it is restored right after the build,
    // before the temporary folder is removed.
    std::filesystem::current_path(before);
    EXPECT_TRUE(log.contains(" Device Shared library: 'Planted.dll' not found"));

    EXPECT_EQ(nullptr, build(plugDevice(0x0043)));
    // The missing export is found while loading, so no device is built at all, and the log names
    // both the symbol and the file.
    EXPECT_TRUE(log.contains("std:: exception: GetDeviceListener symbol missing from shared library: " + partial));

    // An export that gives no handler leaves that one unset.
    Owned empty(build(plugDevice(0x0044)));
    // A null handler is not an error: the device exists and its other handlers are in place.
    ASSERT_NE(empty.device, nullptr);
    EXPECT_EQ(nullptr, hostCommandOf(empty.device));
    EXPECT_NE(nullptr, eventsOf(empty.device));
}

TEST_F(Manager, TheSecondGenerationLibraryComesFromTheTrustedFoldersThenTheLoadersSearch)
{
    // Unlisted interfaces that carry 0xFFA2:0x8F, one of them a display (0xFFA2:0xCE).
    const std::wstring plain = plugDevice(kHeadset, interfaceOn(0xFFA2, 0x8F));
    constexpr uint32_t var = sim::kData | sim::kVariable;
    const std::wstring display = plugDevice(kOther, sim::DescriptorBuilder()
                                                        .usagePage(0xFFA2).usage(0x01).collection(sim::kApplication)
                                                        .reportId(2).logical(0, 1).reportSize(1).reportCount(1)
                                                        .usage(0x8F).output(var).usage(0xCE).output(var).outputPadding(6)
                                                        .endCollection().bytes());
    testsupport::LogCapture log;
    // Tried before any copy of the library exists, so the build fails and the log gives the name
    // that was looked for.
    EXPECT_EQ(nullptr, build(plain));
    EXPECT_TRUE(log.contains("std:: exception: Failed to load shared library: BaseHostCommand2Dynamic.dll"));

    // Only on the loader's search path (the system's library folders). A
    // sanitizer's dlopen interceptor searches the run path of its own
    // library instead of this program's, so there this half cannot be shown.
    const std::filesystem::path searched = std::filesystem::path(LOADER_SEARCH_DIR) / "BaseHostCommand2Dynamic.so";
    std::filesystem::copy_file(TEST_DEVICE_PLUGIN, searched, std::filesystem::copy_options::overwrite_existing);
    // Removes the copy even when an ASSERT leaves the test early. The folder is shared by the
    // whole program, so a file left behind would be found by later tests.
    struct Remove {
        std::filesystem::path file;
        ~Remove() { std::filesystem::remove(file); }
    } removeLater{searched};
    if (!testsupport::kUnderSanitizer) {
        Owned device(build(plain));
        ASSERT_NE(device.device, nullptr);
        EXPECT_EQ(L"BaseHostCommand2", libraryClassOf(device.device));
        PluginProbe plugin(searched.string());
        ASSERT_TRUE(plugin.loaded());
        // The names the manager itself asks for, as this interface has no entry to take them from.
        EXPECT_EQ(L"BaseDeviceEvent2", plugin.lastName(PluginProbe::DeviceEvents));
        EXPECT_EQ(L"BaseDeviceListener2", plugin.lastName(PluginProbe::DeviceListener));
    }
    // The product's plug-in folder comes first.
    const std::string trusted = addPlugin(TEST_DEVICE_PLUGIN, "BaseHostCommand2Dynamic.so");
    Owned device(build(display));
    ASSERT_NE(device.device, nullptr);
    PluginProbe plugin(trusted);
    ASSERT_TRUE(plugin.loaded());
    // The extra usage 0xCE selects the display listener in place of BaseDeviceListener2.
    EXPECT_EQ(L"BaseDisplayDeviceListener2", plugin.lastName(PluginProbe::DeviceListener));
}

TEST_F(Manager, HandlerVersionIsBoundedByTheCallersLength)
{
    addPlugin(TEST_DEVICE_PLUGIN, "TestDev.so");
    install({{.productId = L"0042", .usagePage = L"FFA0", .name = L"Library", .assembly = L"TestDev.dll"},
             {.productId = L"0043", .usagePage = L"FFA0", .name = L"Built in"},
             {.productId = L"0044", .usagePage = L"FFA0", .name = L"Gone", .assembly = L"Gone.dll"}});
    // One call: the length passed in, the result code expected, and the text the buffer should
    // then hold.
    struct Case {
        uint16_t productId;
        int length;
        int result;
        const char* text; // null: the buffer stays untouched
    };
    // The length counts the terminating zero: with 3, "7.3.12" is cut to "7." and with 1 the text
    // is empty. Zero and negative lengths give 3 and write nothing. A product whose entry names no
    // library, or one that is not there, reports "0", and a product without an entry gives 4.
    const Case cases[] = {
        {0x0042, 16, 0, "7.3.12"}, {0x0042, 3, 0, "7."}, {0x0042, 1, 0, ""}, {0x0042, 0, 3, nullptr},
        {0x0042, -4, 3, nullptr},  {0x0043, 4, 0, "0"},  {0x0044, 4, 0, "0"}, {0x0043, 1, 0, ""},
        {0x0045, 4, 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productId);
        SCOPED_TRACE(c.length);
        char buffer[24];
        std::memset(buffer, 'x', sizeof buffer);
        // Writing starts four bytes in, so bytes written before the buffer show up in the check
        // below. The 20 bytes left are enough for the longest length used, 16.
        EXPECT_EQ(c.result, manager->GetHandlerVersion(static_cast<eProductID>(c.productId), c.length, buffer + 4));
        if (c.text)
            EXPECT_STREQ(c.text, buffer + 4);
        else
            EXPECT_EQ('x', buffer[4]);
        EXPECT_EQ(std::string(4, 'x'), std::string(buffer, 4));
    }
    EXPECT_EQ(3, manager->GetHandlerVersion(static_cast<eProductID>(0x0042), 8, nullptr));
}

// ---- Hold-back ------------------------------------------------------------------

TEST_F(Manager, HeldArrivalsAreAnnouncedInOrderWhenCancelled)
{
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    // A null serial number is the same as an empty one and holds every unit of the product,
    // whatever its own serial number is.
    EXPECT_EQ(0, manager->issueAPB(kHeadset, nullptr));
    const std::wstring a = plugDevice(kHeadset, interfaceOn(0xFFA0), "A");
    const std::wstring b = plugDevice(kHeadset, interfaceOn(0xFFA0), "B");
    const std::wstring other = plugDevice(kOther);
    // The third unit is not held. Hearing it proves that A and B were handled before it and kept
    // back, not merely late.
    ASSERT_TRUE(first.heard(other));
    EXPECT_EQ(std::vector<std::wstring>{other}, first.arrivedPaths());

    EXPECT_EQ(0, manager->cancelAPB(kHeadset, L"A")); // held under the empty serial number, not under "A"
    EXPECT_EQ(1u, first.arrivals().size());
    EXPECT_EQ(0, manager->cancelAPB(kHeadset, L""));
    // Held devices are announced inside cancelAPB, in the order they were plugged, so the list is
    // checked without waiting.
    EXPECT_EQ((std::vector<std::wstring>{other, a, b}), first.arrivedPaths());
}

TEST_F(Manager, RemovingAHeldPathReleasesTheDeviceOfThatPath)
{
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    // Two kinds of hold: any unit of the first product, and one serial number of the second. That
    // is why S3 is announced at once and S2 is not.
    manager->issueAPB(kHeadset, L"");
    manager->issueAPB(kOther, L"S2");
    const std::wstring a = plugDevice(kHeadset, interfaceOn(0xFFA0), "A");
    const std::wstring b = plugDevice(kHeadset, interfaceOn(0xFFA0), "B");
    const std::wstring bySerial = plugDevice(kOther, interfaceOn(0xFFA0), "S2");
    const std::wstring notHeld = plugDevice(kOther, interfaceOn(0xFFA0), "S3");
    ASSERT_TRUE(first.heard(notHeld));

    unplug(simOf(b));
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.removals().size() == 1; }));
    // The removal is reported although the arrival was not.
    EXPECT_EQ(b, first.removals().at(0));
    // A unit that is held back stays open. The one that was unplugged has been released, and the
    // other held device is untouched.
    EXPECT_EQ(1, liveDevices(a));
    EXPECT_EQ(0, liveDevices(b));

    manager->cancelAPB(kHeadset, L"");
    manager->cancelAPB(kOther, L"S2");
    // B is missing from the list: cancelling the hold must not announce a unit that has gone.
    EXPECT_EQ((std::vector<std::wstring>{notHeld, a, bySerial}), first.arrivedPaths());
}

// ---- Queries ----------------------------------------------------------------------

TEST_F(Manager, QueriesBuildNewDevicesAndGroupsCountDown)
{
    // Starts with a value that is not null, so the check shows that a failed query clears the
    // caller's pointer.
    IDeviceGroup* group = reinterpret_cast<IDeviceGroup*>(1);
    EXPECT_EQ(DM_RESULT_NOT_FOUND, manager->getDevices(&group));
    EXPECT_EQ(nullptr, group);
    IDevice* device = reinterpret_cast<IDevice*>(1);
    EXPECT_EQ(DM_RESULT_NOT_FOUND, manager->getDevice(static_cast<eVendorID>(KORVANE_VID), &device));
    EXPECT_EQ(nullptr, device);
    EXPECT_EQ(DM_RESULT_ILLEGAL_ARGUMENT, manager->getDevice(nullptr, &device));
    EXPECT_EQ(DM_RESULT_ILLEGAL_ARGUMENT, manager->getDevice(L"HID_Device:none", nullptr));
    EXPECT_EQ(DM_RESULT_FAIL, manager->getDevice(L"HID_Device:none", &device));

    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    plugDevice(kHeadset, interfaceOn(0xFFA0), "D", 0x04CC);
    const std::wstring plain = plugDevice(kHeadset, interfaceOn(0xFF99), "E");
    // Braced lists are evaluated from left to right, so C is plugged last and hearing it covers
    // the others.
    const std::vector<std::wstring> paths = {plugDevice(kHeadset, interfaceOn(0xFFA0), "A"),
                                             plugDevice(kHeadset, interfaceOn(0xFFA0), "B"),
                                             plugDevice(kOther, interfaceOn(0xFFA0), "C")};
    // Once the arrivals are announced, only the queries below build devices.
    ASSERT_TRUE(first.heard(paths.back()));
    // Lets go of the announced devices, so that the counts of open devices below come from the
    // queries alone.
    first.releaseAll();

    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevices(&group));
    // A, B and C. The other two fall out: D has a foreign vendor id, and E is an unlisted product
    // interface on the plain page 0xFF99.
    EXPECT_EQ(3u, group->numDevices());
    // Takes the device out of the group, so the count falls from 3 to 2 and releasing this one
    // becomes the test's job.
    IDevice* taken = group->getDevice();
    EXPECT_EQ(2u, group->numDevices());
    group->Release(); // releases the two not taken
    for (size_t i = 1; i < paths.size(); ++i)
        EXPECT_EQ(0, liveDevices(paths[i]));
    EXPECT_EQ(1, liveDevices(paths[0]));
    taken->Release();

    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevices(static_cast<eVendorID>(KORVANE_VID),
                                                     static_cast<eProductID>(kOther), &group));
    EXPECT_EQ(1u, group->numDevices());
    Owned c(group->getDevice());
    // An emptied group gives null and its count stays at zero; it does not wrap around.
    EXPECT_EQ(nullptr, group->getDevice());
    EXPECT_EQ(0u, group->numDevices());
    group->Release();

    // Interfaces on a page, of any vendor.
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getHIDDevices(0xFFA0, &group));
    // A search by page takes D as well, since the vendor does not matter here.
    EXPECT_EQ(4u, group->numDevices());
    group->Release();
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getHIDDevices(0xFF99, &group));
    Owned onPlainPage(group->getDevice());
    EXPECT_EQ(plain, devicePath(onPlainPage.device));
    group->Release();

    Owned byIds(nullptr);
    // The query writes straight into the owner's pointer, so the device is released even if a
    // later check fails.
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(static_cast<eVendorID>(0x04CC), &byIds.device));
    EXPECT_EQ(0x04CC, byIds.device->getVendorID());
    // The extension is another face of the same object, so both sides are brought to the same base
    // type before the addresses are compared.
    EXPECT_EQ(manager->getDeviceExtension(byIds.device),
              static_cast<IDeviceBaseExt*>(dynamic_cast<IDeviceExtInternal*>(byIds.device)));
    EXPECT_EQ(nullptr, manager->getDeviceExtension(nullptr));
}

TEST_F(Manager, SubscriptionsAndOptions)
{
    EXPECT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    // A subscriber can be on the list once, and an attempt to take off one that is not there fails
    // as well.
    EXPECT_EQ(DM_RESULT_FAIL, manager->registerCallback(&first));
    EXPECT_EQ(DM_RESULT_FAIL, manager->registerCallback(static_cast<IDeviceManagerCallback*>(nullptr)));
    EXPECT_EQ(DM_RESULT_FAIL, manager->unregisterCallback(&second));
    EXPECT_EQ(DM_RESULT_SUCCESS, manager->unregisterCallback(&first));
    EXPECT_EQ(DM_RESULT_FAIL, manager->unregisterCallback(&first));
    // Starting values that a refused getOption must leave as they are.
    int value = 17;
    short out = 5;
    EXPECT_EQ(DM_RESULT_FAIL, manager->setOption(static_cast<DMOption>(0), 1));
    EXPECT_EQ(DM_RESULT_FAIL, manager->getOption(static_cast<DMOption>(3), &value, 0, &out));
    EXPECT_EQ(17, value);
    EXPECT_EQ(5, out);

    IDeviceManager* shared = nullptr;
    IDeviceManagerInternal* internal = nullptr;
    EXPECT_EQ(0, getDeviceManager(&shared));
    EXPECT_EQ(0, getDeviceManagerInternal(&internal));
    // The manager has more than one base class, and their addresses may differ, so it is converted
    // to the matching base before comparing.
    EXPECT_EQ(static_cast<IDeviceManager*>(manager), shared);
    EXPECT_EQ(static_cast<IDeviceManagerInternal*>(manager), internal);
}

TEST_F(Manager, InterfacePairsNeedAHardwareKey)
{
    testsupport::LogCapture log;
    // In this path K stands between the two ampersands of the part after the second hash sign. The
    // next path lacks the closing ampersand and the third has no such parts, so both give an empty
    // key and one log line each.
    EXPECT_EQ(L"K", DeviceManager::extractHardwareKeyFromDevicePath(L"a#b#c&K&d"));
    EXPECT_EQ(L"", DeviceManager::extractHardwareKeyFromDevicePath(L"a#b#c&K"));
    EXPECT_EQ(L"", DeviceManager::extractHardwareKeyFromDevicePath(L"HID_Device:vid_3a5c_pid_0042"));
    EXPECT_EQ(2u, log.matching("Not able to get expected substr from device path ! Hack Alert !").size());

    // Two units, each one interface of either generation: the paths carry no
    // key, so nothing says they belong together and both stay.
    install({{.productId = L"0043", .usagePage = L"FFA2", .name = L"Second generation"}});
    Owned hid1(build(plugDevice(kHeadset)));
    Owned hid2(build(plugDevice(kOther, interfaceOn(0xFFA2, 0x8F))));
    ASSERT_NE(hid1.device, nullptr);
    ASSERT_NE(hid2.device, nullptr);
    std::vector<IDevice*> devices = {hid1.device, hid2.device};
    // The call succeeds and takes nothing out; the order of the list stays the same too.
    EXPECT_TRUE(manager->filterMultiKvnHidInterfaces(devices));
    EXPECT_EQ((std::vector<IDevice*>{hid1.device, hid2.device}), devices);
}

TEST(DeviceSupportLibrary, LoadErrorsNameTheFileAndTheMissingExport)
{
    try {
        SOL_Device missing("/nonexistent/Missing.dll");
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Failed to load shared library: /nonexistent/Missing.dll", error.what());
    }
    // A device-support library is no firmware-update library.
    try {
        // This file loads as a library, but the firmware-update wrapper requires an export that it
        // does not have. The constructor throws, so no half-usable object is left.
        SOL_DFU dfu(TEST_DEVICE_PLUGIN);
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string("GetDfuHandler symbol missing from shared library: ") + TEST_DEVICE_PLUGIN, error.what());
    }
    SOL_Device library(TEST_DEVICE_PLUGIN);
    // get() returns something that can expire: not expired means that the symbol was found,
    // expired that the wrapper does not hold it.
    EXPECT_FALSE(library.get("GetHostCommand").expired());
    EXPECT_TRUE(library.get("KVN_GetDllVersion").expired()); // not a required export
    EXPECT_EQ(-1, library.unload());                          // CanUnload answers false
    // A refused unload leaves the library usable. The export is really called here and, for the
    // name "Null", returns no handler.
    EXPECT_EQ(nullptr, library.GetHostCommand(nullptr, L"Null"));
}
