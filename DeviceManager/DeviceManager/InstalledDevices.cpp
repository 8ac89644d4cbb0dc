/*
 * Loads the list of supported devices and their firmware-update handlers from a configuration file
 * and finds the entry for a product id. A lookup first settles which id to search for, then reads
 * the file afresh and scans the device list. Nothing is cached between calls, so a changed file
 * takes effect at the next lookup, at the cost of a full load each time.
 */
#include "DeviceManager/DeviceManager/InstalledDevices.h"

#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "Hidal/HidParser.h"
#include "DeviceManager/DeviceManager/Serializer.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"

#include <cwchar>

namespace {

// Pairs field i with name i. Both arrays share the length N, so lists of different length do not
// compile, but a wrong order within them does.
template <class Record, size_t N>
void loadFields(const Korvane::ArchiveNode& px, Record& record, std::wstring Record::*const (&fields)[N],
                const char* const (&names)[N])
{
    for (size_t i = 0; i < N; ++i)
        record.*fields[i] = px.child(i, names[i]).wideText();
}

} // namespace

void loadArchive(const Korvane::ArchiveNode& xmlRoot, InstalledDevices& out)
{
    static std::wstring DeviceConfig::*const deviceFields[] = {
        &DeviceConfig::ProductId,          &DeviceConfig::UsagePage,          &DeviceConfig::Name,
        &DeviceConfig::Assembly,           &DeviceConfig::DeviceEventHandler, &DeviceConfig::HostCommandHandler,
        &DeviceConfig::DeviceListenerHandler, &DeviceConfig::HostCommandDelay,
    };
    static const char* const deviceNames[] = {
        "ProductId", "UsagePage", "Name", "Assembly", "DeviceEventHandler", "HostCommandHandler",
        "DeviceListenerHandler", "HostCommandDelay",
    };
    static std::wstring DFUConfig::*const dfuFields[] = {
        &DFUConfig::ProductID,          &DFUConfig::USBDFUHandler,        &DFUConfig::BaseDFUHandler,
        &DFUConfig::HeadsetDFUHandler,  &DFUConfig::LanguageDFUHandler,   &DFUConfig::HSLanguageDFUHandler,
        &DFUConfig::BC5DFUHandler,      &DFUConfig::TuningDFUHandler,
    };
    static const char* const dfuNames[] = {
        "ProductID", "USBDFUHandler", "BaseDFUHandler", "HeadsetDFUHandler", "LanguageDFUHandler",
        "HSLanguageDFUHandler", "BC5DFUHandler", "TuningDFUHandler",
    };
    Korvane::ArchivePointers pointers;
    out.devices = pointers.collection<DeviceConfig>(
        xmlRoot.child(0, "devices"),
        [&](const Korvane::ArchiveNode& px, DeviceConfig& c) { loadFields(px, c, deviceFields, deviceNames); });
    out.dfu = pointers.collection<DFUConfig>(
        xmlRoot.child(1, "dfu"),
        [&](const Korvane::ArchiveNode& px, DFUConfig& c) { loadFields(px, c, dfuFields, dfuNames); });
}

std::wstring InstalledDevicesFileName()
{
    return Korvane::PathUtils::getInstalledDevicesFileName();
}

// Reads hexadecimal with or without a 0x prefix: "0410" and "0x0410" both give 1040. Text without
// leading hex digits gives 0.
uint32_t InstalledDeviceHexValue(const std::wstring& text)
{
    return static_cast<uint32_t>(std::wcstoul(text.c_str(), nullptr, 16));
}

int GetInstalledDevices(InstalledDevices& devices)
{
    std::wstring path = InstalledDevicesFileName();
    std::string message = "Loading device configuration from: " + Converter::PathToString(path);
    LogWriter_info(message.c_str(), "GetInstalledDevices", "<>");
    return Korvane::Serializer<InstalledDevices, true>(path).Deserialize(devices) ? 0 : 1;
}

// The first matching entry wins when ids repeat. The shared pointer keeps it alive after the local
// list is gone; without a match, out stays unchanged and the result is 4.
int GetDeviceHandler(int productId, boost::shared_ptr<DeviceConfig>& out)
{
    InstalledDevices devices;
    GetInstalledDevices(devices);
    for (const auto& entry : devices.devices) {
        if (entry && InstalledDeviceHexValue(entry->ProductId) == static_cast<uint32_t>(productId)) {
            out = entry;
            return 0;
        }
    }
    return 4;
}

namespace {
constexpr int kPagedProduct = 0x0410;
constexpr int kPagedProductOnVendorPage = 0xAF0A;
constexpr uint16_t kConsumerPage = 0x000C;
constexpr uint16_t kVendorPage2 = 0xFFA2;
} // namespace

// Refused means that the interface was turned down before the file was read; NotFound means that
// the search gave no entry.
DeviceEntry LookupDeviceEntry(int productId, IDeviceAttributes* attributes, boost::shared_ptr<DeviceConfig>& out)
{
    int lookup = productId;
    if (productId == kPagedProduct) {
        const DeviceCaps* caps = attributes ? attributes->GetDeviceCaps() : nullptr;
        if (!caps)
            return DeviceEntry::Refused;
        if (caps->UsagePage == kConsumerPage) {
            // On the consumer page the id stays 0x0410, but only an interface with this input
            // button is accepted.
            if (!attributes->HasBtnUsage(0xFFA0, 0xB4, Input))
                return DeviceEntry::Refused;
        } else if (caps->UsagePage == kVendorPage2) {
            // The same product on page 0xFFA2 is searched as 0xAF0A, which lets one product have
            // two entries.
            lookup = kPagedProductOnVendorPage;
        } else {
            return DeviceEntry::Refused;
        }
    }
    return GetDeviceHandler(lookup, out) == 0 ? DeviceEntry::Found : DeviceEntry::NotFound;
}
