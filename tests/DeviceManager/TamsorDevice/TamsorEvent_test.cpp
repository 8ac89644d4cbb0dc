/*
 * Gives raw input reports to the Tamsor events handler and checks the event lines the recorder
 * collects, the values the host command keeps and, for the mute button, the computer's own
 * microphone. Tables of reports go through run and feed, which pass a report to the handler and
 * can be checked as soon as they return. Reports given to headset.send travel through the opened
 * device, so those tests wait for an event or for a query to return. Name, battery and caller id
 * answers also end up in the host command, so the handler and the installed command are tested as
 * a pair.
 */
#include "TamsorFixture.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <future>

using namespace tamsortest;

namespace {

using Lines = std::vector<std::string>;

// Opens the default product for each test. A test that opens another headset gets a new `events`,
// but `command` keeps the pointer from SetUp, so assign openHeadset's result before using it
// there.
class TamsorEvents : public TamsorLayer {
protected:
    void SetUp() override
    {
        TamsorLayer::SetUp();
        command = openHeadset();
        // Silent, so no query is answered by the simulated headset itself and each test decides
        // which answers come and when.
        headset.answer({.silent = true});
    }
    static Bytes answer(const std::string& text) { return TamsorSim::pipeAnswer(text); }

    TamsorCommand* command = nullptr;
};

TEST_F(TamsorEvents, PresenceAndUsages)
{
    // The order of the rows matters, because a row with no buttons releases the usage of the row
    // before it. 0x82 gives headset 1 when it appears and headset 2 with headset 11 when it goes;
    // 0xA9 gives headset 8 on the press and nothing on the release.
    run(events, {
        {"presence 0", {15, 0}, {"headset 6"}},
        {"presence 2", {15, 2}, {"headset 7"}},
        {"presence 5", {15, 5}, {"headset 7"}},
        {"presence 9", {15, 9}, {"headset 6"}},
        {"unknown usage", headset.buttons({0xB0}), {"button 0"}},
        {"released: nothing", headset.buttons({}), {}},
        {"radio power", headset.buttons({0xA9}), {"headset 8"}},
        {"released again", headset.buttons({}), {}},
        {"in range", headset.buttons({0x82}), {"headset 1 path"}},
        {"out of range", headset.buttons({}), {"headset 2 path", "headset 11"}},
        {"radio link up", headset.buttons({0xA1}), {"audio 8 state 1"}},
        {"radio link down", headset.buttons({}), {"audio 8 state 2"}},
    });
    // A battery change also reports the docking state.
    EXPECT_EQ(feed(events, headset.buttons({0x80}, 2)), DM_RESULT_SUCCESS);
    // heard matches a prefix and takes no lines, so other events from the same report do not
    // disturb this check.
    EXPECT_TRUE(heard("headset 9"));
}

TEST_F(TamsorEvents, PresenceComesInTheDevicesOwnPresenceReportToo)
{
    // The options shape the report descriptor, so another presence report id needs the headset
    // closed and opened anew.
    close();
    openHeadset(0x0415, {.presenceReport = 17});
    run(events, {
        {"the device's presence report", {17, 2}, {"headset 7"}},
        {"again", {17, 1}, {"headset 6"}},
    });
}

TEST_F(TamsorEvents, MuteUnmutesTheComputersMicrophoneOnlyOnItsProducts)
{
    const AudioDeviceID mic = addHeadsetAudio("Tamsor Headset");
    // The flag says whether the button also clears the computer's mute; the button's events are
    // the same either way. 0x0125 and 0x0126 are neighbours with opposite flags, so a range
    // reaching one product too far fails here.
    const std::pair<uint16_t, bool> products[] = {{0x0415, false}, {0x0417, true}, {0x0418, true},
                                                  {0x010A, true}, {0x0125, true}, {0x0126, false}};
    for (const auto& [product, drives] : products) {
        SCOPED_TRACE(product);
        close();
        openHeadset(product);
        headset.answer({.silent = true});
        // Muted before each press, so a 0 afterwards can only come from the press and a 1 shows
        // the microphone was left alone.
        audio->setMute(mic, AudioScope::Input, kAudioMasterElement, 1);
        run(events, {{"mute button", headset.buttons({0xB5}), {"mute 5 unmuted", "button 5 unmuted"}}});
        EXPECT_EQ(audio->muteOf(mic, AudioScope::Input, kAudioMasterElement), drives ? 0u : 1u);
        // The release and the take leave no button down and no line behind that could mix with the
        // next product's expected list.
        feed(events, headset.buttons({}));
        recorder.take();
    }
}

TEST_F(TamsorEvents, TextAnswers)
{
    // The battery text 30501 is read as 3, 050 and 1: the status, the level of 50 and the charging
    // state checked below.
    run(events, {
        {"name, cut at the next comma", answer("ODP,01,1000,006,Alpha,Beta"), {"headset 10 path"}},
        {"battery in lower case", answer("odp,01,1000,022,30501"), {"headset 11"}},
    });
    HeadsetStateEventArgs battery = lastHeadsetState();
    EXPECT_EQ(battery.batteryStatus, BT_BATTERY_STATUS_HIGH);
    EXPECT_EQ(battery.batteryInfoValue, 50);
    EXPECT_EQ(battery.chargingStatus, BT_CHARGING_STATUS_CONNECTED_NOT_CHARGING);

    struct Case {
        const char* text;
        Lines events;
        int proximity;
    };
    // Rows without an event must still succeed: a battery text one digit short, an unsupported
    // command in either letter case, an unknown number, a text that ends early. In 031,45551234
    // the leading 4 stands apart from the caller id 5551234; 031,4 has no id and gives nothing.
    const Case cases[] = {
        {"ODP,01,1000,022,3050", {}, 0},
        {"ODP,01,1000,062,01", {"headset 13"}, 1},
        {"ODP,01,1000,062,00", {"headset 13"}, 2},
        {"ODP,01,1000,062,02", {"headset 13"}, 0},
        {"ODP,01,1000,062,CMD NOT SUPPORTED", {}, 0},
        {"ODP,01,1000,066,01", {"headset 13"}, 4},
        {"ODP,01,1000,066,00", {"headset 13"}, 3},
        {"ODP,01,1000,066,cmd not supported", {}, 0},
        {"ODP,01,1100,031,4", {}, 0},
        {"ODP,01,1100,031,45551234", {"presence 4 5551234"}, 0},
        {"ODP,01,1000,999,1", {}, 0},
        {"ODP,01", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(feed(events, answer(c.text)), DM_RESULT_SUCCESS);
        EXPECT_EQ(recorder.take(), c.events);
        // The proximity column counts only in headset 13 rows; elsewhere its 0 is a filler. Taking
        // the lines does not clear the recorder's last headset state, so it can still be read
        // here.
        if (!c.events.empty() && c.events[0] == "headset 13") {
            EXPECT_EQ(lastHeadsetState().proximity, c.proximity);
        }
    }
    // The unknown and shortened texts that followed the caller id have not changed it.
    EXPECT_STREQ(command->getCallerId(), L"5551234");
}

// An event text holds 63 characters and its terminator. A caller id that does
// not fit gives an empty text (the host command keeps it whole); a name is cut.
// The texts are longer than this headset's pipe report, as a device with a
// longer one sends them.
TEST_F(TamsorEvents, TextsAtTheEventTextsLimit)
{
    // Puts the report id in front of the text and adds no padding, so the report is as long as the
    // text needs.
    auto pipeText = [](const std::string& text) {
        Bytes r{TamsorSim::kPipe};
        r.insert(r.end(), text.begin(), text.end());
        return r;
    };
    // 63 sevens just fit beside the terminator; 64 eights are one too many.
    const std::string fits(EVENT_TEXT_LENGTH - 1, '7');
    const std::string full(EVENT_TEXT_LENGTH, '8');
    struct Case {
        const char* name;
        std::string id;
        Lines events;
    };
    const Case callerIds[] = {
        {"one short of the text's length: copied", fits, {"presence 4 " + fits}},
        {"the text's length: an empty text", full, {"presence 4"}},
    };
    for (const Case& c : callerIds) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(events, pipeText("ODP,01,1100,031,4" + c.id)), DM_RESULT_SUCCESS);
        EXPECT_EQ(recorder.take(), c.events);
        // For the 64 eights the event line was a bare "presence 4", yet the command returns all
        // 64.
        EXPECT_EQ(std::wstring(command->getCallerId()), std::wstring(c.id.begin(), c.id.end()));
    }
    for (const std::string& name : {fits, full}) {
        SCOPED_TRACE(name.size());
        EXPECT_EQ(feed(events, pipeText("ODP,01,1000,006," + name)), DM_RESULT_SUCCESS);
        EXPECT_EQ(recorder.take(), Lines{"headset 10 path"});
        EXPECT_EQ(std::string(lastHeadsetState().stateText), name.substr(0, EVENT_TEXT_LENGTH - 1));
    }
}

TEST_F(TamsorEvents, DigitsThatAreNoNumberFailTheReport)
{
    testsupport::LogCapture log;
    // The level in 3x501 would be x50, 062,0 has one digit where 01 has two, and 0z holds a
    // letter. These fail the report, unlike the short battery text in TextAnswers, which is
    // ignored with success.
    for (const char* text : {"ODP,01,1000,022,3x501", "ODP,01,1000,062,0", "ODP,01,1000,066,0z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(feed(events, answer(text)), DM_RESULT_FAIL);
        EXPECT_TRUE(recorder.take().empty());
    }
    EXPECT_EQ(log.matching("setInputReport Exception: bad lexical cast: source type value could not be "
                           "interpreted as target")
                  .size(),
              3u);
}

TEST_F(TamsorEvents, AnswersWakeTheWaitingQueries)
{
    auto name = std::async(std::launch::async, [&] {
        wchar_t text[16] = {};
        DMResult r = command->getHeadsetProductName(text, 16);
        return std::make_pair(r, std::wstring(text));
    });
    // The answer is sent only once the query's text has reached the headset. If this assertion
    // fails, the future's destructor still waits for the query to end, before TearDown closes the
    // device.
    ASSERT_TRUE(testsupport::waitUntil([&] { return headset.texts().size() == 1; }));
    headset.send(answer("ODP,01,1000,006,Alpha"));
    EXPECT_EQ(testsupport::within("the name query to return", [&] { return name.get(); }),
              std::make_pair(DM_RESULT_SUCCESS, std::wstring(L"Alpha")));

    // Leaving range empties the name and the battery and wakes the waiters.
    sim.clearTransfers();
    // The starting values differ from the expected UNKNOWN and 0, so the result proves that the
    // query wrote both.
    auto battery = std::async(std::launch::async, [&] {
        BTBatteryStatus status = BT_BATTERY_STATUS_FULL;
        int32_t level = 9;
        DMResult r = command->getBatteryInfo(&status, &level, nullptr);
        return std::make_tuple(r, status, level);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return headset.texts().size() == 1; }));
    // The usage has to be present first, since it is its release that counts as leaving range.
    headset.send(headset.buttons({0x82}));
    headset.send(headset.buttons({}));
    EXPECT_EQ(testsupport::within("the battery query to return", [&] { return battery.get(); }),
              std::make_tuple(DM_RESULT_SUCCESS, BT_BATTERY_STATUS_UNKNOWN, 0));

    // And the stored name, which a waiting name query hands out.
    sim.clearTransfers();
    auto emptied = std::async(std::launch::async, [&] {
        // Filled beforehand, so an empty result means the query wrote an empty name and did not
        // just leave the buffer alone.
        wchar_t text[16] = L"unchanged";
        DMResult r = command->getHeadsetProductName(text, 16);
        return std::make_pair(r, std::wstring(text));
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return headset.texts().size() == 1; }));
    headset.send(headset.buttons({0x82}));
    headset.send(headset.buttons({}));
    EXPECT_EQ(testsupport::within("the name query to return", [&] { return emptied.get(); }),
              std::make_pair(DM_RESULT_SUCCESS, std::wstring()));
}

TEST_F(TamsorEvents, ByteAnswersAndThePasswordStaysOutOfTheLog)
{
    testsupport::LogCapture log;
    // The byte after the report id selects the case, and the secret fills indexes 3 to 8, so the
    // answer must be at least nine bytes long even without text.
    Bytes password = answer("");
    password[1] = 0x11;
    const std::string secret = "s3cr3t";
    std::copy(secret.begin(), secret.end(), password.begin() + 3);
    // Through the device too, so its report line is checked as well.
    headset.send(password);
    // Without this wait the log could be searched before the report was decoded, and the checks
    // for absent text would prove nothing.
    ASSERT_TRUE(awaitHeard("base 2"));
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find("ODP received"), std::string::npos) << line;
    }
    Bytes unknown = answer("");
    unknown[1] = 0x12;
    EXPECT_EQ(feed(events, unknown), DM_RESULT_SUCCESS);
    EXPECT_TRUE(log.contains("HandlePipeData OP case not handled"));
    // The counterpart to the checks above: an ordinary text answer does write the "ODP received"
    // line, so the capture would have caught it.
    EXPECT_EQ(feed(events, answer("ODP,01,1000,006,Name")), DM_RESULT_SUCCESS);
    EXPECT_TRUE(log.contains("HandlePipeData ODP received: ODP,01,1000,006,Name"));
}

TEST_F(TamsorEvents, AnotherHostCommandGetsNoAnswers)
{
    installCommand(new BaseHostCommand(device));
    auto* other = installEvents(new TamsorEvent(device));
    recorder.subscribe(*other);
    // The rows run on `other`, as `events` still points to the handler from SetUp. Without a
    // TamsorCommand, name and battery answers give no event and the release of 0x82 gives headset
    // 2 without headset 11, while proximity is reported as before.
    run(other, {
        {"name dropped", answer("ODP,01,1000,006,Alpha"), {}},
        {"battery dropped", answer("ODP,01,1000,022,30501"), {}},
        {"battery without digits dropped unread", answer("ODP,01,1000,022,3x501"), {}},
        {"proximity still", answer("ODP,01,1000,062,01"), {"headset 13"}},
        {"out of range: only its first event", headset.buttons({0x82}), {"headset 1 path"}},
        {"released", headset.buttons({}), {"headset 2 path"}},
    });
}

} // namespace
