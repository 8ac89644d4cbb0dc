/*
 * Controls the device through one feature report that writeFeature rebuilds for each write from
 * its arguments and the stored audio and ring flags. setRing and setAudioState store their flag
 * first and then resend the report through SetQK26Usages. registerCommand writes a smaller form of
 * it and, after a successful sign-on, asks for the version with a separate output report. Mute
 * state, product id and version number are plain stored values: their setters record them, their
 * getters return them, and neither touches the device.
 */
#include "DeviceManager/QK26Device/QK26Command.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"
#include "Hidal/HidParser.h"

#include <chrono>
#include <cwchar>
#include <vector>

namespace {

constexpr USAGE kVendorPage = 0xFFA0;
constexpr USAGE kSignOn = 0x01;
constexpr USAGE kPeripheral = 0x13;
constexpr USAGE kExclusive = 0x8F;
constexpr USAGE kAudio = 0xA1;
constexpr USAGE kVersion = 0xE7;
constexpr uint8_t kVersionRequest = 0x34;
constexpr uint8_t kRingBit = 0x02;
constexpr auto kVersionRequestWait = std::chrono::milliseconds(100);

} // namespace

// The attributes are fetched once, here. A null device skips that step, which is why the methods
// using them test m_attributes first.
QK26Command::QK26Command(IDevice* device) : m_device(device), m_query(static_cast<IHostCommand*>(this))
{
    FUNCLOG;
    if (m_device)
        m_device->getDeviceAttributes(&m_attributes);
}

// Also ends the query object returned by getQuery, since that is a member of this one.
void QK26Command::Release()
{
    FUNCLOG;
    delete this;
}

IHostCommandQuery* QK26Command::getQuery()
{
    return &m_query;
}

// Sign-on is part of every write. SetQK26Usages adds exclusive, audio and ring, SetSignOnExclusive
// adds exclusive alone, and SetSignOn adds nothing, so stored audio and ring flags go out only
// with the full form.
DMResult QK26Command::writeFeature(bool exclusive, bool audioAndRing)
{
    OwnedUsage usage(m_attributes ? m_attributes->GetDeviceUsage(Feature) : nullptr);
    if (!usage)
        return DM_RESULT_FAIL;
    usage->AddUsage(kVendorPage, kSignOn, 1);
    if (exclusive)
        usage->AddUsage(kVendorPage, kExclusive, 1);
    // Audio is written as an explicit 0 or 1, so switching it off is sent as well as switching it
    // on.
    if (audioAndRing)
        usage->AddUsage(kVendorPage, kAudio, m_audioOn ? 1 : 0);
    DMResult r = usage->SetUsage();
    if (r != DM_RESULT_SUCCESS)
        return r;
    // The ring bit is set by hand after SetUsage has filled the report and before it is written.
    // Byte 0 is the report id, so the bit goes into byte 1, where 0x01 would become 0x03; hence
    // the length check. WriteReport takes no buffer, so the change relies on GetReport handing out
    // the usage's own bytes. If the report can't be had, the write goes ahead without the bit.
    if (audioAndRing && m_ring) {
        uint8_t* report = nullptr;
        uint32_t length = 0;
        if (usage->GetReport(&report, &length) == DM_RESULT_SUCCESS && report && length >= 2)
            report[1] |= kRingBit;
    }
    return usage->WriteReport();
}

DMResult QK26Command::SetQK26Usages()
{
    FUNCLOG;
    return DM_xcptnet([&] { return writeFeature(true, true); });
}

DMResult QK26Command::SetSignOn(bool)
{
    FUNCLOG;
    return DM_xcptnet([&] { return writeFeature(false, false); });
}

DMResult QK26Command::SetSignOnExclusive()
{
    FUNCLOG;
    return DM_xcptnet([&] { return writeFeature(true, false); });
}

// The flag stays stored even if the write fails, so the next full write carries it.
DMResult QK26Command::setRing(bool on)
{
    FUNCLOG;
    m_ring = on;
    return SetQK26Usages();
}

// Gives the state last passed to setAudioState, not one read from the device.
DMResult QK26Command::getAudioState(AudioState& state) const
{
    FUNCLOG;
    state = m_audioState;
    return DM_RESULT_SUCCESS;
}

DMResult QK26Command::setAudioState(AudioState state)
{
    FUNCLOG;
    m_audioState = state;
    switch (state) {
    case AUDIO_STATE_MONOON: m_audioOn = true; return SetQK26Usages();
    case AUDIO_STATE_MONOOFF: m_audioOn = false; return SetQK26Usages();
    default: return DM_RESULT_NOT_SUPPORTED;
    }
}

DMResult QK26Command::getMute(bool& muted) const
{
    FUNCLOG;
    muted = m_mute;
    return DM_RESULT_SUCCESS;
}

DMResult QK26Command::registerCommand(RegistrationType type)
{
    FUNCLOG;
    DMResult r = DM_RESULT_FAIL;
    switch (static_cast<int>(type)) {
    case REGISTRATION_SIGNON:
        r = SetSignOn(true);
        // The version is requested only after a successful sign-on, and its result is dropped: a
        // failed request doesn't undo the registration. It can hold the caller for 100 ms.
        if (r == DM_RESULT_SUCCESS)
            GetPellorVersion();
        return r;
    case REGISTRATION_SIGNOFF: return SetSignOn(false);
    case REGISTRATION_EXCLUSIVE:
    case REGISTRATION_EXSIGN:
    case REGISTRATION_EXSIGNCM:
        r = SetSignOnExclusive();
        if (r == DM_RESULT_SUCCESS)
            GetPellorVersion();
        return r;
    case REGISTRATION_ATTACH: GetPellorVersion(); return DM_RESULT_FAIL;
    default: return DM_RESULT_FAIL;
    }
}

DMResult QK26Command::getVersion(VersionType type, wchar_t* buffer, uint32_t size) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (type != VERSION_TYPE_USB)
            return DM_RESULT_NOT_SUPPORTED;
        wchar_t text[16] = {};
        std::swprintf(text, 16, L"%x", static_cast<unsigned>(m_device->getVersionNumber()));
        return copyVersionText(text, buffer, size);
    });
}

bool QK26Command::isSupported(FeatureType feature) const
{
    FUNCLOG;
    switch (feature) {
    case FEATURE_TYPE_CORDED: return true;
    case FEATURE_TYPE_PERIPHERAL_DEVICE: return isPeripheralDevice();
    default: return false;
    }
}

int32_t QK26Command::getProductId()
{
    return m_productId;
}

int32_t QK26Command::getVersionNumber()
{
    return m_versionNumber;
}

// A device whose feature reports lack the usage answers false without being read; a failed read
// also gives false.
bool QK26Command::isPeripheralDevice() const
{
    FUNCLOG;
    return xcptnet(false, [&] {
        if (!m_attributes || !m_attributes->HasBtnUsage(kPeripheral, Feature))
            return false;
        bool set = false;
        return GetFeatureUsage(kPeripheral, set) == DM_RESULT_SUCCESS && set;
    });
}

// The order matters: AddUsage names the usage so that the right report is read, ReadFeature
// fetches it, and GetUsage must run before FindUsage looks for the value. A usage not found gives
// success with `set` false.
DMResult QK26Command::GetFeatureUsage(USAGE usage, bool& set) const
{
    FUNCLOG;
    OwnedUsage u(m_attributes ? m_attributes->GetDeviceUsage(Feature) : nullptr);
    if (!u)
        return DM_RESULT_FAIL;
    u->AddUsage(kVendorPage, usage, 0);
    DMResult r = u->ReadFeature();
    if (r != DM_RESULT_SUCCESS)
        return r;
    u->GetUsage();
    const Usage* found = u->FindUsage(usage);
    set = found && found->value != 0;
    return DM_RESULT_SUCCESS;
}

// The look-up runs on the output reports, so the id is that of the output report holding the
// usage.
DMResult QK26Command::GetInputReportIDForOutputUsage(USAGE usage, uint8_t& id) const
{
    FUNCLOG;
    OwnedUsage u(m_attributes ? m_attributes->GetDeviceUsage(Output) : nullptr);
    return u ? u->GetReportID(kVendorPage, usage, id) : DM_RESULT_FAIL;
}

DMResult QK26Command::WriteOutput(const uint8_t* report, int32_t length)
{
    FUNCLOG;
    OwnedUsage u(m_attributes ? m_attributes->GetDeviceUsage(Output) : nullptr);
    return u ? u->WriteReport(report, length) : DM_RESULT_FAIL;
}

// Sends the request only; the answer is not read here, and the result tells just whether the write
// worked.
DMResult QK26Command::GetPellorVersion()
{
    FUNCLOG;
    return DM_xcptnet([&] {
        uint8_t id = 0;
        if (!m_attributes || !m_attributes->HasValUsage(kVersion, Output) ||
            GetInputReportIDForOutputUsage(kVersion, id) != DM_RESULT_SUCCESS)
            return DM_RESULT_FAIL;
        const DeviceCaps* caps = m_attributes->GetDeviceCaps();
        // Two bytes are the least that can hold the report id and the request code.
        if (!caps || caps->OutputReportByteLength < 2)
            return DM_RESULT_FAIL;
        std::vector<uint8_t> request(caps->OutputReportByteLength, 0);
        request[0] = id;
        request[1] = kVersionRequest;
        DMResult r = WriteOutput(request.data(), static_cast<int32_t>(request.size()));
        // The pause follows a failed write as well, so each call that gets this far blocks for 100
        // ms.
        Korvane::TimeSeam::sleepFor(kVersionRequestWait);
        return r;
    });
}

void QK26Command::setMute(bool muted)
{
    m_mute = muted;
}

void QK26Command::setProductId(int32_t productId)
{
    m_productId = productId;
}

void QK26Command::setVersionNumber(int32_t versionNumber)
{
    m_versionNumber = versionNumber;
}
