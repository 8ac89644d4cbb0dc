#include "Settings/DeviceSettingSetter.h"

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"
#include "Settings/DeviceSettingAdapters.h"
#include "Settings/DeviceSettingsCoordinator.h"
#include "Settings/FeatureLockConversion.h"
#include "Settings/RuntimeClientMode.h"
#include "Settings/SoftwareLocks.h"

#include <chrono>
#include <future>
#include <string>

namespace {

namespace seam = Korvane::TimeSeam;
using std::chrono::milliseconds;

constexpr milliseconds kDeviceLockWait{300};
constexpr milliseconds kConnectedLockStep{100};
constexpr int kConnectedLockSteps = 10;
constexpr milliseconds kPasswordWait{1000};
constexpr size_t kPasswordField = 30;

constexpr const char* kNoConfigFolder = "Device configuration folder is not available; software locks are not kept.";

template <class T>
bool arrives(std::future<T>& future, seam::Duration wait)
{
    return future.valid() && future.wait_until(seam::realDeadline(seam::now() + wait)) == std::future_status::ready;
}

// The four lock bits whose settings exist only on devices with the feature.
bool featureSupported(IHostCommand* hostCommand, FeatureLock bit)
{
    switch (bit) {
    case 0x10000: return hostCommand->isSupported(FEATURE_TYPE_ANTI_STARTLE);
    case 0x20000: return hostCommand->isSupported(FEATURE_TYPE_AUDIO_LIMITING);
    case 0x40000: return hostCommand->isSupported(FEATURE_TYPE_G616);
    case 0x80000: return hostCommand->isSupported(FEATURE_TYPE_TWA_PERIOD);
    default: return true;
    }
}

bool isHid2(IHostCommand* hostCommand) { return hostCommand->isSupported(FEATURE_TYPE_HID2_FEATURE_LOCK); }

std::set<unsigned int> asIds(const std::set<NDevSettingId>& locks) { return {locks.begin(), locks.end()}; }

// The vendor usage that carries a setting on a first-generation device; 0 for none.
uint16_t idToHID1UsagePage(NDevSettingId id, PID_T pid)
{
    switch (id) {
    case DS_ringToneVolumePstn:
    case DS_ringToneVolumeVoip:
    case DS_ringToneVolumeMobile:
    case DS_muteToneVolume:
    case DS_systemToneVolume: return 0xC2;
    case DS_ringTonePstn: return pid == 0x0411 || pid == 0x0412 ? 0xC6 : 0xC8;
    case DS_ringToneVoip: return pid == 0xAB01 || pid == 0xAB02 || pid == 0xAB11 || pid == 0xAB12 ? 0xC7 : 0xC8;
    case DS_ringToneMobile: return 0xC8;
    case DS_toneControlPstn: return 0xA7;
    case DS_toneControlVoip: return 0xA8;
    case DS_autoAnswerOnDon: return 0x70;
    case DS_autoTransferCall:
    case DS_autoPauseMedia:
    case DS_spokenAnswerIgnore: return (pid >= 0x0413 && pid <= 0x0416) || pid == 0x0717 || pid == 0x0718 ? 0x25 : 0;
    case DS_audioSensing: return 0xD7;
    case DS_tiltora: return 0xA3;
    case DS_defaultLineType: return 0xC3;
    case DS_lyncDialTone: return 0xD8;
    case DS_secondInboundCall: return 0x9F;
    case DS_autoConnectToMobile: return 0xCC;
    case DS_stopAutoConnectOnDock: return 0x97;
    case DS_bluetoothEnabled: return 0xCB;
    case DS_mobileVoiceCommands: return 0xCD;
    case DS_otaSubscription: return 0xA4;
    case DS_powerLevel: return 0xA6;
    case DS_audioBandwidthPstn:
    case DS_audioBandwidthVoip:
    case DS_audioBandwidthMobile: return 0xA2;
    case DS_twa:
    case DS_antiStartle:
    case DS_G616:
    case DS_twaPeriod: return 0xAA;
    case DS_volumeControlOrientation: return 0x42;
    case DS_A2DP: return 0x41;
    default: return 0;
    }
}

uint16_t idToHID2UsagePage(NDevSettingId id) { return id == DS_lyncDialTone ? 0xE2 : 0; }

bool getIsWireless(NDevSettingId id) { return id == DS_lyncDialTone; }

bool getIsConstant(IHostCommand* hostCommand, NDevSettingId id, PID_T pid)
{
    auto* ext = settings_detail::reach<IHostCommandExt>(hostCommand);
    if (!ext)
        return false;
    const uint16_t usage = isHid2(hostCommand) ? idToHID2UsagePage(id) : idToHID1UsagePage(id, pid);
    return usage != 0 && ext->isConstant(usage);
}

} // namespace

DeviceSettingSetter::DeviceSettingSetter() = default;

DeviceSettingSetter::DeviceSettingSetter(PID_T pid, DeviceSettingsCoordinator& coordinator)
    : m_device(std::make_unique<OwnedDeviceDecorator>(static_cast<eProductID>(pid))), m_coordinator(&coordinator)
{
    FUNCLOG;
    if (Korvane::RuntimeClientMode::isMassFirmwareUpdate())
        return;
    IDevice* device = m_device->getDevice();
    if (!device)
        return;
    device->attach();
    xcptnet(0, [&] {
        gatherDeviceLocks();
        return 0;
    });
    device->detach();
    for (NDevSettingId id : loadswlocks())
        m_locked.insert(id);
}

DeviceSettingSetter::DeviceSettingSetter(PID_T, std::shared_ptr<IConnectedDevice>& device,
                                         DeviceSettingsCoordinator& coordinator)
    : m_connected(std::make_unique<ConnectedDeviceDecorator>(device.get())), m_coordinator(&coordinator),
      m_connectedShare(device)
{
    FUNCLOG;
    if (device)
        gatherConnectedLocks();
}

DeviceSettingSetter::~DeviceSettingSetter()
{
    m_locked.clear();
    m_connected.reset();
    m_device.reset();
}

DeviceSettingSetter::DeviceSettingSetter(DeviceSettingSetter&& other) noexcept = default;
DeviceSettingSetter& DeviceSettingSetter::operator=(DeviceSettingSetter&& other) noexcept = default;

void DeviceSettingSetter::gatherDeviceLocks()
{
    IHostCommand* hc = hostCommand();
    if (!hc)
        return;
    if (isHid2(hc)) {
        std::future<std::set<unsigned int>> locks = m_device->HID2_GetFeatureLock();
        if (arrives(locks, kDeviceLockWait)) {
            m_locked.clear();
            for (unsigned int id : locks.get())
                m_locked.insert(static_cast<NDevSettingId>(id));
        }
        return;
    }
    hc->registerCommand(REGISTRATION_ATTACH);
    std::future<unsigned int> mask = m_device->HID1_GetFeatureLock();
    if (!arrives(mask, kDeviceLockWait))
        return;
    const unsigned int locked = mask.get();
    for (int i = 0; i < kDevSettingCount; ++i) {
        const auto id = static_cast<NDevSettingId>(i);
        const FeatureLock bit = to_feature_mask(id);
        if (locked & bit)
            m_locked.insert(id);
        else if (!featureSupported(hc, bit))
            m_locked.insert(id);
        else if (bit != 0)
            m_locked.erase(id);
    }
}

void DeviceSettingSetter::gatherConnectedLocks()
{
    std::future<std::set<unsigned int>> locks = m_connected->GetFeatureLock();
    for (int step = 0; step < kConnectedLockSteps; ++step) {
        if (!arrives(locks, kConnectedLockStep))
            continue;
        m_locked.clear();
        for (unsigned int id : locks.get())
            m_locked.insert(static_cast<NDevSettingId>(id));
        return;
    }
}

IHostCommand* DeviceSettingSetter::hostCommand() const { return m_device ? m_device->getHostCommand() : nullptr; }

bool DeviceSettingSetter::isHIDValid() const { return m_device && m_coordinator; }

// A connected handle over no device has nothing to write to.
bool DeviceSettingSetter::isConnectedValid() const { return m_connected && m_connectedShare && m_coordinator; }

std::vector<NDevSettingId> DeviceSettingSetter::getLocked() const
{
    FUNCLOG;
    if (!isHIDValid() && !isConnectedValid())
        return {};
    return {m_locked.begin(), m_locked.end()};
}

std::set<NDevSettingId> DeviceSettingSetter::loadswlocks()
{
    FUNCLOG;
    LogWriter_info("Loading software locks for device settings.", __PRETTY_FUNCTION__, "<>");
    if (!isHIDValid()) {
        LogWriter_warn("Not valid device object", __PRETTY_FUNCTION__, "<>");
        return {};
    }
    const std::string path = Korvane::SoftwareLocks::filePath(m_device->getDevice()->getProductID());
    if (path.empty()) {
        LogWriter_warn(kNoConfigFolder, __PRETTY_FUNCTION__, "<>");
        return {};
    }
    std::set<NDevSettingId> locks;
    if (Korvane::SoftwareLocks::read(path, locks) == Korvane::SoftwareLocks::ReadResult::Unreadable)
        LogWriter_error("Failed to deserialize device settings lock data", __PRETTY_FUNCTION__, "<>");
    return locks;
}

void DeviceSettingSetter::saveswlocks(const std::set<NDevSettingId>& locks, const std::set<NDevSettingId>& unlocked)
{
    FUNCLOG;
    LogWriter_info("Persisting software locks for device settings.", __PRETTY_FUNCTION__, "<>");
    if (!isHIDValid()) {
        LogWriter_warn("Not valid device object.", __PRETTY_FUNCTION__, "<>");
        return;
    }
    const std::string path = Korvane::SoftwareLocks::filePath(m_device->getDevice()->getProductID());
    if (path.empty()) {
        LogWriter_warn(kNoConfigFolder, __PRETTY_FUNCTION__, "<>");
        return;
    }
    if (!Korvane::SoftwareLocks::update(path, locks, unlocked))
        LogWriter_error("Failed to save locks to file.", __PRETTY_FUNCTION__, "<>");
}

bool DeviceSettingSetter::IsPasswordOK(const char* text)
{
    FUNCLOG;
    const std::string given = text ? text : "";
    if (!m_device || !m_device->getDevice())
        return false;
    return xcptnet(false, [&] {
        // The answer comes through this device object's reader.
        IDevice* device = m_device->getDevice();
        const bool attachedHere = !device->isAttached() && device->attach();
        std::future<std::string> answer = m_device->GetPassword();
        const bool arrived = arrives(answer, kPasswordWait);
        if (attachedHere)
            device->detach();
        if (!arrived)
            return false;
        std::string password = answer.get(); // throws when the password could not be read
        password = password.substr(0, std::min(password.find('\0'), kPasswordField));
        return password == given;
    });
}

void DeviceSettingSetter::SetPassword(const char* text)
{
    FUNCLOG;
    if (isHIDValid())
        m_device->SetPassword(text);
}

int DeviceSettingSetter::Set(DevSettingData data)
{
    FUNCLOG;
    try {
        DMResult result = DM_RESULT_FAIL;
        if (isHIDValid()) {
            auto row = m_DevSettSetter().find(data.id);
            if (row == m_DevSettSetter().end())
                return -1;
            result = row->second(hostCommand(), &data);
        } else if (isConnectedValid()) {
            auto row = m_ConnectedDevSettSetter().find(data.id);
            if (row == m_ConnectedDevSettSetter().end())
                return -1;
            IConnectedDeviceSettings* settings = m_connected->getDeviceSettings();
            if (!settings)
                return -1;
            result = row->second(settings, &data);
        } else {
            return -1;
        }
        return result == DM_RESULT_SUCCESS ? 0 : -1;
    } catch (...) {
        LogWriter_warn(("Error while applying device setting, id = " + std::to_string(data.id)).c_str(),
                       __PRETTY_FUNCTION__, "<>");
        return -1;
    }
}

void DeviceSettingSetter::notifyCoordinator(SettingsChangeSource source)
{
    if (isHIDValid()) {
        m_coordinator->DeviceSettingsChanged(m_device->getDevice()->getProductID(), m_device->getSerialNumber(),
                                             m_device->getDevicePath(), getLocked(), source);
    } else if (isConnectedValid()) {
        const PID_T pid = m_connectedShare ? m_connectedShare->getProductID() : 0;
        m_coordinator->DeviceSettingsChanged(pid, m_connected->getSerialNumber(), m_connected->getOriginDevicePath(),
                                             getLocked(), source);
    }
}

int DeviceSettingSetter::GroupSet(std::vector<DevSettingData> data, SettingsChangeSource source)
{
    FUNCLOG;
    if (!isHIDValid() && !isConnectedValid())
        return -1;
    for (const DevSettingData& element : data)
        Set(element);
    notifyCoordinator(source);
    return 0;
}

void DeviceSettingSetter::applyLockState(const DevSettingDataLockable& element)
{
    Set(element.data);
    if (element.lockState == DEV_SETTING_LOCKED)
        m_locked.insert(element.data.id);
    else
        m_locked.erase(element.data.id);
}

int DeviceSettingSetter::GroupSet(std::vector<DevSettingDataLockable> data, SettingsChangeSource source)
{
    FUNCLOG;
    IHostCommand* hc = isHIDValid() ? hostCommand() : nullptr;
    if (hc) {
        if (isHid2(hc)) {
            std::set<unsigned int> none;
            m_device->HID2_SetFeatureLock(none);
            for (const DevSettingDataLockable& element : data)
                applyLockState(element);
            std::set<unsigned int> ids = asIds(m_locked);
            m_device->HID2_SetFeatureLock(ids);
        } else {
            for (const DevSettingDataLockable& element : data)
                applyLockState(element);
            unsigned int mask = 0;
            for (NDevSettingId id : m_locked)
                mask |= to_feature_mask(id);
            m_device->HID1_SetFeatureLock(mask);
        }
        // The group's unlocks leave the file; locks others wrote there stay.
        std::set<NDevSettingId> unlocked;
        for (const DevSettingDataLockable& element : data)
            if (!m_locked.count(element.data.id))
                unlocked.insert(element.data.id);
        saveswlocks(m_locked, unlocked);
    } else if (isConnectedValid()) {
        std::set<unsigned int> none;
        m_connected->SetFeatureLock(none);
        for (const DevSettingDataLockable& element : data)
            applyLockState(element);
        std::set<unsigned int> ids = asIds(m_locked);
        m_connected->SetFeatureLock(ids);
    } else {
        return -1;
    }
    notifyCoordinator(source);
    return 0;
}

DMResult GetDevSet(IHostCommand* hostCommand, DevSettingData* data, PID_T pid)
{
    FUNCLOG;
    auto row = m_DevSettGetter().find(data->id);
    if (row == m_DevSettGetter().end())
        return DM_RESULT_FAIL;
    const DMResult result = row->second(hostCommand, data);
    data->isConstant = false;
    data->isWireless = getIsWireless(data->id);
    if (result == DM_RESULT_NOT_SUPPORTED)
        return result;
    data->isConstant = getIsConstant(hostCommand, data->id, pid);
    return result;
}
