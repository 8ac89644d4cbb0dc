// The Linux HID backend over a fake sysfs tree and fake hidraw nodes that
// answer the ioctls as the kernel documents them.
#include "Platform/LinuxHid.h"
#include "Platform/SimDescriptorBuilder.h"
#include "Platform/SimHidBus.h"

#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/hidraw.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Korvane::Platform;
using testsupport::waitUntil;
namespace fs = std::filesystem;

namespace {

struct NodeSpec {
    uint16_t vendorId = KORVANE_VID;
    uint16_t productId = 0x0042;
    std::vector<uint8_t> descriptor;
    std::string busnum = "1";
    std::string devpath = "2";
    std::string product = "Headset";
    std::string manufacturer = "Korvane";
    std::string serial = "SN01";
    std::string bcdDevice = "0117";
};

// One hidraw node: its descriptor, its feature reports, and the far end of
// the socket the backend reads and writes as the node.
struct FakeNode {
    NodeSpec spec;
    std::map<uint8_t, std::vector<uint8_t>> features; // by report id, id byte first
    std::vector<std::vector<uint8_t>> featureWrites;
    int peer = -1;
    bool gone = false;
    bool denied = false;
};

// Notices written to a pipe, one line each: "+hidraw1" or "-hidraw0".
class PipeMonitor : public LinuxHidMonitor {
public:
    explicit PipeMonitor(int fd) : fd_(fd) {}
    ~PipeMonitor() override { ::close(fd_); }
    int fd() const override { return fd_; }
    std::optional<Notice> next() override
    {
        std::string line;
        char c;
        while (::read(fd_, &c, 1) == 1) {
            if (c == '\n')
                return Notice{line[0] == '+', line.substr(1)};
            line += c;
        }
        return std::nullopt;
    }

private:
    int fd_;
};

class FakeKernel {
public:
    FakeKernel()
    {
        kernel_ = std::make_shared<LinuxKernel>(LinuxKernel::system());
        kernel_->sysfsRoot = (fs::path(dir_.path()) / "sys").string();
        kernel_->devRoot = (fs::path(dir_.path()) / "dev").string();
        fs::create_directories(fs::path(kernel_->sysfsRoot) / "class" / "hidraw");
        kernel_->open = [this](const std::string& path, int flags) { return open(path, flags); };
        kernel_->close = [this](int fd) {
            std::lock_guard<std::mutex> guard(lock_);
            byFd_.erase(fd);
            return ::close(fd);
        };
        kernel_->ioctl = [this](int fd, unsigned long request, void* argument) { return ioctl(fd, request, argument); };
        kernel_->monitor = [this]() -> std::unique_ptr<LinuxHidMonitor> {
            int fds[2];
            if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
                return nullptr;
            std::lock_guard<std::mutex> guard(lock_);
            if (notices_ >= 0)
                ::close(notices_);
            notices_ = fds[1];
            return std::make_unique<PipeMonitor>(fds[0]);
        };
    }
    ~FakeKernel()
    {
        if (notices_ >= 0)
            ::close(notices_);
        for (auto& node : nodes_)
            if (node->peer >= 0)
                ::close(node->peer);
    }

    std::shared_ptr<const LinuxKernel> kernel() const { return kernel_; }

    // Adds hidraw<N> with its HID and USB devices in sysfs.
    FakeNode& add(NodeSpec spec)
    {
        int number = static_cast<int>(nodes_.size());
        fs::path sys = kernel_->sysfsRoot;
        fs::path usb = sys / "devices" / "usb" / ("usb" + spec.busnum + "-" + spec.devpath + "-" + std::to_string(number));
        char hidName[32];
        std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", spec.vendorId, spec.productId, number + 1);
        fs::path hid = usb / (spec.busnum + "-" + spec.devpath + ":1.0") / hidName;
        fs::path raw = hid / "hidraw" / ("hidraw" + std::to_string(number));
        fs::create_directories(raw);
        auto put = [](const fs::path& path, const std::string& text) { std::ofstream(path) << text << "\n"; };
        char id[8];
        std::snprintf(id, sizeof id, "%04x", spec.vendorId);
        put(usb / "idVendor", id);
        std::snprintf(id, sizeof id, "%04x", spec.productId);
        put(usb / "idProduct", id);
        fs::create_directories(sys / "bus" / "usb" / "devices");
        fs::create_directory_symlink(usb, sys / "bus" / "usb" / "devices" / usb.filename());
        put(usb / "busnum", spec.busnum);
        put(usb / "devpath", spec.devpath);
        put(usb / "bcdDevice", spec.bcdDevice);
        put(usb / "product", spec.product);
        put(usb / "manufacturer", spec.manufacturer);
        put(usb / "serial", spec.serial);
        char uevent[128];
        std::snprintf(uevent, sizeof uevent, "HID_ID=0003:%08X:%08X\nHID_NAME=%s\nHID_UNIQ=", spec.vendorId,
                      spec.productId, spec.product.c_str());
        put(hid / "uevent", uevent);
        std::ofstream(hid / "report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(spec.descriptor.data()), static_cast<long>(spec.descriptor.size()));
        fs::create_directory_symlink("../..", raw / "device");
        fs::create_directory_symlink(raw, sys / "class" / "hidraw" / raw.filename());
        auto node = std::make_unique<FakeNode>();
        node->spec = std::move(spec);
        nodes_.push_back(std::move(node));
        return *nodes_.back();
    }

    // The node leaves: its socket hangs up and every later call answers ENODEV.
    void unplug(FakeNode& node)
    {
        std::lock_guard<std::mutex> guard(lock_);
        node.gone = true;
        if (node.peer >= 0)
            ::shutdown(node.peer, SHUT_RDWR);
    }

    std::mutex& lock() { return lock_; }

    // What the udev monitor tells: the node numbered `index` was added or removed.
    void notify(bool added, size_t index)
    {
        std::string line = (added ? "+hidraw" : "-hidraw") + std::to_string(index) + "\n";
        std::lock_guard<std::mutex> guard(lock_);
        ASSERT_EQ(::write(notices_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

private:
    int open(const std::string& path, int flags)
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < nodes_.size(); ++i) {
            if (path != (fs::path(kernel_->devRoot) / ("hidraw" + std::to_string(i))).string())
                continue;
            FakeNode& node = *nodes_[i];
            if (node.gone) {
                errno = ENODEV;
                return -1;
            }
            if (node.denied) {
                errno = EACCES;
                return -1;
            }
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
                return -1;
            if (flags & O_NONBLOCK)
                ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
            if (node.peer >= 0)
                ::close(node.peer);
            node.peer = pair[1];
            byFd_[pair[0]] = &node;
            return pair[0];
        }
        errno = ENOENT;
        return -1;
    }

    int ioctl(int fd, unsigned long request, void* argument)
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = byFd_.find(fd);
        if (it == byFd_.end()) {
            errno = EBADF;
            return -1;
        }
        FakeNode& node = *it->second;
        if (node.gone) {
            errno = ENODEV;
            return -1;
        }
        const auto& descriptor = node.spec.descriptor;
        if (request == HIDIOCGRDESCSIZE) {
            *static_cast<int*>(argument) = static_cast<int>(descriptor.size());
            return 0;
        }
        if (request == HIDIOCGRDESC) {
            auto* out = static_cast<hidraw_report_descriptor*>(argument);
            if (out->size > HID_MAX_DESCRIPTOR_SIZE) {
                errno = EINVAL;
                return -1;
            }
            std::memcpy(out->value, descriptor.data(), std::min<size_t>(out->size, descriptor.size()));
            return 0;
        }
        auto* bytes = static_cast<uint8_t*>(argument);
        size_t length = _IOC_SIZE(request);
        if (_IOC_TYPE(request) == 'H' && _IOC_NR(request) == 0x07) { // get feature
            auto report = node.features.find(bytes[0]);
            if (report == node.features.end()) {
                errno = EPIPE;
                return -1;
            }
            size_t n = std::min(length, report->second.size());
            std::memcpy(bytes, report->second.data(), n);
            return static_cast<int>(n);
        }
        if (_IOC_TYPE(request) == 'H' && _IOC_NR(request) == 0x06) { // set feature
            node.featureWrites.emplace_back(bytes, bytes + length);
            return static_cast<int>(length);
        }
        errno = EINVAL;
        return -1;
    }

    testsupport::TempDir dir_;
    std::shared_ptr<LinuxKernel> kernel_;
    std::vector<std::unique_ptr<FakeNode>> nodes_;
    std::map<int, FakeNode*> byFd_;
    std::mutex lock_;
    int notices_ = -1;
};

// Reports without ids: one input, one output and one feature report of 4 bytes.
std::vector<uint8_t> plainDescriptor()
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(0x01);
    b.logical(0, 255).reportSize(8).reportCount(4);
    b.usage(0x02).input(0x02).usage(0x03).output(0x02).usage(0x04).feature(0x02);
    b.endCollection();
    return b.bytes();
}

// Reports with ids 1 (input, 3 bytes) and 5 (feature, 7 bytes), padded past
// 256 bytes so a short read shows.
std::vector<uint8_t> numberedDescriptor()
{
    sim::DescriptorBuilder b;
    b.usagePage(0x0B).usage(0x05).collection(0x01);
    b.reportId(1).logical(0, 255).reportSize(8).reportCount(3).usage(0x20).input(0x02);
    b.reportId(5).reportCount(7).usage(0x21).feature(0x02);
    b.reportId(6).reportCount(2).usage(0x22).output(0x02);
    for (int i = 0; i < 150; ++i)
        b.usage(0x30);
    b.endCollection();
    return b.bytes();
}

struct Seen {
    std::mutex lock;
    std::vector<HidDeviceRef> arrived;
    std::vector<HidDeviceRef> removed;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> inputs;

    static void arrival(void* context, IOReturn, void*, const HidDeviceRef& device)
    {
        auto* seen = static_cast<Seen*>(context);
        std::lock_guard<std::mutex> guard(seen->lock);
        seen->arrived.push_back(device);
    }
    static void removal(void* context, IOReturn, void*, const HidDeviceRef& device)
    {
        auto* seen = static_cast<Seen*>(context);
        std::lock_guard<std::mutex> guard(seen->lock);
        seen->removed.push_back(device);
    }
    static void input(void* context, IOReturn, void*, HidReportType, uint32_t id, uint8_t* report, long length)
    {
        auto* seen = static_cast<Seen*>(context);
        std::lock_guard<std::mutex> guard(seen->lock);
        seen->inputs.emplace_back(id, std::vector<uint8_t>(report, report + length));
    }
    size_t count(const std::vector<HidDeviceRef>& list)
    {
        std::lock_guard<std::mutex> guard(lock);
        return list.size();
    }
};

class LinuxHid : public ::testing::Test {
protected:
    void start()
    {
        manager = createLinuxHidManager(fake.kernel());
        manager->setMatchingVendorIds({KORVANE_VID});
        manager->registerDeviceMatchingCallback(&Seen::arrival, &seen);
        manager->registerDeviceRemovalCallback(&Seen::removal, &seen);
        manager->scheduleWithRunLoop(loop.loop(), kDefaultMode);
        ASSERT_EQ(manager->open(), io::kSuccess);
    }
    void TearDown() override
    {
        if (manager)
            manager->close();
    }
    HidDeviceRef arrived(size_t index)
    {
        EXPECT_TRUE(waitUntil([&] { return seen.count(seen.arrived) > index; }));
        std::lock_guard<std::mutex> guard(seen.lock);
        return index < seen.arrived.size() ? seen.arrived[index] : nullptr;
    }
    std::vector<uint8_t> peerRead(FakeNode& node)
    {
        std::vector<uint8_t> bytes(64);
        ssize_t n = ::recv(node.peer, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }

    FakeKernel fake;
    testsupport::LoopThread loop;
    Seen seen;
    std::shared_ptr<HidManager> manager;
};

TEST_F(LinuxHid, FindsTheVendorsNodesWithTheirUsbPropertiesAndWholeDescriptors)
{
    auto numbered = numberedDescriptor();
    ASSERT_GT(numbered.size(), 256u);
    fake.add({.productId = 0x0042, .descriptor = numbered, .busnum = "3", .devpath = "2.1"});
    fake.add({.vendorId = 0x1234, .productId = 0x0001, .descriptor = plainDescriptor()});
    fake.add({.productId = 0x0043, .descriptor = plainDescriptor(), .serial = ""});
    start();

    HidDeviceRef first = arrived(0);
    HidDeviceRef second = arrived(1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(manager->copyDevices().size(), 2u);
    EXPECT_EQ(first->numberProperty(hidkey::kProductID), 0x0042);
    EXPECT_EQ(first->numberProperty(hidkey::kVendorID), KORVANE_VID);
    EXPECT_EQ(first->numberProperty(hidkey::kLocationID), 0x03210000);
    EXPECT_EQ(first->numberProperty(hidkey::kVersionNumber), 0x0117);
    EXPECT_EQ(first->stringProperty(hidkey::kProduct), "Headset");
    EXPECT_EQ(first->stringProperty(hidkey::kManufacturer), "Korvane");
    EXPECT_EQ(first->stringProperty(hidkey::kSerialNumber), "SN01");
    EXPECT_EQ(first->dataProperty(hidkey::kReportDescriptor), numbered);
    EXPECT_EQ(first->numberProperty(hidkey::kMaxInputReportSize), 4);
    EXPECT_EQ(first->numberProperty(hidkey::kMaxFeatureReportSize), 8);
    EXPECT_EQ(first->numberProperty(hidkey::kMaxOutputReportSize), 3);
    EXPECT_EQ(first->numberProperty(hidkey::kPrimaryUsagePage), 0x0B);
    EXPECT_EQ(first->numberProperty(hidkey::kPrimaryUsage), 0x05);
    EXPECT_EQ(second->numberProperty(hidkey::kProductID), 0x0043);
    EXPECT_EQ(second->numberProperty(hidkey::kMaxInputReportSize), 4);
    EXPECT_FALSE(second->stringProperty(hidkey::kSerialNumber).has_value());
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
    const std::vector<Case> cases = {
        {"numbered", numberedDescriptor(), 5, {5, 1, 2, 3, 4, 5, 6, 7}, {5, 1, 2, 3, 4, 5, 6, 7}, 6, {6, 9, 8},
         {6, 9, 8}, {1, 0xA, 0xB, 0xC}, 1},
        {"plain", plainDescriptor(), 0, {0, 1, 2, 3, 4}, {1, 2, 3, 4}, 0, {9, 8, 7, 6}, {0, 9, 8, 7, 6},
         {0xA, 0xB, 0xC, 0xD}, 0},
    };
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
        EXPECT_EQ(device->getReport(HidReportType::Feature, c.featureId, buffer.data(), length), io::kNotOpen);
        ASSERT_EQ(device->open(), io::kSuccess);
        std::vector<uint8_t> inputBuffer(16);
        device->registerInputReportCallback(inputBuffer.data(), 16, &Seen::input, &seen);

        length = 16;
        ASSERT_EQ(device->getReport(HidReportType::Feature, c.featureId, buffer.data(), length), io::kSuccess);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), c.featureRead);

        ASSERT_EQ(device->setReport(HidReportType::Output, c.outputId, c.output.data(), static_cast<long>(c.output.size())),
                  io::kSuccess);
        EXPECT_EQ(peerRead(*nodes[i]), c.outputOnWire);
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
        ASSERT_TRUE(waitUntil([&] { return std::lock_guard<std::mutex>(seen.lock), seen.inputs.size() > i; }));
        std::lock_guard<std::mutex> guard(seen.lock);
        EXPECT_EQ(seen.inputs[i].first, c.inputId);
        EXPECT_EQ(seen.inputs[i].second, c.inputOnWire);
        EXPECT_EQ(std::vector<uint8_t>(inputBuffer.begin(), inputBuffer.begin() + c.inputOnWire.size()), c.inputOnWire);
    }
}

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
    EXPECT_EQ(seen.count(seen.removed), 1u);
}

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
    EXPECT_EQ(seen.count(seen.arrived), 2u);
}

TEST_F(LinuxHid, ListsTheUsbDevicesOfAVendorFromSysfs)
{
    fake.add({.productId = 0x0042, .descriptor = plainDescriptor(), .busnum = "2", .devpath = "4"});
    fake.add({.vendorId = 0x1234, .productId = 0x0001, .descriptor = plainDescriptor()});
    fake.add({.productId = 0x0043, .descriptor = plainDescriptor(), .product = "Base", .serial = ""});
    auto all = linuxUsbDevices(fake.kernel()->sysfsRoot, std::nullopt, std::nullopt);
    EXPECT_EQ(all.size(), 3u);
    auto ours = linuxUsbDevices(fake.kernel()->sysfsRoot, KORVANE_VID, std::nullopt);
    ASSERT_EQ(ours.size(), 2u);
    std::vector<std::string> names;
    for (const auto& service : ours)
        names.push_back(service->registryName());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Base", "Headset"}));
    auto one = linuxUsbDevices(fake.kernel()->sysfsRoot, KORVANE_VID, 0x0042);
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
    EXPECT_EQ(location, 0x02400000u);
    EXPECT_EQ(device->open(), io::kUnsupported);
}

TEST_F(LinuxHid, ANodeTheUserMayNotOpenNamesTheUdevRule)
{
    FakeNode& node = fake.add({.descriptor = plainDescriptor()});
    node.denied = true;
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
