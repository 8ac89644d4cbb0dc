// Identity: version texts and the version request, feature support, the
// device's kind, the headset's state and the serial numbers.
#include "DeviceManager/DeviceManager/BaseHostCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>

namespace {

constexpr uint16_t kFirmwareVersionUsage = 0x09;
constexpr uint16_t kVersionRequestUsage = 0xF2;
constexpr uint16_t kPellorVersionUsage = 0xE7;
constexpr uint16_t kPipeUsage = 0x30;
constexpr uint16_t kBatteryLevelUsage = 0x80;
constexpr uint16_t kConferenceUsage = 0x81;
constexpr uint16_t kAudioLinkStateUsage = 0xA5;
constexpr uint16_t kDockedUsage = 0xD0;
constexpr uint16_t kAudioLocationUsage = 0xC6;
constexpr uint16_t kHeadsetStateUsage = 0x71;
constexpr uint16_t kWirelessUsage = 0xA1;
constexpr uint16_t kSecondaryUsage = 0x13;
constexpr uint16_t kMultiInterfaceUsage = 0xAC;
constexpr uint16_t kMultiInterfaceValueUsage = 0xAD;
constexpr uint16_t kBTDFUUsage = 0x08;
constexpr uint16_t kAnswerOnDonUsage = 0x70;

// This is the character '4', byte 0x34, not the number 4.
constexpr uint8_t kPellorVersionRequest = '4';
constexpr uint32_t kHeadsetTypeNotReported = 255;
// Both serial number arrays hold this many bytes, and persistSerialNumber() copies exactly this
// many from its caller.
constexpr int32_t kSerialNumberLength = 16;
constexpr auto kPellorWait = std::chrono::milliseconds(100);

// Both ends belong to the range, so a single id is written with first equal to last.
struct IdRange {
    uint16_t first;
    uint16_t last;
};

bool inRanges(uint16_t id, std::initializer_list<IdRange> ranges)
{
    return std::any_of(ranges.begin(), ranges.end(), [id](const IdRange& r) { return r.first <= id && id <= r.last; });
}

// isCorded() asks this list before it looks at the usages, so a listed id is corded whatever
// usages it has. For example 0xAA15 matches, 0xAA16 falls into the gap between two ranges, and
// 0xAA18 matches again.
bool isCordedProduct(uint16_t pid)
{
    return inRanges(pid, {{0xC034, 0xC034}, {0xAA00, 0xAA15}, {0xAA18, 0xAA1B}});
}

bool isDongleProduct(uint16_t pid)
{
    return inRanges(pid, {{0xAB01, 0xAB02}, {0xAB11, 0xAB12}});
}

bool isBTHeadsetProduct(uint16_t pid)
{
    return inRanges(pid, {{0x0006, 0x0006},
                          {0x0100, 0x0101},
                          {0x0104, 0x0104},
                          {0x0106, 0x0109},
                          {0x010E, 0x010E},
                          {0x0113, 0x0115},
                          {0x0122, 0x0123},
                          {0xCA03, 0xCA03}});
}

// The text is copied, with the rest of the buffer zero-filled, only when it
// is shorter than the buffer.
DMResult copyText(const std::wstring& text, wchar_t* buffer, uint32_t length)
{
    // The length counts wide characters including the terminator. A text of 5 characters needs a
    // length of 6 and is refused at 5; a length of 0 is refused even for an empty text. This test
    // is also what guarantees that wcsncpy writes a terminator.
    if (text.size() >= length)
        return DM_RESULT_BUFFER_TOO_SMALL;
    std::wcsncpy(buffer, text.c_str(), length);
    return DM_RESULT_SUCCESS;
}

std::string decimal(long value)
{
    return std::to_string(value);
}

} // namespace

// Each type has its own source. USB comes from the device object, base from a live feature read
// with the USB version as fallback, and remote and Bluetooth from the caches that
// setRemoteVersion() and setBTFWVersion() fill.
DMResult BaseHostCommand::getVersion(VersionType type, wchar_t* buffer, uint32_t length) const
{
    FUNCLOG;
    return DM_xcptnet([&]() -> DMResult {
        if (!buffer)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        auto usbVersion = [&] {
            if (longtoa(m_device->getVersionNumber(), buffer, length, 16) == 0)
                return DM_RESULT_SUCCESS;
            // What fitted is reversed digits: leave no text instead.
            if (length > 0)
                buffer[0] = L'\0';
            return DM_RESULT_BUFFER_TOO_SMALL;
        };
        switch (type) {
        case VERSION_TYPE_USB: return usbVersion();
        case VERSION_TYPE_BASE: {
            std::wstring text = getFirmwareVersion(VERSION_TYPE_BASE);
            if (text.empty())
                return usbVersion();
            return copyText(text, buffer, length);
        }
        case VERSION_TYPE_REMOTE:
        case VERSION_TYPE_BLUETOOTH: {
            VersionCache cache;
            {
                // The cache is copied and the lock released before the text is handed out, so a
                // setter can replace the version meanwhile without disturbing this call.
                std::lock_guard<std::mutex> guard(m_versionMutex);
                cache = type == VERSION_TYPE_REMOTE ? m_remoteVersion : m_btfwVersion;
            }
            // An empty cache means that no version was stored since the last sendDevVerReq(). The
            // device kind then picks the answer: not supported for a corded device, not reported
            // for others.
            if (!cache)
                return isCorded() ? DM_RESULT_NOT_SUPPORTED : DM_RESULT_NOT_REPORTED;
            return copyText(*cache, buffer, length);
        }
        default: return DM_RESULT_NOT_SUPPORTED;
        }
    });
}

// Reads the version from the device on each call and does not use the caches. A failure at any
// step gives an empty text, which getVersion() takes as the cue to fall back to the USB version.
std::wstring BaseHostCommand::getFirmwareVersion(VersionType type) const
{
    FUNCLOG;
    if (!m_attributes || !m_attributes->HasValUsage(kFirmwareVersionUsage, Feature))
        return {};
    std::unique_ptr<IDeviceUsage, IDisposableDeleter> u(m_attributes->GetDeviceUsage(Feature));
    if (!u)
        return {};
    u->AddUsage(KVN_VENDOR_USAGE_PAGE, kFirmwareVersionUsage);
    if (u->ReadFeature() != DM_RESULT_SUCCESS)
        return {};
    uint32_t size = u->GetValueArraySize();
    // The size is passed on as 16 bits, so a larger one has to be refused: 0x10000 would be cut
    // down to 0.
    if (size == 0 || size > 0xFFFF)
        return {};
    std::vector<uint8_t> bytes(size);
    if (u->GetValueArray(bytes.data(), static_cast<uint16_t>(size)) != DM_RESULT_SUCCESS)
        return {};
    // A shorter array than the type reads gives no text rather than bytes past its end.
    std::string text;
    // Each half byte is one number, printed in decimal, so 0xA becomes 10. From the bytes 0x12
    // 0x34 0x56 the base version is 1.2.3 and the remote version is 4.5.6. Other types leave the
    // text empty.
    if (type == VERSION_TYPE_BASE && bytes.size() >= 2)
        text = decimal(bytes[0] >> 4) + "." + decimal(bytes[0] & 0xF) + "." + decimal(bytes[1] >> 4);
    else if (type == VERSION_TYPE_REMOTE && bytes.size() >= 3)
        text = decimal(bytes[1] & 0xF) + "." + decimal(bytes[2] >> 4) + "." + decimal(bytes[2] & 0xF);
    return Converter::ConvertToWString(text);
}

// The member pointer selects which cache to read, so the four version getters share one locked
// path. The length goes in as the capacity in wide characters and comes back as the count written,
// terminator included: 1.2.3 in a buffer of 10 sets it to 6. On failure it is left unchanged.
DMResult BaseHostCommand::cachedVersion(const VersionCache BaseHostCommand::*cache, wchar_t* buffer,
                                        uint32_t& length) const
{
    std::lock_guard<std::mutex> guard(m_versionMutex);
    if (!buffer)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    const VersionCache& text = this->*cache;
    if (!text)
        return DM_RESULT_NOT_REPORTED;
    // The text must be strictly shorter than the buffer to leave room for the terminator. Unlike
    // getVersion(), this path reports a short buffer as an illegal argument.
    if (text->size() >= length)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    std::wmemcpy(buffer, text->c_str(), text->size() + 1);
    length = static_cast<uint32_t>(text->size() + 1);
    return DM_RESULT_SUCCESS;
}

// Null keeps the version already stored. An empty string is stored as a value, so the version then
// counts as reported.
void BaseHostCommand::storeVersion(VersionCache BaseHostCommand::*cache, const wchar_t* version)
{
    if (!version)
        return;
    std::lock_guard<std::mutex> guard(m_versionMutex);
    this->*cache = std::wstring(version);
}

DMResult BaseHostCommand::getBaseVersion(wchar_t* buffer, uint32_t& length) const
{
    FUNCLOG;
    return cachedVersion(&BaseHostCommand::m_baseVersion, buffer, length);
}

DMResult BaseHostCommand::getRemoteVersion(wchar_t* buffer, uint32_t& length) const
{
    FUNCLOG;
    return cachedVersion(&BaseHostCommand::m_remoteVersion, buffer, length);
}

DMResult BaseHostCommand::getPICVersion(wchar_t* buffer, uint32_t& length) const
{
    FUNCLOG;
    return cachedVersion(&BaseHostCommand::m_picVersion, buffer, length);
}

DMResult BaseHostCommand::getBTFWVersion(wchar_t* buffer, uint32_t& length) const
{
    FUNCLOG;
    return cachedVersion(&BaseHostCommand::m_btfwVersion, buffer, length);
}

void BaseHostCommand::setBaseVersion(const wchar_t* version)
{
    FUNCLOG;
    storeVersion(&BaseHostCommand::m_baseVersion, version);
}

void BaseHostCommand::setRemoteVersion(const wchar_t* version)
{
    FUNCLOG;
    storeVersion(&BaseHostCommand::m_remoteVersion, version);
}

void BaseHostCommand::setPICVersion(const wchar_t* version)
{
    FUNCLOG;
    storeVersion(&BaseHostCommand::m_picVersion, version);
}

void BaseHostCommand::setBTFWVersion(const wchar_t* version)
{
    FUNCLOG;
    storeVersion(&BaseHostCommand::m_btfwVersion, version);
}

void BaseHostCommand::setHeadsetID(HeadsetType type)
{
    FUNCLOG;
    // The headset type and the feature mask share the lock of the versions because sendDevVerReq()
    // clears them all together.
    std::lock_guard<std::mutex> guard(m_versionMutex);
    m_headsetType = type;
}

uint32_t BaseHostCommand::getFeatureSupported() const
{
    FUNCLOG;
    std::lock_guard<std::mutex> guard(m_versionMutex);
    // Until a mask has been stored it reads as 0, so the features that isSupported() takes from
    // the mask show as unsupported.
    return m_featureMask.value_or(0);
}

void BaseHostCommand::setFeatureSupported(uint32_t mask)
{
    FUNCLOG;
    std::lock_guard<std::mutex> guard(m_versionMutex);
    m_featureMask = mask;
}

// The old answers are dropped before the request goes out. In the reverse order a quick reply
// could be stored and then wiped. If the request fails, the caches stay empty.
DMResult BaseHostCommand::sendDevVerReq()
{
    FUNCLOG;
    {
        // The lock ends with this block, so the setters are not held up while the request is being
        // sent.
        std::lock_guard<std::mutex> guard(m_versionMutex);
        m_baseVersion.reset();
        m_remoteVersion.reset();
        m_picVersion.reset();
        m_btfwVersion.reset();
        m_headsetType.reset();
        m_featureMask.reset();
    }
    return pulseOutputUsage(kVersionRequestUsage);
}

// The entry point with its own DM_xcptnet; registerCommand() calls sendDevVerReq() directly
// because it already runs inside one.
DMResult BaseHostCommand::sendVersionRequest()
{
    FUNCLOG;
    return DM_xcptnet([&] { return sendDevVerReq(); });
}

// Builds the output report by hand and sends it. initSignOnExclusive() relies on
// DM_RESULT_NOT_SUPPORTED meaning that the device lacks the usage, since that is the one error it
// forgives.
DMResult BaseHostCommand::setPellorVersion()
{
    FUNCLOG;
    if (attributesMissing(__PRETTY_FUNCTION__))
        return DM_RESULT_FAIL;
    if (!m_attributes->HasValUsage(kPellorVersionUsage, Output))
        return DM_RESULT_NOT_SUPPORTED;
    uint8_t id = 0;
    // Report id 0 is treated as a failure even when the lookup itself succeeds.
    if (getInputReportIDForOutputUsage(kPellorVersionUsage, id) != DM_RESULT_SUCCESS || id == 0)
        return DM_RESULT_FAIL;
    int32_t size = getOutputReportSize();
    // The report needs room for the id and the request character.
    if (size < 2)
        return DM_RESULT_FAIL;
    // The report is sent at its full length with zeros after the request. With a size of 5 it
    // holds the id, 0x34 and three zeros.
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = id;
    report[1] = kPellorVersionRequest;
    // The result is held back until after the wait, which also follows a failed write. The caller,
    // and through it registerCommand(), is blocked for that time.
    DMResult r = writeOutput(report);
    // The device needs this long to answer before the next request.
    Korvane::TimeSeam::sleepFor(kPellorWait);
    return r;
}

DMResult BaseHostCommand::getHeadsetType(HeadsetType& type) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        std::lock_guard<std::mutex> guard(m_versionMutex);
        // The version request usage decides which refusal is given: with it a missing type is not
        // reported, without it the type is not supported.
        bool reports = m_attributes->HasUsage(kVersionRequestUsage);
        if (reports && m_headsetType) {
            // The caller's variable is set even when the stored type is the not-reported marker
            // 255, so the result has to be checked before the type is used.
            type = *m_headsetType;
            if (static_cast<uint32_t>(*m_headsetType) != kHeadsetTypeNotReported)
                return DM_RESULT_SUCCESS;
        }
        return reports ? DM_RESULT_NOT_REPORTED : DM_RESULT_NOT_SUPPORTED;
    });
}

// The answers come from three kinds of source: bits of the stored feature mask, usages of the
// device, and product ids. With a mask of 0x5, anti-startle (0x1) and audio limiting (0x4) are
// supported, while G616 (0x2) and the TWA period (0x8) are not.
bool BaseHostCommand::isSupported(FeatureType feature) const
{
    FUNCLOG;
    return xcptnet(false, [&] {
        switch (static_cast<int32_t>(feature)) {
        case FEATURE_TYPE_ANTI_STARTLE: return (getFeatureSupported() & 0x1) != 0;
        case FEATURE_TYPE_G616: return (getFeatureSupported() & 0x2) != 0;
        case FEATURE_TYPE_AUDIO_LIMITING: return (getFeatureSupported() & 0x4) != 0;
        case FEATURE_TYPE_DFU: return isDFUSupported();
        case FEATURE_TYPE_AUTO_ANSWER: return isAnswerOnDonSupported();
        case FEATURE_TYPE_CORDED: return isCorded();
        case FEATURE_TYPE_DONGLE: return isDongle();
        case FEATURE_TYPE_TWA_PERIOD: return (getFeatureSupported() & 0x8) != 0;
        case FEATURE_TYPE_MULTIPLE_INTERFACE_SUPPORT: return isMultipleInterfaceSupported();
        case FEATURE_TYPE_BT_DFU: return isBTDFUSupported();
        case FEATURE_TYPE_BT_HEADSET: return isBTHeadset();
        case FEATURE_TYPE_PERIPHERAL_DEVICE: return isPeripheralDevice();
        case FEATURE_TYPE_OC_MUTE_LOCAL: return isOCMuteLocal();
        default: return false;
        }
    });
}

// A device is corded if its id is listed or if it is not wireless. isWireless() is false while the
// attributes are missing, so such a device counts as corded; without a device the answer is no.
bool BaseHostCommand::isCorded() const
{
    if (!m_device)
        return false;
    if (isCordedProduct(m_device->getProductID()))
        return true;
    return !isWireless();
}

// Only the presence of the button counts, as Feature or as Output; its value is not read.
bool BaseHostCommand::isWireless() const
{
    if (attributesMissing(__PRETTY_FUNCTION__))
        return false;
    return m_attributes->HasBtnUsage(kWirelessUsage, Feature) || m_attributes->HasBtnUsage(kWirelessUsage, Output);
}

bool BaseHostCommand::isDongle() const
{
    return m_device && isDongleProduct(m_device->getProductID());
}

// The product id decides, but the answer stays false as long as the attributes are missing.
bool BaseHostCommand::isBTHeadset() const
{
    if (attributesMissing(__PRETTY_FUNCTION__) || !m_device)
        return false;
    return isBTHeadsetProduct(m_device->getProductID());
}

// The button must exist and also read as set; the flag is read only when the button is there.
bool BaseHostCommand::isSecondaryDevice() const
{
    if (attributesMissing(__PRETTY_FUNCTION__))
        return false;
    return m_attributes->HasBtnUsage(kSecondaryUsage, Feature) && featureFlag(kSecondaryUsage);
}

bool BaseHostCommand::isPeripheralDevice() const
{
    FUNCLOG;
    return xcptnet(false, [&] { return isSecondaryDevice(); });
}

// A device supports DFU unless it reports itself as secondary. Missing attributes make
// isSecondaryDevice() false, so DFU then counts as supported.
bool BaseHostCommand::isDFUSupported() const
{
    return m_device && !isPeripheralDevice();
}

bool BaseHostCommand::isBTDFUSupported() const
{
    return m_attributes && m_attributes->HasBtnUsage(kBTDFUUsage, Feature);
}

// All three usages must be present as Output. A device that has the wireless button only as
// Feature is therefore wireless but not multi-interface.
bool BaseHostCommand::isMultipleInterfaceSupported() const
{
    if (attributesMissing(__PRETTY_FUNCTION__))
        return false;
    return m_attributes->HasBtnUsage(kWirelessUsage, Output) &&
           m_attributes->HasBtnUsage(kMultiInterfaceUsage, Output) &&
           m_attributes->HasValUsage(kMultiInterfaceValueUsage, Output);
}

bool BaseHostCommand::isAnswerOnDonSupported() const
{
    return m_attributes && m_attributes->HasBtnUsage(kAnswerOnDonUsage, Feature);
}

bool BaseHostCommand::isConstant(uint16_t usage) const
{
    FUNCLOG;
    return m_attributes && m_attributes->IsConstant(usage);
}

// Tests one bit of the type last stored by registerCommand(), which is stored whether or not the
// registration succeeded.
bool BaseHostCommand::isExclusive() const
{
    FUNCLOG;
    return (m_registrationType.load() & REGISTRATION_CALLMANAGER) != 0;
}

DMResult BaseHostCommand::getBatteryLevel(BatteryLevel& level) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // The level is preset, so an empty battery together with an error result means that
        // nothing was read.
        level = BATTERY_LEVEL_EMPTY;
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        if (!m_attributes->HasValUsage(kBatteryLevelUsage, Feature))
            return DM_RESULT_NOT_SUPPORTED;
        uint32_t value = 0;
        DMResult r = getFeatureValue(kBatteryLevelUsage, value);
        if (r == DM_RESULT_SUCCESS)
            level = static_cast<BatteryLevel>(value);
        return r;
    });
}

DMResult BaseHostCommand::getHeadsetsInConference(uint32_t& count) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        // The preset is the largest 32-bit value, which keeps a count that was not read apart from
        // a real count of 0.
        count = 0xFFFFFFFF;
        if (!m_attributes)
            return DM_RESULT_FAIL;
        return getFeatureValue(kConferenceUsage, count);
    });
}

DMResult BaseHostCommand::getAudioLinkState(AudioLinkState& state) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        state = AUDIO_LINK_STATE_IDLE;
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        if (!m_attributes->HasValUsage(kAudioLinkStateUsage, Feature))
            return DM_RESULT_NOT_SUPPORTED;
        uint32_t value = 0;
        DMResult r = getFeatureValue(kAudioLinkStateUsage, value);
        if (r != DM_RESULT_SUCCESS)
            return r;
        // A number that IntToEnum() does not accept is reported as a failure and not passed off as
        // idle.
        return IntToEnum(static_cast<int>(value), state) ? DM_RESULT_SUCCESS : DM_RESULT_FAIL;
    });
}

DMResult BaseHostCommand::getAudioLocation(AudioLocation& location) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        location = AUDIO_LOCATION_HEADSET;
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        if (!m_attributes->HasBtnUsage(kAudioLocationUsage, Feature))
            return DM_RESULT_NOT_SUPPORTED;
        // The usage is a single button: set means handset, clear means headset. A failed read
        // leaves the headset preset and returns the error.
        bool handset = false;
        DMResult r = getFeatureUsage(kAudioLocationUsage, handset);
        if (r == DM_RESULT_SUCCESS && handset)
            location = AUDIO_LOCATION_HANDSET;
        return r;
    });
}

DMResult BaseHostCommand::getHeadsetState(HeadsetState& state) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        state = HEADSET_STATE_UNKNOWN;
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        uint32_t value = 0;
        DMResult r;
        // Feature is preferred, and Input is read only when the value does not exist as Feature.
        if (m_attributes->HasValUsage(kHeadsetStateUsage, Feature))
            r = getFeatureValue(kHeadsetStateUsage, value);
        else if (m_attributes->HasValUsage(kHeadsetStateUsage, Input))
            r = getInputValue(kHeadsetStateUsage, value);
        else
            return DM_RESULT_NOT_SUPPORTED;
        // Only 1 and 2 have a meaning here. Any other value, such as 0 or 3, leaves the state
        // unknown although the call succeeds.
        if (r == DM_RESULT_SUCCESS) {
            if (value == 1)
                state = HEADSET_STATE_DON;
            else if (value == 2)
                state = HEADSET_STATE_DOFF;
        }
        return r;
    });
}

// The output is written only on success; unlike the getters above it is not preset, so the caller
// must check the result first.
DMResult BaseHostCommand::isHeadsetDocked(bool& docked) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_FAIL;
        std::unique_ptr<IDeviceUsage, IDisposableDeleter> u(m_attributes->GetDeviceUsage(Input));
        if (!u)
            return DM_RESULT_FAIL;
        u->AddUsage(KVN_VENDOR_USAGE_PAGE, kDockedUsage);
        uint8_t* report = nullptr;
        uint32_t length = 0;
        // The report pointer and length are fetched before ReadInput() and handed to GetData()
        // after it. This call is also the test for support: only DM_RESULT_NO_SUCH_USAGE means
        // that the device lacks the usage.
        DMResult r = u->GetReport(&report, &length);
        if (r == DM_RESULT_NO_SUCH_USAGE)
            return DM_RESULT_NOT_SUPPORTED;
        if (r != DM_RESULT_SUCCESS) {
            LogWriter_error("GetReport() failed", __PRETTY_FUNCTION__, "<>");
            return DM_RESULT_FAIL;
        }
        if (u->ReadInput() != DM_RESULT_SUCCESS)
            return DM_RESULT_NOT_REPORTED;
        uint32_t value = 0;
        if (u->GetData(KVN_VENDOR_USAGE_PAGE, kDockedUsage, report, static_cast<int32_t>(length), value) !=
            DM_RESULT_SUCCESS) {
            LogWriter_error("GetData() failed", __PRETTY_FUNCTION__, "<>");
            return DM_RESULT_NOT_SUPPORTED;
        }
        // The sense is inverted: 1 means not docked, and any other value, 0 included, means
        // docked.
        docked = value != 1;
        LogWriter_debug(docked ? "Headsed docked: Yes" : "Headsed docked: No", __PRETTY_FUNCTION__, "<>");
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand::getHeadsetProductName(wchar_t*, int32_t)
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::getProximity()
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::enableProximity(bool)
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::HeadsetPairing(bool)
{
    return DM_RESULT_NOT_SUPPORTED;
}

// Any of the pointers may be null. Those given are set to unknown or 0 even though the call is
// refused.
DMResult BaseHostCommand::getBatteryInfo(BTBatteryStatus* status, int32_t* value, BTChargingStatus* charging)
{
    FUNCLOG;
    if (status)
        *status = BT_BATTERY_STATUS_UNKNOWN;
    if (value)
        *value = 0;
    if (charging)
        *charging = BT_CHARGING_STATUS_UNKNOWN;
    return DM_RESULT_NOT_SUPPORTED;
}

// This only sends the request. The number can be read with getSerialNumber() once
// persistSerialNumber() has stored it, and a number stored earlier stays readable meanwhile.
DMResult BaseHostCommand::sendSerialNumberReq(SerNumDevType type)
{
    FUNCLOG;
    return DM_xcptnet([&] { return requestSerialNumber(type); });
}

namespace {

// Picks the operation byte for the report. Requests pass 'P' for the base and 'R' for the headset,
// writes pass 'Q' and 'S'; any other type gives 0.
uint8_t serialOperation(SerNumDevType type, uint8_t base, uint8_t headset)
{
    return type == DEVICE_TYPE_BASE ? base : type == DEVICE_TYPE_HEADSET ? headset : 0;
}

} // namespace

DMResult BaseHostCommand::requestSerialNumber(SerNumDevType type)
{
    FUNCLOG;
    uint8_t id = 0;
    DMResult r = getReportIdForUsage(kPipeUsage, Output, id);
    // Only a usage that was not found becomes not supported; other lookup errors go to the caller
    // unchanged.
    if (r == DM_RESULT_NOT_FOUND)
        return DM_RESULT_NOT_SUPPORTED;
    if (r != DM_RESULT_SUCCESS)
        return r;
    int32_t size = getOutputReportSize();
    if (size <= 0)
        return DM_RESULT_SUCCESS;
    // The report has the full output size, zero-filled. For a headset and a size of 4 it holds the
    // id, 'R' and two zeros.
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = id;
    if (size >= 2)
        report[1] = serialOperation(type, 'P', 'R');
    return writeOutput(report);
}

// No length is passed, so the number must point to at least 16 readable bytes. Null is ignored and
// keeps what is stored.
void BaseHostCommand::persistSerialNumber(SerNumDevType type, const uint8_t* number)
{
    FUNCLOG;
    if (!number)
        return;
    // The bytes and the received flag change under one lock, so getSerialNumber() cannot see a
    // half-copied number.
    std::lock_guard<std::mutex> guard(m_serialNumberMutex);
    if (type == DEVICE_TYPE_BASE) {
        std::copy(number, number + kSerialNumberLength, m_baseSerialNumber.begin());
        m_baseSerialNumberReceived = true;
    } else if (type == DEVICE_TYPE_HEADSET) {
        std::copy(number, number + kSerialNumberLength, m_headsetSerialNumber.begin());
        m_headsetSerialNumberReceived = true;
    } else {
        LogWriter_warn("Invalid device type sent", __PRETTY_FUNCTION__, "<>");
    }
}

// The buffer length has to be exactly 16 to get a number: more is a failure, less is too small. A
// null buffer returns success without copying anything.
DMResult BaseHostCommand::getSerialNumber(SerNumDevType type, uint8_t* buffer, int32_t length) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!buffer)
            return DM_RESULT_SUCCESS;
        if (length > kSerialNumberLength) {
            LogWriter_error("Buffer too large for serial number. Max allowed is 16", __PRETTY_FUNCTION__, "<>");
            return DM_RESULT_FAIL;
        }
        std::lock_guard<std::mutex> guard(m_serialNumberMutex);
        const std::array<uint8_t, 16>* number = nullptr;
        if (type == DEVICE_TYPE_BASE && m_baseSerialNumberReceived)
            number = &m_baseSerialNumber;
        else if (type == DEVICE_TYPE_HEADSET && m_headsetSerialNumberReceived)
            number = &m_headsetSerialNumber;
        // This comes before the test for a short buffer. A length of 8 therefore gives not
        // reported until a number is stored, and buffer too small afterwards.
        if (!number) {
            if (type != DEVICE_TYPE_BASE && type != DEVICE_TYPE_HEADSET)
                LogWriter_warn("Invalid device type sent", __PRETTY_FUNCTION__, "<>");
            LogWriter_error("Serial number not received.", __PRETTY_FUNCTION__, "<>");
            return DM_RESULT_NOT_REPORTED;
        }
        if (length < kSerialNumberLength) {
            std::string line = "Buffer too small. Return value: 16 User buffer: " + std::to_string(length);
            LogWriter_error(line.c_str(), __PRETTY_FUNCTION__, "<>");
            return DM_RESULT_BUFFER_TOO_SMALL;
        }
        std::copy(number->begin(), number->end(), buffer);
        return DM_RESULT_SUCCESS;
    });
}

// Sends 1 to 16 bytes to the device. The stored copy that getSerialNumber() returns is not changed
// here.
DMResult BaseHostCommand::setSerialNumber(SerNumDevType type, const uint8_t* number, int32_t length)
{
    FUNCLOG;
    if (length < 0 || length > kSerialNumberLength) {
        LogWriter_error("Buffer too large for serial number. Max allowed is 16", __PRETTY_FUNCTION__, "<>");
        return DM_RESULT_FAIL;
    }
    if (length == 0) {
        LogWriter_error("Buffer too small for serial number", __PRETTY_FUNCTION__, "<>");
        return DM_RESULT_FAIL;
    }
    if (!number)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    uint8_t id = 0;
    if (getReportIdForUsage(kPipeUsage, Output, id) != DM_RESULT_SUCCESS)
        return DM_RESULT_FAIL;
    int32_t size = getOutputReportSize();
    // Two bytes of the report go to the id and the operation, so a full 16-byte number needs a
    // size of at least 18, and a size of 10 takes at most 8. As the length is at least 1 here,
    // passing this test also means that both leading bytes exist.
    if (length > size - 2) {
        std::string line = "Buffer too large to fit into report. Max allowed is " + std::to_string(size - 2);
        LogWriter_error(line.c_str(), __PRETTY_FUNCTION__, "<>");
        return DM_RESULT_FAIL;
    }
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = id;
    report[1] = serialOperation(type, 'Q', 'S');
    // A number shorter than the space left is followed by zeros: 3 bytes in a report of 8 leave 3
    // zeros at the end.
    std::copy(number, number + length, report.begin() + 2);
    return writeOutput(report);
}
