// The device object behind one attached HID interface: identity, handlers,
// raw-report delivery and the devices connected behind it.
//
// Set-up: the device manager builds it over a handle from hidal_open, then
// sets its attributes, internal name and three handlers before anyone else
// sees it; nothing of the set-up takes a lock. The handlers must be set
// before the first attach.
//
// Threads: OnReportDataReceived runs on the report reader's own thread; the
// device-events handler and the raw-report subscribers are called there.
// Connect and disconnect announcements run on the connected-device worker.
//
// Ownership: whoever received the device owns it and gives it back with
// Release(), which destroys it at once or, when a connected device or the
// host command asks to keep it or its announcements are being delivered,
// when the connected-device worker is destroyed.
#pragma once

#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Foundation/DMEvent.h"
#include "Hidal/HidalDevice.h"
#include "Hidal/ReportReader.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Device : public IDevice, public IDeviceExtInternal, public IReportReaderCallback {
public:
    Device(HIDAL_Device* device, const HID_Info& info, const Product_Info& product, IDeviceManager* manager);
    // Closes the HID handle, then gives up the reader, the three handlers and the attributes.
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Set-up by the device manager. Null or empty gives 3 and keeps what is held.
    DMResult setDeviceAttributes(DeviceAttributes* attributes);
    DMResult setHostCommand(std::shared_ptr<IHostCommandDisposable> hostCommand);
    DMResult setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable> deviceEvents);
    DMResult setDeviceListener(std::shared_ptr<IDeviceListenerDisposable> deviceListener);
    void setInternalName(const std::wstring& name);
    DeviceAttributes* getDeviceAttributes() const;

    // IDevice
    void Release() override;
    uint16_t getProductID() const override;
    uint16_t getVendorID() const override;
    uint16_t getVersionNumber() const override;
    DMResult getDevicePath(wchar_t* buffer, int size) const override;
    DMResult getInternalName(wchar_t* buffer, int size) const override;
    DMResult getProductName(wchar_t* buffer, int size) const override;
    DMResult getManufacturerName(wchar_t* buffer, int size) const override;
    DMResult getSerialNumber(wchar_t* buffer, int size) const override;
    bool isAttached() const override;
    bool attach() override;
    bool detach() override;
    bool isSupported(USAGE usage) const override;
    DMResult getDeviceAttributes(IDeviceAttributes** out) const override;
    DMResult getHostCommand(IHostCommand** out) const override;
    DMResult getDeviceEvents(IDeviceEvents** out) const override;
    DMResult getDeviceListener(IDeviceListener** out) const override;
    DMResult setOption(DeviceOption option, int value) override;
    DMResult getOption(DeviceOption option, int* value, short arg1, short* arg2) override;
    DMResult registerCallback(IDeviceCallback* callback) override;
    DMResult unregisterCallback(IDeviceCallback* callback) override;
    // Writes the number of entries filled back through `count`.
    DMResult getDeviceType(unsigned int* count, IDevice::DeviceType* types) override;
    IDeviceManager* getDeviceManager() override;

    // IDeviceExtInternal
    DMResult getAllConnectedDevices() override;
    DMResult getConnectedDevices(IConnectedDeviceGroup** out) override;
    DMResult getConnectedDevice(IConnectedDeviceAddress* address, ConnectedDevicePtr& out) override;
    DMResult registerCallback(IConnectedDeviceCallback* callback) override;
    DMResult unregisterCallback(IConnectedDeviceCallback* callback) override;
    DMResult getConnectedDeviceFromExternalAddress(IConnectedDeviceExternalAddress* address,
                                                   ConnectedDeviceInternalPtr& out) override;
    DMResult ConnectedDisconnectedDeviceEvent(IConnectedDeviceExternalAddress* address, bool connected) override;
    DMResult RemoveConnectedDevice(IConnectedDeviceExternalAddress* address, ConnectedDeviceInternalPtr& out) override;
    // With `release` false the removed devices are handed back to whoever
    // made them: the shares still held elsewhere no longer release them.
    DMResult RemoveConnectedDeviceSubtree(IConnectedDeviceExternalAddress* address, bool release) override;

    // IReportReaderCallback
    void OnReportDataReceived(const ReportDataEventArgs& args) override;

    // Called by the connected-device worker on its thread.
    void fireConnectedDeviceEvent(IConnectedDeviceAddress* address, bool connected);

private:
    IHostCommandOption* hostCommandOption() const;
    void receivedLine(const ReportDataEventArgs& args, std::string& line) const;

    HIDAL_Device* device_;
    std::wstring productName_;
    std::wstring manufacturerName_;
    std::wstring serialNumber_;
    uint16_t vendorId_;
    uint16_t productId_;
    uint16_t versionNumber_;
    std::wstring internalName_;
    std::shared_ptr<DeviceAttributes> attributes_;
    std::shared_ptr<IHostCommandDisposable> hostCommand_;
    std::shared_ptr<IDeviceEventsDisposable> deviceEvents_;
    std::shared_ptr<IDeviceListenerDisposable> deviceListener_;
    bool attached_ = false;
    std::shared_ptr<IReportReader> reportReader_;
    DMEvent<IDeviceCallback> reportSubscribers_;
    DMEvent<IConnectedDeviceCallback> connectedSubscribers_;
    mutable std::recursive_mutex connectedLock_;
    std::vector<ConnectedDeviceInternalPtr> connectedDevices_;
    IDeviceManager* manager_;
    // The reader thread while it delivers a report. A Release from inside
    // that delivery leaves the destruction to its end, so that neither the
    // events handler nor the subscriber pass runs on a destroyed device.
    std::atomic<std::thread::id> delivering_{};
    bool destroyAfterDelivery_ = false;
};
