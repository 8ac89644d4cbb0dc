/*
 * Drives a subscriber list two ways: through DMEvent, which answers with DMResult values and keeps
 * a subscriber's exception inside fire, and through detail::ObservableBase directly, which answers
 * with integer codes and lets the exception out. The recorders of a test append to one shared log,
 * so comparing a single vector checks who was called, in what order and how often. Several
 * recorders also carry an action that changes the list or throws in the middle of a pass. Steps
 * within a test build on each other, since they work on the same subject.
 */
#include "Foundation/DMEvent.h"
#include "Foundation/ObservableBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Args {
    int value = 0;
};

struct ICallback {
    virtual ~ICallback() = default;
    virtual void onEvent(const Args& args) = 0;
    virtual bool onNotice() = 0;
};

// Records its calls into a shared log and runs an optional action first.
struct Recorder : ICallback {
    // Keeps a reference to the log, so the log has to outlive the recorder; the tests declare it
    // first.
    Recorder(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
    void onEvent(const Args& args) override
    {
        // The entry is written before the action runs, so a recorder that throws still shows up in
        // the log.
        log.push_back(name + ":" + std::to_string(args.value));
        if (action)
            action();
    }
    bool onNotice() override
    {
        log.push_back(name);
        if (action)
            action();
        // No test looks at this value; the bool shows that fire also takes a member function that
        // returns something.
        return true;
    }
    std::string name;
    std::vector<std::string>& log;
    std::function<void()> action;
};

using Log = std::vector<std::string>;

} // namespace

TEST(DMEvent, SubscriptionResultsFollowTheCodeTable)
{
    Log log;
    Recorder a("a", log);
    Recorder b("b", log);
    DMEvent<ICallback> event;
    enum class Op { Subscribe, Cancel };
    struct Step {
        Op op;
        ICallback* who;
        DMResult expected;
    };
    // The order matters, as each result depends on the steps before it: cancelling a gives
    // NOT_FOUND only because a has not been subscribed yet.
    const Step steps[] = {
        {Op::Subscribe, nullptr, DM_RESULT_ILLEGAL_ARGUMENT},
        {Op::Cancel, nullptr, DM_RESULT_ILLEGAL_ARGUMENT},
        {Op::Cancel, &a, DM_RESULT_NOT_FOUND},
        {Op::Subscribe, &a, DM_RESULT_SUCCESS},
        {Op::Subscribe, &a, DM_RESULT_FAIL},
        {Op::Subscribe, &b, DM_RESULT_SUCCESS},
        {Op::Cancel, &b, DM_RESULT_SUCCESS},
        {Op::Cancel, &b, DM_RESULT_NOT_FOUND},
    };
    for (const Step& s : steps) {
        DMResult r = s.op == Op::Subscribe ? event.subscribe(s.who) : event.cancel_subscription(s.who);
        EXPECT_EQ(r, s.expected) << "step " << (&s - steps);
    }
    // Only a is left after the table. A single "a:7" also shows that the refused second subscribe
    // added no second entry.
    event.fire(&ICallback::onEvent, Args{7});
    EXPECT_EQ(log, (Log{"a:7"}));
}

TEST(DMEvent, SubjectCodesMapToResults)
{
    // Codes 2 and 3 both become DM_RESULT_FAIL, and so do 5 and -1, which lie outside 0 to 4.
    const std::pair<int, DMResult> table[] = {
        {0, DM_RESULT_ILLEGAL_ARGUMENT}, {1, DM_RESULT_NOT_FOUND}, {2, DM_RESULT_FAIL}, {3, DM_RESULT_FAIL},
        {4, DM_RESULT_SUCCESS},          {5, DM_RESULT_FAIL},      {-1, DM_RESULT_FAIL},
    };
    for (auto [code, result] : table)
        EXPECT_EQ(detail::dmResultOf(code), result) << code;
}

TEST(DMEvent, CallsInSubscriptionOrderAndNewcomersLast)
{
    Log log;
    Recorder a("a", log), b("b", log), c("c", log);
    DMEvent<ICallback> event;
    for (ICallback* r : {&a, &b, &c})
        ASSERT_EQ(event.subscribe(r), DM_RESULT_SUCCESS);
    // Subscribing again does not give a its old place back: a, b, c becomes b, c and then b, c, a.
    ASSERT_EQ(event.cancel_subscription(&a), DM_RESULT_SUCCESS);
    ASSERT_EQ(event.subscribe(&a), DM_RESULT_SUCCESS);
    event.fire(&ICallback::onNotice);
    EXPECT_EQ(log, (Log{"b", "c", "a"}));
}

TEST(DMEvent, ChangesDuringAPassTakeEffectAtTheNextTurn)
{
    Log log;
    Recorder a("a", log), b("b", log), c("c", log), late("late", log);
    DMEvent<ICallback> event;
    for (ICallback* r : {&a, &b, &c})
        event.subscribe(r);
    // a cancels b before b's turn and brings in a newcomer.
    a.action = [&] {
        // b is still waiting for its turn here, so cancelling it must suppress its call in the
        // running pass, while late has to wait for the next one.
        event.cancel_subscription(&b);
        event.subscribe(&late);
    };
    event.fire(&ICallback::onEvent, Args{1});
    EXPECT_EQ(log, (Log{"a:1", "c:1"}));
    log.clear();
    a.action = nullptr;
    event.fire(&ICallback::onEvent, Args{2});
    EXPECT_EQ(log, (Log{"a:2", "c:2", "late:2"}));
}

TEST(DMEvent, ThrowingSubscriberEndsThePassQuietly)
{
    Log log;
    Recorder a("a", log), b("b", log), c("c", log);
    b.action = [] { throw std::runtime_error("subscriber failed"); };
    DMEvent<ICallback> event;
    for (ICallback* r : {&a, &b, &c})
        event.subscribe(r);
    // The exception stops at DMEvent::fire, but the rest of the pass is lost: c gets no call for
    // 3.
    EXPECT_NO_THROW(event.fire(&ICallback::onEvent, Args{3}));
    EXPECT_EQ(log, (Log{"a:3", "b:3"}));
    // The subject stays usable.
    EXPECT_EQ(event.cancel_subscription(&b), DM_RESULT_SUCCESS);
    // b had to go first, because its action would throw again and keep c from being reached.
    event.fire(&ICallback::onEvent, Args{4});
    EXPECT_EQ(log, (Log{"a:3", "b:3", "a:4", "c:4"}));
}

namespace {

// Exposes the firing flag.
struct Subject : detail::ObservableBase<ICallback> {
    bool firing() const { return firing_; }
};

struct CountedArgs {
    CountedArgs() = default;
    // Copies share the counter through the shared_ptr, so it totals every copy descended from one
    // original. Declaring this constructor also suppresses the implicit move, so an attempted move
    // counts as a copy.
    CountedArgs(const CountedArgs& o) : copies(o.copies) { ++*copies; }
    std::shared_ptr<int> copies = std::make_shared<int>(0);
};

struct ICounted {
    virtual ~ICounted() = default;
    virtual void onArgs(const CountedArgs& args) = 0;
};

struct SeesArgs : ICounted {
    // The addresses are kept for comparison only; an argument copy may be gone once its pass ends.
    void onArgs(const CountedArgs& args) override { seen.push_back(&args); }
    std::vector<const CountedArgs*> seen;
};

} // namespace

TEST(ObservableBase, PassesHandASubscribersExceptionOn)
{
    Log log;
    Recorder a("a", log), b("b", log), c("c", log);
    b.action = [] { throw std::runtime_error("boom"); };
    Subject subject;
    for (ICallback* r : {&a, &b, &c})
        subject.subscribe(r);
    using Pass = std::function<void()>;
    const Pass passes[] = {
        [&] { subject.stable_fire(&ICallback::onNotice); },
        [&] { subject.fire(&ICallback::onNotice); },
    };
    // Both kinds of pass run on the same subject, so the second also shows that the first
    // exception left the list intact.
    for (const Pass& pass : passes) {
        log.clear();
        EXPECT_THROW(pass(), std::runtime_error);
        EXPECT_EQ(log, (Log{"a", "b"}));
        // The flag must be down even when the pass is left by an exception.
        EXPECT_FALSE(subject.firing());
    }
}

TEST(ObservableBase, LockedPassSharesOneCopyAndSurvivesChangesFromInside)
{
    Log log;
    Recorder a("a", log), b("b", log), c("c", log);
    Subject subject;
    subject.fire(&ICallback::onNotice);
    EXPECT_FALSE(subject.firing());
    for (ICallback* r : {&a, &b, &c})
        subject.subscribe(r);
    // Every change below reallocates or shrinks the list under the walk.
    std::vector<std::unique_ptr<Recorder>> extra;
    // Runs in the first turn of the pass and turns a, b, c into c followed by x0 to x7. The walk
    // must still find c, which moved from third place to first, and must not call the eight
    // newcomers.
    a.action = [&] {
        EXPECT_TRUE(subject.firing());
        subject.cancel_subscription(&a);
        subject.cancel_subscription(&b);
        for (int i = 0; i < 8; ++i) {
            // extra owns these recorders, since the subject is handed just a raw pointer.
            extra.push_back(std::make_unique<Recorder>("x" + std::to_string(i), log));
            subject.subscribe(extra.back().get());
        }
    };
    subject.fire(&ICallback::onNotice);
    EXPECT_EQ(log, (Log{"a", "c"}));
    EXPECT_FALSE(subject.firing());

    SeesArgs s1, s2;
    detail::ObservableBase<ICounted> counted;
    counted.subscribe(&s1);
    counted.subscribe(&s2);
    CountedArgs args;
    counted.fire(&ICounted::onArgs, args);
    // One copy serves both subscribers: the counter is 1, not 2, and both saw the same address,
    // which is not that of args.
    EXPECT_EQ(*args.copies, 1);
    ASSERT_EQ(s1.seen.size(), 1u);
    EXPECT_EQ(s1.seen, s2.seen);
    EXPECT_NE(s1.seen[0], &args);
    // The stable pass hands on the caller's own arguments.
    counted.stable_fire(&ICounted::onArgs, args);
    EXPECT_EQ(*args.copies, 1);
    EXPECT_EQ(s1.seen.back(), &args);
}

TEST(ObservableBase, SharedFormSkipsDeadSubscribersAndKeepsTheirEntries)
{
    Log log;
    using Shared = detail::ObservableBase<ICallback, std::shared_ptr<ICallback>>;
    Shared subject;
    auto a = std::make_shared<Recorder>("a", log);
    auto b = std::make_shared<Recorder>("b", log);
    // Taken while b is alive, so that the entry can still be looked up after the recorder is gone.
    std::weak_ptr<ICallback> deadEntry = b;
    EXPECT_EQ(subject.subscribe(nullptr), 0);
    EXPECT_EQ(subject.subscribe(a), 4);
    EXPECT_EQ(subject.subscribe(b), 4);
    EXPECT_EQ(subject.subscribe(b), 2);
    EXPECT_EQ(b.use_count(), 1) << "the subject must not own its subscribers";
    // Drops the last owner, which destroys the recorder while its entry stays in the subject.
    b.reset();

    subject.stable_fire(&ICallback::onNotice);
    EXPECT_EQ(log, (Log{"a"}));
    EXPECT_TRUE(subject.has(deadEntry));

    auto c = std::make_shared<Recorder>("c", log);
    EXPECT_EQ(subject.subscribe(c), 4);
    // Cancelling c removes c alone; the expired entry for b is not swept out along with it, as the
    // check below confirms.
    EXPECT_EQ(subject.cancel_subscription(c), 4);
    EXPECT_EQ(subject.cancel_subscription(c), 1);
    EXPECT_TRUE(subject.has(deadEntry));
    EXPECT_FALSE(subject.has(std::weak_ptr<ICallback>(c)));
}
