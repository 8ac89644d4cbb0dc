/*
 * Maps line, audio, version and mobile-call requests onto the vendor usages named by the constants
 * below. Version requests run from getVersion through GetFirmwareVersion, which picks a usage with
 * versionUsage, reads it with readVersionValue and hands the number to a formatter. Mobile-call
 * requests start from the three bytes built by mobileReport, are brought to the output report size
 * and leave through writeOutput. The class has no fields of its own, so there is no call order to
 * keep between its methods.
 */
#include "DeviceManager/OmbrelDevice/OmbrelCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <algorithm>
#include <cwchar>

namespace {

constexpr uint16_t kAudioStateUsage = 0xA5;
constexpr uint32_t kAudioMonoOn = 2;
constexpr uint32_t kAudioMonoOff = 0;
constexpr uint16_t kAudioUsage = 0xA1;
constexpr uint16_t kPSTNLinkUsage = 0xAC;
constexpr uint16_t kMobileLinkUsage = 0xAD;
constexpr uint16_t kHeadsetMuteUsage = 0xB5;
constexpr uint16_t kMobileConnectedUsage = 0x34;
constexpr uint16_t kAudioLocationUsage = 0xC6;
constexpr uint16_t kDECTModeUsage = 0xD6;
constexpr uint16_t kHidPipeUsage = 0x30;
// The line type is used directly as the index here and in kHoldUsages, so knownLine must pass
// first, and a further line type needs an entry in both arrays.
constexpr uint16_t kActiveUsages[] = {0xD3, 0xD4, 0xD2}; // by LineType
constexpr uint16_t kHoldUsages[] = {0x23, 0x22, 0x24};   // by LineType
constexpr uint32_t kNoVersion = 0xFFFF;

// Guards the array look-ups: a line type outside PSTN to MOBILE would index past kActiveUsages or
// kHoldUsages.
bool knownLine(LineType line)
{
    return line >= LINE_TYPE_PSTN && line <= LINE_TYPE_MOBILE;
}

// A result of 0 means that no input value carries this version, and getVersion takes it as the
// sign to refuse the type. The cast to int lets the bare 6 stand among the enumerators.
uint16_t versionUsage(VersionType type)
{
    switch (static_cast<int>(type)) {
    case VERSION_TYPE_BASE: return 0x84;
    case VERSION_TYPE_REMOTE: return 0x85;
    case VERSION_TYPE_BLUETOOTH: return 0x91;
    case VERSION_TYPE_TUNING: return 0x8D;
    case 6: return 0x86;
    default: return 0;
    }
}

// Uses the low 16 bits only, as two hexadecimal parts without leading zeros: 0x0112 gives "1.12"
// and 0x0105 gives "1.5".
std::wstring dottedText(uint32_t value)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%x.%x", (value >> 8) & 0xFF, value & 0xFF);
    return text;
}

// Takes all four bytes from the highest down, each padded to two digits: 0x01020A1F gives
// "01.02.0a, 1f". That is always 12 characters, well within the buffer.
std::wstring bluetoothText(uint32_t value)
{
    wchar_t text[24];
    std::swprintf(text, 24, L"%02x.%02x.%02x, %02x", (value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF,
                  value & 0xFF);
    return text;
}

} // namespace

OmbrelCommand::OmbrelCommand(IDevice* device) : MultiLineBaseCommand(device)
{
    FUNCLOG;
}

OmbrelCommand::~OmbrelCommand()
{
    FUNCLOG;
}

// The state is set to UNKNOWN before the read, so a failed read or a value other than 2 and 0
// leaves UNKNOWN behind, together with a failure result.
DMResult OmbrelCommand::getAudioState(AudioState& state) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        state = AUDIO_STATE_UNKNOWN;
        uint32_t value = 0;
        DMResult r = getFeatureValue(kAudioStateUsage, value);
        if (r != DM_RESULT_SUCCESS)
            return r;
        if (value == kAudioMonoOn)
            state = AUDIO_STATE_MONOON;
        else if (value == kAudioMonoOff)
            state = AUDIO_STATE_MONOOFF;
        else
            return DM_RESULT_FAIL;
        return DM_RESULT_SUCCESS;
    });
}

// Writes output usage 0xA1, whereas getAudioState reads feature usage 0xA5. setActiveLink writes
// the same 0xA1 for the VOIP line, so a change to one affects the other.
DMResult OmbrelCommand::setAudioState(AudioState state)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (state != AUDIO_STATE_MONOON && state != AUDIO_STATE_MONOOFF)
            return DM_RESULT_NOT_SUPPORTED;
        return setOutputUsage(kAudioUsage, state == AUDIO_STATE_MONOON);
    });
}

DMResult OmbrelCommand::GetFirmwareVersion(VersionType type, std::wstring& text) const
{
    FUNCLOG;
    text.clear();
    uint32_t value = 0;
    bool found = false;
    DMResult r = readVersionValue(versionUsage(type), value, found);
    // Two cases end here with an empty text: a failed read returns its error, and a read without
    // the wanted value returns success. Callers can't take success alone as proof of a version.
    if (r != DM_RESULT_SUCCESS || !found)
        return r;
    switch (static_cast<int>(type)) {
    // Without this test a REMOTE value of 0xFFFF would come out as "ff.ff".
    case VERSION_TYPE_REMOTE: text = value == kNoVersion ? L"0" : dottedText(value); break;
    case VERSION_TYPE_BLUETOOTH: text = bluetoothText(value); break;
    case VERSION_TYPE_TUNING: text = tuningText(value); break;
    default: text = dottedText(value); break;
    }
    return DM_RESULT_SUCCESS;
}

DMResult OmbrelCommand::getVersion(VersionType type, wchar_t* buffer, uint32_t length) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        std::wstring text;
        // The USB version is settled before versionUsage is asked, since it comes from the release
        // number and not from an input value.
        if (type == VERSION_TYPE_USB) {
            text = usbVersionText();
        } else if (versionUsage(type) != 0) {
            DMResult r = GetFirmwareVersion(type, text);
            if (r != DM_RESULT_SUCCESS)
                return r;
        } else {
            return DM_RESULT_NOT_SUPPORTED;
        }
        // Always terminated: a text that does not fit is refused, not cut.
        return copyVersionText(text, buffer, length);
    });
}

// Refuses the dongle feature before the base is asked, so the base's own answer for it has no
// effect.
bool OmbrelCommand::otherFeature(FeatureType feature) const
{
    return feature != FEATURE_TYPE_DONGLE && BaseHostCommand::isSupported(feature);
}

DMResult OmbrelCommand::setHeadsetMute(bool mute)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Requires the mute button in the device's output reports before writing; missing
        // attributes give the same failure.
        if (!attributes() || !attributes()->HasBtnUsage(kHeadsetMuteUsage, Output))
            return DM_RESULT_FAIL;
        return setOutputUsage(kHeadsetMuteUsage, mute);
    });
}

// The PSTN and VOIP links are written as on/off usages, the mobile link as a value of 1 or 0. An
// unknown line gives FAIL here, not the ILLEGAL_ARGUMENT of the other line methods.
DMResult OmbrelCommand::setActiveLink(LineType line, bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        switch (line) {
        case LINE_TYPE_PSTN: return setOutputUsage(kPSTNLinkUsage, on);
        case LINE_TYPE_VOIP: return setOutputUsage(kAudioUsage, on);
        case LINE_TYPE_MOBILE: return setOutputValue(kMobileLinkUsage, on ? 1 : 0);
        default: return DM_RESULT_FAIL;
        }
    });
}

DMResult OmbrelCommand::isLineActive(LineType line, bool& active) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!knownLine(line))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        return getInputUsage(kActiveUsages[line], active);
    });
}

// An unknown line is an illegal argument, while PSTN and VOIP are valid lines without a connected
// state and give NOT_SUPPORTED.
DMResult OmbrelCommand::isLineConnected(LineType line, bool& connected) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!knownLine(line))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        if (line != LINE_TYPE_MOBILE)
            return DM_RESULT_NOT_SUPPORTED;
        return getInputUsage(kMobileConnectedUsage, connected);
    });
}

DMResult OmbrelCommand::hold(LineType line, bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!knownLine(line))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        bool held = false;
        // A failed read of the hold usage ends the call before anything is written.
        DMResult r = getFeatureUsage(kHoldUsages[line], held);
        if (r != DM_RESULT_SUCCESS)
            return r;
        return setFeatureUsage(kHoldUsages[line], on);
    });
}

DMResult OmbrelCommand::getHoldState(LineType line, bool& held)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!knownLine(line))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        return getFeatureUsage(kHoldUsages[line], held);
    });
}

DMResult OmbrelCommand::getAudioLocation(AudioLocation& location) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!hasInputUsage(kAudioLocationUsage))
            return DM_RESULT_NOT_SUPPORTED;
        bool handset = false;
        DMResult r = getInputUsage(kAudioLocationUsage, handset);
        // The location is assigned only after a successful read, so on failure the caller's
        // variable keeps its old value. A set usage means the handset, a clear one the headset.
        if (r == DM_RESULT_SUCCESS)
            location = handset ? AUDIO_LOCATION_HANDSET : AUDIO_LOCATION_HEADSET;
        return r;
    });
}

DMResult OmbrelCommand::getDECTMode(bool& value) const
{
    FUNCLOG;
    return DM_xcptnet([&] { return getInputUsage(kDECTModeUsage, value); });
}

// Replaces whatever the vector held, but leaves it alone when the id look-up fails. The result is
// not ready to send: callers append their data and then resize it to the output report size.
DMResult OmbrelCommand::mobileReport(MobileCommand command, MobileCommand subCommand,
                                     std::vector<uint8_t>& report) const
{
    uint8_t id = 0;
    DMResult r = getInputReportIDForUsage(kHidPipeUsage, id);
    if (r != DM_RESULT_SUCCESS)
        return r;
    report = {id, command, subCommand};
    return DM_RESULT_SUCCESS;
}

// Has no DM_xcptnet of its own; the call methods below wrap it. With an output report size of 8, a
// redial goes out as the id, 0x61, 0x03 and five zeros.
DMResult OmbrelCommand::sendHidPipeData(MobileCommand command, MobileCommand subCommand)
{
    FUNCLOG;
    std::vector<uint8_t> report;
    DMResult r = mobileReport(command, subCommand, report);
    if (r != DM_RESULT_SUCCESS)
        return r;
    // A negative size cast to size_t would become enormous, so it is first raised to 0.
    report.resize(static_cast<size_t>(std::max(getOutputReportSize(), 0)), 0);
    return writeOutput(report);
}

DMResult OmbrelCommand::AnswerMobileCall()
{
    FUNCLOG;
    return DM_xcptnet([&] { return sendHidPipeData(MOBILE_CALL_CONTROL, MOBILE_ANSWER); });
}

DMResult OmbrelCommand::EndMobileCall()
{
    FUNCLOG;
    return DM_xcptnet([&] { return sendHidPipeData(MOBILE_CALL_CONTROL, MOBILE_END); });
}

DMResult OmbrelCommand::Redial()
{
    FUNCLOG;
    return DM_xcptnet([&] { return sendHidPipeData(MOBILE_CALL_CONTROL, MOBILE_REDIAL); });
}

// The number must end in a zero, because the whole string is copied and validated before `length`
// limits what is sent. Dialling shares the redial subcommand and differs from Redial by the
// characters that follow: "5551" with length 3 adds 0x35 three times after the id, 0x61 and 0x03.
DMResult OmbrelCommand::MakeMobileCall(const wchar_t* number, int length)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!number || length < 0)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        const std::wstring validated(number);
        if (!isMobileNumberValid(validated))
            return DM_RESULT_ILLEGAL_ARGUMENT;
        std::vector<uint8_t> report;
        DMResult r = mobileReport(MOBILE_CALL_CONTROL, MOBILE_REDIAL, report);
        if (r != DM_RESULT_SUCCESS)
            return r;
        // Only characters of the checked number, never what lies past its end.
        const size_t digits = std::min(static_cast<size_t>(length), validated.size());
        for (size_t i = 0; i < digits; ++i)
            report.push_back(static_cast<uint8_t>(validated[i] & 0xFF));
        report.resize(static_cast<size_t>(std::max(getOutputReportSize(), 0)), 0);
        return writeOutput(report);
    });
}

// MOBILE_ANSWER only supplies the zero third byte here; with MOBILE_STATUS in front of it no call
// is answered.
DMResult OmbrelCommand::GetMobileCallStatus()
{
    FUNCLOG;
    return DM_xcptnet([&] { return sendHidPipeData(MOBILE_STATUS, MOBILE_ANSWER); });
}

const wchar_t* OmbrelCommand::getCallerId()
{
    FUNCLOG;
    return callerIdChars();
}

DMResult OmbrelCommand::MuteMobileCall(bool)
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}
