// The runtime stopped while a call request is being delivered on another
// thread: shut-down waits for it, within a bound, and frees nothing the
// request still runs in.
#include "OskellRuntimeSDK/OskellRuntimeSDK.h"

#include "CallManager/Call.h"
#include "CallManager/ICallManager.h"
#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "SessionManager/ISessionManager.h"
#include "SessionManager/SessionManager.h"
#include "support/LogCapture.h"
#include "RuntimeFixture.h"
#include "support/TempDir.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A softphone that holds every call request until it is let go.
class HeldRequests : public ICallEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs&) override { return true; }
    bool OnCallRequest(const CallRequestEventArgs&) override
    {
        std::unique_lock<std::mutex> lock(lock_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return letGo_; });
        return true;
    }
    bool inside()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return inside_;
    }
    void letGo()
    {
        std::lock_guard<std::mutex> lock(lock_);
        letGo_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool letGo_ = false;
};

constexpr char kRuntimeShutDownConfig[] = R"({"clientMode": "dfu"})";
using RuntimeShutDown = runtimetest::RuntimeFixture<kRuntimeShutDownConfig>;

TEST_F(RuntimeShutDown, ShutDownWhileACallRequestIsDeliveredFreesNothingUnderIt)
{
    struct Case {
        const char* what;
        bool byTheHost;   // through its session's make-call, else the session manager's MakeCall
        bool outlastsWait; // let go only after shut-down gave up waiting
    };
    const Case cases[] = {
        {"the host's make-call", true, false},
        {"a plug-in's MakeCall", false, false},
        {"the host's make-call outlasting the wait", true, true},
        {"a plug-in's MakeCall outlasting the wait", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        ASSERT_EQ(0, InitOskellRuntime());
        ISessionManager* face = nullptr;
        ISessionManagerInt* inner = nullptr;
        ASSERT_EQ(0, getSessionManager(&face));
        ASSERT_EQ(0, getSessionManagerInt(&inner));
        ISession* session = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, face->registerSession(L"Softphone", &session));
        HeldRequests held;
        session->registerCallback(&held);
        int id = 0;
        session->getPluginId(&id);
        IUserPreference* preference = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, face->getUserPreference(&preference));
        preference->setDefaultSoftphone(id);
        ICallCommand* command = nullptr;
        ASSERT_EQ(SM_RESULT_SUCCESS, session->getCallCommand(&command));

        std::optional<Korvane::TimeSeam::ScopedSpeed> fast;
        if (c.outlastsWait)
            fast.emplace(20);
        std::atomic<bool> requested{false}, stopped{false};
        std::thread request([&] {
            Korvane::Contact contact;
            contact.setPhone(L"5550100");
            if (c.byTheHost)
                command->makeCall(&contact);
            else
                inner->MakeCall(id, &contact);
            requested = true;
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return held.inside(); }));
        std::thread stopping([&] {
            ShutDownOskellRuntime();
            stopped = true;
        });
        if (c.outlastsWait) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return stopped.load(); }));
            EXPECT_TRUE(log.contains("Call requests still under way, not waited for"));
            EXPECT_FALSE(requested);
            held.letGo();
        } else {
            EXPECT_TRUE(testsupport::waitUntil([&] { return log.contains("Waiting for call requests under way"); }));
            EXPECT_FALSE(stopped) << "shut-down went on while the request was delivered";
            held.letGo();
            EXPECT_TRUE(testsupport::waitUntil([&] { return stopped.load(); }));
            EXPECT_FALSE(log.contains("not waited for"));
        }
        testsupport::within("the request and the shut-down", [&] {
            request.join();
            stopping.join();
        });
        EXPECT_TRUE(requested);
        command->Release();
        session->Release();
    }
}

} // namespace
