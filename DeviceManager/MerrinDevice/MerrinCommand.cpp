// The Tolva command frame: construction, the usage layer, the pulse, the
// sign-on handshake, registration, version texts and feature support.
#include "DeviceManager/MerrinDevice/MerrinCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <algorithm>
#include <cstdio>

namespace {

// Turns the command's operations into reads and writes of single vendor usages, and builds the
// sign-on, registration and version queries on them. Feature and input accesses each take a fresh
// usage object that readOne fills from the device. Output usage writes go through
// writeOutputUsage, which shares one object under m_outputLock; pulse holds that lock across both
// its writes. registerCommand chooses between the ready-flag handshake and direct output writes.
// Base, headset and processor versions, the headset type and the DSP bits are recorded by setters,
// and the getters answer from those records.
constexpr USAGE kVendorPage = 0xFFA0;
// Feature button the base raises once it is ready after a sign-on.
constexpr uint16_t kReadyFlag = 0xCF;
// What a usage object answers when no report of its type carries the usage.
constexpr DMResult kNoReportForUsage = static_cast<DMResult>(8);

// Applied to the read step alone; results of GetValue, SetValue and the report writes reach the
// caller unmapped.
DMResult readResult(DMResult r)
{
    return r == kNoReportForUsage ? DM_RESULT_NOT_SUPPORTED : r;
}

// Call after a successful read: GetUsage runs before the look-up so that the value tested comes
// from the report, not from what AddUsage was given. A usage that is not found counts as off.
bool flagOf(IDeviceUsage& u, uint16_t usage)
{
    u.GetUsage();
    const Usage* found = u.FindUsage(usage);
    return found && found->value != 0;
}

// No prefix and no padding: 0x0123 gives "123" and 0 gives "0". A 32-bit value needs at most eight
// digits and the terminator, so the buffer suffices.
std::wstring lowerHex(unsigned value)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%x", value);
    return text;
}

} // namespace

TolvaCommand::TolvaCommand(IDevice* device)
    : m_device(device), m_lastMOCMuteChange(Korvane::TimeSeam::now()), m_query(static_cast<IHostCommand*>(this))
{
    LogWriter_debug("entry", "TolvaCommand::TolvaCommand(IDevice *)", "<>");
    // m_attributes stays null if this call does not fill it in; the usage layer tests for that and
    // answers DM_RESULT_FAIL.
    m_device->getDeviceAttributes(&m_attributes);
}

TolvaCommand::~TolvaCommand()
{
    LogWriter_debug("entry", "TolvaCommand::~TolvaCommand()", "<>");
    ReleaseDeviceUsage();
}

// The command must live on the heap, and neither it nor the pointer from getQuery may be used
// afterwards.
void TolvaCommand::Release()
{
    FUNCLOG;
    delete this;
}

IHostCommandQuery* TolvaCommand::getQuery()
{
    FUNCLOG;
    return &m_query;
}

// The output object is kept until destruction, so a write after a detach reuses its buffer and
// does not repeat the first-write sign-on.
void TolvaCommand::ReleaseDeviceUsage()
{
    FUNCLOG;
}

// ---------------------------------------------------------------------------
// The usage layer

TolvaCommand::UsageObject TolvaCommand::freshUsage(ReportType type) const
{
    return UsageObject(m_attributes ? m_attributes->GetDeviceUsage(type) : nullptr);
}

// On success `out` holds the object with its report read, ready for extraction or for a change and
// write-back. A failed read can also leave an object in `out`, so go by the result.
DMResult TolvaCommand::readOne(ReportType type, uint16_t usage, unsigned long value, UsageObject& out) const
{
    if (!m_attributes)
        return DM_RESULT_FAIL;
    out = freshUsage(type);
    if (!out)
        return DM_RESULT_FAIL;
    out->AddUsage(kVendorPage, usage, value);
    return readResult(type == Input ? out->ReadInput() : out->ReadFeature());
}

// `value` is overwritten only after a successful read; a failed call leaves it as it was.
DMResult TolvaCommand::getFeatureUsage(int16_t usage, bool& value)
{
    FUNCLOG;
    UsageObject u;
    // The cast keeps the bit pattern, so a usage of 0x8000 or above does not stay negative.
    auto id = static_cast<uint16_t>(usage);
    DMResult r = readOne(Feature, id, value ? 1 : 0, u);
    if (r != DM_RESULT_SUCCESS)
        return r;
    value = flagOf(*u, id);
    return DM_RESULT_SUCCESS;
}

DMResult TolvaCommand::setFeatureUsage(int16_t usage, bool value)
{
    FUNCLOG;
    UsageObject u;
    DMResult r = readOne(Feature, static_cast<uint16_t>(usage), value ? 1 : 0, u);
    if (r != DM_RESULT_SUCCESS)
        return r;
    // The buffer now holds the device's current report, so placing the one usage at this point
    // preserves its neighbours when the report is written back.
    u->SetUsage();
    return u->WriteReportWithDelay();
}

DMResult TolvaCommand::getFeatureValue(int16_t usage, uint32_t& value)
{
    FUNCLOG;
    UsageObject u;
    auto id = static_cast<uint16_t>(usage);
    DMResult r = readOne(Feature, id, 0, u);
    if (r != DM_RESULT_SUCCESS)
        return r;
    return u->GetValue(kVendorPage, id, value);
}

DMResult TolvaCommand::setFeatureValue(int16_t usage, uint32_t value)
{
    FUNCLOG;
    UsageObject u;
    // The usage is listed with 0 and the real value is set after the read. A failed read or set
    // writes nothing.
    DMResult r = readOne(Feature, static_cast<uint16_t>(usage), 0, u);
    if (r == DM_RESULT_SUCCESS)
        r = u->SetValue(static_cast<int>(value));
    if (r == DM_RESULT_SUCCESS)
        r = u->WriteReportWithDelay();
    return r;
}

DMResult TolvaCommand::getInputUsage(uint16_t usage, bool& value)
{
    FUNCLOG;
    UsageObject u;
    DMResult r = readOne(Input, usage, 0, u);
    if (r != DM_RESULT_SUCCESS)
        return r;
    value = flagOf(*u, usage);
    return DM_RESULT_SUCCESS;
}

DMResult TolvaCommand::getInputValue(uint16_t usage, uint32_t& value)
{
    FUNCLOG;
    UsageObject u;
    DMResult r = readOne(Input, usage, 0, u);
    if (r != DM_RESULT_SUCCESS)
        return r;
    return u->GetValue(kVendorPage, usage, value);
}

DMResult TolvaCommand::setOutputUsage(int16_t usage, bool value)
{
    FUNCLOG;
    return writeOutputUsage(static_cast<uint16_t>(usage), value ? 1 : 0, true);
}

DMResult TolvaCommand::setOutputValue(int16_t usage, int32_t value)
{
    FUNCLOG;
    return writeOutputUsage(static_cast<uint16_t>(usage), static_cast<unsigned long>(value), false);
}

// The persistent object's usage list holds only the first usage written,
// which lays its buffer out; every later value is set straight into the
// buffer. The buffer so carries the latest value of every usage written,
// as applying the whole history would, at a cost that does not grow.
DMResult TolvaCommand::writeOutputUsage(uint16_t usage, unsigned long value, bool signOnFirst)
{
    // Recursive because pulse already holds it, and because the first-write sign-on comes back
    // here through setOutputUsage.
    std::lock_guard<std::recursive_mutex> guard(m_outputLock);
    // The first usage listed lays the report out for good, so one that no
    // output report carries would leave nothing to send: that write is
    // refused before anything is made or listed.
    auto refusedAsFirst = [&] {
        return !m_outputListed && !m_attributes->HasBtnUsage(kVendorPage, usage, Output) &&
               !m_attributes->HasValUsage(kVendorPage, usage, Output);
    };
    if (!m_outputUsage) {
        // The null test must come first, as refusedAsFirst dereferences m_attributes. With
        // signOnFirst the refusal waits for the later test, since the sign-on may have listed a
        // usage by then.
        if (!m_attributes || (!signOnFirst && refusedAsFirst()))
            return DM_RESULT_FAIL;
        // Example: setOutputUsage(0x9E, true) as the first write makes the object, the sign-on
        // sends 0x8D, which becomes the listed usage, then 0x8F, and 0x9E follows in a third
        // report with both bits still set.
        m_outputUsage = freshUsage(Output);
        if (!m_outputUsage)
            return DM_RESULT_FAIL;
        // Stored first: the sign-on step writes through the same object.
        if (signOnFirst)
            InitSignOnExclusive(true);
    }
    if (refusedAsFirst())
        return DM_RESULT_FAIL;
    Usage entry{kVendorPage, usage, nullptr, value};
    if (!m_outputListed) {
        // The first usage written lays the buffer out and stays the list's one entry.
        m_outputListed = true;
        m_outputUsage->AddUsage(entry);
        m_outputUsage->SetUsage();
    } else {
        m_outputUsage->SetOutputUsage(entry);
    }
    return m_outputUsage->WriteReportWithDelay();
}

DMResult TolvaCommand::pulse(StandardUsage::Usg usage)
{
    FUNCLOG;
    // Both writes under the output lock, so no other write lands between them.
    std::lock_guard<std::recursive_mutex> guard(m_outputLock);
    DMResult r = setOutputUsage(static_cast<int16_t>(usage), true);
    // The shared buffer keeps the bit, so without this clear later output reports would repeat the
    // request.
    if (r == DM_RESULT_SUCCESS)
        r = setOutputUsage(static_cast<int16_t>(usage), false);
    return r;
}

// ---------------------------------------------------------------------------
// Sign-on and registration

DMResult TolvaCommand::InitSignOnExclusive(bool on)
{
    FUNCLOG;
    // Writes output bits only, with no ready-flag wait and no firmware-update check, so it can run
    // inside the first output write.
    DMResult r = setOutputUsage(StandardUsage::SignOn, on);
    if (r == DM_RESULT_SUCCESS)
        r = setOutputUsage(StandardUsage::Exclusive, on);
    return r;
}

DMResult TolvaCommand::sendDevVerReq()
{
    FUNCLOG;
    return pulse(StandardUsage::VersionRequest);
}

DMResult TolvaCommand::sendVersionRequest()
{
    FUNCLOG;
    return DM_xcptnet([&] { return sendDevVerReq(); });
}

DMResult TolvaCommand::SetSignOn(bool on)
{
    FUNCLOG;
    if (m_dfuMode)
        return DM_RESULT_FAIL;
    // A flag left raised by an earlier sign-on would end the wait at once, so it is cleared first.
    DMResult r = setFeatureUsage(kReadyFlag, false);
    if (r != DM_RESULT_SUCCESS || !on)
        return r;
    const auto deadline = Korvane::TimeSeam::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    bool flag = false;
    for (;;) {
        // Tested before each read, so a flag seen by a read that began in time still counts, even
        // if that read ends late.
        if (Korvane::TimeSeam::now() >= deadline) {
            r = DM_RESULT_FAIL;
            break;
        }
        r = getFeatureUsage(kReadyFlag, flag);
        if (r != DM_RESULT_SUCCESS || flag)
            break;
    }
    // Success here means the flag was seen raised; the loop's other exits carry an error.
    if (r != DM_RESULT_SUCCESS)
        return r;
    r = setOutputUsage(StandardUsage::SignOn, true);
    if (r != DM_RESULT_SUCCESS)
        return r;
    // The result is dropped: the sign-on stands even if the version request fails.
    sendDevVerReq();
    return DM_RESULT_SUCCESS;
}

DMResult TolvaCommand::SetSignOnExclusive(bool on)
{
    FUNCLOG;
    DMResult r = SetSignOn(on);
    if (r == DM_RESULT_SUCCESS)
        r = setOutputUsage(StandardUsage::Exclusive, on);
    return r;
}

DMResult TolvaCommand::registerCommand(RegistrationType type)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Recorded before the attempt, so getIsExclusive follows the last type requested even when
        // that request fails.
        m_registration = type;
        DMResult r = DM_RESULT_FAIL;
        switch (type) {
        case REGISTRATION_SIGNON:
            return SetSignOn(true);
        case REGISTRATION_SIGNOFF:
            r = SetSignOnExclusive(false);
            ReleaseDeviceUsage();
            return r;
        case REGISTRATION_EXCLUSIVE:
        case REGISTRATION_EXSIGN:
        case REGISTRATION_EXSIGNCM:
            return SetSignOnExclusive(true);
        case REGISTRATION_ATTACH:
            // On a new command this is the first output write, so 0x8D and 0x8F go out before 0xF2
            // is set and cleared: four reports if each succeeds. The password request's result is
            // not returned.
            r = sendDevVerReq();
            GetPassword();
            return r;
        case REGISTRATION_DETACH:
            ReleaseDeviceUsage();
            return DM_RESULT_SUCCESS;
        case REGISTRATION_DETACH_SIGNOFF:
            // Bypasses SetSignOn, so both bits are cleared even in firmware-update mode.
            r = InitSignOnExclusive(false);
            ReleaseDeviceUsage();
            return r;
        default:
            return DM_RESULT_FAIL;
        }
    });
}

bool TolvaCommand::getIsExclusive()
{
    FUNCLOG;
    return (m_registration & REGISTRATION_CALLMANAGER) != 0;
}

void TolvaCommand::setDFUMode(bool on)
{
    FUNCLOG;
    m_dfuMode = on;
}

// ---------------------------------------------------------------------------
// Versions and feature support

DMResult TolvaCommand::getVersion(VersionType type, wchar_t* buffer, uint32_t size) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        std::wstring text;
        switch (type) {
        case VERSION_TYPE_REMOTE:
            self()->getHeadsetVersion(text);
            break;
        case VERSION_TYPE_BASE:
            self()->getBaseVersion(text);
            break;
        case VERSION_TYPE_USB:
            // Comes from the device itself, not from the number recorded by setVersionNumber.
            text = lowerHex(m_device->getVersionNumber());
            break;
        default:
            return DM_RESULT_NOT_SUPPORTED;
        }
        // Leaves room for the terminator: "1.23" needs a size of 5, and 4 is too small. A size of
        // 0 ends here too.
        if (text.size() >= size)
            return DM_RESULT_BUFFER_TOO_SMALL;
        if (!buffer)
            return DM_RESULT_FAIL;
        // Overwrites the whole buffer, so `size` must be its true length in characters. A version
        // not yet recorded gives success and an empty text.
        std::fill(std::copy(text.begin(), text.end(), buffer), buffer + size, L'\0');
        return DM_RESULT_SUCCESS;
    });
}

bool TolvaCommand::isSupported(FeatureType feature) const
{
    FUNCLOG;
    // Loaded once, so one answer rests on one value. With 0x5, anti-startle and audio limiting are
    // supported, G616 and TWA are not; before setDSPFeatures runs all four are false.
    uint32_t dsp = m_dspFeatures;
    switch (feature) {
    case FEATURE_TYPE_ANTI_STARTLE:
        return dsp & 0x1;
    case FEATURE_TYPE_G616:
        return dsp & 0x2;
    case FEATURE_TYPE_AUDIO_LIMITING:
        return dsp & 0x4;
    case FEATURE_TYPE_TWA_PERIOD:
        return dsp & 0x8;
    case FEATURE_TYPE_DFU:
    case FEATURE_TYPE_AUTO_ANSWER:
    case FEATURE_TYPE_BATTERY_LEVEL:
    case FEATURE_TYPE_HEADSET_CONFERENCE_MODE:
        return true;
    default:
        return false;
    }
}

DMResult TolvaCommand::getHeadsetType(HeadsetType& type) const
{
    FUNCLOG;
    type = m_headsetType;
    return DM_RESULT_SUCCESS;
}

bool TolvaCommand::isConstant(uint16_t usage) const
{
    FUNCLOG;
    return m_attributes && m_attributes->IsConstant(usage);
}

int32_t TolvaCommand::getProductId()
{
    FUNCLOG;
    return m_productId;
}

int32_t TolvaCommand::getVersionNumber()
{
    FUNCLOG;
    return m_versionNumber;
}

void TolvaCommand::setProductId(int32_t productId)
{
    FUNCLOG;
    m_productId = productId;
}

void TolvaCommand::setVersionNumber(int32_t versionNumber)
{
    FUNCLOG;
    m_versionNumber = versionNumber;
}

// The texts need a lock, unlike the atomic fields, because a reader on another thread could
// otherwise copy a string while it is being replaced.
void TolvaCommand::setBaseVersion(const std::wstring& version)
{
    FUNCLOG;
    std::lock_guard<std::mutex> guard(m_versionLock);
    m_baseVersion = version;
}

void TolvaCommand::setHeadsetVersion(const std::wstring& version)
{
    FUNCLOG;
    std::lock_guard<std::mutex> guard(m_versionLock);
    m_headsetVersion = version;
}

void TolvaCommand::setProcessorVersion(const std::wstring& version)
{
    FUNCLOG;
    std::lock_guard<std::mutex> guard(m_versionLock);
    m_processorVersion = version;
}

// Copies under the lock, so the caller's text is unaffected by later updates.
void TolvaCommand::getBaseVersion(std::wstring& version)
{
    FUNCLOG;
    std::lock_guard<std::mutex> guard(m_versionLock);
    version = m_baseVersion;
}

void TolvaCommand::getHeadsetVersion(std::wstring& version)
{
    FUNCLOG;
    std::lock_guard<std::mutex> guard(m_versionLock);
    version = m_headsetVersion;
}

void TolvaCommand::getProcessorVersion(std::wstring& version)
{
    FUNCLOG;
    std::lock_guard<std::mutex> guard(m_versionLock);
    version = m_processorVersion;
}

void TolvaCommand::setHeadsetType(HeadsetType type)
{
    FUNCLOG;
    m_headsetType = type;
}

void TolvaCommand::setDSPFeatures(uint32_t features)
{
    FUNCLOG;
    m_dspFeatures = features;
}

// Takes the calling operation's name so that the log scope carries it instead of this helper's.
DMResult TolvaCommand::notSupported(const char* function) const
{
    funclog scope(function);
    return DM_RESULT_NOT_SUPPORTED;
}
