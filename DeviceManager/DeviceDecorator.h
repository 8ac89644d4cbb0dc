// Device handles: small objects wrapped around a device to ask it the
// common questions without going through its interfaces by hand.
//
// DeviceDecorator borrows its device (it neither owns nor releases it) and is
// cheap enough to build on the stack for a single question. The interface
// getters hand out the device's own objects, lent as the device lends them,
// and throw DevMgrExc (code DM_RESULT_FAIL) when the device cannot give them.
//
// OwnedDeviceDecorator owns its device and turns the device's answers to
// password and feature-lock requests into futures; ConnectedDeviceDecorator
// does the same for the locks of a borrowed connected device. The answers
// arrive as base events on the thread that delivers the device's events (for
// an attached device: its report reader, so the device must be attached); a
// request holds the handle's mutex until its promise is stored, so an answer
// always finds it. Every pending request of a kind gets the next answer of
// that kind. Destroying a handle breaks its pending promises (a waiting
// future then throws std::future_error, broken_promise). Nothing here logs a
// password or lock value.
#pragma once

#include "DeviceManager/DeviceManager/Enumerations.h"
#include "DeviceManager/DeviceManager/HostCommandTypes.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceManager.h"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class IConnectedDevice;
class IConnectedDeviceSettings;
class IDeviceAttributes;
class IDeviceEvents;
class IDeviceSettings;
class IHostCommand;
struct BaseEventArgs;

// The setting id that marks a lock set that could not be read.
inline constexpr unsigned int kLockSetNotRead = 56;

class DeviceDecorator {
public:
    explicit DeviceDecorator(IDevice* device) : m_device(device) {}
    virtual ~DeviceDecorator() = default;

    // Empty when the device answers DM_RESULT_FAIL.
    std::wstring getDevicePath() const;
    std::wstring getProductName() const;
    std::wstring getSerialNumber() const;

    // Null when the device has none; throws "Failed to get Host Command"
    // (and likewise) when the device's getter fails.
    IHostCommand* getHostCommand() const;
    IDeviceAttributes* getDeviceAttributes() const;
    IDeviceEvents* getDeviceEvents() const;

    // BATTERY_LEVEL_EMPTY when the host command has no IHostCommandExt.
    BatteryLevel getBatteryLevel() const;
    // The device itself, lent (null when there is none).
    IDevice* getDevice() const { return m_device; }
    // 6 (no DMResult name) when the host command has no IHostCommandExt.
    DMResult getBatteryInfo(BTBatteryStatus& status, int& level, BTChargingStatus& charging) const;

protected:
    IDevice* m_device;
};

class OwnedDeviceDecorator : public DeviceDecorator {
public:
    // Takes over the device.
    explicit OwnedDeviceDecorator(IDevice* device);
    // The device of the path, or the maker's attached device of the product
    // id, from the device manager. Throw DevMgrExc(DM_RESULT_FAIL)
    // "OwnedDeviceDecorator constructor: Failed to get Device Manager" or
    // "OwnedDeviceDecorator constructor: Failed to get device for PID".
    explicit OwnedDeviceDecorator(const std::wstring& path);
    explicit OwnedDeviceDecorator(eProductID productId);
    // Unsubscribes, releases the device (which stops its report reader and
    // waits for a delivery in progress), then breaks the pending promises.
    ~OwnedDeviceDecorator() override;
    OwnedDeviceDecorator(const OwnedDeviceDecorator&) = delete;
    OwnedDeviceDecorator& operator=(const OwnedDeviceDecorator&) = delete;

    // The settings password up to its first zero byte. When it cannot be
    // asked for, the future holds a DevMgrExc (DM_RESULT_NOT_SUPPORTED) rather
    // than a text, so that "could not be read" never passes for "no password".
    std::future<std::string> GetPassword();
    // DM_RESULT_NOT_SUPPORTED without a settings interface; 3 for null.
    DMResult SetPassword(const char* text);
    // The union of the next lock answer's words; ready with 0 when the
    // request cannot be made.
    std::future<unsigned int> HID1_GetFeatureLock();
    DMResult HID1_SetFeatureLock(unsigned int mask);
    // The setting ids of the next lock answer (second-generation codes);
    // ready with {kLockSetNotRead} when the request cannot be made.
    std::future<std::set<unsigned int>> HID2_GetFeatureLock();
    // DM_RESULT_BUFFER_TOO_SMALL when the ids do not fit one lock report.
    DMResult HID2_SetFeatureLock(std::set<unsigned int>& ids);
    // Unsubscribes from the device's base events; never throws.
    void unregisterEvents();

    // The answers, on the thread that fires the device's base events.
    void PasswordReceived(const uint8_t* bytes, size_t count);
    void LockedReceived(const FeatureLock* words, size_t count);

private:
    class BaseDeviceEventsReceiver;

    // Sends the request and keeps the promise, or answers at once with `unavailable`.
    template <class T>
    std::future<T> request(std::mutex& lock, std::vector<std::promise<T>>& pending, CustomData kind,
                           const std::function<void(std::promise<T>&)>& unavailable);
    DMResult setData(CustomData kind, const uint8_t* data, int32_t length);

    std::mutex m_passwordMutex;
    std::mutex m_lockMutex;
    std::vector<std::promise<std::string>> m_passwordRequests;
    std::vector<std::promise<std::set<unsigned int>>> m_hid2LockRequests;
    std::vector<std::promise<unsigned int>> m_hid1LockRequests;
    std::unique_ptr<BaseDeviceEventsReceiver> m_receiver;
};

// A device reached through an attached device; borrowed, never released here.
class ConnectedDeviceDecorator {
public:
    explicit ConnectedDeviceDecorator(IConnectedDevice* device);
    ~ConnectedDeviceDecorator();
    ConnectedDeviceDecorator(const ConnectedDeviceDecorator&) = delete;
    ConnectedDeviceDecorator& operator=(const ConnectedDeviceDecorator&) = delete;

    // The first 16 bytes of the serial number as 32 lower-case hex digits;
    // empty when the device answers DM_RESULT_FAIL.
    std::wstring getSerialNumber() const;
    // The path of the attached device it is reached through; empty on failure.
    std::wstring getOriginDevicePath() const;
    // The locked setting ids of the next lock answer; ready with
    // {kLockSetNotRead} when the settings interface or the request is missing.
    std::future<std::set<unsigned int>> GetFeatureLock();
    DMResult SetFeatureLock(std::set<unsigned int>& ids);
    // Fetched once and kept; lent. Null when the device has none.
    IConnectedDeviceSettings* getDeviceSettings();
    // Product 295 has no PSTN settings to lock (ids 0, 3 and 6 removed).
    std::set<unsigned int> filterFeatureLock(const std::set<unsigned int>& ids);
    void unregisterEvents();

    void LockedReceived(const FeatureLock* words, size_t count);

private:
    class ConnectedDeviceEventsReceiver;
    // Caller holds m_lockMutex.
    IConnectedDeviceSettings* settingsLocked();

    IConnectedDevice* m_device;
    std::mutex m_lockMutex;
    std::vector<std::promise<std::set<unsigned int>>> m_lockRequests;
    std::unique_ptr<ConnectedDeviceEventsReceiver> m_receiver;
    std::shared_ptr<IConnectedDeviceSettings> m_settings;
};
