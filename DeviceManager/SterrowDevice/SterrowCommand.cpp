/*
 * Carries out each host command as a transfer of one HID report. The public commands run inside
 * DM_xcptnet, because usageOf throws when no usage object can be had, and go through
 * SetOutputUsage, SetFeatureUsage or GetFeatureUsage; getVersion reads its byte array directly.
 * The state that outlives a call is m_audioState: getAudioState, a successful setAudioState and
 * SetRFLinkState store it, and setAudioState compares against it before sending anything.
 */
#include "DeviceManager/SterrowDevice/SterrowCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/TandrelDevice/NibbleVersion.h"
#include "Hidal/HidParser.h"
#include "Foundation/LogWriter.h"

#include <algorithm>
#include <array>
#include <memory>

namespace {

constexpr USAGE kVendorPage = 0xFFA0;
constexpr USAGE kTelephonyPage = 0x0B;
constexpr USAGE kRingerUsage = 0x9E;
constexpr USAGE kSignOnUsage = 0x01;
constexpr USAGE kAudioUsage = 0xA1;
constexpr USAGE kMuteUsage = 0xB5;
constexpr USAGE kVersionUsage = 0x09;
constexpr size_t kVersionBufferSize = 256;

using UsagePtr = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// Never returns null: missing attributes and a refused usage object both end in the exception, so
// callers use the result unchecked. The deleter gives the object back on every path out of the
// caller.
UsagePtr usageOf(IDeviceAttributes* attributes, ReportType type)
{
    UsagePtr u(attributes ? attributes->GetDeviceUsage(type) : nullptr);
    if (!u)
        throw DevMgrExc("No device usage", DM_RESULT_FAIL);
    return u;
}

} // namespace

SterrowCommand::SterrowCommand(IDevice* device) : m_device(device), m_query(this)
{
    FUNCLOG;
    if (m_device)
        m_device->getDeviceAttributes(&m_attributes);
}

SterrowCommand::~SterrowCommand()
{
    FUNCLOG;
}

void SterrowCommand::Release()
{
    // The command must have been created with new, and m_query goes with it, so a pointer from
    // getQuery is dead after this call.
    delete this;
}

IHostCommandQuery* SterrowCommand::getQuery()
{
    return &m_query;
}

bool SterrowCommand::SetOutputUsage(const Usage& usage) const
{
    FUNCLOG;
    UsagePtr u = usageOf(m_attributes, Output);
    u->AddUsage(usage);
    u->SetUsage();
    return u->WriteReport() == DM_RESULT_SUCCESS;
}

DMResult SterrowCommand::SetFeatureUsage(const Usage& usage) const
{
    FUNCLOG;
    UsagePtr u = usageOf(m_attributes, Feature);
    u->AddUsage(usage);
    // A feature report is written as a whole, so it is read first: the write below then sends the
    // report's other usages back as the device holds them and changes just this one.
    DMResult result = u->ReadFeature();
    if (result != DM_RESULT_SUCCESS)
        return result;
    result = u->SetUsage();
    if (result != DM_RESULT_SUCCESS)
        return result;
    return u->WriteReport();
}

DMResult SterrowCommand::GetFeatureUsage(const Usage& usage, bool& on) const
{
    FUNCLOG;
    UsagePtr u = usageOf(m_attributes, Feature);
    u->AddUsage(usage);
    DMResult result = u->ReadFeature();
    if (result != DM_RESULT_SUCCESS)
        return result;
    u->GetUsage();
    const Usage* found = u->FindUsage(usage.usage);
    // A usage that is not found counts as off, not as an error. A failed read returns earlier and
    // leaves `on` untouched, which is why callers set it to false beforehand.
    on = found && found->value != 0;
    return result;
}

DMResult SterrowCommand::GetAudioEnabled(bool& on) const
{
    FUNCLOG;
    return GetFeatureUsage(Usage{kVendorPage, kAudioUsage}, on);
}

DMResult SterrowCommand::GetMuted(bool& on) const
{
    FUNCLOG;
    return GetFeatureUsage(Usage{kVendorPage, kMuteUsage}, on);
}

DMResult SterrowCommand::SetAudioEnabled(AudioState state)
{
    FUNCLOG;
    return SetFeatureUsage(Usage{kVendorPage, kAudioUsage, nullptr, state == AUDIO_STATE_MONOON ? 1ul : 0ul});
}

DMResult SterrowCommand::setRing(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        return SetOutputUsage(Usage{kTelephonyPage, kRingerUsage, nullptr, on ? 1ul : 0ul}) ? DM_RESULT_SUCCESS
                                                                                              : DM_RESULT_FAIL;
    });
}

DMResult SterrowCommand::getAudioState(AudioState& state) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // If usageOf throws, the caller is left with UNKNOWN and m_audioState keeps its value. A
        // read that merely fails leaves `on` false, so MONOOFF is both returned and stored.
        state = AUDIO_STATE_UNKNOWN;
        bool on = false;
        GetAudioEnabled(on);
        state = on ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF;
        m_audioState.store(state);
        return DM_RESULT_SUCCESS;
    });
}

DMResult SterrowCommand::setAudioState(AudioState state)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // The stored state starts as UNKNOWN, so a first MONOON is sent; once that has succeeded,
        // a second MONOON is refused until some path stores a different state.
        if (state == m_audioState.load())
            return DM_RESULT_FAIL;
        DMResult result = SetAudioEnabled(state);
        // Stored only after success, so a request that failed can be repeated with the same state
        // instead of being refused above.
        if (result == DM_RESULT_SUCCESS)
            m_audioState.store(state);
        return result;
    });
}

DMResult SterrowCommand::getMute(bool& muted) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        muted = false;
        GetMuted(muted);
        return DM_RESULT_SUCCESS;
    });
}

DMResult SterrowCommand::registerCommand(RegistrationType type)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        return SetFeatureUsage(Usage{kVendorPage, kSignOnUsage, nullptr, type == REGISTRATION_SIGNON ? 1ul : 0ul});
    });
}

DMResult SterrowCommand::getVersion(VersionType type, wchar_t* buffer, uint32_t length) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        UsagePtr u = usageOf(m_attributes, Feature);
        u->AddUsage(kVendorPage, kVersionUsage);
        DMResult result = u->ReadFeature();
        if (result != DM_RESULT_SUCCESS)
            return result;
        std::array<uint8_t, kVersionBufferSize> bytes{};
        // The array's own size, bounded by the buffer; bytes it lacks read 0.
        const auto size = static_cast<uint16_t>(std::min<uint32_t>(u->GetValueArraySize(), bytes.size()));
        // An array of 300 bytes is cut to 256; one of 4 bytes leaves the other 252 at zero.
        // nibbleVersionText gets no length, so it relies on that padding.
        result = u->GetValueArray(bytes.data(), size);
        if (result != DM_RESULT_SUCCESS)
            return result;
        // The type is checked after the transfer, so with an unsupported type a failed read still
        // answers its own result.
        if (type != VERSION_TYPE_BASE && type != VERSION_TYPE_REMOTE)
            return DM_RESULT_NOT_SUPPORTED;
        // A length of 0 asks for no text: done, nothing written.
        if (length == 0)
            return DM_RESULT_SUCCESS;
        return copyVersionText(nibbleVersionText(bytes.data(), type), buffer, length);
    });
}

bool SterrowCommand::isSupported(FeatureType feature) const
{
    return feature == FEATURE_TYPE_DONGLE;
}

// Only records what the device reported and sends nothing. It runs on another thread than the
// commands, hence the atomic.
void SterrowCommand::SetRFLinkState(bool up)
{
    FUNCLOG;
    m_audioState.store(up ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF);
}
