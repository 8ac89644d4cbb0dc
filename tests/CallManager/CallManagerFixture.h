// A started call manager, with helpers that put calls into its table and a
// subscriber that records what it hears.
#pragma once

#include "CallManager/CallManager.h"
#include "CallManager/CallStateRecord.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace calltest {

// Records the reports it receives, as the session manager would.
class RecordingSubscriber : public ICallManagerCallback, public ICallEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        std::lock_guard<std::mutex> guard(lock);
        records.push_back(args);
        return answer;
    }
    bool OnCallRequest(const CallRequestEventArgs&) override { return answer; }
    void OnDeviceStateChanged(const DeviceStateEventArgs& args) override
    {
        std::lock_guard<std::mutex> guard(lock);
        deviceStates.push_back(std::to_string(args.state) + " " +
                               std::string(args.devicePath, args.devicePath + wcslen(args.devicePath)));
    }
    std::vector<CallStateEventArgs> calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return records;
    }
    std::vector<std::string> devices()
    {
        std::lock_guard<std::mutex> guard(lock);
        return deviceStates;
    }

    bool answer = true;

private:
    std::mutex lock;
    std::vector<CallStateEventArgs> records;
    std::vector<std::string> deviceStates;
};

// The options of a record as "key=value".
inline std::vector<std::string> optionsOf(const CallStateEventArgs& args)
{
    std::vector<std::string> out;
    for (int i = 0; i < args.optionCount; ++i)
        out.push_back(std::string(args.options[i].key) + "=" + args.options[i].value);
    return out;
}

class CallManagerTest : public ::testing::Test {
protected:
    void SetUp() override { start(nullptr); }
    void TearDown() override { stop(); }

    void start(IDeviceManager* deviceManager, INotificationManagerInt* relay = nullptr)
    {
        manager = new Korvane::CallManager(deviceManager, nullptr, relay);
        manager->Init(nullptr);
        manager->registerCallback(&subscriber);
    }
    void stop()
    {
        if (!manager)
            return;
        manager->unregisterCallback(&subscriber);
        manager->Exit();
        manager = nullptr;
    }

    // A call of `session` with this id and state, put into the table.
    Korvane::ptCall seed(Session& session, int id, Korvane::eInternalCallState state,
                         ::LineType line = LINE_TYPE_VOIP, IContact* contact = nullptr)
    {
        Korvane::CallID identity;
        identity.setID(id);
        auto call = std::make_shared<Korvane::Call>(&session, &identity, contact, true);
        call->state = state;
        call->lineType = line;
        manager->addCall(call);
        return call;
    }

    Korvane::CallManager* manager = nullptr;
    RecordingSubscriber subscriber;
};

} // namespace calltest
