/*
 * Keeps one HID device's identity, handlers, subscribers and list of connected devices, and runs
 * much of its work inside wrappers that turn exceptions into results. Input reports enter through
 * OnReportDataReceived and go to the events handler first, then to the subscribers. Connects and
 * disconnects reported to the device are only queued here; the worker later calls back into
 * fireConnectedDeviceEvent. The recursive connectedLock_ guards the list, and getConnectedDevice
 * takes it a second time through its lookup. Release ends the object's life: at once, at the end
 * of a running report delivery, or by leaving it to the worker.
 */
#include "DeviceManager/DeviceManager/Device.h"

#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"

#include <algorithm>
#include <cstdio>

namespace {


// Connected devices listed by a device. The deleter can be disarmed to hand
// a device back to the code that made it.
struct ConnectedDeviceDeleter {
    // Read only when the last share goes, so it can still be changed while shares are held
    // elsewhere.
    bool release = true;
    void operator()(IConnectedDeviceInternal* device) const
    {
        if (release && device)
            device->Release();
    }
};

// The pointer must not have an owner yet: a second control block over the same device would
// release it twice.
ConnectedDeviceInternalPtr shareConnectedDevice(IConnectedDeviceInternal* device)
{
    return ConnectedDeviceInternalPtr(device, ConnectedDeviceDeleter{});
}

// Copies a text with its terminating zero into a caller's buffer of `size` characters.
DMResult copy(const std::wstring& text, wchar_t* buffer, int size)
{
    return DM_xcptnet([&] {
        // Tested before the cast below, which would turn -1 into a huge size that passes the
        // length check.
        if (size < 0)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        if (!buffer)
            return DM_RESULT_FAIL;
        // The terminating zero counts: a text of 3 characters needs a size of 4, and a size of 3
        // fails with the buffer untouched.
        if (static_cast<size_t>(size) < text.size() + 1)
            return DM_RESULT_BUFFER_TOO_SMALL;
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = L'\0';
        return DM_RESULT_SUCCESS;
    });
}

// The address from getAddress is released here on every path that got one. An empty share or a
// device without an address matches nothing.
bool sameAddress(const ConnectedDeviceInternalPtr& device, IConnectedDeviceExternalAddress* address)
{
    IConnectedDeviceAddress* own = device ? device->getAddress() : nullptr;
    if (!own)
        return false;
    bool same = own->equals(address);
    own->Release();
    return same;
}

// The direction matters: the argument is the root, and the listed device's own address is the one
// tested for being inside it.
bool withinSubtree(const ConnectedDeviceInternalPtr& device, IConnectedDeviceExternalAddress* root)
{
    IConnectedDeviceAddress* own = device ? device->getAddress() : nullptr;
    if (!own)
        return false;
    bool inside = root->contains(own);
    own->Release();
    return inside;
}

} // namespace

// Takes over the open HID handle, which the destructor closes. The manager is kept as a plain
// pointer and is not owned.
Device::Device(HIDAL_Device* device, const HID_Info& info, const Product_Info& product, IDeviceManager* manager)
    : device_(device),
      productName_(product.ProductName),
      manufacturerName_(product.ManufacturerName),
      serialNumber_(product.SerialNumber),
      vendorId_(info.VendorID),
      productId_(info.ProductID),
      versionNumber_(info.VersionNumber),
      manager_(manager)
{
}

Device::~Device()
{
    if (device_)
        hidal_close(device_);
    reportReader_.reset();
    deviceListener_.reset();
    deviceEvents_.reset();
    hostCommand_.reset();
    attributes_.reset();
}

DMResult Device::setDeviceAttributes(DeviceAttributes* attributes)
{
    return DM_xcptnet([&] {
        if (!attributes)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        // The shared_ptr takes over the raw pointer, so the caller must not delete it or pass one
        // that already has an owner.
        attributes_.reset(attributes);
        return DM_RESULT_SUCCESS;
    });
}

DMResult Device::setHostCommand(std::shared_ptr<IHostCommandDisposable> hostCommand)
{
    if (!hostCommand)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    hostCommand_ = std::move(hostCommand);
    return DM_RESULT_SUCCESS;
}

DMResult Device::setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable> deviceEvents)
{
    if (!deviceEvents)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    deviceEvents_ = std::move(deviceEvents);
    return DM_RESULT_SUCCESS;
}

DMResult Device::setDeviceListener(std::shared_ptr<IDeviceListenerDisposable> deviceListener)
{
    if (!deviceListener)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    deviceListener_ = std::move(deviceListener);
    return DM_RESULT_SUCCESS;
}

void Device::setInternalName(const std::wstring& name)
{
    internalName_ = name;
}

DeviceAttributes* Device::getDeviceAttributes() const
{
    return attributes_.get();
}

uint16_t Device::getProductID() const
{
    return productId_;
}

uint16_t Device::getVendorID() const
{
    return vendorId_;
}

uint16_t Device::getVersionNumber() const
{
    return versionNumber_;
}

DMResult Device::getDevicePath(wchar_t* buffer, int size) const
{
    // Unlike the other texts, the path is asked of the HID handle on each call instead of being
    // kept in a member.
    return copy(hidal_get_path(device_), buffer, size);
}

DMResult Device::getInternalName(wchar_t* buffer, int size) const
{
    return copy(internalName_, buffer, size);
}

DMResult Device::getProductName(wchar_t* buffer, int size) const
{
    return copy(productName_, buffer, size);
}

DMResult Device::getManufacturerName(wchar_t* buffer, int size) const
{
    return copy(manufacturerName_, buffer, size);
}

DMResult Device::getSerialNumber(wchar_t* buffer, int size) const
{
    return copy(serialNumber_, buffer, size);
}

bool Device::isAttached() const
{
    return attached_;
}

// Starts delivery of input reports to this object. The reader is built on the first attach and
// survives detach, so a later attach reuses it. Attaching twice without a detach between returns
// false and leaves the running reader alone.
bool Device::attach()
{
    FUNCLOG;
    return xcptnet(false, [&] {
        if (attached_) {
            LogWriter_error("Device already attached", __PRETTY_FUNCTION__, "<>");
            return false;
        }
        if (!reportReader_) {
            LogWriter_info("Creating report reader", __PRETTY_FUNCTION__, "<>");
            const DeviceCaps* caps = attributes_ ? attributes_->GetDeviceCaps() : nullptr;
            // The length is fixed when the reader is built, so attributes set afterwards do not
            // change it. Without attributes or caps it is 0.
            uint16_t length = caps ? caps->InputReportByteLength : 0;
            reportReader_ = GetReportReader(hidal_get_path(device_), length);
            LogWriter_info("ReportReader created.", __PRETTY_FUNCTION__, "<>");
        }
        // StartRead reports success as 0. A reader that failed to start is kept, and the next
        // attach tries it again.
        if (!reportReader_ || reportReader_->StartRead(this) != 0) {
            attached_ = false;
            LogWriter_error("Failed to attach", __PRETTY_FUNCTION__, "<>");
            return false;
        }
        attached_ = true;
        LogWriter_info("Device attached", __PRETTY_FUNCTION__, "<>");
        return true;
    });
}

// Returns true even when nothing was attached, so it may be repeated. False comes only from an
// exception, and if StopRead threw it, attached_ stays true.
bool Device::detach()
{
    FUNCLOG;
    return xcptnet(false, [&] {
        if (reportReader_ && attached_) {
            reportReader_->StopRead();
            attached_ = false;
        }
        return true;
    });
}

bool Device::isSupported(USAGE usage) const
{
    FUNCLOG;
    return xcptnet(false, [&] { return attributes_ && attributes_->HasUsage(usage); });
}

// Lends the pointer: the device keeps ownership, and the caller gets null together with success
// when nothing has been set. The three getters below work the same way.
DMResult Device::getDeviceAttributes(IDeviceAttributes** out) const
{
    if (!out)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    *out = attributes_.get();
    return DM_RESULT_SUCCESS;
}

DMResult Device::getHostCommand(IHostCommand** out) const
{
    if (!out)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    *out = hostCommand_.get();
    return DM_RESULT_SUCCESS;
}

DMResult Device::getDeviceEvents(IDeviceEvents** out) const
{
    if (!out)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    *out = deviceEvents_.get();
    return DM_RESULT_SUCCESS;
}

DMResult Device::getDeviceListener(IDeviceListener** out) const
{
    if (!out)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    *out = deviceListener_.get();
    return DM_RESULT_SUCCESS;
}

DMResult Device::setOption(DeviceOption, int)
{
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult Device::getOption(DeviceOption, int*, short, short*)
{
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult Device::registerCallback(IDeviceCallback* callback)
{
    return DM_xcptnet([&] { return reportSubscribers_.subscribe(callback); });
}

DMResult Device::unregisterCallback(IDeviceCallback* callback)
{
    return DM_xcptnet([&] { return reportSubscribers_.cancel_subscription(callback); });
}

// On entry `count` is the capacity, on return the number filled, not the number needed. With both
// kinds supported and a capacity of 1, the headset type is written, `count` stays 1 and the result
// is DM_RESULT_BUFFER_TOO_SMALL.
DMResult Device::getDeviceType(unsigned int* count, IDevice::DeviceType* types)
{
    return DM_xcptnet([&] {
        // A null array is accepted only with a capacity of 0; the capacity test in the loop then
        // keeps it from being written.
        if (!count || (!types && *count != 0))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        if (!hostCommand_)
            return DM_RESULT_FAIL;
        // The order of this table is the order in which the types reach the caller.
        const struct {
            FeatureType feature;
            IDevice::DeviceType type;
        } kinds[] = {
            {FEATURE_TYPE_BT_HEADSET, DEVICE_TYPE_BLUETOOTH_HEADSET},
            {FEATURE_TYPE_CORDED, DEVICE_TYPE_CORDED},
        };
        unsigned int capacity = *count;
        unsigned int filled = 0;
        DMResult result = DM_RESULT_SUCCESS;
        for (const auto& kind : kinds) {
            if (!hostCommand_->isSupported(kind.feature))
                continue;
            if (filled >= capacity) {
                result = DM_RESULT_BUFFER_TOO_SMALL;
                break;
            }
            types[filled++] = kind.type;
        }
        *count = filled;
        return result;
    });
}

IDeviceManager* Device::getDeviceManager()
{
    return manager_;
}

// Gives null when there is no host command, when it has no query object, or when the query finds
// no option interface. Callers in this class treat the result as borrowed and never release it.
IHostCommandOption* Device::hostCommandOption() const
{
    IHostCommandQuery* query = hostCommand_ ? hostCommand_->getQuery() : nullptr;
    IHostCommandOption* option = nullptr;
    if (!query || !query->query(&option))
        return nullptr;
    return option;
}

DMResult Device::getAllConnectedDevices()
{
    return DM_xcptnet([&] {
        IHostCommandOption* option = hostCommandOption();
        if (!option)
            return DM_RESULT_FAIL;
        // The option's own return value becomes the result, so it is read as a DMResult code.
        return static_cast<DMResult>(option->setOption(1, 0));
    });
}

DMResult Device::getConnectedDevices(IConnectedDeviceGroup** out)
{
    return DM_xcptnet([&] {
        if (!out)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        // The group gets its own copy of the shares, made under the lock, so later changes to the
        // list do not alter what the caller walks through.
        std::lock_guard<std::recursive_mutex> guard(connectedLock_);
        if (connectedDevices_.empty()) {
            *out = nullptr;
            return DM_RESULT_NOT_FOUND;
        }
        *out = new ConnectedDeviceGroup(std::vector<ConnectedDevicePtr>(connectedDevices_.begin(), connectedDevices_.end()));
        return DM_RESULT_SUCCESS;
    });
}

DMResult Device::getConnectedDevice(IConnectedDeviceAddress* address, ConnectedDevicePtr& out)
{
    return DM_xcptnet([&] {
        if (!address)
            return DM_RESULT_FAIL;
        // The list is searched by external address, so an address of any other kind gives
        // DM_RESULT_ILLEGAL_ARGUMENT, while a null one gives DM_RESULT_FAIL.
        auto* external = dynamic_cast<IConnectedDeviceExternalAddress*>(address);
        if (!external)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        // Held over both the lookup and the insertion, so that two threads asking for the same
        // address cannot each make a device. The lookup locks again, which needs the recursive
        // mutex.
        std::lock_guard<std::recursive_mutex> guard(connectedLock_);
        ConnectedDeviceInternalPtr found;
        if (getConnectedDeviceFromExternalAddress(external, found) != DM_RESULT_SUCCESS) {
            IConnectedDeviceInternal* made = external->createConnectedDevice();
            if (!made)
                return DM_RESULT_FAIL;
            // Wrapped before it is listed, so that the new device is still released if push_back
            // throws.
            found = shareConnectedDevice(made);
            connectedDevices_.push_back(found);
        }
        out = found;
        return DM_RESULT_SUCCESS;
    });
}

DMResult Device::registerCallback(IConnectedDeviceCallback* callback)
{
    return DM_xcptnet([&] { return connectedSubscribers_.subscribe(callback); });
}

DMResult Device::unregisterCallback(IConnectedDeviceCallback* callback)
{
    return DM_xcptnet([&] { return connectedSubscribers_.cancel_subscription(callback); });
}

DMResult Device::getConnectedDeviceFromExternalAddress(IConnectedDeviceExternalAddress* address,
                                                       ConnectedDeviceInternalPtr& out)
{
    return DM_xcptnet([&] {
        if (!address)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        std::lock_guard<std::recursive_mutex> guard(connectedLock_);
        // Compares one by one and takes the first match. `out` is written only on a match; a miss
        // leaves it as it was.
        for (const ConnectedDeviceInternalPtr& device : connectedDevices_) {
            if (sameAddress(device, address)) {
                out = device;
                return DM_RESULT_SUCCESS;
            }
        }
        return DM_RESULT_FAIL;
    });
}

DMResult Device::ConnectedDisconnectedDeviceEvent(IConnectedDeviceExternalAddress* address, bool connected)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!address)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        // A disconnect is accepted only for a listed device, while a connect is queued without
        // looking at the list.
        if (!connected) {
            ConnectedDeviceInternalPtr listed;
            if (getConnectedDeviceFromExternalAddress(address, listed) != DM_RESULT_SUCCESS)
                return DM_RESULT_NOT_FOUND;
        }
        // The address passes to the worker here. On the earlier returns nothing takes or releases
        // it, so it remains the caller's.
        ConnectedDeviceConnectDisconnectThreadObject::Instance()->Send(address, connected, this);
        return DM_RESULT_SUCCESS;
    });
}

DMResult Device::RemoveConnectedDevice(IConnectedDeviceExternalAddress* address, ConnectedDeviceInternalPtr& out)
{
    return DM_xcptnet([&] {
        if (!address)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        // Emptied before the lock is taken, since dropping the caller's old share may run that
        // device's Release.
        out.reset();
        std::lock_guard<std::recursive_mutex> guard(connectedLock_);
        auto it = std::find_if(connectedDevices_.begin(), connectedDevices_.end(),
                               [&](const ConnectedDeviceInternalPtr& device) { return sameAddress(device, address); });
        if (it == connectedDevices_.end())
            return DM_RESULT_FAIL;
        // The share moves to the caller, so taking the device off the list does not release it
        // under the lock.
        out = std::move(*it);
        connectedDevices_.erase(it);
        return DM_RESULT_SUCCESS;
    });
}

DMResult Device::RemoveConnectedDeviceSubtree(IConnectedDeviceExternalAddress* address, bool release)
{
    return DM_xcptnet([&] {
        if (!address)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        // Holds the removed shares until the lock is given up, so that no device is released while
        // the list is locked.
        std::vector<ConnectedDeviceInternalPtr> removed;
        {
            std::lock_guard<std::recursive_mutex> guard(connectedLock_);
            // Searches from the start after each erase, which makes the old iterator invalid. With
            // A, B and C listed and A and C inside the root, the first pass takes A, the second C,
            // and the third finds nothing and ends the loop.
            for (;;) {
                auto it = std::find_if(connectedDevices_.begin(), connectedDevices_.end(),
                                       [&](const ConnectedDeviceInternalPtr& d) { return withinSubtree(d, address); });
                if (it == connectedDevices_.end())
                    break;
                removed.push_back(std::move(*it));
                connectedDevices_.erase(it);
            }
        }
        // Outside the lock: releasing may call back into this device.
        for (ConnectedDeviceInternalPtr& device : removed) {
            // All shares of a device use one deleter, so clearing the flag through this share also
            // disarms those held elsewhere. It has to happen before the reset, which may drop the
            // last share.
            if (!release)
                if (auto* deleter = std::get_deleter<ConnectedDeviceDeleter>(device))
                    deleter->release = false;
            device.reset();
        }
        return DM_RESULT_SUCCESS;
    });
}

void Device::receivedLine(const ReportDataEventArgs& args, std::string& line) const
{
    uint32_t length = std::min<uint32_t>(args.length, ReportDataEventArgs::kMaxData);
    // The settings password travels in the HID pipe's answer; never log it.
    if (attributes_ && attributes_->IsPasswordReport(args.data, length)) {
        char text[96];
        std::snprintf(text, sizeof text, "Rcv(<-): report id %02x, %u bytes (password not shown).", args.data[0],
                      length);
        line.assign(text);
        return;
    }
    line.assign("Rcv(<-): ");
    // The count is in hex digits, two for each byte: a report of 3 bytes passes 6.
    bcdtostr_spaced_append(line, args.data, 2 * static_cast<size_t>(length));
    line += ".";
}

void Device::OnReportDataReceived(const ReportDataEventArgs& args)
{
    FUNCLOG;
    // Lets Release recognise a call made from inside this delivery by comparing thread ids.
    delivering_ = std::this_thread::get_id();
    void_xcptnet([&] {
        ReportDataEventArgs report = args;
        // A record never carries more than its data field holds.
        report.length = std::min<uint32_t>(report.length, ReportDataEventArgs::kMaxData);
        // The hex dump is made only when the line will be written.
        if (LogWriter_getLogLevel() >= LOG_INFO) {
            // The reader thread's line keeps its capacity.
            thread_local std::string line;
            receivedLine(report, line);
            LogWriter_info(line.c_str(), __PRETTY_FUNCTION__, "<>");
        }
        // The handler is given the report before any subscriber is called. Both get the capped
        // length, not the one in the reader's record.
        if (deviceEvents_)
            deviceEvents_->setInputReport(report.data, static_cast<int32_t>(report.length));
        reportSubscribers_.fire(&IDeviceCallback::onInputReport, report);
    });
    // Reached even when the body threw, because void_xcptnet swallows the exception; otherwise a
    // deferred destruction would be lost. The default id matches no running thread.
    delivering_ = std::thread::id();
    // Has to stay the last step, as no member may be touched after the delete.
    if (destroyAfterDelivery_)
        delete this;
}

void Device::fireConnectedDeviceEvent(IConnectedDeviceAddress* address, bool connected)
{
    // Both callbacks take the same argument, so one member pointer serves either case. The address
    // is only lent to the subscribers; whoever called this still has to release it.
    auto member = connected ? &IConnectedDeviceCallback::onConnected : &IConnectedDeviceCallback::onDisconnected;
    connectedSubscribers_.fire(member, address);
}

// Goes through a fixed order: announce the disconnects, tell the connected devices, ask the host
// command, stop reading, and only then let the worker decide whether the object may go. The caller
// must not use the device afterwards.
void Device::Release()
{
    void_xcptnet([&] {
        bool keep = false;
        std::vector<ConnectedDeviceInternalPtr> connected;
        {
            // The loops walk a copy, so subscribers and connected devices may change the list
            // meanwhile, and the lock is not held while they run.
            std::lock_guard<std::recursive_mutex> guard(connectedLock_);
            connected = connectedDevices_;
        }
        for (const ConnectedDeviceInternalPtr& device : connected) {
            if (IConnectedDeviceAddress* address = device->getAddress()) {
                // Fired directly on the releasing thread instead of being queued, so the
                // subscribers are called before the teardown goes on.
                fireConnectedDeviceEvent(address, false);
                address->Release();
            }
        }
        // One pass over what was listed: a connected device that does not
        // take itself out of the list is taken out here, so this ends.
        for (const ConnectedDeviceInternalPtr& device : connected) {
            // Starts at false for each device, while `keep` collects the answers: a single true is
            // enough to keep this object.
            bool keepParent = false;
            device->parentReleased(this, keepParent);
            keep = keep || keepParent;
            // Locked only after parentReleased has returned. The removal does nothing when the
            // device has already left the list.
            std::lock_guard<std::recursive_mutex> guard(connectedLock_);
            connectedDevices_.erase(std::remove(connectedDevices_.begin(), connectedDevices_.end(), device),
                                    connectedDevices_.end());
        }
        // Drops the local shares while this object is still whole, so a connected device held
        // nowhere else is released before the steps below.
        connected.clear();

        // The host command is asked only when no connected device wants to keep this object. It
        // counts as a yes only when the call returns 0 and the value is 1; a failed call leaves
        // `keep` false.
        if (!keep) {
            if (IHostCommandOption* option = hostCommandOption()) {
                int value = 0;
                if (option->getOption(3, &value, 0, nullptr) == 0 && value == 1)
                    keep = true;
            }
        }
        // Must come before the worker is asked, because detach uses members that may be gone
        // afterwards.
        if (attached_)
            detach();
        // A device the worker keeps may be destroyed by its thread from here
        // on: nothing of it is touched unless we may destroy it ourselves.
        bool mayDestroy = ConnectedDeviceConnectDisconnectThreadObject::ReleaseDevice(this, keep);
        // Both flags are locals, so this test is valid even if the worker has already destroyed
        // the object.
        if (!keep && mayDestroy) {
            // OnReportDataReceived is still running further up this thread's stack, so the delete
            // is left to its end. On any other thread the object is destroyed right here.
            if (delivering_ == std::this_thread::get_id())
                destroyAfterDelivery_ = true;
            else
                delete this;
        }
    });
}
