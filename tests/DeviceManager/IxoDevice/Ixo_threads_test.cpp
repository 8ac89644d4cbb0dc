#include "IxoFixture.h"

#include <thread>

namespace {

using namespace ixotest;

TEST_F(Ixo, KeepAliveAtOnceThenEverySecond)
{
    Korvane::TimeSeam::ScopedSpeed fast(10);
    open(8);
    auto counters = IxoSim::respond(sim, 0x1234);
    auto start = Korvane::TimeSeam::now();
    EXPECT_EQ(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
    EXPECT_EQ(counters->versionRequests.load(), 1);
    EXPECT_EQ(counters->keepAlives.load(), 1);

    ASSERT_TRUE(testsupport::waitUntil([&] { return counters->keepAlives >= 4; }));
    // Three periods at least passed for three more keep-alives.
    EXPECT_GE(Korvane::TimeSeam::now() - start, std::chrono::milliseconds(3 * IxoCommand::kKeepAlivePeriodMs));

    // Signing on again sends one more and keeps the one timer.
    int before = counters->keepAlives;
    command->registerCommand(REGISTRATION_SIGNON);
    EXPECT_GE(counters->keepAlives.load(), before + 1);

    EXPECT_EQ(command->registerCommand(REGISTRATION_SIGNOFF), DM_RESULT_SUCCESS);
    EXPECT_FALSE(command->keepAliveRunning());
    int stopped = counters->keepAlives;
    Korvane::TimeSeam::sleepFor(std::chrono::milliseconds(2 * IxoCommand::kKeepAlivePeriodMs));
    EXPECT_EQ(counters->keepAlives.load(), stopped);
}

// Sign-off waits for a keep-alive in progress without holding the lock that
// keep-alive needs.
TEST_F(Ixo, SignOffAgainstKeepAlivesDoesNotDeadlock)
{
    Korvane::TimeSeam::ScopedSpeed fast(1000);
    open(8);
    std::atomic<bool> done{false};
    std::thread signer([&] {
        for (int i = 0; i < 200; ++i)
            command->registerCommand(REGISTRATION_SIGNON);
        done = true;
    });
    while (!done)
        command->registerCommand(REGISTRATION_SIGNOFF);
    signer.join();
    command->registerCommand(REGISTRATION_SIGNOFF);
    EXPECT_FALSE(command->keepAliveRunning());
}

// The events handler writes on the reader thread while the keep-alive runs.
TEST_F(Ixo, DeviceMessagesOverTheReaderWhileSignedOn)
{
    Korvane::TimeSeam::ScopedSpeed fast(50);
    open();
    device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter{}));
    auto* owned = events;
    ASSERT_TRUE(device->attach());
    auto counters = IxoSim::respond(sim, 0x1234);
    command->registerCommand(REGISTRATION_SIGNON);
    // The version request is answered over the device.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        wchar_t buffer[8] = {};
        command->getVersion(VERSION_TYPE_BASE, buffer, 8);
        return std::wstring(buffer) == L"4660";
    }));
    send(sim, {IxoSim::message(0x10, 0x30)});
    EXPECT_TRUE(testsupport::waitUntil([&] { return recorder.count() == 3; }));
    command->registerCommand(REGISTRATION_SIGNOFF);
    device->detach();
    owned->unregCbDeviceEvents(&recorder);
    events = nullptr; // the device releases it
}

} // namespace
