// The callback of a watched base and the headset watched behind it.
#include "Settings/BatteryWatcher.h"
#include "Settings/BatteryWatcherCallbacks.h"
#include "Settings/BatteryWatcherLocks.h"

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Foundation/LogWriter.h"

#include <cwctype>
#include <exception>

using batterywatcher::WatcherLock;

namespace {

// The one product ID that connectJob watches behind a base; a headset with another ID is ignored.
constexpr uint16_t kBatteryInfoHeadset = 295;
constexpr int32_t kConnectionTextLength = 256;

// Matches exactly three letters in either case: "USB" gives true, "usb2" gives false. The loop
// stops at the first mismatch, so for "us" the terminator at index 2 ends it and text[3] is not
// read.
bool isUsb(const wchar_t* text)
{
    const wchar_t usb[] = L"usb";
    for (int i = 0; i < 3; ++i)
        if (static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[i]))) != usb[i])
            return false;
    return text[3] == L'\0';
}

// Marks the thread as a base worker while a job runs.
struct BaseJob {
    BaseJob() { batterywatcher::onBaseWorker() = true; }
    ~BaseJob() { batterywatcher::onBaseWorker() = false; }
};

// A missing host command is skipped and a std::exception is logged rather than passed on. The
// destructor calls this too, and an exception leaving a destructor would end the program.
void registerBase(IDevice* base, RegistrationType type)
{
    try {
        if (IHostCommand* command = DeviceDecorator(base).getHostCommand())
            command->registerCommand(type);
    } catch (const std::exception& e) {
        LogWriter_debug(e.what(), __PRETTY_FUNCTION__, "<>");
    }
}

} // namespace

// On success the base is held, attached and registered until the destructor undoes these steps in
// reverse. On failure base_ stays null, which turns the registration methods and connectJob into
// no-ops.
BatteryWatcher::BatteryWatcherConnectedDeviceCallback::BatteryWatcherConnectedDeviceCallback(
    BatteryWatcher* watcher, IDeviceManager* manager, IDeviceManagerInternal*, std::wstring basePath)
    : BatteryWatcherDataInt(watcher->hub_), watcher_(watcher), manager_(manager),
      path_(std::move(basePath)), worker_(std::make_unique<ActiveObj>())
{
    FUNCLOG;
    if (manager_ && manager_->getDevice(path_.c_str(), &base_) == DM_RESULT_SUCCESS && base_) {
        base_->attach();
        registerBase(base_, REGISTRATION_ATTACH);
    } else {
        base_ = nullptr;
    }
}

BatteryWatcher::BatteryWatcherConnectedDeviceCallback::~BatteryWatcherConnectedDeviceCallback()
{
    // Closing comes first, so that a connectJob still waiting in the queue returns before it adds
    // a headset to the watcher.
    unregisterForCallbacks();
    // The worker is moved out under postMutex_ but destroyed after the lock is gone. A running
    // connectJob may itself call post(), so waiting for it with postMutex_ held would deadlock;
    // once worker_ is null, post() drops new jobs.
    std::unique_ptr<ActiveObj> worker;
    {
        std::lock_guard<std::mutex> guard(postMutex_);
        worker.swap(worker_);
    }
    if (base_) {
        if (IDeviceExt* ext = extension())
            ext->unregisterCallback(this);
        registerBase(base_, REGISTRATION_DETACH);
        base_->detach();
        base_->Release();
        base_ = nullptr;
    }
    // Runs the jobs still queued; they find the callback closed.
    worker.reset();
}

// Looked up afresh on each call. Null means no base, no manager or an extension of another type,
// so callers test the result.
IDeviceExt* BatteryWatcher::BatteryWatcherConnectedDeviceCallback::extension() const
{
    return base_ && manager_ ? dynamic_cast<IDeviceExt*>(manager_->getDeviceExtension(base_)) : nullptr;
}

void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::registerForCallbacks()
{
    if (!base_)
        return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (IDeviceExt* ext = extension()) {
        // Registration precedes the request, so the devices reported in answer to it reach
        // onConnected. That handler just queues a job and does not take mutex_, so an answer
        // delivered on this same thread cannot block on it.
        ext->registerCallback(this);
        ext->getAllConnectedDevices();
    }
}

// Leaves closed_ and the watched headset's entry alone, unlike unregisterForCallbacks, so
// registerForCallbacks can resume the announcements later.
void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::unregisterConnectedCallbacks()
{
    if (!base_)
        return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (IDeviceExt* ext = extension())
        ext->unregisterCallback(this);
}

void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::unregisterForCallbacks()
{
    // The watcher's lock is taken before mutex_, as in the jobs; the opposite order could deadlock
    // with a running job.
    WatcherLock watcherGuard(watcher_->lock_);
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_)
        return;
    closed_ = true;
    if (!base_)
        return;
    if (IDeviceExt* ext = extension())
        ext->unregisterCallback(this);
    // The entry is looked up by path_, while connectJob stores it under the path of the address's
    // origin device, so the two paths must agree for it to be found.
    auto found = watcher_->connectedDevices_.find(path_);
    if (found != watcher_->connectedDevices_.end()) {
        found->second->unregisterCallback(this);
        watcher_->connectedDevices_.erase(found);
    }
}

void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::post(std::function<void()> job)
{
    std::lock_guard<std::mutex> guard(postMutex_);
    if (worker_)
        worker_->Post([job = std::move(job)] {
            BaseJob mark;
            try {
                job();
            } catch (...) {
                // Failed calls end a job quietly.
            }
        });
}

void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::postWithCopy(
    IConnectedDeviceAddress* address, void (BatteryWatcherConnectedDeviceCallback::*job)(IConnectedDeviceAddress*))
{
    // Without a hub object nothing is watched behind the base.
    if (!hasHubObject() || !address)
        return;
    // The job runs later on the worker, when the announced address may be gone, hence the copy.
    // Capturing this is sound because the destructor waits for the queued jobs.
    if (IConnectedDeviceAddress* copy = address->clone())
        post([this, copy, job] { (this->*job)(copy); });
}

void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::onConnected(const pConnectedDeviceAddress& address)
{
    postWithCopy(address, &BatteryWatcherConnectedDeviceCallback::connectJob);
}

void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::onDisconnected(const pConnectedDeviceAddress& address)
{
    postWithCopy(address, &BatteryWatcherConnectedDeviceCallback::disconnectJob);
}

void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::connectJob(IConnectedDeviceAddress* raw)
{
    // Ownership is taken before the first check, so each early return releases the copied address.
    std::unique_ptr<IConnectedDeviceAddress, IDisposableDeleter> address(raw);
    WatcherLock watcherGuard(watcher_->lock_);
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_ || !base_)
        return;
    IDevice* origin = address->getOriginDevice();
    if (!origin)
        return;
    const std::wstring basePath = DeviceDecorator(origin).getDevicePath();
    auto& connected = watcher_->connectedDevices_;
    // One headset is kept per base: a repeated announcement, such as a second answer to
    // getAllConnectedDevices, changes nothing.
    if (connected.count(basePath))
        return;
    IDeviceExt* ext = extension();
    ConnectedDevicePtr device;
    if (!ext || ext->getConnectedDevice(address.get(), device) != DM_RESULT_SUCCESS || !device)
        return;
    if (device->getProductID() != kBatteryInfoHeadset)
        return;
    wchar_t text[kConnectionTextLength] = {};
    // A headset is skipped when its connection is known to be USB; if the type cannot be read, it
    // is still watched.
    if (device->getConnectionType(text, kConnectionTextLength) == DM_RESULT_SUCCESS && isUsb(text))
        return;
    if (watcher_->HasDeviceWithPid(kBatteryInfoHeadset)) {
        BatteryWatcher* watcher = watcher_;
        // Queued instead of called here, so the removal runs after this job has released mutex_
        // and its hold on the watcher's lock.
        post([watcher] { watcher->RemoveDeviceWithPid(kBatteryInfoHeadset); });
    }
    IConnectedDeviceSettings* settings = nullptr;
    if (device->getConnectedDeviceSettings(&settings) == DM_RESULT_SUCCESS && settings) {
        BatteryLevel level = BATTERY_LEVEL_EMPTY;
        // What counts is whether the level can be read; the level itself is discarded. The call
        // locks the base class's own mutex_, a different object from the one held here.
        setBtFromInfo(settings->getBatteryLevel(level) == DM_RESULT_SUCCESS);
        settings->Release();
    }
    connected[basePath] = device;
    device->registerCallback(this);
    // Queued so that the hub object is called without the locks held here.
    post([this] { notifyHub(); });
    watcher_->startTimer();
}

void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::disconnectJob(IConnectedDeviceAddress* raw)
{
    std::unique_ptr<IConnectedDeviceAddress, IDisposableDeleter> address(raw);
    auto* external = dynamic_cast<IConnectedDeviceExternalAddress*>(address.get());
    WatcherLock watcherGuard(watcher_->lock_);
    std::lock_guard<std::mutex> guard(mutex_);
    auto& connected = watcher_->connectedDevices_;
    // Searches the watcher's whole map by address, not just the entry for path_. If the address is
    // not an external one, nothing matches and the entries stay.
    for (auto it = connected.begin(); it != connected.end(); ++it) {
        std::unique_ptr<IConnectedDeviceAddress, IDisposableDeleter> entry(it->second->getAddress());
        if (entry && external && entry->equals(external)) {
            it->second->unregisterCallback(this);
            connected.erase(it);
            return;
        }
    }
}

void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::onHeadsetStateChanged(const HeadsetStateEventArgs& args)
{
    connectedHeadsetStateChanged(args);
}

void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::onBaseEventReceived(const BaseEventArgs&) {}

void BatteryWatcher::BatteryWatcherConnectedDeviceCallback::onBatteryLevelChanged(const BatteryLevelEventArgs& args)
{
    connectedLevelChanged(args.batteryLevel);
}
