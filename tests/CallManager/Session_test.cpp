/*
 * Tests a session on its own thread: the results it gives for good and bad arguments, its
 * identity, the delivery of notices to its subscribers, and the commands it passes to a call
 * manager. Subscribers write into one shared list of lines, so comparing that list checks both who
 * was called and in what order. A recording call manager plays the same part for commands, and
 * sessions that need none are made with null. The later tests cover the device that answers when
 * there is none, the proxy that follows the primary device, and the locks a delivery may begin
 * under.
 */
#include "CallManager/CallStateRecord.h"
#include "CallManager/Session.h"
#include "DeviceManager/DeviceFixture.h"
#include "RecordingCallManager.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <regex>
#include <stdexcept>

using calltest::RecordingCallManager;

namespace {

// A subscriber that records what it hears and answers as told.
class Listener : public ICallEvents {
public:
    // Several listeners can share one list, which shows their order relative to each other. An
    // answer of false ends the delivery at this listener.
    explicit Listener(std::vector<std::string>& heard, std::string name, bool answer = true)
        : heard_(heard), name_(std::move(name)), answer_(answer)
    {
    }
    // The line is recorded before the hook runs and before the throw, so a notice that changes the
    // subscriber list or fails still shows up as heard.
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        heard_.push_back(name_ + " state " + std::to_string(args.callState));
        if (during)
            during();
        if (throws)
            throw std::runtime_error("subscriber failed");
        return answer_;
    }
    bool OnCallRequest(const CallRequestEventArgs& args) override
    {
        heard_.push_back(name_ + " request " + std::to_string(args.id));
        return answer_;
    }
    bool throws = false;
    std::function<void()> during; // runs inside each state notice

private:
    // Held by reference, so the list must outlive the listener.
    std::vector<std::string>& heard_;
    std::string name_;
    bool answer_;
};

// Widens char by char without decoding, which is right for ASCII such as the hex digits and
// hyphens of a GUID.
std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

} // namespace

TEST(SessionIdentity, OperationResultTable)
{
    RecordingCallManager manager;
    Session session(L"Skype", 1000, &manager);
    std::vector<std::string> heard;
    Listener listener(heard, "a");

    wchar_t buffer[64];
    // The fill makes a write visible: if a failed call stored even a terminator, the first
    // character would no longer be x.
    std::fill(std::begin(buffer), std::end(buffer), L'x');
    // The GUID text has 32 digits and 4 hyphens, 36 characters, so with the terminator it needs
    // 37. The size is counted in characters and must include the terminator.
    EXPECT_EQ(session.getSessionId(buffer, 36), SM_RESULT_FAIL);
    EXPECT_EQ(buffer[0], L'x') << "a failed copy writes nothing";
    EXPECT_EQ(session.getSessionId(buffer, 37), SM_RESULT_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), wide(session.getGuidString()));
    EXPECT_EQ(session.getSessionId(nullptr, 37), SM_RESULT_INVALID_ARGUMENT);

    std::fill(std::begin(buffer), std::end(buffer), L'x');
    // The same rule at its edge: the name has 5 characters, so 5 is one short and 6 just fits.
    EXPECT_EQ(session.getPluginName(buffer, 5), SM_RESULT_FAIL);
    EXPECT_EQ(buffer[0], L'x');
    EXPECT_EQ(session.getPluginName(buffer, 6), SM_RESULT_SUCCESS);
    EXPECT_STREQ(buffer, L"Skype");
    EXPECT_EQ(session.getPluginName(nullptr, 6), SM_RESULT_INVALID_ARGUMENT);

    int id = 0;
    EXPECT_EQ(session.getPluginId(&id), SM_RESULT_SUCCESS);
    EXPECT_EQ(id, 1000);
    EXPECT_EQ(session.getPluginId(nullptr), SM_RESULT_INVALID_ARGUMENT);

    EXPECT_EQ(session.registerCallback(nullptr), SM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(session.registerCallback(&listener), SM_RESULT_SUCCESS);
    // A second registration is refused, not counted. The list therefore holds one entry, a single
    // unregistration empties it, and the next one finds nothing.
    EXPECT_EQ(session.registerCallback(&listener), SM_RESULT_ALREADY_REGISTERED);
    std::vector<ICallEvents*> subscribers;
    session.copyCallbacks(subscribers);
    EXPECT_EQ(subscribers.size(), 1u);
    EXPECT_EQ(session.unregisterCallback(nullptr), SM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(session.unregisterCallback(&listener), SM_RESULT_SUCCESS);
    EXPECT_EQ(session.unregisterCallback(&listener), SM_RESULT_NOT_FOUND);

    // A recognisable non-null value, so that a call that cleared or replaced the out-parameter
    // would be noticed.
    ICallEvents* events = reinterpret_cast<ICallEvents*>(&listener);
    EXPECT_EQ(session.getCallEvents(&events), SM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(events, reinterpret_cast<ICallEvents*>(&listener)) << "the out-parameter is not touched";
    EXPECT_EQ(session.getCallCommand(nullptr), SM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(session.getActiveDevice(nullptr), SM_RESULT_INVALID_ARGUMENT);
}

TEST(SessionIdentity, GuidTextCopiesAndEquality)
{
    Session a(L"Skype", 1000, nullptr);
    Session b(L"Skype", 1000, nullptr);
    // The form of a random (version 4) GUID in lower case: the third group starts with 4, and the
    // fourth with 8, 9, a or b, which carries the variant bits.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(a.getGuidString(), form)) << a.getGuidString();
    EXPECT_FALSE(a == b) << "two sessions made with one name differ by GUID";
    EXPECT_NE(a.getGuidString(), b.getGuidString());

    // A copy keeps the GUID, unlike a second session built from the same arguments, so it equals
    // its source until one of them is renamed.
    Session copy(a);
    EXPECT_TRUE(copy == a);
    EXPECT_EQ(copy.getGuid(), a.getGuid());
    int id = 0;
    copy.getPluginId(&id);
    EXPECT_EQ(id, 1000);
    copy.setPluginName(L"Other");
    EXPECT_FALSE(copy == a) << "equality also needs the name";

    EXPECT_EQ(a.toString(), "Session : (Skype," + a.getGuidString() + ")");
    // The character U+00F6 fits in one byte and comes out as F6, not as the two bytes UTF-8 would
    // use.
    Session accented(L"K\u00f6ln", 1, nullptr);
    EXPECT_EQ(accented.toString(), "Session : (K\xf6ln," + accented.getGuidString() + ")")
        << "each character keeps its low byte";
}

TEST(SessionDelivery, InOrderUntilTheFirstFalse)
{
    Session session(L"Skype", 1000, nullptr);
    CallStateEventArgs args = Korvane::makeCallStateEventArgs(-1, 0, false, nullptr, DON, L"", L"");
    EXPECT_TRUE(session.fireCallStateChanged(args)) << "no subscribers";

    std::vector<std::string> heard;
    Listener a(heard, "a"), refuses(heard, "b", false), c(heard, "c");
    session.registerCallback(&a);
    session.registerCallback(&refuses);
    session.registerCallback(&c);
    // The second listener answers false, so the result is false and the third is never reached;
    // the expected lines below stop at b. DON prints as 16 there.
    EXPECT_FALSE(session.fireCallStateChanged(args));
    CallRequestEventArgs request{};
    request.id = 9;
    EXPECT_FALSE(session.fireCallRequest(request));
    EXPECT_EQ(heard, (std::vector<std::string>{"a state 16", "b state 16", "a request 9", "b request 9"}));

    // A call's copy of the session shares its registrations both ways.
    Session copy(session);
    // Removed through the original, yet the copy stops calling it too. The removal and
    // registration through the copy further down show the other direction.
    session.unregisterCallback(&refuses);
    heard.clear();
    EXPECT_TRUE(session.fireCallStateChanged(args));
    EXPECT_TRUE(copy.fireCallStateChanged(args));
    EXPECT_EQ(heard, (std::vector<std::string>{"a state 16", "c state 16", "a state 16", "c state 16"}));
    EXPECT_EQ(SM_RESULT_SUCCESS, copy.unregisterCallback(&a));
    EXPECT_EQ(SM_RESULT_NOT_FOUND, session.unregisterCallback(&a));
    // A listener registered again goes to the end of the list. That is why c is heard before b
    // below, although b was registered first at the start, and b's false no longer keeps c from
    // being called.
    EXPECT_EQ(SM_RESULT_SUCCESS, copy.registerCallback(&refuses));
    heard.clear();
    EXPECT_FALSE(session.fireCallStateChanged(args));
    EXPECT_EQ(heard, (std::vector<std::string>{"c state 16", "b state 16"}));
}

// Nothing is locked while a subscriber runs: it copies the session (as a
// call it reports does) and changes the list. A subscriber taken off during
// a delivery is not called by it; one added comes with the next delivery.
TEST(SessionDelivery, ASubscriberMayUseTheSessionFromInsideANotice)
{
    Session session(L"Skype", 1000, nullptr);
    std::vector<std::string> heard;
    Listener a(heard, "a"), b(heard, "b"), c(heard, "c");
    session.registerCallback(&a);
    session.registerCallback(&b);
    bool first = true;
    a.during = [&] {
        if (!std::exchange(first, false))
            return;
        Session copy(session);
        EXPECT_EQ(SM_RESULT_SUCCESS, session.unregisterCallback(&b));
        EXPECT_EQ(SM_RESULT_SUCCESS, session.registerCallback(&c));
        // This runs inside the very call it would otherwise wait for. Unregistering from within a
        // delivery must return at once, or the thread would wait for itself.
        EXPECT_EQ(SM_RESULT_SUCCESS, session.unregisterCallback(&a)) << "also itself";
    };
    CallStateEventArgs args = Korvane::makeCallStateEventArgs(-1, 0, false, nullptr, DON, L"", L"");
    // In the first delivery only a is heard: b is taken off before its turn and c joins too late.
    // By the second, a is gone as well, which leaves c alone.
    EXPECT_TRUE(session.fireCallStateChanged(args));
    EXPECT_TRUE(session.fireCallStateChanged(args));
    EXPECT_EQ(heard, (std::vector<std::string>{"a state 16", "c state 16"}));
}

TEST(SessionDelivery, ThrowingSubscriberLeavesTheSessionUsable)
{
    Session session(L"Skype", 1000, nullptr);
    std::vector<std::string> heard;
    Listener a(heard, "a");
    a.throws = true;
    session.registerCallback(&a);
    CallStateEventArgs args = Korvane::makeCallStateEventArgs(-1, 0, false, nullptr, DOFF, L"", L"");
    // The session does not swallow the exception; it reaches the caller that fired the notice.
    EXPECT_THROW(session.fireCallStateChanged(args), std::runtime_error);
    // Outside a delivery, unregistering waits for calls in progress, so a count left behind by the
    // throw would keep this line from returning.
    EXPECT_EQ(session.unregisterCallback(&a), SM_RESULT_SUCCESS) << "the call is no longer counted as in progress";
}

TEST(SessionCommands, CallCommandForwardsWithItsSession)
{
    RecordingCallManager manager;
    Session session(L"Skype", 1000, &manager);
    ICallCommand* command = nullptr;
    ASSERT_EQ(session.getCallCommand(&command), SM_RESULT_SUCCESS);
    // Made-up addresses, distinct so that a swapped call and contact would show in the recorded
    // lines.
    auto* call = reinterpret_cast<ICall*>(0x1000);
    auto* contact = reinterpret_cast<IContact*>(0x2000);
    EXPECT_EQ(calltest::sendEveryCommand(*command, call, contact), calltest::everyCommandResult());
    // The command object is handed out with a reference that the caller has to release.
    command->Release();
    EXPECT_EQ(manager.commands(), calltest::everyCommandLine(&session, call, contact));
}

TEST(SessionCommands, EnableAudioAnswersZeroWhateverTheCallManagerSays)
{
    RecordingCallManager manager;
    Session session(L"Skype", 1000, &manager);
    EXPECT_EQ(session.enableAudio(true), SM_RESULT_SUCCESS);
    EXPECT_EQ(manager.commands(),
              std::vector<std::string>{"enableAudio session=" + RecordingCallManager::ptr(&session) + " enable=1"});

    // Capture starts before the calls, since the log lines are what tells the two failures apart;
    // both return the same result.
    testsupport::LogCapture log;
    Session orphan(L"Skype", 1000, nullptr);
    EXPECT_EQ(orphan.enableAudio(true), SM_RESULT_FAIL);
    EXPECT_TRUE(log.contains("Session EnableAudio: Unable to get Call manager"));
    wchar_t name[32];
    EXPECT_EQ(orphan.getActiveDeviceName(name, 32), SM_RESULT_FAIL);
    EXPECT_TRUE(log.contains("Session currentActiveDevice: Unable to get Call manager"));
}

TEST(NullDeviceTest, AnswersForNoDevice)
{
    NullDevice device;
    wchar_t buffer[8] = {L'x'};
    EXPECT_EQ(device.getProductID(), 0xFFFF);
    EXPECT_EQ(device.getVendorID(), 0xFFFF);
    EXPECT_EQ(device.getVersionNumber(), 0xFFFF);
    // These getters share one signature, so a single loop over member pointers covers them, and
    // each call still goes to the override in NullDevice.
    for (auto get : {&IDevice::getDevicePath, &IDevice::getInternalName, &IDevice::getProductName,
                     &IDevice::getManufacturerName, &IDevice::getSerialNumber})
        EXPECT_EQ((device.*get)(buffer, 8), DM_RESULT_FAIL);
    EXPECT_EQ(buffer[0], L'x');
    EXPECT_FALSE(device.isAttached());
    EXPECT_FALSE(device.attach());
    EXPECT_FALSE(device.detach());
    EXPECT_FALSE(device.isSupported(0x20));
    // Non-null markers: a failed getter must leave the caller's pointer as it was, not set it to
    // null.
    IHostCommand* command = reinterpret_cast<IHostCommand*>(0x10);
    IDeviceListener* listener = reinterpret_cast<IDeviceListener*>(0x10);
    EXPECT_EQ(device.getHostCommand(&command), DM_RESULT_FAIL);
    EXPECT_EQ(device.getDeviceListener(&listener), DM_RESULT_FAIL);
    EXPECT_EQ(command, reinterpret_cast<IHostCommand*>(0x10));
    EXPECT_EQ(listener, reinterpret_cast<IDeviceListener*>(0x10));
    EXPECT_EQ(device.setOption(static_cast<DeviceOption>(1), 1), DM_RESULT_FAIL);
    EXPECT_EQ(device.registerCallback(nullptr), DM_RESULT_FAIL);
    unsigned int count = 1;
    IDevice::DeviceType type;
    EXPECT_EQ(device.getDeviceType(&count, &type), DM_RESULT_FAIL);
    EXPECT_EQ(device.getDeviceManager(), nullptr);
}

// The proxy over a real device on the simulated bus.
class ActiveDeviceProxyTest : public devicetest::DeviceLayer {};

TEST_F(ActiveDeviceProxyTest, FollowsThePrimaryDevice)
{
    RecordingCallManager manager;
    Session session(L"Skype", 1000, &manager);
    IDevice* proxy = nullptr;
    // The proxy is fetched while there is no primary device, and this succeeds. It then answers
    // like the null device until one is set.
    ASSERT_EQ(session.getActiveDevice(&proxy), SM_RESULT_SUCCESS);

    wchar_t path[256] = {};
    EXPECT_FALSE(proxy->isAttached());
    EXPECT_EQ(proxy->getProductID(), 0xFFFF);
    EXPECT_EQ(proxy->getDevicePath(path, 256), DM_RESULT_FAIL);
    wchar_t name[64] = {};
    EXPECT_EQ(session.getActiveDeviceName(name, 64), SM_RESULT_FAIL);

    // The same proxy pointer is used from here on. Its answers change because it looks up the
    // primary device when asked, not when it was made.
    manager.setPrimary(device);
    EXPECT_EQ(proxy->getProductID(), 0x0042);
    EXPECT_EQ(proxy->getDevicePath(path, 256), DM_RESULT_SUCCESS);
    wchar_t own[256] = {};
    device->getDevicePath(own, 256);
    EXPECT_STREQ(path, own);
    EXPECT_TRUE(proxy->attach());
    EXPECT_TRUE(proxy->isAttached());
    EXPECT_TRUE(device->isAttached());
    EXPECT_EQ(session.getActiveDeviceName(name, 64), SM_RESULT_SUCCESS);
    EXPECT_STREQ(name, L"Vendor Headset");
    // The name has 14 characters and needs room for 15, so 64 is enough and 4 is not.
    EXPECT_EQ(session.getActiveDeviceName(name, 4), SM_RESULT_FAIL) << "the name does not fit";
    EXPECT_TRUE(proxy->detach());

    proxy->Release();
    manager.setPrimary(nullptr);
    EXPECT_EQ(device->getProductID(), 0x0042) << "the proxy never releases the primary device";
}

#if OSKELL_LOCK_CHECKS
// A delivery is a call out: it begins with no ranked lock held, but for the
// call manager's locks in a delivery marked as made under its main lock, and
// in the deliveries nested in one.
TEST(DeliveryScopeDeathTest, ADeliveryChecksTheLocksHeld)
{
    // In this style the child process runs the test again from its start up to the death
    // statement, which avoids forking in the middle of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Korvane::RankedRecursiveMutex main{Korvane::LockRank::callMain, "main"};
    Korvane::RankedMutex list{Korvane::LockRank::sessionList, "list"};
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> held(main);
        const DeliveryScope marked(true);
        // Not marked itself, it is accepted with the main lock held because it takes over the mark
        // of the scope around it.
        const DeliveryScope nested;
        EXPECT_TRUE(DeliveryScope::underMainLock());
    }
    EXPECT_DEATH(
        {
            std::lock_guard<Korvane::RankedRecursiveMutex> held(main);
            const DeliveryScope unmarked;
        },
        "call into outside code \\(a delivery\\) with main \\(rank 400\\) held, not marked");
    // The mark excuses the call manager's locks only. The session list lock, rank 700, is refused
    // even in a marked delivery.
    EXPECT_DEATH(
        {
            std::lock_guard<Korvane::RankedMutex> held(list);
            const DeliveryScope marked(true);
        },
        "with list \\(rank 700\\) held");
}
#endif
