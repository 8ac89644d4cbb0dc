/*
 * Tells consumers when devices come and go and when the system sleeps or wakes. The hub,
 * HIDAL_DeviceNotification, hears of HID devices on the main run loop and of other kinds on a
 * thread of its own, where it updates the set of attached paths and passes events on. Each
 * DeviceNotification registered with it queues the events of its own type and runs its callbacks
 * on its own thread, so a slow callback does not hold up the hub. The link lock is taken before
 * the hub's listener and set locks, never after them.
 */
#include "Hidal/DeviceNotification.h"

#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"
#include "Hidal/HidDevicePath.h"
#include "Hidal/SystemNotification.h"
#include "Platform/ThreadName.h"

#include <algorithm>
#include <exception>
#include <system_error>

using namespace Korvane::Platform;
using namespace std::chrono_literals;

namespace {

// Guards every notifier's link to its hub, so that a hub going away and a
// notifier using or leaving it never overlap.
std::mutex& notifierLinkLock()
{
    static std::mutex lock;
    return lock;
}

// The start-up runs during which events of a kind are dropped.
constexpr std::chrono::milliseconds kStartupRun{200};
// The pause before the HID manager's device set is read.
constexpr std::chrono::milliseconds kDeviceSetPause{100};
constexpr std::chrono::seconds kThreadRun{60};
// While the caller must keep its own run loop going: how long each turn lasts.
constexpr std::chrono::milliseconds kServiceTurn{10};

bool endsRun(RunLoopResult result)
{
    return result == RunLoopResult::Stopped || result == RunLoopResult::Finished;
}

} // namespace

// ---------------------------------------------------------------------------
// DeviceNotification

DeviceNotification::DeviceNotification(const wchar_t* name, MacDeviceType type, HIDAL_DeviceNotification* owner)
    : owner_(owner), name_(name ? name : L""), type_(type)
{
    // From here on the hub may queue events, even before Init has started the thread. The thread
    // empties the queue before it first waits, so they are delivered then, up to kMaxQueuedEvents
    // of them.
    if (owner) {
        std::lock_guard<std::mutex> link(notifierLinkLock());
        owner->RegisterListener(this);
    }
}

// Callbacks go first so that no further one is started, then the link to the hub, and the thread
// last. Leaving the hub before Deinit matters: an event handed over afterwards would reach a queue
// that is being destroyed.
DeviceNotification::~DeviceNotification()
{
    {
        std::lock_guard<std::recursive_mutex> guard(callbackLock_);
        callbacks_.clear();
    }
    UnregisterListener();
    Deinit();
}

int DeviceNotification::Init()
{
    if (thread_.joinable())
        return 0;
    stop_.store(false);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

bool DeviceNotification::HasArrived(const wchar_t* path) const
{
    if (!path)
        return false;
    std::lock_guard<std::mutex> link(notifierLinkLock());
    if (!owner_)
        return false;
    std::wstring text(path);
    return owner_->IsDeviceAttached(text);
}

// Returns 4 for a null callback, 3 for one already registered and 0 once it is added. Unregister
// returns 4 for null and 2 for a callback it does not find.
int DeviceNotification::Register(DeviceNotificationCallback callback)
{
    if (!callback)
        return 4;
    std::lock_guard<std::recursive_mutex> guard(callbackLock_);
    if (std::find(callbacks_.begin(), callbacks_.end(), callback) != callbacks_.end())
        return 3;
    callbacks_.push_back(callback);
    return 0;
}

int DeviceNotification::Unregister(DeviceNotificationCallback callback)
{
    if (!callback)
        return 4;
    std::lock_guard<std::recursive_mutex> guard(callbackLock_);
    auto it = std::find(callbacks_.begin(), callbacks_.end(), callback);
    if (it == callbacks_.end())
        return 2;
    callbacks_.erase(it);
    return 0;
}

// Events still queued may be dropped, and callbacks must be registered again before a new Init is
// of use. A callback already running finishes before the join returns, so Deinit must not be
// called from one: the thread would wait for itself.
void DeviceNotification::Deinit()
{
    {
        std::lock_guard<std::recursive_mutex> guard(callbackLock_);
        callbacks_.clear();
    }
    if (thread_.joinable()) {
        stop_.store(true);
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            wake_.signal();
        }
        thread_.join();
        // Cleared again because OnNotificationReceived refuses events while it is set.
        stop_.store(false);
    }
    std::lock_guard<std::mutex> guard(queueLock_);
    queue_.reset();
}

// The hub calls this with its listener lock held, so it only filters and queues. Past
// kMaxQueuedEvents the oldest entry is dropped to make room for the newest.
void DeviceNotification::OnNotificationReceived(std::shared_ptr<DeviceNotificationData>& data)
{
    if (!data || stop_.load() || data->type != type_)
        return;
    std::lock_guard<std::mutex> guard(queueLock_);
    if (!queue_)
        queue_ = std::make_shared<Queue>();
    queue_->push_back(data);
    if (queue_->size() > kMaxQueuedEvents)
        queue_->erase(queue_->begin());
    wake_.signal();
}

void DeviceNotification::UnregisterListener()
{
    std::lock_guard<std::mutex> link(notifierLinkLock());
    if (!owner_)
        return;
    owner_->UnregisterListener(this);
    owner_ = nullptr;
}

// The list is searched afresh after each call because a callback may change it: if A removes B, B
// is not called, and if A adds C, C gets this same entry.
void DeviceNotification::deliver(const DeviceNotificationData& entry)
{
    // Every callback registered at each step gets the entry once, in
    // registration order, with the lock released during the call.
    std::vector<DeviceNotificationCallback> called;
    for (;;) {
        DeviceNotificationCallback next = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(callbackLock_);
            for (auto callback : callbacks_) {
                if (std::find(called.begin(), called.end(), callback) == called.end()) {
                    next = callback;
                    break;
                }
            }
        }
        if (!next)
            return;
        called.push_back(next);
        // An exception leaving the thread's function would end the process, so it stops here and
        // the next callback still runs.
        try {
            next(entry.event, entry.path.c_str());
        } catch (const std::exception& e) {
            LogWriter_error((std::string("DeviceNotification: callback threw: ") + e.what()).c_str(),
                            __PRETTY_FUNCTION__, "<>");
        } catch (...) {
            LogWriter_error("DeviceNotification: callback threw", __PRETTY_FUNCTION__, "<>");
        }
    }
}

void DeviceNotification::run()
{
    setCurrentThreadName("DeviceNotification_Thread");
    if (stop_.load())
        return;
    for (;;) {
        std::shared_ptr<Queue> taken;
        {
            // Takes the whole queue in one move, so delivery runs unlocked while new events go
            // into a fresh queue. An event queued meanwhile has signalled wake_, so the wait below
            // returns at once; a signal left over from an entry already taken only causes an empty
            // pass.
            std::lock_guard<std::mutex> guard(queueLock_);
            taken = std::move(queue_);
            queue_.reset();
        }
        if (taken)
            for (const auto& entry : *taken)
                deliver(*entry);
        wake_.wait();
        if (stop_.load())
            return;
    }
}

// ---------------------------------------------------------------------------
// HIDAL_DeviceNotification

HIDAL_DeviceNotification::HIDAL_DeviceNotification(DeviceNotificationCallback callback, RunLoopRef layerRunLoop)
    : callback_(callback), layerRunLoop_(std::move(layerRunLoop))
{
    funclog trace("HIDAL_DeviceNotification::HIDAL_DeviceNotification(DeviceNotificationCallback, CFRunLoopRef)");
}

HIDAL_DeviceNotification::~HIDAL_DeviceNotification()
{
    FUNCLOG;
    // Must finish before the locks are taken: the hub's thread needs listenerLock_ to notify, and
    // joining it with that lock held would hang.
    StopListen();
    std::lock_guard<std::mutex> link(notifierLinkLock());
    std::lock_guard<std::recursive_mutex> guard(listenerLock_);
    // Notifiers may outlive the hub; with owner_ null their own UnregisterListener returns without
    // touching it.
    for (DeviceNotification* listener : listeners_)
        listener->owner_ = nullptr;
    listeners_.clear();
    {
        std::lock_guard<std::mutex> set(hidSetLock_);
        hidSet_.clear();
    }
    std::lock_guard<std::mutex> set(csrSetLock_);
    csrSet_.clear();
}

std::shared_ptr<HidManager> HIDAL_DeviceNotification::manager() const
{
    std::lock_guard<std::mutex> guard(stateLock_);
    return hidManager_;
}

RunLoopRef HIDAL_DeviceNotification::threadRunLoop() const
{
    std::lock_guard<std::mutex> guard(stateLock_);
    return threadRunLoop_;
}

// True from the moment threadBody has published its run loop until StopListen takes the thread
// away.
bool HIDAL_DeviceNotification::threadReady() const
{
    std::lock_guard<std::mutex> guard(stateLock_);
    return thread_.joinable() && threadRunLoop_ && !stopFlag_.load();
}

// Opens the manager, starts the thread, waits until it is set up and only then watches for sleep
// and wake, since those events are posted to that thread. With the manager already open it returns
// true at once. If the thread fails to start, StopListen undoes what was opened.
bool HIDAL_DeviceNotification::StartListen()
{
    LogWriter_debug("hidal:HIDAL_DeviceNotification:StartListen", __PRETTY_FUNCTION__, "<>");
    if (manager())
        return true;
    startSemaphore_ = std::make_unique<Semaphore>();
    if (openHidManager() != 0)
        return false;
    {
        std::lock_guard<std::mutex> set(hidSetLock_);
        hidSet_.clear();
    }
    {
        std::lock_guard<std::mutex> set(csrSetLock_);
        csrSet_.clear();
    }
    threadDone_.store(false);
    try {
        // threadReady reads thread_ under this lock. It is released before the catch block runs,
        // which matters because StopListen takes the same lock.
        std::lock_guard<std::mutex> guard(stateLock_);
        thread_ = std::thread([this] { threadBody(); });
    } catch (const std::system_error&) {
        StopListen();
        return false;
    }
    startSemaphore_->wait();
    bool started;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        started = stopSource_ != nullptr;
    }
    if (!started) {
        StopListen();
        return false;
    }
    systemObserver_ = std::make_unique<MacSystemNotification>(this);
    return true;
}

int HIDAL_DeviceNotification::openHidManager()
{
    if (manager())
        return 0;
    LogWriter_debug("hidal:HIDAL_DeviceNotification:init_hid_manager", __PRETTY_FUNCTION__, "<>");
    std::shared_ptr<HidManager> created = HidManager::create();
    if (!created)
        return -1;
    RunLoopRef mainLoop = RunLoop::main();
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        hidManager_ = created;
        managerRunLoop_ = mainLoop;
    }
    created->setMatchingVendorIds(std::vector<uint16_t>(std::begin(kMatchedVendorIds), std::end(kMatchedVendorIds)));
    created->registerDeviceMatchingCallback(&HIDAL_DeviceNotification::hidMatchingCallback, this);
    created->registerDeviceRemovalCallback(&HIDAL_DeviceNotification::hidRemovalCallback, this);
    created->scheduleWithRunLoop(mainLoop, kCommonModes);
    created->open(0);

    // The devices already present are announced on the main run loop during
    // this run, and dropped: consumers list them with GetAllAttachedHIDDevicesPath.
    hidStarting_.store(true);
    RunLoopRef own = RunLoop::current();
    if (own != mainLoop)
        mainLoop->performSync([] {}, kCommonModes); // their announcements have run by now
    // When the caller is on the main run loop, this turn is what lets the announcements run, as
    // nothing else drives the loop while the caller is in here.
    own->runInMode(kDefaultMode, kStartupRun, false);
    hidStarting_.store(false);
    return 0;
}

void HIDAL_DeviceNotification::closeHidManager()
{
    std::shared_ptr<HidManager> open;
    RunLoopRef mainLoop;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        // Moving the manager out means that later callers find none and a second close returns
        // early. managerRunLoop_ stays set, because StopListen still compares the caller's loop
        // with it.
        open = std::move(hidManager_);
        hidManager_.reset();
        mainLoop = managerRunLoop_;
    }
    if (!open)
        return;
    LogWriter_debug("hidal:HIDAL_DeviceNotification:close_hid_manager", __PRETTY_FUNCTION__, "<>");
    open->registerDeviceMatchingCallback(nullptr, nullptr);
    open->registerDeviceRemovalCallback(nullptr, nullptr);
    open->unscheduleFromRunLoop(mainLoop, kCommonModes);
    open->close(0);
    open.reset();
    // A manager callback already under way on the main loop ends before we go on.
    if (mainLoop)
        mainLoop->performSync([] {}, kCommonModes);
}

// Closes the sources of HID and system events first, then the thread that carries them. It may be
// called when nothing was started or only part of it, as StartListen does on failure.
void HIDAL_DeviceNotification::StopListen()
{
    LogWriter_debug("hidal:HIDAL_DeviceNotification:StopListen", __PRETTY_FUNCTION__, "<>");
    closeHidManager();
    systemObserver_.reset();

    std::thread thread;
    RunLoopRef loop;
    RunLoopSourceRef stop;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        // Moved out so that the join runs without stateLock_, which threadBody takes once more
        // before it ends.
        thread = std::move(thread_);
        loop = threadRunLoop_;
        stop = stopSource_;
    }
    if (thread.joinable()) {
        stopFlag_.store(true);
        if (stop)
            stop->signal();
        if (loop)
            loop->wakeUp();
        // The hub's thread may be waiting for the layer's run loop; when that
        // loop is ours, keep it going until the thread has ended.
        RunLoopRef own = RunLoop::current();
        if (own == layerRunLoop_ || own == managerRunLoop_)
            while (!threadDone_.load())
                own->runInMode(kDefaultMode, kServiceTurn, true);
        thread.join();
        stopFlag_.store(false);
        std::lock_guard<std::mutex> guard(stateLock_);
        threadRunLoop_.reset();
    }
    startSemaphore_.reset();
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        stopSource_.reset();
    }
    {
        std::lock_guard<std::mutex> set(hidSetLock_);
        hidSet_.clear();
    }
    std::lock_guard<std::mutex> set(csrSetLock_);
    csrSet_.clear();
}

void HIDAL_DeviceNotification::threadBody()
{
    setCurrentThreadName("HIDAL_DeviceNotification_Thread");
    funclog trace(__PRETTY_FUNCTION__);
    RunLoopRef loop = RunLoop::current();
    auto stop = std::make_shared<RunLoopSource>([loop] { loop->stop(); });
    loop->addSource(stop, kDefaultMode);
    {
        // Published before the signal below, because StartListen takes a null stopSource_ as a
        // failed start, and whatever is posted to this thread needs threadRunLoop_.
        std::lock_guard<std::mutex> guard(stateLock_);
        threadRunLoop_ = loop;
        stopSource_ = stop;
        csrNotifier_ = std::make_unique<CSRDeviceNotification>(this);
        usbRawNotifier_ = std::make_unique<USBRawDeviceNotification>(this);
    }
    startSemaphore_->signal();

    // Set before the notifiers start, so that devices announced during the first 200 ms are
    // dropped as already present. A stop within that time skips the rest of the set-up.
    csrStarting_.store(true);
    usbRawStarting_.store(true);
    csrNotifier_->startListen();
    usbRawNotifier_->startListen();
    bool ended = endsRun(loop->runInMode(kDefaultMode, kStartupRun, false));
    if (!ended) {
        csrStarting_.store(false);
        usbRawStarting_.store(false);
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            if (!pnxNotifier_)
                pnxNotifier_ = std::make_unique<PNXDeviceNotification>();
        }
        pnxNotifier_->startListen();
        // A turn lasts up to 60 seconds, after which the flag is looked at again; a stop normally
        // ends the turn sooner through its source.
        while (!stopFlag_.load()) {
            if (endsRun(loop->runInMode(kDefaultMode, kThreadRun, false)))
                break;
        }
    }
    std::unique_ptr<CSRDeviceNotification> csr;
    std::unique_ptr<USBRawDeviceNotification> usbRaw;
    std::unique_ptr<PNXDeviceNotification> pnx;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        csr = std::move(csrNotifier_);
        usbRaw = std::move(usbRawNotifier_);
        pnx = std::move(pnxNotifier_);
    }
    if (csr)
        csr->stopListen();
    if (usbRaw)
        usbRaw->stopListen();
    if (pnx)
        pnx->stopListen();
    threadDone_.store(true);
}

void HIDAL_DeviceNotification::hidMatchingCallback(void* context, IOReturn, void*, const HidDeviceRef& device)
{
    if (context)
        static_cast<HIDAL_DeviceNotification*>(context)->onHidManagerEvent(DEVICE_NOTIFICATION_ARRIVAL, device);
}

void HIDAL_DeviceNotification::hidRemovalCallback(void* context, IOReturn, void*, const HidDeviceRef& device)
{
    if (context)
        static_cast<HIDAL_DeviceNotification*>(context)->onHidManagerEvent(DEVICE_NOTIFICATION_REMOVAL, device);
}

void HIDAL_DeviceNotification::onHidManagerEvent(eDeviceNotificationEvent event, const HidDeviceRef& device)
{
    if (hidStarting_.load())
        return;
    std::string path = hidal_private_path_from_hid_device_ref(device);
    postToThread([this, event, path] { deliverHidEvent(event, path); });
}

// The event is dropped when the thread has no run loop. The default mode is the one in which
// threadBody runs its loop.
void HIDAL_DeviceNotification::postToThread(std::function<void()> block)
{
    RunLoopRef loop = threadRunLoop();
    if (loop)
        loop->performAsync(std::move(block), kDefaultMode);
}

void HIDAL_DeviceNotification::MacSystemNotificationEventHandler(eMacSystemNotificationEvent event, void*)
{
    eDeviceNotificationEvent translated;
    if (event == MAC_SYSTEM_SLEEP)
        translated = DEVICE_NOTIFICATION_SLEEP;
    else if (event == MAC_SYSTEM_WAKE)
        translated = DEVICE_NOTIFICATION_WAKE;
    else
        return;
    // Sleep and wake travel as HID events with an empty path: the layer's callback and the HID
    // notifiers hear of them, and the path sets stay as they are.
    postToThread([this, translated] { deliverHidEvent(translated, std::string()); });
}

// Runs on the hub's thread and updates the set before anyone is told, so a consumer that calls
// HasArrived from its callback finds this event already counted.
void HIDAL_DeviceNotification::deliverHidEvent(eDeviceNotificationEvent event, const std::string& path)
{
    if (hidStarting_.load())
        return;
    LogWriter_debug(("hidal:HIDAL_DeviceNotification:notifyObserversWithHIDDeviceEvent: event=" +
                     std::to_string(static_cast<int>(event)) + " path=" + path)
                        .c_str(),
                    __PRETTY_FUNCTION__, "<>");
    std::wstring wide = Converter::ConvertToWString(path);
    {
        // The lock ends with this block, because the layer's callback, for which this thread waits
        // below, may ask IsDeviceAttached on its own thread and needs it there.
        std::lock_guard<std::mutex> set(hidSetLock_);
        if (event == DEVICE_NOTIFICATION_ARRIVAL) {
            hidSet_.erase(wide);
            hidSet_.insert(wide);
        } else if (event == DEVICE_NOTIFICATION_REMOVAL) {
            hidSet_.erase(wide);
        }
    }
    // The layer reacts before any consumer hears of the event.
    if (callback_ && layerRunLoop_)
        layerRunLoop_->performSync([this, event, &wide] { callback_(event, wide.c_str()); }, kCommonModes);
    notifyListeners(std::make_shared<DeviceNotificationData>(DeviceNotificationData{event, wide, MAC_DEVICE_HID}));
}

// Common path for CSR and USB raw devices; the type picks the start-up flag, the set and the set's
// lock. Unlike HID events, these do not go to the layer's callback.
void HIDAL_DeviceNotification::deliverOtherEvent(MacDeviceType type, eDeviceNotificationEvent event,
                                                 const std::string& path)
{
    bool csr = type == MAC_DEVICE_CSR;
    if ((csr ? csrStarting_ : usbRawStarting_).load())
        return;
    LogWriter_debug((std::string(csr ? "hidal:HIDAL_DeviceNotification:notifyObserversWithCSRDeviceEvent: event="
                                     : "hidal:HIDAL_DeviceNotification:notifyObserversWithUSBRawDeviceEvent: event=") +
                     std::to_string(static_cast<int>(event)) + " path=" + path)
                        .c_str(),
                    __PRETTY_FUNCTION__, "<>");
    std::wstring wide = Converter::ConvertToWString(path);
    {
        std::lock_guard<std::mutex> set(csr ? csrSetLock_ : usbRawSetLock_);
        std::set<std::wstring>& paths = csr ? csrSet_ : usbRawSet_;
        if (event == DEVICE_NOTIFICATION_ARRIVAL) {
            paths.erase(wide);
            paths.insert(wide);
        } else if (event == DEVICE_NOTIFICATION_REMOVAL) {
            paths.erase(wide);
        }
    }
    notifyListeners(std::make_shared<DeviceNotificationData>(DeviceNotificationData{event, wide, type}));
}

void HIDAL_DeviceNotification::CSRDeviceNotificationListenerEventHandler(eDeviceNotificationEvent event,
                                                                         const std::string& path)
{
    deliverOtherEvent(MAC_DEVICE_CSR, event, path);
}

void HIDAL_DeviceNotification::USBRawDeviceNotificationListenerEventHandler(eDeviceNotificationEvent event,
                                                                            const std::string& path)
{
    deliverOtherEvent(MAC_DEVICE_USB_RAW, event, path);
}

void HIDAL_DeviceNotification::notifyListeners(const std::shared_ptr<DeviceNotificationData>& data)
{
    std::shared_ptr<DeviceNotificationData> shared = data;
    // Held for the whole round, so once UnregisterListener has returned on another thread, the
    // notifier gets no further call and may be destroyed. The notifiers share the one data object.
    std::lock_guard<std::recursive_mutex> guard(listenerLock_);
    for (size_t i = 0; i < listeners_.size(); ++i)
        listeners_[i]->OnNotificationReceived(shared);
}

bool HIDAL_DeviceNotification::RegisterListener(DeviceNotification* listener)
{
    if (!listener)
        return false;
    std::lock_guard<std::recursive_mutex> guard(listenerLock_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
    return true;
}

void HIDAL_DeviceNotification::UnregisterListener(DeviceNotification* listener)
{
    if (!listener)
        return;
    std::lock_guard<std::recursive_mutex> guard(listenerLock_);
    std::erase(listeners_, listener);
}

bool HIDAL_DeviceNotification::IsDeviceAttached(std::wstring& path)
{
    {
        std::lock_guard<std::mutex> set(hidSetLock_);
        if (hidSet_.count(path))
            return true;
    }
    std::lock_guard<std::mutex> set(csrSetLock_);
    return csrSet_.count(path) > 0;
}

// Runs the block on the loop the manager is scheduled on and waits for it, so blocks may capture
// the caller's locals by reference. Without a ready thread, a manager and its loop, the block is
// not run and the result is false.
bool HIDAL_DeviceNotification::runOnManagerLoop(
    const std::function<void(const std::shared_ptr<HidManager>&)>& block)
{
    std::shared_ptr<HidManager> open = manager();
    RunLoopRef mainLoop;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        mainLoop = managerRunLoop_;
    }
    if (!threadReady() || !open || !mainLoop)
        return false;
    return mainLoop->performSync([&] { block(open); }, kCommonModes);
}

// Besides listing, this replaces the HID set with what the manager holds now. Devices present at
// start-up were dropped as events, so IsDeviceAttached knows them only after this call. The list
// is also empty when the hub is not running.
std::vector<std::wstring> HIDAL_DeviceNotification::GetAllAttachedHIDDevicesPath()
{
    std::vector<std::wstring> paths;
    // The pause is the caller's, not the main run loop's: input and arrivals
    // of every device go on meanwhile.
    if (!threadReady())
        return paths;
    Korvane::TimeSeam::sleepFor(kDeviceSetPause);
    runOnManagerLoop([&](const std::shared_ptr<HidManager>& open) {
        for (const auto& device : open->copyDevices())
            paths.push_back(Converter::ConvertToWString(hidal_private_path_from_hid_device_ref(device)));
        std::lock_guard<std::mutex> set(hidSetLock_);
        hidSet_ = std::set<std::wstring>(paths.begin(), paths.end());
    });
    return paths;
}

// Asks and stores within one block on the hub's thread, so no event handled there can fall between
// the listing and the replaced set. The result is empty when the thread is not ready.
std::vector<std::wstring> HIDAL_DeviceNotification::collectOnThread(
    const std::function<std::vector<std::wstring>()>& ask, std::mutex& setLock, std::set<std::wstring>& paths)
{
    std::vector<std::wstring> found;
    RunLoopRef loop = threadRunLoop();
    if (!threadReady() || !loop)
        return found;
    loop->performSync(
        [&] {
            found = ask();
            std::lock_guard<std::mutex> set(setLock);
            paths = std::set<std::wstring>(found.begin(), found.end());
        },
        kCommonModes);
    return found;
}

std::vector<std::wstring> HIDAL_DeviceNotification::GetAllAttachedCSRDevicesPath()
{
    // The notifier objects live on the hub's thread, where `ask` runs.
    return collectOnThread(
        [this] { return csrNotifier_ ? csrNotifier_->getAllAttachedCSRDevicesPaths() : std::vector<std::wstring>(); },
        csrSetLock_, csrSet_);
}

std::vector<std::wstring> HIDAL_DeviceNotification::GetAllAttachedUSBRawDevicesPath()
{
    return collectOnThread(
        [this] {
            return usbRawNotifier_ ? usbRawNotifier_->getAllAttachedUSBRawDevicesPaths() : std::vector<std::wstring>();
        },
        usbRawSetLock_, usbRawSet_);
}

// Compares paths in the same wide form that events and listings use. The device comes back already
// open; one that matches but fails to open is passed over, and null means that none was found or
// the hub is not ready.
HidDeviceRef HIDAL_DeviceNotification::GetHIDDeviceRefWithPath(std::wstring path)
{
    HidDeviceRef found;
    runOnManagerLoop([&](const std::shared_ptr<HidManager>& open) {
        for (const auto& device : open->copyDevices()) {
            if (Converter::ConvertToWString(hidal_private_path_from_hid_device_ref(device)) != path)
                continue;
            if (device->open(0) == io::kSuccess) {
                found = device;
                return;
            }
        }
    });
    return found;
}
