// The device set and the primary device.
#include "CallManager/CallManager.h"

#include "CallManager/CallStateRecord.h"
#include "CallManager/MerrinCallHandler.h"
#include "CallManager/OmbrelCallHandler.h"
#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Foundation/ScopeExit.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidalResult.h"

#include <algorithm>
#include <chrono>

namespace Korvane {

namespace {

constexpr FeatureType kFeatureHID2 = static_cast<FeatureType>(19);
// Lets isBTHeadset recognise this product by its ID alone, without a feature query.
constexpr uint16_t kBluetoothHeadsetProduct = 0x0127;
// Connected devices released per unregistering at most, beyond the ones listed.
constexpr int kUnregisterMargin = 8;
// The owner's list and the walk's own share of a listed connected device.
constexpr long kListAndWalkShares = 2;

void info(const std::string& message, const char* function)
{
    LogWriter_info(message.c_str(), function, "<>");
}

// A null device matches no list, so the product tests built on this can be called without a check
// of their own.
bool productIn(IDevice* device, std::initializer_list<uint16_t> ids)
{
    if (!device)
        return false;
    uint16_t id = device->getProductID();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Folds a null device and a failed query into one null result, which callers test instead of a
// DMResult.
IHostCommand* hostCommandOf(IDevice* device)
{
    IHostCommand* command = nullptr;
    if (!device || device->getHostCommand(&command) != DM_RESULT_SUCCESS)
        return nullptr;
    return command;
}

IDeviceListener* listenerOf(IDevice* device)
{
    IDeviceListener* listener = nullptr;
    if (!device || device->getDeviceListener(&listener) != DM_RESULT_SUCCESS)
        return nullptr;
    return listener;
}

// A device whose host command can't be had counts as lacking the feature.
bool supports(IDevice* device, FeatureType feature)
{
    IHostCommand* command = hostCommandOf(device);
    return command && command->isSupported(feature);
}

// Goes by way of the device's manager, since the extension is looked up there. The cast gives null
// both when the manager has no extension and when it is of another type.
IDeviceExt* extensionOf(IDevice* device)
{
    if (!device)
        return nullptr;
    IDeviceManager* manager = device->getDeviceManager();
    if (!manager)
        return nullptr;
    return dynamic_cast<IDeviceExt*>(manager->getDeviceExtension(device));
}

// Gives an empty path for a null device. GetDeviceFromPath refuses empty paths, so such a record
// can't be matched by accident.
std::wstring pathOf(IDevice* device)
{
    return device ? DeviceDecorator(device).getDevicePath() : std::wstring();
}

// True only when the state was read and is AUDIO_STATE_MONOOFF; a device that can't be asked
// counts as not idle.
bool idleOf(IDevice* device)
{
    IHostCommand* command = hostCommandOf(device);
    AudioState state = AUDIO_STATE_UNKNOWN;
    return command && command->getAudioState(state) == DM_RESULT_SUCCESS && state == AUDIO_STATE_MONOOFF;
}

// The fallback is what remains when there is no listener to ask. AddDeviceToSet passes false for a
// new record, StepUpDevice the value already recorded, so a device without a listener keeps its
// last known state.
bool mutedOf(IDevice* device, bool fallback)
{
    IDeviceListener* listener = listenerOf(device);
    bool muted = fallback;
    if (listener)
        listener->getMute(muted);
    return muted;
}

} // namespace

// The five product tests below go by product ID alone and their lists don't overlap: 0x0412 is
// Merrin and nothing else. A new ID belongs in one list only, because AddDeviceToSet chooses the
// call handler from these answers.
bool CallManager::isMerrinDevice(IDevice* device) { return productIn(device, {0x0411, 0x0412}); }
bool CallManager::isTamsorDevice(IDevice* device) { return productIn(device, {0x0413, 0x0414, 0x0415, 0x0416}); }
bool CallManager::isK7Device(IDevice* device) { return productIn(device, {0x0417, 0x0418}); }
bool CallManager::isFrellDevice(IDevice* device) { return productIn(device, {0xAB01, 0xAB02, 0xAB11, 0xAB12}); }
bool CallManager::isOmbrelDevice(IDevice* device) { return productIn(device, {0xAC01, 0xAC11, 0xAC20}); }
// Asked of the device as a feature, not read from a product list, so it can be true together with
// one of the product tests above.
bool CallManager::isHID2Device(IDevice* device) { return supports(device, kFeatureHID2); }
bool CallManager::isMultiInterfaceDevice(IDevice* device)
{
    return supports(device, FEATURE_TYPE_MULTIPLE_INTERFACE_SUPPORT);
}

// Headsets found here are kept out of the device set: the listing functions pass over them and
// setActiveDevice refuses them. The product ID is tried first, which spares the known product a
// host command query.
bool CallManager::isBTHeadset(IDevice* device)
{
    if (!device)
        return false;
    if (device->getProductID() == kBluetoothHeadsetProduct)
        return true;
    return supports(device, FEATURE_TYPE_BT_HEADSET);
}

bool CallManager::isKorvaneDevice(const std::wstring& path)
{
    return hidal_is_korvane_device(path);
}

// Used for log texts, so a failure gives an empty name instead of an error.
std::string CallManager::GetProductName(IDevice* device)
{
    wchar_t buffer[kProductNameBuffer] = {};
    if (!device || device->getProductName(buffer, kProductNameBuffer) != DM_RESULT_SUCCESS)
        return std::string();
    return Converter::ConvertToString(buffer);
}

// The narrow form of the path, for logs. Lookups compare the wide form from pathOf.
std::string CallManager::GetDevicePath(IDevice* device)
{
    wchar_t buffer[kDevicePathBuffer] = {};
    if (!device || device->getDevicePath(buffer, kDevicePathBuffer) != DM_RESULT_SUCCESS)
        return std::string();
    return Converter::ConvertToString(buffer);
}

// The callers here send state 1 once a device has become primary and state 2 when the primary is
// about to be given up.
DeviceStateEventArgs CallManager::makeDeviceState(int32_t state, const std::wstring& path)
{
    DeviceStateEventArgs args{};
    args.state = state;
    copyToField(args.devicePath, path);
    return args;
}

void CallManager::DeviceStateChanged(const DeviceStateEventArgs& args)
{
    // Every device notice comes under deviceOpsLock, which keeps it in step
    // with the device changes, and some (a detach by setActiveDevice) under
    // mainLock too: marked so, a plug-in operation inside it is refused, as
    // inside a call-state notice.
    const DeliveryScope underMainLock(true);
    for (ICallManagerCallback* callback : subscribers())
        callback->OnDeviceStateChanged(args);
}

// Compares pointers only and never reads through the argument, so it can be asked about a device
// that may have left the set. The answer holds only while the caller keeps mainLock.
bool CallManager::IsValid(IDevice* device)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    return device && std::any_of(deviceSet.begin(), deviceSet.end(),
                                 [device](DeviceInfo* record) { return record->device == device; });
}

// The record stays in the set and belongs to it. A caller that goes on using it should hold
// mainLock around both the lookup and the use; the lock is recursive, so taking it again here is
// fine.
DeviceInfo* CallManager::GetDeviceFromPath(const std::wstring& path)
{
    // A record without a device has an empty path too and would match.
    if (path.empty())
        return nullptr;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    for (DeviceInfo* record : deviceSet) {
        if (pathOf(record->device) == path) {
            info("Found a match for DevicePath " + Converter::ConvertToString(path), __PRETTY_FUNCTION__);
            return record;
        }
    }
    info("Unable to find a match for DevicePath " + Converter::ConvertToString(path), __PRETTY_FUNCTION__);
    return nullptr;
}

// A primary that is set but no longer attached counts as none. The pointer is the record's own and
// no reference is added here, so it is covered only while the caller holds mainLock.
IDevice* CallManager::GetDevice()
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    if (primaryDeviceInfo && primaryDeviceInfo->device && primaryDeviceInfo->device->isAttached())
        return primaryDeviceInfo->device;
    return nullptr;
}

// The output is written even on failure, as null. It may be omitted by a caller that only wants to
// know whether there is an attached primary.
bool CallManager::getDevice(ppDevice out)
{
    FUNCLOG;
    IDevice* device = GetDevice();
    if (out)
        *out = device;
    return device != nullptr;
}

// Searches the whole set, not just the primary, and doesn't ask whether the device is attached. On
// a miss the output is left as it was.
bool CallManager::getDevice(const wchar_t* devicePath, ppDevice out)
{
    FUNCLOG;
    if (!devicePath)
        return false;
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    DeviceInfo* record = GetDeviceFromPath(devicePath);
    if (!record)
        return false;
    if (out)
        *out = record->device;
    return record->device != nullptr;
}

// Each device comes out of the group with a reference. Those passed over are released on the spot;
// those returned are the caller's to release or to hand to AddDeviceToSet. An unavailable manager
// and an empty bus both give an empty list.
std::vector<IDevice*> CallManager::GetAllConnectedDevices()
{
    std::vector<IDevice*> devices;
    IDeviceGroup* group = nullptr;
    if (!deviceManager || deviceManager->getDevices(VENDOR_ID_KORVANE, &group) != DM_RESULT_SUCCESS || !group)
        return devices;
    while (IDevice* device = group->getDevice()) {
        // The manager may still list a device whose path was marked absent; it is left out until
        // markPresent clears the path.
        if (isBTHeadset(device) || isAbsent(pathOf(device)))
            device->Release();
        else
            devices.push_back(device);
    }
    group->Release();
    return devices;
}

// True only for the first mark of a path, so a repeated removal can be told from a new one. The
// set has a lock of its own, held just for the one operation, so these three can be called with or
// without mainLock.
bool CallManager::markAbsent(const std::wstring& path)
{
    std::lock_guard<std::mutex> guard(absentLock_);
    return absentPaths_.insert(path).second;
}

void CallManager::markPresent(const std::wstring& path)
{
    std::lock_guard<std::mutex> guard(absentLock_);
    absentPaths_.erase(path);
}

bool CallManager::isAbsent(const std::wstring& path)
{
    std::lock_guard<std::mutex> guard(absentLock_);
    return absentPaths_.count(path) != 0;
}

// The caller gets the reference of the device returned; all others taken from the group are
// released here.
IDevice* CallManager::GetFirstDevice()
{
    IDeviceGroup* group = nullptr;
    if (!deviceManager || deviceManager->getDevices(VENDOR_ID_KORVANE, &group) != DM_RESULT_SUCCESS || !group)
        return nullptr;
    IDevice* found = nullptr;
    while (!found) {
        IDevice* device = group->getDevice();
        if (!device)
            break;
        if (isBTHeadset(device))
            device->Release();
        else
            found = device;
    }
    // The rest of the group is released with it.
    while (IDevice* rest = group->getDevice())
        rest->Release();
    group->Release();
    return found;
}

// Each step needs the one before: attach, then command registration, then the listener callback.
// AddDeviceToSet makes a record only if all of them succeed.
bool CallManager::RegisterAndAttachToDevice(IDevice* device)
{
    if (!device)
        return false;
    device->attach();
    if (!device->isAttached())
        return false;
    IHostCommand* command = hostCommandOf(device);
    if (!command) {
        LogWriter_error("Unable to get HostCommand for device ", __PRETTY_FUNCTION__, "<>");
        return false;
    }
    if (command->registerCommand(REGISTRATION_EXSIGNCM) != DM_RESULT_SUCCESS) {
        LogWriter_error("Unable to register with device", __PRETTY_FUNCTION__, "<>");
        return false;
    }
    IDeviceListener* listener = listenerOf(device);
    if (!listener || listener->registerCallback(this) != DM_RESULT_SUCCESS) {
        LogWriter_error("Unable to get DeviceListener", __PRETTY_FUNCTION__, "<>");
        return false;
    }
    // Reached only once the callback is registered, so a device refused above never has its
    // display set up.
    InitDisplayDevice(device);
    info("Attached to device..." + GetProductName(device), __PRETTY_FUNCTION__);
    return true;
}

// False means only that the host command could not be had. By then the callback is gone and the
// device detached, and RemoveDeviceFromSet drops the record whatever the result.
bool CallManager::UnregisterAndDetachDevice(IDevice* device, bool present)
{
    if (!device)
        return false;
    // Sent first, while the device is still attached and its path can be given with the event.
    if (isTamsorDevice(device))
        FireSMCallStateChangedEvent(DOFF, pathOf(device));
    if (IDeviceListener* listener = listenerOf(device))
        listener->unregisterCallback(this);
    device->detach();
    IHostCommand* command = nullptr;
    DMResult result = device->getHostCommand(&command);
    if (result != DM_RESULT_SUCCESS) {
        LogWriter_error(("Unable to get HostCommand DMResult:" + std::to_string(result)).c_str(), __PRETTY_FUNCTION__,
                        "<>");
        return false;
    }
    // A device that left the bus hears no sign-off: the report would go nowhere.
    if (command && present)
        command->registerCommand(REGISTRATION_SIGNOFF);
    return true;
}

// On success the record takes over the caller's reference to the device, and RemoveDeviceFromSet
// gives it back. On null the reference stays with the caller, who must release it, as both callers
// here do.
DeviceInfo* CallManager::AddDeviceToSet(IDevice* device)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    if (!device)
        return nullptr;
    std::wstring path = pathOf(device);
    // Two records with one path would make GetDeviceFromPath ambiguous, so a second device with
    // the same path is refused before it is attached.
    if (GetDeviceFromPath(path)) {
        LogWriter_error(("Device " + GetProductName(device) + "already exists!!...").c_str(), __PRETTY_FUNCTION__,
                        "<>");
        info("Failed to Add Device!!...", __PRETTY_FUNCTION__);
        return nullptr;
    }
    // Done before the record exists, so a refusal leaves nothing to undo in the set.
    if (!RegisterAndAttachToDevice(device)) {
        info("Failed to Add Device!!...", __PRETTY_FUNCTION__);
        return nullptr;
    }
    auto* record = new DeviceInfo;
    record->device = device;
    record->isMerrin = isMerrinDevice(device);
    record->isFrell = isFrellDevice(device);
    record->isOmbrel = isOmbrelDevice(device);
    record->isK7 = isK7Device(device);
    record->isHID2 = isHID2Device(device);
    record->isMultiInterface = isMultiInterfaceDevice(device);
    record->audioState = 2;
    record->muted = mutedOf(device, false);
    record->idle = idleOf(device);
    record->lastAudioLinkChange =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // Kept beside record->callHandler so that BringInLines can be called on the Ombrel type once
    // the record is in the set.
    std::shared_ptr<OmbrelCallHandler> ombrel;
    // The handler is given a raw pointer to the record that owns it, so the record must not be
    // deleted while the handler is in use.
    if (record->isMerrin)
        record->callHandler = std::make_shared<MerrinCallHandler>(this, record);
    else if (record->isOmbrel)
        record->callHandler = ombrel = std::make_shared<OmbrelCallHandler>(this, record);
    else
        record->callHandler = std::make_shared<DefaultCallHandler>(this, record);
    deviceSet.push_back(record);
    // Wakes those waiting for a device only after the record is in the set.
    deviceAvailable.notify_all();
    // Once the record is complete, so that a base alone in the set brings its lines in too.
    if (ombrel)
        ombrel->BringInLines();
    deviceEventQueue.Enqueue(std::make_shared<CMDeviceEvent>(CM_DEVICE_EVENT_ARRIVED, path));
    info("Found Device!!..." + GetProductName(device) + " Device Path : " + GetDevicePath(device), __PRETTY_FUNCTION__);
    return record;
}

// With release, the record leaves the set for good: calls are cut loose, the device is detached
// and its reference given back. Without it, the record only stops being primary and stays in the
// set, still attached, as setActiveDevice needs when it changes devices. The flag present says
// whether the device can still hear a sign-off.
bool CallManager::RemoveDeviceFromSet(DeviceInfo* record, bool release, bool present)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    if (!record)
        return false;
    bool result = true;
    if (release) {
        // No call may keep a pointer to a record that is about to be retired. The calls stay in
        // the table with no device.
        for (auto& [key, call] : callTable) {
            if (call->device == record) {
                call->devicePath.clear();
                call->device = nullptr;
            }
        }
        // Every member leaves its connected devices; the primary is the only
        // one registered for them.
        if (record == primaryDeviceInfo)
            UnregisterForConnectedDevices(record->device);
        result = UnregisterAndDetachDevice(record->device, present);
        // DetachFromAllConnectedDevices walks a copy of this vector because of this erase.
        auto it = std::find(deviceSet.begin(), deviceSet.end(), record);
        if (it != deviceSet.end())
            deviceSet.erase(it);
    }
    // Runs before the device is released below, since StepDownDevice still reads its name and
    // compares its pointer.
    if (record == primaryDeviceInfo) {
        // With release this was already done above, ahead of the detach.
        if (!release)
            UnregisterForConnectedDevices(record->device);
        StepDownDevice(record);
    }
    if (release) {
        if (record->device)
            record->device->Release();
        // Its handler's session may wait, as it goes, for a call to it under
        // way: it is deleted once the caller let go of the locks.
        retiredRecords_.push_back(record);
    }
    return result;
}

// For a device that has left the bus: it is released fully and, with present false, gets no
// sign-off.
bool CallManager::RemoveDeviceFromSet(const std::wstring& path)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    DeviceInfo* record = GetDeviceFromPath(path);
    if (!record)
        return false;
    return RemoveDeviceFromSet(record, true, false);
}

// Makes the record primary without attaching it; AddDeviceToSet has done that before. It doesn't
// step down an earlier primary, so the caller clears that first.
bool CallManager::StepUpDevice(DeviceInfo* record)
{
    if (!record || !record->device)
        return false;
    info("Making device as primary", __PRETTY_FUNCTION__);
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    primaryDeviceInfo = record;
    // Read afresh, since the values may date from when the record was added.
    record->muted = mutedOf(record->device, record->muted);
    record->idle = idleOf(record->device);
    // The callback registered here is taken back by UnregisterForConnectedDevices. A device
    // without the extension becomes primary all the same.
    if (IDeviceExt* extension = extensionOf(record->device)) {
        extension->registerCallback(this);
        extension->getAllConnectedDevices();
    }
    return true;
}

// Takes away only the role of primary. The record stays in deviceSet and the device attached
// unless the caller goes on to remove them.
void CallManager::StepDownDevice(DeviceInfo* record)
{
    if (!record || !record->device)
        return;
    audioPlayer.Stop();
    std::string name = GetProductName(record->device);
    info("Stepping down device" + name + "from primary", __PRETTY_FUNCTION__);
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    // Another record may be primary by now, and that one is left alone.
    if (primaryDeviceInfo && primaryDeviceInfo->device == record->device)
        primaryDeviceInfo = nullptr;
    info("Made device " + name + "as secondary device", __PRETTY_FUNCTION__);
}

// The first device that could be added becomes primary. The notice goes out after mainLock is let
// go, with the path copied while it was held.
bool CallManager::AttachToAnyDevice()
{
    if (!AttachToAllConnectedDevices())
        return false;
    std::wstring path;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        if (deviceSet.empty())
            return false;
        StepUpDevice(deviceSet.front());
        if (!primaryDeviceInfo || !primaryDeviceInfo->device)
            return true;
        path = pathOf(primaryDeviceInfo->device);
    }
    DeviceStateChanged(makeDeviceState(1, path));
    return true;
}

bool CallManager::AttachToAllConnectedDevices()
{
    // Listed before anything is detached: if nothing is found, the present set stays as it is.
    std::vector<IDevice*> devices = GetAllConnectedDevices();
    if (devices.empty())
        return false;
    // Clears the old records first, or every device still connected would be refused as a
    // duplicate. These records are retired, so the caller must arrange for deleteRetiredRecords.
    DetachFromAllConnectedDevices();
    bool any = false;
    std::vector<IDevice*> refused;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        for (IDevice* device : devices) {
            if (AddDeviceToSet(device))
                any = true;
            else
                refused.push_back(device);
        }
    }
    // AddDeviceToSet didn't take these references over. They are dropped after mainLock is let go.
    for (IDevice* device : refused)
        device->Release();
    return any;
}

// Must be called without mainLock or deviceOpsLock held, since a handler may wait for a call under
// way as it is destroyed. The swap empties the shared list under the lock, so two callers can't
// delete the same record.
void CallManager::deleteRetiredRecords()
{
    std::vector<DeviceInfo*> retired;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        retired.swap(retiredRecords_);
    }
    for (DeviceInfo* record : retired)
        delete record;
}

bool CallManager::DetachFromAllConnectedDevices()
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    // A copy, because each removal erases from deviceSet and would upset a walk over it.
    std::vector<DeviceInfo*> members = deviceSet;
    bool any = false;
    for (DeviceInfo* record : members)
        any = RemoveDeviceFromSet(record, true) || any;
    return any;
}

// Hands the role of primary to the device at the path. All checks on the new device come before
// the old one is given up, so a wrong path, an absent device or a Bluetooth headset leaves the
// current primary in place. The old record stays in the set, which keeps the pointer usable for
// moving its calls afterwards.
CMResult CallManager::setActiveDevice(const wchar_t* devicePath)
{
    FUNCLOG;
    std::wstring path = devicePath ? devicePath : L"";
    // Taken before mainLock, in the same order as in setCallControl; the opposite order in one
    // place could deadlock.
    std::lock_guard<Korvane::RankedMutex> ops(deviceOpsLock);
    info("Setting active device. path" + Converter::ConvertToString(path), __PRETTY_FUNCTION__);
    if (!callControlEnabled) {
        info("Call control is disabled, ignore command to change active device.", __PRETTY_FUNCTION__);
        return CM_RESULT_FAIL;
    }
    DeviceInfo* old = nullptr;
    DeviceInfo* record = nullptr;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        IDevice* probe = nullptr;
        if (!deviceManager || deviceManager->getDevice(path.c_str(), &probe) != DM_RESULT_SUCCESS || !probe) {
            LogWriter_error("Could not get new active device", __PRETTY_FUNCTION__, "<>");
            return CM_RESULT_FAIL;
        }
        // Asked before the probe's reference is dropped on the next line.
        bool bluetooth = isBTHeadset(probe);
        probe->Release();
        if (isAbsent(path)) {
            LogWriter_error("Device is gone, its arrival is still to come", __PRETTY_FUNCTION__, "<>");
            return CM_RESULT_FAIL;
        }
        if (bluetooth) {
            LogWriter_error("Device is BT headset, skipping active device detach", __PRETTY_FUNCTION__, "<>");
            return CM_RESULT_FAIL;
        }
        if (primaryDeviceInfo) {
            // Choosing the current device again is a success with no notices and no calls moved. A
            // primary that is no longer attached doesn't count and goes through the change.
            if (pathOf(primaryDeviceInfo->device) == path && primaryDeviceInfo->device->isAttached()) {
                info("Device is already active", __PRETTY_FUNCTION__);
                return CM_RESULT_SUCCESS;
            }
            info("Detach from current device", __PRETTY_FUNCTION__);
            DeviceStateChanged(makeDeviceState(2, pathOf(primaryDeviceInfo->device)));
            old = primaryDeviceInfo;
            // Without release: the device stays attached and its calls keep pointing to the record
            // until they are moved at the end.
            RemoveDeviceFromSet(old, false);
        }
        // Still set means that stepping down did not clear it, and a second primary must not be
        // put over it.
        if (primaryDeviceInfo) {
            LogWriter_error("Conflicting requests to set active device", __PRETTY_FUNCTION__, "<>");
            return CM_RESULT_FAIL;
        }
        // A device already in the set is reused; only an unknown one is fetched from the manager
        // and added.
        record = GetDeviceFromPath(path);
        if (!record || !record->device) {
            IDevice* fresh = nullptr;
            if (deviceManager->getDevice(path.c_str(), &fresh) != DM_RESULT_SUCCESS || !fresh) {
                LogWriter_error("Unable to get Device from Device path", __PRETTY_FUNCTION__, "<>");
            } else if (isBTHeadset(fresh)) {
                LogWriter_error("Device is BT headset, skipping device attach", __PRETTY_FUNCTION__, "<>");
                fresh->Release();
            } else {
                record = AddDeviceToSet(fresh);
                // The record was not made, so the reference from getDevice is still ours to drop.
                if (!record)
                    fresh->Release();
            }
        }
        if (!record) {
            info("Unable to find device with specified device path", __PRETTY_FUNCTION__);
            return CM_RESULT_FAIL;
        }
        if (!StepUpDevice(record)) {
            LogWriter_error("Unable to make device as primary device", __PRETTY_FUNCTION__, "<>");
            return CM_RESULT_FAIL;
        }
        info("Successfully attached to device ", __PRETTY_FUNCTION__);
    }
    // Sent once mainLock is free, but still under deviceOpsLock, so no other change of device can
    // slip its notices in between.
    DeviceStateChanged(makeDeviceState(1, path));
    return TransferCallsUsingOldDeviceToNewDevice(old, path) ? CM_RESULT_SUCCESS : CM_RESULT_FAIL;
}

// Looks the new record up again by path because mainLock was let go in between; false means it has
// left the set. Only VoIP calls move. With old null, when there was no primary before, the calls
// taken are those without a device, such as those RemoveDeviceFromSet cut loose.
bool CallManager::TransferCallsUsingOldDeviceToNewDevice(DeviceInfo* old, std::wstring newPath)
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    DeviceInfo* record = GetDeviceFromPath(newPath);
    if (!record)
        return false;
    // Collected first, so that the table is not being walked while UpdateDeviceInfo runs.
    std::vector<ptCall> moving;
    for (auto& [key, call] : callTable)
        if (call->device == old && call->lineType == LINE_TYPE_VOIP)
            moving.push_back(call);
    for (ptCall& call : moving)
        UpdateDeviceInfo(call, record);
    return true;
}

// Acts only on a change: setting the present value again is a success that touches no device. On
// enabling, CM_RESULT_FAIL says that no device could be attached; the setting itself stays on.
CMResult CallManager::setCallControl(bool enable)
{
    FUNCLOG;
    // Declared before both locks, so it is destroyed after them and the records are deleted with
    // neither held.
    ScopeExit retired([this] { deleteRetiredRecords(); });
    std::lock_guard<Korvane::RankedMutex> ops(deviceOpsLock);
    std::unique_lock<Korvane::RankedRecursiveMutex> lock(mainLock);
    bool was = callControlEnabled;
    callControlEnabled = enable;
    if (enable && !was) {
        info("Setting call control: true", __PRETTY_FUNCTION__);
        // Let go so that AttachToAnyDevice can send its notice without mainLock; deviceOpsLock
        // still keeps other device changes out.
        lock.unlock();
        return AttachToAnyDevice() ? CM_RESULT_SUCCESS : CM_RESULT_FAIL;
    }
    if (!enable && was) {
        info("Setting call control: false", __PRETTY_FUNCTION__);
        // Copied under the lock, because the record may not be read once it is released.
        std::wstring path = primaryDeviceInfo ? pathOf(primaryDeviceInfo->device) : std::wstring();
        bool hadPrimary = primaryDeviceInfo != nullptr;
        lock.unlock();
        // The notice precedes the detach, as in setActiveDevice, and is left out if there was no
        // primary to lose.
        if (hadPrimary)
            DeviceStateChanged(makeDeviceState(2, path));
        DetachFromAllConnectedDevices();
    }
    return CM_RESULT_SUCCESS;
}

// The clone gives the queued job an address of its own, which doesn't depend on the caller's once
// this returns.
void CallManager::onConnected(const pConnectedDeviceAddress& address)
{
    DoConnectDisconnectForBRConnectedDevices(address ? address->clone() : nullptr, true);
}

void CallManager::onDisconnected(const pConnectedDeviceAddress& address)
{
    DoConnectDisconnectForBRConnectedDevices(address ? address->clone() : nullptr, false);
}

// Takes over the address and releases it at the end of the job. The work is posted, so the
// device's callback returns without waiting for mainLock.
void CallManager::DoConnectDisconnectForBRConnectedDevices(IConnectedDeviceAddress* address, bool connected)
{
    connectedDeviceWorker_->Post([this, address, connected] {
        try {
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
            IDevice* device = address ? address->getOriginDevice() : nullptr;
            // The device may have left the set between the callback and the job, so it is checked
            // under the same lock that covers its use.
            if (device && IsValid(device)) {
                if (IDeviceExt* extension = extensionOf(device)) {
                    ConnectedDevicePtr connectedDevice;
                    // The device lists the connected device of the address; a
                    // disconnect drops the share this lookup gave.
                    if (extension->getConnectedDevice(address, connectedDevice) == DM_RESULT_SUCCESS && !connected)
                        connectedDevice.reset();
                }
            }
        } catch (const std::exception& e) {
            LogWriter_error((std::string("Connected device job failed: ") + e.what()).c_str(), __PRETTY_FUNCTION__,
                            "<>");
        } catch (...) {
            LogWriter_error("Connected device job failed", __PRETTY_FUNCTION__, "<>");
        }
        if (address)
            address->Release();
    });
}

// Goes over the list again and again until no connected device has a share beyond the list's and
// the walk's, then takes back the callback that StepUpDevice registered. Without an extension
// there is nothing to take back.
void CallManager::UnregisterForConnectedDevices(IDevice* device)
{
    IDeviceExt* extension = extensionOf(device);
    if (!extension)
        return;
    // The device lists a connected device for as long as someone holds a
    // share of it besides the list itself: the last other share dropped, it
    // counts as gone. A share held elsewhere keeps it listed, so the walk is
    // bounded by what was listed at first.
    int bound = kUnregisterMargin;
    bool first = true;
    for (;;) {
        IConnectedDeviceGroup* group = nullptr;
        if (extension->getConnectedDevices(&group) != DM_RESULT_SUCCESS || !group)
            break;
        if (first) {
            // With 3 devices listed the bound becomes 8 + 3 = 11. Eleven rounds that find a share
            // held bring it to 0, and the twelfth gives up with the warning.
            bound += static_cast<int>(group->numDevices());
            first = false;
        }
        bool stillHeld = false;
        // Goes through the whole group even after a held one is found, so every member is taken
        // out and its share dropped before the group is released. A count of 2 is the list and
        // this walk; 3 means someone else holds it.
        while (ConnectedDevicePtr member = group->getConnectedDevice())
            stillHeld = stillHeld || member.use_count() > kListAndWalkShares;
        group->Release();
        if (!stillHeld)
            break;
        if (--bound < 0) {
            LogWriter_warn("Connected devices still listed; unregistering anyway", __PRETTY_FUNCTION__, "<>");
            break;
        }
    }
    extension->unregisterCallback(this);
}

} // namespace Korvane
