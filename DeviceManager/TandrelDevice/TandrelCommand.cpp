/*
 * Carries out host commands by reading and writing single HID usages in output and feature
 * reports. Each command runs its body inside DM_xcptnet, and the helpers below report a missing
 * usage object by throwing, so the bodies need no checks between steps. A helper makes a usage
 * object, wraps it in a SimpleDevUsage and transfers the report, and the object is released when
 * the helper ends. Between calls the class keeps just the borrowed device and attributes, the
 * query object and the radio link state.
 */
#include "DeviceManager/TandrelDevice/TandrelCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/DeviceUsage.h"
#include "DeviceManager/TandrelDevice/NibbleVersion.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"

#include <chrono>
#include <memory>

namespace {

constexpr USAGE kVendorPage = 0xFFA0;
constexpr USAGE kTelephonyPage = 0x0B;
constexpr USAGE kRingerUsage = 0x9E;
constexpr USAGE kAudioUsage = 0xA1;
constexpr USAGE kMuteUsage = 0xB5;
constexpr USAGE kVersionUsage = 0x09;
// The version text handed back is cut to this many characters.
constexpr size_t kVersionTextLength = 5;
constexpr auto kRingDelay = std::chrono::milliseconds(100);

using UsagePtr = std::unique_ptr<IDeviceUsage, IDisposableDeleter>;

// A usage object of the type holding one usage; DM_RESULT_FAIL when the
// attributes give none.
UsagePtr usageFor(IDeviceAttributes* attributes, ReportType type, USAGE page, USAGE usage)
{
    UsagePtr u(attributes ? attributes->GetDeviceUsage(type) : nullptr);
    if (!u)
        throw DevMgrExc("No device usage", DM_RESULT_FAIL);
    u->AddUsage(page, usage);
    return u;
}

// Writes without reading first, unlike SetAudioEnable: the output report is built from this one
// usage.
void SetOutputUsage(USAGE page, USAGE usage, bool on, IDeviceAttributes* attributes)
{
    UsagePtr u = usageFor(attributes, Output, page, usage);
    SimpleDevUsage simple{u.get(), Output, page, usage};
    simple.SetUsageEx(page, usage, on);
    simple.Write();
}

bool GetFeatureUsage(USAGE usage, IDeviceAttributes* attributes)
{
    UsagePtr u = usageFor(attributes, Feature, kVendorPage, usage);
    SimpleDevUsage simple{u.get(), Feature, kVendorPage, usage};
    simple.Read();
    return simple.GetBtnUsage(kVendorPage, usage);
}

// Reads the feature report before changing it, so that the other values in the same report are
// written back as the device had them.
DMResult SetAudioEnable(bool on, IDeviceAttributes* attributes)
{
    funclog scope("DMResult SetAudioEnable(bool, IDeviceAttributes *)");
    UsagePtr u = usageFor(attributes, Feature, kVendorPage, kAudioUsage);
    SimpleDevUsage simple{u.get(), Feature, kVendorPage, kAudioUsage};
    simple.Read();
    simple.SetUsageEx(kVendorPage, kAudioUsage, on);
    simple.Write();
    return DM_RESULT_SUCCESS;
}

std::vector<uint8_t> versionBytes(IDeviceAttributes* attributes)
{
    UsagePtr u = usageFor(attributes, Feature, kVendorPage, kVersionUsage);
    SimpleDevUsage simple{u.get(), Feature, kVendorPage, kVersionUsage};
    simple.Read();
    return simple.GetValArray(kVendorPage, kVersionUsage);
}

} // namespace

// With a null device m_attributes stays null, and the commands that need a usage object then end
// in usageFor's exception.
TandrelCommand::TandrelCommand(IDevice* device) : m_device(device), m_query(this)
{
    if (m_device)
        m_device->getDeviceAttributes(&m_attributes);
}

void TandrelCommand::Release()
{
    delete this;
}

// The query object is a member, so the pointer is valid as long as this command.
IHostCommandQuery* TandrelCommand::getQuery()
{
    return &m_query;
}

DMResult TandrelCommand::setRing(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (on) {
            // The wait applies to switching on only, and it blocks the calling thread.
            Korvane::TimeSeam::sleepUntil(Korvane::TimeSeam::now() + kRingDelay);
            // Clearing first makes the second write a change from off to on even if the ringer was
            // already set.
            SetOutputUsage(kTelephonyPage, kRingerUsage, false, m_attributes);
            SetOutputUsage(kTelephonyPage, kRingerUsage, true, m_attributes);
        } else {
            SetOutputUsage(kTelephonyPage, kRingerUsage, false, m_attributes);
        }
        return DM_RESULT_SUCCESS;
    });
}

DMResult TandrelCommand::getAudioState(AudioState& state) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // If the read throws, the assignment is not reached and the caller's state keeps its old
        // value; getMute behaves the same way.
        state = GetFeatureUsage(kAudioUsage, m_attributes) ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF;
        return DM_RESULT_SUCCESS;
    });
}

// States other than the two mono ones are refused without any transfer.
DMResult TandrelCommand::setAudioState(AudioState state)
{
    return DM_xcptnet([&] {
        if (state == AUDIO_STATE_MONOON)
            return SetAudioEnable(true, m_attributes);
        if (state == AUDIO_STATE_MONOOFF)
            return SetAudioEnable(false, m_attributes);
        return DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult TandrelCommand::getMute(bool& muted) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        muted = GetFeatureUsage(kMuteUsage, m_attributes);
        return DM_RESULT_SUCCESS;
    });
}

DMResult TandrelCommand::registerCommand(RegistrationType)
{
    FUNCLOG;
    return DM_RESULT_SUCCESS;
}

// The USB text comes from the device object without a transfer; BASE and REMOTE read the feature
// report anew on each call.
DMResult TandrelCommand::getVersion(VersionType type, wchar_t* buffer, uint32_t length) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        switch (type) {
        case VERSION_TYPE_USB:
            if (!buffer)
                return DM_RESULT_ILLEGAL_ARGUMENT;
            return longtoa(m_device->getVersionNumber(), buffer, length, 16) == 0 ? DM_RESULT_SUCCESS
                                                                                   : DM_RESULT_FAIL;
        case VERSION_TYPE_BASE:
        case VERSION_TYPE_REMOTE: {
            std::vector<uint8_t> bytes = versionBytes(m_attributes);
            // nibbleVersionText indexes the bytes unchecked, so a short array has to be refused
            // here: BASE needs two bytes, REMOTE three.
            if (bytes.size() < nibbleVersionBytes(type))
                return DM_RESULT_FAIL;
            // BASE bytes 0x12 0x30 give "1.2.3". Nibbles above 9 take two digits: REMOTE with 0x0A
            // and 0xBC as second and third byte gives "10.11.12", which is cut to "10.11".
            std::wstring text = nibbleVersionText(bytes.data(), type).substr(0, kVersionTextLength);
            return copyVersionText(text, buffer, length);
        }
        default:
            return DM_RESULT_NOT_SUPPORTED;
        }
    });
}

bool TandrelCommand::isSupported(FeatureType feature) const
{
    return feature == FEATURE_TYPE_AUTO_ANSWER;
}

// Stores 1 or 2, leaving 0 to mean that no link change has been reported yet.
void TandrelCommand::SetRFLinkState(bool up)
{
    m_rfLinkState.store(up ? 1 : 2);
}
