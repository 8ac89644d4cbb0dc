// A family device on the simulated bus, opened through the HID layer into the
// device object with its attributes, beside a simulated audio system with one
// audio device of the product's name. Family fixtures add their handlers.
#pragma once

#include "DeviceManager/EventsFixture.h"

namespace familytest {

using namespace Korvane::Platform;
using Bytes = std::vector<uint8_t>;
using eventstest::Lines;

class FamilyLayer : public hidaltest::HidalLayer {
protected:
    explicit FamilyLayer(std::string productName) : productName_(std::move(productName)) {}

    void SetUp() override
    {
        HidalLayer::SetUp();
        audio = std::make_shared<SimulatedAudioSystem>();
        setAudioSystem(audio);
        mic = audio->addDevice(SimulatedAudioDevice::make(productName_, true, true));
    }
    void TearDown() override
    {
        closeDevice();
        setAudioSystem(nullptr);
        audio.reset();
        HidalLayer::TearDown();
    }

    // Plugs the device and builds its object; any earlier one is closed first.
    void openDevice(std::vector<uint8_t> descriptor, SimDeviceProperties properties)
    {
        closeDevice();
        properties.product = productName_;
        sim = plug(std::move(descriptor), properties);
        HIDAL_Device* handle = hidal_open(pathOf(sim).c_str());
        ASSERT_NE(handle, nullptr);
        device = newDeviceOnHandle(handle);
        ASSERT_EQ(device->setDeviceAttributes(new DeviceAttributes(handle)), DM_RESULT_SUCCESS);
    }
    // Closes the device (which releases the handlers it holds) and unplugs it.
    void closeDevice()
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
    template <class Command>
    Command* giveHostCommand(Command* command)
    {
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(command, IDisposableDeleter{}));
        return command;
    }
    std::vector<Bytes> outputs() const
    {
        std::vector<Bytes> out;
        for (const auto& t : sim.outputs())
            out.push_back(t.bytes);
        return out;
    }
    bool microphoneMuted() const { return audio->muteOf(mic, AudioScope::Input, kAudioMasterElement) == 1u; }
    void muteMicrophone() { audio->setMute(mic, AudioScope::Input, kAudioMasterElement, 1); }

    std::shared_ptr<SimulatedAudioSystem> audio;
    AudioDeviceID mic = 0;
    SimDevice sim;
    Device* device = nullptr;
    eventstest::Recorder recorder;

private:
    std::string productName_;
};

} // namespace familytest
