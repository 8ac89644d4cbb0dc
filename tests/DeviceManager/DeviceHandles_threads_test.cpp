#include "HandlesFixture.h"

#include <thread>

using namespace handlestest;

// The handle goes as soon as the first of its requests is answered, while the
// reader thread is still handing the answer to the others: those then hold
// the answer or a broken promise, and nothing of the handle is used after it
// has gone.
TEST_F(Handles, DestroyedWhileAnAnswerIsBeingDelivered)
{
    constexpr int kRounds = 40;
    constexpr int kRequests = 8;
    int answered = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto handle = handleOf(kPipeDevice);
        std::vector<std::future<std::string>> passwords;
        for (int i = 0; i < kRequests; ++i)
            passwords.push_back(handle->GetPassword());
        Korvane::Platform::SimDevice device = simOf(pipe);
        std::thread answering([&] { device.sendInput(passwordAnswer("abc")); });
        ASSERT_TRUE(ready(passwords.front(), std::chrono::seconds(5)));
        handle.reset();
        answering.join();
        for (auto& password : passwords) {
            try {
                EXPECT_EQ("abc", password.get());
                ++answered;
            } catch (const std::future_error& error) {
                EXPECT_EQ(std::future_errc::broken_promise, error.code());
            }
        }
    }
    EXPECT_GE(answered, kRounds);
}
