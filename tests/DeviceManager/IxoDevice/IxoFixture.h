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
    Ixo() : FamilyLayer("Ixo Base") {}
    void TearDown() override
    {
        close();
        FamilyLayer::TearDown();
    }

    // `outputLength`: the output report's bytes, report id included.
    void open(uint8_t outputLength = 16)
    {
        close();
        openDevice(IxoSim::descriptor(outputLength), IxoSim::properties(0x0100));
        command = giveHostCommand(new HostIxoCommand(device));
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
        closeDevice();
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

    HostIxoCommand* command = nullptr;
    HostIxoEvent* events = nullptr;
};

} // namespace ixotest
