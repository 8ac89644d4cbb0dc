// What the call manager shows on a simulated display base (Wendle family),
// read back from the HID-pipe messages the base receives.
#include "DeviceSetFixture.h"

#include "CallManager/DisplayDeviceCall.h"
#include "DeviceManager/DeviceManager/HidPipeCommand.h"
#include "simdevices/DisplaySim.h"
#include "simdevices/SimReports.h"

#include <cwchar>

using namespace Korvane;
using namespace calltest;
using simdevices::DisplaySim;

namespace {

// The same product id that family() spells as the text AE11; the two have to agree for the listed
// handlers to serve the plugged base.
constexpr uint16_t kDisplayBase = 0xAE11;
// Bytes ahead of the data in a message's first report and in a follow-on fragment. The first
// header carries the command at byte 3, the whole length at bytes 5 and 6 and this report's share
// at bytes 7 and 8.
constexpr size_t kFirstHeader = 9, kFragmentHeader = 4;

// The pipe messages written to the base, one line each: "presence 6 6",
// "default 1", "calls 4:1 2:2" (display state:call id), "name 5", ...
std::vector<std::string> pipeMessages(const Platform::SimDevice& device)
{
    std::vector<std::string> out;
    // The message being put together lives in these three variables across transfers: the data
    // gathered so far, the length announced by its first report, and its command. A fragment
    // carries no command of its own that matters here, so it relies on them.
    std::vector<uint8_t> payload;
    size_t expected = 0;
    int command = 0;
    // Turns the gathered payload into one line once it is complete. It reads payload and command
    // by reference, so it has to run before the next first report overwrites them.
    auto finish = [&] {
        std::string line;
        switch (command) {
        case HIDPIPE_PRESENCE: line = "presence " + std::to_string(payload[0]) + " " + std::to_string(payload[1]); break;
        case HIDPIPE_DEFAULT_SOFTPHONE: line = "default " + std::to_string(payload[0]); break;
        case HIDPIPE_DATE_TIME_FORMAT: line = "date format"; break;
        case HIDPIPE_LOCALE: line = "locale"; break;
        case HIDPIPE_DATE_TIME: line = "date time"; break;
        case HIDPIPE_SOFTPHONE_NAME: line = "name " + std::to_string(payload[0]); break;
        case HIDPIPE_CALL_STATE: {
            line = "calls";
            // Byte 0 is the number of calls and each entry takes 22 bytes, so entry 0 starts at
            // byte 1 and entry 1 at byte 23. Within an entry, byte 0 is the display state and
            // bytes 17 to 20 are the call id, low byte first.
            for (size_t i = 0; i < payload[0]; ++i) {
                const uint8_t* entry = &payload[1 + i * 22];
                // The top byte is widened to unsigned before the shift, since a value of 128 or
                // more shifted by 24 would not fit a signed int. The id is then printed as a
                // signed number.
                uint32_t id = entry[17] | entry[18] << 8 | entry[19] << 16 | static_cast<uint32_t>(entry[20]) << 24;
                line += " " + std::to_string(entry[0]) + ":" + std::to_string(static_cast<int32_t>(id));
            }
            break;
        }
        // Returns from the lambda before the push_back, so such a message leaves no line and the
        // tests' expected lists need not mention it.
        default: return; // names of calls
        }
        out.push_back(line);
    };
    for (const Platform::SimTransfer& t : device.outputs()) {
        // Other reports on the same device are passed over, and so is a transfer too short for a
        // first header, which keeps the fixed offsets up to byte 8 within the data.
        if (t.reportId != DisplaySim::kPipe || t.bytes.size() < kFirstHeader)
            continue;
        if (t.bytes[3] == HIDPIPE_FRAGMENT) {
            // A report can be longer than what is left of the message, so no more than the missing
            // bytes are taken. With 45 expected, 40 gathered and 60 data bytes in the report, 5
            // are added and the rest is ignored.
            size_t take = std::min(expected - payload.size(), t.bytes.size() - kFragmentHeader);
            payload.insert(payload.end(), t.bytes.begin() + kFragmentHeader, t.bytes.begin() + kFragmentHeader + take);
        } else {
            command = t.bytes[3];
            // Both lengths are two bytes, low byte first. A list of two calls is 1 + 2 * 22 = 45
            // bytes, sent as 0x2D 0x00.
            expected = t.bytes[5] | t.bytes[6] << 8;
            size_t first = t.bytes[7] | t.bytes[8] << 8;
            payload.assign(t.bytes.begin() + kFirstHeader, t.bytes.begin() + kFirstHeader + first);
        }
        // A message that fits its first report is finished at once; a longer one waits here until
        // its fragments have brought the payload up to the announced length.
        if (payload.size() == expected)
            finish();
    }
    return out;
}

// Plugs in a simulated display base and runs the call manager against it. Tests act on the call
// manager and then read the lines made from the base's recorded output.
class Display : public FamilyBaseFixture {
protected:
    // The display family whose handlers serve the base.
    virtual managertest::Entry family() const
    {
        return {.productId = L"AE11", .usagePage = L"FFA0", .name = L"Display", .hostCommand = L"WendleCommand",
                .deviceEvents = L"WendleEvent", .deviceListener = L"WendleDeviceListener"};
    }
    void SetUp() override
    {
        Manager::SetUp();
        // The base is plugged in and its simulation started before the call manager, so the
        // exchange at start-up, which the start-up test checks, has a base to answer it.
        plugBase(family(), kDisplayBase, DisplaySim::descriptor(), "D1");
        display.start(simOf(path));
        startCallManager([this](CallManager& cm) {
            // The call manager asks this callback whether a plug-in runs. It reads runningPlugin
            // at the time of the question, so a test changes the answer just by assigning the
            // field.
            cm.setPluginRunning([this](int id, bool& running) {
                running = id == runningPlugin;
                return true;
            });
        });
    }
    // Decodes the whole recorded output again at each call. Tests therefore note the size before a
    // step and look at the lines from that index on.
    std::vector<std::string> messages() { return pipeMessages(simOf(path)); }
    std::vector<std::string> callLists()
    {
        std::vector<std::string> out;
        // rfind with position 0 matches at the start of the line alone, which makes it a prefix
        // test.
        for (const std::string& line : messages())
            if (line.rfind("calls", 0) == 0)
                out.push_back(line);
        return out;
    }
    // Waits for the newest list to match, because rings are reported from another thread. Lists in
    // between are not checked, so a step may send several before the expected one.
    bool lastCallList(const std::string& expected)
    {
        return testsupport::waitUntil([&] {
            auto lists = callLists();
            return !lists.empty() && lists.back() == expected;
        });
    }

    DisplaySim display;
    // Id of the plug-in reported as running; with 0, none of the softphones used here counts as
    // running.
    int runningPlugin = 0;
};

// A display family whose listener sends every presence as it is given.
class RuvoDisplay : public Display {
protected:
    // Keeps the product id and usage page of the base class, so the same simulated base is served,
    // but by another set of handlers.
    managertest::Entry family() const override
    {
        return {.productId = L"AE11", .usagePage = L"FFA0", .name = L"Ruvo", .hostCommand = L"RuvoCommand",
                .deviceEvents = L"RuvoEvent", .deviceListener = L"RuvoDeviceListener"};
    }
};

} // namespace

TEST(DisplayTables, SoftphoneNumbersAndCallStates)
{
    struct Pair {
        int32_t pluginId;
        int softphone;
    };
    // Each pair is checked in both directions, so a number that is changed in one of the two
    // mappings and not in the other fails here.
    for (Pair p : {Pair{2100, 1}, {1000, 2}, {1300, 5}, {2200, 6}, {2000, 8}, {2800, 12}, {3100, 14}, {3500, 16}}) {
        EXPECT_EQ(DisplayDeviceCallHandler::GetDDSoftphoneId(p.pluginId), p.softphone) << p.pluginId;
        EXPECT_EQ(DisplayDeviceCallHandler::GetSoftphoneId(static_cast<DDSoftphoneID>(p.softphone)), p.pluginId);
    }
    EXPECT_EQ(DisplayDeviceCallHandler::GetDDSoftphoneId(2300), 0);
    EXPECT_EQ(DisplayDeviceCallHandler::GetDDSoftphoneId(0), 0) << "number 7 has no plug-in";
    // 0 is what an unknown plug-in maps to, 7 is a gap in the numbering and 17 lies past the last
    // softphone, 16; each gives plug-in 0.
    for (int number : {0, 7, 17})
        EXPECT_EQ(DisplayDeviceCallHandler::GetSoftphoneId(static_cast<DDSoftphoneID>(number)), 0) << number;
    // The right-hand numbers are the ones that appear before the colon in the "calls" lines, so
    // "4:1" is call 1 connected. Both ringing states show as 2, and a state the mapping does not
    // know gives 0.
    const std::pair<eInternalCallState, int> states[] = {
        {Idle, 1}, {WaitRinging, 2}, {Ringing, 2}, {Connected, 4}, {Hold, 5}, {static_cast<eInternalCallState>(9), 0}};
    for (auto [state, shown] : states)
        EXPECT_EQ(DisplayDeviceCallHandler::GetDDCallState(state), shown) << state;
}

TEST(DisplayTables, CallerIdFallsBackToThePhone)
{
    Session session(L"Alpha", 2200, nullptr);
    CallID id;
    id.setID(4);
    Contact contact;
    contact.setPhone(L"+4420");
    contact.setFriendlyName(L"Desk");
    auto call = std::make_shared<Call>(&session, &id, &contact, true);
    // The handler hands back a raw pointer that the caller owns; the deleter disposes of it when
    // the test ends.
    std::unique_ptr<DisplayDeviceCall, IDisposableDeleter> shown(DisplayDeviceCallHandler::getDisplayCallFromCall(call));
    EXPECT_EQ(std::wstring(shown->getCallerId()), L"+4420");
    EXPECT_EQ(std::wstring(shown->getFriendlyName()), L"Desk");
    EXPECT_EQ(shown->getSoftphoneID(), 6);
    EXPECT_EQ(shown->getCallState(), DD_CALL_STATE_IDLE);
    DeviceInfo other;
    EXPECT_EQ(DisplayDeviceCallHandler::getDisplayCall(call, &other), nullptr) << "another device sees only rings";
    // The state before the current one decides here: the call is still idle and still not on the
    // other device, yet having rung before is enough for an entry.
    call->previousState = Ringing;
    std::unique_ptr<DisplayDeviceCall, IDisposableDeleter> stopped(DisplayDeviceCallHandler::getDisplayCall(call, &other));
    EXPECT_NE(stopped, nullptr) << "a call that stopped ringing is shown there once more";
}

TEST_F(Display, StartUpDataInOrderThenAFreshRegistration)
{
    std::vector<std::string> expected = {"presence 0 6", "default 0", "presence 0 6", "date format", "locale",
                                         "date time"};
    // The names go out in this fixed order, not by number. 7 is missing, in line with the table
    // test, where that number has no plug-in.
    for (int number : {5, 4, 3, 2, 9, 10, 1, 8, 6, 11, 12, 13, 14, 15, 16})
        expected.push_back("name " + std::to_string(number));
    std::vector<std::string> got = messages();
    // Checked first so that the range built below cannot run past the end. Further messages may
    // follow the start-up data, which is why just the leading part is compared.
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    std::vector<std::string> changes = display.changes();
    // The second search starts at the sign-off, so the sign-on from before the start-up data
    // cannot satisfy it.
    auto signoff = std::find(changes.begin(), changes.end(), "signon 0");
    ASSERT_NE(signoff, changes.end()) << "signed off after the start-up data";
    EXPECT_NE(std::find(signoff, changes.end(), "signon 1"), changes.end()) << "and on again";
}

TEST_F(Display, DefaultSoftphoneChangeWhileTheNewOneRuns)
{
    IUserPreference* preference = callManager->getUserPreference();
    preference->setDefaultSoftphone(2200);
    // Taken after 2200 was made the default, so the messages of that first change stay out of the
    // comparison.
    size_t before = messages().size();
    // Set before the change, since the new default's running state is asked for while the change
    // is handled. The old default, number 6, is then shown as not running, and number 1 as the
    // default and running.
    runningPlugin = 2100;
    preference->setDefaultSoftphone(2100);
    std::vector<std::string> got = messages();
    EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<std::ptrdiff_t>(before), got.end()),
              (std::vector<std::string>{"presence 6 6", "default 1", "presence 1 1"}));
}

TEST_F(Display, TheDefaultSoftphonesStartAndStopSetItsPresence)
{
    IUserPreference* preference = callManager->getUserPreference();
    preference->setDefaultSoftphone(2800); // softphone 12, not running: its presence is "not running"
    struct Case {
        int32_t pluginId;
        bool active;
        std::vector<std::string> sent;
    };
    // The rows build on each other: the stop in the second row needs the start in the first. After
    // the stop the base is told default 0, that is, no softphone. The third row starts a softphone
    // that is not the default and must send nothing.
    const Case cases[] = {
        {2800, true, {"default 12", "presence 12 1"}}, // 1 and 12 show as the running default
        {2800, false, {"presence 12 6", "default 0"}},
        {2200, true, {}}, // not the default softphone
    };
    for (const Case& c : cases) {
        size_t before = messages().size();
        callManager->pluginActive(c.pluginId, c.active);
        std::vector<std::string> got = messages();
        EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<std::ptrdiff_t>(before), got.end()), c.sent)
            << c.pluginId << (c.active ? " starts" : " stops");
    }
    preference->setDefaultSoftphone(2200);
    size_t before = messages().size();
    callManager->pluginActive(2200, true);
    std::vector<std::string> got = messages();
    EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<std::ptrdiff_t>(before), got.end()),
              (std::vector<std::string>{"default 6", "presence 6 1"}))
        << "running (0), which this family's listener sends as 1";
}

// Made the default while it runs, and started while it is the default, each
// softphone shows as running: numbers 1 and 12 with presence 1, the others 0.
TEST_F(RuvoDisplay, TheRunningDefaultSoftphonesPresenceForEverySoftphone)
{
    struct Row {
        int32_t pluginId;
        int number;
        int presence;
    };
    const Row rows[] = {{2100, 1, 1},  {1000, 2, 0},  {1100, 3, 0},  {1200, 4, 0},  {1300, 5, 0},
                        {2200, 6, 0},  {2000, 8, 0},  {1400, 9, 0},  {1500, 10, 0}, {1700, 11, 0},
                        {2800, 12, 1}, {1800, 13, 0}, {3100, 14, 0}, {2900, 15, 0}, {3500, 16, 0}};
    IUserPreference* preference = callManager->getUserPreference();
    auto sentSince = [&](size_t before) {
        std::vector<std::string> got = messages();
        return std::vector<std::string>(got.begin() + static_cast<std::ptrdiff_t>(before), got.end());
    };
    // Number of the default softphone from the row before; 0 in the first row, where there is no
    // earlier default to show as stopped.
    int previous = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pluginId);
        const std::string running = "presence " + std::to_string(row.number) + " " + std::to_string(row.presence);
        const std::string shownDefault = "default " + std::to_string(row.number);
        runningPlugin = row.pluginId;
        size_t before = messages().size();
        preference->setDefaultSoftphone(row.pluginId);
        std::vector<std::string> expected = {shownDefault, running};
        // A change of default first shows the old one as not running. For the second row, 1000
        // after 2100, the expected lines are "presence 1 6", "default 2", "presence 2 0".
        if (previous)
            expected.insert(expected.begin(), "presence " + std::to_string(previous) + " 6");
        EXPECT_EQ(sentSince(before), expected) << "made the default while it runs";

        // The second way to the same state: the softphone is already the default and now reports
        // its start. The same pair is sent, but no line for an earlier default, as the default did
        // not change.
        before = messages().size();
        callManager->pluginActive(row.pluginId, true);
        EXPECT_EQ(sentSince(before), (std::vector<std::string>{shownDefault, running})) << "started as the default";
        previous = row.number;
    }
}

TEST_F(Display, CallListsConnectedBeforeRingingAndHeldBeforeRinging)
{
    CallID first, second;
    first.setID(1);
    second.setID(2);
    // An outgoing call counts as connected at once, so the list shows state 4 without an answer
    // step.
    ASSERT_EQ(command->outgoingCall(&first, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    EXPECT_TRUE(lastCallList("calls 4:1"));
    ASSERT_EQ(command->incomingCall(&second, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    EXPECT_TRUE(lastCallList("calls 4:1 2:2")) << "connected, then ringing";
    ASSERT_EQ(command->holdCall(&first), CM_RESULT_SUCCESS);
    EXPECT_TRUE(lastCallList("calls 5:1 2:2")) << "held, then ringing";
    // Ending both calls sends more than one list. The last holds call 2 alone in state 1, idle,
    // which lets the base clear its entry.
    ASSERT_EQ(command->terminateCall(&first), CM_RESULT_SUCCESS);
    ASSERT_EQ(command->terminateCall(&second), CM_RESULT_SUCCESS);
    EXPECT_TRUE(lastCallList("calls 1:2")) << "the ended call is shown idle once more";
}

TEST_F(Display, DialPadDigitsAndTheTalkButtonMakeACallOnTheDefaultSoftphone)
{
    // Guards made, which the make-call callback fills from the thread that handles the button
    // while the test reads it.
    std::mutex lock;
    std::vector<std::pair<int, std::wstring>> made;
    callManager->setSessionMakeCall([&](int pluginId, IContact* contact) {
        std::lock_guard<std::mutex> guard(lock);
        made.emplace_back(pluginId, contact->getPhone());
        return 0;
    });
    callManager->getUserPreference()->setDefaultSoftphone(2200);
    // Hands the keys straight to the call manager as listener events, whereas the talk button
    // below goes through the simulated device's input reports.
    auto dial = [&](const std::vector<uint32_t>& keys) {
        for (uint32_t key : keys) {
            DeviceListenerEventArgs args = listenerEventOf(path);
            args.baseButton = BASE_BUTTON_DIAL_PAD;
            args.dialedKey = key;
            callManager->onBaseButtonPressed(args);
        }
    };
    Platform::SimDevice sim = simOf(path);
    // One report with the bit 0xB7 set and one with no bit set, so a press is a button going down
    // and coming up again.
    auto press = [&] {
        sim.sendInput(simdevices::bitReport(DisplaySim::kButtons, {0xB7, 0xB5}, {0xB7}));
        sim.sendInput(simdevices::bitReport(DisplaySim::kButtons, {0xB7, 0xB5}, {}));
    };
    // The argument is the total number of calls made since the start of the test, not the number
    // expected from this press.
    auto talk = [&](size_t calls) {
        press();
        return testsupport::waitUntil([&] {
            std::lock_guard<std::mutex> guard(lock);
            return made.size() >= calls;
        });
    };
    // The digits belong to the device entry, which the call manager's threads change, so they are
    // read under the main lock.
    auto digits = [&] {
        std::lock_guard<Korvane::RankedRecursiveMutex> main(callManager->mainLock);
        return callManager->GetDeviceFromPath(path)->dialedDigits.str();
    };
    // Keys as the base's dial pad reports them: 1, 2, '#', '+', 3.
    dial({1, 2, 10, 25, 3});
    ASSERT_TRUE(talk(1));
    {
        std::lock_guard<std::mutex> guard(lock);
        // The '+' starts the number afresh: 1, 2 and '#' are dropped, and "+3" is what is dialled,
        // on the default softphone 2200.
        EXPECT_EQ(made, (std::vector<std::pair<int, std::wstring>>{{2200, L"+3"}}));
    }
    EXPECT_TRUE(digits().empty()) << "taken once the talk press has been handled whole";

    // With a call active the press ends it as usual, and the digits wait.
    dial({4, 5});
    ASSERT_TRUE(testsupport::waitUntil([&] { return digits() == L"45"; }));
    CallID active;
    active.setID(1);
    ASSERT_EQ(command->outgoingCall(&active, nullptr, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
    press();
    ASSERT_TRUE(testsupport::waitUntil([&] { return count(TERMINATE_CALL, &alphaHears) == 1; }));
    EXPECT_EQ(digits(), L"45");
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(made.size(), 1u) << "no call made from the digits";
    }

    // A base that keeps sending keys: the number stops at the longest a call
    // request carries.
    dial({25});
    // The '+' before these keys also clears the waiting "45". Of the 100 sevens 61 are kept, which
    // with the '+' makes a number of 62 characters; the other 39 are dropped.
    dial(std::vector<uint32_t>(100, 7));
    ASSERT_TRUE(talk(2));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(made.back().second, L"+" + std::wstring(61, L'7'));
}
