// The host adapter maps over real host commands on simulated devices: every
// setting, written and read through its map row on one device, must give the
// result and the HID traffic of its operation called directly on a twin.
#include "Settings/DeviceSettingAdapters.h"

#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/ConnectedDevices.h"
#include "DeviceManager/DeviceManager/Device.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "DeviceManager/DeviceOnHandle.h"
#include "DeviceManager/GastelDevice/GastelCommand.h"
#include "DeviceManager/MerrinDevice/MerrinCommand.h"
#include "DeviceManager/TandrelDevice/TandrelCommand.h"
#include "Hidal/HidalLayerFixture.h"
#include "Platform/SimDescriptorBuilder.h"
#include "simdevices/GastelSim.h"
#include "simdevices/TandrelSim.h"
#include "simdevices/TolvaSim.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using Korvane::Platform::SimDevice;
using Korvane::Platform::SimTransfer;

namespace {

using IDS = IDeviceSettings;
using IAS = IAdvanceSettings;
using IASX = IAdvanceSettingsExt;
using IDSX = IDeviceSettingsExt;
using Oracle = std::function<DMResult(IHostCommand*)>;

// The operation called directly, or 5 when the command lacks the interface.
template <class T, class Op, class... A>
Oracle call(Op op, A... args)
{
    // The lambda keeps copies of the member pointer and the arguments, because the table that
    // stores it lives on long after this call has returned.
    return [=](IHostCommand* hc) {
        // This casts sideways, from the host command to a settings interface its class may also
        // implement. The result is null when the class does not have it, and also when hc is null.
        T* face = dynamic_cast<T*>(hc);
        return face ? (face->*op)(args...) : DM_RESULT_NOT_SUPPORTED;
    };
}
// Builds an oracle for a getter with one out-parameter. The value read is dropped: the oracle
// serves to give the result code and to cause the traffic on the second twin, while the value is
// checked on the first twin.
template <class T, class V, class Op>
Oracle read(Op op)
{
    return [=](IHostCommand* hc) {
        T* face = dynamic_cast<T*>(hc);
        V value{};
        return face ? (face->*op)(value) : DM_RESULT_NOT_SUPPORTED;
    };
}
// Like `read`, but for a getter that takes the report type ahead of its out-parameter. Two
// settings share that getter and differ in the type bound here.
template <class T, class Op>
Oracle readReport(Op op, AcousticsReportType type)
{
    return [=](IHostCommand* hc) {
        T* face = dynamic_cast<T*>(hc);
        bool value = false;
        return face ? (face->*op)(type, value) : DM_RESULT_NOT_SUPPORTED;
    };
}

// One setting with the two direct operations that its map rows must match. Both take the command
// as an argument, so the same row works for every kind of command under test.
struct Row {
    NDevSettingId id;
    Oracle set; // with the record of `recordFor`
    Oracle get;
};

// Each setter is given the last symbol of its list, true, or 7.
const std::vector<Row>& rows()
{
    // The enabled value for rows whose setter takes a SensorControl instead of a bool.
    constexpr SensorControl on = SENSOR_CONTROL_ENABLED;
    // Built on the first call and shared afterwards. The arguments must stay in step with
    // `recordFor`: a number is the enum value behind the last symbol, not its place in the list,
    // so DS_htopConfiguration expects 0 and DS_muteAlert 4. When a symbol is appended to a list,
    // the map writes that new symbol, and the number here has to follow.
    static const std::vector<Row> table = {
        {DS_ringToneVolumePstn, call<IDS>(&IDS::setPSTNRingVolume, VolumeLevel(2)), read<IDS, VolumeLevel>(&IDS::getPSTNRingVolume)},
        {DS_ringToneVolumeVoip, call<IDS>(&IDS::setVOIPRingVolume, VolumeLevel(2)), read<IDS, VolumeLevel>(&IDS::getVOIPRingVolume)},
        {DS_ringToneVolumeMobile, call<IDS>(&IDS::setMobileRingVolume, VolumeLevel(2)), read<IDS, VolumeLevel>(&IDS::getMobileRingVolume)},
        {DS_ringTonePstn, call<IDS>(&IDS::setPSTNRing, eDeviceRingTone(2)), read<IDS, eDeviceRingTone>(&IDS::getPSTNRing)},
        {DS_ringToneVoip, call<IDS>(&IDS::setVOIPRing, eDeviceRingTone(3)), read<IDS, eDeviceRingTone>(&IDS::getVOIPRing)},
        {DS_ringToneMobile, call<IDS>(&IDS::setMobileRing, eDeviceRingTone(3)), read<IDS, eDeviceRingTone>(&IDS::getMobileRing)},
        {DS_toneControlPstn, call<IDS>(&IDS::setPSTNToneControl, ToneLevel(6)), read<IDS, ToneLevel>(&IDS::getPSTNToneControl)},
        {DS_toneControlVoip, call<IDS>(&IDS::setVOIPToneControl, ToneLevel(6)), read<IDS, ToneLevel>(&IDS::getVOIPToneControl)},
        {DS_autoAnswerOnDon, call<IAS>(&IAS::setAnswerOnDon, true), read<IAS, bool>(&IAS::getAnswerOnDon)},
        {DS_autoTransferCall, call<IAS>(&IAS::setAutoTransfer, on), read<IAS, SensorControl>(&IAS::getAutoTransfer)},
        {DS_autoLockCallButton, call<IAS>(&IAS::setLockHookswitch, on), read<IAS, SensorControl>(&IAS::getLockHookswitch)},
        {DS_autoPauseMedia, call<IAS>(&IAS::setAutoPause, on), read<IAS, SensorControl>(&IAS::getAutoPause)},
        {DS__spokenAnswerIgnore, call<IBRCommands>(&IBRCommands::setSpokenAnswerIgnore, true),
         read<IBRCommands, bool>(&IBRCommands::getSpokenAnswerIgnore)},
        {DS_audioSensing, call<IAS>(&IAS::setAudioSensing, true), read<IAS, bool>(&IAS::getAudioSensing)},
        {DS_tiltora, call<IDS>(&IDS::setTiltoraEnabled, true), read<IDS, bool>(&IDS::getTiltoraEnabled)},
        {DS_defaultLineType, call<IDS>(&IDS::setPhoneLine, LineType(2)), read<IDS, LineType>(&IDS::getPhoneLine)},
        {DS_lyncDialTone, call<IAS>(&IAS::setDialTone, true), read<IAS, bool>(&IAS::getDialTone)},
        {DS_muteToneVolume, call<IDS>(&IDS::setMuteToneVolume, VolumeLevel(2)), read<IDS, VolumeLevel>(&IDS::getMuteToneVolume)},
        {DS_systemToneVolume, call<IDS>(&IDS::setToneVolume, VolumeLevel(2)), read<IDS, VolumeLevel>(&IDS::getToneVolume)},
        {DS_secondInboundCall, call<IDS>(&IDS::setActiveCallRing, ActiveCallRing(2)), read<IDS, ActiveCallRing>(&IDS::getActiveCallRing)},
        {DS_autoConnectToMobile, call<IDS>(&IDS::setBTAutoConnectEnabled, true), read<IDS, bool>(&IDS::getBTAutoConnectEnabled)},
        {DS_stopAutoConnectOnDock, call<IDS>(&IDS::setACLPollingEnabled, true), read<IDS, bool>(&IDS::getACLPollingEnabled)},
        {DS_bluetoothEnabled, call<IDS>(&IDS::setBTInterfaceEnabled, true), read<IDS, bool>(&IDS::getBTInterfaceEnabled)},
        {DS_mobileVoiceCommands, call<IDS>(&IDS::setBTVoiceCommandEnabled, true), read<IDS, bool>(&IDS::getBTVoiceCommandEnabled)},
        {DS_otaSubscription, call<IDS>(&IDS::setOTAEnabled, true), read<IDS, bool>(&IDS::getOTAEnabled)},
        {DS_powerLevel, call<IDS>(&IDS::setPowerMode, PowerLevel(2)), read<IDS, PowerLevel>(&IDS::getPowerMode)},
        {DS_audioBandwidthPstn, call<IDS>(&IDS::setPSTNBandwidth, AudioBandwidth(2)), read<IDS, AudioBandwidth>(&IDS::getPSTNBandwidth)},
        {DS_audioBandwidthVoip, call<IDS>(&IDS::setVOIPBandwidth, AudioBandwidth(2)), read<IDS, AudioBandwidth>(&IDS::getVOIPBandwidth)},
        {DS_audioBandwidthMobile, call<IDS>(&IDS::setMobileBandwidth, AudioBandwidth(2)), read<IDS, AudioBandwidth>(&IDS::getMobileBandwidth)},
        {DS_twa, call<IDS>(&IDS::setAudioLimit, AudioLimit(2)), read<IDS, AudioLimit>(&IDS::getAudioLimit)},
        {DS_antiStartle, call<IDS>(&IDS::setAntiStartleEnabled, true), read<IDS, bool>(&IDS::getAntiStartleEnabled)},
        {DS_G616, call<IDS>(&IDS::setG616Enabled, true), read<IDS, bool>(&IDS::getG616Enabled)},
        {DS_twaPeriod, call<IDS>(&IDS::setTWAPeriod, TWAPeriod(4)), read<IDS, TWAPeriod>(&IDS::getTWAPeriod)},
        {DS_volumeControlOrientation, call<IDS>(&IDS::setVolumeControlOrientation, VolumeControlOrientation(2)),
         read<IDS, VolumeControlOrientation>(&IDS::getVolumeControlOrientation)},
        {DS_A2DP, call<IDS>(&IDS::setA2DPEnabled, true), read<IDS, bool>(&IDS::getA2DPEnabled)},
        {DS_spokenAnswerIgnore, call<IAS>(&IAS::setVoicePrompt, on), read<IAS, SensorControl>(&IAS::getVoicePrompt)},
        {DS_wearingStateSensorEnabled, call<IDSX>(&IDSX::setWearingSensorEnabled, true), read<IDSX, bool>(&IDSX::getWearingSensorEnabled)},
        {DS_muteOffVP, call<IDSX>(&IDSX::setMuteOffVoicePrompt, true), read<IDSX, bool>(&IDSX::getMuteOffVoicePrompt)},
        {DS_mutePromptInterval, call<IDSX>(&IDSX::setMutePromptInterval, (unsigned short)7),
         read<IDSX, unsigned short>(&IDSX::getMutePromptInterval)},
        {DS_acousticIncidentReporting, call<IDSX>(&IDSX::setAcousticsReporting, ACOUSTICS_REPORT_ACOUSTIC_INCIDENT, true),
         readReport<IDSX>(&IDSX::getAcousticsReporting, ACOUSTICS_REPORT_ACOUSTIC_INCIDENT)},
        {DS_conversationDynamicsReporting,
         call<IDSX>(&IDSX::setAcousticsReporting, ACOUSTICS_REPORT_CONVERSATION_DYNAMICS, true),
         readReport<IDSX>(&IDSX::getAcousticsReporting, ACOUSTICS_REPORT_CONVERSATION_DYNAMICS)},
        {DS_htopConfiguration, call<IDSX>(&IDSX::setHTopSelector, HTopSelectorType(0)), read<IDSX, HTopSelectorType>(&IDSX::getHTopSelector)},
        {DS_autoMuteCall, call<IDSX>(&IDSX::setAutoMuteCall, true), read<IDSX, bool>(&IDSX::getAutoMuteCall)},
        {DS_muteAlert, call<IDSX>(&IDSX::setMuteAlert, MuteAlertValues(4)), read<IDSX, MuteAlertValues>(&IDSX::getMuteAlert)},
        // voiceVisibleAndAudible: voice-activated reminder, then its kind.
        {DS_muteAlert2,
         [](IHostCommand* hc) {
             auto* face = dynamic_cast<IASX*>(hc);
             if (!face)
                 return DM_RESULT_NOT_SUPPORTED;
             // The kind of voice reminder is sent after the reminder itself has been accepted. Any
             // failure of this first write becomes DM_RESULT_FAIL, whatever code it had, and the
             // second write is then left out.
             if (face->setMuteReminder(MUTE_REMINDER_VOICE_ACTIVATED) != DM_RESULT_SUCCESS)
                 return DM_RESULT_FAIL;
             // The result of the second write is passed on as it is, unlike that of the first.
             return face->setVoiceMuteReminder(VOICE_MUTE_REMINDER_VISIBLE_AND_AUDIBLE);
         },
         [](IHostCommand* hc) {
             auto* face = dynamic_cast<IASX*>(hc);
             MuteReminder reminder = MUTE_REMINDER_OFF;
             // A failed first read counts as not supported, the same answer as for a missing
             // interface. The setter above reports a failed first step as DM_RESULT_FAIL instead.
             if (!face || face->getMuteReminder(reminder) != DM_RESULT_SUCCESS)
                 return DM_RESULT_NOT_SUPPORTED;
             VoiceMuteReminder voice = VOICE_MUTE_REMINDER_OFF;
             // The voice kind is read when the reminder is voice activated and skipped otherwise,
             // so a reminder that is off or timed costs one request fewer. The traffic comparison
             // depends on this.
             if (reminder == MUTE_REMINDER_VOICE_ACTIVATED && face->getVoiceMuteReminder(voice) != DM_RESULT_SUCCESS)
                 return DM_RESULT_FAIL;
             return DM_RESULT_SUCCESS;
         }},
        {DS_muteReminderFrequency, call<IDSX>(&IDSX::setMutePromptInterval, (unsigned short)7),
         read<IDSX, unsigned short>(&IDSX::getMutePromptInterval)},
        {DS_muteReminderFrequency2, call<IASX>(&IASX::setMuteReminderInterval, (uint16_t)7),
         read<IASX, uint16_t>(&IASX::getMuteReminderInterval)},
        {DS_callerID, call<IDSX>(&IDSX::setCallerNameAnnouncement, true), read<IDSX, bool>(&IDSX::getCallerNameAnnouncement)},
        {DS_enableOLI, call<IDSX>(&IDSX::setOLIFeature, true), read<IDSX, bool>(&IDSX::getOLIFeature)},
        // The mode list ends with "off".
        {DS_muteAlertMode, call<IDSX>(&IDSX::setMuteAlert, MUTE_ALERT_OFF), read<IDSX, MuteAlertValues>(&IDSX::getMuteAlert)},
        {DS_muteAlertMode2, call<IASX>(&IASX::setMuteReminder, MUTE_REMINDER_OFF), read<IASX, MuteReminder>(&IASX::getMuteReminder)},
        {DS_language, call<IDSX>(&IDSX::setLanguage, (unsigned short)7), read<IDSX, unsigned short>(&IDSX::getLanguage)},
        {DS_scoTone, call<IDSX>(&IDSX::setSCOTone, true), read<IDSX, bool>(&IDSX::getSCOTone)},
        {DS_muteTone, call<IASX>(&IASX::setMuteTone, MuteTone(1)), read<IASX, MuteTone>(&IASX::getMuteTone)},
        {DS_volumeLevelTone, call<IASX>(&IASX::setVolumeTone, VolumeTone(2)), read<IASX, VolumeTone>(&IASX::getVolumeTone)},
        {DS_extendedRangeMode, call<IDSX>(&IDSX::setExtendedRangeModeEnabled, true),
         read<IDSX, bool>(&IDSX::getExtendedRangeModeEnabled)},
    };
    return table;
}

// Builds the record given to a map's setter, filling the value member that belongs to the type of
// the setting. The values are the ones the setters in `rows` are called with.
DevSettingData recordFor(NDevSettingId id)
{
    DevSettingData data{};
    data.id = id;
    switch (DeviceSettingsDefs_GetType(id)) {
    case DEV_SETTING_TYPE_SYMBOL: {
        const char* const* symbols = nullptr;
        DeviceSettingsDefs_GetSymbols(id, &symbols);
        // Entry 0 is taken without a check, so a symbol setting needs at least one symbol in its
        // list.
        int last = 0;
        // The list ends at a null entry or at the full length of the array. The bound is tested
        // first, so a full list without a null is not read past its end. With "a", "b", "c", null,
        // `last` goes from 0 to 2 and stops, because entry 3 is null.
        while (last + 1 < kDevSettingMaxSymbols && symbols[last + 1])
            ++last;
        data.value.symbol = symbols[last];
        break;
    }
    case DEV_SETTING_TYPE_UINT16:
        // The rows for 16-bit settings pass the same 7, so the two must change together. It is
        // also less than a minute, which decides what a device keeping whole minutes gives back.
        data.value.intValue = 7;
        break;
    // Every type other than symbol and 16-bit number is treated as a bool, here and in
    // `expectSameValue`.
    default:
        data.value.boolValue = true;
    }
    return data;
}

void expectSameValue(NDevSettingId id, const DevSettingData& read, const DevSettingData& written)
{
    switch (DeviceSettingsDefs_GetType(id)) {
    case DEV_SETTING_TYPE_SYMBOL:
        // Compares the text and not the pointers, so the symbol read may come from another array
        // than the one written. Two null symbols count as equal.
        EXPECT_STREQ(read.value.symbol, written.value.symbol);
        break;
    case DEV_SETTING_TYPE_UINT16:
        EXPECT_EQ(read.value.intValue, written.value.intValue);
        break;
    default:
        EXPECT_EQ(read.value.boolValue, written.value.boolValue);
    }
}

using Traffic = std::vector<std::tuple<int, uint32_t, std::vector<uint8_t>>>;

// Reduces the recorded transfers to kind, report id and bytes, in the order they happened. Two
// traffics are equal when they have the same number of transfers and agree one by one, so the same
// writes in another order count as a difference.
Traffic traffic(const SimDevice& device)
{
    Traffic out;
    for (const SimTransfer& t : device.transfers())
        out.emplace_back(static_cast<int>(t.kind), t.reportId, t.bytes);
    return out;
}

// One device kind: two identical devices with their host commands.
struct Twin {
    // The pointers below are plain ones, and copying a Twin takes no reference. The fixture's
    // TearDown releases the command and the object once for each twin in its vector.
    SimDevice device;
    HIDAL_Device* handle = nullptr;
    ::Device* object = nullptr;
    IHostCommandDisposable* command = nullptr;
};

// Runs one setting at a time on two equal devices. `makeTwins` plugs and opens them and puts a
// command on each, `expectEveryRowAsItsOperation` drives the first through the maps and the second
// directly, and TearDown takes everything apart in reverse.
class AdaptersOnDevices : public hidaltest::HidalLayer {
protected:
    void TearDown() override
    {
        // The command goes before the object, because it was constructed on that object.
        for (Twin& t : twins_) {
            if (t.command)
                t.command->Release();
            if (t.object)
                t.object->Release();
        }
        twins_.clear();
        // The shared connect and disconnect thread goes after the commands and devices are
        // released, and before the simulators and the simulated layer are taken down.
        ConnectedDeviceConnectDisconnectThreadObject::DestroyInstance();
        // The simulators outlive the commands and devices, so they are still in place while those
        // are being released.
        tolva_.clear();
        gastel_.clear();
        // The base fixture comes last, since all of the above was plugged and opened through it.
        HidalLayer::TearDown();
    }

    // Command must be constructible from a device object and convert to IHostCommandDisposable.
    // The ASSERT macros need a void function and leave just this one, so a caller carries on after
    // a failure here.
    template <class Command>
    void makeTwins(const std::vector<uint8_t>& descriptor, Korvane::Platform::SimDeviceProperties properties,
                   const std::function<void(const SimDevice&)>& answer = nullptr)
    {
        for (int i = 0; i < 2; ++i) {
            // The serial number is the one property in which the twins differ: "twin0" and
            // "twin1". `properties` is taken by value so that it can be changed here.
            properties.serialNumber = "twin" + std::to_string(i);
            Twin t;
            t.device = plug(descriptor, properties);
            // The simulator is attached before the device is opened, so it is ready for whatever
            // opening it and building its attributes may ask.
            if (answer)
                answer(t.device);
            t.handle = hidal_open(pathOf(t.device).c_str());
            ASSERT_NE(t.handle, nullptr);
            t.object = newDeviceOnHandle(t.handle);
            // The attributes are in place before the command is constructed on the object.
            ASSERT_EQ(t.object->setDeviceAttributes(new ::DeviceAttributes(t.handle)), DM_RESULT_SUCCESS);
            t.command = new Command(t.object);
            // A twin joins the vector once all its parts exist. By then index 0 is the device for
            // the maps and index 1 the one for direct calls.
            twins_.push_back(t);
        }
    }

    // Every row through the maps on the first device, the operation on the second.
    // `notKept`: settings whose written value the device itself replaces.
    void expectEveryRowAsItsOperation(const std::set<NDevSettingId>& notKept = {})
    {
        // Stops here when `makeTwins` gave up early, before the twins are indexed below.
        ASSERT_EQ(twins_.size(), 2u);
        Twin& viaMap = twins_[0];
        Twin& direct = twins_[1];
        // Guards the length of the table. The loop below would pass just as well on a table that
        // had lost some rows.
        ASSERT_EQ(rows().size(), 56u);
        // The rows run in table order on the same two devices, which may keep what earlier rows
        // wrote. Since both twins go through the same steps, they should hold the same state at
        // each row.
        for (const Row& row : rows()) {
            SCOPED_TRACE(DeviceSettingsDefs_GetName(row.id));
            DevSettingData data = recordFor(row.id);
            // Both logs start empty, so the comparison covers the write of this row and nothing
            // from the rows before it.
            viaMap.device.clearTransfers();
            direct.device.clearTransfers();
            // at() throws for a setting the map lacks, so a missing row fails the test instead of
            // being added as an empty entry.
            const DMResult written = m_DevSettSetter().at(row.id)(viaMap.command, &data);
            // The direct operation runs inside this check, so it has to come before the traffic is
            // compared. Equal failures count as a match: a setting that neither path supports
            // passes with no traffic on either side.
            EXPECT_EQ(written, row.set(direct.command));
            EXPECT_EQ(traffic(viaMap.device), traffic(direct.device));

            // Cleared again, so that requests made by the getter are not mixed with those of the
            // write.
            viaMap.device.clearTransfers();
            direct.device.clearTransfers();
            // A fresh record, so a getter that stores nothing cannot pass by leaving the written
            // value in place.
            DevSettingData read{};
            read.id = row.id;
            const DMResult got = m_DevSettGetter().at(row.id)(viaMap.command, &read);
            EXPECT_EQ(got, row.get(direct.command));
            EXPECT_EQ(traffic(viaMap.device), traffic(direct.device));
            // What the maps wrote, they read back.
            if (written == DM_RESULT_SUCCESS && got == DM_RESULT_SUCCESS && !notKept.count(row.id))
                expectSameValue(row.id, read, data);
        }
    }

    std::vector<Twin> twins_;
    // The simulators are held by pointer, so they keep their address when the vector grows for the
    // second twin.
    std::vector<std::unique_ptr<sim::TolvaBase>> tolva_;
    std::vector<std::unique_ptr<simdevices::GastelSim>> gastel_;
};

} // namespace

TEST_F(AdaptersOnDevices, BaseHostCommandRowsActAsTheirOperations)
{
    // No simulator is attached here. The comparison still holds, as both twins meet the same plain
    // device and must get the same answers from it.
    makeTwins<BaseHostCommand>(hidaltest::vendorDescriptor(), {.productId = 0x0110});
    expectEveryRowAsItsOperation();
    // Settings of interfaces the base command lacks never reach the device.
    for (NDevSettingId id : {DS__spokenAnswerIgnore, DS_wearingStateSensorEnabled, DS_language, DS_muteAlert}) {
        // The record carries a valid value, so the refusal speaks of the missing interface and not
        // of the value.
        DevSettingData data = recordFor(id);
        EXPECT_EQ(m_DevSettSetter().at(id)(twins_[0].command, &data), DM_RESULT_NOT_SUPPORTED);
    }
}

TEST_F(AdaptersOnDevices, TolvaRowsActAsTheirOperations)
{
    // The callback stores each simulator in the fixture, which keeps it alive after `makeTwins`
    // returns and through the whole test.
    makeTwins<TolvaCommand>(sim::TolvaBase::descriptor(), {.productId = 0x0411, .product = "Tolva Base"},
                            [this](const SimDevice& d) { tolva_.push_back(std::make_unique<sim::TolvaBase>(d)); });
    // The base has no mobile line: it reads (and corrects) it as PSTN.
    expectEveryRowAsItsOperation({DS_defaultLineType});
    // Without the advanced extension the second mute alert is not offered.
    for (NDevSettingId id : {DS_muteAlert2, DS_muteAlertMode2, DS_muteReminderFrequency2, DS_muteTone}) {
        DevSettingData data = recordFor(id);
        EXPECT_EQ(m_DevSettSetter().at(id)(twins_[0].command, &data), DM_RESULT_NOT_SUPPORTED);
    }
}

TEST_F(AdaptersOnDevices, GastelRowsActAsTheirOperations)
{
    makeTwins<GastelCommand>(simdevices::GastelSim::descriptor(), simdevices::GastelSim::properties(),
                             [this](const SimDevice& d) {
                                 // Constructing and starting are two steps for this simulator. It
                                 // is stored in the fixture first and then started on the device,
                                 // all before the device is opened.
                                 gastel_.push_back(std::make_unique<simdevices::GastelSim>());
                                 gastel_.back()->start(d);
                             });
    // The device keeps whole minutes: 7 s is read back as 0.
    expectEveryRowAsItsOperation({DS_mutePromptInterval, DS_muteReminderFrequency});
    // The extended settings it carries out reach the device through the maps.
    for (NDevSettingId id : {DS_wearingStateSensorEnabled, DS_muteOffVP, DS_mutePromptInterval, DS_scoTone}) {
        SCOPED_TRACE(DeviceSettingsDefs_GetName(id));
        DevSettingData data = recordFor(id);
        // Drops the traffic of the full run above, so the writes checked below come from this one
        // setter.
        twins_[0].device.clearTransfers();
        // The twin comparison would also pass if both paths refused the setting. This check
        // requires that the write really succeeds, and the next one that it reaches the device.
        EXPECT_EQ(m_DevSettSetter().at(id)(twins_[0].command, &data), DM_RESULT_SUCCESS);
        EXPECT_FALSE(twins_[0].device.writes().empty());
    }
}

TEST_F(AdaptersOnDevices, CommandWithoutSettingsInterfacesAnswersOnlyBeforeTheInterfaceTest)
{
    makeTwins<TandrelCommand>(simdevices::TandrelSim::descriptor(), simdevices::TandrelSim::properties());
    // With this command both paths mostly refuse, so the loop below states the expected answers
    // outright.
    expectEveryRowAsItsOperation();
    for (const Row& row : rows()) {
        DevSettingData data = recordFor(row.id);
        twins_[0].device.clearTransfers();
        EXPECT_EQ(m_DevSettSetter().at(row.id)(twins_[0].command, &data), DM_RESULT_NOT_SUPPORTED);
        // The getter is handed the record that still holds the written value, and this copy shows
        // whether a refused read changed it.
        const DevSettingData before = data;
        EXPECT_EQ(m_DevSettGetter().at(row.id)(twins_[0].command, &data), DM_RESULT_NOT_SUPPORTED);
        // Row 44 reads through a free function, which stores its (zero) local whatever it answers.
        if (row.id == DS_muteAlert2) {
            // The record held the last symbol of the list before the call. The zero local maps to
            // "off", which replaces it.
            EXPECT_STREQ(data.value.symbol, "off");
        } else {
            EXPECT_EQ(data.value.slot, before.value.slot);
        }
        // Covers the setter and the getter together: a refusal must come before any transfer.
        EXPECT_TRUE(traffic(twins_[0].device).empty());
    }
    DevSettingData mode = recordFor(DS_muteAlertMode);
    // In the loop above this setting was tried with "off" and answered DM_RESULT_NOT_SUPPORTED.
    // With this symbol the same setter succeeds on the same command, so the symbol is looked at
    // before the interface.
    mode.value.symbol = "voiceActivated";
    EXPECT_EQ(m_DevSettSetter().at(DS_muteAlertMode)(twins_[0].command, &mode), DM_RESULT_SUCCESS);
    mode.value.symbol = nullptr;
    // The row is chosen by the key given to at(), while the record keeps the id of the mode
    // setting. A null symbol gives DM_RESULT_FAIL and not DM_RESULT_NOT_SUPPORTED, so it too is
    // caught before the interface is tested.
    EXPECT_EQ(m_DevSettSetter().at(DS_ringToneVolumePstn)(twins_[0].command, &mode), DM_RESULT_FAIL);
}

TEST_F(AdaptersOnDevices, SecondMuteAlertGoesThroughTheAdvancedExtension)
{
    makeTwins<BaseHostCommand>(hidaltest::vendorDescriptor(), {.productId = 0x0110});
    IHostCommand* base = twins_[0].command;
    MuteAlertValues value = MUTE_ALERT_TIMED;
    // Both free functions accept a null command and treat it like one without the extension.
    EXPECT_EQ(setMuteReminderExt(nullptr, MUTE_ALERT_OFF), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(getMuteReminderExt(nullptr, value), DM_RESULT_NOT_SUPPORTED);
    twins_[0].device.clearTransfers();
    // A value that has no mute reminder to match is a failure, not a missing feature, and must be
    // turned down before anything is sent.
    EXPECT_EQ(setMuteReminderExt(base, MuteAlertValues(5)), DM_RESULT_FAIL);
    EXPECT_TRUE(traffic(twins_[0].device).empty());
    // Each value writes what the mute reminder operations write for it.
    auto* ext = dynamic_cast<IAdvanceSettingsExt*>(twins_[1].command);
    ASSERT_NE(ext, nullptr);
    // The free function acts on the first twin and the direct operation on the second. They share
    // no device, so it does not matter which side of the comparison runs first.
    EXPECT_EQ(setMuteReminderExt(base, MUTE_ALERT_TIMED), ext->setMuteReminder(MUTE_REMINDER_TIMED));
    EXPECT_EQ(setMuteReminderExt(base, MUTE_ALERT_OFF), ext->setMuteReminder(MUTE_REMINDER_OFF));
    // Compares the whole sequence at once: both writes must appear in the same order with the same
    // bytes.
    EXPECT_EQ(traffic(twins_[0].device), traffic(twins_[1].device));
}

// A device that keeps the second mute alert in its mute reminder (0x5A),
// voice mute reminder (0x58) and reminder interval (0x27) values.
std::vector<uint8_t> muteReminderDescriptor()
{
    // Logical range, size and count stay in force until they are set again, so reports 1, 3 and 4
    // are one byte each. Report 5 widens the range and size to 16 bits, so its value takes two
    // bytes after the report id.
    return sim::DescriptorBuilder()
        .usagePage(0xFFA0)
        .usage(0x01)
        .collection(sim::kApplication)
        .logical(0, 255)
        .reportSize(8)
        .reportCount(1)
        .reportId(1).usage(0x20).input(sim::kData | sim::kVariable)
        .reportId(3).usage(0x5A).feature(sim::kData | sim::kVariable)
        .reportId(4).usage(0x58).feature(sim::kData | sim::kVariable)
        .reportId(5).logical(0, 0xFFFF).reportSize(16).usage(0x27).feature(sim::kData | sim::kVariable)
        .endCollection()
        .bytes();
}

// Reading the second mute alert, its mode and its interval gives what the
// device holds, for every value it may hold.
TEST_F(AdaptersOnDevices, SecondMuteAlertReadsWhatTheDeviceHolds)
{
    // No simulator is attached: the test puts the feature values into the first twin by hand. The
    // second twin is not used.
    makeTwins<BaseHostCommand>(muteReminderDescriptor(), {.productId = 0x0110});
    const SimDevice& device = twins_[0].device;
    // Reads one setting through the getter map and returns the record. It uses EXPECT because
    // ASSERT cannot be used in a lambda that returns a value. The id is printed on failure, as
    // several settings go through the same line.
    auto read = [&](NDevSettingId id) {
        DevSettingData data{};
        data.id = id;
        EXPECT_EQ(m_DevSettGetter().at(id)(twins_[0].command, &data), DM_RESULT_SUCCESS) << id;
        return data;
    };
    struct Case {
        uint8_t reminder; // 0 off, 1 voice activated, 2 timed
        uint8_t voice;    // 1 visible, 2 audible, 3 both
        const char* alert;
        const char* mode;
    };
    // In {0, 3} the voice kind is set but ignored, because the reminder is off. In {1, 2} the
    // reminder is voice activated, so the kind 2 decides and the alert is "voiceAudible", while
    // the mode stays "voiceActivated" whatever the kind.
    const Case cases[] = {
        {0, 3, "off", "off"},
        {2, 3, "timed", "timed"},
        {1, 1, "voiceVisible", "voiceActivated"},
        {1, 2, "voiceAudible", "voiceActivated"},
        {1, 3, "voiceVisibleAndAudible", "voiceActivated"},
        {1, 0, "off", "voiceActivated"}, // no voice kind: the alert keeps its zero
        {3, 2, "off", "off"},            // no reminder of this system
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reminder) + "/" + std::to_string(c.voice));
        // The first byte of the stored report repeats the report id, and the value follows it.
        device.setFeature(3, {3, c.reminder});
        device.setFeature(4, {4, c.voice});
        EXPECT_STREQ(read(DS_muteAlert2).value.symbol, c.alert);
        EXPECT_STREQ(read(DS_muteAlertMode2).value.symbol, c.mode);
    }
    // The values cover zero, one that fits in a byte, one that needs both bytes, and the largest.
    // The last would come back as a negative number if it were read as signed.
    for (uint16_t interval : {0, 45, 300, 0xFFFF}) {
        // The low byte comes first: 300 is 0x012C and is stored as 5, 0x2C, 0x01.
        device.setFeature(5, {5, static_cast<uint8_t>(interval & 0xFF), static_cast<uint8_t>(interval >> 8)});
        EXPECT_EQ(read(DS_muteReminderFrequency2).value.intValue, interval);
    }
}

TEST_F(AdaptersOnDevices, SecondMuteAlertIsNotOfferedWithoutTheAdvancedExtension)
{
    makeTwins<TolvaCommand>(sim::TolvaBase::descriptor(), {.productId = 0x0411, .product = "Tolva Base"},
                            [this](const SimDevice& d) { tolva_.push_back(std::make_unique<sim::TolvaBase>(d)); });
    // Starts with a value other than zero, so the last check can tell an untouched variable from
    // one that was cleared.
    MuteAlertValues value = MUTE_ALERT_TIMED;
    // The value is a valid one, so the answer comes from the missing extension. An unknown value
    // on a command that has the extension gives DM_RESULT_FAIL instead.
    EXPECT_EQ(setMuteReminderExt(twins_[0].command, MUTE_ALERT_VOICE_AUDIBLE), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(getMuteReminderExt(twins_[0].command, value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(value, MUTE_ALERT_TIMED);
}
