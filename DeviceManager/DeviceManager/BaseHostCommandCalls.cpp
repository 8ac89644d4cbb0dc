// Call control: registration, ring, audio link, mute, hook and flash signals,
// reject, redial, the VOIP-call flag and the caller id.
#include "DeviceManager/DeviceManager/BaseHostCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

namespace {

constexpr uint16_t kSignOnUsage = 0x8D;
constexpr uint16_t kExclusiveUsage = 0x8F;
constexpr uint16_t kRingUsage = 0x9E;
// The number matches kWirelessUsage in BaseHostCommandIdentity.cpp. There its mere presence marks
// a wireless device; here its Feature button is read and written as the audio switch.
constexpr uint16_t kAudioEnabledUsage = 0xA1;
constexpr uint16_t kHeadsetMuteUsage = 0xB5;
constexpr uint16_t kHookStateUsage = 0x17;
constexpr uint16_t kHookChangeUsage = 0xD2;
constexpr uint16_t kFlashUsage = 0xD9;
constexpr uint16_t kRejectUsage = 0xDD;
constexpr uint16_t kRedialUsage = 0xDB;
constexpr uint16_t kVoipCallUsage = 0xDC;

} // namespace

// The type is stored before anything is sent, so isExclusive() already answers for the new
// registration even if the writes below fail. A type without a case is stored too, and then gets
// DM_RESULT_FAIL.
DMResult BaseHostCommand::registerCommand(RegistrationType type)
{
    FUNCLOG;
    return DM_xcptnet([&]() -> DMResult {
        m_registrationType.store(type);
        switch (static_cast<int32_t>(type)) {
        case REGISTRATION_SIGNON:
        case REGISTRATION_EXSIGN:
        case REGISTRATION_EXSIGNCM: {
            initOutputReportBuffers();
            // Only the sign-on result is returned. The version request goes out even if sign-on
            // failed, and its own result is dropped.
            DMResult r = initSignOnExclusive(true);
            sendDevVerReq();
            return r;
        }
        case REGISTRATION_SIGNOFF:
        case REGISTRATION_DETACH_SIGNOFF: {
            // The sign-off usages are written before the output usages are cleaned up. The cleanup
            // runs even when that write fails, and the caller still gets the result of the write.
            DMResult r = initSignOnExclusive(false);
            cleanupOutputReportUsages();
            return r;
        }
        case REGISTRATION_ATTACH: {
            DMResult r = initSignOnExclusive(true);
            sendDevVerReq();
            return r;
        }
        // A plain detach does not clear the sign-on usages; the two sign-off cases above do that.
        case REGISTRATION_DETACH:
            cleanupOutputReportUsages();
            return DM_RESULT_SUCCESS;
        default:
            return DM_RESULT_FAIL;
        }
    });
}

// Both usages go out in one call. Switching off, or a failed write, ends here with that result;
// only a successful sign-on goes on to send the Pellor version.
DMResult BaseHostCommand::initSignOnExclusive(bool on)
{
    FUNCLOG;
    DMResult r = setOutputUsages({kSignOnUsage, kExclusiveUsage}, on);
    if (r != DM_RESULT_SUCCESS || !on)
        return r;
    // The usages have been written successfully by now, so missing attributes only skip the Pellor
    // step and do not turn sign-on into a failure.
    if (attributesMissing(__PRETTY_FUNCTION__))
        return DM_RESULT_SUCCESS;
    DMResult pellor = setPellorVersion();
    // A device without the Pellor usage still signs on. Other Pellor errors become the result of
    // the whole sign-on, although the usages are already set.
    return pellor == DM_RESULT_NOT_SUPPORTED ? DM_RESULT_SUCCESS : pellor;
}

DMResult BaseHostCommand::setRing(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] { return setOutputUsage(kRingUsage, on); });
}

DMResult BaseHostCommand::getAudioState(AudioState& state) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        state = AUDIO_STATE_UNKNOWN;
        // A corded device counts as on without a read. Without a device isCorded() is false, so
        // the answer then comes from getAudioEnabled().
        if (isCorded())
            state = AUDIO_STATE_MONOON;
        else
            state = getAudioEnabled() ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF;
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand::setAudioState(AudioState state)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        switch (state) {
        case AUDIO_STATE_MONOON: return setAudioEnabled(true);
        case AUDIO_STATE_MONOOFF: return setAudioEnabled(false);
        default: return DM_RESULT_NOT_SUPPORTED;
        }
    });
}

// The two fallbacks differ: missing attributes read as off, while known attributes without the
// Feature button read as on, because there is no switch that could be off.
bool BaseHostCommand::getAudioEnabled() const
{
    FUNCLOG;
    if (attributesMissing(__PRETTY_FUNCTION__))
        return false;
    if (!m_attributes->HasBtnUsage(kAudioEnabledUsage, Feature))
        return true;
    bool enabled = false;
    getFeatureUsage(kAudioEnabledUsage, enabled);
    return enabled;
}

DMResult BaseHostCommand::setAudioEnabled(bool on)
{
    FUNCLOG;
    if (isCorded())
        return DM_RESULT_NOT_SUPPORTED;
    // This is the lock hookChange() holds, so an audio switch cannot slip in between the hook
    // state and its change signal.
    std::lock_guard<std::mutex> guard(m_hookMutex);
    if (m_attributes && m_attributes->HasBtnUsage(kAudioEnabledUsage, Feature))
        return setFeatureUsage(kAudioEnabledUsage, on);
    return DM_RESULT_NOT_SUPPORTED;
}

// The device's Feature button decides if there is one; otherwise the value last given to
// setMuteState() is used. With missing attributes the answer is unmuted with success, and the
// stored value is not consulted.
DMResult BaseHostCommand::getMute(bool& muted) const
{
    FUNCLOG;
    return DM_xcptnet([&] {
        muted = false;
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_SUCCESS;
        if (!m_attributes->HasBtnUsage(kHeadsetMuteUsage, Feature)) {
            muted = m_muteState.load();
            return DM_RESULT_SUCCESS;
        }
        // A failed read reads as unmuted.
        getFeatureUsage(kHeadsetMuteUsage, muted);
        return DM_RESULT_SUCCESS;
    });
}

DMResult BaseHostCommand::setHeadsetMute(bool mute)
{
    FUNCLOG;
    return SetHeadsetMute(mute);
}

// Output is tried before Feature, so a device with both gets an output report. m_muteState is not
// touched here.
DMResult BaseHostCommand::SetHeadsetMute(bool mute)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (attributesMissing(__PRETTY_FUNCTION__))
            return DM_RESULT_NOT_SUPPORTED;
        if (m_attributes->HasBtnUsage(kHeadsetMuteUsage, Output))
            return setOutputUsage(kHeadsetMuteUsage, mute);
        if (m_attributes->HasBtnUsage(kHeadsetMuteUsage, Feature))
            return setFeatureUsage(kHeadsetMuteUsage, mute);
        LogWriter_debug("Mute usage not found!", __PRETTY_FUNCTION__, "<>");
        return DM_RESULT_NOT_SUPPORTED;
    });
}

DMResult BaseHostCommand::Hook(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] { return hookChange(on, true); });
}

DMResult BaseHostCommand::ForceHook(bool on)
{
    FUNCLOG;
    return DM_xcptnet([&] { return hookChange(on, false); });
}

// The hook state and its change signal under one lock; a device that follows
// the hook itself (MOC device hook) gets no signal unless it is forced.
DMResult BaseHostCommand::hookChange(bool on, bool unlessDeviceHook)
{
    std::lock_guard<std::mutex> guard(m_hookMutex);
    DMResult r = setFeatureUsage(kHookStateUsage, on);
    if (r != DM_RESULT_SUCCESS)
        return r;
    // The hook state has already been written at this point. DM_RESULT_NOT_SUPPORTED from here
    // means that no change signal was sent, not that the state stayed as it was.
    if (unlessDeviceHook && isMOCDeviceHookEnabled())
        return DM_RESULT_NOT_SUPPORTED;
    return pulseOutputUsage(kHookChangeUsage);
}

DMResult BaseHostCommand::Flash()
{
    FUNCLOG;
    return DM_xcptnet([&] { return pulseOutputUsage(kFlashUsage); });
}

// A missing usage and missing attributes both give DM_RESULT_FAIL here, while CallRedial() reports
// a missing usage as DM_RESULT_NOT_SUPPORTED.
DMResult BaseHostCommand::Reject()
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!m_attributes || !m_attributes->HasBtnUsage(kRejectUsage, Output))
            return DM_RESULT_FAIL;
        return pulseOutputUsage(kRejectUsage);
    });
}

DMResult BaseHostCommand::CallRedial()
{
    FUNCLOG;
    return DM_xcptnet([&] {
        if (!m_attributes)
            return DM_RESULT_FAIL;
        if (!m_attributes->HasBtnUsage(kRedialUsage, Output))
            return DM_RESULT_NOT_SUPPORTED;
        return pulseOutputUsage(kRedialUsage);
    });
}

// The lock keeps the flag and the output usage in step when two callers overlap. The flag is
// stored first and stays if the write fails, so checkCallActive() tells what was last asked for,
// not what the device accepted.
DMResult BaseHostCommand::setVOIPCallActive(bool active)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        std::lock_guard<std::mutex> guard(m_voipCallMutex);
        LogWriter_debug(active ? "setVOIPCallActive value=1" : "setVOIPCallActive value=0", __PRETTY_FUNCTION__,
                        "<>");
        m_voipCallActive.store(active);
        return setOutputUsage(kVoipCallUsage, active);
    });
}

bool BaseHostCommand::checkCallActive()
{
    FUNCLOG;
    bool active = m_voipCallActive.load();
    LogWriter_debug(active ? "m_voipCallActive=1" : "m_voipCallActive=0", __PRETTY_FUNCTION__, "<>");
    return active;
}

bool BaseHostCommand::getMuteState() const
{
    FUNCLOG;
    return m_muteState.load();
}

void BaseHostCommand::setMuteState(bool muted)
{
    FUNCLOG;
    m_muteState.store(muted);
}

// Null keeps the previous caller id; an empty string clears it.
void BaseHostCommand::setCallerId(const wchar_t* callerId)
{
    FUNCLOG;
    if (!callerId)
        return;
    std::lock_guard<std::mutex> guard(m_callerIdMutex);
    m_callerId = callerId;
}

// The copy is made under the lock, so the caller's text is unaffected by a later setCallerId().
std::wstring BaseHostCommand::getCallerIdText() const
{
    std::lock_guard<std::mutex> guard(m_callerIdMutex);
    return m_callerId;
}

const wchar_t* BaseHostCommand::callerIdChars() const
{
    std::lock_guard<std::mutex> guard(m_callerIdMutex);
    return m_callerId.c_str();
}

DMResult BaseHostCommand::setActiveLink(LineType, bool)
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::hold(LineType, bool)
{
    FUNCLOG;
    return DM_RESULT_NOT_SUPPORTED;
}

// The line queries set their output to false before refusing, so a caller that ignores the result
// still reads a defined value.
DMResult BaseHostCommand::isLineActive(LineType, bool& active) const
{
    FUNCLOG;
    active = false;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::isLineConnected(LineType, bool& connected) const
{
    FUNCLOG;
    connected = false;
    return DM_RESULT_NOT_SUPPORTED;
}

DMResult BaseHostCommand::getHoldState(LineType, bool& held)
{
    FUNCLOG;
    held = false;
    return DM_RESULT_NOT_SUPPORTED;
}
