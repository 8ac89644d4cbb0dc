/*
 * Reaches USB devices through sysfs for what can be read and through usbfs for what must be sent.
 * A listing yields services that hold just a sysfs folder; querying one builds a device object
 * that reads its identity and descriptors once. Control requests then go either through the usbfs
 * node, claiming a free interface first, or, when a kernel driver holds the interface, through
 * that driver's sysfs and hidraw files. Calls on a device share one mutex, one descriptor, a
 * bitmap of claims and a flag saying the device has left. Once that flag is set, opening and
 * requests answer kNoDevice, and a new device object is needed.
 */
#include "Platform/LinuxHid.h"

#include "Platform/LinuxSysfs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <mutex>
#include <sys/ioctl.h>

namespace Korvane::Platform {

namespace fs = std::filesystem;
using namespace linuxsys;

namespace {

constexpr uint8_t kDeviceDescriptorType = 1;
constexpr uint8_t kConfigurationDescriptorType = 2;
constexpr uint8_t kInterfaceDescriptorType = 4;
constexpr uint8_t kAssociationDescriptorType = 0x0B;
constexpr uint8_t kReportDescriptorType = 0x22;
// Also the offset at which the first configuration descriptor starts in the sysfs `descriptors`
// file.
constexpr size_t kDeviceDescriptorLength = 18;

// The request type byte packs direction (0x80), type (0x60) and recipient (0x1F). 0xA1 splits into
// device-to-host, 0x20 for class and 1 for interface; 0x81 differs from it just in having type 0,
// standard.
constexpr uint8_t kRecipientMask = 0x1F;
constexpr uint8_t kRecipientInterface = 1;
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeVendor = 0x40;
constexpr uint8_t kStandardInterfaceIn = 0x81;
constexpr uint8_t kClassInterfaceIn = 0xA1;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kHidGetReport = 1;
constexpr uint8_t kHidInputReport = 1;
constexpr uint8_t kHidFeatureReport = 3;

using Bytes = std::vector<uint8_t>;

// The configuration descriptors with everything they carry, as on the wire.
std::vector<Bytes> configurationsOf(const Bytes& descriptors)
{
    std::vector<Bytes> configurations;
    size_t at = kDeviceDescriptorLength;
    // Nine bytes is the length of a configuration descriptor's fixed part, so the reads of `at +
    // 1` to `at + 3` stay inside the buffer. A file shorter than the device descriptor gives an
    // empty list.
    while (at + 9 <= descriptors.size() && descriptors[at + 1] == kConfigurationDescriptorType) {
        // The total length is little-endian and covers the interface and endpoint descriptors that
        // follow: bytes 0x29 0x01 give 0x0129, or 297.
        size_t total = descriptors[at + 2] | (descriptors[at + 3] << 8);
        // A total below the fixed part is malformed, and a total of 0 would keep `at` in place and
        // loop forever.
        if (total < 9)
            break;
        // A cut-off last configuration is kept with the bytes there are. The loop condition leaves
        // at least 9 of them, so each stored configuration can be indexed up to byte 8 without
        // another check.
        total = std::min(total, descriptors.size() - at);
        configurations.emplace_back(descriptors.begin() + static_cast<long>(at),
                                    descriptors.begin() + static_cast<long>(at + total));
        at += total;
    }
    return configurations;
}

struct InterfaceEntry {
    uint8_t number = 0;
    std::vector<Bytes> associated; // the descriptors after its interface descriptor
};

// The interfaces of one configuration in their first alternate setting.
std::vector<InterfaceEntry> interfacesOf(const Bytes& configuration)
{
    std::vector<InterfaceEntry> interfaces;
    bool collecting = false;
    // Starts behind the configuration descriptor itself, whose first byte is its own length.
    for (size_t at = configuration.empty() ? 0 : configuration[0]; at + 2 <= configuration.size();) {
        size_t length = configuration[at];
        // Each descriptor begins with its length and type. A length under 2 could not hold both,
        // and 0 would stall the walk; one that runs past the end is dropped with what follows it.
        if (length < 2 || at + length > configuration.size())
            break;
        uint8_t type = configuration[at + 1];
        if (type == kInterfaceDescriptorType || type == kAssociationDescriptorType) {
            // An alternate setting other than 0 turns collecting off, so its endpoints are not
            // added to the interface found before it. An association descriptor does the same, as
            // it introduces the interfaces after it and does not belong to the one before.
            collecting = type == kInterfaceDescriptorType && length >= 9 && configuration[at + 3] == 0;
            if (collecting)
                interfaces.push_back({configuration[at + 2], {}});
        } else if (collecting) {
            interfaces.back().associated.emplace_back(configuration.begin() + static_cast<long>(at),
                                                      configuration.begin() + static_cast<long>(at + length));
        }
        at += length;
    }
    return interfaces;
}

// Owns a copy of its parsed entry, so it stays usable after the device object is gone and needs no
// lock or node.
class LinuxUsbInterface : public UsbInterface {
public:
    explicit LinuxUsbInterface(InterfaceEntry entry) : entry_(std::move(entry)) {}
    IOReturn createPlugIn() override { return io::kSuccess; }
    IOReturn queryInterface() override { return io::kSuccess; }
    std::optional<Bytes> findAssociatedDescriptor(uint8_t type) const override
    {
        // The first match wins when a type occurs more than once, as endpoint descriptors do.
        // Reading byte 1 is within bounds because interfacesOf keeps no descriptor shorter than 2
        // bytes.
        for (const auto& descriptor : entry_.associated)
            if (descriptor[1] == type)
                return descriptor;
        return std::nullopt;
    }
    IOReturn getInterfaceNumber(uint8_t& number) const override
    {
        number = entry_.number;
        return io::kSuccess;
    }

private:
    InterfaceEntry entry_;
};

// The identity and descriptors are a snapshot taken at construction, and the members holding them
// are const, so they are read without the lock. The methods ending in Locked expect the caller to
// hold `lock_`; it is not recursive, so code running under it must not call open() or close().
class LinuxUsbDevice : public UsbDevice {
public:
    LinuxUsbDevice(std::shared_ptr<const LinuxKernel> kernel, fs::path dir)
        : kernel_(std::move(kernel)), dir_(std::move(dir)),
          vendorId_(static_cast<uint16_t>(readHex(dir_ / "idVendor").value_or(0))),
          productId_(static_cast<uint16_t>(readHex(dir_ / "idProduct").value_or(0))),
          release_(static_cast<uint16_t>(readHex(dir_ / "bcdDevice").value_or(0))),
          vendorName_(readText(dir_ / "manufacturer")), serial_(readText(dir_ / "serial")),
          location_(locationOf(dir_)),
          descriptors_(readBytes(dir_ / "descriptors")), configurations_(configurationsOf(descriptors_))
    {
        unsigned bus = 0, device = 0;
        // stoul throws on empty or non-numeric text. The numbers not yet read then stay 0, and the
        // constructor still completes; the failure shows up when the node is opened.
        try {
            bus = static_cast<unsigned>(std::stoul(readText(dir_ / "busnum")));
            device = static_cast<unsigned>(std::stoul(readText(dir_ / "devnum")));
        } catch (const std::exception&) {
        }
        char name[32];
        // usbfs pads both numbers to three digits: bus 1, device 12 becomes `bus/usb/001/012`
        // under the device root.
        std::snprintf(name, sizeof name, "bus/usb/%03u/%03u", bus, device);
        node_ = (fs::path(kernel_->devRoot) / name).string();
    }
    ~LinuxUsbDevice() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        closeLocked();
    }

    uint16_t vendorId() const override { return vendorId_; }
    uint16_t productId() const override { return productId_; }
    uint16_t releaseNumber() const override { return release_; }
    std::string vendorName() const override { return vendorName_; }
    std::string serialNumber() const override { return serial_; }
    IOReturn getLocationId(uint32_t& locationId) const override
    {
        locationId = location_;
        return io::kSuccess;
    }

    IOReturn open() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (gone_)
            return io::kNoDevice;
        // Opens are not counted: a second open() succeeds on the same descriptor, and a single
        // close() ends it.
        return fd_ >= 0 ? io::kSuccess : openLocked();
    }

    IOReturn close() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        closeLocked();
        return io::kSuccess;
    }

    IOReturn deviceRequest(UsbDevRequest& request) override
    {
        // Cleared first, so the error returns below report no bytes transferred.
        request.wLenDone = 0;
        if (request.wLength > 0 && !request.pData)
            return io::kBadArgument;
        std::optional<unsigned> claim;
        // Requests to the device or an endpoint, and vendor requests, skip the driver check and
        // the claim. For example 0xA1 & 0x60 is 0x20, so it takes this branch, while 0xC1 & 0x60
        // is 0x40, vendor, and goes straight to the node.
        if ((request.bmRequestType & kRecipientMask) == kRecipientInterface &&
            (request.bmRequestType & kTypeMask) != kTypeVendor) {
            // For an interface recipient the low byte of wIndex is the interface number.
            unsigned number = request.wIndex & 0xFF;
            std::optional<fs::path> interface = interfaceDir(number);
            std::string driver = interface ? boundDriver(*interface) : std::string();
            // An interface claimed through usbfs shows `usbfs` as its driver, which includes this
            // object's own claims, so it must not count as held by a kernel driver.
            if (!driver.empty() && driver != "usbfs")
                return throughDriver(*interface, request);
            claim = number;
        }
        return withNode([&](int fd) -> IOReturn {
            // The bitmap has 32 bits, so the range check must come before the shift. A claim
            // already held on this descriptor is not requested again.
            if (claim && *claim < 32 && !(claimed_ & (1u << *claim))) {
                unsigned number = *claim;
                if (kernel_->ioctl(fd, USBDEVFS_CLAIMINTERFACE, &number) != 0)
                    return failedLocked(errno);
                // Claiming interface 3 sets bit 3 (value 8). The claim lasts until the node is
                // closed or the configuration is set, so later requests on an open device skip the
                // ioctl.
                claimed_ |= 1u << number;
            }
            usbdevfs_ctrltransfer transfer{};
            transfer.bRequestType = request.bmRequestType;
            transfer.bRequest = request.bRequest;
            transfer.wValue = request.wValue;
            transfer.wIndex = request.wIndex;
            transfer.wLength = request.wLength;
            transfer.timeout = kLinuxUsbControlTimeoutMs;
            transfer.data = request.pData;
            int done = kernel_->ioctl(fd, USBDEVFS_CONTROL, &transfer);
            if (done < 0)
                return failedLocked(errno);
            request.wLenDone = static_cast<uint32_t>(std::min<int>(done, request.wLength));
            return io::kSuccess;
        });
    }

    IOReturn reEnumerate(uint32_t) override
    {
        // The same list serves the detach loop and the reattach loop, so the interfaces let go of
        // are the ones offered back.
        std::vector<unsigned> numbers;
        for (const auto& [number, dir] : interfaceDirs())
            numbers.push_back(number);
        return withNode([&](int fd) -> IOReturn {
            auto driverCall = [&](unsigned number, int code) {
                // USBDEVFS_IOCTL wraps a command for one interface: `ifno` names the interface and
                // `ioctl_code` the action. The helper turns the outcome into 0 or the errno value.
                usbdevfs_ioctl command{};
                command.ifno = static_cast<int>(number);
                command.ioctl_code = code;
                return kernel_->ioctl(fd, USBDEVFS_IOCTL, &command) == 0 ? 0 : errno;
            };
            IOReturn result = io::kSuccess;
            for (unsigned number : numbers) {
                int error = driverCall(number, USBDEVFS_DISCONNECT);
                // With the device gone there is nothing left to reset or reattach, so this ends at
                // once.
                if (goneError(error))
                    return failedLocked(error);
                // The first real error is kept as the result, but the loop, the reset and the
                // reattaching still run, so one stubborn interface does not leave the others
                // without their drivers.
                if (error != 0 && error != ENODATA && result == io::kSuccess)
                    result = transferCodeOf(error); // no driver is ENODATA
            }
            // Forgets the claims so that closing the node issues no release calls for them after
            // the reset.
            claimed_ = 0;
            // ENODEV: the descriptors changed and the kernel enumerates the device anew itself.
            if (kernel_->ioctl(fd, USBDEVFS_RESET, nullptr) != 0 && errno != ENODEV && result == io::kSuccess)
                result = transferCodeOf(errno);
            for (unsigned number : numbers)
                driverCall(number, USBDEVFS_CONNECT);
            // Set whatever the result, so this object answers kNoDevice from here on even if a
            // step above failed.
            gone_ = true;
            return result;
        });
    }

    IOReturn getNumberOfConfigurations(uint8_t& count) const override
    {
        if (descriptors_.size() < kDeviceDescriptorLength || descriptors_[1] != kDeviceDescriptorType)
            return io::kNoDevice;
        // Byte 17 is the count the device itself declares; it can exceed `configurations_.size()`
        // when the descriptor file was cut short.
        count = descriptors_[17];
        return io::kSuccess;
    }

    IOReturn getConfigurationValue(uint8_t index, uint8_t& value) const override
    {
        if (index >= configurations_.size())
            return io::kBadArgument;
        // Byte 5 is the value that selects the configuration, which need not equal its index: the
        // first configuration commonly has value 1.
        value = configurations_[index][5];
        return io::kSuccess;
    }

    IOReturn getConfiguration(uint8_t& value) const override
    {
        if (!fs::exists(dir_ / "bConfigurationValue"))
            return io::kNoDevice;
        // Empty while the device is not configured.
        value = static_cast<uint8_t>(std::strtoul(readText(dir_ / "bConfigurationValue").c_str(), nullptr, 10));
        return io::kSuccess;
    }

    IOReturn setConfiguration(uint8_t value) override
    {
        return withNode([&](int fd) -> IOReturn {
            // The kernel refuses (EBUSY) while a driver holds an interface, our claims too.
            releaseClaimsLocked();
            // The ioctl reads an unsigned int through the pointer, so the byte must be widened
            // first.
            unsigned configuration = value;
            if (kernel_->ioctl(fd, USBDEVFS_SETCONFIGURATION, &configuration) != 0)
                return failedLocked(errno);
            return io::kSuccess;
        });
    }

    IOReturn createInterfaceIterator(std::vector<UsbInterfaceRef>& interfaces) override
    {
        // Cleared before the first check, so a failed call leaves the caller with an empty list.
        // An unconfigured device reads as 0 and normally matches no configuration.
        interfaces.clear();
        uint8_t current = 0;
        if (IOReturn result = getConfiguration(current); result != io::kSuccess)
            return result;
        for (const auto& configuration : configurations_)
            if (configuration[5] == current)
                for (auto& entry : interfacesOf(configuration))
                    interfaces.push_back(std::make_shared<LinuxUsbInterface>(std::move(entry)));
        return io::kSuccess;
    }

private:
    // Runs the call on the open node, else on the node opened for this call alone.
    template <typename Call>
    IOReturn withNode(Call&& call)
    {
        // Held for the whole call, so transfers on one device object run one after another, and
        // close() waits for a running one.
        std::lock_guard<std::mutex> guard(lock_);
        if (gone_)
            return io::kNoDevice;
        bool transient = fd_ < 0;
        if (transient)
            if (IOReturn result = openLocked(); result != io::kSuccess)
                return result;
        IOReturn result = call(fd_);
        // Also releases the claims made during the call. On a node opened by open(), both the
        // descriptor and its claims are kept for the next request.
        if (transient)
            closeLocked();
        return result;
    }

    IOReturn openLocked()
    {
        int fd = kernel_->open(node_, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // Saved before logging, which may change errno.
            int error = errno;
            logOpenFailure(node_, error);
            return transferCodeOf(error);
        }
        fd_ = fd;
        claimed_ = 0;
        return io::kSuccess;
    }

    void closeLocked()
    {
        if (fd_ < 0)
            return;
        // The releases go through `fd_`, so they must come before it is closed.
        releaseClaimsLocked();
        kernel_->close(fd_);
        fd_ = -1;
    }

    void releaseClaimsLocked()
    {
        for (unsigned number = 0; number < 32; ++number)
            if (claimed_ & (1u << number))
                kernel_->ioctl(fd_, USBDEVFS_RELEASEINTERFACE, &number);
        claimed_ = 0;
    }

    // Turns an errno into a result and remembers a departure, so that later calls stop at the flag
    // before touching the node.
    IOReturn failedLocked(int error)
    {
        if (goneError(error))
            gone_ = true;
        return transferCodeOf(error);
    }

    // The interfaces of the active configuration, as sysfs lists them.
    std::vector<std::pair<unsigned, fs::path>> interfaceDirs() const
    {
        std::vector<std::pair<unsigned, fs::path>> found;
        std::error_code error;
        // Other folders below the device, such as its endpoint and power folders, have no
        // bInterfaceNumber and are skipped. An unreadable device folder gives an empty list.
        for (const auto& entry : fs::directory_iterator(dir_, error))
            if (auto number = readHex(entry.path() / "bInterfaceNumber"))
                found.emplace_back(*number, entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    std::optional<fs::path> interfaceDir(unsigned number) const
    {
        for (auto& [n, dir] : interfaceDirs())
            if (n == number)
                return dir;
        return std::nullopt;
    }

    static std::string boundDriver(const fs::path& interface)
    {
        std::error_code error;
        // `driver` is a symlink to the driver's folder, so its last component is the name, for
        // example `usbhid`. A missing link means that no driver is bound.
        fs::path target = fs::read_symlink(interface / "driver", error);
        return error ? std::string() : target.filename().string();
    }

    // The HID device the kernel made of the interface; none for another driver.
    static std::optional<fs::path> hidDeviceOf(const fs::path& interface)
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(interface, error))
            if (fs::exists(entry.path() / "report_descriptor"))
                return entry.path();
        return std::nullopt;
    }

    // A request to an interface a kernel driver holds: the HID driver answers
    // the report descriptor (its copy of what the device gave) and GET_REPORT
    // (through hidraw, on the same control pipe).
    IOReturn throughDriver(const fs::path& interface, UsbDevRequest& request)
    {
        {
            // The lock covers just the flag. What follows uses const members and a descriptor of
            // its own, so a slow report does not hold up other calls on this device.
            std::lock_guard<std::mutex> guard(lock_);
            if (gone_)
                return io::kNoDevice;
        }
        std::optional<fs::path> hid = hidDeviceOf(interface);
        if (!hid)
            return io::kExclusiveAccess;
        auto answer = [&](const uint8_t* bytes, size_t length) {
            // Cuts the reply to the caller's buffer: a 120-byte descriptor asked for with wLength
            // 64 copies 64 bytes and reports 64. With wLength 0 `pData` may be null, hence the
            // check before memcpy.
            size_t n = std::min<size_t>(length, request.wLength);
            if (n > 0)
                std::memcpy(request.pData, bytes, n);
            request.wLenDone = static_cast<uint32_t>(n);
            return io::kSuccess;
        };
        if (request.bmRequestType == kStandardInterfaceIn && request.bRequest == kGetDescriptor &&
            (request.wValue >> 8) == kReportDescriptorType) {
            Bytes descriptor = readBytes(*hid / "report_descriptor");
            return descriptor.empty() ? io::kNoDevice : answer(descriptor.data(), descriptor.size());
        }
        // wValue carries the report type in its high byte and the report id in its low byte:
        // 0x0307 is feature report 7. Output reports and requests other than GET_REPORT are
        // refused below, leaving the interface with its driver.
        uint8_t reportType = static_cast<uint8_t>(request.wValue >> 8);
        if (request.bmRequestType != kClassInterfaceIn || request.bRequest != kHidGetReport ||
            (reportType != kHidInputReport && reportType != kHidFeatureReport))
            return io::kExclusiveAccess;
        std::string node;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(*hid / "hidraw", error))
            node = (fs::path(kernel_->devRoot) / entry.path().filename()).string();
        if (node.empty())
            return io::kExclusiveAccess;
        int fd = kernel_->open(node, O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            int failure = errno;
            logOpenFailure(node, failure);
            return transferCodeOf(failure);
        }
        // hidraw puts the report id first, also the 0 of a device without ids.
        uint8_t reportId = static_cast<uint8_t>(request.wValue & 0xFF);
        // With id 0 the device sends no id byte, so the leading 0 is hidraw's and must be dropped.
        // With wLength 64 the buffer is 65 bytes, a result of 65 becomes 64, and the copy starts
        // at byte 1. For id 7 the id is part of the report on the wire, so nothing is skipped.
        size_t skip = reportId == 0 ? 1 : 0;
        Bytes bytes(request.wLength + skip, 0);
        // A nonzero id with wLength 0 would leave no room for the id byte written next.
        if (bytes.empty())
            bytes.resize(1);
        bytes[0] = reportId;
        // The buffer size is encoded in the ioctl number, so it must be the size after the
        // adjustments above.
        unsigned long call = reportType == kHidInputReport ? HIDIOCGINPUT(bytes.size()) : HIDIOCGFEATURE(bytes.size());
        int got = kernel_->ioctl(fd, call, bytes.data());
        // Taken before the close, which may overwrite errno.
        int failure = errno;
        kernel_->close(fd);
        if (got < 0)
            return transferCodeOf(failure);
        // The comparison keeps the unsigned subtraction from wrapping when the reply holds no more
        // than the id byte.
        size_t given = static_cast<size_t>(got) > skip ? static_cast<size_t>(got) - skip : 0;
        return answer(bytes.data() + skip, given);
    }

    const std::shared_ptr<const LinuxKernel> kernel_;
    const fs::path dir_;
    const uint16_t vendorId_, productId_, release_;
    const std::string vendorName_, serial_;
    const uint32_t location_;
    const Bytes descriptors_;
    // Parsed from `descriptors_`, so it must be declared after it: members are initialised in
    // declaration order.
    const std::vector<Bytes> configurations_;
    std::string node_;

    // Guards `fd_`, `claimed_` and `gone_`.
    std::mutex lock_;
    int fd_ = -1;
    uint32_t claimed_ = 0; // interfaces claimed through fd_
    // Not reset once set; open() does not revive the object.
    bool gone_ = false;
};

// Keeps just the folder, so the name is read afresh on each call, and each query builds a separate
// device with its own descriptor, claims and lock.
class LinuxUsbService : public UsbService {
public:
    LinuxUsbService(std::shared_ptr<const LinuxKernel> kernel, fs::path dir)
        : kernel_(std::move(kernel)), dir_(std::move(dir))
    {
    }
    std::string registryName() const override { return readText(dir_ / "product"); }
    IOReturn createPlugIn() override { return io::kSuccess; }
    IOReturn queryDeviceInterface(UsbDeviceRef& device) override
    {
        // The device may have been unplugged since it was listed, which removes its folder.
        if (!fs::exists(dir_ / "idVendor"))
            return io::kNoDevice;
        device = std::make_shared<LinuxUsbDevice>(kernel_, dir_);
        return io::kSuccess;
    }

private:
    std::shared_ptr<const LinuxKernel> kernel_;
    fs::path dir_;
};

} // namespace

std::vector<UsbServiceRef> linuxUsbDevices(std::shared_ptr<const LinuxKernel> kernel, std::optional<uint16_t> vendorId,
                                           std::optional<uint16_t> productId)
{
    std::vector<fs::path> dirs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(kernel->sysfsRoot) / "bus" / "usb" / "devices", error))
        if (fs::exists(entry.path() / "idVendor"))
            dirs.push_back(entry.path());
    // Directory order is unspecified, so sorting makes the result repeatable. The order is
    // textual: `1-10` comes before `1-2`.
    std::sort(dirs.begin(), dirs.end());
    std::vector<UsbServiceRef> found;
    for (const auto& dir : dirs) {
        // An unreadable id compares unequal to the wanted one, so such a device is left out when a
        // filter is set and listed when none is.
        if (vendorId && readHex(dir / "idVendor") != *vendorId)
            continue;
        if (productId && readHex(dir / "idProduct") != *productId)
            continue;
        found.push_back(std::make_shared<LinuxUsbService>(kernel, dir));
    }
    return found;
}

} // namespace Korvane::Platform
