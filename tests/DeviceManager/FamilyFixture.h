// A started HID layer over the simulated bus and a simulated audio system,
// with one simulated family device opened and turned into a device object
// with its attributes; the test installs the family's handlers on it.
#pragma once

#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "DeviceOnHandle.h"
#include "EventsFixture.h"
#include "Hidal/HidalLayerFixture.h"
#include "Platform/SimulatedAudioSystem.h"

#include "support/Wait.h"

#include <memory>

namespace familytest {

using namespace Korvane::Platform;
using eventstest::Lines;
using eventstest::Recorder;
using Bytes = std::vector<uint8_t>;

class FamilyLayer : public hidaltest::HidalLayer {
protected:
    void SetUp() override
    {
        HidalLayer::SetUp();
        audio = std::make_shared<SimulatedAudioSystem>();
        setAudioSystem(audio);
    }
    void TearDown() override
    {
        close();
        setAudioSystem(nullptr);
        audio.reset();
        HidalLayer::TearDown();
    }

    // Plugs the device and builds its device object and attributes.
    void open(std::vector<uint8_t> descriptor, SimDeviceProperties properties)
    {
        close();
        sim = plug(std::move(descriptor), properties);
        HIDAL_Device* handle = hidal_open(pathOf(sim).c_str());
        ASSERT_NE(handle, nullptr);
        device = newDeviceOnHandle(handle);
        ASSERT_EQ(device->setDeviceAttributes(new DeviceAttributes(handle)), DM_RESULT_SUCCESS);
    }
    void close()
    {
        if (device) {
            device->detach();
            device->Release();
        }
        device = nullptr;
        if (sim.valid())
            unplug(sim);
        sim = {};
        ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
    }

    // The device owns the handlers given to it.
    template <class C>
    C* installCommand(C* command)
    {
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter{}));
        return command;
    }
    template <class E>
    E* installEvents(E* events)
    {
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter{}));
        return events;
    }

    static DMResult feed(IDeviceEvents* events, const Bytes& report)
    {
        return events->setInputReport(report.data(), static_cast<int32_t>(report.size()));
    }
    // Feeds each report and compares the events it fired.
    struct Step {
        const char* name;
        Bytes report;
        Lines expected;
    };
    void run(IDeviceEvents* events, const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            EXPECT_EQ(feed(events, s.report), DM_RESULT_SUCCESS);
            EXPECT_EQ(recorder.take(), s.expected);
        }
    }

    // Feeds every cut prefix of `report` (length 0 up to one byte short) and
    // `report` under each foreign id; none may fire an event. A cut report is
    // refused, a foreign one decoded to nothing.
    void feedCutAndForeign(IDeviceEvents* events, const Bytes& report, std::initializer_list<uint8_t> foreignIds)
    {
        for (size_t length = 0; length < report.size(); ++length) {
            SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
            EXPECT_NE(feed(events, Bytes(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(length))),
                      DM_RESULT_SUCCESS);
            EXPECT_EQ(recorder.take(), Lines{});
        }
        for (uint8_t id : foreignIds) {
            SCOPED_TRACE("foreign id " + std::to_string(id));
            Bytes foreign = report;
            foreign[0] = id;
            EXPECT_EQ(feed(events, foreign), DM_RESULT_SUCCESS);
            EXPECT_EQ(recorder.take(), Lines{});
        }
    }

    // A computer audio device named like the headset, so the system mixer binds to it.
    AudioDeviceID addHeadsetAudio(const std::string& name)
    {
        return audio->addDevice(SimulatedAudioDevice::make(name, true, true));
    }
    // The recorded writes to one direction of an audio device, then forgets them all.
    size_t takeAudioWrites(AudioDeviceID id, AudioScope scope)
    {
        size_t n = 0;
        for (const AudioWrite& w : audio->writes())
            n += w.device == id && w.scope == scope;
        audio->clearWrites();
        return n;
    }

    std::shared_ptr<SimulatedAudioSystem> audio;
    SimDevice sim;
    Device* device = nullptr;
    Recorder recorder;
};

} // namespace familytest
