// A fake Linux kernel for the hidraw and usbfs backends: a sysfs tree in a
// temporary folder, hidraw nodes (a socket pair each, ioctls answered as the
// kernel documents them), usbfs nodes answering the usbfs ioctls with the
// kernel's checks (interfaces held by a driver, claims), and a pipe as the
// udev monitor.
#pragma once

#include "Platform/LinuxHid.h"
#include "Platform/SimDescriptorBuilder.h"
#include "Platform/SimHidBus.h"

#include "support/LoopThread.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fakelinux {

using namespace Korvane::Platform;
namespace fs = std::filesystem;

// The USB device of a node as usbfs shows it. It has two interfaces: 0, the
// HID interface, and 1, an audio interface held by its own driver.
struct FakeUsb {
    std::vector<usbdevfs_ctrltransfer> transfers;            // as the kernel got them
    std::map<uint16_t, std::vector<uint8_t>> controlInputs; // GET_REPORT answers by wValue
    std::deque<int> failures;                                // errno of the next transfers
    std::vector<std::string> calls;                          // "claim 0", "disconnect 0", "reset", ...
    unsigned claimed = 0;                                    // interfaces claimed through usbfs
    bool unclaimedUse = false; // a request to an interface nobody claimed
    bool denied = false;
    int fds = 0; // usbfs nodes open now
};

// How the headset reaches the host: on the USB bus; over the kernel's
// Bluetooth HID transport, below the Bluetooth dongle's USB interface; or
// through uhid (Bluetooth LE), below no USB device.
enum class Transport { Usb, Bluetooth, Uhid };

struct NodeSpec {
    Transport transport = Transport::Usb;
    uint16_t vendorId = KORVANE_VID;
    uint16_t productId = 0x0042;
    std::vector<uint8_t> descriptor{};
    std::string busnum = "1";
    std::string devpath = "2";
    std::string product = "Headset"; // over Bluetooth: HID_NAME
    std::string manufacturer = "Korvane";
    std::string serial = "SN01"; // over Bluetooth: the headset's address, HID_UNIQ
    std::string bcdDevice = "0117";
    std::string driver = "usbhid"; // bound to the HID interface; empty: none
    std::string audioDriver = "snd-usb-audio"; // bound to interface 1
    uint8_t configurations = 1;    // configuration values 1, 2, ...
};

// One hidraw node with its USB device: its descriptor, its feature and input
// reports, and the far end of the socket the backend reads and writes as the node.
struct FakeNode {
    NodeSpec spec;
    int number = 0;
    std::map<uint8_t, std::vector<uint8_t>> features; // by report id, id byte first
    std::map<uint8_t, std::vector<uint8_t>> inputs;   // GET_REPORT through hidraw, id byte first
    std::vector<std::vector<uint8_t>> featureWrites;
    std::deque<int> writeFailures; // errno of the next output writes, as a halted endpoint answers
    int outputWrites = 0;          // tries, failed ones too
    int peer = -1;
    bool gone = false;    // unplugged
    bool unbound = false; // its HID driver let go: the hidraw node has left
    bool denied = false;
    FakeUsb usb;
    fs::path usbDir;
    std::string driver;      // bound to interface 0 now
    std::string audioDriver;
    std::string usbNode;     // its usbfs node
    std::vector<uint8_t> descriptors; // sysfs' descriptors: device, then configurations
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
        fs::create_directories(fs::path(kernel_->sysfsRoot) / "bus" / "usb" / "drivers");
        kernel_->open = [this](const std::string& path, int flags) { return open(path, flags); };
        kernel_->close = [this](int fd) {
            std::lock_guard<std::mutex> guard(lock_);
            byFd_.erase(fd);
            if (auto it = usbByFd_.find(fd); it != usbByFd_.end()) {
                FakeNode& node = *it->second;
                --node.usb.fds;
                // The kernel lets go of the claims with the file.
                for (int number : {0, 1})
                    if (node.usb.claimed & (1u << number))
                        bind(node, number, "");
                node.usb.claimed = 0;
                usbByFd_.erase(it);
            }
            return ::close(fd);
        };
        kernel_->ioctl = [this](int fd, unsigned long request, void* argument) { return ioctl(fd, request, argument); };
        kernel_->write = [this](int fd, const void* data, size_t length) -> ssize_t {
            std::lock_guard<std::mutex> guard(lock_);
            if (auto it = byFd_.find(fd); it != byFd_.end()) {
                FakeNode& node = *it->second;
                ++node.outputWrites;
                if (!node.writeFailures.empty()) {
                    int error = node.writeFailures.front();
                    node.writeFailures.pop_front();
                    return fail(error);
                }
            }
            return ::write(fd, data, length);
        };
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

    // Adds hidraw<N> with its HID device and the USB device above it in
    // sysfs: the headset's own, the Bluetooth dongle's, or none.
    FakeNode& add(NodeSpec spec)
    {
        auto node = std::make_unique<FakeNode>();
        int number = static_cast<int>(nodes_.size());
        node->number = number;
        fs::path sys = kernel_->sysfsRoot;
        unsigned bus = spec.transport == Transport::Usb ? 0x0003 : 0x0005;
        char hidName[32];
        std::snprintf(hidName, sizeof hidName, "%04X:%04X:%04X.%04X", bus, spec.vendorId, spec.productId, number + 1);
        fs::path hid = sys / "devices" / "virtual" / "misc" / "uhid" / hidName;
        if (spec.transport != Transport::Uhid) {
            NodeSpec usbSpec = spec;
            if (spec.transport == Transport::Bluetooth)
                usbSpec = {.vendorId = kDongleVendorId, .productId = 0x0026, .busnum = spec.busnum,
                           .devpath = spec.devpath, .product = "Bluetooth Radio", .manufacturer = "Radio Maker",
                           .serial = "DONGLE01", .driver = "btusb", .audioDriver = "btusb"};
            spec.driver = usbSpec.driver;
            spec.audioDriver = usbSpec.audioDriver;
            fs::path interface = addUsb(*node, usbSpec, number);
            hid = spec.transport == Transport::Usb
                      ? interface / hidName
                      : interface / "bluetooth" / "hci0" / ("hci0:" + std::to_string(256 + number)) / hidName;
        }
        fs::path raw = hid / "hidraw" / ("hidraw" + std::to_string(number));
        fs::create_directories(raw);
        char uevent[160];
        std::snprintf(uevent, sizeof uevent, "HID_ID=%04X:%08X:%08X\nHID_NAME=%s\nHID_UNIQ=%s", bus, spec.vendorId,
                      spec.productId, spec.product.c_str(), bus == 0x0003 ? "" : spec.serial.c_str());
        put(hid / "uevent", uevent);
        std::ofstream(hid / "report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(spec.descriptor.data()), static_cast<long>(spec.descriptor.size()));
        fs::create_directory_symlink("../..", raw / "device");
        fs::create_directory_symlink(raw, sys / "class" / "hidraw" / raw.filename());
        node->spec = std::move(spec);
        if (node->spec.transport != Transport::Uhid) {
            bind(*node, 0, node->spec.driver);
            bind(*node, 1, node->spec.audioDriver);
        }
        nodes_.push_back(std::move(node));
        return *nodes_.back();
    }

    static constexpr uint16_t kDongleVendorId = 0x8087;

    // The node leaves: its socket hangs up and every later call answers ENODEV.
    void unplug(FakeNode& node)
    {
        std::lock_guard<std::mutex> guard(lock_);
        node.gone = true;
        if (node.peer >= 0)
            ::shutdown(node.peer, SHUT_RDWR);
    }

    // The node is there again, under its old name.
    void plugBack(FakeNode& node)
    {
        std::lock_guard<std::mutex> guard(lock_);
        node.gone = false;
    }

    std::mutex& lock() { return lock_; }

    // Called with the path of each node the backend opens, before the node
    // answers; on the opening thread, without the fake's lock.
    std::function<void(const std::string& path)> onOpen;

    // What the udev monitor tells: the node numbered `index` was added or removed.
    void notify(bool added, size_t index)
    {
        std::lock_guard<std::mutex> guard(lock_);
        notifyLocked(added, index);
    }

    // The driver bound to an interface of the node, as sysfs shows it.
    std::string driverOf(const FakeNode& node, int interface)
    {
        std::error_code error;
        auto target = fs::read_symlink(interfaceDir(node, interface, node.spec) / "driver", error);
        return error ? std::string() : target.filename().string();
    }

private:
    static void put(const fs::path& path, const std::string& text) { std::ofstream(path) << text << "\n"; }

    // The USB device of the node in sysfs, and its usbfs node; the folder of its interface 0.
    fs::path addUsb(FakeNode& node, const NodeSpec& spec, int number)
    {
        fs::path sys = kernel_->sysfsRoot;
        fs::path usb = sys / "devices" / "usb" / ("usb" + spec.busnum + "-" + spec.devpath + "-" + std::to_string(number));
        node.usbDir = usb;
        fs::create_directories(usb / (spec.busnum + "-" + spec.devpath + ":1.0"));
        fs::create_directories(usb / (spec.busnum + "-" + spec.devpath + ":1.1"));
        char id[8];
        std::snprintf(id, sizeof id, "%04x", spec.vendorId);
        put(usb / "idVendor", id);
        std::snprintf(id, sizeof id, "%04x", spec.productId);
        put(usb / "idProduct", id);
        fs::create_directories(sys / "bus" / "usb" / "devices");
        fs::create_directory_symlink(usb, sys / "bus" / "usb" / "devices" / usb.filename());
        put(usb / "busnum", spec.busnum);
        put(usb / "devnum", std::to_string(number + 2));
        put(usb / "devpath", spec.devpath);
        put(usb / "bcdDevice", spec.bcdDevice);
        put(usb / "product", spec.product);
        put(usb / "manufacturer", spec.manufacturer);
        put(usb / "serial", spec.serial);
        put(usb / "bConfigurationValue", "1");
        put(interfaceDir(node, 0, spec) / "bInterfaceNumber", "00");
        put(interfaceDir(node, 1, spec) / "bInterfaceNumber", "01");
        node.descriptors = usbDescriptors(spec);
        std::ofstream(usb / "descriptors", std::ios::binary)
            .write(reinterpret_cast<const char*>(node.descriptors.data()), static_cast<long>(node.descriptors.size()));
        char usbNode[32];
        std::snprintf(usbNode, sizeof usbNode, "bus/usb/%03d/%03d", std::stoi(spec.busnum), number + 2);
        node.usbNode = (fs::path(kernel_->devRoot) / usbNode).string();
        return interfaceDir(node, 0, spec);
    }

    static fs::path interfaceDir(const FakeNode& node, int interface, const NodeSpec& spec)
    {
        return node.usbDir / (spec.busnum + "-" + spec.devpath + ":1." + std::to_string(interface));
    }

    // A device descriptor and the configurations: interface 0 with its HID
    // descriptor and endpoint, interface 1 (audio) in two alternate settings
    // with a class descriptor.
    static std::vector<uint8_t> usbDescriptors(const NodeSpec& spec)
    {
        auto lo = [](unsigned v) { return static_cast<uint8_t>(v & 0xFF); };
        auto hi = [](unsigned v) { return static_cast<uint8_t>(v >> 8); };
        unsigned bcd = static_cast<unsigned>(std::stoul(spec.bcdDevice, nullptr, 16));
        std::vector<uint8_t> bytes{18, 1, 0x00, 0x02, 0, 0, 0, 64, lo(spec.vendorId), hi(spec.vendorId),
                                   lo(spec.productId), hi(spec.productId), lo(bcd), hi(bcd), 1, 2, 3,
                                   spec.configurations};
        unsigned length = static_cast<unsigned>(spec.descriptor.size());
        for (uint8_t value = 1; value <= spec.configurations; ++value) {
            std::vector<uint8_t> body{9, 4, 0, 0, 1, 3, 0, 0, 0,                       // interface 0: HID
                                      9, 0x21, 0x11, 0x01, 0, 1, 0x22, lo(length), hi(length),
                                      7, 5, 0x81, 3, 64, 0, 1,                          // interrupt in
                                      9, 4, 1, 0, 0, 1, 2, 0, 0,                        // interface 1: audio
                                      7, 0x24, 1, 1, 1, 1, 0,                           // its class descriptor
                                      9, 4, 1, 1, 1, 1, 2, 0, 0,                        // alternate setting 1
                                      9, 0x21, 0, 0, 0, 0, 0, 0, 0};                    // not interface 0's
            unsigned total = 9 + static_cast<unsigned>(body.size());
            std::vector<uint8_t> config{9, 2, lo(total), hi(total), 2, value, 0, 0x80, 50};
            bytes.insert(bytes.end(), config.begin(), config.end());
            bytes.insert(bytes.end(), body.begin(), body.end());
        }
        return bytes;
    }

    void bind(FakeNode& node, int interface, const std::string& driver)
    {
        fs::path link = interfaceDir(node, interface, node.spec) / "driver";
        std::error_code error;
        fs::remove(link, error);
        if (!driver.empty()) {
            fs::path target = fs::path(kernel_->sysfsRoot) / "bus" / "usb" / "drivers" / driver;
            fs::create_directories(target);
            fs::create_directory_symlink(target, link);
        }
        if (interface == 0)
            node.driver = driver;
        else
            node.audioDriver = driver;
    }

    void notifyLocked(bool added, size_t index)
    {
        std::string line = (added ? "+hidraw" : "-hidraw") + std::to_string(index) + "\n";
        ASSERT_EQ(::write(notices_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    int open(const std::string& path, int flags)
    {
        if (onOpen)
            onOpen(path);
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& owned : nodes_) {
            FakeNode& node = *owned;
            if (path == node.usbNode) {
                if (node.gone) {
                    errno = ENOENT;
                    return -1;
                }
                if (node.usb.denied) {
                    errno = EACCES;
                    return -1;
                }
                int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                usbByFd_[fd] = &node;
                ++node.usb.fds;
                return fd;
            }
            if (path != (fs::path(kernel_->devRoot) / ("hidraw" + std::to_string(node.number))).string())
                continue;
            if (node.gone || node.unbound) {
                errno = node.gone ? ENODEV : ENOENT;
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

    static int fail(int error)
    {
        errno = error;
        return -1;
    }

    int ioctl(int fd, unsigned long request, void* argument)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (auto usb = usbByFd_.find(fd); usb != usbByFd_.end())
            return usbIoctl(*usb->second, request, argument);
        auto it = byFd_.find(fd);
        if (it == byFd_.end())
            return fail(EBADF);
        FakeNode& node = *it->second;
        if (node.gone || node.unbound)
            return fail(ENODEV);
        const auto& descriptor = node.spec.descriptor;
        if (request == HIDIOCGRDESCSIZE) {
            *static_cast<int*>(argument) = static_cast<int>(descriptor.size());
            return 0;
        }
        if (request == HIDIOCGRDESC) {
            auto* out = static_cast<hidraw_report_descriptor*>(argument);
            if (out->size > HID_MAX_DESCRIPTOR_SIZE)
                return fail(EINVAL);
            std::memcpy(out->value, descriptor.data(), std::min<size_t>(out->size, descriptor.size()));
            return 0;
        }
        auto* bytes = static_cast<uint8_t*>(argument);
        size_t length = _IOC_SIZE(request);
        if (_IOC_TYPE(request) == 'H' && (_IOC_NR(request) == 0x07 || _IOC_NR(request) == 0x0A)) { // get feature, input
            auto& reports = _IOC_NR(request) == 0x07 ? node.features : node.inputs;
            auto report = reports.find(bytes[0]);
            if (report == reports.end())
                return fail(EPIPE);
            size_t n = std::min(length, report->second.size());
            std::memcpy(bytes, report->second.data(), n);
            return static_cast<int>(n);
        }
        if (_IOC_TYPE(request) == 'H' && _IOC_NR(request) == 0x06) { // set feature
            node.featureWrites.emplace_back(bytes, bytes + length);
            return static_cast<int>(length);
        }
        return fail(EINVAL);
    }

    // Whether the driver bound to the interface lets this request through, as
    // the kernel's usbfs checks it: a request to an interface needs it
    // claimed, and the kernel claims a free one itself (with a warning).
    int checkInterface(FakeNode& node, unsigned number)
    {
        if (number > 1)
            return EINVAL;
        if (node.usb.claimed & (1u << number))
            return 0;
        if (!(number == 0 ? node.driver : node.audioDriver).empty())
            return EBUSY;
        node.usb.unclaimedUse = true;
        node.usb.claimed |= 1u << number;
        bind(node, static_cast<int>(number), "usbfs");
        return 0;
    }

    int usbIoctl(FakeNode& node, unsigned long request, void* argument)
    {
        if (node.gone)
            return fail(ENODEV);
        FakeUsb& usb = node.usb;
        if (request == USBDEVFS_CONTROL) {
            auto transfer = *static_cast<usbdevfs_ctrltransfer*>(argument);
            usb.transfers.push_back(transfer);
            usb.transfers.back().data = nullptr;
            if ((transfer.bRequestType & 0x1F) == 1 && (transfer.bRequestType & 0x60) != 0x40)
                if (int error = checkInterface(node, transfer.wIndex & 0xFF))
                    return fail(error);
            if (!usb.failures.empty()) {
                int error = usb.failures.front();
                usb.failures.pop_front();
                return fail(error);
            }
            std::vector<uint8_t> answer;
            if (transfer.bRequestType == 0x80 && transfer.bRequest == 6 && transfer.wValue == 0x0100)
                answer.assign(node.descriptors.begin(), node.descriptors.begin() + 18);
            else if (transfer.bRequestType == 0x81 && transfer.bRequest == 6 && transfer.wValue == 0x2200 &&
                     transfer.wIndex == 0)
                answer = node.spec.descriptor;
            else if (transfer.bRequestType == 0xA1 && transfer.bRequest == 1 && usb.controlInputs.count(transfer.wValue))
                answer = usb.controlInputs[transfer.wValue];
            else
                return fail(EPIPE); // the device stalls what it does not know
            size_t n = std::min<size_t>(answer.size(), transfer.wLength);
            std::memcpy(transfer.data, answer.data(), n);
            return static_cast<int>(n);
        }
        if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE) {
            unsigned number = *static_cast<unsigned*>(argument);
            bool claim = request == USBDEVFS_CLAIMINTERFACE;
            usb.calls.push_back((claim ? "claim " : "release ") + std::to_string(number));
            if (number > 1)
                return fail(EINVAL);
            if (!claim) {
                if (!(usb.claimed & (1u << number)))
                    return fail(EINVAL);
                usb.claimed &= ~(1u << number);
                bind(node, static_cast<int>(number), "");
                return 0;
            }
            if (usb.claimed & (1u << number))
                return 0;
            if (!(number == 0 ? node.driver : node.audioDriver).empty())
                return fail(EBUSY);
            usb.claimed |= 1u << number;
            bind(node, static_cast<int>(number), "usbfs");
            return 0;
        }
        if (request == USBDEVFS_SETCONFIGURATION) {
            unsigned value = *static_cast<unsigned*>(argument);
            usb.calls.push_back("configure " + std::to_string(value));
            if (!node.driver.empty() || !node.audioDriver.empty()) // claimed by a driver, usbfs too
                return fail(EBUSY);
            if (value < 1 || value > node.spec.configurations)
                return fail(EINVAL);
            std::ofstream(node.usbDir / "bConfigurationValue") << value << "\n";
            return 0;
        }
        if (request == USBDEVFS_RESET) {
            usb.calls.push_back("reset");
            return 0;
        }
        if (request == USBDEVFS_IOCTL) {
            auto* command = static_cast<usbdevfs_ioctl*>(argument);
            bool disconnect = command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT);
            if (!disconnect && command->ioctl_code != static_cast<int>(USBDEVFS_CONNECT))
                return fail(EINVAL);
            usb.calls.push_back((disconnect ? "disconnect " : "connect ") + std::to_string(command->ifno));
            if (command->ifno < 0 || command->ifno > 1)
                return fail(EINVAL);
            std::string bound = command->ifno == 0 ? node.driver : node.audioDriver;
            if (disconnect) {
                if (bound.empty())
                    return fail(ENODATA);
                usb.claimed &= ~(1u << command->ifno);
                bind(node, command->ifno, "");
                if (command->ifno == 0 && bound == "usbhid") { // the hidraw node leaves
                    node.unbound = true;
                    if (node.peer >= 0)
                        ::shutdown(node.peer, SHUT_RDWR);
                    notifyLocked(false, static_cast<size_t>(node.number));
                }
                return 0;
            }
            if (!bound.empty())
                return fail(EBUSY);
            bind(node, command->ifno, command->ifno == 0 ? node.spec.driver : node.spec.audioDriver);
            if (command->ifno == 0 && node.spec.driver == "usbhid") {
                node.unbound = false;
                notifyLocked(true, static_cast<size_t>(node.number));
            }
            return 0;
        }
        return fail(ENOTTY);
    }

    testsupport::TempDir dir_;
    std::shared_ptr<LinuxKernel> kernel_;
    std::vector<std::unique_ptr<FakeNode>> nodes_;
    std::map<int, FakeNode*> byFd_;
    std::map<int, FakeNode*> usbByFd_;
    std::mutex lock_;
    int notices_ = -1;
};

// Reports without ids: one input, one output and one feature report of 4 bytes.
inline std::vector<uint8_t> plainDescriptor()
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
inline std::vector<uint8_t> numberedDescriptor()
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


// A manager over the fake kernel, matching the maker's vendor id, scheduled
// on a run loop of its own.
class BackendTest : public ::testing::Test {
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
        EXPECT_TRUE(testsupport::waitUntil([&] { return seen.count(seen.arrived) > index; }));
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

} // namespace fakelinux
