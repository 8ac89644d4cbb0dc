// The owning and the connected device handles: password and feature-lock
// requests answered through futures.
#include "DeviceManager/DeviceDecorator.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Settings/FeatureLockConversion.h"

#include <algorithm>
#include <cstring>

namespace {

// Room for every lock code of a lock report.
constexpr int kLockDataBytes = 256;
constexpr int kTextLength = 200;
constexpr int kSerialBytes = 16;
// A connected product without PSTN settings to lock.
constexpr uint16_t kNoPstnProduct = 295;
const std::set<unsigned int> kNoPstnSettings = {0, 3, 6};

// Null stands for each way the settings can be missing: no host command, no query object or a
// query that declines. Callers need only one check.
IDeviceSettings* settingsOf(IHostCommand* hostCommand)
{
    IDeviceSettings* settings = nullptr;
    IHostCommandQuery* query = hostCommand ? hostCommand->getQuery() : nullptr;
    if (!query || !query->query(&settings))
        return nullptr;
    return settings;
}

IBaseEvents* baseEventsOf(IDeviceEvents* events)
{
    IBaseEvents* base = nullptr;
    IDeviceEventsQuery* query = events ? events->getQuery() : nullptr;
    if (!query || !query->query(&base))
        return nullptr;
    return base;
}

// A set holding just the marker. An empty set would not do, since it can also be a real answer
// with no locks.
std::set<unsigned int> notRead()
{
    return {kLockSetNotRead};
}

// Fulfils and empties every pending promise with a copy of the value.
template <class T>
void answerAll(std::vector<std::promise<T>>& pending, const T& value)
{
    // The caller must hold the mutex that guards the list. The list is emptied afterwards because
    // a promise takes one value only, and a second set_value would throw.
    for (std::promise<T>& promise : pending)
        promise.set_value(value);
    pending.clear();
}

// The shared part of the two looking-up constructors, which differ only in the find step. It runs
// before the object exists, so an exception here leaves nothing for the destructor to release.
IDevice* deviceFromManager(const std::function<DMResult(IDeviceManager&, IDevice**)>& find)
{
    IDeviceManager* manager = nullptr;
    if (getDeviceManager(&manager) != 0 || !manager)
        throw DevMgrExc(DM_RESULT_FAIL, "OwnedDeviceDecorator constructor: Failed to get Device Manager");
    IDevice* device = nullptr;
    if (find(*manager, &device) != DM_RESULT_SUCCESS || !device)
        throw DevMgrExc(DM_RESULT_FAIL, "OwnedDeviceDecorator constructor: Failed to get device for PID");
    return device;
}

} // namespace

// ---- Owned handle ---------------------------------------------------------------

class OwnedDeviceDecorator::BaseDeviceEventsReceiver final : public IBaseEventsCallback {
public:
    explicit BaseDeviceEventsReceiver(OwnedDeviceDecorator* owner) : owner_(owner) {}
    void onBaseEventReceived(const BaseEventArgs& args) override
    {
        // Other event types are ignored. The counts are the fixed sizes of the event's arrays, not
        // the length of the answer, so the receiving methods must find the end themselves.
        if (args.baseEventType == BASE_EVENT_TYPE_FEATURE_LOCK)
            owner_->LockedReceived(args.featureLocks, BASE_EVENT_FEATURE_LOCKS);
        else if (args.baseEventType == BASE_EVENT_TYPE_PASSWORD)
            owner_->PasswordReceived(args.password, BASE_EVENT_PASSWORD_BYTES);
    }

private:
    OwnedDeviceDecorator* owner_;
};

// Takes over the caller's reference, which the destructor gives back with Release. The receiver is
// only created here; request registers it when something is first asked for.
OwnedDeviceDecorator::OwnedDeviceDecorator(IDevice* device)
    : DeviceDecorator(device), m_receiver(std::make_unique<BaseDeviceEventsReceiver>(this))
{
}

OwnedDeviceDecorator::OwnedDeviceDecorator(const std::wstring& path)
    : OwnedDeviceDecorator(deviceFromManager(
          [&](IDeviceManager& manager, IDevice** out) { return manager.getDevice(path.c_str(), out); }))
{
}

OwnedDeviceDecorator::OwnedDeviceDecorator(eProductID productId)
    : OwnedDeviceDecorator(deviceFromManager([&](IDeviceManager& manager, IDevice** out) {
          return manager.getDevice(static_cast<eVendorID>(KORVANE_VID), productId, out);
      }))
{
}

OwnedDeviceDecorator::~OwnedDeviceDecorator()
{
    // Must come before Release, because it reaches the host command and the events through
    // m_device.
    unregisterEvents();
    if (m_device)
        m_device->Release();
    m_device = nullptr;
    // An answer delivered on another thread finishes before the receiver and
    // the promises go.
    std::scoped_lock both(m_passwordMutex, m_lockMutex);
    m_receiver.reset();
    // A request still waiting here ends with a broken_promise error at its future, so nobody waits
    // for an answer that cannot come.
    m_passwordRequests.clear();
    m_hid1LockRequests.clear();
    m_hid2LockRequests.clear();
}

void OwnedDeviceDecorator::unregisterEvents()
{
    // getHostCommand and getDeviceEvents throw when the device does not supply them. This runs in
    // the destructor, where an escaping exception would end the program.
    try {
        if (!m_device || !settingsOf(getHostCommand()))
            return;
        if (IBaseEvents* base = baseEventsOf(getDeviceEvents()))
            base->unregCbBaseEvents(m_receiver.get());
    } catch (...) {
    }
}

// The common path of the three reads. It registers the receiver, asks the device and, if the
// device accepts, leaves the promise in pending for PasswordReceived or LockedReceived to fulfil
// later. Otherwise unavailable settles the promise at once. Several requests may wait together,
// and one answer serves them all. Exceptions from getHostCommand or getDeviceEvents reach the
// caller in place of a future.
template <class T>
std::future<T> OwnedDeviceDecorator::request(std::mutex& lock, std::vector<std::promise<T>>& pending,
                                             CustomData kind,
                                             const std::function<void(std::promise<T>&)>& unavailable)
{
    std::promise<T> promise;
    // Taken first, because the promise may be moved into the list further down.
    std::future<T> future = promise.get_future();
    // Held until the promise is stored, so an answer at once finds it.
    std::lock_guard<std::mutex> guard(lock);
    IHostCommand* hostCommand = getHostCommand();
    IDeviceSettings* settings = settingsOf(hostCommand);
    // Looked up only when there are settings, so a non-null base also proves that settings can be
    // used below.
    IBaseEvents* base = settings ? baseEventsOf(getDeviceEvents()) : nullptr;
    if (base) {
        // Registration comes before getData; the other way round, a quick answer could arrive with
        // no receiver to take it.
        base->regCbBaseEvents(m_receiver.get());
        if (settings->getData(kind) == DM_RESULT_SUCCESS) {
            pending.push_back(std::move(promise));
            return future;
        }
    }
    unavailable(promise);
    return future;
}

std::future<std::string> OwnedDeviceDecorator::GetPassword()
{
    // Failure is an exception from the future's get(), since any string returned here would look
    // like a password.
    return request<std::string>(m_passwordMutex, m_passwordRequests, CUSTOM_DATA_PASSWORD,
                                [](std::promise<std::string>& promise) {
                                    promise.set_exception(std::make_exception_ptr(DevMgrExc(
                                        DM_RESULT_NOT_SUPPORTED, "The settings password could not be read")));
                                });
}

std::future<unsigned int> OwnedDeviceDecorator::HID1_GetFeatureLock()
{
    // When nothing can be read the future holds 0, the same value as a mask with no bit set.
    return request<unsigned int>(m_lockMutex, m_hid1LockRequests, CUSTOM_DATA_FEATURE_LOCK,
                                 [](std::promise<unsigned int>& promise) { promise.set_value(0); });
}

std::future<std::set<unsigned int>> OwnedDeviceDecorator::HID2_GetFeatureLock()
{
    // Here failure can be told apart: the future holds the marker set from notRead.
    return request<std::set<unsigned int>>(m_lockMutex, m_hid2LockRequests, CUSTOM_DATA_FEATURE_LOCK,
                                           [](std::promise<std::set<unsigned int>>& promise) {
                                               promise.set_value(notRead());
                                           });
}

DMResult OwnedDeviceDecorator::setData(CustomData kind, const uint8_t* data, int32_t length)
{
    IDeviceSettings* settings = settingsOf(getHostCommand());
    if (!settings)
        return DM_RESULT_NOT_SUPPORTED;
    return settings->setData(kind, data, length);
}

DMResult OwnedDeviceDecorator::SetPassword(const char* text)
{
    if (!text)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    // The length leaves out the terminating zero, so an empty text is sent as zero bytes.
    return setData(CUSTOM_DATA_PASSWORD, reinterpret_cast<const uint8_t*>(text),
                   static_cast<int32_t>(std::strlen(text)));
}

DMResult OwnedDeviceDecorator::HID1_SetFeatureLock(unsigned int mask)
{
    // Lowest byte first, whatever the byte order of the host: 0x00010203 is sent as 03 02 01 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                              static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)};
    return setData(CUSTOM_DATA_FEATURE_LOCK, bytes, sizeof bytes);
}

DMResult OwnedDeviceDecorator::HID2_SetFeatureLock(std::set<unsigned int>& ids)
{
    // Checked before the conversion, so a device without settings reports DM_RESULT_NOT_SUPPORTED
    // even for a set that would not fit.
    if (!settingsOf(getHostCommand()))
        return DM_RESULT_NOT_SUPPORTED;
    unsigned char data[kLockDataBytes] = {};
    // Goes into the conversion as the room in data; the same variable is then the number of bytes
    // sent.
    int length = kLockDataBytes;
    if (!hid2_feature_lock_settings_to_data(ids, data, length))
        return DM_RESULT_BUFFER_TOO_SMALL;
    return setData(CUSTOM_DATA_FEATURE_LOCK, data, length);
}

void OwnedDeviceDecorator::PasswordReceived(const uint8_t* bytes, size_t count)
{
    // The text ends at the first zero of the fixed-size field. "1234" followed by zeros gives four
    // characters, and a field without a zero is used whole.
    const uint8_t* end = bytes ? std::find(bytes, bytes + count, 0) : bytes;
    const std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(end - bytes));
    std::lock_guard<std::mutex> guard(m_passwordMutex);
    answerAll(m_passwordRequests, text);
}

void OwnedDeviceDecorator::LockedReceived(const FeatureLock* words, size_t count)
{
    std::lock_guard<std::mutex> guard(m_lockMutex);
    IHostCommand* hostCommand = nullptr;
    // getHostCommand throws when there is no host command, and that must not travel into the code
    // that delivers the event.
    try {
        hostCommand = getHostCommand();
    } catch (...) {
    }
    // The requests stay in their lists, so a later event can still answer them.
    if (!hostCommand || !words)
        return;
    // Value 19 marks a device that reports second-generation lock codes.
    if (!hostCommand->isSupported(static_cast<FeatureType>(19))) {
        // First-generation locks are bits spread over the words and merged with OR: words 0x1 and
        // 0x4 give the mask 0x5.
        unsigned int mask = 0;
        for (size_t i = 0; i < count; ++i)
            mask |= words[i];
        answerAll(m_hid1LockRequests, mask);
    } else {
        // Second-generation words are turned into a set of setting ids. The count is capped first
        // because the conversion takes an int.
        answerAll(m_hid2LockRequests,
                  hid2_feature_lock_data_to_settings(words, static_cast<int>(std::min<size_t>(count, INT32_MAX))));
    }
}

// ---- Connected handle --------------------------------------------------------------

// Calls reach the handle only while it lives: the destructor closes the gate,
// waiting for a call in progress.
class ConnectedDeviceDecorator::ConnectedDeviceEventsReceiver final : public IConnectedDeviceCallback {
public:
    explicit ConnectedDeviceEventsReceiver(ConnectedDeviceDecorator* owner) : owner_(owner) {}
    // The interface requires these four, but this handle waits only for feature locks.
    void onConnected(const pConnectedDeviceAddress&) override {}
    void onDisconnected(const pConnectedDeviceAddress&) override {}
    void onHeadsetStateChanged(const HeadsetStateEventArgs&) override {}
    void onBatteryLevelChanged(const BatteryLevelEventArgs&) override {}
    void onBaseEventReceived(const BaseEventArgs& args) override
    {
        if (args.baseEventType != BASE_EVENT_TYPE_FEATURE_LOCK)
            return;
        // Held during the whole call into the owner, which takes m_lockMutex inside it. The order
        // is gate_ first, then m_lockMutex, and other code must not reverse it.
        std::lock_guard<std::mutex> guard(gate_);
        if (owner_)
            owner_->LockedReceived(args.featureLocks, BASE_EVENT_FEATURE_LOCKS);
    }
    void close()
    {
        std::lock_guard<std::mutex> guard(gate_);
        owner_ = nullptr;
    }

private:
    std::mutex gate_;
    ConnectedDeviceDecorator* owner_;
};

ConnectedDeviceDecorator::ConnectedDeviceDecorator(IConnectedDevice* device)
    : m_device(device), m_receiver(std::make_unique<ConnectedDeviceEventsReceiver>(this))
{
}

ConnectedDeviceDecorator::~ConnectedDeviceDecorator()
{
    unregisterEvents();
    // Closed before m_lockMutex is taken. If this thread held that mutex while waiting for the
    // gate, a delivery holding the gate and waiting for the mutex would block both for good.
    m_receiver->close();
    std::lock_guard<std::mutex> guard(m_lockMutex);
    m_receiver.reset();
    m_settings.reset();
    // Requests still open end with a broken_promise error at their futures.
    m_lockRequests.clear();
}

void ConnectedDeviceDecorator::unregisterEvents()
{
    if (m_device && m_receiver)
        m_device->unregisterCallback(m_receiver.get());
}

// Writes the first 16 bytes as 32 lower-case hex digits, high half first and zeros kept: 0x4F
// becomes "4f" and 0x05 becomes "05". A missing device or DM_RESULT_FAIL gives an empty string.
std::wstring ConnectedDeviceDecorator::getSerialNumber() const
{
    uint8_t bytes[kTextLength] = {};
    if (!m_device || m_device->getSerialNumber(bytes, kTextLength) == DM_RESULT_FAIL)
        return {};
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (int i = 0; i < kSerialBytes; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

std::wstring ConnectedDeviceDecorator::getOriginDevicePath() const
{
    if (!m_device)
        return {};
    // The address object belongs to this method and is let go through its deleter on every return,
    // after the path has been copied into the result.
    std::unique_ptr<IConnectedDeviceAddress, IDisposableDeleter> address(m_device->getAddress());
    IDevice* origin = address ? address->getOriginDevice() : nullptr;
    wchar_t path[kTextLength + 1] = {};
    if (!origin || origin->getDevicePath(path, kTextLength) != DM_RESULT_SUCCESS)
        return {};
    return path;
}

// The caller must hold m_lockMutex, which guards m_settings. The settings are fetched on first use
// and kept; a failure is not remembered, so the next call tries again.
IConnectedDeviceSettings* ConnectedDeviceDecorator::settingsLocked()
{
    if (!m_settings && m_device) {
        IConnectedDeviceSettings* settings = nullptr;
        if (m_device->getConnectedDeviceSettings(&settings) == DM_RESULT_SUCCESS && settings)
            m_settings.reset(settings, IDisposableDeleter());
    }
    return m_settings.get();
}

// The pointer is lent: the handle keeps the settings and drops its hold on them in the destructor.
IConnectedDeviceSettings* ConnectedDeviceDecorator::getDeviceSettings()
{
    std::lock_guard<std::mutex> guard(m_lockMutex);
    return settingsLocked();
}

std::future<std::set<unsigned int>> ConnectedDeviceDecorator::GetFeatureLock()
{
    std::promise<std::set<unsigned int>> promise;
    std::future<std::set<unsigned int>> future = promise.get_future();
    std::lock_guard<std::mutex> guard(m_lockMutex);
    IConnectedDeviceSettings* settings = settingsLocked();
    // The order matters: the callback is registered before the data is asked for, and a failed
    // registration stops the request from being sent. The mutex stays held until the promise is
    // stored, so an answer from another thread cannot slip in between.
    if (settings && m_device->registerCallback(m_receiver.get()) == DM_RESULT_SUCCESS &&
        settings->getData(CUSTOM_DATA_FEATURE_LOCK) == DM_RESULT_SUCCESS) {
        m_lockRequests.push_back(std::move(promise));
        return future;
    }
    // Reached when the settings, the registration or the request failed. The future is ready at
    // once with the marker, so the caller does not wait.
    promise.set_value(notRead());
    return future;
}

DMResult ConnectedDeviceDecorator::SetFeatureLock(std::set<unsigned int>& ids)
{
    // Needed for settingsLocked and kept until setData returns, so an incoming answer waits in
    // LockedReceived meanwhile.
    std::lock_guard<std::mutex> guard(m_lockMutex);
    IConnectedDeviceSettings* settings = settingsLocked();
    if (!settings)
        return DM_RESULT_NOT_SUPPORTED;
    unsigned char data[kLockDataBytes] = {};
    int length = kLockDataBytes;
    if (!hid2_feature_lock_settings_to_data(ids, data, length))
        return DM_RESULT_BUFFER_TOO_SMALL;
    return settings->setData(CUSTOM_DATA_FEATURE_LOCK, data, length);
}

// Works on a copy and leaves the caller's set alone. For product 295 the set {0, 1, 3, 5} becomes
// {1, 5}; for any other product, or without a device, it comes back unchanged.
std::set<unsigned int> ConnectedDeviceDecorator::filterFeatureLock(const std::set<unsigned int>& ids)
{
    std::set<unsigned int> kept = ids;
    if (m_device && m_device->getProductID() == kNoPstnProduct)
        for (unsigned int id : kNoPstnSettings)
            kept.erase(id);
    return kept;
}

void ConnectedDeviceDecorator::LockedReceived(const FeatureLock* words, size_t count)
{
    // Without data the waiting requests are left for a later event.
    if (!words)
        return;
    std::lock_guard<std::mutex> guard(m_lockMutex);
    // The filter is applied before answering, so each waiting future gets the same reduced set.
    answerAll(m_lockRequests, filterFeatureLock(hid2_feature_lock_data_to_settings(
                                  words, static_cast<int>(std::min<size_t>(count, INT32_MAX)))));
}
