/*
 * Finds hidraw nodes through sysfs, describes each as a HID device and moves reports through the
 * node's file descriptor. Opening a manager scans the nodes, then starts a watcher thread that
 * polls a wake pipe, the udev monitor and the nodes of opened devices. Arrivals, removals and
 * input reports are posted as blocks to the scheduled run loop, while transfers run on the
 * caller's thread. Manager, watcher, devices and blocks meet in one shared core, whose mutex
 * guards the device lists, the callbacks and the run loop.
 */
#include "Platform/LinuxHid.h"

#include "Foundation/LogWriter.h"
#include "Platform/HidReports.h"
#include "Platform/LinuxSysfs.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <libudev.h>
#include <linux/hidraw.h>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace Korvane::Platform {

namespace fs = std::filesystem;

namespace {

// The udev monitor: notices are sent once udev has applied its rules, so an
// added node already carries the permissions the rules give.
class UdevMonitor : public LinuxHidMonitor {
public:
    static std::unique_ptr<LinuxHidMonitor> open()
    {
        udev* context = udev_new();
        if (!context)
            return nullptr;
        udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
        // The filter goes in before receiving is enabled, so events of other subsystems do not
        // queue up. A failure at any step releases what was made so far.
        if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            if (monitor)
                udev_monitor_unref(monitor);
            udev_unref(context);
            return nullptr;
        }
        return std::unique_ptr<LinuxHidMonitor>(new UdevMonitor(context, monitor));
    }
    ~UdevMonitor() override
    {
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }
    int fd() const override { return udev_monitor_get_fd(monitor_); }
    // Takes queued events until one is an addition or a removal. Other actions are skipped here,
    // because an empty answer tells the caller that the queue is drained.
    std::optional<Notice> next() override
    {
        for (;;) {
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (!device)
                return std::nullopt;
            const char* action = udev_device_get_action(device);
            const char* name = udev_device_get_sysname(device);
            std::optional<Notice> notice;
            if (action && name && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
                notice = Notice{std::strcmp(action, "add") == 0, name};
            udev_device_unref(device);
            if (notice)
                return notice;
        }
    }

private:
    UdevMonitor(udev* context, udev_monitor* monitor) : context_(context), monitor_(monitor) {}
    udev* context_;
    udev_monitor* monitor_;
};

} // namespace

// Each entry hands on the system call's result and leaves errno as the call set it; callers read
// errno right after a failure.
LinuxKernel LinuxKernel::system()
{
    LinuxKernel k;
    k.open = [](const std::string& path, int flags) { return ::open(path.c_str(), flags); };
    k.close = [](int fd) { return ::close(fd); };
    k.ioctl = [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); };
    k.read = [](int fd, void* buffer, size_t length) { return ::read(fd, buffer, length); };
    k.write = [](int fd, const void* data, size_t length) { return ::write(fd, data, length); };
    k.poll = [](pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); };
    k.monitor = [] { return UdevMonitor::open(); };
    return k;
}

namespace linuxsys {

void logError(const std::string& text)
{
    LogWriter_error(text.c_str(), __PRETTY_FUNCTION__, "<>");
}

// A missing or unreadable file gives an empty vector, not an error, so callers treat "absent" and
// "empty" alike.
std::vector<uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sysfs ends its values with a newline; "1.4\n" comes back as "1.4".
std::string readText(const fs::path& path)
{
    const std::vector<uint8_t> bytes = readBytes(path);
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The text is read as hexadecimal with or without a prefix: "0100" gives 256. Empty text or text
// that does not start with a number gives no value.
std::optional<uint32_t> readHex(const fs::path& path)
{
    std::string text = readText(path);
    if (text.empty())
        return std::nullopt;
    try {
        return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Packs the bus number into the top byte and the port path into the 24 bits below, first port
// highest. Bus 3 with path "1.4" sets 1 << 20 and 4 << 16, which gives 0x03140000. Without a
// readable bus number the result is 0.
uint32_t locationOf(const fs::path& usbDevice)
{
    constexpr unsigned kPortBits = 24;
    constexpr uint32_t kWidePort = 0xFF;
    constexpr uint32_t kNumberedMark = 0x001; // an escaped port below 16: no path gives it
    auto decimal = [](const std::string& text) -> std::optional<uint32_t> {
        try {
            return static_cast<uint32_t>(std::stoul(text));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    std::optional<uint32_t> bus = decimal(readText(usbDevice / "busnum"));
    if (!bus)
        return 0;
    uint32_t ports = 0;
    unsigned used = 0;
    bool fits = true;
    std::stringstream path(readText(usbDevice / "devpath"));
    for (std::string text; fits && std::getline(path, text, '.');) {
        uint32_t port = decimal(text).value_or(0);
        if (port == 0) // a root hub
            break;
        unsigned width = port <= 0xF ? 4 : 12;
        // The 24 bits hold six ports up to 15, or two wider ones; a longer path or a port above
        // 255 ends the loop and takes the numbered form below.
        fits = port <= kWidePort && used + width <= kPortBits;
        if (fits) {
            used += width;
            // Port 18 alone on bus 1 uses 12 bits: 0x12 << 12, so the location is 0x01012000.
            ports |= port << (kPortBits - used); // a wide port is a zero nibble, then its two
        }
    }
    // Bus 2 with device number 9 gives 0x02001009. A device number is assigned at plug-in, so
    // unlike a port path this value can differ after the device is plugged in again.
    if (!fits)
        ports = kNumberedMark << (kPortBits - 12) | (decimal(readText(usbDevice / "devnum")).value_or(0) & 0xFFF);
    return (*bus & 0xFF) << kPortBits | ports;
}

IOReturn codeOf(int error)
{
    switch (error) {
    case ENODEV:
    case ENOENT:
    case ENXIO:
    case ESHUTDOWN:
        return io::kNoDevice;
    case EPIPE:
    case ETIMEDOUT:
    case EPROTO:
    case EIO:
        return io::kNotResponding;
    case EINVAL:
    case EFAULT:
        return io::kBadArgument;
    case EACCES:
    case EPERM:
        return io::kNotPermitted;
    default:
        return io::kError;
    }
}

// Used for output reports, where a stall, a timeout, a busy device and an overflow must stay
// distinguishable. Other transfers go through codeOf, which turns both EPIPE and ETIMEDOUT into
// kNotResponding.
IOReturn transferCodeOf(int error)
{
    switch (error) {
    case EPIPE:
        return io::kPipeStalled;
    case ETIMEDOUT:
        return io::kTimeout;
    case EBUSY:
        return io::kExclusiveAccess;
    case EOVERFLOW:
        return io::kOverrun;
    default:
        return codeOf(error);
    }
}

// Narrower than the kNoDevice group of codeOf: ENOENT answers kNoDevice there, but does not make a
// transfer mark the device as gone.
bool goneError(int error)
{
    return error == ENODEV || error == ESHUTDOWN || error == ENXIO;
}

void logOpenFailure(const std::string& node, int error)
{
    if (error == EACCES || error == EPERM)
        logError("cannot open " + node + " (" + std::strerror(error) + "): install the udev rule " + kLinuxHidRuleFile +
                 " so that the logged-in user may open the headset");
    else
        logError("cannot open " + node + ": " + std::strerror(error));
}

} // namespace linuxsys

using namespace linuxsys;

namespace {

using PropertyMap = std::map<std::string, HidProperty, std::less<>>;

// The buses of HID_ID.
constexpr unsigned kBusUsb = 0x0003;
constexpr unsigned kBusBluetooth = 0x0005;

// One hidraw node as sysfs describes it.
struct NodeInfo {
    std::string node; // the device node path
    unsigned bus = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string hidName;
    std::string hidUniq;
    fs::path hidDir;
    std::optional<fs::path> usbDir; // the USB device of a node on the USB bus
};

// Gives nothing when the entry's device link cannot be resolved or its uevent has no complete
// HID_ID, as happens when the node leaves while it is being read.
std::optional<NodeInfo> describeNode(const LinuxKernel& kernel, const fs::path& classEntry)
{
    NodeInfo info;
    info.node = (fs::path(kernel.devRoot) / classEntry.filename()).string();
    std::error_code error;
    // The symlink has to be resolved here, since the search for the USB device below climbs from
    // this directory through its real parents.
    info.hidDir = fs::canonical(classEntry / "device", error);
    if (error)
        return std::nullopt;
    std::ifstream uevent(info.hidDir / "uevent");
    bool haveId = false;
    for (std::string line; std::getline(uevent, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key == "HID_ID") {
            unsigned bus = 0, vendor = 0, product = 0;
            // The fields are hexadecimal: "0003:00001234:00005678" gives bus 3, vendor 0x1234 and
            // product 0x5678. All three must parse, or the node is left out.
            if (std::sscanf(value.c_str(), "%x:%x:%x", &bus, &vendor, &product) == 3) {
                info.bus = bus;
                info.vendorId = static_cast<uint16_t>(vendor);
                info.productId = static_cast<uint16_t>(product);
                haveId = true;
            }
        } else if (key == "HID_NAME") {
            info.hidName = value;
        } else if (key == "HID_UNIQ") {
            info.hidUniq = value;
        }
    }
    if (!haveId)
        return std::nullopt;
    // Over Bluetooth the HID device sits below the dongle's USB interface, and
    // over uhid below no USB device: only a device on the USB bus has its own.
    if (info.bus != kBusUsb)
        return info;
    // Made canonical as well, so that comparing it with the resolved parents works when the
    // configured root is itself a link.
    fs::path root = fs::canonical(kernel.sysfsRoot, error);
    for (fs::path dir = info.hidDir.parent_path(); !error && dir.has_relative_path() && dir != root;
         dir = dir.parent_path()) {
        // The nearest match wins, because the hubs further up carry the same files. A USB
        // interface directory on the way has no idVendor and is passed over.
        if (fs::exists(dir / "idVendor") && fs::exists(dir / "busnum")) {
            info.usbDir = dir;
            break;
        }
    }
    return info;
}

// The hidraw nodes present now, in node-number order.
std::vector<NodeInfo> scanNodes(const LinuxKernel& kernel)
{
    std::vector<std::pair<long, fs::path>> entries;
    std::error_code error;
    // With the error code given, a missing class directory yields no entries in place of an
    // exception.
    for (const auto& entry : fs::directory_iterator(fs::path(kernel.sysfsRoot) / "class" / "hidraw", error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("hidraw", 0) != 0)
            continue;
        // A name with no number after the prefix makes stol throw, and the entry is skipped.
        try {
            entries.emplace_back(std::stol(name.substr(6)), entry.path());
        } catch (const std::exception&) {
        }
    }
    // Sorting by number puts hidraw9 before hidraw10, which sorting by name would reverse.
    std::sort(entries.begin(), entries.end());
    std::vector<NodeInfo> nodes;
    for (const auto& [number, path] : entries)
        if (auto info = describeNode(kernel, path))
            nodes.push_back(std::move(*info));
    return nodes;
}

// The report descriptor through the node's ioctls, else sysfs' copy.
std::vector<uint8_t> readDescriptor(const LinuxKernel& kernel, const NodeInfo& info)
{
    // Read-only access is enough for the descriptor. A refused open is not logged or reported
    // here; it leads to the sysfs copy, so a device can be described before the user may open it.
    int fd = kernel.open(info.node, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        int size = 0;
        std::vector<uint8_t> bytes;
        // The size is checked against the fixed array of the kernel's structure before it is used
        // as a copy length.
        if (kernel.ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
            auto descriptor = std::make_unique<hidraw_report_descriptor>();
            // The kernel reads this field to learn how many bytes to copy out, so it must be set
            // before the call.
            descriptor->size = static_cast<uint32_t>(size);
            if (kernel.ioctl(fd, HIDIOCGRDESC, descriptor.get()) == 0)
                bytes.assign(descriptor->value, descriptor->value + size);
        }
        kernel.close(fd);
        if (!bytes.empty())
            return bytes;
    }
    return readBytes(info.hidDir / "report_descriptor");
}

// A Bluetooth device's location: the low four bytes of its address
// ("aa:bb:cc:dd:ee:ff", its HID_UNIQ), so that two headsets of one model are
// told apart.
std::optional<uint32_t> bluetoothLocation(const std::string& address)
{
    unsigned b[6];
    char end;
    // The trailing %c catches text after the sixth byte: a longer string converts seven items and
    // is refused, as is a shorter one.
    if (std::sscanf(address.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &end) != 6)
        return std::nullopt;
    // "aa:bb:cc:dd:ee:ff" gives 0xCCDDEEFF.
    return (uint32_t{b[2]} << 24) | (b[3] << 16) | (b[4] << 8) | b[5];
}

// Starts from the names HID_NAME and HID_UNIQ gave and lets non-empty USB strings replace them.
// Version number comes from USB alone, and a location is set for USB devices and for Bluetooth
// devices with a parsable address.
PropertyMap propertiesOf(const NodeInfo& info, const std::vector<uint8_t>& descriptor, const HidDescriptorFacts& facts)
{
    PropertyMap map;
    map[std::string(hidkey::kVendorID)] = int64_t{info.vendorId};
    map[std::string(hidkey::kProductID)] = int64_t{info.productId};
    map[std::string(hidkey::kMaxInputReportSize)] = facts.maxInput;
    map[std::string(hidkey::kMaxOutputReportSize)] = facts.maxOutput;
    map[std::string(hidkey::kMaxFeatureReportSize)] = facts.maxFeature;
    map[std::string(hidkey::kPrimaryUsage)] = int64_t{facts.primaryUsage};
    map[std::string(hidkey::kPrimaryUsagePage)] = int64_t{facts.primaryUsagePage};
    map[std::string(hidkey::kReportDescriptor)] = descriptor;
    std::string product = info.hidName, manufacturer, serial = info.hidUniq;
    if (info.usbDir) {
        const fs::path& usb = *info.usbDir;
        map[std::string(hidkey::kVersionNumber)] = int64_t{readHex(usb / "bcdDevice").value_or(0)};
        // The system gives the location as a signed 32-bit number.
        uint32_t location = locationOf(usb);
        // Bus numbers from 128 up turn negative: 0x80100000 is stored as -2146435072. A reader has
        // to cast back to 32 unsigned bits to see the path.
        map[std::string(hidkey::kLocationID)] = int64_t{static_cast<int32_t>(location)};
        if (auto text = readText(usb / "product"); !text.empty())
            product = text;
        manufacturer = readText(usb / "manufacturer");
        if (auto text = readText(usb / "serial"); !text.empty())
            serial = text;
    } else if (auto location = info.bus == kBusBluetooth ? bluetoothLocation(info.hidUniq) : std::nullopt) {
        map[std::string(hidkey::kLocationID)] = int64_t{static_cast<int32_t>(*location)};
    }
    // Empty texts are left out, so asking for them answers "missing" and not an empty string.
    if (!product.empty())
        map[std::string(hidkey::kProduct)] = product;
    if (!manufacturer.empty())
        map[std::string(hidkey::kManufacturer)] = manufacturer;
    if (!serial.empty())
        map[std::string(hidkey::kSerialNumber)] = serial;
    return map;
}

class LinuxHidDevice;

// What a manager shares with its watcher thread, its devices and the blocks it posts.
struct ManagerCore : std::enable_shared_from_this<ManagerCore> {
    explicit ManagerCore(std::shared_ptr<const LinuxKernel> k) : kernel(std::move(k)) {}

    // An empty list takes every vendor. The caller holds `lock`, since the list can be replaced
    // from another thread.
    bool matches(uint16_t vendorId) const
    {
        return vendorIds.empty() || std::find(vendorIds.begin(), vendorIds.end(), vendorId) != vendorIds.end();
    }
    // Posts the arrival or removal to the run loop. Caller holds `lock`.
    void postLocked(const std::shared_ptr<LinuxHidDevice>& device, bool arrival);
    // The loop and mode are copied under the lock and used after it is released. With no run loop
    // scheduled the block is dropped, so input reports read at that time are lost.
    void post(RunLoop::Block block)
    {
        RunLoopRef target;
        std::string targetMode;
        {
            std::lock_guard<std::mutex> guard(lock);
            target = loop;
            targetMode = mode;
        }
        if (target)
            target->performAsync(std::move(block), targetMode);
    }
    void deviceGone(const std::shared_ptr<LinuxHidDevice>& device);
    // Watcher thread: a notice of the monitor.
    void noticed(const LinuxHidMonitor::Notice& notice);

    // The watch list: the nodes of opened devices.
    void watch(const std::shared_ptr<LinuxHidDevice>& device);
    void unwatch(const LinuxHidDevice* device);
    // The caller holds `lock`, under which the pipe is also closed. The pipe does not block, and a
    // write that fails because it is full does no harm: the bytes already in it wake the watcher.
    void wakeWatcher()
    {
        if (wakeWrite >= 0) {
            char byte = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeWrite, &byte, 1);
        }
    }

    const std::shared_ptr<const LinuxKernel> kernel;
    mutable std::mutex lock;
    std::vector<uint16_t> vendorIds;
    HidDeviceCallback matching = nullptr;
    void* matchingContext = nullptr;
    HidDeviceCallback removal = nullptr;
    void* removalContext = nullptr;
    RunLoopRef loop;
    std::string mode;
    // Blocks already queued check this again when they run, so clearing it silences arrivals and
    // removals still waiting in the run loop.
    bool open = false;
    // The manager's address, not owned. The manager's destructor clears `open`, which keeps later
    // blocks from passing it on.
    void* sender = nullptr;
    std::vector<std::shared_ptr<LinuxHidDevice>> devices; // present, in arrival order

    std::condition_variable watchChanged;
    // Holds opened devices alive until they are closed or gone, even if the client lets go of its
    // reference.
    std::vector<std::shared_ptr<LinuxHidDevice>> watched;
    uint64_t watchGeneration = 0; // changes of `watched`
    uint64_t watchSeen = 0;       // the generation the watcher polls with
    // The watcher drains it without the lock. That works because it is set before the thread
    // starts and taken away only after the thread has been joined.
    std::unique_ptr<LinuxHidMonitor> monitor; // set while open
    bool watcherRunning = false;
    std::thread::id watcherThread;
    bool stopping = false;
    int wakeRead = -1;
    int wakeWrite = -1;
};

// Transfers and input reads share the descriptor lock and can run side by side; opening and
// closing take it exclusively. The gone mark is set once and not cleared, so a device that has
// left cannot be opened again; a node that returns gets a new object.
class LinuxHidDevice : public HidDevice, public std::enable_shared_from_this<LinuxHidDevice> {
public:
    // The core must be alive here, because the kernel table is fetched through it; `core_` is
    // declared before `kernel_` so that it is initialised first. The read buffer has at least 64
    // bytes, so a descriptor that gives 0 or 17 still gets 64, and one that gives 100 gets 100.
    LinuxHidDevice(std::weak_ptr<ManagerCore> core, NodeInfo info, PropertyMap properties, bool reportIds,
                   size_t inputSize)
        : core_(std::move(core)), kernel_(core_.lock()->kernel), info_(std::move(info)),
          properties_(std::move(properties)), reportIds_(reportIds), inputSize_(std::max<size_t>(inputSize, 64))
    {
    }
    // Closes a node the client left open. The device holds its own reference to the kernel table,
    // so this works after the manager has gone.
    ~LinuxHidDevice() override
    {
        if (fd_ >= 0)
            kernel_->close(fd_);
    }

    HidProperty property(std::string_view key) const override
    {
        auto it = properties_.find(key);
        return it == properties_.end() ? HidProperty{} : it->second;
    }

    // Opening twice keeps the first descriptor and succeeds, since the watch list ignores
    // duplicates. The options are not used.
    IOReturn open(uint32_t) override
    {
        if (gone_.load())
            return io::kNoDevice;
        {
            // Taken exclusively so that two threads opening at once end up with one descriptor.
            std::unique_lock<std::shared_mutex> guard(fdLock_);
            if (fd_ < 0) {
                int fd = kernel_->open(info_.node, O_RDWR | O_CLOEXEC | O_NONBLOCK);
                if (fd < 0) {
                    // Saved first, since building and writing the log text may change errno.
                    int error = errno;
                    logOpenFailure(info_.node, error);
                    return codeOf(error);
                }
                fd_ = fd;
            }
        }
        // Set before the node is watched; the delivery gate tests it, and the first report could
        // otherwise be turned away.
        opened_.store(true);
        // Without a live manager core the device still does transfers, but no input reports
        // arrive.
        if (auto core = core_.lock())
            core->watch(shared_from_this());
        return io::kSuccess;
    }

    IOReturn close(uint32_t) override
    {
        // The order matters. Clearing the flag turns away reports already posted, and unwatching
        // waits until the watcher has left the node out of its poll. Closing the descriptor
        // earlier could leave the watcher polling a number the system has given to another file.
        opened_.store(false);
        if (auto core = core_.lock())
            core->unwatch(this);
        int fd;
        {
            // The exclusive lock waits for transfers under way; later ones find -1 and answer
            // kNotOpen.
            std::unique_lock<std::shared_mutex> guard(fdLock_);
            fd = fd_;
            fd_ = -1;
        }
        if (fd >= 0)
            kernel_->close(fd);
        return gone_.load() ? io::kNoDevice : io::kSuccess;
    }

    void registerInputReportCallback(uint8_t* buffer, long length, HidInputReportCallback callback,
                                     void* context) override
    {
        input_.registerCallback(buffer, length, callback, context);
    }

    IOReturn setReport(HidReportType type, uint32_t reportId, const uint8_t* data, long length) override
    {
        if (type != HidReportType::Output && type != HidReportType::Feature)
            return io::kUnsupported;
        if (length < 0 || (length > 0 && !data))
            return io::kBadArgument;
        // On the wire the first byte is the report id, 0 for devices without.
        size_t offset = reportId == 0 ? 1 : 0;
        // With id 0, three data bytes become four with a leading zero. With id 5 the data already
        // starts with 5 and goes out unchanged. An empty report is refused for a numbered id but
        // sent as a single zero byte for id 0.
        std::vector<uint8_t> bytes(offset + static_cast<size_t>(length), 0);
        if (bytes.empty())
            return io::kBadArgument;
        if (length > 0)
            std::memcpy(bytes.data() + offset, data, static_cast<size_t>(length));
        // A halted endpoint answers an output report with EPIPE, or ETIMEDOUT
        // after the kernel's 5 s: neither is "not responding", which the HID
        // layer would try again.
        if (type == HidReportType::Output)
            return call([&](int fd) -> long { return kernel_->write(fd, bytes.data(), bytes.size()); }, transferCodeOf);
        // Feature reports go through an ioctl whose request number carries the length, and their
        // errors take the default mapping.
        return call([&](int fd) -> long { return kernel_->ioctl(fd, HIDIOCSFEATURE(bytes.size()), bytes.data()); });
    }

    IOReturn getReport(HidReportType type, uint32_t reportId, uint8_t* buffer, long& length) override
    {
        if (type != HidReportType::Feature && type != HidReportType::Input)
            return io::kUnsupported;
        if (!buffer || length <= 0)
            return io::kBadArgument;
        // The kernel gives the report id first, also 0 for devices without.
        std::vector<uint8_t> bytes(static_cast<size_t>(length) + 1, 0);
        // On input this byte tells the kernel which report is wanted.
        bytes[0] = static_cast<uint8_t>(reportId);
        long got = 0;
        // The byte count is kept in `got`, because the helper returns a status code and discards
        // the count.
        IOReturn result = call([&](int fd) -> long {
            unsigned long request = type == HidReportType::Feature ? HIDIOCGFEATURE(bytes.size())
                                                                   : HIDIOCGINPUT(bytes.size());
            got = kernel_->ioctl(fd, request, bytes.data());
            return got;
        });
        if (result != io::kSuccess) {
            length = 0;
            return result;
        }
        // For id 0 and a caller's buffer of 8, the kernel may give 9 bytes; the first is skipped
        // and 8 are copied. For id 5 nothing is skipped, since the caller expects the id in byte
        // 0, and the result is cut to 8.
        size_t skip = reportId == 0 ? 1 : 0;
        size_t given = got > static_cast<long>(skip) ? static_cast<size_t>(got) - skip : 0;
        given = std::min(given, static_cast<size_t>(length));
        if (given > 0)
            std::memcpy(buffer, bytes.data() + skip, given);
        length = static_cast<long>(given);
        return io::kSuccess;
    }

    enum class ReadResult { Report, Nothing, Gone };

    // Watcher thread: one input report from the node.
    ReadResult readInput(std::vector<uint8_t>& bytes)
    {
        // The node was opened non-blocking, so the read returns at once and does not hold up a
        // close that waits for this lock.
        std::shared_lock<std::shared_mutex> guard(fdLock_);
        if (fd_ < 0)
            return ReadResult::Nothing;
        bytes.resize(inputSize_);
        ssize_t n = kernel_->read(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.resize(static_cast<size_t>(n));
            return ReadResult::Report;
        }
        // These errors say that no report is there at the moment; the node is polled again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return ReadResult::Nothing;
        // A read of 0 bytes and other errors both count as the node having gone.
        return ReadResult::Gone;
    }

    // Watcher thread: the node to poll, -1 when closed.
    int pollFd() const
    {
        std::shared_lock<std::shared_mutex> guard(fdLock_);
        return fd_;
    }

    void deliverInput(const std::vector<uint8_t>& bytes)
    {
        // The gate is tested when the block runs on the run loop, not when the report was read, so
        // a report queued before a close or removal is dropped.
        input_.deliver(bytes, reportIds_, this, [this] { return !gone_.load() && opened_.load(); });
    }

    // True the first time.
    bool markGone()
    {
        // The watcher and a failing transfer can notice the loss at the same time; the exchange
        // lets one of them carry on with the removal.
        if (gone_.exchange(true))
            return false;
        input_.dropBuffer();
        return true;
    }
    bool gone() const { return gone_.load(); }
    uint16_t vendorId() const { return info_.vendorId; }
    const std::string& node() const { return info_.node; }

private:
    // Runs a transfer on the open node; a node that has gone marks the device
    // gone, another failure answers `codeFor` its errno.
    template <typename Call>
    IOReturn call(Call&& transfer, IOReturn (*codeFor)(int) = codeOf)
    {
        if (gone_.load())
            return io::kNoDevice;
        long result;
        int error;
        {
            // Held during the whole transfer, so the descriptor cannot be closed, and its number
            // reused, midway.
            std::shared_lock<std::shared_mutex> guard(fdLock_);
            if (fd_ < 0)
                return io::kNotOpen;
            result = transfer(fd_);
            // Read right after the transfer, before releasing the lock or any other call can
            // change it.
            error = errno;
        }
        if (result >= 0)
            return io::kSuccess;
        // The descriptor lock has been released by now. It must be, since deviceGone can wait for
        // the watcher, which takes the same lock to fetch and read nodes.
        if (goneError(error)) {
            if (auto core = core_.lock())
                core->deviceGone(shared_from_this());
            else
                markGone();
            return io::kNoDevice;
        }
        return codeFor(error);
    }

    // Weak, because the core holds its devices by strong references and a strong one back would
    // keep both alive for good.
    const std::weak_ptr<ManagerCore> core_;
    const std::shared_ptr<const LinuxKernel> kernel_;
    const NodeInfo info_;
    const PropertyMap properties_;
    const bool reportIds_;
    const size_t inputSize_;
    mutable std::shared_mutex fdLock_;
    int fd_ = -1;
    // Separate from the descriptor so that the delivery gate can test it without taking the
    // descriptor lock.
    std::atomic<bool> opened_{false};
    std::atomic<bool> gone_{false};
    HidInputDispatch input_;
};

void ManagerCore::postLocked(const std::shared_ptr<LinuxHidDevice>& device, bool arrival)
{
    // Nothing is kept for later: an arrival without a run loop is announced by
    // scheduleWithRunLoop, which goes through the device list.
    if (!loop || !open)
        return;
    std::weak_ptr<ManagerCore> weak = weak_from_this();
    // The block holds the core weakly, so a queued one does not prolong a manager's life, but the
    // device strongly, so that a removal callback still gets a valid object. The lock is held here
    // and taken again in the block, which relies on performAsync queueing it and not running it
    // inline.
    loop->performAsync(
        [weak, device, arrival] {
            auto core = weak.lock();
            if (!core)
                return;
            HidDeviceCallback callback;
            void* context;
            void* sender;
            {
                // Callback, context and sender are read when the block runs, so a callback
                // replaced after posting takes effect.
                std::lock_guard<std::mutex> guard(core->lock);
                if (!core->open || !core->loop)
                    return;
                callback = arrival ? core->matching : core->removal;
                context = arrival ? core->matchingContext : core->removalContext;
                sender = core->sender;
            }
            // Called with the lock released, because a callback may well call back into the
            // manager or open the device, and both take the lock.
            if (callback) {
                HidDeviceRef ref = device;
                callback(context, io::kSuccess, sender, ref);
            }
        },
        mode);
}

// Reached from the watcher, on a removal notice or a failed read, and from any thread whose
// transfer finds the node missing. The descriptor is left open; closing or destroying the device
// releases it.
void ManagerCore::deviceGone(const std::shared_ptr<LinuxHidDevice>& device)
{
    if (!device->markGone())
        return;
    // Must come before the lock below, since unwatch takes the same non-recursive mutex.
    unwatch(device.get());
    std::lock_guard<std::mutex> guard(lock);
    auto it = std::find(devices.begin(), devices.end(), device);
    // A device that is no longer listed, for example after the manager was closed, gets no removal
    // callback.
    if (it == devices.end())
        return;
    devices.erase(it);
    postLocked(device, false);
}

// Called without the manager's lock, because it opens the node and reads files. If no descriptor
// can be read, the device is still made, with report sizes of 0.
std::shared_ptr<LinuxHidDevice> makeDevice(const std::shared_ptr<ManagerCore>& core, NodeInfo info)
{
    std::vector<uint8_t> descriptor = readDescriptor(*core->kernel, info);
    HidDescriptorFacts facts = hidDescriptorFacts(descriptor);
    PropertyMap properties = propertiesOf(info, descriptor, facts);
    return std::make_shared<LinuxHidDevice>(core, std::move(info), std::move(properties), facts.reportIds,
                                            static_cast<size_t>(facts.maxInput));
}

void ManagerCore::noticed(const LinuxHidMonitor::Notice& notice)
{
    // The node path is what ties a notice to a device, for removals as well as for the duplicate
    // test.
    std::string node = (fs::path(kernel->devRoot) / notice.name).string();
    if (!notice.added) {
        std::shared_ptr<LinuxHidDevice> device;
        {
            // The device is looked up under the lock but handed over after it, since deviceGone
            // takes the lock itself.
            std::lock_guard<std::mutex> guard(lock);
            for (const auto& d : devices)
                if (d->node() == node)
                    device = d;
        }
        if (device)
            deviceGone(device);
        return;
    }
    auto info = describeNode(*kernel, fs::path(kernel->sysfsRoot) / "class" / "hidraw" / notice.name);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!info || !matches(info->vendorId))
            return;
        // A node that appeared during the first scan is both in the list and in a waiting notice;
        // this keeps it from being added twice.
        for (const auto& d : devices)
            if (d->node() == node)
                return;
    }
    auto device = makeDevice(shared_from_this(), std::move(*info));
    // The lock was released while the device was made. No duplicate can slip in, as this thread
    // alone adds devices after open has filled the list, but the manager may have been closed, and
    // then the new device is discarded.
    std::lock_guard<std::mutex> guard(lock);
    if (!open)
        return;
    devices.push_back(device);
    postLocked(device, true);
}

void ManagerCore::watch(const std::shared_ptr<LinuxHidDevice>& device)
{
    std::lock_guard<std::mutex> guard(lock);
    if (std::find(watched.begin(), watched.end(), device) != watched.end())
        return;
    watched.push_back(device);
    // The watcher polls without a timeout, so it has to be woken to take the new node into its
    // list.
    ++watchGeneration;
    wakeWatcher();
}

void ManagerCore::unwatch(const LinuxHidDevice* device)
{
    std::unique_lock<std::mutex> guard(lock);
    auto it = std::find_if(watched.begin(), watched.end(), [&](const auto& d) { return d.get() == device; });
    if (it == watched.end())
        return;
    watched.erase(it);
    // If this change makes the generation 5, the wait below ends once the watcher has copied the
    // list at 5 or later; further changes may push it past 5. The watcher's own thread skips the
    // wait, as it would be waiting for itself, and a watcher that has stopped releases the
    // waiters.
    uint64_t generation = ++watchGeneration;
    wakeWatcher();
    // The watcher stops polling the node before the caller closes it.
    if (watcherRunning && std::this_thread::get_id() != watcherThread)
        watchChanged.wait(guard, [&] { return !watcherRunning || watchSeen >= generation; });
}

class LinuxHidManager : public HidManager {
public:
    explicit LinuxHidManager(std::shared_ptr<const LinuxKernel> kernel)
        : core_(std::make_shared<ManagerCore>(std::move(kernel)))
    {
        core_->sender = this;
    }
    // Clears `open` first so that queued blocks stay silent, then joins the thread. The join is
    // needed even without a prior close, because destroying a joinable std::thread ends the
    // process.
    ~LinuxHidManager() override
    {
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            core_->open = false;
        }
        stopWatcher();
    }

    void setMatchingVendorIds(std::vector<uint16_t> vendorIds) override
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        // Opening works with a copy of this list. A change made later applies to nodes that arrive
        // afterwards; devices already present are not tested again.
        core_->vendorIds = std::move(vendorIds);
    }
    void registerDeviceMatchingCallback(HidDeviceCallback callback, void* context) override
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        core_->matching = callback;
        core_->matchingContext = context;
    }
    void registerDeviceRemovalCallback(HidDeviceCallback callback, void* context) override
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        core_->removal = callback;
        core_->removalContext = context;
    }
    void scheduleWithRunLoop(const RunLoopRef& loop, const std::string& mode) override
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        // Devices found before there was a run loop are announced now. Moving from one loop to
        // another does not announce them again, and if the manager is not open yet, open does it.
        bool announce = !core_->loop && core_->open;
        core_->loop = loop;
        core_->mode = mode;
        if (announce)
            for (const auto& device : core_->devices)
                core_->postLocked(device, true);
    }
    void unscheduleFromRunLoop(const RunLoopRef& loop, const std::string&) override
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        // Another loop than the scheduled one is ignored, and so is the mode. Arrivals and
        // removals still queued find no loop and do nothing.
        if (core_->loop == loop)
            core_->loop.reset();
    }

    IOReturn open(uint32_t) override
    {
        std::vector<uint16_t> vendorIds;
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            // Opening an open manager succeeds without a new scan, monitor or thread.
            if (core_->open)
                return io::kSuccess;
            vendorIds = core_->vendorIds;
        }
        // The monitor first: a node that comes or goes during the scan is not missed.
        std::unique_ptr<LinuxHidMonitor> monitor = core_->kernel->monitor ? core_->kernel->monitor() : nullptr;
        // Not fatal: the devices present now are still found and can be used.
        if (!monitor)
            logError("no udev monitor: headsets plugged in later are not seen");
        std::vector<std::shared_ptr<LinuxHidDevice>> found;
        for (auto& info : scanNodes(*core_->kernel))
            if (vendorIds.empty() || std::find(vendorIds.begin(), vendorIds.end(), info.vendorId) != vendorIds.end())
                found.push_back(makeDevice(core_, std::move(info)));
        if (found.empty())
            LogWriter_info("no HID device of the matched vendors is present", __PRETTY_FUNCTION__, "<>");
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            core_->monitor = std::move(monitor);
            // Has to be set before the loop below, since postLocked drops whatever comes while the
            // manager is not open.
            core_->open = true;
            for (auto& device : found) {
                core_->devices.push_back(device);
                core_->postLocked(device, true);
            }
        }
        // Only now: the notices of the scan's time have waited in the monitor
        // and are taken against what it found, so an addition is not dropped
        // and a removal leaves no device behind.
        startWatcher();
        return io::kSuccess;
    }

    IOReturn close(uint32_t) override
    {
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            if (!core_->open)
                return io::kSuccess;
            core_->open = false;
            // No removal callbacks are posted for these. Devices the client has opened keep
            // working for transfers, but their input ends with the watcher.
            core_->devices.clear();
        }
        stopWatcher();
        // Declared outside the locked block, so the monitor is destroyed after the lock has been
        // released.
        std::unique_ptr<LinuxHidMonitor> monitor;
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            monitor = std::move(core_->monitor);
        }
        return io::kSuccess;
    }

    std::vector<HidDeviceRef> copyDevices() const override
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        return {core_->devices.begin(), core_->devices.end()};
    }

private:
    void startWatcher()
    {
        int fds[2];
        // Both ends are non-blocking: the watcher empties the pipe until a read fails, and
        // wakeWatcher writes while holding the lock. If there is no pipe, open still succeeds, but
        // without input reports or later arrivals.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            logError(std::string("HID watcher: no wake pipe: ") + std::strerror(errno));
            return;
        }
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            core_->wakeRead = fds[0];
            core_->wakeWrite = fds[1];
            core_->stopping = false;
            core_->watcherRunning = true;
        }
        // Held across the thread's creation: the watcher takes this lock before anything else, so
        // its id is stored before it can reach unwatch, which compares against it.
        std::lock_guard<std::mutex> guard(core_->lock);
        watcher_ = std::thread([core = core_] { runWatcher(core); });
        core_->watcherThread = watcher_.get_id();
    }

    // Also works when no watcher was started: there is nothing to join, and both pipe ends are -1.
    void stopWatcher()
    {
        {
            std::lock_guard<std::mutex> guard(core_->lock);
            core_->stopping = true;
            core_->wakeWatcher();
        }
        // Joined without the lock, which the watcher needs to see the stop flag. The pipe is
        // closed after that, when nobody polls it any more.
        if (watcher_.joinable())
            watcher_.join();
        std::lock_guard<std::mutex> guard(core_->lock);
        for (int* fd : {&core_->wakeRead, &core_->wakeWrite})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    static void runWatcher(const std::shared_ptr<ManagerCore>& core)
    {
        // An exception that left the thread function would end the process; here it ends the
        // watching.
        try {
            watchLoop(*core);
        } catch (const std::exception& e) {
            logError(std::string("HID watcher stopped: ") + e.what());
        } catch (...) {
            logError("HID watcher stopped");
        }
        std::lock_guard<std::mutex> guard(core->lock);
        // Set on every way out, so that a thread waiting in unwatch is let go even when the
        // watcher failed.
        core->watcherRunning = false;
        core->watchChanged.notify_all();
    }

    static void watchLoop(ManagerCore& core)
    {
        std::vector<std::shared_ptr<LinuxHidDevice>> devices;
        std::vector<pollfd> fds;
        std::vector<uint8_t> bytes;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(core.lock);
                if (core.stopping)
                    return;
                // The copy keeps the devices alive for this round while other threads change the
                // list. Recording the generation with it tells unwatch that the earlier poll is
                // over and a removed node is not in the next one.
                devices = core.watched;
                core.watchSeen = core.watchGeneration;
                // Slot 0 is the wake pipe, slot 1 the monitor, and device i sits in slot i + 2.
                // Poll passes over a negative descriptor, so a missing monitor or a closed node
                // keeps its slot and the numbering holds.
                fds.assign(1, pollfd{core.wakeRead, POLLIN, 0});
                fds.push_back(pollfd{core.monitor ? core.monitor->fd() : -1, POLLIN, 0});
            }
            core.watchChanged.notify_all();
            for (const auto& device : devices)
                fds.push_back(pollfd{device->pollFd(), POLLIN, 0});
            int ready = core.kernel->poll(fds.data(), fds.size(), -1);
            // After an interrupted poll the revents are still the zeros set above, so the round
            // does nothing and starts again.
            if (ready < 0 && errno != EINTR)
                throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
            // Emptied completely, so several wake-ups cost one round; a byte left behind would
            // make the next poll return at once.
            if (fds[0].revents) {
                char drain[64];
                while (::read(core.wakeRead, drain, sizeof drain) > 0) {
                }
            }
            if (fds[1].revents & POLLIN)
                while (auto notice = core.monitor->next())
                    core.noticed(*notice);
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                const auto& device = devices[i - 2];
                // One report is read per device and round; poll reports the node again while more
                // are waiting. On a hang-up the remaining reports are therefore read first, and
                // the device counts as gone once a read brings nothing.
                auto result = device->readInput(bytes);
                // The block gets its own copy, because `bytes` is reused for the next read, and a
                // reference that keeps the device alive until it runs.
                if (result == LinuxHidDevice::ReadResult::Report)
                    core.post([device, report = bytes] { device->deliverInput(report); });
                else if (result == LinuxHidDevice::ReadResult::Gone || (fds[i].revents & (POLLHUP | POLLERR)))
                    core.deviceGone(device);
            }
        }
    }

    std::shared_ptr<ManagerCore> core_;
    std::thread watcher_;
};

} // namespace

// The new manager is closed and has no run loop. The order of scheduling and opening is free:
// whichever comes second announces the devices present.
std::shared_ptr<HidManager> createLinuxHidManager(std::shared_ptr<const LinuxKernel> kernel)
{
    return std::make_shared<LinuxHidManager>(std::move(kernel));
}

} // namespace Korvane::Platform
