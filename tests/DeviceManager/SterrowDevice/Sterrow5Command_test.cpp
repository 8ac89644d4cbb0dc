/*
 * Runs Sterrow5Command against a simulated headset that packs several settings into the bits of
 * one feature report. A setter has to read the report, change its own field and write the whole
 * value back, so the tests load a value with setValue, call the command and compare what was
 * written. Refused values, failed reads and unsupported settings must leave no write behind.
 * Transfers pile up in the simulator, so the table tests clear them before each case.
 */
#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/SterrowDevice/Sterrow5Command.h"
#include "simdevices/Sterrow5Sim.h"

#include <gtest/gtest.h>

#include <functional>

using namespace familytest;
using simdevices::Sterrow5Sim;

namespace {

class Sterrow5CommandOnDevice : public FamilyLayer {
protected:
    void SetUp() override
    {
        FamilyLayer::SetUp();
        open(Sterrow5Sim::descriptor(), Sterrow5Sim::properties());
        headset.start(sim);
        // The command belongs to the device just opened; a test that opens another one has to
        // install a new command.
        command = installCommand(new Sterrow5Command(device));
    }

    Sterrow5Sim headset;
    Sterrow5Command* command = nullptr;
};

TEST_F(Sterrow5CommandOnDevice, PackedSettingsKeepTheirNeighbours)
{
    // before and written are whole report values, so a change to a neighbouring field shows as
    // well.
    struct Case {
        const char* name;
        uint8_t report;
        uint16_t before;
        std::function<DMResult(Sterrow5Command&)> set;
        uint16_t written;
    };
    // The voip ring tone sits in bits 2-3: type 3 is stored as 2, so 0xFF becomes 0xFB with the
    // other bits kept. The mobile tone has bits 4-5, where type 2 is stored as 1 and gives 0x10.
    // In the volumes report voip has bits 4-5, the mute tone 6-7 and mobile 8-9, so turning the
    // mute tone off takes 0x3FF to 0x33F. Bandwidth is bit 1 of a single byte: 0x1FF loses that
    // bit and the bits above the byte, leaving 0xFD.
    const Case cases[] = {
        {"bandwidth wide", Sterrow5Sim::kBandwidth, 0x41, [](auto& c) { return c.setVOIPBandwidth(AUDIO_BANDWIDTH_WIDE_BAND); }, 0x43},
        {"bandwidth narrow", Sterrow5Sim::kBandwidth, 0x43, [](auto& c) { return c.setVOIPBandwidth(AUDIO_BANDWIDTH_NARROW_BAND); }, 0x41},
        {"bandwidth narrow, high bits", Sterrow5Sim::kBandwidth, 0x1FF, [](auto& c) { return c.setVOIPBandwidth(AUDIO_BANDWIDTH_NARROW_BAND); }, 0xFD},
        {"voip ring tone", Sterrow5Sim::kRings, 0xFF, [](auto& c) { return c.setVOIPRing(DEVICE_RING_TONE_TYPE_3); }, 0xFB},
        {"mobile ring tone", Sterrow5Sim::kRings, 0x00, [](auto& c) { return c.setMobileRing(DEVICE_RING_TONE_TYPE_2); }, 0x10},
        {"voip ring volume standard", Sterrow5Sim::kVolumes, 0x000, [](auto& c) { return c.setVOIPRingVolume(VOLUME_LEVEL_STANDARD); }, 0x010},
        {"mobile ring volume low", Sterrow5Sim::kVolumes, 0x3FF, [](auto& c) { return c.setMobileRingVolume(VOLUME_LEVEL_LOW); }, 0x1FF},
        {"mute tone off", Sterrow5Sim::kVolumes, 0x3FF, [](auto& c) { return c.setMuteToneVolume(VOLUME_LEVEL_OFF); }, 0x33F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded before the clear, so that only the setter's own transfers are left to look at.
        headset.setValue(c.report, c.before);
        sim.clearTransfers();
        ASSERT_EQ(c.set(*command), DM_RESULT_SUCCESS);
        EXPECT_EQ(headset.written(c.report), c.written);
    }
}

TEST_F(Sterrow5CommandOnDevice, SettersRefuseValuesOutsideTheirFieldWithoutATransfer)
{
    // A two-bit field cannot hold 4 or 7, and without a check the extra bits would spill into its
    // neighbour. It could hold a volume of 3, but that is no level and is refused too.
    const std::function<DMResult(Sterrow5Command&)> sets[] = {
        [](auto& c) { return c.setVOIPRing(static_cast<eDeviceRingTone>(7)); },
        [](auto& c) { return c.setMobileRing(static_cast<eDeviceRingTone>(4)); },
        [](auto& c) { return c.setMobileRing(static_cast<eDeviceRingTone>(-1)); },
        [](auto& c) { return c.setVOIPRingVolume(static_cast<VolumeLevel>(3)); },
        [](auto& c) { return c.setMuteToneVolume(static_cast<VolumeLevel>(4)); },
        [](auto& c) { return c.setMobileRingVolume(static_cast<VolumeLevel>(-1)); },
    };
    for (size_t i = 0; i < std::size(sets); ++i) {
        sim.clearTransfers();
        EXPECT_EQ(sets[i](*command), DM_RESULT_ILLEGAL_ARGUMENT) << i;
        // Looks at transfers, not only writes: the value is refused before the report is even
        // read.
        EXPECT_TRUE(sim.transfers().empty()) << i;
    }
    // The largest value of each field still goes through.
    EXPECT_EQ(command->setVOIPRing(static_cast<eDeviceRingTone>(3)), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setMobileRingVolume(VOLUME_LEVEL_STANDARD), DM_RESULT_SUCCESS);
}

TEST_F(Sterrow5CommandOnDevice, GettersReadTheirField)
{
    // The voip field holds 1 here and 2 in the next value; both read as low.
    headset.setValue(Sterrow5Sim::kVolumes, 0x010);
    VolumeLevel level = VOLUME_LEVEL_STANDARD;
    EXPECT_EQ(command->getVOIPRingVolume(level), DM_RESULT_SUCCESS);
    EXPECT_EQ(level, VOLUME_LEVEL_LOW);
    headset.setValue(Sterrow5Sim::kVolumes, 0x2A0); // mobile 2, mute tone 2, voip 2
    for (auto get : {&Sterrow5Command::getVOIPRingVolume, &Sterrow5Command::getMuteToneVolume,
                     &Sterrow5Command::getMobileRingVolume}) {
        // Reset to a level none of the getters should give, so that each has to store its own
        // result.
        level = VOLUME_LEVEL_OFF;
        EXPECT_EQ(((*command).*get)(level), DM_RESULT_SUCCESS);
        EXPECT_EQ(level, VOLUME_LEVEL_LOW);
    }
    // The mobile field is 3, which is no level: the getter fails and leaves the caller's value
    // alone. The mute tone in the same report is 0 and still reads as off, so one bad field does
    // not spoil the others.
    headset.setValue(Sterrow5Sim::kVolumes, 0x300);
    level = VOLUME_LEVEL_STANDARD;
    EXPECT_EQ(command->getMobileRingVolume(level), DM_RESULT_FAIL);
    EXPECT_EQ(level, VOLUME_LEVEL_STANDARD);
    EXPECT_EQ(command->getMuteToneVolume(level), DM_RESULT_SUCCESS);
    EXPECT_EQ(level, VOLUME_LEVEL_OFF);

    // (0x24 >> 2) & 3 = 1 is type 2, and (0x24 >> 4) & 3 = 2 is type 3; types count from 1, the
    // stored values from 0.
    headset.setValue(Sterrow5Sim::kRings, 0x24); // voip 1, mobile 2
    eDeviceRingTone tone = DEVICE_RING_TONE_TYPE_1;
    EXPECT_EQ(command->getVOIPRing(tone), DM_RESULT_SUCCESS);
    EXPECT_EQ(tone, DEVICE_RING_TONE_TYPE_2);
    EXPECT_EQ(command->getMobileRing(tone), DM_RESULT_SUCCESS);
    EXPECT_EQ(tone, DEVICE_RING_TONE_TYPE_3);

    AudioBandwidth bandwidth = AUDIO_BANDWIDTH_UNKNOWN;
    // Only bit 1 is set here, and in 0xFD below only bit 1 is clear, so the other bits must have
    // no say.
    headset.setValue(Sterrow5Sim::kBandwidth, 0x02);
    EXPECT_EQ(command->getVOIPBandwidth(bandwidth), DM_RESULT_SUCCESS);
    EXPECT_EQ(bandwidth, AUDIO_BANDWIDTH_WIDE_BAND);
    headset.setValue(Sterrow5Sim::kBandwidth, 0xFD);
    EXPECT_EQ(command->getVOIPBandwidth(bandwidth), DM_RESULT_SUCCESS);
    EXPECT_EQ(bandwidth, AUDIO_BANDWIDTH_NARROW_BAND);
}

TEST_F(Sterrow5CommandOnDevice, SetterWritesNothingWhenItsReadFails)
{
    sim.setNotResponding(true);
    eDeviceRingTone tone = DEVICE_RING_TONE_TYPE_1;
    // The getter shows what the failed read gives. setVOIPRing passes that result on, while the
    // other setters turn it into a plain failure.
    const DMResult readResult = command->getVOIPRing(tone);
    ASSERT_NE(readResult, DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setVOIPRing(DEVICE_RING_TONE_TYPE_2), readResult);
    EXPECT_EQ(command->setMobileRing(DEVICE_RING_TONE_TYPE_2), DM_RESULT_FAIL);
    EXPECT_EQ(command->setVOIPBandwidth(AUDIO_BANDWIDTH_WIDE_BAND), DM_RESULT_FAIL);
    EXPECT_EQ(command->setMuteToneVolume(VOLUME_LEVEL_LOW), DM_RESULT_FAIL);
    sim.setNotResponding(false);
    // Without the old value the neighbouring fields are unknown, so a write would overwrite them;
    // the setter has to stop at the failed read.
    EXPECT_TRUE(sim.writes().empty());
}

TEST_F(Sterrow5CommandOnDevice, OnlyTheVOIPRingSetterAnswersWithTheReadsOwnResult)
{
    // A device whose features lack the ring and volume values: the read gives 5, not 1.
    constexpr uint32_t var = sim::kData | sim::kVariable;
    // Replaces the device from SetUp by one whose only feature is usage 0xA2. The read then
    // answers not supported, which can be told apart from the plain failure of the other setters.
    open(sim::DescriptorBuilder().usagePage(0xFFA0).usage(0x01).collection(sim::kApplication)
             .reportId(1).logical(0, 255).reportSize(8).reportCount(1).usage(0xA2).feature(var)
             .endCollection().bytes(),
         Sterrow5Sim::properties());
    // The command made in SetUp was for the device just replaced.
    command = installCommand(new Sterrow5Command(device));
    EXPECT_EQ(command->setVOIPRing(DEVICE_RING_TONE_TYPE_2), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setMobileRing(DEVICE_RING_TONE_TYPE_2), DM_RESULT_FAIL);
    EXPECT_EQ(command->setVOIPRingVolume(VOLUME_LEVEL_LOW), DM_RESULT_FAIL);
    EXPECT_EQ(command->setMuteToneVolume(VOLUME_LEVEL_LOW), DM_RESULT_FAIL);
    EXPECT_EQ(command->setMobileRingVolume(VOLUME_LEVEL_LOW), DM_RESULT_FAIL);
    EXPECT_TRUE(sim.writes().empty());
}

TEST_F(Sterrow5CommandOnDevice, UnsupportedSettingsDoNotTouchTheDevice)
{
    sim.clearTransfers();
    // The three variables start with values that must still be there after the refused getters.
    AudioLimit limit = AUDIO_LIMIT_EIGHTY;
    bool flag = true;
    eDeviceRingTone tone = DEVICE_RING_TONE_TYPE_3;
    EXPECT_EQ(command->setAudioLimit(AUDIO_LIMIT_OFF), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getAudioLimit(limit), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getG616Enabled(flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setAntiStartleEnabled(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getPSTNRing(tone), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setPSTNRingVolume(VOLUME_LEVEL_LOW), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(limit, AUDIO_LIMIT_EIGHTY);
    EXPECT_TRUE(flag);
    EXPECT_EQ(tone, DEVICE_RING_TONE_TYPE_3);
    // Not even a read may go out for a setting this command does not support.
    EXPECT_TRUE(sim.transfers().empty());
    // Reached through the inherited query object.
    IDeviceSettings* settings = nullptr;
    ASSERT_TRUE(command->getQuery()->query(&settings));
    // A call through the interface must reach the same refusal as a call on the command itself.
    EXPECT_EQ(settings->setPSTNRing(DEVICE_RING_TONE_TYPE_1), DM_RESULT_NOT_SUPPORTED);
}

TEST_F(Sterrow5CommandOnDevice, VersionsAndFeatures)
{
    // The version is written as hex digits without the leading zero, so 0x0215 becomes "215". The
    // base and USB versions both come out as this value.
    headset.setValue(Sterrow5Sim::kBaseVersion, 0x0215);
    wchar_t text[16] = L"?";
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, text, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"215");
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, text, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"215");
    // Three digits need room for a terminator as well, so a buffer of 3 is too small.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, text, 3), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(command->getVersion(VERSION_TYPE_REMOTE, text, 16), DM_RESULT_NOT_SUPPORTED);
    sim.setNotResponding(true);
    // The same request succeeded above, so the failure shows that the version is read from the
    // device again and not remembered.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, text, 16), DM_RESULT_FAIL);
    sim.setNotResponding(false);

    for (int f = 0; f <= 19; ++f) {
        // Peripheral support depends on the device, so the expected value is asked from the
        // command. Any other number from 0 to 19 that is not named here must be unsupported.
        const bool expected = f == FEATURE_TYPE_BATTERY_LEVEL || f == FEATURE_TYPE_HEADSET_CONFERENCE_MODE ||
                              f == FEATURE_TYPE_DONGLE ||
                              (f == FEATURE_TYPE_PERIPHERAL_DEVICE && command->isPeripheralDevice());
        EXPECT_EQ(command->isSupported(static_cast<FeatureType>(f)), expected) << f;
    }
}

} // namespace
