// The scan for devices left unusable by a failed firmware update: attached
// interfaces whose ids are known to be used by such devices, checked by a
// detector per id, then the CSR devices and the firmware-update serial port.
#include "DeviceManager/DeviceManager/DeviceManager.h"
#include "Foundation/System.h"
#include "Hidal/HidalDevice.h"
#include "Hidal/HidalParser.h"
#include "Hidal/HidalResult.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

namespace {

using NonOperDevice = IDeviceManagerInternal::NonOperDevice;

// Key of the detector table. The order compares vendors first and products just when the vendors
// are equal, so 0x04CC:0xACED sorts before 0x0D9A:0x005D. std::map relies on this being a strict
// order.
struct HID_VIDPID {
    uint16_t vendorId;
    uint16_t productId;
    bool operator<(const HID_VIDPID& other) const
    {
        return vendorId != other.vendorId ? vendorId < other.vendorId : productId < other.productId;
    }
};

constexpr uint16_t kNativeFirmwarePage = 0xFF99;
constexpr uint16_t kConsumerPage = 0x000C;
// Reported for the paths of the CSR scan; it is assigned here and not read from the device.
constexpr uint16_t kCsrProductId = 0x00FF;
constexpr uint16_t kSerialPortProductId = 0xAE00;
const wchar_t* const kSerialPortDeviceId = L"VANTREL DFU";

// Starts from a zeroed record, so serial number and path are empty until someone fills them.
// Candidates, the product ids the device may really be, are kept in the order given; those beyond
// CANDIDATE_COUNT are dropped silently.
NonOperDevice record(uint16_t vendorId, uint16_t productId, std::initializer_list<uint16_t> candidates)
{
    NonOperDevice device{};
    device.vendorId = vendorId;
    device.productId = productId;
    for (uint16_t candidate : candidates)
        if (device.candidateCount < IDeviceManagerInternal::CANDIDATE_COUNT)
            device.candidateProductIds[device.candidateCount++] = candidate;
    return device;
}

template <size_t N>
void copyText(wchar_t (&out)[N], const std::wstring& text)
{
    const size_t length = std::min(text.size(), N - 1);
    std::wmemcpy(out, text.data(), length);
    out[length] = L'\0';
}

// The ids alone settle this case, so the path is not used and the interface is not opened. With
// the serial number left empty, two attached units with these ids end up as one record.
NonOperDevice PellorBrick(const std::wstring&)
{
    return record(KORVANE_VID, 0xAD02, {0xAD03});
}

NonOperDevice OruvelBrick(const std::wstring&)
{
    return record(KORVANE_VID, 0xAEFF, {0xAE02});
}

NonOperDevice PNXBrick(const std::wstring&)
{
    return record(0x04CC, 0xACED, {0xAC01, 0xAC11, 0xAA00, 0xAA01, 0xAA02, 0xAA03, 0xAA04, 0xAA05, 0xAA06, 0xAA07,
                                   0xAA08, 0xAA09, 0xAA12, 0xAA13, 0xAA14, 0xAA15, 0xAB01, 0xAB11});
}

NonOperDevice HIDCSRBrick(const std::wstring&)
{
    return record(KORVANE_VID, 0xFFFE, {0x0117, 0x0118, 0x0119, 0x011E, 0x011F, 0x0120, 0x0121, 0x012E, 0x011A,
                                        0x011C, 0x0127, 0x02FA, 0x02FB, 0x02FC, 0x02F7, 0x02F6, 0x011B, 0x011D});
}

// What an opened interface tells: its serial number and primary usage page.
struct Probe {
    bool opened = false;
    std::wstring serial;
    bool hasPage = false;
    uint16_t page = 0;
};

// An interface that cannot be opened gives an empty serial and no page. The page counts only if
// hasPage is true, since 0 is also its default. The handle is closed before returning, so the
// result holds copies.
Probe probe(const std::wstring& path)
{
    Probe result;
    HIDAL_Device* handle = hidal_open(path.c_str());
    if (!handle)
        return result;
    result.opened = true;
    result.serial = hidal_get_serial_number(handle);
    std::shared_ptr<HIDAL_Parser> parser = hidal_get_parser(handle);
    DeviceCaps caps{};
    if (parser && hidal_get_device_capabilities(parser.get(), &caps) == 0) {
        result.hasPage = true;
        result.page = caps.UsagePage;
    }
    hidal_close(handle);
    return result;
}

// Opens the interface just for its serial number; if that fails the device is still reported, with
// an empty serial.
NonOperDevice WendleBrick(const std::wstring& path)
{
    NonOperDevice device = record(0x0D9A, 0x005D, {0xCA01});
    copyText(device.serialNumber, probe(path).serial);
    return device;
}

NonOperDevice fromPath(const std::wstring& path, const Probe& found)
{
    const uint32_t ids = hidal_get_vid_pid(path);
    // The ids come packed, vendor in the low 16 bits and product in the high 16: 0xACED04CC is
    // vendor 0x04CC, product 0xACED. The cast is needed because a braced list refuses the
    // narrowing from 32 bits.
    NonOperDevice device = record(ids & 0xFFFF, ids >> 16, {static_cast<uint16_t>(ids >> 16)});
    copyText(device.serialNumber, found.serial);
    return device;
}

NonOperDevice M4_1_z0Brick(const std::wstring& path)
{
    const Probe found = probe(path);
    // These product ids alone do not prove a failed update, so the interface must also show the
    // native firmware page. An interface that could not be opened has no page and is passed over
    // too. The empty record, with vendor id 0, tells the scan to skip it.
    if (!found.hasPage || found.page != kNativeFirmwarePage)
        return NonOperDevice{};
    NonOperDevice device = fromPath(path, found);
    // fromPath has stored the device's own id as candidate 0, so the second id goes to index 1:
    // 0xC03A is reported with 0xC03A and 0xC037.
    if (device.productId == 0xC03A)
        device.candidateProductIds[device.candidateCount++] = 0xC037;
    else if (device.productId == 0xC01B)
        device.candidateProductIds[device.candidateCount++] = 0xC017;
    return device;
}

// Reports a device on the consumer page only when the manager has no working device for the same
// vendor and product id. The lookup goes by ids, not by path.
NonOperDevice SSLDeviceBrick(DeviceManager& manager, const std::wstring& path)
{
    const Probe found = probe(path);
    if (!found.hasPage || found.page != kConsumerPage)
        return NonOperDevice{};
    const uint32_t ids = hidal_get_vid_pid(path);
    // Must start null: the result code of getDevice is not looked at, and a pointer still null
    // means no working device.
    IDevice* working = nullptr;
    manager.getDevice(static_cast<eVendorID>(ids & 0xFFFF), static_cast<eProductID>(ids >> 16), &working);
    if (working) {
        working->Release();
        return NonOperDevice{};
    }
    return fromPath(path, found);
}

using Detector = std::function<NonOperDevice(const std::wstring&)>;

// Built anew for each scan. The ssl entries hold a reference to the manager, so the table must not
// outlive it. emplace leaves an existing key alone, so a product id from the list below cannot
// replace a row of the first block.
std::map<HID_VIDPID, Detector> detectors(DeviceManager& manager)
{
    const Detector ssl = [&manager](const std::wstring& path) { return SSLDeviceBrick(manager, path); };
    std::map<HID_VIDPID, Detector> table = {
        {{KORVANE_VID, 0xAD02}, PellorBrick},  // BrickedPellor_VIDPID
        {{KORVANE_VID, 0xAEFF}, OruvelBrick},  // BrickedOruvel_VIDPID
        {{0x04CC, 0xACED}, PNXBrick},          // BrickedPNX_VIDPID
        {{0x0D9A, 0x005D}, WendleBrick},       // BrickedWendle_VIDPID
        {{KORVANE_VID, 0xFFFE}, HIDCSRBrick},  // BrickedBrisco
        {{KORVANE_VID, 0xC02F}, ssl},          // PossiblyBrickedSSL
        {{KORVANE_VID, 0xC03C}, ssl},          // PossiblyBrickedPartner
        {{KORVANE_VID, 0xC034}, ssl},          // PossiblyBrickedQuenta
    };
    // 0x0C23, not 0xC023 (that one is listed too, on its own).
    for (uint16_t productId : {0xC00E, 0xC00F, 0xC01E, 0xC01F, 0xC022, 0xC024, 0x0C23, 0xC025, 0xC015, 0xC017,
                               0xC016, 0xC018, 0xC019, 0xC01B, 0xC01A, 0xC01C, 0xC026, 0xC028, 0xC027, 0xC029,
                               0xC032, 0xC033, 0xC023, 0xC037, 0xC03A, 0xC035, 0xC036, 0xC038, 0xC039, 0xC03E,
                               0xC03F, 0xC04A, 0xC04B})
        table.emplace(HID_VIDPID{KORVANE_VID, productId}, M4_1_z0Brick);
    return table;
}

// The path is left out on purpose: one device can show several interfaces, each with its own path,
// and they should count once.
bool sameDevice(const NonOperDevice& a, const NonOperDevice& b)
{
    return a.vendorId == b.vendorId && a.productId == b.productId &&
           std::wcscmp(a.serialNumber, b.serialNumber) == 0;
}

} // namespace

// Fills `out` in scan order: HID interfaces, CSR paths, then the serial port, so a small capacity
// cuts off the last ones first. `count` receives the number copied, not the number found: 5 found
// with capacity 2 gives 2. Finding nothing is a success with count 0.
int DeviceManager::getNonOperDeviceInfo(int capacity, int* count, NonOperDevice* out)
{
    if (!count || !out)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    const std::map<HID_VIDPID, Detector> table = detectors(*this);
    std::vector<NonOperDevice> found;
    for (const std::wstring& path : hidal_get_all_paths()) {
        const uint32_t ids = hidal_get_vid_pid(path);
        auto row = table.find(HID_VIDPID{static_cast<uint16_t>(ids & 0xFFFF), static_cast<uint16_t>(ids >> 16)});
        if (row == table.end())
            continue;
        NonOperDevice device = row->second(path);
        // Vendor id 0 is the detectors' answer for an interface that is not a failed device.
        if (device.vendorId == 0)
            continue;
        // Has to follow the detector, which supplies the ids and serial number compared here. The
        // record kept is the first one, with the path of that interface.
        if (std::any_of(found.begin(), found.end(), [&](const NonOperDevice& seen) { return sameDevice(seen, device); }))
            continue;
        copyText(device.path, path);
        found.push_back(device);
    }
    // No detector and no duplicate check here: each CSR path becomes its own record with the same
    // ids and candidates.
    for (const std::wstring& path : csr_get_all_paths()) {
        NonOperDevice device =
            record(KORVANE_VID, kCsrProductId,
                   {0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x0100, 0x0101, 0x0104, 0x0106, 0x0107,
                    0x0108, 0x010A, 0x010B, 0x010C, 0x010D, 0x010E, 0x0113, 0x0114, 0x0115, 0x0122, 0x0123, 0x0124,
                    0x0125, 0x0717, 0x0718});
        copyText(device.path, path);
        found.push_back(device);
    }
    std::wstring port;
    // Adds at most one record, whose path and serial number stay empty.
    if (Korvane::System::FindSerialPort(port, kSerialPortDeviceId))
        found.push_back(record(KORVANE_VID, kSerialPortProductId, {0xAE01, 0xAE11}));
    // A negative capacity is raised to 0 before the cast; cast directly, -1 would become a huge
    // size and the copy could run past the end of `out`.
    const size_t shown = std::min(found.size(), static_cast<size_t>(std::max(capacity, 0)));
    std::copy_n(found.begin(), shown, out);
    *count = static_cast<int>(shown);
    return 0;
}
