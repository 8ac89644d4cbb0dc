// Reading the lock state of one device's settings and writing its settings,
// locks and settings password.
//
// A setter stands for one device: an attached device found by its product
// id, or a device reached through a base or dongle. On construction it
// gathers the locked settings: the device's own locks (a first-generation
// mask or a second-generation list) merged, for an attached device, with the
// software locks of its product's software-lock file. The constructor blocks
// its caller for the device's answers: up to 300 ms for an attached device,
// ten waits of 100 ms for a connected one (seam time). No lock of its own:
// use a setter from one thread at a time. It must not outlive the
// coordinator that made it.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "Settings/DeviceSettingsDefs.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class ConnectedDeviceDecorator;
class DeviceSettingsCoordinator;
class IConnectedDevice;
class IHostCommand;
class OwnedDeviceDecorator;

// An unsigned 16-bit USB product id.
using PID_T = uint16_t;

// Who changed a device's settings; passed through to the status listener.
enum SettingsChangeSource : int32_t {
    SETTINGS_CHANGE_SOURCE_RESTORE_DEFAULTS = 2,
};

class DeviceSettingSetter {
public:
    // An empty setter: every operation fails.
    DeviceSettingSetter();
    // The maker's attached device of that product id; throws DevMgrExc when
    // there is no device manager or no such device.
    DeviceSettingSetter(PID_T pid, DeviceSettingsCoordinator& coordinator);
    // A connected device; the setter keeps a share of it while it lives.
    DeviceSettingSetter(PID_T pid, std::shared_ptr<IConnectedDevice>& device, DeviceSettingsCoordinator& coordinator);
    ~DeviceSettingSetter();
    DeviceSettingSetter(DeviceSettingSetter&& other) noexcept;
    DeviceSettingSetter& operator=(DeviceSettingSetter&& other) noexcept;
    DeviceSettingSetter(const DeviceSettingSetter&) = delete;
    DeviceSettingSetter& operator=(const DeviceSettingSetter&) = delete;

    bool isHIDValid() const;
    bool isConnectedValid() const;

    // The lock set in ascending order; empty for an empty setter.
    std::vector<NDevSettingId> getLocked() const;

    // The software-lock file of the attached device's product. Reading a
    // missing file gives nothing; an unreadable one keeps the ids read
    // before the fault. Writing changes the file as it is on disk at that
    // moment (another process may share it): the ids in `unlocked` leave
    // it, those in `locks` are added, the others stay; nothing happens when
    // the device configuration folder is not available.
    std::set<NDevSettingId> loadswlocks();
    void saveswlocks(const std::set<NDevSettingId>& locks, const std::set<NDevSettingId>& unlocked = {});

    // True only when the attached device's password was read within 1 s and
    // equals the text (null counts as empty). A password that cannot be read
    // passes nothing. Neither the text nor the password is logged.
    bool IsPasswordOK(const char* text);
    void SetPassword(const char* text);

    // 0 when the setting was written, -1 otherwise; locks are not consulted.
    int Set(DevSettingData data);
    // Writes each setting, then tells the coordinator; 0 when the setter has
    // a device, -1 otherwise. The lockable form also writes the resulting
    // lock set to the device and, for an attached device, to the
    // software-lock file. A listener's exception passes to the caller.
    int GroupSet(std::vector<DevSettingData> data, SettingsChangeSource source);
    int GroupSet(std::vector<DevSettingDataLockable> data, SettingsChangeSource source);

private:
    friend class DeviceSettingsCoordinator;

    void gatherDeviceLocks();
    void gatherConnectedLocks();
    void applyLockState(const DevSettingDataLockable& element);
    void notifyCoordinator(SettingsChangeSource source);
    IHostCommand* hostCommand() const;

    std::unique_ptr<OwnedDeviceDecorator> m_device;
    std::unique_ptr<ConnectedDeviceDecorator> m_connected;
    std::set<NDevSettingId> m_locked;
    DeviceSettingsCoordinator* m_coordinator = nullptr;
    // Keeps the connected device alive for the handle that borrows it.
    std::shared_ptr<IConnectedDevice> m_connectedShare;
};

// Reads the record's setting from an attached device through the getter
// table and fills its value, constant and wireless flags.
DMResult GetDevSet(IHostCommand* hostCommand, DevSettingData* data, PID_T pid);
