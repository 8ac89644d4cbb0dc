// Exit while the end of a firmware update is under way on the relay's thread.
#include "DeviceSetFixture.h"

#include <thread>

using namespace Korvane;
using namespace calltest;

namespace {

class FirmwareUpdateExit : public DeviceSetFixture {};

} // namespace

// The update's end waits out its resume checks and then registers the
// receiver with the device manager again. An Exit meanwhile must leave
// nothing registered: the next arrival would call into the freed receiver
// (which AddressSanitizer reports).
TEST_F(FirmwareUpdateExit, ExitDuringTheUpdatesEndLeavesNothingRegistered)
{
    TimeSeam::ScopedSpeed fast{5}; // five resume checks of 200 ms
    start();
    ASSERT_TRUE(arrivalsHandled(2));
    testsupport::LogCapture log;
    std::shared_ptr<DMCallbackReceiver> receiver = callManager->receiver;
    receiver->onFirmwareUpdateStarting();
    std::thread relay([receiver] { receiver->onFirmwareUpdateEnded(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("onSystemResuming"); }));
    stop();
    relay.join();
    receiver.reset();

    // Subscribed after the receiver, so it hears the arrival after it.
    manager->registerCallback(&first);
    std::wstring again = plugHeadset(kFrell, "Y2");
    EXPECT_TRUE(first.heard(again));
    manager->unregisterCallback(&first);
    first.releaseAll();
}
