// The Tolva command frame over a simulated base: the persistent output
// report with its one-time sign-on, the sign-on handshake, registration,
// versions and feature support.
#include "TolvaFixture.h"

#include "Foundation/TimeSeam.h"

namespace {

namespace ts = Korvane::TimeSeam;
using tolvatest::Bits;
using tolvatest::SimTransfer;
using tolvatest::TolvaOnDevice;

constexpr uint16_t kSignOn = 0x8D, kExclusive = 0x8F, kRing = 0x9E, kVersion = 0xF2, kSource = 0xC5;

// The first write of a usage sends two sign-on reports ahead of its own. Turning the ring on then
// takes two more, one with the ring bit clear and one with it set, which gives four in all.
TEST_F(TolvaOnDevice, FreshRingSignsOnOnceAndKeepsTheSignOnBits)
{
    ASSERT_EQ(command->setRing(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(outputBits(), (std::vector<Bits>{{kSignOn}, {kSignOn, kExclusive}, {kSignOn, kExclusive},
                                               {kSignOn, kExclusive, kRing}}));
    clear();
    ASSERT_EQ(command->setRing(false), DM_RESULT_SUCCESS);
    // Turning the ring off takes a single report, and the sign-on and exclusive bits remain.
    EXPECT_EQ(outputBits(), (std::vector<Bits>{{kSignOn, kExclusive}}));
}

// If the first write is a value and not a usage, the sign-on step is skipped for good: the later
// ring adds its clear and set reports to the source bit, but no sign-on.
TEST_F(TolvaOnDevice, AnOutputValueAsFirstWriteNeverSignsOn)
{
    ASSERT_EQ(command->setAudioSource(static_cast<AudioSource>(1)), DM_RESULT_SUCCESS);
    ASSERT_EQ(command->setRing(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(outputBits(), (std::vector<Bits>{{kSource}, {kSource}, {kSource, kRing}}));
    EXPECT_EQ(command->getAudioSource(), 1);
}

// A first write of a usage that no output report carries is refused and
// leaves the persistent report as if it had not been tried.
TEST_F(TolvaOnDevice, AFirstWriteOfAMissingUsageIsRefused)
{
    EXPECT_EQ(command->setOutputValue(0x77, 1), DM_RESULT_FAIL);
    EXPECT_TRUE(outputs().empty());
    // The full sign-on sequence still appears, so the refused write has not used up the
    // first-write step.
    ASSERT_EQ(command->setRing(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(outputBits(), (std::vector<Bits>{{kSignOn}, {kSignOn, kExclusive}, {kSignOn, kExclusive},
                                               {kSignOn, kExclusive, kRing}}));
    // Once laid out, the report is sent all the same.
    clear();
    // The same usage now answers success, and the report goes out unchanged, with the ring still
    // set.
    EXPECT_EQ(command->setOutputValue(0x77, 1), DM_RESULT_SUCCESS);
    EXPECT_EQ(outputBits(), (std::vector<Bits>{{kSignOn, kExclusive, kRing}}));
}

TEST_F(TolvaOnDevice, RegistrationTable)
{
    using O = std::vector<Bits>;
    const O firstUse{{kSignOn}, {kSignOn, kExclusive}};
    // Most rows start with the two first-use reports. Detach with sign-off then clears the sign-on
    // bit and after it the exclusive bit, while sign-off clears only the exclusive bit. Attach
    // adds a version pulse, one report with the bit and one without. A plain detach succeeds
    // without sending a report.
    struct Case {
        int32_t type;
        DMResult result;
        O reports;
        bool exclusive;
    } cases[] = {
        {REGISTRATION_DETACH_SIGNOFF, DM_RESULT_SUCCESS, {{kSignOn}, {kSignOn, kExclusive}, {kExclusive}, {}}, false},
        {REGISTRATION_SIGNOFF, DM_RESULT_SUCCESS, {{kSignOn}, {kSignOn, kExclusive}, {kSignOn}}, false},
        {REGISTRATION_ATTACH, DM_RESULT_SUCCESS,
         {{kSignOn}, {kSignOn, kExclusive}, {kSignOn, kExclusive, kVersion}, {kSignOn, kExclusive}}, false},
        {REGISTRATION_DETACH, DM_RESULT_SUCCESS, {}, false},
        {REGISTRATION_CALLMANAGER, DM_RESULT_FAIL, {}, true},
        {0x80, DM_RESULT_FAIL, {}, false},
        {REGISTRATION_EXSIGN, DM_RESULT_SUCCESS,
         {{kSignOn}, {kSignOn, kExclusive}, {kSignOn, kExclusive}, {kSignOn, kExclusive, kVersion},
          {kSignOn, kExclusive}, {kSignOn, kExclusive}},
         false},
        {REGISTRATION_EXSIGNCM, DM_RESULT_SUCCESS,
         {{kSignOn}, {kSignOn, kExclusive}, {kSignOn, kExclusive}, {kSignOn, kExclusive, kVersion},
          {kSignOn, kExclusive}, {kSignOn, kExclusive}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The output report and the exclusive flag live on in a command, so each row needs a fresh
        // one to show its first-use reports.
        command.reset(new TolvaCommand(device));
        clear();
        EXPECT_EQ(command->registerCommand(static_cast<RegistrationType>(c.type)), c.result);
        EXPECT_EQ(outputBits(), c.reports);
        // Checked for failing rows too: the call manager type fails and sends nothing, yet leaves
        // the command exclusive.
        EXPECT_EQ(command->getIsExclusive(), c.exclusive);
    }
    // Attaching also asks for the password, through raw report 3 of the full output length.
    command.reset(new TolvaCommand(device));
    clear();
    command->registerCommand(REGISTRATION_ATTACH);
    // This request does not show in the attach row above, so the raw bytes are compared here. It
    // comes after the version pulse, and the unused rest of the report is zero.
    std::vector<uint8_t> request(sim::TolvaBase::kOutputLength, 0);
    request[0] = 0x03;
    request[1] = 0x11;
    EXPECT_EQ(outputs().back(), request);
}

TEST_F(TolvaOnDevice, SignOnWaitsForTheReadyFlagThroughTheTimeSeam)
{
    ts::ScopedSpeed fast(100);
    // The ready flag is cleared before the wait, since a flag left over from earlier would end it
    // at once. The reads add up to 1 + 3 + 1 = 5.
    base->setReadyAfterReads(3);
    ASSERT_EQ(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
    EXPECT_EQ(featureWrites(0xCF), std::vector<uint32_t>{0});
    EXPECT_EQ(count(SimTransfer::Kind::FeatureRead), 1u /* the clearing write reads the report first */ + 3u + 1u);
    // After the first-use pair comes the sign-on write, which repeats the report because its bit
    // is already set, and then the version pulse. The two exclusive sign-on types in the table
    // above send this sequence plus one more unchanged report.
    EXPECT_EQ(outputBits(), (std::vector<Bits>{{kSignOn}, {kSignOn, kExclusive}, {kSignOn, kExclusive},
                                               {kSignOn, kExclusive, kVersion}, {kSignOn, kExclusive}}));

    // A silent base: 1 after the whole wait, and neither the sign-on usage nor a version request.
    command.reset(new TolvaCommand(device));
    // The command is new, so its first-use reports are still due. Finding no output at all
    // therefore shows that the wait comes before any use of the persistent report.
    base->setSilent(true);
    clear();
    auto start = ts::now();
    EXPECT_EQ(command->SetSignOn(true), DM_RESULT_FAIL);
    // The timeout is measured in seam time, the same time the wait uses.
    EXPECT_GE(ts::now() - start, std::chrono::milliseconds(TolvaCommand::kReadyTimeoutMs));
    EXPECT_TRUE(outputs().empty());

    // Signing off only clears the ready flag; firmware-update mode refuses at once.
    clear();
    // The base is still silent, so success here shows that signing off does not wait for an
    // answer.
    EXPECT_EQ(command->SetSignOn(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(featureWrites(0xCF), std::vector<uint32_t>{0});
    command->setDFUMode(true);
    clear();
    EXPECT_EQ(command->SetSignOn(true), DM_RESULT_FAIL);
    // All transfers are checked, not just outputs: in this mode not even the ready flag is
    // cleared.
    EXPECT_TRUE(base->device().transfers().empty());
}

TEST_F(TolvaOnDevice, VersionTextsAndFeatureSupport)
{
    wchar_t text[8];
    std::fill(std::begin(text), std::end(text), L'x');
    // Four characters need room for five with the terminator, so a size of 4 is refused and the
    // buffer keeps its contents.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, text, 4), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(text[0], L'x');
    ASSERT_EQ(command->getVersion(VERSION_TYPE_USB, text, 8), DM_RESULT_SUCCESS);
    // Built with an explicit length, so that the zeros filling the rest of the buffer are compared
    // too.
    EXPECT_EQ(std::wstring(text, 8), std::wstring(L"1234\0\0\0\0", 8));
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BLUETOOTH, text, 8), DM_RESULT_NOT_SUPPORTED);
    command->setBaseVersion(L"1.12");
    command->setHeadsetVersion(L"2.a");
    // The exact fit: four characters and the terminator in a buffer of 5.
    ASSERT_EQ(command->getVersion(VERSION_TYPE_BASE, text, 5), DM_RESULT_SUCCESS);
    EXPECT_STREQ(text, L"1.12");
    ASSERT_EQ(command->getVersion(VERSION_TYPE_REMOTE, text, 8), DM_RESULT_SUCCESS);
    EXPECT_STREQ(text, L"2.a");

    // DSP features 3 adds anti-startle and G616 but neither audio limiting nor the TWA period. The
    // other rows give the same answer before and after, and 0 and 13 are simply unsupported.
    struct Case {
        int feature;
        bool before, afterDsp3;
    } cases[] = {{FEATURE_TYPE_ANTI_STARTLE, false, true}, {FEATURE_TYPE_G616, false, true},
                 {FEATURE_TYPE_AUDIO_LIMITING, false, false}, {FEATURE_TYPE_TWA_PERIOD, false, false},
                 {FEATURE_TYPE_DFU, true, true}, {FEATURE_TYPE_AUTO_ANSWER, true, true},
                 {FEATURE_TYPE_BATTERY_LEVEL, true, true}, {FEATURE_TYPE_HEADSET_CONFERENCE_MODE, true, true},
                 {FEATURE_TYPE_CORDED, false, false}, {0, false, false}, {13, false, false}};
    for (const Case& c : cases)
        EXPECT_EQ(command->isSupported(static_cast<FeatureType>(c.feature)), c.before) << c.feature;
    // Must follow the first loop, which needs the command as it was before any DSP features were
    // set.
    command->setDSPFeatures(3);
    for (const Case& c : cases)
        EXPECT_EQ(command->isSupported(static_cast<FeatureType>(c.feature)), c.afterDsp3) << c.feature;
}

TEST_F(TolvaOnDevice, UsageLayerAnswersForMissingUsagesAndAMissingCommandQuery)
{
    bool flag = true;
    // A usage the device lacks is reported as not supported, and the caller's variable keeps its
    // value.
    EXPECT_EQ(command->getFeatureUsage(0x77, flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(flag);
    uint32_t value = 7;
    EXPECT_EQ(command->getInputValue(0x77, value), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(value, 7u);
    base->setFeature(0xA3, 1);
    // The assignment yields the variable itself, so it is reset to false and passed by reference
    // in one step. It was still true from the check above.
    ASSERT_EQ(command->getFeatureUsage(0xA3, flag = false), DM_RESULT_SUCCESS);
    EXPECT_TRUE(flag);
    IAudioSense* sense = nullptr;
    // A query for an interface the command does not offer answers false, as the second one shows.
    EXPECT_TRUE(command->getQuery()->query(&sense));
    ITamsorCommand* other = nullptr;
    EXPECT_FALSE(command->getQuery()->query(&other));
}

} // namespace
