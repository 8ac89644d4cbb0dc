/*
 * Checks how BaseHostCommand reads and writes the settings of a simulated headset. A test puts a
 * raw value into the device with store, calls a setter or getter, and compares the answer with
 * what stored returns or with the transfers the simulated device recorded. Settings that share one
 * value are described in the packedRows table, which two tests walk to see that neighbouring
 * fields survive and that a failed read leads to no write. The other tests deal with values out of
 * range, unsupported features, one-bit settings, output pulses and a device without attributes.
 */
#include "SettingsFixture.h"

#include "DeviceOnHandle.h"

#include "support/LogCapture.h"

using namespace settingstest;

namespace {

using Setter = std::function<DMResult(BaseHostCommand&, int)>;
using Getter = std::function<DMResult(BaseHostCommand&, int&)>;

// Wraps an enumeration or bool setter so that a table can call it with an int. The cast is
// unchecked on purpose of the tests below: a number outside the enumeration, such as 4 for a ring
// tone, reaches the setter itself.
template <class E>
Setter setterOf(DMResult (BaseHostCommand::*set)(E))
{
    return [set](BaseHostCommand& c, int v) { return (c.*set)(static_cast<E>(v)); };
}

// The int seeds the getter's argument and is written back even when the call fails. A test can
// thus see whether a failing getter cleared its argument or left it alone.
template <class E>
Getter getterOf(DMResult (BaseHostCommand::*get)(E&) const)
{
    return [get](BaseHostCommand& c, int& v) {
        E value = static_cast<E>(v);
        DMResult r = (c.*get)(value);
        v = static_cast<int>(value);
        return r;
    };
}

// One packed field: its value's usage and width, the values it takes, and
// the new value for a current value c and an argument v.
struct PackedRow {
    const char* name;
    uint8_t usage;
    uint32_t width; // bits of the whole value
    std::vector<int> values;
    Setter set;
    // Empty for the bandwidth rows, whose value is then not read back.
    Getter get;
    std::function<uint32_t(uint32_t c, int v)> expected;
};

// Each row carries its own model of the new value, worked out apart from the code under test.
// Setters with overloads, such as setMuteTone, need the explicit template argument to choose one.
std::vector<PackedRow> packedRows()
{
    // Replaces one field: keep masks out the old bits and the argument is shifted in. For the VOIP
    // ring, shift 2 and keep 0xF3 turn a current 0xFF with argument 1 into 0x04 | 0xF3 = 0xF7.
    auto field = [](int shift, uint32_t keep) {
        return [=](uint32_t c, int v) { return (static_cast<uint32_t>(v) << shift) | (c & keep); };
    };
    // Wide band sets the lower bit of a two-bit field and leaves the upper one as it was; the
    // other values clear both. For PSTN, a current 0x02 becomes 0x03 when set to wide and 0x00
    // otherwise.
    auto bandwidth = [](uint32_t wide, uint32_t narrow) {
        return [=](uint32_t c, int v) { return v == AUDIO_BANDWIDTH_WIDE_BAND ? (c | wide) : (c & narrow); };
    };
    // The final mask holds the result to the eight bits of this value: clearing 0x02 in 0xFF gives
    // 0xFD.
    auto flag = [](uint32_t bit) {
        return [=](uint32_t c, int v) { return v ? (c | bit) : (c & ~bit & 0xFF); };
    };
    using C = BaseHostCommand;
    // The volumes stop at 2 although their fields are two bits wide; 3 is tried later as a value
    // to be refused.
    const std::vector<int> ring = {0, 1, 2, 3}, volume = {0, 1, 2}, band = {0, 1, 2}, onOff = {0, 1};
    // Layout the rows describe: 0xC8 holds four two-bit ring tones, 0xC2 five two-bit volumes, and
    // 0xA2 three two-bit bandwidths. In 0xAA, bits 0 and 1 are flags, bits 2 and 3 the audio
    // limit, and bits 4 to 7 the TWA period.
    return {
        {"PSTN ring", 0xC8, 8, ring, setterOf(&C::setPSTNRing), getterOf(&C::getPSTNRing), field(0, 0xFC)},
        {"VOIP ring", 0xC8, 8, ring, setterOf(&C::setVOIPRing), getterOf(&C::getVOIPRing), field(2, 0xF3)},
        {"mobile ring", 0xC8, 8, ring, setterOf(&C::setMobileRing), getterOf(&C::getMobileRing), field(4, 0xCF)},
        {"mute tone", 0xC8, 8, ring, setterOf<eDeviceRingTone>(&C::setMuteTone),
         getterOf<eDeviceRingTone>(&C::getMuteTone), field(6, 0x3F)},
        {"tone volume", 0xC2, 10, volume, setterOf(&C::setToneVolume), getterOf(&C::getToneVolume), field(0, 0x3FC)},
        {"PSTN ring volume", 0xC2, 10, volume, setterOf(&C::setPSTNRingVolume), getterOf(&C::getPSTNRingVolume),
         field(2, 0x3F3)},
        {"VOIP ring volume", 0xC2, 10, volume, setterOf(&C::setVOIPRingVolume), getterOf(&C::getVOIPRingVolume),
         field(4, 0x3CF)},
        {"mute-tone volume", 0xC2, 10, volume, setterOf(&C::setMuteToneVolume), getterOf(&C::getMuteToneVolume),
         field(6, 0x33F)},
        {"mobile ring volume", 0xC2, 10, volume, setterOf(&C::setMobileRingVolume),
         getterOf(&C::getMobileRingVolume), field(8, 0xFF)},
        {"PSTN bandwidth", 0xA2, 6, band, setterOf(&C::setPSTNBandwidth), nullptr, bandwidth(0x01, 0x3C)},
        {"VOIP bandwidth", 0xA2, 6, band, setterOf(&C::setVOIPBandwidth), nullptr, bandwidth(0x04, 0x33)},
        {"mobile bandwidth", 0xA2, 6, band, setterOf(&C::setMobileBandwidth), nullptr, bandwidth(0x10, 0x0F)},
        {"anti-startle", 0xAA, 8, onOff, setterOf(&C::setAntiStartleEnabled), getterOf(&C::getAntiStartleEnabled),
         flag(0x01)},
        {"G616", 0xAA, 8, onOff, setterOf(&C::setG616Enabled), getterOf(&C::getG616Enabled), flag(0x02)},
        {"audio limit", 0xAA, 8, {0, 1, 2}, setterOf(&C::setAudioLimit), getterOf(&C::getAudioLimit),
         field(2, 0xF3)},
        {"TWA period", 0xAA, 8, {0, 1, 2, 3, 4}, setterOf(&C::setTWAPeriod), getterOf(&C::getTWAPeriod),
         field(4, 0x0F)},
    };
}

} // namespace

TEST_F(SettingsDevice, EachPackedSetterChangesOnlyItsOwnField)
{
    // Needed for the rows on 0xAA: without feature support the hearing-protection getters answer
    // DM_RESULT_NOT_SUPPORTED, as a later test shows.
    command->setFeatureSupported(0xF); // anti-startle, G616, audio limiting, TWA period
    for (const PackedRow& row : packedRows()) {
        SCOPED_TRACE(row.name);
        // Ones across the whole value: 0x3F for width 6, 0xFF for 8 and 0x3FF for 10.
        const uint32_t all = (1u << row.width) - 1;
        // Empty, full and the two alternating patterns put each neighbouring bit in both states,
        // so a setter that wrongly sets or clears one is noticed. At width 8 the alternating
        // patterns are 0x55 and 0xAA.
        for (uint32_t current : {0u, all, 0x155u & all, 0x2AAu & all}) {
            for (int v : row.values) {
                // Stored afresh for each argument, because the previous setter call has changed
                // the value.
                store(row.usage, current);
                ASSERT_EQ(DM_RESULT_SUCCESS, row.set(*command, v)) << current << " " << v;
                EXPECT_EQ(row.expected(current, v), stored(row.usage)) << current << " " << v;
                if (row.get) {
                    int read = -1;
                    EXPECT_EQ(DM_RESULT_SUCCESS, row.get(*command, read));
                    EXPECT_EQ(v, read);
                }
            }
        }
    }
}

TEST_F(SettingsDevice, AFailedReadWritesNothingAndAValueOutsideItsFieldIsRefused)
{
    for (const PackedRow& row : packedRows()) {
        SCOPED_TRACE(row.name);
        store(row.usage, 0x55);
        // Clears the record so that featureWrites counts what this one setter call causes.
        sim.clearTransfers();
        // A setter has to know the current value to preserve the neighbouring fields. Writing
        // after a failed read would replace them with bits that never came from the device.
        sim.failNext(1, Korvane::Platform::io::kError, Korvane::Platform::SimTransferFilter::FeatureRead);
        EXPECT_NE(DM_RESULT_SUCCESS, row.set(*command, row.values.back()));
        EXPECT_EQ(0u, featureWrites());
        EXPECT_EQ(0x55u, stored(row.usage));
    }
    // One past the enumeration, and a value that would reach the next field.
    const struct {
        const char* name;
        uint8_t usage;
        Setter set;
        int value;
    } outside[] = {
        {"VOIP ring", 0xC8, setterOf(&BaseHostCommand::setVOIPRing), 4},
        {"PSTN ring", 0xC8, setterOf(&BaseHostCommand::setPSTNRing), 0x10},
        {"mute tone", 0xC8, setterOf<eDeviceRingTone>(&BaseHostCommand::setMuteTone), -1},
        {"tone volume", 0xC2, setterOf(&BaseHostCommand::setToneVolume), 3},
        {"mobile ring volume", 0xC2, setterOf(&BaseHostCommand::setMobileRingVolume), 7},
        {"audio limit", 0xAA, setterOf(&BaseHostCommand::setAudioLimit), 3},
        {"TWA period", 0xAA, setterOf(&BaseHostCommand::setTWAPeriod), 8},
    };
    // Unchecked, 4 as VOIP ring would shift to 0x10 and land in the mobile ring, as would 0x10 as
    // PSTN ring. A tone volume of 3 fits its two bits but is not one of the volumes. No feature
    // support is set in this test, so the refusal of the two 0xAA values does not depend on it.
    for (const auto& c : outside) {
        SCOPED_TRACE(c.name);
        store(c.usage, 0);
        sim.clearTransfers();
        EXPECT_EQ(DM_RESULT_ILLEGAL_ARGUMENT, c.set(*command, c.value));
        EXPECT_EQ(0u, featureWrites());
        EXPECT_EQ(0u, stored(c.usage));
    }
}

TEST_F(SettingsDevice, GettersCheckWhatTheDeviceHolds)
{
    // Field 3 is no volume: cleared first by two getters, kept by the others.
    store(0xC2, 0x3FF);
    struct {
        Getter get;
        int expected;
    } volumes[] = {
        {getterOf(&BaseHostCommand::getToneVolume), 9},      {getterOf(&BaseHostCommand::getPSTNRingVolume), 0},
        {getterOf(&BaseHostCommand::getVOIPRingVolume), 0},  {getterOf(&BaseHostCommand::getMuteToneVolume), 9},
        {getterOf(&BaseHostCommand::getMobileRingVolume), 9},
    };
    for (auto& v : volumes) {
        // The value 9 fits no two-bit field, so it can be told apart both from a cleared argument
        // and from the 3 held by the device.
        int value = 9;
        EXPECT_EQ(DM_RESULT_FAIL, v.get(*command, value));
        EXPECT_EQ(v.expected, value);
    }
    // Ring tones accept 3; the PSTN ring and the mute tone are not checked at all.
    store(0xC8, 0xFF);
    // With 0xFF stored, each two-bit tone field holds 3, for example (0xFF >> 2) & 3 for the VOIP
    // ring.
    int tone = -1;
    EXPECT_EQ(DM_RESULT_SUCCESS, getterOf(&BaseHostCommand::getVOIPRing)(*command, tone));
    EXPECT_EQ(3, tone);
    EXPECT_EQ(DM_RESULT_SUCCESS, getterOf(&BaseHostCommand::getPSTNRing)(*command, tone));
    EXPECT_EQ(3, tone);

    // Whole values and bandwidths.
    store(0xA7, 6);
    // These tone controls fill a value of their own, without neighbours. The 6 stored for PSTN
    // reads as maximum treble, while this 7 for VOIP makes the getter fail.
    store(0xA8, 7);
    // Bit 2 is the wide-band bit of VOIP, and the PSTN bits are zero. One stored value therefore
    // has to read as wide for one line and narrow for the other.
    store(0xA2, 0x04);
    ToneLevel level = TONE_LEVEL_MAX_BASS;
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getPSTNToneControl(level));
    EXPECT_EQ(TONE_LEVEL_MAX_TREBLE, level);
    EXPECT_EQ(DM_RESULT_FAIL, command->getVOIPToneControl(level));
    AudioBandwidth band = AUDIO_BANDWIDTH_UNKNOWN;
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getVOIPBandwidth(band));
    EXPECT_EQ(AUDIO_BANDWIDTH_WIDE_BAND, band);
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getPSTNBandwidth(band));
    EXPECT_EQ(AUDIO_BANDWIDTH_NARROW_BAND, band);
    store(0x9F, 2);
    store(0xA6, 1);
    // Both variables start at values other than the expected ones, so a getter that left them
    // alone would be noticed.
    ActiveCallRing ring = ACTIVE_CALL_RING_IGNORE;
    PowerLevel power = POWER_LEVEL_FIXED_LOW;
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getActiveCallRing(ring));
    EXPECT_EQ(ACTIVE_CALL_RING_RING_CONTINUOUS, ring);
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getPowerMode(power));
    EXPECT_EQ(POWER_LEVEL_ADAPTIVE_MEDIUM, power);
    ASSERT_EQ(DM_RESULT_SUCCESS, command->setActiveCallRing(ACTIVE_CALL_RING_RING_ONCE));
    EXPECT_EQ(1u, stored(0x9F));
}

TEST_F(SettingsDevice, HearingProtectionNeedsTheFeatureAndAnswersTheTWAPeriodCarefully)
{
    TWAPeriod period = TWA_PERIOD_UNKNOWN;
    bool on = true;
    AudioLimit limit = AUDIO_LIMIT_EIGHTY;
    // A refused getter still fills in its argument with a fixed answer: eight hours for the
    // period, false for the flag and off for the limit. A caller that ignores the result gets
    // these.
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, command->getTWAPeriod(period));
    EXPECT_EQ(TWA_PERIOD_EIGHT_HOURS, period);
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, command->getAntiStartleEnabled(on));
    EXPECT_FALSE(on);
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, command->getAudioLimit(limit));
    EXPECT_EQ(AUDIO_LIMIT_OFF, limit);

    command->setFeatureSupported(0xF);
    testsupport::LogCapture log;
    // Puts 7 into the field that starts at bit 4. The getter rejects it, logs the number and
    // answers eight hours again.
    store(0xAA, 0x70);
    EXPECT_EQ(DM_RESULT_FAIL, command->getTWAPeriod(period));
    EXPECT_EQ(TWA_PERIOD_EIGHT_HOURS, period);
    EXPECT_TRUE(log.contains("Unsupported value: 7 for TWA period received from device"));
    // Bits 2 and 3 now hold 3, a number setAudioLimit refuses. The getter does not check it and
    // passes it on with success, unlike the TWA period above.
    store(0xAA, 0x0C);
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getAudioLimit(limit));
    EXPECT_EQ(3, static_cast<int>(limit)); // stored as the device holds it
}

TEST_F(SettingsDevice, OneBitSettingsOutputsAndOrientation)
{
    using C = BaseHostCommand;
    const struct {
        const char* name;
        uint8_t usage;
        DMResult (C::*get)(bool&) const;
        DMResult (C::*set)(bool);
    } flags[] = {
        {"OTA", 0xA4, &C::getOTAEnabled, &C::setOTAEnabled},
        {"Bluetooth", 0xCB, &C::getBTInterfaceEnabled, &C::setBTInterfaceEnabled},
        {"auto-connect", 0xCC, &C::getBTAutoConnectEnabled, &C::setBTAutoConnectEnabled},
        {"ACL polling", 0x97, &C::getACLPollingEnabled, &C::setACLPollingEnabled},
        {"A2DP", 0x41, &C::getA2DPEnabled, &C::setA2DPEnabled},
        {"audio sensing", 0xD7, &C::getAudioSensing, &C::setAudioSensing},
        {"answer on don", 0x70, &C::getAnswerOnDon, &C::setAnswerOnDon},
    };
    for (const auto& f : flags) {
        SCOPED_TRACE(f.name);
        // True comes first, so the following false has a set bit to clear.
        for (bool value : {true, false}) {
            ASSERT_EQ(DM_RESULT_SUCCESS, (*command.*f.set)(value));
            EXPECT_EQ(value ? 1u : 0u, stored(f.usage, kFlags));
            // Starts at the opposite value, so the match below has to come from the getter.
            bool read = !value;
            EXPECT_EQ(DM_RESULT_SUCCESS, (*command.*f.get)(read));
            EXPECT_EQ(value, read);
        }
    }
    store(0x66, 1, kFlags);
    store(0x3A, 1, kFlags);
    bool on = false;
    EXPECT_EQ(DM_RESULT_SUCCESS, command->isPasswordProtected(on));
    EXPECT_TRUE(on);
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getDialToneActive(on));
    EXPECT_TRUE(command->isSupported(FEATURE_TYPE_AUTO_ANSWER));
    // Voice commands are not on this device; the dial tone is declared constant.
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, command->setBTVoiceCommandEnabled(true));
    store(0xD8, 1, kFlags);
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getDialTone(on));
    // Drops the transfers of the read just made. The empty list below then shows that the refused
    // setter did not talk to the device at all.
    sim.clearTransfers();
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, command->setDialTone(false));
    EXPECT_TRUE(sim.transfers().empty());
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, command->getDECTMode(on));
    SensorControl sensor = SENSOR_CONTROL_UNDEFINED;
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, command->getAutoPause(sensor));
    EXPECT_EQ(SENSOR_CONTROL_UNDEFINED, sensor);
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, command->setVoicePrompt(SENSOR_CONTROL_ENABLED));

    // Outputs: restore defaults is set once; an orientation is a pulse.
    sim.clearTransfers();
    ASSERT_EQ(DM_RESULT_SUCCESS, command->restoreDefaultSettings());
    ASSERT_EQ(1u, outputs().size());
    EXPECT_TRUE(bit(outputs()[0], 0xDF));
    // An unknown orientation is sent with the same usage as left, 0x42.
    for (auto [orientation, usage] : {std::pair{VOLUME_CONTROL_ORIENTATION_RIGHT, 0x43},
                                      std::pair{VOLUME_CONTROL_ORIENTATION_LEFT, 0x42},
                                      std::pair{VOLUME_CONTROL_ORIENTATION_UNKNOWN, 0x42}}) {
        sim.clearTransfers();
        ASSERT_EQ(DM_RESULT_SUCCESS, command->setVolumeControlOrientation(orientation));
        // A pulse is two output reports: the first has the bit set and the second has it cleared
        // again.
        ASSERT_EQ(2u, outputs().size());
        EXPECT_TRUE(bit(outputs()[0], static_cast<uint8_t>(usage)));
        EXPECT_FALSE(bit(outputs()[1], static_cast<uint8_t>(usage)));
    }
    sim.clearTransfers();
    // The failed report still appears in the record, so a count of one means the attempt to set
    // was made and no clearing report followed.
    sim.failNext(1, Korvane::Platform::io::kError, Korvane::Platform::SimTransferFilter::Output);
    EXPECT_NE(DM_RESULT_SUCCESS, command->setVolumeControlOrientation(VOLUME_CONTROL_ORIENTATION_RIGHT));
    EXPECT_EQ(1u, sim.outputs().size()); // not cleared after a failed set

    VolumeControlOrientation orientation = VOLUME_CONTROL_ORIENTATION_LEFT;
    // The answer depends on the headset id. For 0x89 the getter succeeds but reports unknown,
    // replacing the initial left; for 7 it answers DM_RESULT_NOT_SUPPORTED.
    command->setHeadsetID(static_cast<HeadsetType>(0x89));
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getVolumeControlOrientation(orientation));
    EXPECT_EQ(VOLUME_CONTROL_ORIENTATION_UNKNOWN, orientation);
    command->setHeadsetID(static_cast<HeadsetType>(7));
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, command->getVolumeControlOrientation(orientation));
}

TEST_F(SettingsDevice, ExtendedSettingsPassValuesThrough)
{
    // The raw 5 comes back in the enumeration unchanged, hence the comparison as an int.
    store(0x58, 5);
    VoiceMuteReminder reminder = VOICE_MUTE_REMINDER_OFF;
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getVoiceMuteReminder(reminder));
    EXPECT_EQ(5, static_cast<int>(reminder));
    // 600 is 0x258 and needs more than one byte; if the value were cut to eight bits, 0x58 = 88
    // would be stored.
    ASSERT_EQ(DM_RESULT_SUCCESS, command->setMuteReminderInterval(600));
    EXPECT_EQ(600u, stored(0x27));
    uint16_t interval = 0;
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getMuteReminderInterval(interval));
    EXPECT_EQ(600, interval);
    // This overload takes the mute-tone enumeration and writes a value of its own at 0xAF. The
    // overload for eDeviceRingTone in packedRows changes bits 6 and 7 of 0xC8 instead.
    ASSERT_EQ(DM_RESULT_SUCCESS, command->setMuteTone(MUTE_TONE_SINGLE_TONE));
    EXPECT_EQ(2u, stored(0xAF));
    ASSERT_EQ(DM_RESULT_SUCCESS, command->setMuteReminder(MUTE_REMINDER_TIMED));
    EXPECT_EQ(2u, stored(0x5A));
    store(0x7D, 0x41);
    int32_t model = 0;
    EXPECT_EQ(DM_RESULT_SUCCESS, command->getModelID(model));
    EXPECT_EQ(0x41, model);
    // Not on this device.
    VolumeTone volumeTone = VOLUME_TONE_MIN_MAX_ONLY;
    // The refused getter also resets its argument to 0, which the next check relies on.
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, command->getVolumeTone(volumeTone));
    EXPECT_EQ(0, static_cast<int>(volumeTone));
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, command->setVolumeTone(VOLUME_TONE_AT_EVERY_LEVEL));
}

TEST_F(SettingsDevice, WithoutAttributesTheGatedSettingsSaySo)
{
    // Opens the same simulated headset a second time. The fixture's own device keeps its handle
    // and attributes and is not involved in the calls below.
    HIDAL_Device* handle = hidal_open(hidaltest::pathOf(sim).c_str());
    ASSERT_NE(handle, nullptr);
    ::Device* bare = newDeviceOnHandle(handle); // no attributes set
    {
        // The inner block ends the command's life before the device under it is released at the
        // end of the test.
        std::unique_ptr<BaseHostCommand, IDisposableDeleter> plain(new BaseHostCommand(bare));
        testsupport::LogCapture log;
        LineType line = LINE_TYPE_VOIP;
        VolumeControlOrientation orientation = VOLUME_CONTROL_ORIENTATION_LEFT;
        int32_t model = 7;
        bool on = true;
        TWAPeriod period = TWA_PERIOD_UNKNOWN;
        EXPECT_EQ(DM_RESULT_FAIL, plain->getPhoneLine(line));
        EXPECT_EQ(DM_RESULT_FAIL, plain->restoreDefaultSettings());
        EXPECT_EQ(DM_RESULT_FAIL, plain->getVolumeControlOrientation(orientation));
        EXPECT_EQ(VOLUME_CONTROL_ORIENTATION_UNKNOWN, orientation);
        EXPECT_EQ(DM_RESULT_FAIL, plain->getModelID(model));
        EXPECT_EQ(0, model);
        // Four calls above answer DM_RESULT_FAIL for lack of attributes, and the log must hold the
        // message at least that many times.
        EXPECT_GE(log.matching("DeviceAttributes are not initialized").size(), 4u);
        // These settings report the missing attributes as an unsupported feature rather than a
        // failure, and the TWA period still falls back to eight hours.
        EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, plain->getAnswerOnDon(on));
        EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, plain->getTWAPeriod(period));
        EXPECT_EQ(TWA_PERIOD_EIGHT_HOURS, period);
        // The argument is judged before the attributes are looked for; otherwise this call would
        // answer DM_RESULT_FAIL like getPhoneLine above.
        EXPECT_EQ(DM_RESULT_ILLEGAL_ARGUMENT, plain->setPhoneLine(static_cast<LineType>(3)));
    }
    bare->Release();
}
