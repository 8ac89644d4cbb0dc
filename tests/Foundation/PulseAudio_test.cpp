/*
 * Runs the mixer and the wave player against a PulseAudio server that the tests load with modules,
 * suspend, pause, kill and start again. Two fixtures share the same base and reach the devices
 * through its `system`: one reads levels, mutes and defaults back after mixer calls, the other
 * writes a wave file, finds a device key by its text and watches the server's streams. Play blocks
 * until its sound ends, so tests that interfere with it run it on another thread. Server changes
 * arrive asynchronously, which is why the checks after them poll with waitUntil. The hang test
 * runs two callers at once and gathers their timings in a mutex-guarded record.
 */
#include "Foundation/MacAudioMixer.h"
#include "Foundation/WaveOutPlayer.h"
#include "Platform/PulseAudioOutput.h"
#include "Platform/PulseAudioSystem.h"
#include "support/PulseServer.h"
#include "support/Wait.h"
#include "support/WaveBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace Korvane::Platform;
using testsupport::PulseServer;
using testsupport::waitUntil;

namespace {

class PulseAudioMixerTest : public testsupport::PulseServerTest {
protected:
    // Ignores the status and starts from -1, outside the levels the tests expect, so a read that
    // stores nothing fails the comparison instead of passing as silence.
    float level(AudioDeviceID device, AudioScope scope)
    {
        float v = -1;
        system->volume(device, scope, kAudioMasterElement, v);
        return v;
    }

    // Starts from 2, so a read that stores nothing matches neither the muted (1) nor the unmuted
    // (0) expectation.
    uint32_t muted(AudioDeviceID device, AudioScope scope)
    {
        uint32_t m = 2;
        system->mute(device, scope, kAudioMasterElement, m);
        return m;
    }

    // Gives 0 when the call stores nothing; the tests compare the result with an id looked up by
    // UID.
    AudioDeviceID defaultOf(AudioScope direction)
    {
        AudioDeviceID id = 0;
        system->defaultDevice(direction, id);
        return id;
    }

};

TEST_F(PulseAudioMixerTest, DrivesTheHeadsetsSinkAndSourceWhateverTheDefaults)
{
    const AudioDeviceID sink = deviceWithUID(PulseServer::kHeadsetSink);
    const AudioDeviceID source = deviceWithUID(PulseServer::kHeadsetSource);
    const AudioDeviceID builtIn = deviceWithUID(PulseServer::kBuiltInSink);
    // The two sinks get different levels, so a volume step that lands on the wrong one shows in
    // both readings.
    ASSERT_EQ(system->setVolume(sink, AudioScope::Output, kAudioMasterElement, 0.5f), kAudioOk);
    ASSERT_EQ(system->setVolume(builtIn, AudioScope::Output, kAudioMasterElement, 0.3f), kAudioOk);

    MacAudioMixer mixer(system);
    // One name has to find both halves of the headset: the sink for output and the source for
    // input.
    ASSERT_TRUE(mixer.attach(L"Tamsor Headset"));
    EXPECT_EQ(mixer.outputDevice(), sink);
    EXPECT_EQ(mixer.inputDevice(), source);
    // The probe leaves the defaults as they were.
    EXPECT_EQ(defaultOf(AudioScope::Output), builtIn);
    EXPECT_EQ(defaultOf(AudioScope::Input), deviceWithUID(PulseServer::kBuiltInSource));

    mixer.incrementVolume();
    EXPECT_NEAR(level(sink, AudioScope::Output), 0.5 + MacAudioMixer::kVolumeStep, 1e-4);
    // One step up and then two down end one step below the start: 0.5 + step - 2 * step.
    mixer.decrementVolume();
    mixer.decrementVolume();
    EXPECT_NEAR(level(sink, AudioScope::Output), 0.5 - MacAudioMixer::kVolumeStep, 1e-4);
    EXPECT_NEAR(level(builtIn, AudioScope::Output), 0.3f, 1e-4);

    mixer.setMicrophoneMute(true);
    // Muting has to show twice on the source, in its mute flag and as a level of 0.
    EXPECT_EQ(muted(source, AudioScope::Input), 1u);
    EXPECT_EQ(level(source, AudioScope::Input), 0.0f);
    EXPECT_TRUE(mixer.getMicrophoneMute());
    mixer.setMicrophoneMute(false);
    EXPECT_EQ(muted(source, AudioScope::Input), 0u);
    // Unmuting is expected to give the mixer's own fixed level; the source's level before the mute
    // plays no part here.
    EXPECT_NEAR(level(source, AudioScope::Input), MacAudioMixer::kUnmutedInputLevel, 1e-4);
    EXPECT_FALSE(mixer.getMicrophoneMute());

    // A change of default device reaches the listener; the mixer stays on the headset.
    ASSERT_EQ(system->setDefaultDevice(AudioScope::Output, sink), kAudioOk);
    // The default moves to the headset and back, so the next step is taken while the default is a
    // different sink from the attached one.
    ASSERT_EQ(system->setDefaultDevice(AudioScope::Output, builtIn), kAudioOk);
    mixer.incrementVolume();
    // The sink stood one step below 0.5, so a single step up lands on 0.5 again.
    EXPECT_NEAR(level(sink, AudioScope::Output), 0.5, 1e-4);
    EXPECT_EQ(mixer.attachedName(), L"Tamsor Headset");
}

TEST_F(PulseAudioMixerTest, LetsGoWhenTheHeadsetIsUnpluggedOrTheServerLeaves)
{
    // The returned index is kept because unloading needs it; a negative one means that the load
    // failed.
    int module = server.loadModule("module-null-sink",
                                   "sink_name=ostwick_sink sink_properties=\"device.description='Ostwick'\"");
    ASSERT_GE(module, 0);
    // The source has the same description as the sink, so the one name passed to attach covers
    // both.
    int sourceModule = server.loadModule("module-null-source", "source_name=ostwick_source description=Ostwick");
    ASSERT_GE(sourceModule, 0);
    {
        // The inner scope destroys this mixer before the next one is made, so the server's end
        // below is seen by a single mixer.
        MacAudioMixer mixer(system);
        ASSERT_TRUE(mixer.attach(L"Ostwick"));
        EXPECT_EQ(mixer.outputDevice(), deviceWithUID("ostwick_sink"));
        ASSERT_TRUE(server.unloadModule(module));
        ASSERT_TRUE(server.unloadModule(sourceModule));
        // Unloading can return before the news has reached the mixer, so the empty name is polled
        // for.
        EXPECT_TRUE(waitUntil([&] { return mixer.attachedName().empty(); }));
    }

    MacAudioMixer mixer(system);
    ASSERT_TRUE(mixer.attach(L"Tamsor Headset"));
    server.kill();
    EXPECT_TRUE(waitUntil([&] { return mixer.attachedName().empty(); }));
    mixer.incrementVolume();   // on no device: fails, returns
    // With no server, attach has to report failure and not succeed on devices remembered from
    // before.
    EXPECT_FALSE(mixer.attach(L"Tamsor Headset"));

    // The server restarts on the same socket: the mixer attaches again.
    ASSERT_TRUE(server.start());
    // Attach is itself the polled condition, since the connection may take a while to come back.
    // The ids compared afterwards are looked up afresh, not kept from before the kill.
    EXPECT_TRUE(waitUntil([&] { return mixer.attach(L"Tamsor Headset"); }));
    EXPECT_EQ(mixer.outputDevice(), deviceWithUID(PulseServer::kHeadsetSink));
    EXPECT_EQ(mixer.inputDevice(), deviceWithUID(PulseServer::kHeadsetSource));
}

} // namespace

namespace {

// Supplies the playback tests with a sound file and with a view of the server's streams, which
// tells when a Play on another thread has really begun.
class PulseWavePlayerTest : public testsupport::PulseServerTest {
protected:
    // A file of `seconds` of 16-bit stereo sound at 44.1 kHz.
    std::string waveFile(double seconds)
    {
        testsupport::WaveSpec spec;
        // A frame is 4 bytes: two channels of 2 bytes. The cast cuts to whole frames before
        // multiplying, so the data never ends inside one: 0.5 s gives 22050 frames and 88200
        // bytes.
        spec.data = testsupport::patternBytes(static_cast<size_t>(seconds * 44100) * 4);
        std::string path = files.path() + "/ring.wav";
        testsupport::writeFile(path, testsupport::makeWave(spec));
        return path;
    }

    // Compares the whole interface text and returns -1 when no key matches. The callers here call
    // getNumDevices before it.
    int keyOf(WaveOutPlayer& player, const std::wstring& text)
    {
        for (int key : player.getDeviceKeys())
            if (player.getInterface(key) == text)
                return key;
        return -1;
    }

    // Sink, rate and channel count must all match the generated file, so a stream on another sink
    // or in another format is not taken for the ring.
    bool streamOnHeadset()
    {
        for (const auto& s : streams())
            if (s.sink == PulseServer::kHeadsetSink && s.rate == 44100 && s.channels == 2)
                return true;
        return false;
    }

    // Owned by the fixture, so the wave file outlasts the players and threads that are local to a
    // test body.
    testsupport::TempDir files;
};

TEST_F(PulseWavePlayerTest, ListsTheSinksAndSourcesAndPlaysOnTheHeadsetsSink)
{
    const double seconds = 0.3;
    auto output = std::make_shared<PulseAudioOutput>(system);
    std::string path = waveFile(seconds);
    // Widens the path byte by byte, which is correct for ASCII paths only.
    WaveOutPlayer player(std::wstring(path.begin(), path.end()), system, output);
    // Sinks and sources both count: the headset and the built-in device have one of each.
    ASSERT_EQ(player.getNumDevices(), 4);
    const int headset = keyOf(player, L"Tamsor Headset#vid_3a5c_pid_0101");
    ASSERT_GE(headset, 0);
    EXPECT_GE(keyOf(player, L"Built-in Audio#vid_0_pid_0"), 0);

    // Taken before the thread starts, so the elapsed time can't come out shorter than the playback
    // itself.
    auto started = std::chrono::steady_clock::now();
    // The explicit async policy matters: a deferred call would not start until get, and the stream
    // polled for next would never appear. The future is declared after the player, so its
    // destructor waits for Play while the player still exists.
    auto played = std::async(std::launch::async, [&] { return player.Play(headset); });
    EXPECT_TRUE(waitUntil([&] { return streamOnHeadset(); }));
    ASSERT_EQ(played.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(played.get(), 0);
    // Played out at the sound's own pace, not dropped.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(seconds * 0.9));
    // The server may drop the stream slightly after Play returns, so this polls too.
    EXPECT_TRUE(waitUntil([&] { return streams().empty(); }));
}

// Play waits for the server to play the sound out, and no longer: it returns
// within a short margin of the sound's end, each time.
TEST_F(PulseWavePlayerTest, PlayReturnsSoonAfterItsSoundsEnd)
{
    const auto sound = std::chrono::milliseconds(500);
    const auto margin = std::chrono::milliseconds(1000);
    auto output = std::make_shared<PulseAudioOutput>(system);
    std::string path = waveFile(std::chrono::duration<double>(sound).count());
    WaveOutPlayer player(std::wstring(path.begin(), path.end()), system, output);
    ASSERT_EQ(player.getNumDevices(), 4);
    const int headset = keyOf(player, L"Tamsor Headset#vid_3a5c_pid_0101");
    // Repeats on one player and one output, so anything a ring leaves behind would show in the
    // next one's time.
    for (int ring = 0; ring < 3; ++ring) {
        auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(player.Play(headset), 0);
        auto took = std::chrono::steady_clock::now() - started;
        // For the 500 ms sound, each ring has to take between 450 ms and 1500 ms.
        EXPECT_GE(took, sound * 9 / 10) << "ring " << ring;
        EXPECT_LE(took, sound + margin) << "ring " << ring << " took "
                                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
}

TEST_F(PulseWavePlayerTest, AServerThatGoesAwayMidPlayEndsThePlayback)
{
    auto output = std::make_shared<PulseAudioOutput>(system);
    std::string path = waveFile(5.0);
    WaveOutPlayer player(std::wstring(path.begin(), path.end()), system, output);
    ASSERT_EQ(player.getNumDevices(), 4);
    const int headset = keyOf(player, L"Tamsor Headset#vid_3a5c_pid_0101");
    auto played = std::async(std::launch::async, [&] { return player.Play(headset); });
    // Killing only once the stream is visible makes the loss hit a running playback and not the
    // opening of one.
    ASSERT_TRUE(waitUntil([&] { return streamOnHeadset(); }));
    server.kill();
    ASSERT_EQ(played.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Only the return matters here, so the value is not checked; get would still rethrow an
    // exception from Play.
    played.get();
    EXPECT_EQ(player.getNumDevices(), 0);
    // The key dates from before the kill, so this is a play on a device that is no longer listed.
    EXPECT_EQ(player.Play(headset), -1);
    std::unique_ptr<IAudioOutputQueue> queue;
    // The sizes agree with each other: 2 channels of 16 bits make 4 bytes a frame, at 1 frame a
    // packet. The error expected below is therefore due to the absent server, not to a malformed
    // format.
    AudioStreamFormat format{44100, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger, 4, 1, 4, 2, 16, 0};
    EXPECT_EQ(output->newOutputQueue(format, nullptr, nullptr, queue), kAudioUnspecifiedError);
}

TEST_F(PulseWavePlayerTest, APlaybackWhoseSinkLeavesEndsAndMovesNowhere)
{
    // The description and the two id properties make up the text looked up below: Ostwick, 3a5c
    // and 0202 become "Ostwick#vid_3a5c_pid_0202".
    int module = server.loadModule("module-null-sink", "sink_name=ostwick_sink sink_properties=\"device.description="
                                                       "'Ostwick' device.vendor.id=3a5c device.product.id=0202\"");
    ASSERT_GE(module, 0);
    auto output = std::make_shared<PulseAudioOutput>(system);
    std::string path = waveFile(30.0);
    WaveOutPlayer player(std::wstring(path.begin(), path.end()), system, output);
    // The usual four and the sink just loaded.
    ASSERT_EQ(player.getNumDevices(), 5);
    const int headset = keyOf(player, L"Ostwick#vid_3a5c_pid_0202");
    ASSERT_GE(headset, 0);
    auto played = std::async(std::launch::async, [&] { return player.Play(headset); });
    ASSERT_TRUE(waitUntil([&] {
        // One snapshot serves both checks, so the size test really guards the element access.
        auto now = streams();
        return now.size() == 1 && now[0].sink == "ostwick_sink";
    }));
    ASSERT_TRUE(server.unloadModule(module));
    // Far sooner than the sound's 30 s: the ring does not go on elsewhere.
    ASSERT_EQ(played.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    played.get();
    // PulseAudio can move the streams of a vanished sink to another one; an empty list shows that
    // this did not happen.
    EXPECT_TRUE(streams().empty());
}

// A sink that plays nothing for longer than the bound, its server answering
// on, is not taken for a hung server: the connection stays and the ring
// plays on once the sink does.
TEST_F(PulseWavePlayerTest, ASinkThatStallsPastTheBoundKeepsTheConnection)
{
    auto output = std::make_shared<PulseAudioOutput>(system);
    std::string path = waveFile(3.0);   // still being read when the sink stalls
    WaveOutPlayer player(std::wstring(path.begin(), path.end()), system, output);
    ASSERT_EQ(player.getNumDevices(), 4);
    const int headset = keyOf(player, L"Tamsor Headset#vid_3a5c_pid_0101");
    // Kept for a pointer comparison at the end: a reconnect would put another object in its place.
    const auto first = system->connection();
    auto played = std::async(std::launch::async, [&] { return player.Play(headset); });
    ASSERT_TRUE(waitUntil([&] { return streamOnHeadset(); }));
    ASSERT_TRUE(server.suspendSink(PulseServer::kHeadsetSink, true));
    // The stall's own length: past the bound.
    std::this_thread::sleep_for(PulseAudioSystem::kAnswerBound + std::chrono::seconds(1));
    // A zero wait only asks for the state; timeout means that Play is still blocked.
    EXPECT_EQ(played.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the ring waits for its sink";
    EXPECT_TRUE(streamOnHeadset());
    ASSERT_TRUE(server.suspendSink(PulseServer::kHeadsetSink, false));
    ASSERT_EQ(played.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(played.get(), 0);
    EXPECT_EQ(system->connection().get(), first.get());
    EXPECT_TRUE(system->connected());
}

// What one caller saw: its longest call, its failures, its last success.
struct Caller {
    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    // The braces zero the value; without them it would be indeterminate and the first comparison
    // in `run` meaningless.
    Clock::duration longest{};
    std::string longestCall;
    int failures = 0;
    // Starts at the clock's epoch, so succeededSince stays false until a call has succeeded.
    Clock::time_point lastSuccess{};

    // Makes the call without holding the lock, so the main thread can still read the counters
    // while a call hangs. The time is taken before locking, so waiting for the mutex does not
    // count towards it.
    bool run(const char* name, const std::function<bool()>& call)
    {
        auto started = Clock::now();
        bool ok = call();
        auto took = Clock::now() - started;
        std::lock_guard guard(lock);
        if (took > longest) {
            longest = took;
            longestCall = name;
        }
        if (ok)
            lastSuccess = Clock::now();
        else
            ++failures;
        return ok;
    }
    // A success is stamped when its call ends, so a call that began before `when` and finished
    // after it counts.
    bool succeededSince(Clock::time_point when)
    {
        std::lock_guard guard(lock);
        return lastSuccess > when;
    }
    int failed()
    {
        std::lock_guard guard(lock);
        return failures;
    }
};

// A server that hangs without going away holds no caller past the bound:
// the calls fail, the connection is made again in the background, and both
// callers work again soon after the server goes on.
TEST_F(PulseWavePlayerTest, AHungServerHoldsNoCallerPastTheBoundAndIsFoundAgain)
{
    using Clock = std::chrono::steady_clock;
    const auto longest = PulseAudioSystem::kAnswerBound + std::chrono::seconds(1);   // room for a loaded machine
    const auto stopped = 3 * PulseAudioSystem::kAnswerBound;   // the first waits and two reconnect tries expire
    auto output = std::make_shared<PulseAudioOutput>(system);
    std::string path = waveFile(0.2);
    // Looked up once and used by the reader throughout, so the test also relies on this id staying
    // valid on the new connection.
    const AudioDeviceID sink = deviceWithUID(PulseServer::kHeadsetSink);
    ASSERT_NE(sink, kAudioNoDevice);

    Caller reader, ringer;
    std::atomic<bool> done{false};
    const auto pace = std::chrono::milliseconds(50);   // between failed calls, not to spin

    // From here to the joins only EXPECT checks may be used: an ASSERT would return early and
    // destroy a joinable thread, which ends the process.
    std::thread reading([&] {
        while (!done) {
            float v = -1;
            auto read = [&] { return system->volume(sink, AudioScope::Output, kAudioMasterElement, v) == kAudioOk; };
            if (!reader.run("volume", read))
                std::this_thread::sleep_for(pace);
        }
    });
    std::thread ringing([&] {
        // One player serves the whole run, so it has to recover from the outage itself and is not
        // replaced by a fresh one.
        WaveOutPlayer player(std::wstring(path.begin(), path.end()), system, output);
        while (!done) {
            int headset = -1;
            // The device list and the key lookup are timed as one call, which succeeds only if the
            // headset is found.
            bool ok = ringer.run("getNumDevices", [&] {
                player.getNumDevices();
                headset = keyOf(player, L"Tamsor Headset#vid_3a5c_pid_0101");
                return headset >= 0;
            });
            // Not run without a key, so a failed lookup counts as one failure and not two.
            ok = ok && ringer.run("Play", [&] { return player.Play(headset) == 0; });
            if (!ok)
                std::this_thread::sleep_for(pace);
        }
    });

    auto began = Clock::now();
    EXPECT_TRUE(waitUntil([&] { return reader.succeededSince(began) && ringer.succeededSince(began); }))
        << "both callers working before the server stops";
    const auto first = system->connection();
    // Counted just before the pause, so failures from the start-up phase are left out.
    const int readerFailed = reader.failed(), ringerFailed = ringer.failed();
    server.pause();
    // The stop's own length: the bounded waits expire meanwhile.
    std::this_thread::sleep_for(stopped);
    // Still stopped: a loaded machine may be slow to get there.
    EXPECT_TRUE(waitUntil([&] { return !system->connected(); }))
        << "the connection counted as lost while the server was stopped";
    EXPECT_TRUE(waitUntil([&] { return reader.failed() > readerFailed && ringer.failed() > ringerFailed; }))
        << "volume reads and ring tones failed while the server was stopped";
    // Taken before the server resumes, so failures during the recovery are left out.
    const int readerFailures = reader.failed() - readerFailed, ringerFailures = ringer.failed() - ringerFailed;
    server.resume();
    const auto resumed = Clock::now();
    EXPECT_TRUE(waitUntil([&] { return reader.succeededSince(resumed) && ringer.succeededSince(resumed); },
                          std::chrono::seconds(15)))
        << "both callers working again after the server went on";
    done = true;
    // The joins have to come before the loop at the end, which reads the callers' fields without
    // their lock.
    reading.join();
    ringing.join();
    EXPECT_NE(system->connection().get(), first.get()) << "a new connection made in the background";

    EXPECT_GT(readerFailures, 0) << "volume reads failed while the server was stopped";
    EXPECT_GT(ringerFailures, 0) << "ring tones failed while the server was stopped";
    for (Caller* caller : {&reader, &ringer})
        EXPECT_LE(caller->longest, longest)
            << caller->longestCall << " held its caller "
            << std::chrono::duration_cast<std::chrono::milliseconds>(caller->longest).count() << " ms";
}

} // namespace
