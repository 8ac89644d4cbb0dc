/*
 * Delivers device connect and disconnect announcements on a background thread and settles who may
 * destroy a device that a delivery might still be using. Send records the device as valid and
 * queues an event; the worker takes it, sleeps if the address asks for a delay, marks the device
 * as current and fires its event. ReleaseDevice returns true when the caller may delete the
 * device; otherwise the device joins a deferred list, destroyed once the worker has stopped.
 * Queue, lists and flags sit in a shared state that can outlive the singleton.
 */
#include "DeviceManager/DeviceManager/ConnectedDevices.h"

#include "DeviceManager/DeviceManager/Device.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"

#include <algorithm>
#include <chrono>

namespace {

const char* const kWorkerFunction = "void ConnectedDeviceConnectDisconnectThreadObject::Worker()";

} // namespace

void ConnectedDeviceGroup::Release()
{
    // The group must have been created with new, and nothing may touch it after this call.
    delete this;
}

ConnectedDevicePtr ConnectedDeviceGroup::getConnectedDevice()
{
    if (next_ >= devices_.size())
        return nullptr;
    // The device moves to the caller and next_ steps past its emptied slot. With 3 devices, one
    // call leaves numDevices() at 2; after three calls the result is null.
    return std::move(devices_[next_++]);
}

unsigned int ConnectedDeviceGroup::numDevices()
{
    return static_cast<unsigned int>(devices_.size() - next_);
}

// Clones the address because each event releases its own in the destructor; sharing the pointer
// would release it twice.
ConnectDisconnectDeviceEvent::ConnectDisconnectDeviceEvent(const ConnectDisconnectDeviceEvent& other)
    : address_(other.address_ ? other.address_->clone() : nullptr),
      connected_(other.connected_),
      device_(other.device_)
{
}

ConnectDisconnectDeviceEvent::~ConnectDisconnectDeviceEvent()
{
    if (address_)
        address_->Release();
}

// Owned jointly by the thread object and its thread, so a detached thread can go on using it.
// Locks nest as currentMutex, then validMutex or deferredMutex; taking them the other way round
// could deadlock.
struct ConnectedDeviceConnectDisconnectThreadObject::State {
    Korvane::BlockingQueue<std::shared_ptr<ConnectDisconnectDeviceEvent>> queue;
    std::mutex validMutex;
    // Devices whose queued events may still be delivered; removal here cancels them without
    // searching the queue.
    std::vector<Device*> valid;
    std::mutex deferredMutex;
    std::vector<Device*> deferred;
    std::atomic<bool> stop{false};
    std::mutex currentMutex;
    Device* current = nullptr;

    // The thread's end, and who destroys the deferred devices when the
    // destructor stopped waiting before the thread ended.
    std::mutex endMutex;
    std::condition_variable endChanged;
    bool ended = false;
    bool destroyDeferredOnExit = false;

    bool isValid(Device* device)
    {
        std::lock_guard<std::mutex> guard(validMutex);
        return device && std::find(valid.begin(), valid.end(), device) != valid.end();
    }

    // Returns true if the caller may destroy the device now. If it is being called, or keep is
    // set, it is deferred instead, at most once, so that it is not deleted twice.
    bool deviceInvalid(Device* device, bool keep)
    {
        {
            std::lock_guard<std::mutex> guard(validMutex);
            valid.erase(std::remove(valid.begin(), valid.end(), device), valid.end());
        }
        std::lock_guard<std::mutex> guard(currentMutex);
        if (current != device && !keep)
            return true;
        std::lock_guard<std::mutex> deferredGuard(deferredMutex);
        if (std::find(deferred.begin(), deferred.end(), device) == deferred.end())
            deferred.push_back(device);
        return false;
    }

    // Marks the device as being called, unless it was released meanwhile.
    bool enter(Device* device)
    {
        // Check and mark happen under one lock. A concurrent deviceInvalid() has either removed
        // the device already, so this fails, or must wait and then finds it as current and defers
        // it.
        std::lock_guard<std::mutex> guard(currentMutex);
        if (!isValid(device))
            return false;
        current = device;
        return true;
    }

    void leave()
    {
        std::lock_guard<std::mutex> guard(currentMutex);
        current = nullptr;
    }

    void destroyDeferred()
    {
        // Swapping the list out lets the destructors run without deferredMutex held, so one that
        // leads back into deviceInvalid() does not deadlock.
        std::vector<Device*> devices;
        {
            std::lock_guard<std::mutex> guard(deferredMutex);
            devices.swap(deferred);
        }
        for (Device* device : devices)
            delete device;
    }
};

namespace {

using State = ConnectedDeviceConnectDisconnectThreadObject::State;

// The state of the worker whose thread is the calling thread; null elsewhere.
thread_local State* t_workerState = nullptr;

// Workers whose destructor stopped waiting while their thread was still
// delivering; a device they are calling must outlive that delivery.
std::mutex g_orphansMutex;
// Weak references, so an entry does not keep a state alive after its thread has ended.
std::vector<std::weak_ptr<State>> g_orphans;

void addOrphan(const std::shared_ptr<State>& state)
{
    std::lock_guard<std::mutex> guard(g_orphansMutex);
    g_orphans.erase(std::remove_if(g_orphans.begin(), g_orphans.end(), [](const auto& w) { return w.expired(); }),
                    g_orphans.end());
    g_orphans.push_back(state);
}

std::vector<std::shared_ptr<State>> liveOrphans()
{
    std::vector<std::shared_ptr<State>> live;
    std::lock_guard<std::mutex> guard(g_orphansMutex);
    for (const auto& weak : g_orphans)
        if (auto state = weak.lock())
            live.push_back(std::move(state));
    return live;
}

} // namespace

ConnectedDeviceConnectDisconnectThreadObject* ConnectedDeviceConnectDisconnectThreadObject::m_instance = nullptr;
std::mutex ConnectedDeviceConnectDisconnectThreadObject::s_instanceMutex;

ConnectedDeviceConnectDisconnectThreadObject* ConnectedDeviceConnectDisconnectThreadObject::Instance()
{
    std::lock_guard<std::mutex> guard(s_instanceMutex);
    if (!m_instance)
        m_instance = new ConnectedDeviceConnectDisconnectThreadObject();
    return m_instance;
}

void ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance()
{
    ConnectedDeviceConnectDisconnectThreadObject* instance = nullptr;
    {
        std::lock_guard<std::mutex> guard(s_instanceMutex);
        // Detached under the lock but deleted outside it, as the destructor may wait for the
        // worker and would otherwise block callers of Instance() meanwhile.
        std::swap(instance, m_instance);
    }
    delete instance;
}

bool ConnectedDeviceConnectDisconnectThreadObject::ReleaseDevice(Device* device, bool keep)
{
    // On a worker thread its own state is asked, since the singleton may already be gone or
    // replaced and Instance() would create a new one.
    bool mayDestroy = t_workerState ? t_workerState->deviceInvalid(device, keep) : Instance()->DeviceInvalid(device, keep);
    if (!mayDestroy)
        return false;
    // Stops at the first orphan that defers the device, which then owns its deletion.
    for (const std::shared_ptr<State>& orphan : liveOrphans())
        if (orphan.get() != t_workerState && !orphan->deviceInvalid(device, false))
            return false;
    return true;
}

ConnectedDeviceConnectDisconnectThreadObject::ConnectedDeviceConnectDisconnectThreadObject()
    : state_(std::make_shared<State>())
{
    thread_ = std::thread(&ConnectedDeviceConnectDisconnectThreadObject::Worker, state_);
}

ConnectedDeviceConnectDisconnectThreadObject::~ConnectedDeviceConnectDisconnectThreadObject()
{
    // Set before the empty event is queued: otherwise the worker could consume that event, still
    // see stop as false and block in Dequeue again.
    state_->stop = true;
    state_->queue.Enqueue(std::make_shared<ConnectDisconnectDeviceEvent>(nullptr, false, nullptr));
    bool ended;
    {
        // ended and destroyDeferredOnExit are exchanged under endMutex, so just one side destroys
        // the deferred devices: the worker if the wait timed out first, this destructor otherwise.
        std::unique_lock<std::mutex> lock(state_->endMutex);
        ended = Korvane::TimeSeam::waitFor(state_->endChanged, lock, std::chrono::milliseconds(kStopWaitMs),
                                           [this] { return state_->ended; });
        if (!ended)
            state_->destroyDeferredOnExit = true;
    }
    if (ended) {
        thread_.join();
    } else {
        // The thread is still inside a subscriber; it keeps the shared state
        // and destroys the deferred devices itself when it ends.
        LogWriter_warn("Connected device worker did not stop in time", __PRETTY_FUNCTION__, "<>");
        addOrphan(state_);
        thread_.detach();
    }
    {
        std::lock_guard<std::mutex> guard(state_->queue.mutex);
        state_->queue.list.clear();
    }
    {
        std::lock_guard<std::mutex> guard(state_->validMutex);
        state_->valid.clear();
    }
    if (ended)
        state_->destroyDeferred();
}

void ConnectedDeviceConnectDisconnectThreadObject::Send(IConnectedDeviceAddress* address, bool connected,
                                                        Device* device)
{
    {
        // Must precede the enqueue, or the worker could reach enter() first and drop the event as
        // invalid.
        std::lock_guard<std::mutex> guard(state_->validMutex);
        if (std::find(state_->valid.begin(), state_->valid.end(), device) == state_->valid.end())
            state_->valid.push_back(device);
    }
    state_->queue.Enqueue(std::make_shared<ConnectDisconnectDeviceEvent>(address, connected, device));
}

bool ConnectedDeviceConnectDisconnectThreadObject::DeviceInvalid(Device* device, bool keep)
{
    return state_->deviceInvalid(device, keep);
}

bool ConnectedDeviceConnectDisconnectThreadObject::IsValid(Device* device)
{
    return state_->isValid(device);
}

void ConnectedDeviceConnectDisconnectThreadObject::Worker(std::shared_ptr<State> state)
{
    t_workerState = state.get();
    while (!state->stop) {
        try {
            std::shared_ptr<ConnectDisconnectDeviceEvent> event;
            state->queue.Dequeue(event);
            // An event without an address, such as the one queued by the destructor, merely wakes
            // the loop to test stop again.
            if (!event || !event->address())
                continue;
            // The whole delay, also while the worker is being destroyed: the
            // destructor waits longer than this, and the announcement that
            // was taken is still delivered.
            if (event->address()->needsDeliveryDelay())
                Korvane::TimeSeam::sleepFor(std::chrono::milliseconds(kDeliveryDelayMs));
            LogWriter_info("Invoking connected device call back", kWorkerFunction, "<>");
            if (!state->enter(event->device()))
                continue;
            event->device()->fireConnectedDeviceEvent(event->address(), event->connected());
            state->leave();
        } catch (...) {
            // Without this a throwing subscriber would leave the device marked as current, and its
            // release would be deferred although no call is running. It is harmless if enter() was
            // not reached.
            state->leave();
            LogWriter_info("Exception occurred in ConnectedDeviceConnectDisconnectThreadObject", kWorkerFunction, "<>");
        }
    }
    t_workerState = nullptr;
    bool destroy;
    {
        std::lock_guard<std::mutex> guard(state->endMutex);
        state->ended = true;
        destroy = state->destroyDeferredOnExit;
    }
    state->endChanged.notify_all();
    if (destroy)
        state->destroyDeferred();
}
