// Writes the resource folder that cmake --install ships beside the library:
// the default configuration with the runtime's default values, and the
// installed-devices file with the products of the handler table. Both come
// from the runtime's own code, so they change with it.
//
//   oskell_write_resources <folder>
#include "Configuration/ConfigurationManager.h"
#include "DeviceManager/DeviceBehave/DeviceBehave.h"
#include "DeviceManager/DeviceManager/InstalledDevices.h"

#include <boost/archive/xml_oarchive.hpp>
#include <boost/make_shared.hpp>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>

namespace {

bool writeConfiguration(const std::filesystem::path& file)
{
    const Configuration defaults;
    Json::Value root(Json::objectValue);
    Korvane::ConfigurationManager::CreateRawCommonConfig(defaults, root);
    Korvane::ConfigurationManager::CreateRawDefaultConfig(defaults, root);
    std::ofstream out(file);
    out << Korvane::ConfigurationManager::FormatConfigurationText(root);
    return static_cast<bool>(out.flush());
}

bool writeInstalledDevices(const std::filesystem::path& file)
{
    InstalledDevices devices;
    for (const ProductEntry& product : productTable()) {
        wchar_t id[8];
        std::swprintf(id, 8, L"%04X", product.productId);
        auto entry = boost::make_shared<DeviceConfig>();
        entry->ProductId = id;
        entry->UsagePage = L"FFA0";
        entry->Name = product.name;
        entry->HostCommandHandler = product.hostCommand;
        entry->DeviceEventHandler = product.deviceEvents;
        entry->DeviceListenerHandler = product.deviceListener;
        devices.devices.push_back(entry);
    }
    std::ofstream out(file);
    {
        boost::archive::xml_oarchive archive(out);
        archive << boost::serialization::make_nvp("xmlRoot", devices);
    }
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    if (!writeConfiguration(folder / "Oskell.config") || !writeInstalledDevices(folder / "KorvaneDevices.xml")) {
        std::fprintf(stderr, "%s: cannot write the resource folder %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
