// A started HID layer over the simulated bus, with the main run loop on a
// fixture thread and a consumer notifier that tells when the layer has
// reacted to an event (the layer always reacts before any consumer hears).
#pragma once

#include "Foundation/Converter.h"
#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "Hidal/DeviceNotification.h"
#include "Hidal/HidDevicePath.h"
#include "Hidal/HidalDevice.h"
#include "Platform/SimDescriptorBuilder.h"
#include "Platform/SimHidBus.h"

#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace hidaltest {

using namespace Korvane::Platform;

// Vendor page 0xFFA0: input id 1 (7 bytes), output id 5 (20 bytes), feature
// id 2 (4 bytes), the HID pipe (usage 0x30) as input and output id 6 (32
// bytes), and input id 4 whose field is on the telephony page.
inline std::vector<uint8_t> vendorDescriptor()
{
    return sim::DescriptorBuilder()
        .usagePage(0xFFA0)
        .usage(0x01)
        .collection(sim::kApplication)
        .logical(0, 255)
        .reportSize(8)
        .reportId(1).usage(0x20).reportCount(7).input(sim::kData | sim::kVariable)
        .reportId(5).usage(0x21).reportCount(20).output(sim::kData | sim::kVariable)
        .reportId(2).usage(0x22).reportCount(4).feature(sim::kData | sim::kVariable)
        .reportId(6).usage(0x30).reportCount(32).input(sim::kData | sim::kVariable)
        .usage(0x30).reportCount(32).output(sim::kData | sim::kVariable)
        .reportId(4).usagePage(0x0B).usage(0x20).reportCount(1).input(sim::kData | sim::kVariable)
        .endCollection()
        .bytes();
}

// No report ids: an 8-byte input, an 8-byte output and a 4-byte feature on
// page 0xFFA0.
inline std::vector<uint8_t> plainDescriptor()
{
    return sim::DescriptorBuilder()
        .usagePage(0xFFA0)
        .usage(0x01)
        .collection(sim::kApplication)
        .logical(0, 255)
        .reportSize(8)
        .reportCount(8)
        .usage(0x20).input(sim::kData | sim::kVariable)
        .usage(0x21).output(sim::kData | sim::kVariable)
        .reportCount(4)
        .usage(0x22).feature(sim::kData | sim::kVariable)
        .endCollection()
        .bytes();
}

// Hook switch on the telephony page only.
inline std::vector<uint8_t> telephonyDescriptor()
{
    return sim::DescriptorBuilder()
        .usagePage(0x0B).usage(0x05).collection(sim::kApplication)
        .reportId(1).usage(0x20).logical(0, 1).reportSize(1).reportCount(1).input(sim::kData | sim::kVariable)
        .inputPadding(7)
        .endCollection()
        .bytes();
}

// Returns once the main run loop has served everything the bus sent it so far.
inline void drainBus()
{
    testsupport::within("the main run loop to serve the bus", [] { SimHidBus::instance().drain(); });
}

inline std::wstring pathOf(const SimDevice& device)
{
    return Converter::ConvertToWString(hidal_private_path_from_hid_device_ref(device.device()));
}

// What the consumer notifier heard, in order.
struct Heard {
    std::mutex lock;
    std::vector<std::pair<int, std::wstring>> events;

    static Heard& instance()
    {
        static Heard heard;
        return heard;
    }
    static void callback(eDeviceNotificationEvent event, const wchar_t* path)
    {
        Heard& h = instance();
        std::lock_guard<std::mutex> guard(h.lock);
        h.events.emplace_back(event, path ? path : L"");
    }
    size_t count(int event, const std::wstring& path, size_t from = 0)
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (size_t i = from; i < events.size(); ++i)
            n += events[i].first == event && events[i].second == path;
        return n;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        events.clear();
    }
};

class HidalLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.reset();
        Heard::instance().clear();
        Korvane::PathUtils::setResourceDirectory(resources.path());
        start();
    }
    void TearDown() override
    {
        stop();
        bus.reset();
        Korvane::PathUtils::setResourceDirectory("");
    }
    void start()
    {
        ASSERT_EQ(0, hidal_init());
        consumer = hidal_make_notificator();
        ASSERT_EQ(0, consumer->Init());
        ASSERT_EQ(0, consumer->Register(&Heard::callback));
    }
    void stop()
    {
        if (consumer) {
            consumer->Deinit();
            delete consumer;
            consumer = nullptr;
        }
        hidal_deinit();
    }

    // Plugs a device and returns once the layer has seen it arrive.
    SimDevice plug(std::vector<uint8_t> descriptor, SimDeviceProperties properties)
    {
        if (properties.maxInputReportSize == 0)
            properties.maxInputReportSize = 64;
        size_t mark = Heard::instance().size();
        SimDevice device = bus.plug(std::move(descriptor), properties);
        std::wstring path = pathOf(device);
        {
            std::lock_guard<std::mutex> guard(knownLock_);
            known_.emplace_back(device, path);
        }
        drainBus();
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return Heard::instance().count(DEVICE_NOTIFICATION_ARRIVAL, path, mark) > 0; }))
            << "the layer to hear the device arrive";
        return device;
    }
    SimDevice plug(SimDeviceProperties properties = {.productId = 0x0042}) { return plug(vendorDescriptor(), properties); }

    // Unplugs (or replugs) and returns once the layer has reacted.
    void unplug(const SimDevice& device) { change(device, DEVICE_NOTIFICATION_REMOVAL, [&] { device.unplug(); }); }
    void replug(const SimDevice& device) { change(device, DEVICE_NOTIFICATION_ARRIVAL, [&] { device.replug(); }); }

    // The path a plugged device has, also while it is unplugged.
    std::wstring pathOf(const SimDevice& device)
    {
        std::lock_guard<std::mutex> guard(knownLock_);
        for (const auto& [known, path] : known_)
            if (known == device)
                return path;
        return hidaltest::pathOf(device);
    }

    template <class Act>
    void change(const SimDevice& device, int event, Act act)
    {
        std::wstring path = pathOf(device);
        size_t mark = Heard::instance().size();
        act();
        drainBus();
        EXPECT_TRUE(testsupport::waitUntil([&] { return Heard::instance().count(event, path, mark) > 0; }))
            << "the layer to hear the device's event " << event;
    }

    // Sends input reports and waits until the main run loop delivered them.
    void send(const SimDevice& device, const std::vector<std::vector<uint8_t>>& reports)
    {
        for (const auto& report : reports)
            ASSERT_TRUE(device.sendInput(report));
        drainBus();
    }

    static int32_t refCount(HIDAL_Device* d)
    {
        std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
        return d->refCount;
    }
    static size_t openCount()
    {
        std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
        return MacHidal::openDevices().size();
    }
    static bool isOpen(const std::wstring& path)
    {
        std::lock_guard<std::recursive_mutex> lock(MacHidal::openDevicesLocker());
        return MacHidal::openDevices().count(path) != 0;
    }

    Korvane::TimeSeam::ScopedSpeed fast{20.0};
    testsupport::TempDir resources;
    MainRunLoopThread mainLoop;
    SimHidBus& bus = SimHidBus::instance();
    IDeviceNotification* consumer = nullptr;

private:
    std::mutex knownLock_;
    std::vector<std::pair<SimDevice, std::wstring>> known_;
};

} // namespace hidaltest
