// The reports the events base recognises by report id or by HID pipe
// sub-command: versions, presence, password, feature locks, serial numbers,
// caller id, MOC state and display data.
#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"

#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "DeviceManager/DeviceManager/ReportBytes.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Each signature string labels the funclog scope of its handler and is the function argument of
// that handler's log calls.
constexpr const char* kGetVersion = "void BaseDeviceEvents::GetVersion(const uint8_t *, int32_t)";
constexpr const char* kGetPellorVersion = "void BaseDeviceEvents::GetPellorVersion(const uint8_t *, int32_t)";
constexpr const char* kHandlePresence = "void BaseDeviceEvents::HandlePresence(const uint8_t *, int32_t)";
constexpr const char* kPasswordReceived = "void BaseDeviceEvents::PasswordReceived(const uint8_t *, int32_t)";
constexpr const char* kFeatureMaskReceived = "void BaseDeviceEvents::FeatureMaskReceived(const uint8_t *, int32_t)";
constexpr const char* kBaseSerialNumberReceived =
    "void BaseDeviceEvents::BaseSerialNumberReceived(const uint8_t *, int32_t)";
constexpr const char* kHeadsetSerialNumberReceived =
    "void BaseDeviceEvents::HeadsetSerialNumberReceived(const uint8_t *, int32_t)";
constexpr const char* kMobileCallerIDReceived =
    "void BaseDeviceEvents::MobileCallerIDReceived(const uint8_t *, int32_t)";
constexpr const char* kHandleMOCReport = "void BaseDeviceEvents::HandleMOCReport(const uint8_t *, int32_t)";
constexpr const char* kProcessMOCDisplayData =
    "void BaseDeviceEvents::ProcessMOCDisplayData(const uint8_t *, int32_t)";

// Logged when the dynamic_cast to IHostCommandInternal yields null, which happens for a null
// m_hostCommand as well as for a host command without that interface.
constexpr const char* kNoInternal = "Host command does not implement IHostCommandInternal interface";
// The leading space matters, because withSignature joins the signature and the text without a
// separator.
constexpr const char* kSerialNumberNotice = " notifying listeners that base event received, event: BASE_EVENT_TYPE_SERIAL_NUMBER";

// Version usages.
constexpr USAGE kBaseVersion = 0x84;
constexpr USAGE kRemoteVersion = 0x85;
constexpr USAGE kPICVersion = 0x86;
constexpr USAGE kBTFirmwareVersion = 0x91;
// One value with two fields: GetVersion takes the low byte as the headset type and the next byte
// as the supported feature flag.
constexpr USAGE kHeadsetInfo = 0xAA;
constexpr USAGE kWearingState = 0x71;

// Report layouts.
constexpr int32_t kPasswordReportLength = 33;
// A report of kPasswordReportLength, 33 bytes, has 30 bytes from this offset to its end.
constexpr size_t kPasswordOffset = 3;
constexpr size_t kFeatureMaskOffset = 3;
constexpr int32_t kSerialReportLength = 18;
constexpr size_t kSerialOffset = 2;
// Offset 2 plus these 16 bytes is 18, which is kSerialReportLength. The three constants have to
// change together, or the length check no longer covers the copy.
constexpr size_t kSerialLength = 16;
constexpr size_t kCallerIdOffset = 2;
// At length 5 the text range of MobileCallerIDReceived, from 2 up to length - 3, is just empty.
// Anything shorter would turn the range around, and below 3 the unsigned subtraction there would
// wrap.
constexpr int32_t kShortestCallerIdReport = 5;
constexpr size_t kPellorProductOffset = 2;
// The two 16-bit fields sit side by side: product id in bytes 2 and 3, version in bytes 4 and 5.
constexpr size_t kPellorVersionOffset = 4;

std::string withSignature(const char* signature, const std::string& text)
{
    return std::string(signature) + text;
}

std::wstring hexText(const wchar_t* format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0)
{
    // The zeroed buffer keeps the text terminated. The longest result the formats here give for
    // byte-sized parts is 12 characters, such as 01.02.03, 04, so 64 leaves ample room. Arguments
    // that a format doesn't use are ignored by swprintf.
    std::array<wchar_t, 64> buffer{};
    std::swprintf(buffer.data(), buffer.size(), format, a, b, c, d);
    return buffer.data();
}

// The base record of a report: its length and, when it fits, its bytes.
BaseEventArgs makeBaseEventArgs(const uint8_t* report, int32_t length)
{
    // Value initialisation makes every field that a caller doesn't fill read as zero.
    BaseEventArgs args{};
    // The length is recorded even when the bytes don't fit, so a listener can see a reportLength
    // above EVENT_REPORT_BYTES next to reportBytes that are all zero.
    args.reportLength = static_cast<uint32_t>(length);
    // An empty or oversized report costs only the raw bytes and a warning. The caller still gets a
    // record and goes on to fire its event.
    if (length >= 1 && length <= static_cast<int32_t>(EVENT_REPORT_BYTES))
        ReportBytes(report, length).copyTo(args.reportBytes, static_cast<size_t>(length));
    else
        LogWriter_warn("Invalid report size", "makeBaseEventArgs", "<>");
    return args;
}

} // namespace

// Decodes several version usages out of one report and hands the results to the host command. No
// listener is notified from here.
void BaseDeviceEvents::GetVersion(const uint8_t* report, int32_t length)
{
    funclog scope(kGetVersion);
    // The deleter gives the usage object back on each way out, including the early return below.
    // Without m_attributes the pointer is null and each read reports failure.
    std::unique_ptr<IDeviceUsage, IDisposableDeleter> usage(
        m_attributes ? m_attributes->GetDeviceUsage(Input) : nullptr);
    auto read = [&](USAGE vendorUsage, uint32_t& value) {
        // Cleared first because value is reused between reads; with no usage object the && stops
        // before GetData and the caller sees 0, not the previous version.
        value = 0;
        return usage && usage->GetData(KVN_EVENTS_USAGE_PAGE, vendorUsage, report, length, value) == DM_RESULT_SUCCESS;
    };
    uint32_t value = 0;
    // The result is ignored here, unlike for the other versions: with no usage object the base
    // version becomes 00.00, while the remote, PIC and BT texts stay empty.
    read(kBaseVersion, value);
    // High byte, then low byte, in hex: 0x0123 gives 01.23.
    const std::wstring base = hexText(L"%02x.%02x", value >> 8, value & 0xFF);
    std::wstring remote;
    if (read(kRemoteVersion, value))
        remote = hexText(L"%02x.%02x", value >> 8, value & 0xFF);
    std::wstring pic;
    // This one has no dot and no padding, so 0x0A gives just a.
    if (read(kPICVersion, value))
        pic = hexText(L"%x", value);
    std::wstring btfw;
    // Four bytes from the top down, the last one set off by a comma: 0x01020304 gives 01.02.03,
    // 04.
    if (read(kBTFirmwareVersion, value))
        btfw = hexText(L"%02x.%02x.%02x, %02x", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    uint32_t info = 0;
    read(kHeadsetInfo, info);

    auto* internal = dynamic_cast<IHostCommandInternal*>(m_hostCommand);
    if (!internal) {
        LogWriter_error(kNoInternal, kGetVersion, "<>");
        return;
    }
    // Every setter is called whatever was read. A version the report lacks is passed as an empty
    // string, not skipped.
    internal->setBaseVersion(base.c_str());
    internal->setRemoteVersion(remote.c_str());
    internal->setPICVersion(pic.c_str());
    internal->setBTFWVersion(btfw.c_str());
    // For example, info 0x0305 gives headset type 5 and a feature value of 3. When nothing was
    // read, both are 0.
    internal->setHeadsetID(static_cast<HeadsetType>(info & 0xFF));
    internal->setFeatureSupported((info >> 8) & 0xFF);
}

// Unlike GetVersion, this takes its values from fixed byte offsets and needs no usage lookup. It
// too only updates the host command and fires no event.
void BaseDeviceEvents::GetPellorVersion(const uint8_t* report, int32_t length)
{
    funclog scope(kGetPellorVersion);
    auto* internal = dynamic_cast<IHostCommandInternal*>(m_hostCommand);
    if (!internal) {
        LogWriter_error(kNoInternal, kGetPellorVersion, "<>");
        return;
    }
    const ReportBytes bytes(report, length);
    internal->setProductId(bytes.int16At(kPellorProductOffset));
    internal->setVersionNumber(bytes.int16At(kPellorVersionOffset));
}

// Turns the wearing state usage into a don or doff event for the extended listeners.
void BaseDeviceEvents::HandlePresence(const uint8_t* report, int32_t length)
{
    funclog scope(kHandlePresence);
    // Starts at 0 so that a read which leaves it untouched ends in the silent return of case 0 and
    // not in a false don or doff.
    uint32_t value = 0;
    readUsageValue(kWearingState, report, length, value);
    HeadsetStateEventArgs args{};
    switch (value) {
    case 0:
        return;
    // Two device values share each state, 1 and 4 for don, 2 and 5 for doff. Listeners get the
    // state alone and can't tell which value was read.
    case 1:
    case 4:
        args.headsetState = HEADSET_STATE_DON;
        break;
    case 2:
    case 5:
        args.headsetState = HEADSET_STATE_DOFF;
        break;
    // Reached by 3 and by anything from 6 up: a warning is logged and no event is fired.
    default:
        LogWriter_warn(("Invalid data (wearing state) value read from the device: " + std::to_string(value)).c_str(),
                       kHandlePresence, "<>");
        return;
    }
    m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

// Applies the configuration first and notifies the listeners afterwards, so the host command has
// had the report by the time they run.
void BaseDeviceEvents::PasswordReceived(const uint8_t* report, int32_t length)
{
    funclog scope(kPasswordReceived);
    IHostCommand* hostCommand = nullptr;
    // The host command is fetched through the device here, not taken from m_hostCommand. If any of
    // these steps yields nothing, applying is skipped, but the event is still fired.
    if (m_device && m_device->getHostCommand(&hostCommand) == DM_RESULT_SUCCESS && hostCommand)
        if (auto* apply = dynamic_cast<IApplyConfiguration*>(hostCommand))
            apply->applyConfiguration(report, length);
    LogWriter_debug(withSignature(kPasswordReceived, " notifying listeners that password received").c_str(),
                    kPasswordReceived, "<>");
    BaseEventArgs args = makeBaseEventArgs(report, length);
    // A short report still produces a password event. Its password field then stays zero, so
    // listeners can't take the event itself as proof of a password.
    if (length < kPasswordReportLength)
        LogWriter_warn("Invalid report size (password)", "makeBaseEventArgs", "<>");
    else
        ReportBytes(report, length).copyTo(args.password, BASE_EVENT_PASSWORD_BYTES, kPasswordOffset);
    args.baseEventType = BASE_EVENT_TYPE_PASSWORD;
    m_baseEvents.fire(&IBaseEventsCallback::onBaseEventReceived, args);
}

// Expands the 32-bit mask in the report into one array entry per feature and sends that array as a
// base event.
void BaseDeviceEvents::FeatureMaskReceived(const uint8_t* report, int32_t length)
{
    funclog scope(kFeatureMaskReceived);
    const int32_t mask = ReportBytes(report, length).int32At(kFeatureMaskOffset);
    LogWriter_debug(withSignature(kFeatureMaskReceived, " notifying listeners that feature mask is received: " +
                                                            std::to_string(mask))
                        .c_str(),
                    kFeatureMaskReceived, "<>");
    BaseEventArgs args{};
    // For this event reportLength holds the number of featureLocks entries, not the size of the
    // report, and reportBytes stays zero.
    args.reportLength = BASE_EVENT_FEATURE_LOCKS;
    args.baseEventType = BASE_EVENT_TYPE_FEATURE_LOCK;
    // The bit tests are done on an unsigned copy, since the top bit of the mask may be set. The
    // shift below is defined only while BASE_EVENT_FEATURE_LOCKS is at most 32.
    const uint32_t bits = static_cast<uint32_t>(mask);
    // Bit i goes to entry i: a mask of 5 sets entries 0 and 2 and leaves the others zero.
    for (uint32_t i = 0; i < BASE_EVENT_FEATURE_LOCKS; ++i)
        args.featureLocks[i] = bits & (1u << i);
    m_baseEvents.fire(&IBaseEventsCallback::onBaseEventReceived, args);
}

// A serial number is stored in the host command only when the report holds
// it whole: a short report must not overwrite a stored number with zeros.
void BaseDeviceEvents::BaseSerialNumberReceived(const uint8_t* report, int32_t length)
{
    funclog scope(kBaseSerialNumberReceived);
    LogWriter_debug(withSignature(kBaseSerialNumberReceived, kSerialNumberNotice).c_str(), kBaseSerialNumberReceived,
                    "<>");
    BaseEventArgs args = makeBaseEventArgs(report, length);
    // Decides both the copy and the storing. The event is fired in either case, with a zero serial
    // number when the report is short.
    const bool whole = length >= kSerialReportLength;
    if (!whole)
        LogWriter_warn("Invalid report size (serial number)", "makeBaseEventArgs", "<>");
    else
        ReportBytes(report, length).copyTo(args.serialNumber, kSerialLength, kSerialOffset);
    args.baseEventType = BASE_EVENT_TYPE_SERIAL_NUMBER;
    // Storing needs a BaseHostCommand; with another kind of host command the number reaches the
    // listeners only. It happens before the event, so the stored number is up to date when they
    // are called.
    if (auto* base = dynamic_cast<BaseHostCommand*>(m_hostCommand); base && whole)
        base->persistSerialNumber(DEVICE_TYPE_BASE, args.serialNumber);
    m_baseEvents.fire(&IBaseEventsCallback::onBaseEventReceived, args);
}

// The counterpart of BaseSerialNumberReceived for the headset. The number travels as a headset
// state event on m_deviceEventsExt, not as a base event.
void BaseDeviceEvents::HeadsetSerialNumberReceived(const uint8_t* report, int32_t length)
{
    funclog scope(kHeadsetSerialNumberReceived);
    LogWriter_debug(withSignature(kHeadsetSerialNumberReceived, kSerialNumberNotice).c_str(),
                    kHeadsetSerialNumberReceived, "<>");
    HeadsetStateEventArgs args{};
    // This state marks the event as a carrier of serialNumber and is set even when the report was
    // too short to fill it.
    args.headsetState = HEADSET_STATE_SERIAL_NUMBER;
    const bool whole = length >= kSerialReportLength;
    if (!whole)
        LogWriter_warn("serial number report buffer size too small", "makeHeadsetStateEventArgs", "<>");
    else
        ReportBytes(report, length).copyTo(args.serialNumber, kSerialLength, kSerialOffset);
    // The same rule as for the base: only a whole number is stored, here under the headset's
    // device type.
    if (auto* base = dynamic_cast<BaseHostCommand*>(m_hostCommand); base && whole)
        base->persistSerialNumber(DEVICE_TYPE_HEADSET, args.serialNumber);
    m_deviceEventsExt.fire(&IDeviceEventsExtCallback::onHeadsetStateChanged, args);
}

void BaseDeviceEvents::MobileCallerIDReceived(const uint8_t* report, int32_t length)
{
    funclog scope(kMobileCallerIDReceived);
    // Without a BaseHostCommand there is nowhere to store the caller id, and the listeners aren't
    // told either.
    auto* base = dynamic_cast<BaseHostCommand*>(m_hostCommand);
    if (!base)
        return;
    if (length < kShortestCallerIdReport) {
        LogWriter_warn("caller ID report buffer too small", kMobileCallerIDReceived, "<>");
        return;
    }
    // Bytes 2 up to length - 3 less their last NUL byte. As a C string the
    // text ends at its first NUL, but its length for the record counts every byte.
    const ReportBytes bytes(report, length);
    std::string text;
    // The last three bytes are left out: a report of 10 bytes gives bytes 2 to 6, five characters.
    for (size_t i = kCallerIdOffset; i < static_cast<size_t>(length) - 3; ++i)
        text.push_back(static_cast<char>(bytes[i]));
    // Removes one NUL, the last, and not the whole padding: AB followed by three NULs keeps two of
    // them, so text has size 4 while shown below is AB with size 2.
    if (const size_t nul = text.rfind('\0'); nul != std::string::npos)
        text.erase(nul, 1);
    const std::string shown = text.c_str();
    std::wstring wide;
    // Each byte becomes one wide character with no decoding. Going through unsigned char keeps
    // 0xE9 at 0x00E9; a signed char would be sign-extended.
    for (char c : shown)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    base->setCallerId(wide.c_str());
    LogWriter_debug(withSignature(kMobileCallerIDReceived,
                                  " notifying listeners that presence changed; state: MOBILE_CALL_STATE_CALLER_ID")
                        .c_str(),
                    kMobileCallerIDReceived, "<>");
    MobilePresenceEventArgs args{};
    args.mobileCallState = MOBILE_CALL_STATE_CALLER_ID;
    // The test uses text, the copy uses shown, which is never longer. Being strictly below the
    // limit leaves a zero from the cleared args behind the copied bytes. When the text is too
    // long, the event goes out with an empty callerIdText, although the host command got the
    // caller id.
    if (!text.empty() && text.size() < EVENT_TEXT_LENGTH)
        std::memcpy(args.callerIdText, shown.data(), shown.size());
    m_mobilePresenceEvents.fire(&IMobilePresenceEventsCallback::onPresenceChanged, args);
}

// Translates the LED usage in byte 1 and its value in byte 2 into a state bit and a 0 or 1 for the
// MOC listeners.
void BaseDeviceEvents::HandleMOCReport(const uint8_t* report, int32_t length)
{
    funclog scope(kHandleMOCReport);
    // Bytes 1 and 2 are read below, so three bytes are the minimum.
    if (length <= 2) {
        LogWriter_error(
            withSignature(kHandleMOCReport, " report too short (length=" + std::to_string(length) + ")").c_str(),
            kHandleMOCReport, "<>");
        return;
    }
    struct MOCState {
        uint8_t ledUsage;
        uint32_t bit;
        const char* name;
    };
    static constexpr MOCState states[] = {
        {0x09, MOC_STATE_MUTE, " MOC_STATE_MUTE"},       {0x17, MOC_STATE_HOOK, " MOC_STATE_HOOK"},
        {0x18, MOC_STATE_RING, " MOC_STATE_RING"},       {0x1E, MOC_STATE_SPEAKER, " MOC_STATE_SPEAKER"},
        {0x20, MOC_STATE_HOLD, " MOC_STATE_HOLD"},       {0x2A, MOC_STATE_ONLINE, " MOC_STATE_ONLINE"},
    };
    MOCEventArgs args{};
    // The usages in the table are distinct, so at most one row matches. If none does, stateMask
    // stays 0 and the event is still fired.
    for (const MOCState& s : states) {
        if (s.ledUsage == report[1]) {
            args.stateMask = s.bit;
            LogWriter_debug(withSignature(kHandleMOCReport, s.name).c_str(), kHandleMOCReport, "<>");
        }
    }
    LogWriter_debug(withSignature(kHandleMOCReport, " notifying listeners that MOC report received").c_str(),
                    kHandleMOCReport, "<>");
    // Only exactly 1 counts as on; 0, 2 or 0xFF all give 0.
    args.stateValue = report[2] == 1 ? 1 : 0;
    m_mocEvents.fire(&IMOCEventsCallback::onMOCReportReceived, args);
}

// Passes the report on to the HID pipe decoder, which keeps its state in a member between calls.
void BaseDeviceEvents::ProcessMOCDisplayData(const uint8_t* report, int32_t length)
{
    funclog scope(kProcessMOCDisplayData);
    // Here a failure is thrown, where the other handlers log and return, so callers have to be
    // ready for DevMgrExc.
    if (m_hidPipeDecoder.setHidPipeInputReport(report, length) != DM_RESULT_SUCCESS)
        throw DevMgrExc(DM_RESULT_FAIL, "HID pipe display message too short");
}
