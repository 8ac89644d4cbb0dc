// The call manager over the real device manager, with simulated headsets on
// the simulated bus.
#include "DeviceSetFixture.h"
#include "OmbrelBaseFixture.h"

#include "CallManager/MerrinCallHandler.h"

#include <atomic>
#include <typeinfo>

using namespace Korvane;
using namespace calltest;

namespace {
// Each case starts with two headsets already plugged, x and then y, and with no call manager yet.
// It calls start() itself, so that a log capture, a clock speed or a relay can be put in place
// first. TearDown() calls stop(), which does nothing if the case has already stopped the manager.
class DeviceSet : public DeviceSetFixture {};
} // namespace

// The expected device events read as a state number and a path: 1 goes out for the device that
// takes the primary role and 2 for the one that gives it up. A hand-over from x to y therefore
// adds "2 x" and then "1 y" to the "1 x" sent at the start.
TEST_F(DeviceSet, InitMakesTheFirstDevicePrimaryAndRemovalHandsTheRoleOn)
{
    start();
    EXPECT_EQ(setPaths(), (std::vector<std::string>{narrow(x), narrow(y)}));
    EXPECT_EQ(primaryPath(), narrow(x));
    // The second headset joins the set without an event, since only the primary device is
    // reported.
    EXPECT_EQ(subscriber.devices(), std::vector<std::string>{state(1, x)});
    DeviceInfo* record = callManager->primaryDevice();
    EXPECT_TRUE(record->isK7);
    EXPECT_FALSE(record->isFrell);
    EXPECT_TRUE(callManager->deviceSetCopy().at(1)->isFrell);
    ASSERT_TRUE(record->callHandler);

    simOf(x).unplug();
    // The unplugging is handled on other threads, so the case waits for the last event of the
    // hand-over: one from the start plus two from the change of role makes three.
    ASSERT_TRUE(testsupport::waitUntil([&] { return subscriber.devices().size() == 3; }));
    EXPECT_EQ(subscriber.devices(), (std::vector<std::string>{state(1, x), state(2, x), state(1, y)}));
    EXPECT_EQ(primaryPath(), narrow(y));
    EXPECT_EQ(setPaths(), std::vector<std::string>{narrow(y)});
}

// A device that left is not signed off: nothing is written to it any more.
TEST_F(DeviceSet, ARemovedDeviceGetsNoOutputReport)
{
    testsupport::LogCapture log;
    start();
    ASSERT_EQ(primaryPath(), narrow(x));
    // Starting up may have written to the headset as well. Dropping those transfers leaves only
    // what is sent from the unplugging on, which is what the check for empty outputs is about.
    simOf(x).clearTransfers();
    simOf(x).unplug();
    ASSERT_TRUE(testsupport::waitUntil([&] { return setPaths() == std::vector<std::string>{narrow(y)}; }));
    // Both waits must end before the checks below. They look for things that must not happen, and
    // would pass without meaning if read before the removal and the hand-over were done.
    ASSERT_TRUE(testsupport::waitUntil([&] { return primaryPath() == narrow(y); }));
    EXPECT_TRUE(simOf(x).outputs().empty());
    EXPECT_FALSE(log.contains("Device was disconnected"));
    EXPECT_FALSE(log.contains("hidal_set_output_report: Failed"));
}

// Walks a table of product ids and checks both the concrete handler class and the family flags on
// the record. The flags do not follow from the class: the Frell and K7 rows share the default
// handler, but only the first sets a flag.
TEST_F(DeviceSet, EachProductGetsTheCallHandlerOfItsFamily)
{
    start();
    struct Row {
        uint16_t productId;
        // A reference, because std::type_info cannot be copied. The objects that typeid names live
        // until the program ends, so the table may refer to them.
        const std::type_info& handler;
        bool merrin, ombrel, frell;
    };
    const Row rows[] = {
        {0xAC01, typeid(OmbrelCallHandler), false, true, false},
        {0xAC11, typeid(OmbrelCallHandler), false, true, false},
        {0xAC20, typeid(OmbrelCallHandler), false, true, false},
        {0x0411, typeid(MerrinCallHandler), true, false, false},
        {0x0412, typeid(MerrinCallHandler), true, false, false},
        {kFrell, typeid(DefaultCallHandler), false, false, true},
        {kK7, typeid(DefaultCallHandler), false, false, false}, // a headset
    };
    int serial = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "product 0x" << std::hex << row.productId);
        // The last two rows use the headsets that SetUp() plugged. The other five plug a new one
        // with its own serial, H1 to H5, so that no two rows share a device.
        std::wstring path = row.productId == kFrell ? y
                            : row.productId == kK7  ? x
                                                    : plugHeadset(row.productId, "H" + std::to_string(++serial));
        ASSERT_TRUE(testsupport::waitUntil([&] { return callManager->GetDeviceFromPath(path) != nullptr; }))
            << "the device joined the set";
        // The pointer found while waiting is not kept, as the call manager's threads may remove
        // records in between. The record is looked up again under the main lock, which is then
        // held for all the reads of it.
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        DeviceInfo* record = callManager->GetDeviceFromPath(path);
        ASSERT_TRUE(record && record->callHandler);
        ICallHandler& handler = *record->callHandler;
        // typeid on a reference to a polymorphic object gives its exact dynamic type, so a class
        // derived from the expected handler would not pass. Comparing the names makes a failure
        // print both classes.
        EXPECT_EQ(std::string(typeid(handler).name()), row.handler.name());
        EXPECT_EQ(record->isMerrin, row.merrin);
        EXPECT_EQ(record->isOmbrel, row.ombrel);
        EXPECT_EQ(record->isFrell, row.frell);
    }
}

namespace {

// A line base that speaks the Ombrel protocol under a product id that names
// no family handler, so the call manager gives it the default handler. No
// family here reports second-generation HID (feature 19): the record is
// marked so by hand.
class DefaultHandlerOnALineBase : public OmbrelProtocolFixture {
protected:
    // Calls the setup of Manager directly and plugs the base under its own product id. The base
    // must come before startCallManager(), which waits until exactly one arrival has been handled.
    void SetUp() override
    {
        Manager::SetUp();
        plugOmbrelBase(0xAC02, "L1");
        startCallManager();
    }
    // The bit the host wrote last at `offset` of the report; false before any write.
    bool lastWritten(Platform::SimTransfer::Kind kind, uint8_t reportId, uint32_t offset)
    {
        // The list is kept in a local because the iterator found below points into it. The search
        // runs from the end, as the writes of earlier steps and of the earlier pass are still in
        // the list and only the newest one tells the present state.
        std::vector<Platform::SimTransfer> writes = simOf(path).writes();
        auto last = std::find_if(writes.rbegin(), writes.rend(), [&](const Platform::SimTransfer& t) {
            return t.kind == kind && t.reportId == reportId;
        });
        return last != writes.rend() && hcfixture::readBits(last->bytes.data(), last->bytes.size(), offset, 1);
    }
    // The VOIP line's hold (feature 4) and active link (the audio bit of output 3).
    std::pair<bool, bool> voipHoldAndLink()
    {
        using Kind = Platform::SimTransfer::Kind;
        // The pair reads as hold first, link second: (true, false) is a held line and (false,
        // true) a resumed one. The two bits travel in different kinds of report, so each is looked
        // up on its own.
        return {lastWritten(Kind::FeatureWrite, simdevices::OmbrelSim::kFeature, 17),
                lastWritten(Kind::Output, simdevices::OmbrelSim::kOutput, 2)};
    }
};

} // namespace

// The multi-interface device takes no link change from connecting: its link
// follows the hold alone.
TEST_F(DefaultHandlerOnALineBase, HoldAndResumeSetTheVoipLinesHoldAndActiveLinkBothWays)
{
    // Counts on across both passes, so the calls get the ids 1 and 2 and the second is never taken
    // for the first.
    int id = 0;
    for (bool multiInterface : {false, true}) {
        SCOPED_TRACE(multiInterface ? "multi-interface" : "single interface");
        {
            // The inner block ends the lock before any call command runs, so the call manager's
            // other threads are not held up. The marks are set before the call is placed, so that
            // connecting, holding and resuming all see them.
            std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
            DeviceInfo* record = callManager->GetDeviceFromPath(path);
            ASSERT_NE(record, nullptr);
            ICallHandler& handler = *record->callHandler;
            ASSERT_EQ(typeid(handler), typeid(DefaultCallHandler));
            record->isHID2 = true;
            record->isMultiInterface = multiInterface;
        }
        CallID call;
        call.setID(++id);
        ASSERT_EQ(command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        ASSERT_EQ(command->holdCall(&call), CM_RESULT_SUCCESS);
        // Read without waiting, so both writes must be out by the time holdCall() returns. In the
        // second pass the newest writes from before are (false, true), left by the first resume,
        // so old values cannot satisfy this check.
        EXPECT_EQ(voipHoldAndLink(), std::make_pair(true, false)) << "held: the line on hold, its link down";
        ASSERT_EQ(command->resumeCall(&call), CM_RESULT_SUCCESS);
        EXPECT_EQ(voipHoldAndLink(), std::make_pair(false, true)) << "resumed: off hold, the link up";
        // Ends the call so that the next pass starts with no call left active or on hold.
        ASSERT_EQ(command->terminateCall(&call), CM_RESULT_SUCCESS);
    }
}

// Covers the outcomes of choosing a device by path: already primary, unknown path, a real change,
// and refusal while call control is off. Asking for the present primary counts as success but
// sends no events.
TEST_F(DeviceSet, SetActiveDeviceByPath)
{
    start();
    testsupport::LogCapture log;
    EXPECT_EQ(callManager->setActiveDevice(x.c_str()), CM_RESULT_SUCCESS) << "already primary";
    EXPECT_TRUE(log.contains("Device is already active"));
    for (const wchar_t* path : {L"/no/such/device", L"", static_cast<const wchar_t*>(nullptr)})
        EXPECT_EQ(callManager->setActiveDevice(path), CM_RESULT_FAIL);
    // Each of the three bad paths, unknown, empty and null, logs the failure once. The capture
    // began after start(), so nothing earlier is counted.
    EXPECT_EQ(log.matching("Could not get new active device").size(), 3u);
    EXPECT_EQ(subscriber.devices(), std::vector<std::string>{state(1, x)}) << "nothing reported";
    EXPECT_EQ(primaryPath(), narrow(x));

    EXPECT_EQ(callManager->setActiveDevice(y.c_str()), CM_RESULT_SUCCESS);
    EXPECT_EQ(subscriber.devices(), (std::vector<std::string>{state(1, x), state(2, x), state(1, y)}));
    EXPECT_EQ(primaryPath(), narrow(y));
    // The order of the set stays x, y although y is now primary, so the first place in the set
    // does not tell which device has the role.
    EXPECT_EQ(setPaths(), (std::vector<std::string>{narrow(x), narrow(y)})) << "the old primary stays as secondary";

    IDevice* lent = nullptr;
    EXPECT_TRUE(callManager->getDevice(&lent));
    EXPECT_EQ(lent, callManager->primaryDevice()->device);
    // The form without a path gives the primary device, while the form with a path also reaches a
    // secondary one, here x after it gave up the role.
    EXPECT_TRUE(callManager->getDevice(x.c_str(), &lent));
    EXPECT_EQ(narrow(DeviceDecorator(lent).getDevicePath()), narrow(x));

    EXPECT_EQ(callManager->setCallControl(false), CM_RESULT_SUCCESS);
    EXPECT_EQ(callManager->setActiveDevice(x.c_str()), CM_RESULT_FAIL);
    // The result is the same as for an unknown path, so the log line is what shows that the
    // command was refused because of call control.
    EXPECT_TRUE(log.contains("Call control is disabled, ignore command to change active device."));
}

// Switching call control off empties the set while the headsets stay plugged, and switching it on
// again attaches whatever is present then. Only the primary reports that it leaves; y goes without
// an event.
TEST_F(DeviceSet, CallControlOffSignsEveryDeviceOffAndKeepsNoHandle)
{
    start();
    EXPECT_EQ(callManager->setCallControl(false), CM_RESULT_SUCCESS);
    EXPECT_EQ(subscriber.devices(), (std::vector<std::string>{state(1, x), state(2, x)}));
    EXPECT_TRUE(setPaths().empty());
    EXPECT_EQ(callManager->primaryDevice(), nullptr);
    // Polled rather than read once, because the last handle may end slightly later on the
    // connected-device worker.
    EXPECT_TRUE(released(x));
    EXPECT_TRUE(released(y));
    EXPECT_EQ(callManager->setCallControl(false), CM_RESULT_SUCCESS) << "already off: nothing more";
    EXPECT_EQ(subscriber.devices().size(), 2u);

    // Arrivals are ignored and released meanwhile.
    testsupport::LogCapture log;
    std::wstring z = plugHeadset(0x0418, "Z1");
    // This wait must come before the release check. Without it the count of live handles could be
    // zero simply because the arrival had not been handled yet.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("Call control is disabled, ignore attached device"); }));
    EXPECT_TRUE(released(z));

    EXPECT_EQ(callManager->setCallControl(true), CM_RESULT_SUCCESS);
    EXPECT_EQ(primaryPath(), narrow(x));
    // The headset that was ignored on arrival is picked up too, which makes three: x, y and z. The
    // primary role goes to x again, not to the newest device.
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
    // A size of three alone would not be enough, since a wrongly admitted Bluetooth headset would
    // also make three. The last path must be that of the later headset.
    EXPECT_EQ(setPaths().back(), narrow(after));
    EXPECT_TRUE(released(headset));
    EXPECT_EQ(subscriber.devices(), std::vector<std::string>{state(1, x)}) << "a later device sends nothing";
}

TEST_F(DeviceSet, DuplicatePathIsRefusedAndTheCallerKeepsItsHandle)
{
    start();
    testsupport::LogCapture log;
    // A second handle for a path that is already in the set. The null result below means that the
    // call manager took nothing over, so this handle is still the test's to release.
    IDevice* again = build(x);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(callManager->AddDeviceToSet(again), nullptr);
    auto lines = log.lines();
    auto error = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.find("Device Test Devicealready exists!!...") != std::string::npos; });
    ASSERT_NE(error, lines.end());
    // The search starts at the first message, not at the beginning, so it also proves the order:
    // the duplicate is reported before the failure to add.
    EXPECT_NE(std::find_if(error, lines.end(),
                           [](const std::string& l) { return l.find("Failed to Add Device!!...") != std::string::npos; }),
              lines.end());
    // Using the handle after the refusal checks that the call manager did not release it on the
    // failing path.
    EXPECT_EQ(again->getProductID(), kK7);
    again->Release();
}

// A headset plugged during the update must not be lost. It is found when the update ends, and a
// later one must again be heard through the normal arrival path.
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
    // The relay is a local of this case and ends with its body, while TearDown() runs only
    // afterwards. Leaving the stop to TearDown() would have the call manager outlive a relay it
    // was given.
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
    // Deletes the object itself, so only copies made with new may be released. The addresses that
    // the cases below keep on the stack must never be.
    void Release() override { delete this; }
    bool equals(IConnectedDeviceExternalAddress* other) override
    {
        // Any two addresses of this type count as equal, so looking up with a fresh copy finds the
        // same connected device again.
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

// Answers just enough to be listed by a device: queries for details fail, and callbacks are
// accepted but not stored, so it never reports anything itself.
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
    // Leaves the flag as the caller set it and does nothing else when the parent goes.
    void parentReleased(IDevice*, bool&) override {}
};

// Defined down here because it needs the complete StayingConnected type, which in turn creates
// addresses.
IConnectedDeviceInternal* StayingAddress::createConnectedDevice()
{
    return new StayingConnected;
}

} // namespace

// Giving up the primary role waits for shares of connected devices to be dropped. The first pass
// leaves the device to its owner alone, so the wait ends by itself; the second holds a share
// throughout, so the wait must run out and the change still succeed.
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
        // One check serves both passes: the message must be missing when only the owner lists the
        // device and present when the test holds a share.
        EXPECT_EQ(log.contains("Connected devices still listed; unregistering anyway"), keepShare);
        // The call manager no longer hears the old primary's connected devices.
        EXPECT_EQ(extension->registerCallback(callManager), DM_RESULT_SUCCESS) << "not listed any more";
        // Registering was only a probe, which succeeds if the call manager was no longer listed.
        // It is undone so that x can be made primary again without an entry left over from the
        // test.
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
    // Set to zero only now, because the lookup above may have copied the address and the counter
    // also keeps the copies of other cases.
    StayingAddress::clones = 0;
    // The released device announces its connected devices' disconnection.
    EXPECT_EQ(callManager->setCallControl(false), CM_RESULT_SUCCESS);
    // A subscriber takes a copy of each address it hears, so a count of zero shows that the
    // callback was off before the release announced the disconnection.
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
    // The second sleep and wake runs on a cleared log, so the messages waited for below can only
    // come from this round.
    bus.sleep();
    bus.wake();
    // The empty set marks the time between detaching and attaching again. Both headsets are pulled
    // right after it is seen, so that the resume looks for paths that are gone.
    ASSERT_TRUE(testsupport::waitUntil([&] { return setPaths().empty(); })) << "detached for the resume";
    simOf(x).unplug();
    simOf(y).unplug();
    // Waits for two misses, one for each headset, before the set is checked. An empty set alone
    // would prove nothing, as it was already empty before the search.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.matching("Unable to find a match for DevicePath").size() >= 2; }));
    EXPECT_TRUE(setPaths().empty());
    EXPECT_EQ(callManager->primaryDevice(), nullptr);
    std::wstring z = plugHeadset(0x0418, "Z1");
    ASSERT_TRUE(testsupport::waitUntil([&] { return primaryPath() == narrow(z); }));
    EXPECT_EQ(setPaths(), std::vector<std::string>{narrow(z)});
}

// The ringing thread waits for a device in steps of its own; a step that
// runs out with no device leaves it waiting, and once a device comes it
// serves that call and the next.
TEST_F(DeviceSet, IncomingCallWithoutADeviceRingsOnceOneArrives)
{
    TimeSeam::ScopedSpeed fast(20);
    start();
    Session session(L"Skype", 1000, callManager);
    RecordingSubscriber heard;
    session.registerCallback(&heard);
    // Counts what the session's own callback hears and not what the call manager's subscriber
    // gets.
    auto ringCount = [&] {
        size_t n = 0;
        for (const CallStateEventArgs& args : heard.calls())
            n += args.callState == CALL_RINGING ? 1 : 0;
        return n;
    };
    auto rings = [&](size_t times) { return testsupport::waitUntil([&] { return ringCount() >= times; }); };
    // Ring events add up over both passes, so this holds the total expected so far: 1 and 2 in the
    // first pass, 3 and 4 in the second.
    size_t rung = 0;
    int id = 0;
    for (bool waitRunsOut : {false, true}) {
        SCOPED_TRACE(waitRunsOut ? "a wait step runs out first" : "a device comes at once");
        testsupport::LogCapture log;
        ASSERT_EQ(callManager->setCallControl(false), CM_RESULT_SUCCESS);
        CallID call;
        call.setID(++id);
        ASSERT_EQ(callManager->incomingCall(&session, &call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
                  CM_RESULT_SUCCESS);
        // Makes sure that the ringing thread has reached its wait before devices come back. The
        // log is new in each pass, so a message from the first cannot satisfy the second.
        ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("KorvaneURE No device found. Waiting for device..."); }));
        if (waitRunsOut) {
            // Nothing shows a step's end: let the seam clock pass two of them.
            const TimeSeam::TimePoint end = TimeSeam::now() + 2 * CallManager::kDeviceWait;
            ASSERT_TRUE(testsupport::waitUntil([&] { return TimeSeam::now() >= end; }));
            // The thread must still be waiting after a step has run out. Had it given up, the call
            // would not ring when the devices return.
            EXPECT_FALSE(log.contains("Exiting RingingQueueListener, No Device"));
        }
        EXPECT_EQ(ringCount(), rung) << "nothing rings without a device";
        ASSERT_EQ(callManager->setCallControl(true), CM_RESULT_SUCCESS);
        ASSERT_TRUE(rings(++rung)) << "rings once the devices are there";
        ASSERT_EQ(callManager->terminateCall(&session, &call), CM_RESULT_SUCCESS);

        CallID next;
        next.setID(++id);
        ASSERT_EQ(callManager->incomingCall(&session, &next, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
                  CM_RESULT_SUCCESS);
        // A second call with the devices present shows that the thread went back to its queue
        // after the wait and did not end with the first call.
        ASSERT_TRUE(rings(++rung)) << "the next call rings too";
        ASSERT_EQ(callManager->terminateCall(&session, &next), CM_RESULT_SUCCESS);
    }
}

TEST_F(DeviceSet, ThePcRingStopsWhenThePrimaryDeviceStepsDown)
{
    start();
    SimulatedPcAudio audio(resourceDir());
    audio.system->addDevice(Platform::SimulatedAudioDevice::make("Speaker", false, true));
    callManager->getUserPreference()->setRingPCAndHS(true);
    Session session(L"Alpha", 1000, callManager);
    CallID call;
    call.setID(1);
    // Real time: a playback left alone takes sixteen seconds for its passes.
    TimeSeam::ScopedSpeed realTime(1);
    ASSERT_EQ(callManager->incomingCall(&session, &call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET),
              CM_RESULT_SUCCESS);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !audio.output->playbacks().empty(); })) << "the computer rings";
    ASSERT_EQ(callManager->setActiveDevice(y.c_str()), CM_RESULT_SUCCESS);
    // Waits until no playback is left, which also means that none is still using the simulated
    // output when it is replaced at the end of the case.
    ASSERT_TRUE(testsupport::waitUntil([&] { return callManager->audioPlayer.activePlaybacks() == 0; }));
    EXPECT_LT(audio.output->playbacks().size(), static_cast<size_t>(CMAudioPlayerManager::kPassLimit) + 1)
        << "stopped by the step-down, not by its pass limit";
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        ptCall ringing = callManager->findCall(&session, &call);
        ASSERT_NE(ringing, nullptr);
        // Stepping down silences the computer but does not end the call, so its state must be
        // unchanged. The lock covers the lookup and the read, and is let go before the call is
        // terminated.
        EXPECT_EQ(ringing->state, Ringing) << "the call still rings";
    }
    ASSERT_EQ(callManager->terminateCall(&session, &call), CM_RESULT_SUCCESS);
}

// These notices carry a device path and no call, so the call id is -1. The origin depends on the
// state: 1 for state 27 and 4 for DON. Each event is read straight after it is fired, so it must
// be delivered before the firing returns.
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
