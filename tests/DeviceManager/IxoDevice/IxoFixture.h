// The simulated Ixo device with a host command and events handler derived
// from the abstract Ixo classes the way a host derives them, and a recorder
// of the events.
#pragma once

#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/IxoDevice/IxoCommand.h"
#include "DeviceManager/IxoDevice/IxoEvent.h"
#include "simdevices/IxoSim.h"

namespace ixotest {

using namespace familytest;
using simdevices::IxoSim;

class HostIxoCommand : public IxoCommand {
public:
    using IxoCommand::IxoCommand;
    DMResult getMute(bool& mute) const override { return IxoCommand::getMute(mute); }
};

class HostIxoEvent : public IxoEvent {
public:
    using IxoEvent::IxoEvent;
    DMResult regCbDeviceEvents(IDeviceEventsCallback* callback) override { return registerCallback(callback); }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* callback) override { return unregisterCallback(callback); }
};

class Ixo : public FamilyLayer {
protected:
    void SetUp() override
    {
        FamilyLayer::SetUp();
        mic = addHeadsetAudio("Ixo Base");
    }
    void TearDown() override
    {
        close();
        FamilyLayer::TearDown();
    }

    // `outputLength`: the output report's bytes, report id included.
    void open(uint8_t outputLength = 16)
    {
        close();
        FamilyLayer::open(IxoSim::descriptor(outputLength), IxoSim::properties(0x0100));
        command = installCommand(new HostIxoCommand(device));
        events = new HostIxoEvent(device);
        ASSERT_EQ(events->regCbDeviceEvents(&recorder), DM_RESULT_SUCCESS);
    }
    void close()
    {
        if (events) {
            events->unregCbDeviceEvents(&recorder);
            events->Release();
        }
        events = nullptr;
        command = nullptr;
        FamilyLayer::close();
    }

    DMResult feed(const Bytes& r) { return events->setInputReport(r.data(), static_cast<int32_t>(r.size())); }
    // A message as the device gets it: framed, checked and zero-filled.
    static Bytes framed(Bytes message, size_t length)
    {
        uint8_t check = 0;
        for (size_t i = 2; i < message.size(); ++i)
            check ^= message[i];
        message.push_back(check);
        message.resize(length, 0);
        return message;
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

    AudioDeviceID mic = 0;
    HostIxoCommand* command = nullptr;
    HostIxoEvent* events = nullptr;
};

} // namespace ixotest
