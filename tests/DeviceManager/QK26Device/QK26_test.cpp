/*
 * Checks the QK26 command and event handler against a simulated device. Setters and registrations
 * are judged by the exact reports written, and input reports by the recorder's lines and by what
 * the command returns afterwards. feed hands input straight to the handler, except in the test
 * where the attached device carries the version answer itself. Each test calls open first, and
 * audio and ring bits last from one setter call to the next, so the order of calls decides the
 * bytes expected.
 */
#include "QK26Fixture.h"

#include "support/LogCapture.h"

namespace {

using namespace qk26test;
using Kind = SimTransfer::Kind;

// Reduces a transfer to its kind and bytes, so whole lists compare with ==, order included.
struct Write {
    Kind kind;
    Bytes bytes;
    bool operator==(const Write&) const = default;
};

std::vector<Write> writesOf(const SimDevice& sim)
{
    std::vector<Write> out;
    for (const auto& t : sim.writes())
        out.push_back({t.kind, t.bytes});
    return out;
}

const Write kVersionRequest{Kind::Output, {QK26Sim::kVersionReport, 0x34, 0, 0, 0, 0, 0, 0}};
// The two-byte feature report, id then bits: sign-on with exclusive gives 0x05.
Write control(uint8_t bits)
{
    return {Kind::FeatureWrite, {QK26Sim::kControlReport, bits}};
}
// Control report bits.
constexpr uint8_t kSignOn = 0x01, kRing = 0x02, kExclusive = 0x04, kAudio = 0x08;

TEST_F(QK26, FeatureReportCarriesAudioAndRing)
{
    open();
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setRing(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOOFF), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setRing(false), DM_RESULT_SUCCESS);
    // The bits are 0x0D, 0x0F, 0x07 and 0x05. Each call changes its own bit and resends the
    // others, so the ring lasts through switching audio off. Sign-on and exclusive are set without
    // any registration here.
    EXPECT_EQ(writesOf(sim), (std::vector<Write>{control(kSignOn | kExclusive | kAudio),
                                                 control(kSignOn | kExclusive | kAudio | kRing),
                                                 control(kSignOn | kExclusive | kRing), control(kSignOn | kExclusive)}));

    // Another state is kept but not supported, and sends nothing.
    sim.clearTransfers();
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_STEREOON), DM_RESULT_NOT_SUPPORTED);
    // Starts at another value, so the state compared below must come from the command.
    AudioState state = AUDIO_STATE_UNKNOWN;
    EXPECT_EQ(command->getAudioState(state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, AUDIO_STATE_STEREOON);
    EXPECT_TRUE(sim.writes().empty());

    sim.failNext(1, io::kError, SimTransferFilter::FeatureWrite);
    EXPECT_NE(command->setRing(true), DM_RESULT_SUCCESS);
}

TEST_F(QK26, RegisterCommandTable)
{
    open();
    // The rows run in order on one command. Attach answers with a failure although it does send
    // the version request; call manager and detach send nothing.
    struct Case {
        int type;
        DMResult result;
        std::vector<Write> writes;
    } cases[] = {
        {REGISTRATION_SIGNON, DM_RESULT_SUCCESS, {control(kSignOn), kVersionRequest}},
        // Sign-off writes the sign-on report as well.
        {REGISTRATION_SIGNOFF, DM_RESULT_SUCCESS, {control(kSignOn)}},
        {REGISTRATION_EXCLUSIVE, DM_RESULT_SUCCESS, {control(kSignOn | kExclusive), kVersionRequest}},
        {REGISTRATION_EXSIGN, DM_RESULT_SUCCESS, {control(kSignOn | kExclusive), kVersionRequest}},
        {REGISTRATION_EXSIGNCM, DM_RESULT_SUCCESS, {control(kSignOn | kExclusive), kVersionRequest}},
        {REGISTRATION_ATTACH, DM_RESULT_FAIL, {kVersionRequest}},
        {REGISTRATION_CALLMANAGER, DM_RESULT_FAIL, {}},
        {REGISTRATION_DETACH, DM_RESULT_FAIL, {}},
    };
    for (const auto& c : cases) {
        sim.clearTransfers();
        EXPECT_EQ(command->registerCommand(static_cast<RegistrationType>(c.type)), c.result) << c.type;
        EXPECT_EQ(writesOf(sim), c.writes) << c.type;
    }

    // A failed sign-on sends no version request.
    sim.clearTransfers();
    // Only the feature write fails, so an output report would still go through and be seen below.
    sim.failNext(1, io::kError, SimTransferFilter::FeatureWrite);
    EXPECT_NE(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
    EXPECT_TRUE(sim.outputs().empty());
}

TEST_F(QK26, VersionRequestIsAnsweredOverTheDevice)
{
    open();
    device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter{}));
    events = nullptr; // the device owns it now
    ASSERT_TRUE(device->attach());
    // Set up before the sign-on, because it is the sign-on that sends the request.
    QK26Sim::answerVersionRequests(sim, QK26Sim::kProductId, 0x0321);
    EXPECT_EQ(command->registerCommand(REGISTRATION_SIGNON), DM_RESULT_SUCCESS);
    // The answer comes back through the device as an input report, so the test polls for it rather
    // than reading at once.
    EXPECT_TRUE(testsupport::waitUntil([&] { return command->getVersionNumber() == 0x0321; }));
    EXPECT_EQ(command->getProductId(), QK26Sim::kProductId);
}

TEST_F(QK26, VersionReportNeedsItsLengthAndItsUsage)
{
    open();
    // Too short for the version number: nothing is stored.
    EXPECT_EQ(feed({QK26Sim::kVersionReport, 0, 0x45, 0xDA}), DM_RESULT_SUCCESS);
    // The product id 0xDA45 was there in the short report, low byte first, but it is not stored
    // without the version number.
    EXPECT_EQ(command->getProductId(), 0);
    EXPECT_EQ(command->getVersionNumber(), 0);
    // Both values have their top bit set, so they would come back negative if they were kept as
    // signed 16-bit numbers.
    EXPECT_EQ(feed(QK26Sim::versionReport(0xDA45, 0x8001)), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->getProductId(), 0xDA45);
    EXPECT_EQ(command->getVersionNumber(), 0x8001);

    close();
    // This descriptor lacks the version usage, so a report of full length is ignored too.
    open(false, false);
    EXPECT_EQ(feed(QK26Sim::versionReport(QK26Sim::kProductId, 0x0321)), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->getVersionNumber(), 0);
    // Without the output usage there is no version request either.
    EXPECT_EQ(command->GetPellorVersion(), DM_RESULT_FAIL);
}

TEST_F(QK26, VersionTextAndFeatures)
{
    open(true);
    wchar_t buffer[8];
    std::wmemset(buffer, L'x', 8);
    // A refused call leaves the buffer as it was, which the x shows.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, buffer, 2), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer[0], L'x');
    // The text "1234" needs four characters and a terminator, so 4 is one too few and 5 just fits.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, buffer, 4), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, buffer, 5), DM_RESULT_SUCCESS);
    EXPECT_STREQ(buffer, L"1234");
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, buffer, 8), DM_RESULT_NOT_SUPPORTED);

    EXPECT_TRUE(command->isSupported(FEATURE_TYPE_CORDED));
    EXPECT_TRUE(command->isSupported(FEATURE_TYPE_PERIPHERAL_DEVICE));
    EXPECT_FALSE(command->isSupported(FEATURE_TYPE_BATTERY_LEVEL));
    // The device's value changes after the first read, and the answer has to follow it, so it
    // cannot be a remembered one.
    QK26Sim::initFeatures(sim, false);
    EXPECT_FALSE(command->isPeripheralDevice());
    sim.failNext(1, io::kError, SimTransferFilter::FeatureRead);
    EXPECT_FALSE(command->isPeripheralDevice());

    IExtendedVersion* extended = nullptr;
    EXPECT_TRUE(command->getQuery()->query(&extended));
    IHostCommandExt* ext = nullptr;
    EXPECT_FALSE(command->getQuery()->query(&ext));
}

TEST_F(QK26, ButtonsBecomeEvents)
{
    open();
    // Each step is judged against the one before: a key still held is not announced again, and
    // letting go of kRFLink together with mute gives only the mute lines.
    struct Step {
        std::initializer_list<uint8_t> pressed;
        Lines lines;
    } steps[] = {
        {{QK26Sim::kTalk}, {"button 7", "talk 7"}},
        // The release is announced like the press.
        {{}, {"button 7", "talk 7"}},
        {{QK26Sim::kRFLink}, {"audio 8 state 2"}},
        {{QK26Sim::kRFLink, QK26Sim::kMute}, {"button 5 muted", "mute 5 muted"}},
        {{}, {"button 5 unmuted", "mute 5 unmuted"}},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(feed(QK26Sim::buttons(s.pressed)), DM_RESULT_SUCCESS);
        EXPECT_EQ(recorder.take(), s.lines);
    }
    // Other reports are ignored.
    EXPECT_EQ(feed({0x05, 0xFF}), DM_RESULT_SUCCESS);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(QK26, MuteIsRecordedAndUnmutesTheComputer)
{
    open();
    muteMicrophone();
    // Muting the microphone was itself a write and would spoil the check for no writes.
    audio->clearWrites();
    feed(QK26Sim::buttons({QK26Sim::kMute}));
    bool muted = false;
    command->getMute(muted);
    EXPECT_TRUE(muted);
    EXPECT_TRUE(audio->writes().empty()) << "a mute leaves the computer's microphone alone";

    feed(QK26Sim::buttons({}));
    command->getMute(muted);
    EXPECT_FALSE(muted);
    // Releasing mute on the headset also clears the computer's own mute, although that was set
    // separately.
    EXPECT_FALSE(microphoneMuted());
}

} // namespace
