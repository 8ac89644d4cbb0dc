/*
 * Runs a TamsorCommand against a simulated headset that answers its queries, and checks both
 * directions: the texts, output reports and feature reports the headset was sent, and the values
 * and events that come back. Queries send a text and wait for the answer up to a time-out, while
 * settings read the feature report, change one field and write the whole report back. Expected
 * values therefore include the neighbouring fields, which have to survive. Many tests clear the
 * recorded transfers first, so that what they compare comes from the calls under test alone.
 */
#include "TamsorFixture.h"

#include "DeviceManager/TamsorDevice/OLMPCommand.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tamsortest;

namespace {

using Texts = std::vector<std::string>;
using Changes = std::vector<std::string>;
// The time-out of the queries: an answered one has to stay below it, an unanswered one has to
// reach it.
constexpr auto kTimeout = std::chrono::seconds(1);

class TamsorCommandOnDevice : public TamsorLayer {
protected:
    void SetUp() override
    {
        TamsorLayer::SetUp();
        command = openHeadset();
    }
    // Clears the registration's own writes. The bits it set are still sent with later reports, so
    // outputChanges lists "signon 1" and "exclusive 1" again.
    void signOn()
    {
        ASSERT_EQ(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
        sim.clearTransfers();
    }

    TamsorCommand* command = nullptr;
};

TEST_F(TamsorCommandOnDevice, NameQueryGetsTheAnswerBeforeItsTimeOut)
{
    // In real time an answer that ends the wait comes far sooner than the time-out.
    ts::ScopedSpeed realTime(1);
    // "Headset" and its terminator fill the eight characters exactly; with seven the call below
    // fails and leaves the buffer untouched.
    wchar_t name[8] = {};
    const ts::Duration took = timed([&] { EXPECT_EQ(command->getHeadsetProductName(name, 8), DM_RESULT_SUCCESS); });
    EXPECT_STREQ(name, L"Headset");
    // The answer ended the wait: a loaded machine may be slow, but not a second late.
    EXPECT_LT(took, kTimeout);
    // Two reports per text: the pipe mode, then the text without its terminator.
    EXPECT_EQ(headset.outputChanges(), (Changes{"mode 5"}));
    EXPECT_EQ(headset.texts(), (Texts{std::string(OLMPCommand::HeadsetName)}));
    ASSERT_EQ(sim.outputs().size(), 2u);
    // The text report has its full length, the id byte and kPipeBytes, however short the text is.
    EXPECT_EQ(sim.outputs()[1].bytes.size(), TamsorSim::kPipeBytes + 1);

    wchar_t seven[7] = {L'x'};
    EXPECT_EQ(command->getHeadsetProductName(seven, 7), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(seven[0], L'x');
    EXPECT_EQ(command->getHeadsetProductName(nullptr, 8), DM_RESULT_ILLEGAL_ARGUMENT);
    recorder.take();
}

TEST_F(TamsorCommandOnDevice, WithoutAnAnswerTheQueriesTimeOut)
{
    ts::ScopedSpeed fast(20);
    headset.answer({.silent = true});
    wchar_t name[16] = {};
    ts::Duration took = timed([&] { EXPECT_EQ(command->getHeadsetProductName(name, 16), DM_RESULT_NOT_REPORTED); });
    EXPECT_GE(took, kTimeout);
    // Preset to a value that must still be there after the time-out.
    BTBatteryStatus status = BT_BATTERY_STATUS_FULL;
    took = timed([&] { EXPECT_EQ(command->getBatteryInfo(&status, nullptr, nullptr), DM_RESULT_NOT_REPORTED); });
    EXPECT_GE(took, kTimeout);
    EXPECT_EQ(status, BT_BATTERY_STATUS_FULL);

    // An answer after the time-out is still decoded and stored.
    headset.answer({.battery = "20802", .delay = std::chrono::milliseconds(1500)});
    // The query gives up after one second and the answer comes at 1.5 seconds, so the caller gets
    // no value, but the event still arrives.
    EXPECT_EQ(command->getBatteryInfo(&status, nullptr, nullptr), DM_RESULT_NOT_REPORTED);
    ASSERT_TRUE(awaitHeard("headset 11"));
}

TEST_F(TamsorCommandOnDevice, QueriesAreRefusedWhileTheChannelIsNotReady)
{
    // The refusals below must come before anything is sent, which the empty list of writes
    // confirms.
    headset.setReady(false);
    sim.clearTransfers();
    wchar_t name[16] = {};
    EXPECT_EQ(command->getHeadsetProductName(name, 16), DM_RESULT_FAIL);
    EXPECT_EQ(command->getBatteryInfo(nullptr, nullptr, nullptr), DM_RESULT_FAIL);
    EXPECT_EQ(command->getProximity(), DM_RESULT_FAIL);
    EXPECT_EQ(command->enableProximity(true), DM_RESULT_FAIL);
    EXPECT_TRUE(sim.writes().empty());
    // The call control texts go out without the check.
    EXPECT_EQ(command->AnswerMobileCall(), DM_RESULT_SUCCESS);
    EXPECT_EQ(headset.texts(), (Texts{std::string(OLMPCommand::AnswerCall)}));
}

TEST_F(TamsorCommandOnDevice, BatteryAndProximityAnswers)
{
    BTBatteryStatus status{};
    BTChargingStatus charging{};
    int32_t level = 0;
    ASSERT_EQ(command->getBatteryInfo(&status, &level, &charging), DM_RESULT_SUCCESS);
    EXPECT_EQ(status, BT_BATTERY_STATUS_HIGH);
    EXPECT_EQ(level, 50);
    EXPECT_EQ(charging, BT_CHARGING_STATUS_CONNECTED_NOT_CHARGING);
    // Each output is optional: with three null pointers the query still runs and succeeds.
    EXPECT_EQ(command->getBatteryInfo(nullptr, nullptr, nullptr), DM_RESULT_SUCCESS);

    // The call only asks. The proximity comes later as a headset event, so the test has to wait
    // for that before it looks at the state.
    ASSERT_EQ(command->getProximity(), DM_RESULT_SUCCESS);
    ASSERT_TRUE(awaitHeard("headset 13"));
    EXPECT_EQ(lastHeadsetState().proximity, 1);
    ASSERT_EQ(command->enableProximity(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(headset.texts().back(), OLMPCommand::ProximityDisable);
}

TEST_F(TamsorCommandOnDevice, MobileCalls)
{
    ts::ScopedSpeed fast(20);
    // A length of 0 takes the number up to its terminator.
    ASSERT_EQ(command->MakeMobileCall(L"5551234", 0), DM_RESULT_SUCCESS);
    EXPECT_EQ(headset.texts(), (Texts{"ODP,01,1100,031,25551234"}));
    const Bytes report = sim.outputs().back().bytes;
    // The text has 24 characters and starts behind the id byte, so it fills bytes 1 to 24 and the
    // first zero is at 25. The search starts at byte 1 to leave out the id.
    EXPECT_EQ(std::find(report.begin() + 1, report.end(), uint8_t{0}) - report.begin(), 25);

    sim.clearTransfers();
    // One character that may not be dialled refuses the whole number; nothing is sent, not even
    // the digits before it.
    EXPECT_EQ(command->MakeMobileCall(L"555;rm", 6), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(command->MakeMobileCall(nullptr, 0), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_TRUE(sim.writes().empty());

    EXPECT_EQ(command->EndMobileCall(), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->Redial(), DM_RESULT_SUCCESS);
    // This call holds its caller for at least a second and still returns success.
    const ts::Duration took = timed([&] { EXPECT_EQ(command->GetMobileCallStatus(), DM_RESULT_SUCCESS); });
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_EQ(headset.texts(), (Texts{std::string(OLMPCommand::EndCall), std::string(OLMPCommand::MakeCall),
                                      std::string(OLMPCommand::GetCallState)}));
    EXPECT_EQ(command->MuteMobileCall(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_STREQ(command->getCallerId(), L"");
}

TEST_F(TamsorCommandOnDevice, RegistrationAsksForNameAndBattery)
{
    const Texts asked = {std::string(OLMPCommand::HeadsetName), std::string(OLMPCommand::BatteryLife)};
    ASSERT_EQ(command->registerCommand(REGISTRATION_EXSIGNCM), DM_RESULT_SUCCESS);
    EXPECT_EQ(headset.texts(), asked);
    sim.clearTransfers();
    // Signing off asks for nothing, unlike the sign-on before it.
    ASSERT_EQ(command->registerCommand(REGISTRATION_SIGNOFF), DM_RESULT_SUCCESS);
    EXPECT_TRUE(headset.texts().empty());
    ASSERT_EQ(command->registerCommand(REGISTRATION_DETACH), DM_RESULT_SUCCESS);
    // Without buffers the attach fails and asks nothing.
    EXPECT_EQ(command->registerCommand(REGISTRATION_ATTACH), DM_RESULT_FAIL);
    EXPECT_TRUE(headset.texts().empty());
    // Signing on again makes the attach that has just failed succeed. The transfers are cleared in
    // between, so the texts compared below are the attach's own.
    ASSERT_EQ(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
    sim.clearTransfers();
    ASSERT_EQ(command->registerCommand(REGISTRATION_ATTACH), DM_RESULT_SUCCESS);
    EXPECT_EQ(headset.texts(), asked);
}

TEST_F(TamsorCommandOnDevice, SensorControls)
{
    ts::ScopedSpeed fast(20);
    // A sensor setting is two bits wide and enabled is 3. The top four bits are dropped on
    // writing, so 0xF0F0 becomes 0x0F0, and auto pause at bit 8 adds 0x300: 0x3F0.
    headset.set({.sensors = 0xF0F0});
    ts::Duration took = timed([&] { ASSERT_EQ(command->setAutoPause(SENSOR_CONTROL_ENABLED), DM_RESULT_SUCCESS); });
    EXPECT_GE(took, std::chrono::milliseconds(100));
    // Puts the sensor word together from the last feature report, low byte first. The values
    // expected here have the top four bits clear, so the 0xFFFF returned for a missing write
    // cannot match.
    auto sensorsWritten = [&] {
        auto f = headset.lastFeature();
        return f ? static_cast<uint16_t>((*f)[3] | ((*f)[4] << 8)) : uint16_t{0xFFFF};
    };
    EXPECT_EQ(sensorsWritten(), 0x3F0);
    struct Case {
        std::function<DMResult(TamsorCommand&, SensorControl)> set;
        std::function<DMResult(TamsorCommand&, SensorControl&)> get;
        // Position of the setting's two bits in the sensor word. Bit 8 is absent from the table
        // because auto pause is checked above.
        int shift;
    };
    const Case cases[] = {
        {[](auto& c, SensorControl v) { return c.setAutoTransfer(v); }, [](auto& c, SensorControl& v) { return c.getAutoTransfer(v); }, 0},
        {[](auto& c, SensorControl v) { return c.setAutoDisconnect(v); }, [](auto& c, SensorControl& v) { return c.getAutoDisconnect(v); }, 2},
        {[](auto& c, SensorControl v) { return c.setAutoReject(v); }, [](auto& c, SensorControl& v) { return c.getAutoReject(v); }, 4},
        {[](auto& c, SensorControl v) { return c.setLockHookswitch(v); }, [](auto& c, SensorControl& v) { return c.getLockHookswitch(v); }, 6},
        {[](auto& c, SensorControl v) { return c.setVoicePrompt(v); }, [](auto& c, SensorControl& v) { return c.getVoicePrompt(v); }, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        // With all bits set, a setter that touched a neighbour would show. Disabled is 2, so only
        // the lower bit of the pair is cleared: for shift 2, 0xFFF becomes 0xFFB.
        headset.set({.sensors = 0xFFFF});
        ASSERT_EQ(c.set(*command, SENSOR_CONTROL_DISABLED), DM_RESULT_SUCCESS);
        EXPECT_EQ(sensorsWritten(), 0xFFF & ~(1 << c.shift));
        // Leaves 1 in the pair, which is neither enabled nor disabled and reads as undefined.
        // `value` starts as enabled to show that the getter writes it.
        headset.set({.sensors = static_cast<uint16_t>(1 << c.shift)});
        SensorControl value = SENSOR_CONTROL_ENABLED;
        ASSERT_EQ(c.get(*command, value), DM_RESULT_SUCCESS);
        EXPECT_EQ(value, SENSOR_CONTROL_UNDEFINED);
    }
    sim.clearTransfers();
    // Undefined can be read but not set, and it is refused before the feature report is even read.
    EXPECT_EQ(command->setVoicePrompt(SENSOR_CONTROL_UNDEFINED), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_TRUE(sim.transfers().empty());
    // Without the current report the setter cannot keep the other fields, so a failed read has to
    // end in failure with nothing written.
    sim.failNext(1, io::kNotResponding, SimTransferFilter::FeatureRead);
    EXPECT_EQ(command->setAutoTransfer(SENSOR_CONTROL_ENABLED), DM_RESULT_FAIL);
    EXPECT_TRUE(sim.writes().empty());
}

TEST_F(TamsorCommandOnDevice, VolumesBandwidthAndRefusedSettings)
{
    // The volumes share one byte, two bits each, with the VOIP ring volume at bit 4. There a 2
    // reads as low.
    headset.set({.volumes = 2 << 4});
    VolumeLevel volume = VOLUME_LEVEL_OFF;
    ASSERT_EQ(command->getVOIPRingVolume(volume), DM_RESULT_SUCCESS);
    EXPECT_EQ(volume, VOLUME_LEVEL_LOW);
    ASSERT_EQ(command->setMuteToneVolume(VOLUME_LEVEL_STANDARD), DM_RESULT_SUCCESS);
    // Standard is written as 1 at bit 6 and the ring volume's 2 << 4 is kept, so the byte is 32 +
    // 64 = 96.
    EXPECT_EQ((*headset.lastFeature())[12], (2 << 4) | (1 << 6));

    AudioBandwidth bandwidth = AUDIO_BANDWIDTH_UNKNOWN;
    // Bit 1 holds the VOIP bandwidth: from 1, wide band writes 3 and narrow band goes back to 1.
    // Bit 0 is kept in both writes.
    headset.set({.bandwidth = 1});
    ASSERT_EQ(command->getVOIPBandwidth(bandwidth), DM_RESULT_SUCCESS);
    EXPECT_EQ(bandwidth, AUDIO_BANDWIDTH_NARROW_BAND);
    ASSERT_EQ(command->setVOIPBandwidth(AUDIO_BANDWIDTH_WIDE_BAND), DM_RESULT_SUCCESS);
    EXPECT_EQ((*headset.lastFeature())[2], 3);
    ASSERT_EQ(command->setVOIPBandwidth(AUDIO_BANDWIDTH_NARROW_BAND), DM_RESULT_SUCCESS);
    EXPECT_EQ((*headset.lastFeature())[2], 1);
    // The mobile line's bandwidth can be read but not set.
    EXPECT_EQ(command->setAudioBandwidth(LINE_TYPE_MOBILE, AUDIO_BANDWIDTH_WIDE_BAND), DM_RESULT_ILLEGAL_ARGUMENT);
    ASSERT_EQ(command->getAudioBandwidth(LINE_TYPE_MOBILE, bandwidth), DM_RESULT_SUCCESS);
    EXPECT_EQ(bandwidth, AUDIO_BANDWIDTH_WIDE_BAND);

    sim.clearTransfers();
    // The outputs start with values that a refused getter must leave alone, and none of these
    // calls may cause a transfer.
    bool flag = true;
    AudioLimit limit = AUDIO_LIMIT_EIGHTY;
    eDeviceRingTone tone = DEVICE_RING_TONE_TYPE_3;
    EXPECT_EQ(command->getPSTNRing(tone), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setPSTNBandwidth(AUDIO_BANDWIDTH_WIDE_BAND), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getAudioLimit(limit), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setAntiStartleEnabled(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getG616Enabled(flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->isHeadsetDocked(flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(flag);
    EXPECT_EQ(limit, AUDIO_LIMIT_EIGHTY);
    EXPECT_EQ(tone, DEVICE_RING_TONE_TYPE_3);
    EXPECT_TRUE(sim.transfers().empty());
}

TEST_F(TamsorCommandOnDevice, VersionsFeaturesAndRing)
{
    ts::ScopedSpeed fast(20);
    // The version is printed as lower-case hex without a separator. 0x1A2 gives "1a2", which needs
    // four characters with its terminator, so a length of 3 is too small.
    headset.set({.buttons = {0xCF, 0x9C}, .remoteVersion = 0x1A2});
    wchar_t text[8] = {};
    ASSERT_EQ(command->getVersion(VERSION_TYPE_REMOTE, text, 8), DM_RESULT_SUCCESS);
    EXPECT_STREQ(text, L"1a2");
    ASSERT_EQ(command->getVersion(VERSION_TYPE_USB, text, 8), DM_RESULT_SUCCESS);
    EXPECT_STREQ(text, L"1a2");
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, text, 3), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(command->getVersion(VERSION_TYPE_TUNING, text, 8), DM_RESULT_NOT_SUPPORTED);

    for (FeatureType f : {FEATURE_TYPE_DFU, FEATURE_TYPE_BATTERY_LEVEL, FEATURE_TYPE_DONGLE, FEATURE_TYPE_WEARABLE,
                          FEATURE_TYPE_BT_DFU})
        EXPECT_TRUE(command->isSupported(f)) << f;
    // The last value, 19, stands for a feature number without support: the answer is false, not a
    // failure.
    for (FeatureType f : {FEATURE_TYPE_ANTI_STARTLE, FEATURE_TYPE_MAKE_CALL, FEATURE_TYPE_CORDED,
                          FEATURE_TYPE_TWA_PERIOD, static_cast<FeatureType>(19)})
        EXPECT_FALSE(command->isSupported(f)) << f;

    signOn();
    // A pending link (or one pending release) always pauses the ring 100 ms;
    // an established one never does, so some call goes through sooner, however
    // loaded the machine.
    auto ringTook = [&] { return timed([&] { EXPECT_EQ(command->setRing(true), DM_RESULT_SUCCESS); }); };
    // The calls of setRing(true) from here on repeat one value, so "ring 1" is in the list of
    // changes below only once.
    for (uint8_t link : {1, 4}) {
        headset.set({.audioLink = link});
        EXPECT_GE(ringTook(), std::chrono::milliseconds(100)) << int(link);
    }
    headset.set({.audioLink = 2});
    EXPECT_TRUE(testsupport::waitUntil([&] { return ringTook() < std::chrono::milliseconds(100); }));
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_STEREOON), DM_RESULT_NOT_SUPPORTED);
    // The sign-on bits and the pipe mode of the registration's texts travel with every write.
    EXPECT_EQ(headset.outputChanges(), (Changes{"signon 1", "exclusive 1", "ring 1", "mode 5", "audio 1"}));

    auto* k7 = openHeadset(0x0417);
    EXPECT_FALSE(k7->isSupported(FEATURE_TYPE_BT_DFU));
}

// The products that update their radio firmware run from 0x0413 to 0x0416,
// both ends included.
TEST_F(TamsorCommandOnDevice, RadioFirmwareUpdateRangeHoldsItsEndsAndNotTheirNeighbours)
{
    const std::pair<uint16_t, bool> products[] = {{0x0412, false}, {0x0413, true}, {0x0416, true}, {0x0417, false}};
    for (const auto& [product, supported] : products) {
        SCOPED_TRACE(product);
        // Asks the command that openHeadset returns, because `command` still holds the one opened
        // in SetUp.
        EXPECT_EQ(openHeadset(product)->isSupported(FEATURE_TYPE_BT_DFU), supported);
    }
}

TEST_F(TamsorCommandOnDevice, TamsorInterface)
{
    signOn();
    // Both interfaces are reached through the command's own query object. `atd` is only checked
    // for being found; the calls below go through `tamsor`.
    ITamsorCommand* tamsor = nullptr;
    ASSERT_TRUE(command->getQuery()->query(&tamsor));
    IATDCommand* atd = nullptr;
    ASSERT_TRUE(command->getQuery()->query(&atd));
    EXPECT_EQ(tamsor->Alert(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(tamsor->GetProducts(), DM_RESULT_SUCCESS);
    EXPECT_EQ(tamsor->GetDeviceInterface(), DM_RESULT_SUCCESS);
    EXPECT_EQ(tamsor->ATDRejectCall(true), DM_RESULT_SUCCESS);
    // The flag and the 3 travel together in one value, listed as "handoff 7" below.
    EXPECT_EQ(tamsor->CallHandOff(true, 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->HeadsetPairing(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(headset.outputChanges(), (Changes{"signon 1", "exclusive 1", "alert 1", "mode 5", "products 1",
                                                "interface 1", "reject 1", "handoff 7", "pairing 1"}));

    struct Level {
        uint8_t device;
        BTPowerLevel level;
    };
    // The device counts its power levels from 0 and the interface from 1, so 0 is level 1 and 2 is
    // level 3. A 3 from the device has no counterpart and reads as unknown.
    for (Level l : {Level{0, BT_POWER_LEVEL_1}, Level{2, BT_POWER_LEVEL_3}, Level{3, BT_POWER_LEVEL_UNKNOWN}}) {
        headset.set({.btPower = l.device, .volumeStep = 7, .atdVolume = 4});
        EXPECT_EQ(tamsor->getBTPowerLevel(), l.level);
    }
    // This and the next value were set in the last pass of the loop.
    EXPECT_EQ(tamsor->getVolumeStepLevel(), 7);
    EXPECT_EQ(tamsor->getATDVolumeLevel(), 4);
    ASSERT_EQ(tamsor->setBTPowerMode(BT_POWER_LEVEL_2), DM_RESULT_SUCCESS);
    // Level 2 is written as 1, the reverse of the mapping read above.
    EXPECT_EQ((*headset.lastFeature())[5], 1);
    // A level out of range is not refused: the call succeeds and writes 0, the value of level 1.
    ASSERT_EQ(tamsor->setBTPowerMode(static_cast<BTPowerLevel>(9)), DM_RESULT_SUCCESS);
    EXPECT_EQ((*headset.lastFeature())[5], 0);
    ASSERT_EQ(tamsor->setATDMute(true), DM_RESULT_SUCCESS);
    bool mute = false;
    ASSERT_EQ(tamsor->getATDMute(mute), DM_RESULT_SUCCESS);
    EXPECT_TRUE(mute);
    sim.setNotResponding(true);
    // These getters have no result code. A failed read gives 0, which a caller cannot tell from a
    // real step of 0; only the power level has an unknown value.
    EXPECT_EQ(tamsor->getVolumeStepLevel(), 0);
    EXPECT_EQ(tamsor->getBTPowerLevel(), BT_POWER_LEVEL_UNKNOWN);
    sim.setNotResponding(false);
}

TEST_F(TamsorCommandOnDevice, SettingsRecordIsAppliedOnceInOrder)
{
    ts::ScopedSpeed fast(20);
    // Every field starts where the default record changes it.
    headset.set({.buttons = {0xCF, 0x70, 0xD8, 0xD7}, .bandwidth = 3, .sensors = 0x0FFF, .volumes = 2 << 6});
    sim.clearTransfers();
    DeviceSettings settings;
    ASSERT_EQ(command->UpdateDeviceConfiguration(settings), DM_RESULT_SUCCESS);
    // The sensor steps build on each other. Auto transfer clears bit 0 (255 to 254), auto pause
    // clears bit 8, seen in the high byte as 15 to 14, and the hookswitch lock clears bit 6 (254
    // to 190). The mute tone volume goes from 2 << 6 to 1 << 6, which is 64.
    EXPECT_EQ(headset.featureChanges(),
              (Changes{"bandwidth 1", "volumes 64", "ring 1", "answer 0", "sensors 254", "sensorsHigh 14",
                       "sensors 190", "dialTone 0", "sensing 0"}));

    sim.clearTransfers();
    // One refused entry stops the whole record: nothing is written, not even the settings that
    // were applied above.
    settings.refused = 1;
    EXPECT_EQ(command->UpdateDeviceConfiguration(settings), DM_RESULT_FAIL);
    EXPECT_TRUE(sim.writes().empty());

    // A fresh record, so that the refused entry is gone and auto transfer is the only change from
    // the defaults.
    settings = DeviceSettings{};
    settings.autoTransfer.value = true;
    headset.set({.sensors = 0});
    ASSERT_EQ(command->UpdateDeviceConfiguration(settings), DM_RESULT_SUCCESS);
    // Starting from 0, both low bits must have been set. They are looked up in the last report
    // written, so the settings applied after auto transfer must have kept them.
    EXPECT_EQ((*headset.lastFeature())[3] & 0x3, SENSOR_CONTROL_ENABLED);

    VolumeControlOrientation orientation = VOLUME_CONTROL_ORIENTATION_LEFT;
    EXPECT_EQ(command->getVolumeControlOrientation(orientation), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setA2DPEnabled(true), DM_RESULT_NOT_SUPPORTED);
}

} // namespace
