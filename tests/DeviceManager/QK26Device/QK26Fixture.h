// The simulated QK26 device with a QK26Command as its host command, a
// QK26Event and a recorder of its events.
#pragma once

#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/QK26Device/QK26Command.h"
#include "DeviceManager/QK26Device/QK26Event.h"
#include "simdevices/QK26Sim.h"

namespace qk26test {

using namespace familytest;
using simdevices::QK26Sim;

class QK26 : public FamilyLayer {
protected:
    void SetUp() override
    {
        FamilyLayer::SetUp();
        mic = addHeadsetAudio("QK26 Headset");
    }
    void TearDown() override
    {
        close();
        FamilyLayer::TearDown();
    }

    void open(bool peripheral = false, bool versionUsage = true)
    {
        // Lets a test open a second time with another descriptor.
        close();
        FamilyLayer::open(QK26Sim::descriptor(versionUsage), QK26Sim::properties(0x1234));
        QK26Sim::initFeatures(sim, peripheral);
        command = installCommand(new QK26Command(device));
        events = new QK26Event(device);
        ASSERT_EQ(events->regCbDeviceEvents(&recorder), DM_RESULT_SUCCESS);
        // Drops the transfers made while opening, so a test's list of writes starts empty.
        sim.clearTransfers();
    }
    void close()
    {
        if (device)
            device->detach();
        // Null after an earlier close, or once a test has handed the handler to the device;
        // releasing it again would be a double release. The recorder is unsubscribed while the
        // handler still exists.
        if (events) {
            events->unregCbDeviceEvents(&recorder);
            events->Release();
        }
        events = nullptr;
        command = nullptr;
        FamilyLayer::close();
    }

    DMResult feed(const Bytes& r) { return events->setInputReport(r.data(), static_cast<int32_t>(r.size())); }
    size_t volumeSteps() const
    {
        size_t n = 0;
        // The comparison adds 1 or 0, so only output volume writes count, not mutes or input
        // changes.
        for (const AudioWrite& w : audio->writes())
            n += w.selector == AudioSelector::VolumeScalar && w.scope == AudioScope::Output;
        return n;
    }

    bool microphoneMuted() const { return audio->muteOf(mic, AudioScope::Input, kAudioMasterElement) == 1u; }
    void muteMicrophone() { audio->setMute(mic, AudioScope::Input, kAudioMasterElement, 1); }

    // Runs time twenty times faster during a test; a test can put its own ScopedSpeed over it.
    Korvane::TimeSeam::ScopedSpeed speed{20};
    AudioDeviceID mic = 0;
    QK26Command* command = nullptr;
    QK26Event* events = nullptr;
};

} // namespace qk26test
