// Feeds arbitrary input reports (up to 64 bytes each, any report id, among
// them the answer, event, version and MOC reports 3, 5, 6 and 7) through the
// Tolva event decoder of a simulated Tolva base: the real device object,
// attributes, usage objects and Tolva host command over the HID layer, with
// the family's listener subscribed. Each report sits in a buffer of exactly
// its length, so a read past the received bytes is caught.
//
// Input: reports one after another, each as a length byte (taken modulo 65)
// and that many bytes.
#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "DeviceManager/DeviceOnHandle.h"
#include "DeviceManager/DeviceBehave/DeviceBehave.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "Hidal/HidalDevice.h"
#include "Platform/SimHidBus.h"
#include "simdevices/TolvaSim.h"

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <thread>

using namespace Korvane::Platform;

namespace {

constexpr size_t kMaxReport = 64;

struct Target {
    std::unique_ptr<MainRunLoopThread> mainLoop = std::make_unique<MainRunLoopThread>();
    Device* device = nullptr;
    IDeviceEvents* events = nullptr;

    Target()
    {
        LogWriter_setLogLevel(LOG_FATAL);
        // The HID layer's specified waits pass quickly; behaviour is unchanged.
        Korvane::TimeSeam::setSpeed(1000.0);
        Korvane::PathUtils::setResourceDirectory(std::filesystem::temp_directory_path().string());
        SimHidBus::instance().reset();
        hidal_init();
        SimDevice sim = SimHidBus::instance().plug(sim::TolvaBase::descriptor(),
                                                   {.productId = 0x0411, .maxInputReportSize = 64});
        SimHidBus::instance().drain();
        HIDAL_Device* handle = nullptr;
        for (const auto& path : hidal_get_all_paths())
            handle = hidal_open(path.c_str());
        device = newDeviceOnHandle(handle);
        device->setDeviceAttributes(new DeviceAttributes(handle));
        // The handlers as the behaviour registry makes them, events before the listener.
        for (const wchar_t* name : {L"TolvaCommand", L"TolvaEvent", L"TolvaDeviceListener"}) {
            for (const BehaviourEntry& e : behaviourTable()) {
                if (std::wcscmp(e.name, name) != 0)
                    continue;
                if (e.hostCommand)
                    device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(e.hostCommand(device), IDisposableDeleter{}));
                if (e.deviceEvents) {
                    IDeviceEventsDisposable* made = e.deviceEvents(device);
                    events = made;
                    device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(made, IDisposableDeleter{}));
                }
                if (e.deviceListener)
                    device->setDeviceListener(
                        std::shared_ptr<IDeviceListenerDisposable>(e.deviceListener(device), IDisposableDeleter{}));
            }
        }
    }

    // Every thread ends before the program's static objects go.
    void stop()
    {
        device->Release();
        ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
        // At exit the main thread's own run loop is gone already: stop the layer from a thread of its own.
        std::thread([] { hidal_deinit(); }).join();
        SimHidBus::instance().reset();
        mainLoop.reset();
    }
};

Target* target()
{
    static Target* t = [] {
        auto* made = new Target();
        std::atexit([] { target()->stop(); });
        return made;
    }();
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Target* t = target();
    size_t at = 0;
    while (at < size) {
        size_t wanted = data[at] % (kMaxReport + 1);
        ++at;
        size_t length = std::min(wanted, size - at);
        std::unique_ptr<uint8_t[]> exact(length ? new uint8_t[length] : nullptr);
        if (length)
            std::memcpy(exact.get(), data + at, length);
        t->events->setInputReport(exact.get(), static_cast<int32_t>(length));
        at += length;
    }
    return 0;
}
