/*
 * Routes each input report of a device to a decoder and fires the resulting events at the
 * subscribers. The constructor looks up which report ids the device uses for whole-report
 * messages; setInputReport compares byte 0 with them and, for HID pipe reports, goes on to bytes 1
 * and 3. A report that no id claims goes to decodeByUsages, which compares its pressed usages with
 * those kept from the last decoded report. Since that comparison carries state from one report to
 * the next, reports must arrive in order and one at a time.
 */
#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/DFUEventArgs.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "DeviceManager/DeviceManager/ReportBytes.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <memory>

namespace {

// Vendor usages whose report ids route whole reports.
constexpr USAGE kVersionUsage = 0x84;
// Asked for only when the device does not know kVersionUsage; both fill the same entry, so
// dispatch does not care which one answered.
constexpr USAGE kVersionFallbackUsage = 0xAA;
constexpr USAGE kFirmwareUpdateUsage = 0x88;
constexpr USAGE kHidPipeUsage = 0x30;
constexpr USAGE kMOCUsage = 0x8C;
constexpr USAGE kPellorVersionUsage = 0xE7;
constexpr USAGE kPresenceUsage = 0x71;

// Devices send MOC state reports with this id whatever their descriptor says.
constexpr uint8_t kMOCReportId = 7;
// A firmware-update report with this byte 1 carries nothing.
constexpr uint8_t kFirmwareUpdateIdle = 0xFF;

// HID pipe sub-commands (byte 1) and commands (byte 3).
constexpr uint8_t kPipePassword = 0x11;
constexpr uint8_t kPipeFeatureMask = 0x16;
constexpr uint8_t kPipeDFUStatus = 0x1A;
constexpr uint8_t kPipeBaseSerial = 0x50;
constexpr uint8_t kPipeHeadsetSerial = 0x52;
constexpr uint8_t kPipeCallerId = 0x5F;
// These sub-commands are forwarded whole as DFU_EVENT_HIDPIPE, while kPipeDFUStatus has an event
// type of its own.
constexpr bool isPipeDFU(uint8_t sub) { return sub == 0x20 || sub == 0x5C || sub == 0x80; }
// Accepts 9, 10, 11 and 16. It is tested on byte 3, and only after byte 1 matched none of the
// sub-commands.
constexpr bool isDisplayCommand(uint8_t command) { return (command >= 9 && command <= 11) || command == 16; }
constexpr bool isPassedOnCommand(uint8_t command) { return command == 15 || command == 17; }

using UsagePtr = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// The usage object belongs to the caller and is disposed of by the deleter. Null attributes give
// an empty pointer, so callers need only one test.
UsagePtr inputUsageOf(IDeviceAttributes* attributes)
{
    return UsagePtr(attributes ? attributes->GetDeviceUsage(Input) : nullptr);
}

} // namespace

// Gathers what the pipe decoder needs before any member exists. It runs as an argument of the
// delegated constructor, so it is static and must work from the device alone.
BaseDeviceEvents::PipeSetup BaseDeviceEvents::pipeSetupOf(IDevice* device)
{
    PipeSetup setup{nullptr, 0, 0};
    IHostCommand* hostCommand = nullptr;
    if (device->getHostCommand(&hostCommand) == DM_RESULT_SUCCESS && hostCommand)
        setup.settings = dynamic_cast<IDeviceSettings*>(hostCommand);
    // This getter throws when the device fails to give its attributes. The exception leaves before
    // any member has been built, so there is nothing to undo.
    IDeviceAttributes* attributes = DeviceDecorator(device).getDeviceAttributes();
    if (attributes) {
        if (const DeviceCaps* caps = attributes->GetDeviceCaps())
            setup.reportLength = caps->InputReportByteLength;
        // The id is read into a local and copied only on success, so a device without the pipe
        // usage leaves reportId at 0.
        uint8_t id = 0;
        if (UsagePtr usage = inputUsageOf(attributes);
            usage && usage->GetReportID(KVN_EVENTS_USAGE_PAGE, kHidPipeUsage, id) == DM_RESULT_SUCCESS)
            setup.reportId = id;
    }
    return setup;
}

// Delegates so that one look at the device supplies all three decoder arguments; the decoder is a
// member and has to be built in the initialiser list.
BaseDeviceEvents::BaseDeviceEvents(IDevice* device) : BaseDeviceEvents(device, pipeSetupOf(device)) {}

BaseDeviceEvents::BaseDeviceEvents(IDevice* device, const PipeSetup& pipe)
    : m_device(device), m_hidPipeDecoder(pipe.settings, pipe.reportLength, pipe.reportId), m_query(this)
{
    LogWriter_debug("entry", "BaseDeviceEvents::BaseDeviceEvents(IDevice *)", "<>");
    m_device->getDeviceAttributes(&m_attributes);
    m_device->getHostCommand(&m_hostCommand);
    // Needs m_attributes, so it must follow the getter above.
    InitReportIDs();
    m_multipleInterfaceSupport = m_hostCommand && m_hostCommand->isSupported(FEATURE_TYPE_MULTIPLE_INTERFACE_SUPPORT);
}

// The mixer is detached before it is released, and is null if none was ever set up. The device,
// host command and attributes are borrowed and therefore left alone.
BaseDeviceEvents::~BaseDeviceEvents()
{
    LogWriter_debug("entry", __PRETTY_FUNCTION__, "<>");
    if (m_audioMixer) {
        m_audioMixer->detach();
        m_audioMixer->Release();
        m_audioMixer = nullptr;
    }
}

// The handler must have been created with new, and nothing may use it after this call. The virtual
// destructor makes this right for derived families too.
void BaseDeviceEvents::Release()
{
    delete this;
}

// Without a usage object every entry stays unknown and matches nothing; of the whole-report routes
// only the fixed kMOCReportId then still works.
void BaseDeviceEvents::InitReportIDs()
{
    FUNCLOG;
    UsagePtr usage = inputUsageOf(m_attributes);
    if (!usage)
        return;
    // Whether the lookup succeeded is kept beside the id, because a default id of 0 could
    // otherwise match a report whose byte 0 is 0.
    auto read = [&](USAGE vendorUsage, ReportIdEntry& entry) {
        entry.known = usage->GetReportID(KVN_EVENTS_USAGE_PAGE, vendorUsage, entry.id) == DM_RESULT_SUCCESS;
    };
    read(kVersionUsage, m_versionReportId);
    if (!m_versionReportId.known)
        read(kVersionFallbackUsage, m_versionReportId);
    read(kFirmwareUpdateUsage, m_firmwareUpdateReportId);
    read(kHidPipeUsage, m_hidPipeReportId);
    read(kMOCUsage, m_mocReportId);
    read(kHidPipeUsage, m_hidPipeReportId2);
    read(kPellorVersionUsage, m_pellorVersionReportId);
    read(kPresenceUsage, m_presenceReportId);
}

// The query object is a member, so the pointer is lent and ends with the handler.
IDeviceEventsQuery* BaseDeviceEvents::getQuery()
{
    return &m_query;
}

DMResult BaseDeviceEvents::regCbDeviceEvents(IDeviceEventsCallback* callback)
{
    return m_deviceEvents.subscribe(callback);
}
DMResult BaseDeviceEvents::unregCbDeviceEvents(IDeviceEventsCallback* callback)
{
    return m_deviceEvents.cancel_subscription(callback);
}
DMResult BaseDeviceEvents::regCbDeviceEventsExt(IDeviceEventsExtCallback* callback)
{
    return m_deviceEventsExt.subscribe(callback);
}
DMResult BaseDeviceEvents::unregCbDeviceEventsExt(IDeviceEventsExtCallback* callback)
{
    return m_deviceEventsExt.cancel_subscription(callback);
}
DMResult BaseDeviceEvents::regCbBaseEvents(IBaseEventsCallback* callback)
{
    return m_baseEvents.subscribe(callback);
}
DMResult BaseDeviceEvents::unregCbBaseEvents(IBaseEventsCallback* callback)
{
    return m_baseEvents.cancel_subscription(callback);
}
DMResult BaseDeviceEvents::regCbMobilePresenceEvents(IMobilePresenceEventsCallback* callback)
{
    return m_mobilePresenceEvents.subscribe(callback);
}
DMResult BaseDeviceEvents::unregCbMobilePresenceEvents(IMobilePresenceEventsCallback* callback)
{
    return m_mobilePresenceEvents.cancel_subscription(callback);
}
DMResult BaseDeviceEvents::regCbMOCEvents(IMOCEventsCallback* callback)
{
    return m_mocEvents.subscribe(callback);
}
DMResult BaseDeviceEvents::unregCbMOCEvents(IMOCEventsCallback* callback)
{
    return m_mocEvents.cancel_subscription(callback);
}
DMResult BaseDeviceEvents::regCbAudioSenseEvents(IAudioSenseEventsCallback* callback)
{
    return m_audioSenseEvents.subscribe(callback);
}
DMResult BaseDeviceEvents::unregCbAudioSenseEvents(IAudioSenseEventsCallback* callback)
{
    return m_audioSenseEvents.cancel_subscription(callback);
}
DMResult BaseDeviceEvents::regCbHIDPipeEvents(IHIDPipeEventsCallback* callback)
{
    return m_hidPipeEvents.subscribe(callback);
}
DMResult BaseDeviceEvents::unregCbHIDPipeEvents(IHIDPipeEventsCallback* callback)
{
    return m_hidPipeEvents.cancel_subscription(callback);
}
// These subscribers are kept by the pipe decoder, not by a subject of this class.
DMResult BaseDeviceEvents::regCbMOCEventsExt(IMOCEventsExtCallback* callback)
{
    return m_hidPipeDecoder.regCbMOCEventsExt(callback);
}
DMResult BaseDeviceEvents::unregCbMOCEventsExt(IMOCEventsExtCallback* callback)
{
    return m_hidPipeDecoder.unregCbMOCEventsExt(callback);
}
DMResult BaseDeviceEvents::registerCallback(IDFUEventsCallback* callback)
{
    return m_dfuEvents.subscribe(callback);
}
DMResult BaseDeviceEvents::unregisterCallback(IDFUEventsCallback* callback)
{
    return m_dfuEvents.cancel_subscription(callback);
}

DMResult BaseDeviceEvents::setInputReport(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    if (!report || length <= 0)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    try {
        // The tests below run in order, so if a device gives two usages the same report id, the
        // earlier branch takes the report.
        const uint8_t id = report[0];
        // A one-byte report passes the check above, so bytes 1 and 3 are read through this wrapper
        // instead of the raw pointer.
        const ReportBytes bytes(report, length);
        if (m_versionReportId.matches(id)) {
            LogWriter_debug("Version report received", __PRETTY_FUNCTION__, "<>");
            GetVersion(report, length);
        } else if (m_pellorVersionReportId.matches(id)) {
            LogWriter_debug("Pellor Version report received", __PRETTY_FUNCTION__, "<>");
            GetPellorVersion(report, length);
        } else if (m_presenceReportId.matches(id)) {
            HandlePresence(report, length);
        } else if (m_firmwareUpdateReportId.matches(id)) {
            if (bytes[1] != kFirmwareUpdateIdle)
                fireDFU(DFUEventArgs(DFU_EVENT_DEVICE_REPORT));
        } else if (m_hidPipeReportId.matches(id)) {
            // Byte 1 is tried before byte 3: a report with 0x11 in byte 1 and 9 in byte 3 goes to
            // PasswordReceived, not to the display decoder. A pipe report that matches neither is
            // dropped and still returns DM_RESULT_SUCCESS.
            const uint8_t sub = bytes[1];
            if (sub == kPipePassword)
                PasswordReceived(report, length);
            else if (sub == kPipeFeatureMask)
                FeatureMaskReceived(report, length);
            else if (sub == kPipeDFUStatus)
                fireDFU(DFUEventArgs(DFU_EVENT_HIDPIPE_STATUS, report, static_cast<size_t>(length)));
            else if (isPipeDFU(sub))
                fireDFU(DFUEventArgs(DFU_EVENT_HIDPIPE, report, static_cast<size_t>(length)));
            else if (sub == kPipeBaseSerial)
                BaseSerialNumberReceived(report, length);
            else if (sub == kPipeHeadsetSerial)
                HeadsetSerialNumberReceived(report, length);
            else if (sub == kPipeCallerId)
                MobileCallerIDReceived(report, length);
            else if (isDisplayCommand(bytes[3]))
                ProcessMOCDisplayData(report, length);
            else if (isPassedOnCommand(bytes[3])) {
                // Zeroed first, because a report longer than EVENT_REPORT_BYTES is not copied: its
                // event carries the full length with pipeData left at zero.
                HIDPipeEventArgs args{};
                args.dataLength = static_cast<uint32_t>(length);
                if (length <= static_cast<int32_t>(EVENT_REPORT_BYTES))
                    bytes.copyTo(args.pipeData, static_cast<size_t>(length));
                args.pipeEventType = 1;
                m_hidPipeEvents.fire(&IHIDPipeEventsCallback::onHIDPipeEventReceived, args);
            }
        } else if (id == kMOCReportId || m_mocReportId.matches(id)) {
            LogWriter_debug("MOC report received", __PRETTY_FUNCTION__, "<>");
            HandleMOCReport(report, length);
        } else {
            // The only branch with a result of its own; the others report success unless a decoder
            // throws.
            return decodeByUsages(report, length);
        }
        return DM_RESULT_SUCCESS;
    } catch (...) {
        // Turns a decoder's exception, such as the DevMgrExc of ProcessMOCDisplayData, into a
        // result code so that it does not escape into the thread delivering reports.
        return DM_RESULT_FAIL;
    }
}

// Created on first use and then kept. A failed attempt is not remembered, so the next call tries
// again. The pointer stays owned by m_reportUsage and, having no lock, belongs to the decoding
// thread.
IDeviceUsage* BaseDeviceEvents::reportUsage()
{
    if (!m_reportUsage)
        m_reportUsage = inputUsageOf(m_attributes);
    return m_reportUsage.get();
}

// Fires the difference between two reports. If usage A was down before and A and B are down now,
// only B is a make; if the next report holds B alone, A is a break. The early failure returns
// leave m_previousUsages as it was, so the next good report is compared with the last good one.
DMResult BaseDeviceEvents::decodeByUsages(const uint8_t* report, int32_t length)
{
    IDeviceUsage* usage = reportUsage();
    if (!usage)
        return DM_RESULT_FAIL;
    const int max = usage->GetMaxUsageListLength(KVN_EVENTS_USAGE_PAGE);
    if (max <= 0) {
        LogWriter_warn("GetMaxUsageListLength() returned 0. Not able to parse input report", __PRETTY_FUNCTION__,
                       "<>");
        return DM_RESULT_FAIL;
    }
    const size_t n = static_cast<size_t>(max);
    std::vector<USAGE>& current = m_currentUsages;
    // Zero marks the end of a usage list, so the whole list is cleared to keep usages of the
    // previous report from showing behind a shorter one.
    current.assign(n, 0);
    uint32_t count = static_cast<uint32_t>(n);
    if (usage->GetUsages(KVN_EVENTS_USAGE_PAGE, current.data(), count, report, length) == DM_RESULT_FAIL) {
        LogWriter_warn("Fetching usages from report buffer failed. Not able to parse input report",
                       __PRETTY_FUNCTION__, "<>");
        return DM_RESULT_FAIL;
    }
    // Before the first report this list is empty; filling it with zeros makes every usage already
    // pressed come out as a make.
    if (m_previousUsages.size() < n)
        m_previousUsages.assign(n, 0);
    m_makeUsages.assign(n, 0);
    m_breakUsages.assign(n, 0);
    // All four lists hold at least n entries, the count passed here.
    usage->GetMakeBreakList(m_previousUsages.data(), current.data(), m_makeUsages.data(), m_breakUsages.data(),
                            static_cast<uint32_t>(n));
    // Makes are handled before breaks, so a report that releases A and presses B fires B's make
    // first. A completely full list has no zero and ends with the vector.
    for (USAGE u : m_makeUsages) {
        if (u == 0)
            break;
        ProcessMakeUsage(u, report, length);
    }
    for (USAGE u : m_breakUsages) {
        if (u == 0)
            break;
        ProcessBreakUsage(u, report, length);
    }
    // Stored only after the events are out. If a decoder throws above, the old list stays and the
    // next report is compared with it again.
    m_previousUsages.assign(current.begin(), current.end());
    return DM_RESULT_SUCCESS;
}

// Subscribers see a fixed order, talk, button, flash, with the same arguments; the middle event is
// always fired, the other two on request.
void BaseDeviceEvents::fireButton(HeadsetButton button, bool talk, bool flash)
{
    DeviceEventArgs args{};
    args.button = button;
    if (talk)
        m_deviceEvents.fire(&IDeviceEventsCallback::onTalkButtonPressed, args);
    m_deviceEvents.fire(&IDeviceEventsCallback::onButtonPressed, args);
    if (flash)
        m_deviceEvents.fire(&IDeviceEventsCallback::onFlashButtonPressed, args);
}

void BaseDeviceEvents::fireBaseEvent(BaseEventType type)
{
    BaseEventArgs args{};
    args.baseEventType = type;
    m_baseEvents.fire(&IBaseEventsCallback::onBaseEventReceived, args);
}

void BaseDeviceEvents::fireDFU(const DFUEventArgs& args)
{
    m_dfuEvents.fire(&IDFUEventsCallback::onDFUEventReceived, args);
}

DMResult BaseDeviceEvents::readUsageValue(USAGE vendorUsage, const uint8_t* report, int32_t length, uint32_t& value)
{
    // Cleared before the lookup, so the caller reads 0 when there is no usage object.
    value = 0;
    IDeviceUsage* usage = reportUsage();
    if (!usage)
        return DM_RESULT_FAIL;
    return usage->GetData(KVN_EVENTS_USAGE_PAGE, vendorUsage, report, length, value);
}

std::wstring BaseDeviceEvents::devicePath() const
{
    return m_device ? DeviceDecorator(m_device).getDevicePath() : std::wstring();
}
