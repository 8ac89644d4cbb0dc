// The simulated bus's transfers and USB side, which answer on the caller's thread.
#include "Platform/Gestalt.h"
#include "Platform/Power.h"
#include "Platform/SimDescriptorBuilder.h"
#include "Platform/SimHidBus.h"
#include "Platform/ThreadName.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Korvane::Platform;

namespace {

const std::vector<uint8_t> kDescriptor = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};

// One plugged and opened device on the simulated bus. dev is the test's side of it, used to
// program failures and read the record; device is the object a client would use. The bus is a
// single instance shared by the process, so it is reset before and after, or the devices of one
// test would show up in the next.
class SimTransfers : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.reset();
        dev = bus.plug(kDescriptor, {.productId = 0x0042, .maxOutputReportSize = 8, .product = "Headset"});
        device = dev.device();
        ASSERT_EQ(device->open(), io::kSuccess);
    }
    void TearDown() override { bus.reset(); }

    // The caller puts the report id into bytes as well as into id; nothing is added here.
    IOReturn write(uint32_t id, std::vector<uint8_t> bytes, HidReportType type = HidReportType::Output)
    {
        return device->setReport(type, id, bytes.data(), static_cast<long>(bytes.size()));
    }
    // Offers eight bytes with the id in the first, then cuts out to the length that getReport left
    // in length. A stored report of three bytes comes back as three.
    IOReturn readFeature(uint32_t id, std::vector<uint8_t>& out)
    {
        out.assign(8, 0);
        out[0] = static_cast<uint8_t>(id);
        long length = 8;
        IOReturn r = device->getReport(HidReportType::Feature, id, out.data(), length);
        out.resize(static_cast<size_t>(length));
        return r;
    }

    SimHidBus& bus = SimHidBus::instance();
    SimDevice dev;
    HidDeviceRef device;
};

} // namespace

TEST_F(SimTransfers, ProgrammedResultsApplyToTheNextTransfersInOrder)
{
    struct Step {
        std::function<void()> program;
        std::vector<IOReturn> expected; // results of consecutive output writes
    };
    // The steps build on each other, so their order matters. failNext runs out after its count,
    // while setNotResponding lasts until it is turned off, which is what the fourth step is for.
    // The failure of the last step is for feature reads: the output write passes by it, and it is
    // still waiting when the loop ends.
    const Step steps[] = {
        {[&] { dev.failNext(2, io::kNotResponding); }, {io::kNotResponding, io::kNotResponding, io::kSuccess}},
        {[&] { dev.failNext(1, io::kOverrun); }, {io::kOverrun, io::kSuccess}},
        {[&] { dev.setNotResponding(true); }, {io::kNotResponding, io::kNotResponding}},
        {[&] { dev.setNotResponding(false); }, {io::kSuccess}},
        {[&] { dev.failNext(1, io::kError, SimTransferFilter::FeatureRead); }, {io::kSuccess}},
    };
    for (const auto& step : steps) {
        step.program();
        for (IOReturn expected : step.expected)
            EXPECT_EQ(write(5, {5, 1, 2}), expected);
    }
    std::vector<uint8_t> feature;
    dev.setFeature(5, {5, 7});
    EXPECT_EQ(readFeature(5, feature), io::kError); // the read-only failure programmed last
    EXPECT_EQ(readFeature(5, feature), io::kSuccess);

    auto outputs = dev.outputs();
    // 3 + 2 + 2 + 1 + 1 writes. Those that failed are recorded too, with their result.
    ASSERT_EQ(outputs.size(), 9u);
    EXPECT_EQ(outputs[0].result, io::kNotResponding);
    EXPECT_EQ(outputs[2].result, io::kSuccess);
    EXPECT_EQ(outputs[2].bytes, (std::vector<uint8_t>{5, 1, 2}));
    EXPECT_EQ(outputs[2].reportId, 5u);
}

TEST_F(SimTransfers, FeatureStoreAnswersReadsAndKeepsWhatWasWritten)
{
    std::vector<uint8_t> got;
    EXPECT_EQ(readFeature(3, got), io::kError); // nothing stored for id 3
    dev.setFeature(3, {3, 0x10, 0x20});
    EXPECT_EQ(readFeature(3, got), io::kSuccess);
    EXPECT_EQ(got, (std::vector<uint8_t>{3, 0x10, 0x20}));
    EXPECT_EQ(write(3, {3, 0x11, 0x22}, HidReportType::Feature), io::kSuccess);
    EXPECT_EQ(dev.feature(3), (std::vector<uint8_t>{3, 0x11, 0x22}));
    EXPECT_EQ(readFeature(3, got), io::kSuccess);
    EXPECT_EQ(got[1], 0x11);

    auto all = dev.transfers();
    // The failed read, a read, the write and another read. Filling the store through setFeature is
    // not a transfer and leaves no record.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].kind, SimTransfer::Kind::FeatureRead);
    EXPECT_EQ(all[2].kind, SimTransfer::Kind::FeatureWrite);
    EXPECT_EQ(dev.writes().size(), 1u);
}

TEST_F(SimTransfers, ResponderAnswersAfterASuccessfulTransfer)
{
    std::vector<uint8_t> seen;
    dev.setResponder([&](const SimTransfer& t) { seen = t.bytes; });
    // The failed write must not reach the responder, so seen is still empty after it.
    dev.failNext(1, io::kError);
    write(1, {1, 9});
    EXPECT_TRUE(seen.empty());
    write(1, {1, 8});
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 8}));
}

TEST_F(SimTransfers, DeviceObjectsRefuseTransfersWhenNotOpenOrGone)
{
    // A second device, because the fixture's own is already open.
    SimDevice other = bus.plug(kDescriptor, {});
    HidDeviceRef closed = other.device();
    uint8_t b[2] = {1, 2};
    EXPECT_EQ(closed->setReport(HidReportType::Output, 1, b, 2), io::kNotOpen);
    other.failOpen(1, io::kError);
    EXPECT_EQ(closed->open(), io::kError);
    EXPECT_EQ(closed->open(), io::kSuccess);
    // The attempt that failed is not counted.
    EXPECT_EQ(other.openCount(), 1);
    other.unplug();
    EXPECT_EQ(closed->setReport(HidReportType::Output, 1, b, 2), io::kNoDevice);
    EXPECT_EQ(closed->open(), io::kNoDevice);
    // Nothing to do with the unplugging: the vendor id is a number, so asking for it as a string
    // gives nothing. The next line reads it as what it is.
    EXPECT_EQ(closed->stringProperty("VendorID"), std::nullopt); // properties stay readable
    EXPECT_EQ(closed->numberProperty("VendorID"), KORVANE_VID);
    other.replug();
    // Plugging in again makes a new object, and the old one stays tied to the plug that has ended.
    EXPECT_NE(other.device(), closed);
    EXPECT_TRUE(other.attached());
}

TEST(SimProperties, PropertiesFollowThePlugAndItsOverrides)
{
    auto& bus = SimHidBus::instance();
    bus.reset();
    // An override replaces what the plug would report. Text in the place of a number makes the
    // numeric read fail, and std::monostate takes the property away.
    SimDevice dev = bus.plug(kDescriptor, {.vendorId = 0x04CC,
                                           .productId = 0xACED,
                                           .locationId = 0xFFFF0001u,
                                           .maxInputReportSize = 64,
                                           .primaryUsagePage = 0xFFA0,
                                           .serialNumber = "SN1",
                                           .overrides = {{"PrimaryUsage", std::string("text")},
                                                         {"MaxOutputReportSize", std::monostate{}}}});
    HidDeviceRef d = dev.device();
    EXPECT_EQ(d->numberProperty(hidkey::kProductID), 0xACED);
    // The same 32 bits read as a signed number: 0xFFFF0001 is -65535.
    EXPECT_EQ(d->numberProperty(hidkey::kLocationID), static_cast<int32_t>(0xFFFF0001u)); // signed 32-bit
    EXPECT_EQ(d->numberProperty(hidkey::kMaxInputReportSize), 64);
    EXPECT_EQ(d->numberProperty(hidkey::kPrimaryUsagePage), 0xFFA0);
    EXPECT_EQ(d->stringProperty(hidkey::kSerialNumber), "SN1");
    // A product left out is missing, not an empty string.
    EXPECT_EQ(d->stringProperty(hidkey::kProduct), std::nullopt);
    EXPECT_EQ(d->numberProperty(hidkey::kPrimaryUsage), std::nullopt); // wrong type
    EXPECT_TRUE(std::holds_alternative<std::monostate>(d->property(hidkey::kMaxOutputReportSize)));
    EXPECT_EQ(d->dataProperty(hidkey::kReportDescriptor), kDescriptor);

    SimDevice bare = bus.plug(kDescriptor, {.descriptorProperty = false});
    EXPECT_EQ(bare.device()->dataProperty(hidkey::kReportDescriptor), std::nullopt);
    bus.reset();
}

TEST(SimProperties, ReportSizesLeftOutAreTheDescriptorsLargestReports)
{
    auto& bus = SimHidBus::instance();
    bus.reset();
    constexpr uint32_t kVar = sim::kData | sim::kVariable;
    // Input id 1 of one byte, output id 2 of three, feature id 3 of two.
    const std::vector<uint8_t> uneven = sim::DescriptorBuilder()
                                            .usagePage(0xFFA0).usage(0x01).collection(sim::kApplication)
                                            .logical(0, 255).reportSize(8)
                                            .reportId(1).usage(0x20).reportCount(1).input(kVar)
                                            .reportId(2).usage(0x21).reportCount(3).output(kVar)
                                            .reportId(3).usage(0x22).reportCount(2).feature(kVar)
                                            .endCollection()
                                            .bytes();
    struct Case {
        const char* what;
        std::vector<uint8_t> descriptor;
        SimDeviceProperties properties;
        // Expected sizes in bytes, with the report id byte where the descriptor uses ids: in
        // uneven the reports of one, three and two bytes count as 2, 4 and 3. A descriptor without
        // ids adds no byte, and a kind that has no report gives 0.
        int64_t input, output, feature;
    };
    const Case cases[] = {
        {"the ready headset, with its report id byte", sim::readyHeadset::descriptor(), {.productId = 0x42}, 2, 2, 3},
        {"each kind its own", uneven, {}, 2, 4, 3},
        {"the largest report of a kind", sim::vendorDescriptor(), {}, 63, 63, 9},
        {"no report ids: the whole report", sim::noReportIdDescriptor(), {}, 1, 1, 0},
        {"a size given is kept", uneven, {.maxInputReportSize = 64, .maxFeatureReportSize = 8}, 64, 4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HidDeviceRef d = bus.plug(c.descriptor, c.properties).device();
        EXPECT_EQ(d->numberProperty(hidkey::kMaxInputReportSize), c.input);
        EXPECT_EQ(d->numberProperty(hidkey::kMaxOutputReportSize), c.output);
        EXPECT_EQ(d->numberProperty(hidkey::kMaxFeatureReportSize), c.feature);
    }

    // A firmware change keeps the properties of the plug, the sizes with them.
    SimDevice changed = bus.plug(uneven, {});
    changed.replug(sim::noReportIdDescriptor());
    // Still the 4 worked out from uneven when it was plugged. The new descriptor alone would give
    // 1.
    EXPECT_EQ(changed.device()->numberProperty(hidkey::kMaxOutputReportSize), 4);
    bus.reset();
}

TEST(SimBookkeeping, TheBusKeepsNothingOfAnUnpluggedDevice)
{
    auto& bus = SimHidBus::instance();
    bus.reset();
    const std::vector<uint8_t> headset = sim::readyHeadset::descriptor();
    // Goes through both ways to unplug. The handle ends with each round, so after fifty rounds not
    // even a record of an unplugged device may be left.
    for (int i = 0; i < 50; ++i) {
        SimDevice dev = bus.plug(headset, {.productId = 0x42});
        dev.unplug();
        dev.replug();
        bus.unplug(dev);
    }
    EXPECT_EQ(bus.holdings(), SimBusHoldings{});

    // A handle keeps the unplugged device's record readable, and can plug it again.
    SimDevice held = bus.plug(headset, {.productId = 0x42});
    HidDeviceRef object = held.device();
    ASSERT_EQ(object->open(), io::kSuccess);
    const uint8_t ring[] = {sim::readyHeadset::kIndicatorReport, sim::readyHeadset::kRingerBit};
    ASSERT_EQ(object->setReport(HidReportType::Output, ring[0], ring, 2), io::kSuccess);
    held.unplug();
    // The record is still there because it is in use, and it is counted apart from the devices on
    // the bus.
    EXPECT_EQ(bus.holdings(), (SimBusHoldings{.unplugged = 1}));
    ASSERT_EQ(held.writes().size(), 1u);
    EXPECT_EQ(held.writes()[0].bytes, std::vector<uint8_t>(ring, ring + 2));
    held.replug();
    EXPECT_EQ(bus.holdings(), (SimBusHoldings{.devices = 1, .usbDevices = 1}));
    EXPECT_TRUE(bus.usbAt(held.locationId()).valid());
    held.unplug();
    EXPECT_FALSE(bus.usbAt(held.locationId()).valid());
    // With the handle and the HID object let go, nothing refers to the record any more and the
    // counts go back to zero.
    held = SimDevice();
    object.reset();
    EXPECT_EQ(bus.holdings(), SimBusHoldings{});

    // The USB device of a composite device goes with the last of its HID devices.
    SimDevice first = bus.plug(headset, {.productId = 7, .locationId = 0x1a});
    // The same product id at the same location: the bus sees one USB device with two HID devices
    // on it.
    SimDevice second = bus.plug(headset, {.productId = 7, .locationId = 0x1a});
    first.unplug();
    // One HID device is left and so is the USB device. The record counted as unplugged belongs to
    // first, which the test still holds.
    EXPECT_EQ(bus.holdings(), (SimBusHoldings{.devices = 1, .usbDevices = 1, .unplugged = 1}));
    second.unplug();
    first = second = SimDevice();
    EXPECT_EQ(bus.holdings(), SimBusHoldings{});

    SimUsbDevice usb = bus.plugUsb({.productId = 8});
    bus.unplugUsb(usb);
    // The handle usb is still in scope here, so unlike a HID handle it leaves nothing to be
    // counted.
    EXPECT_EQ(bus.holdings(), SimBusHoldings{});
    bus.reset();
}

TEST(SimBookkeeping, ReplugKeepsThePlugOrderUntilAReset)
{
    auto& bus = SimHidBus::instance();
    bus.reset();
    SimDevice a = bus.plug(kDescriptor, {.productId = 1});
    SimDevice b = bus.plug(kDescriptor, {.productId = 2});
    a.unplug();
    EXPECT_EQ(bus.devices(), std::vector<SimDevice>{b});
    a.replug();
    // a came back after b had been plugged, yet it takes its old place in front of it.
    EXPECT_EQ(bus.devices(), (std::vector<SimDevice>{a, b}));

    // A reset forgets both, and frees an unplugged device whose responder holds its own handle.
    auto token = std::make_shared<int>(0);
    // The responder is kept with the device and holds a handle to that device, a circle that would
    // never free itself. The token tells whether the responder was destroyed: a use count of 1
    // means that the test's own reference is the last.
    b.setResponder([b, token](const SimTransfer&) {});
    b.unplug();
    bus.reset();
    EXPECT_EQ(token.use_count(), 1);
    // After a reset the old handles lead nowhere, and replugging through them puts nothing on the
    // bus.
    a.replug();
    b.replug();
    EXPECT_FALSE(a.attached());
    EXPECT_FALSE(b.attached());
    EXPECT_EQ(bus.holdings(), SimBusHoldings{});
}

TEST(SimUsb, PluggedDevicesCarryTheirDescriptorOverTheControlPipe)
{
    auto& bus = SimHidBus::instance();
    bus.reset();
    SimDevice first = bus.plug(kDescriptor, {.productId = 7, .locationId = 0x1a, .product = "Base"});
    // The same bytes in reverse. The length is equal, so it takes the comparison of contents
    // further down to show that the second interface gives its own descriptor and not the first
    // one's.
    std::vector<uint8_t> second(kDescriptor.rbegin(), kDescriptor.rend());
    bus.plug(second, {.productId = 7, .locationId = 0x1a});
    // Shares the product id but is not on USB, so the searches below must not find it.
    bus.plug(kDescriptor, {.productId = 7, .locationId = 0x2b, .onUsb = false});
    bus.plugUsb({.productId = 8});

    EXPECT_EQ(usbMatchingDevices(KORVANE_VID, 7).size(), 1u); // one composite device
    // A missing id matches any device: the composite one and the plain USB device with product id
    // 8.
    EXPECT_EQ(usbMatchingDevices(std::nullopt, std::nullopt).size(), 2u);

    auto service = usbMatchingDevices(KORVANE_VID, 7)[0];
    EXPECT_EQ(service->registryName(), "Base");
    UsbDeviceRef usb;
    ASSERT_EQ(service->queryDeviceInterface(usb), io::kSuccess);
    uint32_t location = 0;
    ASSERT_EQ(usb->getLocationId(location), io::kSuccess);
    EXPECT_EQ(location, 0x1au);
    std::vector<UsbInterfaceRef> interfaces;
    ASSERT_EQ(usb->createInterfaceIterator(interfaces), io::kSuccess);
    ASSERT_EQ(interfaces.size(), 2u);
    auto hid = interfaces[1]->findAssociatedDescriptor(0x21);
    ASSERT_TRUE(hid.has_value());
    ASSERT_EQ(hid->size(), 9u);
    EXPECT_EQ((*hid)[7] | ((*hid)[8] << 8), static_cast<int>(second.size()));

    std::vector<uint8_t> buffer(64);
    // The report descriptor of interface 1, the second HID device, with room for 64 bytes. The
    // trailing 0 is wLenDone, which the device fills in.
    UsbDevRequest request{0x81, 6, 0x2200, 1, 64, buffer.data(), 0};
    // The test's own handle to the device at that location, used to make the requests sent through
    // usb fail.
    SimUsbDevice sim = bus.usbAt(0x1a);
    sim.failRequests(2, io::kNotResponding);
    EXPECT_EQ(usb->deviceRequest(request), io::kNotResponding);
    EXPECT_EQ(usb->deviceRequest(request), io::kNotResponding);
    EXPECT_EQ(usb->deviceRequest(request), io::kSuccess);
    // Cut to the bytes received; the rest of the 64 would spoil the comparison.
    buffer.resize(request.wLenDone);
    EXPECT_EQ(buffer, second);
    // The two failed requests are recorded along with the one that succeeded.
    EXPECT_EQ(sim.requests().size(), 3u);

    sim.failStep(SimUsbStep::LocationId, io::kError);
    EXPECT_EQ(usb->getLocationId(location), io::kError);
    first.unplug();
    EXPECT_EQ(usbMatchingDevices(KORVANE_VID, 7).size(), 1u); // the second interface keeps it present
    bus.failMasterPort(io::kError);
    EXPECT_EQ(usbMasterPort(), io::kError);
    // The master port goes on failing until the bus is reset.
    bus.reset();
    EXPECT_EQ(usbMasterPort(), io::kSuccess);
}

TEST(SimUsb, OneHolderOpensAUsbDeviceAtATime)
{
    auto& bus = SimHidBus::instance();
    bus.reset();
    bus.plug(kDescriptor, {.productId = 7, .locationId = 0x1a});
    auto service = usbMatchingDevices(KORVANE_VID, 7).at(0);
    UsbDeviceRef first, second;
    // Two interface objects for one USB device. Being open belongs to the device, so while one has
    // it open the other is refused.
    ASSERT_EQ(service->queryDeviceInterface(first), io::kSuccess);
    ASSERT_EQ(service->queryDeviceInterface(second), io::kSuccess);
    ASSERT_EQ(first->open(), io::kSuccess);
    EXPECT_EQ(second->open(), io::kExclusiveAccess);
    second->close(); // closing what it never opened lets nothing go
    EXPECT_EQ(second->open(), io::kExclusiveAccess);
    first->close();
    EXPECT_EQ(second->open(), io::kSuccess);
    // Letting go of the last reference gives the device up, or first could not open it again.
    second.reset(); // released without a close
    EXPECT_EQ(first->open(), io::kSuccess);
    bus.reset();
}

TEST_F(SimTransfers, LatencyHoldsATransferUntilItRunsOutOrIsLowered)
{
    // Far longer than any test run, so the write can only end because the latency is lowered.
    dev.setTransferLatency(std::chrono::hours(1));
    IOReturn result = io::kError;
    // A transfer holds up the thread that makes it, so the write needs its own. result is read
    // after the join and starts as an error, so a success must come from the write.
    std::thread writer([&] { result = write(1, {1, 2}); });
    EXPECT_TRUE(testsupport::waitUntil([&] { return dev.transfersInFlight() == 1; }));
    // A transfer is recorded once it is done, not while it is held.
    EXPECT_TRUE(dev.outputs().empty());
    dev.setTransferLatency({});
    writer.join();
    EXPECT_EQ(result, io::kSuccess);
    EXPECT_EQ(dev.transfersInFlight(), 0);
    EXPECT_EQ(dev.outputs().size(), 1u);
}

TEST_F(SimTransfers, ReplugWithAnotherDescriptorGivesANewObjectThatCarriesIt)
{
    std::vector<uint8_t> changed = kDescriptor;
    changed.insert(changed.end() - 1, {0x85, 0x02}); // a report id inside the collection
    dev.replug(changed);
    HidDeviceRef after = dev.device();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, device);
    EXPECT_EQ(after->dataProperty(hidkey::kReportDescriptor), changed);
    // The old object is not moved over to the new plug, even though the device is back on the bus.
    EXPECT_EQ(device->open(), io::kNoDevice);
}

TEST(PlatformServices, GestaltPowerAndThreadNames)
{
    int32_t version = 0;
    EXPECT_EQ(gestaltSystemVersion(version), 0);
    EXPECT_GE(version, 0x1090);
    simSetSystemVersionCode(0x107F);
    // While this is on the call gives an error; the version set before it is kept and read once
    // the failure is lifted.
    simFailGestalt(true);
    EXPECT_NE(gestaltSystemVersion(version), 0);
    simFailGestalt(false);
    EXPECT_EQ(gestaltSystemVersion(version), 0);
    EXPECT_EQ(version, 0x107F);
    // The version code is shared by the process, so it is put back for the tests that follow.
    simSetSystemVersionCode(kDefaultSystemVersionCode);

    simResetPower();
    uint32_t id = powerCreateAssertion("PreventUserIdleDisplaySleep", "update");
    EXPECT_NE(id, 0u);
    ASSERT_EQ(powerAssertions().size(), 1u);
    EXPECT_TRUE(powerReleaseAssertion(id));
    // The first release ended the assertion, so its id is no longer known.
    EXPECT_FALSE(powerReleaseAssertion(id));
    auto activity = processBeginActivity(0xFF, "Korvane HID Manager");
    ASSERT_TRUE(activity);
    EXPECT_EQ(processActivities().at(0).reason, "Korvane HID Manager");
    processEndActivity(activity);
    EXPECT_TRUE(processActivities().empty());
    simRefuseActivities(true);
    EXPECT_FALSE(processBeginActivity(0xFF, "x"));
    simResetPower();

    // Renames a thread of its own, so the test runner's thread keeps its name.
    std::thread([] {
        setCurrentThreadName("HIDAL_DeviceNotification_Thread");
        // Linux keeps at most 15 characters of a thread's name, and "HIDAL_DeviceNot" is the first
        // 15. The full name is held separately and read through currentThreadName.
        EXPECT_EQ(osThreadName(), "HIDAL_DeviceNot");
        EXPECT_EQ(currentThreadName(), "HIDAL_DeviceNotification_Thread");
    }).join();
}
