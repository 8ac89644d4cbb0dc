// Tolva settings over a simulated base: packed fields, bandwidth bits,
// enumeration ranges, the phone line and the settings it lacks.
#include "TolvaFixture.h"

#include "Foundation/Converter.h"
#include "support/LogCapture.h"

#include <functional>

namespace {

using tolvatest::TolvaOnDevice;

// A packed setter reads the value, replaces its own field and writes the result once. 0xC2 holds
// four two-bit volumes: low mute tone puts 1 in bits 6 and 7, so 0xFF becomes 0x7F, and standard
// VOIP ring puts 2 in bits 4 and 5, giving 0x20.
TEST_F(TolvaOnDevice, PackedAndWholeSettersWriteTheirField)
{
    // Each row gives the value the base holds before the call and the single value the setter must
    // write. The current values are chosen so that a change outside the field would show.
    struct Case {
        const char* name;
        uint16_t usage;
        uint32_t current;
        std::function<DMResult(TolvaCommand&)> set;
        uint32_t written;
    } cases[] = {
        {"VOIP wide band", 0xA2, 0x1, [](TolvaCommand& c) { return c.setVOIPBandwidth(AUDIO_BANDWIDTH_WIDE_BAND); }, 0x3},
        {"VOIP narrow band", 0xA2, 0x3, [](TolvaCommand& c) { return c.setVOIPBandwidth(AUDIO_BANDWIDTH_NARROW_BAND); }, 0x1},
        {"PSTN narrow band", 0xA2, 0x3, [](TolvaCommand& c) { return c.setPSTNBandwidth(AUDIO_BANDWIDTH_NARROW_BAND); }, 0x2},
        {"PSTN unknown band", 0xA2, 0x3, [](TolvaCommand& c) { return c.setPSTNBandwidth(AUDIO_BANDWIDTH_UNKNOWN); }, 0x0},
        {"mute tone volume", 0xC2, 0xFF, [](TolvaCommand& c) { return c.setMuteToneVolume(VOLUME_LEVEL_LOW); }, 0x7F},
        {"tone volume", 0xC2, 0x1FF, [](TolvaCommand& c) { return c.setToneVolume(VOLUME_LEVEL_OFF); }, 0xFC},
        {"VOIP ring volume", 0xC2, 0x0, [](TolvaCommand& c) { return c.setVOIPRingVolume(VOLUME_LEVEL_STANDARD); }, 0x20},
        {"PSTN ring volume", 0xC2, 0xFF, [](TolvaCommand& c) { return c.setPSTNRingVolume(VOLUME_LEVEL_LOW); }, 0xF7},
        {"TWA period", 0xAA, 0x75, [](TolvaCommand& c) { return c.setTWAPeriod(TWA_PERIOD_FOUR_HOURS); }, 0x25},
        {"audio limit", 0xAA, 0x1FF, [](TolvaCommand& c) { return c.setAudioLimit(AUDIO_LIMIT_EIGHTY); }, 0xFB},
        {"anti-startle on keeps every bit", 0xAA, 0x100, [](TolvaCommand& c) { return c.setAntiStartleEnabled(true); }, 0x101},
        {"anti-startle off", 0xAA, 0x1FF, [](TolvaCommand& c) { return c.setAntiStartleEnabled(false); }, 0xFE},
        {"G616 off", 0xAA, 0xFF, [](TolvaCommand& c) { return c.setG616Enabled(false); }, 0xFD},
        {"VOIP ring tone", 0xC7, 0x0, [](TolvaCommand& c) { return c.setVOIPRing(DEVICE_RING_TONE_TYPE_3); }, 0x2},
        {"phone line mobile", 0xC3, 0x0, [](TolvaCommand& c) { return c.setPhoneLine(LINE_TYPE_MOBILE); }, 0x2},
        {"power mode", 0xA6, 0x0, [](TolvaCommand& c) { return c.setPowerMode(POWER_LEVEL_ADAPTIVE_HIGH); }, 0x2},
    };
    // Several rows start from 0x1FF to show what happens above the low byte: tone volume off
    // writes 0xFC and anti-startle off writes 0xFE, both losing bit 8. Anti-startle on keeps it,
    // from 0x100 to 0x101.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base->setFeature(c.usage, c.current);
        // Cleared after the base is set up, so that only the setter's own write is compared.
        clear();
        EXPECT_EQ(c.set(*command), DM_RESULT_SUCCESS);
        EXPECT_EQ(featureWrites(c.usage), std::vector<uint32_t>{c.written});
    }
    // A packed setter whose first read fails computes from 0.
    base->setFeature(0xC2, 0xFF);
    clear();
    // Only the read fails and the write after it goes through. Low is 1 in bits 6 and 7, so 0x40
    // is written, and the other three volumes, all 3 before, become 0 while the call still reports
    // success.
    base->device().failNext(1, Korvane::Platform::io::kError);
    EXPECT_EQ(command->setMuteToneVolume(VOLUME_LEVEL_LOW), DM_RESULT_SUCCESS);
    EXPECT_EQ(featureWrites(0xC2), std::vector<uint32_t>{0x40});
}

TEST_F(TolvaOnDevice, GettersTakeTheirFieldAndCheckTheRange)
{
    // Bits 4 and 5 of 0x30 hold 3, which is beyond the volume range: the call fails and the
    // caller's value stays. 0x20 holds 2, which is standard.
    base->setFeature(0xC2, 0x30);
    VolumeLevel volume = VOLUME_LEVEL_LOW;
    EXPECT_EQ(command->getVOIPRingVolume(volume), DM_RESULT_FAIL);
    EXPECT_EQ(volume, VOLUME_LEVEL_LOW);
    base->setFeature(0xC2, 0x20);
    EXPECT_EQ(command->getVOIPRingVolume(volume), DM_RESULT_SUCCESS);
    EXPECT_EQ(volume, VOLUME_LEVEL_STANDARD);

    // 0x55 serves three getters. The field from bit 4 holds 5, bits 2 and 3 hold 1, which is the
    // limit of eighty-five, and bit 0 is set, so anti-startle is on.
    base->setFeature(0xAA, 0x55);
    TWAPeriod period = TWA_PERIOD_TWO_HOURS;
    EXPECT_EQ(command->getTWAPeriod(period), DM_RESULT_SUCCESS);
    // Unlike a volume, an out-of-range period is no failure: the call succeeds and answers
    // unknown.
    EXPECT_EQ(period, TWA_PERIOD_UNKNOWN);
    bool on = false;
    EXPECT_EQ(command->getAntiStartleEnabled(on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
    AudioLimit limit = AUDIO_LIMIT_OFF;
    EXPECT_EQ(command->getAudioLimit(limit), DM_RESULT_SUCCESS);
    EXPECT_EQ(limit, AUDIO_LIMIT_EIGHTY_FIVE);

    // Bit 1 belongs to VOIP and bit 0 to PSTN, so 0x2 means wide band for VOIP only.
    base->setFeature(0xA2, 0x2);
    AudioBandwidth band = AUDIO_BANDWIDTH_UNKNOWN;
    EXPECT_EQ(command->getVOIPBandwidth(band), DM_RESULT_SUCCESS);
    EXPECT_EQ(band, AUDIO_BANDWIDTH_WIDE_BAND);
    base->device().failNext(1, Korvane::Platform::io::kError);
    // The error is passed on, but the variable is written all the same and changes from wide to
    // narrow band. A caller can't count on its old value surviving a failure.
    EXPECT_NE(command->getPSTNBandwidth(band), DM_RESULT_SUCCESS);
    EXPECT_EQ(band, AUDIO_BANDWIDTH_NARROW_BAND) << "answered from 0 when the read fails";

    base->setFeature(0xA3, 1);
    EXPECT_EQ(command->getTiltoraEnabled(on = false), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);
    ASSERT_EQ(command->setDialTone(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(base->feature(0xD8), 1u);
}

TEST_F(TolvaOnDevice, PhoneLineAndMissingSettings)
{
    // The getter does not report a stored 2, the value setPhoneLine writes for mobile. It answers
    // PSTN and writes 0 back, so reading the phone line can change the base.
    base->setFeature(0xC3, 2);
    LineType line = LINE_TYPE_VOIP;
    EXPECT_EQ(command->getPhoneLine(line), DM_RESULT_SUCCESS);
    EXPECT_EQ(line, LINE_TYPE_PSTN);
    EXPECT_EQ(base->feature(0xC3), 0u) << "the base is corrected";

    testsupport::LogCapture log;
    // From here to the end of the test no call may reach the base, neither to read nor to write.
    // The empty transfer list at the end covers them all.
    clear();
    EXPECT_EQ(command->setPhoneLine(static_cast<LineType>(3)), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_TRUE(log.contains("Unknown value is not supported for phone line"));
    // Refused getters must leave the caller's variable as it was, so it is preset to a value that
    // can be recognised.
    eDeviceRingTone tone = DEVICE_RING_TONE_TYPE_2;
    EXPECT_EQ(command->getMuteTone(tone), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(tone, DEVICE_RING_TONE_TYPE_2);
    EXPECT_EQ(command->restoreDefaultSettings(), DM_RESULT_NOT_SUPPORTED);
    SensorControl sensor = SENSOR_CONTROL_ENABLED;
    EXPECT_EQ(command->getAutoPause(sensor), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(sensor, SENSOR_CONTROL_ENABLED);
    EXPECT_TRUE(base->device().transfers().empty());
}

// Raw report 3 requests fill the whole output report; the payload never reaches a log line.
TEST_F(TolvaOnDevice, PasswordAndLockRequestsInRawReport3)
{
    using Bytes = std::vector<uint8_t>;
    // Builds the expected report: id, request code, payload length, then the payload from byte 3,
    // with zeros up to the full output length. An empty payload leaves the length byte at 0.
    auto request = [](uint8_t id, uint8_t code, const Bytes& payload) {
        Bytes bytes(sim::TolvaBase::kOutputLength, 0);
        bytes[0] = id;
        bytes[1] = code;
        if (!payload.empty())
            bytes[2] = static_cast<uint8_t>(payload.size());
        std::copy(payload.begin(), payload.end(), bytes.begin() + 3);
        return bytes;
    };
    // The bytes run from 'K' to 'Q' and repeat, so a leak could be recognised in a log line both
    // as text and as hex.
    Bytes secret(30);
    for (size_t i = 0; i < secret.size(); ++i)
        secret[i] = static_cast<uint8_t>('K' + i % 7);
    // Capturing starts before the first send, so the check at the end covers the log lines of
    // every request below.
    testsupport::LogCapture log;

    EXPECT_EQ(command->setData(CUSTOM_DATA_PASSWORD, secret.data(), 30), DM_RESULT_SUCCESS);
    EXPECT_EQ(outputs().back(), request(0x03, 0x10, secret));
    // The simulated base has taken the password over, which confirms the layout from the receiving
    // side as well.
    EXPECT_EQ(base->password(), secret);
    clear();
    // 30 bytes is the longest password accepted. One more byte, or a negative length, fails before
    // anything is sent.
    EXPECT_EQ(command->setData(CUSTOM_DATA_PASSWORD, secret.data(), 31), DM_RESULT_FAIL);
    EXPECT_EQ(command->setData(CUSTOM_DATA_FEATURE_LOCK, secret.data(), -1), DM_RESULT_FAIL);
    EXPECT_TRUE(outputs().empty());
    // A null pointer is accepted with length 0 and sends the request with an empty payload.
    EXPECT_EQ(command->setData(CUSTOM_DATA_PASSWORD, nullptr, 0), DM_RESULT_SUCCESS);
    EXPECT_EQ(outputs().back(), request(0x03, 0x10, {}));
    EXPECT_EQ(command->getData(CUSTOM_DATA_FEATURE_LOCK), DM_RESULT_SUCCESS);
    EXPECT_EQ(outputs().back(), request(0x03, 0x16, {}));
    // The base reads the lock with the low byte first: 0x01, 0x0F, 0x00, 0x00 gives 0x0F01.
    const Bytes lock = {0x01, 0x0F, 0x00, 0x00};
    EXPECT_EQ(command->setData(CUSTOM_DATA_FEATURE_LOCK, lock.data(), 4), DM_RESULT_SUCCESS);
    EXPECT_EQ(outputs().back(), request(0x03, 0x15, lock));
    EXPECT_EQ(base->featureLock(), 0x0F01u);
    // These kinds can't be asked for through getData, and the answer is an illegal argument, not a
    // failed transfer.
    for (CustomData kind : {CUSTOM_DATA_RAW_DATA_WRITE, CUSTOM_DATA_PULSE, CUSTOM_DATA_HEADSET_SERIAL_NUMBER})
        EXPECT_EQ(command->getData(kind), DM_RESULT_ILLEGAL_ARGUMENT) << kind;
    EXPECT_EQ(command->setData(CUSTOM_DATA_RAW_HID_PIPE_DATA, lock.data(), 4), DM_RESULT_ILLEGAL_ARGUMENT);

    // The hex form is made with the spaced converter, so a dump in that format would be found. The
    // first four bytes are searched for as plain text.
    std::string hex = bcdtostr_spaced(secret.data(), 8);
    std::string text(secret.begin(), secret.begin() + 4);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(hex), std::string::npos) << line;
        EXPECT_EQ(line.find(text), std::string::npos) << line;
    }
}

TEST_F(TolvaOnDevice, RawWritesReadsAndPulse)
{
    using Bytes = std::vector<uint8_t>;
    // Both expected reports start as zeros under id 0x0A. The second byte is 0 to enable and 1 to
    // disable.
    Bytes on(sim::TolvaBase::kOutputLength, 0), off = on;
    on[0] = off[0] = 0x0A;
    off[1] = 0x01;
    EXPECT_EQ(command->setI2CEnabled(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setI2CEnabled(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(outputs(), (std::vector<Bytes>{on, off}));

    clear();
    const Bytes raw = {0x03, 0x20, 0x01};
    // A raw write shorter than the output report is padded with zeros to the full length.
    EXPECT_EQ(command->setData(CUSTOM_DATA_RAW_DATA_WRITE, raw.data(), 3), DM_RESULT_SUCCESS);
    Bytes padded(sim::TolvaBase::kOutputLength, 0);
    std::copy(raw.begin(), raw.end(), padded.begin());
    EXPECT_EQ(outputs(), std::vector<Bytes>{padded});
    // One byte more than the report holds is refused, not cut short.
    Bytes tooLong(sim::TolvaBase::kOutputLength + 1, 0x03);
    EXPECT_EQ(command->setData(CUSTOM_DATA_RAW_DATA_WRITE, tooLong.data(), static_cast<int32_t>(tooLong.size())),
              DM_RESULT_FAIL);

    // The pulse goes through the persistent report (after its first-use sign-on).
    clear();
    // The raw writes above did not count as first use of the persistent report, so the sign-on
    // pair still comes ahead of the pulse of 0xF3. No data is needed for a pulse.
    EXPECT_EQ(command->setData(CUSTOM_DATA_PULSE, nullptr, 0), DM_RESULT_SUCCESS);
    EXPECT_EQ(outputBits(), (std::vector<tolvatest::Bits>{{0x8D}, {0x8D, 0x8F}, {0x8D, 0x8F, 0xF3}, {0x8D, 0x8F}}));

    // A raw read needs the report id and a length. One byte lacks the length and a length of 0 is
    // refused, while 0x05 with 0x10 asks for 16 bytes.
    const Bytes shortAsk = {0x05}, noLength = {0x05, 0x00}, ask = {0x05, 0x10};
    EXPECT_EQ(command->setData(CUSTOM_DATA_RAW_DATA_READ, shortAsk.data(), 1), DM_RESULT_FAIL);
    EXPECT_EQ(command->setData(CUSTOM_DATA_RAW_DATA_READ, noLength.data(), 2), DM_RESULT_FAIL);
    EXPECT_EQ(command->setData(CUSTOM_DATA_RAW_DATA_READ, ask.data(), 2), DM_RESULT_SUCCESS);

    uint8_t buffer[8] = {0x01};
    // A length of 0 is an illegal argument in both directions, even with a valid buffer.
    EXPECT_EQ(command->GetInputReport(buffer, 0), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(command->SetOutputReport(buffer, 0), DM_RESULT_ILLEGAL_ARGUMENT);

    // A caller's length beyond the report never puts more than the report on the wire.
    clear();
    Bytes big(64, 0);
    big[0] = 0x03;
    big[1] = 0x20;
    // The results are left unchecked because only the size on the wire matters here: no report
    // that goes out may be longer than kOutputLength.
    command->SetOutputReport(big.data(), static_cast<int32_t>(big.size()));
    command->setData(CUSTOM_DATA_RAW_OUTPUT_REPORT, big.data(), static_cast<int32_t>(big.size()));
    for (const Bytes& sent : outputs())
        EXPECT_LE(sent.size(), static_cast<size_t>(sim::TolvaBase::kOutputLength));
}

} // namespace
