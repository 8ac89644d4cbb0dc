/*
 * Runs the call manager's life cycle and its two worker threads, and takes in device notices and
 * button events. Notices of arrival and removal pass through a gated receiver and change the
 * device set directly, while listener events are queued and dispatched later on the device event
 * thread. Queued calls go to the ringing thread, which handles one at a time and waits while no
 * device is present. Both threads work under mainLock; device set changes also take deviceOpsLock,
 * which comes before mainLock. Init starts the threads, and Exit stops them, closes the receiver
 * and deletes the manager.
 */
#include "CallManager/CallManager.h"

#include "DeviceManager/DeviceDecorator.h"
#include "Foundation/ScopeExit.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"

#include <algorithm>
#include <exception>

namespace Korvane {

namespace {

void info(const std::string& message, const char* function)
{
    LogWriter_info(message.c_str(), function, "<>");
}

} // namespace

// The receiver tells the session manager of an arrival first and of a removal last.

bool DMCallbackReceiver::enter(std::shared_lock<std::shared_mutex>& lock)
{
    // The lock is handed back to the caller, so the gate stays held in shared mode for the whole
    // notice. Notices can run side by side, but close cannot finish while one is under way.
    lock = std::shared_lock<std::shared_mutex>(gate_);
    return open_;
}

void DMCallbackReceiver::close()
{
    LockCheck::waiting("a device notice under way");
    // The exclusive lock is granted only after the notices inside have left. Calling this from
    // within a notice would therefore wait on itself.
    std::unique_lock<std::shared_mutex> lock(gate_);
    open_ = false;
}

void DMCallbackReceiver::onDeviceAdded(IDevice* device, const wchar_t* path)
{
    std::shared_lock<std::shared_mutex> lock;
    // The notice brings a device reference with it, so a closed receiver has to release it here;
    // otherwise the call manager takes over that duty.
    if (!enter(lock)) {
        if (device)
            device->Release();
        return;
    }
    callManager_->markPresent(path ? path : L"");
    if (sessionManager_)
        sessionManager_->onDeviceAdded(path);
    callManager_->onDeviceAdded(device, path);
}

void DMCallbackReceiver::onDeviceRemoved(const wchar_t* path)
{
    std::shared_lock<std::shared_mutex> lock;
    if (!enter(lock))
        return;
    // Marked before the call manager looks for another device to attach.
    const bool told = callManager_->markAbsent(path ? path : L"");
    callManager_->onDeviceRemoved(path);
    // The answer from markAbsent was taken before the call manager's work, and alone decides
    // whether the session manager hears of the removal.
    if (told && sessionManager_)
        sessionManager_->onDeviceRemoved(path);
}

void DMCallbackReceiver::onSystemSuspending()
{
    std::shared_lock<std::shared_mutex> lock;
    if (enter(lock))
        callManager_->onSystemSuspending();
}

void DMCallbackReceiver::onSystemResuming()
{
    std::shared_lock<std::shared_mutex> lock;
    if (enter(lock))
        callManager_->onSystemResuming();
}

void DMCallbackReceiver::onFirmwareUpdateStarting()
{
    std::shared_lock<std::shared_mutex> lock;
    if (enter(lock))
        callManager_->onFirmwareUpdateStarting();
}

void DMCallbackReceiver::onFirmwareUpdateEnded()
{
    std::shared_lock<std::shared_mutex> lock;
    if (enter(lock))
        callManager_->onFirmwareUpdateEnded();
}

// Starts neither the ringing nor the device event thread; that is left to Init. The ringing
// sentinel is an ordinary Call object recognised by its address, so it cannot be mistaken for a
// queued call.
CallManager::CallManager(IDeviceManager* theDeviceManager, ISessionManager* theSessionManager,
                         INotificationManagerInt* theNotificationManager)
    : ringingSentinel(std::make_shared<Call>(nullptr, nullptr, nullptr, false)), deviceManager(theDeviceManager),
      sessionManager(theSessionManager), notificationManager(theNotificationManager),
      connectedDeviceWorker_(std::make_unique<ActiveObj>())
{
}

CallManager::~CallManager()
{
    // Init may have run without Exit (a test, a failed start): end the threads first.
    stopThreads();
    // The worker goes before the records are deleted.
    connectedDeviceWorker_.reset();
    // Each record in the set holds one reference to its device, given back here; retired records
    // are only deleted.
    for (DeviceInfo* record : deviceSet) {
        if (record->device)
            record->device->Release();
        delete record;
    }
    for (DeviceInfo* record : retiredRecords_)
        delete record;
}

void CallManager::Init(ISessionManager*)
{
    FUNCLOG;
    // Declared before any lock, so it runs last on the way out, after deviceOpsLock has been given
    // up.
    ScopeExit retired([this] { deleteRetiredRecords(); });
    info("CallManager Initialization", __PRETTY_FUNCTION__);
    // Both exist before the threads that read them start.
    deviceEventSentinel = std::make_shared<CMDeviceEvent>(CM_DEVICE_EVENT_EXIT, std::wstring());
    userPreference = std::make_shared<UserPreference>(
        [this](int newId, int previousId) { UpdateDefaultSoftphone(newId, previousId); });
    ringingThread_ = std::thread([this] { RingingQueueListenerStart(&ringingQueue); });
    deviceEventThread_ = std::thread([this] { DeviceEventProcessorStart(&deviceEventQueue); });
    if (deviceManager) {
        receiver = std::make_shared<DMCallbackReceiver>(this, sessionNotices_);
        // Registered before the search for a device, so an arrival in between is still reported.
        // Such a notice waits for deviceOpsLock if the search has already begun.
        deviceManager->registerCallback(static_cast<IDeviceManagerCallback*>(receiver.get()));
        std::lock_guard<Korvane::RankedMutex> ops(deviceOpsLock);
        AttachToAnyDevice();
    }
    if (notificationManager && receiver)
        notificationManager->registerForNotificationEvents(receiver.get());
}

// Ends the ringing thread first, then the device event thread, and does nothing for a thread that
// is not joinable, so the destructor can repeat it after Exit. The caller must not hold mainLock:
// both threads need it to finish their current item, and the joins would never return.
void CallManager::stopThreads()
{
    while (ringingThread_.joinable()) {
        // The listener can be blocked in three places, and each round frees them all: the sentinel
        // wakes it from the queue, the emptied slot from the wait on ringingCall, and exiting from
        // the wait for a device.
        ringingQueue.Enqueue(ringingSentinel);
        {
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(ringingLock);
            ringingCall.reset();
        }
        ringingSlotFree.notify_all();
        {
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
            exiting = true;
        }
        bool ended;
        {
            std::unique_lock<Korvane::RankedMutex> lock(ringingEndLock_);
            // The wait is limited because the listener may still be busy with a call, and the slot
            // may be filled again after it was emptied. If the time runs out, the next round
            // repeats all the wake-ups.
            ended = TimeSeam::waitFor(ringingEnd_, lock, kExitJoinWait, [this] { return ringingEnded_; });
        }
        if (ended)
            checkedJoin(ringingThread_);
    }
    if (deviceEventThread_.joinable()) {
        // The sentinel joins the end of the queue, so events queued ahead of it are still
        // dispatched.
        deviceEventQueue.Enqueue(deviceEventSentinel);
        checkedJoin(deviceEventThread_);
    }
}

// The manager must have been created with new and must not be touched after this call, which ends
// by deleting it. The threads stop first, then the registrations go, and the devices are detached
// only once the receiver is closed and no notice can change the set.
void CallManager::Exit()
{
    FUNCLOG;
    info("CallManager Exiting", __PRETTY_FUNCTION__);
    stopThreads();
    if (notificationManager && receiver)
        notificationManager->unregisterForNotificationEvents(receiver.get());
    if (deviceManager && receiver)
        deviceManager->unregisterCallback(static_cast<IDeviceManagerCallback*>(receiver.get()));
    if (receiver) {
        // close waits for a notice under way; the end of a firmware update
        // registers the receiver again, so it is taken off once more.
        receiver->close();
        if (deviceManager)
            deviceManager->unregisterCallback(static_cast<IDeviceManagerCallback*>(receiver.get()));
    }
    {
        std::lock_guard<Korvane::RankedMutex> ops(deviceOpsLock);
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        DetachFromAllConnectedDevices();
    }
    // Runs after both locks of the block above have been released.
    deleteRetiredRecords();
    delete this;
}

namespace {

// Called from a catch block: logs the exception being handled.
void logRingingException(const char* function)
{
    try {
        // Rethrows the current exception to find its type. Outside a catch block there would be
        // nothing to rethrow and the program would terminate.
        throw;
    } catch (const std::exception& e) {
        LogWriter_error((std::string("Exception in Ringing Queue Listener: ") + e.what()).c_str(), function, "<>");
    } catch (...) {
        LogWriter_error("Exception in Ringing Queue Listener: unknown exception", function, "<>");
    }
}

} // namespace

// Takes a call from the queue only when ringingCall is empty, waits for a device if the set is
// empty, and then processes the call under mainLock. The sentinel, exiting during the device wait,
// or an exception outside the inner try ends the thread.
void CallManager::RingingQueueListenerStart(BlockingQueue<ptCall>* queue)
{
    const char* function = __PRETTY_FUNCTION__;
    info("In QueueListener", function);
    // The destructor reports the end on every way out, including the early return and exceptions.
    // Without that report stopThreads would go round its loop for ever.
    struct Ended {
        CallManager* self;
        ~Ended()
        {
            {
                std::lock_guard<Korvane::RankedMutex> guard(self->ringingEndLock_);
                self->ringingEnded_ = true;
            }
            self->ringingEnd_.notify_all();
        }
    } ended{this};
    if (!queue)
        return;
    info("Ringing queue Event processor thread started", function);
    try {
        for (;;) {
            {
                // Waits before taking the next call, so later calls stay in the queue while one
                // occupies the slot. The lock is dropped before the blocking Dequeue, leaving
                // ringingLock free for others.
                std::unique_lock<Korvane::RankedRecursiveMutex> lock(ringingLock);
                ringingSlotFree.wait(lock, [this] { return !ringingCall; });
            }
            info("Going to block on q", function);
            ptCall call;
            queue->Dequeue(call);
            info("Found Call c", function);
            if (call == ringingSentinel) {
                info("Exiting RingingQueueListener", function);
                break;
            }
            // Held until the end of this pass, so the device found below cannot leave the set
            // before the call is processed. The wait for a device gives the lock up meanwhile.
            std::unique_lock<Korvane::RankedRecursiveMutex> lock(mainLock);
            if (deviceSet.empty()) {
                info("KorvaneURE No device found. Waiting for device...", function);
                bool leave = false;
                while (deviceSet.empty()) {
                    // A true result means a device has come, and the call goes on even if exiting
                    // is set. Exiting counts only when the wait times out with the set still
                    // empty, so leaving can take up to kDeviceWait; the call in hand is then
                    // dropped.
                    if (!TimeSeam::waitFor(deviceAvailable, lock, kDeviceWait, [this] { return !deviceSet.empty(); }) &&
                        exiting) {
                        exiting = false;
                        info("Exiting RingingQueueListener, No Device", function);
                        leave = true;
                        break;
                    }
                }
                if (leave)
                    break;
            }
            // One failing subscriber or handler costs its call, not the thread.
            try {
                // Outgoing calls are processed whatever their state. An incoming call is processed
                // only if it is still in WaitRinging, so one that changed state while queued is
                // dropped quietly.
                if (!call->incoming)
                    processOutgoingCall(call);
                else if (call->state == WaitRinging)
                    processWaitRinging(call);
            } catch (...) {
                logRingingException(function);
            }
        }
    } catch (...) {
        logRingingException(function);
        info("Exiting RingingQueueListener", function);
    }
}

// Handles events one by one in queue order. mainLock is taken only after Dequeue has returned, so
// an idle thread does not keep others from the device set and the calls.
void CallManager::DeviceEventProcessorStart(BlockingQueue<ptCMDeviceEvent>* queue)
{
    const char* function = __PRETTY_FUNCTION__;
    if (!queue)
        return;
    info("Device Event processor thread started", function);
    try {
        for (;;) {
            ptCMDeviceEvent event;
            queue->Dequeue(event);
            if (!event)
                continue;
            // Compared by address: an event that merely has the type CM_DEVICE_EVENT_EXIT would
            // not end the loop.
            if (event == deviceEventSentinel) {
                info("CM Received Exit Device Event.", function);
                break;
            }
            // One failing handler or subscriber costs its event, not the thread.
            try {
                std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
                dispatch(event);
            } catch (const std::exception& e) {
                LogWriter_debug((std::string("DeviceEventProcessorStart exception") + e.what()).c_str(), function,
                                "<>");
            } catch (...) {
                LogWriter_debug("DeviceEventProcessorStart exception", function, "<>");
            }
        }
    } catch (const std::exception& e) {
        LogWriter_debug((std::string("DeviceEventProcessorStart exception") + e.what()).c_str(), function, "<>");
    } catch (...) {
        LogWriter_debug("DeviceEventProcessorStart exception", function, "<>");
    }
}

// Drops button events from a device that is neither the active one nor allowed beside it. State
// changes and arrivals pass from any device: a base state event from a second device is
// dispatched, while a talk press from it is dropped unless IsMultiDeviceAllowed accepts its path.
bool CallManager::ignoredButton(const ptCMDeviceEvent& event)
{
    const char* text = nullptr;
    switch (event->type) {
    case CM_DEVICE_EVENT_TALK:
    case CM_DEVICE_EVENT_BUTTON:
    case CM_DEVICE_EVENT_PLAY:
    case CM_DEVICE_EVENT_PAUSE:
    case CM_DEVICE_EVENT_STOP:
    case CM_DEVICE_EVENT_REJECT:
        text = "Korvane::CallManager::onHeadsetButtonPressed: event was ignored because was recieved from "
               "non-primary device";
        break;
    case CM_DEVICE_EVENT_BASE_BUTTON:
        text = "Korvane::CallManager::onBaseButtonPressed: event was ignored because was recieved from non-primary "
               "device";
        break;
    default:
        return false;
    }
    const wchar_t* path = event->devicePath.c_str();
    if (isActiveDevice(path) || IsMultiDeviceAllowed(path))
        return false;
    info(text, __PRETTY_FUNCTION__);
    return true;
}

// Runs with mainLock held by the event thread, so the handlers see a device set and primary device
// that other threads cannot change under that lock.
void CallManager::dispatch(const ptCMDeviceEvent& event)
{
    if (ignoredButton(event))
        return;
    switch (event->type) {
    case CM_DEVICE_EVENT_TALK:
        talkPressed(event);
        break;
    case CM_DEVICE_EVENT_BUTTON:
        buttonPressed(event);
        break;
    case CM_DEVICE_EVENT_HEADSET_STATE:
        HeadsetStateChanged(event);
        break;
    case CM_DEVICE_EVENT_BASE_BUTTON:
        BaseButtonPressed(event);
        break;
    case CM_DEVICE_EVENT_BASE_STATE:
        BaseStateChanged(event);
        break;
    case CM_DEVICE_EVENT_ATD_STATE:
        ATDStateChanged(event);
        break;
    case CM_DEVICE_EVENT_PLAY:
    case CM_DEVICE_EVENT_PAUSE:
    case CM_DEVICE_EVENT_STOP:
        AVRCPPlayPause(event->type, event->devicePath);
        break;
    case CM_DEVICE_EVENT_REJECT:
        rejectPressed(event);
        break;
    case CM_DEVICE_EVENT_ARRIVED:
        DeviceArrived(event->devicePath);
        break;
    default:
        break;
    }
}

bool CallManager::registerCallback(pCallManagerCallback callback)
{
    FUNCLOG;
    if (!callback)
        return false;
    std::lock_guard<Korvane::RankedMutex> guard(callbacksLock_);
    // Duplicates are not looked for: a callback registered twice is listed twice, and as
    // unregisterCallback erases only the first match, it takes two calls to remove it.
    callbacks_.push_back(callback);
    return true;
}

bool CallManager::unregisterCallback(pCallManagerCallback callback)
{
    FUNCLOG;
    if (!callback)
        return false;
    std::lock_guard<Korvane::RankedMutex> guard(callbacksLock_);
    auto it = std::find(callbacks_.begin(), callbacks_.end(), callback);
    if (it == callbacks_.end())
        return false;
    callbacks_.erase(it);
    return true;
}

std::vector<ICallManagerCallback*> CallManager::subscribers()
{
    std::lock_guard<Korvane::RankedMutex> guard(callbacksLock_);
    // Returns a copy, so a caller can go through the subscribers without callbacksLock_, and a
    // subscriber may register or unregister meanwhile. The copy may still list one that has just
    // been removed.
    return callbacks_;
}

IUserPreference* CallManager::getUserPreference()
{
    FUNCLOG;
    // Null before Init has run; the manager keeps ownership.
    return userPreference.get();
}

// Takes over the caller's device reference: it stays with the record if the device joins the set
// and is released otherwise. Only a device that finds the set empty and no attached primary goes
// on to the state notice; a second one simply joins the set.
void CallManager::onDeviceAdded(IDevice* device, const wchar_t* path)
{
    FUNCLOG;
    if (!device)
        return;
    std::wstring devicePath = path ? path : L"";
    DeviceInfo* added = nullptr;
    std::lock_guard<Korvane::RankedMutex> ops(deviceOpsLock);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        if (!callControlEnabled) {
            info("Call control is disabled, ignore attached device", __PRETTY_FUNCTION__);
            device->Release();
            return;
        }
        // Read before the device is added, since afterwards the set would no longer be empty.
        bool wasEmpty = deviceSet.empty();
        bool bluetooth = isBTHeadset(device);
        if (!bluetooth)
            added = AddDeviceToSet(device);
        if (!added) {
            // A refused device or a Bluetooth headset: nobody keeps its handle.
            device->Release();
        }
        if (primaryDeviceInfo && primaryDeviceInfo->device && primaryDeviceInfo->device->isAttached()) {
            info("Device already attached returning..", __PRETTY_FUNCTION__);
            return;
        }
        if (!wasEmpty)
            return;
        // Stepped up before the lock is given up, so no detach can take the record meanwhile.
        if (!bluetooth && !StepUpDevice(added)) {
            LogWriter_error("Error while trying to attach to active device", __PRETTY_FUNCTION__, "<>");
            return;
        }
    }
    // Sent after mainLock is released but with deviceOpsLock still held, so no other arrival or
    // removal can overtake the notice.
    DeviceStateChanged(makeDeviceState(1, devicePath));
}

void CallManager::onDeviceRemoved(const wchar_t* path)
{
    FUNCLOG;
    // Declared before the lock on deviceOpsLock, so retired records are deleted only after that
    // lock is released, on the early return too.
    ScopeExit retired([this] { deleteRetiredRecords(); });
    std::wstring devicePath = path ? path : L"";
    std::lock_guard<Korvane::RankedMutex> ops(deviceOpsLock);
    if (!callControlEnabled) {
        info("Call control is disabled, ignore removed device event", __PRETTY_FUNCTION__);
        return;
    }
    bool primaryGone = false;
    bool removed = false;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        if (primaryDeviceInfo) {
            // Only the presence of a device matters here, so its reference is given back at once.
            IDevice* first = GetFirstDevice();
            if (first)
                first->Release();
            // Worked out before RemoveDeviceFromSet, while the primary record can still be read.
            // With no device left at all, the primary counts as gone whatever the path says.
            primaryGone = !first || DeviceDecorator(primaryDeviceInfo->device).getDevicePath() == devicePath;
        }
        removed = RemoveDeviceFromSet(devicePath);
    }
    // Both are needed: removing a second device gives removed but not primaryGone while the
    // primary stays, and a path not in the set gives no notice.
    if (primaryGone && removed)
        DeviceStateChanged(makeDeviceState(2, devicePath));
    bool nonePrimary;
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        // Read again because mainLock was given up for the notice; a primary set by then makes a
        // new search needless.
        nonePrimary = primaryDeviceInfo == nullptr;
    }
    if (nonePrimary)
        AttachToAnyDevice();
}

void CallManager::onSystemSuspending()
{
    LogWriter_debug("Suspending system detaching from current device...", __PRETTY_FUNCTION__, "<>");
}

// Drops all connected devices, then attaches again only if a device was found at each of the
// kResumeChecks checks. A single check without one ends the attempt, leaving it to a later arrival
// notice.
void CallManager::onSystemResuming()
{
    FUNCLOG;
    ScopeExit retired([this] { deleteRetiredRecords(); });
    std::lock_guard<Korvane::RankedMutex> ops(deviceOpsLock);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
        DetachFromAllConnectedDevices();
    }
    for (int check = 0; check < kResumeChecks; ++check) {
        // Slept with deviceOpsLock held but not mainLock: arrivals and removals wait until the
        // checks are over, while calls and queued events go on.
        TimeSeam::sleepFor(kResumeCheckPeriod);
        IDevice* first = GetFirstDevice();
        if (!first)
            return;
        first->Release();
    }
    LogWriter_debug("Resuming system, attaching to device...", __PRETTY_FUNCTION__, "<>");
    AttachToAnyDevice();
}

void CallManager::onFirmwareUpdateStarting()
{
    FUNCLOG;
    // Only the device manager's registration is taken off; the one with the notification manager
    // stays.
    if (deviceManager && receiver)
        deviceManager->unregisterCallback(static_cast<IDeviceManagerCallback*>(receiver.get()));
    onSystemSuspending();
}

void CallManager::onFirmwareUpdateEnded()
{
    FUNCLOG;
    // The receiver heard nothing during the update: what it kept is stale.
    {
        std::lock_guard<std::mutex> guard(absentLock_);
        absentPaths_.clear();
    }
    onSystemResuming();
    // Registered again only after the reattachment, so no device notice comes in through it while
    // that runs.
    if (deviceManager && receiver)
        deviceManager->registerCallback(static_cast<IDeviceManagerCallback*>(receiver.get()));
}

// Headset state reaches the manager through the overload taking DeviceListenerEventArgs, which
// queues it.
void CallManager::onHeadsetStateChanged(const HeadsetStateEventArgs&) {}
void CallManager::onBaseEventReceived(const BaseEventArgs&) {}
void CallManager::onBatteryLevelChanged(const BatteryLevelEventArgs&) {}

// Takes no mainLock, so a device's listener thread is not held up by a call being processed; the
// event is handled later on the device event thread.
void CallManager::queueEvent(CMDeviceEventType type, const DeviceListenerEventArgs& args)
{
    // The length is bounded because a path that fills the whole array may have no terminating NUL.
    std::wstring path(args.devicePath, wcsnlen(args.devicePath, LISTENER_PATH_LENGTH));
    deviceEventQueue.Enqueue(std::make_shared<CMDeviceEvent>(type, path, &args, static_cast<int32_t>(args.dialedKey)));
}

void CallManager::onHeadsetButtonPressed(const DeviceListenerEventArgs& args)
{
    struct ButtonEvent {
        HeadsetButton button;
        CMDeviceEventType type;
        const char* text;
    };
    static constexpr ButtonEvent kButtons[] = {
        {static_cast<HeadsetButton>(7), CM_DEVICE_EVENT_TALK, "TalkPressed"},
        {static_cast<HeadsetButton>(3), CM_DEVICE_EVENT_BUTTON, "VolumeUpHeld"},
        {static_cast<HeadsetButton>(9), CM_DEVICE_EVENT_PLAY, "Play"},
        {static_cast<HeadsetButton>(10), CM_DEVICE_EVENT_PAUSE, "Pause"},
        {static_cast<HeadsetButton>(15), CM_DEVICE_EVENT_STOP, "Stop"},
        {static_cast<HeadsetButton>(33), CM_DEVICE_EVENT_REJECT, "Reject"},
    };
    // The first match is queued with its mapped type; a button not in the table is logged and
    // dropped.
    for (const ButtonEvent& entry : kButtons) {
        if (entry.button == args.headsetButton) {
            info(entry.text, __PRETTY_FUNCTION__);
            queueEvent(entry.type, args);
            return;
        }
    }
    info("other HeadsetButton", __PRETTY_FUNCTION__);
}

void CallManager::onBaseButtonPressed(const DeviceListenerEventArgs& args)
{
    queueEvent(CM_DEVICE_EVENT_BASE_BUTTON, args);
}

void CallManager::onHeadsetStateChanged(const DeviceListenerEventArgs& args)
{
    queueEvent(CM_DEVICE_EVENT_HEADSET_STATE, args);
}

void CallManager::onBaseStateChanged(const DeviceListenerEventArgs& args)
{
    queueEvent(CM_DEVICE_EVENT_BASE_STATE, args);
}

void CallManager::onATDStateChanged(const DeviceListenerEventArgs& args)
{
    queueEvent(CM_DEVICE_EVENT_ATD_STATE, args);
}

// Copies the pointers, not the records: the vector stays valid after the lock is released, but the
// records are still shared with the manager and must not be deleted by the caller.
std::vector<DeviceInfo*> CallManager::deviceSetCopy()
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    return deviceSet;
}

DeviceInfo* CallManager::primaryDevice()
{
    std::lock_guard<Korvane::RankedRecursiveMutex> guard(mainLock);
    // Null when there is no primary. The answer can be out of date once the lock is released, so a
    // decision that depends on it needs mainLock held around both; the lock is recursive, which
    // allows that.
    return primaryDeviceInfo;
}

} // namespace Korvane
