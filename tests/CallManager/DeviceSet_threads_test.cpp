// The call manager over the real device manager, with simulated headsets on
// the simulated bus.
#include "DeviceSetFixture.h"

#include <atomic>

using namespace Korvane;
using namespace calltest;

namespace {
class DeviceSet : public DeviceSetFixture {};
} // namespace

TEST_F(DeviceSet, InitMakesTheFirstDevicePrimaryAndRemovalHandsTheRoleOn)
{
    start();
    EXPECT_EQ(setPaths(), (std::vector<std::string>{narrow(x), narrow(y)}));
    EXPECT_EQ(primaryPath(), narrow(x));
    EXPECT_EQ(subscriber.devices(), std::vector<std::string>{state(1, x)});
    DeviceInfo* record = callManager->primaryDevice();
    EXPECT_TRUE(record->isK7);
    EXPECT_FALSE(record->isFrell);
    EXPECT_TRUE(callManager->deviceSetCopy().at(1)->isFrell);
    ASSERT_TRUE(record->callHandler);

    simOf(x).unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return subscriber.devices().size() == 3; }));
    EXPECT_EQ(subscriber.devices(), (std::vector<std::string>{state(1, x), state(2, x), state(1, y)}));
    EXPECT_EQ(primaryPath(), narrow(y));
    EXPECT_EQ(setPaths(), std::vector<std::string>{narrow(y)});
}

TEST_F(DeviceSet, SetActiveDeviceByPath)
{
    start();
    testsupport::LogCapture log;
    EXPECT_EQ(callManager->setActiveDevice(x.c_str()), CM_RESULT_SUCCESS) << "already primary";
    EXPECT_TRUE(log.contains("Device is already active"));
    for (const wchar_t* path : {L"/no/such/device", L"", static_cast<const wchar_t*>(nullptr)})
        EXPECT_EQ(callManager->setActiveDevice(path), CM_RESULT_FAIL);
    EXPECT_EQ(log.matching("Could not get new active device").size(), 3u);
    EXPECT_EQ(subscriber.devices(), std::vector<std::string>{state(1, x)}) << "nothing reported";
    EXPECT_EQ(primaryPath(), narrow(x));

    EXPECT_EQ(callManager->setActiveDevice(y.c_str()), CM_RESULT_SUCCESS);
    EXPECT_EQ(subscriber.devices(), (std::vector<std::string>{state(1, x), state(2, x), state(1, y)}));
    EXPECT_EQ(primaryPath(), narrow(y));
    EXPECT_EQ(setPaths(), (std::vector<std::string>{narrow(x), narrow(y)})) << "the old primary stays as secondary";

    IDevice* lent = nullptr;
    EXPECT_TRUE(callManager->getDevice(&lent));
    EXPECT_EQ(lent, callManager->primaryDevice()->device);
    EXPECT_TRUE(callManager->getDevice(x.c_str(), &lent));
    EXPECT_EQ(narrow(DeviceDecorator(lent).getDevicePath()), narrow(x));

    EXPECT_EQ(callManager->setCallControl(false), CM_RESULT_SUCCESS);
    EXPECT_EQ(callManager->setActiveDevice(x.c_str()), CM_RESULT_FAIL);
    EXPECT_TRUE(log.contains("Call control is disabled, ignore command to change active device."));
}

TEST_F(DeviceSet, CallControlOffSignsEveryDeviceOffAndKeepsNoHandle)
{
    start();
    EXPECT_EQ(callManager->setCallControl(false), CM_RESULT_SUCCESS);
    EXPECT_EQ(subscriber.devices(), (std::vector<std::string>{state(1, x), state(2, x)}));
    EXPECT_TRUE(setPaths().empty());
    EXPECT_EQ(callManager->primaryDevice(), nullptr);
    EXPECT_TRUE(released(x));
    EXPECT_TRUE(released(y));
    EXPECT_EQ(callManager->setCallControl(false), CM_RESULT_SUCCESS) << "already off: nothing more";
    EXPECT_EQ(subscriber.devices().size(), 2u);

    // Arrivals are ignored and released meanwhile.
    testsupport::LogCapture log;
    std::wstring z = plugHeadset(0x0418, "Z1");
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("Call control is disabled, ignore attached device"); }));
    EXPECT_TRUE(released(z));

    EXPECT_EQ(callManager->setCallControl(true), CM_RESULT_SUCCESS);
    EXPECT_EQ(primaryPath(), narrow(x));
    EXPECT_EQ(setPaths().size(), 3u);
    EXPECT_EQ(subscriber.devices().back(), state(1, x));
}

TEST_F(DeviceSet, BluetoothHeadsetIsLeftOutAndItsHandleReleased)
{
    start();
    std::wstring headset = plugHeadset(kBluetoothHeadset, "BT1");
    std::wstring after = plugHeadset(0x0418, "Z1");
    // Arrivals are handled in order: once the later one is in the set, the headset was seen.
    ASSERT_TRUE(testsupport::waitUntil([&] { return setPaths().size() == 3; }));
    EXPECT_EQ(setPaths().back(), narrow(after));
    EXPECT_TRUE(released(headset));
    EXPECT_EQ(subscriber.devices(), std::vector<std::string>{state(1, x)}) << "a later device sends nothing";
}

TEST_F(DeviceSet, DuplicatePathIsRefusedAndTheCallerKeepsItsHandle)
{
    start();
    testsupport::LogCapture log;
    IDevice* again = build(x);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(callManager->AddDeviceToSet(again), nullptr);
    auto lines = log.lines();
    auto error = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.find("Device Test Devicealready exists!!...") != std::string::npos; });
    ASSERT_NE(error, lines.end());
    EXPECT_NE(std::find_if(error, lines.end(),
                           [](const std::string& l) { return l.find("Failed to Add Device!!...") != std::string::npos; }),
              lines.end());
    EXPECT_EQ(again->getProductID(), kK7);
    again->Release();
}

TEST_F(DeviceSet, FirmwareUpdateTakesTheManagerOffTheDeviceManagerUntilItEnds)
{
    TimeSeam::ScopedSpeed fast(50);
    NotificationManager relay;
    start(&relay);
    relay.firmwareUpdateStarting();
    std::wstring during = plugHeadset(0x0418, "Z1");
    relay.firmwareUpdateEnded();
    // The resume re-attached every device, the one that came during the update too.
    EXPECT_EQ(setPaths(), (std::vector<std::string>{narrow(x), narrow(y), narrow(during)}));
    std::wstring later = plugHeadset(0x0418, "W1");
    ASSERT_TRUE(testsupport::waitUntil([&] { return setPaths().size() == 4; })) << "heard again";
    EXPECT_EQ(setPaths().back(), narrow(later));
    stop();   // before the relay goes
}

TEST_F(DeviceSet, ExitReleasesEveryDevice)
{
    start();
    stop();
    EXPECT_TRUE(released(x));
    EXPECT_TRUE(released(y));
}

namespace {

// A connected device that stays in its parent's list whoever drops a share of it.
class StayingAddress final : public IConnectedDeviceExternalAddress {
public:
    void Release() override { delete this; }
    bool equals(IConnectedDeviceExternalAddress* other) override
    {
        return dynamic_cast<StayingAddress*>(other) != nullptr;
    }
    bool contains(IConnectedDeviceAddress* other) override { return dynamic_cast<StayingAddress*>(other) != nullptr; }
    IConnectedDeviceAddress* clone() override
    {
        ++clones;
        return new StayingAddress;
    }
    // Copies taken, as a connected-device subscriber takes one of each address it hears.
    static inline std::atomic<int> clones{0};
    bool needsDeliveryDelay() override { return false; }
    IDevice* getOriginDevice() override { return nullptr; }
    IConnectedDeviceInternal* createConnectedDevice() override;
};

class StayingConnected final : public IConnectedDeviceInternal {
public:
    void Release() override { delete this; }
    uint16_t getProductID() override { return 0x0127; }
    DMResult getSerialNumber(uint8_t*, int32_t) override { return DM_RESULT_FAIL; }
    DMResult getConnectionType(wchar_t*, int32_t) override { return DM_RESULT_FAIL; }
    DMResult getConnectedDeviceSettings(IConnectedDeviceSettings** out) override
    {
        *out = nullptr;
        return DM_RESULT_NOT_SUPPORTED;
    }
    DMResult registerCallback(IConnectedDeviceCallback*) override { return DM_RESULT_SUCCESS; }
    DMResult unregisterCallback(IConnectedDeviceCallback*) override { return DM_RESULT_SUCCESS; }
    IConnectedDeviceAddress* getAddress() override { return new StayingAddress; }
    void parentReleased(IDevice*, bool&) override {}
};

IConnectedDeviceInternal* StayingAddress::createConnectedDevice()
{
    return new StayingConnected;
}

} // namespace

TEST_F(DeviceSet, StepDownEndsOnceTheConnectedDevicesAreLeftToTheirOwnerAndIsBoundedOtherwise)
{
    start();
    IDevice* primary = callManager->primaryDevice()->device;
    auto* extension = dynamic_cast<IDeviceExt*>(primary);
    ASSERT_NE(extension, nullptr);
    StayingAddress address;
    ConnectedDevicePtr connected;
    ASSERT_EQ(extension->getConnectedDevice(&address, connected), DM_RESULT_SUCCESS);
    for (bool keepShare : {false, true}) {
        SCOPED_TRACE(keepShare ? "a share held elsewhere" : "only the owner lists it");
        if (!keepShare)
            connected.reset();
        else
            ASSERT_EQ(extension->getConnectedDevice(&address, connected), DM_RESULT_SUCCESS);
        testsupport::LogCapture log;
        EXPECT_EQ(callManager->setActiveDevice(y.c_str()), CM_RESULT_SUCCESS);
        EXPECT_EQ(log.contains("Connected devices still listed; unregistering anyway"), keepShare);
        // The call manager no longer hears the old primary's connected devices.
        EXPECT_EQ(extension->registerCallback(callManager), DM_RESULT_SUCCESS) << "not listed any more";
        extension->unregisterCallback(callManager);
        ASSERT_EQ(callManager->setActiveDevice(x.c_str()), CM_RESULT_SUCCESS);
    }
}

TEST_F(DeviceSet, ReleasingThePrimaryTakesItsConnectedDeviceCallbackOffFirst)
{
    start();
    auto* extension = dynamic_cast<IDeviceExt*>(callManager->primaryDevice()->device);
    ASSERT_NE(extension, nullptr);
    StayingAddress address;
    ConnectedDevicePtr connected;
    ASSERT_EQ(extension->getConnectedDevice(&address, connected), DM_RESULT_SUCCESS);
    connected.reset();
    StayingAddress::clones = 0;
    // The released device announces its connected devices' disconnection.
    EXPECT_EQ(callManager->setCallControl(false), CM_RESULT_SUCCESS);
    EXPECT_EQ(StayingAddress::clones, 0) << "the call manager heard the released device";
}

TEST_F(DeviceSet, ResumeAttachesAgainOrStaysWithoutDevices)
{
    TimeSeam::ScopedSpeed fast(50);
    testsupport::LogCapture log;
    start();
    bus.sleep();
    bus.wake();
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("Resuming system, attaching to device..."); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return primaryPath() == narrow(x); }));
    EXPECT_EQ(setPaths().size(), 2u);

    // Both headsets leave while the resume checks for them: no device is left,
    // and the next arrival attaches again.
    log.clear();
    bus.sleep();
    bus.wake();
    ASSERT_TRUE(testsupport::waitUntil([&] { return setPaths().empty(); })) << "detached for the resume";
    simOf(x).unplug();
    simOf(y).unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.matching("Unable to find a match for DevicePath").size() >= 2; }));
    EXPECT_TRUE(setPaths().empty());
    EXPECT_EQ(callManager->primaryDevice(), nullptr);
    std::wstring z = plugHeadset(0x0418, "Z1");
    ASSERT_TRUE(testsupport::waitUntil([&] { return primaryPath() == narrow(z); }));
    EXPECT_EQ(setPaths(), std::vector<std::string>{narrow(z)});
}

TEST_F(DeviceSet, IncomingCallWithoutADeviceRingsOnceOneArrives)
{
    TimeSeam::ScopedSpeed fast(20);
    testsupport::LogCapture log;
    start();
    ASSERT_EQ(callManager->setCallControl(false), CM_RESULT_SUCCESS);
    Session session(L"Skype", 1000, callManager);
    RecordingSubscriber heard;
    session.registerCallback(&heard);
    CallID call;
    call.setID(1);
    ASSERT_EQ(callManager->incomingCall(&session, &call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
              CM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("KorvaneURE No device found. Waiting for device..."); }));
    EXPECT_TRUE(heard.calls().empty());
    ASSERT_EQ(callManager->setCallControl(true), CM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (const CallStateEventArgs& args : heard.calls())
            if (args.callState == CALL_RINGING)
                return true;
        return false;
    })) << "rings once the devices are there";
    ASSERT_EQ(callManager->terminateCall(&session, &call), CM_RESULT_SUCCESS);
}

TEST_F(DeviceSet, DeviceNoticeOriginWithADevicePresent)
{
    start();
    callManager->FireSMCallStateChangedEvent(static_cast<eCallState>(27), x);
    CallStateEventArgs r = subscriber.calls().back();
    EXPECT_EQ(r.origin, 1);
    EXPECT_EQ(r.callIdInfo.callId, -1);
    callManager->FireSMCallStateChangedEvent(DON, x);
    EXPECT_EQ(subscriber.calls().back().origin, 4);
}
