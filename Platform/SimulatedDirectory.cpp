/*
 * Answers directory lookups from records held in memory, with switches for delay, silence, errors
 * and late answers. makeQuery copies the matching records and the current switches into an Answer,
 * so later setter calls do not alter a query already made. Once scheduled, the query waits out the
 * delay on its own thread and then hands the delivery to the caller's run loop, where the callback
 * runs. The callback must therefore be set before schedule is called.
 */
#include "Platform/Directory.h"

#include <atomic>
#include <thread>

namespace Korvane::Platform {

// The lock guards the other fields, and every accessor of SimulatedDirectory takes it.
struct SimulatedDirectory::Shared {
    mutable std::mutex lock;
    std::string loginName;
    std::string fullName;
    std::vector<DirectoryRecord> records;
    TimeSeam::Duration answerDelay{};
    bool lateAnswer = false;
    bool silent = false;
    std::string answerError;
    std::string nodeError;
    std::vector<std::string> queried;
};

namespace {

struct Answer {
    std::vector<DirectoryRecord> records;
    std::string error;
    bool silent = false;
    TimeSeam::Duration delay{};
    bool late = false;
};

class SimQuery : public DirectoryQuery, public std::enable_shared_from_this<SimQuery> {
public:
    explicit SimQuery(Answer answer) : answer_(std::move(answer)) {}

    ~SimQuery() override
    {
        // Cancelling first wakes the thread; a join without it would wait out the whole answer
        // delay.
        cancel();
        if (thread_.joinable())
            thread_.join();
    }

    void setCallback(Callback callback) override { callback_ = std::move(callback); }

    void schedule(const RunLoopRef& loop) override
    {
        active_.store(true);
        // Tested before silent, so a query with both switches on still answers, from within
        // unschedule. No thread is started for it.
        if (answer_.late) {
            std::lock_guard<std::mutex> guard(lock_);
            lateLoop_ = loop;
            return;
        }
        // A thread that was already started is not replaced, so scheduling twice does not give two
        // answers.
        if (answer_.silent || thread_.joinable())
            return;
        // The block queued on the loop may run after the query is gone, so it holds a weak
        // reference. The thread itself can use this because the destructor joins it.
        std::weak_ptr<SimQuery> weak = shared_from_this();
        thread_ = std::thread([this, weak, loop] {
            {
                std::unique_lock<std::mutex> guard(lock_);
                // Ends early once cancelled_ is set, and then nothing is posted to the loop.
                if (TimeSeam::waitFor(cv_, guard, answer_.delay, [this] { return cancelled_; }))
                    return;
            }
            loop->perform([weak] {
                if (auto self = weak.lock())
                    self->deliver();
            });
            loop->wakeUp();
        });
    }

    void unschedule() override
    {
        // The loop is taken out under the lock but used after its release, because a callback that
        // unschedules the query again needs the same lock.
        RunLoopRef late;
        {
            std::lock_guard<std::mutex> guard(lock_);
            late = std::move(lateLoop_);
        }
        if (late)
            late->performSync([this] { deliver(); });
        // Must follow the late delivery, since deliver does nothing once active_ is false.
        cancel();
    }

private:
    void cancel()
    {
        active_.store(false);
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Set under the lock so that the waiting thread cannot miss it between testing the
            // flag and going to sleep.
            cancelled_ = true;
        }
        cv_.notify_all();
    }

    // An error is reported in one call with no records. Otherwise the matches come in one call and
    // an empty call marks the end, so two matches give a call with two records and then one with
    // none, while no match gives just the empty call.
    void deliver()
    {
        if (!active_.load())
            return;
        if (!answer_.error.empty()) {
            callback_({}, answer_.error);
            return;
        }
        if (!answer_.records.empty())
            callback_(answer_.records, std::string());
        // Tested again because the callback may have unscheduled the query during the first call.
        if (active_.load())
            callback_({}, std::string());
    }

    Answer answer_;
    Callback callback_;
    std::atomic<bool> active_{false};
    std::mutex lock_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    std::thread thread_;
    RunLoopRef lateLoop_; // the loop a late answer still comes on
};

} // namespace

SimulatedDirectory::SimulatedDirectory() : shared_(std::make_shared<Shared>()) {}
SimulatedDirectory::~SimulatedDirectory() = default;

std::string SimulatedDirectory::currentLoginName()
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->loginName;
}

std::string SimulatedDirectory::currentFullName()
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->fullName;
}

DirectoryQueryRef SimulatedDirectory::makeQuery(const std::string& name, DirectoryMatch match,
                                                const std::vector<std::string>&, std::string& error)
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    // Recorded before the node error is looked at, so refused lookups show up in queriedNames too.
    shared_->queried.push_back(name);
    if (!shared_->nodeError.empty()) {
        error = shared_->nodeError;
        return nullptr;
    }
    error.clear();
    Answer answer;
    for (const auto& record : shared_->records) {
        // Other than for EqualTo, the name may stand anywhere in the record's name: "ann" finds
        // "joanna". Case counts in both forms, and an empty name then matches every record.
        bool hit = match == DirectoryMatch::EqualTo ? record.name == name
                                                    : record.name.find(name) != std::string::npos;
        if (hit)
            answer.records.push_back(record);
    }
    answer.error = shared_->answerError;
    answer.silent = shared_->silent;
    answer.delay = shared_->answerDelay;
    answer.late = shared_->lateAnswer;
    return std::make_shared<SimQuery>(std::move(answer));
}

void SimulatedDirectory::setCurrentUser(const std::string& loginName, const std::string& fullName)
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->loginName = loginName;
    shared_->fullName = fullName;
}

void SimulatedDirectory::addRecord(DirectoryRecord record)
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->records.push_back(std::move(record));
}

void SimulatedDirectory::setAnswerDelay(TimeSeam::Duration delay)
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->answerDelay = delay;
}

void SimulatedDirectory::setSilent(bool silent)
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->silent = silent;
}

void SimulatedDirectory::setAnswerError(const std::string& error)
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->answerError = error;
}

void SimulatedDirectory::setNodeError(const std::string& error)
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->nodeError = error;
}

void SimulatedDirectory::setLateAnswer(bool late)
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->lateAnswer = late;
}

std::vector<std::string> SimulatedDirectory::queriedNames() const
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->queried;
}

} // namespace Korvane::Platform
