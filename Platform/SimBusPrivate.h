// State shared by the two halves of the simulated bus (HID and USB).
// Not for use outside Platform/Sim*.cpp and Platform/HidBackend.cpp; not installed.
#pragma once

#include "Platform/SimHidBus.h"

#include "Foundation/TimeSeam.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace Korvane::Platform {

class SimHidDeviceImpl;
class SimHidManagerImpl;

struct SimUsbSlot;

struct SimSlot {
    mutable std::mutex lock;
    // Set at plug under the bus lock.
    uint64_t order = 0;      // plug order
    uint64_t generation = 0; // the bus's generation at plug: a reset forgets the slot
    std::shared_ptr<SimUsbSlot> usb; // the USB device it is an interface of, if any
    std::vector<uint8_t> descriptor;
    SimDeviceProperties properties;
    std::shared_ptr<SimHidDeviceImpl> current; // null while unplugged
    std::vector<SimTransfer> transfers;
    std::map<std::pair<int, uint32_t>, std::vector<uint8_t>> reports; // (type, id) -> bytes
    struct Failure {
        int count;
        IOReturn code;
        SimTransferFilter which;
    };
    std::deque<Failure> failures;
    bool notResponding = false;
    int openFailures = 0;
    IOReturn openFailureCode = io::kError;
    int opens = 0;
    std::function<void(const SimTransfer&)> responder;
    SimDevice::InputHook inputHook;
    TimeSeam::Duration latency{};
    std::condition_variable latencyChanged;
    int inFlight = 0;
};

struct SimUsbSlot {
    mutable std::mutex lock;
    uint64_t order = 0; // plug order, set at plug under the bus lock
    SimUsbProperties properties;
    bool linkedToHid = false; // made by a HID plug: present while one of its HID devices is
    bool plugged = true;
    std::map<SimUsbStep, IOReturn> failSteps;
    std::deque<std::pair<int, IOReturn>> requestFailures;
    std::map<uint8_t, std::vector<uint8_t>> inputReports;
    std::vector<UsbDevRequest> requests;
    int reEnumerations = 0;
    int opens = 0;
    int closes = 0;
    int holders = 0; // opens not closed yet: a USB device is opened by one holder at a time
    std::vector<uint8_t> setConfigurations;

    IOReturn stepResult(SimUsbStep step) const
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = failSteps.find(step);
        return it == failSteps.end() ? io::kSuccess : it->second;
    }
};

// What the bus holds of a device ends with the device: an unplugged HID
// device and a USB device no longer present live on only in the handles
// (and device objects) that still refer to them.
struct SimBusState {
    std::mutex lock;
    std::vector<std::shared_ptr<SimSlot>> slots; // attached HID devices, in plug order
    // Unplugged HID devices some handle still holds, so that `reset` can drop
    // their responders; expired entries are pruned at every plug and unplug.
    std::vector<std::weak_ptr<SimSlot>> unplugged;
    std::vector<std::weak_ptr<SimHidManagerImpl>> managers;
    // USB devices present: plugged ones, and those of attached HID devices; in plug order.
    std::vector<std::shared_ptr<SimUsbSlot>> usb;
    int managerCreateFailures = 0;
    IOReturn masterPortFailure = io::kSuccess;
    bool matchingFails = false;
    uint32_t nextLocation = 0x14100000;
    uint64_t nextOrder = 0;
    uint64_t generation = 0;

    uint32_t freshLocation() { return nextLocation += 0x10000; }
};

// Puts the slot in `list` by its plug order, unless it is there already.
template <class Slot>
void simInsertInOrder(std::vector<std::shared_ptr<Slot>>& list, const std::shared_ptr<Slot>& slot)
{
    auto at = std::lower_bound(list.begin(), list.end(), slot->order,
                               [](const std::shared_ptr<Slot>& s, uint64_t order) { return s->order < order; });
    if (at == list.end() || *at != slot)
        list.insert(at, slot);
}

SimBusState& simBus();
// A manager on the simulated bus; null when a failure is programmed.
std::shared_ptr<HidManager> simCreateHidManager();
// True once a host or test has used the bus (`SimHidBus::instance`).
bool simHidBusInstalled();
// True while a HID manager made on hidraw (before the bus was installed) is
// still alive: the runtime it serves never sees a simulated device.
bool hidrawManagerLive();
// The USB registry calls on the simulated bus.
IOReturn simUsbMasterPort();
bool simUsbCanMatchDevices();
std::vector<UsbServiceRef> simUsbMatchingDevices(std::optional<uint16_t> vendorId, std::optional<uint16_t> productId);
// True while some HID device linked to the USB device is attached. Caller holds the bus lock.
bool simUsbPresent(const SimBusState& bus, const SimUsbSlot& usb);
// Unplugs and plugs again every HID device of the USB device (re-enumeration).
void simReenumerate(uint16_t vendorId, uint16_t productId, uint32_t locationId);

} // namespace Korvane::Platform
