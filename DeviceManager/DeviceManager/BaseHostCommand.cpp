// The host-command frame: construction, the output report buffers and the
// report helpers through which every command reaches the device.
#include "DeviceManager/DeviceManager/BaseHostCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <algorithm>

namespace {

// Output commands look up the report that holds a usage, change that usage in the report's shared
// buffer and write the whole buffer. Feature and input accesses work on a throwaway usage object
// that reads its report first, and feature setters then write it back. The constructor fetches the
// device's attributes before building the buffers, since nearly all later work depends on them.
// Two recursive locks keep callers apart, one for output buffers and one for feature changes.
constexpr int kDevicePathLength = 256;

using UsageObject = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// The caller owns the result and must test it, because missing attributes give an empty holder
// instead of an error.
UsageObject freshUsage(IDeviceAttributes* attributes, ReportType type)
{
    return UsageObject(attributes ? attributes->GetDeviceUsage(type) : nullptr);
}

// A read that found no report holding the usage means the device lacks it.
DMResult readResult(DMResult r)
{
    // Only this code is translated; other failures reach the caller unchanged.
    return r == DM_RESULT_NO_SUCH_USAGE ? DM_RESULT_NOT_SUPPORTED : r;
}

// A fresh usage object of the type with the one usage, its report read from
// the device (8: no report of the type holds the usage).
DMResult readOne(IDeviceAttributes* attributes, ReportType type, uint16_t usage, unsigned long value, UsageObject& out)
{
    // `value` matters only to setFeatureUsage, which later puts it into the report; the readers
    // pass 0. `out` stays filled even when the read fails, so callers must go by the result. The
    // type must be Input or Feature, as anything but Input is read as a feature report.
    out = freshUsage(attributes, type);
    if (!out)
        return DM_RESULT_FAIL;
    out->AddUsage(KVN_VENDOR_USAGE_PAGE, usage, value);
    return type == Input ? out->ReadInput() : out->ReadFeature();
}

// Whether the one-bit usage is set in the report read.
bool flagOf(IDeviceUsage& u, uint16_t usage)
{
    // A usage that is not found after the read counts as clear, not as an error.
    u.GetUsage();
    const Usage* found = u.FindUsage(usage);
    return found && found->value != 0;
}

} // namespace

// The query object receives this object as its IHostCommand base, one of several bases, hence the
// explicit cast.
BaseHostCommand::BaseHostCommand(IDevice* device)
    : m_device(device), m_lastMOCMuteChange(Korvane::TimeSeam::now()),
      m_query(static_cast<IHostCommand*>(this))
{
    LogWriter_debug("entry", "BaseHostCommand::BaseHostCommand(pDevice)", "<>");
    // The result is not examined; later helpers test the pointer itself and fail one by one when
    // it is null.
    m_device->getDeviceAttributes(&m_attributes);
    wchar_t path[kDevicePathLength] = {};
    if (m_device->getDevicePath(path, kDevicePathLength) == DM_RESULT_SUCCESS)
        m_devicePath = path;
    // Must come after the attributes are fetched, because the report ids are taken from them.
    initOutputReportBuffers();
}

BaseHostCommand::~BaseHostCommand()
{
    cleanupOutputReportUsages();
}

void BaseHostCommand::Release()
{
    FUNCLOG;
    // The object must have been created with new, and the query lent by getQuery() ends with it.
    delete this;
}

IHostCommandQuery* BaseHostCommand::getQuery()
{
    FUNCLOG;
    return &m_query;
}

// True means missing, so callers return early on it, each with its own failure code.
bool BaseHostCommand::attributesMissing(const char* function) const
{
    if (m_attributes)
        return false;
    LogWriter_error("DeviceAttributes are not initialized", function, "<>");
    return true;
}

// Gives 0 until setProductId is called. Product id and version number are separate atomics, so
// reading both is not one consistent snapshot.
int32_t BaseHostCommand::getProductId()
{
    FUNCLOG;
    return m_productId.load();
}

int32_t BaseHostCommand::getVersionNumber()
{
    FUNCLOG;
    return m_versionNumber.load();
}

void BaseHostCommand::setProductId(int32_t productId)
{
    FUNCLOG;
    m_productId.store(productId);
}

void BaseHostCommand::setVersionNumber(int32_t versionNumber)
{
    FUNCLOG;
    m_versionNumber.store(versionNumber);
}

void BaseHostCommand::initOutputReportBuffers()
{
    FUNCLOG;
    if (attributesMissing(__PRETTY_FUNCTION__))
        return;
    // Ids are kept once each, in order of first appearance, buttons before values. Button caps in
    // reports 3, 3 and 5 with value caps in 5 and 7 give 3, 5, 7. A second buffer for one id would
    // split that report's bits between two objects.
    std::vector<uint8_t> ids;
    auto note = [&ids](uint8_t id) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    };
    if (const ICapabilities* caps = m_attributes->GetOutputCaps()) {
        const ButtonCap* buttons = nullptr;
        unsigned int count = 0;
        if (caps->GetButtonCaps(&buttons, &count) == DM_RESULT_SUCCESS)
            for (unsigned int i = 0; i < count; ++i)
                note(buttons[i].ReportID);
        const ValueCap* values = nullptr;
        count = 0;
        if (caps->GetValueCaps(&values, &count) == DM_RESULT_SUCCESS)
            for (unsigned int i = 0; i < count; ++i)
                note(values[i].ReportID);
    }
    std::lock_guard<std::recursive_mutex> guard(m_outputMutex);
    for (uint8_t id : ids) {
        // The new object is not told its id; only the record pairs them. An id whose object could
        // not be made gets no record, and setting its usages later answers DM_RESULT_FAIL.
        UsageObject usage = freshUsage(m_attributes, Output);
        if (usage)
            m_outputReports.push_back({id, std::move(usage)});
    }
}

void BaseHostCommand::cleanupOutputReportUsages()
{
    FUNCLOG;
    std::lock_guard<std::recursive_mutex> guard(m_outputMutex);
    while (!m_outputReports.empty())
        m_outputReports.pop_back();
}

// Buttons are searched first, so they win if a usage appears in both lists. `id` is left untouched
// when nothing matches.
DMResult BaseHostCommand::getReportIdForOutputUsage(uint16_t page, uint16_t usage, uint8_t& id) const
{
    FUNCLOG;
    if (attributesMissing(__PRETTY_FUNCTION__))
        return DM_RESULT_NOT_FOUND;
    const ICapabilities* caps = m_attributes->GetOutputCaps();
    if (!caps)
        return DM_RESULT_NOT_FOUND;
    const ButtonCap* buttons = nullptr;
    unsigned int count = 0;
    if (caps->GetButtonCaps(&buttons, &count) == DM_RESULT_SUCCESS)
        for (unsigned int i = 0; i < count; ++i)
            if (buttons[i].UsagePage == page && buttons[i].Usage == usage) {
                id = buttons[i].ReportID;
                return DM_RESULT_SUCCESS;
            }
    const ValueCap* values = nullptr;
    count = 0;
    // Ranged value caps are skipped, because NotRange.Usage is meaningful only for a cap that
    // describes a single usage.
    if (caps->GetValueCaps(&values, &count) == DM_RESULT_SUCCESS)
        for (unsigned int i = 0; i < count; ++i)
            if (!values[i].IsRange && values[i].UsagePage == page && values[i].NotRange.Usage == usage) {
                id = values[i].ReportID;
                return DM_RESULT_SUCCESS;
            }
    return DM_RESULT_NOT_FOUND;
}

// The first match wins, so buffers appended by a second initOutputReportBuffers() are not reached.
// The lock taken here ends on return and does not protect the returned buffer.
IDeviceUsage* BaseHostCommand::getDeviceUsageForReportId(int32_t id) const
{
    FUNCLOG;
    std::lock_guard<std::recursive_mutex> guard(m_outputMutex);
    for (const OutputReportUsage& record : m_outputReports)
        if (record.reportId == id)
            return record.usage.get();
    return nullptr;
}

DMResult BaseHostCommand::setOutputUsage(uint16_t usage, bool value) const
{
    FUNCLOG;
    return setOutputUsages({usage}, value);
}

// The first usage alone selects the report, so its position in the list matters. An unknown first
// usage answers DM_RESULT_NOT_SUPPORTED, while a known one without a buffer answers
// DM_RESULT_FAIL.
DMResult BaseHostCommand::setOutputUsages(const std::vector<uint16_t>& usages, bool value) const
{
    FUNCLOG;
    if (usages.empty())
        return DM_RESULT_ILLEGAL_ARGUMENT;
    uint8_t id = 0;
    if (getReportIdForOutputUsage(KVN_VENDOR_USAGE_PAGE, usages.front(), id) != DM_RESULT_SUCCESS)
        return DM_RESULT_NOT_SUPPORTED;
    // Held from finding the buffer until it is written, so no other thread can send it half
    // changed.
    std::lock_guard<std::recursive_mutex> guard(m_outputMutex);
    IDeviceUsage* buffer = getDeviceUsageForReportId(id);
    if (!buffer)
        return DM_RESULT_FAIL;
    // A usage that lives in another report is left out, as the device would.
    for (uint16_t u : usages)
        buffer->SetOutputUsage(id, KVN_VENDOR_USAGE_PAGE, u, value ? 1 : 0);
    return buffer->WriteReport();
}

DMResult BaseHostCommand::pulseOutputUsage(uint16_t usage) const
{
    std::lock_guard<std::recursive_mutex> guard(m_outputMutex);
    DMResult r = setOutputUsage(usage, true);
    // Clearing also leaves the bit off in the shared buffer, so later writes of this report do not
    // repeat the pulse.
    if (r == DM_RESULT_SUCCESS)
        r = setOutputUsage(usage, false);
    return r;
}

DMResult BaseHostCommand::setOutputValue(uint16_t usage, int32_t value)
{
    FUNCLOG;
    uint8_t id = 0;
    if (getReportIdForOutputUsage(KVN_VENDOR_USAGE_PAGE, usage, id) != DM_RESULT_SUCCESS)
        return DM_RESULT_NOT_SUPPORTED;
    std::lock_guard<std::recursive_mutex> guard(m_outputMutex);
    IDeviceUsage* buffer = getDeviceUsageForReportId(id);
    if (!buffer)
        return DM_RESULT_FAIL;
    // A refused value stops here and nothing is sent, unlike setOutputUsages, which ignores the
    // result of each single set.
    DMResult r = buffer->SetOutputValue(KVN_VENDOR_USAGE_PAGE, usage, static_cast<unsigned long>(value));
    if (r == DM_RESULT_SUCCESS)
        r = buffer->WriteReport();
    return r;
}

// `set` is written only on success.
DMResult BaseHostCommand::getFeatureUsage(uint16_t usage, bool& set) const
{
    FUNCLOG;
    UsageObject u;
    DMResult r = readResult(readOne(m_attributes, Feature, usage, 0, u));
    if (r == DM_RESULT_SUCCESS)
        set = flagOf(*u, usage);
    return r;
}

DMResult BaseHostCommand::setFeatureUsage(uint16_t usage, bool value)
{
    FUNCLOG;
    // The lock spans read, change and write. Otherwise two callers could both read 00, one write
    // 01 and the other 10, and the first change would be lost.
    std::unique_lock<std::recursive_mutex> guard = lockSettings();
    UsageObject u;
    DMResult r = readResult(readOne(m_attributes, Feature, usage, value ? 1 : 0, u));
    if (r != DM_RESULT_SUCCESS)
        return r;
    // Puts the usage into the report just read, the rest as the device gave it.
    r = u->SetUsage();
    if (r != DM_RESULT_SUCCESS)
        return r;
    // Any delay passes with the settings lock held, so the next setter waits for it too.
    return u->WriteReportWithDelay();
}

DMResult BaseHostCommand::getFeatureValue(uint16_t usage, uint32_t& value) const
{
    FUNCLOG;
    UsageObject u;
    DMResult r = readResult(readOne(m_attributes, Feature, usage, 0, u));
    if (r != DM_RESULT_SUCCESS)
        return r;
    return u->GetValue(KVN_VENDOR_USAGE_PAGE, usage, value);
}

DMResult BaseHostCommand::setFeatureValue(uint16_t usage, int32_t value) const
{
    FUNCLOG;
    std::unique_lock<std::recursive_mutex> guard = lockSettings();
    UsageObject u;
    // The 0 is only a filler for the read; the new value goes in with SetValue, which names no
    // usage because the object holds just this one.
    DMResult r = readResult(readOne(m_attributes, Feature, usage, 0, u));
    if (r != DM_RESULT_SUCCESS)
        return r;
    r = u->SetValue(value);
    if (r != DM_RESULT_SUCCESS)
        return r;
    return u->WriteReportWithDelay();
}

DMResult BaseHostCommand::getInputUsage(uint16_t usage, bool& set) const
{
    FUNCLOG;
    UsageObject u;
    DMResult r = readResult(readOne(m_attributes, Input, usage, 0, u));
    if (r == DM_RESULT_SUCCESS)
        set = flagOf(*u, usage);
    return r;
}

// Failures other than a missing usage all become DM_RESULT_FAIL here, whereas getInputUsage passes
// them on.
DMResult BaseHostCommand::getInputValue(uint16_t usage, uint32_t& value) const
{
    FUNCLOG;
    UsageObject u;
    DMResult r = readOne(m_attributes, Input, usage, 0, u);
    if (r == DM_RESULT_NO_SUCH_USAGE)
        return DM_RESULT_NOT_SUPPORTED;
    if (r != DM_RESULT_SUCCESS)
        return DM_RESULT_FAIL;
    return u->GetValue(KVN_VENDOR_USAGE_PAGE, usage, value);
}

// Asks a usage object instead of searching the caps, and hands its result code back untranslated.
DMResult BaseHostCommand::getReportIdForUsage(uint16_t usage, ReportType type, uint8_t& id) const
{
    FUNCLOG;
    if (attributesMissing(__PRETTY_FUNCTION__))
        return DM_RESULT_FAIL;
    UsageObject u = freshUsage(m_attributes, type);
    if (!u)
        return DM_RESULT_FAIL;
    return u->GetReportID(KVN_VENDOR_USAGE_PAGE, usage, id);
}

DMResult BaseHostCommand::getInputReportIDForUsage(uint16_t usage, uint8_t& id) const
{
    FUNCLOG;
    return getReportIdForUsage(usage, Input, id);
}

DMResult BaseHostCommand::getOutputReportIDForUsage(uint16_t usage, uint8_t& id) const
{
    FUNCLOG;
    return getReportIdForUsage(usage, Output, id);
}

DMResult BaseHostCommand::getInputReportIDForOutputUsage(uint16_t usage, uint8_t& id) const
{
    FUNCLOG;
    UsageObject u = freshUsage(m_attributes, Output);
    if (!u)
        return DM_RESULT_FAIL;
    return u->GetReportID(KVN_VENDOR_USAGE_PAGE, usage, id);
}

// A result of 0 also covers a device without caps, so check it before sizing a buffer.
int32_t BaseHostCommand::getOutputReportSize() const
{
    FUNCLOG;
    if (!m_attributes)
        return 0;
    const DeviceCaps* caps = m_attributes->GetDeviceCaps();
    return caps ? caps->OutputReportByteLength : 0;
}

// Bypasses the shared buffers and the output lock: bits held there are not merged into these
// bytes, and the buffers do not learn what was sent. The next buffered write of the same report
// sends the buffer's own state again.
DMResult BaseHostCommand::writeOutput(const std::vector<uint8_t>& bytes) const
{
    FUNCLOG;
    // Without attributes there is no usage object to write through.
    UsageObject u = freshUsage(m_attributes, Output);
    if (!u)
        return DM_RESULT_FAIL;
    return u->WriteReport(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Missing attributes count as not having the usage, and nothing is logged as an error.
bool BaseHostCommand::hasInputUsage(uint16_t usage) const
{
    FUNCLOG;
    return m_attributes && m_attributes->HasBtnUsage(usage, Input);
}

