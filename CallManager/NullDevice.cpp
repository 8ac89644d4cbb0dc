/*
 * Two device implementations keep callers from ever having to test for a missing device. One
 * answers each query with a fixed failure, and the other forwards each device operation to
 * whatever the call manager names as primary at that moment, falling back to the first kind when
 * there is none. A caller can therefore hold one proxy while devices come and go, but two calls in
 * a row may reach different devices, so nothing learned from one call is certain to hold for the
 * next.
 */
#include "CallManager/Session.h"

namespace {
// The largest 16-bit value stands for "no id", so product, vendor and version all read 65535 when
// no device is there.
constexpr uint16_t kNoId = 0xFFFF;
}

// Deletes the object itself, so it must have come from new and must not be touched afterwards.
void NullDevice::Release()
{
    delete this;
}

uint16_t NullDevice::getProductID() const { return kNoId; }
uint16_t NullDevice::getVendorID() const { return kNoId; }
uint16_t NullDevice::getVersionNumber() const { return kNoId; }
// The failing getters here and below leave their output arguments unwritten, so a caller must look
// at the result before it reads a buffer or pointer.
DMResult NullDevice::getDevicePath(wchar_t*, int) const { return DM_RESULT_FAIL; }
DMResult NullDevice::getInternalName(wchar_t*, int) const { return DM_RESULT_FAIL; }
DMResult NullDevice::getProductName(wchar_t*, int) const { return DM_RESULT_FAIL; }
DMResult NullDevice::getManufacturerName(wchar_t*, int) const { return DM_RESULT_FAIL; }
DMResult NullDevice::getSerialNumber(wchar_t*, int) const { return DM_RESULT_FAIL; }
bool NullDevice::isAttached() const { return false; }
bool NullDevice::attach() { return false; }
bool NullDevice::detach() { return false; }
bool NullDevice::isSupported(USAGE) const { return false; }
DMResult NullDevice::getDeviceAttributes(IDeviceAttributes**) const { return DM_RESULT_FAIL; }
DMResult NullDevice::getHostCommand(IHostCommand**) const { return DM_RESULT_FAIL; }
DMResult NullDevice::getDeviceEvents(IDeviceEvents**) const { return DM_RESULT_FAIL; }
DMResult NullDevice::getDeviceListener(IDeviceListener**) const { return DM_RESULT_FAIL; }
DMResult NullDevice::setOption(DeviceOption, int) { return DM_RESULT_FAIL; }
DMResult NullDevice::getOption(DeviceOption, int*, short, short*) { return DM_RESULT_FAIL; }
DMResult NullDevice::registerCallback(IDeviceCallback*) { return DM_RESULT_FAIL; }
DMResult NullDevice::unregisterCallback(IDeviceCallback*) { return DM_RESULT_FAIL; }
DMResult NullDevice::getDeviceType(unsigned int*, IDevice::DeviceType*) { return DM_RESULT_FAIL; }
IDeviceManager* NullDevice::getDeviceManager() { return nullptr; }

// The proxy asks for the primary device anew on every operation.

IDevice* ActiveDeviceProxy::target() const
{
    IDevice* primary = nullptr;
    // Three things must hold: a call manager, a successful lookup and a non-null device. A lookup
    // that succeeds but yields null still ends at the fallback.
    if (callManager_ && callManager_->getDevice(&primary) && primary)
        return primary;
    // The fallback is part of this proxy and lives as long as it does. It must not be released
    // through the returned pointer, because its Release would delete it.
    return &null_;
}

// Ends the proxy alone; unlike the operations below, this is not forwarded, so the primary device
// stays as it is.
void ActiveDeviceProxy::Release()
{
    delete this;
}

uint16_t ActiveDeviceProxy::getProductID() const { return target()->getProductID(); }
uint16_t ActiveDeviceProxy::getVendorID() const { return target()->getVendorID(); }
uint16_t ActiveDeviceProxy::getVersionNumber() const { return target()->getVersionNumber(); }
DMResult ActiveDeviceProxy::getDevicePath(wchar_t* buffer, int size) const
{
    return target()->getDevicePath(buffer, size);
}
DMResult ActiveDeviceProxy::getInternalName(wchar_t* buffer, int size) const
{
    return target()->getInternalName(buffer, size);
}
DMResult ActiveDeviceProxy::getProductName(wchar_t* buffer, int size) const
{
    return target()->getProductName(buffer, size);
}
DMResult ActiveDeviceProxy::getManufacturerName(wchar_t* buffer, int size) const
{
    return target()->getManufacturerName(buffer, size);
}
DMResult ActiveDeviceProxy::getSerialNumber(wchar_t* buffer, int size) const
{
    return target()->getSerialNumber(buffer, size);
}
bool ActiveDeviceProxy::isAttached() const { return target()->isAttached(); }
bool ActiveDeviceProxy::attach() { return target()->attach(); }
bool ActiveDeviceProxy::detach() { return target()->detach(); }
bool ActiveDeviceProxy::isSupported(USAGE usage) const { return target()->isSupported(usage); }
DMResult ActiveDeviceProxy::getDeviceAttributes(IDeviceAttributes** out) const
{
    return target()->getDeviceAttributes(out);
}
DMResult ActiveDeviceProxy::getHostCommand(IHostCommand** out) const { return target()->getHostCommand(out); }
DMResult ActiveDeviceProxy::getDeviceEvents(IDeviceEvents** out) const { return target()->getDeviceEvents(out); }
DMResult ActiveDeviceProxy::getDeviceListener(IDeviceListener** out) const
{
    return target()->getDeviceListener(out);
}
DMResult ActiveDeviceProxy::setOption(DeviceOption option, int value) { return target()->setOption(option, value); }
DMResult ActiveDeviceProxy::getOption(DeviceOption option, int* value, short arg1, short* arg2)
{
    return target()->getOption(option, value, arg1, arg2);
}
// The callback goes to the device that is primary now. It is not carried over when another becomes
// primary, and a later unregister goes to the device that is primary then.
DMResult ActiveDeviceProxy::registerCallback(IDeviceCallback* callback) { return target()->registerCallback(callback); }
DMResult ActiveDeviceProxy::unregisterCallback(IDeviceCallback* callback)
{
    return target()->unregisterCallback(callback);
}
DMResult ActiveDeviceProxy::getDeviceType(unsigned int* count, IDevice::DeviceType* types)
{
    return target()->getDeviceType(count, types);
}
IDeviceManager* ActiveDeviceProxy::getDeviceManager() { return target()->getDeviceManager(); }
