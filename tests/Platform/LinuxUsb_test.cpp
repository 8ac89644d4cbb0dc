// The USB device interfaces over sysfs and usbfs, with fake usbfs nodes that
// answer the ioctls and make the kernel's checks.
#include "FakeLinuxKernel.h"

#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

using namespace Korvane::Platform;
using testsupport::waitUntil;
using namespace fakelinux;

namespace {

// Adds what the tests here share on top of the backend fixture: looking a device up by product id,
// filling in a control request, and reading which usbfs calls the fake node saw. Tests reach into
// a node's usb state under the fake's lock.
class LinuxUsb : public BackendTest {
protected:
    // Expects exactly one service for the vendor and product id. With none found it returns a null
    // reference instead of indexing the empty list, so callers check the result with ASSERT_TRUE
    // before using it.
    UsbDeviceRef usbDevice(uint16_t productId = 0x0042)
    {
        auto services = linuxUsbDevices(fake.kernel(), KORVANE_VID, productId);
        EXPECT_EQ(services.size(), 1u);
        UsbDeviceRef device;
        if (!services.empty()) {
            EXPECT_EQ(services[0]->queryDeviceInterface(device), io::kSuccess);
        }
        return device;
    }
    // The request points into data and copies nothing, so the vector has to outlive the request
    // and must not be resized while the request is in use. wLength is the vector's size cut to 16
    // bits.
    static UsbDevRequest request(uint8_t type, uint8_t code, uint16_t value, uint16_t index, std::vector<uint8_t>& data)
    {
        UsbDevRequest r;
        r.bmRequestType = type;
        r.bRequest = code;
        r.wValue = value;
        r.wIndex = index;
        r.wLength = static_cast<uint16_t>(data.size());
        r.pData = data.data();
        return r;
    }
    // Returns a copy made under the fake's lock. It takes that lock itself, and std::mutex is not
    // recursive, so a test must not call this while it holds its own guard.
    std::vector<std::string> calls(FakeNode& node)
    {
        std::lock_guard<std::mutex> guard(fake.lock());
        return node.usb.calls;
    }
};

TEST_F(LinuxUsb, DescribesConfigurationsAndInterfacesFromTheDescriptors)
{
    auto descriptor = numberedDescriptor();
    FakeNode& node = fake.add({.descriptor = descriptor, .configurations = 2});
    UsbDeviceRef device = usbDevice();
    ASSERT_TRUE(device);
    uint8_t count = 0, value = 0;
    ASSERT_EQ(device->getNumberOfConfigurations(count), io::kSuccess);
    EXPECT_EQ(count, 2);
    // The first argument is an index counted from zero, the answer is the configuration's value.
    // With two configurations, index 1 gives value 2 and index 2 is past the end.
    ASSERT_EQ(device->getConfigurationValue(1, value), io::kSuccess);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(device->getConfigurationValue(2, value), io::kBadArgument);
    ASSERT_EQ(device->getConfiguration(value), io::kSuccess);
    EXPECT_EQ(value, 1);

    std::vector<UsbInterfaceRef> interfaces;
    ASSERT_EQ(device->createInterfaceIterator(interfaces), io::kSuccess);
    ASSERT_EQ(interfaces.size(), 2u); // the audio interface's second setting is not another interface
    // Starts at a number neither interface has, so the expected 0 below must have been written by
    // the call.
    uint8_t number = 9;
    ASSERT_EQ(interfaces[0]->createPlugIn(), io::kSuccess);
    ASSERT_EQ(interfaces[0]->queryInterface(), io::kSuccess);
    ASSERT_EQ(interfaces[0]->getInterfaceNumber(number), io::kSuccess);
    EXPECT_EQ(number, 0);
    auto hid = interfaces[0]->findAssociatedDescriptor(0x21);
    ASSERT_TRUE(hid);
    ASSERT_EQ(hid->size(), 9u);
    // Bytes 7 and 8 of the HID descriptor hold the length of the report descriptor, low byte
    // first.
    EXPECT_EQ((*hid)[7] | ((*hid)[8] << 8), static_cast<int>(descriptor.size()));
    // Type 5 is an endpoint descriptor. Its third byte is the endpoint address, and 0x81 is
    // endpoint 1 in the direction to the host.
    EXPECT_EQ(interfaces[0]->findAssociatedDescriptor(5)->at(2), 0x81);
    ASSERT_EQ(interfaces[1]->getInterfaceNumber(number), io::kSuccess);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(interfaces[1]->findAssociatedDescriptor(0x24)->size(), 7u);
    EXPECT_FALSE(interfaces[1]->findAssociatedDescriptor(0x21)); // a later setting's is not its own
    std::lock_guard<std::mutex> guard(fake.lock());
    EXPECT_EQ(node.usb.fds, 0); // all from sysfs
}

TEST_F(LinuxUsb, ControlTransfersOnTheDefaultPipeAnswerAsTheKernelDoes)
{
    FakeNode& node = fake.add({.descriptor = plainDescriptor()});
    UsbDeviceRef device = usbDevice();
    ASSERT_TRUE(device);
    // Larger than the 18 bytes of a device descriptor, so the answer is a short transfer: wLength
    // goes out as 64 and wLenDone comes back as 18.
    std::vector<uint8_t> bytes(64);

    // Unopened, the node is opened for the request alone.
    UsbDevRequest get = request(0x80, 6, 0x0100, 0, bytes);
    ASSERT_EQ(device->deviceRequest(get), io::kSuccess);
    EXPECT_EQ(get.wLenDone, 18u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 18),
              std::vector<uint8_t>(node.descriptors.begin(), node.descriptors.begin() + 18));
    {
        // The braces let go of the lock before the test calls the device again.
        std::lock_guard<std::mutex> guard(fake.lock());
        EXPECT_EQ(node.usb.fds, 0);
        ASSERT_EQ(node.usb.transfers.size(), 1u);
        const auto& t = node.usb.transfers[0];
        EXPECT_EQ(t.bRequestType, 0x80);
        EXPECT_EQ(t.bRequest, 6);
        EXPECT_EQ(t.wValue, 0x0100);
        EXPECT_EQ(t.wIndex, 0);
        EXPECT_EQ(t.wLength, 64);
        EXPECT_EQ(t.timeout, kLinuxUsbControlTimeoutMs);
    }

    ASSERT_EQ(device->open(), io::kSuccess);
    // Each errno from the control ioctl with the result the caller must see for it.
    const struct {
        int error;
        IOReturn result;
    } failures[] = {{ETIMEDOUT, io::kTimeout}, {EPIPE, io::kPipeStalled}, {EPROTO, io::kNotResponding},
                    {EOVERFLOW, io::kOverrun}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.error);
        {
            std::lock_guard<std::mutex> guard(fake.lock());
            // One queued errno fails one request. The queue is empty again after each round, which
            // is why the request after the loop succeeds.
            node.usb.failures.push_back(failure.error);
        }
        // Built anew for each try, so that the 18 counted by the first request cannot linger in
        // wLenDone, which has to be 0 after a failure.
        get = request(0x80, 6, 0x0100, 0, bytes);
        EXPECT_EQ(device->deviceRequest(get), failure.result);
        EXPECT_EQ(get.wLenDone, 0u);
    }
    get = request(0x80, 6, 0x0100, 0, bytes);
    EXPECT_EQ(device->deviceRequest(get), io::kSuccess); // the failures did not end the device
    {
        std::lock_guard<std::mutex> guard(fake.lock());
        // The descriptor from open() is still the one in use: neither the failures nor the
        // requests in between closed it or opened another.
        EXPECT_EQ(node.usb.fds, 1);
    }

    // With the device gone, requests and setConfiguration give kNoDevice, but close still
    // succeeds. It comes before the last open so that this is a real attempt to open the node
    // again.
    fake.unplug(node);
    get = request(0x80, 6, 0x0100, 0, bytes);
    EXPECT_EQ(device->deviceRequest(get), io::kNoDevice);
    EXPECT_EQ(device->setConfiguration(1), io::kNoDevice);
    EXPECT_EQ(device->close(), io::kSuccess);
    EXPECT_EQ(device->open(), io::kNoDevice);
}

// The HID layer's two requests to interface 0: the report descriptor and
// GET_REPORT of an input report. While usbhid holds the interface they are
// answered through it, and the interface stays with hidraw.
TEST_F(LinuxUsb, RequestsToAnInterfaceItsDriverHoldsGoThroughTheDriver)
{
    FakeNode& numbered = fake.add({.productId = 0x0042, .descriptor = numberedDescriptor()});
    FakeNode& plain = fake.add({.productId = 0x0043, .descriptor = plainDescriptor()});
    numbered.inputs[2] = {2, 0xA, 0xB, 0xC};
    // Stored inputs are keyed by report id and begin with the id byte. For a device without report
    // ids that byte is a 0 which is not part of the report, so these five bytes answer as the four
    // in wire.
    plain.inputs[0] = {0, 7, 6, 5, 4};
    struct Case {
        FakeNode* node;
        uint8_t reportId;
        std::vector<uint8_t> wire; // what GET_REPORT gives on the control pipe
    };
    for (const Case& c : {Case{&numbered, 2, {2, 0xA, 0xB, 0xC}}, Case{&plain, 0, {7, 6, 5, 4}}}) {
        SCOPED_TRACE(c.node->spec.productId);
        UsbDeviceRef device = usbDevice(c.node->spec.productId);
        ASSERT_TRUE(device);
        ASSERT_EQ(device->open(), io::kSuccess);
        std::vector<uint8_t> descriptor(c.node->spec.descriptor.size());
        // 0x81 is a standard request to an interface, read by the host, and 6 is GET_DESCRIPTOR.
        // The high byte of 0x2200 asks for descriptor type 0x22, the report descriptor; the index
        // 0 names the interface.
        UsbDevRequest get = request(0x81, 6, 0x2200, 0, descriptor);
        ASSERT_EQ(device->deviceRequest(get), io::kSuccess);
        EXPECT_EQ(get.wLenDone, descriptor.size());
        EXPECT_EQ(descriptor, c.node->spec.descriptor);

        std::vector<uint8_t> report(256, 0);
        report[0] = c.reportId;
        // 0xA1 is a class request to an interface, read by the host, and 1 is GET_REPORT. The
        // value holds the report type in its high byte, 1 for input, and the id in its low byte,
        // so report 2 gives 0x0102.
        get = request(0xA1, 1, static_cast<uint16_t>(0x0100 | c.reportId), 0, report);
        ASSERT_EQ(device->deviceRequest(get), io::kSuccess);
        ASSERT_EQ(get.wLenDone, c.wire.size());
        EXPECT_EQ(std::vector<uint8_t>(report.begin(), report.begin() + c.wire.size()), c.wire);

        // The audio driver holds interface 1: it is not taken from it.
        std::vector<uint8_t> status(2);
        get = request(0x81, 0, 0, 1, status);
        EXPECT_EQ(device->deviceRequest(get), io::kExclusiveAccess);
        device->close();
        std::lock_guard<std::mutex> guard(fake.lock());
        // Nothing was sent or claimed through usbfs. That covers the refused request to interface
        // 1 too: it was turned down without an attempt to claim the interface.
        EXPECT_TRUE(c.node->usb.transfers.empty());
        EXPECT_TRUE(c.node->usb.calls.empty());
        EXPECT_EQ(fake.driverOf(*c.node, 0), "usbhid");
        EXPECT_EQ(fake.driverOf(*c.node, 1), "snd-usb-audio");
    }
}

TEST_F(LinuxUsb, AFreeInterfaceIsClaimedForItsRequestsAndReleasedOnClose)
{
    // An empty driver name leaves interface 0 without a kernel driver, so a request to it has to
    // claim it through usbfs.
    FakeNode& node = fake.add({.descriptor = plainDescriptor(), .driver = ""});
    // Keyed by the request's wValue: type 1, input, in the high byte and report id 2 in the low
    // one.
    node.usb.controlInputs[0x0102] = {2, 1, 2, 3};
    UsbDeviceRef device = usbDevice();
    ASSERT_TRUE(device);
    ASSERT_EQ(device->open(), io::kSuccess);
    std::vector<uint8_t> descriptor(node.spec.descriptor.size());
    UsbDevRequest get = request(0x81, 6, 0x2200, 0, descriptor);
    ASSERT_EQ(device->deviceRequest(get), io::kSuccess);
    EXPECT_EQ(descriptor, node.spec.descriptor);
    std::vector<uint8_t> report(256, 0);
    report[0] = 2;
    get = request(0xA1, 1, 0x0102, 0, report);
    ASSERT_EQ(device->deviceRequest(get), io::kSuccess);
    EXPECT_EQ(get.wLenDone, 4u);
    // A device-wide vendor request needs no claim.
    std::vector<uint8_t> none;
    // 0x40 is a vendor request to the device as a whole, sent by the host. The fake answers it
    // with a stall, which shows that it got as far as the control pipe.
    get = request(0x40, 1, 0, 0, none);
    EXPECT_EQ(device->deviceRequest(get), io::kPipeStalled);
    // The claim made for the first request is kept between requests and given up by close, so
    // usbfs is still the holder here.
    EXPECT_EQ(fake.driverOf(node, 0), "usbfs");
    device->close();
    std::lock_guard<std::mutex> guard(fake.lock());
    // One claim served both requests to the interface.
    EXPECT_EQ(node.usb.calls, (std::vector<std::string>{"claim 0", "release 0"}));
    EXPECT_FALSE(node.usb.unclaimedUse);
    // The descriptor, the report and the stalled vendor request: a transfer that fails is recorded
    // as well.
    EXPECT_EQ(node.usb.transfers.size(), 3u);
    EXPECT_EQ(fake.driverOf(node, 0), "");
}

TEST_F(LinuxUsb, SetsAConfigurationOnlyWhereTheKernelLetsIt)
{
    FakeNode& held = fake.add({.productId = 0x0042, .descriptor = plainDescriptor(), .configurations = 2});
    UsbDeviceRef device = usbDevice(0x0042);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->setConfiguration(2), io::kExclusiveAccess); // usbhid and the audio driver hold it
    uint8_t value = 0;
    ASSERT_EQ(device->getConfiguration(value), io::kSuccess);
    EXPECT_EQ(value, 1);

    // Neither interface has a kernel driver here, so the claim made below is the one thing that
    // could stand in the way of a new configuration.
    FakeNode& free = fake.add({.productId = 0x0043, .descriptor = plainDescriptor(), .driver = "", .audioDriver = "",
                               .configurations = 2});
    {
        std::lock_guard<std::mutex> guard(fake.lock());
        free.usb.controlInputs[0x0101] = {1};
    }
    device = usbDevice(0x0043);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->open(), io::kSuccess);
    std::vector<uint8_t> report(8, 0);
    UsbDevRequest get = request(0xA1, 1, 0x0101, 0, report);
    ASSERT_EQ(device->deviceRequest(get), io::kSuccess); // claims interface 0
    // The device's own claim would block the change just as a driver's does, so it is released
    // first. The recorded calls below show that order.
    ASSERT_EQ(device->setConfiguration(2), io::kSuccess);
    ASSERT_EQ(device->getConfiguration(value), io::kSuccess);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(calls(free), (std::vector<std::string>{"claim 0", "release 0", "configure 2"}));
    // The call is recorded although it was refused: the refusal came from the kernel's answer, not
    // from a check made beforehand.
    EXPECT_EQ(calls(held), (std::vector<std::string>{"configure 2"}));
}

// After a re-enumeration the HID manager sees the device leave and arrive
// again, as the HID layer expects after a pipe error or a wake.
TEST_F(LinuxUsb, ReEnumerationLetsTheHidNodeLeaveAndArriveAgain)
{
    FakeNode& node = fake.add({.descriptor = plainDescriptor()});
    start();
    HidDeviceRef before = arrived(0);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->open(), io::kSuccess);
    UsbDeviceRef device = usbDevice();
    ASSERT_TRUE(device);
    ASSERT_EQ(device->open(), io::kSuccess);
    ASSERT_EQ(device->reEnumerate(0), io::kSuccess);
    // Both drivers are detached before the reset and attached after it. The interfaces are then
    // back with usbhid and the audio driver, which lets the HID node appear again.
    EXPECT_EQ(calls(node), (std::vector<std::string>{"disconnect 0", "disconnect 1", "reset", "connect 0", "connect 1"}));
    EXPECT_EQ(fake.driverOf(node, 0), "usbhid");
    EXPECT_EQ(fake.driverOf(node, 1), "snd-usb-audio");

    // Polled, because the manager may report the removal after reEnumerate has returned.
    ASSERT_TRUE(waitUntil([&] { return seen.count(seen.removed) == 1; }));
    EXPECT_EQ(seen.removed[0], before);
    HidDeviceRef after = arrived(1);
    ASSERT_TRUE(after);
    // A new arrival is a new object. The old one is not brought back to life, and the manager's
    // list holds the new one alone.
    EXPECT_NE(after, before);
    EXPECT_EQ(after->open(), io::kSuccess);
    EXPECT_EQ(manager->copyDevices(), std::vector<HidDeviceRef>{after});

    std::vector<uint8_t> bytes(18);
    UsbDevRequest get = request(0x80, 6, 0x0100, 0, bytes);
    EXPECT_EQ(device->deviceRequest(get), io::kNoDevice); // done with: the device came anew
    EXPECT_EQ(device->close(), io::kSuccess);
    // A fresh lookup finds the device in its new place. The same request can be used again, since
    // bytes is still alive, and the device need not be opened for it.
    EXPECT_EQ(usbDevice()->deviceRequest(get), io::kSuccess);
}

TEST_F(LinuxUsb, ADeviceTheUserMayNotOpenNamesTheUdevRule)
{
    FakeNode& node = fake.add({.descriptor = plainDescriptor()});
    // The lookup below still succeeds, because finding and describing a device does not open its
    // usbfs node. Only opening the node meets the refusal.
    node.usb.denied = true;
    UsbDeviceRef device = usbDevice();
    ASSERT_TRUE(device);
    // Made before the open whose message it has to catch.
    testsupport::LogCapture log;
    EXPECT_EQ(device->open(), io::kNotPermitted);
    EXPECT_TRUE(log.contains(node.usbNode));
    EXPECT_TRUE(log.contains(kLinuxHidRuleFile));
    std::vector<uint8_t> bytes(18);
    UsbDevRequest get = request(0x80, 6, 0x0100, 0, bytes);
    // The device is not open, so the request tries to open the node by itself and meets the same
    // refusal.
    EXPECT_EQ(device->deviceRequest(get), io::kNotPermitted);
}

} // namespace
