/*
 * Translates host settings into reads and writes of HID usages, and the password into a raw output
 * report. Several overrides only log and pass their work to DM_xcptnet as a lambda, while methods
 * such as GetAudioLinkState and SetAudioState do that work without this layer. A version goes from
 * its type to a usage number, to a raw value, to text, and finally to the first word in the
 * caller's buffer.
 */
#include "DeviceManager/FrellDevice/FrellCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <new>

namespace {

constexpr uint16_t kAudioLinkUsage = 0xA5;
constexpr uint16_t kAudioUsage = 0xA1;
constexpr uint16_t kPackedRingUsage = 0xC8;
constexpr uint16_t kVOIPRingUsage = 0xC7;
constexpr uint16_t kTiltoraUsage = 0xA3;
constexpr uint32_t kNoVersion = 0xFFFF;
constexpr uint8_t kPasswordReportId = 0x03;
constexpr uint8_t kPasswordCode = 0x10;
constexpr int32_t kPasswordHeaderBytes = 3; // the id, the code and the zero after the password

// Zero means that the type has no usage here. getVersion relies on it to refuse such types, and
// therefore handles VERSION_TYPE_USB before asking.
uint16_t versionUsage(VersionType type)
{
    switch (type) {
    case VERSION_TYPE_BASE: return 0x84;
    case VERSION_TYPE_REMOTE: return 0x85;
    case VERSION_TYPE_TUNING: return 0x8D;
    default: return 0;
    }
}

// Formats the low 16 bits in hex, with only the high byte padded: 0x0123 gives "01.23" and 0x1205
// gives "12.5". The longest result, "ff.ff", easily fits the array.
std::wstring dottedText(uint32_t value)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%02x.%x", (value >> 8) & 0xFF, value & 0xFF);
    return text;
}

// Skips leading white space and stops at the next one; blank text gives an empty string.
std::wstring firstWord(const std::wstring& text)
{
    auto space = [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    return std::wstring(begin, std::find_if(begin, text.end(), space));
}

} // namespace

FrellCommand::FrellCommand(IDevice* device) : MultiLineBaseCommand(device) {}

// The object deletes itself, so it must have been created with new and must not be used after this
// call.
void FrellCommand::Release()
{
    FUNCLOG;
    delete this;
}

FrellCommand::~FrellCommand() = default;

void* FrellCommand::operator new(std::size_t size)
{
    return ::operator new(size);
}

void FrellCommand::operator delete(void* memory, std::size_t)
{
    FUNCLOG;
    ::operator delete(memory); // clang makes no sized form without -fsized-deallocation
}

DMResult FrellCommand::GetAudioLinkState(AudioState& state) const
{
    FUNCLOG;
    uint32_t value = 0;
    DMResult r = getFeatureValue(kAudioLinkUsage, value);
    if (r != DM_RESULT_SUCCESS)
        return r;
    // The device's number must convert to a known link state first; on failure the caller's state
    // is left as it was.
    AudioLinkState link{};
    if (!IntToEnum(static_cast<int>(value), link))
        return DM_RESULT_FAIL;
    // Only an established link counts as audio on; the other link states read as off.
    state = link == AUDIO_LINK_STATE_ESTABLISHED ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF;
    return DM_RESULT_SUCCESS;
}

DMResult FrellCommand::getAudioState(AudioState& state) const
{
    FUNCLOG;
    return DM_xcptnet([&] { return GetAudioLinkState(state); });
}

DMResult FrellCommand::setAudioEnable(bool on)
{
    FUNCLOG;
    return setOutputUsage(kAudioUsage, on);
}

// Only the two mono states can be switched; any other is refused before anything is written.
DMResult FrellCommand::SetAudioState(AudioState state)
{
    FUNCLOG;
    switch (state) {
    case AUDIO_STATE_MONOON: return setAudioEnable(true);
    case AUDIO_STATE_MONOOFF: return setAudioEnable(false);
    default: return DM_RESULT_NOT_SUPPORTED;
    }
}

DMResult FrellCommand::setAudioState(AudioState state)
{
    FUNCLOG;
    return DM_xcptnet([&] { return SetAudioState(state); });
}

std::wstring FrellCommand::getFirmwareVersion(VersionType type) const
{
    FUNCLOG;
    uint32_t value = 0;
    bool found = false;
    // A failed read and a missing value both give empty text, so the caller cannot tell them
    // apart.
    if (readVersionValue(versionUsage(type), value, found) != DM_RESULT_SUCCESS || !found)
        return {};
    switch (type) {
    // Only the remote version treats 0xFFFF as absent and shows "0"; through dottedText it would
    // read "ff.ff".
    case VERSION_TYPE_REMOTE: return value == kNoVersion ? L"0" : dottedText(value);
    case VERSION_TYPE_TUNING: return tuningText(value);
    default: return dottedText(value);
    }
}

DMResult FrellCommand::getVersion(VersionType type, wchar_t* buffer, uint32_t length) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        std::wstring text;
        if (type == VERSION_TYPE_USB)
            text = usbVersionText();
        else if (versionUsage(type) != 0)
            text = getFirmwareVersion(type);
        else
            return DM_RESULT_NOT_SUPPORTED;
        // Measures the whole text, although only its first word is copied. "01.23" needs a length
        // of at least 6, and with length 0 even empty text fails.
        if (text.size() >= length)
            return DM_RESULT_FAIL;
        const std::wstring word = firstWord(text);
        // An unreadable version arrives here as empty text and still gives success. The buffer is
        // not written, so a caller should set it to an empty string beforehand.
        if (word.empty())
            return DM_RESULT_SUCCESS;
        if (!buffer)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        // The extra character is the terminating zero. It fits because the word is no longer than
        // the text, which is shorter than length.
        std::wmemcpy(buffer, word.c_str(), word.size() + 1);
        return DM_RESULT_SUCCESS;
    });
}

// Without device attributes the feature counts as absent.
bool FrellCommand::isTiltorraSupported() const
{
    return attributes() && attributes()->HasBtnUsage(kTiltoraUsage, Feature);
}

bool FrellCommand::otherFeature(FeatureType feature) const
{
    switch (feature) {
    case FEATURE_TYPE_DONGLE: return true;
    case FEATURE_TYPE_AUTO_ANSWER: return isTiltorraSupported();
    default: return BaseHostCommand::isSupported(feature);
    }
}

DMResult FrellCommand::sendSerialNumberReq(SerNumDevType type)
{
    FUNCLOG;
    return BaseHostCommand::sendSerialNumberReq(type);
}

DMResult FrellCommand::getSerialNumber(SerNumDevType type, uint8_t* buffer, int32_t length) const
{
    FUNCLOG;
    return BaseHostCommand::getSerialNumber(type, buffer, length);
}

DMResult FrellCommand::getVOIPRing(eDeviceRingTone& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // The presence of the packed usage selects the base's version of this setting. setVOIPRing
        // makes the same test, so both directions use the same place on the device.
        if (attributes() && attributes()->HasUsage(kPackedRingUsage))
            return BaseHostCommand::getVOIPRing(value);
        uint32_t tone = 0;
        DMResult r = getFeatureValue(kVOIPRingUsage, tone);
        if (r != DM_RESULT_SUCCESS)
            return r;
        // A tone number outside the enum gives DM_RESULT_FAIL, not an invalid enum value.
        return IntToEnum(static_cast<int>(tone), value) ? DM_RESULT_SUCCESS : DM_RESULT_FAIL;
    });
}

DMResult FrellCommand::setVOIPRing(eDeviceRingTone value)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (attributes() && attributes()->HasUsage(kPackedRingUsage))
            return BaseHostCommand::setVOIPRing(value);
        return setFeatureValue(kVOIPRingUsage, value);
    });
}

// Each PSTN or mobile override declared in the header needs its line here, with the same parameter
// types and constness.
FAMILY_NOT_SUPPORTED(FrellCommand, getPSTNRing(eDeviceRingTone&) const)
FAMILY_NOT_SUPPORTED(FrellCommand, setPSTNRing(eDeviceRingTone))
FAMILY_NOT_SUPPORTED(FrellCommand, getPSTNBandwidth(AudioBandwidth&) const)
FAMILY_NOT_SUPPORTED(FrellCommand, setPSTNBandwidth(AudioBandwidth))
FAMILY_NOT_SUPPORTED(FrellCommand, getPSTNRingVolume(VolumeLevel&) const)
FAMILY_NOT_SUPPORTED(FrellCommand, setPSTNRingVolume(VolumeLevel))
FAMILY_NOT_SUPPORTED(FrellCommand, getMobileRing(eDeviceRingTone&) const)
FAMILY_NOT_SUPPORTED(FrellCommand, setMobileRing(eDeviceRingTone))
FAMILY_NOT_SUPPORTED(FrellCommand, getMobileBandwidth(AudioBandwidth&) const)
FAMILY_NOT_SUPPORTED(FrellCommand, setMobileBandwidth(AudioBandwidth))
FAMILY_NOT_SUPPORTED(FrellCommand, getMobileRingVolume(VolumeLevel&) const)
FAMILY_NOT_SUPPORTED(FrellCommand, setMobileRingVolume(VolumeLevel))

DMResult FrellCommand::setData(CustomData kind, const uint8_t* data, int32_t length)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (kind == CUSTOM_DATA_PASSWORD)
            return HandleFrellPassword(data, length);
        return BaseHostCommand::setData(kind, data, length);
    });
}

DMResult FrellCommand::HandleFrellPassword(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    return SetPassword(data, length);
}

DMResult FrellCommand::SetPassword(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    // A negative length would pass the size test below and be sent as an empty password.
    if (length < 0)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    // A report under the header's size has no room for the id and the code.
    const int32_t size = getOutputReportSize();
    // Three bytes are reserved, so a 64-byte report holds a password of at most 61 bytes.
    if (size < kPasswordHeaderBytes || length > size - kPasswordHeaderBytes)
        return DM_RESULT_FAIL;
    // Null data is allowed with length 0; the report then carries an empty password.
    if (length > 0 && !data)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    // The whole report starts as zeros, which supplies both the terminator and the padding.
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = kPasswordReportId;
    report[1] = kPasswordCode;
    if (length > 0)
        std::copy(data, data + length, report.begin() + 2);
    return writeOutput(report);
}
