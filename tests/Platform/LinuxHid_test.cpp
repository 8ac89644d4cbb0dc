// The Linux HID backend over a fake sysfs tree and fake hidraw nodes that
// answer the ioctls as the kernel documents them.
#include "FakeLinuxKernel.h"

#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <regex>
#include <set>

using namespace Korvane::Platform;
using testsupport::waitUntil;
using namespace fakelinux;

namespace {

using LinuxHid = BackendTest;

// The numbered descriptor is longer than 256 bytes, so comparing it whole at the end shows that
// nothing is cut off at that size. The node with vendor 0x1234 is the negative case. Everything is
// in place before start(), so this covers the first scan and not the monitor.
TEST_F(LinuxHid, FindsTheVendorsNodesWithTheirUsbPropertiesAndWholeDescriptors)
{
    auto numbered = numberedDescriptor();
    ASSERT_GT(numbered.size(), 256u);
    fake.add({.productId = 0x0042, .descriptor = numbered, .busnum = "3", .devpath = "2.1"});
    fake.add({.vendorId = 0x1234, .productId = 0x0001, .descriptor = plainDescriptor()});
    fake.add({.productId = 0x0043, .descriptor = plainDescriptor(), .serial = ""});
    start();

    // The 0x1234 node was added between the two others, so a second arrival with product 0x0043,
    // together with a device count of 2, shows that it was passed over.
    HidDeviceRef first = arrived(0);
    HidDeviceRef second = arrived(1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(manager->copyDevices().size(), 2u);
    EXPECT_EQ(first->numberProperty(hidkey::kProductID), 0x0042);
    EXPECT_EQ(first->numberProperty(hidkey::kVendorID), KORVANE_VID);
    // The bus number fills the top byte and each port of devpath takes the next nibble down: bus 3
    // and path 2.1 give 0x03, then 2, then 1, hence 0x03210000.
    EXPECT_EQ(first->numberProperty(hidkey::kLocationID), 0x03210000);
    EXPECT_EQ(first->numberProperty(hidkey::kVersionNumber), 0x0117);
    EXPECT_EQ(first->stringProperty(hidkey::kProduct), "Headset");
    EXPECT_EQ(first->stringProperty(hidkey::kManufacturer), "Korvane");
    EXPECT_EQ(first->stringProperty(hidkey::kSerialNumber), "SN01");
    EXPECT_EQ(first->dataProperty(hidkey::kReportDescriptor), numbered);
    // For a device with report ids the sizes count the id byte: its input report 1 is the id and
    // three data bytes, so 4. The plain device below also gives 4, but there all four bytes are
    // data.
    EXPECT_EQ(first->numberProperty(hidkey::kMaxInputReportSize), 4);
    EXPECT_EQ(first->numberProperty(hidkey::kMaxFeatureReportSize), 8);
    EXPECT_EQ(first->numberProperty(hidkey::kMaxOutputReportSize), 3);
    EXPECT_EQ(first->numberProperty(hidkey::kPrimaryUsagePage), 0x0B);
    EXPECT_EQ(first->numberProperty(hidkey::kPrimaryUsage), 0x05);
    EXPECT_EQ(second->numberProperty(hidkey::kProductID), 0x0043);
    EXPECT_EQ(second->numberProperty(hidkey::kMaxInputReportSize), 4);
    // An empty serial has to read as no property at all, not as an empty string.
    EXPECT_FALSE(second->stringProperty(hidkey::kSerialNumber).has_value());
}

// Over Bluetooth the HID device sits below the dongle's USB interface, over
// uhid below no USB device: neither takes a USB device's names or location.
TEST_F(LinuxHid, AHeadsetOverBluetoothOrUhidKeepsItsOwnIdentity)
{
    struct Case {
        const char* name;
        NodeSpec spec;
        std::optional<int64_t> location;
    };
    // The expected location comes from the last four bytes of the address in the serial:
    // 00:1b:66:a1:b2:c3 gives 0x66a1b2c3. With no address to take it from, the property must be
    // missing rather than zero.
    const std::vector<Case> cases = {
        {"bluetooth",
         {.transport = Transport::Bluetooth, .productId = 0x0061, .product = "Wireless Headset",
          .serial = "00:1b:66:a1:b2:c3"},
         int64_t{0x66a1b2c3}},
        {"uhid", {.transport = Transport::Uhid, .productId = 0x0062, .product = "LE Headset", .serial = "f4:1b:66:a1:b2:c4"},
         int64_t{static_cast<int32_t>(0x66a1b2c4)}},
        {"uhid without an address", {.transport = Transport::Uhid, .productId = 0x0063, .product = "Virtual", .serial = ""},
         std::nullopt},
    };
    // The cases are const and carry no descriptor, so each spec is copied and completed before it
    // is added. Adding them in table order is what lets arrived(i) be matched with cases[i] below.
    for (const auto& c : cases) {
        NodeSpec spec = c.spec;
        spec.descriptor = plainDescriptor();
        fake.add(spec);
    }
    start();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        HidDeviceRef device = arrived(i);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->numberProperty(hidkey::kVendorID), KORVANE_VID);
        EXPECT_EQ(device->numberProperty(hidkey::kProductID), c.spec.productId);
        EXPECT_EQ(device->stringProperty(hidkey::kProduct), c.spec.product);
        // The table writes a missing serial as an empty string, while the device reports it as an
        // absent property, so the expected value is translated here.
        EXPECT_EQ(device->stringProperty(hidkey::kSerialNumber),
                  c.spec.serial.empty() ? std::nullopt : std::optional<std::string>(c.spec.serial));
        EXPECT_FALSE(device->stringProperty(hidkey::kManufacturer).has_value());
        EXPECT_FALSE(device->numberProperty(hidkey::kVersionNumber).has_value());
        EXPECT_EQ(device->numberProperty(hidkey::kLocationID), c.location);
        EXPECT_EQ(device->numberProperty(hidkey::kMaxInputReportSize), 4);
        ASSERT_EQ(device->open(), io::kSuccess);
    }
}

// Whether a line of the udev rule gives the hidraw node to the seat's user,
// matched as udev does: SUBSYSTEM on the node, KERNELS and ATTRS on the node
// or a device above it.
bool ruleLineGrants(const std::string& line, const fs::path& sysfsRoot, const std::string& node)
{
    // Group 1 is the key, group 3 the attribute in braces, group 5 the value.
    // ATTRS{idVendor}=="1234" splits into ATTRS, idVendor and 1234; TAG+="uaccess" has an empty
    // attribute. Only terms with == or += are picked up.
    static const std::regex key(R"re(([A-Z]+)(\{(\w+)\})?(==|\+=)"([^"]*)")re");
    bool tagged = false;
    for (std::sregex_iterator it(line.begin(), line.end(), key), end; it != end; ++it) {
        const std::string name = (*it)[1], attribute = (*it)[3], value = (*it)[5];
        if (name == "TAG") {
            tagged = value == "uaccess";
            continue;
        }
        if (name == "SUBSYSTEM" && value != "hidraw")
            return false;
        // Keys other than these two have no bearing on which device matches here, so they neither
        // grant nor refuse.
        if (name != "KERNELS" && name != "ATTRS")
            continue;
        bool found = false;
        // The entry is resolved to its real directory first, so that parent_path() climbs the
        // device tree and not the class directory. The climb ends on reaching sysfsRoot, which the
        // caller must therefore pass in canonical form: a root spelled differently would never
        // compare equal, and the parent of "/" is "/" again.
        for (fs::path dir = fs::canonical(sysfsRoot / "class" / "hidraw" / node); !found && dir != sysfsRoot;
             dir = dir.parent_path()) {
            // KERNELS is compared with the directory's own name, ATTRS with the first line of the
            // attribute file; getline drops the newline that would otherwise spoil the match.
            std::string text = name == "KERNELS" ? dir.filename().string() : std::string();
            if (name == "ATTRS")
                std::getline(std::ifstream(dir / attribute), text);
            // The value is a shell pattern, hence fnmatch and not a plain comparison. A missing
            // attribute file leaves the text empty, which a pattern such as * would match, so the
            // file must also exist.
            found = (name == "KERNELS" || fs::exists(dir / attribute)) &&
                    fnmatch(value.c_str(), text.c_str(), 0) == 0;
        }
        if (!found)
            return false;
    }
    // Getting here means that no condition failed; the line still grants nothing unless it also
    // sets the tag.
    return tagged;
}

// Checks the real rule file against the fake tree, without starting the manager. One matching line
// is enough to grant a node, and the cases for another vendor make sure that the lines are not too
// broad.
TEST_F(LinuxHid, TheUdevRuleGivesTheUserTheMakersHeadsetsOnEveryTransport)
{
    struct Case {
        const char* name;
        NodeSpec spec;
        bool granted;
    };
    // An empty spec stands for the maker's own headset over USB. In the second case the USB device
    // above the node belongs to someone else, so the rule has to recognise the HID device itself.
    const std::vector<Case> cases = {
        {"usb", {}, true},
        {"bluetooth, below another vendor's dongle", {.transport = Transport::Bluetooth}, true},
        {"uhid", {.transport = Transport::Uhid}, true},
        {"another vendor's over usb", {.vendorId = 0x1234}, false},
        {"another vendor's over bluetooth", {.transport = Transport::Bluetooth, .vendorId = 0x1234}, false},
    };
    // Blank lines and comments are dropped and each remaining line is judged as a complete rule.
    std::vector<std::string> lines;
    std::ifstream rule(OSKELL_UDEV_RULE);
    for (std::string line; std::getline(rule, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    // A file that is missing or holds only comments would make every node look refused; stopping
    // here points to the file instead of the cases.
    ASSERT_FALSE(lines.empty());
    // Canonical because ruleLineGrants compares resolved paths with this root to know where to
    // stop.
    const fs::path sysfs = fs::canonical(fake.kernel()->sysfsRoot);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string node = "hidraw" + std::to_string(fake.add(c.spec).number);
        EXPECT_EQ(std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return ruleLineGrants(line, sysfs, node); }),
                  c.granted);
    }
}

// Devices with and without report ids, on the wire as the kernel has them.
TEST_F(LinuxHid, MovesReportsOfDevicesWithAndWithoutReportIds)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> descriptor;
        uint32_t featureId;
        std::vector<uint8_t> featureOnNode; // as the kernel gives it: id byte first, 0 without ids
        std::vector<uint8_t> featureRead;   // what getReport hands over
        uint32_t outputId;
        std::vector<uint8_t> output;       // what setReport gets
        std::vector<uint8_t> outputOnWire; // what the node sees
        std::vector<uint8_t> inputOnWire;
        uint32_t inputId;
    };
    // With ids, the id is part of the data on both sides and nothing is added or removed. Without
    // ids, the node wants a leading 0 for feature and output reports: {0, 1, 2, 3, 4} is read as
    // {1, 2, 3, 4}, and {9, 8, 7, 6} is written as {0, 9, 8, 7, 6}. Input reports have no such
    // byte, so the plain one arrives as it was sent.
    const std::vector<Case> cases = {
        {"numbered", numberedDescriptor(), 5, {5, 1, 2, 3, 4, 5, 6, 7}, {5, 1, 2, 3, 4, 5, 6, 7}, 6, {6, 9, 8},
         {6, 9, 8}, {1, 0xA, 0xB, 0xC}, 1},
        {"plain", plainDescriptor(), 0, {0, 1, 2, 3, 4}, {1, 2, 3, 4}, 0, {9, 8, 7, 6}, {0, 9, 8, 7, 6},
         {0xA, 0xB, 0xC, 0xD}, 0},
    };
    // These pointers are used after further calls of add, so they rely on its references staying
    // valid as nodes are added.
    std::vector<FakeNode*> nodes;
    for (size_t i = 0; i < cases.size(); ++i) {
        FakeNode& node = fake.add({.productId = static_cast<uint16_t>(0x50 + i), .descriptor = cases[i].descriptor});
        node.features[static_cast<uint8_t>(cases[i].featureId)] = cases[i].featureOnNode;
        nodes.push_back(&node);
    }
    start();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        HidDeviceRef device = arrived(i);
        ASSERT_TRUE(device);
        std::vector<uint8_t> buffer(16);
        long length = 16;
        // Before open() the device is listed and its properties can be read, but a report call has
        // to be turned down.
        EXPECT_EQ(device->getReport(HidReportType::Feature, c.featureId, buffer.data(), length), io::kNotOpen);
        ASSERT_EQ(device->open(), io::kSuccess);
        std::vector<uint8_t> inputBuffer(16);
        device->registerInputReportCallback(inputBuffer.data(), 16, &Seen::input, &seen);

        // The length is the buffer's size going in and the number of bytes read coming out, so it
        // is set anew before the call.
        length = 16;
        ASSERT_EQ(device->getReport(HidReportType::Feature, c.featureId, buffer.data(), length), io::kSuccess);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), c.featureRead);

        ASSERT_EQ(device->setReport(HidReportType::Output, c.outputId, c.output.data(), static_cast<long>(c.output.size())),
                  io::kSuccess);
        EXPECT_EQ(peerRead(*nodes[i]), c.outputOnWire);
        // Writes back just what was read. The node must then see the bytes it first gave out,
        // which shows that the leading 0 of a plain device is put back on the way out after being
        // taken off on the way in.
        ASSERT_EQ(device->setReport(HidReportType::Feature, c.featureId, c.featureRead.data(),
                                    static_cast<long>(c.featureRead.size())),
                  io::kSuccess);
        {
            std::lock_guard<std::mutex> guard(fake.lock());
            ASSERT_EQ(nodes[i]->featureWrites.size(), 1u);
            EXPECT_EQ(nodes[i]->featureWrites[0], c.featureOnNode);
        }

        ASSERT_EQ(::send(nodes[i]->peer, c.inputOnWire.data(), c.inputOnWire.size(), 0),
                  static_cast<ssize_t>(c.inputOnWire.size()));
        // The recorded inputs pile up over the cases, so the report of case i is there once the
        // count exceeds i. The temporary guard lives until the end of the whole return expression,
        // so the size is read under the lock.
        ASSERT_TRUE(waitUntil([&] { return std::lock_guard<std::mutex>(seen.lock), seen.inputs.size() > i; }));
        std::lock_guard<std::mutex> guard(seen.lock);
        EXPECT_EQ(seen.inputs[i].first, c.inputId);
        EXPECT_EQ(seen.inputs[i].second, c.inputOnWire);
        // The bytes must also be in the buffer that was registered, not just in what the callback
        // recorded.
        EXPECT_EQ(std::vector<uint8_t>(inputBuffer.begin(), inputBuffer.begin() + c.inputOnWire.size()), c.inputOnWire);
    }
}

// A halted interrupt-OUT endpoint: the write is tried once and answers a code
// the HID layer does not try again; a passing protocol error stays "not
// responding", which it does.
TEST_F(LinuxHid, AStalledOutputEndpointAnswersOnceWithItsOwnCode)
{
    FakeNode& node = fake.add({.descriptor = plainDescriptor()});
    start();
    HidDeviceRef device = arrived(0);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->open(), io::kSuccess);
    const struct {
        int error;
        IOReturn code;
    } cases[] = {{ETIMEDOUT, io::kTimeout}, {EPIPE, io::kPipeStalled}, {EPROTO, io::kNotResponding}};
    std::vector<uint8_t> report{1, 2, 3, 4};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        int before;
        {
            std::lock_guard<std::mutex> guard(fake.lock());
            node.writeFailures.push_back(c.error);
            // The write count runs on over all cases, so each one compares with the count just
            // before its own call. One more write means that the backend did not retry by itself.
            before = node.outputWrites;
        }
        EXPECT_EQ(device->setReport(HidReportType::Output, 0, report.data(), 4), c.code);
        std::lock_guard<std::mutex> guard(fake.lock());
        EXPECT_EQ(node.outputWrites, before + 1);
    }
    // With the queued errors used up, the same open device works again. The peer reads this report
    // first, with its leading 0, so the failed writes left nothing on the wire.
    EXPECT_EQ(device->setReport(HidReportType::Output, 0, report.data(), 4), io::kSuccess);
    EXPECT_EQ(peerRead(node), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(manager->copyDevices().size(), 1u); // a stall is not a removal
    EXPECT_EQ(seen.count(seen.removed), 0u);
}

// No monitor notice is sent here: the backend has to learn of the loss from the node itself. A
// reference kept by the caller stays usable after the removal and goes on answering kNoDevice.
TEST_F(LinuxHid, ADeviceUnpluggedDuringUseAnswersNoDeviceAndIsRemovedOnce)
{
    FakeNode& node = fake.add({.descriptor = plainDescriptor()});
    start();
    HidDeviceRef device = arrived(0);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->open(), io::kSuccess);
    fake.unplug(node);
    std::vector<uint8_t> bytes{1, 2, 3, 4};
    EXPECT_EQ(device->setReport(HidReportType::Feature, 0, bytes.data(), 4), io::kNoDevice);
    ASSERT_TRUE(waitUntil([&] { return seen.count(seen.removed) == 1; }));
    EXPECT_EQ(seen.removed[0], device);
    EXPECT_TRUE(manager->copyDevices().empty());
    long length = 4;
    EXPECT_EQ(device->getReport(HidReportType::Feature, 0, bytes.data(), length), io::kNoDevice);
    EXPECT_EQ(device->open(), io::kNoDevice);
    // The calls that failed after the removal must not report it a second time.
    EXPECT_EQ(seen.count(seen.removed), 1u);
}

// The notices carry the hidraw number, which follows the order of the add calls: 0 is the first
// headset, 1 the other vendor's node, 2 the second headset.
TEST_F(LinuxHid, ArrivalsAndRemovalsComeFromTheMonitor)
{
    FakeNode& first = fake.add({.productId = 0x0042, .descriptor = plainDescriptor()});
    start();
    ASSERT_TRUE(arrived(0));

    fake.add({.vendorId = 0x1234, .descriptor = plainDescriptor()});
    fake.add({.productId = 0x0043, .descriptor = numberedDescriptor()});
    fake.notify(true, 1); // another vendor's
    fake.notify(true, 2);
    fake.notify(true, 0); // already known
    HidDeviceRef second = arrived(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->numberProperty(hidkey::kProductID), 0x0043);
    EXPECT_EQ(second->dataProperty(hidkey::kReportDescriptor), numberedDescriptor());

    fake.unplug(first);
    fake.notify(false, 0);
    ASSERT_TRUE(waitUntil([&] { return seen.count(seen.removed) == 1; }));
    EXPECT_EQ(seen.removed[0]->numberProperty(hidkey::kProductID), 0x0042);
    ASSERT_EQ(manager->copyDevices().size(), 1u);
    EXPECT_EQ(manager->copyDevices()[0], second);
    // Neither the other vendor's node nor the repeated notice for node 0 may have counted as an
    // arrival.
    EXPECT_EQ(seen.count(seen.arrived), 2u);
}

// While the manager opens, one headset comes and another goes: after the
// scan the first arrives, the second leaves, and it can come back.
TEST_F(LinuxHid, ArrivalsAndRemovalsDuringTheOpenAreTakenAfterTheScan)
{
    fake.add({.productId = 0x0040, .descriptor = plainDescriptor()});
    FakeNode& leaving = fake.add({.productId = 0x0041, .descriptor = plainDescriptor()});
    const std::string first = (fs::path(fake.kernel()->devRoot) / "hidraw0").string();
    std::atomic<bool> fired{false};
    // The hook runs when the backend opens hidraw0, which places the changes in the middle of the
    // scan. The flag lets it act once only: a further open of that path would add yet another node
    // and shift the numbers.
    fake.onOpen = [&](const std::string& path) {
        if (path != first || fired)
            return;
        fired = true;
        fake.add({.productId = 0x0042, .descriptor = plainDescriptor()});
        fake.notify(true, 2);
        fake.unplug(leaving);
        fake.notify(false, 1);
    };
    start();
    // Unless the hook has run by the time start() returns, the changes did not fall within the
    // opening and the test would prove nothing.
    ASSERT_TRUE(fired);
    auto products = [](const std::vector<HidDeviceRef>& devices) {
        std::vector<int64_t> ids;
        // A missing product id shows up as 0 in the list, so it fails the comparison instead of
        // throwing.
        for (const auto& device : devices)
            ids.push_back(device->numberProperty(hidkey::kProductID).value_or(0));
        return ids;
    };
    ASSERT_TRUE(waitUntil([&] { return seen.count(seen.arrived) >= 3 && seen.count(seen.removed) >= 1; }));
    {
        std::lock_guard<std::mutex> guard(seen.lock);
        // 0x0041 is still reported as an arrival although it was unplugged during the scan; its
        // removal follows, so a listener sees a matching pair. 0x0042 must appear once, not once
        // for the scan and again for the notice.
        EXPECT_EQ(products(seen.arrived), (std::vector<int64_t>{0x0040, 0x0041, 0x0042}));
        EXPECT_EQ(products(seen.removed), std::vector<int64_t>{0x0041});
    }
    EXPECT_EQ(products(manager->copyDevices()), (std::vector<int64_t>{0x0040, 0x0042}));

    // The node returns under its old number 1. Arrivals are never taken off the record, so its
    // second one has index 3, and in the device list it now stands last.
    fake.plugBack(leaving);
    fake.notify(true, 1);
    ASSERT_TRUE(arrived(3));
    EXPECT_EQ(arrived(3)->numberProperty(hidkey::kProductID), 0x0041);
    EXPECT_EQ(products(manager->copyDevices()), (std::vector<int64_t>{0x0040, 0x0042, 0x0041}));
}

// This path reads the USB devices straight from the fake tree and needs no running manager. An
// empty filter accepts any value: none gives all three devices, the vendor alone two, vendor and
// product one.
TEST_F(LinuxHid, ListsTheUsbDevicesOfAVendorFromSysfs)
{
    fake.add({.productId = 0x0042, .descriptor = plainDescriptor(), .busnum = "2", .devpath = "4"});
    fake.add({.vendorId = 0x1234, .productId = 0x0001, .descriptor = plainDescriptor()});
    fake.add({.productId = 0x0043, .descriptor = plainDescriptor(), .product = "Base", .serial = ""});
    auto all = linuxUsbDevices(fake.kernel(), std::nullopt, std::nullopt);
    EXPECT_EQ(all.size(), 3u);
    auto ours = linuxUsbDevices(fake.kernel(), KORVANE_VID, std::nullopt);
    ASSERT_EQ(ours.size(), 2u);
    std::vector<std::string> names;
    for (const auto& service : ours)
        names.push_back(service->registryName());
    // Sorted so that the test does not depend on the order in which the devices are listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Base", "Headset"}));
    auto one = linuxUsbDevices(fake.kernel(), KORVANE_VID, 0x0042);
    ASSERT_EQ(one.size(), 1u);
    UsbDeviceRef device;
    ASSERT_EQ(one[0]->createPlugIn(), io::kSuccess);
    ASSERT_EQ(one[0]->queryDeviceInterface(device), io::kSuccess);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->productId(), 0x0042);
    EXPECT_EQ(device->releaseNumber(), 0x0117);
    EXPECT_EQ(device->vendorName(), "Korvane");
    EXPECT_EQ(device->serialNumber(), "SN01");
    uint32_t location = 0;
    ASSERT_EQ(device->getLocationId(location), io::kSuccess);
    // Bus 2 and port 4 give 0x02 and then the nibble 4, built like the location of a HID device so
    // that the two can be compared.
    EXPECT_EQ(location, 0x02400000u);
    EXPECT_EQ(device->open(), io::kSuccess);
}

// The HID layer finds a headset's USB device by vendor, product and location:
// headsets of one model on ports above 15, behind them and deep down a chain
// of hubs each have a location of their own.
TEST_F(LinuxHid, EachPortHasItsOwnLocation)
{
    // Chosen to collide if ports were merely cut to four bits: 17 would then read as 1, and 16.16
    // would leave no port at all. 17.17.1 and 17.17.2 differ only in the last step, and the final
    // path is six ports deep.
    const std::vector<std::string> paths = {"1", "17", "1.1", "17.2.3", "16.16", "17.17.1", "17.17.2", "1.2.3.4.5.6"};
    // Model and bus are the same for all of them, so only the path can tell them apart. The serial
    // carries the path and shows later which device was found.
    for (const auto& path : paths)
        fake.add({.descriptor = plainDescriptor(), .devpath = path, .serial = "SN-" + path});
    start();
    auto services = linuxUsbDevices(fake.kernel(), KORVANE_VID, 0x0042);
    ASSERT_EQ(services.size(), paths.size());
    std::set<int64_t> locations;
    for (size_t i = 0; i < paths.size(); ++i) {
        HidDeviceRef device = arrived(i);
        ASSERT_TRUE(device);
        SCOPED_TRACE(*device->stringProperty(hidkey::kSerialNumber));
        auto location = device->numberProperty(hidkey::kLocationID);
        ASSERT_TRUE(location);
        locations.insert(*location);
        std::vector<std::string> atLocation;
        // Looks the location up among all USB devices and collects every hit, so that a shared
        // location shows as a second serial and a wrong one as an empty list.
        for (const auto& service : services) {
            UsbDeviceRef usb;
            uint32_t usbLocation = 0;
            ASSERT_EQ(service->queryDeviceInterface(usb), io::kSuccess);
            ASSERT_EQ(usb->getLocationId(usbLocation), io::kSuccess);
            // The HID property holds the location as a signed 32-bit number, the USB side as an
            // unsigned one. Without the cast a location with the top bit set would never match:
            // 0xFFFFFFFF would be compared with -1.
            if (static_cast<int32_t>(usbLocation) == *location)
                atLocation.push_back(usb->serialNumber());
        }
        EXPECT_EQ(atLocation, std::vector<std::string>{*device->stringProperty(hidkey::kSerialNumber)});
    }
    EXPECT_EQ(locations.size(), paths.size());
    // Ports up to 15 keep one nibble each.
    EXPECT_EQ(arrived(0)->numberProperty(hidkey::kLocationID), 0x01100000);
    // Six ports of one nibble each fill the 24 bits below the bus number exactly: bus 1 and
    // 1.2.3.4.5.6 give 0x01123456.
    EXPECT_EQ(arrived(7)->numberProperty(hidkey::kLocationID), 0x01123456);
}

// Lack of access must not hide the headset: it arrives with its properties, and only open() fails,
// with a code of its own and a log entry that names the rule file.
TEST_F(LinuxHid, ANodeTheUserMayNotOpenNamesTheUdevRule)
{
    FakeNode& node = fake.add({.descriptor = plainDescriptor()});
    node.denied = true;
    // Set up before start(), so that the message is caught whether it is logged during the scan or
    // on open().
    testsupport::LogCapture log;
    start();
    HidDeviceRef device = arrived(0);
    ASSERT_TRUE(device);
    // The descriptor still comes from sysfs' copy.
    EXPECT_EQ(device->numberProperty(hidkey::kMaxInputReportSize), 4);
    EXPECT_EQ(device->open(), io::kNotPermitted);
    EXPECT_TRUE(log.contains(kLinuxHidRuleFile));
}

} // namespace
