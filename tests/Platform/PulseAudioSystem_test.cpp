/*
 * Runs the PulseAudio backend against a server that the tests can load modules into, kill and
 * start again. The server's sinks and sources are looked up by UID, and the ids found that way go
 * into the calls for names, defaults, volumes and mutes. Changes made behind the backend's back,
 * by a module, by a direct volume write or by the server's end, must show up in later calls and in
 * the listeners' notices. The last tests cover the choice of the process-wide backend and a
 * connect that finds no server.
 */
#include "Platform/PulseAudioOutput.h"
#include "Platform/PulseAudioSystem.h"
#include "Platform/SimulatedAudioSystem.h"
#include "support/PulseServer.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

using namespace Korvane::Platform;
using testsupport::PulseServer;
using testsupport::waitUntil;

namespace {

class PulseAudioSystemTest : public testsupport::PulseServerTest {
protected:
    // Device UID -> id.
    std::map<std::string, AudioDeviceID> devices()
    {
        std::map<std::string, AudioDeviceID> byUID;
        std::vector<AudioDeviceID> ids;
        // EXPECT and not ASSERT, as gtest's ASSERT macros return nothing and so cannot stand in a
        // function that returns a map.
        EXPECT_EQ(system->deviceList(ids), kAudioOk);
        for (AudioDeviceID id : ids) {
            std::string uid;
            EXPECT_EQ(system->deviceUID(id, uid), kAudioOk);
            // Two devices with one UID would share an entry, so the size checks in the tests would
            // come out short.
            byUID[uid] = id;
        }
        return byUID;
    }

};

TEST_F(PulseAudioSystemTest, ListsSinksAndSourcesWithTheirTextsAndDefaults)
{
    // PipeWire's pulse server writes the USB ids with a prefix.
    ASSERT_GE(server.loadModule("module-null-sink", "sink_name=pipewire_sink sink_properties=\"device.description='Ostwick' "
                                                    "device.vendor.id=0x3A5C device.product.id=0x101\""),
              0);
    auto byUID = devices();
    // The four devices the server starts with and the sink loaded above.
    ASSERT_EQ(byUID.size(), 5u);   // monitors of sinks are not devices
    uint32_t bytes = 0;
    ASSERT_EQ(system->deviceListSize(bytes), kAudioOk);
    // The size is in bytes, not in devices.
    EXPECT_EQ(bytes, 5 * sizeof(AudioDeviceID));

    struct Row {
        const char* uid;
        const char* name;
        const char* maker;   // null: none known
        // The name, followed by vendor and product id as four lower-case hex digits where they are
        // known: 0x3A5C and 0x101 after "Ostwick" make "Ostwick:3a5c:0101". Without ids it is the
        // name alone.
        const char* model;
        uint32_t transport;
    };
    const Row rows[] = {
        {PulseServer::kHeadsetSink, "Tamsor Headset", "Korvane", "Tamsor Headset:3a5c:0101", 0},
        // Sink and source of one card share its name, whatever their descriptions.
        {PulseServer::kHeadsetSource, "Tamsor Headset", nullptr, "Tamsor Headset", 0},
        {PulseServer::kBuiltInSink, "Built-in Audio", nullptr, "Built-in Audio", kAudioTransportBuiltIn},
        {"pipewire_sink", "Ostwick", nullptr, "Ostwick:3a5c:0101", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uid);
        AudioDeviceID id = byUID.at(row.uid);
        std::string text;
        ASSERT_EQ(system->deviceName(id, text), kAudioOk);
        EXPECT_EQ(text, row.name);
        // The maker does not follow from the vendor id: pipewire_sink has the same id as the
        // headset's sink, yet no maker is known for it.
        AudioStatus maker = system->deviceManufacturer(id, text);
        if (row.maker) {
            EXPECT_EQ(maker, kAudioOk);
            EXPECT_EQ(text, row.maker);
        } else {
            EXPECT_EQ(maker, kAudioUnknownProperty);
        }
        ASSERT_EQ(system->deviceModelUID(id, text), kAudioOk);
        EXPECT_EQ(text, row.model);
        // Starts at 1 so that an expected 0 must have been written by the call.
        uint32_t transport = 1;
        ASSERT_EQ(system->deviceTransportType(id, transport), kAudioOk);
        EXPECT_EQ(transport, row.transport);
    }

    AudioDeviceID output = 0, input = 0;
    ASSERT_EQ(system->defaultDevice(AudioScope::Output, output), kAudioOk);
    ASSERT_EQ(system->defaultDevice(AudioScope::Input, input), kAudioOk);
    EXPECT_EQ(output, byUID.at(PulseServer::kBuiltInSink));
    EXPECT_EQ(input, byUID.at(PulseServer::kBuiltInSource));

    // A source cannot be the default output: the call succeeds, the default stays.
    EXPECT_EQ(system->setDefaultDevice(AudioScope::Output, byUID.at(PulseServer::kHeadsetSource)), kAudioOk);
    ASSERT_EQ(system->defaultDevice(AudioScope::Output, output), kAudioOk);
    EXPECT_EQ(output, byUID.at(PulseServer::kBuiltInSink));
    EXPECT_EQ(system->setDefaultDevice(AudioScope::Output, byUID.at(PulseServer::kHeadsetSink)), kAudioOk);
    ASSERT_EQ(system->defaultDevice(AudioScope::Output, output), kAudioOk);
    EXPECT_EQ(output, byUID.at(PulseServer::kHeadsetSink));
}

TEST_F(PulseAudioSystemTest, VolumesAndMutesPerScopeAndChannel)
{
    auto byUID = devices();
    AudioDeviceID sink = byUID.at(PulseServer::kHeadsetSink);
    AudioDeviceID source = byUID.at(PulseServer::kHeadsetSource);

    // Setting the master element moves both channels, which is why channel 1 still reads 0.4 after
    // channel 2 has been changed alone.
    ASSERT_EQ(system->setVolume(sink, AudioScope::Output, kAudioMasterElement, 0.4f), kAudioOk);
    float v = 0;
    ASSERT_EQ(system->volume(sink, AudioScope::Output, kAudioMasterElement, v), kAudioOk);
    // PulseAudio keeps volumes as whole steps, 65536 of them to 1.0, so 0.4 cannot be stored
    // exactly. One step is about 0.000015, well inside the tolerance.
    EXPECT_NEAR(v, 0.4f, 1e-4);
    // One channel moves alone; the master is the loudest channel.
    ASSERT_EQ(system->setVolume(sink, AudioScope::Output, 2, 0.6f), kAudioOk);
    ASSERT_EQ(system->volume(sink, AudioScope::Output, 1, v), kAudioOk);
    EXPECT_NEAR(v, 0.4f, 1e-4);
    ASSERT_EQ(system->volume(sink, AudioScope::Output, kAudioMasterElement, v), kAudioOk);
    EXPECT_NEAR(v, 0.6f, 1e-4);

    ASSERT_EQ(system->setMute(source, AudioScope::Input, kAudioMasterElement, 1), kAudioOk);
    uint32_t muted = 0;
    ASSERT_EQ(system->mute(source, AudioScope::Input, kAudioMasterElement, muted), kAudioOk);
    EXPECT_EQ(muted, 1u);

    // A device, scope or element that does not exist, with the status that both reading and
    // writing must give. An unknown device is told apart from a known one that lacks the property.
    struct Bad {
        AudioDeviceID device;
        AudioScope scope;
        uint32_t element;
        AudioStatus status;
    };
    const Bad bad[] = {
        {sink, AudioScope::Input, kAudioMasterElement, kAudioUnknownProperty},   // a sink has no input
        {source, AudioScope::Output, kAudioMasterElement, kAudioUnknownProperty},
        {sink, AudioScope::Output, 3, kAudioUnknownProperty},                     // stereo: channels 1 and 2
        {9999, AudioScope::Output, kAudioMasterElement, kAudioBadObject},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(system->volume(b.device, b.scope, b.element, v), b.status);
        EXPECT_EQ(system->setVolume(b.device, b.scope, b.element, 0.5f), b.status);
    }
    // Mute belongs to the device as a whole: channel 1 has a volume but no mute of its own.
    EXPECT_EQ(system->mute(sink, AudioScope::Output, 1, muted), kAudioUnknownProperty);
    // Device, scope and element are valid here, so it is the value above 1.0 that is refused.
    EXPECT_EQ(system->setVolume(sink, AudioScope::Output, kAudioMasterElement, 1.5f), kAudioIllegalOperation);
}

TEST_F(PulseAudioSystemTest, WritingAVolumeItsReadingBackChangesNothing)
{
    AudioDeviceID sink = devices().at(PulseServer::kHeadsetSink);
    // Writes to the server directly, because setVolume refuses values above 1.0 and the test needs
    // a louder channel. It borrows the backend's own connection, so the mainloop lock has to be
    // held from the context call until the operation has been awaited.
    auto setChannels = [&](pa_volume_t left, pa_volume_t right) {
        pa_cvolume v;
        pa_cvolume_init(&v);
        // pa_cvolume_init leaves the structure without valid channels, so the count and both
        // values are set by hand.
        v.channels = 2;
        v.values[0] = left;
        v.values[1] = right;
        auto c = system->connection();
        pa_threaded_mainloop_lock(c->mainloop());
        bool done = c->awaitLocked(pa_context_set_sink_volume_by_name(c->context(), PulseServer::kHeadsetSink, &v,
                                                                      nullptr, nullptr));
        pa_threaded_mainloop_unlock(c->mainloop());
        return done;
    };
    auto channel = [&](uint32_t element) {
        // No volume reads as -1, so a failed read cannot pass for a real value.
        float v = -1;
        EXPECT_EQ(system->volume(sink, AudioScope::Output, element, v), kAudioOk);
        return v;
    };
    // Whole-number arithmetic on 65536: 98304 is 1.5 and 49152 is 0.75.
    const pa_volume_t loud = PA_VOLUME_NORM * 3 / 2, half = PA_VOLUME_NORM * 3 / 4;
    ASSERT_TRUE(setChannels(loud, half));
    // A louder device reads 1.0; that reading written back leaves it alone.
    for (uint32_t element : {kAudioMasterElement, 1u}) {
        SCOPED_TRACE(element);
        float reading = channel(element);
        EXPECT_EQ(reading, 1.0f);
        ASSERT_EQ(system->setVolume(sink, AudioScope::Output, element, reading), kAudioOk);
        // Had the master's 1.0 really been applied, the channels would have been scaled by 1.0 /
        // 1.5 and this one would read 0.5.
        EXPECT_NEAR(channel(2), 0.75f, 1e-3);
    }
    // A lower master keeps the balance between the channels.
    ASSERT_EQ(system->setVolume(sink, AudioScope::Output, kAudioMasterElement, 0.5f), kAudioOk);
    EXPECT_NEAR(channel(1), 0.5f, 1e-3);
    // The master went from 1.5 to 0.5, a third, and a third of 0.75 is 0.25. Had writing 1.0 back
    // to channel 1 lowered it to 1.0, the factor would be a half and this would read 0.375.
    EXPECT_NEAR(channel(2), 0.25f, 1e-3);
}

TEST_F(PulseAudioSystemTest, ListenersHearDevicesComeAndGoAndTheServerLeave)
{
    // Guards heard, which the listener fills while the test's thread counts.
    std::mutex lock;
    std::vector<AudioPropertyAddress> heard;
    AudioListenerToken token = 0;
    ASSERT_EQ(system->addDeviceListListener(
                  [&](const std::vector<AudioPropertyAddress>& changed) {
                      std::lock_guard guard(lock);
                      heard.insert(heard.end(), changed.begin(), changed.end());
                  },
                  token),
              kAudioOk);
    // Counts the notices about the device list and leaves out other selectors and scopes. A count,
    // unlike a flag, lets the test wait for one more than it had before a step.
    auto deviceNotices = [&] {
        std::lock_guard guard(lock);
        size_t n = 0;
        for (const auto& a : heard)
            n += a.selector == AudioSelector::Devices && a.scope == AudioScope::Global;
        return n;
    };

    int module = server.loadModule("module-null-sink", "sink_name=plugged_sink");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(waitUntil([&] { return deviceNotices() >= 1; }));
    EXPECT_EQ(devices().count("plugged_sink"), 1u);
    // Taken before the unload, so that notices from the load cannot be mistaken for the sink's
    // removal.
    size_t before = deviceNotices();
    ASSERT_TRUE(server.unloadModule(module));
    ASSERT_TRUE(waitUntil([&] { return deviceNotices() > before; }));

    // The server goes away: one more notice, and every call fails at once.
    before = deviceNotices();
    server.kill();
    ASSERT_TRUE(waitUntil([&] { return deviceNotices() > before; }));
    // The connection already counts as lost by the time the listeners have been told, so a
    // listener that asks is not misled.
    EXPECT_FALSE(system->connected());
    std::vector<AudioDeviceID> ids;
    float v = 0;
    AudioDeviceID id = 0;
    EXPECT_EQ(system->deviceList(ids), kAudioUnspecifiedError);
    EXPECT_EQ(system->volume(2, AudioScope::Output, kAudioMasterElement, v), kAudioUnspecifiedError);
    EXPECT_EQ(system->defaultDevice(AudioScope::Output, id), kAudioUnspecifiedError);

    // It comes back on the same socket: the system connects again by itself
    // and tells its listeners.
    before = deviceNotices();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return system->connected(); }));
    // Waited for on its own, as the connection may be up before the listeners have heard of it.
    EXPECT_TRUE(waitUntil([&] { return deviceNotices() > before; }));
    EXPECT_EQ(devices().size(), 4u);
    // The listener holds references to lock and heard, so it is taken off while both still exist.
    EXPECT_EQ(system->removeDeviceListListener(token), kAudioOk);
}

TEST_F(PulseAudioSystemTest, TheProcessWideBackendIsChosenAtFirstUseAndFindsALateServer)
{
    // The process-wide backend is given no address. PULSE_SERVER is where the PulseAudio client
    // library looks for one, so this leads it to the test's server.
    testsupport::ScopedEnv env("PULSE_SERVER", server.address());
    // Puts the process back to the point before first use. A null system or output means that the
    // next call chooses one, and asking for the backend's name is that call. The output is cleared
    // too, or the one from the previous choice would stay.
    auto choose = [](bool simulated) {
        setAudioSystem(simulated ? std::make_shared<SimulatedAudioSystem>() : nullptr);
        setAudioOutput(nullptr);
        return audioBackendName();
    };
    EXPECT_EQ(choose(false), "PulseAudio");
    EXPECT_NE(dynamic_cast<PulseAudioOutput*>(audioOutput().get()), nullptr);
    std::vector<AudioDeviceID> ids;
    ASSERT_EQ(audioSystem()->deviceList(ids), kAudioOk);
    EXPECT_EQ(ids.size(), 4u);

    EXPECT_EQ(choose(true), "simulated");
    // The output follows the system that was chosen: no PulseAudio output goes with a simulated
    // system.
    EXPECT_EQ(dynamic_cast<PulseAudioOutput*>(audioOutput().get()), nullptr);

    // No server at first use: none for now, found once it answers.
    server.kill();
    EXPECT_EQ(choose(false), "none");
    EXPECT_EQ(audioSystem()->deviceList(ids), kAudioUnspecifiedError);
    ASSERT_TRUE(server.start());
    // Nothing is reset in between. The same choice that came out as "none" turns into PulseAudio
    // once the server answers.
    EXPECT_TRUE(waitUntil([] { return audioBackendName() == "PulseAudio"; }));
    ASSERT_EQ(audioSystem()->deviceList(ids), kAudioOk);
    EXPECT_EQ(ids.size(), 4u);
    // Leaves nothing bound to this test's server; whoever needs a backend next chooses anew.
    setAudioSystem(nullptr);
    setAudioOutput(nullptr);
}

TEST(PulseAudioSystemConnect, NoServerAnsweringGivesNoSystem)
{
    testsupport::TempDir dir;
    // The directory is new and holds no socket. Connecting gives null within the time allowed, not
    // an object that goes on trying, which is what a system that was once connected does.
    EXPECT_EQ(PulseAudioSystem::connect("unix:" + dir.path() + "/native", std::chrono::milliseconds(500)), nullptr);
}

} // namespace
