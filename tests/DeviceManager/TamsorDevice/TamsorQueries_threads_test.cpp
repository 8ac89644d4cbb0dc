// The waiting queries against answers that come early (before the query
// waits), late, twice or not at all, from several threads at once.
#include "TamsorFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

using namespace tamsortest;

namespace {

// An events subscriber that asks from the report-reader thread.
class AskingSubscriber : public IDeviceEventsExtCallback {
public:
    explicit AskingSubscriber(TamsorCommand* command) : command_(command) {}
    void onBatteryLevelChanged(const BatteryLevelEventArgs&) override {}
    void onHeadsetStateChanged(const HeadsetStateEventArgs& args) override
    {
        if (args.headsetState != HEADSET_STATE_DON || asked_.exchange(true))
            return;
        wchar_t name[16] = {};
        result_ = command_->getHeadsetProductName(name, 16);
        done_ = true;
    }
    std::atomic<bool> done_{false};
    std::atomic<int> result_{-1};

private:
    TamsorCommand* command_;
    std::atomic<bool> asked_{false};
};

class TamsorQueryThreads : public TamsorLayer {
protected:
    void SetUp() override
    {
        TamsorLayer::SetUp();
        command = openHeadset();
    }

    // Fast for the queries that time out; answers are awaited at a slower speed.
    ts::ScopedSpeed fast{10};
    TamsorCommand* command = nullptr;
    // Outlives the device's reader, which may still be delivering to it at the test's end.
    std::unique_ptr<AskingSubscriber> asking;
};

TEST_F(TamsorQueryThreads, EveryAnsweredQueryWakesAndNoneWithoutAnAnswer)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    struct Mode {
        ts::Duration delay;
        int copies;
    };
    const Mode modes[] = {{std::chrono::milliseconds(30), 1}, {std::chrono::milliseconds(5), 2},
                          {ts::Duration::zero(), 1}, {ts::Duration::zero(), 2}};
    std::atomic<int> failures{0};
    // Duplicates let queries run ahead of the answers: on a loaded machine the
    // device's report reader can fall more than its 128 reports behind and
    // drop the oldest, each with its warning.
    testsupport::LogCapture warnings(LOG_WARN);
    // While answers are awaited the 1 s wait is half a second of real time, so a
    // loaded machine still answers within it.
    std::optional<ts::ScopedSpeed> slow(std::in_place, 2);
    for (const Mode& mode : modes) {
        headset.answer({.name = "Headset", .battery = "41002", .delay = mode.delay, .copies = mode.copies});
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    if ((i + t) % 2) {
                        wchar_t name[16] = {};
                        if (command->getHeadsetProductName(name, 16) != DM_RESULT_SUCCESS ||
                            std::wstring(name) != L"Headset")
                            ++failures;
                    } else {
                        int32_t level = 0;
                        if (command->getBatteryInfo(nullptr, &level, nullptr) != DM_RESULT_SUCCESS || level != 100)
                            ++failures;
                    }
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    slow.reset();

    // Once every answer sent has been decoded (or dropped by the reader), a
    // silent headset wakes nobody.
    auto dropped = [&] { return static_cast<int>(warnings.matching("input report queue everflow").size()); };
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard<std::mutex> guard(recorder.lock);
        return headset.idle() && static_cast<int>(recorder.lines.size()) + dropped() >= headset.answersSent();
    })) << recorder.lines.size() << " decoded, " << dropped() << " dropped, " << headset.answersSent() << " sent";
    headset.answer({.silent = true});
    std::vector<std::thread> silent;
    for (int t = 0; t < kThreads; ++t)
        silent.emplace_back([&] {
            wchar_t name[16] = {};
            if (command->getHeadsetProductName(name, 16) != DM_RESULT_NOT_REPORTED)
                ++failures;
        });
    for (std::thread& t : silent)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(TamsorQueryThreads, AQueryOnTheReaderThreadTimesOutAndTheReaderGoesOn)
{
    asking = std::make_unique<AskingSubscriber>(command);
    ASSERT_EQ(events->regCbDeviceEventsExt(asking.get()), DM_RESULT_SUCCESS);
    headset.send({TamsorSim::kPresence, 1});
    ASSERT_TRUE(testsupport::waitUntil([&] { return asking->done_.load(); }));
    // The answer could not be decoded while the reader waited.
    EXPECT_EQ(asking->result_.load(), DM_RESULT_NOT_REPORTED);
    ASSERT_TRUE(awaitHeard("headset 10"));
    headset.send({TamsorSim::kPresence, 2});
    EXPECT_TRUE(awaitHeard("headset 7"));
}

} // namespace
