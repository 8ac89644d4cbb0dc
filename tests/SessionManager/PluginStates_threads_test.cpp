// A plug-in's states reported from two threads at once, and from inside a
// state notice: every subscriber hears them in the order they changed, and
// the last one it hears is the state the session manager keeps.
#include "SessionManagerFixture.h"

#include "support/Wait.h"

#include <atomic>
#include <barrier>
#include <thread>

using namespace Korvane;

namespace {

constexpr int kPlugin = 2900; // the UPPER fixture's plug-in

class PluginStates : public smtest::SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        ASSERT_EQ(SM_RESULT_SUCCESS, smi()->LoadLibfile(install("plugins", "UPPER.SO")));
    }
    int kept()
    {
        for (const auto& record : sm->pluginsCopy())
            if (record->properties.id == kPlugin)
                return record->state;
        return -1;
    }
    bool active()
    {
        bool active = false;
        EXPECT_EQ(SM_RESULT_SUCCESS, face()->getActive(kPlugin, active));
        return active;
    }
};

// Holds the first notice of a round until the report of the other thread
// has returned: without an order kept, that report's notice is heard first.
class Holding : public ISessionManagerEventsExt {
public:
    void onPluginStateChanged(const PluginEventArgs& args) override
    {
        if (args.pluginId == kPlugin && armed.exchange(false))
            held = testsupport::waitUntil([&] { return returned.load() >= 1; }, std::chrono::seconds(5));
    }
    void onCallControlChanged(const bool&) override {}

    std::atomic<bool> armed{false};
    std::atomic<int> returned{0};
    std::atomic<bool> held{true};
};

TEST_F(PluginStates, TwoReportsAtOnceEndOnTheStateKept)
{
    Holding holding;
    smtest::PluginEvents heard;
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->regCbPluginEvents(&holding));
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->regCbPluginEvents(&heard));
    constexpr int kRounds = 20;
    std::barrier start(3);
    std::barrier done(3);
    auto reporter = [&](PluginState first, PluginState second) {
        return [&, first, second] {
            for (int round = 0; round < kRounds; ++round) {
                start.arrive_and_wait();
                EXPECT_EQ(SM_RESULT_SUCCESS, face()->setPluginStatus(kPlugin, round % 2 ? first : second));
                ++holding.returned;
                done.arrive_and_wait();
            }
        };
    };
    std::thread one(reporter(PLUGIN_ACTIVE, PLUGIN_INACTIVE));
    std::thread two(reporter(PLUGIN_INACTIVE, PLUGIN_ACTIVE));
    int wrong = 0;
    testsupport::within("reports from two threads", [&] {
        for (int round = 0; round < kRounds; ++round) {
            // From neither state the round reports.
            ASSERT_EQ(SM_RESULT_SUCCESS, face()->setPluginStatus(kPlugin, PLUGIN_OFFLINE));
            holding.returned = 0;
            holding.armed = true;
            start.arrive_and_wait();
            done.arrive_and_wait();
            const int last = heard.of(kPlugin).back();
            wrong += last != kept() || (last == PLUGIN_ACTIVE) != active();
        }
        one.join();
        two.join();
    }, std::chrono::seconds(60));
    EXPECT_EQ(0, wrong) << "rounds of " << kRounds << " whose last notice is not the state kept";
    EXPECT_TRUE(holding.held) << "a report waited for the notice of another";
    smi()->unregCbPluginEvents(&heard);
    smi()->unregCbPluginEvents(&holding);
}

// Reports ACTIVE from inside the notice of ONLINE, and notes whether any
// notice reached it while it was inside that one.
class ReportingBack : public ISessionManagerEventsExt {
public:
    explicit ReportingBack(ISessionManager* sm) : sm_(sm) {}
    void onPluginStateChanged(const PluginEventArgs& args) override
    {
        if (args.pluginId != kPlugin)
            return;
        if (inside_)
            nested = true;
        if (args.state != PLUGIN_ONLINE)
            return;
        inside_ = true;
        result = sm_->setPluginStatus(kPlugin, PLUGIN_ACTIVE);
        inside_ = false;
    }
    void onCallControlChanged(const bool&) override {}

    int result = -1;
    bool nested = false;

private:
    ISessionManager* sm_;
    bool inside_ = false;
};

// The report made from inside a notice is heard after that notice, by every
// subscriber, and not inside it.
TEST_F(PluginStates, AReportFromInsideANoticeIsHeardAfterIt)
{
    ASSERT_EQ(SM_RESULT_SUCCESS, face()->setPluginStatus(kPlugin, PLUGIN_OFFLINE));
    ReportingBack reporting(face());
    smtest::PluginEvents after;
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->regCbPluginEvents(&reporting));
    ASSERT_EQ(SM_RESULT_SUCCESS, smi()->regCbPluginEvents(&after));
    EXPECT_EQ(SM_RESULT_SUCCESS, face()->setPluginStatus(kPlugin, PLUGIN_ONLINE));
    EXPECT_EQ(SM_RESULT_SUCCESS, reporting.result);
    EXPECT_FALSE(reporting.nested);
    const std::vector<int> order{PLUGIN_ONLINE, PLUGIN_STARTED, PLUGIN_ACTIVE};
    EXPECT_EQ(order, after.of(kPlugin));
    const std::vector<int> all = events.of(kPlugin);
    EXPECT_EQ(order, std::vector<int>(all.end() - 3, all.end()));
    EXPECT_EQ(PLUGIN_ACTIVE, kept());
    EXPECT_TRUE(active());
    smi()->unregCbPluginEvents(&after);
    smi()->unregCbPluginEvents(&reporting);
}

} // namespace
