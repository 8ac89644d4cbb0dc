/*
 * Runs real call managers through Init and Exit and compares the process's thread count before and
 * after, to show that Exit ends the threads Init started. Two tests call Exit while the ringing
 * thread is blocked, once for lack of a device and once on an occupied ringing slot. The last test
 * skips Init and covers the subscriber list alone.
 */
#include "CallManagerFixture.h"

#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"

#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include "support/ThreadCount.h"

#include <filesystem>
#include <thread>

using namespace Korvane;
using calltest::RecordingSubscriber;
using testsupport::baselineThreadCount;
using testsupport::threadCount;

TEST(CallManagerLifecycle, ExitLeavesNoThreadBehind)
{
    // The process logger's own thread starts with the first line.
    LogWriter_info("warm up", "test", "<>");
    // Taken after the warm-up line, since a logger thread starting later would look like one left
    // behind by the manager.
    size_t before = baselineThreadCount();
    auto* manager = new CallManager(nullptr, nullptr, nullptr);
    manager->Init(nullptr);
    EXPECT_GE(threadCount(), before + 3) << "ringing queue, device events and the connected-device worker";
    EXPECT_NE(manager->getUserPreference(), nullptr);
    manager->Exit();
    EXPECT_TRUE(testsupport::threadCountSettlesAt(before)) << threadCount() << " threads, " << before << " before";
}

TEST(CallManagerLifecycle, ExitWhileTheRingingThreadWaitsForADevice)
{
    TimeSeam::ScopedSpeed fast(40);
    testsupport::LogCapture log;
    LogWriter_info("warm up", "test", "<>");
    size_t before = baselineThreadCount();
    auto* manager = new CallManager(nullptr, nullptr, nullptr);
    manager->Init(nullptr);
    Session session(L"Skype", 1000, manager);
    CallID id;
    auto call = std::make_shared<Call>(&session, &id, nullptr, true);
    call->state = WaitRinging;
    manager->ringingQueue.Enqueue(call);
    // Exit must arrive while the thread is inside the device wait, so the test holds back until
    // the log proves it is there.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("KorvaneURE No device found. Waiting for device..."); }));
    manager->Exit();
    EXPECT_TRUE(log.contains("Exiting RingingQueueListener, No Device"));
    EXPECT_TRUE(testsupport::threadCountSettlesAt(before)) << threadCount() << " threads, " << before << " before";
}

TEST(CallManagerLifecycle, ExitFreesTheRingingSlotTheThreadWaitsFor)
{
    testsupport::LogCapture log;
    auto* manager = new CallManager(nullptr, nullptr, nullptr);
    manager->Init(nullptr);
    Session session(L"Skype", 1000, manager);
    CallID id;
    {
        // The inner scope releases ringingLock before Exit runs; only the occupied slot remains to
        // hold the thread up.
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(manager->ringingLock);
        manager->ringingCall = std::make_shared<Call>(&session, &id, nullptr, true);
    }
    manager->Exit();
    EXPECT_TRUE(log.contains("Exiting RingingQueueListener"));
    // The first check would also match the longer "No Device" line, so this one makes sure the
    // thread left by the other path.
    EXPECT_FALSE(log.contains("Exiting RingingQueueListener, No Device"));
}

TEST(CallManagerLifecycle, SubscriberRegistration)
{
    auto* manager = new CallManager(nullptr, nullptr, nullptr);
    RecordingSubscriber a, b;
    EXPECT_FALSE(manager->registerCallback(nullptr));
    EXPECT_FALSE(manager->unregisterCallback(&a)) << "never registered";
    EXPECT_TRUE(manager->registerCallback(&a));
    EXPECT_TRUE(manager->registerCallback(&a)) << "a second entry";
    EXPECT_TRUE(manager->registerCallback(&b));
    // Subscriber a is registered twice and hears the report twice, its path of 200 characters cut
    // to 127. Each unregisterCallback removes one entry, so the third call fails.
    manager->DeviceStateChanged(CallManager::makeDeviceState(1, std::wstring(200, L'p')));
    EXPECT_EQ(a.devices(), (std::vector<std::string>(2, "1 " + std::string(127, 'p'))));
    EXPECT_TRUE(manager->unregisterCallback(&a));
    EXPECT_TRUE(manager->unregisterCallback(&a));
    EXPECT_FALSE(manager->unregisterCallback(&a));
    EXPECT_FALSE(manager->unregisterCallback(nullptr));
    EXPECT_EQ(manager->getUserPreference(), nullptr) << "made by Init";
    manager->Exit();
}
