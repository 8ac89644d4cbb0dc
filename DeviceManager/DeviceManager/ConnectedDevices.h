// The bookkeeping of connected devices: the group handed to callers, and the
// process-wide worker that announces connects and disconnects to a device's
// subscribers on a thread of its own.
//
// Announcements are delivered one at a time, in the order queued, across all
// devices; an announcement whose address asks for the delivery delay is
// delivered 500 ms after it was queued and holds back the ones behind it.
// A device announces through the worker only while it is valid (from its
// first announcement until its Release); a released device that the worker
// is calling at that moment, or that asked to be kept, is destroyed with the
// worker.
#pragma once

#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "Foundation/BlockingQueue.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Device;

// A snapshot of a device's connected devices, handed out one at a time.
class ConnectedDeviceGroup : public IConnectedDeviceGroup {
public:
    explicit ConnectedDeviceGroup(std::vector<ConnectedDevicePtr> devices) : devices_(std::move(devices)) {}
    void Release() override;
    ConnectedDevicePtr getConnectedDevice() override;
    unsigned int numDevices() override;

private:
    std::vector<ConnectedDevicePtr> devices_;
    uint32_t next_ = 0;
};

// One queued announcement; owns its address.
class ConnectDisconnectDeviceEvent {
public:
    ConnectDisconnectDeviceEvent(IConnectedDeviceAddress* address, bool connected, Device* device)
        : address_(address), connected_(connected), device_(device)
    {
    }
    ConnectDisconnectDeviceEvent(const ConnectDisconnectDeviceEvent& other);
    ConnectDisconnectDeviceEvent& operator=(const ConnectDisconnectDeviceEvent&) = delete;
    ~ConnectDisconnectDeviceEvent();

    IConnectedDeviceAddress* address() const { return address_; }
    bool connected() const { return connected_; }
    Device* device() const { return device_; }

private:
    IConnectedDeviceAddress* address_;
    bool connected_;
    Device* device_;
};

class ConnectedDeviceConnectDisconnectThreadObject {
public:
    // The worker, made (with its thread) on first use. Safe from any thread.
    static ConnectedDeviceConnectDisconnectThreadObject* Instance();
    // Destroys the worker if there is one; a later Instance() makes a new one.
    // The device manager calls it from its destructor.
    static void DestroyInstance();

    // The worker's verdict on a released device, taken by the worker the
    // calling thread belongs to (a release from inside a delivery) or else
    // by the current worker: true when the caller may destroy it now.
    static bool ReleaseDevice(Device* device, bool keep);

    virtual ~ConnectedDeviceConnectDisconnectThreadObject();
    ConnectedDeviceConnectDisconnectThreadObject(const ConnectedDeviceConnectDisconnectThreadObject&) = delete;
    ConnectedDeviceConnectDisconnectThreadObject& operator=(const ConnectedDeviceConnectDisconnectThreadObject&) =
        delete;

    // Makes the device valid, then queues the announcement (the worker owns the address).
    void Send(IConnectedDeviceAddress* address, bool connected, Device* device);
    // Nothing more is announced to the device. True when it may be destroyed
    // now; otherwise it is destroyed with the worker.
    bool DeviceInvalid(Device* device, bool keep);
    bool IsValid(Device* device);

    // The longest the destructor waits for the worker thread.
    static constexpr int kStopWaitMs = 1000;
    static constexpr int kDeliveryDelayMs = 500;

    struct State;

private:
    ConnectedDeviceConnectDisconnectThreadObject();
    static void Worker(std::shared_ptr<State> state);

    // Shared with the worker thread, so that a thread that outlives the
    // destructor's wait never touches a destroyed object.
    std::shared_ptr<State> state_;
    std::thread thread_;

    static ConnectedDeviceConnectDisconnectThreadObject* m_instance;
    static std::mutex s_instanceMutex;
};
