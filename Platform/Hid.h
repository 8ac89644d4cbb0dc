// HID manager and HID devices: the narrow interface the HID layer uses to find
// the attached HID interfaces and move their reports.
//
// A manager matches devices by vendor id. Once scheduled on a run loop and
// opened, it calls its matching callback for every matched device present
// (and for every later arrival) and its removal callback for every matched
// device that leaves, always on that run loop. A device found by a manager
// delivers its input reports on the same run loop. Transfers (`setReport`,
// `getReport`) run on the caller's thread and return IOReturn-style codes;
// they need the device object opened (`open`, else kNotOpen) and answer
// kNoDevice once the device has gone.
//
// Ownership: managers and devices are shared; holding a `HidDeviceRef`
// retains the device object (it stays valid, but answers kNoDevice, after the
// device has gone). Callbacks are plain functions with a context pointer that
// the caller keeps alive until it unregisters them.
//
// Backends: the simulated HID bus (Platform/SimHidBus.h) once a host or test
// has installed it, else hidraw (Platform/LinuxHid.h).
#pragma once

#include "Platform/RunLoop.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Korvane::Platform {

using IOReturn = int32_t;

namespace io {
constexpr IOReturn kSuccess = 0;
constexpr IOReturn kError = static_cast<IOReturn>(0xE00002BC);
constexpr IOReturn kNoDevice = static_cast<IOReturn>(0xE00002C0);
constexpr IOReturn kNotOpen = static_cast<IOReturn>(0xE00002CD);
constexpr IOReturn kUnsupported = static_cast<IOReturn>(0xE00002C7);
constexpr IOReturn kBadArgument = static_cast<IOReturn>(0xE00002C2);
constexpr IOReturn kOverrun = static_cast<IOReturn>(0xE00002E8);
constexpr IOReturn kNotResponding = static_cast<IOReturn>(0xE00002ED);
constexpr IOReturn kExclusiveAccess = static_cast<IOReturn>(0xE00002C5);
constexpr IOReturn kNotPermitted = static_cast<IOReturn>(0xE00002E2);
constexpr IOReturn kTimeout = static_cast<IOReturn>(0xE00002D6);
// A USB endpoint answered with a stall.
constexpr IOReturn kPipeStalled = static_cast<IOReturn>(0xE000404F);
} // namespace io

// The OS numbering of report types.
enum class HidReportType : int { Input = 0, Output = 1, Feature = 2 };

// Property names of a HID device object.
namespace hidkey {
inline constexpr std::string_view kVendorID = "VendorID";
inline constexpr std::string_view kProductID = "ProductID";
inline constexpr std::string_view kVersionNumber = "VersionNumber";
inline constexpr std::string_view kLocationID = "LocationID";
inline constexpr std::string_view kMaxInputReportSize = "MaxInputReportSize";
inline constexpr std::string_view kMaxOutputReportSize = "MaxOutputReportSize";
inline constexpr std::string_view kMaxFeatureReportSize = "MaxFeatureReportSize";
inline constexpr std::string_view kPrimaryUsage = "PrimaryUsage";
inline constexpr std::string_view kPrimaryUsagePage = "PrimaryUsagePage";
inline constexpr std::string_view kProduct = "Product";
inline constexpr std::string_view kManufacturer = "Manufacturer";
inline constexpr std::string_view kSerialNumber = "SerialNumber";
inline constexpr std::string_view kReportDescriptor = "ReportDescriptor";
} // namespace hidkey

// A property value: none (missing), a number, a text (UTF-8) or bytes.
using HidProperty = std::variant<std::monostate, int64_t, std::string, std::vector<uint8_t>>;

class HidDevice;
using HidDeviceRef = std::shared_ptr<HidDevice>;

// Called for every input report of an opened device: `report` points at a
// copy owned by the caller of the callback, valid during the call, at most
// the registered buffer's length; byte 0 is the report id for devices with
// report ids (`reportId` is 0 and every byte is data for devices without).
// The registered buffer receives the same bytes.
using HidInputReportCallback = void (*)(void* context, IOReturn result, void* sender, HidReportType type,
                                        uint32_t reportId, uint8_t* report, long length);

class HidDevice {
public:
    virtual ~HidDevice() = default;

    virtual HidProperty property(std::string_view key) const = 0;
    // The property when it is a number / a text / bytes.
    std::optional<int64_t> numberProperty(std::string_view key) const;
    std::optional<std::string> stringProperty(std::string_view key) const;
    std::optional<std::vector<uint8_t>> dataProperty(std::string_view key) const;

    virtual IOReturn open(uint32_t options = 0) = 0;
    virtual IOReturn close(uint32_t options = 0) = 0;

    // Replaces the input-report callback; a null callback unregisters it. After
    // unregistering returns, the callback is not running (unless unregistering
    // from inside it), is not called again and the buffer is not written again.
    virtual void registerInputReportCallback(uint8_t* buffer, long length, HidInputReportCallback callback,
                                             void* context) = 0;

    // `data` as on the wire: byte 0 is the report id when it is not 0.
    virtual IOReturn setReport(HidReportType type, uint32_t reportId, const uint8_t* data, long length) = 0;
    // Fills `buffer` (byte 0 the report id when it is not 0); `length` in: the
    // buffer's size, out: the bytes given.
    virtual IOReturn getReport(HidReportType type, uint32_t reportId, uint8_t* buffer, long& length) = 0;
};

// Matching/removal callbacks; `device` is retained for the call only.
using HidDeviceCallback = void (*)(void* context, IOReturn result, void* sender, const HidDeviceRef& device);

class HidManager {
public:
    // A new manager; null when the system refuses one.
    static std::shared_ptr<HidManager> create();
    virtual ~HidManager() = default;

    // Devices whose vendor id is one of these match; an empty list matches all.
    virtual void setMatchingVendorIds(std::vector<uint16_t> vendorIds) = 0;
    virtual void registerDeviceMatchingCallback(HidDeviceCallback callback, void* context) = 0;
    virtual void registerDeviceRemovalCallback(HidDeviceCallback callback, void* context) = 0;
    virtual void scheduleWithRunLoop(const RunLoopRef& loop, const std::string& mode) = 0;
    virtual void unscheduleFromRunLoop(const RunLoopRef& loop, const std::string& mode) = 0;
    virtual IOReturn open(uint32_t options = 0) = 0;
    virtual IOReturn close(uint32_t options = 0) = 0;
    // The matched devices present now, in the order they were attached.
    virtual std::vector<HidDeviceRef> copyDevices() const = 0;
};

// What the runtime's HID manager runs on, "simulated" or "hidraw": the
// backend of the oldest manager still alive, else the one a new manager
// would be made on (simulated once SimHidBus::instance has been called).
std::string hidBackendName();

} // namespace Korvane::Platform
