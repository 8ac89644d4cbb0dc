// A separately built library drives the session and its command through
// their virtual tables and reads the records it is sent.
#include "CallManager/Call.h"
#include "CallManager/CallStateRecord.h"
#include "CallManager/Session.h"
#include "Foundation/SharedLibrary.h"
#include "RecordingCallManager.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sstream>

using calltest::RecordingCallManager;

namespace {

using Drive = int (*)(ISession*, ICall*, IContact*, char*, int);
using LastEvent = void (*)(char*, int);
using SetAnswer = void (*)(bool);
using Detach = int (*)(ISession*);

// Loads the probe library for each test and lets it drive a session whose manager records the
// commands it receives. What the probe saw comes back as text: the drive fills report, and last()
// fetches the latest event.
class CallProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = LoadSharedLibraryRaw(KVN_CALL_PROBE, RTLD_NOW);
        ASSERT_NE(library, nullptr);
        drive = reinterpret_cast<Drive>(GetFunction(library, "probe_drive"));
        lastEvent = reinterpret_cast<LastEvent>(GetFunction(library, "probe_last_event"));
        setAnswer = reinterpret_cast<SetAnswer>(GetFunction(library, "probe_set_answer"));
        detach = reinterpret_cast<Detach>(GetFunction(library, "probe_detach"));
        ASSERT_TRUE(drive && lastEvent && setAnswer && detach);
        ASSERT_EQ(drive(&session, &call, &contact, report, sizeof report), 0);
    }
    // GoogleTest runs this even after a fatal failure in SetUp, so each pointer is checked first.
    // The probe must detach before the library is unloaded, because the session would otherwise
    // keep a callback whose code is gone.
    void TearDown() override
    {
        if (detach) {
            EXPECT_EQ(detach(&session), SM_RESULT_SUCCESS);
        }
        if (library)
            FreeSharedLibrary(library);
    }
    std::string last()
    {
        char text[4096];
        lastEvent(text, sizeof text);
        return text;
    }

    RecordingCallManager manager;
    // Declared after the manager it points to, so it is destroyed before it.
    Session session{L"Skype", 1000, &manager};
    Korvane::CallID call;
    Korvane::Contact contact;
    char report[4096] = {};
    SharedLibrary* library = nullptr;
    Drive drive = nullptr;
    LastEvent lastEvent = nullptr;
    SetAnswer setAnswer = nullptr;
    Detach detach = nullptr;
};

} // namespace

// SetUp has already run the drive, so this test only compares the report it wrote and the commands
// that reached the manager.
TEST_F(CallProbe, DrivesSessionAndCommandThroughTheirInterfaces)
{
    std::ostringstream results;
    results << "results";
    for (CMResult result : calltest::everyCommandResult())
        results << " " << result;
    EXPECT_EQ(std::string(report), "pluginId 0 1000\n"
                                   "sessionId 0 " + session.getGuidString() + "\n"
                                   "pluginName 0 Skype\n"
                                   "register 0\n"
                                   "callEvents 5\n"
                                   "command 0\n" + results.str() + "\n"
                                   "activeDevice 0 65535 detached\n"
                                   "enableAudio 0\n");
    std::vector<std::string> expected = calltest::everyCommandLine(&session, &call, &contact);
    // The probe enables audio after the commands, so this line comes last.
    expected.push_back("enableAudio session=" + RecordingCallManager::ptr(&session) + " enable=1");
    EXPECT_EQ(manager.commands(), expected);
}

TEST_F(CallProbe, ReadsTheRecordsFieldsAtTheirFixedPlaces)
{
    CallStateEventArgs args = Korvane::makeCallStateEventArgs(42, 7, true, nullptr, CALL_RINGING, L"Skype", L"Ann");
    Korvane::setEventArgsOption(args, 0, Korvane::Options::LINETYPE, Korvane::LineType::VOIP);
    Korvane::setEventArgsOption(args, 1, Korvane::Options::DIRECTION, Korvane::Direction::INBOUND);
    // The options went into slots 0 and 1. The count is set separately and comes back as
    // options=2.
    args.optionCount = 2;
    Korvane::UpdateDevicePathInCallState(args, L"/dev/sim/7");
    args.duration = 12.5;
    EXPECT_TRUE(session.fireCallStateChanged(args));
    // The ids 42 and 7 and the incoming flag come back as call=42/7/in, and 12.5 as 12.50. A field
    // read at a wrong offset would change this text.
    EXPECT_EQ(last(), "state=7 origin=4 options=2 LineType=LINE_TYPE_VOIP Direction=Inbound call=42/7/in "
                      "plugin=Skype contact=Ann path=/dev/sim/7 duration=12.50");

    setAnswer(false);
    CallRequestEventArgs request{};
    Korvane::copyToField(request.name, L"Bob");
    Korvane::copyToField(request.phone, L"+15550100");
    request.id = 3;
    // The record is delivered whatever the answer is, and the callback's false becomes the result
    // of the call.
    EXPECT_FALSE(session.fireCallRequest(request)) << "the probe's answer comes back";
    EXPECT_EQ(last(), "request name=Bob phone=+15550100 id=3");
    setAnswer(true);
}
