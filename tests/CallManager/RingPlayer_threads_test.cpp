#include "CallManager/CMAudioPlayerManager.h"
#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "Platform/SimulatedAudioOutput.h"
#include "Platform/SimulatedAudioSystem.h"

#include "support/LogCapture.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/WaveBytes.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

using namespace Korvane::Platform;
namespace TimeSeam = Korvane::TimeSeam;

namespace {

constexpr int kVendor = 0x3A5C;
constexpr int kProduct = 0x42;
constexpr int kPasses = CMAudioPlayerManager::kPassLimit + 1;

// The ring tone in a resource folder of its own, and the process-wide audio
// system and output replaced by simulated ones for the test.
class RingPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousSystem = audioSystem();
        previousOutput = audioOutput();
        setAudioSystem(sim);
        setAudioOutput(output);
        output->setRealTime(false);
        writeRing(0.05);
        Korvane::PathUtils::setResourceDirectory(resources.path());
    }
    void TearDown() override
    {
        Korvane::PathUtils::setResourceDirectory("");
        setAudioOutput(previousOutput);
        setAudioSystem(previousSystem);
    }

    void writeRing(double seconds)
    {
        testsupport::WaveSpec spec{.channels = 1, .rate = 8000, .bits = 16};
        spec.data = testsupport::patternBytes(static_cast<size_t>(seconds * 8000) * 2);
        testsupport::writeFile((std::filesystem::path(resources.path()) / "ring.raw").string(),
                               testsupport::makeWave(spec));
    }
    AudioDeviceID addDevice(const std::string& name, std::optional<std::string> model)
    {
        SimulatedAudioDevice device = SimulatedAudioDevice::make(name, false, true);
        device.modelUID = std::move(model);
        return sim->addDevice(device);
    }
    // Playbacks that played out, per device UID.
    std::map<std::string, int> plays()
    {
        std::map<std::string, int> counts;
        for (const AudioPlayback& playback : output->playbacks())
            if (playback.finished)
                ++counts[playback.deviceUID];
        return counts;
    }
    bool ends(CMAudioPlayerManager& player)
    {
        return testsupport::waitUntil([&] { return player.activePlaybacks() == 0; }, std::chrono::seconds(20));
    }

    // The wave player waits a one-second tail for its queue to drain: at this
    // speed that is still 200 ms of real time on a loaded machine.
    TimeSeam::ScopedSpeed fast{5};
    std::shared_ptr<SimulatedAudioSystem> sim = std::make_shared<SimulatedAudioSystem>();
    std::shared_ptr<SimulatedAudioOutput> output = std::make_shared<SimulatedAudioOutput>(sim);
    std::shared_ptr<IAudioSystem> previousSystem;
    std::shared_ptr<IAudioOutput> previousOutput;
    testsupport::TempDir resources;
};

// Leaves the process a megabyte of address space beyond what it maps now:
// too little for a new thread's stack. Stacks of ended threads are kept for
// reuse, so threads that wait are started until none can be, which the
// caller ends with `release` and joins.
void limitAddressSpace()
{
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (1ul << 20);
    setrlimit(RLIMIT_AS, &limit);
}

std::vector<std::thread> takeEveryThreadStack(std::atomic<bool>& release)
{
    std::vector<std::thread> waiting;
    waiting.reserve(1024);
    try {
        while (waiting.size() < waiting.capacity())
            waiting.emplace_back([&release] {
                while (!release)
                    std::this_thread::yield();
            });
    } catch (const std::system_error&) {
    }
    return waiting;
}

} // namespace

TEST_F(RingPlayer, RingsEveryDeviceButTheHeadsetsOwnOncePerPass)
{
    addDevice("Built-in", "BuiltIn");
    addDevice("Headset", "Headset:3A5C:42");
    addDevice("SameVendor", "Other:3A5C:43");
    addDevice("SameProduct", "Third:1234:42");
    testsupport::LogCapture log;
    CMAudioPlayerManager player;
    TimeSeam::TimePoint start = TimeSeam::now();
    player.Play(kVendor, kProduct);
    ASSERT_TRUE(ends(player));
    EXPECT_GE(TimeSeam::now() - start, kPasses * CMAudioPlayerManager::kPassPeriod)
        << "a pass a second, the first one second after Play";
    EXPECT_EQ(plays(), (std::map<std::string, int>{
                           {"Built-in-uid", kPasses}, {"SameVendor-uid", kPasses}, {"SameProduct-uid", kPasses}}));
    EXPECT_TRUE(log.contains("Found 4 Audio devices"));
    EXPECT_TRUE(log.contains("Found audio device headset#vid_3a5c_pid_42(1)"));
}

// The walk for the headset's own device stops at the first match: a device
// that matches the vendor or the product alone comes before it here.
TEST_F(RingPlayer, OnlyADeviceMatchingVendorAndProductIsSkipped)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> devices; // name, model
        std::string skipped;                                       // "" for none
    };
    const Case cases[] = {
        {"the headset between them", {{"SameVendor", "A:3A5C:43"}, {"Headset", "B:3A5C:42"}, {"SameProduct", "C:1234:42"}},
         "Headset"},
        {"no headset", {{"OnlyProduct", "D:1234:42"}, {"OnlyVendor", "E:3A5C:43"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AudioDeviceID> added;
        for (const auto& [name, model] : c.devices)
            added.push_back(addDevice(name, model));
        CMAudioPlayerManager player;
        player.Play(kVendor, kProduct);
        // Devices play in list order: once the last one that rings has played, the pass went past the rest.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            std::map<std::string, int> played = plays();
            for (const auto& [name, model] : c.devices)
                if (name != c.skipped && played[name + "-uid"] == 0)
                    return false;
            return true;
        })) << "every device but the headset's own rings";
        player.Stop();
        ASSERT_TRUE(ends(player));
        EXPECT_EQ(plays().count(c.skipped + "-uid"), 0u);
        for (AudioDeviceID device : added)
            sim->removeDevice(device);
    }
}

TEST_F(RingPlayer, WalksTheWavePlayersOwnDeviceKeys)
{
    addDevice("First", "First:1:1");
    addDevice("Undescribed", std::nullopt);
    addDevice("Last", "Last:2:2");
    testsupport::LogCapture log;
    CMAudioPlayerManager player;
    player.Play(kVendor, kProduct);
    ASSERT_TRUE(ends(player));
    EXPECT_EQ(plays(), (std::map<std::string, int>{{"First-uid", kPasses}, {"Last-uid", kPasses}}));
    EXPECT_FALSE(log.contains("Error in playing audio to device"));
}

TEST_F(RingPlayer, DeviceThatFailsIsLoggedAndTheOthersStillRing)
{
    SimulatedAudioDevice broken = SimulatedAudioDevice::make("Broken", false, true);
    broken.deviceUID.reset();
    sim->addDevice(broken);
    addDevice("Speaker", "Speaker:1:1");
    testsupport::LogCapture log;
    CMAudioPlayerManager player;
    player.Play(kVendor, kProduct);
    ASSERT_TRUE(ends(player));
    EXPECT_EQ(plays(), (std::map<std::string, int>{{"Speaker-uid", kPasses}}));
    EXPECT_EQ(log.matching("Error in playing audio to device broken#vid_0_pid_0 Error code -1").size(),
              static_cast<size_t>(kPasses));
}

TEST_F(RingPlayer, WithoutDevicesTheThreadSleepsThroughItsPasses)
{
    CMAudioPlayerManager player;
    TimeSeam::TimePoint start = TimeSeam::now();
    player.Play(kVendor, kProduct);
    ASSERT_TRUE(ends(player));
    EXPECT_GE(TimeSeam::now() - start, kPasses * CMAudioPlayerManager::kPassPeriod);
    EXPECT_TRUE(output->playbacks().empty());
}

TEST_F(RingPlayer, StopEndsEveryPlayback)
{
    addDevice("Speaker", "Speaker:1:1");
    CMAudioPlayerManager player;
    player.Stop();   // nothing playing: nothing happens
    // Real-time passes, so neither playback can end by itself before Stop.
    TimeSeam::ScopedSpeed realTime{1};
    player.Play(kVendor, kProduct);
    player.Play(kVendor, kProduct);
    EXPECT_EQ(player.activePlaybacks(), 2u);
    player.Stop();
    ASSERT_TRUE(ends(player));
    EXPECT_LT(output->playbacks().size(), static_cast<size_t>(2 * kPasses));
}

TEST_F(RingPlayer, PlayAfterStopDoesNotReviveTheStoppedPlayback)
{
    addDevice("Speaker", "Speaker:1:1");
    addDevice("Desk", "Desk:1:2");
    CMAudioPlayerManager player;
    {
        // Real-time passes while the first playback runs, so Stop comes before its first pass.
        TimeSeam::ScopedSpeed realTime{1};
        player.Play(kVendor, kProduct);
        player.Stop();
    }
    player.Play(kVendor, kProduct);
    ASSERT_TRUE(ends(player));
    EXPECT_EQ(plays(), (std::map<std::string, int>{{"Speaker-uid", kPasses}, {"Desk-uid", kPasses}}))
        << "one playback's passes, not two";
}

TEST_F(RingPlayer, StopDuringAPassLetsTheCurrentDeviceFinish)
{
    addDevice("Speaker", "Speaker:1:1");
    addDevice("Desk", "Desk:1:2");
    addDevice("Monitor", "Monitor:1:3");
    writeRing(5.0);
    output->setRealTime(true);
    CMAudioPlayerManager player;
    player.Play(kVendor, kProduct);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !output->playbacks().empty(); }));
    player.Stop();
    ASSERT_TRUE(ends(player));
    auto playbacks = output->playbacks();
    ASSERT_EQ(playbacks.size(), 1u) << "no further device of the pass plays";
    EXPECT_TRUE(playbacks[0].finished) << "the device playing when Stop came played out";
}

TEST_F(RingPlayer, FinishedThreadsAreJoinedByTheNextPlay)
{
    CMAudioPlayerManager player;
    for (int round = 0; round < 5; ++round) {
        player.Play(kVendor, kProduct);
        player.Stop();
        ASSERT_TRUE(ends(player));
    }
    EXPECT_EQ(player.threadCount(), 1u) << "each Play joined the playbacks that had ended";
    player.Play(kVendor, kProduct);
    EXPECT_EQ(player.threadCount(), 1u);
}

TEST_F(RingPlayer, DestructionStopsAndJoinsARunningPlayback)
{
    addDevice("Speaker", "Speaker:1:1");
    {
        // Real-time passes, so the playbacks are still running when the player goes.
        TimeSeam::ScopedSpeed realTime{1};
        CMAudioPlayerManager player;
        player.Play(kVendor, kProduct);
        player.Play(kVendor, kProduct);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !output->playbacks().empty(); }));
    }
    size_t played = output->playbacks().size();
    EXPECT_LT(played, static_cast<size_t>(2 * kPasses));
    EXPECT_EQ(output->liveQueues(), 0u) << "no playback is left running";
}

// A playback thread that cannot start is logged and leaves no entry behind
// for the destructor to join. Run in a process of its own, whose address
// space is then cut down.
TEST_F(RingPlayer, AThreadThatCannotStartIsLoggedAndLeavesNothingToJoin)
{
    if (testsupport::kUnderSanitizer)
        GTEST_SKIP() << "a sanitizer's shadow memory needs the address space this takes away";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = false;
            {
                testsupport::LogCapture log;
                CMAudioPlayerManager player;
                limitAddressSpace();
                std::atomic<bool> release{false};
                std::vector<std::thread> waiting = takeEveryThreadStack(release);
                player.Play(kVendor, kProduct);
                ok = player.threadCount() == 0 && log.contains("Ring tone playback thread could not start");
                release = true;
                for (std::thread& thread : waiting)
                    thread.join();
            }
            std::_Exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
