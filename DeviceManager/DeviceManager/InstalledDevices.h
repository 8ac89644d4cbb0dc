// The installed-devices file: for each product id its internal name, the
// primary usage page of the interface to use, a device-support library or
// three built-in handler names, and an optional pause between host-command
// writes. A Boost XML archive with the root "xmlRoot" that the runtime only
// reads; it is found in the runtime's resource folder. `serialize` gives the
// layout Boost's archives write; the runtime reads it with its own checked
// reader (XmlArchive.h).
#pragma once

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

// One "devices" item. The archive holds the fields in another order than
// they are declared; `serialize` keeps the file's order.
struct DeviceConfig {
    std::wstring Name;
    std::wstring ProductId; // hexadecimal
    std::wstring UsagePage; // hexadecimal
    std::wstring Assembly;
    std::wstring DeviceEventHandler;
    std::wstring HostCommandHandler;
    std::wstring DeviceListenerHandler;
    std::wstring HostCommandDelay; // decimal milliseconds; empty for none

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/)
    {
        ar& BOOST_SERIALIZATION_NVP(ProductId);
        ar& BOOST_SERIALIZATION_NVP(UsagePage);
        ar& BOOST_SERIALIZATION_NVP(Name);
        ar& BOOST_SERIALIZATION_NVP(Assembly);
        ar& BOOST_SERIALIZATION_NVP(DeviceEventHandler);
        ar& BOOST_SERIALIZATION_NVP(HostCommandHandler);
        ar& BOOST_SERIALIZATION_NVP(DeviceListenerHandler);
        ar& BOOST_SERIALIZATION_NVP(HostCommandDelay);
    }
};

// One "dfu" item: names of firmware-update handlers, read and not used.
struct DFUConfig {
    std::wstring ProductID;
    std::wstring USBDFUHandler;
    std::wstring BaseDFUHandler;
    std::wstring HeadsetDFUHandler;
    std::wstring LanguageDFUHandler;
    std::wstring HSLanguageDFUHandler;
    std::wstring BC5DFUHandler;
    std::wstring TuningDFUHandler;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/)
    {
        ar& BOOST_SERIALIZATION_NVP(ProductID);
        ar& BOOST_SERIALIZATION_NVP(USBDFUHandler);
        ar& BOOST_SERIALIZATION_NVP(BaseDFUHandler);
        ar& BOOST_SERIALIZATION_NVP(HeadsetDFUHandler);
        ar& BOOST_SERIALIZATION_NVP(LanguageDFUHandler);
        ar& BOOST_SERIALIZATION_NVP(HSLanguageDFUHandler);
        ar& BOOST_SERIALIZATION_NVP(BC5DFUHandler);
        ar& BOOST_SERIALIZATION_NVP(TuningDFUHandler);
    }
};

// The root record ("xmlRoot"). Entries are shared with the reader's cache:
// treat them as read-only.
struct InstalledDevices {
    std::vector<boost::shared_ptr<DeviceConfig>> devices;
    std::vector<boost::shared_ptr<DFUConfig>> dfu;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/)
    {
        ar& BOOST_SERIALIZATION_NVP(devices);
        ar& BOOST_SERIALIZATION_NVP(dfu);
    }
};

namespace Korvane {
struct ArchiveNode;
}

class IDeviceAttributes;

// Fills `out` from the archive's "xmlRoot" element (the layout `serialize`
// writes); throws Korvane::ArchiveError on anything else.
void loadArchive(const Korvane::ArchiveNode& xmlRoot, InstalledDevices& out);

// Reads the installed-devices file (parsed again only when its last write
// time changed) into `devices`; 0 on success, 1 on failure, when `devices`
// is left empty. Logs "Loading device configuration from: " and the path.
int GetInstalledDevices(InstalledDevices& devices);

// The first entry, in file order, whose ProductId equals `productId`: 0 and
// the entry in `out`, or 4 (not found) with `out` unchanged.
int GetDeviceHandler(int productId, boost::shared_ptr<DeviceConfig>& out);

// The entry of one device interface, found from its product id and the
// interface's primary usage page. Product 0x0410 is looked up by its page:
// on 0x000C only with the input button 0xFFA0:0xB4, on 0xFFA2 as product
// 0xAF0A, refused on any other page (and without attributes).
enum class DeviceEntry { Found, NotFound, Refused };
DeviceEntry LookupDeviceEntry(int productId, IDeviceAttributes* attributes, boost::shared_ptr<DeviceConfig>& out);

// A hexadecimal field as the file's readers take it: leading blanks, a sign
// and a "0x" prefix are accepted, reading stops at the first other
// character, and text that starts with no digit reads as 0.
uint32_t InstalledDeviceHexValue(const std::wstring& text);

// The file's full path (Korvane::PathUtils::getInstalledDevicesFileName):
// the runtime's resource folder followed by "/KorvaneDevices.xml", or
// "/KorvaneDevicesSDK.xml" in the SDK framework.
std::wstring InstalledDevicesFileName();
