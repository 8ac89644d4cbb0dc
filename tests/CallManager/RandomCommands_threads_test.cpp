// Random interleavings of session commands from several threads and
// sessions, over a simulated headset, against the call manager's invariants.
#include "DeviceSetFixture.h"

#include <atomic>
#include <random>
#include <set>
#include <thread>

using namespace Korvane;
using namespace calltest;

namespace {

// Checks every report as it arrives: it names a call some session made, and
// CALL_IDLE comes only once no call is left.
class Checker : public ICallManagerCallback {
public:
    // Keeps a reference to the test's pointer, so each report goes by the value it has at that
    // time.
    explicit Checker(CallManager*& manager) : manager_(manager) {}

    void madeCall(const std::wstring& plugin, int id)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Noted before the command itself is sent, since a report can arrive before the command
        // returns. Entries are never taken out: a report about a call that has ended is still
        // about a call some session made.
        known_.insert({plugin, id});
    }
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++reports_;
        // Device notices name no call.
        bool aboutACall = args.callIdInfo.callId != -1 || args.pluginName[0] != L'\0';
        // The plugin name is part of the key: Softphone0 and Softphone1 both use id 1, and a
        // report must name a pair that was made.
        if (aboutACall && !known_.count({args.pluginName, args.callIdInfo.callId})) {
            ++unknown_;
            unknownText_ += CallState2String(args.callState) + " " + Converter::ConvertToString(args.pluginName) + "/" +
                            std::to_string(args.callIdInfo.callId) + "; ";
        }
        if (args.callState == CALL_IDLE) {
            // The table is read under the main lock, because the other threads' commands may
            // change it while this report is being delivered.
            std::lock_guard<Korvane::RankedRecursiveMutex> main(manager_->mainLock);
            if (!manager_->callTable.empty())
                ++earlyIdle_;
        }
        last_ = args.callState;
        return true;
    }
    void OnDeviceStateChanged(const DeviceStateEventArgs&) override {}

    int unknown()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return unknown_;
    }
    std::string unknownText()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return unknownText_;
    }
    int earlyIdle()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return earlyIdle_;
    }
    int reports()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return reports_;
    }
    eCallState last()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return last_;
    }

private:
    CallManager*& manager_;
    std::mutex lock_;
    std::set<std::pair<std::wstring, int>> known_;
    int unknown_ = 0;
    std::string unknownText_;
    int earlyIdle_ = 0;
    int reports_ = 0;
    eCallState last_ = UNKNOWN;
};

// The invariants that hold whenever no transition is under way (under the main lock).
std::string brokenInvariant(CallManager& manager)
{
    // Returns the first broken rule in words, or an empty string. The main lock stays held
    // throughout, so the slot, the table and the held queue are seen at one moment; the ringing
    // lock is taken inside it and let go before the table is walked.
    std::lock_guard<Korvane::RankedRecursiveMutex> main(manager.mainLock);
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> ringing(manager.ringingLock);
        if (manager.ringingCall && manager.ringingCall->state != Ringing)
            return "the ringing slot holds a call in state " + std::to_string(manager.ringingCall->state);
    }
    int ringing = 0;
    for (auto& [key, call] : manager.callTable) {
        if (call->state == Idle)
            return "an idle call is still in the call table";
        ringing += call->state == Ringing ? 1 : 0;
    }
    if (ringing > 1)
        return std::to_string(ringing) + " calls ring at once";
    for (const ptCall& call : manager.heldCallQueue.list)
        if (call->state == Idle)
            return "an idle call is still on hold";
    return std::string();
}

class RandomCommands : public DeviceSetFixture {};

} // namespace

TEST_F(RandomCommands, InterleavedSessionsKeepTheInvariants)
{
    // At 200 times, a 1 s wait in seam time takes 5 ms; the 10 s limit on a command below is real
    // time.
    TimeSeam::ScopedSpeed fast(200);
    Checker checker(callManager);
    start();
    ASSERT_TRUE(arrivalsHandled(2));
    callManager->registerCallback(&checker);

    constexpr int kThreads = 3;
    constexpr int kCommands = 120;
    constexpr int kCallIds = 3;
    // Thread t seeds its generator with seed + t, so each thread draws the same series of commands
    // in every run and only the interleaving differs.
    const unsigned seed = 20261227;
    std::atomic<int> slow{0};
    // One string per thread, all made before the threads start, so each thread writes its own slot
    // without a lock and the main thread reads them after the joins.
    std::vector<std::string> broken(kThreads);
    std::vector<std::unique_ptr<Session>> sessions;
    for (int t = 0; t < kThreads; ++t)
        sessions.push_back(std::make_unique<Session>(L"Softphone" + std::to_wstring(t), 1000 + t, callManager));

    auto run = [&](int t) {
        std::mt19937 random(seed + t);
        ICallCommand* command = nullptr;
        sessions[t]->getCallCommand(&command);
        std::vector<CallID> calls(kCallIds);
        for (int i = 0; i < kCallIds; ++i)
            calls[i].setID(i + 1);
        // A thread stops at its first broken invariant, so a later check that finds nothing wrong
        // cannot replace the message with an empty string.
        for (int n = 0; n < kCommands && broken[t].empty(); ++n) {
            CallID& call = calls[random() % kCallIds];
            auto begin = std::chrono::steady_clock::now();
            switch (random() % 7) {
            case 0:
                checker.madeCall(L"Softphone" + std::to_wstring(t), call.getID());
                command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET);
                break;
            case 1:
                checker.madeCall(L"Softphone" + std::to_wstring(t), call.getID());
                command->outgoingCall(&call, nullptr, AUDIO_ROUTE_HEADSET);
                break;
            case 2: command->answeredCall(&call); break;
            case 3: command->holdCall(&call); break;
            case 4: command->resumeCall(&call); break;
            case 5: command->terminateCall(&call); break;
            case 6: command->muteCall(random() % 2 == 0); break;
            }
            if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(10))
                ++slow;
            broken[t] = brokenInvariant(*callManager);
        }
        // Ends each id, also those never started or already ended, so that the table can become
        // empty for the check after the joins.
        for (CallID& call : calls)
            command->terminateCall(&call);
        command->Release();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(run, t);
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(broken[t], "") << "thread " << t;
    EXPECT_EQ(slow, 0) << "no command waits over 10 s";
    EXPECT_EQ(checker.unknown(), 0) << "no report about a call nobody made: " << checker.unknownText();
    EXPECT_EQ(checker.earlyIdle(), 0) << "CALL_IDLE only after the last call";
    EXPECT_GT(checker.reports(), 0);
    // Everything ended: the ringing thread may still be finishing a call it took.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        // Taken anew for each look, so a thread that still has a call to finish can get the lock
        // in between.
        std::lock_guard<Korvane::RankedRecursiveMutex> main(callManager->mainLock);
        return callManager->callTable.empty();
    }));
    // The table has been seen empty by now, so this pass is mainly about the ringing slot and the
    // held queue.
    EXPECT_EQ(brokenInvariant(*callManager), "");
    callManager->unregisterCallback(&checker);
    stop();
}
