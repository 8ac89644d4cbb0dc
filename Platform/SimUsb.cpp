/*
 * Simulates USB devices in memory: plugUsb puts a slot on the bus, simUsbMatchingDevices wraps
 * matching slots as services, a service hands out devices and a device hands out interfaces. These
 * objects share the slot, so failures and reports set through a SimUsbDevice handle show in their
 * later calls, and what they do is counted or logged there for the handle to read. The bus lock
 * guards the list of slots, the slot lock a slot's properties, counters and logs. Where both are
 * held, the bus lock is taken first, and neither is recursive.
 */
#include "Platform/SimBusPrivate.h"

#include <algorithm>
#include <cstring>

namespace Korvane::Platform {

namespace {

constexpr uint8_t kHidDescriptorType = 0x21;
constexpr uint8_t kReportDescriptorType = 0x22;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kHidGetReport = 1;
// Both request types have the direction bit 0x80 (device to host) and recipient 1 (an interface);
// 0xA1 adds 0x20, which marks a class request. answerLocked compares the whole byte, so a request
// with another direction or recipient is not taken for one of these.
constexpr uint8_t kStandardInterfaceIn = 0x81;
constexpr uint8_t kClassInterfaceIn = 0xA1;
constexpr uint8_t kInputReportType = 1;

// Holds its own copy of the spec, taken when the iterator was created: a later change to the
// slot's interfaces does not reach it. The slot is kept only for the step results.
class SimUsbInterfaceImpl : public UsbInterface {
public:
    SimUsbInterfaceImpl(std::shared_ptr<SimUsbSlot> slot, SimUsbInterfaceSpec spec)
        : slot_(std::move(slot)), spec_(std::move(spec))
    {
    }

    IOReturn createPlugIn() override { return slot_->stepResult(SimUsbStep::InterfacePlugIn); }
    IOReturn queryInterface() override { return slot_->stepResult(SimUsbStep::InterfaceQuery); }

    std::optional<std::vector<uint8_t>> findAssociatedDescriptor(uint8_t type) const override
    {
        // An interface whose spec has no HID descriptor gives nullopt, the same answer as for an
        // unknown type.
        if (type != kHidDescriptorType || !spec_.hidDescriptor)
            return std::nullopt;
        // The length goes out low byte first: a report descriptor of 300 bytes (0x012C) ends the
        // answer with 0x2C, 0x01. The leading 9 is the size of the descriptor built here and must
        // change with it.
        auto length = static_cast<uint16_t>(spec_.reportDescriptor.size());
        // bLength, bDescriptorType, bcdHID, bCountryCode, bNumDescriptors,
        // then the report descriptor's type and 16-bit length.
        return std::vector<uint8_t>{9,    kHidDescriptorType, 0x11, 0x01, 0, 1, kReportDescriptorType,
                                    static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
    }

    IOReturn getInterfaceNumber(uint8_t& number) const override
    {
        number = spec_.number;
        return io::kSuccess;
    }

private:
    std::shared_ptr<SimUsbSlot> slot_;
    SimUsbInterfaceSpec spec_;
};

// One handle on a device. Several may share a slot, but opened_ belongs to this handle alone,
// while slot_->holders tells whether some handle has the device open.
class SimUsbDeviceImpl : public UsbDevice {
public:
    explicit SimUsbDeviceImpl(std::shared_ptr<SimUsbSlot> slot) : slot_(std::move(slot)) {}

    // Returns a copy made under the slot lock, so the caller reads it without locking. Must not be
    // called with that lock held: the mutex is not recursive, which is why locked methods here
    // read slot_->properties directly.
    SimUsbProperties properties() const
    {
        std::lock_guard<std::mutex> guard(slot_->lock);
        return slot_->properties;
    }

    uint16_t vendorId() const override { return properties().vendorId; }
    uint16_t productId() const override { return properties().productId; }
    uint16_t releaseNumber() const override { return properties().releaseNumber; }
    std::string vendorName() const override { return properties().vendorName; }
    std::string serialNumber() const override { return properties().serialNumber; }

    IOReturn getLocationId(uint32_t& locationId) const override
    {
        // On failure the caller's locationId keeps the value it had.
        IOReturn result = slot_->stepResult(SimUsbStep::LocationId);
        if (result == io::kSuccess)
            locationId = properties().locationId;
        return result;
    }

    IOReturn open() override
    {
        // An injected failure comes first, even when this handle is already open, and leaves
        // holders and opens as they were.
        IOReturn result = slot_->stepResult(SimUsbStep::Open);
        if (result != io::kSuccess)
            return result;
        std::lock_guard<std::mutex> guard(slot_->lock);
        // Opening again through the same handle succeeds without counting, so holders rises by at
        // most one per handle and a single close undoes it. This test must precede the holders
        // test, or a handle would be refused because of its own hold.
        if (opened_)
            return io::kSuccess;
        // Another handle has the device: it must close or be destroyed before this one can open
        // it.
        if (slot_->holders > 0)
            return io::kExclusiveAccess;
        ++slot_->holders;
        ++slot_->opens;
        opened_ = true;
        return io::kSuccess;
    }

    IOReturn close() override
    {
        std::lock_guard<std::mutex> guard(slot_->lock);
        // Counts each call, also on a handle that is not open; opens counts only calls that took
        // the device. The two can therefore differ: one open and two closes give 1 and 2.
        ++slot_->closes;
        if (opened_) {
            opened_ = false;
            --slot_->holders;
        }
        return io::kSuccess;
    }

    ~SimUsbDeviceImpl() override
    {
        // A device interface released without a close lets go of the device.
        std::lock_guard<std::mutex> guard(slot_->lock);
        // Only the hold is given back. closes stays as it is, so a test can still tell a release
        // from a real close.
        if (opened_)
            --slot_->holders;
    }

    // Logs the request, then lets a queued failure answer it, and only then asks answerLocked. The
    // answer is built under the slot lock but copied to the caller's buffer after the lock is
    // released.
    IOReturn deviceRequest(UsbDevRequest& request) override
    {
        request.wLenDone = 0;
        std::vector<uint8_t> answer;
        {
            std::lock_guard<std::mutex> guard(slot_->lock);
            // Logged before the failure check, so failed requests show up in requests() too. The
            // data pointer is cleared because the log outlives the caller's buffer.
            UsbDevRequest logged = request;
            logged.pData = nullptr;
            slot_->requests.push_back(logged);
            if (!slot_->requestFailures.empty()) {
                auto& [count, code] = slot_->requestFailures.front();
                // Copied out before the pop, since code refers into the entry that pop_front
                // destroys. After failRequests(2, code) the first request takes the count to 1,
                // the second takes it to 0 and removes the entry, and the third is answered
                // normally.
                IOReturn failure = code;
                if (--count <= 0)
                    slot_->requestFailures.pop_front();
                return failure;
            }
            IOReturn result = answerLocked(request, answer);
            if (result != io::kSuccess)
                return result;
        }
        // The answer is cut to what the caller asked for: 60 bytes against a wLength of 9 gives 9,
        // and wLenDone says so. A shorter answer is not padded.
        size_t n = std::min<size_t>(answer.size(), request.wLength);
        if (n > 0 && request.pData)
            std::memcpy(request.pData, answer.data(), n);
        request.wLenDone = static_cast<uint32_t>(n);
        return io::kSuccess;
    }

    IOReturn reEnumerate(uint32_t) override
    {
        uint16_t vendor, product;
        uint32_t location;
        {
            // Vendor, product and location are read under one lock so that they belong together.
            // The lock is dropped before simReenumerate, since taking the bus lock under a slot
            // lock would reverse the order used elsewhere here.
            std::lock_guard<std::mutex> guard(slot_->lock);
            ++slot_->reEnumerations;
            vendor = slot_->properties.vendorId;
            product = slot_->properties.productId;
            location = slot_->properties.locationId;
        }
        simReenumerate(vendor, product, location);
        return io::kSuccess;
    }

    IOReturn getNumberOfConfigurations(uint8_t& count) const override
    {
        count = properties().configurations;
        return io::kSuccess;
    }

    IOReturn getConfigurationValue(uint8_t index, uint8_t& value) const override
    {
        std::lock_guard<std::mutex> guard(slot_->lock);
        // Values run upward from configurationValue: with 2 configurations starting at 1, index 0
        // gives 1, index 1 gives 2 and index 2 is a bad argument.
        if (index >= slot_->properties.configurations)
            return io::kBadArgument;
        value = static_cast<uint8_t>(slot_->properties.configurationValue + index);
        return io::kSuccess;
    }

    IOReturn getConfiguration(uint8_t& value) const override
    {
        value = properties().currentConfiguration;
        return io::kSuccess;
    }

    IOReturn setConfiguration(uint8_t value) override
    {
        std::lock_guard<std::mutex> guard(slot_->lock);
        // The value is not checked against the configurations on offer; it is logged and becomes
        // what getConfiguration returns.
        slot_->setConfigurations.push_back(value);
        slot_->properties.currentConfiguration = value;
        return io::kSuccess;
    }

    IOReturn createInterfaceIterator(std::vector<UsbInterfaceRef>& interfaces) override
    {
        std::lock_guard<std::mutex> guard(slot_->lock);
        interfaces.clear();
        for (const auto& spec : slot_->properties.interfaces)
            interfaces.push_back(std::make_shared<SimUsbInterfaceImpl>(slot_, spec));
        return io::kSuccess;
    }

private:
    // The caller must hold the slot lock; this method does not take it. The request type and code
    // are matched first, then the high byte of wValue, which carries the descriptor or report
    // type.
    IOReturn answerLocked(const UsbDevRequest& request, std::vector<uint8_t>& answer) const
    {
        if (request.bmRequestType == kStandardInterfaceIn && request.bRequest == kGetDescriptor &&
            (request.wValue >> 8) == kReportDescriptorType) {
            for (const auto& spec : slot_->properties.interfaces) {
                // wIndex carries the interface number, not a position in the list. With wValue
                // 0x2200 and wIndex 3, the interface numbered 3 answers wherever it stands.
                if (spec.number == request.wIndex) {
                    answer = spec.reportDescriptor;
                    return io::kSuccess;
                }
            }
            return io::kError;
        }
        if (request.bmRequestType == kClassInterfaceIn && request.bRequest == kHidGetReport &&
            (request.wValue >> 8) == kInputReportType) {
            // The low byte of wValue is the report id. With 0x0105, no report stored for 5 and a
            // wLength of 3, the answer is 05 00 00; a wLength of 0 gives an empty answer, hence
            // the check before the id is written.
            auto id = static_cast<uint8_t>(request.wValue & 0xFF);
            auto it = slot_->inputReports.find(id);
            if (it != slot_->inputReports.end()) {
                answer = it->second;
            } else {
                // A device with nothing to say answers zeros after the id.
                answer.assign(request.wLength, 0);
                if (!answer.empty())
                    answer[0] = id;
            }
            return io::kSuccess;
        }
        return io::kUnsupported;
    }

    std::shared_ptr<SimUsbSlot> slot_;
    bool opened_ = false; // guarded by the slot's lock
};

// What matching finds: it leads to a device in two steps, createPlugIn and queryDeviceInterface,
// each of which can be made to fail. Sharing the slot keeps it usable after the device leaves the
// bus list.
class SimUsbServiceImpl : public UsbService {
public:
    explicit SimUsbServiceImpl(std::shared_ptr<SimUsbSlot> slot) : slot_(std::move(slot)) {}

    std::string registryName() const override
    {
        std::lock_guard<std::mutex> guard(slot_->lock);
        return slot_->properties.registryName;
    }

    IOReturn createPlugIn() override { return slot_->stepResult(SimUsbStep::PlugIn); }

    IOReturn queryDeviceInterface(UsbDeviceRef& device) override
    {
        IOReturn result = slot_->stepResult(SimUsbStep::QueryInterface);
        // Each query makes a new handle that starts closed. On failure the caller's reference is
        // left alone.
        if (result == io::kSuccess)
            device = std::make_shared<SimUsbDeviceImpl>(slot_);
        return result;
    }

private:
    std::shared_ptr<SimUsbSlot> slot_;
};

} // namespace

IOReturn simUsbMasterPort()
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return bus.masterPortFailure;
}

bool simUsbCanMatchDevices()
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return !bus.matchingFails;
}

// An absent vendor or product id matches any value, so with both absent each present device is
// returned, in the order of the bus list.
std::vector<UsbServiceRef> simUsbMatchingDevices(std::optional<uint16_t> vendorId, std::optional<uint16_t> productId)
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    std::vector<UsbServiceRef> found;
    for (const auto& usb : bus.usb) {
        // Called with the bus lock held but before the slot lock is taken.
        if (!simUsbPresent(bus, *usb))
            continue;
        uint16_t vendor, product;
        {
            std::lock_guard<std::mutex> usbGuard(usb->lock);
            vendor = usb->properties.vendorId;
            product = usb->properties.productId;
        }
        if ((vendorId && *vendorId != vendor) || (productId && *productId != product))
            continue;
        found.push_back(std::make_shared<SimUsbServiceImpl>(usb));
    }
    return found;
}

SimUsbDevice SimHidBus::plugUsb(SimUsbProperties properties)
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // Location 0 asks for a free one. It is chosen under the same lock that adds the slot, so no
    // other plug comes in between.
    if (properties.locationId == 0)
        properties.locationId = bus.freshLocation();
    auto slot = std::make_shared<SimUsbSlot>();
    slot->order = bus.nextOrder++;
    slot->properties = std::move(properties);
    bus.usb.push_back(slot);
    return SimUsbDevice(slot);
}

void SimHidBus::unplugUsb(const SimUsbDevice& device)
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // Devices are removed by location, not by slot identity, so another slot at the same location
    // goes as well. Both locationId calls take a slot lock briefly, so none may be held here.
    const uint32_t location = device.locationId();
    std::erase_if(bus.usb, [location](const std::shared_ptr<SimUsbSlot>& usb) {
        if (SimUsbDevice(usb).locationId() != location)
            return false;
        // Services and devices handed out earlier still share this slot; the flag is what tells
        // them apart from plugged ones once it has left the list.
        usb->plugged = false;
        return true;
    });
}

SimUsbDevice SimHidBus::usbAt(uint32_t locationId) const
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    for (const auto& usb : bus.usb) {
        std::lock_guard<std::mutex> usbGuard(usb->lock);
        if (usb->properties.locationId == locationId)
            return SimUsbDevice(usb);
    }
    return SimUsbDevice();
}

void SimHidBus::failMasterPort(IOReturn code)
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.masterPortFailure = code;
}

void SimHidBus::failMatching(bool on)
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.matchingFails = on;
}

// ---------------------------------------------------------------------------
// USB device handles

uint32_t SimUsbDevice::locationId() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    return slot_->properties.locationId;
}

// The code stays in force for each later use of the step until it is set to kSuccess, unlike
// failRequests, whose entries run out.
void SimUsbDevice::failStep(SimUsbStep step, IOReturn code) const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    if (code == io::kSuccess)
        slot_->failSteps.erase(step);
    else
        slot_->failSteps[step] = code;
}

void SimUsbDevice::failRequests(int count, IOReturn code) const
{
    // An entry with count 0 would still fail one request, because deviceRequest returns the
    // failure before it drops the entry.
    if (count <= 0)
        return;
    std::lock_guard<std::mutex> guard(slot_->lock);
    // Entries queue up: failing 1 request with A and then 2 with B gives A, B, B.
    slot_->requestFailures.emplace_back(count, code);
}

// The bytes are returned as stored, with no id put in front, and stay until replaced; reading does
// not use them up.
void SimUsbDevice::setInputReport(uint8_t reportId, std::vector<uint8_t> bytes) const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    slot_->inputReports[reportId] = std::move(bytes);
}

// Returns a copy, oldest request first, whose pData is null and whose wLenDone is 0, as they were
// logged before being answered.
std::vector<UsbDevRequest> SimUsbDevice::requests() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    return slot_->requests;
}

int SimUsbDevice::reEnumerations() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    return slot_->reEnumerations;
}

int SimUsbDevice::opens() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    return slot_->opens;
}

int SimUsbDevice::closes() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    return slot_->closes;
}

std::vector<uint8_t> SimUsbDevice::setConfigurations() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    return slot_->setConfigurations;
}

} // namespace Korvane::Platform
