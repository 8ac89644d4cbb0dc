// The Linux backend of the HID manager (Platform/Hid.h): hidraw nodes found in
// sysfs by vendor id, their report descriptors, feature, output and input
// reports through the hidraw interface, and the USB properties of the device
// each node belongs to; and of the USB registry (Platform/Usb.h) over sysfs
// and usbfs.
//
// Every call into the kernel goes through `LinuxKernel`, so tests drive the
// backend over a fake sysfs tree and fake device nodes. Functions answer like
// the system calls they stand for: -1 with errno set on failure.
//
// Threads: a manager that is open runs one watcher thread that sleeps in
// `poll` on the monitor and the nodes of its opened devices, and posts
// arrivals, removals and input reports to the manager's run loop; it is
// joined by `close` and by the destructor.
#pragma once

#include "Platform/Hid.h"
#include "Platform/Usb.h"

#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/types.h>

namespace Korvane::Platform {

// Arrivals and removals of hidraw nodes, once the device manager has set them up.
class LinuxHidMonitor {
public:
    struct Notice {
        bool added = false; // else removed
        std::string name;   // the node's name, "hidraw3"
    };
    virtual ~LinuxHidMonitor() = default;
    // Readable while a notice waits.
    virtual int fd() const = 0;
    // The next notice; none when none waits.
    virtual std::optional<Notice> next() = 0;
};

struct LinuxKernel {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    std::function<int(const std::string& path, int flags)> open;
    std::function<int(int fd)> close;
    std::function<int(int fd, unsigned long request, void* argument)> ioctl;
    std::function<ssize_t(int fd, void* buffer, size_t length)> read;
    std::function<ssize_t(int fd, const void* data, size_t length)> write;
    std::function<int(pollfd* fds, nfds_t count, int timeoutMs)> poll;
    // A monitor of hidraw arrivals and removals; null when none can be had.
    std::function<std::unique_ptr<LinuxHidMonitor>()> monitor;

    // The real system calls over /sys and /dev.
    static LinuxKernel system();
};

// The USB devices in sysfs (`<sysfsRoot>/bus/usb/devices`) with this vendor
// and product id (any when unset), in name order. Their device interfaces
// reach the device through usbfs (`<devRoot>/bus/usb/BBB/DDD`): control
// transfers on the default pipe time out after `kLinuxUsbControlTimeoutMs`.
// A request to an interface that a kernel driver holds does not take the
// interface from it: a HID interface's report descriptor and GET_REPORT
// requests are answered through the kernel's HID driver (sysfs and hidraw),
// any other request answers kExclusiveAccess. A free interface is claimed for
// the request and released on close. Re-enumeration lets the kernel drivers go
// of every interface, resets the device and lets them bind again, so the
// device's hidraw nodes leave and arrive again; the device object is done
// with afterwards (kNoDevice).
std::vector<UsbServiceRef> linuxUsbDevices(std::shared_ptr<const LinuxKernel> kernel, std::optional<uint16_t> vendorId,
                                           std::optional<uint16_t> productId);

inline constexpr unsigned kLinuxUsbControlTimeoutMs = 5000;

// A manager over this kernel.
std::shared_ptr<HidManager> createLinuxHidManager(std::shared_ptr<const LinuxKernel> kernel);

// The name of the installed udev rule file that lets the logged-in user open
// the hidraw and usbfs nodes.
inline constexpr const char* kLinuxHidRuleFile = "70-oskell-headsets.rules";

} // namespace Korvane::Platform
