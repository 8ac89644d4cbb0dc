/*
 * Simulates a HID bus in memory: devices are plugged, steered and inspected through `SimDevice`
 * handles, while the runtime sees them through the usual manager and device interfaces. A slot
 * holds what outlasts an unplug (descriptor, stored reports, programmed failures, transfer log),
 * and attaching it makes a fresh device object that is dead for good once detached. Arrivals,
 * removals and input reports are queued on the run loop a manager is scheduled on, while report
 * transfers run on the calling thread. The bus lock is taken before a manager's or slot's lock,
 * and callbacks, responders and input hooks run with none of them held.
 */
#include "Platform/SimHidBus.h"

#include "Foundation/LogWriter.h"
#include "Platform/HidReports.h"
#include "Platform/SimBusPrivate.h"
#include "Platform/Workspace.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace Korvane::Platform {

// ---------------------------------------------------------------------------
// Properties

std::optional<int64_t> HidDevice::numberProperty(std::string_view key) const
{
    // Keeps the returned value in a local, since `n` points into it. A property of another type
    // gives nullopt just as a missing one does; nothing is converted.
    HidProperty value = property(key);
    if (auto* n = std::get_if<int64_t>(&value))
        return *n;
    return std::nullopt;
}

std::optional<std::string> HidDevice::stringProperty(std::string_view key) const
{
    HidProperty value = property(key);
    if (auto* s = std::get_if<std::string>(&value))
        return *s;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> HidDevice::dataProperty(std::string_view key) const
{
    HidProperty value = property(key);
    if (auto* d = std::get_if<std::vector<uint8_t>>(&value))
        return *d;
    return std::nullopt;
}

namespace {

using PropertyMap = std::map<std::string, HidProperty, std::less<>>;

// Builds the property table a device object keeps for its whole life. Empty strings are left out,
// so a query for them finds nothing instead of an empty text. The location is signed here:
// 0xFFFF0000 becomes -65536.
PropertyMap buildProperties(const SimDeviceProperties& p, const std::vector<uint8_t>& descriptor)
{
    PropertyMap map;
    map[std::string(hidkey::kVendorID)] = int64_t{p.vendorId};
    map[std::string(hidkey::kProductID)] = int64_t{p.productId};
    map[std::string(hidkey::kVersionNumber)] = int64_t{p.versionNumber};
    // The system gives the location as a signed 32-bit number.
    map[std::string(hidkey::kLocationID)] = int64_t{static_cast<int32_t>(p.locationId)};
    map[std::string(hidkey::kMaxInputReportSize)] = p.maxInputReportSize;
    map[std::string(hidkey::kMaxOutputReportSize)] = p.maxOutputReportSize;
    map[std::string(hidkey::kMaxFeatureReportSize)] = p.maxFeatureReportSize;
    map[std::string(hidkey::kPrimaryUsage)] = int64_t{p.primaryUsage};
    map[std::string(hidkey::kPrimaryUsagePage)] = int64_t{p.primaryUsagePage};
    if (!p.product.empty())
        map[std::string(hidkey::kProduct)] = p.product;
    if (!p.manufacturer.empty())
        map[std::string(hidkey::kManufacturer)] = p.manufacturer;
    if (!p.serialNumber.empty())
        map[std::string(hidkey::kSerialNumber)] = p.serialNumber;
    if (p.descriptorProperty)
        map[std::string(hidkey::kReportDescriptor)] = descriptor;
    // Overrides come last so that they win over the values above, and an empty one removes the
    // key. An overridden vendor id also changes which managers see the device, because
    // `SimHidDeviceImpl::vendorId` reads this table.
    for (const auto& [key, value] : p.overrides) {
        if (std::holds_alternative<std::monostate>(value))
            map.erase(key);
        else
            map[key] = value;
    }
    return map;
}

// Sizes left out are the descriptor's, as the system gives them.
void fillReportSizes(SimDeviceProperties& p, const std::vector<uint8_t>& descriptor)
{
    // Zero counts as left out. With `maxInputReportSize` 0 and a descriptor maximum of 3 the size
    // becomes 3, while a given 64 stays 64. The pairs hold pointers, so the loop writes into `p`
    // itself.
    const HidDescriptorFacts facts = hidDescriptorFacts(descriptor);
    for (auto [size, fact] : {std::pair{&p.maxInputReportSize, facts.maxInput},
                              std::pair{&p.maxOutputReportSize, facts.maxOutput},
                              std::pair{&p.maxFeatureReportSize, facts.maxFeature}})
        if (*size == 0)
            *size = fact;
}

bool usesReportIds(const std::vector<uint8_t>& descriptor)
{
    return hidDescriptorFacts(descriptor).reportIds;
}

// `Writes` covers output and feature writes. A read of an input report has no filter of its own
// and is matched by `Any` alone.
bool filterMatches(SimTransferFilter filter, SimTransfer::Kind kind)
{
    switch (filter) {
    case SimTransferFilter::Any:
        return true;
    case SimTransferFilter::Output:
        return kind == SimTransfer::Kind::Output;
    case SimTransferFilter::FeatureWrite:
        return kind == SimTransfer::Kind::FeatureWrite;
    case SimTransferFilter::FeatureRead:
        return kind == SimTransfer::Kind::FeatureRead;
    case SimTransferFilter::Writes:
        return kind == SimTransfer::Kind::Output || kind == SimTransfer::Kind::FeatureWrite;
    }
    return false;
}

// The programmed result of the next transfer of this kind. Caller holds the slot lock.
IOReturn programmedResult(SimSlot& slot, SimTransfer::Kind kind)
{
    // Comes before the failure list and uses none of it up, so programmed failures are still
    // waiting when the device responds again.
    if (slot.notResponding)
        return io::kNotResponding;
    // The oldest entry that fits the kind is used; entries for other kinds are passed over and
    // keep their count. After `failNext(2, A, Output)` and `failNext(1, B, Any)`, three output
    // writes get A, A, B and the fourth succeeds, but a feature read made first would take B.
    for (auto it = slot.failures.begin(); it != slot.failures.end(); ++it) {
        if (!filterMatches(it->which, kind))
            continue;
        // Copied before the erase, which ends the entry `it` refers to.
        IOReturn code = it->code;
        if (--it->count <= 0)
            slot.failures.erase(it);
        return code;
    }
    return io::kSuccess;
}

} // namespace

// ---------------------------------------------------------------------------
// Device objects

class SimHidDeviceImpl : public HidDevice {
public:
    // Holds the slot weakly because the slot owns this object through `current`; two strong
    // references would keep both alive for ever. The properties are a copy made at attach and are
    // const, so they are read without a lock.
    SimHidDeviceImpl(std::weak_ptr<SimSlot> slot, PropertyMap properties, bool reportIds)
        : slot_(std::move(slot)), properties_(std::move(properties)), reportIds_(reportIds)
    {
    }

    HidProperty property(std::string_view key) const override
    {
        auto it = properties_.find(key);
        return it == properties_.end() ? HidProperty{} : it->second;
    }

    // The options are ignored. A programmed failure uses up one of `openFailures` and is not
    // counted in `opens`. Opening a device that is already open succeeds and counts again, yet one
    // `close` is enough to close it.
    IOReturn open(uint32_t) override
    {
        auto slot = slot_.lock();
        if (!slot || !alive_.load())
            return io::kNoDevice;
        std::lock_guard<std::mutex> guard(slot->lock);
        if (slot->openFailures > 0) {
            --slot->openFailures;
            return slot->openFailureCode;
        }
        ++slot->opens;
        opened_.store(true);
        return io::kSuccess;
    }

    IOReturn close(uint32_t) override
    {
        if (!alive_.load())
            return io::kNoDevice;
        opened_.store(false);
        return io::kSuccess;
    }

    void registerInputReportCallback(uint8_t* buffer, long length, HidInputReportCallback callback,
                                     void* context) override
    {
        input_.registerCallback(buffer, length, callback, context);
    }

    // Input reports cannot be written and are refused before anything is logged. Null data or a
    // length of 0 or less still makes a transfer, with no bytes.
    IOReturn setReport(HidReportType type, uint32_t reportId, const uint8_t* data, long length) override
    {
        SimTransfer::Kind kind;
        if (type == HidReportType::Output)
            kind = SimTransfer::Kind::Output;
        else if (type == HidReportType::Feature)
            kind = SimTransfer::Kind::FeatureWrite;
        else
            return io::kUnsupported;
        std::vector<uint8_t> bytes;
        if (data && length > 0)
            bytes.assign(data, data + length);
        return transfer(kind, type, reportId, bytes);
    }

    // `length` is the room in the buffer on entry and the number of bytes copied on return. With
    // five bytes stored, a length of 3 copies the first three and stays 3, and a length of 64
    // becomes 5. A failed transfer sets it to 0; the early refusals leave it as it was.
    IOReturn getReport(HidReportType type, uint32_t reportId, uint8_t* buffer, long& length) override
    {
        SimTransfer::Kind kind;
        if (type == HidReportType::Feature)
            kind = SimTransfer::Kind::FeatureRead;
        else if (type == HidReportType::Input)
            kind = SimTransfer::Kind::InputRead;
        else
            return io::kUnsupported;
        if (!buffer || length <= 0)
            return io::kBadArgument;
        std::vector<uint8_t> bytes;
        IOReturn result = transfer(kind, type, reportId, bytes);
        if (result == io::kSuccess) {
            long n = std::min<long>(length, static_cast<long>(bytes.size()));
            std::copy(bytes.begin(), bytes.begin() + n, buffer);
            length = n;
        } else {
            length = 0;
        }
        return result;
    }

    // Runs on the run loop the report was posted to.
    void deliverInput(const std::vector<uint8_t>& bytes)
    {
        // The check reads both flags when it is called, not when the report was queued, so it
        // answers false for a device that was closed or unplugged in between.
        input_.deliver(bytes, reportIds_, this, [this] { return alive_.load() && opened_.load(); });
    }

    // Final: nothing sets `alive_` again, and a replug makes another object. From here on `open`,
    // `close` and transfers on this object answer `kNoDevice`.
    void detach()
    {
        alive_.store(false);
        input_.dropBuffer();
    }

    bool alive() const { return alive_.load(); }
    uint16_t vendorId() const { return static_cast<uint16_t>(numberProperty(hidkey::kVendorID).value_or(0)); }

private:
    // Reads fill `bytes`; writes take it.
    IOReturn transfer(SimTransfer::Kind kind, HidReportType type, uint32_t reportId, std::vector<uint8_t>& bytes)
    {
        // The strong reference keeps the slot alive until the transfer ends, even if the last
        // handle goes during the wait.
        auto slot = slot_.lock();
        if (!slot || !alive_.load())
            return io::kNoDevice;
        if (!opened_.load())
            return io::kNotOpen;
        std::function<void(const SimTransfer&)> responder;
        SimTransfer record{kind, reportId, {}, io::kSuccess};
        {
            std::unique_lock<std::mutex> guard(slot->lock);
            ++slot->inFlight;
            const TimeSeam::TimePoint start = TimeSeam::now();
            // The latency is read again after each wake-up, so a change also reaches transfers
            // that are already waiting. If it drops from 5 s to 1 s after 2 s of waiting, the
            // transfer goes on at once. The wait releases the slot lock, which lets handle calls
            // such as `transfersInFlight` through.
            while (slot->latency > TimeSeam::Duration::zero() && TimeSeam::now() < start + slot->latency)
                slot->latencyChanged.wait_until(guard, TimeSeam::realDeadline(start + slot->latency));
            --slot->inFlight;
            // Chosen after the wait, so failures programmed while the transfer was delayed apply
            // to it.
            record.result = programmedResult(*slot, kind);
            bool read = kind == SimTransfer::Kind::FeatureRead || kind == SimTransfer::Kind::InputRead;
            if (record.result == io::kSuccess) {
                auto key = std::make_pair(static_cast<int>(type), reportId);
                if (read) {
                    // A report must have been stored first, by a feature write or through the
                    // handle; reading one that was not is an error. Output writes are not stored,
                    // they show up in the log only.
                    auto it = slot->reports.find(key);
                    if (it == slot->reports.end())
                        record.result = io::kError;
                    else
                        bytes = it->second;
                } else if (kind == SimTransfer::Kind::FeatureWrite) {
                    slot->reports[key] = bytes;
                }
            }
            // A failed write is logged with the bytes it tried to send, a failed read without
            // bytes.
            if (record.result == io::kSuccess || !read)
                record.bytes = bytes;
            slot->transfers.push_back(record);
            // Copied under the lock and called after it is released: a responder may use handle
            // methods such as `updateFeature`, which take the same lock and would otherwise block
            // for ever.
            if (record.result == io::kSuccess)
                responder = slot->responder;
        }
        // Runs on the transferring thread before the caller gets its result. A read already has
        // its bytes by now, so a report changed here is seen by the next read.
        if (responder)
            responder(record);
        return record.result;
    }

    std::weak_ptr<SimSlot> slot_;
    const PropertyMap properties_;
    std::atomic<bool> alive_{true};
    std::atomic<bool> opened_{false};
    const bool reportIds_;
    HidInputDispatch input_;
};

// ---------------------------------------------------------------------------
// Managers

class SimHidManagerImpl : public HidManager, public std::enable_shared_from_this<SimHidManagerImpl> {
public:
    void setMatchingVendorIds(std::vector<uint16_t> vendorIds) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        vendorIds_ = std::move(vendorIds);
    }

    void registerDeviceMatchingCallback(HidDeviceCallback callback, void* context) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        matching_ = callback;
        matchingContext_ = context;
    }

    void registerDeviceRemovalCallback(HidDeviceCallback callback, void* context) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        removal_ = callback;
        removalContext_ = context;
    }

    void scheduleWithRunLoop(const RunLoopRef& loop, const std::string& mode) override
    {
        SimBusState& bus = simBus();
        // Held across the state change and the announcement, so that a device plugged at the same
        // moment is announced once, either by the plug or from here.
        std::lock_guard<std::mutex> busGuard(bus.lock);
        bool was;
        {
            std::lock_guard<std::mutex> guard(lock_);
            was = receivingLocked();
            loop_ = loop;
            mode_ = mode;
        }
        // Only the change to receiving announces devices; moving an already receiving manager to
        // another loop does not repeat them. It runs after `lock_` is released because `receiver`
        // and `matches` take that lock themselves.
        if (!was)
            announcePresentLocked(bus);
    }

    void unscheduleFromRunLoop(const RunLoopRef& loop, const std::string& mode) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A loop or mode other than the scheduled one changes nothing. Events still queued are
        // dropped in `deliver`, which checks the state again.
        if (loop_ == loop && mode_ == mode)
            loop_.reset();
    }

    IOReturn open(uint32_t) override
    {
        SimBusState& bus = simBus();
        std::lock_guard<std::mutex> busGuard(bus.lock);
        bool was;
        {
            std::lock_guard<std::mutex> guard(lock_);
            was = receivingLocked();
            open_ = true;
        }
        // Opening an open manager announces nothing, but opening one again after `close` announces
        // the present devices afresh, since `close` leaves the loop in place.
        if (!was)
            announcePresentLocked(bus);
        return io::kSuccess;
    }

    IOReturn close(uint32_t) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = false;
        return io::kSuccess;
    }

    std::vector<HidDeviceRef> copyDevices() const override
    {
        SimBusState& bus = simBus();
        std::lock_guard<std::mutex> busGuard(bus.lock);
        std::vector<HidDeviceRef> devices;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Needs the manager to be open but not scheduled. The inner lock ends here because
            // `matches` takes it again for each slot.
            if (!open_)
                return devices;
        }
        for (const auto& slot : bus.slots) {
            auto device = currentOf(*slot);
            if (device && matches(device->vendorId()))
                devices.push_back(device);
        }
        return devices;
    }

    bool matches(uint16_t vendorId) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        // An empty list accepts devices of all vendors.
        return vendorIds_.empty() ||
               std::find(vendorIds_.begin(), vendorIds_.end(), vendorId) != vendorIds_.end();
    }

    // The loop and mode while open and scheduled.
    std::optional<std::pair<RunLoopRef, std::string>> receiver() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!receivingLocked())
            return std::nullopt;
        return std::make_pair(loop_, mode_);
    }

    // Posts an arrival (or removal) of `device` to the scheduled loop.
    void post(const std::shared_ptr<SimHidDeviceImpl>& device, bool arrival)
    {
        auto target = receiver();
        if (!target)
            return;
        // The weak reference lets a manager go while events for it are queued. The device is
        // captured strongly, so a removal can still hand it over after the slot has let go of it.
        std::weak_ptr<SimHidManagerImpl> self = weak_from_this();
        target->first->perform(
            [self, device, arrival] {
                auto manager = self.lock();
                if (manager)
                    manager->deliver(device, arrival);
            },
            target->second);
        // `perform` only queues the block, so a loop that is waiting must be woken to see it.
        target->first->wakeUp();
    }

    static std::shared_ptr<SimHidDeviceImpl> currentOf(const SimSlot& slot)
    {
        std::lock_guard<std::mutex> guard(slot.lock);
        return slot.current;
    }

private:
    bool receivingLocked() const { return open_ && loop_ != nullptr; }

    // The caller holds the bus lock, which keeps `bus.slots` steady, and must not hold `lock_`.
    // Devices are announced in plug order.
    void announcePresentLocked(SimBusState& bus)
    {
        if (!receiver())
            return;
        for (const auto& slot : bus.slots) {
            auto device = currentOf(*slot);
            if (device && matches(device->vendorId()))
                post(device, true);
        }
    }

    void deliver(const std::shared_ptr<SimHidDeviceImpl>& device, bool arrival)
    {
        HidDeviceCallback callback;
        void* context;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The state may have changed since the event was queued. The callback too is looked up
            // now, so one registered in the meantime gets the event.
            if (!receivingLocked())
                return;
            callback = arrival ? matching_ : removal_;
            context = arrival ? matchingContext_ : removalContext_;
        }
        // Called without `lock_`, so that the callback may use the manager, for example to copy
        // its devices or close it.
        if (callback) {
            HidDeviceRef ref = device;
            callback(context, io::kSuccess, this, ref);
        }
    }

    mutable std::mutex lock_;
    std::vector<uint16_t> vendorIds_;
    HidDeviceCallback matching_ = nullptr;
    void* matchingContext_ = nullptr;
    HidDeviceCallback removal_ = nullptr;
    void* removalContext_ = nullptr;
    RunLoopRef loop_;
    std::string mode_;
    bool open_ = false;
};

std::shared_ptr<HidManager> simCreateHidManager()
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // Each failing call uses up one programmed failure and registers nothing.
    if (bus.managerCreateFailures > 0) {
        --bus.managerCreateFailures;
        return nullptr;
    }
    auto manager = std::make_shared<SimHidManagerImpl>();
    // Dead managers are cleared out at each creation, which keeps the list from growing when
    // managers come and go.
    bus.managers.erase(std::remove_if(bus.managers.begin(), bus.managers.end(),
                                      [](const auto& weak) { return weak.expired(); }),
                       bus.managers.end());
    bus.managers.push_back(manager);
    return manager;
}

// ---------------------------------------------------------------------------
// The bus

SimBusState& simBus()
{
    // Allocated once and not deleted, so that threads and static objects still using the bus at
    // process exit find it intact.
    static SimBusState* state = new SimBusState;
    return *state;
}

namespace {

std::vector<std::shared_ptr<SimHidManagerImpl>> liveManagers(SimBusState& bus)
{
    std::vector<std::shared_ptr<SimHidManagerImpl>> live;
    for (const auto& weak : bus.managers)
        if (auto manager = weak.lock())
            live.push_back(manager);
    return live;
}

// Drops the entries of unplugged devices no handle holds any more, and the one of `attached`.
void pruneUnpluggedLocked(SimBusState& bus, const std::shared_ptr<SimSlot>& attached = nullptr)
{
    std::erase_if(bus.unplugged, [&](const std::weak_ptr<SimSlot>& weak) {
        // Two `owner_before` tests that are both false mean that both pointers share one owner, so
        // this finds the entry of `attached` without locking the weak pointer.
        return weak.expired() || (attached && !weak.owner_before(attached) && !attached.owner_before(weak));
    });
}

// Caller holds the bus lock.
void attachLocked(SimBusState& bus, const std::shared_ptr<SimSlot>& slot)
{
    std::shared_ptr<SimHidDeviceImpl> device;
    {
        std::lock_guard<std::mutex> guard(slot->lock);
        if (slot->current)
            return;
        device = std::make_shared<SimHidDeviceImpl>(slot, buildProperties(slot->properties, slot->descriptor),
                                                    usesReportIds(slot->descriptor));
        slot->current = device;
    }
    // Sorted by plug order, so a device that comes back takes its old place: with orders 0, 1 and
    // 2, unplugging and replugging 1 puts it between the others again.
    simInsertInOrder(bus.slots, slot);
    pruneUnpluggedLocked(bus, slot);
    // Only a USB device made by a HID plug comes and goes with its HID devices. One that is not
    // linked is left to the USB half of the bus.
    if (slot->usb && slot->usb->linkedToHid)
        simInsertInOrder(bus.usb, slot->usb);
    for (const auto& manager : liveManagers(bus))
        if (manager->matches(device->vendorId()))
            manager->post(device, true);
}

// Caller holds the bus lock. The bus lets go of the device, and of its USB
// device when no other HID device keeps that present.
void detachLocked(SimBusState& bus, const std::shared_ptr<SimSlot>& slot)
{
    std::shared_ptr<SimHidDeviceImpl> device;
    {
        std::lock_guard<std::mutex> guard(slot->lock);
        // Taking the pointer out under the lock lets a single caller win, so a second unplug
        // returns below and posts no second removal.
        device = std::move(slot->current);
        slot->current.reset();
    }
    if (!device)
        return;
    device->detach();
    std::erase(bus.slots, slot);
    pruneUnpluggedLocked(bus);
    // Kept weakly: the slot lives on only while a handle or a running transfer refers to it, yet
    // `reset` can still reach it.
    bus.unplugged.push_back(slot);
    // This slot no longer counts here, so the USB device stays only if another attached HID device
    // has the same vendor, product and location.
    if (slot->usb && slot->usb->linkedToHid && !simUsbPresent(bus, *slot->usb))
        std::erase(bus.usb, slot->usb);
    for (const auto& manager : liveManagers(bus))
        if (manager->matches(device->vendorId()))
            manager->post(device, false);
}

// Makes the slot an interface of the USB device at its location, or of a new one.
void linkUsbLocked(SimBusState& bus, SimSlot& slot)
{
    const SimDeviceProperties& p = slot.properties;
    for (const auto& usb : bus.usb) {
        std::lock_guard<std::mutex> guard(usb->lock);
        const SimUsbProperties& u = usb->properties;
        if (u.vendorId == p.vendorId && u.productId == p.productId && u.locationId == p.locationId) {
            SimUsbInterfaceSpec spec;
            // The number is the count before the push, so it equals the index of the new
            // interface.
            spec.number = static_cast<uint8_t>(u.interfaces.size());
            spec.reportDescriptor = slot.descriptor;
            usb->properties.interfaces.push_back(spec);
            slot.usb = usb;
            return;
        }
    }
    // Only made here; `attachLocked` puts it on the bus. Its order comes from the same counter as
    // the slots', so both kinds share one numbering.
    auto usb = std::make_shared<SimUsbSlot>();
    usb->order = bus.nextOrder++;
    usb->linkedToHid = true;
    usb->properties.vendorId = p.vendorId;
    usb->properties.productId = p.productId;
    usb->properties.locationId = p.locationId;
    usb->properties.registryName = p.product;
    usb->properties.vendorName = p.manufacturer;
    usb->properties.serialNumber = p.serialNumber;
    usb->properties.releaseNumber = p.versionNumber;
    usb->properties.interfaces.push_back(SimUsbInterfaceSpec{0, true, slot.descriptor});
    slot.usb = std::move(usb);
}

} // namespace

bool simUsbPresent(const SimBusState& bus, const SimUsbSlot& usb)
{
    if (!usb.plugged)
        return false;
    // A USB device not made by a HID plug is present by itself, whatever HID devices are attached.
    if (!usb.linkedToHid)
        return true;
    for (const auto& slot : bus.slots) {
        // Takes the slot locks one by one, so the caller must hold none of them.
        std::lock_guard<std::mutex> guard(slot->lock);
        const SimDeviceProperties& p = slot->properties;
        if (slot->current && p.onUsb && p.vendorId == usb.properties.vendorId &&
            p.productId == usb.properties.productId && p.locationId == usb.properties.locationId)
            return true;
    }
    return false;
}

void simReenumerate(uint16_t vendorId, uint16_t productId, uint32_t locationId)
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // Collected first because `detachLocked` erases from `bus.slots`, which would upset a loop
    // over that list. It also gives each slot's lock back before `detachLocked` takes it.
    std::vector<std::shared_ptr<SimSlot>> affected;
    for (const auto& slot : bus.slots) {
        std::lock_guard<std::mutex> slotGuard(slot->lock);
        const SimDeviceProperties& p = slot->properties;
        if (slot->current && p.vendorId == vendorId && p.productId == productId && p.locationId == locationId)
            affected.push_back(slot);
    }
    // All interfaces leave before the first returns, so managers get the removals first and then
    // the arrivals. Each slot ends up with a new device object, and references to the old one
    // answer `kNoDevice`.
    for (const auto& slot : affected)
        detachLocked(bus, slot);
    for (const auto& slot : affected)
        attachLocked(bus, slot);
}

namespace {
// Set by the first `SimHidBus::instance` call and not cleared again, not even by `reset`.
std::atomic<bool> simInstalled{false};
}

bool simHidBusInstalled()
{
    return simInstalled.load();
}

SimHidBus& SimHidBus::instance()
{
    static SimHidBus bus;
    // The exchange gives false to one caller only, so the warning is logged at most once.
    if (!simInstalled.exchange(true) && hidrawManagerLive())
        LogWriter_warn("SimHidBus: set up after the runtime's HID manager started on hidraw: the runtime does not "
                       "watch this bus, plug refuses devices until that manager is gone (set the bus up before "
                       "InitOskellRuntime, or start the runtime again)",
                       __PRETTY_FUNCTION__, "<>");
    return bus;
}

// Fills in what the caller left out, makes the slot, links it to a USB device if asked and
// attaches it. A refused plug returns a handle without a slot: `attached` is false on it, and
// methods that read the slot directly must not be called.
SimDevice SimHidBus::plug(std::vector<uint8_t> descriptor, SimDeviceProperties properties)
{
    if (hidrawManagerLive()) {
        LogWriter_error("SimHidBus::plug: refused: the runtime's HID manager runs on hidraw, it was started before "
                        "the simulated bus was set up",
                        __PRETTY_FUNCTION__, "<>");
        return SimDevice{};
    }
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // Zero asks for a free location. The counter is raised before it is used: starting at
    // 0x14100000, the first one given out is 0x14110000 and the next 0x14120000.
    if (properties.locationId == 0)
        properties.locationId = bus.freshLocation();
    // Must come before the descriptor is moved into the slot below.
    fillReportSizes(properties, descriptor);
    auto slot = std::make_shared<SimSlot>();
    slot->order = bus.nextOrder++;
    slot->generation = bus.generation;
    slot->descriptor = std::move(descriptor);
    slot->properties = std::move(properties);
    // Before the attach, which puts `slot->usb` on the bus.
    if (slot->properties.onUsb)
        linkUsbLocked(bus, *slot);
    attachLocked(bus, slot);
    return SimDevice(slot);
}

void SimHidBus::unplug(const SimDevice& device)
{
    device.unplug();
}

std::vector<SimDevice> SimHidBus::devices() const
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    std::vector<SimDevice> attached;
    for (const auto& slot : bus.slots)
        if (SimHidManagerImpl::currentOf(*slot))
            attached.emplace_back(slot);
    return attached;
}

SimBusHoldings SimHidBus::holdings() const
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // Pruned first, so the count covers only unplugged devices that something still refers to.
    pruneUnpluggedLocked(bus);
    return SimBusHoldings{bus.slots.size(), bus.usb.size(), bus.unplugged.size()};
}

// Empties the bus without telling the managers: no removals are posted. Managers stay registered
// and see later plugs, and the counters for locations and orders run on.
void SimHidBus::reset()
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    std::vector<std::shared_ptr<SimSlot>> slots = bus.slots;
    // Unplugged slots are included because their responders and hooks must be dropped as well.
    for (const auto& weak : bus.unplugged)
        if (auto slot = weak.lock())
            slots.push_back(slot);
    for (const auto& slot : slots) {
        std::shared_ptr<SimHidDeviceImpl> device;
        // A responder may hold a handle on its own device: drop it so the slot can go.
        std::function<void(const SimTransfer&)> responder;
        SimDevice::InputHook hook;
        {
            std::lock_guard<std::mutex> slotGuard(slot->lock);
            device = std::move(slot->current);
            slot->current.reset();
            // Moved into locals so that what the function captured is destroyed after the slot
            // lock is released. A moved-from `std::function` has no defined content, hence the
            // explicit null.
            responder = std::move(slot->responder);
            slot->responder = nullptr;
            hook = std::move(slot->inputHook);
            slot->inputHook = nullptr;
        }
        if (device)
            device->detach();
    }
    bus.slots.clear();
    bus.unplugged.clear();
    bus.usb.clear();
    // Slots keep the generation of their plug. One plugged in generation 0 no longer matches once
    // this is 1, and `replug` on its handles then does nothing.
    ++bus.generation;
    bus.managerCreateFailures = 0;
    bus.masterPortFailure = io::kSuccess;
    bus.matchingFails = false;
}

void SimHidBus::failManagerCreate(int count)
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // Replaces a count still pending rather than adding to it; 0 cancels it.
    bus.managerCreateFailures = count;
}

void SimHidBus::sleep()
{
    Workspace::shared().post(WorkspaceNotice::WillSleep);
}

void SimHidBus::wake()
{
    Workspace::shared().post(WorkspaceNotice::DidWake);
}

void SimHidBus::drain(const RunLoopRef& loop)
{
    RunLoopRef target = loop ? loop : RunLoop::main();
    // Waits until an empty block has run, without a time-out, so some thread must run the loop in
    // a common mode. Called on the loop's own thread, the block runs at once and queued blocks are
    // not waited for.
    target->performSync([] {}, kCommonModes);
}

// ---------------------------------------------------------------------------
// Device handles

HidDeviceRef SimDevice::device() const
{
    // The object belongs to the present attachment; after a replug this returns a different one.
    return slot_ ? SimHidManagerImpl::currentOf(*slot_) : nullptr;
}

bool SimDevice::attached() const
{
    return device() != nullptr;
}

uint32_t SimDevice::locationId() const
{
    // Here and in the methods below that lock `slot_` unchecked, the handle must have a slot. The
    // value is the one given to or filled in by `plug`; overrides are not looked at.
    std::lock_guard<std::mutex> guard(slot_->lock);
    return slot_->properties.locationId;
}

uint16_t SimDevice::productId() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    return slot_->properties.productId;
}

uint16_t SimDevice::vendorId() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    return slot_->properties.vendorId;
}

// Queues an input report as if the device had sent it. True means it was queued, not that a
// callback got it: the device may be closed or unplugged before the loop runs the block.
bool SimDevice::sendInput(std::vector<uint8_t> bytes) const
{
    if (!slot_)
        return false;
    SimBusState& bus = simBus();
    std::shared_ptr<SimHidDeviceImpl> device;
    std::optional<std::pair<RunLoopRef, std::string>> target;
    {
        std::lock_guard<std::mutex> guard(bus.lock);
        device = SimHidManagerImpl::currentOf(*slot_);
        if (!device)
            return false;
        // The report goes to one loop only, that of the first matching manager that is open and
        // scheduled, in order of creation.
        for (const auto& manager : liveManagers(bus)) {
            if (!manager->matches(device->vendorId()))
                continue;
            target = manager->receiver();
            if (target)
                break;
        }
    }
    SimDevice::InputHook hook;
    {
        std::lock_guard<std::mutex> guard(slot_->lock);
        hook = slot_->inputHook;
    }
    // Runs on the caller's thread with no lock held and before the report is queued, so it can
    // change the device's state first, for instance with `updateFeature`. It also runs when no
    // manager is there to receive the report.
    if (hook)
        hook(*this, bytes);
    if (!target)
        return false;
    // The block owns the device object, so a report queued before an unplug still finds it; the
    // check in `deliverInput` decides then.
    target->first->perform([device, bytes = std::move(bytes)] { device->deliverInput(bytes); }, target->second);
    target->first->wakeUp();
    return true;
}

std::vector<SimTransfer> SimDevice::transfers() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    return slot_->transfers;
}

std::vector<SimTransfer> SimDevice::writes() const
{
    std::vector<SimTransfer> all = transfers();
    // Filters a copy; the slot's log stays whole.
    std::erase_if(all, [](const SimTransfer& t) {
        return t.kind != SimTransfer::Kind::Output && t.kind != SimTransfer::Kind::FeatureWrite;
    });
    return all;
}

std::vector<SimTransfer> SimDevice::outputs() const
{
    std::vector<SimTransfer> all = transfers();
    std::erase_if(all, [](const SimTransfer& t) { return t.kind != SimTransfer::Kind::Output; });
    return all;
}

void SimDevice::clearTransfers() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    // Clears the log only. Stored reports and programmed failures stay.
    slot_->transfers.clear();
}

void SimDevice::setFeature(uint32_t reportId, std::vector<uint8_t> bytes) const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    // Sets the stored report directly: no transfer is logged, no failure is used up and the
    // responder is not called.
    slot_->reports[{static_cast<int>(HidReportType::Feature), reportId}] = std::move(bytes);
}

void SimDevice::setInputReport(uint32_t reportId, std::vector<uint8_t> bytes) const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    // For reads through `getReport`. Nothing is posted to a run loop; `sendInput` does that.
    slot_->reports[{static_cast<int>(HidReportType::Input), reportId}] = std::move(bytes);
}

std::optional<std::vector<uint8_t>> SimDevice::feature(uint32_t reportId) const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    auto it = slot_->reports.find({static_cast<int>(HidReportType::Feature), reportId});
    if (it == slot_->reports.end())
        return std::nullopt;
    return it->second;
}

void SimDevice::updateFeature(uint32_t reportId, const std::function<void(std::vector<uint8_t>&)>& change) const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    // The change runs under the slot lock, so no transfer can come between reading and writing the
    // report. It must not call methods of this device's handles, which would wait for the same
    // lock. A report not stored yet is created empty first.
    change(slot_->reports[{static_cast<int>(HidReportType::Feature), reportId}]);
}

void SimDevice::failNext(int count, IOReturn code, SimTransferFilter which) const
{
    // `programmedResult` hands out the code before it looks at the count, so an entry with count 0
    // would still fail one transfer.
    if (count <= 0)
        return;
    std::lock_guard<std::mutex> guard(slot_->lock);
    slot_->failures.push_back(SimSlot::Failure{count, code, which});
}

void SimDevice::setNotResponding(bool on) const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    slot_->notResponding = on;
}

void SimDevice::failOpen(int count, IOReturn code) const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    // Replaces an earlier setting; a count of 0 or less lets opens succeed again.
    slot_->openFailures = count;
    slot_->openFailureCode = code;
}

int SimDevice::openCount() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    // Counts successful opens over the life of the slot, so replugs do not start it again.
    return slot_->opens;
}

void SimDevice::setTransferLatency(TimeSeam::Duration latency) const
{
    {
        std::lock_guard<std::mutex> guard(slot_->lock);
        slot_->latency = latency;
    }
    // Wakes waiting transfers so that they measure against the new latency; without it they would
    // sleep until the old deadline.
    slot_->latencyChanged.notify_all();
}

int SimDevice::transfersInFlight() const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    // Counts transfers that are waiting out the latency. A transfer leaves the count in the same
    // locked stretch that logs it.
    return slot_->inFlight;
}

void SimDevice::setResponder(std::function<void(const SimTransfer&)> responder) const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    // Kept in the slot, so it survives unplug and replug. A transfer that has already taken its
    // copy still calls the old responder.
    slot_->responder = std::move(responder);
}

void SimDevice::setInputHook(InputHook hook) const
{
    std::lock_guard<std::mutex> guard(slot_->lock);
    slot_->inputHook = std::move(hook);
}

void SimDevice::unplug() const
{
    if (!slot_)
        return;
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // Unplugging a device that is already unplugged does nothing.
    detachLocked(bus, slot_);
}

void SimDevice::replug() const
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    // Attaching such a slot would bring a device from before the reset back onto the emptied bus.
    if (slot_->generation != bus.generation)
        return; // forgotten by reset
    attachLocked(bus, slot_);
}

void SimDevice::replug(std::vector<uint8_t> descriptor) const
{
    SimBusState& bus = simBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    if (slot_->generation != bus.generation)
        return;
    // The device has to leave first, because its properties and its use of report ids are fixed at
    // attach. For a device already unplugged this does nothing, and the call is a plain replug
    // with another descriptor.
    detachLocked(bus, slot_);
    {
        // A scope of its own, as `attachLocked` takes the same lock again.
        std::lock_guard<std::mutex> slotGuard(slot_->lock);
        slot_->descriptor = std::move(descriptor);
    }
    attachLocked(bus, slot_);
}

} // namespace Korvane::Platform
