/*
 * Reads a device's settings together with their lock states, and passes change reports on to
 * listeners. The four public reads meet in readSettings, which builds a setter, takes the lock set
 * from it once, then reads an attached device through its host command or a connected one through
 * its settings interface. A setter that cannot be built comes back empty, so the caller sees an
 * empty result and not an exception. Change reports travel the other way, from a setter or the
 * host to the listeners held here.
 */
#include "Settings/DeviceSettingsCoordinator.h"

#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Foundation/LogWriter.h"
#include "Settings/DeviceSettingAdapters.h"

#include <algorithm>
#include <cstdio>

namespace {

// The status pointer starts here, so a change reported before a listener is set reaches an object
// that does nothing.
NulDSSListener m_nulDSSlistener;

std::string hexPid(PID_T pid)
{
    // A 16-bit id prints as at most four digits, so eight bytes hold it and its terminator; 0x0A1B
    // gives "a1b", without padding.
    char text[8];
    std::snprintf(text, sizeof text, "%x", pid);
    return text;
}

std::vector<NDevSettingId> allSettings()
{
    std::vector<NDevSettingId> ids;
    // Relies on the ids running from 0 to kDevSettingCount - 1 without gaps; counting up makes a
    // full read ascending.
    for (int i = 0; i < kDevSettingCount; ++i)
        ids.push_back(static_cast<NDevSettingId>(i));
    return ids;
}

DevSettingDataLockable notRead(NDevSettingId id)
{
    DevSettingDataLockable record{};
    record.data.id = id;
    record.lockState = DEV_SETTING_LOCK_NOT_READ;
    return record;
}

} // namespace

DeviceSettingsCoordinator::DeviceSettingsCoordinator() : m_statusListener(&m_nulDSSlistener) {}

std::vector<DevSettingDataLockable> DeviceSettingsCoordinator::GetDeviceSettings(PID_T pid)
{
    FUNCLOG;
    return GetDevSettings(pid, {}, nullptr);
}

std::vector<DevSettingDataLockable> DeviceSettingsCoordinator::GetDevSettings(PID_T pid, std::vector<NDevSettingId> ids,
                                                                              std::shared_ptr<IConnectedDevice> device)
{
    FUNCLOG;
    if (ids.empty())
        ids = allSettings();
    return readSettings(pid, ids, device, "GetDevSettings error device PID: ");
}

std::vector<DevSettingDataLockable> DeviceSettingsCoordinator::readSettings(PID_T pid,
                                                                            const std::vector<NDevSettingId>& ids,
                                                                            const std::shared_ptr<IConnectedDevice>& device,
                                                                            const char* errorText)
{
    LogWriter_debug(("GetDevSettings device PID: " + hexPid(pid)).c_str(), __PRETTY_FUNCTION__, "<>");
    std::vector<DevSettingDataLockable> result;
    // A copy, because StartConnectedDeviceSettings takes a non-const reference; it also keeps the
    // device alive for the whole read.
    std::shared_ptr<IConnectedDevice> connected = device;
    // Stands outside the try block because both Start calls turn a failed construction into an
    // empty setter, which enters neither branch below.
    DeviceSettingSetter setter = connected ? StartConnectedDeviceSettings(pid, connected) : StartDeviceSettings(pid);
    try {
        // One snapshot of the locks serves all the ids of this read; a lock changed meanwhile does
        // not show.
        const std::vector<NDevSettingId> locked = setter.getLocked();
        auto lockStateOf = [&](NDevSettingId id) {
            return std::find(locked.begin(), locked.end(), id) != locked.end() ? DEV_SETTING_LOCKED
                                                                               : DEV_SETTING_NOT_LOCKED;
        };
        if (setter.isHIDValid()) {
            IHostCommand* hostCommand = setter.hostCommand();
            if (!hostCommand)
                return result;
            for (NDevSettingId id : ids) {
                DevSettingDataLockable record = notRead(id);
                // An id that fails to read is left out, so the result can be shorter than the
                // request: of three ids with the second failing, the first and third come back.
                // Match records by id, not by position.
                if (GetDevSet(hostCommand, &record.data, pid) == DM_RESULT_SUCCESS) {
                    record.lockState = lockStateOf(id);
                    result.push_back(record);
                }
            }
        } else if (setter.isConnectedValid()) {
            IConnectedDeviceSettings* raw = nullptr;
            if (connected->getConnectedDeviceSettings(&raw) != DM_RESULT_SUCCESS || !raw)
                return result;
            // Takes over the raw pointer so that Release runs on every way out of this branch, an
            // exception included, and before the setter and the device share are dropped.
            std::shared_ptr<IConnectedDeviceSettings> settings(raw, [](IConnectedDeviceSettings* s) { s->Release(); });
            for (NDevSettingId id : ids) {
                DevSettingDataLockable record = notRead(id);
                auto row = m_ConnectedDevSettGetter().find(id);
                if (row == m_ConnectedDevSettGetter().end())
                    continue;
                const DMResult read = row->second(settings.get(), &record.data);
                // Set after the getter has run, so these two flags replace whatever it stored; the
                // dial tone is the one connected setting marked wireless.
                record.data.isConstant = false;
                record.data.isWireless = id == DS_lyncDialTone;
                if (read == DM_RESULT_SUCCESS) {
                    record.lockState = lockStateOf(id);
                    result.push_back(record);
                }
            }
        }
    } catch (...) {
        // Records gathered before the exception are still returned, so this log line is the only
        // sign that the list was cut short.
        LogWriter_error((errorText + hexPid(pid)).c_str(), __PRETTY_FUNCTION__, "<>");
    }
    return result;
}

boost::optional<DevSettingDataLockable> DeviceSettingsCoordinator::GetDevSett(PID_T pid, NDevSettingId id,
                                                                              std::shared_ptr<IConnectedDevice> device)
{
    FUNCLOG;
    // The list holds one id, so it cannot be taken for the empty list that asks for all settings.
    std::vector<DevSettingDataLockable> read = GetDevSettings(pid, {id}, device);
    if (read.empty())
        return boost::none;
    return read.front();
}

DevSettingDataLockable DeviceSettingsCoordinator::GetDevSetting(PID_T pid, NDevSettingId id,
                                                                std::shared_ptr<IConnectedDevice> device)
{
    FUNCLOG;
    std::vector<DevSettingDataLockable> read = readSettings(pid, {id}, device, "GetDevSetting error device PID: ");
    return read.empty() ? notRead(id) : read.front();
}

DeviceSettingSetter DeviceSettingsCoordinator::StartDeviceSettings(PID_T pid)
{
    FUNCLOG;
    try {
        return DeviceSettingSetter(pid, *this);
    } catch (...) {
        return DeviceSettingSetter();
    }
}

DeviceSettingSetter DeviceSettingsCoordinator::StartConnectedDeviceSettings(PID_T pid,
                                                                            std::shared_ptr<IConnectedDevice>& device)
{
    FUNCLOG;
    try {
        return DeviceSettingSetter(pid, device, *this);
    } catch (...) {
        return DeviceSettingSetter();
    }
}

DeviceSettingSetter DeviceSettingsCoordinator::StartDeviceOrConnectedDeviceSettings(PID_T pid)
{
    FUNCLOG;
    if (m_provider) {
        // Once the provider names a device the choice is final: if its setter cannot be built, the
        // caller gets an empty one and the attached device is not tried.
        std::shared_ptr<IConnectedDevice> device = m_provider->GetConnectedDevice(pid);
        if (device)
            return StartConnectedDeviceSettings(pid, device);
    }
    return StartDeviceSettings(pid);
}

void DeviceSettingsCoordinator::RegisterConnectedDeviceProvider(IConnectedDeviceProvider* provider)
{
    FUNCLOG;
    m_provider = provider;
}

void DeviceSettingsCoordinator::SetDevSettStatusListener(IDeviceSettingsStatusListener* listener)
{
    FUNCLOG;
    // Null is accepted and silences status reports, because both senders test the pointer before
    // the call.
    m_statusListener = listener;
}

int DeviceSettingsCoordinator::RegisterListener(std::shared_ptr<DeviceSettingsCoordinatorListener> listener)
{
    FUNCLOG;
    return m_listeners.subscribe(listener) == detail::OBSERVABLE_DONE ? 0 : -1;
}

int DeviceSettingsCoordinator::UnRegisterListener(std::shared_ptr<DeviceSettingsCoordinatorListener> listener)
{
    FUNCLOG;
    return m_listeners.cancel_subscription(listener) == detail::OBSERVABLE_DONE ? 0 : -1;
}

void DeviceSettingsCoordinator::DeviceSettingsChanged(PID_T pid, std::wstring serialNumber, std::wstring devicePath,
                                                      std::vector<NDevSettingId>, SettingsChangeSource source)
{
    FUNCLOG;
    m_listeners.stable_fire(&DeviceSettingsCoordinatorListener::onDeviceSettingsChanged);
    // The serial number pointer refers to this call's own string, so a listener must copy the text
    // if it keeps it.
    if (m_statusListener)
        m_statusListener->DeviceSettingsChanged(pid, serialNumber.c_str(), devicePath, source);
}

void DeviceSettingsCoordinator::OnRestoreDefaultsApplied(PID_T pid, std::wstring serialNumber, std::wstring devicePath)
{
    FUNCLOG;
    if (m_statusListener)
        m_statusListener->DeviceSettingsChanged(pid, serialNumber.c_str(), devicePath,
                                                SETTINGS_CHANGE_SOURCE_RESTORE_DEFAULTS);
}
