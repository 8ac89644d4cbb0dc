// State shared by the two halves of the simulated bus (HID and USB). Not for
// use outside Platform/Sim*.cpp.
#pragma once

#include "Platform/SimHidBus.h"

#include "Foundation/TimeSeam.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace Korvane::Platform {

class SimHidDeviceImpl;
class SimHidManagerImpl;

struct SimSlot {
    mutable std::mutex lock;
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
    TimeSeam::Duration latency{};
    std::condition_variable latencyChanged;
    int inFlight = 0;
};

struct SimUsbSlot {
    mutable std::mutex lock;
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

struct SimBusState {
    std::mutex lock;
    std::vector<std::shared_ptr<SimSlot>> slots; // every plugged device, in plug order
    std::vector<std::weak_ptr<SimHidManagerImpl>> managers;
    std::vector<std::shared_ptr<SimUsbSlot>> usb;
    int managerCreateFailures = 0;
    IOReturn masterPortFailure = io::kSuccess;
    bool matchingFails = false;
    uint32_t nextLocation = 0x14100000;

    uint32_t freshLocation() { return nextLocation += 0x10000; }
};

SimBusState& simBus();
// A manager on the simulated bus; null when a failure is programmed.
std::shared_ptr<HidManager> simCreateHidManager();
// True once a host or test has used the bus (`SimHidBus::instance`).
bool simHidBusInstalled();
// The USB registry calls on the simulated bus.
IOReturn simUsbMasterPort();
bool simUsbCanMatchDevices();
std::vector<UsbServiceRef> simUsbMatchingDevices(std::optional<uint16_t> vendorId, std::optional<uint16_t> productId);
// True while some HID device linked to the USB device is attached. Caller holds the bus lock.
bool simUsbPresent(const SimBusState& bus, const SimUsbSlot& usb);
// Unplugs and plugs again every HID device of the USB device (re-enumeration).
void simReenumerate(uint16_t vendorId, uint16_t productId, uint32_t locationId);

} // namespace Korvane::Platform
