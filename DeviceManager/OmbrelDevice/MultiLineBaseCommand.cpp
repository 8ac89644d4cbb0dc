/*
 * Signs the host on and off a multi-line base, reads and changes its DSP settings, and fetches and
 * formats version values. The four settings share one feature value, so a getter extracts its own
 * bits after a support check, while a setter hands updateFeatureValue a function that replaces
 * those bits and carries the neighbours over. Public operations run inside an exception wrapper
 * and report through a DMResult. Sign-on has to come with its pauses, and sign-off before the
 * output usages are cleaned up.
 */
#include "DeviceManager/OmbrelDevice/MultiLineBaseCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"
#include "Foundation/TimeSeam.h"

#include <chrono>
#include <cwchar>
#include <memory>

namespace {

// Layout of the shared value: bit 0 anti-startle, bit 1 G616, bits 2 and 3 audio limit, bits 4 to
// 6 TWA period. Each Keep mask holds the bits a setter must carry over, so a changed shift needs a
// changed mask.
constexpr uint16_t kDSPValueUsage = 0xAA;
constexpr uint32_t kAntiStartleBit = 0x01;
constexpr uint32_t kAntiStartleKeep = 0xFE;
constexpr uint32_t kG616Bit = 0x02;
constexpr uint32_t kG616Keep = 0xFD;
constexpr uint32_t kAudioLimitShift = 2;
constexpr uint32_t kAudioLimitKeep = 0xF3;
constexpr uint32_t kTWAPeriodShift = 4;
constexpr uint32_t kTWAPeriodKeep = 0x0F;
constexpr uint32_t kNoVersion = 0xFFFF;
// The base needs this long after a sign-on and after a version request.
constexpr auto kSettlePause = std::chrono::milliseconds(400);

} // namespace

MultiLineBaseCommand::MultiLineBaseCommand(IDevice* device) : BaseHostCommand(device) {}

// Blocks the calling thread for at least 800 ms on the sign-on and attach paths, because of the
// two pauses.
DMResult MultiLineBaseCommand::registerCommand(RegistrationType type)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        recordRegistrationType(type);
        switch (static_cast<int32_t>(type)) {
        case REGISTRATION_SIGNON:
        case REGISTRATION_EXSIGN:
        case REGISTRATION_EXSIGNCM:
            initOutputReportBuffers();
            [[fallthrough]];
        // Attach joins here and so signs on without setting up the output buffers again.
        case REGISTRATION_ATTACH: {
            // The sign-on result is what the caller gets; the version request that follows does
            // not affect it.
            DMResult r = initSignOnExclusive(true);
            Korvane::TimeSeam::sleepFor(kSettlePause);
            sendDevVerReq();
            Korvane::TimeSeam::sleepFor(kSettlePause);
            return r;
        }
        case REGISTRATION_SIGNOFF:
        case REGISTRATION_DETACH_SIGNOFF: {
            // Runs while the output report usages still exist; the cleanup happens even if the
            // sign-off fails, and the sign-off result is returned.
            DMResult r = initSignOnExclusive(false);
            cleanupOutputReportUsages();
            return r;
        }
        // A plain detach sends no sign-off to the base.
        case REGISTRATION_DETACH: cleanupOutputReportUsages(); return DM_RESULT_SUCCESS;
        default: return DM_RESULT_FAIL;
        }
    });
}

// Missing attributes count as not having the usage, so callers need no null check of their own.
bool MultiLineBaseCommand::HasDSPValueUsage() const
{
    return attributes() && attributes()->HasValUsage(kDSPValueUsage, Feature);
}

bool MultiLineBaseCommand::isSupported(FeatureType feature) const
{
    FUNCLOG;
    return xcptnet(false, [&] {
        // These are positions in the support mask, not in the DSP value: the TWA period is bit 3
        // here but starts at bit 4 there. A mask of 0x05 means anti-startle and audio limiting are
        // supported. The -1 never reaches the shift, since the cases that leave it return
        // directly.
        int bit = -1;
        switch (feature) {
        case FEATURE_TYPE_ANTI_STARTLE: bit = 0; break;
        case FEATURE_TYPE_G616: bit = 1; break;
        case FEATURE_TYPE_AUDIO_LIMITING: bit = 2; break;
        case FEATURE_TYPE_TWA_PERIOD: bit = 3; break;
        case FEATURE_TYPE_DFU:
        case FEATURE_TYPE_BATTERY_LEVEL:
        case FEATURE_TYPE_HEADSET_CONFERENCE_MODE: return true;
        default: return otherFeature(feature);
        }
        return ((getFeatureSupported() >> bit) & 1) != 0;
    });
}

// Leaves the output alone when the feature is unsupported, which is why each getter sets a default
// and a zero word first.
DMResult MultiLineBaseCommand::readDSPValue(FeatureType feature, uint32_t& value) const
{
    if (!isSupported(feature) || !HasDSPValueUsage())
        return DM_RESULT_NOT_SUPPORTED;
    return getFeatureValue(kDSPValueUsage, value);
}

DMResult MultiLineBaseCommand::getAntiStartleEnabled(bool& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        value = false;
        uint32_t v = 0;
        DMResult r = readDSPValue(FEATURE_TYPE_ANTI_STARTLE, v);
        if (r == DM_RESULT_SUCCESS)
            value = (v & kAntiStartleBit) != 0;
        return r;
    });
}

DMResult MultiLineBaseCommand::setAntiStartleEnabled(bool value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        return updateFeatureValue(kDSPValueUsage,
                                  [&](uint32_t v) { return value ? v | kAntiStartleBit : v & kAntiStartleKeep; });
    });
}

// For a value of 0x0B, shifting by 2 gives 2 and the mask leaves 2; the low two bits, anti-startle
// and G616, drop out.
DMResult MultiLineBaseCommand::getAudioLimit(AudioLimit& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        value = AUDIO_LIMIT_OFF;
        uint32_t v = 0;
        DMResult r = readDSPValue(FEATURE_TYPE_AUDIO_LIMITING, v);
        if (r == DM_RESULT_SUCCESS)
            value = static_cast<AudioLimit>((v >> kAudioLimitShift) & 3);
        return r;
    });
}

DMResult MultiLineBaseCommand::setAudioLimit(AudioLimit value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        return updateFeatureValue(kDSPValueUsage, [&](uint32_t v) {
            // Setting 1 over 0x0B gives 0x04 | 0x03 = 0x07: the old limit is cleared before the
            // new one is merged, otherwise the bits of both would mix.
            return (static_cast<uint32_t>(value) << kAudioLimitShift) | (v & kAudioLimitKeep);
        });
    });
}

DMResult MultiLineBaseCommand::getG616Enabled(bool& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        value = false;
        uint32_t v = 0;
        DMResult r = readDSPValue(FEATURE_TYPE_G616, v);
        if (r == DM_RESULT_SUCCESS)
            value = (v & kG616Bit) != 0;
        return r;
    });
}

DMResult MultiLineBaseCommand::setG616Enabled(bool value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        return updateFeatureValue(kDSPValueUsage,
                                  [&](uint32_t v) { return value ? v | kG616Bit : v & kG616Keep; });
    });
}

DMResult MultiLineBaseCommand::getTWAPeriod(TWAPeriod& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // This default also remains in the output when the read fails or the period is out of
        // range.
        value = TWA_PERIOD_EIGHT_HOURS;
        uint32_t v = 0;
        DMResult r = readDSPValue(FEATURE_TYPE_TWA_PERIOD, v);
        if (r != DM_RESULT_SUCCESS)
            return r;
        const uint32_t period = (v >> kTWAPeriodShift) & 7;
        // Three bits can hold up to 7, so a number past the last enumerator is refused before the
        // cast instead of reaching the caller as an unnamed period.
        if (period > TWA_PERIOD_EIGHT_HOURS) {
            const std::string line =
                "Unsupported value: " + std::to_string(period) + " for TWA period received from device";
            LogWriter_debug(line.c_str(), __PRETTY_FUNCTION__, "<>");
            return DM_RESULT_FAIL;
        }
        value = static_cast<TWAPeriod>(period);
        return DM_RESULT_SUCCESS;
    });
}

DMResult MultiLineBaseCommand::setTWAPeriod(TWAPeriod value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        return updateFeatureValue(kDSPValueUsage, [&](uint32_t v) {
            // Setting 2 over 0x17 gives 0x20 | 0x07 = 0x27, with the three lower settings
            // unchanged.
            return (static_cast<uint32_t>(value) << kTWAPeriodShift) | (v & kTWAPeriodKeep);
        });
    });
}

// Success only means the report was read; the value is usable only if found is also true. A report
// without the usage gives success with found false.
DMResult MultiLineBaseCommand::readVersionValue(uint16_t usage, uint32_t& value, bool& found) const
{
    found = false;
    if (attributesMissing(__PRETTY_FUNCTION__))
        return DM_RESULT_FAIL;
    std::unique_ptr<IDeviceUsage, IDisposableDeleter> u(attributes()->GetDeviceUsage(Input));
    if (!u)
        return DM_RESULT_FAIL;
    // The order matters: the usage is added, the report buffer fetched, the input read, and only
    // then is the value decoded from that buffer.
    u->AddUsage(KVN_VENDOR_USAGE_PAGE, usage);
    uint8_t* report = nullptr;
    uint32_t length = 0;
    DMResult r = u->GetReport(&report, &length);
    if (r != DM_RESULT_SUCCESS)
        return r;
    r = u->ReadInput();
    if (r != DM_RESULT_SUCCESS)
        return r;
    found = u->GetData(KVN_VENDOR_USAGE_PAGE, usage, report, static_cast<int32_t>(length), value) == DM_RESULT_SUCCESS;
    return DM_RESULT_SUCCESS;
}

std::wstring MultiLineBaseCommand::usbVersionText() const
{
    wchar_t text[16];
    // Hexadecimal without leading zeros, so 0x0123 becomes "123"; 16 characters hold a 32-bit
    // number and its terminator.
    std::swprintf(text, 16, L"%x", static_cast<unsigned>(device()->getVersionNumber()));
    return text;
}

std::wstring MultiLineBaseCommand::tuningText(uint32_t value)
{
    if (value == kNoVersion)
        return L"0";
    // The low byte is the first character: 0x3231 gives "12". The result has two characters even
    // if the high byte is zero, and bits above 15 are ignored.
    return {static_cast<wchar_t>(value & 0xFF), static_cast<wchar_t>((value >> 8) & 0xFF)};
}
