// The simulated HID bus: the backend of Platform/Hid.h and Platform/Usb.h,
// with the verbs tests and the example host drive it by.
//
// Example:
//   #include "Platform/SimReadyHeadset.h"
//   namespace P = Korvane::Platform;
//   namespace ready = sim::readyHeadset;
//   P::SimHidBus& bus = P::SimHidBus::instance(); // before InitOskellRuntime
//   P::SimDevice dev = bus.plug(ready::descriptor(), {.productId = 0x0042}); // or ready::plug({...}), with its state
//   dev.sendInput({ready::kButtonReport, ready::kTalkBit}); // reaches the input callback on the manager's run loop
//   dev.setFeature(ready::kBatteryReport, {ready::kBatteryReport, 3}); // what a get-feature of that id reads
//   dev.failNext(2, P::io::kNotResponding); // the next two transfers fail with that code
//   std::vector<P::SimTransfer> written = dev.writes(); // every output and feature write, with its result
//   bus.unplug(dev);
//   bus.sleep();
//   bus.wake();
//
// Report sizes the properties leave at 0 are the descriptor's largest report
// of each kind (with its report id byte), as the system gives them; they are
// the plug's and stay across `replug` with another descriptor. The ready
// headset (`sim::readyHeadset::plug`, Platform/SimReadyHeadset.h) is a device
// the runtime's default handlers drive whole, keeping its own state.
//
// Plugging a device also puts a USB device at its location (unless
// `onUsb` is false) that carries the descriptor as one HID interface, so the
// descriptor can be fetched over the control pipe, and takes its names,
// serial number and release number from the first device plugged; devices plugged with the
// same vendor, product and location share one USB device as a composite
// device. Re-enumerating that USB device unplugs and plugs its HID devices
// again (new device objects, same properties). The USB device goes with the
// last of its HID devices.
//
// The bus keeps nothing of a device once it is unplugged: what is left (its
// transfers, programmed reports, its USB device) lives on in the handles that
// still refer to it, so `replug` and the record of writes work for as long as
// a handle is held.
//
// USB devices open exclusively: a second open before the first holder's
// close answers kExclusiveAccess.
//
// Threads: every verb may be called from any thread. Arrivals, removals and
// input reports are posted to the run loop the matching manager is scheduled
// on and delivered when it runs. Transfers answer on the caller's thread.
// `reset` between tests: it forgets every device, USB device and programmed
// result without calling anyone.
//
// Using the bus installs it: once `instance` has been called, HID managers
// are made on the simulated bus instead of the Linux one (Platform/LinuxHid.h).
// Every test program installs it before its tests run. A manager made before
// that stays on hidraw: while one is alive (a runtime started before the bus
// was set up) `instance` logs a warning the first time and `plug` refuses
// with an error line and an invalid handle (`valid()` false; its sendInput
// answers false), since no runtime would ever see the device.
#pragma once

#include "Foundation/TimeSeam.h"
#include "Platform/Hid.h"
#include "Platform/Usb.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef KORVANE_VID
#define KORVANE_VID 0x3A5C
#endif

namespace Korvane::Platform {

struct SimDeviceProperties {
    uint16_t vendorId = KORVANE_VID;
    uint16_t productId = 0;
    uint16_t versionNumber = 0x0100;
    uint32_t locationId = 0; // 0: the bus picks a fresh one
    int64_t maxInputReportSize = 0;
    int64_t maxOutputReportSize = 0;
    int64_t maxFeatureReportSize = 0;
    uint16_t primaryUsage = 0;
    uint16_t primaryUsagePage = 0;
    std::string product{};
    std::string manufacturer{};
    std::string serialNumber{};
    bool descriptorProperty = true; // false: no "ReportDescriptor" property
    bool onUsb = true;              // false: no USB device at the location
    // Replaces any property by key; a monostate value removes it.
    std::map<std::string, HidProperty, std::less<>> overrides{};
};

// One transfer as the device saw it.
struct SimTransfer {
    enum class Kind { Output, FeatureWrite, FeatureRead, InputRead };
    Kind kind;
    uint32_t reportId;
    std::vector<uint8_t> bytes; // written, or given back by a read
    IOReturn result;
};

// Which transfers a programmed result applies to.
enum class SimTransferFilter { Any, Output, FeatureWrite, FeatureRead, Writes };

struct SimSlot;

// A handle on one plugged HID device; copies share the device. Stays valid
// after unplugging (and across re-enumeration).
class SimDevice {
public:
    SimDevice() = default;
    explicit SimDevice(std::shared_ptr<SimSlot> slot) : slot_(std::move(slot)) {}
    bool valid() const { return slot_ != nullptr; }

    // The current device object; null while unplugged.
    HidDeviceRef device() const;
    bool attached() const;
    uint32_t locationId() const;
    uint16_t productId() const;
    uint16_t vendorId() const;

    // Posts the report (as on the wire: the report id first for devices with
    // report ids) to the run loop of the first open, scheduled manager that
    // matches the device; false when no one can receive it. It reaches the
    // input callback only while the device object is opened, cut to the
    // registered buffer's length.
    bool sendInput(std::vector<uint8_t> bytes) const;

    std::vector<SimTransfer> transfers() const;
    std::vector<SimTransfer> writes() const;  // output and feature writes
    std::vector<SimTransfer> outputs() const; // output writes
    void clearTransfers() const;

    // What a get-report of this type and id gives (bytes as on the wire).
    void setFeature(uint32_t reportId, std::vector<uint8_t> bytes) const;
    void setInputReport(uint32_t reportId, std::vector<uint8_t> bytes) const;
    std::optional<std::vector<uint8_t>> feature(uint32_t reportId) const;
    // Changes the stored feature report in place (a missing one starts
    // empty) under the device's lock, so no feature write comes between the
    // read and the write. `change` must not call the device.
    void updateFeature(uint32_t reportId, const std::function<void(std::vector<uint8_t>&)>& change) const;

    // The next `count` matching transfers answer `code` (and do nothing).
    void failNext(int count, IOReturn code, SimTransferFilter which = SimTransferFilter::Any) const;
    // While set, every transfer answers kNotResponding.
    void setNotResponding(bool on) const;
    // The next `count` opens of the device object fail with `code`.
    void failOpen(int count, IOReturn code = io::kError) const;
    int openCount() const;
    // Every later transfer takes this long (seam time) before it answers;
    // changing it also shortens the ones under way.
    void setTransferLatency(Korvane::TimeSeam::Duration latency) const;
    // Transfers started and not answered yet.
    int transfersInFlight() const;
    // Called after every successful transfer, on the transferring thread, with
    // no bus lock held (a simulated device answers from here, e.g. with sendInput).
    void setResponder(std::function<void(const SimTransfer&)> responder) const;
    // Called by sendInput while the device is plugged, with the report before
    // it is posted, on the sending thread with no bus lock held: a simulated
    // device changes its own state there (a button that toggles its mute).
    // `self` is this device, so the hook need not hold a handle on it.
    using InputHook = std::function<void(const SimDevice& self, const std::vector<uint8_t>& report)>;
    void setInputHook(InputHook hook) const;

    void unplug() const;
    // Plugs the device again, with a new device object.
    void replug() const;
    // Plugs it again with another report descriptor (a firmware change).
    void replug(std::vector<uint8_t> descriptor) const;

    bool operator==(const SimDevice& other) const { return slot_ == other.slot_; }

private:
    std::shared_ptr<SimSlot> slot_;
};

struct SimUsbSlot;

struct SimUsbInterfaceSpec {
    uint8_t number = 0;
    bool hidDescriptor = true;              // carries a HID class descriptor (type 0x21)
    std::vector<uint8_t> reportDescriptor{}; // what GET_DESCRIPTOR of the report gives
};

struct SimUsbProperties {
    uint16_t vendorId = KORVANE_VID;
    uint16_t productId = 0;
    uint32_t locationId = 0; // 0: the bus picks a fresh one
    std::string registryName{};
    std::string vendorName{};
    std::string serialNumber{};
    uint16_t releaseNumber = 0;
    std::vector<SimUsbInterfaceSpec> interfaces{};
    uint8_t configurations = 1;
    uint8_t configurationValue = 1; // bConfigurationValue of configuration 0
    uint8_t currentConfiguration = 1;
};

// Where a USB device fails on purpose.
enum class SimUsbStep { PlugIn, QueryInterface, LocationId, Open, InterfacePlugIn, InterfaceQuery };

// A handle on one simulated USB device.
class SimUsbDevice {
public:
    SimUsbDevice() = default;
    explicit SimUsbDevice(std::shared_ptr<SimUsbSlot> slot) : slot_(std::move(slot)) {}
    bool valid() const { return slot_ != nullptr; }

    uint32_t locationId() const;
    // Makes a step fail with `code` (0 clears it).
    void failStep(SimUsbStep step, IOReturn code) const;
    // The next `count` control transfers fail with `code`.
    void failRequests(int count, IOReturn code) const;
    // What a HID GET_REPORT of an input report with this id gives.
    void setInputReport(uint8_t reportId, std::vector<uint8_t> bytes) const;
    std::vector<UsbDevRequest> requests() const; // every control transfer, data pointers cleared
    int reEnumerations() const;
    int opens() const;
    int closes() const;
    std::vector<uint8_t> setConfigurations() const; // every SetConfiguration value

private:
    std::shared_ptr<SimUsbSlot> slot_;
};

// What the bus itself holds.
struct SimBusHoldings {
    size_t devices = 0;    // attached HID devices
    size_t usbDevices = 0; // plugged USB devices, and those of attached HID devices
    size_t unplugged = 0;  // unplugged HID devices a handle still holds (weakly kept, for `reset`)
    bool operator==(const SimBusHoldings&) const = default;
};

class SimHidBus {
public:
    static SimHidBus& instance();

    // The plugged device; an invalid handle while a HID manager made on
    // hidraw is alive (see above).
    SimDevice plug(std::vector<uint8_t> descriptor, SimDeviceProperties properties = {});
    void unplug(const SimDevice& device);
    std::vector<SimDevice> devices() const; // attached ones, in plug order
    SimBusHoldings holdings() const;
    void reset();

    // The next `count` HidManager::create calls give null.
    void failManagerCreate(int count = 1);
    // Workspace notices, delivered on the main run loop.
    void sleep();
    void wake();

    SimUsbDevice plugUsb(SimUsbProperties properties);
    void unplugUsb(const SimUsbDevice& device);
    // The USB device present at this location; invalid when none.
    SimUsbDevice usbAt(uint32_t locationId) const;
    void failMasterPort(IOReturn code); // 0 clears
    void failMatching(bool on);

    // Waits until what was posted to the loop so far has run (the main loop
    // when none is given). Not on that loop's own thread.
    void drain(const RunLoopRef& loop = nullptr);

private:
    SimHidBus() = default;
};

} // namespace Korvane::Platform
