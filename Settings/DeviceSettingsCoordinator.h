// The host's entry to device settings: the settings of a device with their
// lock states, setters to change them, and listeners that hear when a
// setter has changed a device's settings.
//
// The coordinator keeps no device state: every read builds a setter (which
// waits for the device's locks), reads through it and drops it. Any thread;
// listeners are called on the thread that ran the group change, with no lock
// of the coordinator held. The status listener and the provider are
// borrowed: they must outlive the coordinator or be replaced first.
#pragma once

#include "Foundation/ObservableBase.h"
#include "Settings/DeviceSettingSetter.h"

#include <boost/optional.hpp>

#include <memory>
#include <string>
#include <vector>

class IDeviceSettingsStatusListener {
public:
    virtual ~IDeviceSettingsStatusListener() = default;
    virtual void DeviceSettingsChanged(PID_T pid, const wchar_t* serialNumber, std::wstring devicePath,
                                       SettingsChangeSource source) = 0;
};

// The status listener that does nothing.
class NulDSSListener : public IDeviceSettingsStatusListener {
public:
    void DeviceSettingsChanged(PID_T, const wchar_t*, std::wstring, SettingsChangeSource) override {}
};

class DeviceSettingsCoordinatorListener {
public:
    virtual ~DeviceSettingsCoordinatorListener() = default;
    virtual void onDeviceSettingsChanged() = 0;
};

// Turns a product id into a device reached through a base or dongle.
class IConnectedDeviceProvider {
public:
    virtual ~IConnectedDeviceProvider() = default;
    // Empty when the product id names no connected device.
    virtual std::shared_ptr<IConnectedDevice> GetConnectedDevice(PID_T pid) = 0;
};

class IDeviceSettingsHandler {
public:
    virtual std::vector<DevSettingDataLockable> GetDeviceSettings(PID_T pid) = 0;
    virtual void SetDevSettStatusListener(IDeviceSettingsStatusListener* listener) = 0;

protected:
    ~IDeviceSettingsHandler() = default;
};

class DeviceSettingsCoordinator : public IDeviceSettingsHandler {
public:
    DeviceSettingsCoordinator();

    // Every readable setting of the attached device, ascending.
    std::vector<DevSettingDataLockable> GetDeviceSettings(PID_T pid) override;
    // The readable settings among `ids` (all when empty), in the order
    // given, of `device` when it is set, else of the attached device.
    std::vector<DevSettingDataLockable> GetDevSettings(PID_T pid, std::vector<NDevSettingId> ids,
                                                       std::shared_ptr<IConnectedDevice> device);
    // Nothing when the setting cannot be read.
    boost::optional<DevSettingDataLockable> GetDevSett(PID_T pid, NDevSettingId id,
                                                       std::shared_ptr<IConnectedDevice> device);
    // Lock state 2 when the setting cannot be read.
    DevSettingDataLockable GetDevSetting(PID_T pid, NDevSettingId id, std::shared_ptr<IConnectedDevice> device);

    // An empty setter when the device cannot be had.
    DeviceSettingSetter StartDeviceSettings(PID_T pid);
    DeviceSettingSetter StartConnectedDeviceSettings(PID_T pid, std::shared_ptr<IConnectedDevice>& device);
    // The provider's connected device for the product id, else the attached one.
    DeviceSettingSetter StartDeviceOrConnectedDeviceSettings(PID_T pid);

    // Null removes the provider.
    void RegisterConnectedDeviceProvider(IConnectedDeviceProvider* provider);
    void SetDevSettStatusListener(IDeviceSettingsStatusListener* listener) override;

    // 0 when added or removed; -1 for an empty pointer, a listener already
    // registered (adding) or one not registered (removing).
    int RegisterListener(std::shared_ptr<DeviceSettingsCoordinatorListener> listener);
    int UnRegisterListener(std::shared_ptr<DeviceSettingsCoordinatorListener> listener);

    // From setters after a group change: the listeners, then the status listener.
    void DeviceSettingsChanged(PID_T pid, std::wstring serialNumber, std::wstring devicePath,
                               std::vector<NDevSettingId> locked, SettingsChangeSource source);
    // From the host after it restored a device's defaults: the status listener only.
    void OnRestoreDefaultsApplied(PID_T pid, std::wstring serialNumber, std::wstring devicePath);

private:
    std::vector<DevSettingDataLockable> readSettings(PID_T pid, const std::vector<NDevSettingId>& ids,
                                                     const std::shared_ptr<IConnectedDevice>& device,
                                                     const char* errorText);

    detail::ObservableBase<DeviceSettingsCoordinatorListener, std::shared_ptr<DeviceSettingsCoordinatorListener>>
        m_listeners;
    IDeviceSettingsStatusListener* m_statusListener;
    IConnectedDeviceProvider* m_provider = nullptr;
};
