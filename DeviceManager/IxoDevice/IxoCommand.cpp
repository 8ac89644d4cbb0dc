/*
 * Turns host requests for audio, ringing, sign-on and version into framed output reports and keeps
 * the state that the event handler reports back. Messages are built as id, count, command and
 * arguments; SendOutputRequest adds the check byte and WriteOutput hands the report to the device.
 * Sign-on asks for a base version that is still 0 and starts the keep-alive; the answer comes in
 * later through SetBaseVersion. Both EnableAudio and SetAudioEnabled change the audio flag, so it
 * follows whichever side acted last.
 */
#include "DeviceManager/IxoDevice/IxoCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <string>

namespace {

constexpr uint8_t kVersionRequest = 0x90;
constexpr uint8_t kKeepAlive = 0x98;
constexpr uint8_t kAudioOn = 0xB0;
constexpr uint8_t kAudioOff = 0xB1;
constexpr uint8_t kRinger = 0xA0;
constexpr uint8_t kRing = 0x00;
constexpr uint8_t kRingStop = 0xFF;

const char* flag(bool on)
{
    return on ? "1" : "0";
}

} // namespace

IxoCommand::IxoCommand(IDevice* device) : m_device(device), m_query(static_cast<IHostCommand*>(this))
{
    FUNCLOG;
    // Without a device m_attributes stays null, the report size is then 0 and SendOutputRequest
    // refuses each message.
    if (m_device)
        m_device->getDeviceAttributes(&m_attributes);
}

IxoCommand::~IxoCommand()
{
    // The timer callback locks m_lock, which is declared after the timer and so destroyed before
    // it; stopping here keeps a late keep-alive from using a dead mutex.
    m_keepAliveTimer.stop();
}

void IxoCommand::Release()
{
    FUNCLOG;
    delete this;
}

IHostCommandQuery* IxoCommand::getQuery()
{
    return &m_query;
}

DMResult IxoCommand::getAudioState(AudioState& state) const
{
    FUNCLOG;
    LogWriter_trace((std::string("IxoCommand::getAudioState: audioEnabled= ") + flag(m_audioEnabled)).c_str(),
                    __PRETTY_FUNCTION__, "<>");
    state = m_audioEnabled ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF;
    return DM_RESULT_SUCCESS;
}

DMResult IxoCommand::setAudioState(AudioState state)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        LogWriter_info((std::string("Enter ") + __PRETTY_FUNCTION__ + " state: " + std::to_string(state)).c_str(),
                       __PRETTY_FUNCTION__, "<>");
        // Only a real change between on and off is sent. Asking for the current state, or for some
        // other state, sends nothing and still returns success.
        if (m_audioEnabled && state == AUDIO_STATE_MONOOFF)
            return EnableAudio(false);
        if (!m_audioEnabled && state == AUDIO_STATE_MONOON)
            return EnableAudio(true);
        return DM_RESULT_SUCCESS;
    });
}

// IxoEvent::MuteChanged calls this virtually, so the derived class's override decides what counts
// as the host's state; a value stored by setMute counts there only if the override reads it.
DMResult IxoCommand::getMute(bool& mute) const
{
    FUNCLOG;
    LogWriter_info((std::string("IxoCommand::getMute:  mute= ") + flag(m_mute)).c_str(), __PRETTY_FUNCTION__, "<>");
    mute = m_mute;
    return DM_RESULT_SUCCESS;
}

void IxoCommand::setMute(bool mute)
{
    LogWriter_info((std::string(__PRETTY_FUNCTION__) + "  mute: " + flag(mute)).c_str(), __PRETTY_FUNCTION__, "<>");
    m_mute = mute;
}

DMResult IxoCommand::setRing(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        LogWriter_info((std::string("Enter ") + __PRETTY_FUNCTION__ + " enable: " + flag(on)).c_str(),
                       __PRETTY_FUNCTION__, "<>");
        // The count 6 covers the command, four arguments and the check byte. Ringing gives check
        // byte 0xA0, stopping gives 0xA0 ^ 0xFF = 0x5F.
        bool sent = SendOutputRequest({kReportId, 0x06, kRinger, 0x00, on ? kRing : kRingStop, 0x00, 0x00});
        return sent ? DM_RESULT_SUCCESS : DM_RESULT_FAIL;
    });
}

DMResult IxoCommand::registerCommand(RegistrationType type)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        switch (static_cast<int>(type)) {
        case REGISTRATION_SIGNON:
        case REGISTRATION_EXSIGN:
        case REGISTRATION_EXSIGNCM:
            GetFirmwareVersion();
            SetSignOn(true);
            return DM_RESULT_SUCCESS;
        case REGISTRATION_SIGNOFF: SetSignOn(false); return DM_RESULT_SUCCESS;
        default: return DM_RESULT_FAIL;
        }
    });
}

DMResult IxoCommand::getVersion(VersionType type, wchar_t* buffer, uint32_t size) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        std::wstring text;
        switch (type) {
        case VERSION_TYPE_USB: text = std::to_wstring(m_device->getVersionNumber()); break;
        case VERSION_TYPE_BASE:
            // Until a base version is reported, the device's own version number stands in.
            text = m_baseVersion ? std::to_wstring(m_baseVersion.load()) : std::to_wstring(m_device->getVersionNumber());
            break;
        case VERSION_TYPE_REMOTE: text = L"0.0.0"; break;
        default: return DM_RESULT_NOT_SUPPORTED;
        }
        return copyVersionText(text, buffer, size);
    });
}

bool IxoCommand::isSupported(FeatureType) const
{
    FUNCLOG;
    return false;
}

void IxoCommand::SetBaseVersion(int32_t version)
{
    FUNCLOG;
    m_baseVersion = version;
}

void IxoCommand::SetVoipReady(bool ready)
{
    FUNCLOG;
    m_voipReady = ready;
}

bool IxoCommand::GetVoipReady() const
{
    FUNCLOG;
    return m_voipReady;
}

void IxoCommand::SetAudioEnabled(bool enabled)
{
    FUNCLOG;
    m_audioEnabled = enabled;
}

void IxoCommand::GetFirmwareVersion()
{
    FUNCLOG;
    // Zero means not yet reported, so a later sign-on does not ask again once the version is
    // known.
    if (m_baseVersion == 0)
        SendOutputRequest({kReportId, 0x02, kVersionRequest});
}

DMResult IxoCommand::SetSignOn(bool on)
{
    LogWriter_trace((std::string(__PRETTY_FUNCTION__) + " enable: " + flag(on)).c_str(), __PRETTY_FUNCTION__, "<>");
    if (!on) {
        // Not under the lock: stop waits for a keep-alive that may be waiting for it.
        m_keepAliveTimer.stop();
        return DM_RESULT_SUCCESS;
    }
    // KeepAlive takes this lock again, which works only because the mutex is recursive. The direct
    // call sends the first message at once; StartOnce then arms the next for 1000 ms later.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    KeepAlive();
    m_keepAliveTimer.StartOnce([this] { KeepAlive(); }, kKeepAlivePeriodMs);
    return DM_RESULT_SUCCESS;
}

void IxoCommand::KeepAlive()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    SendOutputRequest({kReportId, 0x02, kKeepAlive});
    // Re-arms only when called as the timer's callback.
    m_keepAliveTimer.reset(0);
}

bool IxoCommand::keepAliveRunning()
{
    return m_keepAliveTimer.IsRunning();
}

DMResult IxoCommand::EnableAudio(bool on)
{
    LogWriter_info((std::string(__PRETTY_FUNCTION__) + " enable: " + flag(on)).c_str(), __PRETTY_FUNCTION__, "<>");
    bool sent = SendOutputRequest({kReportId, 0x03, on ? kAudioOn : kAudioOff, 0x00});
    m_audioEnabled = on;
    return sent ? DM_RESULT_SUCCESS : DM_RESULT_FAIL;
}

bool IxoCommand::SendOutputRequest(const std::vector<uint8_t>& message)
{
    int32_t length = GetOutputReportSize();
    // The report must hold the message and one check byte, so equal sizes are refused too: a
    // 4-byte message needs at least 5 bytes.
    if (length <= static_cast<int32_t>(message.size())) {
        LogWriter_error("Output buffer size too small", __PRETTY_FUNCTION__, "<>");
        return false;
    }
    std::vector<uint8_t> report(static_cast<size_t>(length), 0);
    std::copy(message.begin(), message.end(), report.begin());
    uint8_t check = 0;
    // Starts at 2 to leave out the report id and the count. Audio on, {0x10, 0x03, 0xB0, 0x00},
    // gives 0xB0 ^ 0x00 = 0xB0, stored at index 4.
    for (size_t i = 2; i < message.size(); ++i)
        check ^= message[i];
    report[message.size()] = check;
    return WriteOutput(report) == DM_RESULT_SUCCESS;
}

int32_t IxoCommand::GetOutputReportSize() const
{
    const DeviceCaps* caps = m_attributes ? m_attributes->GetDeviceCaps() : nullptr;
    return caps ? caps->OutputReportByteLength : 0;
}

DMResult IxoCommand::WriteOutput(const std::vector<uint8_t>& report)
{
    OwnedUsage usage(m_attributes ? m_attributes->GetDeviceUsage(Output) : nullptr);
    if (!usage)
        return DM_RESULT_FAIL;
    return usage->WriteReport(report.data(), static_cast<int32_t>(report.size()));
}
