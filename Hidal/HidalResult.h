// Results of the hidal_ functions and the device path that names one HID
// interface. Pure code: no threads, no OS calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The outcome of every hidal_ function. Device-handle and transfer operations
// give only OK and Error (and NotImplemented for the input-buffer count); the
// parser access gives also InvalidParser and InvalidParameter.
enum HIDAL_res : int {
    HIDAL_OK = 0,
    HIDAL_ERROR = 1,
    HIDAL_INVALID_PARSER = 2,
    HIDAL_INVALID_REPORT_LENGTH = 3,
    HIDAL_INCOMPATIBLE_REPORT_ID = 4,
    HIDAL_BUFFER_TOO_SMALL = 5,
    HIDAL_USAGE_NOT_FOUND = 6,
    HIDAL_VALUE_OUT_OF_RANGE = 7,
    HIDAL_BUTTON_NOT_PRESSED = 8,
    HIDAL_NULL = 9,
    HIDAL_BAD_LOG_PHY_VALUES = 10,
    HIDAL_INTERNAL_ERROR = 11,
    HIDAL_NOT_VALUE_ARRAY = 12,
    HIDAL_IS_VALUE_ARRAY = 13,
    HIDAL_DATA_INDEX_NOT_FOUND = 14,
    HIDAL_DATA_INDEX_OUT_OF_RANGE = 15,
    HIDAL_REPORT_DOES_NOT_EXIST = 16,
    HIDAL_NOT_IMPLEMENTED = 17,
    HIDAL_NO_SUCH_DEVICE = 18,
    HIDAL_NO_SUCH_DEVICE_ATTRIBUTE = 19,
    HIDAL_CRC_ERROR = 20,
    HIDAL_INVALID_USER_BUFFER = 21,
    HIDAL_INVALID_MEMORY_ACCESS = 22,
    HIDAL_DEVICE_NOT_CONNECTED = 23,
    HIDAL_INVALID_PARAMETER = 24,
    HIDAL_DEVICE_NOT_FUNCTIONING = 25,
};

// The text of a result ("OK" ... "Device not functioning"); null for a value
// outside 0..25, which has no text.
const char* hidal_res_text(int result);

// Number-valued properties of one HID device object, by their property name
// ("VendorID", "ProductID", "LocationID", "MaxInputReportSize",
// "MaxOutputReportSize", "MaxFeatureReportSize", "PrimaryUsage",
// "PrimaryUsagePage"). Gives nothing for a property that is missing or not a
// number. The device object stand-in supplies it.
using HidalNumberProperty = std::function<std::optional<int64_t>(std::string_view name)>;

// Longest device path, without its terminating zero: the text is formatted
// into 128 bytes with a limit of 127.
constexpr size_t kHidalDevicePathMax = 126;

// Builds the device path
// "HID_Device:vid_%04hx_pid_%04hx_lid_%x_mi_%02d_mo_%02d_mf_%02d_pu_%02d_pup_%02d"
// from the device object's properties; a missing property counts as 0. An
// empty lookup (no device object) gives an empty text.
std::string hidal_private_path_from_properties(const HidalNumberProperty& property);

// (product id << 16) | vendor id read back from a path, 0 when the path holds
// no "vid_<hex>_pid_<hex>" (lower-case hex digits only).
uint32_t hidal_get_vid_pid(const std::wstring& path);
// The location id read back from "lid_<hex>", 0 when there is none.
uint32_t hidal_private_get_location_id(const std::wstring& path);
// True when the path names a device with the maker's vendor id (KORVANE_VID).
bool hidal_is_korvane_device(const std::wstring& path);
