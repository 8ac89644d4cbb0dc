/*
 * Simulates headsets connected through a base device. A ConnectedHeadsets object holds the headset
 * records and the registered bases, and a global pointer leads the device objects to it. When its
 * option is set, a base raises an arrival event with an address for each headset on its path, and
 * that address can create the device object. Device and settings objects keep an id and look the
 * record up on each call. Locks go in the order g_currentLock, then the object's own mutex, and
 * the code here holds neither while it raises events or calls subscribers.
 */
#include "simdevices/ConnectedHeadsetSim.h"
#include "simdevices/ConnectedSettingsPairs.h"

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/MerrinDevice/MerrinCommand.h"
#include "Foundation/TimeSeam.h"

#include <algorithm>
#include <cwchar>

namespace sim {

namespace {

// Guards g_current and stays held while device objects use what it points to, so the destructor,
// which takes it too, cannot delete the records under them.
std::mutex g_currentLock;
ConnectedHeadsets* g_current = nullptr;

constexpr int kReportConnectedDevices = 1;

} // namespace

// The record outlives the headset's removal: gone is set and the entry stays until
// ConnectedHeadsets is destroyed, so read times and subscribers can still be queried.
struct ConnectedHeadsets::Headset {
    int id;
    std::wstring basePath;
    HeadsetSpec spec;
    // Not owned; a subscriber has to unregister before it is destroyed.
    std::vector<IConnectedDeviceCallback*> subscribers;
    std::vector<Korvane::TimeSeam::TimePoint> infoReads; // seam time of each read
    bool gone = false;
};

namespace {

// Compares by id alone, so an address without an origin, as ConnectedHeadsets::address makes it,
// equals one that came with an event.
class HeadsetAddress final : public IConnectedDeviceExternalAddress {
public:
    HeadsetAddress(int id, IDevice* origin) : id_(id), origin_(origin) {}
    void Release() override { delete this; }
    bool equals(IConnectedDeviceExternalAddress* other) override
    {
        // Null or an address of another class makes the cast give null, which compares as unequal.
        auto* address = dynamic_cast<HeadsetAddress*>(other);
        return address && address->id_ == id_;
    }
    bool contains(IConnectedDeviceAddress* other) override
    {
        auto* address = dynamic_cast<HeadsetAddress*>(other);
        return address && address->id_ == id_;
    }
    IConnectedDeviceAddress* clone() override { return new HeadsetAddress(id_, origin_); }
    bool needsDeliveryDelay() override { return false; }
    IDevice* getOriginDevice() override { return origin_; }
    IConnectedDeviceInternal* createConnectedDevice() override;

private:
    int id_;
    IDevice* origin_;
};

// Runs f on the record of id with both locks held. With no current object or an unknown id, f is
// not run and the zero value of its result type comes back, such as 0, false or an empty string.
// As g_currentLock is not recursive, f must not call anything that takes it again.
template <class F>
auto withHeadset(int id, F f) -> decltype(f(std::declval<ConnectedHeadsets::Headset&>()))
{
    std::lock_guard<std::mutex> guard(g_currentLock);
    using R = decltype(f(std::declval<ConnectedHeadsets::Headset&>()));
    if (!g_current)
        return R{};
    // Recursive because find locks the same mutex again.
    std::lock_guard<std::recursive_mutex> inner(g_current->mutex());
    ConnectedHeadsets::Headset* headset = g_current->find(id);
    if (!headset)
        return R{};
    return f(*headset);
}

class HeadsetSettings final : public IConnectedDeviceSettings {
public:
    explicit HeadsetSettings(int id) : id_(id) {}
    void Release() override { delete this; }
    DMResult getBatteryInfo(BTBatteryStatus& status, int& value, BTChargingStatus& charging) override
    {
        return withHeadset(id_, [&](ConnectedHeadsets::Headset& h) {
            // The read is logged and the outputs are filled whatever infoResult says, so tests can
            // count failed attempts too.
            h.infoReads.push_back(Korvane::TimeSeam::now());
            status = h.spec.battery.status;
            value = h.spec.battery.value;
            charging = h.spec.battery.charging;
            return h.spec.battery.infoResult;
        });
    }
    DMResult getBatteryLevel(BatteryLevel& level) override
    {
        return withHeadset(id_, [&](ConnectedHeadsets::Headset& h) {
            level = h.spec.battery.level;
            return h.spec.battery.levelResult;
        });
    }

// Makes a getter and a setter for each pair in the list, both answering not supported. Const
// carries the qualifier that a getter needs to override its declaration.
#define KVN_SIM_NONE(Name, Type, Const)                                                                                \
    DMResult get##Name(Type&) Const override { return DM_RESULT_NOT_SUPPORTED; }                                      \
    DMResult set##Name(Type) override { return DM_RESULT_NOT_SUPPORTED; }
    KVN_CONNECTED_SETTING_PAIRS(KVN_SIM_NONE)
#undef KVN_SIM_NONE
    DMResult getLanguage(unsigned short&) override { return DM_RESULT_NOT_SUPPORTED; }
    KVN_CONNECTED_SETTING_RESERVED

private:
    int id_;
};

// Keeps only the id and the base, so several of these objects can stand for one headset and share
// its record, subscribers included.
class SimHeadset final : public IConnectedDeviceInternal {
public:
    SimHeadset(int id, IDevice* origin) : id_(id), origin_(origin) {}
    void Release() override { delete this; }
    uint16_t getProductID() override
    {
        return withHeadset(id_, [](ConnectedHeadsets::Headset& h) { return h.spec.productId; });
    }
    DMResult getSerialNumber(uint8_t*, int32_t) override { return DM_RESULT_FAIL; }
    DMResult getConnectionType(wchar_t* buffer, int32_t size) override
    {
        const std::wstring text =
            withHeadset(id_, [](ConnectedHeadsets::Headset& h) { return h.spec.connection; });
        // The size counts wide characters and must leave room for the closing zero: a text of 4
        // needs 5, and a size of 4 fails.
        if (!buffer || size <= static_cast<int32_t>(text.size()))
            return DM_RESULT_FAIL;
        std::wcscpy(buffer, text.c_str());
        return DM_RESULT_SUCCESS;
    }
    DMResult getConnectedDeviceSettings(IConnectedDeviceSettings** out) override
    {
        *out = nullptr;
        // An unknown headset reads as false as well and gets the same answer, with a null result.
        if (!withHeadset(id_, [](ConnectedHeadsets::Headset& h) { return h.spec.hasSettings; }))
            return DM_RESULT_NOT_SUPPORTED;
        *out = new HeadsetSettings(id_);
        return DM_RESULT_SUCCESS;
    }
    DMResult registerCallback(IConnectedDeviceCallback* callback) override
    {
        return withHeadset(id_, [&](ConnectedHeadsets::Headset& h) {
            // A callback registered twice is kept once, so it hears each event once and a single
            // unregister removes it.
            if (std::find(h.subscribers.begin(), h.subscribers.end(), callback) == h.subscribers.end())
                h.subscribers.push_back(callback);
            return DM_RESULT_SUCCESS;
        });
    }
    DMResult unregisterCallback(IConnectedDeviceCallback* callback) override
    {
        return withHeadset(id_, [&](ConnectedHeadsets::Headset& h) {
            h.subscribers.erase(std::remove(h.subscribers.begin(), h.subscribers.end(), callback),
                                h.subscribers.end());
            return DM_RESULT_SUCCESS;
        });
    }
    IConnectedDeviceAddress* getAddress() override { return new HeadsetAddress(id_, origin_); }
    void parentReleased(IDevice* parent, bool&) override
    {
        // Addresses match by id, so a temporary one is enough to name this headset to the parent.
        // It lives on the stack and must not be released or kept.
        HeadsetAddress address(id_, origin_);
        ConnectedDeviceInternalPtr mine;
        if (auto* ext = dynamic_cast<IDeviceExtInternal*>(parent))
            ext->RemoveConnectedDevice(&address, mine);
    }

private:
    int id_;
    IDevice* origin_;
};

IConnectedDeviceInternal* HeadsetAddress::createConnectedDevice()
{
    return new SimHeadset(id_, origin_);
}

// A Tolva base whose host command also reports the headsets behind it.
class HeadsetBaseCommand final : public TolvaCommand, public IHostCommandOption {
public:
    explicit HeadsetBaseCommand(IDevice* device) : TolvaCommand(device), device_(device)
    {
        // The ConnectedHeadsets has to exist before the base's command is made. A command made
        // earlier is not in bases_, so remove would raise no event for it.
        std::lock_guard<std::mutex> guard(g_currentLock);
        if (g_current)
            g_current->registerBase(device, DeviceDecorator(device).getDevicePath());
    }
    ~HeadsetBaseCommand() override
    {
        std::lock_guard<std::mutex> guard(g_currentLock);
        if (g_current)
            g_current->unregisterBase(device_);
    }

    int setOption(int option, int) override
    {
        if (option != kReportConnectedDevices)
            return -1;
        // The ids are collected under the lock and the events raised after it, because a handler
        // that calls a device object takes g_currentLock again.
        std::vector<int> ids;
        {
            std::lock_guard<std::mutex> guard(g_currentLock);
            if (!g_current)
                return 0;
            g_current->countReport();
            ids = g_current->headsetsOf(DeviceDecorator(device_).getDevicePath());
        }
        auto* ext = dynamic_cast<IDeviceExtInternal*>(device_);
        for (int id : ids) {
            auto* address = new HeadsetAddress(id, device_);
            // The receiver takes over the address on success; otherwise it is released here.
            if (!ext || ext->ConnectedDisconnectedDeviceEvent(address, true) != DM_RESULT_SUCCESS)
                address->Release();
        }
        return 0;
    }
    int getOption(int, int*, short, short*) override { return -1; }

private:
    IDevice* device_;
};

} // namespace

// Meant for one object at a time, as the newest takes over g_current and the destructor clears it.
ConnectedHeadsets::ConnectedHeadsets()
{
    std::lock_guard<std::mutex> guard(g_currentLock);
    g_current = this;
}

ConnectedHeadsets::~ConnectedHeadsets()
{
    std::lock_guard<std::mutex> guard(g_currentLock);
    // Cleared before the records are deleted, so device objects that live longer get zero values
    // from withHeadset and never reach a deleted record.
    g_current = nullptr;
    for (auto& [id, headset] : headsets_)
        delete headset;
}

// Captures nothing: each command looks for the current object when it is made, not when the
// factory is handed out.
DeviceManager::HostCommandFactory ConnectedHeadsets::factory()
{
    return [](IDevice* device) -> IHostCommandDisposable* { return new HeadsetBaseCommand(device); };
}

ConnectedHeadsets* ConnectedHeadsets::current()
{
    return g_current;
}

// Stores the record without raising an event; a base reports the headset when its option is next
// set. Ids come from a counter and are not reused after a removal.
int ConnectedHeadsets::add(const std::wstring& basePath, HeadsetSpec spec)
{
    std::lock_guard<std::mutex> current(g_currentLock);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int id = next_++;
    headsets_[id] = new Headset{id, basePath, std::move(spec), {}, {}, false};
    return id;
}

// Marks the record as gone, then raises a disconnect event on each registered base with the same
// path. The bases are collected first so that both locks are free when handlers call back into
// device objects. An unknown id does nothing.
void ConnectedHeadsets::remove(int id)
{
    std::vector<IDevice*> bases;
    {
        std::lock_guard<std::mutex> current(g_currentLock);
        std::lock_guard<std::recursive_mutex> guard(lock_);
        Headset* headset = find(id);
        if (!headset)
            return;
        headset->gone = true;
        for (const auto& [device, path] : bases_)
            if (path == headset->basePath)
                bases.push_back(device);
    }
    for (IDevice* device : bases) {
        auto* address = new HeadsetAddress(id, device);
        auto* ext = dynamic_cast<IDeviceExtInternal*>(device);
        if (!ext || ext->ConnectedDisconnectedDeviceEvent(address, false) != DM_RESULT_SUCCESS)
            address->Release();
    }
}

void ConnectedHeadsets::setBattery(int id, HeadsetBattery battery)
{
    std::lock_guard<std::mutex> current(g_currentLock);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Changes what later reads return and tells no subscriber; fireBatteryInfo and fireLevel do
    // that with values of their own.
    if (Headset* headset = find(id))
        headset->spec.battery = battery;
}

void ConnectedHeadsets::fireBatteryInfo(int id, BTBatteryStatus status, int32_t value, BTChargingStatus charging)
{
    HeadsetStateEventArgs args{};
    args.headsetState = HEADSET_STATE_BATTERY_INFO;
    args.batteryStatus = status;
    args.batteryInfoValue = value;
    args.chargingStatus = charging;
    // A copy lets a callback unregister itself, which erases from the record's list, without
    // disturbing the loop below.
    std::vector<IConnectedDeviceCallback*> subscribers;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (Headset* headset = find(id))
            subscribers = headset->subscribers;
    }
    for (IConnectedDeviceCallback* subscriber : subscribers)
        subscriber->onHeadsetStateChanged(args);
}

void ConnectedHeadsets::fireLevel(int id, BatteryLevel level)
{
    std::vector<IConnectedDeviceCallback*> subscribers;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (Headset* headset = find(id))
            subscribers = headset->subscribers;
    }
    for (IConnectedDeviceCallback* subscriber : subscribers)
        subscriber->onBatteryLevelChanged(BatteryLevelEventArgs{level});
}

// The caller owns the address and gives it back with Release. Its origin is null, so it serves to
// name or compare a headset rather than to reach a base.
IConnectedDeviceAddress* ConnectedHeadsets::address(int id) const
{
    return new HeadsetAddress(id, nullptr);
}

int ConnectedHeadsets::infoReads(int id) const
{
    return static_cast<int>(infoReadTimes(id).size());
}

std::vector<Korvane::TimeSeam::TimePoint> ConnectedHeadsets::infoReadTimes(int id) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Headset* headset = find(id);
    // An unknown id gives an empty list, which infoReads turns into 0.
    return headset ? headset->infoReads : std::vector<Korvane::TimeSeam::TimePoint>{};
}

int ConnectedHeadsets::subscribers(int id) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Headset* headset = find(id);
    return headset ? static_cast<int>(headset->subscribers.size()) : 0;
}

// Removed headsets keep their records, so they have to be filtered out by gone or a base would
// report them again.
std::vector<int> ConnectedHeadsets::headsetsOf(const std::wstring& basePath) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<int> ids;
    for (const auto& [id, headset] : headsets_)
        if (headset->basePath == basePath && !headset->gone)
            ids.push_back(id);
    return ids;
}

// The pointer stays valid until ConnectedHeadsets is destroyed, as records are not deleted
// earlier, but the mutex must be held while its fields are used. Removed headsets are found too.
ConnectedHeadsets::Headset* ConnectedHeadsets::find(int id) const
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto found = headsets_.find(id);
    return found == headsets_.end() ? nullptr : found->second;
}

// Called by the base's command with g_currentLock held, which keeps the lock order. The path is
// stored because remove finds the bases of a headset by it.
void ConnectedHeadsets::registerBase(IDevice* device, const std::wstring& path)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    bases_[device] = path;
}

void ConnectedHeadsets::unregisterBase(IDevice* device)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    bases_.erase(device);
}

} // namespace sim
