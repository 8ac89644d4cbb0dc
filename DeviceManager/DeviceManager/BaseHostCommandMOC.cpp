// Softphone-integration (MOC) states, the HID pipe, custom data requests
// (settings password, feature locks, raw reports), the line fields and the
// dialled-key usage.
//
// No log line here carries a request's payload: password and lock bytes are
// secrets of the device.
#include "DeviceManager/DeviceManager/BaseHostCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Maps softphone states, raw pipe writes, line settings and the dialled key onto HID usages of the
// device. Button states go through featureFlag and inputFlag, which fold a failed read into false,
// while the setters hand back a DMResult. Pipe and raw writes build a zero-filled report of the
// full output size and send it with writeOutput. m_attributes tells which usages the device
// declares, so it is tested for null before it is asked. The state kept between calls is the time
// of the last accepted mute request, guarded by m_mocMuteMutex.
constexpr uint16_t kMOCHookUsage = 0x17;
constexpr uint16_t kMOCMuteUsage = 0x09;
constexpr uint16_t kMOCRingUsage = 0x18;
constexpr uint16_t kMOCSpeakerUsage = 0x1E;
constexpr uint16_t kMOCOnLineUsage = 0x2A;
constexpr uint16_t kMOCHoldUsage = 0x20;
constexpr uint16_t kMOCWindowsSpeakerUsage = 0xF8;
constexpr uint16_t kMOCDeviceHookUsage = 0xDE;
constexpr uint16_t kOCMuteSwitchUsage = 0xDA;
constexpr uint16_t kLyncRunningUsage = 0x3F;
constexpr uint16_t kOCMuteLocalUsage = 0xDB;
constexpr uint16_t kISONullUsage = 0xF6;
constexpr uint16_t kISODataUsage = 0xF2;
constexpr uint16_t kISORumbleUsage = 0xF5;
constexpr uint16_t kPipeModeUsage = 0x31;
constexpr uint16_t kPipeAckUsage = 0xC9;
constexpr uint16_t kPipeUsage = 0x30;
constexpr uint16_t kCorruptUsage = 0x98;
constexpr uint16_t kBandwidthUsage = 0xA2;
constexpr uint16_t kPSTNToneUsage = 0xA7;
constexpr uint16_t kVOIPToneUsage = 0xA8;
constexpr uint16_t kDialedKeyUsage = 0x9B;

constexpr uint8_t kReadPassword = 0x11;
constexpr uint8_t kSetPassword = 0x10;
constexpr uint8_t kReadFeatureLock = 0x16;
constexpr uint8_t kSetFeatureLock = 0x15;

constexpr auto kMOCMuteDebounce = std::chrono::seconds(1);

void logError(const std::string& line, const char* function)
{
    LogWriter_error(line.c_str(), function, "<>");
}

// The field bit of a line in the audio bandwidth value, and the mask that
// narrow band keeps.
struct BandwidthField {
    // Lowest bit of the line's two-bit field: set means wide band, clear means narrow band.
    uint32_t wideBit;
    // ANDed with the whole value, so it clears both bits of the line's field and keeps those of
    // the other two lines. For VOIP, 0x33 drops bits 2 and 3. Bits above bit 5 are dropped as
    // well.
    uint32_t narrowMask;
};

// Gives false and leaves field untouched for a line without a bandwidth field; both callers turn
// that into DM_RESULT_ILLEGAL_ARGUMENT.
bool bandwidthField(LineType line, BandwidthField& field)
{
    switch (line) {
    case LINE_TYPE_PSTN: field = {0x01, 0x3C}; return true;
    case LINE_TYPE_VOIP: field = {0x04, 0x33}; return true;
    case LINE_TYPE_MOBILE: field = {0x10, 0x0F}; return true;
    default: return false;
    }
}

// Mobile reads and writes the PSTN tone control.
bool toneUsage(LineType line, uint16_t& usage)
{
    switch (line) {
    case LINE_TYPE_PSTN:
    case LINE_TYPE_MOBILE: usage = kPSTNToneUsage; return true;
    case LINE_TYPE_VOIP: usage = kVOIPToneUsage; return true;
    default: return false;
    }
}

} // namespace

// False stands for a clear bit as well as for a failed read. A caller that must tell the two apart
// has to use getFeatureUsage and look at its result.
bool BaseHostCommand::featureFlag(uint16_t usage) const
{
    bool set = false;
    return getFeatureUsage(usage, set) == DM_RESULT_SUCCESS && set;
}

bool BaseHostCommand::inputFlag(uint16_t usage) const
{
    // An undeclared usage, or a device without attributes, answers false before a read is tried.
    if (!m_attributes || !m_attributes->HasBtnUsage(usage, Input))
        return false;
    bool set = false;
    return getInputUsage(usage, set) == DM_RESULT_SUCCESS && set;
}

bool BaseHostCommand::getMOCHook() const
{
    FUNCLOG;
    return xcptnet(false, [&] { return featureFlag(kMOCHookUsage); });
}

bool BaseHostCommand::getMOCMute() const
{
    FUNCLOG;
    return xcptnet(false, [&] { return featureFlag(kMOCMuteUsage); });
}

bool BaseHostCommand::getMOCRing() const
{
    FUNCLOG;
    return xcptnet(false, [&] { return featureFlag(kMOCRingUsage); });
}

bool BaseHostCommand::getMOCSpeaker() const
{
    FUNCLOG;
    return xcptnet(false, [&] { return featureFlag(kMOCSpeakerUsage); });
}

bool BaseHostCommand::getMOCOnLine() const
{
    FUNCLOG;
    return xcptnet(false, [&] { return featureFlag(kMOCOnLineUsage); });
}

DMResult BaseHostCommand::setMOCHook(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setFeatureUsage(kMOCHookUsage, on); });
}

DMResult BaseHostCommand::setMOCRing(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setFeatureUsage(kMOCRingUsage, on); });
}

DMResult BaseHostCommand::setMOCSpeaker(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setFeatureUsage(kMOCSpeakerUsage, on); });
}

DMResult BaseHostCommand::setMOCOnLine(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setFeatureUsage(kMOCOnLineUsage, on); });
}

// A constant answer: no usage is read, and the matching setter refuses instead of storing a state,
// so the pair stays consistent.
bool BaseHostCommand::getMOCHookDropped() const
{
    return false;
}

DMResult BaseHostCommand::setMOCHookDropped(bool)
{
    return DM_RESULT_NOT_SUPPORTED;
}

// Fixed in the same way as the dropped state above.
bool BaseHostCommand::getMOCHookPending() const
{
    return false;
}

DMResult BaseHostCommand::setMOCHookPending(bool)
{
    return DM_RESULT_NOT_SUPPORTED;
}

bool BaseHostCommand::getMOCHold() const
{
    FUNCLOG;
    // The support test comes first and short-circuits, so an undeclared hold usage is not read.
    // False can mean not held, not supported or a failed read.
    return xcptnet(false, [&] { return isMOCHoldSupported() && featureFlag(kMOCHoldUsage); });
}

DMResult BaseHostCommand::setMOCHold(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Here the caller does learn that hold is missing, which getMOCHold can only show as
        // false.
        if (!isMOCHoldSupported())
            return DM_RESULT_NOT_SUPPORTED;
        return setFeatureUsage(kMOCHoldUsage, on);
    });
}

bool BaseHostCommand::isMOCHoldSupported() const
{
    return m_attributes && m_attributes->HasBtnUsage(kMOCHoldUsage, Feature);
}

bool BaseHostCommand::getMOCWindowsSpeaker() const
{
    return featureFlag(kMOCWindowsSpeakerUsage);
}

bool BaseHostCommand::isMOCDeviceHookEnabled() const
{
    if (!m_attributes || !m_attributes->HasBtnUsage(kMOCDeviceHookUsage, Feature))
        return false;
    return featureFlag(kMOCDeviceHookUsage);
}

DMResult BaseHostCommand::setMOCMute(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Read before the mutex is taken, so the lock covers the timestamp alone and is not held
        // during device traffic.
        bool current = featureFlag(kMOCMuteUsage);
        {
            std::lock_guard<std::mutex> guard(m_mocMuteMutex);
            auto now = Korvane::TimeSeam::now();
            // The window runs from the last accepted request. With one accepted at 0 s, another at
            // 0.4 s is dropped and still answered with success, while one at exactly 1 s passes
            // because the comparison is strict.
            if (now - m_lastMOCMuteChange < kMOCMuteDebounce)
                return DM_RESULT_SUCCESS;
            // Stamped before the requested state is compared with the current one, so a request
            // for the state the device already has also starts a new window.
            m_lastMOCMuteChange = now;
        }
        if (current == on)
            return DM_RESULT_SUCCESS;
        setFeatureUsage(kMOCMuteUsage, on);
        pulseOutputUsage(kOCMuteSwitchUsage);
        return DM_RESULT_SUCCESS;
    });
}

// Builds one bit mask from five separate reads, so the result is not a single snapshot: a state
// may change between two of them. A failed read leaves its bit clear. On line and muted gives 16 |
// 1 = 17; hook and ring give 2 | 4 = 6.
uint32_t BaseHostCommand::getMOCStates() const
{
    struct State {
        uint16_t usage;
        uint32_t bit;
    };
    static constexpr State order[] = {
        {kMOCOnLineUsage, 16}, {kMOCRingUsage, 4}, {kMOCSpeakerUsage, 8}, {kMOCMuteUsage, 1}, {kMOCHookUsage, 2},
    };
    uint32_t states = 0;
    for (const State& s : order)
        if (featureFlag(s.usage))
            states |= s.bit;
    return states;
}

// Looks at the declaration alone and reads no report. isLyncRunning reads the state and also gives
// false when this usage is not declared.
bool BaseHostCommand::isLyncSupported() const
{
    return m_attributes && m_attributes->HasBtnUsage(kLyncRunningUsage, Input);
}

bool BaseHostCommand::isLyncRunning() const
{
    FUNCLOG;
    return xcptnet(false, [&] { return inputFlag(kLyncRunningUsage); });
}

bool BaseHostCommand::getISONull() const
{
    FUNCLOG;
    return xcptnet(false, [&] { return inputFlag(kISONullUsage); });
}

bool BaseHostCommand::getISOData() const
{
    FUNCLOG;
    return xcptnet(false, [&] { return inputFlag(kISODataUsage); });
}

bool BaseHostCommand::getISORumble() const
{
    return inputFlag(kISORumbleUsage);
}

DMResult BaseHostCommand::sendOCMuteSwitch() const
{
    FUNCLOG;
    return pulseOutputUsage(kOCMuteSwitchUsage);
}

// Reads the input report through a usage object of its own instead of inputFlag, and takes the
// number out of the report. Each failure on the way ends in false.
bool BaseHostCommand::isOCMuteLocal() const
{
    if (attributesMissing(__PRETTY_FUNCTION__))
        return false;
    if (!m_attributes->HasBtnUsage(kOCMuteLocalUsage, Input))
        return false;
    // The deleter disposes of the object on each return below, so the early exits need no cleanup.
    std::unique_ptr<IDeviceUsage, IDisposableDeleter> u(m_attributes->GetDeviceUsage(Input));
    if (!u)
        return false;
    // The order counts: the usage is registered first, GetReport then supplies the report pointer
    // and length, ReadInput does the read, and GetData decodes from that same report.
    u->AddUsage(KVN_VENDOR_USAGE_PAGE, kOCMuteLocalUsage);
    uint8_t* report = nullptr;
    uint32_t length = 0;
    if (u->GetReport(&report, &length) != DM_RESULT_SUCCESS || u->ReadInput() != DM_RESULT_SUCCESS)
        return false;
    uint32_t value = 0;
    return u->GetData(KVN_VENDOR_USAGE_PAGE, kOCMuteLocalUsage, report, static_cast<int32_t>(length), value) ==
               DM_RESULT_SUCCESS &&
           value == 1;
}

DMResult BaseHostCommand::setHIDPipeModeBase(HIDPipeMode mode)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // An undeclared mode usage is a plain failure here, where setMOCHold answers not supported
        // for its own usage.
        if (!m_attributes || !m_attributes->HasValUsage(kPipeModeUsage, Output))
            return DM_RESULT_FAIL;
        return setOutputValue(kPipeModeUsage, mode);
    });
}

DMResult BaseHostCommand::setEnableHIDPipeAckBase(bool enable)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!m_attributes || !m_attributes->HasBtnUsage(kPipeAckUsage, Feature))
            return DM_RESULT_FAIL;
        return setFeatureUsage(kPipeAckUsage, enable);
    });
}

DMResult BaseHostCommand::getEnableHIDPipeAckBase(bool& enabled) const
{
    FUNCLOG;
    // Unlike the setter, this does not look the usage up first, so an undeclared one shows up as
    // whatever getFeatureUsage returns.
    return DM_xcptnet([&] { return getFeatureUsage(kPipeAckUsage, enabled); });
}

DMResult BaseHostCommand::writeRawHidPipeData(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    if (length <= 0 || !data)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    int32_t size = getOutputReportSize();
    // One byte of the report is taken by the report id: a 64-byte report carries up to 63 bytes of
    // data. As length is at least 1 here, passing this test also means size is at least 2, so the
    // accesses below stay inside the vector.
    if (length > size - 1) {
        logError("Data buffer too large. Max allowed is " + std::to_string(size - 1), __PRETTY_FUNCTION__);
        return DM_RESULT_BUFFER_TOO_SMALL;
    }
    uint8_t id = 0;
    // Without a report id nothing is sent. pipeRequest differs and carries on with id 0.
    DMResult r = getOutputReportIDForUsage(kPipeUsage, id);
    if (r != DM_RESULT_SUCCESS)
        return r;
    // The report goes out at full size, with zeros after the data. Ten bytes in a 64-byte report
    // fill positions 1 to 10 and leave 11 to 63 zero.
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = id;
    std::copy(data, data + length, report.begin() + 1);
    return writeOutput(report);
}

// The requests go out with the input report id of the pipe usage, 0 when the
// device has none; with a payload they carry its length before the bytes.
DMResult BaseHostCommand::pipeRequest(uint8_t operation, const uint8_t* data, int32_t length, bool withPayload)
{
    // Common path of the password and feature lock requests. Byte 0 is the report id and byte 1
    // the operation; a request with a payload adds its length in byte 2 and the data from byte 3.
    int32_t size = getOutputReportSize();
    if (withPayload) {
        if (length <= 0 || !data)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        // Three header bytes come off the report: 64 bytes leave room for 61. A length of at least
        // 1 that passes here implies a size of at least 4, so the header writes below are in
        // range.
        if (length > size - 3) {
            // setFeatureLock comes through here too, so this message can also appear for a lock.
            // It carries the limit and not the data.
            logError("Password buffer too large. Max allowed is " + std::to_string(size - 3), __PRETTY_FUNCTION__);
            return DM_RESULT_FAIL;
        }
    } else if (size < 2) {
        // A request without payload still needs room for the id and the operation.
        return DM_RESULT_FAIL;
    }
    uint8_t id = 0;
    if (getInputReportIDForUsage(kPipeUsage, id) != DM_RESULT_SUCCESS)
        id = 0;
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = id;
    report[1] = operation;
    if (withPayload) {
        report[2] = static_cast<uint8_t>(length);
        std::copy(data, data + length, report.begin() + 3);
    }
    return writeOutput(report);
}

// Sends the request and nothing more: success means that the write went out, and no password is
// handed back by this call.
DMResult BaseHostCommand::getPassword()
{
    FUNCLOG;
    return pipeRequest(kReadPassword, nullptr, 0, false);
}

DMResult BaseHostCommand::getFeatureLock()
{
    FUNCLOG;
    return pipeRequest(kReadFeatureLock, nullptr, 0, false);
}

DMResult BaseHostCommand::setPassword(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    return pipeRequest(kSetPassword, data, length, true);
}

DMResult BaseHostCommand::setFeatureLock(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    return pipeRequest(kSetFeatureLock, data, length, true);
}

// The caller supplies the complete report, id included, in contrast to writeRawHidPipeData, which
// puts the id in front itself.
DMResult BaseHostCommand::writeRawData(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    if (length <= 0 || !data)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    int32_t size = getOutputReportSize();
    // No byte is reserved, so a length equal to the report size is accepted; shorter data is
    // padded with zeros.
    if (length > size) {
        logError("DataBuffer too large: " + std::to_string(size), __PRETTY_FUNCTION__);
        return DM_RESULT_FAIL;
    }
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    std::copy(data, data + length, report.begin());
    return writeOutput(report);
}

// Here data is a request and not a destination: byte 0 is the report id, byte 1 the number of
// bytes to read. {0x05, 0x20} leads to a 32-byte buffer that starts with 0x05.
DMResult BaseHostCommand::readRawData(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    if (length < 2) {
        logError("Data buffer length not provided: " + std::to_string(length), __PRETTY_FUNCTION__);
        return DM_RESULT_ILLEGAL_ARGUMENT;
    }
    if (!data)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    uint8_t id = data[0];
    uint8_t size = data[1];
    // A size of zero ends here with success and no read. Going on would write buffer[0] into an
    // empty vector.
    if (size == 0) {
        logError("Invalid Buffer Length: 0", __PRETTY_FUNCTION__);
        return DM_RESULT_SUCCESS;
    }
    std::vector<uint8_t> buffer(size, 0);
    buffer[0] = id;
    return readInputCT(buffer);
}

DMResult BaseHostCommand::readInputCT(std::vector<uint8_t>& buffer)
{
    FUNCLOG;
    if (!m_attributes || buffer.empty())
        return DM_RESULT_FAIL;
    std::unique_ptr<IDeviceUsage, IDisposableDeleter> u(m_attributes->GetDeviceUsage(Input));
    if (!u)
        return DM_RESULT_FAIL;
    // Reads into the caller's buffer, whose size sets the length of the read; isOCMuteLocal
    // instead uses the report supplied by the usage object.
    return u->ReadInput(buffer.data(), static_cast<int32_t>(buffer.size()));
}

DMResult BaseHostCommand::corruptDevice()
{
    FUNCLOG;
    return DM_xcptnet([&] { return setOutputUsage(kCorruptUsage, true); });
}

bool BaseHostCommand::isMobileNumberValid(const std::wstring& number) const
{
    // A digit, '*', '#' or '+' first, then one or more digits, '*' or '#'.
    auto dialable = [](wchar_t c) { return (c >= L'0' && c <= L'9') || c == L'*' || c == L'#'; };
    // The length test comes first, so number[0] exists when it is looked at. "+49" passes, "4+9"
    // fails because '+' is accepted in the first place alone, and a single "5" is too short.
    if (number.size() >= 2 && (dialable(number[0]) || number[0] == L'+') &&
        std::all_of(number.begin() + 1, number.end(), dialable))
        return true;
    std::string line = "Invalid mobile number dialed: " + Converter::ConvertToString(number);
    LogWriter_debug(line.c_str(), __PRETTY_FUNCTION__, "<>");
    return false;
}

DMResult BaseHostCommand::getAudioBandwidth(LineType line, AudioBandwidth& bandwidth) const
{
    FUNCLOG;
    uint32_t value = 0;
    // The value is read before the line is checked, so with an unknown line a read error takes
    // precedence over the illegal argument.
    DMResult r = getFeatureValue(kBandwidthUsage, value);
    if (r != DM_RESULT_SUCCESS)
        return r;
    BandwidthField field{};
    if (!bandwidthField(line, field))
        return DM_RESULT_ILLEGAL_ARGUMENT;
    // One value serves the three lines: 0x05 means wide band for PSTN (bit 0) and VOIP (bit 2),
    // and narrow band for mobile (bit 4).
    bandwidth = (value & field.wideBit) ? AUDIO_BANDWIDTH_WIDE_BAND : AUDIO_BANDWIDTH_NARROW_BAND;
    return DM_RESULT_SUCCESS;
}

DMResult BaseHostCommand::setAudioBandwidth(LineType line, AudioBandwidth bandwidth)
{
    FUNCLOG;
    BandwidthField field{};
    if (!bandwidthField(line, field))
        return DM_RESULT_ILLEGAL_ARGUMENT;
    // The read, change and write happen in updateFeatureValue under the settings lock, which
    // protects the other lines' fields. VOIP to narrow turns 0x15 into 0x15 & 0x33 = 0x11; back to
    // wide gives 0x11 | 0x04 = 0x15. A bandwidth other than wide band is treated as narrow.
    return updateFeatureValue(kBandwidthUsage, [&](uint32_t value) {
        return bandwidth == AUDIO_BANDWIDTH_WIDE_BAND ? (value | field.wideBit) : (value & field.narrowMask);
    });
}

DMResult BaseHostCommand::getToneControl(LineType line, ToneLevel& level) const
{
    FUNCLOG;
    uint16_t usage = 0;
    if (!toneUsage(line, usage))
        return DM_RESULT_ILLEGAL_ARGUMENT;
    uint32_t value = 0;
    DMResult r = getFeatureValue(usage, value);
    // A failed read is converted as level 0, but the read's error is still returned when IntToEnum
    // accepts 0. A number that IntToEnum rejects gives DM_RESULT_FAIL even after a good read.
    if (r != DM_RESULT_SUCCESS)
        value = 0;
    return IntToEnum(static_cast<int>(value), level) ? r : DM_RESULT_FAIL;
}

DMResult BaseHostCommand::setToneControl(LineType line, ToneLevel level)
{
    FUNCLOG;
    uint16_t usage = 0;
    if (!toneUsage(line, usage))
        return DM_RESULT_ILLEGAL_ARGUMENT;
    // Written whole, with no read first, because the usage holds the tone level and no other
    // field.
    return setFeatureValue(usage, level);
}

DMResult BaseHostCommand::retrieveDialedKey(uint32_t& key)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // Cleared before the checks, so the early returns leave 0 instead of the caller's old
        // content.
        key = 0;
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        if (!m_attributes->HasValUsage(kDialedKeyUsage, Feature)) {
            LogWriter_debug("DialPadKey usage not found", __PRETTY_FUNCTION__, "<>");
            return DM_RESULT_NOT_SUPPORTED;
        }
        DMResult r = getFeatureValue(kDialedKeyUsage, key);
        char object[32];
        // snprintf cuts the text at the size of the buffer and still terminates it, so the pointer
        // text cannot run past object.
        std::snprintf(object, sizeof object, "%p", static_cast<const void*>(this));
        std::string line = "DialPadKey returned key: " + std::to_string(key) + " object: " + object;
        LogWriter_debug(line.c_str(), __PRETTY_FUNCTION__, "<>");
        return r;
    });
}

// No entry log of its own: SendDTMFKey logs for it.
DMResult BaseHostCommand::setDialedKey(int32_t key) const
{
    // The method can be const because it changes the device and not this object.
    return DM_xcptnet([&] {
        if (!m_attributes)
            return DM_RESULT_FAIL;
        if (!m_attributes->HasValUsage(kDialedKeyUsage, Feature))
            return DM_RESULT_NOT_SUPPORTED;
        return setFeatureValue(kDialedKeyUsage, key);
    });
}

DMResult BaseHostCommand::SendDTMFKey(int32_t key)
{
    FUNCLOG;
    return setDialedKey(key);
}
