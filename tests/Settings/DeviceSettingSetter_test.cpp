#include "SetterFixture.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/TamsorDevice/TamsorCommand.h"
#include "Foundation/StoredFile.h"
#include "Platform/SimDescriptorBuilder.h"
#include "Settings/RuntimeClientMode.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

using namespace settertest;
using namespace std::chrono_literals;
using Korvane::TimeSeam::now;
using testsupport::waitUntil;

namespace {

// Settings 29 to 32 exist only on devices with their feature; these headsets have none.
const std::vector<int> kFeaturesLacking = {29, 30, 31, 32};

std::vector<NDevSettingId> withLacking(std::initializer_list<int> values)
{
    std::set<int> all(values);
    all.insert(kFeaturesLacking.begin(), kFeaturesLacking.end());
    std::vector<NDevSettingId> out;
    for (int v : all)
        out.push_back(static_cast<NDevSettingId>(v));
    return out;
}

} // namespace

TEST_F(Setters, FirstGenerationMaskLocksItsBitsAndTheFeaturesTheDeviceLacks)
{
    struct Row {
        uint32_t mask;
        std::vector<NDevSettingId> locked;
    };
    const std::vector<Row> rows = {
        {0x0, withLacking({})},
        {0x100, withLacking({3})},                   // ringTonePstn
        {0x1 | 0x400000 | 0x2000000, withLacking({14, 20, 34})},
        {0x20000, withLacking({})},                  // twa's bit: locked either way
        {0x4000000, withLacking({})},                // a bit no setting has
    };
    for (const Row& row : rows) {
        headset.setLockWord(row.mask);
        DeviceSettingSetter setter(kHeadset, coordinator);
        EXPECT_TRUE(setter.isHIDValid());
        EXPECT_FALSE(setter.isConnectedValid());
        EXPECT_EQ(row.locked, setter.getLocked()) << std::hex << row.mask;
    }
    EXPECT_EQ(rows.size(), headset.lockRequests());
}

TEST_F(Setters, FeatureTypesTheDeviceHasLeaveTheirSettingsToTheMask)
{
    struct Row {
        uint8_t features;
        uint32_t mask;
        std::vector<NDevSettingId> locked;
    };
    const std::vector<Row> rows = {
        {0x1 | 0x2 | 0x8, 0x100, ids({3, 29})},     // no audio limiting: twa stays locked
        {0xF, 0x100, ids({3})},
        {0xF, 0x20000 | 0x80000, ids({29, 32})},    // the device's own locks of those settings
        {0x4, 0x0, ids({30, 31, 32})},
    };
    for (const Row& row : rows) {
        headset.setFeatureTypes(row.features);
        headset.setLockWord(row.mask);
        DeviceSettingSetter setter(kHeadset, coordinator);
        EXPECT_EQ(row.locked, setter.getLocked()) << int(row.features) << " / " << std::hex << row.mask;
    }
}

// Each of the four feature-bound settings follows its own feature type: a
// device that has one of them and not the others, or all but one, locks
// exactly the settings of the features it lacks.
TEST_F(Setters, EachFeatureBoundSettingAsksItsOwnFeature)
{
    struct Feature {
        uint8_t bit; // in the version report
        NDevSettingId setting;
    };
    const Feature features[] = {{0x1, DS_antiStartle}, {0x2, DS_G616}, {0x4, DS_twa}, {0x8, DS_twaPeriod}};
    for (const Feature& f : features) {
        for (const bool onlyThis : {true, false}) {
            const uint8_t has = onlyThis ? f.bit : static_cast<uint8_t>(0xF & ~f.bit);
            std::set<NDevSettingId> lacking;
            for (const Feature& g : features)
                if (!(has & g.bit))
                    lacking.insert(g.setting);
            headset.setFeatureTypes(has);
            headset.setLockWord(0);
            DeviceSettingSetter setter(kHeadset, coordinator);
            EXPECT_EQ(std::vector<NDevSettingId>(lacking.begin(), lacking.end()), setter.getLocked())
                << "features " << int(has);
        }
    }
}

TEST_F(Setters, SecondGenerationLockListIsTakenAsItCame)
{
    // This family reports each bit of its lock word as a code of its own: 0x0400 locks setting 17.
    hid2.setLockWord(0x0400 | 0x1);
    DeviceSettingSetter setter(kHid2, coordinator);
    EXPECT_EQ(ids({17}), setter.getLocked());
}

TEST_F(Setters, AnAnswerAfterTheWaitLeavesOnlyTheSoftwareLocks)
{
    writeLockFile(kHeadset, R"({"0": 3, "1": 17})");
    headset.setLockWord(0x1);
    {
        DeviceSettingSetter onTime(kHeadset, coordinator);
        EXPECT_EQ(withLacking({3, 14, 17}), onTime.getLocked());
    }
    headset.setHeld(true);
    DeviceSettingSetter late(kHeadset, coordinator);
    headset.setHeld(false); // the answer comes after the wait
    EXPECT_EQ(ids({3, 17}), late.getLocked());

    hid2.setSilent(true);
    writeLockFile(kHid2, R"({"0": 6})");
    DeviceSettingSetter silent(kHid2, coordinator);
    EXPECT_EQ(ids({6}), silent.getLocked());
}

TEST_F(Setters, SoftwareLockFilesAddWhatTheyHoldAndStopAtAFault)
{
    hid2.setSilent(true); // no device locks: the file alone counts
    // Nesting past the reader's limit is a syntax error like any other.
    const std::string deep = R"({"0": 3, "x": )" + std::string(1001, '[');
    struct Row {
        const char* content;
        std::vector<NDevSettingId> locked;
        bool faulty;
        size_t refused = 0; // numbers that name no setting, each refused alone
    };
    const std::vector<Row> rows = {
        {R"({"0": 3, "1": 17})", ids({3, 17}), false},
        {"null", {}, false},
        {"", {}, false},
        {R"({"0": 3, "1": "17", "2": 20})", ids({3}), true}, // a text member ends the reading
        {"[3, 4]", {}, true},
        {R"({"1": 5})", {}, false},                           // position 0 is missing; 1 is past the count
        {R"({"0": 7, "x": 9})", ids({7}), false},
        {R"({"0": 3, "1": 9)", ids({3, 9}), false},           // what parsed before the syntax error
        {R"({"0": 56})", ids({56}), false},
        {"\"text\"", {}, false},
        {deep.c_str(), ids({3}), false},
        {R"({"0": -1, "1": 3, "2": 57, "3": 4})", ids({3, 4}), false, 2},
        {R"({"0": 2.5, "1": 1e30, "2": 18446744073709551615, "3": 2147483648, "4": 5})", ids({5}), false, 4},
    };
    for (const Row& row : rows) {
        writeLockFile(kHid2, row.content);
        testsupport::LogCapture log;
        DeviceSettingSetter setter(kHid2, coordinator);
        EXPECT_EQ(row.locked, setter.getLocked()) << row.content;
        EXPECT_EQ(row.faulty, log.contains("Failed to deserialize device settings lock data")) << row.content;
        EXPECT_EQ(row.refused, log.matching("Software locks: refused entry").size()) << row.content;
        EXPECT_TRUE(log.contains("Loading software locks for device settings."));
    }
    std::filesystem::remove(lockFile(kHid2));
    DeviceSettingSetter none(kHid2, coordinator);
    EXPECT_TRUE(none.getLocked().empty());
}

// A lockable group change writes the lock set over the file: one that was not
// read whole is kept aside first, so that no lock it holds is lost.
TEST_F(Setters, ALockFileNotReadWholeIsMovedAsideBeforeAGroupChangeWritesOverIt)
{
    hid2.setSilent(true); // no device locks: the file alone counts
    const std::string tooLarge = R"({"0": 3})" + std::string(Korvane::kStoredFileLimit, ' ');
    struct Row {
        std::string content;
        std::vector<NDevSettingId> locked; // as read
        bool asideFirst;
    };
    const std::vector<Row> rows = {
        {R"({"0": 3, "1": "17", "2": 20})", ids({3}), true},
        {R"({"0": 3, "1": 20, "2": )", ids({3, 20}), true}, // the cut member is no lock
        {tooLarge, {}, true},
        {R"({"0": 3, "1": 9)", ids({3, 9}), true},
        {R"({"0": 3} {"0": 5})", ids({3}), true},
        {R"({"0": 3, "0": 5})", ids({5}), true}, // the first "0" is not read
        {R"({"0": 3, "1": true})", ids({3}), true},
        {R"({"0": 3, "1": null})", ids({3}), true},
        {R"({"0": -1, "1": 3})", ids({3}), true},
        {R"({"0": 7, "x": 9})", ids({7}), true},
        {R"({"1": 5})", {}, true},
        {"[3, 4]", {}, true},
        {"\"text\"", {}, true},
        {R"({"0": 3, "1": 17})", ids({3, 17}), false},
        {"null", {}, false},
        {"", {}, false},
    };
    const std::string path = lockFile(kHid2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content.substr(0, 40));
        std::filesystem::remove(path + ".corrupt");
        writeLockFile(kHid2, row.content);
        testsupport::LogCapture log;
        DeviceSettingSetter setter(kHid2, coordinator);
        EXPECT_EQ(row.locked, setter.getLocked());
        EXPECT_FALSE(std::filesystem::exists(path + ".corrupt")) << "reading moves nothing";
        ASSERT_EQ(0, setter.GroupSet({lockable(DS_ringToneVoip, DEV_SETTING_LOCKED)}, SettingsChangeSource(0)));
        std::set<NDevSettingId> expected(row.locked.begin(), row.locked.end());
        expected.insert(DS_ringToneVoip);
        EXPECT_EQ(Korvane::SoftwareLocks::format(expected), readLockFile(kHid2));
        EXPECT_EQ(row.asideFirst, log.contains("the software-lock file " + path + " cannot be read whole; a copy is kept as " +
                                               path + ".corrupt"));
        ASSERT_EQ(row.asideFirst, std::filesystem::exists(path + ".corrupt"));
        if (row.asideFirst) {
            std::ifstream in(path + ".corrupt", std::ios::binary);
            EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == row.content) << "the aside copy is whole";
        }
    }
    std::filesystem::remove(path + ".corrupt");
}

TEST_F(Setters, LockableGroupChangeWritesTheLockFileByteForByteAndTheDeviceLocks)
{
    hid2.setSilent(true);
    {
        DeviceSettingSetter setter(kHid2, coordinator);
        ASSERT_EQ(0, setter.GroupSet({lockable(DS_ringTonePstn, DEV_SETTING_LOCKED),
                                      lockable(DS_ringToneVoip, DEV_SETTING_LOCKED),
                                      lockable(DS_ringTonePstn, DEV_SETTING_NOT_LOCKED)},
                                     SettingsChangeSource(0)));
        EXPECT_EQ(ids({4}), setter.getLocked());
    }
    EXPECT_EQ("{\n\t\"0\" : 4\n}\n", readLockFile(kHid2));
    // First the device's locks are cleared (an empty list), then the new list
    // goes: the ring tone's code 0x0F16.
    const auto writes = hid2.lockWrites();
    ASSERT_EQ(2u, writes.size());
    EXPECT_EQ(0, writes[0][2]);
    EXPECT_EQ((std::vector<uint8_t>{2, 0x16, 0x0F}), std::vector<uint8_t>(writes[1].begin() + 2, writes[1].begin() + 5));

    {
        DeviceSettingSetter setter(kHid2, coordinator);
        EXPECT_EQ(ids({4}), setter.getLocked()); // read back from the file
        setter.GroupSet({lockable(DS_tiltora, DEV_SETTING_LOCKED), lockable(DS_otaSubscription, DEV_SETTING_LOCKED)},
                        SettingsChangeSource(0));
    }
    EXPECT_EQ("{\n\t\"0\" : 4,\n\t\"1\" : 14,\n\t\"2\" : 24\n}\n", readLockFile(kHid2));
    {
        DeviceSettingSetter setter(kHid2, coordinator);
        setter.GroupSet({lockable(DS_ringToneVoip, DEV_SETTING_NOT_LOCKED), lockable(DS_tiltora, DEV_SETTING_NOT_LOCKED),
                         lockable(DS_otaSubscription, DEV_SETTING_NOT_LOCKED)},
                        SettingsChangeSource(0));
    }
    EXPECT_EQ("null\n", readLockFile(kHid2));

    // First generation: one mask over the whole lock set, device locks included.
    DeviceSettingSetter setter(kHeadset, coordinator);
    setter.GroupSet({lockable(DS_tiltora, DEV_SETTING_LOCKED)}, SettingsChangeSource(0));
    EXPECT_EQ(0xF0001u, headset.lockWord());
    EXPECT_EQ("{\n\t\"0\" : 14,\n\t\"1\" : 29,\n\t\"2\" : 30,\n\t\"3\" : 31,\n\t\"4\" : 32\n}\n", readLockFile(kHeadset));
}

// Two setters (two host processes) of one product: each group change is
// made to the lock file as it is on disk, so a lock the other wrote stays
// unless this change unlocks it.
TEST_F(Setters, AGroupChangeKeepsTheLocksAnotherSetterWroteMeanwhile)
{
    hid2.setSilent(true);
    writeLockFile(kHid2, R"({"0": 3})");
    DeviceSettingSetter first(kHid2, coordinator), second(kHid2, coordinator);
    ASSERT_EQ(0, first.GroupSet({lockable(DS_tiltora, DEV_SETTING_LOCKED)}, SettingsChangeSource(0)));
    ASSERT_EQ(0, second.GroupSet({lockable(DS_ringToneVoip, DEV_SETTING_LOCKED)}, SettingsChangeSource(0)));
    EXPECT_EQ(Korvane::SoftwareLocks::format({NDevSettingId(3), DS_ringToneVoip, DS_tiltora}), readLockFile(kHid2));
    ASSERT_EQ(0, first.GroupSet({lockable(NDevSettingId(3), DEV_SETTING_NOT_LOCKED)}, SettingsChangeSource(0)));
    EXPECT_EQ(Korvane::SoftwareLocks::format({DS_ringToneVoip, DS_tiltora}), readLockFile(kHid2));
}

// A lock state that could not be read locks nothing: the setting leaves the
// lock set, the device's locks and the lock file, as an unlocked one does.
TEST_F(Setters, ALockStateNotReadInAGroupChangeIsNeitherLockedNorWritten)
{
    hid2.setSilent(true);
    writeLockFile(kHid2, R"({"0": 3, "1": 4})");
    {
        DeviceSettingSetter setter(kHid2, coordinator);
        ASSERT_EQ(ids({3, 4}), setter.getLocked());
        setter.GroupSet({lockable(DS_ringTonePstn, DEV_SETTING_LOCK_NOT_READ),
                         lockable(DS_toneControlPstn, DEV_SETTING_LOCK_NOT_READ),
                         lockable(DS_tiltora, DEV_SETTING_LOCKED)},
                        SettingsChangeSource(0));
        EXPECT_EQ(ids({4, 14}), setter.getLocked());
    }
    EXPECT_EQ("{\n\t\"0\" : 4,\n\t\"1\" : 14\n}\n", readLockFile(kHid2));
    // The device gets the codes of 4 and 14 alone: 0x0F16, 0x0F1E.
    const auto writes = hid2.lockWrites();
    ASSERT_EQ(2u, writes.size());
    EXPECT_EQ((std::vector<uint8_t>{4, 0x16, 0x0F, 0x1E, 0x0F}),
              std::vector<uint8_t>(writes[1].begin() + 2, writes[1].begin() + 7));

    auto device = std::make_shared<TestConnectedDevice>();
    std::shared_ptr<IConnectedDevice> share = device;
    device->lockCodes = {0x0F16}; // ringToneVoip
    device->answerDelay = 0ms;
    DeviceSettingSetter connected(0x0AAA, share, coordinator);
    ASSERT_EQ(ids({4}), connected.getLocked());
    connected.GroupSet({lockable(DS_ringToneVoip, DEV_SETTING_LOCK_NOT_READ), lockable(DS_tiltora, DEV_SETTING_LOCKED)},
                       SettingsChangeSource(0));
    EXPECT_EQ(ids({14}), connected.getLocked());
    ASSERT_EQ(2u, device->settings.lockWrites.size());
    EXPECT_EQ((std::vector<uint8_t>{0x1E, 0x0F}), device->settings.lockWrites[1]);
}

TEST_F(Setters, ALockSetThatCouldNotBeReadKeepsItsMarker)
{
    // The lock request cannot be sent: the device answers the set {56} at once.
    simOf(hid2Path).failNext(1, Korvane::Platform::io::kError, Korvane::Platform::SimTransferFilter::Output);
    DeviceSettingSetter setter(kHid2, coordinator);
    EXPECT_EQ(ids({56}), setter.getLocked());
    setter.GroupSet({lockable(DS_ringToneVoip, DEV_SETTING_LOCKED)}, SettingsChangeSource(0));
    EXPECT_EQ("{\n\t\"0\" : 4,\n\t\"1\" : 56\n}\n", readLockFile(kHid2));

    auto device = std::make_shared<TestConnectedDevice>();
    std::shared_ptr<IConnectedDevice> share = device;
    DeviceSettingSetter connected(0x0AAA, share, coordinator);
    EXPECT_TRUE(connected.isConnectedValid());
    EXPECT_EQ(ids({56}), connected.getLocked()); // no lock requests on this one
}

// The ten steps of 100 ms last at least a second: an answer that came before
// that is taken. A loaded machine may send the answer later, so the setter is
// made again until it surely came inside the wait.
TEST_F(Setters, ConnectedDeviceLocksAreAwaitedInTenStepsAndWrittenToTheDeviceOnly)
{
    auto device = std::make_shared<TestConnectedDevice>();
    std::shared_ptr<IConnectedDevice> share = device;
    device->lockCodes = {0x0F1E, 0x0204}; // tiltora, answer on don
    device->answerDelay = 500ms;          // past the first steps, inside the ten
    std::optional<DeviceSettingSetter> setter;
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 20) << "the answer never came inside the wait";
        setter.emplace(0x0AAA, share, coordinator);
        ASSERT_TRUE(waitUntil([&] { return device->answeredAt().has_value(); }));
        if (*device->answeredAt() - device->requestedAt() < 1s)
            break;
    }
    EXPECT_EQ(ids({8, 14}), setter->getLocked());

    setter->GroupSet({lockable(DS_autoAnswerOnDon, DEV_SETTING_NOT_LOCKED), lockable(DS_otaSubscription, DEV_SETTING_LOCKED)},
                     SettingsChangeSource(0));
    EXPECT_EQ(ids({14, 24}), setter->getLocked());
    // First the device's locks are cleared, then the new list: codes 0x0F1E and 0x0F26.
    ASSERT_EQ(2u, device->settings.lockWrites.size());
    EXPECT_TRUE(device->settings.lockWrites[0].empty());
    EXPECT_EQ((std::vector<uint8_t>{0x1E, 0x0F, 0x26, 0x0F}), device->settings.lockWrites[1]);
    EXPECT_FALSE(std::filesystem::exists(lockFile(0x0AAA))); // no software locks for these
    setter.reset();

    // An answer held until the wait has ended counts for nothing; one that
    // never came would be given after 10 s, so a wait without end fails too.
    device->answerDelay = 10s;
    device->hold();
    DeviceSettingSetter late(0x0AAA, share, coordinator);
    const auto waited = now() - device->requestedAt();
    device->release();
    ASSERT_TRUE(waitUntil([&] { return device->answeredAt().has_value(); }));
    EXPECT_TRUE(late.getLocked().empty());
    EXPECT_GE(waited, 1s) << "all ten steps";
    EXPECT_LT(waited, 3s);
}

// The ten steps and no eleventh: an answer due 80 ms after the tenth step
// is not taken. A loaded machine may stretch the steps past it, so the
// setter is made again until its wait surely ended before the answer came.
TEST_F(Setters, ConnectedLockWaitEndsWithItsTenthStep)
{
    Korvane::TimeSeam::ScopedSpeed realTime(1);
    auto device = std::make_shared<TestConnectedDevice>();
    std::shared_ptr<IConnectedDevice> share = device;
    device->lockCodes = {0x0F1E};
    device->answerDelay = 1080ms;
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 10) << "no wait ended before an answer due 80 ms after its tenth step: it waits longer";
        DeviceSettingSetter setter(0x0AAA, share, coordinator);
        const auto waited = now() - device->requestedAt();
        if (waited < device->answerDelay) {
            EXPECT_TRUE(setter.getLocked().empty());
            EXPECT_GE(waited, 1s) << "all ten steps";
            break;
        }
    }
}

TEST_F(Setters, ClientModeDfuReadsNoLocksButStillWrites)
{
    writeLockFile(kHeadset, R"({"0": 3})");
    headset.setLockWord(0x100);
    Korvane::RuntimeClientMode::Scoped dfu([] { return Korvane::RuntimeClientMode::kMassFirmwareUpdate; });
    DeviceSettingSetter setter(kHeadset, coordinator);
    EXPECT_TRUE(setter.getLocked().empty());
    EXPECT_EQ(0u, headset.lockRequests());
    EXPECT_EQ(0, setter.Set(boolSetting(DS_tiltora, true)));
    EXPECT_EQ(0x01, simOf(headsetPath).feature(simdevices::PipeHeadsetSim::kFlags).value()[1] & 0x01);

    Korvane::RuntimeClientMode::Scoped normal([] { return 0; });
    DeviceSettingSetter again(kHeadset, coordinator);
    EXPECT_EQ(withLacking({3}), again.getLocked());
}

TEST_F(Setters, PasswordCheckPassesOnlyTheDevicesOwnPassword)
{
    struct Row {
        std::string devicePassword;
        const char* given;
        bool ok;
    };
    const std::string longest(30, 'p');
    const std::string tooLong = longest + "p";
    const std::vector<Row> rows = {
        {"k3yZ", "k3yZ", true},
        {"k3yZ", "k3yZ!", false},
        {"k3yZ", "k3y", false},
        {"k3yZ", "", false},
        {"k3yZ", nullptr, false},
        {"k3yZ", "K3YZ", false},
        {"", "", true}, // a device without a password
        {"", nullptr, true},
        {"", "k3yZ", false},
        {longest, longest.c_str(), true},
        {longest, tooLong.c_str(), false},
    };
    testsupport::LogCapture log;
    DeviceSettingSetter setter(kHeadset, coordinator);
    for (const Row& row : rows) {
        headset.setPassword(row.devicePassword);
        EXPECT_EQ(row.ok, setter.IsPasswordOK(row.given)) << row.devicePassword << " / " << (row.given ? row.given : "null");
    }
    for (const char* secret : {"k3yZ", "6b 33 79 5a", "6B 33 79 5A", "pppppppp"})
        EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST_F(Setters, PasswordThatCannotBeHadPassesNothing)
{
    DeviceSettingSetter setter(kHeadset, coordinator);
    headset.setPassword("");
    // The request cannot be sent: the device's password is unknown, not empty.
    simOf(headsetPath).failNext(2, Korvane::Platform::io::kError, Korvane::Platform::SimTransferFilter::Output);
    EXPECT_FALSE(setter.IsPasswordOK(""));
    EXPECT_FALSE(setter.IsPasswordOK(nullptr));
    // No answer within the second.
    headset.setSilent(true);
    EXPECT_FALSE(setter.IsPasswordOK(""));
    headset.setSilent(false);
    headset.setHeld(true); // the answer comes after the second
    EXPECT_FALSE(setter.IsPasswordOK(""));
    headset.setHeld(false);
    EXPECT_TRUE(setter.IsPasswordOK(""));

    DeviceSettingSetter empty;
    EXPECT_FALSE(empty.IsPasswordOK(""));
}

TEST_F(Setters, SetPasswordSendsItWithoutLoggingIt)
{
    testsupport::LogCapture log;
    DeviceSettingSetter setter(kHeadset, coordinator);
    setter.SetPassword("n3wPw");
    ASSERT_TRUE(testsupport::waitUntil([&] { return headset.password() == "n3wPw"; }));
    EXPECT_TRUE(setter.IsPasswordOK("n3wPw"));
    for (const char* secret : {"n3wPw", "6e 33 77 50 77", "6E 33 77 50 77"})
        EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST_F(Setters, WithoutAConfigurationFolderTheLockFileIsLeftAlone)
{
    // A data folder below a regular file cannot be made: no configuration folder.
    const std::string blocker = home->path() + "/blocker";
    std::ofstream(blocker) << "x";
    testsupport::ScopedEnv data("XDG_DATA_HOME", blocker + "/data");
    ASSERT_TRUE(Korvane::PathUtils::getDeviceConfigPath().empty());
    hid2.setSilent(true);
    testsupport::LogCapture log;
    DeviceSettingSetter setter(kHid2, coordinator);
    EXPECT_TRUE(setter.getLocked().empty());
    setter.GroupSet({lockable(DS_ringToneVoip, DEV_SETTING_LOCKED)}, SettingsChangeSource(0));
    EXPECT_FALSE(std::filesystem::exists("/device52.config"));
    EXPECT_FALSE(std::filesystem::exists("device52.config"));
    EXPECT_EQ(2u, log.matching("Device configuration folder is not available").size());
}

TEST_F(Setters, AnUnwritableLockFileIsReported)
{
    hid2.setSilent(true);
    std::filesystem::remove_all(configFolder());
    testsupport::LogCapture log;
    DeviceSettingSetter setter(kHid2, coordinator);
    EXPECT_EQ(0, setter.GroupSet({lockable(DS_ringToneVoip, DEV_SETTING_LOCKED)}, SettingsChangeSource(0)));
    EXPECT_TRUE(log.contains("Failed to save locks to file."));
    EXPECT_FALSE(std::filesystem::exists(configFolder())); // the folder is not made here
}

TEST_F(Setters, SetWritesLockedSettingsAndFailsWithoutADevice)
{
    headset.setLockWord(0x1); // tiltora locked: written all the same
    DeviceSettingSetter setter(kHeadset, coordinator);
    ASSERT_EQ(withLacking({14}), setter.getLocked());
    EXPECT_EQ(0, setter.Set(boolSetting(DS_tiltora, true)));
    EXPECT_EQ(-1, setter.Set(boolSetting(DS_G616, true)));      // the device has no such usage
    EXPECT_EQ(-1, setter.Set(boolSetting(DS_NONE, true)));      // no setter row

    DevSettingData unknownSymbol{};
    unknownSymbol.id = DS_ringToneVolumePstn;
    unknownSymbol.value.symbol = "loud";
    testsupport::LogCapture log;
    EXPECT_EQ(-1, setter.Set(unknownSymbol));
    EXPECT_TRUE(log.contains("Error while applying device setting, id = 0"));

    EXPECT_THROW(DeviceSettingSetter(0x7777, coordinator), DevMgrExc);
    DeviceSettingSetter empty = coordinator.StartDeviceSettings(0x7777);
    EXPECT_FALSE(empty.isHIDValid());
    EXPECT_EQ(-1, empty.Set(boolSetting(DS_tiltora, true)));
    EXPECT_EQ(-1, empty.GroupSet(std::vector<DevSettingData>{boolSetting(DS_tiltora, true)}, SettingsChangeSource(0)));
    EXPECT_EQ(-1, empty.GroupSet({lockable(DS_tiltora, DEV_SETTING_LOCKED)}, SettingsChangeSource(0)));
    EXPECT_TRUE(empty.getLocked().empty());
}

// A first-generation device whose descriptor marks some settings' vendor
// usages constant: the reader flags exactly the settings whose usage, for
// the product id asked about, is one of them.
TEST_F(Setters, GetDevSetFlagsTheSettingsWhoseUsageTheDeviceMarksConstant)
{
    constexpr uint32_t kConstVar = sim::kConstant | sim::kVariable;
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    b.reportId(2).logical(0, 1).reportSize(1).reportCount(1).usage(0x8D).output(sim::kVariable).outputPadding(7);
    b.reportId(7).logical(0, 1).reportSize(1).reportCount(1);
    for (uint32_t u : {0xA3, 0xC6, 0xC7})
        b.usage(u).feature(kConstVar);
    b.usage(0xA4).feature(sim::kVariable).featurePadding(4);
    b.reportId(8).logical(0, 255).reportSize(8).usage(0xC8).feature(sim::kVariable); // the ring tones
    const std::wstring path = plugDevice(0x0411, b.endCollection().bytes(), "HS-C");
    simOf(path).setFeature(7, {7, 0});
    simOf(path).setFeature(8, {8, 0});
    // A headset of the family that reads its sensors from 0x25, marked constant.
    install({{.productId = L"0052", .usagePage = L"FFA0", .name = L"Second generation", .hostCommand = L"Hid2Command"},
             {.productId = L"0499", .usagePage = L"FFA0", .name = L"Sensors", .hostCommand = L"TamsorCommand"}});
    manager->AddBehaveHC(L"TamsorCommand", [](IDevice* d) { return new TamsorCommand(d); });
    sim::DescriptorBuilder sensors;
    sensors.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    sensors.reportId(2).logical(0, 1).reportSize(1).reportCount(1).usage(0x8D).output(sim::kVariable).outputPadding(7);
    sensors.reportId(9).logical(0, 0xFFFF).reportSize(16).reportCount(1).usage(0x25).feature(kConstVar);
    const std::wstring sensorPath = plugDevice(0x0499, sensors.endCollection().bytes(), "HS-S");
    simOf(sensorPath).setFeature(9, {9, 0, 0});

    IDevice* device = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(path.c_str(), &device));
    managertest::Owned owned(device);
    IHostCommand* hostCommand = DeviceDecorator(device).getHostCommand();
    ASSERT_TRUE(hostCommand);
    IDevice* sensorDevice = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(sensorPath.c_str(), &sensorDevice));
    managertest::Owned ownedSensors(sensorDevice);
    IHostCommand* sensorCommand = DeviceDecorator(sensorDevice).getHostCommand();
    ASSERT_TRUE(dynamic_cast<TamsorCommand*>(sensorCommand));
    // Each product range at both ends, with its neighbours outside.
    struct Case {
        NDevSettingId id;
        PID_T pid;
        bool constant;
    } cases[] = {
        {DS_tiltora, 0x0411, true},
        {DS_tiltora, 0x02EA, true},
        {DS_otaSubscription, 0x0411, false},
        {DS_ringTonePstn, 0x0411, true},  // 0xC6 for these two products
        {DS_ringTonePstn, 0x0412, true},
        {DS_ringTonePstn, 0x0410, false}, // 0xC8 for the others
        {DS_ringTonePstn, 0x0413, false},
        {DS_ringTonePstn, 0x02EA, false},
        {DS_ringToneVoip, 0xAB01, true},  // 0xC7 for four products
        {DS_ringToneVoip, 0xAB02, true},
        {DS_ringToneVoip, 0xAB11, true},
        {DS_ringToneVoip, 0xAB12, true},
        {DS_ringToneVoip, 0xAB00, false},
        {DS_ringToneVoip, 0xAB03, false},
        {DS_ringToneVoip, 0xAB10, false},
        {DS_ringToneVoip, 0xAB13, false},
        {DS_ringToneVoip, 0x0411, false},
        {DS_ringToneMobile, 0x0411, false},
        {DS_autoTransferCall, 0x0413, true}, // 0x25 for 0x0413 to 0x0416, 0x0717 and 0x0718
        {DS_autoTransferCall, 0x0416, true},
        {DS_autoTransferCall, 0x0412, false},
        {DS_autoTransferCall, 0x0417, false},
        {DS_autoPauseMedia, 0x0413, true},
        {DS_autoPauseMedia, 0x0716, false},
        {DS_autoPauseMedia, 0x0717, true},
        {DS_autoPauseMedia, 0x0718, true},
        {DS_autoPauseMedia, 0x0719, false},
        {DS_spokenAnswerIgnore, 0x0416, true},
        {DS_spokenAnswerIgnore, 0x0718, true},
        {DS_spokenAnswerIgnore, 0x0499, false},
    };
    for (const Case& c : cases) {
        const bool sensor = c.id == DS_autoTransferCall || c.id == DS_autoPauseMedia || c.id == DS_spokenAnswerIgnore;
        DevSettingData data{};
        data.id = c.id;
        EXPECT_EQ(DM_RESULT_SUCCESS, GetDevSet(sensor ? sensorCommand : hostCommand, &data, c.pid)) << c.id;
        EXPECT_EQ(c.constant, data.isConstant) << c.id << " for product " << std::hex << c.pid;
    }
}

TEST_F(Setters, AConnectedSetterWithoutADeviceFailsEveryWriteAndNotifiesNobody)
{
    struct Listener : DeviceSettingsCoordinatorListener {
        void onDeviceSettingsChanged() override { ++calls; }
        int calls = 0;
    };
    auto listener = std::make_shared<Listener>();
    ASSERT_EQ(0, coordinator.RegisterListener(listener));
    std::shared_ptr<IConnectedDevice> none;
    DeviceSettingSetter setter(0x0AAA, none, coordinator);
    EXPECT_FALSE(setter.isConnectedValid());
    EXPECT_EQ(-1, setter.Set(boolSetting(DS_tiltora, true)));
    EXPECT_EQ(-1, setter.GroupSet(std::vector<DevSettingData>{boolSetting(DS_tiltora, true)}, SettingsChangeSource(0)));
    EXPECT_EQ(-1, setter.GroupSet({lockable(DS_tiltora, DEV_SETTING_LOCKED)}, SettingsChangeSource(0)));
    EXPECT_TRUE(setter.getLocked().empty());
    EXPECT_EQ(0, listener->calls);
    EXPECT_EQ(0, coordinator.UnRegisterListener(listener));
}

TEST_F(Setters, GetDevSetFillsValueAndFlags)
{
    DeviceSettingSetter setter(kHeadset, coordinator);
    ASSERT_EQ(0, setter.Set(boolSetting(DS_tiltora, true)));
    IDevice* device = nullptr;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->getDevice(headsetPath.c_str(), &device));
    managertest::Owned owned(device);
    IHostCommand* hostCommand = DeviceDecorator(device).getHostCommand();

    DevSettingData tiltora{};
    tiltora.id = DS_tiltora;
    tiltora.isConstant = true;
    tiltora.isWireless = true;
    EXPECT_EQ(DM_RESULT_SUCCESS, GetDevSet(hostCommand, &tiltora, kHeadset));
    EXPECT_TRUE(tiltora.value.boolValue);
    EXPECT_FALSE(tiltora.isConstant);
    EXPECT_FALSE(tiltora.isWireless);

    DevSettingData dialTone{};
    dialTone.id = DS_lyncDialTone;
    GetDevSet(hostCommand, &dialTone, kHeadset);
    EXPECT_TRUE(dialTone.isWireless);

    DevSettingData none{};
    none.id = DS_NONE;
    none.value.slot = 0x1234;
    EXPECT_EQ(DM_RESULT_FAIL, GetDevSet(hostCommand, &none, kHeadset));
    EXPECT_EQ(0x1234u, none.value.slot);
}
