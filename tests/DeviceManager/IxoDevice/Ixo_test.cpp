/*
 * Drives the Ixo command and events classes against a simulated device, in both directions. Calls
 * on the command are checked by the exact output reports that reach the simulator, and input
 * reports fed to the events handler are checked by the recorded events, the command's state and
 * any reply. The two halves are linked through the device: the handler updates its host command,
 * so a message from the device shows up in the command's getters. Each test calls open() first,
 * which rebuilds both objects and sets the output report's length.
 */
#include "IxoFixture.h"

#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "support/LogCapture.h"

namespace {

using namespace ixotest;

TEST_F(Ixo, MessagesAreFramedIntoTheOutputReport)
{
    // The message is report id, count and command, followed by the XOR of the bytes from index 2
    // on. Here that is 0x98 alone, so the check byte is 0x98 too, and zeros fill the report to 8
    // bytes.
    open(8);
    command->KeepAlive();
    EXPECT_EQ(outputs(), (std::vector<Bytes>{{0x10, 0x02, 0x98, 0x98, 0x00, 0x00, 0x00, 0x00}}));

    open(16);
    struct Case {
        std::function<DMResult()> act;
        Bytes message;
    } cases[] = {
        {[&] { return command->setRing(false); }, {0x10, 0x06, 0xA0, 0x00, 0xFF, 0x00, 0x00}},
        {[&] { return command->setRing(true); }, {0x10, 0x06, 0xA0, 0x00, 0x00, 0x00, 0x00}},
        {[&] { return command->setAudioState(AUDIO_STATE_MONOON); }, {0x10, 0x03, 0xB0, 0x00}},
        {[&] { return command->setAudioState(AUDIO_STATE_MONOOFF); }, {0x10, 0x03, 0xB1, 0x00}},
    };
    for (const auto& c : cases) {
        // Earlier reports are dropped so that the comparison sees just the one this case sends.
        sim.clearTransfers();
        EXPECT_EQ(c.act(), DM_RESULT_SUCCESS);
        EXPECT_EQ(outputs(), std::vector<Bytes>{framed(c.message, 16)});
    }
    // Tests the helper itself: 0xA0 ^ 0x00 ^ 0xFF ^ 0x00 ^ 0x00 is 0x5F, and it lands at index 7,
    // the last byte of an 8-byte report.
    EXPECT_EQ(framed({0x10, 0x06, 0xA0, 0x00, 0xFF, 0x00, 0x00}, 8)[7], 0x5F);

    // Only a change of the audio link is sent.
    sim.clearTransfers();
    // The last case above left the state at MONOOFF, so repeating it is no change. STEREOON sends
    // nothing either.
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOOFF), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_STEREOON), DM_RESULT_SUCCESS);
    EXPECT_TRUE(outputs().empty());

    // A failed write has to reach the caller as a failure, not be reported as sent.
    sim.failNext(1, io::kError, SimTransferFilter::Output);
    EXPECT_EQ(command->setRing(true), DM_RESULT_FAIL);
}

TEST_F(Ixo, ShortOutputReportTakesNoMessage)
{
    testsupport::LogCapture log;
    // The shortest message takes 4 bytes, three and its check byte, so a 3-byte report cannot
    // carry it. It is refused whole and logged, not cut.
    open(3);
    command->KeepAlive();
    EXPECT_TRUE(outputs().empty());
    EXPECT_EQ(log.matching("Output buffer size too small").size(), 1u);

    // Exactly 4 bytes is enough for the keep-alive, while the ring message needs 7 and its check
    // byte. The count of 3 log lines is one from the 3-byte report and one from each of the two
    // refusals here.
    open(4);
    command->KeepAlive();
    EXPECT_EQ(outputs(), (std::vector<Bytes>{{0x10, 0x02, 0x98, 0x98}}));
    EXPECT_EQ(command->setRing(true), DM_RESULT_FAIL);
    EXPECT_EQ(command->EnableAudio(true), DM_RESULT_FAIL);
    EXPECT_EQ(outputs().size(), 1u);
    EXPECT_EQ(log.matching("Output buffer size too small").size(), 3u);
}

// The rows run on one command in order. The refused types come first, while no timer runs, and a
// sign-off follows each sign-on so that the next one starts from a stopped keep-alive.
TEST_F(Ixo, RegisterCommandTable)
{
    open();
    auto counters = IxoSim::respond(sim, 0);
    struct Case {
        int type;
        DMResult result;
        std::vector<uint8_t> commands; // the command byte of each message sent
    } cases[] = {
        {REGISTRATION_EXCLUSIVE, DM_RESULT_FAIL, {}},
        {REGISTRATION_ATTACH, DM_RESULT_FAIL, {}},
        {REGISTRATION_SIGNON, DM_RESULT_SUCCESS, {0x90, 0x98}},
        {REGISTRATION_SIGNOFF, DM_RESULT_SUCCESS, {}},
        {REGISTRATION_EXSIGN, DM_RESULT_SUCCESS, {0x90, 0x98}},
        {REGISTRATION_SIGNOFF, DM_RESULT_SUCCESS, {}},
        {REGISTRATION_EXSIGNCM, DM_RESULT_SUCCESS, {0x90, 0x98}},
        {REGISTRATION_SIGNOFF, DM_RESULT_SUCCESS, {}},
    };
    for (const auto& c : cases) {
        sim.clearTransfers();
        EXPECT_EQ(command->registerCommand(static_cast<RegistrationType>(c.type)), c.result) << c.type;
        std::vector<uint8_t> sent;
        // Index 2 is the command byte, after the report id and the count.
        for (const auto& o : outputs())
            sent.push_back(o[2]);
        EXPECT_EQ(sent, c.commands) << c.type;
        EXPECT_EQ(command->keepAliveRunning(), c.type != REGISTRATION_SIGNOFF && c.result == DM_RESULT_SUCCESS);
    }

    // A known base version is not asked for again.
    command->SetBaseVersion(4660);
    sim.clearTransfers();
    command->registerCommand(REGISTRATION_SIGNON);
    ASSERT_FALSE(outputs().empty());
    // Just the first message is compared, because the running timer may already have added more.
    EXPECT_EQ(outputs()[0][2], 0x98);
    command->registerCommand(REGISTRATION_SIGNOFF);
}

// The sizes count characters including the terminator: "256" needs 4, so 3 is too small, and
// "0.0.0" needs 6, so 5 is. The 256 is the 0x0100 that open() gives as the device's version, and
// the base version shows it until the device reports its own. A failure leaves the buffer empty.
TEST_F(Ixo, VersionsAndFeatures)
{
    open();
    struct Case {
        VersionType type;
        uint32_t size;
        DMResult result;
        const wchar_t* text;
    } cases[] = {
        {VERSION_TYPE_USB, 8, DM_RESULT_SUCCESS, L"256"},
        {VERSION_TYPE_USB, 3, DM_RESULT_BUFFER_TOO_SMALL, L""},
        {VERSION_TYPE_BASE, 8, DM_RESULT_SUCCESS, L"256"},
        {VERSION_TYPE_REMOTE, 8, DM_RESULT_SUCCESS, L"0.0.0"},
        {VERSION_TYPE_REMOTE, 5, DM_RESULT_BUFFER_TOO_SMALL, L""},
        {VERSION_TYPE_BLUETOOTH, 8, DM_RESULT_NOT_SUPPORTED, L""},
    };
    for (const auto& c : cases) {
        wchar_t buffer[8] = {};
        EXPECT_EQ(command->getVersion(c.type, buffer, c.size), c.result) << c.type << " " << c.size;
        EXPECT_STREQ(buffer, c.text);
    }
    for (int f = FEATURE_TYPE_ANTI_STARTLE; f <= FEATURE_TYPE_DISPLAY_DEVICE; ++f)
        EXPECT_FALSE(command->isSupported(static_cast<FeatureType>(f))) << f;
}

TEST_F(Ixo, DeviceMessagesBecomeEventsAndState)
{
    open();
    // One message has three effects: the recorded events, a new audio state in the command, and a
    // report sent back to the device.
    EXPECT_EQ(feed(IxoSim::message(0x10, 0x30)), DM_RESULT_SUCCESS);
    EXPECT_EQ(recorder.take(), (Lines{"button 7", "talk 7", "audio 8 state 1"}));
    AudioState state = AUDIO_STATE_UNKNOWN;
    command->getAudioState(state);
    EXPECT_EQ(state, AUDIO_STATE_MONOON);
    EXPECT_EQ(outputs(), std::vector<Bytes>{framed({0x10, 0x03, 0xB0, 0x00}, 16)});

    sim.clearTransfers();
    feed(IxoSim::message(0x10, 0x31));
    EXPECT_EQ(recorder.take(), (Lines{"button 7", "talk 7", "audio 8 state 2"}));
    command->getAudioState(state);
    EXPECT_EQ(state, AUDIO_STATE_MONOOFF);
    EXPECT_EQ(outputs(), std::vector<Bytes>{framed({0x10, 0x03, 0xB1, 0x00}, 16)});

    // The version comes low byte first: 0x34 + 0x12 * 256 is 52 + 4608, which is 4660.
    feed(IxoSim::message(0x10, 0x10, {0x34, 0x12}));
    wchar_t buffer[8] = {};
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, buffer, 8), DM_RESULT_SUCCESS);
    EXPECT_STREQ(buffer, L"4660");

    // Command 0x18 is heard under report id 0x20 as well as 0x10.
    feed(IxoSim::message(0x20, 0x18, {1}));
    EXPECT_TRUE(command->GetVoipReady());
    feed(IxoSim::message(0x10, 0x18, {0}));
    EXPECT_FALSE(command->GetVoipReady());
}

TEST_F(Ixo, InputIsReadByItsCommandWithoutCountOrCheckByte)
{
    Bytes wrongCheck = IxoSim::message(0x10, 0x30);
    // Index 3 is the check byte of a message without arguments, so flipping one bit there leaves
    // the command intact.
    wrongCheck[3] ^= 0x01;
    struct Case {
        const char* name;
        Bytes report;
        Lines events;
        const wchar_t* baseVersion;
        bool voipReady;
    } cases[] = {
        // Heard: neither the count nor the check byte is examined.
        {"version without a check byte", {0x10, 0x04, 0x10, 0x34, 0x12}, {}, L"4660", false},
        {"wrong check byte", wrongCheck, {"button 7", "talk 7", "audio 8 state 1"}, L"256", false},
        {"zero count", {0x10, 0x00, 0x31}, {"button 7", "talk 7", "audio 8 state 2"}, L"256", false},
        {"voip ready cut after its flag", {0x20, 0x02, 0x18, 0x01}, {}, L"256", true},
        // Dropped: too short for the command's arguments, or not a message.
        {"version without its high byte", {0x10, 0x04, 0x10, 0x34}, {}, L"256", false},
        {"mute without its state", {0x10, 0x03, 0x1C}, {}, L"256", false},
        {"voip ready without its flag", {0x20, 0x03, 0x18}, {}, L"256", false},
        {"no command byte", {0x10, 0x02}, {}, L"256", false},
        {"report id alone", {0x10}, {}, L"256", false},
        {"unknown report", {0x11, 0x02, 0x30, 0x30}, {}, L"256", false},
    };
    for (const auto& c : cases) {
        // A fresh device per case keeps a version or flag set by one report from passing as the
        // result of the next.
        open();
        EXPECT_EQ(feed(c.report), DM_RESULT_SUCCESS) << c.name;
        EXPECT_EQ(recorder.take(), c.events) << c.name;
        wchar_t buffer[8] = {};
        command->getVersion(VERSION_TYPE_BASE, buffer, 8);
        EXPECT_STREQ(buffer, c.baseVersion) << c.name;
        EXPECT_EQ(command->GetVoipReady(), c.voipReady) << c.name;
    }
}

TEST_F(Ixo, InputNeedsAnIxoHostCommand)
{
    testsupport::LogCapture log;
    open();
    // A null buffer is refused whatever length is claimed for it.
    EXPECT_EQ(events->setInputReport(nullptr, 16), DM_RESULT_FAIL);
    auto* base = new BaseHostCommand(device);
    device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(base, IDisposableDeleter{}));
    // The device now holds another command, so the fixture must not go on using its old pointer.
    command = nullptr;
    HostIxoEvent other(device);
    EXPECT_EQ(other.setInputReport(IxoSim::message(0x10, 0x30).data(), 16), DM_RESULT_FAIL);
    // One line for the null buffer and one for the host command of the wrong class.
    EXPECT_EQ(log.matching("setInputReport: invalid pointers").size(), 2u);
    other.MuteChanged(true);
    EXPECT_TRUE(log.contains("MuteChanged: hostCommand ptr NULL"));
}

TEST_F(Ixo, MuteWindow)
{
    // Real time inside the window, so the flips below land in it.
    open();
    // The microphone starts muted so that the unmute at the end is visible, and that setup write
    // is cleared so that later writes can come from the handler alone.
    muteMicrophone();
    audio->clearWrites();
    auto mute = [&](uint8_t on) { return feed(IxoSim::message(0x10, 0x1C, {on})); };
    auto hostMute = [&] {
        bool m = false;
        command->getMute(m);
        return m;
    };

    // The first change is accepted: the event, and the microphone left alone.
    mute(1);
    EXPECT_EQ(recorder.take(), (Lines{"mute 5 muted"}));
    EXPECT_TRUE(hostMute());
    EXPECT_TRUE(audio->writes().empty());
    EXPECT_TRUE(outputs().empty());

    // A flip within the second is answered with the host's state.
    mute(0);
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_TRUE(hostMute());
    // The reply carries 0x01, the state the host keeps, so the device is told to return to muted.
    EXPECT_EQ(outputs(), std::vector<Bytes>{framed({0x10, 0x03, 0x9C, 0x01}, 16)});
    // The same state within the second: nothing.
    sim.clearTransfers();
    mute(1);
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_TRUE(outputs().empty());

    // After the window an unmute is accepted and unmutes the computer.
    {
        // Time is sped up for this wait alone; doing so earlier could let the window run out
        // between the flips.
        Korvane::TimeSeam::ScopedSpeed fast(50);
        Korvane::TimeSeam::sleepFor(IxoEvent::kMuteWindow);
    }
    mute(0);
    EXPECT_EQ(recorder.take(), (Lines{"mute 5 unmuted"}));
    EXPECT_FALSE(hostMute());
    EXPECT_FALSE(microphoneMuted());
    EXPECT_TRUE(outputs().empty());
}

} // namespace
