/*
 * Runs FrellCommand and FrellEvent against a simulated base and checks both the answers they give
 * and the reports that reach the base. Typically a test opens the base, sets its state or versions
 * through the simulator, calls the command and reads back what was written. Several refusals are
 * also checked for output arguments that keep their values or for an empty transfer list. The
 * password test searches the captured log too, since the bytes must not appear there.
 */
#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/FrellDevice/FrellCommand.h"
#include "DeviceManager/FrellDevice/FrellEvent.h"
#include "Platform/SimDescriptorBuilder.h"
#include "simdevices/FrellSim.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace familytest;
using simdevices::FrellOptions;
using simdevices::FrellSim;
namespace ts = Korvane::TimeSeam;

namespace {

using Changes = std::vector<std::string>;

class FrellOnDevice : public FamilyLayer {
protected:
    // May be called again within a test: it opens a device for the given options and replaces
    // command, so a feature mask set on the earlier command does not belong to the new one.
    void openBase(const FrellOptions& options = {})
    {
        // Descriptor and simulator get the same options so that they agree on the reports. The
        // command is built on the device, so opening has to come first.
        open(FrellSim::descriptor(options), FrellSim::properties());
        base.start(sim, options);
        command = installCommand(new FrellCommand(device));
    }

    FrellSim base;
    FrellCommand* command = nullptr;
    // Direct input reads wait 100 ms of seam time.
    ts::ScopedSpeed fast{20};
};

TEST_F(FrellOnDevice, AudioLinkStateAndSwitch)
{
    openBase();
    // Link values 0 to 5 are readable: 2 means mono on, the others mono off. Value 6 fails, and
    // the state passed in must survive that.
    for (uint8_t link = 0; link <= 6; ++link) {
        SCOPED_TRACE(int(link));
        base.set({.link = link});
        // Starts as a value that no successful read in this loop gives, so a result that was not
        // stored would show.
        AudioState state = AUDIO_STATE_STEREOON;
        if (link == 6) {
            EXPECT_EQ(command->getAudioState(state), DM_RESULT_FAIL);
            EXPECT_EQ(state, AUDIO_STATE_STEREOON);
        } else {
            EXPECT_EQ(command->getAudioState(state), DM_RESULT_SUCCESS);
            EXPECT_EQ(state, link == 2 ? AUDIO_STATE_MONOON : AUDIO_STATE_MONOOFF);
        }
    }
    ts::ScopedSpeed fast(20);
    const ts::TimePoint start = ts::now();
    ASSERT_EQ(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
    // Signing on takes at least 800 ms, measured on the seam clock.
    EXPECT_GE(ts::now() - start, std::chrono::milliseconds(800));
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_STEREOON), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOOFF), DM_RESULT_SUCCESS);
    // The list also proves the order: sign-on and exclusive come before the audio changes, and the
    // refused stereo request leaves no entry between audio 1 and audio 0.
    EXPECT_EQ(base.changes(), (Changes{"signon 1", "exclusive 1", "version 1", "version 0", "audio 1", "audio 0"}));
}

TEST_F(FrellOnDevice, VersionTextsHandOutTheFirstWord)
{
    openBase();
    // The arguments are base, remote and tuning. 0x0A05 prints as 0a.5: the high byte is padded to
    // two hex digits, the low byte is not. 0xFFFF for the remote reads as 0. The tuning word is
    // two characters, low byte first, so 0x2041 is A and a space, and the text ends at the space.
    base.setVersions(0x0A05, 0xFFFF, 0x2041);
    struct Case {
        VersionType type;
        const wchar_t* text;
    };
    for (const Case& c : {Case{VERSION_TYPE_USB, L"1a0"}, Case{VERSION_TYPE_BASE, L"0a.5"}, Case{VERSION_TYPE_REMOTE, L"0"},
                          Case{VERSION_TYPE_TUNING, L"A"}}) {
        wchar_t text[8] = {};
        EXPECT_EQ(command->getVersion(c.type, text, 8), DM_RESULT_SUCCESS) << c.type;
        EXPECT_STREQ(text, c.text);
    }
    wchar_t text[8] = L"keep";
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BLUETOOTH, text, 8), DM_RESULT_NOT_SUPPORTED);
    // A text of only white space leaves the buffer as it was.
    base.setVersions(0x0102, 0x0102, 0x2020);
    EXPECT_EQ(command->getVersion(VERSION_TYPE_TUNING, text, 8), DM_RESULT_SUCCESS);
    EXPECT_STREQ(text, L"keep");

    // 0x012A becomes 01.2a, five characters plus a terminator: four places are refused with
    // nothing written, six are just enough.
    base.setVersions(0x012A, 0, 0);
    wchar_t four[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, four, 4), DM_RESULT_FAIL);
    EXPECT_EQ(std::wstring(four, 4), L"xxxx");
    wchar_t six[6];
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, six, 6), DM_RESULT_SUCCESS);
    EXPECT_STREQ(six, L"01.2a");
}

// A text as long as the caller's buffer leaves no room for its terminator: the
// answer is a failure, and neither the buffer nor the guard after it changes.
TEST_F(FrellOnDevice, AVersionAsLongAsTheBufferIsRefusedUntouched)
{
    openBase();
    base.setVersions(0x0A05, 0x012A, 0x4241);
    struct Case {
        VersionType type;
        std::wstring text;
    };
    for (const Case& c : {Case{VERSION_TYPE_USB, L"1a0"}, Case{VERSION_TYPE_BASE, L"0a.5"},
                          Case{VERSION_TYPE_REMOTE, L"01.2a"}, Case{VERSION_TYPE_TUNING, L"AB"}}) {
        SCOPED_TRACE(c.type);
        const auto length = static_cast<uint32_t>(c.text.size());
        // One character more than the first call is told about. For 0a.5 the buffer has 5 places
        // and the call names 4, so a terminator written at index 4 would hit the guard.
        const std::wstring untouched(length + 1, L'x');
        std::wstring buffer = untouched; // the last character is the guard
        EXPECT_EQ(command->getVersion(c.type, buffer.data(), length), DM_RESULT_FAIL);
        EXPECT_EQ(buffer, untouched);
        // One more place is enough, which puts the limit exactly at the text length plus 1.
        EXPECT_EQ(command->getVersion(c.type, buffer.data(), length + 1), DM_RESULT_SUCCESS);
        EXPECT_STREQ(buffer.c_str(), c.text.c_str());
    }
}

TEST_F(FrellOnDevice, PasswordReportLayoutAndItsBytesStayOutOfTheLog)
{
    openBase();
    testsupport::LogCapture log;
    const uint8_t five[] = {'s', '3', 'c', 'r', 't'};
    ASSERT_EQ(command->setData(CUSTOM_DATA_PASSWORD, five, 5), DM_RESULT_SUCCESS);
    // Report id, operation, then the password padded with zeros to the 8-byte report.
    EXPECT_EQ(base.rawReports(), (std::vector<Bytes>{{0x03, 0x10, 's', '3', 'c', 'r', 't', 0x00}}));
    EXPECT_TRUE(log.contains("password not shown"));
    // Lines are lowered first so that the password text is found in either case; 73 33 63 are the
    // bytes of s3c as a hex dump would print them.
    for (std::string line : log.lines()) {
        std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(line.find("73 33 63"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3crt"), std::string::npos) << line;
    }

    sim.clearTransfers();
    // Two header bytes and six password bytes would fill all 8 and leave no closing zero, so five
    // is the longest password.
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(command->setData(CUSTOM_DATA_PASSWORD, six, 6), DM_RESULT_FAIL);
    EXPECT_TRUE(sim.writes().empty());
    // An empty password is valid even with a null pointer and goes out as six zero bytes.
    ASSERT_EQ(command->setData(CUSTOM_DATA_PASSWORD, nullptr, 0), DM_RESULT_SUCCESS);
    EXPECT_EQ(base.rawReports(), (std::vector<Bytes>{{0x03, 0x10, 0, 0, 0, 0, 0, 0}}));
}

// A negative length, and an output report with no room for the header, are
// refused before the report is built; nothing is written.
TEST_F(FrellOnDevice, PasswordRefusedWithoutRoomOrWithANegativeLength)
{
    const uint8_t password[] = {'p', 'w'};
    // Confirms the report size first, then tries the refused calls. A failed ASSERT here leaves
    // just the lambda, so the remaining cases still run.
    auto check = [&](FrellCommand& frell, int32_t size) {
        ASSERT_EQ(frell.getOutputReportSize(), size);
        EXPECT_EQ(frell.setData(CUSTOM_DATA_PASSWORD, password, -1), DM_RESULT_ILLEGAL_ARGUMENT);
        EXPECT_EQ(frell.SetPassword(password, -2), DM_RESULT_ILLEGAL_ARGUMENT);
        // Even an empty password needs three bytes: report id, operation and the closing zero. The
        // 8-byte report would accept it, and that write would break the check below.
        if (size < 3) {
            EXPECT_EQ(frell.setData(CUSTOM_DATA_PASSWORD, password, 0), DM_RESULT_FAIL);
            EXPECT_EQ(frell.setData(CUSTOM_DATA_PASSWORD, nullptr, 0), DM_RESULT_FAIL);
        }
        EXPECT_TRUE(sim.writes().empty());
    };
    // Without the output part the size is 1, the report id alone; with it, one payload byte makes
    // 2.
    auto descriptor = [](bool output) {
        constexpr uint32_t kVar = sim::kData | sim::kVariable;
        sim::DescriptorBuilder b;
        b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
        b.reportId(1).logical(0, 1).reportSize(1).reportCount(1).usage(0xB7).input(kVar).inputPadding(7);
        if (output)
            b.reportId(FrellSim::kRaw).logical(0, 255).reportSize(8).reportCount(1).usage(0x20).output(kVar);
        return b.endCollection().bytes();
    };
    struct Case {
        const char* name;
        Bytes descriptor;
        int32_t size;
    };
    for (const Case& c : {Case{"no output report", descriptor(false), 1}, Case{"two-byte output report", descriptor(true), 2},
                          Case{"the base's own", FrellSim::descriptor(), 8}}) {
        SCOPED_TRACE(c.name);
        open(c.descriptor, FrellSim::properties());
        check(*installCommand(new FrellCommand(device)), c.size);
    }

    SCOPED_TRACE("no attributes");
    // A device made straight on a handle reports an output size of 0, one less than a device whose
    // descriptor merely has no output report.
    HIDAL_Device* again = hidal_open(pathOf(sim).c_str());
    ASSERT_NE(again, nullptr);
    ::Device* bare = newDeviceOnHandle(again);
    {
        // The inner scope destroys the command before its device is released below.
        std::unique_ptr<FrellCommand, IDisposableDeleter> lone(new FrellCommand(bare));
        check(*lone, 0);
    }
    bare->Release();
}

TEST_F(FrellOnDevice, VOIPRingFallsBackToItsOwnValue)
{
    openBase();
    eDeviceRingTone tone = DEVICE_RING_TONE_TYPE_1;
    // The stored ring is zero-based: 2 reads as type 3, and type 2 is written as 1. The value 4
    // has no ring type here and fails.
    base.set({.voipRing = 4});
    EXPECT_EQ(command->getVOIPRing(tone), DM_RESULT_FAIL);
    base.set({.voipRing = 2});
    EXPECT_EQ(command->getVOIPRing(tone), DM_RESULT_SUCCESS);
    EXPECT_EQ(tone, DEVICE_RING_TONE_TYPE_3);
    // Link and dsp get nonzero values because the written state is compared as a whole: the setter
    // must send them back as they were.
    base.set({.link = 2, .voipRing = 0, .dsp = 0x11});
    ASSERT_EQ(command->setVOIPRing(DEVICE_RING_TONE_TYPE_2), DM_RESULT_SUCCESS);
    EXPECT_EQ(base.written(), (FrellSim::State{.link = 2, .voipRing = 1, .dsp = 0x11}));

    // With the packed value the base's ring setting is used and 0xC7 is left alone.
    openBase({.packedRing = true});
    sim.clearTransfers();
    ASSERT_EQ(command->setVOIPRing(DEVICE_RING_TONE_TYPE_2), DM_RESULT_SUCCESS);
    // Stops the test before an empty optional is dereferenced. It also proves that a report went
    // out, so the 0 below is a field left alone and not a missing write.
    ASSERT_TRUE(base.written().has_value());
    EXPECT_EQ(base.written()->voipRing, 0);
}

TEST_F(FrellOnDevice, FeatureSupportAndRefusedSettings)
{
    openBase();
    // The mask 0x0A is binary 1010. With it anti-startle is off while G616 and the TWA period are
    // on.
    command->setFeatureSupported(0x0A);
    EXPECT_FALSE(command->isSupported(FEATURE_TYPE_ANTI_STARTLE));
    EXPECT_TRUE(command->isSupported(FEATURE_TYPE_G616));
    EXPECT_TRUE(command->isSupported(FEATURE_TYPE_TWA_PERIOD));
    for (FeatureType f : {FEATURE_TYPE_DFU, FEATURE_TYPE_BATTERY_LEVEL, FEATURE_TYPE_HEADSET_CONFERENCE_MODE,
                          FEATURE_TYPE_DONGLE, FEATURE_TYPE_AUTO_ANSWER})
        EXPECT_TRUE(command->isSupported(f)) << f;
    // A base opened without this option loses auto answer, which the default base above has.
    openBase({.tiltora = false});
    EXPECT_FALSE(command->isSupported(FEATURE_TYPE_AUTO_ANSWER));

    sim.clearTransfers();
    // These start values must still be there after the refused getters, and the transfer list must
    // stay empty: the refusals are given without asking the base.
    eDeviceRingTone tone = DEVICE_RING_TONE_TYPE_3;
    AudioBandwidth bandwidth = AUDIO_BANDWIDTH_WIDE_BAND;
    VolumeLevel volume = VOLUME_LEVEL_STANDARD;
    EXPECT_EQ(command->getPSTNRing(tone), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setPSTNRing(DEVICE_RING_TONE_TYPE_1), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getPSTNBandwidth(bandwidth), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getPSTNRingVolume(volume), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getMobileRing(tone), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setMobileBandwidth(AUDIO_BANDWIDTH_NARROW_BAND), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getMobileRingVolume(volume), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(tone, DEVICE_RING_TONE_TYPE_3);
    EXPECT_EQ(bandwidth, AUDIO_BANDWIDTH_WIDE_BAND);
    EXPECT_EQ(volume, VOLUME_LEVEL_STANDARD);
    EXPECT_TRUE(sim.transfers().empty());
}

TEST_F(FrellOnDevice, DSPValueAsTheOmbrelBase)
{
    openBase();
    command->setFeatureSupported(0x0F);
    base.set({.dsp = 0x6B});
    // For 0x6B the getter answers FAIL and still stores eight hours, so a changed value alone does
    // not mean success.
    TWAPeriod period = TWA_PERIOD_UNKNOWN;
    EXPECT_EQ(command->getTWAPeriod(period), DM_RESULT_FAIL);
    EXPECT_EQ(period, TWA_PERIOD_EIGHT_HOURS);
    ASSERT_EQ(command->setTWAPeriod(TWA_PERIOD_FOUR_HOURS), DM_RESULT_SUCCESS);
    // Going from 0x6B to 0x2B clears bit 6 alone; the low bits 0x0B pass through unchanged.
    EXPECT_EQ(base.written(), (FrellSim::State{.dsp = 0x2B}));
}

TEST_F(FrellOnDevice, VolumeButtonsLeaveTheComputerVolumeAlone)
{
    AudioDeviceID speaker = addHeadsetAudio("Frell Base");
    openBase();
    FrellEvent* events = installEvents(new FrellEvent(device));
    // Subscribed before the reports are sent, so that the recorder hears both buttons.
    recorder.subscribe(*events);
    // The presses reach listeners as button 1 and button 2, but must not turn into writes to the
    // computer's output volume.
    run(events, {{"volume up", base.buttons({0xB1}), {"button 1"}},
                 {"volume down", base.buttons({0xB2}), {"button 2"}}});
    EXPECT_EQ(takeAudioWrites(speaker, AudioScope::Output), 0u);
}

} // namespace
