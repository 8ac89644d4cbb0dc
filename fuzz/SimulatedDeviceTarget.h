// The harness of the decoder targets that run over a simulated family
// device: a started HID layer on the simulated bus, the device object with its
// attributes and the handlers the behaviour registry makes for the given
// names, kept across inputs and stopped at exit. Feeding: reports one after
// another, each as a length byte (taken modulo 65) and that many bytes, each
// in a buffer of exactly its length so a read past the received bytes is caught.
#pragma once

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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

namespace fuzzsupport {

using namespace Korvane::Platform;

inline constexpr size_t kMaxReport = 64;

struct SimulatedDeviceTarget {
    std::unique_ptr<MainRunLoopThread> mainLoop = std::make_unique<MainRunLoopThread>();
    Device* device = nullptr;
    IDeviceEvents* events = nullptr;

    SimulatedDeviceTarget(std::vector<uint8_t> descriptor, SimDeviceProperties properties,
                          std::initializer_list<const wchar_t*> handlers)
    {
        LogWriter_setLogLevel(LOG_FATAL);
        // The HID layer's own pauses (100 ms between retries, its 3 s and 500 ms
        // waits in Hidal/HidalDevice.cpp) pass quickly; behaviour is unchanged.
        Korvane::TimeSeam::setSpeed(1000.0);
        Korvane::PathUtils::setResourceDirectory(std::filesystem::temp_directory_path().string());
        SimHidBus::instance().reset();
        hidal_init();
        SimHidBus::instance().plug(std::move(descriptor), properties);
        SimHidBus::instance().drain();
        HIDAL_Device* handle = nullptr;
        for (const auto& path : hidal_get_all_paths())
            handle = hidal_open(path.c_str());
        device = newDeviceOnHandle(handle);
        device->setDeviceAttributes(new DeviceAttributes(handle));
        // In the order given: events before a listener that subscribes to them.
        for (const wchar_t* name : handlers) {
            for (const BehaviourEntry& e : behaviourTable()) {
                if (std::wcscmp(e.name, name) != 0)
                    continue;
                if (e.hostCommand)
                    device->setHostCommand(
                        std::shared_ptr<IHostCommandDisposable>(e.hostCommand(device), IDisposableDeleter{}));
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

    // Hands every report of the input to the events handler, then to `also`.
    template <class Also>
    void feed(const uint8_t* data, size_t size, Also also)
    {
        size_t at = 0;
        while (at < size) {
            size_t wanted = data[at] % (kMaxReport + 1);
            ++at;
            size_t length = std::min(wanted, size - at);
            std::unique_ptr<uint8_t[]> exact(length ? new uint8_t[length] : nullptr);
            if (length)
                std::memcpy(exact.get(), data + at, length);
            events->setInputReport(exact.get(), static_cast<int32_t>(length));
            also(exact.get(), static_cast<int32_t>(length));
            at += length;
        }
    }
    void feed(const uint8_t* data, size_t size)
    {
        feed(data, size, [](const uint8_t*, int32_t) {});
    }
};

} // namespace fuzzsupport
