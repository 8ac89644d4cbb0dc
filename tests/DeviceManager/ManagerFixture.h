// The device manager over a started HID layer on the simulated bus, inside
// an SDK framework folder of its own: "Resources" (the installed-devices
// file) and "DevicePlugins" (device-support libraries) side by side.
#pragma once

#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceManager.h"
#include "DeviceManager/DeviceManager/InstalledDevices.h"
#include "Hidal/HidalLayerFixture.h"

#include <boost/archive/xml_oarchive.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace managertest {

using namespace Korvane::Platform;

// An interface on `page` with one output button (0x8D on 0xFFA0 makes it a
// first-generation vendor interface), one input value and, when `inputButton`
// is set, that one-bit input usage on page 0xFFA0.
inline std::vector<uint8_t> interfaceOn(uint16_t page, uint16_t outputButton = 0x8D, uint16_t inputButton = 0)
{
    constexpr uint32_t var = sim::kData | sim::kVariable;
    sim::DescriptorBuilder builder;
    builder.usagePage(page).usage(0x01).collection(sim::kApplication)
        .reportId(1).logical(0, 255).reportSize(8).reportCount(1).usage(0x20).input(var)
        .reportId(2).logical(0, 1).reportSize(1).usage(outputButton).output(var).outputPadding(7);
    if (inputButton)
        builder.reportId(3).usagePage(0xFFA0).reportSize(1).reportCount(1).usage(inputButton).input(var).inputPadding(7);
    return builder.endCollection().bytes();
}

// One "devices" item of the installed-devices file.
struct Entry {
    std::wstring productId;
    std::wstring usagePage;
    std::wstring name;
    std::wstring assembly = L"";
    std::wstring hostCommand = L"";
    std::wstring deviceEvents = L"";
    std::wstring deviceListener = L"";
    std::wstring delay = L"";
};

// Keeps every device it is given, in order; the test releases them.
class Subscriber : public IDeviceManagerCallback {
public:
    struct Arrival {
        IDevice* device;
        std::wstring path;
    };
    void onDeviceAdded(IDevice* device, const wchar_t* path) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        arrivals_.push_back({device, path ? path : L""});
    }
    void onDeviceRemoved(const wchar_t* path) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        removals_.push_back(path ? path : L"");
    }
    void onSystemSuspending() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++suspends_;
    }
    void onSystemResuming() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++resumes_;
    }

    std::vector<Arrival> arrivals()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return arrivals_;
    }
    std::vector<std::wstring> removals()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return removals_;
    }
    int suspends()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return suspends_;
    }
    int resumes()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return resumes_;
    }
    // Waits until an arrival of the path has come.
    bool heard(const std::wstring& path)
    {
        return testsupport::waitUntil([&] {
            for (const Arrival& arrival : arrivals())
                if (arrival.path == path)
                    return true;
            return false;
        });
    }
    std::vector<std::wstring> arrivedPaths()
    {
        std::vector<std::wstring> paths;
        for (const Arrival& arrival : arrivals())
            paths.push_back(arrival.path);
        return paths;
    }
    void releaseAll()
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (Arrival& arrival : arrivals_)
            if (arrival.device)
                arrival.device->Release();
        arrivals_.clear();
    }

private:
    std::mutex lock_;
    std::vector<Arrival> arrivals_;
    std::vector<std::wstring> removals_;
    int suspends_ = 0;
    int resumes_ = 0;
};

// A look into the test device-support library while the manager has it
// loaded; opening it again never loads it.
class PluginProbe {
public:
    enum Kind { HostCommand = 0, DeviceEvents = 1, DeviceListener = 2, Logger = 3 };

    explicit PluginProbe(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {}
    ~PluginProbe()
    {
        if (handle_)
            dlclose(handle_);
    }
    PluginProbe(const PluginProbe&) = delete;
    PluginProbe& operator=(const PluginProbe&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    int calls(Kind kind) { return function<int (*)(int)>("TestPlugin_Calls")(kind); }
    int live() { return function<int (*)()>("TestPlugin_Live")(); }
    void setCanUnload(bool can) { function<void (*)(bool)>("TestPlugin_SetCanUnload")(can); }
    std::wstring lastName(Kind kind)
    {
        wchar_t name[64];
        function<void (*)(int, wchar_t*, int)>("TestPlugin_LastName")(kind, name, 64);
        return name;
    }

private:
    template <class F>
    F function(const char* name)
    {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    void* handle_;
};

class Manager : public hidaltest::HidalLayer {
protected:
    void SetUp() override
    {
        HidalLayer::SetUp();
        std::filesystem::create_directories(resourceDir());
        std::filesystem::create_directories(pluginDir());
        Korvane::PathUtils::setResourceDirectory(resourceDir().string());
        manager = DeviceManager::instance();
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override
    {
        for (Subscriber* subscriber : {&first, &second})
            if (manager)
                manager->unregisterCallback(subscriber);
        first.releaseAll();
        second.releaseAll();
        if (manager)
            manager->Release();
        manager = nullptr;
        HidalLayer::TearDown();
    }

    std::filesystem::path frameworkDir() const { return std::filesystem::path(frameworkParent) / "Oskell3GSDK.framework"; }
    std::filesystem::path resourceDir() const { return frameworkDir() / "Resources"; }
    std::filesystem::path pluginDir() const { return frameworkDir() / "DevicePlugins"; }

    // Writes the installed-devices file, each time with a later write time,
    // so the reader's cache takes it at once.
    void install(const std::vector<Entry>& entries)
    {
        InstalledDevices devices;
        for (const Entry& e : entries) {
            auto config = boost::make_shared<DeviceConfig>();
            config->ProductId = e.productId;
            config->UsagePage = e.usagePage;
            config->Name = e.name;
            config->Assembly = e.assembly;
            config->HostCommandHandler = e.hostCommand;
            config->DeviceEventHandler = e.deviceEvents;
            config->DeviceListenerHandler = e.deviceListener;
            config->HostCommandDelay = e.delay;
            devices.devices.push_back(config);
        }
        const std::string file = Converter::PathToString(Korvane::PathUtils::getInstalledDevicesFileName());
        {
            std::ofstream out(file);
            boost::archive::xml_oarchive archive(out);
            archive << boost::serialization::make_nvp("xmlRoot", devices);
        }
        boost::filesystem::last_write_time(file, 1700000000 + ++writes_);
    }

    // Copies a built library into the product's device-plug-in folder (or another).
    std::string addPlugin(const std::string& built, const std::string& name)
    {
        return addPlugin(built, name, pluginDir());
    }
    std::string addPlugin(const std::string& built, const std::string& name, const std::filesystem::path& folder)
    {
        const std::filesystem::path target = folder / name;
        std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
        return target.string();
    }

    // A maker's interface with these properties; returns its path.
    std::wstring plugDevice(uint16_t productId, std::vector<uint8_t> descriptor, std::string serial = "SN1",
                            uint16_t vendorId = KORVANE_VID)
    {
        SimDevice device = plug(std::move(descriptor), {.vendorId = vendorId, .productId = productId,
                                                        .product = "Test Device", .manufacturer = "Korvane",
                                                        .serialNumber = serial});
        devices_.push_back(device);
        return pathOf(device);
    }
    std::wstring plugDevice(uint16_t productId) { return plugDevice(productId, interfaceOn(0xFFA0)); }
    SimDevice simOf(const std::wstring& path)
    {
        for (const SimDevice& device : devices_)
            if (pathOf(device) == path)
                return device;
        return {};
    }

    // How many device objects hold the path open: an open handle carries the
    // layer's own reference while the device is attached, besides ours.
    static int liveDevices(const std::wstring& path)
    {
        std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
        auto found = MacHidal::openDevices().find(path);
        if (found == MacHidal::openDevices().end() || !found->second)
            return 0;
        return found->second->refCount - (found->second->device ? 1 : 0);
    }

    // A device built for the path by the manager's query, or null.
    IDevice* build(const std::wstring& path)
    {
        IDevice* device = nullptr;
        manager->getDevice(path.c_str(), &device);
        return device;
    }

    testsupport::TempDir root;
    // Where the framework folder lies; a derived fixture may go deeper.
    std::string frameworkParent = root.path();
    DeviceManager* manager = nullptr;
    Subscriber first;
    Subscriber second;

private:
    int writes_ = 0;
    std::vector<SimDevice> devices_;
};

// Releases a device at the end of a scope.
struct Owned {
    explicit Owned(IDevice* d) : device(d) {}
    ~Owned()
    {
        if (device)
            device->Release();
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Device* get() const { return dynamic_cast<Device*>(device); }
    IDevice* device;
};

} // namespace managertest
