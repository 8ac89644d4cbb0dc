/*
 * Maps setting IDs to adapters that read or write the matching member of a device interface, so a
 * caller can handle a setting by its ID without knowing which interface carries it. There are two
 * pairs of tables, a setter and a getter for a device itself and the same for a device connected
 * behind it. Each table is built on the first call of its function and is then shared and
 * constant. Two helpers at the top merge a pair of mute reminder settings into a single alert
 * value, and the device tables use them as the adapters' targets for DS_muteAlert2.
 */
#include "Settings/DeviceSettingAdapters.h"

using IDS = IDeviceSettings;
using IAS = IAdvanceSettings;
using IASX = IAdvanceSettingsExt;
using IDSX = IDeviceSettingsExt;
using ICDS = IConnectedDeviceSettings;

// Spreads one alert value over two device settings: the reminder mode and, for the voice values,
// the kind of voice reminder. It has the shape of a setter taking the host command, which lets the
// table wrap it like an interface member. getMuteReminderExt is the inverse, so a change to the
// mapping has to be made in both.
DMResult setMuteReminderExt(IHostCommand* hostCommand, MuteAlertValues value)
{
    auto* settings = settings_detail::reach<IASX>(hostCommand);
    // Null means that the extended advance settings cannot be reached through this host command.
    // That is reported as unsupported, apart from the plain failures below.
    if (!settings)
        return DM_RESULT_NOT_SUPPORTED;
    // Off and timed are complete with one call. They leave the stored voice reminder kind as it
    // was, and the getter ignores that kind unless the mode is voice activated.
    switch (value) {
    case MUTE_ALERT_OFF:
        return settings->setMuteReminder(MUTE_REMINDER_OFF);
    case MUTE_ALERT_TIMED:
        return settings->setMuteReminder(MUTE_REMINDER_TIMED);
    case MUTE_ALERT_VOICE_VISIBLE:
    case MUTE_ALERT_VOICE_AUDIBLE:
    case MUTE_ALERT_VOICE_VISIBLE_AND_AUDIBLE: {
        // The mode is switched first, and the kind is sent only if that worked. A failure here is
        // reported as DM_RESULT_FAIL whatever the device returned, while the second call's result
        // is passed on unchanged. If the second call fails, the mode has already changed and is
        // not put back.
        if (settings->setMuteReminder(MUTE_REMINDER_VOICE_ACTIVATED) != DM_RESULT_SUCCESS)
            return DM_RESULT_FAIL;
        // voiceVisible 2 is voice mute reminder 1, and so on.
        return settings->setVoiceMuteReminder(static_cast<VoiceMuteReminder>(value - 1));
    }
    }
    // Reached by a value that none of the cases names; nothing has been sent to the device by
    // then.
    return DM_RESULT_FAIL;
}

// Rebuilds the alert value from the reminder mode and, when the mode is voice activated, from a
// second read. The output is written only where a mapping exists, so the caller should set it
// beforehand: on an error, or on a reading without a counterpart, it keeps what the caller passed
// in.
DMResult getMuteReminderExt(IHostCommand* hostCommand, MuteAlertValues& value)
{
    auto* settings = settings_detail::reach<IASX>(hostCommand);
    if (!settings)
        return DM_RESULT_NOT_SUPPORTED;
    MuteReminder reminder = MUTE_REMINDER_OFF;
    // A failure of this first read is returned as not supported, whatever its code, while a
    // failure of the voice read further down is returned as DM_RESULT_FAIL. Callers that tell the
    // two results apart depend on this difference.
    if (settings->getMuteReminder(reminder) != DM_RESULT_SUCCESS)
        return DM_RESULT_NOT_SUPPORTED;
    // Timed and off translate directly and need no further call to the device. Voice activated
    // stands for three alert values, so it has to be narrowed down by the second setting.
    switch (reminder) {
    case MUTE_REMINDER_TIMED:
        value = MUTE_ALERT_TIMED;
        break;
    case MUTE_REMINDER_OFF:
        value = MUTE_ALERT_OFF;
        break;
    case MUTE_REMINDER_VOICE_ACTIVATED: {
        VoiceMuteReminder voice = VOICE_MUTE_REMINDER_OFF;
        // Asked for only in voice-activated mode, since the kind has no bearing on the result in
        // the other two.
        if (settings->getVoiceMuteReminder(voice) != DM_RESULT_SUCCESS)
            return DM_RESULT_FAIL;
        // The reverse of the setter's subtraction: voice reminder 1 becomes alert value 2. The
        // range check keeps a voice reminder of off, or an unknown number, from being cast to an
        // alert value that means something else; value then stays as it was.
        if (voice >= VOICE_MUTE_REMINDER_VISIBLE && voice <= VOICE_MUTE_REMINDER_VISIBLE_AND_AUDIBLE)
            value = static_cast<MuteAlertValues>(voice + 1);
        break;
    }
    }
    // Success means that the reads worked, not that value was written: an unlisted mode, or a
    // voice kind outside the range, also ends here.
    return DM_RESULT_SUCCESS;
}

// The adapters for writing a setting of the device itself. The first template argument of each
// wrapper names the interface that carries the setting, and the member pointer names the call.
// Settings are spread over several interfaces, so support can differ from row to row on the same
// device. An ID without a row has no adapter, so look it up with find() and handle the miss;
// operator[] does not compile on a const map.
const std::map<NDevSettingId, DevSettSetter>& m_DevSettSetter()
{
    // Some rows share a target, so writing one setting changes another. DS_mutePromptInterval and
    // DS_muteReminderFrequency both call setMutePromptInterval, and DS_muteAlert and
    // DS_muteAlertMode both call setMuteAlert through different wrappers. The two reporting
    // settings share setAcousticsReporting, again with a wrapper each. DS__spokenAnswerIgnore and
    // DS_spokenAnswerIgnore differ by one underscore but are separate settings: the first goes to
    // IBRCommands, the second to setVoicePrompt. Keys must be unique, because a map drops a
    // repeated row silently.
    static const std::map<NDevSettingId, DevSettSetter> rows{
        {DS_ringToneVolumePstn, wrap_symb2enum<IDS, VolumeLevel>(&IDS::setPSTNRingVolume)},
        {DS_ringToneVolumeVoip, wrap_symb2enum<IDS, VolumeLevel>(&IDS::setVOIPRingVolume)},
        {DS_ringToneVolumeMobile, wrap_symb2enum<IDS, VolumeLevel>(&IDS::setMobileRingVolume)},
        {DS_ringTonePstn, wrap_symb2enum<IDS, eDeviceRingTone>(&IDS::setPSTNRing)},
        {DS_ringToneVoip, wrap_symb2enum<IDS, eDeviceRingTone>(&IDS::setVOIPRing)},
        {DS_ringToneMobile, wrap_symb2enum<IDS, eDeviceRingTone>(&IDS::setMobileRing)},
        {DS_toneControlPstn, wrap_symb2enum<IDS, ToneLevel>(&IDS::setPSTNToneControl)},
        {DS_toneControlVoip, wrap_symb2enum<IDS, ToneLevel>(&IDS::setVOIPToneControl)},
        {DS_autoAnswerOnDon, wrap_bool_set<IAS>(&IAS::setAnswerOnDon)},
        {DS_autoTransferCall,
         wrap_bool2enum<IAS, SensorControl>(&IAS::setAutoTransfer, SENSOR_CONTROL_ENABLED, SENSOR_CONTROL_DISABLED)},
        {DS_autoLockCallButton,
         wrap_bool2enum<IAS, SensorControl>(&IAS::setLockHookswitch, SENSOR_CONTROL_ENABLED, SENSOR_CONTROL_DISABLED)},
        {DS_autoPauseMedia,
         wrap_bool2enum<IAS, SensorControl>(&IAS::setAutoPause, SENSOR_CONTROL_ENABLED, SENSOR_CONTROL_DISABLED)},
        {DS__spokenAnswerIgnore, wrap_bool_set<IBRCommands>(&IBRCommands::setSpokenAnswerIgnore)},
        {DS_audioSensing, wrap_bool_set<IAS>(&IAS::setAudioSensing)},
        {DS_tiltora, wrap_bool_set<IDS>(&IDS::setTiltoraEnabled)},
        {DS_defaultLineType, wrap_symb2enum<IDS, LineType>(&IDS::setPhoneLine)},
        {DS_lyncDialTone, wrap_bool_set<IAS>(&IAS::setDialTone)},
        {DS_muteToneVolume, wrap_symb2enum<IDS, VolumeLevel>(&IDS::setMuteToneVolume)},
        {DS_systemToneVolume, wrap_symb2enum<IDS, VolumeLevel>(&IDS::setToneVolume)},
        {DS_secondInboundCall, wrap_symb2enum<IDS, ActiveCallRing>(&IDS::setActiveCallRing)},
        {DS_autoConnectToMobile, wrap_bool_set<IDS>(&IDS::setBTAutoConnectEnabled)},
        {DS_stopAutoConnectOnDock, wrap_bool_set<IDS>(&IDS::setACLPollingEnabled)},
        {DS_bluetoothEnabled, wrap_bool_set<IDS>(&IDS::setBTInterfaceEnabled)},
        {DS_mobileVoiceCommands, wrap_bool_set<IDS>(&IDS::setBTVoiceCommandEnabled)},
        {DS_otaSubscription, wrap_bool_set<IDS>(&IDS::setOTAEnabled)},
        {DS_powerLevel, wrap_symb2enum<IDS, PowerLevel>(&IDS::setPowerMode)},
        {DS_audioBandwidthPstn, wrap_symb2enum<IDS, AudioBandwidth>(&IDS::setPSTNBandwidth)},
        {DS_audioBandwidthVoip, wrap_symb2enum<IDS, AudioBandwidth>(&IDS::setVOIPBandwidth)},
        {DS_audioBandwidthMobile, wrap_symb2enum<IDS, AudioBandwidth>(&IDS::setMobileBandwidth)},
        {DS_twa, wrap_symb2enum<IDS, AudioLimit>(&IDS::setAudioLimit)},
        {DS_antiStartle, wrap_bool_set<IDS>(&IDS::setAntiStartleEnabled)},
        {DS_G616, wrap_bool_set<IDS>(&IDS::setG616Enabled)},
        {DS_twaPeriod, wrap_symb2enum<IDS, TWAPeriod>(&IDS::setTWAPeriod)},
        {DS_volumeControlOrientation, wrap_symb2enum<IDS, VolumeControlOrientation>(&IDS::setVolumeControlOrientation)},
        {DS_A2DP, wrap_bool_set<IDS>(&IDS::setA2DPEnabled)},
        {DS_spokenAnswerIgnore,
         wrap_bool2enum<IAS, SensorControl>(&IAS::setVoicePrompt, SENSOR_CONTROL_ENABLED, SENSOR_CONTROL_DISABLED)},
        {DS_wearingStateSensorEnabled, wrap_bool_set<IDSX>(&IDSX::setWearingSensorEnabled)},
        {DS_muteOffVP, wrap_bool_set<IDSX>(&IDSX::setMuteOffVoicePrompt)},
        {DS_mutePromptInterval, wrap_int_set<IDSX, unsigned short>(&IDSX::setMutePromptInterval)},
        {DS_acousticIncidentReporting, wrap_bool_set_AAL_rep<IDSX>(&IDSX::setAcousticsReporting)},
        {DS_conversationDynamicsReporting, wrap_bool_set_conv_rep<IDSX>(&IDSX::setAcousticsReporting)},
        {DS_htopConfiguration, wrap_symb2enum<IDSX, HTopSelectorType>(&IDSX::setHTopSelector)},
        {DS_autoMuteCall, wrap_bool_set<IDSX>(&IDSX::setAutoMuteCall)},
        {DS_muteAlert, wrap_symb2enum<IDSX, MuteAlertValues>(&IDSX::setMuteAlert)},
        {DS_muteAlert2, wrap_symb2enum<IHostCommand, MuteAlertValues>(&setMuteReminderExt)},
        {DS_muteReminderFrequency, wrap_int_set<IDSX, unsigned short>(&IDSX::setMutePromptInterval)},
        {DS_muteReminderFrequency2, wrap_int_set<IASX, unsigned short>(&IASX::setMuteReminderInterval)},
        {DS_callerID, wrap_bool_set<IDSX>(&IDSX::setCallerNameAnnouncement)},
        {DS_enableOLI, wrap_bool_set<IDSX>(&IDSX::setOLIFeature)},
        {DS_muteAlertMode, wrap_symb2enum_mam<IDSX, MuteAlertValues>(&IDSX::setMuteAlert)},
        {DS_muteAlertMode2, wrap_symb2enum<IASX, MuteReminder>(&IASX::setMuteReminder)},
        {DS_language, wrap_int_set<IDSX, unsigned short>(&IDSX::setLanguage)},
        {DS_scoTone, wrap_bool_set<IDSX>(&IDSX::setSCOTone)},
        {DS_muteTone, wrap_symb2enum<IASX, MuteTone>(&IASX::setMuteTone)},
        {DS_volumeLevelTone, wrap_symb2enum<IASX, VolumeTone>(&IASX::setVolumeTone)},
        {DS_extendedRangeMode, wrap_bool_set<IDSX>(&IDSX::setExtendedRangeModeEnabled)},
    };
    // The map is a local static, so the reference stays good after the return and callers need not
    // copy the table. The language guarantees that it is initialised once, even if several threads
    // make the first call together.
    return rows;
}

// The reading side of m_DevSettSetter, with the same set of IDs and, for each, the get member that
// matches its set member on the same interface. Add or remove a setting in both tables together,
// or it can be written but not read back, or the reverse.
const std::map<NDevSettingId, DevSettGetter>& m_DevSettGetter()
{
    // Each wrapper has to mirror the one in the setter table, or a value would not survive a write
    // followed by a read. The settings held as SensorControl take just SENSOR_CONTROL_ENABLED
    // here, where the setters take both the enabled and the disabled value. DS_muteAlert2 reads
    // through getMuteReminderExt, a free function on the host command, while DS_muteAlertMode2
    // reads the bare reminder mode from the same device setting.
    static const std::map<NDevSettingId, DevSettGetter> rows{
        {DS_ringToneVolumePstn, wrap_enum2symb<IDS, VolumeLevel>(&IDS::getPSTNRingVolume)},
        {DS_ringToneVolumeVoip, wrap_enum2symb<IDS, VolumeLevel>(&IDS::getVOIPRingVolume)},
        {DS_ringToneVolumeMobile, wrap_enum2symb<IDS, VolumeLevel>(&IDS::getMobileRingVolume)},
        {DS_ringTonePstn, wrap_enum2symb<IDS, eDeviceRingTone>(&IDS::getPSTNRing)},
        {DS_ringToneVoip, wrap_enum2symb<IDS, eDeviceRingTone>(&IDS::getVOIPRing)},
        {DS_ringToneMobile, wrap_enum2symb<IDS, eDeviceRingTone>(&IDS::getMobileRing)},
        {DS_toneControlPstn, wrap_enum2symb<IDS, ToneLevel>(&IDS::getPSTNToneControl)},
        {DS_toneControlVoip, wrap_enum2symb<IDS, ToneLevel>(&IDS::getVOIPToneControl)},
        {DS_autoAnswerOnDon, wrap_bool<IAS>(&IAS::getAnswerOnDon)},
        {DS_autoTransferCall, wrap_enum2bool<IAS, SensorControl>(&IAS::getAutoTransfer, SENSOR_CONTROL_ENABLED)},
        {DS_autoLockCallButton, wrap_enum2bool<IAS, SensorControl>(&IAS::getLockHookswitch, SENSOR_CONTROL_ENABLED)},
        {DS_autoPauseMedia, wrap_enum2bool<IAS, SensorControl>(&IAS::getAutoPause, SENSOR_CONTROL_ENABLED)},
        {DS__spokenAnswerIgnore, wrap_bool<IBRCommands>(&IBRCommands::getSpokenAnswerIgnore)},
        {DS_audioSensing, wrap_bool<IAS>(&IAS::getAudioSensing)},
        {DS_tiltora, wrap_bool<IDS>(&IDS::getTiltoraEnabled)},
        {DS_defaultLineType, wrap_enum2symb<IDS, LineType>(&IDS::getPhoneLine)},
        {DS_lyncDialTone, wrap_bool<IAS>(&IAS::getDialTone)},
        {DS_muteToneVolume, wrap_enum2symb<IDS, VolumeLevel>(&IDS::getMuteToneVolume)},
        {DS_systemToneVolume, wrap_enum2symb<IDS, VolumeLevel>(&IDS::getToneVolume)},
        {DS_secondInboundCall, wrap_enum2symb<IDS, ActiveCallRing>(&IDS::getActiveCallRing)},
        {DS_autoConnectToMobile, wrap_bool<IDS>(&IDS::getBTAutoConnectEnabled)},
        {DS_stopAutoConnectOnDock, wrap_bool<IDS>(&IDS::getACLPollingEnabled)},
        {DS_bluetoothEnabled, wrap_bool<IDS>(&IDS::getBTInterfaceEnabled)},
        {DS_mobileVoiceCommands, wrap_bool<IDS>(&IDS::getBTVoiceCommandEnabled)},
        {DS_otaSubscription, wrap_bool<IDS>(&IDS::getOTAEnabled)},
        {DS_powerLevel, wrap_enum2symb<IDS, PowerLevel>(&IDS::getPowerMode)},
        {DS_audioBandwidthPstn, wrap_enum2symb<IDS, AudioBandwidth>(&IDS::getPSTNBandwidth)},
        {DS_audioBandwidthVoip, wrap_enum2symb<IDS, AudioBandwidth>(&IDS::getVOIPBandwidth)},
        {DS_audioBandwidthMobile, wrap_enum2symb<IDS, AudioBandwidth>(&IDS::getMobileBandwidth)},
        {DS_twa, wrap_enum2symb<IDS, AudioLimit>(&IDS::getAudioLimit)},
        {DS_antiStartle, wrap_bool<IDS>(&IDS::getAntiStartleEnabled)},
        {DS_G616, wrap_bool<IDS>(&IDS::getG616Enabled)},
        {DS_twaPeriod, wrap_enum2symb<IDS, TWAPeriod>(&IDS::getTWAPeriod)},
        {DS_volumeControlOrientation, wrap_enum2symb<IDS, VolumeControlOrientation>(&IDS::getVolumeControlOrientation)},
        {DS_A2DP, wrap_bool<IDS>(&IDS::getA2DPEnabled)},
        {DS_spokenAnswerIgnore, wrap_enum2bool<IAS, SensorControl>(&IAS::getVoicePrompt, SENSOR_CONTROL_ENABLED)},
        {DS_wearingStateSensorEnabled, wrap_bool<IDSX>(&IDSX::getWearingSensorEnabled)},
        {DS_muteOffVP, wrap_bool<IDSX>(&IDSX::getMuteOffVoicePrompt)},
        {DS_mutePromptInterval, wrap_int<IDSX, unsigned short>(&IDSX::getMutePromptInterval)},
        {DS_acousticIncidentReporting, wrap_bool_AAL_rep<IDSX>(&IDSX::getAcousticsReporting)},
        {DS_conversationDynamicsReporting, wrap_bool_conv_rep<IDSX>(&IDSX::getAcousticsReporting)},
        {DS_htopConfiguration, wrap_enum2symb<IDSX, HTopSelectorType>(&IDSX::getHTopSelector)},
        {DS_autoMuteCall, wrap_bool<IDSX>(&IDSX::getAutoMuteCall)},
        {DS_muteAlert, wrap_enum2symb<IDSX, MuteAlertValues>(&IDSX::getMuteAlert)},
        {DS_muteAlert2, wrap_enum2symb<IHostCommand, MuteAlertValues>(&getMuteReminderExt)},
        {DS_muteReminderFrequency, wrap_int<IDSX, unsigned short>(&IDSX::getMutePromptInterval)},
        {DS_muteReminderFrequency2, wrap_int<IASX, unsigned short>(&IASX::getMuteReminderInterval)},
        {DS_callerID, wrap_bool<IDSX>(&IDSX::getCallerNameAnnouncement)},
        {DS_enableOLI, wrap_bool<IDSX>(&IDSX::getOLIFeature)},
        {DS_muteAlertMode, wrap_enum2symb_mom<IDSX, MuteAlertValues>(&IDSX::getMuteAlert)},
        {DS_muteAlertMode2, wrap_enum2symb<IASX, MuteReminder>(&IASX::getMuteReminder)},
        {DS_language, wrap_int<IDSX, unsigned short>(&IDSX::getLanguage)},
        {DS_scoTone, wrap_bool<IDSX>(&IDSX::getSCOTone)},
        {DS_muteTone, wrap_enum2symb<IASX, MuteTone>(&IASX::getMuteTone)},
        {DS_volumeLevelTone, wrap_enum2symb<IASX, VolumeTone>(&IASX::getVolumeTone)},
        {DS_extendedRangeMode, wrap_bool<IDSX>(&IDSX::getExtendedRangeModeEnabled)},
    };
    // As with the setters, this is a reference to the single shared table and not a copy.
    return rows;
}

// The adapters for writing a setting of a device connected behind another. The rows all go through
// IConnectedDeviceSettings, including those that the device table sends to other interfaces:
// DS_autoAnswerOnDon, for example, uses IAdvanceSettings there. The adapter type differs as well,
// so rows cannot be moved between the tables without changing their wrapper to the _cd form.
const std::map<NDevSettingId, ConnectedDevSettSetter>& m_ConnectedDevSettSetter()
{
    // A subset of the device settings, so an ID found in m_DevSettSetter may be missing here. The
    // PSTN ring tone and its volume have no row, for instance, though the PSTN bandwidth has one.
    // DS_muteAlert2 is absent too; its helpers work on a host command, not on connected device
    // settings. As in the device table, DS_mutePromptInterval and DS_muteReminderFrequency write
    // the same value.
    static const std::map<NDevSettingId, ConnectedDevSettSetter> rows{
        {DS_ringToneVolumeVoip, wrap_symb2enum_cd<ICDS, VolumeLevel>(&ICDS::setVOIPRingVolume)},
        {DS_ringToneVolumeMobile, wrap_symb2enum_cd<ICDS, VolumeLevel>(&ICDS::setMobileRingVolume)},
        {DS_ringToneVoip, wrap_symb2enum_cd<ICDS, eDeviceRingTone>(&ICDS::setVOIPRing)},
        {DS_ringToneMobile, wrap_symb2enum_cd<ICDS, eDeviceRingTone>(&ICDS::setMobileRing)},
        {DS_autoAnswerOnDon, wrap_bool_set_cd<ICDS>(&ICDS::setAnswerOnDon)},
        {DS_autoLockCallButton, wrap_bool2enum_cd<ICDS, SensorControl>(&ICDS::setLockHookswitch, SENSOR_CONTROL_ENABLED,
                                                                        SENSOR_CONTROL_DISABLED)},
        {DS_autoPauseMedia,
         wrap_bool2enum_cd<ICDS, SensorControl>(&ICDS::setAutoPause, SENSOR_CONTROL_ENABLED, SENSOR_CONTROL_DISABLED)},
        {DS_lyncDialTone, wrap_bool_set_cd<ICDS>(&ICDS::setDialTone)},
        {DS_muteToneVolume, wrap_symb2enum_cd<ICDS, VolumeLevel>(&ICDS::setMuteToneVolume)},
        {DS_secondInboundCall, wrap_symb2enum_cd<ICDS, ActiveCallRing>(&ICDS::setActiveCallRing)},
        {DS_audioBandwidthPstn, wrap_symb2enum_cd<ICDS, AudioBandwidth>(&ICDS::setPSTNBandwidth)},
        {DS_audioBandwidthVoip, wrap_symb2enum_cd<ICDS, AudioBandwidth>(&ICDS::setVOIPBandwidth)},
        {DS_audioBandwidthMobile, wrap_symb2enum_cd<ICDS, AudioBandwidth>(&ICDS::setMobileBandwidth)},
        {DS_twa, wrap_symb2enum_cd<ICDS, AudioLimit>(&ICDS::setAudioLimit)},
        {DS_G616, wrap_bool_set_cd<ICDS>(&ICDS::setG616Enabled)},
        {DS_twaPeriod, wrap_symb2enum_cd<ICDS, TWAPeriod>(&ICDS::setTWAPeriod)},
        {DS_A2DP, wrap_bool_set_cd<ICDS>(&ICDS::setA2DPEnabled)},
        {DS_wearingStateSensorEnabled, wrap_bool_set_cd<ICDS>(&ICDS::setWearingSensorEnabled)},
        {DS_muteOffVP, wrap_bool_set_cd<ICDS>(&ICDS::setMuteOffVoicePrompt)},
        {DS_mutePromptInterval, wrap_int_set_cd<ICDS, unsigned short>(&ICDS::setMutePromptInterval)},
        {DS_autoMuteCall, wrap_bool_set_cd<ICDS>(&ICDS::setAutoMuteCall)},
        {DS_muteAlert, wrap_symb2enum_cd<ICDS, MuteAlertValues>(&ICDS::setMuteAlert)},
        {DS_muteReminderFrequency, wrap_int_set_cd<ICDS, unsigned short>(&ICDS::setMutePromptInterval)},
        {DS_callerID, wrap_bool_set_cd<ICDS>(&ICDS::setCallerNameAnnouncement)},
        {DS_enableOLI, wrap_bool_set_cd<ICDS>(&ICDS::setOLIFeature)},
        {DS_muteAlertMode, wrap_symb2enum_mom_cd<ICDS, MuteAlertValues>(&ICDS::setMuteAlert)},
        {DS_extendedRangeMode, wrap_bool_set_cd<ICDS>(&ICDS::setExtendedRangeModeEnabled)},
    };
    // Built on the first call and constant from then on, so concurrent lookups need no lock.
    return rows;
}

// The reading side of m_ConnectedDevSettSetter. It covers each ID found there and also
// DS_language, which has no row among the connected setters: for a connected device the language
// can be looked up for reading but not for writing. Do not take a getter here as proof that a
// setter exists.
const std::map<NDevSettingId, ConnectedDevSettGetter>& m_ConnectedDevSettGetter()
{
    // The member and the conversion in each row match those of the connected setter with the same
    // ID. DS_muteAlert and DS_muteAlertMode read the same getMuteAlert value but pass it through
    // different wrappers, so their results are not interchangeable.
    static const std::map<NDevSettingId, ConnectedDevSettGetter> rows{
        {DS_ringToneVolumeVoip, wrap_enum2symb_cd<ICDS, VolumeLevel>(&ICDS::getVOIPRingVolume)},
        {DS_ringToneVolumeMobile, wrap_enum2symb_cd<ICDS, VolumeLevel>(&ICDS::getMobileRingVolume)},
        {DS_ringToneVoip, wrap_enum2symb_cd<ICDS, eDeviceRingTone>(&ICDS::getVOIPRing)},
        {DS_ringToneMobile, wrap_enum2symb_cd<ICDS, eDeviceRingTone>(&ICDS::getMobileRing)},
        {DS_autoAnswerOnDon, wrap_bool_cd<ICDS>(&ICDS::getAnswerOnDon)},
        {DS_autoLockCallButton, wrap_enum2bool_cd<ICDS, SensorControl>(&ICDS::getLockHookswitch, SENSOR_CONTROL_ENABLED)},
        {DS_autoPauseMedia, wrap_enum2bool_cd<ICDS, SensorControl>(&ICDS::getAutoPause, SENSOR_CONTROL_ENABLED)},
        {DS_lyncDialTone, wrap_bool_cd<ICDS>(&ICDS::getDialTone)},
        {DS_muteToneVolume, wrap_enum2symb_cd<ICDS, VolumeLevel>(&ICDS::getMuteToneVolume)},
        {DS_secondInboundCall, wrap_enum2symb_cd<ICDS, ActiveCallRing>(&ICDS::getActiveCallRing)},
        {DS_audioBandwidthPstn, wrap_enum2symb_cd<ICDS, AudioBandwidth>(&ICDS::getPSTNBandwidth)},
        {DS_audioBandwidthVoip, wrap_enum2symb_cd<ICDS, AudioBandwidth>(&ICDS::getVOIPBandwidth)},
        {DS_audioBandwidthMobile, wrap_enum2symb_cd<ICDS, AudioBandwidth>(&ICDS::getMobileBandwidth)},
        {DS_twa, wrap_enum2symb_cd<ICDS, AudioLimit>(&ICDS::getAudioLimit)},
        {DS_G616, wrap_bool_cd<ICDS>(&ICDS::getG616Enabled)},
        {DS_twaPeriod, wrap_enum2symb_cd<ICDS, TWAPeriod>(&ICDS::getTWAPeriod)},
        {DS_A2DP, wrap_bool_cd<ICDS>(&ICDS::getA2DPEnabled)},
        {DS_wearingStateSensorEnabled, wrap_bool_cd<ICDS>(&ICDS::getWearingSensorEnabled)},
        {DS_muteOffVP, wrap_bool_cd<ICDS>(&ICDS::getMuteOffVoicePrompt)},
        {DS_mutePromptInterval, wrap_int_cd<ICDS, unsigned short>(&ICDS::getMutePromptInterval)},
        {DS_autoMuteCall, wrap_bool_cd<ICDS>(&ICDS::getAutoMuteCall)},
        {DS_muteAlert, wrap_enum2symb_cd<ICDS, MuteAlertValues>(&ICDS::getMuteAlert)},
        {DS_muteReminderFrequency, wrap_int_cd<ICDS, unsigned short>(&ICDS::getMutePromptInterval)},
        {DS_callerID, wrap_bool_cd<ICDS>(&ICDS::getCallerNameAnnouncement)},
        {DS_enableOLI, wrap_bool_cd<ICDS>(&ICDS::getOLIFeature)},
        {DS_muteAlertMode, wrap_enum2symb_mom_cd<ICDS, MuteAlertValues>(&ICDS::getMuteAlert)},
        {DS_language, wrap_int_cd<ICDS, unsigned short>(&ICDS::getLanguage)},
        {DS_extendedRangeMode, wrap_bool_cd<ICDS>(&ICDS::getExtendedRangeModeEnabled)},
    };
    // The shared table again; an ID that the caller does not find here has no connected-device
    // reading, even if m_DevSettGetter lists it.
    return rows;
}
